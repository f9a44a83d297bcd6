/*
 * Creates, links, renders and destroys atomics and clumps, taking their memory from two free lists
 * kept in this module's block of the engine globals. Opening the module builds the lists and lets
 * the create functions succeed; closing it destroys whatever is still allocated. A clump owns what
 * is linked to it: atomics hang on a link inside the atomic, lights and cameras on a link in their
 * plugin data, and destroying the clump destroys them and its frame hierarchy. An atomic holds a
 * counted reference to its geometry and recomputes its bounding spheres lazily, driven by dirty
 * flags that frame and geometry changes set.
 */
#include "vpclump.h"

#include <cmath>

#include "pipe/p2/vxpipeline.h"
#include "plcore/vxengine.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxresource.h"
#include "vpgeometry.h"
#include "vplight.h"
#include "vxcamera.h"
#include "base/container_of.h"

// The registries start at the bare struct sizes and grow as extensions are added. The free lists
// take their entry size from objectSize at module open, so extensions have to be registered before
// that.
VxPluginRegistry atomicTKList = VxPluginRegistryInit(sizeof(VpAtomic));
VxPluginRegistry clumpTKList = VxPluginRegistryInit(sizeof(VpClump));

namespace {

struct ClumpModuleBlock {
    VxFreeList *atomicList;
    VxFreeList *clumpList;
};
// The header constant is the size given to the engine at registration, so it has to match the
// struct laid over that block.
static_assert(sizeof(ClumpModuleBlock) == vpCLUMPMODULEBLOCKSIZE);

// Set at module open; clumpBlock() is meaningful only after that, which is why the create
// functions test clumpModuleOpens first.
VxInt32 clumpBlockOffset = -1;
VxInt32 clumpModuleOpens = 0;
VxInt32 atomicsPerBlock = 128;
VxInt32 atomicBlocksAhead = 1;
VxInt32 clumpsPerBlock = 128;
VxInt32 clumpBlocksAhead = 1;
// Static records handed to VxFreeListCreatePreallocated when the module opens.
VxFreeList atomicListRecord;
VxFreeList clumpListRecord;

// Offsets of the clump links inside cameras and lights, fixed at attach.
VxInt32 cameraLinkOffset = -1;
VxInt32 lightLinkOffset = -1;

VpAtomicWorldQuery worldQuery = nullptr;
VpGeometryInstanceRelease instanceRelease = nullptr;

ClumpModuleBlock &clumpBlock() { return *_vxEngineBlockAs<ClumpModuleBlock>(clumpBlockOffset); }

VpAtomic *atomicOfLink(VxLLLink *link)
{
    return ContainerOf<VpAtomic>(link, offsetof(VpAtomic, inClumpLink));
}

VpClumpLink *linkIn(const void *object, VxInt32 offset)
{
    // The const is cast away so that the read-only getters can share this lookup with the
    // functions that edit the link.
    return VxPluginData<VpClumpLink>(const_cast<void *>(object), offset);
}

void *objectOfLink(VxLLLink *link, VxInt32 offset)
{
    // Inverse of linkIn: steps back over the node's place in the link block and the block's place
    // in the object. With 8-byte pointers and a plugin offset of 64, lClump lies 8 bytes into the
    // block, so the object starts 72 bytes before the node. The offset must belong to the class
    // whose list is being walked.
    return ContainerOf<VxUInt8>(link, offsetof(VpClumpLink, lClump) + size_t(offset));
}

bool inWorld(const VpAtomic *atomic)
{
    return worldQuery != nullptr && worldQuery(atomic) != nullptr;
}

void markFrameIfInWorld(VpAtomic *atomic)
{
    // An atomic outside any world, or without a frame, leaves its frame untouched.
    VxFrame *frame = VpAtomicGetFrame(atomic);
    if (frame != nullptr && inWorld(atomic)) {
        VxFrameMarkDirty(frame);
    }
}

void interpolateSphere(VpAtomic *atomic)
{
    const VpGeometry *geometry = atomic->geometry;
    // Returning before the flag is cleared keeps the sphere marked dirty, so it is computed once a
    // geometry is present.
    if (geometry == nullptr) {
        return;
    }
    VpInterpolator &in = atomic->interpolator;
    const VxInt32 n = geometry->numMorphTargets;
    const VxInt32 s = in.startMorphTarget;
    const VxInt32 e = in.endMorphTarget;
    // Negative indices count as out of range, like those past the end.
    const bool sIn = s >= 0 && s < n;
    const bool eIn = e >= 0 && e < n;
    if (s != e && sIn && eIn) {
        const VxSphere &a = geometry->morphTarget[s].boundingSphere;
        const VxSphere &b = geometry->morphTarget[e].boundingSphere;
        // Fraction of the way from the start target to the end target. With recipTime 0.25 and
        // position 1, f is 0.25, and radii 2 and 4 blend to 2.5. The fraction is not clamped here.
        const VxReal f = in.recipTime * in.position;
        atomic->boundingSphere.radius = (b.radius - a.radius) * f + a.radius;
        atomic->boundingSphere.centre.x = (b.centre.x - a.centre.x) * f + a.centre.x;
        atomic->boundingSphere.centre.y = (b.centre.y - a.centre.y) * f + a.centre.y;
        atomic->boundingSphere.centre.z = (b.centre.z - a.centre.z) * f + a.centre.z;
    } else if (s == e && sIn) {
        // Equal indices need no blend, so the target's sphere is copied exactly.
        atomic->boundingSphere = geometry->morphTarget[s].boundingSphere;
    } else {
        // Reached when either index is out of range: with 3 targets, start 1 and end 5 give the
        // sphere of target 0. The geometry must therefore have at least one morph target.
        atomic->boundingSphere = geometry->morphTarget[0].boundingSphere;
    }
    in.flags &= ~vpINTERPOLATORDIRTYSPHERE;
    // The world sphere derives from the local one, so it is stale as soon as the local one
    // changes.
    atomic->object.object.privateFlags |= vpATOMICPRIVATEWORLDBOUNDDIRTY;
}

VxObjectHasFrame *atomicSync(VxObjectHasFrame *object)
{
    // The cast relies on the VxObjectHasFrame being the first member of VpAtomic. This is the sync
    // hook installed by VpAtomicCreate.
    auto *atomic = reinterpret_cast<VpAtomic *>(object);
    if (atomic->interpolator.flags & vpINTERPOLATORDIRTYSPHERE) {
        interpolateSphere(atomic);
    }
    // The world sphere is only marked here; VpAtomicGetWorldBoundingSphere does the transform when
    // somebody asks for it.
    atomic->object.object.privateFlags |= vpATOMICPRIVATEWORLDBOUNDDIRTY;
    return object;
}

VpClump *defaultClumpCallback(VpClump *clump) { return clump; }

void releaseGeometryInstances(VpGeometry *geometry)
{
    // An installed hook replaces the default release entirely, so it is then in charge of the
    // geometry's instanceData as well.
    if (instanceRelease != nullptr) {
        instanceRelease(geometry);
    } else if (geometry->instanceData != nullptr) {
        VxResourcesFreeEntry(geometry->instanceData);
        geometry->instanceData = nullptr;
    }
}

template <typename T, typename C>
VpClump *eachLinked(VpClump *clump, VxLLLink *head, VxInt32 offset, C callback, void *data)
{
    for (VxLLLink *l = head->next; l != head;) {
        // The successor is read before the callback runs, so the callback may remove or destroy
        // the object it is given, but not the one after it. A null return ends the walk early, and
        // the clump is returned either way.
        VxLLLink *next = l->next;
        if (callback(static_cast<T *>(objectOfLink(l, offset)), data) == nullptr) {
            break;
        }
        l = next;
    }
    return clump;
}

void addLinked(VpClump *clump, VxLLLink *head, VpClumpLink *link)
{
    // The link is not tested for an earlier membership: an object already in a clump has to be
    // removed from it first, or its old neighbours would keep pointing at it.
    link->clump = clump;
    _vxLLAddFront(head, &link->lClump);
}

void removeLinked(VpClumpLink *link)
{
    // A null clump is the mark of being in no clump, which linkDestruct and the clump getters
    // read. Unlinking needs no list head, because the node knows both neighbours.
    link->clump = nullptr;
    _vxLLUnlink(&link->lClump);
    link->lClump.next = link->lClump.prev = nullptr;
}

// The clump link's constructor and destructor. An object destroyed while
// still in a clump leaves the clump's list; so the light module, which
// closes before the clump module, can destroy lights that clumps still hold
// without the clumps destroying them again.
void *linkConstruct(void *object, VxInt32 offset, VxInt32)
{
    VpClumpLink *link = linkIn(object, offset);
    link->clump = nullptr;
    link->lClump.next = link->lClump.prev = nullptr;
    return object;
}

void *linkDestruct(void *object, VxInt32 offset, VxInt32)
{
    VpClumpLink *link = linkIn(object, offset);
    if (link->clump != nullptr) {
        removeLinked(link);
    }
    return object;
}

VpAtomic *countAtomic(VpAtomic *atomic, void *data)
{
    ++*static_cast<VxInt32 *>(data);
    return atomic;
}
VpLight *countLight(VpLight *light, void *data)
{
    ++*static_cast<VxInt32 *>(data);
    return light;
}
VxCamera *countCamera(VxCamera *camera, void *data)
{
    ++*static_cast<VxInt32 *>(data);
    return camera;
}

// Adapters for VxFreeListForAllUsed, used at module close on objects nobody destroyed.
void destroyClumpInUse(void *entry, void *) { VpClumpDestroy(static_cast<VpClump *>(entry)); }
void destroyAtomicInUse(void *entry, void *) { VpAtomicDestroy(static_cast<VpAtomic *>(entry)); }

} // namespace

