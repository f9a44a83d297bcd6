// Objects in worlds: the per-object world blocks, the ties of atomics and
// local lights to the sectors their bounds touch, the visible-sector lists
// of cameras, and the registrations that hang all of it on the classes.
#include <cstring>
#include <initializer_list>

#include "plcore/vxengine.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxpayload.h"
#include "plcore/vxresource.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vplight.h"
#include "vpmesh.h"
#include "vpsectorwalk.h"
#include "vpworld.h"
#include "vpworldpriv.h"
#include "vxcamera.h"
#include "base/container_of.h"

using namespace vpworld;

namespace {

// This module's state inside the engine globals: a free list for each kind of tie, and the stamp
// of the latest VpCameraEachVisibleClump walk. Reach it through moduleBlock, which checks that the
// module is open.
struct WorldObjectModuleBlock {
    VxFreeList *atomicTies;
    VxFreeList *lightTies;
    VxUInt32 clumpVisit;
};

// visibleSectors is owned by the block, but the sectors it points to belong to the world. The
// first visibleCount entries are valid. withArray is linked exactly while visibleSectors is not
// null. The saved callbacks are those the hooks replaced, and the hooks chain to them.
struct CameraBlock {
    VpWorldSector **visibleSectors;
    VxInt32 visibleCapacity;
    VxInt32 visibleCount;
    VpWorld *world;
    VxCameraBeginUpdateFunc savedBeginUpdate;
    VxCameraEndUpdateFunc savedEndUpdate;
    VxObjectHasFrameSyncFunction savedSync;
    // In the list of cameras holding a visible array while they hold one.
    VxLLLink withArray;
};

// While world is null the sync hook makes no ties for the atomic.
struct AtomicBlock {
    VpWorld *world;
    VxObjectHasFrameSyncFunction savedSync;
};

// A visitStamp equal to the stamp of the running walk means the clump has already been reported in
// that walk.
struct ClumpBlock {
    VpWorld *world;
    VxUInt32 visitStamp;
};

// The world is kept for directional lights too, although they get no ties, because
// VpLightEachSector needs it to reach their sectors.
struct LightBlock {
    VpWorld *world;
    VxObjectHasFrameSyncFunction savedSync;
};

// Entries the visible list grows by.
constexpr VxInt32 visibleGrowth = 50;

// The offset keeps its value after a close, so whether the module is open is judged by moduleOpens
// and not by the offset.
VxInt32 moduleOffset = -1;
VxInt32 moduleOpens = 0;
// These sizes are read only when the module opens, so a change made later waits for the next open.
VxInt32 atomicTiesPerBlock = 256;
VxInt32 atomicTieBlocksAhead = 1;
VxInt32 lightTiesPerBlock = 32;
VxInt32 lightTieBlocksAhead = 1;
VxFreeList atomicTieRecord;
VxFreeList lightTieRecord;

// Offsets of the blocks within their objects, set by _vpWorldObjectPluginAttach. The block
// accessors do not test for a negative offset, so the attach has to succeed before such objects
// are created.
VxInt32 cameraOffset = -1;
VxInt32 atomicOffset = -1;
VxInt32 clumpOffset = -1;
VxInt32 lightOffset = -1;

// Cameras that hold a visible array. The camera module does not destroy
// the cameras left at its close, so this module frees their arrays at its
// own.
VxLLLink camerasWithArrays{&camerasWithArrays, &camerasWithArrays};

// Results of the latest pipeline selection chunks. There is one for all worlds and one for all
// sectors, so a loader has to take the value before the next such chunk is read.
VpPipelineSelection worldSelection{0, 0};
VpPipelineSelection sectorSelection{0, 0};

// Gives nullptr before the open has completed and after the close, so callers that may run then
// have to test the result.
WorldObjectModuleBlock *moduleBlock()
{
    return moduleOpens > 0 ? _vxEngineBlockAs<WorldObjectModuleBlock>(moduleOffset) : nullptr;
}

// The block is writable even through a const object, which lets the getters and the hooks share
// one accessor.
template <typename T>
T *blockOf(const void *object, VxInt32 offset)
{
    return VxPluginData<T>(const_cast<void *>(object), offset);
}
CameraBlock *cameraBlock(const VxCamera *camera)
{
    return blockOf<CameraBlock>(camera, cameraOffset);
}
AtomicBlock *atomicBlock(const VpAtomic *atomic)
{
    return blockOf<AtomicBlock>(atomic, atomicOffset);
}
ClumpBlock *clumpBlock(const VpClump *clump) { return blockOf<ClumpBlock>(clump, clumpOffset); }
LightBlock *lightBlock(const VpLight *light) { return blockOf<LightBlock>(light, lightOffset); }

// A tie is in two lists at once, through two different links. A link from a sector's list must be
// converted here and one from an object's list by tieOfObjectLink; mixing them up yields a wrong
// address.
VpTie *tieOfSectorLink(VxLLLink *link)
{
    return ContainerOf<VpTie>(link, offsetof(VpTie, lSector));
}
VpTie *tieOfObjectLink(VxLLLink *link)
{
    return ContainerOf<VpTie>(link, offsetof(VpTie, lObject));
}

CameraBlock *cameraBlockOfLink(VxLLLink *link)
{
    return ContainerOf<CameraBlock>(link, offsetof(CameraBlock, withArray));
}

// Safe to repeat: the unlink happens only when an array is held, since withArray is null
// otherwise. The capacity must drop to zero with the array, or appendVisible would write through
// the null pointer.
void freeVisible(CameraBlock *b)
{
    if (b->visibleSectors != nullptr) {
        _vxFree(b->visibleSectors);
        _vxLLUnlink(&b->withArray);
    }
    b->visibleSectors = nullptr;
    b->visibleCapacity = b->visibleCount = 0;
}

// newTie fills in both fields, while the stack entries made by eachTie leave both null.
bool isMarker(const VpTie *tie) { return tie->object == nullptr || tie->sector == nullptr; }

// Markers are left alone because they live on the stack of a running eachTie, which unlinks them
// itself.
void destroyAtomicTie(VpTie *tie)
{
    if (isMarker(tie)) {
        return;
    }
    _vxLLUnlink(&tie->lObject);
    _vxLLUnlink(&tie->lSector);
    WorldObjectModuleBlock *b = moduleBlock();
    // With the module closed the free list is gone, so there is nothing to return the entry to.
    if (b != nullptr) {
        _vxFreeListEntryFree(b->atomicTies, tie);
    }
}

// Makes no marker test. Object lists never hold markers, and _vpSectorDestroyTies tests before it
// calls.
void destroyLightTie(VpTie *tie)
{
    _vxLLUnlink(&tie->lObject);
    _vxLLUnlink(&tie->lSector);
    WorldObjectModuleBlock *b = moduleBlock();
    if (b != nullptr) {
        _vxFreeListEntryFree(b->lightTies, tie);
    }
}

// The next link is read first because destroy gives the tie's memory back to the free list.
template <typename D>
void destroyObjectTies(VxLLLink *head, D destroy)
{
    for (VxLLLink *l = head->next; l != head;) {
        VxLLLink *next = l->next;
        destroy(tieOfObjectLink(l));
        l = next;
    }
}

void destroyAtomicTies(VpAtomic *atomic)
{
    destroyObjectTies(&atomic->llWorldSectorsInAtomic, destroyAtomicTie);
}

void destroyLightTies(VpLight *light)
{
    destroyObjectTies(&light->lWorldSectorsInLight, destroyLightTie);
}

// Walks a sector's tie list so that the callback may destroy ties: a
// marker tie sits after the current one while the callback runs. Entries
// without an object are markers of other walks and are skipped. f answers
// false to stop; so does the walk.
template <typename F>
bool eachTie(VxLLLink *head, F f)
{
    for (VxLLLink *l = head->next; l != head;) {
        VpTie *tie = tieOfSectorLink(l);
        if (isMarker(tie)) {
            l = l->next;
            continue;
        }
        VpTie marker{{nullptr, nullptr}, nullptr, {nullptr, nullptr}, nullptr};
        _vxLLAddFront(&tie->lSector, &marker.lSector);
        const bool go = f(tie);
        // The marker is asked for the next entry, because the tie may no longer exist. With ties
        // A, B, C and the walk at A, the list is A, marker, B, C; if the callback destroys A and
        // B, the marker's next is C and the walk goes on there.
        VxLLLink *next = marker.lSector.next;
        _vxLLUnlink(&marker.lSector);
        if (!go) {
            return false;
        }
        l = next;
    }
    return true;
}

// Box walk: every atomic sector whose cell the box [inf, sup] reaches.
template <typename F>
void eachSectorInBox(VpSector *root, const VxBBox &box, F f)
{
    SectorStack stack;
    VpSector *sector = root;
    while (sector != nullptr) {
        // A negative type marks a leaf. The walk ends when the stack has no further subtree to
        // give.
        if (sector->type < 0) {
            f(asAtomic(sector));
            sector = stack.pop();
            continue;
        }
        const VpPlaneSector *plane = asPlane(sector);
        // The type of a plane sector is four times the axis index, so 0, 4 and 8 select x, y and
        // z, and the result indexes the three consecutive reals of a vector.
        const VxInt32 axis = plane->type / 4;
        const VxReal lo = (&box.inf.x)[axis];
        const VxReal hi = (&box.sup.x)[axis];
        // The left cell ends at leftValue and the right one begins at rightValue. With both at 10,
        // a box from 8 to 12 passes both tests: the right subtree is stacked and the left one
        // walked first. A box from 11 to 12 fails the first test and goes right only.
        if (lo < plane->leftValue) {
            if (plane->rightValue < hi) {
                stack.push(plane->rightSubTree);
            }
            sector = plane->leftSubTree;
        } else if (plane->rightValue < hi) {
            sector = plane->rightSubTree;
        } else {
            sector = stack.pop();
        }
    }
}

// Takes a tie from the given free list and puts it at the front of both the sector's and the
// object's list. Both links have to be set together, since destroying a tie unlinks both.
VpTie *newTie(VxFreeList *list, void *object, VpWorldSector *sector, VxLLLink *sectorList,
              VxLLLink *objectList)
{
    auto *tie = static_cast<VpTie *>(_vxFreeListEntryAlloc(list));
    if (tie == nullptr) {
        // The object keeps its other ties; this sector goes without.
        _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
        return nullptr;
    }
    tie->object = object;
    tie->sector = sector;
    _vxLLAddFront(sectorList, &tie->lSector);
    _vxLLAddFront(objectList, &tie->lObject);
    return tie;
}

// Sync hooks.

VxObjectHasFrame *_vpAtomicSyncTies(VxObjectHasFrame *object)
{
    auto *atomic = reinterpret_cast<VpAtomic *>(object);
    AtomicBlock *b = atomicBlock(atomic);
    // The earlier sync in the chain runs first, and if it refuses, the existing ties stay as they
    // are.
    if (b->savedSync != nullptr && b->savedSync(object) == nullptr) {
        return nullptr;
    }
    WorldObjectModuleBlock *m = moduleBlock();
    if (b->world == nullptr || m == nullptr) {
        return object;
    }
    // Ties are rebuilt from nothing at each sync instead of being compared with the new position,
    // so an atomic never has two ties to one sector.
    destroyAtomicTies(atomic);
    const VxSphere *sphere = VpAtomicGetWorldBoundingSphere(atomic);
    const VxReal r = sphere->radius;
    // The upper corner comes first in a VxBBox. For centre x 5 and radius 2 the box runs from inf
    // 3 to sup 7.
    const VxBBox box{{sphere->centre.x + r, sphere->centre.y + r, sphere->centre.z + r},
                     {sphere->centre.x - r, sphere->centre.y - r, sphere->centre.z - r}};
    // The flag is looked at only here, so a change to it moves the atomic between the two sector
    // lists at its next sync.
    const bool collides = (atomic->object.object.flags & vpATOMICCOLLISIONTEST) != 0;
    eachSectorInBox(b->world->rootSector, box, [&](VpWorldSector *sector) {
        newTie(m->atomicTies, atomic, sector,
               collides ? &sector->collAtomicsInWorldSector : &sector->noCollAtomicsInWorldSector,
               &atomic->llWorldSectorsInAtomic);
    });
    return object;
}

VxObjectHasFrame *_vpLightSyncTies(VxObjectHasFrame *object)
{
    auto *light = reinterpret_cast<VpLight *>(object);
    LightBlock *b = lightBlock(light);
    // Unlike the atomic and camera hooks, this one posts an error when the earlier sync refuses
    // and still returns the object. The ties stay unchanged.
    if (b->savedSync != nullptr && b->savedSync(object) == nullptr) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_BADARG);
        return object;
    }
    WorldObjectModuleBlock *m = moduleBlock();
    VxFrame *frame = _vxObjectHasFrameGetFrame(light);
    // Only local lights are tied to sectors. The others reach sectors through the world's
    // directional list, which VpSectorEachLight walks separately.
    if (light->object.object.subType < vpLIGHTLOCALTYPES || b->world == nullptr ||
        frame == nullptr || m == nullptr) {
        return object;
    }
    destroyLightTies(light);
    // The reach of the light is taken as the box around its sphere, so a sector touched only by a
    // corner of that box is tied as well.
    const VxV3d p = VxFrameGetLTM(frame)->pos;
    const VxReal r = light->radius;
    const VxBBox box{{p.x + r, p.y + r, p.z + r}, {p.x - r, p.y - r, p.z - r}};
    eachSectorInBox(b->world->rootSector, box, [&](VpWorldSector *sector) {
        newTie(m->lightTies, light, sector, &sector->lightsInWorldSector,
               &light->lWorldSectorsInLight);
    });
    return object;
}

