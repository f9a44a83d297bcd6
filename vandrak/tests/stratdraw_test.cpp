#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gamedata.h"
#include "map.h"
#include "stratpool.h"

using MathLib::Matrix;
using MathLib::Vec3f;
using MathLib::Vec4f;

namespace stratdraw_test {
namespace {

void ExpectRow(const Matrix& m, int r, const Vec4f& want, float tol = 1e-6f) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(m.m[r][c], want[c], tol) << "row " << r << " column " << c;
}

Matrix MatrixOf(CStrat& s, float ax, float ay, float az, const Vec4f& pos) {
    s.mPos.ang[0] = ax;
    s.mPos.ang[1] = ay;
    s.mPos.ang[2] = az;
    s.mPos.pos = pos;
    Matrix m;
    s.GetMatrix(m, s.mPos);
    return m;
}

// Row vectors turned by z first, then x, then y, with sines from std.
Matrix Reference(float ax, float ay, float az) {
    auto rad = [](float a) { return double(a) * 2.0 * 3.14159265358979323846 / 4096.0; };
    auto rot = [](int axis, double t) {
        Matrix m = Matrix::_identity;
        const int i = (axis + 1) % 3, j = (axis + 2) % 3;
        m.m[i][i] = float(std::cos(t));
        m.m[i][j] = float(std::sin(t));
        m.m[j][i] = float(-std::sin(t));
        m.m[j][j] = float(std::cos(t));
        return m;
    };
    return rot(2, -rad(az)) * rot(0, -rad(ax)) * rot(1, rad(ay));
}

}  // namespace

TEST(StratMatrix, AnglesTurnTheAxes) {
    auto f = std::make_unique<StratFixture>(1);
    CStrat& s = (*f)[0];
    // A quarter turn about y: forward along +x.
    Matrix m = MatrixOf(s, 0, 1024, 0, {1, 2, 3, 1});
    ExpectRow(m, 0, {0, 0, -1, 0});
    ExpectRow(m, 1, {0, 1, 0, 0});
    ExpectRow(m, 2, {1, 0, 0, 0});
    ExpectRow(m, 3, {1, 2, 3, 1});
    // A positive x angle tilts the nose up.
    m = MatrixOf(s, 1024, 0, 0, {0, 0, 0, 1});
    ExpectRow(m, 2, {0, 1, 0, 0});
    // z turns first, then x, then y, with every angle set.
    for (Vec3f a : {Vec3f(300, 700, -200), Vec3f(-1000, 50, 2500), Vec3f(0, 0, 512)}) {
        m = MatrixOf(s, a.x, a.y, a.z, {0, 0, 0, 1});
        const Matrix want = Reference(a.x, a.y, a.z);
        for (int r = 0; r < 3; ++r) ExpectRow(m, r, want.GetRow(r), 2e-3f);
    }
    // The quaternion replaces the angles while its flag is set.
    s.mStratFlags |= CStrat::kUseQuat;
    s.mPos.quat = MathLib::Quat(0, std::sqrt(0.5f), 0, std::sqrt(0.5f));
    m = MatrixOf(s, 1024, 0, 0, {4, 5, 6, 1});
    EXPECT_NEAR(std::fabs(m.m[2][0]), 1.0f, 1e-5f);
    ExpectRow(m, 3, {4, 5, 6, 1});
}

TEST(StratMatrix, DrawMatrixScalesItsRowsWhenScaled) {
    auto f = std::make_unique<StratFixture>(1);
    CStrat& s = (*f)[0];
    s.mScale = Vec4f(2, 3, 4, 1);
    s.mPos.ang[1] = 1024;
    s.mPos.pos = Vec4f(1, 2, 3, 1);
    Matrix m;
    s.GetDrawMatrix(m, s.mPos);
    ExpectRow(m, 0, {0, 0, -1, 0});  // scale only with the flag
    s.mFlags |= baseobj::kScaled;
    s.GetDrawMatrix(m, s.mPos);
    ExpectRow(m, 0, {0, 0, -2, 0});
    ExpectRow(m, 1, {0, 3, 0, 0});
    ExpectRow(m, 2, {4, 0, 0, 0});
    ExpectRow(m, 3, {1, 2, 3, 1});
}