VxBool VpAtomicSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 preallocatedBlocks)
{
    // The new sizes are read when the module opens and do not alter lists that already exist, so
    // the call is refused with 0 once changes are no longer allowed.
    if (!_vxFreeListParamsAllowed()) {
        return 0;
    }
    atomicsPerBlock = entriesPerBlock;
    atomicBlocksAhead = preallocatedBlocks;
    return 1;
}

VxBool VpClumpSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 preallocatedBlocks)
{
    if (!_vxFreeListParamsAllowed()) {
        return 0;
    }
    clumpsPerBlock = entriesPerBlock;
    clumpBlocksAhead = preallocatedBlocks;
    return 1;
}

// Atomics.

VpAtomic *VpAtomicCreate()
{
    if (clumpModuleOpens <= 0) {
        return nullptr;
    }
    auto *atomic = static_cast<VpAtomic *>(_vxFreeListEntryAlloc(clumpBlock().atomicList));
    if (atomic == nullptr) {
        return nullptr;
    }
    // A new atomic takes part in collision tests and rendering, and its world sphere starts out
    // dirty because no frame has placed it yet.
    atomic->object.object = VxObject{vxOBJECTATOMIC, 0, vpATOMICCOLLISIONTEST | vpATOMICRENDER,
                                     vpATOMICPRIVATEWORLDBOUNDDIRTY, nullptr};
    atomic->object.lFrame.next = atomic->object.lFrame.prev = nullptr;
    atomic->object.sync = atomicSync;
    atomic->instanceData = nullptr;
    atomic->geometry = nullptr;
    atomic->boundingSphere = VxSphere{{0, 0, 0}, 0};
    atomic->worldBoundingSphere = VxSphere{{0, 0, 0}, 0};
    atomic->clump = nullptr;
    atomic->inClumpLink.next = atomic->inClumpLink.prev = nullptr;
    atomic->renderCallBack = VpAtomicDefaultRenderCallback;
    // Both morph targets are 0 with a duration of 1, its reciprocal 1 and position 0, so the first
    // sphere update simply copies the sphere of target 0.
    atomic->interpolator = VpInterpolator{
        vpINTERPOLATORDIRTYINSTANCE | vpINTERPOLATORDIRTYSPHERE, 0, 0, 1.0f, 1.0f, 0.0f};
    atomic->renderFrame = 0;
    _vxLLInit(&atomic->llWorldSectorsInAtomic);
    atomic->pipeline = nullptr;
    // Plugin constructors run last and find the base fields filled in. If one fails, the entry can
    // go straight back to the list, since the atomic holds no geometry, frame or instance data
    // yet.
    if (VxPluginRegistryInitObject(&atomicTKList, atomic) == nullptr) {
        _vxFreeListEntryFree(clumpBlock().atomicList, atomic);
        return nullptr;
    }
    return atomic;
}

