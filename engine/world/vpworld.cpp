/*
 * Owns the life of a world and of its tree of atomic sectors: creation, mesh building, drawing,
 * walking and teardown. Live worlds are kept in a list inside the module's engine block, which is
 * how a sector can be traced back to its world and how closing the module finds what is left to
 * destroy. Drawing goes from the current camera's visible sectors through the current world's
 * sector callback to a pipeline, and then to the atomics tied to the sector. The module has to be
 * open before a world is created, since the list entries come from a free list made at open. Both
 * object classes are extended through plugin registries, whose object size decides how much is
 * allocated.
 */
#include "vpworld.h"

#include <cstring>

#include "pipe/p2/vxpipeline.h"
#include "plcore/vxengine.h"
#include "plcore/vxresource.h"
#include "vpclump.h"
#include "vplight.h"
#include "vpmesh.h"
#include "vpsectorwalk.h"
#include "vpworldpriv.h"
#include "vxcamera.h"
#include "vxtexture.h"
#include "base/container_of.h"

using namespace vpworld;

// The registries start at the bare struct sizes, and VpWorldCreate allocates whatever objectSize
// says at that moment. Extensions therefore have to be added before the first world is made.
VxPluginRegistry worldTKList = VxPluginRegistryInit(sizeof(VpWorld));
VxPluginRegistry sectorTKList = VxPluginRegistryInit(sizeof(VpWorldSector));

namespace {

// An entry of the list of live worlds.
struct WorldEntry {
    VpWorld *world;
    // Only consulted for worlds flagged vpWORLDSINGLEMALLOC, where an address range is enough to
    // tell that a sector belongs.
    size_t size; // bytes from the world's address that belong to it
    VxLLLink link;
};

struct WorldModuleBlock {
    VxFreeList *entries;
    VxLLLink worlds;
};

// The header states this size in pointers because it cannot see the private struct: one for the
// free list and two for the link, 24 bytes with 8-byte pointers. A field added above needs the
// same change there.
static_assert(sizeof(WorldModuleBlock) == vpWORLDMODULEBLOCKSIZE);

constexpr VxInt32 worldEntriesPerBlock = 8;

// Stays -1 until the module opens, so worldBlock() must not be used before then.
VxInt32 worldBlockOffset = -1;
VxInt32 worldModuleOpens = 0;
VxInt32 sectorModuleOpens = 0;
VxFreeList worldEntryRecord;
VpWorldPipelineHooks pipelineHooks{nullptr, nullptr, nullptr};

WorldModuleBlock &worldBlock() { return *_vxEngineBlockAs<WorldModuleBlock>(worldBlockOffset); }

WorldEntry *entryOf(VxLLLink *link)
{
    return ContainerOf<WorldEntry>(link, offsetof(WorldEntry, link));
}

// The walk's callback answers false on the wanted sector, which ends the walk early with a false
// result; negating that turns it into "found".
bool findInTree(VpSector *root, const VpWorldSector *wanted)
{
    return !eachAtomicSector(root, [wanted](VpWorldSector *s) { return s != wanted; });
}

void freeSectorArrays(VpWorldSector *sector)
{
    _vxFree(sector->vertices);
    _vxFree(sector->normals);
    _vxFree(sector->preLitColors);
    _vxFree(sector->triangles);
    for (VxTexCoords *&set : sector->texCoords) {
        _vxFree(set);
        set = nullptr;
    }
}

// Releases the sectors of a tree, left subtree before right; the blocks of
// a separately allocated tree go too.
void destroySectors(VpSector *sector, bool oneBlock)
{
    // Null is accepted, so a tree with absent subtrees can be released too.
    if (sector == nullptr) {
        return;
    }
    // This test has to precede the one for negative types, because vpSECTORKEEP is -2 and would
    // otherwise be handled as an atomic sector. Such a sector gets no instance release, tie
    // removal or plugin destructors.
    if (sector->type == vpSECTORKEEP) {
        if (!oneBlock) {
            _vxFree(sector);
        }
        return;
    }
    if (sector->type < 0) {
        VpWorldSector *atomic = asAtomic(sector);
        // Instance data, ties and plugin data are released even when the tree is one block, since
        // they are held outside the sector's own record or need their destructors run. Only the
        // frees of the record and its arrays depend on oneBlock.
        if (atomic->instanceEntry != nullptr) {
            VxResourcesFreeEntry(atomic->instanceEntry);
            atomic->instanceEntry = nullptr;
        }
        _vpSectorDestroyTies(atomic);
        VxPluginRegistryDeInitObject(&sectorTKList, atomic);
        if (!oneBlock) {
            freeSectorArrays(atomic);
            _vxFree(atomic);
        }
        return;
    }
    // The children go first because their pointers are read from the plane record, which is freed
    // below.
    destroySectors(asPlane(sector)->leftSubTree, oneBlock);
    destroySectors(asPlane(sector)->rightSubTree, oneBlock);
    if (!oneBlock) {
        _vxFree(sector);
    }
}

VpWorldSector *renderAtomicsOf(VpWorldSector *sector, void *)
{
    // A null answer from the sector's render skips its atomics, yet the sector itself is still
    // returned to the walk.
    if (VpWorldSectorRender(sector) == nullptr) {
        return sector;
    }
    VpSectorEachAtomic(
        sector,
        [](VpAtomic *atomic, void *) -> VpAtomic * {
            // An atomic may be tied to several sectors. The frame stamp makes the first visible
            // sector that reaches it settle the matter, so it is drawn at most once per render
            // frame.
            if ((atomic->object.object.flags & vpATOMICRENDER) == 0 ||
                atomic->renderFrame == ourGlobals.renderFrame) {
                return atomic;
            }
            const VxSphere *sphere = VpAtomicGetWorldBoundingSphere(atomic);
            if (VxCameraFrustumTestSphere(ourGlobals.currentCamera, sphere) != vxFRUSTUMOUTSIDE) {
                atomic->renderCallBack(atomic);
            }
            // Stamped whether or not it was drawn, so an atomic outside the frustum is not tested
            // again from its other sectors this frame.
            atomic->renderFrame = ourGlobals.renderFrame;
            return atomic;
        },
        nullptr);
    return sector;
}

template <typename T, typename C>
bool eachLight(VxLLLink *head, C callback, void *data)
{
    for (VxLLLink *l = head->next; l != head;) {
        // Read before the callback runs, so the callback may unlink the light it is given.
        VxLLLink *next = l->next;
        auto *light = ContainerOf<T>(l, offsetof(T, inWorld));
        if (callback(light, data) == nullptr) {
            // False tells the caller that the walk was stopped, which lets VpWorldEachLight leave
            // out its second list.
            return false;
        }
        l = next;
    }
    return true;
}

} // namespace

