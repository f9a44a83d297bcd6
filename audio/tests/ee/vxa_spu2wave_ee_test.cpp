// The SPU2 wave storage against VXA: the formats it takes, VAG flags patched
// piece by piece on upload, and a dictionary's 16-bit wave arriving in SPU2
// memory as the encoder's blocks of its resampled samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "plcore/vxengine.h"
#include "ps2/kernel.h"
#include "ps2/sif.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"
#include "vxa_convert_ee.h"
#include "vxa_core_ee.h"
#include "vxa_ee_fixture.h"
#include "vxa_globals.h"
#include "vxa_link_ee.h"
#include "vxa_spu2mem_ee.h"
#include "vxa_wave_ee.h"
#include "vxa_wavedict_ee.h"

namespace vxa_spu2wave_ee_test {
namespace {

using namespace ee;
using ps2::testing::RunOnEE;
using ps2::testing::WaitVblank;
using vxa_ee_test::Counting;
using vxa_ee_test::Download;
using vxa_ee_test::kCounting;
using vxa_ee_test::ReadStream;
using vxa_ee_test::Written;

// Fixes the channel count at one, so the waves in these tests are mono.
VxaWaveFormat Format(const VxaUUID& id, uint32_t rate, int bits, uint32_t bytes) {
    return vxa_ee_test::WaveFormat(id, rate, bits, 1, bytes);
}

class VxaSPU2Waves : public vxa_ee_test::IronvaleDisc {
protected:
    // ironvale's IOP with VXA, the link, the core and SPU2 memory.
    static void Open() {
        // The link comes up before the SPU2 memory and the wave storage, since uploads travel over
        // it. An ASSERT that fails here leaves Open alone and not the test that called it.
        Boot(true);
        ASSERT_EQ(VxaRPCOpen(nullptr, nullptr, 22), 1);
        Counting::live = 0;
        ASSERT_EQ(_vxaCoreOpen(&kCounting, 1), 1);
        ASSERT_EQ(VxaRegisterClasses(), 1);
        ASSERT_EQ(VxaSPU2MemOpen(), 1);
        ASSERT_NE(_vxaSPU2WaveStorageRegister(nullptr), nullptr);
    }
    static void Close() {
        // Undoes Open from the last step back, with the storage first and the link last.
        EXPECT_EQ(_vxaSPU2WaveStorageUnregister(), 1);
        VxaSPU2MemClose();
        VxaCoreClose();
        EXPECT_EQ(Counting::live, 0) << "blocks left";
        // Cleared so that the memory interface of this run does not stay behind for the next test.
        ee::ourGlobals.memory = {};
        ::ourGlobals.memoryInterface = {};
        VxaRPCClose();
    }
};

TEST_F(VxaSPU2Waves, TakesVagAndPatchesItsFlagsPieceByPiece) {
    ASSERT_EQ(RunOnEE([] {
                  Open();
                  const VxaWaveFormat pcm = Format(vxaWAVEFORMAT_PCM, 22050, 16, 4096);
                  EXPECT_EQ(VxaSPU2WaveCreate(nullptr, &pcm, &pcm, 0), nullptr) << "16-bit PCM is refused";
                  const VxaWaveFormat vag = Format(vxaWAVEFORMAT_VAG, 22050, 4, 4096);
                  // The platform format is null, so the wave takes its rate from the source
                  // format.
                  VxaWave* w = VxaSPU2WaveCreate(nullptr, &vag, nullptr, 0);
                  ASSERT_NE(w, nullptr);
                  EXPECT_TRUE(VxaWaveFormatIs(&w->platform, vxaWAVEFORMAT_VAG));
                  EXPECT_EQ(w->platform.rate, 22050u) << "the source's rate";
                  EXPECT_EQ(w->words[kVxaWaveStorageMode], kVxaStoreSPU2);
                  // 4,096 bytes are 256 blocks of 28 samples, 7,168 in all. The stored length is
                  // twice that, 14,336: the size of the same sound as 16-bit samples.
                  EXPECT_EQ(w->words[kVxaWaveStoredLength], 4096u * 7 / 2);
                  EXPECT_EQ(VxaSPU2WaveGetSampleLength(w), 4096u / 16 * 28);
                  const uint32_t address = VxaSPU2MemGetAddress(w->words[kVxaWaveStorage]);
                  EXPECT_EQ(address, kVxaSPU2MemReserved);

                  std::vector<uint8_t> data(4096);
                  // The second byte of every 16-byte block is its flag byte. It is set to 2
                  // throughout, and the other bytes vary with their place so that a shifted upload
                  // would show.
                  for (uint32_t i = 0; i < 4096; ++i) data[i] = uint8_t(i % 16 == 1 ? 2 : i * 13 + 5);
                  // The data is written in two halves, so the first block and the last arrive in
                  // different calls and each call must patch just the end it contains.
                  ASSERT_NE(VxaWaveWriteData(w, 0, data.data(), 2048), nullptr);
                  std::vector<uint8_t> want = data;
                  want[1] = 6;
                  std::vector<uint8_t> got = Download(address, 4096);
                  // Only the first half is compared, because the second has not been uploaded yet.
                  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 2048),
                            std::vector<uint8_t>(want.begin(), want.begin() + 2048))
                      << "the first block starts the sound; nothing else patched";
                  ASSERT_NE(VxaWaveWriteData(w, 2048, data.data() + 2048, 2048), nullptr);
                  // The last block starts at 4,080, so its flag byte is at 4,081, which is 4,096 -
                  // 15.
                  want[4096 - 15] = 3;
                  EXPECT_EQ(Download(address, 4096), want) << "the last block ends it";
                  EXPECT_EQ(VxaWaveReadData(w, nullptr, 0, got.data()), nullptr)
                      << "SPU2 data reads back nothing";

                  const uint32_t free = VxaSPU2MemGetFree();
                  VxaWaveDestroy(w);
                  // 4,096 bytes are 32 whole blocks, so the free count rises by exactly the size
                  // of the data.
                  EXPECT_EQ(VxaSPU2MemGetFree(), free + 4096);
                  Close();
              }),
              0);
}

