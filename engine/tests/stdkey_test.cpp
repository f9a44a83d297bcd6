/*
 * Checks the standard keyframe routines with GoogleTest: turning a key into a matrix,
 * interpolating, blending, adding and removing a reference. The expected rotations come mostly
 * from axis-angle quaternions, and the tests hold fixed side effects as well as results, such as
 * inputs rewritten in place and quaternions left unnormalised. Each test builds its own keys, but
 * within a test later steps often reuse keys that earlier calls have changed, so the order of
 * statements matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "animtestsupport.h"

using namespace vxtest;

namespace stdkey_test {
namespace {

// Compares components, so q and -q count as different although they are the same rotation; the
// sign-flip checks rely on this. A tolerance of 0 demands exact equality.
void expectQuat(const VtQuat &got, const VtQuat &want, double tolerance, const char *what)
{
    EXPECT_NEAR(got.imag.x, want.imag.x, tolerance) << what;
    EXPECT_NEAR(got.imag.y, want.imag.y, tolerance) << what;
    EXPECT_NEAR(got.imag.z, want.imag.z, tolerance) << what;
    EXPECT_NEAR(got.real, want.real, tolerance) << what;
}

VpStdKeyFrame stored(VxReal time, VtQuat q, VxV3d t) { return {{vtANIMNOKEY, time}, q, t}; }

TEST(StdKeys, ApplyBuildsTheRotationRowsAndPositionWithoutNormalising)
{
    VpStdInterpKey key{};
    key.q = axisAngle({0, 0, 1}, 90);
    key.t = {1, 2, 3};
    VxMatrix m;
    VpStdKeyApply(&m, &key);
    const VxReal e = 1e-6f;
    EXPECT_NEAR(m.right.x, 0, e);
    EXPECT_NEAR(m.right.y, 1, e);
    EXPECT_NEAR(m.up.x, -1, e);
    EXPECT_NEAR(m.up.y, 0, e);
    EXPECT_NEAR(m.at.z, 1, e);
    EXPECT_EQ(m.pos.x, 1);
    EXPECT_EQ(m.pos.z, 3);
    EXPECT_EQ(m.flags, vxMATRIXTYPEORTHONORMAL);

    // (1, 0, 0, 1) has length root 2 and is used as it is.
    key.q = {{1, 0, 0}, 1};
    VpStdKeyApply(&m, &key);
    // With x = w = 1, up.y is 1 - 2x² = -1 and up.z is 2xw = 2. A normalised key would give 0 and
    // 1 instead.
    EXPECT_EQ(m.right.x, 1);
    EXPECT_EQ(m.up.y, -1);
    EXPECT_EQ(m.up.z, 2);
    EXPECT_EQ(m.at.y, -2);
}

TEST(StdKeys, SinePolynomialIsUsedWithoutArgumentReduction)
{
    // All samples stay below pi/2, about 1.571.
    for (VxReal x : {0.0f, 0.25f, 1.0f, 1.5f}) {
        EXPECT_NEAR(_vpStdKeySin(x), std::sin(x), 2e-6) << x;
    }
    // Far outside its range the polynomial is not the sine.
    EXPECT_GT(std::fabs(_vpStdKeySin(12.0f) - std::sin(12.0f)), 1.0f);
}

TEST(StdKeys, InterpolationMixesTranslationLinearlyAndRotationTheShortWay)
{
    struct Case {
        const char *what;
        VtQuat q1, q2;
        VxReal u;
        VtQuat want;
        VtQuat storedQ2After;
    };
    const VtQuat id = identityQuat();
    const VtQuat r90 = axisAngle({1, 0, 0}, 90);
    const VtQuat minusR90{{-r90.imag.x, -r90.imag.y, -r90.imag.z}, -r90.real};
    // Four degrees gives a dot product with the identity of cos 2° = 0.99939, just past the 0.999
    // threshold.
    const VtQuat r4 = axisAngle({0, 1, 0}, 4);
    const Case cases[] = {
        {"spherical", id, r90, 0.25f, axisAngle({1, 0, 0}, 22.5f), r90},
        {"opposite hemispheres", id, minusR90, 0.5f, axisAngle({1, 0, 0}, 45), r90},
        // Closer than 0.999: mixed linearly, not normalised.
        {"close", id, r4, 0.5f, {{0, 0.5f * r4.imag.y, 0}, 0.5f * (1 + r4.real)}, r4},
    };
    for (const Case &c : cases) {
        VpStdKeyFrame k1 = stored(1, c.q1, {0, 10, 0});
        VpStdKeyFrame k2 = stored(3, c.q2, {4, 20, -2});
        VpStdInterpKey out{};
        // Marker values: interpolation must leave the output header untouched.
        out.header = {7, 9};
        // The keys lie at times 1 and 3, so u = 0.25 becomes time 1.5 and t.y becomes 12.5.
        VpStdKeyInterpolate(&out, &k1, &k2, 1 + 2 * c.u, nullptr);
        expectQuat(out.q, c.want, 2e-6, c.what);
        // With a negative dot product the second key itself is negated, so minusR90 must read back
        // as exactly r90.
        expectQuat(k2.q, c.storedQ2After, 0, c.what);
        EXPECT_NEAR(out.t.x, 4 * c.u, 1e-5) << c.what;
        EXPECT_NEAR(out.t.y, 10 + 10 * c.u, 1e-5) << c.what;
        EXPECT_NEAR(out.t.z, -2 * c.u, 1e-5) << c.what;
        EXPECT_EQ(out.header.key1, 7u) << c.what;
        EXPECT_EQ(out.header.key2, 9u) << c.what;
    }
    // Linear mixing leaves the length short of 1.
    VpStdKeyFrame k1 = stored(0, id, {});
    VpStdKeyFrame k2 = stored(1, r4, {});
    VpStdInterpKey out{};
    VpStdKeyInterpolate(&out, &k1, &k2, 0.5f, nullptr);
    // The midpoint of two unit quaternions 2° apart in 4D has length cos 1°, about 0.99985.
    EXPECT_LT(VtQuatLength(&out.q), 1.0f - 1e-4f);
}

TEST(StdKeys, BlendTurnsTheSecondKeyRoundInPlace)
{
    VpStdInterpKey a{}, b{}, out{};
    a.q = identityQuat();
    a.t = {0, 0, 0};
    const VtQuat r = axisAngle({0, 0, 1}, 60);
    b.q = {{-r.imag.x, -r.imag.y, -r.imag.z}, -r.real};
    b.t = {6, 0, 0};
    VpStdKeyBlend(&out, &a, &b, 0.5f);
    expectQuat(out.q, axisAngle({0, 0, 1}, 30), 2e-6, "blend");
    // This also sets up the next call, which starts from the already flipped b.
    expectQuat(b.q, r, 0, "b turned round");
    EXPECT_FLOAT_EQ(out.t.x, 3);
    // The output may be one of the inputs.
    VpStdKeyBlend(&a, &a, &b, 1.0f);
    expectQuat(a.q, r, 2e-6, "into a");
    EXPECT_FLOAT_EQ(a.t.x, 6);
}

TEST(StdKeys, AddComposesAndMulRecipUndoesTheReference)
{
    VpStdInterpKey ref{}, out{};
    ref.q = axisAngle({0, 1, 0}, 40);
    ref.t = {1, 2, 3};
    VpStdKeyFrame key = stored(0, axisAngle({0, 1, 0}, 100), {4, 4, 4});
    VpStdKeyMulRecip(&key, &ref);
    expectQuat(key.q, axisAngle({0, 1, 0}, 60), 1e-6, "delta");
    // Translations are simply subtracted, 4 - 1 = 3, without being rotated into the reference's
    // frame.
    EXPECT_FLOAT_EQ(key.t.x, 3);
    EXPECT_FLOAT_EQ(key.t.z, 1);
    VpStdInterpKey delta{};
    delta.q = key.q;
    delta.t = key.t;
    VpStdKeyAdd(&out, &ref, &delta);
    expectQuat(out.q, axisAngle({0, 1, 0}, 100), 1e-6, "sum");
    EXPECT_FLOAT_EQ(out.t.y, 4);
    // Order matters: a (x) b applies b's rotation in a's frame.
    VpStdInterpKey x{}, z{};
    x.q = axisAngle({1, 0, 0}, 90);
    z.q = axisAngle({0, 0, 1}, 90);
    VpStdKeyAdd(&out, &x, &z);
    VtQuat want;
    VtQuatMultiply(&want, &x.q, &z.q);
    expectQuat(out.q, want, 1e-6, "product");

    // A zero reference gives a zero rotation.
    ref.q = {{0, 0, 0}, 0};
    key = stored(0, axisAngle({0, 1, 0}, 100), {4, 4, 4});
    VpStdKeyMulRecip(&key, &ref);
    // The exact comparison also rejects NaN, which dividing by the zero squared length would
    // produce.
    expectQuat(key.q, {{0, 0, 0}, 0}, 0, "zero reference");
}

} // namespace

} // namespace stdkey_test
