// MultiStream and its IOP module STREAM: the calls the menu makes, file
// loads into EE and sound memory, byte-range reads, effects from a bank on
// SPU2 voices and a stereo stream played through its rings.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/align.h"
#include "mssnd.h"
#include "ps2/console.h"
#include "ps2/disc.h"
#include "ps2/hostfs.h"
#include "ps2/multistream.h"
#include "ps2/sif.h"
#include "ps2/spu2.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"

namespace {

namespace fs = std::filesystem;
namespace spu = ps2::spu2;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBankBase = 0x5010;
constexpr uint32_t kTrack = 8192;  // chunk of the test stream: 14336 samples
constexpr double kPi = 3.14159265358979323846;

std::vector<int16_t> Sine(size_t n, double hz, double amp, double phase = 0) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = int16_t(std::lround(amp * std::sin(phase + 2 * kPi * hz * double(i) / 48000)));
    return v;
}

void Wait(double seconds) {
    ps2::Tick t = ps2::Now() + ps2::Tick(seconds * double(ps2::kEeCyclesPerSecond));
    while (ps2::Now() < t) ps2::SpinUntil(t);
}

// Core 0's voices reach the output through core 1, both at full level.
void OpenOutput() {
    for (int c = 0; c < 2; ++c) {
        spu::SetCoreParam(c, spu::CoreParam::MasterVolumeLeft, 0x3FFF);
        spu::SetCoreParam(c, spu::CoreParam::MasterVolumeRight, 0x3FFF);
    }
    spu::SetCoreParam(0, spu::CoreParam::Mix, 0xC00);
    spu::SetCoreParam(1, spu::CoreParam::Mix, 0xC0C);
    spu::SetCoreParam(1, spu::CoreParam::ExternalVolumeLeft, 0x7FFF);
    spu::SetCoreParam(1, spu::CoreParam::ExternalVolumeRight, 0x7FFF);
}

struct Capture {
    std::vector<int16_t> left, right;
    Capture() {
        spu::SetOutputTap([this](const int16_t* f, size_t n) {
            for (size_t i = 0; i < n; ++i) left.push_back(f[2 * i]), right.push_back(f[2 * i + 1]);
        });
    }
    ~Capture() { spu::SetOutputTap(nullptr); }
    size_t FirstSound() const {
        for (size_t i = 0; i < left.size(); ++i)
            if (std::abs(left[i]) > 8 || std::abs(right[i]) > 8) return i;
        return left.size();
    }
};

// Largest difference between `out` from `at` on and `gain` x `want`, at the
// best of a few sample delays (the voice's interpolation delays a little).
int MaxError(const std::vector<int16_t>& out, size_t at, const std::vector<int16_t>& want, double gain) {
    int best = 1 << 30;
    for (size_t lag = 0; lag < 4; ++lag) {
        int worst = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            size_t j = at + lag + i;
            int o = j < out.size() ? out[j] : 0;
            worst = std::max(worst, std::abs(o - int(std::lround(gain * want[i]))));
        }
        best = std::min(best, worst);
    }
    return best;
}

// The writer: its ADPCM decodes (as the SPU2 decodes it) close to the
// source, and its headers have the library's bytes.
TEST(MultiStreamWriter, AdpcmAndHeaders) {
    std::vector<int16_t> pcm = Sine(28 * 50, 440, 20000);
    pcm[700] = -32768;  // a step the predictor cannot follow
    mssnd::Bytes adpcm = mssnd::EncodeAdpcm(pcm, true);
    ASSERT_EQ(adpcm.size(), 50u * 16);
    EXPECT_EQ(adpcm[49 * 16 + 1], 1);  // end flag, no repeat, on the last block only
    EXPECT_EQ(adpcm[48 * 16 + 1], 0);
    std::vector<int16_t> dec = mssnd::DecodeAdpcm(adpcm);
    int32_t hist[2] = {0, 0};
    for (size_t b = 0; b < 50; ++b) {
        int16_t out[28];
        spu::DecodeBlock(&adpcm[b * 16], hist, out);
        ASSERT_TRUE(std::equal(out, out + 28, dec.begin() + std::ptrdiff_t(b * 28))) << "block " << b;
    }
    int worst = 0;
    for (size_t i = 0; i < pcm.size(); ++i)
        if (i / 28 != 700 / 28 && i / 28 != 700 / 28 + 1) worst = std::max(worst, std::abs(dec[i] - pcm[i]));
    EXPECT_LT(worst, 300);  // 1.5% of the amplitude

    mssnd::Bank bank = mssnd::WriteBank({{Sine(30, 100, 1000), 22050}, {Sine(56, 100, 1000), 48000}});
    // 30 and 56 samples: two blocks each.
    const uint32_t msh_words[] = {2, 64, 0, 0, 0, 32, 22050, 0, 32, 32, 48000, 0};
    ASSERT_EQ(bank.msh.size(), sizeof msh_words);
    EXPECT_EQ(0, std::memcmp(bank.msh.data(), msh_words, sizeof msh_words));
    EXPECT_EQ(bank.msb.size(), 64u);

    mssnd::Stream st = mssnd::WriteStream({Sine(100, 100, 1000), Sine(100, 200, 1000)}, 44100, 32);
    const uint32_t mih_words[] = {2, 32, 44100, 128};  // 100 samples: 4 blocks a side, 2 units
    ASSERT_EQ(st.mih.size(), sizeof mih_words);
    EXPECT_EQ(0, std::memcmp(st.mih.data(), mih_words, sizeof mih_words));
    ASSERT_EQ(st.mib.size(), 128u);
    mssnd::Bytes right = mssnd::EncodeAdpcm(Sine(100, 200, 1000), false);
    EXPECT_TRUE(std::equal(right.begin(), right.begin() + 32, st.mib.begin() + 32));  // unit 0, right
    EXPECT_TRUE(std::equal(right.begin() + 32, right.end(), st.mib.begin() + 96));    // unit 1, right
}