// Tests one chosen corner of the sector's box against each frustum plane. If that corner lies in
// front of a plane, the sector is rejected. The test is conservative: a box that crosses several
// planes without being wholly in front of one is kept, even if it misses the frustum.
bool sectorOutside(const VpWorldSector *sector, const VxCamera *camera)
{
    const VxBBox &box = sector->boundingBox;
    for (const VxFrustumPlane &fp : camera->frustumPlanes) {
        const VxV3d corner{fp.closestX ? box.inf.x : box.sup.x, fp.closestY ? box.inf.y : box.sup.y,
                           fp.closestZ ? box.inf.z : box.sup.z};
        // With normal (1, 0, 0), distance 10 and a box spanning x 12 to 20, closestX picks 12 and
        // d is 2, so the sector is outside. For a box from 8 to 20 it picks 8, d is -2, and this
        // plane does not reject it.
        const VxReal d = corner.x * fp.plane.normal.x + corner.y * fp.plane.normal.y +
                         corner.z * fp.plane.normal.z - fp.plane.distance;
        if (d > 0) {
            return true;
        }
    }
    return false;
}

// Answers false only when the array cannot grow. The old array and its entries then stay valid.
bool appendVisible(CameraBlock *b, VpWorldSector *sector)
{
    if (b->visibleCount == b->visibleCapacity) {
        const VxInt32 capacity = b->visibleCapacity + visibleGrowth;
        // The result goes to a separate variable so that a failed reallocation does not lose the
        // old array. A null visibleSectors makes the first call a plain allocation.
        auto *grown = static_cast<VpWorldSector **>(
            _vxRealloc(b->visibleSectors, sizeof(VpWorldSector *) * size_t(capacity)));
        if (grown == nullptr) {
            _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
            return false;
        }
        // Linked only on the first allocation. Linking again at each growth would corrupt
        // camerasWithArrays.
        if (b->visibleSectors == nullptr) {
            _vxLLAddFront(&camerasWithArrays, &b->withArray);
        }
        b->visibleSectors = grown;
        b->visibleCapacity = capacity;
    }
    b->visibleSectors[b->visibleCount++] = sector;
    return true;
}

