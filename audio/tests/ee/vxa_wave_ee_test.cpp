// Waves, wave definitions and wave dictionaries: creation on a definition,
// the stream form of waves (0x802-0x804) and of dictionaries (0x809, 0x80A,
// 0x80C) in both byte orders, shared waves, and files that do not hold
// together.
#include <gtest/gtest.h>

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

constexpr VxaUUID kDictId{0xd1c7, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr VxaUUID kWaveId{0x3a5e, 0x11, 0x22, {1, 2, 3, 4, 5, 6, 7, 8}};

VxaWaveFormat Pcm16(uint32_t rate, int channels, uint32_t bytes) {
    return vxa_ee_test::WaveFormat(vxaWAVEFORMAT_PCM, rate, 16, channels, bytes);
}

VxaWaveFormat Vag(uint32_t rate, uint32_t bytes) {
    return vxa_ee_test::WaveFormat(vxaWAVEFORMAT_VAG, rate, 4, 1, bytes);
}

uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    memcpy(&v, &b[at], 4);
    return v;
}

class VxaWaves : public vxa_ee_test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        memory_ = VxaEEWaveStorage();
        ASSERT_NE(memory_, nullptr);
    }
    // A memory wave of `samples` 16-bit samples counting from `first`.
    VxaWave* MakePcm(const char* name, uint32_t samples, int16_t first, int channels = 1) {
        const VxaWaveFormat f = Pcm16(22050, channels, samples * 2);
        VxaWave* w = VxaWaveCreate(memory_, VxaObjGetTopLevelObject(), &f, nullptr, 1, nullptr);
        if (!w) return nullptr;
        std::vector<int16_t> data(samples);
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
        VxStream s = ReadStream(bytes, 12);  // after the 0x809 header
        return VxaWaveDictStreamRead(record, &s, VxaObjGetTopLevelObject(), memory_, nullptr, 0);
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
    VxaWave* none = VxaWaveStructRead(s.data(), size, nullptr, nullptr, nullptr, 0x08 | 0x04);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->id.name, nullptr);
    EXPECT_EQ(none->id.uuid, nullptr);
    for (uint32_t cut = 0; cut < size; ++cut)
        EXPECT_EQ(VxaWaveStructRead(s.data(), cut, nullptr, nullptr, nullptr, 0), nullptr) << cut;
}

TEST_F(VxaWaves, ADefinitionInUseStays) {
    VxaWaveDef* def = VxaWaveDefCreate(nullptr, nullptr);
    ASSERT_NE(def, nullptr);
    const VxaWaveFormat f = Pcm16(8000, 1, 8);
    VxaWave* w = VxaWaveCreate(def, nullptr, &f, nullptr, 0, nullptr);
    ASSERT_NE(w, nullptr);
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
        const uint8_t* a = plain.bytes.data() + plain.bytes.size() - d;
        const uint8_t* b = swapped.bytes.data() + swapped.bytes.size() - d;
        for (uint32_t i = 0; i < d; ++i) {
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
    const long before = Counting::live;
    VxaWaveDictDestroy(a);
    EXPECT_EQ(VxaWaveDictGetCurrent(), VxaWaveDictGetDefault()) << "the current one went";
    EXPECT_EQ(VxaWaveFindByName("shared"), shared);
    EXPECT_EQ(Counting::live, before) << "nothing of the wave freed";
    VxaWave* other = MakePcm("other", 4, 0);
    EXPECT_EQ(VxaWaveDictRemoveWave(b, other), nullptr) << "not in it";
    EXPECT_EQ(VxaWaveFindByName("other"), other);
    VxaWaveDictDestroy(b);
    EXPECT_EQ(VxaWaveFindByName("shared"), nullptr);
}

TEST_F(VxaWaves, AnEmptyDictionaryReads) {
    VxaWaveDict* d = VxaWaveDictCreate(nullptr);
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
    const int dicts = VxaWaveDictGetCount();
    const long live = Counting::live;
    struct Case {
        const char* what;
        void (*spoil)(std::vector<uint8_t>&);
    };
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
    constexpr size_t kDictWave = 108;
    ASSERT_EQ(Word(wave.bytes, 0), kVxaChunkWave);
    ASSERT_EQ(Word(wave.bytes, kWaveSize), 80000u);
    ASSERT_EQ(Word(dict, kDictWave), kVxaChunkWave);
    ASSERT_EQ(Word(dict, kDictWave + kWaveSize), 80000u);
    // The platform format follows the source's (record and identifier): a
    // rate there sizes the platform copy made from the source's bytes.
    constexpr size_t kPlatformRate = 12 + 12 + 4 + 28 + 16;
    ASSERT_EQ(Word(wave.bytes, kPlatformRate), 22050u);
    ASSERT_EQ(Word(dict, kDictWave + kPlatformRate), 22050u);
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

}  // namespace

}  // namespace vxa_wave_ee_test