class MultiStream : public ps2::testing::DiscSuite {
protected:
    static void SetUpTestSuite() {
        MakeDisc();
        Write("PORTAL/MODULES/IOPRP270.IMG", Bytes{'i'});
        Write("PORTAL/MODULES/STREAM.IRX", Text("PS2IRX STREAM\n"));
        // The archive: 5 sectors and 700 bytes, no byte pattern repeating.
        archive_.resize(5 * 2048 + 700);
        for (size_t i = 0; i < archive_.size(); ++i) archive_[i] = uint8_t(i * 131 + (i >> 8) * 7 + 3);
        Write("PORTAL/DATA/MENU.FF", archive_);
        Write("HOST/data/menu.ff", archive_);
        big_.resize(1536 * 1024);
        for (size_t i = 0; i < big_.size(); ++i) big_[i] = uint8_t((i * 29) ^ (i >> 11));
        Write("PORTAL/DATA/BIG.FF", big_);  // the development station's copy

        bank_pcm_ = {Sine(2800, 1000, 12000), Sine(1400, 500, 9000)};
        mssnd::Bank bank = mssnd::WriteBank({{bank_pcm_[0], 48000}, {bank_pcm_[1], 24000}});
        bank_ = bank.msb;
        Write("PORTAL/DATA/OBREX.MSH", bank.msh);
        Write("PORTAL/DATA/OBREX.MSB", bank.msb);
        // A header whose second sample runs past the body.
        Bytes bad = bank.msh;
        uint32_t big = uint32_t(bank.msb.size());
        std::memcpy(bad.data() + sizeof(SoundMSHHeader) + sizeof(SoundMSHSample) + 4, &big, 4);
        Write("PORTAL/DATA/BAD.MSH", bad);
        // A header claiming far more samples than the file holds.
        Bytes lying = bank.msh;
        uint32_t many = 1000;
        std::memcpy(lying.data(), &many, 4);
        Write("PORTAL/DATA/LONG.MSH", lying);

        // 2.5 units of stereo music: left 220 Hz, right 330 Hz.
        size_t n = kTrack / 16 * 28 * 5 / 2;
        std::vector<int16_t> left = Sine(n, 220, 8000), right = Sine(n, 330, 6000);
        for (size_t i = 0; i < 1000; ++i) {  // a fade at the end: no step to the silence after it
            left[n - 1 - i] = int16_t(left[n - 1 - i] * double(i) / 1000);
            right[n - 1 - i] = int16_t(right[n - 1 - i] * double(i) / 1000);
        }
        music_ = mssnd::WriteStream({left, right}, 48000, kTrack);
        Write("PORTAL/DATA/OBREX1.MIH", music_.mih);
        Write("PORTAL/DATA/OBREX1.MIB", music_.mib);
        // A mono track at 24 kHz in 4 KB chunks.
        std::vector<int16_t> mono = Sine(4096 / 16 * 28 * 3, 150, 10000);
        for (size_t i = 0; i < 1000; ++i) {
            int16_t& v = mono[mono.size() - 1 - i];
            v = int16_t(v * double(i) / 1000);
        }
        mssnd::Stream m = mssnd::WriteStream({mono}, 24000, 4096);
        Write("PORTAL/DATA/MONO.MIB", m.mib);
        mono_ = mssnd::DecodeAdpcm(m.mib);
        // Each channel as the voices decode it: its chunks in order.
        for (int ch = 0; ch < 2; ++ch) {
            Bytes blocks;
            for (size_t u = 0; u < music_.mib.size() / (2 * kTrack); ++u) {
                auto b = music_.mib.begin() + std::ptrdiff_t((2 * u + size_t(ch)) * kTrack);
                blocks.insert(blocks.end(), b, b + kTrack);
            }
            decoded_[ch] = mssnd::DecodeAdpcm(blocks);
        }
        MountDisc();
        ASSERT_TRUE(ps2::SetHostRoot((root_ / "HOST").string()));
    }
    static void TearDownTestSuite() {
        ps2::SetHostRoot("");
        DiscSuite::TearDownTestSuite();
    }
    static Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
    // Reboots the IOP and, when asked, loads STREAM as the menu does.
    static void Boot(bool load) {
        ASSERT_EQ(sceSifRebootIop("cdrom0:\\PORTAL\\MODULES\\IOPRP270.IMG;1"), 1);
        while (!sceSifSyncIop()) {}
        if (load) {
            ASSERT_GT(sceSifLoadModule("cdrom0:\\PORTAL\\MODULES\\STREAM.IRX;1", 0, nullptr), 0);
        }
    }
    // The menu's library set-up.
    static void SetUp(void* stack) {
        ASSERT_EQ(SOUND_InitIOP(), 0);
        EXPECT_EQ(SOUND_ResetStreams(), 0);
        EXPECT_EQ(SOUND_SetReadRetries(3), 0);
        EXPECT_EQ(SOUND_SetIOPPriorities(0, 35, 20), 0);
        EXPECT_EQ(SOUND_SetMaxStreamLimit(5), 0);
        EXPECT_EQ(SOUND_InitINTERNALFastLoad(6, stack, 64 * 1024), 0);
        EXPECT_EQ(SOUND_SetINTERNALFastLoad(1), 0);
        EXPECT_EQ(SOUND_FlushIOPCommand(), 0);
    }
    // Reads a whole file into EE memory through stream channel `ch`, as the
    // menu reads its headers.
    static Bytes LoadToEe(const char* path, int ch, int buffer) {
        EXPECT_EQ(SOUND_OpenFile(path, 0), 0);
        int size = SOUND_GetFileSize(0);
        EXPECT_GT(size, 0);
        Bytes out(size_t(std::max(size, 0)) + 64, 0xCD);
        uint8_t* dest = AlignUp(out.data(), 64);
        EXPECT_EQ(SOUND_AllocateStreamBuffer(ch, buffer, 0), 0);
        EXPECT_EQ(SOUND_LoadFile(0, ch, SOUND_TO_EE, dest), 0);
        EXPECT_EQ(SOUND_WaitforFileToLoad(ch), size);
        SOUND_CloseFile(0);
        SOUND_CloseStreamBuffer(ch);
        SOUND_FlushIOPCommand();
        return Bytes(dest, dest + std::max(size, 0));
    }
    // The resident bank: header patched, body in sound memory at kBankBase.
    static Bytes LoadBank(const char* msh_path) {
        EXPECT_EQ(SOUND_SetSPULoadAddress(kBankBase), 0);
        Bytes msh = LoadToEe(msh_path, 4, 32 * 1024);
        int n = SOUND_GetMSHInfo(msh.data());
        EXPECT_EQ(SOUND_SetSampleCount(n), 0);
        EXPECT_EQ(SOUND_OpenFile("cdrom0:\\PORTAL\\DATA\\OBREX.MSB;1", 0), 0);
        EXPECT_EQ(SOUND_AllocateStreamBuffer(0, 16 * 1024, 0), 0);
        EXPECT_EQ(SOUND_LoadFile(0, 0, SOUND_TO_SPU, nullptr), 0);
        EXPECT_EQ(SOUND_FlushIOPCommand(), 0);
        EXPECT_EQ(SOUND_WaitforFileToLoad(0), int(bank_.size()));
        SOUND_CloseFile(0);
        SOUND_CloseStreamBuffer(0);
        SOUND_FlushIOPCommand();
        return msh;
    }
    // The menu's music start: stereo parent on sound channel `sc`, child on sc + 1.
    static void StartMusic(int sc, int loop) {
        Bytes mih = LoadToEe("cdrom0:\\PORTAL\\DATA\\OBREX1.MIH;1", 4, 32 * 1024);
        int files = 0, track = 0, rate = 0;
        ASSERT_EQ(SOUND_GetMIHInfo(mih.data(), &files, &track, &rate), 0);
        ASSERT_EQ(files, 2);
        ASSERT_EQ(track, int(kTrack));
        uint32_t spu_addr = SOUND_GetSPUStreamAddress();
        EXPECT_EQ(SOUND_AllocateStreamBuffer(1, files * track * 2, spu_addr), 0);
        EXPECT_EQ(SOUND_OpenFile("cdrom0:\\PORTAL\\DATA\\OBREX1.MIB;1", 1), 0);
        EXPECT_EQ(SOUND_PlayStream(1, 1, sc, 8191, 8191, SOUND_RateToPitch(rate), loop), 0);
        EXPECT_EQ(SOUND_SetStreamParent_Int(1, track), 0);
        EXPECT_EQ(SOUND_SetStreamChild_Int(1, 2, sc + 1, 8191, spu_addr + uint32_t(track) * 2), 0);
        EXPECT_EQ(SOUND_FlushIOPCommand(), 0);
    }
    static void StopMusic() {
        SOUND_StopStream(1);
        SOUND_CloseFile(1);
        SOUND_CloseStreamBuffer(1);
        SOUND_FlushIOPCommand();
    }

