/*
 * Exercises worlds and their sector trees: creation, meshes, rendering, and the ties that link
 * sectors to atomics, lights, clumps and cameras. Most tests build a three-sector tree with
 * makeTreeWorld(), put objects in it and then bring the ties up to date, either with a frame sync
 * or by beginning a camera update. Render and hint callbacks write to file-level variables, which
 * the fixtures reset before a test. The current world is global state too: a camera update sets
 * and clears it, while some tests set it by hand. The last fixtures change how the engine stops or
 * how much room ties have.
 */
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include "pipe/p2/vxpipeline.h"
#include "vpclump.h"
#include "vplight.h"
#include "vpmaterial.h"
#include "vpmesh.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "worldtestsupport.h"
#include "vxdevice.h"

using namespace vxtest;

namespace world_test {
namespace {

// Log shared by the render callbacks. It outlives a test, so SetUp() clears it.
std::vector<std::string> rendered;

// Identifies a sector by the lower x of its cell: the sector starting at 10 is logged as "sector
// 10.000000".
VpWorldSector *logRender(VpWorldSector *sector)
{
    rendered.push_back("sector " + std::to_string(sector->boundingBox.inf.x));
    return sector;
}

// Logs the attempt and returns null, which reports to the caller that the sector was not rendered.
VpWorldSector *refuseRender(VpWorldSector *sector)
{
    rendered.push_back("refused " + std::to_string(sector->boundingBox.inf.x));
    return nullptr;
}

VpAtomic *logAtomicRender(VpAtomic *atomic)
{
    rendered.push_back("atomic");
    return atomic;
}

// Returning the sector is what keeps a walk going, so this gathers the complete list in visiting
// order.
VpWorldSector *collect(VpWorldSector *sector, void *data)
{
    static_cast<std::vector<VpWorldSector *> *>(data)->push_back(sector);
    return sector;
}

std::vector<VpWorldSector *> sectorsOf(VpWorld *world)
{
    std::vector<VpWorldSector *> out;
    VpWorldEachSector(world, collect, &out);
    return out;
}

class Worlds : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        rendered.clear();
    }
    void TearDown() override
    {
        // Tests set this by hand and then destroy the world, so it is cleared before the engine is
        // taken down with a stale pointer in it.
        ourGlobals.currentWorld = nullptr;
        WorldTest::TearDown();
    }
};

// Compares exactly. That suits these boxes, whose corners are copied or picked from given values
// and not computed with rounding.
bool sameBox(const VxBBox &a, const VxBBox &b)
{
    return a.inf.x == b.inf.x && a.inf.y == b.inf.y && a.inf.z == b.inf.z && a.sup.x == b.sup.x &&
           a.sup.y == b.sup.y && a.sup.z == b.sup.z;
}

// The modules open in registration order and close in reverse: the
// world-object module, whose ties the sectors, lights and atomics hold,
// closes before the world, light and clump modules.
TEST_F(Worlds, ModulesFollowTheLightModuleInOrder)
{
    const VxUInt32 order[] = {vpID_LIGHTMODULE, vpID_SECTORMODULE, vpID_WORLDMODULE,
                              vpID_WORLDSTREAMMODULE, vpID_WORLDOBJMODULE};
    for (size_t i = 0; i + 1 < std::size(order); i++) {
        // Equal offsets pass, as a block of size zero would give them. The check after the loop
        // demands a strict order for the pair that matters most.
        EXPECT_LE(VxEngineGetPluginOffset(order[i]), VxEngineGetPluginOffset(order[i + 1]))
            << std::hex << order[i];
    }
    EXPECT_LT(VxEngineGetPluginOffset(vpID_WORLDMODULE),
              VxEngineGetPluginOffset(vpID_WORLDOBJMODULE));
    // An offset of at least the structure's size means that the plugin data lies behind the
    // built-in fields and does not overlap them.
    EXPECT_GE(VxCameraGetPluginOffset(vpID_WORLDOBJPLUGIN), VxInt32(sizeof(VxCamera)));
    EXPECT_GE(VpAtomicGetExtensionOffset(vpID_WORLDOBJPLUGIN), VxInt32(sizeof(VpAtomic)));
    EXPECT_GE(VpClumpGetExtensionOffset(vpID_WORLDOBJPLUGIN), VxInt32(sizeof(VpClump)));
    EXPECT_GE(VpLightGetExtensionOffset(vpID_WORLDOBJPLUGIN), VxInt32(sizeof(VpLight)));
    // Here a non-negative offset is enough to show that the extension is registered.
    EXPECT_GE(VpSectorGetExtensionOffset(vpID_PIPELINESELECT), 0);
    EXPECT_GE(VpWorldGetExtensionOffset(vpID_PIPELINESELECT), 0);
    EXPECT_GE(VpSectorGetExtensionOffset(vpID_BINMESHPLUGIN), 0);
}

TEST_F(Worlds, CreatedWorldHasOneEmptySectorWithTheSharedHeader)
{
    const VxBBox box{{4, 5, 6}, {-1, -2, -3}};
    VpWorld *world = VpWorldCreate(&box);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->object.type, 7);
    EXPECT_EQ(world->object.privateFlags, 0);
    EXPECT_EQ(world->renderOrder, vpWORLDRENDERBACK2FRONT);
    EXPECT_EQ(VpWorldGetSectorRenderCallback(world), _vpWorldSectorDefaultRender);
    // With no clumps the cursor rests on the list head itself, not on null.
    EXPECT_EQ(world->clumpCursor, &world->clumpList);
    const std::vector<VpWorldSector *> sectors = sectorsOf(world);
    ASSERT_EQ(sectors.size(), 1u);
    VpWorldSector *root = sectors[0];
    EXPECT_EQ(root->type, vpSECTORATOMIC);
    // Sectors without meshes point to one static header, so it must not be freed or changed along
    // with a world.
    EXPECT_EQ(root->meshHeader, &_vpMeshStatic.emptyHeader);
    EXPECT_TRUE(sameBox(root->boundingBox, box));
    EXPECT_TRUE(sameBox(root->tightBoundingBox, box));
    EXPECT_EQ(VpSectorGetWorld(root), world);
    // An empty sector renders nothing and counts as rendered.
    EXPECT_EQ(_vpWorldSectorDefaultRender(root), root);
    // The mesh callback does not run with zero meshes, and the walk still returns the sector to
    // report success.
    EXPECT_EQ(VpWorldSectorForAllMeshes(
                  root, [](VpMesh *m, VpMeshHeader *, void *) { return m; }, nullptr),
              root);
    EXPECT_TRUE(VpWorldDestroy(world));
    // The shared header is intact for the next world.
    EXPECT_EQ(_vpMeshStatic.emptyHeader.meshCount, 0);
    // The sector's memory is gone by now, so the lookup may use the pointer just as an address to
    // compare. No live world holds it, hence null.
    EXPECT_EQ(VpSectorGetWorld(root), nullptr);
}