VxBool VpAtomicDestroy(VpAtomic *atomic)
{
    // Plugin destructors run first, while geometry and frame are still attached. The atomic is not
    // unlinked from its clump here: a caller destroying a single atomic removes it from the clump
    // beforehand, while VpClumpDestroy resets the whole list afterwards.
    VxPluginRegistryDeInitObject(&atomicTKList, atomic);
    if (atomic->instanceData != nullptr) {
        VxResourcesFreeEntry(atomic->instanceData);
        atomic->instanceData = nullptr;
    }
    if (atomic->geometry != nullptr) {
        VpGeometryDestroy(atomic->geometry);
        atomic->geometry = nullptr;
        markFrameIfInWorld(atomic);
    }
    // The atomic must leave its frame's list before its memory is recycled, or the frame would
    // keep a link into a freed entry.
    _vxObjectHasFrameReleaseFrame(atomic);
    _vxFreeListEntryFree(clumpBlock().atomicList, atomic);
    return 1;
}

VpAtomic *VpAtomicClone(VpAtomic *atomic)
{
    // The clone shares the geometry through its own reference but gets neither frame nor clump.
    // Attaching a frame with VpAtomicSetFrame also marks its world sphere dirty, which matters
    // because the source's private flags are copied while its world sphere is not.
    VpAtomic *clone = VpAtomicCreate();
    if (clone == nullptr) {
        return nullptr;
    }
    clone->object.object.type = atomic->object.object.type;
    clone->object.object.subType = atomic->object.object.subType;
    clone->object.object.flags = atomic->object.object.flags;
    clone->object.object.privateFlags = atomic->object.object.privateFlags;
    // With flags 0 this resets the clone's sphere to that of morph target 0, so the source's own
    // sphere has to be copied after it.
    VpAtomicSetGeometry(clone, atomic->geometry, 0);
    clone->boundingSphere = atomic->boundingSphere;
    clone->renderCallBack = atomic->renderCallBack;
    clone->pipeline = atomic->pipeline;
    clone->interpolator = atomic->interpolator;
    VxPluginRegistryCopyObject(&atomicTKList, clone, atomic);
    return clone;
}