    static Bytes archive_, bank_, big_;
    static std::vector<std::vector<int16_t>> bank_pcm_;
    static mssnd::Stream music_;
    static std::vector<int16_t> decoded_[2];
    static std::vector<int16_t> mono_;
    alignas(16) static uint8_t stack_[64 * 1024];
};
Bytes MultiStream::archive_, MultiStream::bank_, MultiStream::big_;
std::vector<std::vector<int16_t>> MultiStream::bank_pcm_;
mssnd::Stream MultiStream::music_;
std::vector<int16_t> MultiStream::decoded_[2];
std::vector<int16_t> MultiStream::mono_;
alignas(16) uint8_t MultiStream::stack_[64 * 1024];

// Without STREAM on the IOP the library never comes up; everything after
// answers -1 at once and touches nothing.
TEST_F(MultiStream, WithoutTheModuleEveryCallFails) {
    ASSERT_EQ(ps2::testing::RunOnEE([] {
                  Boot(false);
                  ps2::Tick t0 = ps2::Now();
                  EXPECT_EQ(SOUND_InitIOP(), -1);
                  EXPECT_LT(ps2::Seconds(ps2::Now() - t0), 0.5);
                  alignas(64) static uint8_t dest[2048];
                  const int results[] = {
                      SOUND_FlushIOPCommand(),
                      SOUND_SetMaxStreamLimit(5),
                      SOUND_InitINTERNALFastLoad(6, stack_, sizeof stack_),
                      SOUND_OpenFile("cdrom0:\\PORTAL\\DATA\\MENU.FF;1", 3),
                      SOUND_AllocateStreamBuffer(3, 0x2000, 0),
                      SOUND_GetFileSize(3),
                      SOUND_SetFileRange(3, 0, 2048),
                      SOUND_SetEEDestination(3, dest),
                      SOUND_StartTransfer(3, 3, SOUND_TO_EE),
                      SOUND_WaitforFileToLoad(3),
                      SOUND_SetSampleCount(2),
                      SOUND_PlaySFX(0, 0, 0x3FFF, 0x3FFF, 0x1000, 0, 0),
                      SOUND_PlayStream(1, 1, 2, 8191, 8191, 0x1000, SOUND_LOOP),
                      SOUND_StopStream(1),
                      SOUND_ShutdownIOP(),
                  };
                  for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], -1) << "call " << i;
              }),
              0);
}

