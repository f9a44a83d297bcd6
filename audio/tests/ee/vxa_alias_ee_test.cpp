// Definition aliases: captured from an object, written as chunks 0x800 and
// 0x801 with a fixed 32-bit image, read back and instantiated; images that
// do not hold together are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "plcore/vxengine.h"
#include "plcore/vxstream.h"
#include "vxa_alias_ee.h"
#include "vxa_core_ee.h"
#include "vxa_ee_fixture.h"
#include "vxa_globals.h"
#include "vxa_objmodel_ee.h"

namespace vxa_alias_ee_test {
namespace {

using namespace ee;
using vxa_ee_test::Counting;
using vxa_ee_test::kCounting;
using vxa_ee_test::ReadStream;

constexpr VxaUUID kVoiceId{0x70ce, 1, 2, {3}};
constexpr VxaUUID kGainIn{0x61, 0, 0, {1}}, kPitchIn{0x62, 0, 0, {2}};
constexpr VxaUUID kGainOut{0x63, 0, 0, {3}}, kPitchOut{0x64, 0, 0, {4}};
constexpr VxaUUID kAliasId{0xa1, 0xa5, 0, {5}};

struct Voice {
    int32_t gain;
    float pitch;
};
Voice* V(VxaObj* o) { return static_cast<Voice*>(o->data); }
VxaObj* SetGain(VxaObj* o, uint32_t, void* v) {
    memcpy(&V(o)->gain, v, 4);
    return o;
}
VxaObj* SetPitch(VxaObj* o, uint32_t, void* v) {
    memcpy(&V(o)->pitch, v, 4);
    return o;
}
VxaObj* GetGain(VxaObj* o, uint32_t, void* v) {
    memcpy(v, &V(o)->gain, 4);
    return o;
}
VxaObj* GetPitch(VxaObj* o, uint32_t, void* v) {
    memcpy(v, &V(o)->pitch, 4);
    return o;
}

uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    memcpy(&v, &b[at], 4);
    return v;
}

class VxaAliases : public ::testing::Test {
protected:
    void SetUp() override {
        _vxaMemoryReset();
        _vxaObjectModelReset();
        Counting::live = 0;
        ASSERT_EQ(_vxaCoreOpen(&kCounting, 1), 1);
        const VxaParamTypeRef i32{&vxaPARAMTYPE_INT32, 1}, real{&vxaPARAMTYPE_REAL, 1};
        inputs_[0] = {{&kGainIn, "gain", 0}, i32, &SetGain};
        inputs_[1] = {{&kPitchIn, "pitch", 0}, real, &SetPitch};
        outputs_[0] = {{&kGainOut, "gain", 0}, i32, &GetGain};
        outputs_[1] = {{&kPitchOut, "pitch", 0}, real, &GetPitch};
        def_ =
            VxaObjDefCreate(nullptr, kVxaDefHasInterfaceData | kVxaDefHasAliases, nullptr, nullptr, nullptr);
        ASSERT_NE(def_, nullptr);
        VxaObjDefAssignID(def_, &kVoiceId, "voice");
        def_->instanceLayout = VxaInstanceLayout(sizeof(Voice), 2);
        ASSERT_NE(VxaObjDefSetupParams(def_, inputs_, 2, outputs_, 2), nullptr);
    }
    void TearDown() override {
        VxaCoreClose();
        EXPECT_EQ(Counting::live, 0) << "blocks left";
        ee::ourGlobals.memory = {};
        ::ourGlobals.memoryInterface = {};
    }
    VxaObj* Make(int32_t gain, float pitch) {
        VxaObj* o = VxaObjCreate(def_, nullptr, kVxaObjConnections, nullptr, nullptr, nullptr);
        if (o) *V(o) = Voice{gain, pitch};
        return o;
    }
    // An alias of a voice whose inputs are fed (7, 1.5), written out.
    std::vector<uint8_t> Written() {
        VxaObj* source = Make(7, 1.5f);
        VxaObj* voice = Make(0, 0);
        VxaObjConnectParam(source, 0, voice, 0);
        VxaObjConnectParam(source, 1, voice, 1);
        VxaObjDefAlias* a = VxaObjDefAliasCreateFromObject(voice);
        EXPECT_NE(a, nullptr);
        VxaObjDefAliasAssignID(a, &kAliasId, "loud");
        vxa_ee_test::Written out;
        EXPECT_EQ(VxaObjDefAliasStreamWrite(a, &out.stream), a);
        EXPECT_EQ(out.bytes.size(), VxaObjDefAliasGetStreamSize(a));
        VxaObjDestroy(source, nullptr, nullptr);
        VxaObjDestroy(voice, nullptr, nullptr);
        VxaObjDefAliasDestroy(a);
        return out.bytes;
    }
    VxaParamDesc inputs_[2];
    VxaParamDesc outputs_[2];
    VxaObjDef* def_ = nullptr;
};

TEST_F(VxaAliases, WrittenAndReadBackInstantiatesTheSameValues) {
    std::vector<uint8_t> bytes = Written();
    // 0x800 holding 0x801 holding the image: record, definition and own
    // identifiers, "loud", the table and the two values.
    const uint32_t image = 44 + 16 + 16 + 5 + 2 * 8 + 2 * 4;
    ASSERT_EQ(bytes.size(), 24u + image);
    EXPECT_EQ(Word(bytes, 0), kVxaChunkAliasList);
    EXPECT_EQ(Word(bytes, 4), image + 12);
    EXPECT_EQ(Word(bytes, 8), 0x1400FFFFu);
    EXPECT_EQ(Word(bytes, 12), kVxaChunkAlias);
    EXPECT_EQ(Word(bytes, 16), image);
    EXPECT_EQ(Word(bytes, 24 + 12), 2u) << "parameter count";
    EXPECT_EQ(Word(bytes, 24 + 40), 1u) << "packed";
    EXPECT_EQ(memcmp(&bytes[24 + 44], &kVoiceId, 16), 0);

    VxStream in = ReadStream(bytes, 12);
    VxaObjDefAlias* a = VxaObjDefAliasStreamRead(&in);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->id.name, "loud");
    EXPECT_EQ(VxaUUIDCompare(a->id.uuid, &kAliasId), 0);
    VxaObjHandle* h = VxaObjDefAliasInstantiate(a);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(V(h->obj)->gain, 7);
    EXPECT_EQ(V(h->obj)->pitch, 1.5f);
    VxaObjHandleRelease(h, nullptr);
    EXPECT_EQ(VxaObjDefFindAlias(def_, &kAliasId), a);
    EXPECT_EQ(VxaObjDefFindAlias(nullptr, &kAliasId), a) << "searched through the tree";
    EXPECT_EQ(VxaObjDefFindAlias(nullptr, &kVoiceId), nullptr);
    // The definition takes its aliases with it.
    EXPECT_EQ(VxaObjDefDestroy(def_), 1);
}