// Sectors.

VxInt32 VpSectorAddExtension(VxInt32 size, VxUInt32 pluginId, VxPluginObjectConstructor constructor,
                             VxPluginObjectDestructor destructor, VxPluginObjectCopy copy)
{
    return VxPluginRegistryAddPlugin(&sectorTKList, size, pluginId, constructor, destructor, copy);
}

VxInt32 VpSectorAddExtensionStream(VxUInt32 pluginId, VxPluginDataChunkReadCallBack read,
                                   VxPluginDataChunkWriteCallBack write,
                                   VxPluginDataChunkGetSizeCallBack getSize)
{
    return VxPluginRegistryAddPluginStream(&sectorTKList, pluginId, read, write, getSize);
}

VxInt32 VpSectorSetStreamPostReadCallback(VxUInt32 pluginId,
                                          VxPluginDataChunkPostReadCallBack callback)
{
    return VxPluginRegistrySetStreamPostReadCallback(&sectorTKList, pluginId, callback);
}

VxInt32 VpSectorSetStreamSelectCallback(VxUInt32 pluginId, VxPluginDataChunkSelectCallBack callback)
{
    return VxPluginRegistrySetStreamSelectCallback(&sectorTKList, pluginId, callback);
}

VxInt32 VpSectorGetExtensionOffset(VxUInt32 pluginId)
{
    return VxPluginRegistryGetPluginOffset(&sectorTKList, pluginId);
}

VxBool VpSectorValidateExtensions() { return 1; }

// Answers null both when the sector has no mesh header and when the mesh walk itself answers null.
VpWorldSector *VpWorldSectorForAllMeshes(VpWorldSector *sector, VpMeshCallBack callback, void *data)
{
    if (sector->meshHeader == nullptr ||
        VpMeshHeaderForAllMeshes(sector->meshHeader, callback, data) == nullptr) {
        return nullptr;
    }
    return sector;
}

