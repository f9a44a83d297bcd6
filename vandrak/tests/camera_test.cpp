/*
 * Checks the camera's matrices by sending points through them and comparing the resulting screen
 * position and depth. Setup builds the projection from the camera's fields and the wide-screen
 * setting, and Update then combines it with the placement for world points. The fixture installs a
 * fake services object that supplies the wide-screen answer and records haze flags in call order.
 * Most expected values are offsets from a screen centre at 2048, 2048.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "MathLib.h"
#include "camera.h"

using MathLib::Matrix;

namespace camera_test {
namespace {

struct FakeServices : CCameraServices {
    int wide = 0;
    std::vector<u32> hazeFlags;
    int WideScreen() override { return wide; }
    void SetHazeFlag(u32 flag) override { hazeFlags.push_back(flag); }
};

class CameraTest : public ::testing::Test {
protected:
    void SetUp() override { SetCameraServices(&services); }
    // The services object is a member of the fixture, so the camera code must let go of it before
    // the fixture is destroyed.
    void TearDown() override { SetCameraServices(nullptr); }

    // A camera-space point through the projection: (x/w, y/w, z/w).
    static void Project(const Matrix& m, float x, float y, float z, float out[3]) {
        float r[4];
        for (int c = 0; c < 4; ++c) r[c] = x * m.m[0][c] + y * m.m[1][c] + z * m.m[2][c] + m.m[3][c];
        // Points must be chosen so that r[3] is not zero; in perspective it grows with depth,
        // which makes distant points converge on the centre.
        for (int c = 0; c < 3; ++c) out[c] = r[c] / r[3];
    }

    FakeServices services;
};

TEST_F(CameraTest, Defaults) {
    TCamera cam;
    EXPECT_EQ(cam.mOrthographic, 0.0f);
    EXPECT_EQ(cam.mDistance, 800.0f);
    EXPECT_EQ(cam.mFOV, (MathLib::gPI + MathLib::gPI) * 0.16666667f);
    EXPECT_EQ(cam.mDepthReference, -1.0f);
    EXPECT_EQ(cam.GetFarPlane(), 1110.0f);
}

// The matrices start as zeros whatever the memory held before: a frame
// drawn before the camera is placed is the same on every run.
TEST_F(CameraTest, MatricesStartAsZeros) {
    alignas(TCamera) unsigned char storage[sizeof(TCamera)];
    // A non-zero fill makes a matrix element the constructor leaves unset show up, where fresh
    // memory might happen to be zero.
    std::memset(storage, 0xAB, sizeof storage);
    auto* cam = new (storage) TCamera;
    for (const Matrix* m : {&cam->mWorldToScreen, &cam->mProjection, &cam->mPlacement, &cam->mView})
        for (const auto& row : m->m)
            for (float f : row) EXPECT_EQ(f, 0.0f);
    // Placement new has no matching delete, so the destructor is called by hand.
    cam->~TCamera();
}

// The scale of the perspective (before the screen transform's 320 and -112)
// with and without wide screen; Setup marks the haze palettes stale.
TEST_F(CameraTest, PerspectiveScalesAndWideScreen) {
    struct Case {
        int wide;
        float sx, sy;
    };
    // The wide view uses a vertical angle of about 51 degrees instead of 60, giving a cotangent
    // near 2.10 rather than 1.73. Dividing by 16/9 gives the horizontal scale, about 1.18.
    const float wideCot = 1.0f / tanf(0.89011794f * 0.5f);
    for (Case c : {Case{0, 1.2990382f, 1.7320509f}, Case{1, wideCot / 1.7777779f, wideCot}}) {
        SCOPED_TRACE(c.wide);
        services.wide = c.wide;
        // Both passes share one services object; without this the second would see the first
        // pass's flags as well.
        services.hazeFlags.clear();
        TCamera cam;
        cam.Setup();
        EXPECT_NEAR(cam.mProjection.m[0][0] / 320.0f, c.sx, 1e-6f);
        EXPECT_NEAR(cam.mProjection.m[1][1] / -112.0f, c.sy, 1e-6f);
        EXPECT_EQ(services.hazeFlags, (std::vector<u32>{kHazeBlurPaletteStale, kHazeFogPaletteStale}));
        float p[3];
        // Depth 2 halves the offsets: without wide screen, x is 2048 + 207.8 and y is 2048 - 97.0.
        // Screen y runs downwards, hence the minus.
        Project(cam.mProjection, 1.0f, 1.0f, 2.0f, p);
        EXPECT_NEAR(p[0], 2048.0f + 320.0f * c.sx / 2.0f, 1e-2f);
        EXPECT_NEAR(p[1], 2048.0f - 112.0f * c.sy / 2.0f, 1e-2f);
    }
}

TEST_F(CameraTest, OrthographicMapsTheScreenRectangle) {
    for (int wide : {0, 1}) {
        SCOPED_TRACE(wide);
        services.wide = wide;
        services.hazeFlags.clear();
        TCamera cam;
        cam.mOrthographic = 1.0f;
        cam.Setup();
        // Wide screen squeezes x only: the point at x = 320 lands at 2368 normally and at 2288 in
        // wide mode.
        const float k = wide ? 0.75f : 1.0f;
        float p[3];
        Project(cam.mProjection, 320.0f, 240.0f, 1.0f, p);
        EXPECT_NEAR(p[0], 2048.0f + 320.0f * k, 1e-3f);
        EXPECT_NEAR(p[1], 2048.0f - 112.0f, 1e-3f);
        EXPECT_NEAR(p[2], 16777215.0f, 2.0f);  // the near plane
        Project(cam.mProjection, 0.0f, 0.0f, 1110.0f, p);
        EXPECT_NEAR(p[2], 0.0f, 2.0f);
        // Unlike the perspective path, an orthographic Setup leaves the haze palettes alone.
        EXPECT_TRUE(services.hazeFlags.empty());
    }
}

// Depth: near = s, far = 0; a depth reference d puts depth d on 65535.
TEST_F(CameraTest, DepthRange) {
    struct Case {
        const char* name;
        float reference;
        // A negative value means the near plane is not checked for that row.
        float nearZ;
        float probeDepth, probeZ;
    };
    // The far plane maps to 0 whatever the scale, so no scale could put a reference at that depth
    // on 65535; such references fall back to the whole range.
    const Case cases[] = {
        {"whole 24-bit range", -1.0f, 16777215.0f, 1110.0f, 0.0f},
        {"reference 0 maps everything to 0", 0.0f, 0.0f, 500.0f, 0.0f},
        {"reference depth lands on 65535", 500.0f, -1.0f, 500.0f, 65535.0f},
        {"reference at the far plane keeps the whole range", 1110.0f, 16777215.0f, 1110.0f, 0.0f},
        {"reference beyond the far plane keeps the whole range", 5000.0f, 16777215.0f, 1110.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCamera cam;
        cam.mDepthReference = c.reference;
        cam.Setup();
        float p[3];
        if (c.nearZ >= 0.0f) {
            Project(cam.mProjection, 0.0f, 0.0f, 1.0f, p);
            // The tolerance follows the expected size: about 17 for the 24-bit maximum, but only
            // 0.001 when 0 is expected.
            EXPECT_NEAR(p[2], c.nearZ, c.nearZ * 1e-6f + 1e-3f);
        }
        Project(cam.mProjection, 0.0f, 0.0f, c.probeDepth, p);
        EXPECT_TRUE(std::isfinite(p[2]));
        EXPECT_NEAR(p[2], c.probeZ, 2.0f);
    }
}

TEST_F(CameraTest, UpdateProjectsWorldPointsThroughThePlacement) {
    TCamera cam;
    // Setup has to come before Update, since the projection is all zeros until then.
    cam.Setup();
    // A quarter turn about y: the camera at (100, 0, 0) looks along world -x.
    cam.mPlacement = Matrix(0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 100, 0, 0, 1);
    cam.Update();
    // The view must be the inverse of the placement, so their product is the identity.
    const Matrix product = cam.mView * cam.mPlacement;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(product.m[r][c], r == c ? 1.0f : 0.0f, 1e-6f);
    float p[3];
    Project(cam.mWorldToScreen, 99.0f, 0.0f, 0.0f, p);  // one unit ahead: the near plane
    EXPECT_NEAR(p[0], 2048.0f, 1e-3f);
    EXPECT_NEAR(p[1], 2048.0f, 1e-3f);
    EXPECT_NEAR(p[2], 16777215.0f, 16.0f);
    // This point is 10 ahead and 10 to the right, so x over depth is 1 and the full horizontal
    // scale appears: 2048 + 415.7.
    Project(cam.mWorldToScreen, 90.0f, 0.0f, 10.0f, p);  // ahead and to the camera's right (+z)
    EXPECT_NEAR(p[0], 2048.0f + 320.0f * 1.2990382f, 1e-2f);
}

}  // namespace

}  // namespace camera_test