// Walks the sector tree against the camera's frustum bounding box and collects the leaves that
// also pass sectorOutside, in the world's render order. If memory runs out, the list ends with the
// sectors found so far.
void buildVisibleList(VxCamera *camera, CameraBlock *b)
{
    // Only the count is reset. The array and its capacity are reused, so a rebuild allocates only
    // when the list outgrows them.
    b->visibleCount = 0;
    const VpWorld *world = b->world;
    const VxBBox &frustum = camera->frustumBoundBox;
    VxFrame *frame = VxCameraGetFrame(camera);
    // A camera without a frame is ordered as if it stood at the origin.
    const VxV3d p = frame != nullptr ? frame->ltm.pos : VxV3d{0, 0, 0};
    SectorStack stack;
    VpSector *sector = world->rootSector;
    while (sector != nullptr) {
        if (sector->type < 0) {
            VpWorldSector *atomic = asAtomic(sector);
            if (!sectorOutside(atomic, camera) && !appendVisible(b, atomic)) {
                return;
            }
            sector = stack.pop();
            continue;
        }
        const VpPlaneSector *plane = asPlane(sector);
        const VxInt32 axis = plane->type / 4;
        // Here one side is always entered: right only if the frustum box starts at or beyond
        // leftValue, both if it also passes rightValue, and left otherwise.
        if ((&frustum.inf.x)[axis] >= plane->leftValue) {
            sector = plane->rightSubTree;
        } else if (plane->rightValue < (&frustum.sup.x)[axis]) {
            // The side walked first comes first in the list. With the plane at 10 and the camera
            // at 4, the left side is nearer and goes first, unless the order is back to front;
            // then 4 > 10 is false, so the right side goes first and the left one is stacked.
            const VxReal at = (&p.x)[axis];
            const bool leftFirst = world->renderOrder != vpWORLDRENDERBACK2FRONT
                                       ? at <= plane->value
                                       : at > plane->value;
            stack.push(leftFirst ? plane->rightSubTree : plane->leftSubTree);
            sector = leftFirst ? plane->leftSubTree : plane->rightSubTree;
        } else {
            sector = plane->leftSubTree;
        }
    }
}

// The earlier sync runs first, since the list is built from the camera's frustum planes and
// bounding box, and the world position of its frame. Without a world the hook only chains.
VxObjectHasFrame *_vpCameraSyncVisibleSectors(VxObjectHasFrame *object)
{
    auto *camera = reinterpret_cast<VxCamera *>(object);
    CameraBlock *b = cameraBlock(camera);
    if (b->savedSync != nullptr && b->savedSync(object) == nullptr) {
        return nullptr;
    }
    if (b->world != nullptr) {
        buildVisibleList(camera, b);
        ourGlobals.standardFunctions.slot[vxSTANDARDHINTRENDERF2B](
            nullptr, nullptr, b->world->renderOrder == vpWORLDRENDERFRONT2BACK ? 1 : 0);
    }
    return object;
}