// Uses the callback of the current world, not of the world that holds the sector. The callback is
// called unchecked because creation and VpWorldSetSectorRenderCallback both keep it non-null.
VpWorldSector *VpWorldSectorRender(VpWorldSector *sector)
{
    VpWorld *world = ourGlobals.currentWorld;
    if (world == nullptr) {
        return nullptr;
    }
    return world->sectorRenderCallback(sector);
}

VpWorldSector *_vpWorldSectorDefaultRender(VpWorldSector *sector)
{
    // An empty sector counts as drawn: a null here would make renderAtomicsOf pass over the
    // atomics tied to it.
    if (sector->numTriangles == 0) {
        return sector;
    }
    // The pipeline is chosen from the most specific to the most general: the sector's own, then
    // the current world's, then the pipeline module's default at index 1.
    VxPipeline *pipeline = sector->pipeline;
    if (pipeline == nullptr && ourGlobals.currentWorld != nullptr) {
        pipeline = ourGlobals.currentWorld->sectorPipeline;
    }
    if (pipeline == nullptr) {
        _VxPipelineModuleBlock *pipes = _vxPipelineModuleBlock();
        pipeline = pipes != nullptr ? pipes->defaultPipelines[1] : nullptr;
    }
    return VxPipelineExecute(pipeline, sector, 1) != nullptr ? sector : nullptr;
}

void *_vpSectorModuleOpen(void *globals, VxInt32, VxInt32)
{
    sectorModuleOpens++;
    return globals;
}

void *_vpSectorModuleClose(void *globals, VxInt32, VxInt32)
{
    sectorModuleOpens--;
    return globals;
}

// Worlds.

VpWorld *VpWorldCreate(const VxBBox *box)
{
    // Without an open module there is no entry list to record the world in.
    if (worldModuleOpens <= 0) {
        return nullptr;
    }
    auto *world = static_cast<VpWorld *>(_vxMalloc(size_t(worldTKList.objectSize)));
    if (world == nullptr) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
        return nullptr;
    }
    auto *root = static_cast<VpWorldSector *>(_vxMalloc(size_t(sectorTKList.objectSize)));
    if (root == nullptr) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
        _vxFree(world);
        return nullptr;
    }
    // Clears only the base struct; the extension bytes behind it are left to the plugin
    // constructors run below.
    std::memset(world, 0, sizeof(VpWorld));
    world->object = VxObject{vxOBJECTWORLD, 0, 0, 0, nullptr};
    world->flags = 0;
    world->renderOrder = vpWORLDRENDERBACK2FRONT;
    VpMaterialListInit(&world->materials);
    std::memset(root, 0, sizeof(VpWorldSector));
    // A new world is a single empty leaf, so its root is an atomic sector whose cell and tight box
    // both equal the given box. The private flags set above are zero, so teardown frees world and
    // root as separate blocks.
    root->type = vpSECTORATOMIC;
    _vxLLInit(&root->collAtomicsInWorldSector);
    _vxLLInit(&root->noCollAtomicsInWorldSector);
    _vxLLInit(&root->lightsInWorldSector);
    root->boundingBox = *box;
    root->tightBoundingBox = *box;
    world->rootSector = reinterpret_cast<VpSector *>(root);
    world->numTexCoordSets = 0;
    world->numClumps = 0;
    _vxLLInit(&world->clumpList);
    world->clumpCursor = &world->clumpList;
    _vxLLInit(&world->localLightList);
    _vxLLInit(&world->directionalLightList);
    world->origin = VxV3d{0, 0, 0};
    world->boundingBox = *box;
    world->sectorRenderCallback = _vpWorldSectorDefaultRender;
    world->sectorPipeline = nullptr;
    // Listed before any plugin constructor runs, so a failure here needs only the two plain frees.
    // After the constructors, failure has to go through VpWorldDestroy instead.
    if (!_vpWorldListAdd(world, size_t(worldTKList.objectSize))) {
        _vxFree(root);
        _vxFree(world);
        return nullptr;
    }
    VxPluginRegistryInitObject(&worldTKList, world);
    VxPluginRegistryInitObject(&sectorTKList, root);
    if (VpWorldBuildSectorMeshes(world) == nullptr) {
        VpWorldDestroy(world);
        return nullptr;
    }
    return world;
}

