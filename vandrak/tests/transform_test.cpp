/*
 * Checks transforms, each an orientation quaternion with a position: decoding integer animation
 * keys, scaling a movement, blending, and conversion to and from a matrix. A last test drains the
 * pool that hands out animation transforms. The transform tests work on local values, but the pool
 * is global, so its test resets it both before and after use.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "MathLib.h"
#include "transform.h"

using namespace DOZU;
using MathLib::Matrix;
using MathLib::Vec4f;

namespace transform_test {
namespace {

// The bytes of the orientation and position (not the padding after them).
bool SameBits(const Transform& a, const Transform& b) {
    // This relies on the orientation lying before the position. A bytewise comparison also tells
    // 0.0 from -0.0, which == does not.
    return std::memcmp(&a, &b, offsetof(Transform, mPosition) + sizeof(Position)) == 0;
}

TEST(TransformTest, KeysDecodeWithTheirOwnScales) {
    AnimationPosition p{1.5f, -2.0f, 3.25f};
    Transform id(AnimationOrientation{0, 0, 0, 1024}, p);
    EXPECT_EQ(id.mOrientation.x, 0.0f);
    EXPECT_EQ(id.mOrientation.w, 1.0f);
    EXPECT_EQ(id.mPosition.x, 1.5f);
    EXPECT_EQ(id.mPosition.z, 3.25f);
    Transform neg(AnimationOrientation{0, 0, 0, -1024}, p);
    EXPECT_EQ(neg.mOrientation.w, -1.0f);

    // x, y, z span -1..1 over the 16-bit range; w has 10 fractional bits.
    Transform t(AnimationOrientation{32767, -32767, 16384, 2048}, p);
    // These bits are 2^-15 * (1 + 2^-15), the float nearest 1/32767, so a key of 16384 decodes to
    // about 0.500015.
    const float xyz = std::bit_cast<float>(0x38000100u);
    EXPECT_EQ(t.mOrientation.x, 32767.0f * xyz);
    EXPECT_NEAR(t.mOrientation.x, 1.0f, 1e-6f);
    EXPECT_NEAR(t.mOrientation.y, -1.0f, 1e-6f);
    EXPECT_NEAR(t.mOrientation.z, 0.5f, 1e-4f);
    EXPECT_EQ(t.mOrientation.w, 2.0f);
}

TEST(TransformTest, MovementScale) {
    const Transform start(Orientation(0.1f, 0.2f, 0.3f, 0.9f), Position{4.0f, -6.0f, 8.0f});
    Transform one = start;
    one.MovementScale(1.0f);
    EXPECT_TRUE(SameBits(one, start));

    Transform zero = start;
    zero.MovementScale(0.0f);
    // Zero gives the identity with positive zeros. Plain multiplication would leave -6 * 0 = -0.0
    // in y and fail the bytewise check.
    EXPECT_TRUE(SameBits(zero, Transform(Orientation(0, 0, 0, 1), Position{0, 0, 0})));

    Transform half = start;
    half.MovementScale(0.5f);
    EXPECT_EQ(half.mOrientation.x, 0.1f);  // x, y, z stay
    EXPECT_EQ(half.mOrientation.z, 0.3f);
    EXPECT_EQ(half.mOrientation.w, 0.45f);
    EXPECT_EQ(half.mPosition.x, 2.0f);
    EXPECT_EQ(half.mPosition.y, -3.0f);
}

TEST(TransformTest, BlendToMovesFromThisToTheOther) {
    const Transform a(Orientation(0, 0, 0, 1), Position{0, 0, 0});
    const Transform b(Orientation(0, 0.70710678f, 0, 0.70710678f), Position{4, 8, -4});
    struct Case {
        float t;
        float px;
        float angle;
    };
    // b is a 90-degree turn about y, so t = 0.25 must give 22.5 degrees, or 0.3927. A normalised
    // linear mix would give about 0.377, outside the tolerance.
    for (Case c : {Case{0.0f, 0.0f, 0.0f}, Case{0.25f, 1.0f, 0.3927f}, Case{1.0f, 4.0f, 1.5708f}}) {
        Transform x = a;
        x.BlendTo(b, c.t);
        EXPECT_FLOAT_EQ(x.mPosition.x, c.px) << c.t;
        EXPECT_FLOAT_EQ(x.mPosition.y, 2 * c.px) << c.t;
        EXPECT_NEAR(2 * std::atan2(x.mOrientation.y, x.mOrientation.w), c.angle, 0.01f) << c.t;
    }
    // Blending toward the negated quaternion takes the short way.
    Transform x = a;
    // Both signs stand for the same 90-degree turn, so halfway is 45 degrees. Without the sign
    // flip the result would be about -2.356.
    x.BlendTo(Transform(Orientation(0, -0.70710678f, 0, -0.70710678f), Position{0, 0, 0}), 0.5f);
    EXPECT_NEAR(2 * std::atan2(x.mOrientation.y, x.mOrientation.w), 0.7854f, 0.01f);
}

TEST(TransformTest, MatrixRoundTripWithScale) {
    Matrix m(Vec4f(0.0f, 0.6f, 0.8f, 0.0f), 1.1f, Vec4f(3.0f, -6.0f, 9.0f, 1.0f));
    // The scale divides the translation on the way in (3 / 3 = 1) and multiplies it on the way
    // out.
    Transform t(OMatrix(m), 3.0f);
    EXPECT_NEAR(t.mPosition.x, 1.0f, 1e-6f);
    EXPECT_NEAR(t.mPosition.y, -2.0f, 1e-6f);
    OMatrix back;
    t.GetMatrix(&back, 3.0f);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(back.m[r][c], m.m[r][c], 1e-5f) << r << "," << c;
    t.GetMatrix(nullptr, 3.0f);  // does nothing
}

TEST(TransformPoolTest, HandsOutDownwardUntilEmpty) {
    gATPool.Reset();
    AnimationTransform* prev = gATPool.Get();
    ASSERT_NE(prev, nullptr);
    for (int i = 1; i < AnimationTransformPool::kCapacity; ++i) {
        AnimationTransform* r = gATPool.Get();
        ASSERT_EQ(r, prev - 1) << i;
        prev = r;
    }
    EXPECT_EQ(gATPool.Get(), nullptr);  // the 2,049th
    EXPECT_EQ(gATPool.GetFree(), 0);
    gATPool.Reset();
    EXPECT_EQ(gATPool.GetFree(), AnimationTransformPool::kCapacity);
    // prev is the lowest entry by now, so this address is the first one handed out.
    EXPECT_EQ(gATPool.Get(), prev + AnimationTransformPool::kCapacity - 1);
    gATPool.Reset();
}

}  // namespace

}  // namespace transform_test