TEST_F(Worlds, CreationFailuresLeaveNothingAllocated)
{
    const VxBBox box{{1, 1, 1}, {0, 0, 0}};
    // Attempt n lets n allocations succeed and fails the next one, so each round breaks creation
    // one step later until it goes through.
    for (long n = 0; n < 10; n++) {
        const long live = MemoryCounter::live();
        MemoryCounter::failAfter = n;
        VpWorld *world = VpWorldCreate(&box);
        // Switched off before anything else runs, so that the checks and the cleanup are not hit
        // by the failure.
        MemoryCounter::failAfter = -1;
        if (world != nullptr) {
            // Creation must allocate something, so it cannot succeed when the very first
            // allocation fails.
            EXPECT_GT(n, 0);
            VpWorldDestroy(world);
            EXPECT_EQ(MemoryCounter::live(), live);
            return;
        }
        EXPECT_EQ(takeError().code, VX_E_NOMEM) << n;
        EXPECT_EQ(MemoryCounter::live(), live) << n;
    }
    // Reached when all ten attempts fail, which means that creation needs more allocations than
    // the loop allows for.
    FAIL() << "creation never succeeded";
}

// The cells of the sectors come from the world box and the extents of the
// planes, not from the split values.
TEST_F(Worlds, SectorCellsFollowThePlaneExtents)
{
    // An overlap of 2 widens the plane at x = 10 to both sides: a reaches up to 12 and b starts at
    // 8. The plane at 20 is not widened, so b and c meet there.
    TreeWorld t = makeTreeWorld(2);
    EXPECT_TRUE(sameBox(t.a->boundingBox, VxBBox{{12, 10, 10}, {0, 0, 0}}));
    EXPECT_TRUE(sameBox(t.b->boundingBox, VxBBox{{20, 10, 10}, {8, 0, 0}}));
    EXPECT_TRUE(sameBox(t.c->boundingBox, VxBBox{{30, 10, 10}, {20, 0, 0}}));
    // Depth first, left before right; the walk stops at the first null.
    EXPECT_EQ(sectorsOf(t.world), (std::vector<VpWorldSector *>{t.a, t.b, t.c}));
    int calls = 0;
    VpWorldEachSector(
        t.world,
        [](VpWorldSector *, void *d) -> VpWorldSector * {
            // The walk stops on null and does not otherwise use the result here, so the counter's
            // address serves as an arbitrary non-null value.
            return ++*static_cast<int *>(d) == 2 ? nullptr : reinterpret_cast<VpWorldSector *>(d);
        },
        &calls);
    EXPECT_EQ(calls, 2);
    // These boxes are set out of line with the cells. The union reaches x = 40 although the cells
    // end at 30, which shows that the tight boxes are combined.
    t.b->tightBoundingBox = VxBBox{{15, 4, 3}, {11, -1, 2}};
    t.c->tightBoundingBox = VxBBox{{40, 2, 3}, {25, 1, 1}};
    t.a->tightBoundingBox = VxBBox{{5, 5, 5}, {1, 1, 1}};
    VxBBox all;
    EXPECT_TRUE(_vpWorldGetSectorsBoundingBox(t.world, &all));
    EXPECT_TRUE(sameBox(all, VxBBox{{40, 5, 5}, {1, -1, 1}}));
    EXPECT_EQ(VpSectorGetWorld(t.c), t.world);
    VpWorldDestroy(t.world);
}

// Sector meshes: triangles grouped by the world's materials from the
// sector's base; a triangle naming a material past the list is refused.
TEST_F(Worlds, SectorMeshesUseTheWorldMaterialsFromTheBase)
{
    TreeWorld t = makeTreeWorld();
    VpMaterial *m[3];
    for (VpMaterial *&mat : m) {
        mat = VpMaterialCreate();
        VpMaterialListAppend(&t.world->materials, mat);
        // The list holds its own reference, so this gives up the creator's share while the
        // pointers in m stay usable as long as the list keeps the materials.
        VpMaterialDestroy(mat);
    }
    giveTriangles(t.b, 4, {{0, {0, 1, 2}}, {1, {1, 2, 3}}, {0, {0, 2, 3}}});
    // The base is added to a triangle's material number: 0 and 1 become the world's materials 1
    // and 2.
    t.b->materialBase = 1;
    VpWorldDestroySectorMeshes(t.world);
    EXPECT_EQ(t.b->meshHeader, nullptr);
    // A sector without a mesh header makes the walk fail, unlike one with the shared empty header.
    EXPECT_EQ(VpWorldSectorForAllMeshes(
                  t.b, [](VpMesh *x, VpMeshHeader *, void *) { return x; }, nullptr),
              nullptr);
    ASSERT_EQ(VpWorldBuildSectorMeshes(t.world), t.world);
    ASSERT_NE(t.b->meshHeader, nullptr);
    ASSERT_EQ(t.b->meshHeader->meshCount, 2);
    VpMesh *meshes = VpMeshHeaderGetMeshes(t.b->meshHeader);
    EXPECT_EQ(meshes[0].material, m[1]);
    // Two of the three triangles use the first material, with three indices apiece.
    EXPECT_EQ(meshes[0].indexCount, 6u);
    EXPECT_EQ(meshes[1].material, m[2]);
    EXPECT_EQ(t.a->meshHeader, &_vpMeshStatic.emptyHeader);

    // Base 2 puts the second triangle on material 3 of three.
    t.b->materialBase = 2;
    VpWorldDestroySectorMeshes(t.world);
    EXPECT_EQ(VpWorldBuildSectorMeshes(t.world), nullptr);
    EXPECT_EQ(takeError().code, VX_E_BADARG);
    // After a refused build the sector has no header at all, so a later mesh walk fails instead of
    // using half a result.
    EXPECT_EQ(t.b->meshHeader, nullptr);

    // With no materials at all the sector gets the empty header.
    VpMaterialListDeinit(&t.world->materials);
    ASSERT_EQ(VpWorldBuildSectorMeshes(t.world), t.world);
    EXPECT_EQ(t.b->meshHeader, &_vpMeshStatic.emptyHeader);
    VpWorldDestroy(t.world);
}

