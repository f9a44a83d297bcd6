/*
 * Checks how 2D coordinates reach camera space: through the current transform matrix (CTM) and its
 * stack, then the mapping set by camera, layer depth and window. Points are sent forward with
 * toDevice and backward with Vt2dCTMInvertPoint, and the visibility, mirroring, clip path and
 * tolerance queries are held against the same state. That state is global, so a test that binds
 * its own camera must bind the fixture's camera again before destroying it. The flattening
 * tolerance is also cached, and a CTM change is what makes it follow a new camera.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "twodtestsupport.h"
#include "vxframe.h"
#include "vxraster.h"

using namespace twodtest;

namespace twod_gstate_test {
namespace {

constexpr VxReal eps = 1e-4f;

void expectNear(const VxV3d &got, VxReal x, VxReal y, VxReal z)
{
    EXPECT_NEAR(got.x, x, eps);
    EXPECT_NEAR(got.y, y, eps);
    EXPECT_NEAR(got.z, z, eps);
}

class GState : public TwoDTest {};

// vw, vh = 1, 0.75 on the fixture's camera: 2D space spans (0..4/3, 0..1).
TEST_F(GState, TwoDSpaceCoversTheVisibleArea)
{
    struct Case {
        const char *name;
        VxInt32 projection;
        VxReal depth;
        VxReal scale; // camera-space size of the layer (d)
    };
    const Case cases[] = {
        {"perspective, depth 1", vxPERSPECTIVE, 1.0f, 1.0f},
        {"perspective, depth 3", vxPERSPECTIVE, 3.0f, 3.0f},
        {"parallel ignores the depth", vxPARALLEL, 3.0f, 1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VxCameraSetProjection(camera, c.projection);
        ASSERT_TRUE(Vt2dDeviceSetCamera(camera));
        ASSERT_TRUE(Vt2dDeviceSetLayerDepth(c.depth));
        const VxReal d = c.scale;
        // The 2D origin lands at positive camera x and negative camera y, because 2D x runs
        // against camera x. At depth 3 in perspective the corner is (1.5, -1.125), and in parallel
        // projection it stays at (0.5, -0.375).
        expectNear(toDevice(0, 0), 0.5f * d, -0.375f * d, 0);
        expectNear(toDevice(4.0f / 3.0f, 1), -0.5f * d, 0.375f * d, 0);
        expectNear(toDevice(2.0f / 3.0f, 0.5f), 0, 0, 0);
        // z passes through: vertices carry the layer depth themselves.
        expectNear(toDevice(0, 0, c.depth), 0.5f * d, -0.375f * d, c.depth);
    }
}

TEST_F(GState, DeviceMatrixFollowsTheCameraFrame)
{
    const VxV3d move = {10, 20, 30};
    VxFrameTranslate(VxCameraGetFrame(camera), &move, vxCOMBINEREPLACE);
    // The corner (0.5, -0.375, 0) is moved by the frame to (10.5, 19.625, 30). The camera is not
    // bound again after either move, so the mapping has to pick up the frame's current position.
    expectNear(toDevice(0, 0), 10.5f, 19.625f, 30);
    VxFrameTranslate(VxCameraGetFrame(camera), &move, vxCOMBINEPOSTCONCAT);
    expectNear(toDevice(0, 0), 20.5f, 39.625f, 60);
}

TEST_F(GState, WindowMapsOntoTheWholeDevice)
{
    struct Case {
        VxInt32 width, height;
        VxV2d viewWindow;
        VxInt32 projection;
    };
    const Case cases[] = {
        {640, 448, {0.5f, 0.375f}, vxPERSPECTIVE},
        {512, 512, {1.0f, 0.25f}, vxPERSPECTIVE},
        {320, 240, {0.3f, 0.6f}, vxPARALLEL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        VxCamera *other = makeCamera(c.width, c.height, c.viewWindow, c.projection);
        ASSERT_TRUE(Vt2dDeviceSetCamera(other));
        ASSERT_TRUE(Vt2dDeviceSetWindow(0, 0, 640, 448));
        const VxReal hx = c.viewWindow.x;
        const VxReal hy = c.viewWindow.y;
        // The window's corners land on the view window's corners whatever the raster size or
        // aspect ratio, so a 640 by 448 window also fills a 512 by 512 camera.
        expectNear(toDevice(0, 0), hx, -hy, 0);
        expectNear(toDevice(640, 448), -hx, hy, 0);
        expectNear(toDevice(320, 224), 0, 0, 0);
        VxReal x, y, w, h;
        Vt2dDeviceGetWindow(&x, &y, &w, &h);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 448);
        // The window goes back to the unit rectangle and the fixture's camera is bound before the
        // local one is destroyed. Reversing the last two calls would leave the device bound to a
        // destroyed camera.
        ASSERT_TRUE(Vt2dDeviceSetWindow(0, 0, 1, 1));
        Vt2dDeviceSetCamera(camera);
        destroyCamera(other);
    }
}

TEST_F(GState, WindowWithAnOffsetRectangle)
{
    // The arguments are x, y, width and height, so the opposite corner is (300, 150).
    ASSERT_TRUE(Vt2dDeviceSetWindow(100, 50, 200, 100));
    expectNear(toDevice(100, 50), 0.5f, -0.375f, 0);
    expectNear(toDevice(300, 150), -0.5f, 0.375f, 0);
    // One device pixel along each raster axis in window units.
    VxV2d xs, ys, o;
    // The two axis vectors are window units per pixel: 200 / 640 across and 100 / 448 up. The
    // third value is the window's own origin.
    Vt2dDeviceGetMetric(&xs, &ys, &o);
    EXPECT_NEAR(xs.x, 200.0f / 640, eps);
    EXPECT_NEAR(xs.y, 0, eps);
    EXPECT_NEAR(ys.y, 100.0f / 448, eps);
    EXPECT_NEAR(o.x, 100, 1e-3f);
    EXPECT_NEAR(o.y, 50, 1e-3f);
}

TEST_F(GState, SetWindowOnAFullStackKeepsTheCallersMatrix)
{
    // The stack starts with one matrix, so 31 pushes fill its 32 places and setting the window
    // cannot count on a free one.
    for (int i = 0; i < 31; i++) {
        ASSERT_TRUE(Vt2dCTMPush());
    }
    Vt2dCTMTranslate(5, 7);
    ASSERT_TRUE(Vt2dDeviceSetWindow(0, 0, 640, 448));
    EXPECT_FLOAT_EQ(Vt2dCTMGetMatrix()->pos.x, 5);
    EXPECT_FLOAT_EQ(Vt2dCTMGetMatrix()->pos.y, 7);
    // The window still maps as on an empty stack.
    EXPECT_TRUE(Vt2dCTMPop());
    for (int i = 0; i < 30; i++) {
        Vt2dCTMPop();
    }
    EXPECT_FALSE(Vt2dCTMPop());
    // Back on the untranslated bottom matrix, so the corner maps without the (5, 7) offset.
    expectNear(toDevice(640, 448), -0.5f, 0.375f, 0);
}

TEST_F(GState, StackHoldsThirtyTwoMatrices)
{
    for (int i = 0; i < 31; i++) {
        ASSERT_TRUE(Vt2dCTMPush()) << i;
        // A push copies the top matrix, so the translations add up and level i holds x = i. That
        // lets the unwinding loop below tell the levels apart.
        Vt2dCTMTranslate(1, 0);
    }
    const VxMatrix before = *Vt2dCTMGetMatrix();
    // A separate copy is passed to the failing push, so the snapshot in before is not handed to
    // the library. The byte comparison then covers the whole matrix, not just its position.
    const VxMatrix other = before;
    EXPECT_FALSE(Vt2dCTMPush());
    EXPECT_FALSE(Vt2dCTMPushMatrix(&other));
    EXPECT_FALSE(Vt2dCTMPushMultiply(nullptr));
    EXPECT_EQ(std::memcmp(&before, Vt2dCTMGetMatrix(), sizeof(VxMatrix)), 0);
    EXPECT_FLOAT_EQ(Vt2dCTMGetMatrix()->pos.x, 31);
    for (int i = 31; i > 0; i--) {
        EXPECT_FLOAT_EQ(Vt2dCTMGetMatrix()->pos.x, VxReal(i));
        ASSERT_TRUE(Vt2dCTMPop());
    }
    // The bottom matrix cannot be popped, and the refused pop leaves it in place.
    EXPECT_FALSE(Vt2dCTMPop());
    EXPECT_FLOAT_EQ(Vt2dCTMGetMatrix()->pos.x, 0);
}

TEST_F(GState, TransformsActBeforeTheCurrentMatrix)
{
    // Translate then scale: a point is scaled first, then moved.
    Vt2dCTMTranslate(10, 20);
    // Forward, (1, 2) is scaled to (2, 6) and then moved to (12, 26), so inverting (12, 26) must
    // give (1, 2). The other order would give a different point.
    Vt2dCTMScale(2, 3);
    VxV2d back;
    const VxV2d p = {12, 26};
    Vt2dCTMInvertPoint(&back, &p);
    EXPECT_NEAR(back.x, 1, eps);
    EXPECT_NEAR(back.y, 2, eps);

    Vt2dCTMSetIdentity();
    // Angles are in degrees and turn x towards y: (1, 0) goes to (0, 1).
    Vt2dCTMRotate(90);
    const VxV2d q = {0, 1};
    Vt2dCTMInvertPoint(&back, &q);
    EXPECT_NEAR(back.x, 1, eps);
    EXPECT_NEAR(back.y, 0, eps);

    // Push-multiply applies the given matrix first.
    Vt2dCTMSetIdentity();
    Vt2dCTMTranslate(5, 0);
    VxMatrix scale;
    VxMatrixSetIdentity(&scale);
    const VxV3d s = {2, 2, 1};
    VxMatrixScale(&scale, &s, vxCOMBINEREPLACE);
    // Forward, (1, 1) is doubled to (2, 2) and then moved by 5 to (7, 2).
    ASSERT_TRUE(Vt2dCTMPushMultiply(&scale));
    const VxV2d r = {7, 2};
    Vt2dCTMInvertPoint(&back, &r);
    EXPECT_NEAR(back.x, 1, eps);
    EXPECT_NEAR(back.y, 1, eps);
    // Unlike the multiplying push, this one replaces the top outright. The translation no longer
    // counts, and 7 inverts to 7 / 2 = 3.5.
    ASSERT_TRUE(Vt2dCTMPushMatrix(&scale));
    Vt2dCTMInvertPoint(&back, &r);
    EXPECT_NEAR(back.x, 3.5f, eps);
    Vt2dCTMPop();
    Vt2dCTMPop();
    // The device matrix sees the CTM.
    expectNear(toDevice(-5 + 4.0f / 3.0f, 1), -0.5f, 0.375f, 0);
}

TEST_F(GState, RectangleVisibility)
{
    struct Case {
        const char *name;
        VxReal rotate;
        VxReal x, y, w, h;
        VxBool visible;
    };
    // The area is 0..4/3 by 0..1. A rectangle is rejected when all four corners lie beyond the
    // same edge, so the answer can be "visible" for one that misses the area. The covering case
    // has every corner outside, yet no one edge excludes them all.
    const Case cases[] = {
        {"inside", 0, 0.1f, 0.1f, 0.2f, 0.2f, 1},
        {"partly inside", 0, -0.5f, -0.5f, 1, 1, 1},
        {"covering", 0, -1, -1, 4, 4, 1},
        {"left of the area", 0, -2, 0, 1, 1, 0},
        {"right of the area", 0, 1.5f, 0, 1, 1, 0},
        {"above", 0, 0, 1.5f, 1, 1, 0},
        {"below", 0, 0, -3, 1, 1, 0},
        // Rotated 45 degrees: a diamond centred on (-0.15, -0.15) with
        // corners (0.05, -0.15) and (-0.15, 0.05). It misses the area, but
        // no single edge has all four corners beyond it.
        {"rotated beyond a corner", 45, -0.35355f, -0.14142f, 0.28284f, 0.28284f, 1},
        // The same diamond further out: all corners lie left of the area.
        {"rotated beyond an edge", 45, -0.6f, 0.3f, 0.28284f, 0.28284f, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Rotations accumulate on the CTM, so each case has to start from identity.
        Vt2dCTMSetIdentity();
        Vt2dCTMRotate(c.rotate);
        EXPECT_EQ(Vt2dDeviceRectIsVisible(c.x, c.y, c.w, c.h), c.visible);
    }
}

TEST_F(GState, MirrorFollowsTheOrientation)
{
    // The bare device mapping flips x: 2D x runs along camera -x.
    EXPECT_EQ(Vt2dDeviceIsMirrored(), 1);
    // The transforms build on each other. Each negative scale on one axis flips the orientation
    // and a rotation keeps it, so the answers run 1, 0, 0, 1.
    Vt2dCTMScale(-1, 1);
    EXPECT_EQ(Vt2dDeviceIsMirrored(), 0);
    Vt2dCTMRotate(30);
    EXPECT_EQ(Vt2dDeviceIsMirrored(), 0);
    Vt2dCTMScale(1, -1);
    EXPECT_EQ(Vt2dDeviceIsMirrored(), 1);
}

TEST_F(GState, ClipPathOutlinesTheVisibleArea)
{
    Vt2dPath *path = Vt2dPathCreate();
    // The outline is returned in the units of the current CTM. With everything drawn twice as
    // large, the visible 4/3 by 1 area measures 4/6 by 0.5.
    Vt2dCTMScale(2, 2);
    ASSERT_EQ(Vt2dDeviceGetClipPath(path), path);
    ASSERT_EQ(_vt2dPathNodeCount(path), 5);
    EXPECT_EQ(path->closed, 1);
    const Vt2dPathNode *n = _vt2dPathNodes(path);
    // The outline starts at the far end of the x axis and runs counter-clockwise to the origin.
    // The fifth node is the closing one.
    const VxReal want[4][2] = {{4.0f / 6, 0.0f}, {4.0f / 6, 0.5f}, {0, 0.5f}, {0, 0}};
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(n[i].x, want[i][0], eps) << i;
        EXPECT_NEAR(n[i].y, want[i][1], eps) << i;
    }
    Vt2dPathDestroy(path);
}

TEST_F(GState, ToleranceInTwoDUnitsAndItsCache)
{
    // Half a pixel: (vw / pw) * 0.5 camera units, 1 / m 2D units per camera unit.
    const VxReal pixel = 1.0f / 640 * 0.5f / 0.75f;
    // The function returns the squared tolerance. Going from 0.5 to 2 pixels is a factor of 4,
    // which shows up as 16.
    EXPECT_NEAR(_vt2dDeviceGetTolerance2(), pixel * pixel, 1e-10f);
    EXPECT_TRUE(Vt2dDeviceSetTolerance(2));
    EXPECT_NEAR(_vt2dDeviceGetTolerance2(), 16 * pixel * pixel, 1e-10f);
    EXPECT_FALSE(Vt2dDeviceSetTolerance(0));
    EXPECT_FALSE(Vt2dDeviceSetTolerance(-1));
    EXPECT_FALSE(Vt2dDeviceSetLayerDepth(0));
    // The rejected values of 0 and -1 leave the last accepted tolerance in force.
    EXPECT_EQ(_vt2dState.tolerance, 2);
    Vt2dDeviceSetTolerance(0.5f);

    // A new camera leaves the cached value until a CTM change.
    const VxReal cached = _vt2dDeviceGetTolerance2();
    VxCamera *wide = makeCamera(320, 448, {0.5f, 0.375f}, vxPERSPECTIVE);
    ASSERT_TRUE(Vt2dDeviceSetCamera(wide));
    EXPECT_EQ(_vt2dDeviceGetTolerance2(), cached);
    // The matrix is already identity, but setting it still drops the cached value. A raster half
    // as wide has pixels twice as wide, hence 4 times the squared tolerance.
    Vt2dCTMSetIdentity();
    EXPECT_NEAR(_vt2dDeviceGetTolerance2(), 4 * cached, 1e-10f);
    Vt2dDeviceSetCamera(camera);
    destroyCamera(wide);
}

TEST_F(GState, ParallelLayerDepthChangesToleranceNotMapping)
{
    VxCameraSetProjection(camera, vxPARALLEL);
    Vt2dDeviceSetCamera(camera);
    Vt2dCTMSetIdentity();
    const VxReal t1 = _vt2dDeviceGetTolerance2();
    const VxV3d p1 = toDevice(0.25f, 0.75f);
    ASSERT_TRUE(Vt2dDeviceSetLayerDepth(4));
    // Discards the cached tolerance so the new depth can show. Depth 4 makes the tolerance 4 times
    // larger, 16 times when squared, while the mapped point stays where it was.
    Vt2dCTMSetIdentity();
    EXPECT_NEAR(_vt2dDeviceGetTolerance2(), 16 * t1, 1e-9f);
    const VxV3d p2 = toDevice(0.25f, 0.75f);
    EXPECT_NEAR(p1.x, p2.x, eps);
    EXPECT_NEAR(p1.y, p2.y, eps);
}

TEST_F(GState, CameraBinding)
{
    VxCamera *bare = VxCameraCreate();
    // A camera that cannot be bound is refused and the former one stays. Null also returns false,
    // but it does unbind the current camera.
    EXPECT_FALSE(Vt2dDeviceSetCamera(bare));
    EXPECT_EQ(Vt2dDeviceGetCamera(), camera);
    EXPECT_FALSE(Vt2dDeviceSetCamera(nullptr));
    EXPECT_EQ(Vt2dDeviceGetCamera(), nullptr);
    // Reopening with a camera that cannot be bound.
    Vt2dClose();
    EXPECT_FALSE(Vt2dOpen(bare));
    EXPECT_EQ(Vt2dDeviceGetCamera(), nullptr);
    // The failed open is closed as well before the next one. Opening with null then succeeds with
    // no camera bound.
    Vt2dClose();
    EXPECT_TRUE(Vt2dOpen(nullptr));
    // Leaves the library open with the fixture's camera bound, as it was when the test began.
    EXPECT_TRUE(Vt2dDeviceSetCamera(camera));
    VxCameraDestroy(bare);
}

} // namespace

} // namespace twod_gstate_test
