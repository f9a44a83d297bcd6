/*
 * Checks matrices, vectors, quaternions and bounding boxes against values worked out by hand or
 * against a second way to the same result. Vectors count as rows multiplied from the left, so a
 * matrix row is the image of an axis and pos is added last. Most tests are tables of cases that
 * run one operation and compare within a small tolerance. Matrix flags are compared separately,
 * because the functions choose shortcuts by them. Failing calls are followed by taking the error,
 * so that a later check does not see it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plcore/vxengine.h"
#include "plcore/vxmatrix.h"
#include "testsupport.h"
#include "tool/quat/vtquat.h"

using namespace vxtest;

namespace maths_test {
namespace {

// An absolute tolerance. It suits the small numbers used here, up to about 30, where neighbouring
// floats are roughly 2e-6 apart; much larger values would need a wider one.
constexpr float eps = 1e-5f;

// Builds a matrix from its rows, with everything else zeroed. The flags default to 0, which claims
// neither orthonormal axes nor identity, so a test has to ask for such a claim itself.
VxMatrix make(VxV3d r, VxV3d u, VxV3d a, VxV3d p, VxUInt32 flags = 0)
{
    VxMatrix m{};
    m.right = r;
    m.up = u;
    m.at = a;
    m.pos = p;
    m.flags = flags;
    return m;
}

// The setter returns its argument, which is copied out before the local goes away. The result
// carries the flags 0x20003, which the inversion test relies on.
VxMatrix identity()
{
    VxMatrix m;
    return *VxMatrixSetIdentity(&m);
}

void expectV3(const VxV3d &got, const VxV3d &want, const char *what)
{
    EXPECT_NEAR(got.x, want.x, eps) << what;
    EXPECT_NEAR(got.y, want.y, eps) << what;
    EXPECT_NEAR(got.z, want.z, eps) << what;
}

// Compares the four rows only. Flags are left out, so a test that cares about them needs a check
// of its own.
void expectMatrix(const VxMatrix &got, const VxMatrix &want, const char *what)
{
    expectV3(got.right, want.right, what);
    expectV3(got.up, want.up, what);
    expectV3(got.at, want.at, what);
    expectV3(got.pos, want.pos, what);
}

// Adds nothing to its base; it exists to give these tests their own suite name.
class Maths : public EngineTest {};

// Each case applies one operation to a start matrix. Pre-concatenation works in the matrix's own
// axes and leaves or moves the position along them; post-concatenation works on the finished
// result, position included.
TEST_F(Maths, TransformCaseTable)
{
    const VxV3d z{0, 0, 1};
    const VxV3d x{1, 0, 0};
    // A quarter turn about z worked by hand: x goes to y, so right is (0, 1, 0), and y goes to -x,
    // so up is (-1, 0, 0).
    const VxMatrix rz90 = make({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, 0});
    struct Case {
        const char *name;
        VxMatrix start;
        // A plain function pointer, so the lambdas cannot capture anything and each declares its
        // own vector.
        VxMatrix *(*op)(VxMatrix *);
        VxMatrix want;
        VxUInt32 wantFlags;
    } cases[] = {
        {"rotate 90 about z, replace", identity(),
         [](VxMatrix *m) {
             VxV3d a{0, 0, 1};
             return VxMatrixRotate(m, &a, 90, vxCOMBINEREPLACE);
         },
         rz90, 3},
        {"rotate about an unnormalised axis", identity(),
         [](VxMatrix *m) {
             // The axis has length 5 and must be normalised by the call, so the result equals that
             // of the case before.
             VxV3d a{0, 0, 5};
             return VxMatrixRotate(m, &a, 90, vxCOMBINEREPLACE);
         },
         rz90, 3},
        {"rotate post moves the position", make(x, {0, 1, 0}, z, {1, 0, 0}, 3),
         [](VxMatrix *m) {
             // The position (1, 0, 0) turns with the axes and ends at (0, 1, 0).
             VxV3d a{0, 0, 1};
             return VxMatrixRotate(m, &a, 90, vxCOMBINEPOSTCONCAT);
         },
         make({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}), 3},
        {"rotate pre keeps the position", make(x, {0, 1, 0}, z, {1, 0, 0}, 3),
         [](VxMatrix *m) {
             // The new rotation acts before the existing matrix, so the position (1, 0, 0) stays
             // where it is.
             VxV3d a{0, 0, 1};
             return VxMatrixRotate(m, &a, 90, vxCOMBINEPRECONCAT);
         },
         make({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {1, 0, 0}), 3},
        {"rotate by cos and sin, 180 about x", identity(),
         [](VxMatrix *m) {
             // The third argument is one minus the cosine, not the cosine: for 180 degrees that is
             // 1 - (-1) = 2, with a sine of 0. The y and z axes then become 1 - 2 = -1.
             VxV3d a{1, 0, 0};
             return VxMatrixRotateCosSin(m, &a, 2.0f, 0.0f, vxCOMBINEREPLACE);
         },
         make({1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 0}), 3},
        {"scale replace", make(x, x, x, {4, 4, 4}, 3),
         [](VxMatrix *m) {
             VxV3d s{2, 3, 4};
             return VxMatrixScale(m, &s, vxCOMBINEREPLACE);
         },
         make({2, 0, 0}, {0, 3, 0}, {0, 0, 4}, {0, 0, 0}), 0},
        {"scale pre scales the axes", make({1, 1, 0}, {0, 1, 0}, z, {1, 1, 1}, 0x20003),
         [](VxMatrix *m) {
             // Each row is multiplied by one factor, so right (1, 1, 0) becomes (2, 2, 0) and the
             // position stays. The start flags 0x20003 must be cleared, since scaled axes are no
             // longer of unit length.
             VxV3d s{2, 3, 4};
             return VxMatrixScale(m, &s, vxCOMBINEPRECONCAT);
         },
         make({2, 2, 0}, {0, 3, 0}, {0, 0, 4}, {1, 1, 1}), 0},
        {"scale post scales every row's components", make({1, 1, 0}, {0, 1, 0}, z, {1, 1, 1}, 3),
         [](VxMatrix *m) {
             // Here each column has its factor: right (1, 1, 0) becomes (2, 3, 0), and the
             // position (1, 1, 1) becomes (2, 3, 4).
             VxV3d s{2, 3, 4};
             return VxMatrixScale(m, &s, vxCOMBINEPOSTCONCAT);
         },
         make({2, 3, 0}, {0, 3, 0}, {0, 0, 4}, {2, 3, 4}), 0},
        {"translate replace", make({2, 0, 0}, x, x, {9, 9, 9}, 0),
         [](VxMatrix *m) {
             // Replacing also resets the axes to the identity, whatever the start matrix held,
             // which is why the flags rise from 0 to 3.
             VxV3d t{1, 2, 3};
             return VxMatrixTranslate(m, &t, vxCOMBINEREPLACE);
         },
         make(x, {0, 1, 0}, z, {1, 2, 3}), 3},
        {"translate pre goes along the axes", make({0, 2, 0}, {-1, 0, 0}, z, {1, 1, 1}, 0x20003),
         [](VxMatrix *m) {
             // One step along x is one step along the right axis (0, 2, 0), so the position goes
             // from (1, 1, 1) to (1, 3, 1). The axes keep their flags, but the identity flag has
             // to go: 0x20003 becomes 3.
             VxV3d t{1, 0, 0};
             return VxMatrixTranslate(m, &t, vxCOMBINEPRECONCAT);
         },
         make({0, 2, 0}, {-1, 0, 0}, z, {1, 3, 1}), 3},
        {"translate post adds to the position only",
         make({0, 2, 0}, {-1, 0, 0}, z, {1, 1, 1}, 0x20003),
         [](VxMatrix *m) {
             VxV3d t{1, 0, 0};
             return VxMatrixTranslate(m, &t, vxCOMBINEPOSTCONCAT);
         },
         make({0, 2, 0}, {-1, 0, 0}, z, {2, 1, 1}), 3},
        {"transform pre", make(x, {0, 1, 0}, z, {1, 0, 0}, 3),
         [](VxMatrix *m) {
             // The product's position is (0, 0, 5) carried through the start matrix plus its
             // position (1, 0, 0), giving (1, 0, 5). Its flags are those both factors share: 3 and
             // 1 leave 1.
             VxMatrix t = make({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, 5}, 1);
             return VxMatrixTransform(m, &t, vxCOMBINEPRECONCAT);
         },
         make({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {1, 0, 5}), 1},
    };
    for (const Case &c : cases) {
        // Works on a copy, so the table stays as written. The operation must return the very
        // matrix it was given.
        VxMatrix m = c.start;
        ASSERT_EQ(c.op(&m), &m) << c.name;
        expectMatrix(m, c.want, c.name);
        EXPECT_EQ(m.flags, c.wantFlags) << c.name;
    }
    (void)rz90;
}

// Modes outside the known ones must raise an error and leave the matrix as it was.
TEST_F(Maths, BadCombinationLeavesTheTargetAlone)
{
    VxMatrix m = make({1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 1, 1}, 0);
    const VxMatrix before = m;
    VxV3d v{1, 1, 1};
    VxMatrix t = identity();
    struct Case {
        const char *name;
        // Rotate by angle differs from the others: it hands back the matrix even when the mode is
        // refused, so its result cannot be used to detect the failure.
        bool returnsMatrix;
        // The calls run while the table is being filled, before the loop. The comparison with the
        // earlier copy therefore covers all five at once.
        VxMatrix *result;
    } cases[] = {
        {"transform", false, VxMatrixTransform(&m, &t, 3)},
        {"scale", false, VxMatrixScale(&m, &v, -1)},
        {"translate", false, VxMatrixTranslate(&m, &v, 7)},
        {"rotate cos sin", false, VxMatrixRotateCosSin(&m, &v, 1, 0, 3)},
        {"rotate", true, VxMatrixRotate(&m, &v, 30, 3)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.result, c.returnsMatrix ? &m : nullptr) << c.name;
    }
    expectMatrix(m, before, "unchanged");
    VxError e = takeError();
    EXPECT_EQ(e.sourceId, 0);
    EXPECT_EQ(e.code, VX_E_COMBINATION);
}

// Inverts a scaled matrix and a rigid one, which take different paths because of their flags.
// Multiplying by the inverse from both sides must give the identity.
TEST_F(Maths, InvertCaseTable)
{
    VxMatrix general = identity();
    VxV3d axis{1, 2, 3}, s{2, 0.5f, 3}, t{4, -5, 6};
    VxMatrixRotate(&general, &axis, 33, vxCOMBINEREPLACE);
    VxMatrixScale(&general, &s, vxCOMBINEPOSTCONCAT);
    VxMatrixTranslate(&general, &t, vxCOMBINEPOSTCONCAT);
    VxMatrix rigid = identity();
    VxMatrixRotate(&rigid, &axis, -70, vxCOMBINEREPLACE);
    VxMatrixTranslate(&rigid, &t, vxCOMBINEPOSTCONCAT);

    for (const VxMatrix &m : {general, rigid}) {
        VxMatrix inv;
        VxMatrixInvert(&inv, &m);
        // The inverse keeps the two low flags of its source. The identity flag is not among them.
        EXPECT_EQ(inv.flags, m.flags & 3);
        VxMatrix product;
        VxMatrixMultiply(&product, &m, &inv);
        expectMatrix(product, identity(), "m x inverse");
        VxMatrixMultiply(&product, &inv, &m);
        expectMatrix(product, identity(), "inverse x m");
    }
    // In place.
    VxMatrix inPlace = rigid;
    // Source and target are the same matrix, so the function must not read rows it has already
    // overwritten.
    VxMatrixInvert(&inPlace, &inPlace);
    VxMatrix product;
    VxMatrixMultiply(&product, &rigid, &inPlace);
    expectMatrix(product, identity(), "in place");

    // A known identity is copied; without the optimisation the orthonormal
    // path gives the same identity.
    VxMatrix id = identity();
    VxMatrix out;
    VxMatrixInvert(&out, &id);
    // The flags show which path ran: a plain copy keeps 0x20003, while the computed inverse below
    // has only 3.
    EXPECT_EQ(out.flags, 0x20003u);
    VxMatrixSetOptimizations(0);
    VxMatrixInvert(&out, &id);
    expectMatrix(out, id, "identity without optimisation");
    EXPECT_EQ(out.flags, 3u);
    // The setting applies to all matrices, so the identity shortcut is switched on again before
    // the test goes on.
    VxMatrixSetOptimizations(vxMATRIXOPTIMIZE_IDENTITY);

    // A singular matrix gives its unscaled cofactor matrix.
    VxMatrix singular = make({2, 0, 0}, {0, 3, 0}, {0, 0, 0}, {1, 1, 1}, 0);
    VxMatrixInvert(&out, &singular);
    expectMatrix(out, make({0, 0, 0}, {0, 0, 0}, {0, 0, 6}, {0, 0, -6}), "singular");
    EXPECT_EQ(out.flags, 0u);
    EXPECT_EQ(VxMatrixDeterminant(&singular), 0.0f);
    // The rotation and the translation do not change the volume, so only the scale counts: 2 * 0.5
    // * 3 = 3.
    EXPECT_NEAR(VxMatrixDeterminant(&general), 3.0f, 1e-4f);
}

TEST_F(Maths, OrthoNormalizeKeepsTheRightAxis)
{
    // One axis keeps its direction and the others are rebuilt around it. It is the axis opposite
    // the pair with the smallest dot product: in the first case right.up is 0.3, at.right is 0.2
    // and up.at is 0, yet up is the one kept, as the pairs are taken in order up.at for up,
    // at.right for at and right.up for right.
    struct Case {
        const char *name;
        VxMatrix m;
        // When one axis is zero, the next in turn is kept: up for a zero right, at for a zero up,
        // and right for a zero at.
        int kept; // 0 right, 1 up, 2 at
    } cases[] = {
        {"up.at smallest keeps up", make({1, 0.3f, 0}, {0, 1, 0}, {0.2f, 0, 1}, {5, 6, 7}, 0x20000),
         1},
        {"at.right smallest keeps at", make({1, 0, 0}, {0.3f, 1, 0}, {0, 0.2f, 1}, {0, 0, 0}), 2},
        {"otherwise right stays", make({1, 0, 0}, {0, 1, 0.2f}, {0.3f, 0, 1}, {0, 0, 0}), 0},
        {"zero right keeps up", make({0, 0, 0}, {0, 2, 0}, {0, 0.5f, 3}, {0, 0, 0}), 1},
        {"zero up keeps at", make({2, 0, 0.5f}, {0, 0, 0}, {0, 0, 3}, {0, 0, 0}), 2},
        {"zero at keeps right", make({2, 0.5f, 0}, {0, 3, 0}, {0, 0, 0}, {0, 0, 0}), 0},
    };
    for (const Case &c : cases) {
        VxMatrix out;
        VxMatrixOrthoNormalize(&out, &c.m);
        EXPECT_EQ(out.flags, 3u) << c.name;
        EXPECT_NEAR(VxMatrixNormalError(&out), 0, 1e-6f) << c.name;
        EXPECT_NEAR(VxMatrixOrthogonalError(&out), 0, 1e-6f) << c.name;
        // A determinant of +1 rules out a mirrored set of axes. That would have -1 and still pass
        // the two error checks above.
        EXPECT_NEAR(VxMatrixDeterminant(&out), 1, 1e-5f) << c.name;
        const VxV3d *before[3] = {&c.m.right, &c.m.up, &c.m.at};
        const VxV3d *after[3] = {&out.right, &out.up, &out.at};
        // The kept axis may only change in length, so it is compared with its own normalised start
        // value. The position must pass through untouched.
        VxV3d unit;
        VxV3dNormalize(&unit, before[c.kept]);
        expectV3(*after[c.kept], unit, c.name);
        expectV3(out.pos, c.m.pos, c.name);
    }
}

// The matrix turns (x, y, z) into (-y, x, z) and then adds (10, 20, 30). Point (0, 2, 0) becomes
// (-2, 0, 0) and ends at (8, 20, 30).
TEST_F(Maths, PointsAndVectors)
{
    VxMatrix m = identity();
    VxV3d z{0, 0, 1};
    VxV3d t{10, 20, 30};
    VxMatrixRotate(&m, &z, 90, vxCOMBINEREPLACE);
    VxMatrixTranslate(&m, &t, vxCOMBINEPOSTCONCAT);
    const VxV3d in[3] = {{1, 0, 0}, {0, 2, 0}, {1, 1, 1}};
    VxV3d out[3];
    VxV3dTransformPoints(out, in, 3, &m);
    expectV3(out[0], {10, 21, 30}, "point 0");
    expectV3(out[1], {8, 20, 30}, "point 1");
    expectV3(out[2], {9, 21, 31}, "point 2");
    // Vectors are directions, so the same inputs through the same matrix must come out without the
    // translation.
    VxV3dTransformVectors(out, in, 3, &m);
    expectV3(out[0], {0, 1, 0}, "vector 0");
    expectV3(out[2], {-1, 1, 1}, "vector 2");

    VxV3d zero{0, 0, 0}, n;
    // A zero vector has no direction: the result is zero, the returned length is 0 and an error is
    // raised.
    EXPECT_EQ(VxV3dNormalize(&n, &zero), 0.0f);
    expectV3(n, zero, "zero normalised");
    VxError e = takeError();
    EXPECT_EQ(e.sourceId, 1);
    EXPECT_EQ(e.code, VX_ECORE_ZEROLENGTH);
    // This variant also returns 0 for a zero vector but raises nothing. The error from the call
    // before has to be taken first, or this check would see it.
    EXPECT_EQ(VxV3dNormalizeRecip(&n, &zero), 0.0f);
    EXPECT_TRUE(noError(takeError()));
    VxV3d v{3, 0, 4};
    EXPECT_FLOAT_EQ(VxV3dNormalize(&n, &v), 5.0f);
    // Returns one over the length, 1 / 5 = 0.2, where the plain variant returns the length itself.
    EXPECT_FLOAT_EQ(VxV3dNormalizeRecip(&n, &v), 0.2f);
    VxV2d v2{3, 4}, n2;
    EXPECT_FLOAT_EQ(VxV2dNormalize(&n2, &v2), 5.0f);
    EXPECT_FLOAT_EQ(n2.y, 0.8f);
}

TEST_F(Maths, MultiplyFlagsAndInstalledFunctions)
{
    VxMatrix a = identity();
    VxMatrix b = make({2, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, 2);
    VxMatrix d;
    VxMatrixMultiply(&d, &a, &b);
    // A product keeps the flags that both factors have: the identity's 0x20003 and the scaled
    // matrix's 2 leave 2.
    EXPECT_EQ(d.flags, 2u);
    // Static, because a lambda with a capture would not convert to a plain function pointer.
    static int calls = 0;
    VxMatrixSetMultiplyFunction([](VxMatrix *dst, const VxMatrix *x, const VxMatrix *y) {
        calls++;
        // Calls the portable routine directly. Going through VxMatrixMultiply would lead straight
        // back into this function.
        _vxMatrixMultiplyPortable(dst, x, y);
    });
    VxMatrixMultiply(&d, &b, &b);
    EXPECT_EQ(calls, 1);
    // The scales multiply to 2 * 2 = 4, and the position 1 is doubled and moved by 1 again, giving
    // 3.
    expectMatrix(d, make({4, 0, 0}, {0, 1, 0}, {0, 0, 1}, {3, 0, 0}), "b x b");
    // Null puts the built-in routine back. The counter staying at 1 shows that the installed
    // function is no longer called.
    VxMatrixSetMultiplyFunction(nullptr);
    VxMatrixMultiply(&d, &b, &b);
    EXPECT_EQ(calls, 1);
}

// Classifying works out the flags from the values and a tolerance. The second part recovers axis
// and angle from rotation matrices.
TEST_F(Maths, ClassifyAndQueryRotate)
{
    // A stretch of 0.01 on one axis lies within the default tolerance, so this still counts as the
    // identity.
    VxMatrix m = make({1.01f, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, 0);
    VxMatrixClassify(&m, nullptr);
    EXPECT_EQ(m.flags, 0x20003u);
    // The start flags claim an identity, which the values do not bear out. Classifying must ignore
    // the claim: the axes are perpendicular but not all of unit length, which leaves 2.
    VxMatrix s = make({2, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, 0x20003);
    VxMatrixClassify(&s, nullptr);
    EXPECT_EQ(s.flags, 2u);
    VxMatrix p = make({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, 0);
    VxMatrixClassify(&p, nullptr);
    EXPECT_EQ(p.flags, 3u); // the position counts against identity
    // The third value is the tolerance for the identity. At 2.0 it is wide enough for the position
    // (1, 0, 0), so the same matrix now counts as one.
    VxMatrixTolerance loose{0.01f, 0.01f, 2.0f};
    VxMatrixClassify(&p, &loose);
    EXPECT_EQ(p.flags, 0x20003u);
    // After values are changed by hand the old flags no longer hold, so marking the matrix clears
    // all of them.
    EXPECT_EQ(VxMatrixMarkChanged(&p)->flags, 0u);

    // The reported angle is not negative: -60 about z comes back as 60 about -z. At 180 degrees
    // the sine is 0, so the axis cannot come from the off-diagonal differences, and those cases
    // need a separate path.
    struct Case {
        VxV3d axis;
        float angle;
        VxV3d wantAxis;
        float wantAngle;
    } cases[] = {
        {{1, 0, 0}, 180, {1, 0, 0}, 180}, {{0, 1, 0}, 180, {0, 1, 0}, 180},
        {{0, 0, 1}, 90, {0, 0, 1}, 90},   {{1, 1, 0}, 45, {0.70710678f, 0.70710678f, 0}, 45},
        {{0, 0, 1}, -60, {0, 0, -1}, 60},
    };
    for (const Case &c : cases) {
        VxMatrix r = identity();
        VxMatrixRotate(&r, &c.axis, c.angle, vxCOMBINEREPLACE);
        VxV3d axis, centre;
        VxReal angle;
        VxMatrixQueryRotate(&r, &axis, &angle, &centre);
        expectV3(axis, c.wantAxis, "query axis");
        EXPECT_NEAR(angle, c.wantAngle, 1e-3f);
        expectV3(centre, {0, 0, 0}, "query centre");
    }
}

// Compares quaternions with matrices built from the same axis and angle, then checks the way back
// to axis and angle and the refused arguments.
TEST_F(Maths, Quaternions)
{
    VtQuat q;
    VxV3d z{0, 0, 1};
    ASSERT_EQ(VtQuatRotate(&q, &z, 90, vxCOMBINEREPLACE), &q);
    // A quaternion holds half the angle: for 90 degrees both the sine and the cosine of 45 degrees
    // are 0.7071.
    const float h = 0.70710678f;
    expectV3(q.imag, {0, 0, h}, "rotate z");
    EXPECT_NEAR(q.real, h, eps);
    EXPECT_NEAR(VtQuatLength(&q), 1.0f, eps);

    // Matrix to quaternion, on both sides of the trace test.
    struct FromMatrix {
        VxV3d axis;
        float angle;
    } rotations[] = {
        {{0, 0, 1}, 90},  {{1, 0, 0}, 180},     {{0, 1, 0}, 180}, {{0, 0, 1}, 180},
        {{1, 2, 3}, 170}, {{-3, 1, 0.5f}, 250}, {{1, 1, 1}, 10},
    };
    for (const FromMatrix &c : rotations) {
        VxMatrix m = identity();
        VxMatrixRotate(&m, &c.axis, c.angle, vxCOMBINEREPLACE);
        VtQuat fromM;
        ASSERT_TRUE(VtQuatFromMatrix(&fromM, &m));
        EXPECT_NEAR(VtQuatLength(&fromM), 1.0f, 1e-5f);
        // The comparison is made on rotated vectors and not on components, because a quaternion
        // and its negative stand for the same rotation.
        const VxV3d in[3] = {{1, 0, 0}, {0, 1, 0}, {0.3f, -2, 5}};
        VxV3d byQuat[3], byMatrix[3];
        VtQuatRotateVectors(byQuat, in, 3, &fromM);
        VxV3dTransformVectors(byMatrix, in, 3, &m);
        for (int i = 0; i < 3; i++) {
            expectV3(byQuat[i], byMatrix[i], "quaternion from matrix rotates alike");
        }
    }
    EXPECT_FALSE(VtQuatFromMatrix(nullptr, nullptr));

    // Pre and post combine as matrices do.
    VxV3d x{1, 0, 0};
    for (VxInt32 combine : {vxCOMBINEPRECONCAT, vxCOMBINEPOSTCONCAT}) {
        // The matrix and the quaternion start from the same turn about z and then take the same
        // turn about x with the same mode. Turns about different axes do not commute, so a swapped
        // order shows up.
        VxMatrix m = identity();
        VxMatrixRotate(&m, &z, 90, vxCOMBINEREPLACE);
        VxMatrixRotate(&m, &x, 90, combine);
        VtQuatRotate(&q, &z, 90, vxCOMBINEREPLACE);
        VtQuatRotate(&q, &x, 90, combine);
        const VxV3d in[2] = {{1, 0, 0}, {0, 0, 1}};
        VxV3d byQuat[2], byMatrix[2];
        VtQuatRotateVectors(byQuat, in, 2, &q);
        VxV3dTransformVectors(byMatrix, in, 2, &m);
        expectV3(byQuat[0], byMatrix[0], "combined rotation");
        expectV3(byQuat[1], byMatrix[1], "combined rotation");
    }

    // Axis and angle are read back from a quaternion. For 270 degrees the half angle is 135, whose
    // cosine is negative; the rotation is then given as 90 degrees about the opposite axis.
    struct AxisAngle {
        VxV3d axis;
        float angle;
        VxV3d wantAxis;
        float wantAngle;
    } queries[] = {
        {{0, 0, 1}, 90, {0, 0, 1}, 90},
        {{0, 0, 1}, 270, {0, 0, -1}, 90}, // past a half turn the axis flips
        {{0, 3, 0}, 30, {0, 1, 0}, 30},
    };
    for (const AxisAngle &c : queries) {
        VtQuatRotate(&q, &c.axis, c.angle, vxCOMBINEREPLACE);
        VxV3d axis;
        VxReal angle;
        ASSERT_EQ(VtQuatGetAxisAngle(&q, &axis, &angle), &q);
        expectV3(axis, c.wantAxis, "axis");
        EXPECT_NEAR(angle, c.wantAngle, 1e-3f);
    }
    // The imaginary part is zero, so there is no axis to recover. The result is a zero axis with
    // angle 0, and no error counts against it.
    VtQuat none{{0, 0, 0}, 1};
    VxV3d axis;
    VxReal angle;
    VtQuatGetAxisAngle(&none, &axis, &angle);
    expectV3(axis, {0, 0, 0}, "no rotation");
    EXPECT_EQ(angle, 0.0f);
    EXPECT_TRUE(noError(takeError()));

    struct Bad {
        const char *name;
        // Each lambda reports whether the call gave anything back, so true means that a bad
        // argument was accepted.
        bool (*call)(VtQuat *, VxV3d *);
        VxInt32 code;
    } bad[] = {
        {"null quaternion",
         [](VtQuat *, VxV3d *a) { return VtQuatRotate(nullptr, a, 1, 0) != nullptr; }, VX_E_BADARG},
        {"null axis", [](VtQuat *q, VxV3d *) { return VtQuatRotate(q, nullptr, 1, 0) != nullptr; },
         VX_E_BADARG},
        {"bad combine", [](VtQuat *q, VxV3d *a) { return VtQuatRotate(q, a, 1, 5) != nullptr; },
         VX_E_COMBINATION},
        {"null query",
         [](VtQuat *, VxV3d *a) {
             VxReal r;
             return VtQuatGetAxisAngle(nullptr, a, &r) != nullptr;
         },
         VX_E_BADARG},
    };
    for (const Bad &c : bad) {
        EXPECT_FALSE(c.call(&q, &z)) << c.name;
        // Taken after each call, so the code compared belongs to this case and not to an earlier
        // one.
        VxError e = takeError();
        EXPECT_EQ(e.sourceId, 0) << c.name;
        EXPECT_EQ(e.code, c.code) << c.name;
    }
}

// A plain TEST without the fixture: the box functions are run here on their own.
TEST(BoundingBoxes, CaseTable)
{
    const std::vector<VxV3d> points = {{1, 2, 3}, {-1, 5, 0}, {4, -2, 1}};
    VxBBox one;
    // The count limits the call to the first point, so both corners must coincide with it.
    VxBBoxCalculate(&one, points.data(), 1);
    expectV3(one.sup, {1, 2, 3}, "one point sup");
    expectV3(one.inf, {1, 2, 3}, "one point inf");
    VxBBox box;
    VxBBoxCalculate(&box, points.data(), 3);
    // The corners take the largest and smallest value of each component on its own. The x values
    // 1, -1 and 4 give 4 and -1, so a corner need not be one of the points.
    expectV3(box.sup, {4, 5, 3}, "sup");
    expectV3(box.inf, {-1, -2, 0}, "inf");
    // The faces belong to the box: the corner (4, 5, 3) is inside, while x = 4.001 is already
    // outside.
    struct Case {
        VxV3d p;
        VxBool inside;
    } cases[] = {
        {{0, 0, 0}, 1},      {{4, 5, 3}, 1},     {{-1, 0, 1}, 1},
        {{4.001f, 0, 1}, 0}, {{0, -2.5f, 1}, 0}, {{0, 0, 3.5f}, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VxBBoxContainsPoint(&box, &c.p), c.inside)
            << c.p.x << "," << c.p.y << "," << c.p.z;
    }
    VxBBox grown;
    // The box must begin with a real point, because adding a point only widens the corners that
    // are already there.
    VxBBoxInitialize(&grown, &points[0]);
    // A single point can move both corners: x = 10 raises sup, while y = -10 and z = 2 lower inf.
    VxV3d far{10, -10, 2};
    VxBBoxAddPoint(&grown, &far);
    expectV3(grown.sup, {10, 2, 3}, "grown sup");
    expectV3(grown.inf, {1, -10, 2}, "grown inf");
}

} // namespace

} // namespace maths_test