// Sector rendering goes through the current world, whichever world the
// sector belongs to; a sector with triangles and no pipeline to run fails.
TEST_F(Worlds, SectorRenderUsesTheCurrentWorld)
{
    TreeWorld one = makeTreeWorld();
    TreeWorld two = makeTreeWorld();
    VpWorldSetSectorRenderCallback(two.world, logRender);
    // The sector does belong to a world, but rendering asks the current one, and none is set.
    EXPECT_EQ(VpWorldSectorRender(one.b), nullptr) << "no current world";
    ourGlobals.currentWorld = two.world;
    // The sector is from the first world and the log entry comes from the second world's callback.
    EXPECT_EQ(VpWorldSectorRender(one.b), one.b);
    EXPECT_EQ(rendered, (std::vector<std::string>{"sector " + std::to_string(10.0f)}));
    // Setting null brings back the default callback, so there is no state without one.
    VpWorldSetSectorRenderCallback(two.world, nullptr);
    EXPECT_EQ(VpWorldGetSectorRenderCallback(two.world), _vpWorldSectorDefaultRender);
    giveTriangles(one.b, 3, {{0, {0, 1, 2}}});
    _VxPipelineModuleBlock *pipes = _vxPipelineModuleBlock();
    // The default pipelines are shared by the whole engine, so the entry is saved and put back
    // after the one render that must fail.
    VxPipeline *saved = pipes->defaultPipelines[1];
    pipes->defaultPipelines[1] = nullptr;
    EXPECT_EQ(VpWorldSectorRender(one.b), nullptr);
    pipes->defaultPipelines[1] = saved;
    // This sector has no triangles, so it succeeds without needing a pipeline.
    EXPECT_EQ(VpWorldSectorRender(one.a), one.a);
    VpWorldDestroy(one.world);
    VpWorldDestroy(two.world);
}

TEST_F(Worlds, InstancingRendersEverySectorOnceAndMarksTheWorldNative)
{
    TreeWorld t = makeTreeWorld();
    // Static because the render callback is a plain function pointer: a lambda that captured a
    // local could not be converted to one.
    static VxUInt32 flagsSeen = 0;
    VpWorldSetSectorRenderCallback(t.world, [](VpWorldSector *s) {
        flagsSeen = VpSectorGetWorld(s)->flags;
        return logRender(s);
    });
    ourGlobals.currentWorld = t.world;
    EXPECT_TRUE(VpWorldInstance(t.world));
    EXPECT_EQ(rendered.size(), 3u);
    EXPECT_EQ(flagsSeen & vpWORLDNATIVEINSTANCE, vpWORLDNATIVEINSTANCE);
    // The instancing flag is set while the sectors render and must be gone afterwards, leaving the
    // native flag alone.
    EXPECT_EQ(t.world->flags & (vpWORLDNATIVE | vpWORLDNATIVEINSTANCE), vpWORLDNATIVE);
    rendered.clear();
    // The call still reports success for a world that is already native, but no sector is rendered
    // again.
    EXPECT_TRUE(VpWorldInstance(t.world));
    EXPECT_TRUE(rendered.empty()) << "a native world is left alone";
    VpWorldDestroy(t.world);
}

// Sectors of several worlds, created and separately allocated, are found
// by walking their trees.
TEST_F(Worlds, SectorGetWorldAcrossWorlds)
{
    TreeWorld one = makeTreeWorld();
    TreeWorld two = makeTreeWorld();
    EXPECT_EQ(VpSectorGetWorld(one.c), one.world);
    EXPECT_EQ(VpSectorGetWorld(two.a), two.world);
    // A sector that was not linked into a tree belongs to no world, however it was allocated.
    VpWorldSector *loose = newSector(VxBBox{});
    EXPECT_EQ(VpSectorGetWorld(loose), nullptr);
    // Plugin data is released through the registry before the block is freed, because no world
    // will do it for this sector.
    VxPluginRegistryDeInitObject(&sectorTKList, loose);
    _vxFree(loose);
    VpWorldDestroy(one.world);
    // Destroying one world must leave lookups in the remaining one working.
    EXPECT_EQ(VpSectorGetWorld(two.c), two.world);
    VpWorldDestroy(two.world);
}

TEST_F(Worlds, MaterialAndLightIterators)
{
    TreeWorld t = makeTreeWorld();
    std::vector<VpMaterial *> mats;
    for (int i = 0; i < 3; i++) {
        VpMaterial *m = VpMaterialCreate();
        VpMaterialListAppend(&t.world->materials, m);
        VpMaterialDestroy(m);
        // The pointer is still valid after the destroy call above, since the world's material list
        // keeps a reference.
        mats.push_back(m);
    }
    std::vector<VpMaterial *> seen;
    VpWorldEachMaterial(
        t.world,
        [](VpMaterial *m, void *d) {
            static_cast<std::vector<VpMaterial *> *>(d)->push_back(m);
            return m;
        },
        &seen);
    EXPECT_EQ(seen, mats);

    VpLight *ambient = VpLightCreate(vpLIGHTAMBIENT);
    VpLight *directional = VpLightCreate(vpLIGHTDIRECTIONAL);
    VpLight *point = VpLightCreate(vpLIGHTPOINT);
    // The lights are added in the order ambient, point, directional. The global list puts the
    // newest first, so the walk gives directional, ambient and then the point light from the local
    // list.
    for (VpLight *l : {ambient, point, directional}) {
        VpWorldAddLight(t.world, l);
    }
    std::vector<VpLight *> lights;
    auto push = [](VpLight *l, void *d) {
        static_cast<std::vector<VpLight *> *>(d)->push_back(l);
        return l;
    };
    VpWorldEachLight(t.world, push, &lights);
    EXPECT_EQ(lights, (std::vector<VpLight *>{directional, ambient, point}));
    lights.clear();
    ourGlobals.currentWorld = t.world;
    EXPECT_TRUE(_vpCurrentWorldEachGlobalLight(push, &lights));
    EXPECT_EQ(lights, (std::vector<VpLight *>{directional, ambient}));
    lights.clear();
    // The global lights of a sector's world follow the sector's own ties.
    VpSectorEachLight(t.c, push, &lights);
    // The point light is absent: it was given no frame and no sync has run that could tie it to
    // this sector.
    EXPECT_EQ(lights, (std::vector<VpLight *>{directional, ambient}));
    // The lights leave the world before they are destroyed, and the empty lists below confirm that
    // both kinds were unlinked.
    for (VpLight *l : {ambient, point, directional}) {
        VpWorldRemoveLight(t.world, l);
        VpLightDestroy(l);
    }
    EXPECT_TRUE(_vxLLEmpty(&t.world->directionalLightList));
    EXPECT_TRUE(_vxLLEmpty(&t.world->localLightList));
    VpWorldDestroy(t.world);
}

