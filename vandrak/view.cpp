/*
 * Sets up a camera's view for a frame, sends its state to the renderer and draws the deferred
 * objects. Create must come first, since it allocates the buckets that Begin clears. Begin updates
 * the camera, unprojects two screen rectangles into world-space cones and resets the deferred
 * lists; Select then uploads the matrix Begin copied. Objects linked into the lists after Begin
 * are drawn by End, through gViewDeferHooks.
 */
#include "view.h"

#include <cmath>
#include <cstring>

#include "Ps2/renderer.h"
#include "Ps2/stddraw.h"
#include "camera.h"
#include "gamedata.h"
#include "ps2/vif.h"

using MathLib::Matrix;
using MathLib::Vec4f;

TViewDeferHooks gViewDeferHooks;

namespace {

struct P3 {
    float x, y, z;
};
P3 Sub(const P3& a, const P3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 Cross(const P3& a, const P3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(const P3& a, const P3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A plane in camera space taken to world space by the camera's placement.
Vec4f ToWorld(const P3& n, float d, const Matrix& placement) {
    // The normal is only rotated, which keeps its length as long as the placement has no scale.
    P3 w{0, 0, 0};
    for (int j = 0; j < 3; ++j)
        (&w.x)[j] = n.x * placement.m[0][j] + n.y * placement.m[1][j] + n.z * placement.m[2][j];
    // Moving the plane by the camera position changes d. With no rotation, a camera at z = 10 and
    // the plane (0, 0, -1), d = 100, the result is 100 + 10 = 110, which is zero at world z = 110.
    const P3 t{placement.m[3][0], placement.m[3][1], placement.m[3][2]};
    return {w.x, w.y, w.z, d - Dot(t, w)};
}

// The cone through the screen rectangle cx ± hw, cy ± hh, and a far plane.
void BuildCone(const Matrix& inverse, const Matrix& placement, float hw, float hh, float far,
               TViewPlanes& planes, viewconecomponents& cone) {
    P3 c[2][2][2];  // [x][y][near/far]
    for (int ix = 0; ix < 2; ++ix)
        for (int iy = 0; iy < 2; ++iy)
            for (int iz = 0; iz < 2; ++iz) {
                // Screen space is centred on 2048. Unprojecting each corner at two depths gives
                // two points on its edge of the cone.
                const float s[4] = {2048.0f + (ix ? hw : -hw), 2048.0f + (iy ? hh : -hh),
                                    iz ? 2048.0f : 1024.0f, 1.0f};
                float o[4] = {0, 0, 0, 0};
                for (int j = 0; j < 4; ++j)
                    for (int k = 0; k < 4; ++k) o[j] += s[k] * inverse.m[k][j];
                // The inverse projection leaves a w other than 1, so the divide is needed to get
                // camera-space points.
                c[ix][iy][iz] = {o[0] / o[3], o[1] / o[3], o[2] / o[3]};
            }
    // The mean of the eight corners lies between the sides and serves to decide which way each
    // normal must face.
    P3 inside{0, 0, 0};
    for (auto& a : c)
        for (auto& b : a)
            for (auto& p : b) inside = {inside.x + p.x / 8, inside.y + p.y / 8, inside.z + p.z / 8};
    // Four sides, each through an edge of both corner sets.
    const P3* sides[4][3] = {{&c[0][0][0], &c[0][1][0], &c[0][0][1]},
                             {&c[1][0][0], &c[1][1][0], &c[1][0][1]},
                             {&c[0][0][0], &c[1][0][0], &c[0][0][1]},
                             {&c[0][1][0], &c[1][1][0], &c[0][1][1]}};
    for (int k = 0; k < 4; ++k) {
        const P3& a = *sides[k][0];
        P3 n = Cross(Sub(*sides[k][1], a), Sub(*sides[k][2], a));
        const float len = std::sqrt(Dot(n, n));
        // A rectangle of no width or height gives a zero normal; the test avoids dividing by it.
        if (len > 0) n = {n.x / len, n.y / len, n.z / len};
        float d = -Dot(n, a);
        // Flipping the normal and d together keeps the same plane but makes distances positive on
        // the inner side, as the Classify methods expect.
        if (Dot(n, inside) + d < 0) n = {-n.x, -n.y, -n.z}, d = -d;
        planes.mPlanes[k] = ToWorld(n, d, placement);
    }
    // Camera depth grows along +z, so -z + far is positive up to the far distance. This plane sits
    // in slot 4, beyond mCount and outside the four mask bits.
    planes.mPlanes[4] = ToWorld({0, 0, -1}, far, placement);
    planes.mCount = 4;
    planes.mMask = 15;
    for (int k = 0; k < 4; ++k) {
        cone.mRows[0][k] = planes.mPlanes[k].x;
        cone.mRows[1][k] = planes.mPlanes[k].y;
        cone.mRows[2][k] = planes.mPlanes[k].z;
        cone.mRows[3][k] = planes.mPlanes[k].w;
    }
    cone.mFar = planes.mPlanes[4];
    cone.mMask = 15;
}

// The smallest signed distance from the sphere's centre to the four side planes; mFar is not
// tested.
float MinDistance(const viewconecomponents& c, const Vec4f& s) {
    float m = 0;
    for (int k = 0; k < 4; ++k) {
        const float d = c.mRows[0][k] * s.x + c.mRows[1][k] * s.y + c.mRows[2][k] * s.z + c.mRows[3][k];
        m = k == 0 || d < m ? d : m;
    }
    return m;
}

}  // namespace

// With radius 2, a distance of -3 is outside, while -1 still touches and gives kInside.
int viewconecomponents::ClassifyIn(const Vec4f& sphere) const {
    return MinDistance(*this, sphere) < -sphere.w ? kOutside : kInside;
}

// With radius 2, a distance of 3 is inside and 1 gives kClip. A sphere wholly outside also gives
// kClip, so only ClassifyIn can reject it.
int viewconecomponents::ClassifyOut(const Vec4f& sphere) const {
    return MinDistance(*this, sphere) >= sphere.w ? kInside : kClip;
}

TView::TView() = default;

void TView::Create(TBufferSet* target, TCamera* camera) {
    mTarget = target;
    mCamera = camera;
    mCamera->Setup();
    mBuckets = new baseobjbase*[kBuckets]();
    mBucketsEnd = mBuckets + kBuckets;
    mFlags = 0;
}

void TView::Begin(TRenderer* r) {
    mCamera->Update();
    mWorldToScreen = mCamera->mWorldToScreen;
    mProjection = mCamera->mProjection;
    // From here mProjection maps screen to camera space, which BuildCone needs; the scale below
    // therefore reads the camera's own matrix.
    mProjection.SelfInvert();
    const float w = float(mTarget->mWidth), h = float(mTarget->mHeight);
    const float d = mCamera->mDistance;
    const Matrix& placement = mCamera->mPlacement;
    // The guard rectangle reaches 3w from the centre where the screen reaches w / 2, six times as
    // far, and its far plane is pushed out too: d = 1000 gives 1350.
    BuildCone(mProjection, placement, 3.0f * w, 3.0f * h, d * 1.2f + 150.0f, mGuardPlanes, mGuardCone);
    BuildCone(mProjection, placement, w / 2, h / 2, d, mScreenPlanes, mScreenCone);
    const Vec4f f = placement.GetRow(2), p = placement.GetRow(3);
    // The dot product of this row with (point, 1) is the depth along the camera's forward axis,
    // zero at the camera itself.
    mDepthRow = Vec4f(f.x, f.y, f.z, -(f.x * p.x + f.y * p.y + f.z * p.z));
    mCameraPosition = p;
    mFarDistance = d;
    if (!(mFlags & kOwnProjectionScale))
        mProjectionScale =
            std::sqrt(std::fabs(mCamera->mProjection.m[0][0]) * std::fabs(mCamera->mProjection.m[1][1]));
    // Depths from -50 to d spread over the buckets. With d = 949 the scale is 0.255, so depth 0
    // falls in bucket 12 and depth 949 in 254.
    mBucketOffset = 50.0f;
    mBucketScale = 255.0f / (d + 50.0f + 1.0f);
    std::memset(mBuckets, 0, sizeof(baseobjbase*) * kBuckets);
    mFirstPass = mLastPass = nullptr;
    r->SetView(this);
}

// Depths beyond either end share the first or last bucket, so the index is valid for mBuckets.
int TView::BucketIndex(float depth) const {
    const int i = int((depth + mBucketOffset) * mBucketScale);
    return i < 0 ? 0 : i > kBuckets - 1 ? kBuckets - 1 : i;
}

void TView::Select(TRenderer* r) {
    mTarget->Select(r);
    TPacketBuffer& p = r->mPacket;
    p.OpenCnt();
    p.Put32(ps2::vif::Stcycl(4, 4));
    p.Put32(ps2::vif::Unpack(ps2::vif::kV4_32, 4, kVu1WorldToScreen));
    p.PutBytes(&mWorldToScreen, sizeof mWorldToScreen);
    if (r == GameData.mRenderer || GameData.mRenderer == nullptr) {
        p.Put32(ps2::vif::Stcycl(4, 4));
        p.Put32(ps2::vif::Unpack(ps2::vif::kV4_32, 1, kVu1JumpVector));
        p.PutQ(0, 0);
    }
    r->mTestMode = eTest3D;
    p.Put32(vifcode::kFlusha);
    // DIRECT data starts on a quadword.
    while (p.Used() % 16 != 12 && !p.mFull) p.Put32(vifcode::kNop);
    // The padding stops 12 bytes into a quadword, leaving one word before the boundary. From 20
    // bytes used, two NOPs reach 28. A full buffer ends the loop too.
    p.AdHeader(1);
    p.Ad(r->mTest[eTest3D], ps2::gs::reg::TEST_1);
    p.Close();
}

// The recorded modes and the registers sent must change together, or later mode checks would
// compare against stale state. This happens even when no hooks are set.
void TView::End(TRenderer* r) {
    r->mAlphaMode = eAlphaBlend;
    r->mTestMode = eTestAlpha60;
    r->mZMode = eZWrite;
    const u64 pairs[] = {r->mAlpha[eAlphaBlend], ps2::gs::reg::ALPHA_1, r->mTest[eTestAlpha60],
                         ps2::gs::reg::TEST_1,   r->mZbuf[eZWrite],     ps2::gs::reg::ZBUF_1};
    r->mPacket.AdBlock(pairs, 3);
    if (!gViewDeferHooks.DeferredDraw || !gViewDeferHooks.Next) return;
    auto drawList = [&](baseobjbase* o) {
        // Next runs after DeferredDraw, so drawing must leave the object's link intact.
        for (; o; o = gViewDeferHooks.Next(o)) gViewDeferHooks.DeferredDraw(o, r);
    };
    drawList(mFirstPass);
    // Higher buckets hold greater depths, so counting down draws the farthest first.
    for (int b = kBuckets - 1; b >= 0; --b) drawList(mBuckets[b]);
    drawList(mLastPass);
}
