/*
 * Exercises a collider made of one or two spheres by changing it through its setters and reading
 * back the sphere list, the inner radii and the enclosing bound. The radius test runs as a chain,
 * so each row's expected state is also the next row's starting state. The last test files the
 * collider in a manager and expects later setter calls to reach the manager's record with no
 * separate update call.
 */
#include <gtest/gtest.h>

#include "basiccollider.h"

using namespace MathLib;

namespace basiccollider_test {
namespace {

struct Expect {
    int count;
    float r0, inner0, r1, inner1;
};

void ExpectState(const CBasicCollider& c, const Expect& e) {
    const STree& s = c.Spheres();
    EXPECT_EQ(s.mCount, e.count);
    EXPECT_EQ(s.mNodes[0].mR, e.r0);
    EXPECT_EQ(c.InnerRadius(0), e.inner0);
    // A one-sphere row may still carry an r1 value, but it is not compared. inner1 is compared
    // either way, because dropping sphere 1 must also clear its inner radius.
    if (e.count > 1) {
        EXPECT_EQ(s.mNodes[1].mR, e.r1);
    }
    EXPECT_EQ(c.InnerRadius(1), e.inner1);
}

}  // namespace

TEST(BasicCollider, NewColliderIsOneSphereAroundTheOrigin) {
    int strat = 0;
    CBasicCollider c(nullptr, 2.0f, &strat, 7, 0x1FF);
    const STree& s = c.Spheres();
    EXPECT_EQ(s.mCount, 1);
    EXPECT_EQ(s.mNodes[0].mR, 2.0f);
    EXPECT_FLOAT_EQ(s.mNodes[0].mDetectR, 2.4f);
    EXPECT_EQ(s.mNodes[0].mTag, 0xFFFFFFFFu);
    EXPECT_EQ(c.mRadius, 2.0f);
    EXPECT_EQ(c.mLocalCentre.w, 1.0f);
    EXPECT_EQ(c.mSpheres, &s);
    EXPECT_EQ(c.mTree, nullptr);
    EXPECT_EQ(c.mRayTree, nullptr);
    EXPECT_EQ(c.mUser, &strat);
    EXPECT_EQ(c.mType.mType, 0);
    // The constructor was given 0x1FF; only the low eight bits are kept.
    EXPECT_EQ(c.mType.mReceive, 0xFF);
    EXPECT_EQ(c.mType.mGroup, 7);
    EXPECT_EQ(c.GetObjectStatus(), -1);
}

TEST(BasicCollider, RadiusChangesFollowTheirRules) {
    // Each step applies to the collider left by the steps before it.
    struct Step {
        const char* what;
        bool inner;
        int n;
        float r;
        // The inner radius is kept within its sphere: inner 3 on the starting radius 2 lifts the
        // radius to 3, while radius 0.5 over inner 1 pulls the inner down to 0.5.
        Expect after;
    } steps[] = {
        {"inner grows sphere 0", true, 0, 3.0f, {1, 3, 3, 0, 0}},
        {"smaller inner keeps sphere", true, 0, 1.0f, {1, 3, 1, 0, 0}},
        {"radius below inner lowers it", false, 0, 0.5f, {1, 0.5f, 0.5f, 0, 0}},
        {"second sphere", false, 1, 0.5f, {2, 0.5f, 0.5f, 0.5f, 0}},
        {"second removed", false, 1, 0.0f, {1, 0.5f, 0.5f, 0, 0}},
        {"inner creates sphere 1", true, 1, 1.5f, {2, 0.5f, 0.5f, 1.5f, 1.5f}},
        {"zero inner drops the last", true, 1, 0.0f, {1, 0.5f, 0.5f, 1.5f, 0}},
        {"radius 1 again", false, 1, 1.0f, {2, 0.5f, 0.5f, 1.0f, 0}},
        {"zero radius for sphere 0 keeps two", false, 0, 0.0f, {2, 0, 0, 1.0f, 0}},
        {"out-of-range index ignored", false, 2, 9.0f, {2, 0, 0, 1.0f, 0}},
        {"negative index ignored", true, -1, 9.0f, {2, 0, 0, 1.0f, 0}},
    };
    CBasicCollider c(nullptr, 2.0f, nullptr, 0, 1);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.inner)
            c.SetInnerRadius(s.n, s.r);
        else
            c.SetRadius(s.n, s.r);
        ExpectState(c, s.after);
    }
}

TEST(BasicCollider, OffsetsMoveSpheresAndTheBound) {
    CBasicCollider c(nullptr, 1.0f, nullptr, 0, 1);
    // The offset is remembered without adding a sphere or moving the bound, and takes effect once
    // SetRadius creates sphere 1.
    c.SetOffset(1, {0, 1, 0, 1});  // before sphere 1 exists
    EXPECT_EQ(c.Spheres().mCount, 1);
    EXPECT_EQ(c.mRadius, 1.0f);
    c.SetRadius(1, 1.0f);
    EXPECT_EQ(c.Spheres().mNodes[1].mCentre.y, 1.0f);
    // Two unit spheres one apart: bound centre halfway, radius 1.5.
    EXPECT_FLOAT_EQ(c.mRadius, 1.5f);
    EXPECT_FLOAT_EQ(c.mLocalCentre.y, 0.5f);

    const Matrix up(Vec4f{1, 0, 0, 0}, Vec4f{0, 1, 0, 0}, Vec4f{0, 0, 1, 0}, Vec4f{0, 10, 0, 1});
    c.SetXForm(up);
    // The fourth matrix row is the translation: local bound centre 0.5 plus 10 gives 10.5, and
    // sphere 1 goes from 1 to 11.
    EXPECT_FLOAT_EQ(c.mWorldCentre.y, 10.5f);
    EXPECT_EQ(c.Spheres().mNodes[1].mWorldCentre.y, 11.0f);
    EXPECT_EQ(c.Spheres().mNodes[1].mWorldCentre.w, 1.0f);

    c.SetReceiveObjType(0x304);
    EXPECT_EQ(c.mType.mReceive, 0x04);
    EXPECT_EQ(c.ColliderType().mReceive, 0x04);
}

TEST(BasicCollider, FiledColliderKeepsItsRecordInStep) {
    CollisionManager m(8);
    CBasicCollider c(nullptr, 1.0f, nullptr, 0, 1);
    ASSERT_EQ(m.AddObject(&c, 3, -1), 1);
    c.SetRadius(0, 4.0f);
    EXPECT_EQ(m.Record(c.mIndex).r, 4.0f);
    c.SetReceiveObjType(0x10);
    EXPECT_EQ(m.Record(c.mIndex).mType.mReceive, 0x10);
    EXPECT_EQ(m.Record(c.mIndex).mFlags, CMGR_HAS_SPHERES);
    // c is destroyed before m, so it is taken out while both still exist.
    EXPECT_EQ(m.RemoveObject(&c), 1);
}

}  // namespace basiccollider_test