// Worlds left alive at the engine stop go with the world module; the
// fixture's check that every allocation is freed covers them.
TEST_F(Worlds, LiveWorldsAreReleasedAtStop)
{
    // The result is dropped on purpose, because the engine stop is what has to find and release
    // this world.
    makeTreeWorld();
    const VxBBox box{{1, 1, 1}, {0, 0, 0}};
    ASSERT_NE(VpWorldCreate(&box), nullptr);
}

// Objects in worlds and their ties to sectors.

VpAtomic *atomicAt(const VxV3d &centre, VxReal radius, bool collides = true)
{
    VpAtomic *atomic = VpAtomicCreate();
    VxFrame *frame = VxFrameCreate();
    VxFrameTranslate(frame, &centre, vxCOMBINEREPLACE);
    VpAtomicSetFrame(atomic, frame);
    // The sphere is centred on the frame's origin, so its place in the world is exactly the
    // frame's translation.
    atomic->boundingSphere = VxSphere{{0, 0, 0}, radius};
    // With the dirty flag cleared, the sphere set by hand counts as current and is not worked out
    // again.
    atomic->interpolator.flags &= ~vpINTERPOLATORDIRTYSPHERE;
    if (!collides) {
        // Without this flag the atomic goes on a sector's second list, the one for atomics that do
        // not collide. The cast narrows the complement, which is an int after promotion.
        atomic->object.object.flags &= VxUInt8(~vpATOMICCOLLISIONTEST);
    }
    return atomic;
}

void destroyAtomic(VpAtomic *atomic)
{
    // The frame has to be fetched first, since the atomic that points to it is gone after the next
    // line.
    VxFrame *frame = VpAtomicGetFrame(atomic);
    VpAtomicDestroy(atomic);
    VxFrameDestroy(frame);
}

void destroyCamera(VxCamera *camera)
{
    // Read before the camera is destroyed, for it can no longer be asked for its frame afterwards.
    VxFrame *frame = VxCameraGetFrame(camera);
    VxCameraDestroy(camera);
    VxFrameDestroy(frame);
}

// Returns the ties newest first, so sectors visited as a, b, c come out as c, b, a.
std::vector<VpWorldSector *> tiedSectors(VpAtomic *atomic)
{
    std::vector<VpWorldSector *> out;
    VpAtomicEachSector(atomic, collect, &out);
    return out;
}

// Reads the list built by the camera's last update. It does not test the sectors again.
std::vector<VpWorldSector *> visibleSectors(VxCamera *camera)
{
    std::vector<VpWorldSector *> out;
    VpCameraEachVisibleSector(camera, collect, &out);
    return out;
}

// Holds -1 until a hint arrives, which sets "no hint sent" apart from the two directions 0 and 1.
VxInt32 hintSeen = -1;
VxBool hint(void *, void *, VxInt32 frontToBack)
{
    hintSeen = frontToBack;
    return 1;
}

class Ties : public Worlds {
protected:
    void SetUp() override
    {
        Worlds::SetUp();
        // Takes the place of the device function that is told the drawing direction, so tests can
        // see what a camera update announces.
        ourGlobals.standardFunctions.slot[vxSTANDARDHINTRENDERF2B] = hint;
        hintSeen = -1;
    }
    // Begins and ends one camera update, rendering the world in between.
    void update(VxCamera *camera, VpWorld *world)
    {
        ASSERT_EQ(VxCameraBeginUpdate(camera), camera);
        // Beginning the update makes the camera's world current, or clears it for a camera in no
        // world.
        EXPECT_EQ(ourGlobals.currentWorld, VpCameraGetWorld(camera));
        VpWorldRender(world);
        ASSERT_EQ(VxCameraEndUpdate(camera), camera);
        EXPECT_EQ(ourGlobals.currentWorld, nullptr);
    }
};

// An atomic is tied to every sector whose cell its sphere's box reaches;
// extents that overlap a plane reach across it.
TEST_F(Ties, AtomicTiesFollowTheSphereAndThePlaneExtents)
{
    // The box of a sphere spans x - radius to x + radius. At x 11 with radius 0.5 it covers 10.5
    // to 11.5: just b normally, but also a when an overlap of 2 lets a reach to 12.
    struct Case {
        VxReal overlap;
        VxReal x, radius;
        bool collides;
        std::vector<char> sectors; // in the atomic's order: newest tie first
    } cases[] = {
        {0, 5, 1, true, {'a'}},
        {0, 11, 0.5f, true, {'b'}},
        {2, 11, 0.5f, true, {'b', 'a'}}, // inside both extents
        {2, 9, 0.5f, false, {'b', 'a'}},
        {0, 15, 12, true, {'c', 'b', 'a'}},
        {0, 20, 0, true, {}}, // touching the plane reaches neither side
    };
    for (const Case &c : cases) {
        TreeWorld t = makeTreeWorld(c.overlap);
        VpAtomic *atomic = atomicAt(VxV3d{c.x, 5, 5}, c.radius, c.collides);
        VpWorldAddAtomic(t.world, atomic);
        EXPECT_EQ(VpAtomicGetWorld(atomic), t.world);
        // Ties are worked out when dirty frames are synced, so they are read after this call and
        // not straight after adding the atomic.
        _vxFrameSyncDirty();
        std::vector<char> got;
        for (VpWorldSector *s : tiedSectors(atomic)) {
            got.push_back(s == t.a ? 'a' : s == t.b ? 'b' : 'c');
            // The collision flag decides which of the sector's two lists holds the tie.
            VxLLLink *list =
                c.collides ? &s->collAtomicsInWorldSector : &s->noCollAtomicsInWorldSector;
            EXPECT_FALSE(_vxLLEmpty(list));
        }
        EXPECT_EQ(got, c.sectors) << c.x << " r " << c.radius << " overlap " << c.overlap;
        // A move rebuilds the ties.
        const VxV3d far{25, 5, 5};
        VxFrameTranslate(VpAtomicGetFrame(atomic), &far, vxCOMBINEREPLACE);
        // Around x = 25 this spans 24 to 26, well inside c, so the old ties to a and b have to
        // disappear.
        atomic->boundingSphere.radius = 1;
        _vxFrameSyncDirty();
        EXPECT_EQ(tiedSectors(atomic), (std::vector<VpWorldSector *>{t.c}));
        // Removal drops the ties at once; no sync is needed before the checks below.
        VpWorldRemoveAtomic(t.world, atomic);
        EXPECT_EQ(VpAtomicGetWorld(atomic), nullptr);
        EXPECT_TRUE(tiedSectors(atomic).empty());
        EXPECT_TRUE(_vxLLEmpty(&t.c->collAtomicsInWorldSector));
        destroyAtomic(atomic);
        VpWorldDestroy(t.world);
    }
}

