// Waves, wave definitions and wave dictionaries: creation on a definition,
// the stream form of waves (0x802-0x804) and of dictionaries (0x809, 0x80A,
// 0x80C) in both byte orders, shared waves, files that do not hold
// together, and the packed copy a dictionary is written from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "plcore/vxengine.h"
#include "vxa_convert_ee.h"
#include "vxa_core_ee.h"
#include "vxa_ee_fixture.h"
#include "vxa_globals.h"
#include "vxa_util_ee.h"
#include "vxa_wave_ee.h"
#include "vxa_wavedict_ee.h"

namespace vxa_wave_ee_test {
namespace {

using namespace ee;
using vxa_ee_test::Counting;
using vxa_ee_test::ReadStream;
using vxa_ee_test::Written;

// kDictId's three leading numbers look different in each byte order while its last eight bytes do
// not, so a stored image shows in which order it was written.
constexpr VxaUUID kDictId{0xd1c7, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr VxaUUID kWaveId{0x3a5e, 0x11, 0x22, {1, 2, 3, 4, 5, 6, 7, 8}};

VxaWaveFormat Pcm16(uint32_t rate, int channels, uint32_t bytes) {
    return vxa_ee_test::WaveFormat(vxaWAVEFORMAT_PCM, rate, 16, channels, bytes);
}

VxaWaveFormat Vag(uint32_t rate, uint32_t bytes) {
    return vxa_ee_test::WaveFormat(vxaWAVEFORMAT_VAG, rate, 4, 1, bytes);
}

// Copies the bytes because `at` need not be aligned, and takes them in the host's order, which
// these tests expect to be little-endian: a 2 stored big-endian reads as 0x02000000.
uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    memcpy(&v, &b[at], 4);
    return v;
}

class VxaWaves : public vxa_ee_test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // The definition is fetched only after the base class has set up the core, and again on
        // each SetUp, as a test may close and reopen the core in its body.
        memory_ = VxaEEWaveStorage();
        ASSERT_NE(memory_, nullptr);
    }
    // A memory wave of `samples` 16-bit samples counting from `first`.
    VxaWave* MakePcm(const char* name, uint32_t samples, int16_t first, int channels = 1) {
        // `samples` counts 16-bit values over all channels: 4 of them with two channels are 8
        // bytes, or two stereo frames.
        const VxaWaveFormat f = Pcm16(22050, channels, samples * 2);
        // No platform format is given, so the wave keeps its source format there too. The new wave
        // joins the current dictionary, which is how the tests choose where a wave goes.
        VxaWave* w = VxaWaveCreate(memory_, VxaObjGetTopLevelObject(), &f, nullptr, 1, nullptr);
        if (!w) return nullptr;
        std::vector<int16_t> data(samples);
        // A step of 257 is 0x0101, so both bytes of a sample change from one to the next, as in
        // 0x0102, 0x0203, and lost or moved bytes show up. The casts let long waves wrap round.
        for (uint32_t i = 0; i < samples; ++i) data[i] = int16_t(first + int16_t(i * 257));
        if (!VxaWaveWriteData(w, 0, data.data(), samples * 2)) return nullptr;
        if (name) VxaWaveCopyID(w, &kWaveId, name);
        return w;
    }
    std::vector<int16_t> Data(VxaWave* w) {
        std::vector<int16_t> s(w->platform.dataSize / 2);
        VxaWaveFormat f = w->platform;
        EXPECT_NE(VxaWaveReadData(w, &f, 0, s.data()), nullptr);
        return s;
    }
    // A dictionary of the named waves, written; the stream image.
    std::vector<uint8_t> WriteDict(VxaWaveDict* d, int swap) {
        Written out;
        EXPECT_NE(VxaWaveDictStreamWrite(d, &out.stream, nullptr, nullptr, swap), nullptr);
        EXPECT_EQ(out.bytes.size(), VxaWaveDictStreamGetSize(d, nullptr, nullptr));
        return out.bytes;
    }
    VxaWaveDict* ReadDict(std::vector<uint8_t>& bytes, VxaWaveDict* record = nullptr) {
        // The reader expects the stream just after the outer chunk's header. A null record makes
        // it create the dictionary; otherwise it reads into the caller's.
        VxStream s = ReadStream(bytes, 12);  // after the 0x809 header
        return VxaWaveDictStreamRead(record, &s, VxaObjGetTopLevelObject(), memory_, nullptr, 0);
    }
    // A dictionary named `name` with kDictId (owned copies) holding
    // `waves` waves, the current dictionary left as it was.
    VxaWaveDict* MakeDict(const char* name, int waves) {
        VxaWaveDict* d = VxaWaveDictCreate(nullptr);
        if (!d || !VxaWaveDictCopyID(d, &kDictId, name)) return nullptr;
        // Waves join whichever dictionary is current when they are created, so d has to be current
        // while MakePcm runs. The first wave is beep with 20 samples from 0, the second boop with
        // 21 samples from 100.
        VxaWaveDict* previous = VxaWaveDictSetCurrent(d);
        for (int i = 0; i < waves; ++i)
            if (!MakePcm(i ? "boop" : "beep", 20 + i, int16_t(100 * i))) return nullptr;
        VxaWaveDictSetCurrent(previous);
        return d;
    }
    // Takes the list as it stands, newest at the front, so that tests can compare both membership
    // and order before and after a call.
    static std::vector<VxaWaveDict*> Dicts() {
        std::vector<VxaWaveDict*> v;
        for (int i = 0; VxaWaveDict* d = VxaWaveDictGetByIndex(i); ++i) v.push_back(d);
        return v;
    }
    static std::vector<VxaWave*> Waves(VxaWaveDict* d) {
        std::vector<VxaWave*> v;
        for (int i = 0; VxaWave* w = VxaWaveDictGetWave(d, i); ++i) v.push_back(w);
        return v;
    }
    VxaWaveDef* memory_ = nullptr;
};