// The archive's reads: file slot 3, an 8 KB buffer on channel 3, whole
// sectors into EE memory, cut at the end of the file; from the disc (on the
// drive's time) and from the development station.
TEST_F(MultiStream, ByteRangeReadsIntoEeMemory) {
    struct Case {
        uint32_t offset, size;  // asked
        uint32_t got;           // bytes that exist
    };
    const Case cases[] = {
        {0, 2048, 2048},                   // the table of contents
        {2048, 3 * 2048, 3 * 2048},        // more than fits in the buffer at once
        {4 * 2048, 2 * 2048, 2048 + 700},  // last sector beyond the end: read short
        {5 * 2048, 2048, 700},
        {100, 3000, 3000},  // not sector aligned
    };
    for (const char* path : {"cdrom0:\\PORTAL\\DATA\\MENU.FF;1", "host0:data/menu.ff"}) {
        SCOPED_TRACE(path);
        const bool disc = path[0] == 'c';
        ASSERT_EQ(ps2::testing::RunOnEE([&cases, path, disc] {
                      Boot(true);
                      SetUp(stack_);
                      EXPECT_EQ(SOUND_OpenFile(path, 3), 0);
                      EXPECT_EQ(SOUND_AllocateStreamBuffer(3, 0x2000, 0), 0);
                      EXPECT_EQ(SOUND_GetFileSize(3), int(archive_.size()));
                      SoundFileInfo info{};
                      EXPECT_EQ(SOUND_GetFileInfo(3, &info), 0);
                      EXPECT_EQ(info.size, archive_.size());
                      EXPECT_EQ(info.sector, disc ? int(ps2::disc::Find(path)->lsn) : -1);
                      for (const Case& c : cases) {
                          alignas(64) static uint8_t block[4 * 2048 + 64];
                          std::memset(block, 0xCD, sizeof block);
                          ps2::Tick t0 = ps2::Now();
                          EXPECT_EQ(SOUND_SetFileRange(3, c.offset, c.size), 0);
                          EXPECT_EQ(SOUND_SetEEDestination(3, block), 0);
                          EXPECT_EQ(SOUND_StartTransfer(3, 3, SOUND_TO_EE), 0);
                          EXPECT_EQ(SOUND_WaitforFileToLoad(3), int(c.got)) << c.offset;
                          // The drive took its time for the sectors.
                          if (disc) {
                              EXPECT_GE(ps2::Now() - t0,
                                        ps2::Tick(c.got / 2048) * ps2::kEeCyclesPerSecond / 2000);
                          }
                          EXPECT_EQ(0, std::memcmp(block, archive_.data() + c.offset, c.got)) << c.offset;
                          for (size_t i = c.got; i < sizeof block; ++i)
                              ASSERT_EQ(block[i], 0xCD) << "byte " << i << " after a read at " << c.offset;
                      }
                      // A file slot that is not open fails the transfer.
                      EXPECT_EQ(SOUND_StartTransfer(3, 5, SOUND_TO_EE), 0);
                      EXPECT_EQ(SOUND_WaitforFileToLoad(3), -1);
                      EXPECT_EQ(SOUND_OpenFile("cdrom0:\\PORTAL\\DATA\\NOSUCH.FF;1", 2), 0);
                      EXPECT_EQ(SOUND_GetFileSize(2), -1);
                  }),
                  0);
    }
}