TEST_F(VxaSPU2Waves, ADictionaryBeepArrivesAsEncodedResampledBlocks) {
    ASSERT_EQ(RunOnEE([] {
                  Open();
                  // "beep": 0.5 s of 1 kHz, 16-bit mono PCM at 22,050 Hz, kept
                  // in memory and written with a VAG platform format at 48 kHz.
                  std::vector<int16_t> tone(11025);
                  for (size_t i = 0; i < tone.size(); ++i)
                      tone[i] = int16_t(16000 * std::sin(2 * 3.14159265 * 1000 * double(i) / 22050));
                  const VxaWaveFormat pcm = Format(vxaWAVEFORMAT_PCM, 22050, 16, uint32_t(tone.size() * 2));
                  VxaWaveDict* dict = VxaWaveDictCreate(nullptr);
                  VxaWaveDictAssignID(dict, nullptr, "sounds");
                  // A new wave joins the dictionary that is current, so it is set before the wave
                  // is made and the previous one is put back right after.
                  VxaWaveDict* previous = VxaWaveDictSetCurrent(dict);
                  VxaWave* beep = VxaWaveCreate(VxaEEWaveStorage(), nullptr, &pcm, nullptr, 1, nullptr);
                  VxaWaveDictSetCurrent(previous);
                  ASSERT_NE(beep, nullptr);
                  ASSERT_NE(VxaWaveWriteData(beep, 0, tone.data(), pcm.dataSize), nullptr);
                  VxaWaveAssignID(beep, nullptr, "beep");
                  // The size is left at 0, since the converted length is not known before the tone
                  // has been resampled and encoded.
                  const VxaWaveFormat vag48 = Format(vxaWAVEFORMAT_VAG, 48000, 4, 0);
                  Written file;
                  ASSERT_NE(VxaWaveDictStreamWrite(dict, &file.stream, nullptr, &vag48, 0), nullptr);
                  // From here on the written stream is the sole source of the sound; nothing of
                  // the original wave can help the read.
                  VxaWaveDictDestroy(dict);

                  VxStream in = ReadStream(file.bytes, 12);
                  VxaWaveDict* loaded = VxaWaveDictStreamRead(nullptr, &in, VxaObjGetTopLevelObject(),
                                                              VxaSPU2WaveStorage(), nullptr, 0);
                  ASSERT_NE(loaded, nullptr);
                  VxaWave* w = VxaWaveDictFindWaveByName(loaded, "beep");
                  ASSERT_NE(w, nullptr);
                  EXPECT_EQ(w->def, VxaSPU2WaveStorage());
                  EXPECT_EQ(w->platform.rate, 48000u);
                  VxaWaveFormat expected = vag48;
                  const uint32_t size = VxaWaveConvertGetSize(&pcm, nullptr, &expected);
                  ASSERT_EQ(w->platform.dataSize, size);
                  std::vector<uint8_t> blocks(size + 64);
                  // The same converter is run directly on the tone, so the comparison is about the
                  // way through the stream and the upload, not about how good the encoding is.
                  ASSERT_EQ(VxaWaveConvert(&pcm, reinterpret_cast<const uint8_t*>(tone.data()), 0, &expected,
                                           blocks.data()),
                            size);
                  // Cuts off the 64 spare bytes, so that exactly the wave's own bytes are
                  // compared.
                  blocks.resize(size);
                  // The converter's blocks do not have the flags that the upload patches in, so
                  // the first and last are set here as the upload sets them.
                  blocks[1] = 6;
                  blocks[size - 15] = 3;
                  EXPECT_EQ(Download(VxaSPU2MemGetAddress(w->words[kVxaWaveStorage]), size), blocks);
                  VxaWaveDictDestroy(loaded);
                  Close();
              }),
              0);
}