TEST_F(VxaWaves, AMemoryWaveKeepsItsDataAsReceived) {
    VxaWave* w = MakePcm("a", 100, -3000);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(VxaWaveFormatCompare(&w->platform, &w->source));
    EXPECT_EQ(w->platform.dataSize, 200u);
    const std::vector<int16_t> s = Data(w);
    ASSERT_EQ(s.size(), 100u);
    EXPECT_EQ(s[0], -3000);
    EXPECT_EQ(s[99], int16_t(-3000 + 99 * 257));
    EXPECT_EQ(VxaWaveDictContainsWave(VxaWaveDictGetDefault(), w), VxaWaveDictGetDefault())
        << "a new wave joins the current dictionary";
    EXPECT_EQ(VxaWaveFindByName("a"), w);
    const uint8_t more[4] = {};
    // The data is 200 bytes long, and 198 + 4 would end at 202.
    EXPECT_EQ(VxaWaveWriteData(w, 198, more, 4), nullptr) << "a write past the data is refused";
}

TEST_F(VxaWaves, OnlyMonoWavesArePositional) {
    VxaWave* mono = MakePcm(nullptr, 4, 0, 1);
    VxaWave* stereo = MakePcm(nullptr, 4, 0, 2);
    ASSERT_TRUE(mono && stereo);
    EXPECT_TRUE(mono->flags & kVxaWavePositional);
    EXPECT_FALSE(stereo->flags & kVxaWavePositional);
}

TEST_F(VxaWaves, NamesTakeWholeSixteenByteFields) {
    VxaWave* w = MakePcm(nullptr, 4, 0);
    ASSERT_NE(w, nullptr);
    const uint32_t bare = _vxaWaveStructGetSize(w, &w->source, &w->platform);
    struct Case {
        const char* name;
        uint32_t field;
    };
    // The field holds the name and its terminator, rounded up to a multiple of 16: 3 + 1 gives 16,
    // 15 + 1 still 16, and 16 + 1 goes to 32.
    for (const Case c : {Case{"abc", 16}, Case{"0123456789abcde", 16}, Case{"0123456789abcdef", 32}}) {
        VxaWaveAssignID(w, nullptr, c.name);
        EXPECT_EQ(_vxaWaveStructGetSize(w, &w->source, &w->platform) - bare, c.field) << c.name;
    }
    VxaWaveAssignID(w, nullptr, nullptr);
}

TEST_F(VxaWaves, AStructureReadCanLeaveOutIdentifierAndName) {
    VxaWave* w = MakePcm("named", 4, 0);
    ASSERT_NE(w, nullptr);
    const uint32_t size = _vxaWaveStructGetSize(w, &w->source, &w->platform);
    std::vector<uint8_t> s(size);
    ASSERT_NE(VxaWaveStructWrite(w, &w->source, &w->platform, s.data(), size, 0), nullptr);
    VxaWave* both = VxaWaveStructRead(s.data(), size, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(both, nullptr);
    EXPECT_STREQ(both->id.name, "named");
    EXPECT_EQ(VxaUUIDCompare(both->id.uuid, &kWaveId), 0);
    EXPECT_EQ(both->def, memory_) << "found by the stored definition identifier";
    // The two bits together make the reader leave out the identifier and the name, though both are
    // stored.
    VxaWave* none = VxaWaveStructRead(s.data(), size, nullptr, nullptr, nullptr, 0x08 | 0x04);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->id.name, nullptr);
    EXPECT_EQ(none->id.uuid, nullptr);
    // Every shorter length, from 0 to size - 1, must be refused, wherever in the structure the cut
    // falls.
    for (uint32_t cut = 0; cut < size; ++cut)
        EXPECT_EQ(VxaWaveStructRead(s.data(), cut, nullptr, nullptr, nullptr, 0), nullptr) << cut;
}

TEST_F(VxaWaves, ADefinitionInUseStays) {
    VxaWaveDef* def = VxaWaveDefCreate(nullptr, nullptr);
    ASSERT_NE(def, nullptr);
    const VxaWaveFormat f = Pcm16(8000, 1, 8);
    VxaWave* w = VxaWaveCreate(def, nullptr, &f, nullptr, 0, nullptr);
    ASSERT_NE(w, nullptr);
    // The destroy is refused with 0 while a wave still uses the definition, and the wave stays in
    // its dictionary. It succeeds once the wave has been destroyed.
    EXPECT_EQ(VxaWaveDefDestroy(def), 0);
    EXPECT_EQ(VxaWaveDictContainsWave(VxaWaveDictGetDefault(), w), VxaWaveDictGetDefault());
    VxaWaveDestroy(w);
    EXPECT_EQ(VxaWaveDefDestroy(def), 1);
}