VpAtomic *VpAtomicSetGeometry(VpAtomic *atomic, VpGeometry *geometry, VxInt32 flags)
{
    // Setting the same geometry again changes nothing: neither the reference count nor the
    // bounding sphere.
    if (geometry == atomic->geometry) {
        return atomic;
    }
    if (geometry != nullptr) {
        // The atomic takes its own reference, and the caller keeps and later drops the one it had.
        // The new reference is taken before the old geometry is let go.
        VpGeometryAddRef(geometry);
    }
    if (atomic->geometry != nullptr) {
        VpGeometryDestroy(atomic->geometry);
    }
    atomic->geometry = geometry;
    if (!(flags & vpATOMICSAMEBOUNDINGSPHERE)) {
        // Clearing the geometry leaves the last bounding sphere in place.
        if (geometry != nullptr) {
            atomic->boundingSphere = geometry->morphTarget[0].boundingSphere;
        }
        markFrameIfInWorld(atomic);
    }
    return atomic;
}

VpAtomic *VpAtomicSetFrame(VpAtomic *atomic, VxFrame *frame)
{
    _vxObjectHasFrameSetFrame(atomic, frame);
    // The new frame may itself be clean, in which case only this flag tells
    // VpAtomicGetWorldBoundingSphere that its cached sphere belongs to the old frame.
    atomic->object.object.privateFlags |= vpATOMICPRIVATEWORLDBOUNDDIRTY;
    return atomic;
}

const VxSphere *VpAtomicGetWorldBoundingSphere(VpAtomic *atomic)
{
    // The local sphere has to be settled first, since the world sphere is built from it. The
    // atomic needs a frame here; it is used without a null check.
    if (atomic->interpolator.flags & vpINTERPOLATORDIRTYSPHERE) {
        interpolateSphere(atomic);
    }
    VxFrame *frame = VpAtomicGetFrame(atomic);
    if (VxFrameIsDirty(frame) ||
        (atomic->object.object.privateFlags & vpATOMICPRIVATEWORLDBOUNDDIRTY)) {
        const VxMatrix *ltm = VxFrameGetLTM(frame);
        VxV3dTransformPoints(&atomic->worldBoundingSphere.centre, &atomic->boundingSphere.centre, 1,
                             ltm);
        // An orthonormal matrix keeps lengths, so the radius carries over. The mask may hold
        // several bits, hence the comparison with the whole mask.
        if ((ltm->flags & vxMATRIXTYPEORTHONORMAL) == vxMATRIXTYPEORTHONORMAL) {
            atomic->worldBoundingSphere.radius = atomic->boundingSphere.radius;
        } else {
            const VxReal r = VxV3dDotProduct(&ltm->right, &ltm->right);
            const VxReal u = VxV3dDotProduct(&ltm->up, &ltm->up);
            const VxReal a = VxV3dDotProduct(&ltm->at, &ltm->at);
            // The longest axis decides the scale, so the sphere still encloses the geometry under
            // uneven scaling. Squared lengths 1, 4 and 9 give a factor of 3, turning radius 2 into
            // 6. Comparing squares leaves a single square root to take.
            VxReal largest = r > u ? r : u;
            largest = largest > a ? largest : a;
            atomic->worldBoundingSphere.radius = atomic->boundingSphere.radius * std::sqrt(largest);
        }
        atomic->object.object.privateFlags &= VxUInt8(~vpATOMICPRIVATEWORLDBOUNDDIRTY);
    }
    return &atomic->worldBoundingSphere;
}

VpAtomic *VpAtomicDefaultRenderCallback(VpAtomic *atomic)
{
    // The atomic's own pipeline wins over the first default pipeline. A failed execution returns
    // null, which VpClumpRender passes on to its caller.
    VxPipeline *pipeline = atomic->pipeline;
    if (pipeline == nullptr) {
        _VxPipelineModuleBlock *pipes = _vxPipelineModuleBlock();
        pipeline = pipes != nullptr ? pipes->defaultPipelines[0] : nullptr;
    }
    return VxPipelineExecute(pipeline, atomic, 1) != nullptr ? atomic : nullptr;
}