// The menu's resident bank: header to EE memory, patched for 0x5010, body in
// sound memory; an effect then plays on its sound channel.
TEST_F(MultiStream, BankLoadsIntoSoundMemoryAndPlaysAnEffect) {
    Capture cap;
    ASSERT_EQ(ps2::testing::RunOnEE([] {
                  Boot(true);
                  SetUp(stack_);
                  OpenOutput();
                  Bytes msh = LoadBank("cdrom0:\\PORTAL\\DATA\\OBREX.MSH;1");
                  ASSERT_EQ(SOUND_GetMSHInfo(msh.data()), 2);
                  const uint32_t rates[] = {48000, 24000};
                  for (int i = 0; i < 2; ++i) {
                      EXPECT_EQ(SOUND_PatchMSH(msh.data(), i, kBankBase), 0);
                      const SoundMSHSample* s = SOUND_GetMSHSample(msh.data(), i);
                      ASSERT_NE(s, nullptr);
                      EXPECT_EQ(s->spuAddr, kBankBase + s->offset);
                      EXPECT_EQ(s->rate, rates[i]);
                  }
                  EXPECT_EQ(SOUND_RateToPitch(24000), 0x800);
                  Bytes in_spu(bank_.size());
                  spu::ReadMemory(kBankBase, in_spu.data(), uint32_t(in_spu.size()));
                  EXPECT_EQ(in_spu, bank_);

                  // Index out of range (the sample count) and a bad channel answer -1.
                  EXPECT_EQ(SOUND_PlaySFX(2, 0, 0x3FFF, 0x3FFF, 0x1000, 0, 0), -1);
                  EXPECT_EQ(SOUND_PlaySFX(0, SOUND_MAX_CHANNELS, 0x3FFF, 0x3FFF, 0x1000, 0, 0), -1);
                  spu::Flush();
                  EXPECT_EQ(SOUND_PlaySFX(0, 5, 0x3FFF, 0x3FFF, 0x1000, 0, 0), 0);
                  EXPECT_EQ(SOUND_FlushIOPCommand(), 0);
                  Wait(0.1);
                  EXPECT_EQ(spu::GetSwitch(0, spu::Switch::EndFlags) >> 5 & 1, 1u);  // played to its end
                  EXPECT_EQ(spu::GetVoiceParam(0, 5, spu::VoiceParam::Envelope), 0);
                  spu::Flush();
              }),
              0);
    size_t at = cap.FirstSound();
    ASSERT_LT(at, cap.left.size());
    std::vector<int16_t> want = mssnd::DecodeAdpcm(Bytes(bank_.begin(), bank_.begin() + 2800 / 28 * 16));
    want.resize(want.size() - 4);  // the end flag cuts the voice's interpolation window short
    EXPECT_LT(MaxError(cap.left, at, want, 1.0), 400);
    EXPECT_LT(MaxError(cap.right, at, want, 1.0), 400);
}

// The menu's effect controls reach the voice of the sound channel: core 1
// for channels 24 and up.
TEST_F(MultiStream, EffectControlsReachTheChannelsVoice) {
    struct Case {
        int channel, core, voice;
    };
    const Case cases[] = {{0, 0, 0}, {23, 0, 23}, {24, 1, 0}, {46, 1, 22}};
    ASSERT_EQ(ps2::testing::RunOnEE([&cases] {
                  Boot(true);
                  SetUp(stack_);
                  OpenOutput();
                  Bytes msh = LoadBank("cdrom0:\\PORTAL\\DATA\\OBREX.MSH;1");
                  SOUND_PatchMSH(msh.data(), 0, kBankBase);
                  SOUND_PatchMSH(msh.data(), 1, kBankBase);
                  const uint32_t start1 = kBankBase + SOUND_GetMSHSample(msh.data(), 1)->offset;
                  for (const Case& c : cases) {
                      SCOPED_TRACE(c.channel);
                      auto param = [&c](spu::VoiceParam p) { return spu::GetVoiceParam(c.core, c.voice, p); };
                      EXPECT_EQ(SOUND_PlaySFX(1, c.channel, 0x3FFF, 0x2000, 0x800, 0x12, 0x05), 0);
                      EXPECT_EQ(SOUND_FlushIOPCommand(), 0);
                      EXPECT_EQ(param(spu::VoiceParam::VolumeLeft), 0x3FFF);
                      EXPECT_EQ(param(spu::VoiceParam::VolumeRight), 0x2000);
                      EXPECT_EQ(param(spu::VoiceParam::Pitch), 0x800);
                      EXPECT_EQ(param(spu::VoiceParam::Adsr1) >> 8, 0x12);    // attack rate
                      EXPECT_EQ(param(spu::VoiceParam::Adsr2) & 0x1F, 0x05);  // release rate
                      EXPECT_EQ(spu::GetVoiceAddr(c.core, c.voice, spu::VoiceAddr::Start), start1);
                      Wait(0.005);
                      EXPECT_GT(param(spu::VoiceParam::Envelope), 0);
                      EXPECT_EQ(SOUND_SetChannelVolume(c.channel, 0x1000, 0x0800), 0);
                      EXPECT_EQ(SOUND_SetChannelPitch(c.channel, 0x0C00), 0);
                      EXPECT_EQ(SOUND_FlushIOPCommand(), 0);
                      EXPECT_EQ(param(spu::VoiceParam::VolumeLeft), 0x1000);
                      EXPECT_EQ(param(spu::VoiceParam::VolumeRight), 0x0800);
                      EXPECT_EQ(param(spu::VoiceParam::Pitch), 0x0C00);
                      EXPECT_EQ(SOUND_StopSound(c.channel), 0);
                      EXPECT_EQ(SOUND_FlushIOPCommand(), 0);
                      Wait(0.01);
                      EXPECT_EQ(param(spu::VoiceParam::Envelope), 0);  // released
                  }
              }),
              0);
}