// An object definition's wave definitions, newest first: counted, or listed
// into as many places as the array has room for.
TEST_F(VxaWaves, AnObjectDefinitionGivesItsWaveDefinitions) {
    VxaObjDef* parent = VxaObjDefCreate(nullptr, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(VxaObjDefGetWaveDefs(parent, nullptr, 0), 0u);
    VxaWaveDef* older = VxaWaveDefCreate(parent, nullptr);
    VxaWaveDef* elsewhere = VxaWaveDefCreate(nullptr, nullptr);
    VxaWaveDef* newer = VxaWaveDefCreate(parent, nullptr);
    ASSERT_TRUE(older && elsewhere && newer);
    EXPECT_EQ(VxaObjDefGetWaveDefs(parent, nullptr, 0), 2u);
    EXPECT_EQ(VxaObjDefGetWaveDefs(&_vxaGnullObjDef, nullptr, 0), 2u) << "the memory definition and one more";

    VxaWaveDef* list[3] = {};
    EXPECT_EQ(VxaObjDefGetWaveDefs(parent, list, 0), 0u);
    EXPECT_EQ(list[0], nullptr);
    // The last argument is a size in bytes, and the result is the number of places filled, not the
    // number of definitions there are: room for one pointer gives 1 out of 2. Only a null array
    // asks for the count, so 0 bytes with an array gives 0.
    EXPECT_EQ(VxaObjDefGetWaveDefs(parent, list, sizeof list[0]), 1u) << "room for one";
    EXPECT_EQ(list[0], newer);
    EXPECT_EQ(list[1], nullptr);
    EXPECT_EQ(VxaObjDefGetWaveDefs(parent, list, sizeof list), 2u);
    EXPECT_EQ(list[0], newer);
    EXPECT_EQ(list[1], older);
    EXPECT_EQ(list[2], nullptr);

    EXPECT_EQ(VxaWaveDefDestroy(newer), 1);
    EXPECT_EQ(VxaObjDefGetWaveDefs(parent, list, sizeof list), 1u);
    EXPECT_EQ(list[0], older);
    EXPECT_EQ(VxaWaveDefDestroy(older), 1);
    EXPECT_EQ(VxaWaveDefDestroy(elsewhere), 1);
    VxaObjDefDestroy(parent);
}

TEST_F(VxaWaves, SwappedWritingReversesPcmSamplesButNeverVag) {
    // Each sample has two different bytes, 0x0102, 0x0203, 0x0304, so a missing swap can't pass
    // unseen. The VAG bytes below differ from their neighbours for the same reason.
    VxaWave* pcm = MakePcm(nullptr, 3, 0x0102);
    const VxaWaveFormat v = Vag(22050, 32);
    VxaWave* vag = VxaWaveCreate(memory_, nullptr, &v, nullptr, 0, nullptr);
    ASSERT_TRUE(pcm && vag);
    std::vector<uint8_t> blocks(32);
    for (uint32_t i = 0; i < 32; ++i) blocks[i] = uint8_t(i * 3 + 1);
    ASSERT_NE(VxaWaveWriteData(vag, 0, blocks.data(), 32), nullptr);
    for (VxaWave* w : {pcm, vag}) {
        Written plain, swapped;
        ASSERT_NE(VxaWaveStreamWrite(w, &plain.stream, nullptr, nullptr, 0), nullptr);
        ASSERT_NE(VxaWaveStreamWrite(w, &swapped.stream, nullptr, nullptr, 1), nullptr);
        ASSERT_EQ(plain.bytes.size(), swapped.bytes.size());
        ASSERT_EQ(plain.bytes.size(), VxaWaveStreamGetSize(w, nullptr, nullptr));
        const uint32_t d = w->source.dataSize;
        // The sample data comes last in the stream, so it is found by counting d bytes back from
        // the end, whatever the size of the headers before it.
        const uint8_t* a = plain.bytes.data() + plain.bytes.size() - d;
        const uint8_t* b = swapped.bytes.data() + swapped.bytes.size() - d;
        for (uint32_t i = 0; i < d; ++i) {
            // i ^ 1 is the other byte of the same sample: 0 and 1 trade places, then 2 and 3.
            const uint8_t want = w == pcm ? a[i ^ 1] : a[i];
            ASSERT_EQ(b[i], want) << (w == pcm ? "pcm " : "vag ") << i;
        }
    }
}

TEST_F(VxaWaves, DictionariesReadBackInEitherByteOrder) {
    VxaWaveDict* d = VxaWaveDictCreate(nullptr);
    ASSERT_NE(d, nullptr);
    VxaWaveDictCopyID(d, &kDictId, "sounds");
    VxaWaveDict* previous = VxaWaveDictSetCurrent(d);
    ASSERT_NE(MakePcm("beep", 50, 100), nullptr);
    ASSERT_NE(MakePcm("boop", 7, -900), nullptr);
    VxaWaveDictSetCurrent(previous);
    std::vector<uint8_t> little = WriteDict(d, 0), big = WriteDict(d, 1);
    // The header chunk: the 36-byte record with bit 3 for big-endian, the
    // identifier, the name padded to 16.
    for (auto* bytes : {&little, &big}) {
        // Two 12-byte chunk headers put the record at 24, its flags byte at 24 + 27, the
        // identifier at 24 + 36 and the name at 24 + 52. The header chunk is 68 bytes long, so the
        // wave list starts at 92 and its count follows that chunk's header at 104. Chunk headers
        // are little-endian in both files; the count is not.
        const std::vector<uint8_t>& b = *bytes;
        EXPECT_EQ(Word(b, 0), kVxaChunkWaveDict);
        EXPECT_EQ(Word(b, 4), b.size() - 12);
        EXPECT_EQ(Word(b, 8), kVxaChunkStamp);
        EXPECT_EQ(Word(b, 12), kVxaChunkWaveDictHeader);
        EXPECT_EQ(Word(b, 16), 36u + 16 + 16);
        EXPECT_EQ(b[24 + 27], bytes == &big ? 0x0A : 0x02);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[24 + 52])), "sounds");
        EXPECT_EQ(Word(b, 92), kVxaChunkWaveList);
        EXPECT_EQ(Word(b, 104), bytes == &big ? 0x02000000u : 2u);
    }
    EXPECT_NE(little, big);
    for (auto* bytes : {&little, &big}) {
        VxaWaveDict* r = ReadDict(*bytes);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(VxaWaveDictGetByIndex(0), r) << "pushed at the front";
        EXPECT_STREQ(r->id.name, "sounds");
        EXPECT_EQ(VxaUUIDCompare(r->id.uuid, &kDictId), 0);
        ASSERT_EQ(VxaWaveDictGetWaveCount(r), 2);
        VxaWave* beep = VxaWaveDictFindWaveByName(r, "beep");
        ASSERT_NE(beep, nullptr);
        EXPECT_EQ(VxaWaveDictGetWaveIndex(r, beep), 0);
        EXPECT_EQ(Data(beep), Data(VxaWaveDictFindWaveByName(d, "beep")));
        EXPECT_EQ(VxaWaveDictGetCurrent(), VxaWaveDictGetDefault()) << "the current dictionary comes back";
        VxaWaveDictDestroy(r);
    }
    VxaWaveDictDestroy(d);
}