VxBool VpAtomicInstance(VpAtomic *atomic)
{
    VpGeometry *geometry = atomic->geometry;
    // Instancing is limited to geometries with exactly one morph target.
    if (geometry == nullptr || geometry->numMorphTargets != 1) {
        return 0;
    }
    if (geometry->flags & vpGEOMETRYNATIVE) {
        // Already instanced, so repeated calls, or calls through another atomic sharing the
        // geometry, do no work.
        return 1;
    }
    // Old instances go first so that the render callback builds fresh data. The instancing flag is
    // raised only around that callback; afterwards vpGEOMETRYNATIVE makes later calls return
    // early.
    releaseGeometryInstances(geometry);
    geometry->flags |= vpGEOMETRYNATIVEINSTANCE;
    atomic->renderCallBack(atomic);
    geometry->flags &= ~vpGEOMETRYNATIVEINSTANCE;
    geometry->flags |= vpGEOMETRYNATIVE;
    return 1;
}

// Clumps.

VpClump *VpClumpCreate()
{
    if (clumpModuleOpens <= 0) {
        return nullptr;
    }
    auto *clump = static_cast<VpClump *>(_vxFreeListEntryAlloc(clumpBlock().clumpList));
    if (clump == nullptr) {
        return nullptr;
    }
    clump->object = VxObject{vxOBJECTCLUMP, 0, 0, 0, nullptr};
    // The lists are circular with the head as sentinel: an empty list points at itself, and the
    // walks end on returning to the head.
    _vxLLInit(&clump->atomicList);
    _vxLLInit(&clump->lightList);
    _vxLLInit(&clump->cameraList);
    clump->inWorldLink.next = clump->inWorldLink.prev = nullptr;
    clump->callback = defaultClumpCallback;
    if (VxPluginRegistryInitObject(&clumpTKList, clump) == nullptr) {
        _vxFreeListEntryFree(clumpBlock().clumpList, clump);
        return nullptr;
    }
    return clump;
}

VxBool VpClumpDestroy(VpClump *clump)
{
    // Clump plugins are torn down while the atomics, lights, cameras and frame are still there to
    // be looked at.
    VxPluginRegistryDeInitObject(&clumpTKList, clump);
    for (VxLLLink *l = clump->atomicList.next; l != &clump->atomicList;) {
        // VpAtomicDestroy frees the memory holding this link, so the successor must be read
        // beforehand.
        VxLLLink *next = l->next;
        VpAtomicDestroy(atomicOfLink(l));
        l = next;
    }
    // The head still points at freed atomics until it is reset here.
    _vxLLInit(&clump->atomicList);
    while (!_vxLLEmpty(&clump->lightList)) {
        auto *light = static_cast<VpLight *>(objectOfLink(clump->lightList.next, lightLinkOffset));
        // Removing the light first takes it off the list, which is what moves this loop on, and
        // leaves linkDestruct nothing to unlink.
        VpClumpRemoveLight(clump, light);
        VpLightDestroy(light);
    }
    while (!_vxLLEmpty(&clump->cameraList)) {
        auto *camera =
            static_cast<VxCamera *>(objectOfLink(clump->cameraList.next, cameraLinkOffset));
        VpClumpRemoveCamera(clump, camera);
        VxCameraDestroy(camera);
    }
    // Frames go last because the objects destroyed above detach from them. The clump owns the
    // whole hierarchy under its root frame, so callers must not destroy it separately.
    if (VpClumpGetFrame(clump) != nullptr) {
        VxFrameDestroyHierarchy(VpClumpGetFrame(clump));
    }
    _vxFreeListEntryFree(clumpBlock().clumpList, clump);
    return 1;
}