// The visible list walks the tree against the camera's frustum: back to
// front or front to back along each plane, as the world's order says.
TEST_F(Ties, VisibleSectorsInRenderOrder)
{
    // The camera at x = 15 lies right of the root plane at 10, so back to front draws a first. It
    // lies left of the plane at 20, so c comes before b. Front to back reverses both choices: b,
    // c, a.
    struct Case {
        VxInt32 renderOrder;
        VxReal x, w;
        std::vector<char> sectors;
        VxInt32 hint;
    } cases[] = {
        {vpWORLDRENDERBACK2FRONT, 15, 20, {'a', 'c', 'b'}, 0},
        {vpWORLDRENDERFRONT2BACK, 15, 20, {'b', 'c', 'a'}, 1},
        {vpWORLDRENDERBACK2FRONT, 5, 2, {'a'}, 0},
        {vpWORLDRENDERBACK2FRONT, 25, 2, {'c'}, 0},
        {vpWORLDRENDERBACK2FRONT, 60, 2, {}, 0},
    };
    for (const Case &c : cases) {
        TreeWorld t = makeTreeWorld();
        t.world->renderOrder = c.renderOrder;
        VxCamera *camera = parallelCamera(VxV3d{c.x, 5, -10}, c.w);
        VpWorldAddCamera(t.world, camera);
        update(camera, t.world);
        std::vector<char> got;
        for (VpWorldSector *s : visibleSectors(camera)) {
            got.push_back(s == t.a ? 'a' : s == t.b ? 'b' : 'c');
        }
        EXPECT_EQ(got, c.sectors) << "x " << c.x << " order " << c.renderOrder;
        // The hint is sent even when the frustum misses the whole world, as in the last case.
        EXPECT_EQ(hintSeen, c.hint);
        EXPECT_EQ(VpWorldRemoveCamera(t.world, camera), t.world);
        // Removing the camera from its world also empties its visible list, so no pointers to that
        // world's sectors remain in it.
        EXPECT_TRUE(visibleSectors(camera).empty());
        EXPECT_EQ(VpWorldRemoveCamera(t.world, camera), nullptr) << "in no world";
        destroyCamera(camera);
        VpWorldDestroy(t.world);
    }
}

TEST_F(Ties, CameraInNoWorldLeavesNoCurrentWorld)
{
    TreeWorld t = makeTreeWorld();
    VxCamera *camera = parallelCamera(VxV3d{15, 5, -10}, 20);
    // A stale value is set on purpose, to show that beginning the update overwrites it with null.
    ourGlobals.currentWorld = t.world;
    const VxUInt16 frame = ourGlobals.renderFrame;
    ASSERT_EQ(VxCameraBeginUpdate(camera), camera);
    EXPECT_EQ(ourGlobals.currentWorld, nullptr);
    // The counter has 16 bits, so the sum is narrowed in the same way: after 65535 comes 0.
    EXPECT_EQ(ourGlobals.renderFrame, VxUInt16(frame + 1));
    EXPECT_TRUE(visibleSectors(camera).empty());
    // Without a world there is no drawing order to announce, so no hint is sent.
    EXPECT_EQ(hintSeen, -1);
    VxCameraEndUpdate(camera);
    destroyCamera(camera);
    VpWorldDestroy(t.world);
}

// World rendering: each visible sector, then its atomics, each atomic at
// most once per camera update however many sectors hold it; a sector that
// fails to render does not draw its atomics.
TEST_F(Ties, AtomicsAreDrawnOncePerCameraUpdate)
{
    TreeWorld t = makeTreeWorld();
    VpWorldSetSectorRenderCallback(t.world, logRender);
    // Spans 3 to 27 and is therefore tied to all three sectors.
    VpAtomic *wide = atomicAt(VxV3d{15, 5, 5}, 12);
    VpAtomicSetRenderCallback(wide, logAtomicRender);
    VpAtomic *hidden = atomicAt(VxV3d{15, 5, 5}, 1, false);
    VpAtomicSetRenderCallback(hidden, logAtomicRender);
    // With the render flag cleared, this atomic must not reach its callback although its sector is
    // visible.
    hidden->object.object.flags &= VxUInt8(~vpATOMICRENDER);
    VpWorldAddAtomic(t.world, wide);
    VpWorldAddAtomic(t.world, hidden);
    VxCamera *camera = parallelCamera(VxV3d{15, 5, -10}, 20);
    VpWorldAddCamera(t.world, camera);
    TreeWorld other = makeTreeWorld();
    // The second round shows that the mark left by drawing lasts for one update and does not block
    // the next.
    for (int frame = 0; frame < 2; frame++) {
        rendered.clear();
        update(camera, other.world); // the camera's world is drawn, not the argument
        // Back to front gives a, c, b. The wide atomic is drawn with a, the first sector that
        // holds it, and skipped for the other two.
        EXPECT_EQ(rendered, (std::vector<std::string>{"sector " + std::to_string(0.0f), "atomic",
                                                      "sector " + std::to_string(20.0f),
                                                      "sector " + std::to_string(10.0f)}));
        // The atomic remembers the frame number of its last drawing, and comparing that with the
        // current number is how repeats can be told.
        EXPECT_EQ(wide->renderFrame, ourGlobals.renderFrame);
    }
    VpWorldSetSectorRenderCallback(t.world, refuseRender);
    rendered.clear();
    update(camera, t.world);
    // The three sectors are still attempted: a refusal skips that sector's atomics but does not
    // end the pass.
    EXPECT_EQ(rendered.size(), 3u);
    EXPECT_EQ(std::count(rendered.begin(), rendered.end(), "atomic"), 0);
    VpWorldRemoveCamera(t.world, camera);
    destroyCamera(camera);
    destroyAtomic(wide);
    destroyAtomic(hidden);
    VpWorldDestroy(t.world);
    VpWorldDestroy(other.world);
}