// Sets the current world before the saved callback runs, so that callback can already rely on it.
// The frame counter advances for each camera update, not for each displayed frame.
VxCamera *_vpCameraWorldBeginUpdate(VxCamera *camera)
{
    CameraBlock *b = cameraBlock(camera);
    ourGlobals.renderFrame++;
    ourGlobals.currentWorld = b->world;
    return b->savedBeginUpdate(camera);
}

VxCamera *_vpCameraWorldEndUpdate(VxCamera *camera)
{
    // Cleared before the saved callback is called, which therefore sees no current world.
    ourGlobals.currentWorld = nullptr;
    return cameraBlock(camera)->savedEndUpdate(camera);
}

// Plugin block callbacks.

void *cameraConstruct(void *object, VxInt32, VxInt32)
{
    auto *camera = static_cast<VxCamera *>(object);
    CameraBlock *b = cameraBlock(camera);
    *b = CameraBlock{nullptr,
                     0,
                     0,
                     nullptr,
                     camera->beginUpdate,
                     camera->endUpdate,
                     camera->object.sync,
                     {nullptr, nullptr}};
    camera->beginUpdate = _vpCameraWorldBeginUpdate;
    camera->endUpdate = _vpCameraWorldEndUpdate;
    camera->object.sync = _vpCameraSyncVisibleSectors;
    return object;
}

// Frees the visible array and puts back the callbacks that cameraConstruct saved.
void *cameraDestruct(void *object, VxInt32, VxInt32)
{
    auto *camera = static_cast<VxCamera *>(object);
    CameraBlock *b = cameraBlock(camera);
    freeVisible(b);
    camera->beginUpdate = b->savedBeginUpdate;
    camera->endUpdate = b->savedEndUpdate;
    camera->object.sync = b->savedSync;
    return object;
}

void *cameraCopy(void *dst, const void *src, VxInt32, VxInt32)
{
    auto *copy = static_cast<VxCamera *>(dst);
    CameraBlock *b = cameraBlock(copy);
    // The copy must not share the source's array or list link, or freeing one camera's array would
    // leave the other with a dangling pointer. It starts empty and gets its own list at a later
    // sync.
    b->visibleSectors = nullptr;
    b->visibleCapacity = b->visibleCount = 0;
    b->world = nullptr;
    b->withArray = VxLLLink{nullptr, nullptr};
    // The copy took the source's callbacks, which are the world hooks.
    copy->beginUpdate = _vpCameraWorldBeginUpdate;
    copy->endUpdate = _vpCameraWorldEndUpdate;
    // A copy joins the world of its source, and VpWorldAddCamera marks its frame dirty.
    VpWorld *world = cameraBlock(static_cast<const VxCamera *>(src))->world;
    if (world != nullptr) {
        VpWorldAddCamera(world, copy);
    }
    return dst;
}

void *atomicConstruct(void *object, VxInt32, VxInt32)
{
    auto *atomic = static_cast<VpAtomic *>(object);
    *atomicBlock(atomic) = AtomicBlock{nullptr, atomic->object.sync};
    atomic->object.sync = _vpAtomicSyncTies;
    // One behind the current frame, so a new atomic does not look as if it had been handled in
    // this one. The value wraps in 16 bits: a counter of 1 gives 0, and 0 gives 65535.
    atomic->renderFrame = VxUInt16(ourGlobals.renderFrame - 1);
    return object;
}

// The ties go first, because the sectors' lists would otherwise keep links into freed memory.
void *atomicDestruct(void *object, VxInt32, VxInt32)
{
    auto *atomic = static_cast<VpAtomic *>(object);
    destroyAtomicTies(atomic);
    atomic->object.sync = atomicBlock(atomic)->savedSync;
    return object;
}

// Joins no world, unlike the copies of cameras, clumps and lights. Atomics held by a clump are
// added by VpWorldAddClump.
void *atomicCopy(void *dst, const void *, VxInt32, VxInt32) { return dst; }

void *clumpConstruct(void *object, VxInt32, VxInt32)
{
    // Clumps may be created while the module is closed, in which case the stamp starts at 0.
    WorldObjectModuleBlock *m = moduleBlock();
    *clumpBlock(static_cast<VpClump *>(object)) = ClumpBlock{nullptr, m ? m->clumpVisit : 0};
    return object;
}

void *clumpDestruct(void *object, VxInt32, VxInt32) { return object; }

// Adding the copy to the source's world also adds the atomics, lights and cameras that the copy
// holds at this point.
void *clumpCopy(void *dst, const void *src, VxInt32, VxInt32)
{
    VpWorld *world = clumpBlock(static_cast<const VpClump *>(src))->world;
    if (world != nullptr) {
        VpWorldAddClump(world, static_cast<VpClump *>(dst));
    }
    return dst;
}

// Chains the light's sync in the same way as atomicConstruct does. No ties exist until a world is
// set and the light is synced.
void *lightConstruct(void *object, VxInt32, VxInt32)
{
    auto *light = static_cast<VpLight *>(object);
    *lightBlock(light) = LightBlock{nullptr, light->object.sync};
    light->object.sync = _vpLightSyncTies;
    return object;
}

void *lightDestruct(void *object, VxInt32, VxInt32)
{
    auto *light = static_cast<VpLight *>(object);
    // Returns the ties while both ends still exist. The light's link in its world's list is not
    // touched here.
    destroyLightTies(light);
    light->object.sync = lightBlock(light)->savedSync;
    return object;
}

void *lightCopy(void *dst, const void *src, VxInt32, VxInt32)
{
    VpWorld *world = lightBlock(static_cast<const VpLight *>(src))->world;
    if (world != nullptr) {
        VpWorldAddLight(world, static_cast<VpLight *>(dst));
    }
    return dst;
}

