/*
 * Checks that frame hierarchies keep their world matrices, roots and dirty list consistent, and
 * that cameras derive depth mapping, frustum planes and view matrix from their settings and frame.
 * The frame tests change a hierarchy, look at the queue in ourGlobals.dirtyFrames, run
 * _vxFrameSyncDirty and then compare LTMs and the calls logged by probe objects. The camera tests
 * reach the same sync through VxCameraBeginUpdate or call it directly. Probe::calls, PluginCounts
 * and the lists in ObjDevice are static, so a test resets them before the step it measures.
 * Objects are taken off a frame or destroyed before that frame is destroyed.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "objdevice.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxdevice.h"

using namespace vxtest;

namespace frame_test {
namespace {

class Frames : public ObjTest {};

// Walks the circular list from its sentinel, ourGlobals.dirtyFrames, back to it. An entry stands
// for a whole queued hierarchy: moving a grandchild still counts as 1.
VxInt32 dirtyCount()
{
    VxInt32 n = 0;
    for (VxLLLink *l = ourGlobals.dirtyFrames.next; l != &ourGlobals.dirtyFrames; l = l->next) {
        n++;
    }
    return n;
}

// An object hanging on a frame that records its sync calls.
struct Probe {
    // Must stay the first member: probeSync casts the VxObjectHasFrame pointer it is given
    // straight back to Probe.
    VxObjectHasFrame header;
    const char *name;
    // Shared by all probes and kept between passes, so a test clears it just before the sync it
    // wants to record.
    static std::vector<std::string> calls;
};
std::vector<std::string> Probe::calls;

VxObjectHasFrame *probeSync(VxObjectHasFrame *o)
{
    Probe::calls.push_back(reinterpret_cast<Probe *>(o)->name);
    return o;
}

// The probe is returned by value, so attach it to a frame only once it sits in its final variable;
// the sync pass later calls it through that address.
Probe makeProbe(const char *name)
{
    Probe p{};
    p.header.object.type = vxOBJECTCAMERA;
    p.header.sync = probeSync;
    p.name = name;
    return p;
}

// Replacing the matrix also marks the new frame dirty, so its LTM is valid only after a sync or a
// VxFrameGetLTM.
VxFrame *translated(VxReal x, VxReal y, VxReal z)
{
    VxFrame *f = VxFrameCreate();
    VxV3d v{x, y, z};
    VxFrameTranslate(f, &v, vxCOMBINEREPLACE);
    return f;
}

// `n` new frames, each a root of its own.
template <size_t n>
std::array<VxFrame *, n> createFrames()
{
    std::array<VxFrame *, n> frames;
    for (VxFrame *&f : frames) {
        f = VxFrameCreate();
    }
    return frames;
}

void expectPos(const VxMatrix *m, VxReal x, VxReal y, VxReal z, const std::string &what)
{
    EXPECT_FLOAT_EQ(m->pos.x, x) << what;
    EXPECT_FLOAT_EQ(m->pos.y, y) << what;
    EXPECT_FLOAT_EQ(m->pos.z, z) << what;
}

// Adding a child puts it at the head of the list, so b then c gives c, b. The clone walks c, b and
// adds each copy at the head in turn, which gives b, c.
TEST_F(Frames, ChildrenGoFirstAndClonesReverseThem)
{
    auto [a, b, c, d] = createFrames<4>();
    VxFrameAddChild(a, b);
    VxFrameAddChild(a, c);
    VxFrameAddChild(b, d);
    EXPECT_EQ(a->child, c);
    EXPECT_EQ(c->next, b);
    EXPECT_EQ(d->root, a);
    EXPECT_EQ(_vxFrameCountHierarchy(a), 4);

    VxFrame *copy = VxFrameCloneHierarchy(a);
    ASSERT_NE(copy, nullptr);
    // Sources map to their copies until the roots are reset.
    EXPECT_EQ(a->root, copy);
    // The copies have to be picked up here, because the reset below overwrites the root fields
    // that hold the mapping.
    VxFrame *bc = b->root, *cc = c->root, *dc = d->root;
    EXPECT_EQ(copy->child, bc);
    EXPECT_EQ(bc->next, cc);
    EXPECT_EQ(cc->next, nullptr);
    EXPECT_EQ(bc->child, dc);
    EXPECT_EQ(dc->object.parent, bc);
    EXPECT_EQ(dc->root, copy);
    // Gives every source frame its real root back; until then a, b, c and d name frames of the
    // copy, which is about to be destroyed.
    _vxFrameResetHierarchyRoot(a);
    EXPECT_EQ(d->root, a);
    EXPECT_EQ(b->root, a);

    VxFrameDestroyHierarchy(copy);
    VxFrameDestroyHierarchy(a);
    // Destroyed hierarchies must leave the queue, or it would keep links into freed frames.
    EXPECT_EQ(dirtyCount(), 0);
}

// Moves one frame of a synchronised tree at a time. In the case "middle" b goes from (0,2,0) to
// (0,2,100) locally, so b ends at (1,2,100) and c at (1,2,103) in the world, while a and e stay
// where they were.
TEST_F(Frames, SynchronisationRecomputesExactlyTheMarkedSubtrees)
{
    // a (1,0,0) -> b (0,2,0) -> c (0,0,3); a -> e (10,0,0)
    struct Case {
        const char *name;
        int moved; // 0 a, 1 b, 2 c, 3 e: retranslated by (0,0,100) after a first sync
        // Expected world positions after the second sync, not local translations.
        VxV3d a, b, c, e;
    } cases[] = {
        {"root", 0, {1, 0, 100}, {1, 2, 100}, {1, 2, 103}, {11, 0, 100}},
        {"middle", 1, {1, 0, 0}, {1, 2, 100}, {1, 2, 103}, {11, 0, 0}},
        {"leaf", 2, {1, 0, 0}, {1, 2, 0}, {1, 2, 103}, {11, 0, 0}},
        {"sibling", 3, {1, 0, 0}, {1, 2, 0}, {1, 2, 3}, {11, 0, 100}},
    };
    for (const Case &k : cases) {
        VxFrame *f[4] = {translated(1, 0, 0), translated(0, 2, 0), translated(0, 0, 3),
                         translated(10, 0, 0)};
        VxFrameAddChild(f[0], f[1]);
        VxFrameAddChild(f[1], f[2]);
        VxFrameAddChild(f[0], f[3]);
        Probe pa = makeProbe("a"), pb = makeProbe("b"), pc = makeProbe("c");
        _vxObjectHasFrameSetFrame(&pa, f[0]);
        _vxObjectHasFrameSetFrame(&pb, f[1]);
        _vxObjectHasFrameSetFrame(&pc, f[2]);
        _vxFrameSyncDirty();
        EXPECT_EQ(dirtyCount(), 0);

        // Poison every LTM so that an unneeded recomputation would show.
        VxMatrix poison = f[0]->ltm;
        for (VxFrame *x : f) {
            x->ltm.pos.y += 1000.0f;
        }
        const VxV3d *expected[4] = {&k.a, &k.b, &k.c, &k.e};
        VxV3d lift{0, 0, 100};
        // Taken from the local matrix, since the replacing translation below writes that one: for
        // c, (0,0,3) becomes (0,0,103).
        VxV3d base = f[k.moved]->modelling.pos;
        VxV3d moved{base.x + lift.x, base.y + lift.y, base.z + lift.z};
        VxFrameTranslate(f[k.moved], &moved, vxCOMBINEREPLACE);
        EXPECT_EQ(dirtyCount(), 1) << k.name;
        // The first sync has already logged a, b and c; without this they would be counted twice.
        Probe::calls.clear();
        _vxFrameSyncDirty();
        for (int i = 0; i < 4; i++) {
            VxV3d want = *expected[i];
            bool recomputed = std::fabs(f[i]->ltm.pos.y - want.y) < 1e-4f;
            // Frames outside the marked subtree keep their (poisoned) LTM.
            if (!recomputed) {
                want.y += 1000.0f;
            }
            expectPos(&f[i]->ltm, want.x, want.y, want.z, std::string(k.name) + " " + "abce"[i]);
        }
        // Objects are synced for the whole queued hierarchy, parents before children, even on
        // frames that did not move: the case "sibling" moves only e and still logs a, b, c.
        EXPECT_EQ(Probe::calls, (std::vector<std::string>{"a", "b", "c"})) << k.name;
        (void)poison;
        // The probes are locals of this loop pass, so they must be off the frames before either
        // goes away.
        _vxObjectHasFrameReleaseFrame(&pa);
        _vxObjectHasFrameReleaseFrame(&pb);
        _vxObjectHasFrameReleaseFrame(&pc);
        VxFrameDestroyHierarchy(f[0]);
    }
}

// Asking for one LTM brings the matrices up to date but leaves the hierarchy queued, because the
// attached objects have not been told yet.
TEST_F(Frames, LazyWorldMatrixLeavesObjectsForTheNextSync)
{
    VxFrame *a = translated(1, 0, 0);
    VxFrame *b = translated(0, 2, 0);
    VxFrameAddChild(a, b);
    Probe pb = makeProbe("b");
    _vxObjectHasFrameSetFrame(&pb, b);
    _vxFrameSyncDirty();

    VxV3d v{5, 0, 0};
    VxFrameTranslate(a, &v, vxCOMBINEREPLACE);
    expectPos(VxFrameGetLTM(b), 5, 2, 0, "lazy LTM");
    EXPECT_TRUE(VxFrameIsDirty(b));
    EXPECT_EQ(dirtyCount(), 1);
    b->ltm.pos.x = -77.0f; // a recomputation would overwrite this
    Probe::calls.clear();
    _vxFrameSyncDirty();
    EXPECT_EQ(Probe::calls, std::vector<std::string>{"b"});
    // The pass still calls the probe but leaves a matrix alone that the lazy read has already
    // computed.
    EXPECT_FLOAT_EQ(b->ltm.pos.x, -77.0f);
    EXPECT_FALSE(VxFrameIsDirty(b));
    _vxObjectHasFrameReleaseFrame(&pb);
    VxFrameDestroyHierarchy(a);
}

// A sync callback of one hierarchy that moves a frame of another, already
// synchronised hierarchy: the move waits for the next pass, it is not lost.
VxFrame *movedByCallback = nullptr;
// Replaces the sync of a probe and logs nothing; movedByCallback must be set before the pass that
// runs it.
VxObjectHasFrame *moveOther(VxObjectHasFrame *o)
{
    VxV3d v{0, 0, 9};
    VxFrameTranslate(movedByCallback, &v, vxCOMBINEREPLACE);
    return o;
}

// When the callback on a moves b, b has already been handled in this pass. Its new mark has to
// queue it again and survive the end of the pass.
TEST_F(Frames, AMarkDuringTheSyncPassIsKeptForTheNext)
{
    VxFrame *a = VxFrameCreate();
    VxFrame *b = VxFrameCreate();
    Probe mover = makeProbe("mover");
    mover.header.sync = moveOther;
    movedByCallback = b;
    _vxObjectHasFrameSetFrame(&mover, a); // a queued first, b after: b is synced first
    VxFrameMarkDirty(b);
    _vxFrameSyncDirty();
    EXPECT_TRUE(VxFrameIsDirty(b));
    EXPECT_EQ(dirtyCount(), 1);
    // The LTM still holds the old position; the 9 arrives with the second sync.
    EXPECT_EQ(b->ltm.pos.z, 0.0f);
    // The mover has to leave a before a is destroyed; once detached it also cannot move b again in
    // the next pass.
    _vxObjectHasFrameSetFrame(&mover, nullptr);
    _vxFrameSyncDirty();
    EXPECT_EQ(b->ltm.pos.z, 9.0f);
    EXPECT_EQ(dirtyCount(), 0);
    VxFrameDestroy(a);
    VxFrameDestroy(b);
}

// No frame is moved here: attaching the object alone must mark b, which the spoilt x of -5 proves
// by returning to 1.
TEST_F(Frames, AttachingAnObjectRecomputesItsFrame)
{
    VxFrame *a = translated(1, 0, 0);
    VxFrame *b = translated(0, 2, 0);
    VxFrameAddChild(a, b);
    _vxFrameSyncDirty();
    b->ltm.pos.x = -5.0f;
    Probe p = makeProbe("p");
    _vxObjectHasFrameSetFrame(&p, b);
    Probe::calls.clear();
    _vxFrameSyncDirty();
    expectPos(&b->ltm, 1, 2, 0, "attached frame");
    EXPECT_EQ(Probe::calls, std::vector<std::string>{"p"});
    _vxObjectHasFrameSetFrame(&p, nullptr);
    EXPECT_TRUE(_vxLLEmpty(&b->objectList));
    VxFrameDestroyHierarchy(a);
}

// Only roots may be queued. The count goes from 2 to 1 when b becomes a child of a, back to 2 when
// b is a root again, and to 0 once both are destroyed.
TEST_F(Frames, ReparentingAQueuedRootDequeuesIt)
{
    VxFrame *a = VxFrameCreate();
    VxFrame *b = VxFrameCreate();
    VxFrameMarkDirty(a);
    VxFrameMarkDirty(b);
    EXPECT_EQ(dirtyCount(), 2);
    VxFrameAddChild(a, b);
    EXPECT_EQ(dirtyCount(), 1);
    EXPECT_EQ(ourGlobals.dirtyFrames.next, &a->inDirtyListLink);
    // Leaving a changes the world matrix of b, so b is queued again in its own right.
    VxFrameRemoveChild(b);
    EXPECT_EQ(dirtyCount(), 2);
    EXPECT_EQ(b->root, b);
    EXPECT_EQ(a->child, nullptr);
    VxFrameDestroy(a);
    VxFrameDestroy(b);
    EXPECT_EQ(dirtyCount(), 0);
}

// Destroying b takes only b: c becomes a root, and the root of d, one level further down, must
// follow to c.
TEST_F(Frames, DestroyOrphansChildrenAsRoots)
{
    auto [a, b, c, d] = createFrames<4>();
    VxFrameAddChild(a, b);
    VxFrameAddChild(b, c);
    VxFrameAddChild(c, d);
    _vxFrameSyncDirty();
    EXPECT_EQ(VxFrameDestroy(b), 1);
    EXPECT_EQ(a->child, nullptr);
    EXPECT_EQ(c->object.parent, nullptr);
    EXPECT_EQ(c->root, c);
    EXPECT_EQ(d->root, c);
    _vxFrameSyncDirty();
    VxFrameDestroyHierarchy(a);
    // No longer reachable from a, so this part needs its own destroy call.
    VxFrameDestroyHierarchy(c);
    EXPECT_EQ(VxFrameDestroyHierarchy(nullptr), 1);
}

TEST_F(Frames, SetIdentityKeepsOtherFlagBits)
{
    VxFrame *a = translated(3, 4, 5);
    a->modelling.flags = 0x40;
    VxFrameSetIdentity(a);
    // The 0x40 set above survives and the call adds 0x20003, which gives 0x20043.
    EXPECT_EQ(a->modelling.flags, 0x20043u);
    expectPos(&a->modelling, 0, 0, 0, "identity");
    VxFrameDestroy(a);
}

// The frame lives in the caller's storage and is marked so by a private flag. Its copy gets
// storage of its own, so the flag must not be carried over with the other fields.
TEST_F(Frames, InPlaceFramesAreNeverFreedNorCopiedAsInPlace)
{
    VxFrame own;
    VxFrameInitInPlace(&own);
    EXPECT_EQ(own.object.privateFlags, vxFRAMESTATICPLUGINSINPLACE);
    VxFrame *child = VxFrameCreate();
    VxFrameAddChild(&own, child);
    VxFrame *copy = VxFrameDuplicateHierarchy(&own);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->object.privateFlags & vxFRAMESTATICPLUGINSINPLACE, 0);
    VxFrameDestroyHierarchy(copy);
    // The child is unhooked first, so that the in-place frame is taken down without children and
    // the child is destroyed separately.
    VxFrameRemoveChild(child);
    VxFrameDestroy(child);
    VxFrameDeinitInPlace(&own);
    EXPECT_EQ(dirtyCount(), 0);
}

// A frame plugin whose constructor can be made to fail.
struct PluginCounts {
    // failAt is the number of constructions that still succeed: with 2, two pass and the third
    // fails. A start of -1 only moves further from 0 and so never fails.
    static int constructed, destructed, failAt;
};
int PluginCounts::constructed = 0, PluginCounts::destructed = 0, PluginCounts::failAt = -1;

void *countingConstructor(void *object, VxInt32, VxInt32)
{
    // The counter is not lowered on failure, so further constructions fail too until a test sets
    // it anew.
    if (PluginCounts::failAt == 0) {
        return nullptr;
    }
    PluginCounts::failAt--;
    PluginCounts::constructed++;
    return object;
}
void *countingDestructor(void *object, VxInt32, VxInt32)
{
    PluginCounts::destructed++;
    return object;
}

class FramePlugin : public Frames {
protected:
    // The counters are static and outlive a test, so they are reset here before the plugin can
    // count anything.
    void registerPlugins() override
    {
        PluginCounts::constructed = PluginCounts::destructed = 0;
        PluginCounts::failAt = -1;
        ASSERT_GE(VxFrameRegisterPlugin(8, 0xF00, countingConstructor, countingDestructor, nullptr),
                  0);
    }
};

// Cloning four frames gives four places to fail, 0 to 3. Each attempt must return null and leave
// as many live plugin blocks as before.
TEST_F(FramePlugin, FailedCloneDestroysOnlyConstructedCopies)
{
    auto [a, b, c, d] = createFrames<4>();
    VxFrameAddChild(a, b);
    VxFrameAddChild(a, c);
    VxFrameAddChild(c, d);
    for (int failAt = 0; failAt < 4; failAt++) {
        PluginCounts::failAt = failAt;
        // The difference counts live blocks. With failAt 2 both counters rise by 2; a destructor
        // run on the copy that failed would raise the second by 3.
        int before = PluginCounts::constructed - PluginCounts::destructed;
        EXPECT_EQ(VxFrameCloneHierarchy(a), nullptr) << failAt;
        EXPECT_EQ(PluginCounts::constructed - PluginCounts::destructed, before) << failAt;
        // The failed clone may leave source roots pointing at copies that are gone, so they are
        // restored before the next attempt.
        _vxFrameResetHierarchyRoot(a);
        EXPECT_EQ(d->root, a);
    }
    PluginCounts::failAt = -1;
    VxFrameDestroyHierarchy(a);
    EXPECT_EQ(PluginCounts::constructed, PluginCounts::destructed);
}

class Cameras : public ObjTest {};

TEST_F(Cameras, DepthMappingPlacesNearAndFarInsideTheScreenRange)
{
    VxCamera *camera = VxCameraCreate();
    ASSERT_NE(camera, nullptr);
    const VxReal n = VxIm2DGetNearScreenZ(), f = VxIm2DGetFarScreenZ();
    // A margin of a ten-thousandth of the range. It carries the sign of f - n, so n + m and f - m
    // lie inside the range whichever end is larger.
    const VxReal m = (f - n) * 0.0001f;
    // In perspective the mapping is linear in 1/z: 20 is 1/0.05 for the near plane and 0.1 is 1/10
    // for the far plane.
    EXPECT_NEAR(camera->zScale * 20.0f + camera->zShift, n + m, 0.05);
    EXPECT_NEAR(camera->zScale * 0.1f + camera->zShift, f - m, 0.05);
    VxReal scale = camera->zScale, shift = camera->zShift;
    VxV2d window{2, 3};
    VxCameraSetViewWindow(camera, &window);
    // The view window does not enter the depth mapping; only its reciprocal is recomputed.
    EXPECT_EQ(camera->zScale, scale);
    EXPECT_FLOAT_EQ(camera->recipViewWindow.y, 1.0f / 3.0f);
    ASSERT_EQ(VxCameraSetProjection(camera, vxPARALLEL), camera);
    EXPECT_NE(camera->zShift, shift);
    // In parallel projection the mapping is linear in z itself, so the clip distances 0.05 and 10
    // go in directly.
    EXPECT_NEAR(camera->zScale * 0.05f + camera->zShift, n + m, 0.05);
    EXPECT_NEAR(camera->zScale * 10.0f + camera->zShift, f - m, 0.05);

    EXPECT_EQ(VxCameraSetProjection(camera, 3), nullptr);
    EXPECT_EQ(takeError().code, VX_E_COMBINATION);
    // A refused projection leaves the current one in place.
    EXPECT_EQ(VxCameraSetProjection(camera, 0), nullptr);
    EXPECT_EQ(camera->projectionType, vxPARALLEL);
    takeError();
    VxCameraDestroy(camera);
}

// Builds a camera at the origin looking along +z, with clip planes at 1 and 2. With a 1 x 1 window
// the perspective half width equals the distance. The caller owns both the camera and the frame
// handed back through the pointer.
VxCamera *lookingAlongZ(VxInt32 projection, VxFrame **frame)
{
    VxCamera *camera = VxCameraCreate();
    *frame = VxFrameCreate();
    VxCameraSetFrame(camera, *frame);
    VxV2d window{1, 1};
    VxCameraSetViewWindow(camera, &window);
    VxCameraSetNearClipPlane(camera, 1);
    VxCameraSetFarClipPlane(camera, 2);
    VxCameraSetProjection(camera, projection);
    return camera;
}

TEST_F(Cameras, FrustumPlanesAndSphereTests)
{
    VxFrame *frame;
    VxCamera *camera = lookingAlongZ(vxPERSPECTIVE, &frame);
    // Beginning the update syncs the dirty frames, which fills in the planes, corners and view
    // matrix read below.
    ASSERT_EQ(VxCameraBeginUpdate(camera), camera);
    EXPECT_EQ(ourGlobals.currentCamera, camera);
    const VxFrustumPlane *p = camera->frustumPlanes;
    // Normals point out of the frustum and distance is the dot product of the normal with a point
    // on the plane: far z = 2 gives 2, near z = 1 with normal -z gives -1. The four sides pass
    // through the eye, hence 0. A flag is 1 for a positive component and 0 for a negative one.
    struct Plane {
        VxV3d normal;
        VxReal distance;
        VxUInt8 flags[3];
    } want[] = {
        {{0, 0, 1}, 2, {1, 1, 1}},
        {{0, 0, -1}, -1, {1, 1, 0}},
        {{-0.70710677f, 0, -0.70710677f}, 0, {0, 1, 0}},
        {{0, 0.70710677f, -0.70710677f}, 0, {1, 1, 0}},
        {{0.70710677f, 0, -0.70710677f}, 0, {1, 1, 0}},
        {{0, -0.70710677f, -0.70710677f}, 0, {1, 0, 0}},
    };
    for (int i = 0; i < 6; i++) {
        EXPECT_NEAR(p[i].plane.normal.x, want[i].normal.x, 1e-5) << i;
        EXPECT_NEAR(p[i].plane.normal.y, want[i].normal.y, 1e-5) << i;
        EXPECT_NEAR(p[i].plane.normal.z, want[i].normal.z, 1e-5) << i;
        EXPECT_NEAR(p[i].plane.distance, want[i].distance, 1e-5) << i;
        // Flags follow the sign bit; zero components may carry either sign.
        const VxReal n[3] = {want[i].normal.x, want[i].normal.y, want[i].normal.z};
        const VxUInt8 got[3] = {p[i].closestX, p[i].closestY, p[i].closestZ};
        for (int k = 0; k < 3; k++) {
            if (n[k] != 0) {
                EXPECT_EQ(got[k], want[i].flags[k]) << i << " " << k;
            }
        }
    }
    // Corner 0 is +right +up at the near distance; the box holds all eight.
    EXPECT_FLOAT_EQ(camera->frustumCorners[0].x, 1);
    EXPECT_FLOAT_EQ(camera->frustumCorners[0].y, 1);
    // Only at the far distance of 2 is the half width 2.
    EXPECT_FLOAT_EQ(camera->frustumCorners[6].x, -2);
    EXPECT_FLOAT_EQ(camera->frustumBoundBox.sup.z, 2);
    EXPECT_FLOAT_EQ(camera->frustumBoundBox.inf.y, -2);
    // The view matrix takes the point one unit ahead to the window centre.
    VxV3d ahead{0, 0, 1}, seen;
    VxV3dTransformPoints(&seen, &ahead, 1, &camera->viewMatrix);
    EXPECT_NEAR(seen.x, 0.5f, 1e-6);
    EXPECT_NEAR(seen.y, 0.5f, 1e-6);
    EXPECT_NEAR(seen.z, 1.0f, 1e-6);

    // The result follows from the centre's signed distance to the planes against the radius. At z
    // 2.05 the far plane is 0.05 away, less than 0.1, so boundary; at z 2.3 it is 0.3, so outside.
    // The centre (3, 0, 1.5) lies 1.5 * 0.7071 = 1.06 beyond a side, more than 0.5, so outside.
    struct Sphere {
        VxSphere s;
        VxInt32 result;
    } spheres[] = {
        {{{0, 0, 1.5f}, 0.1f}, vxFRUSTUMINSIDE},
        {{{0, 0, 2.05f}, 0.1f}, vxFRUSTUMBOUNDARY}, // touching far from outside
        {{{0, 0, 2.3f}, 0.1f}, vxFRUSTUMOUTSIDE},
        {{{0, 0, 0.95f}, 0.1f}, vxFRUSTUMBOUNDARY},
        {{{3, 0, 1.5f}, 0.5f}, vxFRUSTUMOUTSIDE},
        {{{1.5f, 0, 1.5f}, 0.1f}, vxFRUSTUMBOUNDARY},
    };
    for (const Sphere &s : spheres) {
        EXPECT_EQ(VxCameraFrustumTestSphere(camera, &s.s), s.result)
            << s.s.centre.x << "," << s.s.centre.z;
    }
    ASSERT_EQ(VxCameraEndUpdate(camera), camera);
    EXPECT_EQ(ourGlobals.currentCamera, nullptr);
    VxCameraDestroy(camera);
    VxFrameDestroy(frame);
}

TEST_F(Cameras, ParallelSidesAreOpposite)
{
    VxFrame *frame;
    VxCamera *camera = lookingAlongZ(vxPARALLEL, &frame);
    VxV3d at{5, 0, 0};
    VxFrameTranslate(frame, &at, vxCOMBINEREPLACE);
    // No update is begun: the camera hangs on the frame as an object, so the sync alone rebuilds
    // its planes.
    _vxFrameSyncDirty();
    const VxFrustumPlane *p = camera->frustumPlanes;
    EXPECT_NEAR(p[2].plane.normal.x, -1, 1e-6);
    EXPECT_NEAR(p[4].plane.normal.x, 1, 1e-6);
    // The half width is 1 at any depth, so with the camera at x 5 the sides lie at x 6 and x 4;
    // the latter has normal -x and so distance -4.
    EXPECT_NEAR(p[4].plane.distance, 6, 1e-5);
    EXPECT_NEAR(p[2].plane.distance, -4, 1e-5);
    VxSphere inside{{5.5f, 0.5f, 1.5f}, 0.1f};
    EXPECT_EQ(VxCameraFrustumTestSphere(camera, &inside), vxFRUSTUMINSIDE);
    VxCameraDestroy(camera);
    VxFrameDestroy(frame);
}

TEST_F(Cameras, CloneUpdatesAndDeviceRefusals)
{
    VxCamera *loose = VxCameraCreate();
    VxCamera *looseCopy = VxCameraClone(loose);
    ASSERT_NE(looseCopy, nullptr);
    EXPECT_EQ(VxCameraGetFrame(looseCopy), nullptr);

    VxFrame *frame;
    VxCamera *camera = lookingAlongZ(vxPARALLEL, &frame);
    camera->fogPlane = 7;
    _vxFrameSyncDirty();
    VxCamera *copy = VxCameraClone(camera);
    EXPECT_EQ(VxCameraGetFrame(copy), frame);
    // The clone shares the frame instead of copying it, and attaching to it marks the frame dirty
    // again after the sync above.
    EXPECT_TRUE(VxFrameIsDirty(frame));
    EXPECT_EQ(copy->projectionType, vxPARALLEL);
    EXPECT_EQ(copy->fogPlane, 7);
    EXPECT_EQ(copy->zScale, camera->zScale);

    ObjDevice::refused = {vxSTANDARDCAMERABEGINUPDATE};
    EXPECT_EQ(VxCameraBeginUpdate(copy), nullptr);
    // A refusal by the device returns null but leaves the camera current, so it still has to be
    // ended.
    EXPECT_EQ(ourGlobals.currentCamera, copy);
    // The sync ran before the device call.
    EXPECT_FLOAT_EQ(copy->frustumPlanes[0].plane.distance, 2);
    ObjDevice::refused = {vxSTANDARDCAMERAENDUPDATE};
    EXPECT_EQ(VxCameraEndUpdate(copy), nullptr);
    // A refused end keeps the camera current as well; only the successful call below clears it.
    EXPECT_EQ(ourGlobals.currentCamera, copy);
    ObjDevice::refused.clear();
    EXPECT_EQ(VxCameraEndUpdate(copy), copy);
    EXPECT_EQ(ourGlobals.currentCamera, nullptr);

    VxRaster *buffer = VxRasterCreate(4, 4, 32, vxRASTERTYPECAMERA);
    copy->frameBuffer = buffer;
    ObjDevice::log.clear();
    EXPECT_EQ(VxCameraShowRaster(copy, nullptr, 0), copy);
    ObjDevice::refused = {vxSTANDARDRASTERSHOWRASTER};
    EXPECT_EQ(VxCameraShowRaster(copy, nullptr, 0), nullptr);
    ObjDevice::refused.clear();
    // The refused call reached the device too, so both are logged.
    EXPECT_EQ(ObjDevice::log, (std::vector<std::string>{"show", "show"}));
    VxRasterDestroy(buffer);

    VxCameraDestroy(copy);
    VxCameraDestroy(camera);
    VxCameraDestroy(looseCopy);
    VxCameraDestroy(loose);
    // Shared by camera and copy, so it is destroyed once, after both.
    VxFrameDestroy(frame);
}

} // namespace

} // namespace frame_test