VxBool VpWorldDestroy(VpWorld *world)
{
    _vpWorldAbandon(world, true);
    return 1;
}

// Teardown shared by finished worlds and those whose world plugin constructors never ran;
// constructed tells them apart and governs only the world's own destructors. Sector destructors
// run in both cases.
void _vpWorldAbandon(VpWorld *world, bool constructed)
{
    _vpWorldListRemove(world);
    // Must come before the sectors go: the mesh headers are reached through them, and
    // destroySectors does not free them.
    VpWorldDestroySectorMeshes(world);
    VpMaterialListDeinit(&world->materials);
    // Read before the tree is released. In the single-block case the sectors lie inside the
    // world's own memory, and the final free of the world releases them all.
    const bool oneBlock = (world->object.privateFlags & vpWORLDSINGLEMALLOC) != 0;
    destroySectors(world->rootSector, oneBlock);
    world->rootSector = nullptr;
    if (ourGlobals.currentWorld == world) {
        ourGlobals.currentWorld = nullptr;
    }
    if (constructed) {
        VxPluginRegistryDeInitObject(&worldTKList, world);
    }
    _vxFree(world);
}

// Builds one sector's mesh header from its triangles. Here materials already points at the
// sector's window of the world's list, so it is indexed by the triangle's matIndex alone. The list
// is destroyed here on each failure path, so the caller must not free it again.
VpWorld *_vpWorldSectorBuildMesh(VpWorld *world, VpTriangleList *list, VpWorldSector *sector,
                                 VpMaterial **materials)
{
    const VxInt32 numMaterials = world->materials.numMaterials;
    // With no materials the count is zero, so a null materials pointer is never indexed; the
    // header is then built from an empty list.
    const VxInt32 count = numMaterials > 0 ? sector->numTriangles : 0;
    // Every triangle's material must lie in the world's list.
    for (VxInt32 i = 0; i < count; i++) {
        // Checked for all triangles before any material pointer is read. With 5 materials and a
        // materialBase of 3, matIndex 1 gives 4 and passes, while matIndex 2 gives 5 and is
        // refused.
        if (VxInt32(sector->materialBase) + sector->triangles[i].matIndex >= numMaterials) {
            _vxErrorPost(vxMODULE_WORLD, VX_E_BADARG);
            _vpTriangleListDestroy(list);
            return nullptr;
        }
    }
    VpMaterialRanks ranks;
    if (!ranks.init(count)) {
        _vpTriangleListDestroy(list);
        return nullptr;
    }
    for (VxInt32 i = 0; i < count; i++) {
        const VpSectorTriangle &t = sector->triangles[i];
        if (ranks.add(list, materials[t.matIndex], t.vertIndex, t.matIndex) == nullptr) {
            _vpTriangleListDestroy(list);
            return nullptr;
        }
    }
    VpMeshHeader *header = _vpMeshHeaderBuild(list, world->flags & vpWORLDTRISTRIP);
    if (header == nullptr) {
        _vpTriangleListDestroy(list);
        return nullptr;
    }
    sector->meshHeader = header;
    return world;
}

// Sectors that already have a header are left as they are, so a rebuild needs
// VpWorldDestroySectorMeshes first. The first failure stops the walk, and headers built up to then
// stay on their sectors.
VpWorld *VpWorldBuildSectorMeshes(VpWorld *world)
{
    const bool ok = eachAtomicSector(world->rootSector, [world](VpWorldSector *sector) {
        if (sector->meshHeader != nullptr) {
            return true;
        }
        // A sector that counts triangles but stores none (a native sector
        // whose extension brought no mesh) has nothing to build from.
        if (sector->numTriangles != 0 && sector->triangles == nullptr) {
            _vxErrorPost(vxMODULE_WORLD, VX_E_BADARG);
            return false;
        }
        VpTriangleList *list = _vpTriangleListCreate(sector->numTriangles);
        if (list == nullptr) {
            return false;
        }
        // Shifts the array to the sector's window, matching matIndex being relative to
        // materialBase.
        VpMaterial **materials = world->materials.materials != nullptr
                                     ? world->materials.materials + sector->materialBase
                                     : nullptr;
        return _vpWorldSectorBuildMesh(world, list, sector, materials) != nullptr;
    });
    return ok ? world : nullptr;
}