// The mesh chunk of a sector: its owner is its world.
VxStream *sectorMeshRead(VxStream *stream, VxInt32 length, void *object, VxInt32, VxInt32)
{
    auto *sector = static_cast<VpWorldSector *>(object);
    // The world is needed for its material list and its native flag, so a sector that belongs to
    // none cannot take the chunk.
    VpWorld *world = VpSectorGetWorld(sector);
    if (world == nullptr) {
        badData();
        return nullptr;
    }
    VxPayloadReader in(stream, VxUInt32(length));
    VpMeshHeader *header = _vpMeshHeaderStreamReadSized(in, world, &world->materials);
    if (header == nullptr) {
        return nullptr;
    }
    // Indices beyond the sector's vertices would be read past them when drawn.
    if ((world->flags & vpWORLDNATIVE) == 0) {
        VpMesh *mesh = VpMeshHeaderGetMeshes(header);
        // Each index must be below numVertices: with 4 vertices, 3 passes and 4 rejects the whole
        // chunk. Worlds flagged as native skip the check.
        for (VxUInt32 m = 0; m < header->meshCount; m++, mesh++) {
            for (VxUInt32 i = 0; i < mesh->indexCount; i++) {
                if (mesh->indices[i] >= sector->numVertices) {
                    badData();
                    _vpMeshHeaderDestroy(header);
                    return nullptr;
                }
            }
        }
    }
    // Until this check passes the sector keeps its old header, and every failure after the read
    // destroys the new one.
    if (!in.Finish()) {
        _vpMeshHeaderDestroy(header);
        return nullptr;
    }
    if (sector->meshHeader != nullptr) {
        _vpMeshHeaderDestroy(sector->meshHeader);
    }
    // The sector owns the header from here on. The previous one was destroyed just above, so
    // reading a second chunk replaces the first without a leak.
    sector->meshHeader = header;
    return stream;
}

VxStream *sectorMeshWrite(VxStream *stream, VxInt32, const void *object, VxInt32, VxInt32)
{
    const auto *sector = static_cast<const VpWorldSector *>(object);
    VpWorld *world = VpSectorGetWorld(sector);
    if (world == nullptr) {
        return nullptr;
    }
    return _vpMeshHeaderStreamWrite(sector->meshHeader, world, stream, &world->materials);
}

// A sector without a mesh header, or without a world, reports a size of 0.
VxInt32 sectorMeshSize(const void *object, VxInt32, VxInt32)
{
    const auto *sector = static_cast<const VpWorldSector *>(object);
    if (sector->meshHeader == nullptr) {
        return 0;
    }
    VpWorld *world = VpSectorGetWorld(sector);
    return world != nullptr ? _vpMeshHeaderStreamGetSize(sector->meshHeader, world) : 0;
}

// Pipeline selection of worlds and sectors.
VxStream *worldSelectRead(VxStream *stream, VxInt32 length, void *, VxInt32, VxInt32)
{
    // The object is ignored. The selection goes into the shared worldSelection, which
    // _vpWorldPipelineSelection exposes, while writing and sizing use the pipeline held by the
    // world itself.
    return _vpPipelineSelectionRead(worldSelection, stream, length);
}
VxStream *worldSelectWrite(VxStream *stream, VxInt32, const void *object, VxInt32, VxInt32)
{
    return _vpPipelineSelectionWrite(static_cast<const VpWorld *>(object)->sectorPipeline, stream);
}
VxInt32 worldSelectSize(const void *object, VxInt32, VxInt32)
{
    return _vpPipelineSelectionSize(static_cast<const VpWorld *>(object)->sectorPipeline);
}
VxStream *sectorSelectRead(VxStream *stream, VxInt32 length, void *, VxInt32, VxInt32)
{
    // Works like worldSelectRead, with sectorSelection as the shared target.
    return _vpPipelineSelectionRead(sectorSelection, stream, length);
}
VxStream *sectorSelectWrite(VxStream *stream, VxInt32, const void *object, VxInt32, VxInt32)
{
    return _vpPipelineSelectionWrite(static_cast<const VpWorldSector *>(object)->pipeline, stream);
}
VxInt32 sectorSelectSize(const void *object, VxInt32, VxInt32)
{
    return _vpPipelineSelectionSize(static_cast<const VpWorldSector *>(object)->pipeline);
}

// Unlinks a tie still in use at the module's close from both its lists, so
// that the objects and sectors destroyed after the close find no ties to
// return to the closed lists.
void releaseTieAtClose(void *entry, void *)
{
    auto *tie = static_cast<VpTie *>(entry);
    _vxLLUnlink(&tie->lObject);
    _vxLLUnlink(&tie->lSector);
}

} // namespace

// Adding and removing.

VpWorld *VpWorldAddCamera(VpWorld *world, VxCamera *camera)
{
    VxFrame *frame = VxCameraGetFrame(camera);
    if (frame != nullptr) {
        // Adding builds no visible list by itself. The dirty frame brings on a sync, whose hook
        // fills the list once the block names the world.
        VxFrameMarkDirty(frame);
    }
    cameraBlock(camera)->world = world;
    return world;
}

// Answers nullptr if the camera is in no world. The array goes as well, since its pointers lead to
// sectors of the world being left.
VpWorld *VpWorldRemoveCamera(VpWorld *world, VxCamera *camera)
{
    CameraBlock *b = cameraBlock(camera);
    if (b->world == nullptr) {
        return nullptr;
    }
    freeVisible(b);
    b->world = nullptr;
    return world;
}

VpWorld *VpWorldAddAtomic(VpWorld *world, VpAtomic *atomic)
{
    VxFrame *frame = VpAtomicGetFrame(atomic);
    if (frame != nullptr) {
        // The ties are not made here but by _vpAtomicSyncTies, when the dirty frame is synced.
        VxFrameMarkDirty(frame);
    }
    atomicBlock(atomic)->world = world;
    return world;
}

VpWorld *VpWorldRemoveAtomic(VpWorld *world, VpAtomic *atomic)
{
    // Releases the instance data kept in the resource system. The pointer is cleared so that
    // nothing uses or frees the entry a second time.
    if (atomic->instanceData != nullptr) {
        VxResourcesFreeEntry(atomic->instanceData);
        atomic->instanceData = nullptr;
    }
    // Without this the sectors would go on listing an atomic that is no longer in the world.
    destroyAtomicTies(atomic);
    atomicBlock(atomic)->world = nullptr;
    return world;
}

VpWorld *VpWorldAddLight(VpWorld *world, VpLight *light)
{
    lightBlock(light)->world = world;
    // The subtype decides the list: local lights also need a dirty frame to get their ties,
    // whereas directional ones reach every sector and need none. Both kinds use the same inWorld
    // link, so a light can be in only one of the lists.
    if (light->object.object.subType >= vpLIGHTLOCALTYPES) {
        VxFrame *frame = _vxObjectHasFrameGetFrame(light);
        if (frame != nullptr) {
            VxFrameMarkDirty(frame);
        }
        _vxLLAddFront(&world->localLightList, &light->inWorld);
    } else {
        _vxLLAddFront(&world->directionalLightList, &light->inWorld);
    }
    return world;
}