TEST_F(VxaWaves, ASharedWaveLivesUntilItsLastDictionaryGoes) {
    VxaWaveDict* a = VxaWaveDictCreate(nullptr);
    VxaWaveDict* b = VxaWaveDictCreate(nullptr);
    VxaWaveDictSetCurrent(a);
    VxaWave* shared = MakePcm("shared", 4, 0);
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(VxaWaveDictAddWave(b, shared), b);
    ASSERT_EQ(VxaWaveDictAddWave(b, shared), b);
    EXPECT_EQ(VxaWaveDictGetWaveCount(b), 1) << "not added twice";
    // The snapshot comes after the second add, so it counts everything the shared wave needs.
    // Destroying a must leave it as it was, since b still holds the wave.
    const long before = Counting::live;
    VxaWaveDictDestroy(a);
    EXPECT_EQ(VxaWaveDictGetCurrent(), VxaWaveDictGetDefault()) << "the current one went";
    EXPECT_EQ(VxaWaveFindByName("shared"), shared);
    EXPECT_EQ(Counting::live, before) << "nothing of the wave freed";
    // a was current and is gone, so this wave joins the default dictionary. Removing it from b
    // finds nothing and must not destroy it.
    VxaWave* other = MakePcm("other", 4, 0);
    EXPECT_EQ(VxaWaveDictRemoveWave(b, other), nullptr) << "not in it";
    EXPECT_EQ(VxaWaveFindByName("other"), other);
    VxaWaveDictDestroy(b);
    EXPECT_EQ(VxaWaveFindByName("shared"), nullptr);
}

TEST_F(VxaWaves, AnEmptyDictionaryReads) {
    VxaWaveDict* d = VxaWaveDictCreate(nullptr);
    // With no identifier, name or waves, the header chunk holds only its 36-byte record and the
    // list only a count of 0.
    std::vector<uint8_t> bytes = WriteDict(d, 0);
    VxaWaveDictDestroy(d);
    VxaWaveDict* r = ReadDict(bytes);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(VxaWaveDictGetWaveCount(r), 0);
    EXPECT_EQ(VxaWaveDictGetByIndex(0), r);
    EXPECT_EQ(r->id.name, nullptr);
}