// Destroying the visited atomic's own tie, or another's, from inside a
// sector walk does not disturb the walk.
TEST_F(Ties, SectorWalksSurviveRemovalsFromTheCallback)
{
    TreeWorld t = makeTreeWorld();
    std::vector<VpAtomic *> atomics;
    for (int i = 0; i < 4; i++) {
        // Atomics 0 and 2 collide while 1 and 3 do not, so both lists of sector b hold two. With
        // radius 1 they span 14 to 16 and touch no other sector.
        atomics.push_back(atomicAt(VxV3d{15, 5, 5}, 1, i % 2 == 0));
        VpWorldAddAtomic(t.world, atomics.back());
    }
    _vxFrameSyncDirty();
    // Carries the walk's state through the callback's void pointer, since a plain function pointer
    // cannot capture it.
    struct Walk {
        VpWorld *world;
        std::vector<VpAtomic *> seen;
        VpAtomic *alsoRemove;
    } walk{t.world, {}, atomics[2]};
    VpSectorEachAtomic(
        t.b,
        [](VpAtomic *a, void *d) {
            auto *w = static_cast<Walk *>(d);
            w->seen.push_back(a);
            // Removes the tie that the walk is standing on, so the walk must have fetched its
            // successor beforehand.
            VpWorldRemoveAtomic(w->world, a);
            // Done once, on the first visit. It takes away a tie that the walk has not reached
            // yet, which would break a successor that was fetched and not kept up to date.
            if (w->alsoRemove != nullptr && w->alsoRemove != a) {
                VpWorldRemoveAtomic(w->world, w->alsoRemove);
                w->alsoRemove = nullptr;
            }
            return a;
        },
        &walk);
    // The collision list first, then the others; atomic 2 went with the
    // first callback.
    ASSERT_EQ(walk.seen.size(), 3u);
    EXPECT_EQ(walk.seen[0], atomics[0]);
    // The order within the second list is left open; what counts is that both atomics are visited.
    EXPECT_TRUE(std::is_permutation(walk.seen.begin() + 1, walk.seen.end(),
                                    std::vector<VpAtomic *>{atomics[1], atomics[3]}.begin()));
    EXPECT_TRUE(_vxLLEmpty(&t.b->collAtomicsInWorldSector));
    EXPECT_TRUE(_vxLLEmpty(&t.b->noCollAtomicsInWorldSector));
    for (VpAtomic *a : atomics) {
        destroyAtomic(a);
    }
    VpWorldDestroy(t.world);
}

TEST_F(Ties, LightsTieByRadiusAndGlobalLightsReachEverySector)
{
    TreeWorld t = makeTreeWorld();
    VpLight *point = VpLightCreate(vpLIGHTPOINT);
    VpLightSetRadius(point, 1);
    VxFrame *frame = VxFrameCreate();
    // With radius 1 the light spans 24 to 26 and lies inside c.
    const VxV3d at{25, 5, 5};
    VxFrameTranslate(frame, &at, vxCOMBINEREPLACE);
    _vxObjectHasFrameSetFrame(point, frame);
    VpLight *ambient = VpLightCreate(vpLIGHTAMBIENT);
    VpWorldAddLight(t.world, point);
    VpWorldAddLight(t.world, ambient);
    _vxFrameSyncDirty();
    std::vector<VpWorldSector *> sectors;
    EXPECT_EQ(VpLightEachSector(point, collect, &sectors), point);
    EXPECT_EQ(sectors, (std::vector<VpWorldSector *>{t.c}));
    sectors.clear();
    EXPECT_EQ(VpLightEachSector(ambient, collect, &sectors), ambient);
    // The ambient light has no ties, so the walk covers the world's sectors in tree order.
    EXPECT_EQ(sectors, (std::vector<VpWorldSector *>{t.a, t.b, t.c}));
    std::vector<VpLight *> lights;
    auto push = [](VpLight *l, void *d) {
        static_cast<std::vector<VpLight *> *>(d)->push_back(l);
        return l;
    };
    VpSectorEachLight(t.c, push, &lights);
    // Lights tied to the sector come first, followed by the world's global lights.
    EXPECT_EQ(lights, (std::vector<VpLight *>{point, ambient}));
    lights.clear();
    _vpWorldSectorEachLocalLight(t.b, push, &lights);
    EXPECT_TRUE(lights.empty());
    // A grown radius reaches b at the next sync.
    VpLightSetRadius(point, 6);
    _vxFrameSyncDirty();
    // With radius 6 the light spans 19 to 31 and crosses the plane at 20 into b.
    _vpWorldSectorEachLocalLight(t.b, push, &lights);
    EXPECT_EQ(lights, (std::vector<VpLight *>{point}));
    VpWorldRemoveLight(t.world, point);
    // Taking the light out of the world must unlink it from both sectors, or they would keep
    // pointing to it after it is destroyed.
    EXPECT_TRUE(_vxLLEmpty(&t.b->lightsInWorldSector));
    EXPECT_TRUE(_vxLLEmpty(&t.c->lightsInWorldSector));
    VpWorldRemoveLight(t.world, ambient);
    VpLightDestroy(point);
    VpLightDestroy(ambient);
    VxFrameDestroy(frame);
    VpWorldDestroy(t.world);
}

// A clump brings its atomics, lights and cameras into the world and takes
// them out again; a clump in no world cannot be removed.
TEST_F(Ties, ClumpsCarryTheirMembers)
{
    TreeWorld t = makeTreeWorld();
    VpClump *clump = VpClumpCreate();
    VxFrame *root = VxFrameCreate();
    VpClumpSetFrame(clump, root);
    VpAtomic *atomic = atomicAt(VxV3d{5, 5, 5}, 1);
    VpClumpAddAtomic(clump, atomic);
    VpLight *light = VpLightCreate(vpLIGHTDIRECTIONAL);
    VpClumpAddLight(clump, light);
    VxCamera *camera = parallelCamera(VxV3d{5, 5, -10}, 2);
    VpClumpAddCamera(clump, camera);
    VpClump *other = VpClumpCreate();

    EXPECT_EQ(VpWorldRemoveClump(t.world, clump), nullptr);
    // The refused removal raises an error, which is taken here both to check it and to clear the
    // way for the rest.
    const VxError e = takeError();
    EXPECT_EQ(e.sourceId, vxMODULE_WORLD);
    EXPECT_EQ(e.code, VX_EWORLD_4);

    VpWorldAddClump(t.world, other);
    VpWorldAddClump(t.world, clump);
    EXPECT_EQ(t.world->numClumps, 2);
    EXPECT_EQ(VpClumpGetWorld(clump), t.world);
    EXPECT_EQ(VpAtomicGetWorld(atomic), t.world);
    EXPECT_EQ(VpLightGetWorld(light), t.world);
    EXPECT_EQ(VpCameraGetWorld(camera), t.world);
    std::vector<VpClump *> clumps;
    VpWorldEachClump(
        t.world,
        [](VpClump *c, void *d) {
            static_cast<std::vector<VpClump *> *>(d)->push_back(c);
            return c;
        },
        &clumps);
    // Clumps are listed newest first, and the clump with the members was added last.
    EXPECT_EQ(clumps, (std::vector<VpClump *>{clump, other}));
    // No frame sync is called here: beginning the camera update does it, and the atomic's tie to a
    // is read right after.
    ASSERT_EQ(VxCameraBeginUpdate(camera), camera);
    VxCameraEndUpdate(camera);
    EXPECT_EQ(tiedSectors(atomic), (std::vector<VpWorldSector *>{t.a}));

    // Puts the cursor on the clump about to be removed. The removal has to move it on to the next
    // link, or it would be left pointing into a clump outside the list.
    t.world->clumpCursor = &clump->inWorldLink;
    EXPECT_EQ(VpWorldRemoveClump(t.world, clump), t.world);
    EXPECT_EQ(t.world->clumpCursor, &other->inWorldLink);
    EXPECT_EQ(t.world->numClumps, 1);
    EXPECT_EQ(VpClumpGetWorld(clump), nullptr);
    EXPECT_EQ(VpAtomicGetWorld(atomic), nullptr);
    EXPECT_EQ(VpLightGetWorld(light), nullptr);
    EXPECT_EQ(VpCameraGetWorld(camera), nullptr);
    EXPECT_TRUE(tiedSectors(atomic).empty());
    EXPECT_TRUE(_vxLLEmpty(&t.world->directionalLightList));
    VpWorldRemoveClump(t.world, other);
    // Both frames are fetched before the clump is destroyed together with its members. They were
    // not attached below the clump's root frame, so the test has to release them itself.
    VxFrame *cameraFrame = VxCameraGetFrame(camera);
    VxFrame *atomicFrame = VpAtomicGetFrame(atomic);
    VpClumpDestroy(clump);
    VpClumpDestroy(other);
    VxFrameDestroy(cameraFrame);
    VxFrameDestroy(atomicFrame);
    VpWorldDestroy(t.world);
}