VpWorld *VpWorldRemoveLight(VpWorld *world, VpLight *light)
{
    lightBlock(light)->world = nullptr;
    destroyLightTies(light);
    // A null link means the light is in no world list. Clearing the link after the unlink keeps
    // that true, so removing the light again does no harm.
    if (light->inWorld.next != nullptr) {
        _vxLLUnlink(&light->inWorld);
        light->inWorld.next = light->inWorld.prev = nullptr;
    }
    return world;
}

VpWorld *VpWorldAddClump(VpWorld *world, VpClump *clump)
{
    // Puts the clump in the world's list, then adds its atomics, lights and cameras one by one.
    // Members that join the clump later are not covered by this walk.
    _vxLLAddFront(&world->clumpList, &clump->inWorldLink);
    clumpBlock(clump)->world = world;
    world->numClumps++;
    VpClumpEachAtomic(
        clump,
        [](VpAtomic *a, void *w) {
            return VpWorldAddAtomic(static_cast<VpWorld *>(w), a) ? a : nullptr;
        },
        world);
    VpClumpEachLight(
        clump,
        [](VpLight *l, void *w) {
            return VpWorldAddLight(static_cast<VpWorld *>(w), l) ? l : nullptr;
        },
        world);
    VpClumpEachCamera(
        clump,
        [](VxCamera *c, void *w) {
            return VpWorldAddCamera(static_cast<VpWorld *>(w), c) ? c : nullptr;
        },
        world);
    VxFrame *frame = VpClumpGetFrame(clump);
    if (frame != nullptr) {
        // The matrix flags are worked out afresh from the matrix contents before the frame is
        // synced.
        VxMatrixClassify(&frame->modelling, nullptr);
        VxFrameMarkDirty(frame);
    }
    WorldObjectModuleBlock *m = moduleBlock();
    // Takes the stamp of the latest walk. If that is 7, the next VpCameraEachVisibleClump uses 8,
    // so the clump counts as not yet visited.
    clumpBlock(clump)->visitStamp = m != nullptr ? m->clumpVisit : 0;
    return world;
}

// Undoes VpWorldAddClump. The clump leaves the list and count of the world stored in its block,
// while its members are compared with the world passed in. A clump in no world posts an error and
// gives nullptr.
VpWorld *VpWorldRemoveClump(VpWorld *world, VpClump *clump)
{
    ClumpBlock *b = clumpBlock(clump);
    VpWorld *own = b->world;
    if (own == nullptr) {
        _vxErrorPost(vxMODULE_WORLD, VX_EWORLD_4);
        return nullptr;
    }
    own->numClumps--;
    // A cursor resting on this clump is moved to the next link, so that a walk using it does not
    // follow the link cleared below.
    if (own->clumpCursor == &clump->inWorldLink) {
        own->clumpCursor = clump->inWorldLink.next;
    }
    _vxLLUnlink(&clump->inWorldLink);
    clump->inWorldLink.next = clump->inWorldLink.prev = nullptr;
    VpClumpEachAtomic(
        clump,
        [](VpAtomic *a, void *w) {
            // A member that is in another world, or in none, is left as it is.
            if (VpAtomicGetWorld(a) == w) {
                VpWorldRemoveAtomic(static_cast<VpWorld *>(w), a);
            }
            return a;
        },
        world);
    VpClumpEachLight(
        clump,
        [](VpLight *l, void *w) {
            if (VpLightGetWorld(l) == w) {
                VpWorldRemoveLight(static_cast<VpWorld *>(w), l);
            }
            return l;
        },
        world);
    VpClumpEachCamera(
        clump,
        [](VxCamera *c, void *w) {
            if (VpCameraGetWorld(c) == w) {
                VpWorldRemoveCamera(static_cast<VpWorld *>(w), c);
            }
            return c;
        },
        world);
    b->world = nullptr;
    return world;
}

VpWorld *VpCameraGetWorld(const VxCamera *camera) { return cameraBlock(camera)->world; }
VpWorld *VpAtomicGetWorld(const VpAtomic *atomic) { return atomicBlock(atomic)->world; }
VpWorld *VpClumpGetWorld(const VpClump *clump) { return clumpBlock(clump)->world; }
VpWorld *VpLightGetWorld(const VpLight *light) { return lightBlock(light)->world; }

// Stores the sizes for the next module open. Answers 0 and changes nothing when the free list
// parameters may no longer be set.
VxBool VpWorldSetAtomicTieFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    if (!_vxFreeListParamsAllowed()) {
        return 0;
    }
    atomicTiesPerBlock = entriesPerBlock;
    atomicTieBlocksAhead = blocksAhead;
    return 1;
}

VxBool VpWorldSetLightTieFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    if (!_vxFreeListParamsAllowed()) {
        return 0;
    }
    lightTiesPerBlock = entriesPerBlock;
    lightTieBlocksAhead = blocksAhead;
    return 1;
}

// Iterators.

VxCamera *VpCameraEachVisibleSector(VxCamera *camera, VpWorldSectorCallBack callback, void *data)
{
    // Shows the list as the last sync left it, in the world's render order. A null answer from the
    // callback ends the walk, but the camera is returned either way.
    CameraBlock *b = cameraBlock(camera);
    for (VxInt32 i = 0; i < b->visibleCount; i++) {
        if (callback(b->visibleSectors[i], data) == nullptr) {
            break;
        }
    }
    return camera;
}

VpAtomic *VpAtomicEachSector(VpAtomic *atomic, VpWorldSectorCallBack callback, void *data)
{
    VxLLLink *head = &atomic->llWorldSectorsInAtomic;
    for (VxLLLink *l = head->next; l != head;) {
        // Read before the callback, so the callback may destroy the current tie but not the one
        // after it. Syncing the atomic from within the callback would replace all its ties.
        VxLLLink *next = l->next;
        if (callback(tieOfObjectLink(l)->sector, data) == nullptr) {
            break;
        }
        l = next;
    }
    return atomic;
}