TEST_F(VxaWaves, BadDictionariesAreRefusedAndLeaveNothing) {
    VxaWaveDict* d = VxaWaveDictCreate(nullptr);
    VxaWaveDictCopyID(d, &kDictId, "bad");
    VxaWaveDictSetCurrent(d);
    ASSERT_NE(MakePcm("one", 40, 5), nullptr);
    ASSERT_NE(MakePcm("two", 40, 6), nullptr);
    VxaWaveDictSetCurrent(VxaWaveDictGetDefault());
    const std::vector<uint8_t> good = WriteDict(d, 0);
    VxaWaveDictDestroy(d);
    // The baselines are taken after the sample dictionary is destroyed, so each refused read has
    // to come back to exactly this state.
    const int dicts = VxaWaveDictGetCount();
    const long live = Counting::live;
    struct Case {
        const char* what;
        void (*spoil)(std::vector<uint8_t>&);
    };
    // Each case spoils one place in a copy of the good image. Byte 16 is the low byte of the
    // header chunk's length, where 20 is less than the 36-byte record; byte 92 starts the wave
    // list's chunk type; byte 104 holds the number of waves, 3 where 2 are stored; bytes 20 to 23
    // are the header chunk's stamp.
    const Case cases[] = {
        {"cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() - 5); }},
        {"header shorter than its record", [](std::vector<uint8_t>& b) { b[16] = 20; }},
        {"name not ended in the header",
         [](std::vector<uint8_t>& b) {
             for (size_t i = 24 + 52; i < 24 + 68; ++i) b[i] = 'x';
         }},
        {"no wave list", [](std::vector<uint8_t>& b) { b[92] = 0x0D; }},
        {"more waves than chunks", [](std::vector<uint8_t>& b) { b[104] = 3; }},
        {"header chunk of version 0", [](std::vector<uint8_t>& b) { memset(&b[20], 0, 4); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        c.spoil(bytes);
        EXPECT_EQ(ReadDict(bytes), nullptr) << c.what;
        EXPECT_EQ(VxaWaveDictGetCount(), dicts) << c.what;
        EXPECT_EQ(Counting::live, live) << c.what;
        EXPECT_EQ(VxaWaveDictGetCurrent(), VxaWaveDictGetDefault()) << c.what;
    }
    // A caller's record: the current dictionary comes back after a failure too.
    VxaWaveDict* record = VxaWaveDictCreate(nullptr);
    std::vector<uint8_t> bytes = good;
    // Losing 5 bytes cuts only the data of the last wave, so the first is still complete in the
    // stream. The caller's record must end up without waves all the same.
    bytes.resize(bytes.size() - 5);
    EXPECT_EQ(ReadDict(bytes, record), nullptr);
    EXPECT_EQ(VxaWaveDictGetCurrent(), VxaWaveDictGetDefault());
    EXPECT_EQ(VxaWaveDictGetWaveCount(record), 0);
}

// A wave or a dictionary whose declared sizes run past the bytes there is
// refused before anything that size is allocated: no request larger than
// the file itself reaches the memory routines.
TEST_F(VxaWaves, DeclaredLengthsPastTheDataAreRefusedBeforeAllocating) {
    // 40000 samples: more data than the dictionary's scratch buffer, so that
    // every allocation a good read makes stays below the file's size.
    VxaWaveDict* d = VxaWaveDictCreate(nullptr);
    VxaWaveDictCopyID(d, &kDictId, "sounds");
    VxaWaveDictSetCurrent(d);
    VxaWave* w = MakePcm("long", 40000, 1);
    ASSERT_NE(w, nullptr);
    VxaWaveDictSetCurrent(VxaWaveDictGetDefault());
    Written wave;
    ASSERT_NE(VxaWaveStreamWrite(w, &wave.stream, nullptr, nullptr, 0), nullptr);
    const std::vector<uint8_t> dict = WriteDict(d, 0);
    VxaWaveDictDestroy(d);
    // Wave: 0x802 header, 0x803 header, flags, then the source format with
    // its data size in word 2. In a dictionary the wave follows the header
    // chunk (record, identifier, name) and the list's header and count.
    constexpr size_t kWaveSize = 12 + 12 + 4 + 8;
    // Two chunk headers, the 68-byte header chunk, then the list's header and its count: 24 + 68 +
    // 12 + 4 = 108.
    constexpr size_t kDictWave = 108;
    // The offsets are checked on the good files first. If the layout changed, the cases below
    // would otherwise spoil some other word and be refused for the wrong reason.
    ASSERT_EQ(Word(wave.bytes, 0), kVxaChunkWave);
    ASSERT_EQ(Word(wave.bytes, kWaveSize), 80000u);
    ASSERT_EQ(Word(dict, kDictWave), kVxaChunkWave);
    ASSERT_EQ(Word(dict, kDictWave + kWaveSize), 80000u);
    // The platform format follows the source's (record and identifier): a
    // rate there sizes the platform copy made from the source's bytes.
    constexpr size_t kPlatformRate = 12 + 12 + 4 + 28 + 16;
    ASSERT_EQ(Word(wave.bytes, kPlatformRate), 22050u);
    ASSERT_EQ(Word(dict, kDictWave + kPlatformRate), 22050u);
    // This is 16 MiB, far more than either file of some 80 KB, so a request of the declared size
    // would go past the bound. As a platform rate it is about 760 times 22050, and the converted
    // copy would grow as much.
    constexpr uint32_t kPast = 0x01000000;
    auto put = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); };

    struct Case {
        const char* what;
        bool isDict;
        size_t at;  // the word that declares too much
    };
    const Case cases[] = {
        {"wave: data size", false, kWaveSize},
        {"wave: structure chunk length", false, 12 + 4},
        {"dictionary: header chunk length", true, 16},
        {"dictionary: wave count", true, 104},
        {"dictionary: a wave's data size", true, kDictWave + kWaveSize},
        {"dictionary: a wave's chunk length", true, kDictWave + 4},
        {"wave: platform rate growing the copy past its data", false, kPlatformRate},
        {"dictionary: a wave's platform rate growing its copy", true, kDictWave + kPlatformRate},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = c.isDict ? dict : wave.bytes;
        put(bytes, c.at, kPast);
        const int dicts = VxaWaveDictGetCount();
        const long live = Counting::live;
        Counting::largest = 0;
        if (c.isDict) {
            EXPECT_EQ(ReadDict(bytes), nullptr) << c.what;
        } else {
            VxStream s = ReadStream(bytes, 12);  // after the 0x802 header
            EXPECT_EQ(VxaWaveStreamRead(&s, memory_, VxaObjGetTopLevelObject(), nullptr, 0), nullptr)
                << c.what;
        }
        EXPECT_LE(Counting::largest, bytes.size()) << c.what;
        EXPECT_EQ(Counting::live, live) << c.what;
        EXPECT_EQ(VxaWaveDictGetCount(), dicts) << c.what;
    }
    // The same files unspoiled read, within the same bound.
    for (bool isDict : {false, true}) {
        std::vector<uint8_t> bytes = isDict ? dict : wave.bytes;
        Counting::largest = 0;
        if (isDict) {
            VxaWaveDict* r = ReadDict(bytes);
            ASSERT_NE(r, nullptr);
            VxaWaveDictDestroy(r);
        } else {
            VxStream s = ReadStream(bytes, 12);
            VxaWave* r = VxaWaveStreamRead(&s, memory_, VxaObjGetTopLevelObject(), nullptr, 0);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->source.dataSize, 80000u);
            VxaWaveDestroy(r);
        }
        EXPECT_LE(Counting::largest, bytes.size()) << (isDict ? "dictionary" : "wave");
    }
}

// kDictId as stored: its three numbers in either byte order, then its bytes.
constexpr uint8_t kDictIdLittle[16] = {0xc7, 0xd1, 0, 0, 1, 0, 2, 0, 3, 4, 5, 6, 7, 8, 9, 10};
// The first number, 0xd1c7, is stored as 00 00 d1 c7 and the next two as 00 01 and 00 02; the
// eight single bytes have no order to change.
constexpr uint8_t kDictIdBig[16] = {0, 0, 0xd1, 0xc7, 0, 1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10};

