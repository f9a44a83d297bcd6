/*
 * Tests animation keys whose rotations and translations are held as 16-bit floats, from single
 * values up to whole animations. The first tests pin the number format, and the later ones rely on
 * it when they fill keys by hand and compare results. Translations are stored relative to an
 * offset and scale kept once per animation as custom data, so interpolation needs that data while
 * the multiply by a reciprocal works on the stored numbers directly. The last tests write, read
 * and play one small animation built from shared keys and a shared range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "animtestsupport.h"
#include "chunkbytes.h"
#include "worldtestsupport.h"

using namespace vxtest;

namespace compkey_test {
namespace {

class CompressedKeys : public AnimTest {};

TEST(CompressedFloats, KnownValuesCompressAsStored)
{
    struct Case {
        VxReal value;
        VxUInt16 bits;
    };
    // The expected patterns show a sign bit, 4 exponent bits and 11 mantissa bits, with value
    // 2^(e-15) * (1 + m/2048). 0.70710678 becomes 0x7350: e is 14 and m is 848, giving 0.5 *
    // 1.4140625 = 0.70703125. Magnitudes too large for the format clamp to 0x7FFF plus the sign;
    // 1.9999 would round up to 2.0 and so clamps as well, rather than carrying into the sign bit.
    const Case cases[] = {
        {1.0f, 0x7800},
        {-0.5f, 0xF000},
        {2.0f, 0x7FFF},
        {3.0f, 0x7FFF},
        {1.9999f, 0x7FFF},
        {-1.0e9f, 0xFFFF},
        {0.70710678f, 0x7350},
        {1.0f + 1.0f / 4096, 0x7801}, // half a unit rounds away from zero
        {1.0f + 3.0f / 4096, 0x7802},
        {1.0f + 1.0f / 8192, 0x7800}, // less than half a unit is dropped
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {std::ldexp(1.0f, -15), 0x0000}, // up to 2^-15 flushes to zero
        {-std::ldexp(1.0f, -15), 0x8000},
        {1.0e-20f, 0x0000},
        {std::ldexp(1.0f, -14), 0x0800},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VpCompressedKeyCompressFloat(c.value), c.bits) << c.value;
    }
}

TEST(CompressedFloats, ExpandingAndCompressingAgainGivesEveryPatternBack)
{
    EXPECT_EQ(VpCompressedKeyDecompressFloat(0x7800), 1.0f);
    EXPECT_EQ(VpCompressedKeyDecompressFloat(0x7FFF), 1.99951171875f);
    EXPECT_EQ(VpCompressedKeyDecompressFloat(0x7350), 0.70703125f);
    // Exponent 0 still has the implied leading one, so the smallest non-zero magnitude is just
    // above 2^-15. The pattern for exactly 2^-15 is taken by zero, which is why that value
    // flushes.
    EXPECT_EQ(VpCompressedKeyDecompressFloat(0x0001), std::ldexp(1.0f + 1.0f / 2048, -15));
    // Negative zero compares equal to 0.0f, so the sign has to be tested separately.
    EXPECT_TRUE(std::signbit(VpCompressedKeyDecompressFloat(0x8000)));
    EXPECT_EQ(VpCompressedKeyDecompressFloat(0x8000), 0.0f);
    // The counter is wider than 16 bits; a 16-bit one would wrap after 0xFFFF and the loop would
    // never end.
    for (VxUInt32 h = 0; h <= 0xFFFF; h++) {
        const VxReal x = VpCompressedKeyDecompressFloat(VxUInt16(h));
        ASSERT_EQ(VpCompressedKeyCompressFloat(x), VxUInt16(h)) << std::hex << h;
    }
}

// The scheme is already registered when the test body runs, so registering again must fail and
// post an error. The custom data size of 24 is two vectors of three 4-byte floats, the offset and
// the scale.
TEST_F(CompressedKeys, TheSchemeRegistersOnce)
{
    const VtAnimScheme *s = VtAnimGetScheme(vpCOMPRESSEDKEYTYPEID);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->interpKeySize, 36);
    EXPECT_EQ(s->animKeySize, 24);
    EXPECT_EQ(s->customDataSize, 24);
    EXPECT_FALSE(VpCompressedKeySchemeRegister());
    VxError e = takeError();
    EXPECT_EQ(e.sourceId, VxInt32(vtID_ANIMTOOLKIT));
    EXPECT_EQ(e.code, VT_EANIM_SCHEMEEXISTS);
}

TEST_F(CompressedKeys, InterpolationScalesTranslationsAndLeavesStoredKeysAlone)
{
    // Offset first, then scale. Each translation component comes out as stored * scale + offset.
    VpCompressedKeyCustomData custom{{10, -5, 7}, {4, 2, 0}};
    VpCompressedKeyFrame k1{}, k2{};
    k1.header.time = 2;
    k2.header.time = 4;
    const VtQuat r = axisAngle({0, 1, 0}, 60);
    const VxReal q1[4] = {0, 0, 0, 1};
    // Negating all four components keeps the rotation but makes the dot product with q1 negative.
    // The interpolation must flip one end to take the short arc, and may not do so by writing into
    // k2, which the final memcmp checks.
    const VxReal q2[4] = {-r.imag.x, -r.imag.y, -r.imag.z, -r.real}; // the long way round
    for (int c = 0; c < 4; c++) {
        k1.q[c] = VpCompressedKeyCompressFloat(q1[c]);
        k2.q[c] = VpCompressedKeyCompressFloat(q2[c]);
    }
    const VxReal t1[3] = {0.5f, -1.0f, 1.5f};
    const VxReal t2[3] = {1.0f, 1.0f, -1.5f};
    for (int c = 0; c < 3; c++) {
        k1.t[c] = VpCompressedKeyCompressFloat(t1[c]);
        k2.t[c] = VpCompressedKeyCompressFloat(t2[c]);
    }
    const VpCompressedKeyFrame k2Before = k2;
    VpStdInterpKey out{};
    // Time 3 lies halfway between keys at 2 and 4, so x is (0.5 + 1.0) / 2 * 4 + 10 = 13 and the
    // 60 degree turn comes out as 30.
    VpCompressedKeyInterpolate(&out, &k1, &k2, 3.0f, &custom);
    EXPECT_FLOAT_EQ(out.t.x, 0.75f * 4 + 10);
    EXPECT_FLOAT_EQ(out.t.y, 0.0f * 2 - 5);
    EXPECT_FLOAT_EQ(out.t.z, 7); // a scale of 0 pins the offset
    const VtQuat half = axisAngle({0, 1, 0}, 30);
    EXPECT_NEAR(out.q.imag.y, half.imag.y, 1e-3);
    EXPECT_NEAR(out.q.real, half.real, 1e-3);
    EXPECT_EQ(std::memcmp(&k2, &k2Before, sizeof(k2)), 0);
}

// The key is changed in place to its difference from the reference: 90 degrees less 30 leaves 60.
// Translations are subtracted per component in stored units with no custom data involved. 0.75 -
// 0.25 gives 0.5 exactly, since all three values fit the format and the reference rotation is not
// applied to the result.
TEST_F(CompressedKeys, MulRecipWorksOnStoredValues)
{
    VpCompressedKeyFrame key{}, ref{};
    const VtQuat kq = axisAngle({0, 0, 1}, 90);
    const VtQuat rq = axisAngle({0, 0, 1}, 30);
    const VxReal k[4] = {kq.imag.x, kq.imag.y, kq.imag.z, kq.real};
    const VxReal r[4] = {rq.imag.x, rq.imag.y, rq.imag.z, rq.real};
    for (int c = 0; c < 4; c++) {
        key.q[c] = VpCompressedKeyCompressFloat(k[c]);
        ref.q[c] = VpCompressedKeyCompressFloat(r[c]);
    }
    key.t[0] = VpCompressedKeyCompressFloat(0.75f);
    ref.t[0] = VpCompressedKeyCompressFloat(0.25f);
    VpCompressedKeyMulRecip(&key, &ref);
    const VtQuat want = axisAngle({0, 0, 1}, 60);
    EXPECT_NEAR(VpCompressedKeyDecompressFloat(key.q[2]), want.imag.z, 2e-3);
    EXPECT_NEAR(VpCompressedKeyDecompressFloat(key.q[3]), want.real, 2e-3);
    EXPECT_EQ(VpCompressedKeyDecompressFloat(key.t[0]), 0.5f);
}

NodeKeys movers()
{
    return {{{0, identityQuat(), {1, 2, 3}},
             {1, axisAngle({1, 0, 0}, 40), {3, 2, 3}},
             {2, axisAngle({1, 0, 0}, 80), {5, 0, 3}}},
            {{0, identityQuat(), {-4, 0, 0}}, {2, axisAngle({0, 1, 0}, -50), {4, 0, 0}}}};
}

// Picked so that the stored values stay inside the format's range of just under 2: x runs from (-4
// - 1) / 4 = -1.25 to (5 - 1) / 4 = 1. A tighter scale could clamp keys and break the playback
// comparison.
const VpCompressedKeyCustomData moverRange{{1, 0, 0}, {4, 2, 4}};

TEST_F(CompressedKeys, ChunksRoundTripWithTheirCustomData)
{
    VtAnimAnimation *a = makeCompressedAnimation(movers(), 2.0f, moverRange);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(VtAnimAnimationStreamGetSize(a), 20 + 22 * 5 + 24);
    auto bytes = written([&](VxStream *s) { ASSERT_TRUE(VtAnimAnimationStreamWrite(a, s)); });
    ASSERT_EQ(bytes.size(), 12u + 20 + 22 * 5 + 24);
    // The last key follows node 0's second key, key 2: offset 48.
    const size_t last = 12 + 20 + 22 * 4;
    // A stored key takes 22 bytes and ends in a 4-byte link to the node's previous key. The link
    // counts in 24-byte keys as laid out in memory, not in 22-byte file records, hence 2 * 24.
    VxUInt32 offset;
    std::memcpy(&offset, &bytes[last + 18], 4);
    EXPECT_EQ(offset, 2 * 24u);
    VxReal scaleZ;
    std::memcpy(&scaleZ, &bytes[bytes.size() - 4], 4);
    EXPECT_EQ(scaleZ, 4.0f);

    // The reader starts after the chunk header, so its 12 bytes are cut off.
    std::vector<VxUInt8> payload(bytes.begin() + 12, bytes.end());
    VxStream *s = openBytes(payload);
    VtAnimAnimation *b = VtAnimAnimationStreamRead(s);
    VxStreamClose(s, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->scheme, VtAnimGetScheme(vpCOMPRESSEDKEYTYPEID));
    // The two animations live at different addresses, so equal bytes also mean that the links are
    // relative and not pointers.
    EXPECT_EQ(std::memcmp(a->keys, b->keys, 24 * 5), 0);
    EXPECT_EQ(std::memcmp(a->customData, b->customData, 24), 0);
    // The custom data sits directly behind the five keys, at byte 120.
    EXPECT_EQ(static_cast<VxUInt8 *>(b->customData) - static_cast<VxUInt8 *>(b->keys), 24 * 5);
    EXPECT_EQ(VtAnimAnimationGetNumNodes(b), 2);
    VtAnimAnimationDestroy(b);

    everyPrefixFails<VtAnimAnimation>(
        payload, [](VxStream *st) { return VtAnimAnimationStreamRead(st); },
        [](VtAnimAnimation *x) { VtAnimAnimationDestroy(x); });
    VtAnimAnimationDestroy(a);
}

TEST_F(CompressedKeys, PlaysLikeTheStandardKeysWithinTheStoredPrecision)
{
    VtAnimAnimation *packed = makeCompressedAnimation(movers(), 2.0f, moverRange);
    VtAnimAnimation *plain = makeStdAnimation(movers(), 2.0f);
    VtAnimInterpolator *a = VtAnimInterpolatorCreate(2, 36);
    VtAnimInterpolator *b = VtAnimInterpolatorCreate(2, 36);
    ASSERT_TRUE(VtAnimInterpolatorAttachAnimation(a, packed));
    ASSERT_TRUE(VtAnimInterpolatorAttachAnimation(b, plain));
    // The steps add up to 1.85 after four and 2.75 after five, so the last one runs past the 2.0
    // duration and both interpolators must treat the end alike. Rounding costs at most 1/4096 in a
    // stored value, or about 0.001 after the scale of 4, which the 4e-3 tolerance covers.
    for (VxReal dt : {0.3f, 0.5f, 0.45f, 0.6f, 0.9f}) {
        VtAnimInterpolatorAdvance(a, dt);
        VtAnimInterpolatorAdvance(b, dt);
        for (VxInt32 node = 0; node < 2; node++) {
            const VpStdInterpKey *ka = stdKey(a, node);
            const VpStdInterpKey *kb = stdKey(b, node);
            EXPECT_NEAR(ka->t.x, kb->t.x, 4e-3) << node << " at " << a->currentTime;
            EXPECT_NEAR(ka->t.y, kb->t.y, 4e-3) << node;
            EXPECT_NEAR(ka->t.z, kb->t.z, 4e-3) << node;
            EXPECT_NEAR(ka->q.imag.x, kb->q.imag.x, 2e-3) << node;
            EXPECT_NEAR(ka->q.imag.y, kb->q.imag.y, 2e-3) << node;
            EXPECT_NEAR(ka->q.real, kb->q.real, 2e-3) << node;
        }
    }
    // Its keys blend and build matrices as standard keys do.
    VxMatrix m;
    a->keyApply(&m, stdKey(a, 0));
    EXPECT_EQ(m.flags, vxMATRIXTYPEORTHONORMAL);
    EXPECT_EQ(m.pos.x, stdKey(a, 0)->t.x);
    VtAnimInterpolatorDestroy(a);
    VtAnimInterpolatorDestroy(b);
    VtAnimAnimationDestroy(packed);
    VtAnimAnimationDestroy(plain);
}

} // namespace

} // namespace compkey_test