VpLight *VpLightEachSector(VpLight *light, VpWorldSectorCallBack callback, void *data)
{
    // A local light visits the sectors its ties name. Any other light visits the sectors of its
    // whole world, and none if it has no world.
    if (light->object.object.subType >= vpLIGHTLOCALTYPES) {
        VxLLLink *head = &light->lWorldSectorsInLight;
        for (VxLLLink *l = head->next; l != head;) {
            VxLLLink *next = l->next;
            if (callback(tieOfObjectLink(l)->sector, data) == nullptr) {
                break;
            }
            l = next;
        }
        return light;
    }
    VpWorld *world = lightBlock(light)->world;
    if (world != nullptr && VpWorldEachSector(world, callback, data) == nullptr) {
        return nullptr;
    }
    return light;
}

namespace {

// Answers false when the callback ended the walk, which lets a caller with two lists skip the
// second.
template <typename C>
bool eachAtomicTie(VxLLLink *head, C callback, void *data)
{
    return eachTie(head, [&](VpTie *tie) {
        return callback(static_cast<VpAtomic *>(tie->object), data) != nullptr;
    });
}

} // namespace

VpWorldSector *VpSectorEachAtomic(VpWorldSector *sector, VpAtomicCallBack callback, void *data)
{
    // Collision atomics come first. A callback that stops there also keeps the other list from
    // being walked.
    if (eachAtomicTie(&sector->collAtomicsInWorldSector, callback, data)) {
        eachAtomicTie(&sector->noCollAtomicsInWorldSector, callback, data);
    }
    return sector;
}

VpWorldSector *VpSectorEachCollisionAtomic(VpWorldSector *sector, VpAtomicCallBack callback,
                                           void *data)
{
    eachAtomicTie(&sector->collAtomicsInWorldSector, callback, data);
    return sector;
}

// Covers only the lights tied to the sector; VpSectorEachLight adds the directional lights of the
// world.
VpWorldSector *_vpWorldSectorEachLocalLight(VpWorldSector *sector, VpLightCallBack callback,
                                            void *data)
{
    eachTie(&sector->lightsInWorldSector, [&](VpTie *tie) {
        return callback(static_cast<VpLight *>(tie->object), data) != nullptr;
    });
    return sector;
}

VpWorldSector *VpSectorEachLight(VpWorldSector *sector, VpLightCallBack callback, void *data)
{
    const bool go = eachTie(&sector->lightsInWorldSector, [&](VpTie *tie) {
        return callback(static_cast<VpLight *>(tie->object), data) != nullptr;
    });
    // A stop among the local lights ends the whole walk, so the directional lights are not
    // offered.
    if (!go) {
        return sector;
    }
    VpWorld *world = VpSectorGetWorld(sector);
    if (world != nullptr) {
        VxLLLink *head = &world->directionalLightList;
        for (VxLLLink *l = head->next; l != head;) {
            VxLLLink *next = l->next;
            // Directional lights have no ties, so the light is found straight from its inWorld
            // link.
            auto *light = ContainerOf<VpLight>(l, offsetof(VpLight, inWorld));
            if (callback(light, data) == nullptr) {
                break;
            }
            l = next;
        }
    }
    return sector;
}

// Reports each clump at most once, although its atomics may be tied to several visible sectors.
// Every atomic in the visible sectors is looked at until one of its clump passes the frustum test;
// the clump is then stamped and later atomics of it are passed over.
VxCamera *VpCameraEachVisibleClump(VxCamera *camera, VpClumpCallBack callback, void *data)
{
    WorldObjectModuleBlock *m = moduleBlock();
    if (m == nullptr) {
        return camera;
    }
    // Raised before use, so the stamps left by earlier walks, and those given to newly added
    // clumps, differ from this one.
    const VxUInt32 stamp = ++m->clumpVisit;
    CameraBlock *b = cameraBlock(camera);
    bool go = true;
    auto visit = [&](VpTie *tie) {
        auto *atomic = static_cast<VpAtomic *>(tie->object);
        VpClump *clump = atomic->clump;
        if (clump != nullptr && clumpBlock(clump)->visitStamp != stamp &&
            VxCameraFrustumTestSphere(camera, VpAtomicGetWorldBoundingSphere(atomic)) !=
                vxFRUSTUMOUTSIDE) {
            // Stamped before the callback, which may destroy the clump; its block is not touched
            // afterwards.
            clumpBlock(clump)->visitStamp = stamp;
            if (callback(clump, data) == nullptr) {
                go = false;
            }
        }
        return go;
    };
    // Both the loop and eachTie look at go, so a null answer from the callback ends the walk
    // across all sectors at once.
    for (VxInt32 i = 0; go && i < b->visibleCount; i++) {
        VpWorldSector *sector = b->visibleSectors[i];
        if (eachTie(&sector->collAtomicsInWorldSector, visit)) {
            eachTie(&sector->noCollAtomicsInWorldSector, visit);
        }
    }
    return camera;
}

// Detaches a sector from all the atomics and lights tied to it, whose own lists would otherwise
// keep ties naming this sector. The objects stay in the world and keep their ties to other
// sectors.
void _vpSectorDestroyTies(VpWorldSector *sector)
{
    for (VxLLLink *head :
         {&sector->collAtomicsInWorldSector, &sector->noCollAtomicsInWorldSector}) {
        for (VxLLLink *l = head->next; l != head;) {
            VxLLLink *next = l->next;
            destroyAtomicTie(tieOfSectorLink(l));
            l = next;
        }
    }
    VxLLLink *head = &sector->lightsInWorldSector;
    for (VxLLLink *l = head->next; l != head;) {
        VxLLLink *next = l->next;
        VpTie *tie = tieOfSectorLink(l);
        // The test is made here because destroyLightTie does not make it, whereas destroyAtomicTie
        // does.
        if (!isMarker(tie)) {
            destroyLightTie(tie);
        }
        l = next;
    }
}

VpPipelineSelection *_vpWorldPipelineSelection() { return &worldSelection; }
VpPipelineSelection *_vpSectorPipelineSelection() { return &sectorSelection; }

// The module.