TEST_F(VxaWaves, PackingMakesOneBlockLaidOutAsStored) {
    struct Case {
        const char* what;
        int swap;
        bool withId;
        const char* name;
        uint32_t size;    // the stored header
        uint32_t nameAt;  // where the name starts in it
    };
    // The identifier takes 16 bytes when there is one, and the name starts after it, at 36 + 16 =
    // 52, or at 36 without it. Sixteen characters and a terminator are 17 bytes, so that name
    // takes 32.
    const Case cases[] = {
        {"identifier and name, little-endian", 0, true, "sounds", 36 + 16 + 16, 52},
        {"identifier and name, big-endian", 1, true, "sounds", 36 + 16 + 16, 52},
        {"a name of 16 characters takes 32", 1, true, "sixteen-letters!", 36 + 16 + 32, 52},
        {"name only", 0, false, "bare", 36 + 16, 36},
        {"neither", 1, false, nullptr, 36, 0},
    };
    for (const Case& c : cases) {
        VxaWaveDict* d = MakeDict("x", 2);
        ASSERT_NE(d, nullptr) << c.what;
        // Replaces the identifier and the name x given by MakeDict; a null for either leaves that
        // part out.
        ASSERT_NE(VxaWaveDictCopyID(d, c.withId ? &kDictId : nullptr, c.name), nullptr) << c.what;
        const std::vector<VxaWave*> waves = Waves(d);
        const std::vector<uint8_t> written = WriteDict(d, c.swap);
        const int dicts = VxaWaveDictGetCount();

        VxaWaveDict* p = _vxaWaveDictPack(d, 0, c.swap);
        ASSERT_NE(p, nullptr) << c.what;
        ASSERT_NE(p, d) << c.what;
        const uint8_t flags = c.swap ? 0x0A : 0x02;
        EXPECT_EQ(p->flags, flags) << c.what << ": free-list bit gone, packed, swapped when asked";
        EXPECT_EQ(_vxaWaveDictPackedSize(p), c.size) << c.what;
        const uint8_t* image = _vxaWaveDictPackedImage(p);
        std::vector<uint8_t> stored(image, image + c.size);
        // The two words that tell whether an identifier and a name are present read as 1 in the
        // big-endian image too: unlike the identifier, they are not swapped.
        EXPECT_EQ(Word(stored, 0), c.withId ? 1u : 0u) << c.what;
        EXPECT_EQ(Word(stored, 4), c.name ? 1u : 0u) << c.what;
        EXPECT_EQ(stored[27], flags) << c.what;
        if (c.withId) {
            EXPECT_EQ(memcmp(image + 36, c.swap ? kDictIdBig : kDictIdLittle, 16), 0) << c.what;
            // The copy points into its own image. With swap set, the identifier it points at is
            // thus in big-endian form and does not read as kDictId on the host.
            EXPECT_EQ(static_cast<const void*>(p->id.uuid), image + 36) << c.what << ": by reference";
        } else {
            EXPECT_EQ(p->id.uuid, nullptr) << c.what;
        }
        if (c.name) {
            EXPECT_EQ(p->id.name, reinterpret_cast<const char*>(image + c.nameAt))
                << c.what << ": by reference";
            EXPECT_STREQ(p->id.name, c.name) << c.what;
        } else {
            EXPECT_EQ(p->id.name, nullptr) << c.what;
        }
        EXPECT_EQ(p->id.flags, 0u) << c.what << ": the copy owns nothing apart";
        // The writer stores exactly this header.
        EXPECT_EQ(std::vector<uint8_t>(written.begin() + 24, written.begin() + 24 + c.size), stored)
            << c.what;

        EXPECT_EQ(Waves(p), waves) << c.what << ": the waves moved, in order";
        EXPECT_EQ(VxaWaveDictGetWaveCount(d), 0) << c.what;
        EXPECT_EQ(VxaWaveDictGetCount(), dicts + 1) << c.what;
        EXPECT_EQ(VxaWaveDictGetByIndex(0), p) << c.what << ": pushed at the front";
        // The original kept its own (owned) identifier and name.
        EXPECT_EQ(d->flags, kVxaWaveDictFromPool) << c.what;
        EXPECT_EQ(d->id.name == nullptr, c.name == nullptr) << c.what;
        if (c.name) {
            EXPECT_STREQ(d->id.name, c.name) << c.what;
        }
        if (c.withId) {
            EXPECT_EQ(VxaUUIDCompare(d->id.uuid, &kDictId), 0) << c.what;
        }
        // p holds the waves now, so destroying it must take them along; d was left empty and is
        // destroyed after it.
        VxaWaveDictDestroy(p);
        EXPECT_EQ(VxaWaveFindByName("beep"), nullptr) << c.what << ": the copy's waves went with it";
        VxaWaveDictDestroy(d);
    }
}