VpClump *VpClumpClone(VpClump *clump)
{
    // Only the atomics and the frame hierarchy are copied; the clone has no lights or cameras.
    VxFrame *frame = VpClumpGetFrame(clump);
    if (frame == nullptr) {
        // There is no hierarchy to copy the atomics' frames from.
        _vxErrorPost(vxMODULE_WORLD, VX_E_BADARG);
        return nullptr;
    }
    VpClump *clone = VpClumpCreate();
    if (clone == nullptr) {
        return nullptr;
    }
    VxFrame *copy = VxFrameCloneHierarchy(frame);
    if (copy == nullptr) {
        // A partial copy leaves root links of the source on freed frames.
        _vxFrameResetHierarchyRoot(frame);
        VpClumpDestroy(clone);
        return nullptr;
    }
    // From here the clone owns the copied frames, so the VpClumpDestroy on the failure path below
    // frees them too.
    clone->object.parent = copy;
    bool ok = true;
    for (VxLLLink *l = clump->atomicList.next; l != &clump->atomicList; l = l->next) {
        VpAtomic *source = atomicOfLink(l);
        VpAtomic *atomic = VpAtomicClone(source);
        if (atomic == nullptr) {
            ok = false;
            break;
        }
        VxFrame *sourceFrame = VpAtomicGetFrame(source);
        if (sourceFrame == nullptr) {
            VpAtomicDestroy(atomic);
            _vxErrorPost(vxMODULE_WORLD, VX_EWORLD_5);
            break;
        }
        // While the copy is in progress the root link of each source frame names that frame's
        // duplicate, so the new atomic lands on the matching frame of the new hierarchy. This is
        // why the links are restored only after the loop.
        VpAtomicSetFrame(atomic, sourceFrame->root);
        VpClumpAddAtomic(clone, atomic);
    }
    // The source's root links go back to its own frames before anything
    // else: on failure the copies they name are destroyed below.
    _vxFrameResetHierarchyRoot(frame);
    if (!ok) {
        VpClumpDestroy(clone);
        return nullptr;
    }
    clone->callback = clump->callback;
    // Plugin data is copied last, when the clone already has its frames and atomics.
    VxPluginRegistryCopyObject(&clumpTKList, clone, clump);
    return clone;
}

VpClump *VpClumpAddAtomic(VpClump *clump, VpAtomic *atomic)
{
    // The clump becomes the owner and will destroy the atomic with itself. The atomic must not be
    // in another clump, as no earlier link is undone here.
    _vxLLAddFront(&clump->atomicList, &atomic->inClumpLink);
    atomic->clump = clump;
    return clump;
}

VpClump *VpClumpRemoveAtomic(VpClump *clump, VpAtomic *atomic)
{
    _vxLLUnlink(&atomic->inClumpLink);
    // Ownership returns to the caller; the atomic keeps its frame and geometry.
    atomic->clump = nullptr;
    return clump;
}

VpClump *VpClumpAddLight(VpClump *clump, VpLight *light)
{
    addLinked(clump, &clump->lightList, linkIn(light, lightLinkOffset));
    return clump;
}

VpClump *VpClumpRemoveLight(VpClump *clump, VpLight *light)
{
    // The clump argument is not consulted: the light leaves whichever clump it is in. It must be
    // in one, since the neighbours in an unused link are null.
    removeLinked(linkIn(light, lightLinkOffset));
    return clump;
}

VpClump *VpClumpAddCamera(VpClump *clump, VxCamera *camera)
{
    addLinked(clump, &clump->cameraList, linkIn(camera, cameraLinkOffset));
    return clump;
}

VpClump *VpClumpRemoveCamera(VpClump *clump, VxCamera *camera)
{
    removeLinked(linkIn(camera, cameraLinkOffset));
    return clump;
}

VpClump *VpLightGetClump(const VpLight *light) { return linkIn(light, lightLinkOffset)->clump; }

VpClump *VpCameraGetClump(const VxCamera *camera)
{
    return linkIn(camera, cameraLinkOffset)->clump;
}

VpClump *VpClumpEachAtomic(VpClump *clump, VpAtomicCallBack callback, void *data)
{
    for (VxLLLink *l = clump->atomicList.next; l != &clump->atomicList;) {
        // Same rules as eachLinked: the callback may remove its own atomic, and a null return
        // stops the walk.
        VxLLLink *next = l->next;
        if (callback(atomicOfLink(l), data) == nullptr) {
            break;
        }
        l = next;
    }
    return clump;
}

VpClump *VpClumpEachLight(VpClump *clump, VpLightCallBack callback, void *data)
{
    return eachLinked<VpLight>(clump, &clump->lightList, lightLinkOffset, callback, data);
}

VpClump *VpClumpEachCamera(VpClump *clump, VpCameraCallBack callback, void *data)
{
    return eachLinked<VxCamera>(clump, &clump->cameraList, cameraLinkOffset, callback, data);
}

VxInt32 VpClumpGetNumAtomics(VpClump *clump)
{
    // No count is stored, so the cost grows with the number of atomics, as it does with lights and
    // cameras in the two functions below.
    VxInt32 n = 0;
    VpClumpEachAtomic(clump, countAtomic, &n);
    return n;
}

VxInt32 VpClumpGetNumLights(VpClump *clump)
{
    VxInt32 n = 0;
    VpClumpEachLight(clump, countLight, &n);
    return n;
}

VxInt32 VpClumpGetNumCameras(VpClump *clump)
{
    VxInt32 n = 0;
    VpClumpEachCamera(clump, countCamera, &n);
    return n;
}