// Copies of clumps, lights and cameras in a world join that world; a copy
// of an atomic alone is in none.
TEST_F(Ties, CopiesJoinTheSourceWorld)
{
    TreeWorld t = makeTreeWorld();
    VpClump *clump = VpClumpCreate();
    VxFrame *root = VxFrameCreate();
    VpClumpSetFrame(clump, root);
    VpAtomic *atomic = atomicAt(VxV3d{25, 5, 5}, 1);
    // Attached below the clump's root, so the frame is cloned and released with the hierarchy and
    // needs no separate destroy call.
    VxFrameAddChild(root, VpAtomicGetFrame(atomic));
    VpClumpAddAtomic(clump, atomic);
    VpWorldAddClump(t.world, clump);
    VpClump *copy = VpClumpClone(clump);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(VpClumpGetWorld(copy), t.world);
    EXPECT_EQ(t.world->numClumps, 2);
    VpAtomic *copied = nullptr;
    VpClumpEachAtomic(
        copy,
        [](VpAtomic *a, void *d) {
            *static_cast<VpAtomic **>(d) = a;
            return a;
        },
        &copied);
    // The callback overwrites the result on each visit, which is enough because the clump holds a
    // single atomic.
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(VpAtomicGetWorld(copied), t.world);
    _vxFrameSyncDirty();
    // The copy has ties of its own, built from its own frame at the same place, x = 25.
    EXPECT_EQ(tiedSectors(copied), (std::vector<VpWorldSector *>{t.c}));
    VpAtomic *loose = VpAtomicClone(atomic);
    EXPECT_EQ(VpAtomicGetWorld(loose), nullptr);
    VpAtomicDestroy(loose);

    VpLight *light = VpLightCreate(vpLIGHTAMBIENT);
    VpWorldAddLight(t.world, light);
    VxCamera *camera = parallelCamera(VxV3d{15, 5, -10}, 20);
    VpWorldAddCamera(t.world, camera);
    VxCamera *cameraCopy = VxCameraClone(camera);
    EXPECT_EQ(VpCameraGetWorld(cameraCopy), t.world);
    // The copy has its own list, built at its own update.
    ASSERT_EQ(VxCameraBeginUpdate(cameraCopy), cameraCopy);
    VxCameraEndUpdate(cameraCopy);
    // The original camera has had no update at this point, so these three sectors can only come
    // from the copy's own.
    EXPECT_EQ(visibleSectors(cameraCopy).size(), 3u);

    VpWorldRemoveCamera(t.world, cameraCopy);
    VxCameraDestroy(cameraCopy);
    VpWorldRemoveCamera(t.world, camera);
    destroyCamera(camera);
    VpWorldRemoveLight(t.world, light);
    VpLightDestroy(light);
    VpWorldRemoveClump(t.world, copy);
    VpWorldRemoveClump(t.world, clump);
    VpClumpDestroy(copy);
    VpClumpDestroy(clump);
    VpWorldDestroy(t.world);
}

TEST_F(Ties, VisibleClumpsOnceEach)
{
    // The first clump has atomics in two visible sectors, a and c, so a plain walk over sectors
    // would report it twice. The second has one in b and one far away in z.
    TreeWorld t = makeTreeWorld();
    VpClump *both = VpClumpCreate();
    VpClump *single = VpClumpCreate();
    std::vector<VpAtomic *> atomics = {atomicAt(VxV3d{5, 5, 5}, 1), atomicAt(VxV3d{25, 5, 5}, 1),
                                       atomicAt(VxV3d{15, 5, 5}, 1, false),
                                       atomicAt(VxV3d{15, 5, 500}, 1)};
    VpClumpAddAtomic(both, atomics[0]);
    VpClumpAddAtomic(both, atomics[1]);
    VpClumpAddAtomic(single, atomics[2]);
    VpClumpAddAtomic(single, atomics[3]);
    VpWorldAddClump(t.world, both);
    VpWorldAddClump(t.world, single);
    VxCamera *camera = parallelCamera(VxV3d{15, 5, -10}, 20);
    VpWorldAddCamera(t.world, camera);
    update(camera, t.world);
    std::vector<VpClump *> seen;
    auto push = [](VpClump *c, void *d) {
        static_cast<std::vector<VpClump *> *>(d)->push_back(c);
        return c;
    };
    VpCameraEachVisibleClump(camera, push, &seen);
    // The visible sectors are ordered a, c, b, so the clump with an atomic in a comes first.
    EXPECT_EQ(seen, (std::vector<VpClump *>{both, single}));
    seen.clear();
    // Repeated without another camera update: the marks that prevent duplicates must belong to one
    // walk, not to the update.
    VpCameraEachVisibleClump(camera, push, &seen);
    EXPECT_EQ(seen.size(), 2u) << "a new walk visits them again";
    VpWorldRemoveClump(t.world, both);
    VpWorldRemoveClump(t.world, single);
    VpWorldRemoveCamera(t.world, camera);
    destroyCamera(camera);
    for (VpAtomic *a : atomics) {
        VxFrameDestroy(VpAtomicGetFrame(a));
        _vxObjectHasFrameSetFrame(a, nullptr);
    }
    VpClumpDestroy(both);
    VpClumpDestroy(single);
    VpWorldDestroy(t.world);
}