VpWorld *VpWorldDestroySectorMeshes(VpWorld *world)
{
    eachAtomicSector(world->rootSector, [](VpWorldSector *sector) {
        if (sector->meshHeader != nullptr) {
            _vpMeshHeaderDestroy(sector->meshHeader);
            // Cleared so that a later build does not take the sector for one that already has its
            // mesh.
            sector->meshHeader = nullptr;
        }
        return true;
    });
    return world;
}

// A null from the callback ends the walk early, but the world is returned either way, so the
// caller cannot tell from the result.
VpWorld *VpWorldEachSector(VpWorld *world, VpWorldSectorCallBack callback, void *data)
{
    eachAtomicSector(world->rootSector, [callback, data](VpWorldSector *sector) {
        return callback(sector, data) != nullptr;
    });
    return world;
}

VpWorld *VpWorldEachClump(VpWorld *world, VpClumpCallBack callback, void *data)
{
    for (VxLLLink *l = world->clumpList.next; l != &world->clumpList;) {
        // Fetched ahead of the callback, which may therefore take its own clump out of the list.
        VxLLLink *next = l->next;
        auto *clump = ContainerOf<VpClump>(l, offsetof(VpClump, inWorldLink));
        if (callback(clump, data) == nullptr) {
            break;
        }
        l = next;
    }
    return world;
}

VpWorld *VpWorldEachMaterial(VpWorld *world, VpMaterialCallBack callback, void *data)
{
    for (VxInt32 i = 0; i < world->materials.numMaterials; i++) {
        if (callback(world->materials.materials[i], data) == nullptr) {
            break;
        }
    }
    return world;
}

VpWorld *VpWorldEachLight(VpWorld *world, VpLightCallBack callback, void *data)
{
    // Global lights are visited first; if the callback stops there, the local ones are not visited
    // at all.
    if (eachLight<VpLight>(&world->directionalLightList, callback, data)) {
        eachLight<VpLight>(&world->localLightList, callback, data);
    }
    return world;
}

// Answers 1 in every case, including when there is no current world and no light is visited.
VxBool _vpCurrentWorldEachGlobalLight(VpLightCallBack callback, void *data)
{
    if (ourGlobals.currentWorld != nullptr) {
        eachLight<VpLight>(&ourGlobals.currentWorld->directionalLightList, callback, data);
    }
    return 1;
}

VpWorld *VpWorldRender(VpWorld *world)
{
    if (ourGlobals.currentCamera != nullptr) {
        VpCameraEachVisibleSector(ourGlobals.currentCamera, renderAtomicsOf, nullptr);
    }
    return world;
}

// Draws each sector once with vpWORLDNATIVEINSTANCE raised, then marks the world native, so a
// second call returns at once. Sectors are drawn through ourGlobals.currentWorld, which must be
// set for the drawing to happen.
VxBool VpWorldInstance(VpWorld *world)
{
    if (world->flags & vpWORLDNATIVE) {
        return 1;
    }
    world->flags |= vpWORLDNATIVEINSTANCE;
    eachAtomicSector(world->rootSector, [](VpWorldSector *sector) {
        // Old instance data goes before the draw, so the sector is instanced anew. An installed
        // hook replaces the default release entirely, and the instanceEntry branch is then not
        // run.
        if (pipelineHooks.sectorReleaseInstances != nullptr) {
            pipelineHooks.sectorReleaseInstances(sector);
        } else if (sector->instanceEntry != nullptr) {
            VxResourcesFreeEntry(sector->instanceEntry);
            sector->instanceEntry = nullptr;
        }
        VpWorldSectorRender(sector);
        return true;
    });
    world->flags &= ~vpWORLDNATIVEINSTANCE;
    world->flags |= vpWORLDNATIVE;
    return 1;
}

VpWorld *VpWorldSetSectorRenderCallback(VpWorld *world, VpWorldSectorCallBackRender callback)
{
    // Null restores the default, which keeps the field non-null for VpWorldSectorRender.
    world->sectorRenderCallback = callback != nullptr ? callback : _vpWorldSectorDefaultRender;
    return world;
}