TEST_F(VxaSPU2Waves, AWaveWhoseUploadFailsIsNotKept) {
    ASSERT_EQ(RunOnEE([] {
                  Open();
                  // The samples are a constant level, since this test is about the failed upload
                  // and not about the sound.
                  std::vector<int16_t> tone(2000, 1200);
                  const VxaWaveFormat pcm = Format(vxaWAVEFORMAT_PCM, 22050, 16, uint32_t(tone.size() * 2));
                  VxaWaveDict* dict = VxaWaveDictCreate(nullptr);
                  VxaWaveDict* previous = VxaWaveDictSetCurrent(dict);
                  VxaWave* w = VxaWaveCreate(VxaEEWaveStorage(), nullptr, &pcm, nullptr, 1, nullptr);
                  VxaWaveDictSetCurrent(previous);
                  ASSERT_NE(w, nullptr);
                  ASSERT_NE(VxaWaveWriteData(w, 0, tone.data(), pcm.dataSize), nullptr);
                  const VxaWaveFormat vag = Format(vxaWAVEFORMAT_VAG, 22050, 4, 0);
                  Written file;
                  ASSERT_NE(VxaWaveDictStreamWrite(dict, &file.stream, nullptr, &vag, 0), nullptr);
                  VxaWaveDictDestroy(dict);

                  // With the link closed the upload cannot start.
                  VxaRPCClose();
                  // The figures are taken after the link has closed and the first dictionary is
                  // gone, so a difference afterwards can only come from the read below.
                  const uint32_t free = VxaSPU2MemGetFree();
                  const long live = Counting::live;
                  const int dicts = VxaWaveDictGetCount();
                  VxStream in = ReadStream(file.bytes, 12);
                  // One failed wave makes the whole read return null. The wave had its SPU2 memory
                  // and the dictionary its blocks by then, and the checks below want both given
                  // back and the dictionary count unchanged.
                  EXPECT_EQ(VxaWaveDictStreamRead(nullptr, &in, VxaObjGetTopLevelObject(),
                                                  VxaSPU2WaveStorage(), nullptr, 0),
                            nullptr);
                  EXPECT_EQ(VxaSPU2MemGetFree(), free) << "its SPU2 memory went back";
                  EXPECT_EQ(Counting::live, live);
                  EXPECT_EQ(VxaWaveDictGetCount(), dicts);
                  Close();
              }),
              0);
}

}  // namespace

}  // namespace vxa_spu2wave_ee_test