TEST_F(VxaWaves, PackingReleasesTheOriginalOrKeepsItEmpty) {
    struct Case {
        const char* what;
        int release;
        bool current;    // the original is the current dictionary
        bool ownRecord;  // in the caller's record
    };
    const Case cases[] = {
        {"keep", 0, false, false},
        {"keep the current one", 0, true, false},
        {"release", 1, false, false},
        {"release the current one", 1, true, false},
        {"release a caller's record", 1, true, true},
    };
    for (const Case& c : cases) {
        VxaWaveDict record{};
        // The caller's own record lies on the stack here, so releasing it may take it off the list
        // but must not hand it back to a free list.
        VxaWaveDict* d = c.ownRecord ? VxaWaveDictCreate(&record) : VxaWaveDictCreate(nullptr);
        ASSERT_NE(d, nullptr) << c.what;
        ASSERT_NE(VxaWaveDictCopyID(d, &kDictId, "sounds"), nullptr) << c.what;
        VxaWaveDictSetCurrent(d);
        ASSERT_NE(MakePcm("beep", 4, 0), nullptr) << c.what;
        if (!c.current) VxaWaveDictSetCurrent(VxaWaveDictGetDefault());
        const std::vector<VxaWave*> waves = Waves(d);
        const std::vector<VxaWaveDict*> before = Dicts();
        const long live = Counting::live;

        VxaWaveDict* p = _vxaWaveDictPack(d, c.release, 0);
        ASSERT_NE(p, nullptr) << c.what;
        EXPECT_EQ(Waves(p), waves) << c.what;
        std::vector<VxaWaveDict*> after = before;
        if (c.release) {
            after.erase(std::find(after.begin(), after.end(), d));
            // The copy's block came; the original's owned name went.
            EXPECT_EQ(Counting::live, live) << c.what;
        } else {
            // Nothing of the original is freed in this case, so the copy's block shows as one more
            // allocation.
            EXPECT_EQ(Counting::live, live + 1) << c.what;
            EXPECT_STREQ(d->id.name, "sounds") << c.what;
            EXPECT_EQ(VxaWaveDictGetWaveCount(d), 0) << c.what;
        }
        // The copy goes to the front of the list and does not take the place of the original.
        after.insert(after.begin(), p);
        EXPECT_EQ(Dicts(), after) << c.what;
        // The current dictionary moves to the copy only if it was the original and that was
        // released; a kept original stays current, though empty.
        VxaWaveDict* const wantCurrent = !c.current ? VxaWaveDictGetDefault() : c.release ? p : d;
        EXPECT_EQ(VxaWaveDictGetCurrent(), wantCurrent) << c.what;
        if (c.ownRecord) {
            EXPECT_STREQ(p->id.name, "sounds") << c.what;
        }

        // A wave made now joins the current dictionary, which is still there.
        VxaWave* later = MakePcm("later", 4, 0);
        ASSERT_NE(later, nullptr) << c.what;
        EXPECT_NE(VxaWaveDictContainsWave(VxaWaveDictGetCurrent(), later), nullptr) << c.what;
        VxaWaveDictSetCurrent(VxaWaveDictGetDefault());
        VxaWaveDictDestroy(p);
        if (!c.release) VxaWaveDictDestroy(d);
        // The later wave is in the default dictionary only if d was not current, and then has to
        // be removed there. In the other cases it went with p or d.
        if (!c.current) VxaWaveDictRemoveWave(VxaWaveDictGetDefault(), later);
        EXPECT_EQ(VxaWaveFindByName("beep"), nullptr) << c.what;
        EXPECT_EQ(VxaWaveFindByName("later"), nullptr) << c.what;
    }
}

TEST_F(VxaWaves, PackingAPackedDictionaryReturnsIt) {
    VxaWaveDict* d = MakeDict("sounds", 1);
    ASSERT_NE(d, nullptr);
    std::vector<uint8_t> bytes = WriteDict(d, 1);
    VxaWaveDict* read = ReadDict(bytes);
    ASSERT_NE(read, nullptr);
    VxaWaveDict* packed = _vxaWaveDictPack(d, 1, 0);
    ASSERT_NE(packed, nullptr);
    // `read` came from a big-endian file and is swapped, while `packed` was packed little-endian,
    // so both kinds are tried.
    for (VxaWaveDict* p : {read, packed}) {
        const std::vector<VxaWaveDict*> dicts = Dicts();
        const uint8_t flags = p->flags;
        const long live = Counting::live;
        // A dictionary already packed comes back unchanged: asking for a release does not free it,
        // and asking for the other byte order does not convert it.
        for (int release : {0, 1})
            for (int swap : {0, 1}) EXPECT_EQ(_vxaWaveDictPack(p, release, swap), p);
        EXPECT_EQ(Dicts(), dicts);
        EXPECT_EQ(p->flags, flags);
        EXPECT_EQ(VxaWaveDictGetWaveCount(p), 1);
        EXPECT_EQ(Counting::live, live);
    }
}

TEST_F(VxaWaves, TheDefaultDictionaryMovesToItsCopy) {
    for (int release : {0, 1}) {
        VxaWaveDict* def = VxaWaveDictGetDefault();
        ASSERT_EQ(VxaWaveDictGetCurrent(), def);
        ASSERT_NE(MakePcm("beep", 4, 0), nullptr);
        VxaWaveDict* p = _vxaWaveDictPack(def, release, 0);
        ASSERT_NE(p, nullptr);
        // The default moves to the copy even when the original is kept and stays in the list. The
        // current dictionary differs: it follows only on release.
        EXPECT_EQ(VxaWaveDictGetDefault(), p) << release;
        EXPECT_STREQ(p->id.name, "") << release;
        EXPECT_EQ(VxaWaveDictGetWaveCount(p), 1) << release;
        EXPECT_EQ(p->flags, kVxaWaveDictPacked) << release << ": the caller's-record bit is not the copy's";
        const std::vector<VxaWaveDict*> dicts = Dicts();
        EXPECT_EQ(std::find(dicts.begin(), dicts.end(), def) != dicts.end(), release == 0) << release;
        EXPECT_EQ(VxaWaveDictGetCurrent(), release ? p : def) << release;
        // Closing frees the copy and the waves; then a fresh core.
        TearDown();
        SetUp();
        // A failed ASSERT inside SetUp returns only from SetUp, so the body has to look for it.
        ASSERT_FALSE(HasFatalFailure());
    }
}