VpClump *VpClumpRender(VpClump *clump)
{
    VpClump *result = clump;
    for (VxLLLink *l = clump->atomicList.next; l != &clump->atomicList;) {
        VxLLLink *next = l->next;
        VpAtomic *atomic = atomicOfLink(l);
        // Atomics without the render flag are skipped and do not affect the result.
        if (atomic->object.object.flags & vpATOMICRENDER) {
            VxFrame *frame = VpAtomicGetFrame(atomic);
            if (frame != nullptr) {
                // The returned matrix is dropped; the call is there to bring the frame's LTM up to
                // date before the callback draws with it.
                VxFrameGetLTM(frame);
            }
            if (atomic->renderCallBack(atomic) == nullptr) {
                // One failure makes the result null but does not stop the loop, so the remaining
                // atomics are still rendered.
                result = nullptr;
            }
        }
        l = next;
    }
    return result;
}

VpClump *VpClumpSetCallback(VpClump *clump, VpClumpCallback callback)
{
    // Null puts the default back, so the stored callback can be called without a test.
    clump->callback = callback != nullptr ? callback : defaultClumpCallback;
    return clump;
}

VpClumpCallback VpClumpGetCallback(const VpClump *clump)
{
    // The internal default is reported as null, so a value read here can be handed back to
    // VpClumpSetCallback unchanged.
    return clump->callback == defaultClumpCallback ? nullptr : clump->callback;
}

VpClump *VpClumpCreateSphere(const VxV3d *position, VxReal radius)
{
    // Until it is handed on, each object made here is released by hand on failure.
    VpGeometry *geometry = VpGeometryCreateSphere(radius);
    if (geometry == nullptr) {
        return nullptr;
    }
    VxFrame *frame = VxFrameCreate();
    if (frame == nullptr) {
        VpGeometryDestroy(geometry);
        return nullptr;
    }
    // Replacing rather than combining makes the position the frame's whole transform.
    VxFrameTranslate(frame, position, vxCOMBINEREPLACE);
    VpAtomic *atomic = VpAtomicCreate();
    if (atomic == nullptr) {
        VxFrameDestroy(frame);
        VpGeometryDestroy(geometry);
        return nullptr;
    }
    VpAtomicSetFrame(atomic, frame);
    VpAtomicSetGeometry(atomic, geometry, 0);
    // The atomic now holds its own reference, so the creator's is dropped: the count goes from 1
    // to 2 and back to 1, and the geometry dies with the atomic.
    VpGeometryDestroy(geometry);
    // VpClumpRender will skip this atomic, while its collision flag stays set.
    atomic->object.object.flags &= VxUInt8(~vpATOMICRENDER);
    VpClump *clump = VpClumpCreate();
    if (clump == nullptr) {
        // Destroying the atomic also drops the geometry and detaches it from the frame, which must
        // then be freed separately because no clump owns it.
        VpAtomicDestroy(atomic);
        VxFrameDestroy(frame);
        return nullptr;
    }
    VpClumpAddAtomic(clump, atomic);
    // From here VpClumpDestroy frees the atomic and the frame along with the clump.
    VpClumpSetFrame(clump, frame);
    return clump;
}

// Plugin data.

VxInt32 VpAtomicAddExtension(VxInt32 size, VxUInt32 pluginId, VxPluginObjectConstructor constructor,
                             VxPluginObjectDestructor destructor, VxPluginObjectCopy copy)
{
    // The result is the offset of the plugin's data inside the atomic, negative on failure.
    return VxPluginRegistryAddPlugin(&atomicTKList, size, pluginId, constructor, destructor, copy);
}

VxInt32 VpClumpAddExtension(VxInt32 size, VxUInt32 pluginId, VxPluginObjectConstructor constructor,
                            VxPluginObjectDestructor destructor, VxPluginObjectCopy copy)
{
    return VxPluginRegistryAddPlugin(&clumpTKList, size, pluginId, constructor, destructor, copy);
}

VxInt32 VpAtomicAddExtensionStream(VxUInt32 pluginId, VxPluginDataChunkReadCallBack read,
                                   VxPluginDataChunkWriteCallBack write,
                                   VxPluginDataChunkGetSizeCallBack getSize)
{
    return VxPluginRegistryAddPluginStream(&atomicTKList, pluginId, read, write, getSize);
}

VxInt32 VpClumpAddExtensionStream(VxUInt32 pluginId, VxPluginDataChunkReadCallBack read,
                                  VxPluginDataChunkWriteCallBack write,
                                  VxPluginDataChunkGetSizeCallBack getSize)
{
    return VxPluginRegistryAddPluginStream(&clumpTKList, pluginId, read, write, getSize);
}