VpWorldSectorCallBackRender VpWorldGetSectorRenderCallback(const VpWorld *world)
{
    return world->sectorRenderCallback;
}

// Finds the owner by searching the live worlds, as a sector holds no pointer back. The cost grows
// with the number of worlds and, for separately allocated ones, with the size of their trees.
VpWorld *VpSectorGetWorld(const VpWorldSector *sector)
{
    if (worldModuleOpens <= 0) {
        return nullptr;
    }
    VxLLLink *head = &worldBlock().worlds;
    for (VxLLLink *l = head->next; l != head; l = l->next) {
        WorldEntry *entry = entryOf(l);
        VpWorld *world = entry->world;
        // A single-block world needs no tree walk: with a world at 0x1000 and a size of 0x800, a
        // sector at 0x1400 belongs to it and one at 0x1800 does not, the end being exclusive.
        if (world->object.privateFlags & vpWORLDSINGLEMALLOC) {
            const auto *begin = reinterpret_cast<const VxUInt8 *>(world);
            const auto *at = reinterpret_cast<const VxUInt8 *>(sector);
            if (at >= begin && at < begin + entry->size) {
                return world;
            }
        } else if (findInTree(world->rootSector, sector)) {
            return world;
        }
    }
    return nullptr;
}

VxBool _vpWorldListAdd(VpWorld *world, size_t size)
{
    auto *entry = static_cast<WorldEntry *>(_vxFreeListEntryAlloc(worldBlock().entries));
    if (entry == nullptr) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
        return 0;
    }
    entry->world = world;
    entry->size = size;
    _vxLLAddFront(&worldBlock().worlds, &entry->link);
    return 1;
}

// Answers 0 when the world is not listed. The loop may free the entry it stands on because it
// returns straight after, without reading the link again.
VxBool _vpWorldListRemove(VpWorld *world)
{
    VxLLLink *head = &worldBlock().worlds;
    for (VxLLLink *l = head->next; l != head; l = l->next) {
        WorldEntry *entry = entryOf(l);
        if (entry->world == world) {
            _vxLLUnlink(l);
            _vxFreeListEntryFree(worldBlock().entries, entry);
            return 1;
        }
    }
    return 0;
}

// Joins the sectors' tight boxes, not their cells, so the result can be smaller than the world's
// own box. A tree without atomic sectors leaves box untouched.
VxBool _vpWorldGetSectorsBoundingBox(const VpWorld *world, VxBBox *box)
{
    bool first = true;
    eachAtomicSector(world->rootSector, [&](VpWorldSector *sector) {
        if (first) {
            // The first sector's corner seeds the box, so whatever the caller had in it does not
            // count.
            VxBBoxInitialize(box, &sector->tightBoundingBox.inf);
            first = false;
        } else {
            VxBBoxAddPoint(box, &sector->tightBoundingBox.inf);
        }
        VxBBoxAddPoint(box, &sector->tightBoundingBox.sup);
        return true;
    });
    return 1;
}

// Gives each atomic sector its cell by narrowing the world's box on the way down: the walk follows
// left subtrees and stacks each right one with its box. The tree must be complete, since a null
// subtree ends the whole walk.
VpWorld *_vpWorldSetSectorBoxes(VpWorld *world)
{
    struct Pending {
        VpSector *sector;
        VxBBox box;
    };
    Pending stack[vpSECTORSTACKDEPTH];
    VxInt32 count = 0;
    VpSector *sector = world->rootSector;
    VxBBox box = world->boundingBox;
    while (sector != nullptr) {
        if (sector->type < 0) {
            asAtomic(sector)->boundingBox = box;
            if (count == 0) {
                break;
            }
            count--;
            // Resumes at the most recently stacked right subtree, together with the box computed
            // for it when it was stacked.
            sector = stack[count].sector;
            box = stack[count].box;
            continue;
        }
        const VpPlaneSector *plane = asPlane(sector);
        // The type is a byte offset into a vector of 4-byte reals, so 0, 4 and 8 become the
        // indices 0, 1 and 2 for x, y and z.
        const VxInt32 axis = plane->type / 4;
        // Copied before the left side's limit is written into box below; otherwise the right cell
        // would be cut off at leftValue too. With x from 0 to 100, leftValue 60 and rightValue 40,
        // the left cell is 0 to 60 and the right one 40 to 100, so cells may overlap.
        VxBBox right = box;
        (&right.inf.x)[axis] = plane->rightValue;
        if (count < vpSECTORSTACKDEPTH) {
            stack[count++] = Pending{plane->rightSubTree, right};
        }
        (&box.sup.x)[axis] = plane->leftValue;
        sector = plane->leftSubTree;
    }
    return world;
}