// Writing packs a temporary copy; afterwards the dictionary, its waves, the
// list of dictionaries, the default and the current one are as they were,
// nothing is left allocated, and the dictionary writes again the same.
TEST_F(VxaWaves, WritingLeavesTheDictionariesAsTheyWere) {
    struct Budget {
        uint32_t left;
    };
    struct Case {
        const char* what;
        int which;  // 0 a dictionary, 1 the default one, 2 one read from a file
        bool current;
        int swap;
        uint32_t budget;  // bytes the stream takes (0: all)
    };
    // The budgets pick where the write fails. For the named dictionary everything before the first
    // wave takes 108 bytes, so 150 runs out within the first wave. For the default one 50 covers
    // the two chunk headers, 24 bytes, but not the 36-byte record after them.
    const Case cases[] = {
        {"a dictionary", 0, false, 0, 0},
        {"the current dictionary, big-endian", 0, true, 1, 0},
        {"the default dictionary", 1, true, 0, 0},
        {"a dictionary read from a file", 2, false, 1, 0},
        {"a stream that fails among the waves", 0, true, 0, 150},
        {"the default dictionary, failing in its header", 1, true, 1, 50},
    };
    for (const Case& c : cases) {
        VxaWaveDict* d = nullptr;
        std::vector<uint8_t> file;
        if (c.which == 1) {
            d = VxaWaveDictGetDefault();
            ASSERT_NE(MakePcm("beep", 8, 1), nullptr) << c.what;
        } else {
            d = MakeDict("sounds", 2);
            ASSERT_NE(d, nullptr) << c.what;
            if (c.which == 2) {
                // Written little-endian and read back, so the dictionary under test is packed
                // already, in the other order than the one the case asks for.
                file = WriteDict(d, 0);
                VxaWaveDictDestroy(d);
                d = ReadDict(file);
                ASSERT_NE(d, nullptr) << c.what;
            }
        }
        if (c.current) VxaWaveDictSetCurrent(d);
        const std::vector<VxaWaveDict*> dicts = Dicts();
        const std::vector<VxaWave*> waves = Waves(d);
        VxaWaveDict* const def = VxaWaveDictGetDefault();
        VxaWaveDict* const current = VxaWaveDictGetCurrent();
        const uint8_t flags = d->flags;
        // The identifier record is copied with its pointers, and the pointers are compared later:
        // a new copy with equal text would fail.
        const VxaUniqueID id = d->id;
        const long live = Counting::live;

        Written out;
        Budget budget{c.budget};
        if (c.budget) {
            out.stream.custom.data = &budget;
            out.stream.custom.write = [](void* b, const void*, VxUInt32 n) -> VxBool {
                auto* left = &static_cast<Budget*>(b)->left;
                // A write that does not fit is refused whole and leaves the budget as it is. This
                // function stores no bytes, which is why the output is compared only in the cases
                // without a budget.
                if (n > *left) return 0;
                *left -= n;
                return 1;
            };
        }
        EXPECT_EQ(VxaWaveDictStreamWrite(d, &out.stream, nullptr, nullptr, c.swap), c.budget ? nullptr : d)
            << c.what;
        // The waves move to the temporary copy during a write, so a failed write too has to bring
        // them back, in order, and with them the default and the current dictionary.
        EXPECT_EQ(Dicts(), dicts) << c.what;
        EXPECT_EQ(Waves(d), waves) << c.what;
        EXPECT_EQ(VxaWaveDictGetDefault(), def) << c.what;
        EXPECT_EQ(VxaWaveDictGetCurrent(), current) << c.what;
        EXPECT_EQ(d->flags, flags) << c.what;
        EXPECT_EQ(d->id.uuid, id.uuid) << c.what;
        EXPECT_EQ(d->id.name, id.name) << c.what;
        EXPECT_EQ(d->id.flags, id.flags) << c.what;
        EXPECT_EQ(Counting::live, live) << c.what << ": the copy went";
        if (!c.budget) {
            EXPECT_EQ(WriteDict(d, c.swap), out.bytes) << c.what << ": the same again";
        }

        VxaWaveDictSetCurrent(VxaWaveDictGetDefault());
        if (c.which == 1) {
            // No other dictionary holds this wave, so removing it from the default one destroys
            // it; the default dictionary itself stays for the next case.
            VxaWaveDictRemoveWave(d, VxaWaveFindByName("beep"));
        } else {
            VxaWaveDictDestroy(d);
        }
        EXPECT_EQ(VxaWaveFindByName("beep"), nullptr) << c.what;
    }
}

// A dictionary read from a file is packed already, perhaps in the other
// byte order: it is written in the order asked for, the same bytes as the
// dictionary it was read from.
TEST_F(VxaWaves, APackedDictionaryWritesInTheByteOrderAsked) {
    VxaWaveDict* d = MakeDict("sounds", 2);
    ASSERT_NE(d, nullptr);
    for (int readSwap : {0, 1}) {
        std::vector<uint8_t> file = WriteDict(d, readSwap);
        VxaWaveDict* r = ReadDict(file);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->flags & kVxaWaveDictSwapped, readSwap ? kVxaWaveDictSwapped : 0);
        for (int swap : {0, 1}) {
            std::vector<uint8_t> again = WriteDict(r, swap);
            // d is not packed and serves as the reference in each of the four pairs of orders.
            // Where readSwap and swap differ, r has to be written in the order it was not stored
            // in.
            EXPECT_EQ(again, WriteDict(d, swap)) << readSwap << swap;
            VxaWaveDict* back = ReadDict(again);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(VxaUUIDCompare(back->id.uuid, &kDictId), 0) << readSwap << swap;
            EXPECT_EQ(VxaWaveDictGetWaveCount(back), 2) << readSwap << swap;
            VxaWaveDictDestroy(back);
        }
        VxaWaveDictDestroy(r);
    }
    VxaWaveDictDestroy(d);
}

}  // namespace

}  // namespace vxa_wave_ee_test