TEST(StratMatrix, ShadowShrinksWithHeight) {
    auto f = std::make_unique<StratFixture>(1);
    CStrat& s = (*f)[0];
    auto shadow = std::make_unique<baseobj>(nullptr);
    s.mShadow = shadow.get();
    shadow->mScale = Vec4f(2, 1, 1, 1);
    struct Case {
        float height;
        u8 groundHit;
        float width, y;
    };
    for (const Case& c : {Case{10, 1, 0.65f, 5.025f}, Case{30, 1, 0.1f, 5.025f}, Case{100, 1, 0.1f, 5.025f},
                          Case{0, 1, 1.0f, 5.025f}, Case{10, 0, 0.65f, -10000.0f}}) {
        s.mGroundHeight = 5.0f;
        s.mGroundHit = c.groundHit;
        s.mPos.pos = Vec4f(7, 5.0f + c.height, 8, 1);
        s.mPos.ang[1] = 0;
        s.GetShadowMatrix();
        const Matrix& m = shadow->mMatrix;
        // Half a turn about y: x and z rows reversed, x scaled by the
        // shadow's own 2.
        ExpectRow(m, 0, {-2 * c.width, 0, 0, 0}, 1e-5f);
        ExpectRow(m, 1, {0, 1, 0, 0}, 1e-5f);
        ExpectRow(m, 2, {0, 0, -c.width, 0}, 1e-5f);
        ExpectRow(m, 3, {7, c.y, 8, 1}, 1e-4f);
    }
    s.mShadow = nullptr;
}

TEST(StratDraw, MovedRegionsAndLuminosity) {
    auto f = std::make_unique<StratFixture>(1);
    CStrat& s = (*f)[0];
    // Two regions split at x = 0, each with its strat list.
    auto regions = std::make_unique<TRegion[]>(2);
    auto lists = std::make_unique<baseobjrootnode[]>(2);
    for (int i = 0; i < 2; ++i) {
        regions[i] = TRegion{};
        regions[i].mPlanes[0] = Vec4f(i ? 1.0f : -1.0f, 0, 0, 0);
        regions[i].mStrats = ToAddr(&lists[i]);
    }
    // Brightness 0.5 everywhere over [-10, 10]^2.
    auto cells = std::make_unique<u8[]>(4);
    for (int i = 0; i < 4; ++i) cells[i] = 0x80;
    auto lum = std::make_unique<TLuminosityMap>();
    *lum = TLuminosityMap{};
    lum->mWidth = lum->mHeight = 2;
    lum->mValues = ToAddr(cells.get());
    lum->mOriginX = lum->mOriginZ = -10;
    lum->mExtentX = lum->mExtentZ = 20;
    auto map = std::make_unique<TMap>();
    *map = TMap{};
    map->mVisibility = 1;
    map->mRegionCount = 2;
    map->mRegions = ToAddr(regions.get());
    map->mLuminosity = ToAddr(lum.get());
    f->mWad.mMap = ToAddr(map.get());

    // A skinned strat: its second model slot is in use.
    alignas(16) static u8 dummyModel[64];
    s.mModel2 = reinterpret_cast<model*>(dummyModel);
    s.mPos.pos = Vec4f(-3, 0, 1, 0);
    s.mStratFlags |= CStrat::kDirtyScale;
    s.Draw();
    EXPECT_EQ(s.mPos.pos.w, 1.0f);
    EXPECT_TRUE(s.mFlags & baseobj::kMoved);
    EXPECT_EQ(s.baseobj::mRegion[0], &regions[0]);
    EXPECT_EQ(lists[0].First(), &s);
    EXPECT_EQ(s.mLuminosity, lum->GetLuminosity(-3, 1));
    EXPECT_NE(s.mLuminosity, 1.0f);
    EXPECT_FALSE(s.mStratFlags & (CStrat::kDirtyScale | CStrat::kDirtyPosition | CStrat::kDirtyOrientation));
    ExpectRow(s.mMatrix, 3, {-3, 0, 1, 1});

    // Unmoved: the region and luminosity stay as they are.
    s.mFlags &= ~baseobj::kMoved;
    s.mLuminosity = 0.25f;
    s.Draw();
    EXPECT_FALSE(s.mFlags & baseobj::kMoved);
    EXPECT_EQ(s.mLuminosity, 0.25f);

    // Across the split: relinked into the other region's list.
    s.mPos.pos.x = 4;
    s.Draw();
    EXPECT_EQ(s.baseobj::mRegion[0], &regions[1]);
    EXPECT_EQ(lists[0].First(), nullptr);
    EXPECT_EQ(lists[1].First(), &s);

    // Out of every region: out of every list.
    regions[1].mPlanes[1] = Vec4f(0, 0, -1, 5);  // z <= 5
    s.mPos.pos.z = 9;
    s.Draw();
    EXPECT_EQ(s.baseobj::mRegion[0], nullptr);
    EXPECT_EQ(lists[1].First(), nullptr);

    // Without a map, the regions come from the game's maps.
    f->mWad.mMap = 0;
    GameData.mMaps[1] = map.get();
    s.mPos.pos = Vec4f(-2, 0, 0, 1);
    s.Draw();
    EXPECT_EQ(s.baseobj::mRegion[0], nullptr);
    EXPECT_EQ(s.baseobj::mRegion[1], &regions[0]);
    GameData.mMaps[1] = nullptr;
    s.mModel2 = nullptr;
}

}  // namespace stratdraw_test