VxInt32 VpWorldAddExtension(VxInt32 size, VxUInt32 pluginId, VxPluginObjectConstructor constructor,
                            VxPluginObjectDestructor destructor, VxPluginObjectCopy copy)
{
    return VxPluginRegistryAddPlugin(&worldTKList, size, pluginId, constructor, destructor, copy);
}

VxInt32 VpWorldAddExtensionStream(VxUInt32 pluginId, VxPluginDataChunkReadCallBack read,
                                  VxPluginDataChunkWriteCallBack write,
                                  VxPluginDataChunkGetSizeCallBack getSize)
{
    return VxPluginRegistryAddPluginStream(&worldTKList, pluginId, read, write, getSize);
}

VxInt32 VpWorldSetStreamPostReadCallback(VxUInt32 pluginId,
                                         VxPluginDataChunkPostReadCallBack callback)
{
    return VxPluginRegistrySetStreamPostReadCallback(&worldTKList, pluginId, callback);
}

VxInt32 VpWorldSetStreamSelectCallback(VxUInt32 pluginId, VxPluginDataChunkSelectCallBack callback)
{
    return VxPluginRegistrySetStreamSelectCallback(&worldTKList, pluginId, callback);
}

VxInt32 VpWorldGetExtensionOffset(VxUInt32 pluginId)
{
    return VxPluginRegistryGetPluginOffset(&worldTKList, pluginId);
}

VxBool VpWorldValidateExtensions() { return 1; }

// The hooks are copied, so the caller's struct need not stay alive; null removes all of them. The
// pipeline creation hook is only called at module open, so it has to be installed before that.
void _vpWorldSetPipelineHooks(const VpWorldPipelineHooks *hooks)
{
    pipelineHooks = hooks != nullptr ? *hooks : VpWorldPipelineHooks{nullptr, nullptr, nullptr};
}

// The world module.

void *_vpWorldModuleOpen(void *globals, VxInt32 offset, VxInt32)
{
    worldBlockOffset = offset;
    auto *slot = static_cast<WorldModuleBlock *>(_vxEngineBlock(globals, offset));
    // A failed hook ends the open before worldModuleOpens is raised, so VpWorldCreate goes on
    // refusing.
    if (pipelineHooks.createDefaultPipelines != nullptr &&
        !pipelineHooks.createDefaultPipelines()) {
        return nullptr;
    }
    slot->entries = VxFreeListCreatePreallocated(sizeof(WorldEntry), worldEntriesPerBlock,
                                                 alignof(WorldEntry), 1, &worldEntryRecord);
    if (slot->entries == nullptr) {
        // Undoes the pipeline creation above, as this open is about to fail.
        if (pipelineHooks.destroyDefaultPipelines != nullptr) {
            pipelineHooks.destroyDefaultPipelines();
        }
        return nullptr;
    }
    _vxLLInit(&slot->worlds);
    worldModuleOpens++;
    return globals;
}

void *_vpWorldModuleClose(void *globals, VxInt32 offset, VxInt32)
{
    auto *slot = static_cast<WorldModuleBlock *>(_vxEngineBlock(globals, offset));
    // Worlds still alive go with the module, as lights and clumps go with
    // theirs; their entries must not outlive the entry list.
    while (slot->entries != nullptr && !_vxLLEmpty(&slot->worlds)) {
        VpWorldDestroy(entryOf(slot->worlds.next)->world);
    }
    ourGlobals.currentWorld = nullptr;
    if (slot->entries != nullptr) {
        // Only after the loop above, since destroying a world returns its entry to this list.
        VxFreeListDestroy(slot->entries);
        slot->entries = nullptr;
    }
    // The pipelines go last, after the worlds and sectors that may refer to them.
    if (pipelineHooks.destroyDefaultPipelines != nullptr) {
        pipelineHooks.destroyDefaultPipelines();
    }
    worldModuleOpens--;
    return globals;
}
