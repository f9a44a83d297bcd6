// Steps of the default atomic and sector set-ups that other pipes' set-up
// callbacks reuse: morph data, dirty flags, transforms, frustum clip tests
// and material-colour modulation.
#include "plcore/vxengine.h"
#include "ps2all.h"
#include "skydevice.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vpworld.h"
#include "vxcamera.h"

namespace {

// Small set-up steps that fill a mesh record, transform or clip result from an atomic or sector
// and the engine's current camera and world. Each can be called by itself, and the steps share no
// state beyond those globals. Atomic and sector versions differ because an atomic has its own
// frame, geometry and bounding sphere, while a sector relies on the current world and its bounding
// box.
constexpr VxUInt32 kModulate = 0x40;

// The six planes of the current camera's clip data: far, near, four sides.
const VxSkyClipPlane *currentPlanes()
{
    VxCamera *camera = ourGlobals.currentCamera;
    VxSkyCameraClip *clip = camera != nullptr ? _vxSkyCameraClip(camera) : nullptr;
    // Callers index onwards from farPlane, so the six planes must stay adjacent and in one block
    // in the clip structure.
    return clip != nullptr ? &clip->farPlane : nullptr;
}

} // namespace

void VxPs2AllAtomicGetMorphData(VpAtomic *atomic, VxPs2AllPipeData *record)
{
    const VpGeometry *geometry = atomic->geometry;
    record->numMorphTargets = geometry != nullptr ? VxUInt32(geometry->numMorphTargets) : 1;
    // With fewer than two targets morphFactor keeps its old value. Otherwise it is the fraction of
    // the interval covered: recipTime 0.25 and position 1 give 0.25.
    if (record->numMorphTargets >= 2) {
        record->morphFactor = atomic->interpolator.recipTime * atomic->interpolator.position;
    }
}

void VxPs2AllAtomicClearDirty(VpAtomic *atomic)
{
    if (atomic->geometry != nullptr) {
        // These flags belong to the geometry, so they are cleared for everything that uses it.
        // Clear them only once the changes they report have been dealt with.
        atomic->geometry->lockFlags = 0;
    }
    atomic->interpolator.flags &= ~vpINTERPOLATORDIRTYINSTANCE;
}

void VxPs2AllAtomicGetTransform(VpAtomic *atomic, VxMatrix **transformSlot)
{
    VxCamera *camera = ourGlobals.currentCamera;
    VxFrame *frame = VpAtomicGetFrame(atomic);
    if (camera == nullptr || frame == nullptr) {
        return;
    }
    // The product is written into the matrix the slot already points to, so the slot must hold
    // writable storage. Without a camera or frame that matrix stays as it was.
    VxMatrixMultiply(*transformSlot, VxFrameGetLTM(frame), &camera->viewMatrix);
}

void VxPs2AllAtomicFrustumTest(VpAtomic *atomic, VxInt32 *clipResult)
{
    const VxSkyClipPlane *planes = currentPlanes();
    const VxSphere *sphere = VpAtomicGetWorldBoundingSphere(atomic);
    *clipResult = 1;
    if (planes == nullptr || sphere == nullptr) {
        return; // nothing to test against: clip to be safe
    }
    for (int i = 0; i < 6; i++) {
        const VxSkyClipPlane &p = planes[i];
        const VxReal d = p.normal[0] * sphere->centre.x + p.normal[1] * sphere->centre.y +
                         p.normal[2] * sphere->centre.z - p.distance;
        // Normals point out of the frustum, so d is positive outside. With radius 2, d = -3 is
        // wholly inside this plane, while d = -1 crosses it and leaves the result at 1. A sphere
        // entirely outside also gives 1.
        if (d > -sphere->radius) {
            return;
        }
    }
    *clipResult = 2;
}

void VxPs2AllAtomicGetModulate(VpAtomic *atomic, VxPs2AllPipeData *record)
{
    record->modulate =
        atomic->geometry != nullptr && (atomic->geometry->flags & kModulate) != 0 ? 1 : 0;
}

void VxPs2AllSectorGetTransform(VxMatrix **transformSlot)
{
    // Redirects the slot to the camera's own matrix instead of copying it, so later code must not
    // write through the slot.
    VxCamera *camera = ourGlobals.currentCamera;
    if (camera != nullptr) {
        *transformSlot = &camera->viewMatrix;
    }
}

void VxPs2AllSectorFrustumTest(VpWorldSector *sector, VxInt32 *clipResult)
{
    const VxSkyClipPlane *planes = currentPlanes();
    *clipResult = 1;
    if (planes == nullptr) {
        return;
    }
    const VxBBox &box = sector->boundingBox;
    for (int i = 0; i < 6; i++) {
        const VxSkyClipPlane &p = planes[i];
        // The corner furthest along the normal: outside first.
        const VxReal x = p.normal[0] >= 0 ? box.sup.x : box.inf.x;
        const VxReal y = p.normal[1] >= 0 ? box.sup.y : box.inf.y;
        const VxReal z = p.normal[2] >= 0 ? box.sup.z : box.inf.z;
        // If even this corner is inside, the whole box is. For normal (1, 0, 0) and distance 10, a
        // sup.x of 12 gives 2 and keeps the result at 1; a sup.x of 9 gives -1 and goes on to the
        // next plane.
        if (p.normal[0] * x + p.normal[1] * y + p.normal[2] * z - p.distance > 0) {
            return;
        }
    }
    *clipResult = 2;
}

void VxPs2AllSectorGetModulate(VxPs2AllPipeData *record)
{
    // The flag is read from the current world, so it is the same for all sectors drawn while that
    // world is current; with no world it is 0.
    const VpWorld *world = ourGlobals.currentWorld;
    record->modulate = world != nullptr && (world->flags & kModulate) != 0 ? 1 : 0;
}
