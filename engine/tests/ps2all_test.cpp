// The PS2 object node: the order and arguments of the set-up, material and
// finalize callbacks, instancing decisions, and what the per-object upload
// leaves in VU1 memory (object constants and the lights block).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plcore/vxengine.h"
#include "ps2/vu.h"
#include "ps2/vif.h"
#include "ps2all.h"
#include "sky2_fixture.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vplight.h"
#include "vpworld.h"

using namespace skytest;

namespace ps2all_test {
namespace {

// The engine on a fresh console with the PS2 device and the world library.
void OnWorldConsole(const std::function<void()> &body)
{
    // The steps run in a fixed order: init, world plugin, open, video mode, start, and only then
    // the body. A failed ASSERT in here leaves just the lambda, which skips the body and
    // StopEngine.
    ASSERT_EQ(ps2::testing::RunOnEE([&] {
                  vxtest::MemoryCounter::reset();
                  _vxEngineSetDriver(&vxSkyEngineDriver);
                  ASSERT_TRUE(VxEngineInit(&vxtest::countingMemory, 0, 64 * 1024));
                  ASSERT_TRUE(VpWorldPluginAttach());
                  VxInt32 parameter = 1;
                  ASSERT_TRUE(VxEngineOpen(&parameter));
                  ASSERT_TRUE(VxEngineSetVideoMode(77));
                  ASSERT_TRUE(VxEngineStart());
                  body();
                  StopEngine();
              }),
              0);
}

// What a test's set-up callback does.
struct ObjectSetup {
    // A result of 0 makes setupCallback return before it fills in the record.
    VxBool result = 1;
    VxUInt32 objectFlags = 1;
    VxUInt32 numMorphTargets = 1;
    VxUInt8 switchBits = 0;
    VxUInt8 modulate = 0;
    bool nullTransform = false;
    std::function<void()> lights; // adds lights
    VxUInt32 addedFlags = 0;      // the instance test's additions
    // Compared with the mesh index, so -1 matches no mesh.
    int failInstancing = -1;      // mesh whose instancing fails
};

// An object of three meshes: materials with pipelines A and B and one with
// none (the default material pipeline C).
struct Scene {
    VxPipeline *object = nullptr;
    VxPipelineNode *node = nullptr;
    VxPipeline *mat[3] = {};
    VpMaterial *materials[3] = {};
    // Raw storage sized for the header with its three meshes, and below for the instance array
    // with its three entry pointers. Both start zeroed, so no mesh has an instance at first.
    alignas(16) VxUInt8 header[sizeof(VpMeshHeader) + 3 * sizeof(VpMesh)] = {};
    alignas(8) VxUInt8 array[sizeof(VxPs2AllInstanceArray) + 3 * sizeof(VxResEntry *)] = {};
    VxMatrix transform{};
    ObjectSetup setup;
    std::vector<std::string> log;
    VxPipeline *savedDefault = nullptr;

    VpMeshHeader *meshHeader() { return reinterpret_cast<VpMeshHeader *>(header); }
    VxPs2AllInstanceArray *instances() { return reinterpret_cast<VxPs2AllInstanceArray *>(array); }
    VxResEntry **entries() { return VxPs2AllInstanceArrayEntries(instances()); }
    // Finds the pipeline whose first node owns this private data, which lets the log show which
    // material pipeline a mesh really went through.
    char name(const VxPs2AllMatNodeData *m) const
    {
        for (int i = 0; i < 3; i++) {
            if (VxPipelineGetNode(mat[i], 0)->privateData == m) {
                return char('A' + i);
            }
        }
        return '?';
    }