// Loader mode 2 holds STREAM's disc work until another mode comes; the
// stream limit turns away streams beyond it.
TEST_F(MultiStream, PausedLoaderHoldsTransfersAndTheStreamLimitHolds) {
    ASSERT_EQ(ps2::testing::RunOnEE([] {
                  Boot(true);
                  SetUp(stack_);
                  alignas(64) static uint8_t block[2048];
                  EXPECT_EQ(SOUND_OpenFile("cdrom0:\\PORTAL\\DATA\\MENU.FF;1", 3), 0);
                  EXPECT_EQ(SOUND_AllocateStreamBuffer(3, 0x2000, 0), 0);
                  EXPECT_EQ(SOUND_SetINTERNALFastLoad(2), 0);
                  EXPECT_EQ(SOUND_SetFileRange(3, 0, 2048), 0);
                  EXPECT_EQ(SOUND_SetEEDestination(3, block), 0);
                  EXPECT_EQ(SOUND_StartTransfer(3, 3, SOUND_TO_EE), 0);
                  EXPECT_EQ(SOUND_FlushIOPCommand(), 0);
                  ps2::Tick t0 = ps2::Now();
                  Wait(1.0);
                  EXPECT_EQ(block[5], 0);  // nothing arrived while paused
                  EXPECT_EQ(SOUND_SetINTERNALFastLoad(7), 0);
                  EXPECT_EQ(SOUND_WaitforFileToLoad(3), 2048);
                  EXPECT_GT(ps2::Now() - t0, ps2::MicrosToTicks(1'000'000));
                  EXPECT_EQ(0, std::memcmp(block, archive_.data(), 2048));

                  // Limit 1: a second stream does not start.
                  EXPECT_EQ(SOUND_SetMaxStreamLimit(1), 0);
                  StartMusic(2, SOUND_LOOP);
                  EXPECT_EQ(
                      SOUND_AllocateStreamBuffer(5, 2 * int(kTrack), SOUND_STREAM_SPU_ADDR + 4 * kTrack), 0);
                  EXPECT_EQ(SOUND_OpenFile("cdrom0:\\PORTAL\\DATA\\OBREX1.MIB;1", 5), 0);
                  EXPECT_EQ(SOUND_PlayStream(5, 5, 20, 8191, 8191, 0x1000, SOUND_LOOP), 0);
                  EXPECT_EQ(SOUND_FlushIOPCommand(), 0);
                  Wait(0.3);
                  EXPECT_GT(spu::GetVoiceParam(0, 2, spu::VoiceParam::Envelope), 0);
                  EXPECT_EQ(spu::GetVoiceParam(0, 20, spu::VoiceParam::Envelope), 0);
              }),
              0);
}

// Headers and loads that would reach past the file, the body or sound
// memory are refused rather than followed.
TEST_F(MultiStream, UnsafeBankHeadersAndLoadsAreRefused) {
    ASSERT_EQ(ps2::testing::RunOnEE([] {
                  Boot(true);
                  SetUp(stack_);
                  {
                      EXPECT_EQ(SOUND_OpenFile("cdrom0:\\PORTAL\\DATA\\LONG.MSH;1", 0), 0);
                      alignas(64) static uint8_t block[4096];
                      std::memset(block, 0, sizeof block);
                      EXPECT_EQ(SOUND_AllocateStreamBuffer(4, 32 * 1024, 0), 0);
                      EXPECT_EQ(SOUND_LoadFile(0, 4, SOUND_TO_EE, block), 0);
                      EXPECT_EQ(SOUND_WaitforFileToLoad(4), 48);
                      EXPECT_EQ(SOUND_GetMSHInfo(block), -1);
                      EXPECT_EQ(SOUND_GetMSHSample(block, 1), nullptr);
                  }
                  // Loads into the fixed areas or past the end of sound memory.
                  EXPECT_EQ(SOUND_SetSPULoadAddress(0x4000), -1);
                  EXPECT_EQ(SOUND_SetSPULoadAddress(spu::kMemorySize - 64), 0);
                  EXPECT_EQ(SOUND_OpenFile("cdrom0:\\PORTAL\\DATA\\OBREX.MSB;1", 0), 0);
                  EXPECT_EQ(SOUND_AllocateStreamBuffer(0, 16 * 1024, 0), 0);
                  EXPECT_EQ(SOUND_LoadFile(0, 0, SOUND_TO_SPU, nullptr), 0);
                  EXPECT_EQ(SOUND_WaitforFileToLoad(0), -1);

                  Bytes msh = LoadBank("cdrom0:\\PORTAL\\DATA\\BAD.MSH;1");
                  EXPECT_EQ(SOUND_PatchMSH(msh.data(), 0, kBankBase), 0);
                  EXPECT_EQ(SOUND_PatchMSH(msh.data(), 1, kBankBase), -1);  // size runs past the body
                  EXPECT_EQ(SOUND_GetMSHSample(msh.data(), 1)->spuAddr, 0u);
                  EXPECT_EQ(SOUND_PatchMSH(msh.data(), 0, spu::kMemorySize - 16), -1);  // past sound memory
                  EXPECT_EQ(SOUND_PlaySFX(1, 0, 0x3FFF, 0x3FFF, 0x1000, 0, 0), -1);     // never patched
              }),
              0);
}