TEST_F(VxaAliases, PackingKeepsTheValues) {
    VxaObj* source = Make(-3, 0.25f);
    VxaObj* voice = Make(0, 0);
    VxaObjConnectParam(source, 0, voice, 0);
    VxaObjConnectParam(source, 1, voice, 1);
    VxaObjDefAlias* a = VxaObjDefAliasCreateFromObject(voice);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(VxaObjDefAliasCopyID(a, &kAliasId, "quiet"), nullptr);
    EXPECT_EQ(VxaObjDefAliasGetPackedSize(a), 44u + 32 + 6 + 16 + 8);
    VxaObjDefAlias* p = VxaObjDefAliasPack(a);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->packed, 1u);
    EXPECT_STREQ(p->id.name, "quiet");
    VxaObjHandle* h = VxaObjDefAliasInstantiate(p);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(V(h->obj)->gain, -3);
    EXPECT_EQ(V(h->obj)->pitch, 0.25f);
    VxaObjHandleRelease(h, nullptr);
    VxaObjDestroy(source, nullptr, nullptr);
    VxaObjDestroy(voice, nullptr, nullptr);
}

TEST_F(VxaAliases, ImagesThatDoNotHoldTogetherAreRefused) {
    const std::vector<uint8_t> good = Written();
    constexpr size_t kImage = 24;  // the image's start in the bytes
    auto set = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); };
    const std::vector<std::function<void(std::vector<uint8_t>&)>> faults = {
        [&](auto& b) { set(b, 12, 0x802); },            // not an alias chunk
        [&](auto& b) { set(b, 20, 0); },                // version 0
        [&](auto& b) { set(b, 16, 20); },               // shorter than its header
        [&](auto& b) { set(b, 16, 0x7FFFFFFF); },       // longer than the data
        [&](auto& b) { set(b, 16, 0x80000); },          // longer than the data, inside the limit
        [&](auto& b) { b[kImage + 44] ^= 1; },          // no such definition
        [&](auto& b) { set(b, kImage + 4, 0xFFFF0); },  // name outside the image
        [&](auto& b) { set(b, kImage + 4, 104); },      // a name with no end in the image
        [&](auto& b) { set(b, kImage + 12, 3); },       // more parameters than the definition
        [&](auto& b) { set(b, kImage + 81 + 4, 7); },   // parameter index out of range
        [&](auto& b) { set(b, kImage + 81, 44); },      // value where the table says not
        [&](auto& b) {
            set(b, kImage + 24, 0x100000);
            set(b, kImage + 28, 4);
        },                                         // creation data outside
        [&](auto& b) { b.resize(b.size() - 1); },  // cut short
    };
    // A bad image never asks for more memory than the good one: a declared
    // length is checked against the data before it sizes the record.
    std::vector<uint8_t> copy = good;
    VxStream goodIn = ReadStream(copy, 12);
    Counting::largest = 0;
    VxaObjDefAlias* read = VxaObjDefAliasStreamRead(&goodIn);
    ASSERT_NE(read, nullptr);
    const size_t goodLargest = Counting::largest;
    VxaObjDefAliasDestroy(read);
    for (size_t i = 0; i < faults.size(); ++i) {
        std::vector<uint8_t> bad = good;
        faults[i](bad);
        const long before = Counting::live;
        Counting::largest = 0;
        VxStream in = ReadStream(bad, 12);
        EXPECT_EQ(VxaObjDefAliasStreamRead(&in), nullptr) << "fault " << i;
        EXPECT_EQ(Counting::live, before) << "fault " << i << " leaked";
        EXPECT_LE(Counting::largest, goodLargest) << "fault " << i;
    }
}

}  // namespace

}  // namespace vxa_alias_ee_test