    Scene();
    ~Scene();
};

// Most callbacks reach the test's data through this pointer. The constructor sets it and the
// destructor clears it, so only one Scene may exist at a time.
Scene *scene = nullptr;

void logf(const char *format, auto... args)
{
    // snprintf cuts an entry at 159 characters.
    char line[160];
    std::snprintf(line, sizeof(line), format, args...);
    scene->log.emplace_back(line);
}

VxUInt32 meshIndex(const VxPs2AllPipeData *r)
{
    // The distance from the first mesh gives the index, 0 to 2, which also selects the material
    // and the instance entry.
    return VxUInt32(r->mesh - VpMeshHeaderGetMeshes(scene->meshHeader()));
}

VxBool setupCallback(VxPs2AllPipeData *r, VxMatrix **slot)
{
    const ObjectSetup &s = scene->setup;
    // draw passes the Scene as the pipeline's data, so obj=1 shows that it arrived as the object.
    // slot=1 shows that the callback was given the address of the record's own transform pointer.
    logf("setup obj=%d slot=%d", r->object == scene, slot == &r->transformPointer);
    if (!s.result) {
        return 0;
    }
    r->meshHeader = scene->meshHeader();
    r->instanceArray = scene->instances();
    r->objectFlags = s.objectFlags;
    r->numMorphTargets = s.numMorphTargets;
    r->switchBits = s.switchBits;
    r->modulate = s.modulate;
    **slot = scene->transform;
    // The matrix is written through *slot before the pointer is cleared; the other way round would
    // write through null.
    if (s.nullTransform) {
        *slot = nullptr;
    }
    // Lights are added from inside the set-up callback, so they belong to the object being drawn.
    if (s.lights) {
        s.lights();
    }
    return 1;
}

VxBool finalizeCallback(VxPs2AllPipeData *) { return logf("final"), 1; }

void instanceTest(VxPs2AllPipeData *r)
{
    logf("test:%u", meshIndex(r));
    // The bits are ORed in, which keeps those the node had already set for the mesh.
    r->meshFlags |= scene->setup.addedFlags;
}

VxBool instancing(VxPs2AllPipeData *r)
{
    const VxUInt32 i = meshIndex(r);
    // Logged before the forced failure, so the mesh that failed is the last entry in the log.
    logf("inst:%u:%x", i, r->meshFlags);
    if (int(i) == scene->setup.failInstancing) {
        return 0;
    }
    // An entry that is still there is reused. The arena gets the address of the slot and sets it
    // to null when it evicts the entry, which makes the next draw allocate again.
    if (*r->instanceSlot == nullptr) {
        VxResourcesAllocEntry(scene, r->instanceSlot, 64, nullptr);
    }
    return *r->instanceSlot != nullptr;
}

void bridge(VxPs2AllPipeData *r)
{
    const VxUInt32 i = meshIndex(r);
    const VpMaterial *m = scene->materials[i];
    logf("bridge:%u:%c flags=%x code=%x col=%02x%02x%02x%02x extra=%u", i,
         scene->name(r->matNodeData), r->meshFlags, r->codeIndex, r->colour.red, r->colour.green,
         r->colour.blue, r->colour.alpha, r->extraClusters);
    // These hold in each case that reaches the bridge, whichever pipeline the mesh takes: instance
    // slot, surface and default pipeline do not depend on a forced material pipeline.
    EXPECT_EQ(r->instanceSlot, &scene->entries()[i]);
    EXPECT_EQ(r->surfaceProperties, &m->surfaceProps);
    EXPECT_EQ(r->texture, nullptr);
    EXPECT_EQ(r->defaultMaterialPipeline, scene->mat[2]);
}

void postMesh(VxPs2AllPipeData *r) { logf("post:%u", meshIndex(r)); }

Scene::Scene()
{
    scene = this;
    for (int i = 0; i < 3; i++) {
        VxPipeline *p = VxPipelineCreate();
        EXPECT_EQ(VxPipelineLock(p), p);
        VxUInt32 first = 0;
        EXPECT_EQ(VxPipelineAddFragment(p, &first, VxPs2AllMatNodeDefinition(), nullptr), p);
        // Clusters are added while the pipeline is locked. The node is then fetched anew after the
        // unlock, and the callbacks are set on the node of the built pipeline, not through the
        // earlier pointer.
        VxPipelineNode *n = VxPipelineGetNode(p, first);
        VxPs2AllMatAddCluster(n, &vxClPS2xyz, vxPS2ALLMATXYZ);
        VxPs2AllMatAddCluster(n, &vxClPS2uv, vxPS2ALLMATUV);
        VxPs2AllMatAddCluster(n, &vxClPS2rgba, vxPS2ALLMATRGBA);
        VxPs2AllMatAddCluster(n, &vxClPS2normal, vxPS2ALLMATNORMAL);
        EXPECT_EQ(VxPipelineUnlock(p), p);
        n = VxPipelineGetNode(p, 0);
        VxPs2AllMatSetCallback(n, vxPS2ALLMATCALLBACKINSTANCETEST, instanceTest);
        VxPs2AllMatSetCallback(n, vxPS2ALLMATCALLBACKBRIDGE, bridge);
        VxPs2AllMatSetCallback(n, vxPS2ALLMATCALLBACKPOSTMESH, postMesh);
        mat[i] = p;
    }
    // Pipeline C stands in as the module's default, so the third mesh, whose material names no
    // pipeline, is drawn through it. The old value is kept for the destructor.
    savedDefault = _vxPipelineModuleBlock()->defaultPipelines[2];
    _vxPipelineModuleBlock()->defaultPipelines[2] = mat[2];

    object = VxPipelineCreate();
    EXPECT_EQ(VxPipelineLock(object), object);
    EXPECT_EQ(VxPipelineAddFragment(object, nullptr, VxPs2AllNodeDefinition(), nullptr), object);
    EXPECT_EQ(VxPipelineUnlock(object), object);
    node = VxPipelineGetNode(object, 0);
    EXPECT_EQ(VxPs2AllSetCallback(node, vxPS2ALLCALLBACKOBJECTSETUP, setupCallback), node);
    EXPECT_EQ(VxPs2AllSetCallback(node, vxPS2ALLCALLBACKOBJECTFINALIZE, finalizeCallback), node);

    VpMeshHeader *h = meshHeader();
    h->meshCount = 3;
    VpMesh *meshes = VpMeshHeaderGetMeshes(h);
    for (int i = 0; i < 3; i++) {
        materials[i] = VpMaterialCreate();
        // The red values 10, 11 and 12 tell the materials apart; they appear in the log as 0a, 0b
        // and 0c.
        materials[i]->color = {VxUInt8(10 + i), 20, 30, 40};
        materials[i]->pipeline = i < 2 ? mat[i] : nullptr;
        meshes[i].material = materials[i];
    }
    instances()->count = 3;
    for (int r = 0; r < 4; r++) {
        // Writes the matrix as 16 plain floats, 1 to 4 in the first row and 31 to 34 in the last,
        // so a swapped row or column would show in VU1 memory.
        float *row = reinterpret_cast<float *>(&transform) + 4 * r;
        for (int c = 0; c < 4; c++) {
            row[c] = float(10 * r + c + 1);
        }
    }
    _vxPs2AllMatInstanceFunction = instancing;
}

Scene::~Scene()
{
    // Undoes the constructor's changes to global state as well as its allocations, since the
    // engine goes on after the scene.
    _vxPs2AllMatInstanceFunction = nullptr;
    // The arena knows the entries by the addresses of slots inside this Scene, so they are freed
    // while the Scene still exists. Meshes never instanced or already evicted have null slots.
    for (VxResEntry *e : {entries()[0], entries()[1], entries()[2]}) {
        if (e != nullptr) {
            VxResourcesFreeEntry(e);
        }
    }
    // Restored before mat[2] is destroyed, or the module would be left pointing at a dead
    // pipeline.
    _vxPipelineModuleBlock()->defaultPipelines[2] = savedDefault;
    VxPipelineDestroy(object);
    for (int i = 0; i < 3; i++) {
        VxPipelineDestroy(mat[i]);
        VpMaterialDestroy(materials[i]);
    }
    scene = nullptr;
}

// Runs the object pipeline once; the log.
std::vector<std::string> draw(Scene &s)
{
    s.log.clear();
    // Expects success, so tests of a failing run call VxPipelineExecute themselves and clear the
    // log by hand.
    EXPECT_EQ(VxPipelineExecute(s.object, &s, 1), s.object);
    return s.log;
}

// One camera frame on the world console around a fresh scene.
void OnSceneFrame(const std::function<void(Scene &)> &body)
{
    OnWorldConsole([&] {
        Camera cam;
        ASSERT_TRUE(VxCameraBeginUpdate(cam.camera));
        // Made after the camera update begins and destroyed after it ends, but before the camera,
        // as locals go in reverse order.
        Scene s;
        body(s);
        ASSERT_TRUE(VxCameraEndUpdate(cam.camera));
    });
}

using Log = std::vector<std::string>;

TEST(Ps2All, CallbacksRunPerObjectAndMesh)
{
    OnSceneFrame([](Scene &s) {
        struct Case {
            const char *name;
            ObjectSetup setup;
            VxPipeline *forced; // the node's material pipeline
            Log expected;
        };
        ObjectSetup skip;
        // A declined set-up still counts as a successful run: draw gets the object back, and the
        // log stops at the set-up line without a finalize.
        skip.result = 0;
        ObjectSetup native; // instance data outside the arena: no instancing
        // Comes out as code=1f: the highest of these six bits does not reach the code index. The
        // default objectFlags of 1 keeps both the instance test and the instancing out of the log.
        native.switchBits = 0x3F;
        ObjectSetup modulated = native;
        // Modulation passes the material's colour on in place of ffffffff, and a second morph
        // target raises the extra clusters from 0 to 2.
        modulated.modulate = 1;
        modulated.numMorphTargets = 2;
        const Case cases[] = {
            {"set-up declines", skip, nullptr, {"setup obj=1 slot=1"}},
            {"native object",
             native,
             nullptr,
             {"setup obj=1 slot=1", "bridge:0:A flags=1 code=1f col=ffffffff extra=0", "post:0",
              "bridge:1:B flags=1 code=1f col=ffffffff extra=0", "post:1",
              "bridge:2:C flags=1 code=1f col=ffffffff extra=0", "post:2", "final"}},
            {"material colours and morphing",
             modulated,
             nullptr,
             {"setup obj=1 slot=1", "bridge:0:A flags=1 code=1f col=0a141e28 extra=2", "post:0",
              "bridge:1:B flags=1 code=1f col=0b141e28 extra=2", "post:1",
              "bridge:2:C flags=1 code=1f col=0c141e28 extra=2", "post:2", "final"}},
            {"one material pipeline for all meshes",
             native,
             s.mat[1],
             {"setup obj=1 slot=1", "bridge:0:B flags=1 code=1f col=ffffffff extra=0", "post:0",
              "bridge:1:B flags=1 code=1f col=ffffffff extra=0", "post:1",
              "bridge:2:B flags=1 code=1f col=ffffffff extra=0", "post:2", "final"}},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            s.setup = c.setup;
            // Set for each case, so that a null takes back a forced pipeline and the materials
            // choose again.
            ASSERT_EQ(VxPs2AllSetMaterialPipeline(s.node, c.forced), s.node);
            EXPECT_EQ(draw(s), c.expected);
        }
    });
}

// Meshes without an instance are instanced from scratch; kept instances go
// through the instance test, and only its additions re-instance them.
TEST(Ps2All, InstancingFollowsTheMeshFlags)
{
    OnSceneFrame([](Scene &s) {
        // With bit 1 clear, the node has to see to instances itself, in contrast to the native
        // objects above.
        s.setup.objectFlags = 0;
        // Nothing is kept yet, so there are no test lines: each mesh goes straight to instancing.
        EXPECT_EQ(
            draw(s),
            (Log{"setup obj=1 slot=1", "inst:0:7fff9",
                 "bridge:0:A flags=7fff9 code=0 col=ffffffff extra=0", "post:0", "inst:1:7fff9",
                 "bridge:1:B flags=7fff9 code=0 col=ffffffff extra=0", "post:1", "inst:2:7fff9",
                 "bridge:2:C flags=7fff9 code=0 col=ffffffff extra=0", "post:2", "final"}));
        ASSERT_NE(s.entries()[2], nullptr);
        // Next frame: kept instances, nothing added by the test.
        EXPECT_EQ(
            draw(s),
            (Log{"setup obj=1 slot=1", "test:0", "bridge:0:A flags=1 code=0 col=ffffffff extra=0",
                 "post:0", "test:1", "bridge:1:B flags=1 code=0 col=ffffffff extra=0", "post:1",
                 "test:2", "bridge:2:C flags=1 code=0 col=ffffffff extra=0", "post:2", "final"}));
        // Object flags of a changed serial number reach every mesh.
        s.setup.objectFlags = vxPS2ALLREFILL;
        Log log = draw(s);
        // One set-up line, four lines for each of three meshes (test, inst, bridge, post) and the
        // finalize make 14.
        ASSERT_EQ(log.size(), 14u);
        EXPECT_EQ(log[1], "test:0");
        // A kept mesh went through with flags=1 before; the object's flag turns that into 5,
        // enough to call for instancing although the test adds nothing.
        EXPECT_EQ(log[2], "inst:0:5");
        // The instance test's additions re-instance the mesh.
        s.setup.objectFlags = 0;
        s.setup.addedFlags = vxPS2ALLPARTS | 0x40;
        log = draw(s);
        ASSERT_EQ(log.size(), 14u);
        // The 1 of a kept mesh with the bits that instanceTest ORs in, printed in hex.
        EXPECT_EQ(log[2], "inst:0:43");
        // A failed instancing ends the object: no more meshes, no finalize,
        // and the pipeline reports the failure.
        s.setup.failInstancing = 1;
        s.log.clear();
        EXPECT_EQ(VxPipelineExecute(s.object, &s, 1), nullptr);
        EXPECT_EQ(s.log.back(), "inst:1:43");
        // The set-up, four lines for mesh 0, then test and inst for mesh 1: 7 entries.
        EXPECT_EQ(s.log.size(), 7u);
        // Without an instancing step, objects needing instances are not drawn.
        s.setup.failInstancing = -1;
        // The additions are still set, so mesh 0 asks for instancing right after its test, and
        // with no function to call the run ends there.
        _vxPs2AllMatInstanceFunction = nullptr;
        s.log.clear();
        EXPECT_EQ(VxPipelineExecute(s.object, &s, 1), nullptr);
        EXPECT_EQ(s.log, (Log{"setup obj=1 slot=1", "test:0"}));
    });
}

// A mesh used this frame moves to the head of the arena's list, so the
// arena evicts the others first.
TEST(Ps2All, DrawnInstancesAreEvictedLast)
{
    OnSceneFrame([](Scene &s) {
        s.setup.objectFlags = 0;
        draw(s); // entries made in mesh order: 0 is the oldest
        ASSERT_NE(s.entries()[0], nullptr);
        // Closes the frame in which the three entries were made, so that drawing mesh 0 counts as
        // a use in a later one.
        VxResourcesEndFrame();
        // Draw only mesh 0 this frame.
        s.meshHeader()->meshCount = 1;
        draw(s);
        s.meshHeader()->meshCount = 3;
        // Fill the arena until something is evicted: mesh 0's entry stays.
        // Entries of the instances' size, so that one eviction makes room.
        std::vector<VxResEntry *> fill(4096, nullptr);
        // Eviction nulls the owner's slot, so the loop ends as soon as mesh 1 has lost its entry;
        // 4096 is only an upper bound.
        for (size_t i = 0; i < fill.size() && s.entries()[1] != nullptr; i++) {
            VxResourcesAllocEntry(&s, &fill[i], 64, nullptr);
        }
        // Mesh 0 was made first and would have gone first by age. That it outlives mesh 1 shows
        // that drawing moved it.
        EXPECT_EQ(s.entries()[1], nullptr);
        EXPECT_NE(s.entries()[0], nullptr);
        // Freed before the vector goes, since the arena still refers to its slots. Entries evicted
        // in the meantime are null.
        for (VxResEntry *e : fill) {
            if (e != nullptr) {
                VxResourcesFreeEntry(e);
            }
        }
    });
}

// ---------------------------------------------------------------------------
// The per-object upload in VU1 memory.

constexpr uint32_t kMarker = 0xFFFFFFFFu;

// Tells whether a quadword still holds the 0xFF fill that the tests write before drawing; one
// changed word is enough to fail.
bool untouched(uint32_t q)
{
    const uint32_t *w = ps2::vu::Unit(1).W(q);
    return w[0] == kMarker && w[1] == kMarker && w[2] == kMarker && w[3] == kMarker;
}
bool zero(uint32_t q)
{
    const uint32_t *w = ps2::vu::Unit(1).W(q);
    // Compares bits, not float values, so a negative zero would not count as zero.
    return (w[0] | w[1] | w[2] | w[3]) == 0;
}
std::vector<float> floats(uint32_t q)
{
    const float *f = ps2::vu::Unit(1).F(q);
    return {f[0], f[1], f[2], f[3]};
}

struct LightSet {
    VpLight *ambient, *directional;
    VxFrame *frame;
    // Both lights get the same colour, so the tests tell them apart by the type stored beside it.
    LightSet()
    {
        ambient = VpLightCreate(vpLIGHTAMBIENT);
        directional = VpLightCreate(vpLIGHTDIRECTIONAL);
        const VxRGBAReal c = {0.25f, 0.5f, 0.75f, 1};
        VpLightSetColor(ambient, &c);
        VpLightSetColor(directional, &c);
        frame = VxFrameCreate();
        const VxV3d axis = {1, 0, 0};
        // The quarter turn about x moves the frame's up and at axes away from the identity, so a
        // light direction taken from the wrong matrix would be noticed.
        VxFrameRotate(frame, &axis, 90, vxCOMBINEREPLACE);
        _vxObjectHasFrameSetFrame(directional, frame);
    }
    ~LightSet()
    {
        // The light is detached first, or it would keep a pointer to a destroyed frame.
        _vxObjectHasFrameSetFrame(directional, nullptr);
        VxFrameDestroy(frame);
        VpLightDestroy(ambient);
        VpLightDestroy(directional);
    }
};

TEST(Ps2All, UploadPlacesConstantsAndLightsBlock)
{
    OnSceneFrame([](Scene &s) {
        LightSet lights;
        const VxMatrix orientation = *VxFrameGetLTM(lights.frame);
        ps2::vu::Vu &vu = ps2::vu::Unit(1);
        auto drawFresh = [&] {
            // Fills quadwords 900 to 1017, from the lowest lights block used here up through the
            // camera constants, so what an earlier draw left cannot pass for a new upload.
            std::memset(vu.Q(900), 0xFF, 16 * (1018 - 900));
            draw(s);
            // VU1 memory is looked at only after the queued work has been drained.
            Drain();
        };

        // No light: the end marker alone, just above a matrix's room.
        drawFresh();
        // The block starts at 976 and the marker sits at 976 + 4 = 980. The four matrix quadwords
        // below it are left alone.
        for (uint32_t q : {976u, 977u, 978u, 979u, 981u}) {
            EXPECT_TRUE(untouched(q)) << q;
        }
        EXPECT_TRUE(zero(980));
        // The transform's rows lie at 1008 to 1011. Their fourth word is not the matrix's own 4 or
        // 34 but repeats the third value.
        EXPECT_EQ(floats(1008), (std::vector<float>{1, 2, 3, 3}));
        EXPECT_EQ(floats(1011), (std::vector<float>{31, 32, 33, 33}));
        EXPECT_TRUE(zero(1012) && zero(1013));
        EXPECT_EQ(std::memcmp(vu.F(1014), vxSkyIm2D.screen, 16), 0);

        // Two lights: matrix, ambient (1), directional (2), end marker.
        s.setup.lights = [&] {
            // With a null matrix the block gets the identity. The scale 2 lands in the fourth word
            // of its first row and the inverse 0.5 in that of its last.
            _vxPs2AllAddLight(lights.ambient, nullptr, 2, 0.5f);
            _vxPs2AllAddLight(lights.directional, nullptr, 2, 0.5f);
        };
        drawFresh();
        EXPECT_EQ(floats(976), (std::vector<float>{1, 0, 0, 2}));
        EXPECT_EQ(floats(979), (std::vector<float>{0, 0, 0, 0.5f}));
        // The ambient light takes one quadword at 980, colour with type. The directional light
        // takes two, colour with type at 981 and direction at 982, which puts the marker at 980 +
        // 1 + 2 = 983.
        EXPECT_EQ(floats(980)[0], 0.25f);
        EXPECT_EQ(vu.W(980)[3], vpLIGHTAMBIENT);
        EXPECT_EQ(vu.W(981)[3], vpLIGHTDIRECTIONAL);
        EXPECT_EQ(floats(982),
                  (std::vector<float>{orientation.at.x, orientation.at.y, orientation.at.z, 0}));
        EXPECT_TRUE(zero(983));
        EXPECT_TRUE(untouched(984));

        // The matrix alone: four quadwords, no end marker.
        s.setup.lights = [&] { VxPs2AllSetLightingMatrix(&orientation, 3, 1.0f / 3); };
        drawFresh();
        EXPECT_EQ(floats(977),
                  (std::vector<float>{orientation.up.x, orientation.up.y, orientation.up.z, 3}));
        EXPECT_TRUE(untouched(980));

        // No lights block at all; no transform (camera constants only).
        s.setup.lights = [&] { VxPs2AllSetLightingMatrix(nullptr, 1, 1); };
        s.setup.nullTransform = true;
        drawFresh();
        // The first and last row of the transform stay unwritten as well, while the constants at
        // 1014 still arrive.
        for (uint32_t q : {976u, 980u, 1008u, 1011u}) {
            EXPECT_TRUE(untouched(q)) << q;
        }
        EXPECT_EQ(std::memcmp(vu.F(1014), vxSkyIm2D.screen, 16), 0);
        s.setup.nullTransform = false;

        // A lower lights block.
        s.setup.lights = nullptr;
        // The marker follows the address: 900 + 4 = 904, with nothing left at the old place.
        ASSERT_EQ(VxPs2AllSetLightsBlockAddress(s.node, 900), s.node);
        drawFresh();
        EXPECT_TRUE(zero(904));
        EXPECT_TRUE(untouched(980));
    });
}

// More lights than the block's room: the block stays below the object
// constants and keeps its end marker.
TEST(Ps2All, LightsBlockKeepsWithinItsRoom)
{
    OnSceneFrame([](Scene &s) {
        LightSet lights;
        ps2::vu::Vu &vu = ps2::vu::Unit(1);
        s.setup.lights = [&] {
            // 40 lights of two quadwords would need 80, far more than the 32 between 976 and 1008.
            for (int i = 0; i < 40; i++) {
                _vxPs2AllAddLight(lights.directional, nullptr, 1, 1);
            }
        };
        std::memset(vu.Q(960), 0xFF, 16 * (1018 - 960));
        draw(s);
        Drain();
        // 4 matrix quadwords and 13 two-quadword lights fill 30 of 32.
        EXPECT_EQ(vu.W(1004)[3], vpLIGHTDIRECTIONAL);
        EXPECT_TRUE(zero(1006));
        EXPECT_TRUE(untouched(1007));
        EXPECT_EQ(floats(1008), (std::vector<float>{1, 2, 3, 3}));
    });
}

TEST(Ps2All, NodeSettings)
{
    OnSceneFrame([](Scene &s) {
        auto *d = static_cast<VxPs2AllNodeData *>(s.node->privateData);
        // Address and size always add up to 1008, where the object constants begin: 976 + 32 here
        // and 900 + 108 below.
        EXPECT_EQ(d->lightsBlockAddress, 976u);
        EXPECT_EQ(d->lightsBlockSize, 32u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(d->lightsTemplate) & 15, 0u);
        EXPECT_EQ(d->lightsTemplate[0].w[2], ps2::vif::Stcycl(4, 4));
        // The low digits 3D4 are 980, the marker's quadword for a block at 976. After the move to
        // 900 they become 388, which is 904.
        EXPECT_EQ(d->lightsTemplate[0].w[3], 0x6C0103D4u);
        ASSERT_EQ(VxPs2AllSetLightsBlockAddress(s.node, 900), s.node);
        EXPECT_EQ(d->lightsBlockSize, 108u);
        EXPECT_EQ(d->lightsTemplate[0].w[3], 0x6C010388u);
        // From 1004 only four quadwords remain below 1008, enough for a matrix but not for a
        // marker as well; 1020 lies beyond the limit altogether. An address of 0 brings back the
        // default.
        EXPECT_EQ(VxPs2AllSetLightsBlockAddress(s.node, 1004), nullptr);
        EXPECT_EQ(VxPs2AllSetLightsBlockAddress(s.node, 1020), nullptr);
        ASSERT_EQ(VxPs2AllSetLightsBlockAddress(s.node, 0), s.node);
        EXPECT_EQ(d->lightsBlockAddress, 976u);
        EXPECT_EQ(d->lightsBlockSize, 32u);
        EXPECT_EQ(d->lightsTemplate[0].w[3], 0x6C0103D4u);

        // The set-up callback cannot be removed; the finalize callback can.
        EXPECT_EQ(VxPs2AllSetCallback(s.node, vxPS2ALLCALLBACKOBJECTSETUP, nullptr), nullptr);
        EXPECT_EQ(d->objectSetupCallback, &setupCallback);
        // The kind of function has to match the slot: a finalize callback is refused for the
        // set-up slot, and so is a type of 3 further down.
        EXPECT_EQ(VxPs2AllSetCallback(s.node, vxPS2ALLCALLBACKOBJECTSETUP, finalizeCallback),
                  nullptr);
        EXPECT_EQ(VxPs2AllSetCallback(s.node, vxPS2ALLCALLBACKOBJECTFINALIZE, nullptr), s.node);
        // Stays removed for the rest of the test, which shows in the length of the log below.
        EXPECT_EQ(d->objectFinalizeCallback, nullptr);
        EXPECT_EQ(VxPs2AllSetCallback(s.node, VxPs2AllCallbackType(3), setupCallback), nullptr);
        EXPECT_EQ(VxPs2AllSetCallback(nullptr, vxPS2ALLCALLBACKOBJECTSETUP, setupCallback),
                  nullptr);
        EXPECT_EQ(VxPs2AllSetMaterialPipeline(nullptr, nullptr), nullptr);

        // A material pipeline whose first node is not a material node is
        // passed over.
        VxPipeline *plain = VxPipelineCreate();
        VxPipelineLock(plain);
        VxPipelineAddFragment(plain, nullptr, VxPs2AllNodeDefinition(), nullptr);
        ASSERT_EQ(VxPipelineUnlock(plain), plain);
        s.materials[0]->pipeline = plain;
        s.setup.objectFlags = 1;
        const Log log = draw(s);
        // The set-up line, then bridge and post for meshes 1 and 2. Mesh 0 is missing, and so is
        // "final", as its callback was removed above.
        EXPECT_EQ(log.size(), 5u);
        EXPECT_EQ(log[1].substr(0, 10), "bridge:1:B");
        // Put back before the pipeline is destroyed, so the material does not keep a pointer to
        // it.
        s.materials[0]->pipeline = s.mat[0];
        VxPipelineDestroy(plain);
    });
}

// The primitive switch: GS primitive and VU switch bits by mesh kind, with
// the driver's switch byte and the clip result.
TEST(Ps2All, PrimitiveSwitchByMeshKind)
{
    struct Case {
        VxUInt32 headerFlags;
        VxInt32 clip;
        VxUInt8 driver;
        VxUInt8 primitive, bits;
    };
    const Case cases[] = {
        {vpMESHHEADERTRISTRIP, 2, 0, 4, 0x00},    {vpMESHHEADERPRIM6, 2, 0, 4, 0x00},
        {vpMESHHEADERTRILIST, 2, 0, 3, 0x04},     {vpMESHHEADERTRIFAN, 1, 0, 3, 0x06},
        {vpMESHHEADERPOLYLINE, 2, 0, 2, 0x10},    {vpMESHHEADERLINELIST, 1, 0, 1, 0x16},
        {vpMESHHEADERTRISTRIP, 1, 0x21, 4, 0x23},
    };
    // The driver's state is global, so the byte is put back after the table.
    const VxUInt8 saved = vxSkyState.regs.flags;
    for (const Case &c : cases) {
        VpMeshHeader header{};
        header.flags = c.headerFlags;
        VxPs2AllPipeData record{};
        record.meshHeader = &header;
        vxSkyState.regs.flags = c.driver;
        VxPs2AllSetPrimitiveSwitch(&record, c.clip);
        EXPECT_EQ(record.gsPrimitive, c.primitive) << c.headerFlags;
        EXPECT_EQ(record.switchBits, c.bits) << c.headerFlags << " clip " << c.clip;
    }
    vxSkyState.regs.flags = saved;
}

// The set-up steps: clip tests against the current camera's planes,
// transforms, morph data, modulation and dirty flags.
TEST(Ps2All, SetupSteps)
{
    OnWorldConsole([] {
        Camera cam;
        // The frustum tests and transforms below take the current camera, so they have to run
        // inside its update.
        ASSERT_TRUE(VxCameraBeginUpdate(cam.camera));
        VpAtomic *atomic = VpAtomicCreate();
        VxFrame *frame = VxFrameCreate();
        VpAtomicSetFrame(atomic, frame);
        VpGeometry *geometry = VpGeometryCreate(0, 0, 0x40);
        ASSERT_NE(geometry, nullptr);
        VpAtomicSetGeometry(atomic, geometry, 0);
        // Drops only the reference from creation; the atomic holds its own, and its geometry is
        // used to the end of the test.
        VpGeometryDestroy(geometry);
        struct Case {
            VxV3d at;
            VxReal radius;
            VxInt32 atomicClip, sectorClip;
        };
        // A result of 2 means wholly inside. Crossing a plane and lying outside altogether both
        // give 1, so the caller cannot tell these two apart.
        const Case cases[] = {
            {{0, 0, 5}, 0.1f, 2, 2},   // well inside
            {{0, 0, 0}, 0.5f, 1, 1},   // across the near plane
            {{0, 0, 5}, 100.0f, 1, 1}, // past the sides
            {{50, 0, 5}, 0.1f, 1, 1},  // outside altogether
        };
        for (const Case &c : cases) {
            VxFrameTranslate(frame, &c.at, vxCOMBINEREPLACE);
            // The sphere is set by hand and its dirty flag cleared, so that the test works with
            // this radius.
            atomic->boundingSphere = VxSphere{{0, 0, 0}, c.radius};
            atomic->interpolator.flags &= ~vpINTERPOLATORDIRTYSPHERE;
            // The translation only marks the frame dirty; the sync brings its matrix up to date
            // before the atomic is tested.
            _vxFrameSyncDirty();
            VxInt32 clip = 0;
            VxPs2AllAtomicFrustumTest(atomic, &clip);
            EXPECT_EQ(clip, c.atomicClip) << c.at.x << " " << c.at.z << " r " << c.radius;
            VpWorldSector sector{};
            // A cube around the same centre, with the radius as half its side, puts the sector
            // through the same four situations.
            sector.boundingBox.inf = {c.at.x - c.radius, c.at.y - c.radius, c.at.z - c.radius};
            sector.boundingBox.sup = {c.at.x + c.radius, c.at.y + c.radius, c.at.z + c.radius};
            VxPs2AllSectorFrustumTest(&sector, &clip);
            EXPECT_EQ(clip, c.sectorClip) << c.at.x << " " << c.at.z << " r " << c.radius;
        }

        // Transforms: the atomic's LTM times the view matrix; sectors use
        // the view matrix itself.
        VxMatrix out, expected;
        VxMatrix *slot = &out;
        // The atomic's product is written into the matrix that slot points to, and slot stays as
        // it was. The sector call instead redirects slot to the camera's matrix and copies
        // nothing.
        VxPs2AllAtomicGetTransform(atomic, &slot);
        VxMatrixMultiply(&expected, VxFrameGetLTM(frame), &cam.camera->viewMatrix);
        EXPECT_EQ(slot, &out);
        // Compares the three floats of each vector and leaves out the fourth word of the row.
        EXPECT_EQ(std::memcmp(&out.right, &expected.right, 12), 0);
        EXPECT_EQ(std::memcmp(&out.pos, &expected.pos, 12), 0);
        VxPs2AllSectorGetTransform(&slot);
        EXPECT_EQ(slot, &cam.camera->viewMatrix);

        // Morph data, modulation and dirty flags.
        VxPs2AllPipeData record{};
        VxPs2AllAtomicGetMorphData(atomic, &record);
        EXPECT_EQ(record.numMorphTargets, 1u);
        EXPECT_EQ(record.morphFactor, 0.0f);
        ASSERT_GE(VpGeometryAddMorphTarget(atomic->geometry), 0);
        atomic->interpolator.recipTime = 0.5f;
        atomic->interpolator.position = 0.5f;
        VxPs2AllAtomicGetMorphData(atomic, &record);
        EXPECT_EQ(record.numMorphTargets, 2u);
        // The factor is position times recipTime, 0.5 * 0.5. With a single target it was 0.
        EXPECT_EQ(record.morphFactor, 0.25f);
        VxPs2AllAtomicGetModulate(atomic, &record);
        EXPECT_EQ(record.modulate, 1);
        atomic->geometry->lockFlags = 0x8;
        atomic->interpolator.flags |= vpINTERPOLATORDIRTYINSTANCE | vpINTERPOLATORDIRTYSPHERE;
        VxPs2AllAtomicClearDirty(atomic);
        EXPECT_EQ(atomic->geometry->lockFlags, 0);
        // Clearing takes away the instance flag but has to keep the sphere flag, as the bounding
        // sphere has not been recalculated here.
        EXPECT_EQ(atomic->interpolator.flags & 3u, vpINTERPOLATORDIRTYSPHERE);

        // The atomic goes before the frame it is attached to.
        VpAtomicDestroy(atomic);
        VxFrameDestroy(frame);
        ASSERT_TRUE(VxCameraEndUpdate(cam.camera));
    });
}

} // namespace

} // namespace ps2all_test