// Stereo music through 2 x 8 KB rings per side: what reaches the output is
// the track, without a gap at any chunk boundary; played once it ends in
// silence, looped it starts over.
TEST_F(MultiStream, StereoStreamPlaysContinuously) {
    const size_t len = decoded_[0].size();
    for (int loop : {SOUND_ONCE, SOUND_LOOP}) {
        SCOPED_TRACE(loop == SOUND_LOOP ? "looping" : "once");
        Capture cap;
        ASSERT_EQ(ps2::testing::RunOnEE([loop, len] {
                      Boot(true);
                      SetUp(stack_);
                      OpenOutput();
                      StartMusic(10, loop);
                      Wait(double(len) / 48000 * 1.6);
                      if (loop == SOUND_ONCE) {
                          EXPECT_EQ(spu::GetVoiceParam(0, 10, spu::VoiceParam::Envelope), 0);
                          EXPECT_EQ(spu::GetVoiceParam(0, 11, spu::VoiceParam::Envelope), 0);
                      }
                      StopMusic();
                      Wait(0.05);
                      EXPECT_EQ(spu::GetVoiceParam(0, 10, spu::VoiceParam::Envelope), 0);
                      spu::Flush();
                  }),
                  0);
        size_t at = cap.FirstSound();
        ASSERT_LT(at + len, cap.left.size());
        const double gain = 8191.0 * 2 / 32768;
        EXPECT_LT(MaxError(cap.left, at, decoded_[0], gain), 200);
        EXPECT_LT(MaxError(cap.right, at, decoded_[1], gain), 200);
        // No sample of the track is missing: no silence where it sounds.
        int run = 0, longest = 0;
        for (size_t i = 0; i < len; ++i) {
            run = (std::abs(cap.left[at + i]) < 2 && std::abs(decoded_[0][i]) > 200) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        EXPECT_LT(longest, 4);
        size_t more = std::min<size_t>(len / 2, cap.left.size() - at - len - 8);
        if (loop == SOUND_LOOP) {
            std::vector<int16_t> again(decoded_[0].begin(), decoded_[0].begin() + std::ptrdiff_t(more));
            EXPECT_LT(MaxError(cap.left, at + len, again, gain), 200);
        } else {
            for (size_t i = at + len + 8; i < at + len + more; ++i) ASSERT_EQ(cap.left[i], 0) << i - at;
        }
    }
}

// A stream alone is mono: chunks of half its buffer, both sides at the
// volumes given, at the pitch given (half speed here: every source sample
// lasts two output samples).
TEST_F(MultiStream, MonoStreamPlaysAtItsPitch) {
    Capture cap;
    ASSERT_EQ(ps2::testing::RunOnEE([] {
                  Boot(true);
                  SetUp(stack_);
                  OpenOutput();
                  EXPECT_EQ(SOUND_AllocateStreamBuffer(1, 2 * 4096, SOUND_STREAM_SPU_ADDR), 0);
                  EXPECT_EQ(SOUND_OpenFile("cdrom0:\\PORTAL\\DATA\\MONO.MIB;1", 1), 0);
                  EXPECT_EQ(SOUND_PlayStream(1, 1, 7, 0x3FFF, 0x2000, SOUND_RateToPitch(24000), SOUND_ONCE),
                            0);
                  EXPECT_EQ(SOUND_FlushIOPCommand(), 0);
                  Wait(double(mono_.size()) / 24000 + 0.2);
                  EXPECT_EQ(spu::GetVoiceParam(0, 7, spu::VoiceParam::Envelope), 0);
                  spu::Flush();
              }),
              0);
    size_t at = cap.FirstSound();
    ASSERT_LT(at + 2 * mono_.size(), cap.left.size());
    // At half speed the voice interpolates between the source samples:
    // compare the even output samples (whole source positions).
    int best_l = 1 << 30, best_r = 1 << 30;
    for (size_t shift : {0, 1}) {  // where the first sound fell between two source samples
        std::vector<int16_t> l, r;
        for (size_t i = 0; i < mono_.size(); ++i) {
            l.push_back(cap.left[at + shift + 2 * i]);
            r.push_back(cap.right[at + shift + 2 * i]);
        }
        best_l = std::min(best_l, MaxError(l, 0, mono_, 0x3FFF * 2.0 / 32768));
        best_r = std::min(best_r, MaxError(r, 0, mono_, 0x2000 * 2.0 / 32768));
    }
    EXPECT_LT(best_l, 250);
    EXPECT_LT(best_r, 150);
}

// A read that keeps the drive busy for longer than a ring half lasts does
// not starve the music: its refills go between the read's pieces.
TEST_F(MultiStream, MusicKeepsPlayingThroughALongRead) {
    const size_t len = decoded_[0].size();
    Capture cap;
    ASSERT_EQ(ps2::testing::RunOnEE([] {
                  Boot(true);
                  SetUp(stack_);
                  OpenOutput();
                  StartMusic(2, SOUND_LOOP);
                  Wait(0.1);
                  static std::vector<uint8_t> dest(big_.size() + 64);
                  uint8_t* d = AlignUp(dest.data(), 64);
                  EXPECT_EQ(SOUND_OpenFile("cdrom0:\\PORTAL\\DATA\\BIG.FF;1", 3), 0);
                  EXPECT_EQ(SOUND_AllocateStreamBuffer(3, 0x2000, 0), 0);
                  ps2::Tick t0 = ps2::Now();
                  EXPECT_EQ(SOUND_LoadFile(3, 3, SOUND_TO_EE, d), 0);
                  EXPECT_EQ(SOUND_WaitforFileToLoad(3), int(big_.size()));
                  EXPECT_GT(ps2::Seconds(ps2::Now() - t0),
                            2.0 * kTrack / 16 * 28 / 48000);  // two ring halves
                  EXPECT_EQ(0, std::memcmp(d, big_.data(), big_.size()));
                  Wait(0.3);
                  spu::Flush();
              }),
              0);
    size_t at = cap.FirstSound();
    ASSERT_LT(at + len, cap.left.size());
    const double gain = 8191.0 * 2 / 32768;
    EXPECT_LT(MaxError(cap.left, at, decoded_[0], gain), 200);
    EXPECT_LT(MaxError(cap.right, at, decoded_[1], gain), 200);
}

// The menu's whole session with the library, twice: start-up, the archive
// read while the music plays, an effect, the pause for a movie and the
// resume, a restart of the music, the tear-down. Both runs give the same
// output sample for sample.
TEST_F(MultiStream, MenuSessionSameRunSameSound) {
    std::vector<int16_t> runs[2];
    for (int r = 0; r < 2; ++r) {
        Capture cap;
        size_t pause_from = 0, pause_to = 0;
        ASSERT_EQ(ps2::testing::RunOnEE([&cap, &pause_from, &pause_to] {
                      Boot(true);
                      SetUp(stack_);
                      OpenOutput();
                      Bytes msh = LoadBank("cdrom0:\\PORTAL\\DATA\\OBREX.MSH;1");
                      for (int i = 0; i < SOUND_GetMSHInfo(msh.data()); ++i)
                          EXPECT_EQ(SOUND_PatchMSH(msh.data(), i, kBankBase), 0);
                      StartMusic(2, SOUND_LOOP);
                      // The archive mounts and reads its table while the music plays.
                      alignas(64) static uint8_t toc[2048];
                      EXPECT_EQ(SOUND_OpenFile("cdrom0:\\PORTAL\\DATA\\MENU.FF;1", 3), 0);
                      EXPECT_EQ(SOUND_AllocateStreamBuffer(3, 0x2000, 0), 0);
                      EXPECT_EQ(SOUND_SetFileRange(3, 0, 2048), 0);
                      EXPECT_EQ(SOUND_SetEEDestination(3, toc), 0);
                      EXPECT_EQ(SOUND_StartTransfer(3, 3, SOUND_TO_EE), 0);
                      EXPECT_EQ(SOUND_WaitforFileToLoad(3), 2048);
                      EXPECT_EQ(0, std::memcmp(toc, archive_.data(), 2048));
                      Wait(0.2);
                      EXPECT_EQ(SOUND_PlaySFX(1, 0, 0x2000, 0x1000, 0x800, 10, 5), 0);
                      EXPECT_EQ(SOUND_FlushIOPCommand(), 0);
                      Wait(0.3);
                      // A movie: music stopped, STREAM off the disc; then back.
                      StopMusic();
                      EXPECT_EQ(SOUND_SetINTERNALFastLoad(2), 0);
                      EXPECT_EQ(SOUND_FlushIOPCommand(), 0);
                      spu::Flush();
                      pause_from = cap.left.size() + 480;  // the tap has everything up to now
                      Wait(0.5);
                      spu::Flush();
                      pause_to = cap.left.size();
                      EXPECT_EQ(SOUND_SetINTERNALFastLoad(7), 0);
                      EXPECT_EQ(SOUND_FlushIOPCommand(), 0);
                      StartMusic(2, SOUND_LOOP);
                      Wait(0.3);
                      StartMusic(2, SOUND_LOOP);  // a restart while it plays
                      Wait(0.3);
                      // Tear-down.
                      StopMusic();
                      EXPECT_EQ(SOUND_CloseFastLoad(), 0);
                      EXPECT_EQ(SOUND_FlushIOPCommand(), 0);
                      EXPECT_EQ(SOUND_ShutdownIOP(), 0);
                      EXPECT_EQ(SOUND_FlushIOPCommand(), 0);
                      Wait(0.05);
                      spu::Flush();
                  }),
                  0);
        runs[r] = cap.left;
        runs[r].insert(runs[r].end(), cap.right.begin(), cap.right.end());
        ASSERT_LT(pause_from, pause_to);
        ASSERT_LE(pause_to, cap.left.size());
        for (size_t i = pause_from; i < pause_to; ++i)
            ASSERT_EQ(cap.left[i], 0) << "movie pause, sample " << i;
        EXPECT_GT(std::abs(cap.left[pause_to + 24000]), 2);  // music again after the movie
        EXPECT_EQ(cap.left.back(), 0);                       // and silence after the tear-down
    }
    EXPECT_GT(runs[0].size(), 2 * 48000u);
    EXPECT_EQ(runs[0], runs[1]);
}

// Stopping and shutting down: what plays stops, and after the shut-down the
// library is uninitialised until the next SOUND_InitIOP.
TEST_F(MultiStream, ShutdownStopsEverything) {
    ASSERT_EQ(ps2::testing::RunOnEE([] {
                  Boot(true);
                  SetUp(stack_);
                  // Stopping the right half (stream channel 2) stops the pair.
                  StartMusic(2, SOUND_LOOP);
                  Wait(0.2);
                  EXPECT_EQ(SOUND_StopStream(2), 0);
                  EXPECT_EQ(SOUND_FlushIOPCommand(), 0);
                  Wait(0.05);
                  EXPECT_EQ(spu::GetVoiceParam(0, 2, spu::VoiceParam::Envelope), 0);
                  EXPECT_EQ(spu::GetVoiceParam(0, 3, spu::VoiceParam::Envelope), 0);

                  StartMusic(2, SOUND_LOOP);
                  Wait(0.2);
                  EXPECT_NE(spu::GetVoiceParam(0, 2, spu::VoiceParam::Envelope), 0);
                  StopMusic();
                  EXPECT_EQ(SOUND_CloseFastLoad(), 0);
                  EXPECT_EQ(SOUND_ShutdownIOP(), 0);
                  EXPECT_EQ(SOUND_FlushIOPCommand(), 0);
                  Wait(0.05);
                  EXPECT_EQ(spu::GetVoiceParam(0, 2, spu::VoiceParam::Envelope), 0);
                  EXPECT_EQ(SOUND_FlushIOPCommand(), -1);
                  EXPECT_EQ(SOUND_PlaySFX(0, 0, 0x3FFF, 0x3FFF, 0x1000, 0, 0), -1);
                  // A new initialisation brings it back.
                  EXPECT_EQ(SOUND_InitIOP(), 0);
                  EXPECT_EQ(SOUND_FlushIOPCommand(), 0);
              }),
              0);
}

}  // namespace