void *_vpWorldObjectModuleOpen(void *globals, VxInt32 offset, VxInt32)
{
    moduleOffset = offset;
    auto *slot = static_cast<WorldObjectModuleBlock *>(_vxEngineBlock(globals, offset));
    slot->atomicTies = VxFreeListCreatePreallocated(
        sizeof(VpTie), atomicTiesPerBlock, alignof(VpTie), atomicTieBlocksAhead, &atomicTieRecord);
    // Failure leaves moduleOpens unchanged, so moduleBlock goes on answering nullptr.
    if (slot->atomicTies == nullptr) {
        return nullptr;
    }
    slot->lightTies = VxFreeListCreatePreallocated(sizeof(VpTie), lightTiesPerBlock, alignof(VpTie),
                                                   lightTieBlocksAhead, &lightTieRecord);
    if (slot->lightTies == nullptr) {
        // The first list is taken down again, so a failed open leaves neither list behind.
        VxFreeListDestroy(slot->atomicTies);
        slot->atomicTies = nullptr;
        return nullptr;
    }
    // Starts at 1, so an atomic created before the first camera update gets 0 and does not match
    // the current frame.
    ourGlobals.renderFrame = 1;
    slot->clumpVisit = 0;
    // Counted only once both lists exist, because from here on moduleBlock hands them out.
    moduleOpens++;
    _vpAtomicSetWorldQuery(VpAtomicGetWorld);
    return globals;
}

void *_vpWorldObjectModuleClose(void *globals, VxInt32 offset, VxInt32)
{
    auto *slot = static_cast<WorldObjectModuleBlock *>(_vxEngineBlock(globals, offset));
    // This module closes before the sector, light and clump modules whose
    // objects hold the ties: unlink every tie now, so that those objects,
    // destroyed by their modules' closes, return nothing to these lists.
    for (VxFreeList **list : {&slot->atomicTies, &slot->lightTies}) {
        // The pointer is null if the list was never created. Unlinking has to come before the
        // destroy, since the ties lie in the list's own memory.
        if (*list != nullptr) {
            VxFreeListForAllUsed(*list, releaseTieAtClose, nullptr);
            VxFreeListDestroy(*list);
            *list = nullptr;
        }
    }
    // freeVisible unlinks the camera at the front, so the list shrinks with each pass. Clearing
    // the world makes a later VpWorldRemoveCamera return early, and a later sync only chain to the
    // saved one.
    while (!_vxLLEmpty(&camerasWithArrays)) {
        CameraBlock *b = cameraBlockOfLink(camerasWithArrays.next);
        freeVisible(b);
        b->world = nullptr;
    }
    _vpAtomicSetWorldQuery(nullptr);
    moduleOpens--;
    return globals;
}

// Registers the module, then the blocks on cameras, atomics, clumps and lights, then the stream
// chunks. As in VpWorldPluginAttach, a failed group clears ok and the next group is still tried.
VxBool _vpWorldObjectPluginAttach()
{
    VxBool ok = 1;
    if (VxEngineRegisterPlugin(sizeof(WorldObjectModuleBlock), vpID_WORLDOBJMODULE,
                               _vpWorldObjectModuleOpen, _vpWorldObjectModuleClose) < 0) {
        ok = 0;
    }
    // The four offsets are what the block accessors use, and a negative one means that the
    // registration failed.
    cameraOffset = VxCameraRegisterPlugin(sizeof(CameraBlock), vpID_WORLDOBJPLUGIN, cameraConstruct,
                                          cameraDestruct, cameraCopy);
    atomicOffset = VpAtomicAddExtension(sizeof(AtomicBlock), vpID_WORLDOBJPLUGIN, atomicConstruct,
                                        atomicDestruct, atomicCopy);
    clumpOffset = VpClumpAddExtension(sizeof(ClumpBlock), vpID_WORLDOBJPLUGIN, clumpConstruct,
                                      clumpDestruct, clumpCopy);
    lightOffset = VpLightAddExtension(sizeof(LightBlock), vpID_WORLDOBJPLUGIN, lightConstruct,
                                      lightDestruct, lightCopy);
    if (cameraOffset < 0 || atomicOffset < 0 || clumpOffset < 0 || lightOffset < 0) {
        ok = 0;
    }
    // Mesh chunks of geometries and sectors.
    if (VpGeometryAddExtension(0, vpID_BINMESHPLUGIN, nullptr, nullptr, nullptr) < 0 ||
        VpGeometryAddExtensionStream(vpID_BINMESHPLUGIN, _vpGeometryMeshRead, _vpGeometryMeshWrite,
                                     _vpGeometryMeshGetSize) < 0 ||
        VpSectorAddExtension(0, vpID_BINMESHPLUGIN, nullptr, nullptr, nullptr) < 0 ||
        VpSectorAddExtensionStream(vpID_BINMESHPLUGIN, sectorMeshRead, sectorMeshWrite,
                                   sectorMeshSize) < 0) {
        // Within a group the first failure skips the registrations after it. Each zero-size
        // extension comes before its stream functions and adds no data to the object; it only
        // gives the chunk an identifier to hang on.
        ok = 0;
    }
    // Pipeline selection of atomics, worlds, sectors and materials.
    if (VpAtomicAddExtension(0, vpID_PIPELINESELECT, nullptr, nullptr, nullptr) < 0 ||
        VpAtomicAddExtensionStream(vpID_PIPELINESELECT, _vpAtomicPipelineSelectRead,
                                   _vpAtomicPipelineSelectWrite,
                                   _vpAtomicPipelineSelectGetSize) < 0 ||
        VpWorldAddExtension(0, vpID_PIPELINESELECT, nullptr, nullptr, nullptr) < 0 ||
        VpWorldAddExtensionStream(vpID_PIPELINESELECT, worldSelectRead, worldSelectWrite,
                                  worldSelectSize) < 0 ||
        VpSectorAddExtension(0, vpID_PIPELINESELECT, nullptr, nullptr, nullptr) < 0 ||
        VpSectorAddExtensionStream(vpID_PIPELINESELECT, sectorSelectRead, sectorSelectWrite,
                                   sectorSelectSize) < 0 ||
        VpMaterialAddExtension(0, vpID_PIPELINESELECT, nullptr, nullptr, nullptr) < 0 ||
        VpMaterialAddExtensionStream(vpID_PIPELINESELECT, _vpMaterialPipelineSelectRead,
                                     _vpMaterialPipelineSelectWrite,
                                     _vpMaterialPipelineSelectGetSize) < 0) {
        ok = 0;
    }
    return ok;
}