VxInt32 VpAtomicSetStreamPostReadCallback(VxUInt32 pluginId,
                                          VxPluginDataChunkPostReadCallBack callback)
{
    return VxPluginRegistrySetStreamPostReadCallback(&atomicTKList, pluginId, callback);
}

VxInt32 VpClumpSetStreamPostReadCallback(VxUInt32 pluginId,
                                         VxPluginDataChunkPostReadCallBack callback)
{
    return VxPluginRegistrySetStreamPostReadCallback(&clumpTKList, pluginId, callback);
}

VxInt32 VpAtomicSetStreamSelectCallback(VxUInt32 pluginId, VxPluginDataChunkSelectCallBack callback)
{
    return VxPluginRegistrySetStreamSelectCallback(&atomicTKList, pluginId, callback);
}

VxInt32 VpAtomicGetExtensionOffset(VxUInt32 pluginId)
{
    return VxPluginRegistryGetPluginOffset(&atomicTKList, pluginId);
}

VxInt32 VpClumpGetExtensionOffset(VxUInt32 pluginId)
{
    return VxPluginRegistryGetPluginOffset(&clumpTKList, pluginId);
}

VxBool VpAtomicValidateExtensions() { return 1; }
VxBool VpClumpValidateExtensions() { return 1; }

// Passing null uninstalls a hook and brings back the behaviour without one.
void _vpAtomicSetWorldQuery(VpAtomicWorldQuery query) { worldQuery = query; }
void _vpAtomicSetGeometryInstanceRelease(VpGeometryInstanceRelease release)
{
    instanceRelease = release;
}

// The clump module.

void *_vpClumpModuleOpen(void *globals, VxInt32 offset, VxInt32)
{
    clumpBlockOffset = offset;
    auto *slot = static_cast<ClumpModuleBlock *>(_vxEngineBlock(globals, offset));
    // The entry size covers the base struct plus the extensions registered so far; entries are
    // aligned to 16 bytes.
    slot->atomicList = VxFreeListCreatePreallocated(atomicTKList.objectSize, atomicsPerBlock, 16,
                                                    atomicBlocksAhead, &atomicListRecord);
    if (slot->atomicList == nullptr) {
        return nullptr;
    }
    slot->clumpList = VxFreeListCreatePreallocated(clumpTKList.objectSize, clumpsPerBlock, 16,
                                                   clumpBlocksAhead, &clumpListRecord);
    if (slot->clumpList == nullptr) {
        // The atomic list is undone so that a failed open leaves nothing allocated.
        VxFreeListDestroy(slot->atomicList);
        slot->atomicList = nullptr;
        return nullptr;
    }
    // Counted only on success, so VpAtomicCreate and VpClumpCreate keep returning null after a
    // failed open.
    clumpModuleOpens++;
    return globals;
}

void *_vpClumpModuleClose(void *globals, VxInt32 offset, VxInt32)
{
    auto *slot = static_cast<ClumpModuleBlock *>(_vxEngineBlock(globals, offset));
    // Clumps go first because they take their atomics with them; the second walk then meets only
    // atomics that were in no clump. Both lists must outlive both walks, since the destroy
    // functions return entries through clumpBlock(), which is also why the slots are cleared last.
    if (slot->clumpList != nullptr) {
        VxFreeListForAllUsed(slot->clumpList, destroyClumpInUse, nullptr);
    }
    if (slot->atomicList != nullptr) {
        VxFreeListForAllUsed(slot->atomicList, destroyAtomicInUse, nullptr);
    }
    if (slot->clumpList != nullptr) {
        VxFreeListDestroy(slot->clumpList);
    }
    if (slot->atomicList != nullptr) {
        VxFreeListDestroy(slot->atomicList);
    }
    clumpModuleOpens--;
    slot->atomicList = nullptr;
    slot->clumpList = nullptr;
    return globals;
}

VxBool _vpClumpModuleAttach()
{
    return VxEngineRegisterPlugin(vpCLUMPMODULEBLOCKSIZE, vpID_CLUMPMODULE, _vpClumpModuleOpen,
                                  _vpClumpModuleClose) >= 0;
}

VxBool _vpClumpLinkPluginAttach()
{
    // Cameras and lights have separate registries, so the same id serves both while the offsets
    // may differ. No copy function is given, so membership in a clump is not carried over to a
    // copied object.
    cameraLinkOffset = VxCameraRegisterPlugin(sizeof(VpClumpLink), vpID_CLUMPLINK, linkConstruct,
                                              linkDestruct, nullptr);
    if (cameraLinkOffset < 0) {
        return 0;
    }
    lightLinkOffset = VpLightAddExtension(sizeof(VpClumpLink), vpID_CLUMPLINK, linkConstruct,
                                          linkDestruct, nullptr);
    return lightLinkOffset >= 0;
}