// The engine stop closes the world-object module first, then the world
// module, then the light and clump modules: a world left with a clump, its
// tied atomics, a tied light and a camera is torn down without touching a
// closed tie list or freeing anything twice (the fixture checks that
// every allocation is freed).
class TiesAtStop : public Ties {
protected:
    // Freed blocks are overwritten during the stop, so that a tie read
    // after its list was destroyed leads nowhere valid.
    static void (*plainFree)(void *);
    // Fills a block with a fixed pattern over its whole usable size and then passes it on to the
    // saved function. Null is passed on untouched, since there is nothing to overwrite.
    static void poisonFree(void *p)
    {
        if (p != nullptr) {
            std::memset(p, 0xDD, malloc_usable_size(p));
        }
        plainFree(p);
    }
    // Replaces the inherited teardown instead of calling it, because the stop, close and terminate
    // steps have to run here around the swapped free function.
    void TearDown() override
    {
        // The original function has to be saved before the swap, as poisonFree() calls it for each
        // block.
        plainFree = ourGlobals.memoryInterface.free;
        ourGlobals.memoryInterface.free = poisonFree;
        ASSERT_TRUE(VxEngineStop());
        ourGlobals.memoryInterface.free = plainFree;
        // The test left a camera update open, so the stop itself has to clear the current world.
        EXPECT_EQ(ourGlobals.currentWorld, nullptr);
        EXPECT_TRUE(VxEngineClose());
        EXPECT_TRUE(VxEngineTerm());
        // Checked after the engine has terminated, when nothing it allocated may be left.
        EXPECT_EQ(MemoryCounter::live(), 0);
    }
};

// A static member declared in the class needs this one definition outside it.
void (*TiesAtStop::plainFree)(void *) = nullptr;

TEST_F(TiesAtStop, EverythingLeftInAWorldIsReleasedOnce)
{
    TreeWorld t = makeTreeWorld(2);
    VpClump *clump = VpClumpCreate();
    VxFrame *root = VxFrameCreate();
    VpClumpSetFrame(clump, root);
    // With the overlap of 2, the atomic at 11 spans 8 to 14 and is tied to both a and b, so the
    // stop meets one atomic with several ties.
    for (VxReal x : {5.0f, 11.0f, 15.0f}) {
        VpAtomic *a = atomicAt(VxV3d{x, 5, 5}, 3);
        VxFrameAddChild(root, VpAtomicGetFrame(a));
        VpClumpAddAtomic(clump, a);
    }
    VpLight *light = VpLightCreate(vpLIGHTPOINT);
    // The light sits on the root frame at the origin and reaches to x = 20, far enough to be tied
    // to b.
    VpLightSetRadius(light, 20);
    _vxObjectHasFrameSetFrame(light, root);
    VpClumpAddLight(clump, light);
    VpWorldAddClump(t.world, clump);
    VxCamera *camera = parallelCamera(VxV3d{15, 5, -10}, 20);
    VpWorldAddCamera(t.world, camera);
    ASSERT_EQ(VxCameraBeginUpdate(camera), camera);
    VpWorldRender(t.world);
    // Confirms that the camera holds a full visible list, and the lines below that b holds ties,
    // before the stop has to take them down.
    EXPECT_EQ(visibleSectors(camera).size(), 3u);
    EXPECT_FALSE(_vxLLEmpty(&t.b->lightsInWorldSector));
    EXPECT_FALSE(_vxLLEmpty(&t.b->collAtomicsInWorldSector));
    // The stop comes in the middle of the camera update.
}

// When the tie list cannot grow, the sector that found no tie goes without
// one; the atomic keeps the ties it got.
class TiesWithoutRoom : public Ties {
protected:
    // Asks for tie blocks of one entry with one block made in advance, so a second tie already
    // needs a new allocation. It is set from the hook so that it applies when the modules open.
    void registerWorldPlugins() override { ASSERT_TRUE(VpWorldSetAtomicTieFreeListParams(1, 1)); }
    void TearDown() override
    {
        Ties::TearDown();
        // The setting outlives the engine, so it is raised again after the teardown; otherwise
        // later tests would run with single-entry blocks.
        VpWorldSetAtomicTieFreeListParams(256, 1);
    }
};

TEST_F(TiesWithoutRoom, AFailedTieSkipsItsSector)
{
    TreeWorld t = makeTreeWorld();
    // Spans 3 to 27, so the atomic asks for three ties where there is room for one.
    VpAtomic *atomic = atomicAt(VxV3d{15, 5, 5}, 12);
    VpWorldAddAtomic(t.world, atomic);
    MemoryCounter::failAfter = 0;
    _vxFrameSyncDirty();
    MemoryCounter::failAfter = -1;
    EXPECT_EQ(takeError().code, VX_E_NOMEM);
    // The walk starts with a, which gets the one entry made in advance. The ties for b and c each
    // need memory and are left out.
    EXPECT_EQ(tiedSectors(atomic), (std::vector<VpWorldSector *>{t.a}));
    // With memory the next sync ties all three.
    VxFrameMarkDirty(VpAtomicGetFrame(atomic));
    // Marking the frame dirty is needed because a sync skips frames that have not changed, and the
    // missing ties would stay missing.
    _vxFrameSyncDirty();
    EXPECT_EQ(tiedSectors(atomic).size(), 3u);
    // The atomic is destroyed while still in the world, so its destruction has to drop the ties,
    // as the next line checks for b.
    destroyAtomic(atomic);
    EXPECT_TRUE(_vxLLEmpty(&t.b->collAtomicsInWorldSector));
    VpWorldDestroy(t.world);
}

} // namespace

namespace {

// An allocation failure at any point of the engine start with the whole
// world library attached fails the start and leaks nothing; the modules
// opened before the failure close cleanly.
TEST(WorldModules, FailedOpenFailsTheEngineStart)
{
    // Needs no fixture, since the helper starts the engine itself and reports for attempt n
    // whether the start succeeded.
    forEachFailingStart(VpWorldPluginAttach, [](bool started, long n) {
        const VxBBox box{{1, 1, 1}, {0, 0, 0}};
        if (started) {
            VpWorld *world = VpWorldCreate(&box);
            // The world is left alive, so the engine stop that follows has to release it.
            EXPECT_NE(world, nullptr);
        } else {
            // After a failed start no world may be created, so the call has to return null instead
            // of using a module that is not open.
            EXPECT_EQ(VpWorldCreate(&box), nullptr) << n;
        }
    });
}

} // namespace

} // namespace world_test
