#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pipe/p2/vxpipeline.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxresource.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vplight.h"
#include "vxcamera.h"
#include "worldtestsupport.h"

using namespace vxtest;

namespace clump_test {
namespace {

// Plugin blocks on every class a clump touches; their destructors log the
// class, and the atomic and clump blocks count their copies.
struct Logged {
    static VxInt32 atomicOffset;
    static VxInt32 clumpOffset;
    static VxUInt32 &word(void *object, VxInt32 offset)
    {
        return *reinterpret_cast<VxUInt32 *>(static_cast<VxUInt8 *>(object) + offset);
    }
};
VxInt32 Logged::atomicOffset = -1;
VxInt32 Logged::clumpOffset = -1;

template <int Tag>
void *logDestroy(void *object, VxInt32, VxInt32)
{
    static const char *const names[] = {"atomic", "clump", "light", "camera", "frame"};
    eventLog.push_back(names[Tag]);
    return object;
}

void *zeroWord(void *object, VxInt32 offset, VxInt32)
{
    Logged::word(object, offset) = 0;
    return object;
}

void *copyWord(void *dst, const void *src, VxInt32 offset, VxInt32)
{
    Logged::word(dst, offset) = Logged::word(const_cast<void *>(src), offset) + 1;
    eventLog.push_back("copy");
    return dst;
}

class Clumps : public WorldTest {
protected:
    VxInt32 arenaSize() override { return 4096; }
    void registerWorldPlugins() override
    {
        Logged::atomicOffset = VpAtomicAddExtension(4, 0xA1, zeroWord, logDestroy<0>, copyWord);
        Logged::clumpOffset = VpClumpAddExtension(4, 0xA2, zeroWord, logDestroy<1>, copyWord);
        ASSERT_GE(Logged::atomicOffset, VxInt32(sizeof(VpAtomic)));
        ASSERT_GE(Logged::clumpOffset, VxInt32(sizeof(VpClump)));
        ASSERT_GE(VpLightAddExtension(4, 0xA3, nullptr, logDestroy<2>, nullptr), 0);
        ASSERT_GE(VxCameraRegisterPlugin(4, 0xA4, nullptr, logDestroy<3>, nullptr), 0);
        ASSERT_GE(VxFrameRegisterPlugin(4, 0xA5, nullptr, logDestroy<4>, nullptr), 0);
    }
    void TearDown() override
    {
        _vpAtomicSetWorldQuery(nullptr);
        _vpAtomicSetGeometryInstanceRelease(nullptr);
        WorldTest::TearDown();
    }
};

// An atomic holding the geometry (one more reference) on the frame.
VpAtomic *atomicOn(VxFrame *frame, VpGeometry *geometry)
{
    VpAtomic *atomic = VpAtomicCreate();
    EXPECT_NE(atomic, nullptr);
    if (frame != nullptr) {
        VpAtomicSetFrame(atomic, frame);
    }
    if (geometry != nullptr) {
        VpAtomicSetGeometry(atomic, geometry, 0);
    }
    return atomic;
}

// A clump on a new root frame with a child frame.
VpClump *clumpWithFrames(VxFrame **child)
{
    VpClump *clump = VpClumpCreate();
    VxFrame *root = VxFrameCreate();
    *child = VxFrameCreate();
    VxFrameAddChild(root, *child);
    VpClumpSetFrame(clump, root);
    return clump;
}

std::vector<VpAtomic *> atomicsOf(VpClump *clump)
{
    std::vector<VpAtomic *> out;
    VpClumpEachAtomic(
        clump,
        [](VpAtomic *a, void *d) -> VpAtomic * {
            static_cast<std::vector<VpAtomic *> *>(d)->push_back(a);
            return a;
        },
        &out);
    return out;
}

VpWorld *const someWorld = reinterpret_cast<VpWorld *>(0x1000);

TEST_F(Clumps, NewObjectsAndCallbacks)
{
    VpAtomic *atomic = VpAtomicCreate();
    ASSERT_NE(atomic, nullptr);
    EXPECT_EQ(atomic->object.object.type, 1);
    EXPECT_EQ(atomic->object.object.flags, 0x05);
    EXPECT_EQ(atomic->object.object.privateFlags, 0x01);
    EXPECT_EQ(VpAtomicGetFrame(atomic), nullptr);
    EXPECT_EQ(atomic->geometry, nullptr);
    EXPECT_EQ(atomic->clump, nullptr);
    EXPECT_EQ(atomic->renderCallBack, VpAtomicDefaultRenderCallback);
    EXPECT_EQ(atomic->interpolator.flags, 3u);
    EXPECT_EQ(atomic->interpolator.startMorphTarget, 0);
    EXPECT_EQ(atomic->interpolator.endMorphTarget, 0);
    EXPECT_EQ(atomic->interpolator.time, 1.0f);
    EXPECT_EQ(atomic->interpolator.recipTime, 1.0f);
    EXPECT_EQ(atomic->interpolator.position, 0.0f);
    EXPECT_EQ(atomic->pipeline, nullptr);
    EXPECT_EQ(VpAtomicInstance(atomic), 0) << "nothing to instance";
    EXPECT_EQ(VpAtomicDefaultRenderCallback(atomic), nullptr) << "no pipeline to run";

    VpClump *clump = VpClumpCreate();
    ASSERT_NE(clump, nullptr);
    EXPECT_EQ(clump->object.type, 2);
    EXPECT_EQ(VpClumpGetFrame(clump), nullptr);
    EXPECT_EQ(VpClumpGetNumAtomics(clump), 0);
    EXPECT_EQ(VpClumpGetNumLights(clump), 0);
    EXPECT_EQ(VpClumpGetNumCameras(clump), 0);
    EXPECT_EQ(clump->inWorldLink.next, nullptr);
    EXPECT_EQ(VpClumpGetCallback(clump), nullptr);
    EXPECT_EQ(clump->callback(clump), clump) << "the default callback answers its clump";
    VpClumpCallback mine = [](VpClump *) -> VpClump * { return nullptr; };
    VpClumpSetCallback(clump, mine);
    EXPECT_EQ(VpClumpGetCallback(clump), mine);
    VpClumpSetCallback(clump, nullptr);
    EXPECT_EQ(VpClumpGetCallback(clump), nullptr);
    EXPECT_EQ(clump->callback(clump), clump);

    VpAtomicDestroy(atomic);
    VpClumpDestroy(clump);

    EXPECT_EQ(VpAtomicSetFreeListParams(4, 1), 0);
    EXPECT_EQ(takeError().code, VX_E_PLUGINREG);
    EXPECT_EQ(VpClumpSetFreeListParams(4, 1), 0);
    EXPECT_EQ(takeError().code, VX_E_PLUGINREG);
    EXPECT_EQ(VpAtomicGetExtensionOffset(0xA1), Logged::atomicOffset);
    EXPECT_EQ(VpClumpGetExtensionOffset(0xA2), Logged::clumpOffset);
    // The clump module sits between the geometry and light modules.
    EXPECT_LT(VxEngineGetPluginOffset(0x503), VxEngineGetPluginOffset(vpID_CLUMPMODULE));
    EXPECT_LT(VxEngineGetPluginOffset(vpID_CLUMPMODULE), VxEngineGetPluginOffset(0x505));
    EXPECT_GE(VpLightGetExtensionOffset(vpID_CLUMPLINK), VxInt32(sizeof(VpLight)));
    EXPECT_GE(VxCameraGetPluginOffset(vpID_CLUMPLINK), VxInt32(sizeof(VxCamera)));
}

TEST_F(Clumps, SetGeometryCountsReferencesAndTakesTheSphere)
{
    VxFrame *frame = VxFrameCreate();
    VpGeometry *a = VpGeometryCreateSphere(2.0f);
    VpGeometry *b = VpGeometryCreateSphere(5.0f);
    VpAtomic *atomic = atomicOn(frame, a);
    EXPECT_EQ(a->refCount, 2);
    EXPECT_EQ(atomic->boundingSphere.radius, 2.0f);

    struct Case {
        const char *what;
        VpGeometry *geometry;
        VxInt32 flags;
        bool inWorld;
        VxReal radius;   // afterwards
        bool frameDirty; // afterwards
    } cases[] = {
        {"same geometry again", a, 0, true, 2.0f, false},
        {"keep the sphere", b, vpATOMICSAMEBOUNDINGSPHERE, true, 2.0f, false},
        {"new sphere, in no world", a, 0, false, 2.0f, false},
        {"new sphere, in a world", b, 0, true, 5.0f, true},
        {"no geometry keeps the sphere", nullptr, 0, true, 5.0f, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VpAtomicWorldQuery query = [](const VpAtomic *) -> VpWorld * { return someWorld; };
        _vpAtomicSetWorldQuery(c.inWorld ? query : nullptr);
        _vxFrameSyncDirty();
        const VxInt16 refA = a->refCount;
        const VxInt16 refB = b->refCount;
        VpGeometry *before = atomic->geometry;
        EXPECT_EQ(VpAtomicSetGeometry(atomic, c.geometry, c.flags), atomic);
        EXPECT_EQ(atomic->geometry, c.geometry);
        EXPECT_EQ(atomic->boundingSphere.radius, c.radius);
        EXPECT_EQ(VxFrameIsDirty(frame) != 0, c.frameDirty);
        if (before != c.geometry) {
            EXPECT_EQ(a->refCount, refA + (c.geometry == a) - (before == a));
            EXPECT_EQ(b->refCount, refB + (c.geometry == b) - (before == b));
        } else {
            EXPECT_EQ(a->refCount, refA);
        }
    }
    _vpAtomicSetWorldQuery(nullptr);
    VpAtomicDestroy(atomic);
    EXPECT_EQ(a->refCount, 1);
    EXPECT_EQ(b->refCount, 1);
    VpGeometryDestroy(a);
    VpGeometryDestroy(b);
    VxFrameDestroy(frame);
}

TEST_F(Clumps, WorldBoundingSphere)
{
    VpGeometry *g = VpGeometryCreateSphere(1.0f);
    g->morphTarget[0].boundingSphere = VxSphere{{1, 0, 0}, 1.0f};
    struct Case {
        const char *what;
        VxV3d scale;
        VxV3d translate;
        VxSphere expected;
    } cases[] = {
        {"orthonormal keeps the radius", {1, 1, 1}, {0, 0, 5}, {{1, 0, 5}, 1.0f}},
        {"right row of length 2 doubles it", {2, 1, 1}, {0, 0, 0}, {{2, 0, 0}, 2.0f}},
        {"the longest row counts", {1, 0.5f, 3}, {1, 1, 1}, {{2, 1, 1}, 3.0f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VxFrame *frame = VxFrameCreate();
        VxFrameScale(frame, &c.scale, vxCOMBINEREPLACE);
        VxFrameTranslate(frame, &c.translate, vxCOMBINEPOSTCONCAT);
        if (c.scale.x == 1 && c.scale.y == 1 && c.scale.z == 1) {
            frame->modelling.flags |= vxMATRIXTYPEORTHONORMAL;
        }
        VpAtomic *atomic = atomicOn(frame, g);
        const VxSphere *s = VpAtomicGetWorldBoundingSphere(atomic);
        EXPECT_EQ(s, &atomic->worldBoundingSphere);
        EXPECT_FLOAT_EQ(s->centre.x, c.expected.centre.x);
        EXPECT_FLOAT_EQ(s->centre.y, c.expected.centre.y);
        EXPECT_FLOAT_EQ(s->centre.z, c.expected.centre.z);
        EXPECT_FLOAT_EQ(s->radius, c.expected.radius);
        EXPECT_EQ(atomic->object.object.privateFlags & 1, 0);

        // A synchronised frame and a clear private flag keep the cached sphere.
        _vxFrameSyncDirty();
        EXPECT_EQ(atomic->object.object.privateFlags & 1, 1) << "the frame sync marks it";
        VpAtomicGetWorldBoundingSphere(atomic);
        atomic->boundingSphere.radius = 100.0f;
        EXPECT_FLOAT_EQ(VpAtomicGetWorldBoundingSphere(atomic)->radius, c.expected.radius);
        // Moving the frame: its sync marks the atomic, the sphere follows.
        const VxV3d up{0, 10, 0};
        VxFrameTranslate(frame, &up, vxCOMBINEPOSTCONCAT);
        _vxFrameSyncDirty();
        EXPECT_EQ(atomic->object.object.privateFlags & 1, 1);
        EXPECT_FLOAT_EQ(VpAtomicGetWorldBoundingSphere(atomic)->centre.y, c.expected.centre.y + 10);
        VpAtomicDestroy(atomic);
        VxFrameDestroy(frame);
    }
    VpGeometryDestroy(g);
}

TEST_F(Clumps, InterpolatedSphere)
{
    VpGeometry *g = VpGeometryCreateSphere(1.0f);
    VpGeometryAddMorphTargets(g, 2);
    for (int t = 0; t < 3; t++) {
        g->morphTarget[t].boundingSphere = VxSphere{{VxReal(10 * t), 0, VxReal(-t)}, VxReal(t + 1)};
    }
    struct Case {
        VxInt16 start, end;
        VxReal recipTime, position;
        VxSphere expected;
    } cases[] = {
        {0, 2, 0.5f, 1.0f, {{10, 0, -1}, 2.0f}}, // halfway from 0 to 2
        {2, 1, 1.0f, 0.25f, {{17.5f, 0, -1.75f}, 2.75f}},
        {1, 1, 1.0f, 0.5f, {{10, 0, -1}, 2.0f}}, // start == end: that target
        {3, 3, 1.0f, 0.5f, {{0, 0, 0}, 1.0f}},   // beyond the count: target 0
        {1, 3, 1.0f, 0.5f, {{0, 0, 0}, 1.0f}},
        {-1, 2, 1.0f, 0.5f, {{0, 0, 0}, 1.0f}}, // negative: target 0
        {-2, -2, 1.0f, 0.5f, {{0, 0, 0}, 1.0f}},
    };
    VxFrame *frame = VxFrameCreate();
    VpAtomic *atomic = atomicOn(frame, g);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << " to " << c.end);
        atomic->interpolator.startMorphTarget = c.start;
        atomic->interpolator.endMorphTarget = c.end;
        atomic->interpolator.recipTime = c.recipTime;
        atomic->interpolator.position = c.position;
        atomic->interpolator.flags = vpINTERPOLATORDIRTYSPHERE | vpINTERPOLATORDIRTYINSTANCE;
        atomic->object.object.privateFlags = 0;
        _vxFrameSyncDirty();
        const VxSphere *s = VpAtomicGetWorldBoundingSphere(atomic);
        EXPECT_EQ(atomic->interpolator.flags, vpINTERPOLATORDIRTYINSTANCE);
        EXPECT_FLOAT_EQ(atomic->boundingSphere.radius, c.expected.radius);
        EXPECT_FLOAT_EQ(s->radius, c.expected.radius) << "the world sphere follows";
        EXPECT_FLOAT_EQ(s->centre.x, c.expected.centre.x);
        EXPECT_FLOAT_EQ(s->centre.z, c.expected.centre.z);
    }
    // Without a geometry nothing is recomputed and the flag stays.
    VpAtomic *bare = atomicOn(frame, nullptr);
    bare->boundingSphere.radius = 7.0f;
    EXPECT_FLOAT_EQ(VpAtomicGetWorldBoundingSphere(bare)->radius, 7.0f);
    EXPECT_EQ(bare->interpolator.flags & vpINTERPOLATORDIRTYSPHERE, vpINTERPOLATORDIRTYSPHERE);
    VpAtomicDestroy(bare);
    VpAtomicDestroy(atomic);
    VpGeometryDestroy(g);
    VxFrameDestroy(frame);
}

TEST_F(Clumps, AtomicCloneAndDestroy)
{
    VxFrame *frame = VxFrameCreate();
    VpGeometry *g = VpGeometryCreateSphere(3.0f);
    VpAtomic *source = atomicOn(frame, g);
    VxPipeline *pipeline = VxPipelineCreate();
    source->object.object.flags = vpATOMICRENDER;
    source->boundingSphere.radius = 9.0f;
    source->renderCallBack = [](VpAtomic *a) { return a; };
    source->pipeline = pipeline;
    source->interpolator = VpInterpolator{0, 1, 2, 4.0f, 0.25f, 0.5f};
    Logged::word(source, Logged::atomicOffset) = 41;
    ASSERT_EQ(VxResourcesAllocEntry(source, &source->instanceData, 64, nullptr),
              source->instanceData);
    ASSERT_NE(source->instanceData, nullptr);

    eventLog.clear();
    VpAtomic *clone = VpAtomicClone(source);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(eventLog, (std::vector<std::string>{"copy"}));
    EXPECT_EQ(Logged::word(clone, Logged::atomicOffset), 42u);
    EXPECT_EQ(clone->object.object.flags, vpATOMICRENDER);
    EXPECT_EQ(VpAtomicGetFrame(clone), nullptr);
    EXPECT_EQ(clone->geometry, g);
    EXPECT_EQ(g->refCount, 3);
    EXPECT_EQ(clone->boundingSphere.radius, 9.0f);
    EXPECT_EQ(clone->renderCallBack, source->renderCallBack);
    EXPECT_EQ(clone->pipeline, pipeline);
    EXPECT_EQ(clone->interpolator.endMorphTarget, 2);
    EXPECT_EQ(clone->interpolator.recipTime, 0.25f);
    EXPECT_EQ(clone->instanceData, nullptr);

    // Destroy: plugin block, instance entry, geometry reference and the
    // frame's object list.
    const VxInt32 used = VxResourcesGetArenaUsage();
    EXPECT_GT(used, 0);
    eventLog.clear();
    EXPECT_EQ(VpAtomicDestroy(source), 1);
    EXPECT_EQ(eventLog, (std::vector<std::string>{"atomic"}));
    EXPECT_LT(VxResourcesGetArenaUsage(), used);
    EXPECT_EQ(g->refCount, 2);
    EXPECT_TRUE(_vxLLEmpty(&frame->objectList));
    VpAtomicDestroy(clone);
    EXPECT_EQ(g->refCount, 1);
    VpGeometryDestroy(g);
    VxPipelineDestroy(pipeline);
    VxFrameDestroy(frame);
}

TEST_F(Clumps, MembersAndIterators)
{
    VxFrame *child = nullptr;
    VpClump *clump = clumpWithFrames(&child);
    std::vector<VpAtomic *> added;
    for (int i = 0; i < 4; i++) {
        added.push_back(atomicOn(child, nullptr));
        EXPECT_EQ(VpClumpAddAtomic(clump, added.back()), clump);
        EXPECT_EQ(added.back()->clump, clump);
    }
    EXPECT_EQ(atomicsOf(clump), (std::vector<VpAtomic *>{added[3], added[2], added[1], added[0]}))
        << "newest first";
    EXPECT_EQ(VpClumpGetNumAtomics(clump), 4);

    // A callback that removes and destroys its atomic still sees every one.
    const auto countAndRemoveMarked = [](VpAtomic *a, void *d) -> VpAtomic * {
        ++*static_cast<int *>(d);
        if (a->object.object.flags == 0x42) {
            VpClumpRemoveAtomic(a->clump, a);
            VpAtomicDestroy(a);
        }
        return a;
    };
    const auto visits = [clump](VpAtomicCallBack callback) {
        int visited = 0;
        VpClumpEachAtomic(clump, callback, &visited);
        return visited;
    };
    EXPECT_EQ(visits(countAndRemoveMarked), 4);
    added[2]->object.object.flags = 0x42;
    EXPECT_EQ(visits(countAndRemoveMarked), 4);
    EXPECT_EQ(atomicsOf(clump), (std::vector<VpAtomic *>{added[3], added[1], added[0]}));
    // A null result stops the walk.
    EXPECT_EQ(visits([](VpAtomic *, void *d) -> VpAtomic * {
                  ++*static_cast<int *>(d);
                  return nullptr;
              }),
              1);
    VpClumpRemoveAtomic(clump, added[0]);
    EXPECT_EQ(added[0]->clump, nullptr);
    EXPECT_EQ(VpClumpGetNumAtomics(clump), 2);
    VpAtomicDestroy(added[0]);

    VpLight *l1 = VpLightCreate(vpLIGHTPOINT);
    VpLight *l2 = VpLightCreate(vpLIGHTAMBIENT);
    VxCamera *camera = VxCameraCreate();
    EXPECT_EQ(VpLightGetClump(l1), nullptr);
    EXPECT_EQ(VpCameraGetClump(camera), nullptr);
    VpClumpAddLight(clump, l1);
    VpClumpAddLight(clump, l2);
    VpClumpAddCamera(clump, camera);
    EXPECT_EQ(VpLightGetClump(l2), clump);
    EXPECT_EQ(VpCameraGetClump(camera), clump);
    EXPECT_EQ(VpClumpGetNumLights(clump), 2);
    EXPECT_EQ(VpClumpGetNumCameras(clump), 1);
    std::vector<VpLight *> lights;
    VpClumpEachLight(
        clump,
        [](VpLight *l, void *d) -> VpLight * {
            static_cast<std::vector<VpLight *> *>(d)->push_back(l);
            return l;
        },
        &lights);
    EXPECT_EQ(lights, (std::vector<VpLight *>{l2, l1}));
    VpClumpRemoveLight(clump, l2);
    EXPECT_EQ(VpLightGetClump(l2), nullptr);
    EXPECT_EQ(VpClumpGetNumLights(clump), 1);
    VpClumpRemoveCamera(clump, camera);
    EXPECT_EQ(VpCameraGetClump(camera), nullptr);
    EXPECT_EQ(VpClumpGetNumCameras(clump), 0);
    VpClumpAddCamera(clump, camera);
    VpLightDestroy(l2);

    // A light destroyed while in its clump leaves the clump's list.
    VpLight *l3 = VpLightCreate(vpLIGHTPOINT);
    VpClumpAddLight(clump, l3);
    VpLightDestroy(l3);
    EXPECT_EQ(VpClumpGetNumLights(clump), 1);

    // Destruction order: plugin blocks, atomics, lights, cameras, frames.
    eventLog.clear();
    EXPECT_EQ(VpClumpDestroy(clump), 1);
    EXPECT_EQ(eventLog, (std::vector<std::string>{"clump", "atomic", "atomic", "light", "camera",
                                                  "frame", "frame"}));
}

TEST_F(Clumps, CloneCopiesAtomicsOntoTheCopiedHierarchy)
{
    VxFrame *child = nullptr;
    VpClump *source = clumpWithFrames(&child);
    VxFrame *root = VpClumpGetFrame(source);
    const VxV3d offset{0, 0, 4};
    VxFrameTranslate(child, &offset, vxCOMBINEREPLACE);
    VpGeometry *g = VpGeometryCreateSphere(1.0f);
    VpAtomic *onRoot = atomicOn(root, g);
    VpAtomic *onChild = atomicOn(child, g);
    onChild->object.object.flags = vpATOMICCOLLISIONTEST;
    VpClumpAddAtomic(source, onRoot);
    VpClumpAddAtomic(source, onChild);
    VpLight *light = VpLightCreate(vpLIGHTPOINT);
    VpClumpAddLight(source, light);
    VpClumpSetCallback(source, [](VpClump *c) { return c; });
    Logged::word(source, Logged::clumpOffset) = 7;

    VpClump *clone = VpClumpClone(source);
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(noError(takeError()));
    VxFrame *copy = VpClumpGetFrame(clone);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, root);
    ASSERT_NE(copy->child, nullptr);
    EXPECT_EQ(copy->child->modelling.pos.z, 4.0f);
    // The source's root links are its own again.
    EXPECT_EQ(root->root, root);
    EXPECT_EQ(child->root, root);
    EXPECT_EQ(copy->child->root, copy);

    auto atomics = atomicsOf(clone);
    ASSERT_EQ(atomics.size(), 2u);
    // Cloned in source list order, each added at the head.
    EXPECT_EQ(VpAtomicGetFrame(atomics[0]), copy);
    EXPECT_EQ(VpAtomicGetFrame(atomics[1]), copy->child);
    EXPECT_EQ(atomics[1]->object.object.flags, vpATOMICCOLLISIONTEST);
    EXPECT_EQ(atomics[0]->clump, clone);
    EXPECT_EQ(g->refCount, 5);
    EXPECT_EQ(VpClumpGetNumLights(clone), 0) << "lights are not cloned";
    EXPECT_EQ(VpClumpGetCallback(clone), VpClumpGetCallback(source));
    EXPECT_EQ(Logged::word(clone, Logged::clumpOffset), 8u);

    VpClumpDestroy(clone);
    EXPECT_EQ(g->refCount, 3);

    // A source atomic without a frame ends the copy there, with an error.
    VpAtomic *loose = atomicOn(nullptr, g);
    VpClumpRemoveAtomic(source, onRoot);
    VpClumpAddAtomic(source, loose);
    VpClumpAddAtomic(source, onRoot); // list: onRoot, loose, onChild
    clone = VpClumpClone(source);
    ASSERT_NE(clone, nullptr);
    VxError e = takeError();
    EXPECT_EQ(e.sourceId, 2);
    EXPECT_EQ(e.code, 5);
    ASSERT_EQ(VpClumpGetNumAtomics(clone), 1);
    EXPECT_EQ(VpAtomicGetFrame(atomicsOf(clone)[0]), VpClumpGetFrame(clone));
    EXPECT_EQ(root->root, root);
    VpClumpDestroy(clone);

    // A clump without a frame has no hierarchy to copy.
    VpClump *frameless = VpClumpCreate();
    EXPECT_EQ(VpClumpClone(frameless), nullptr);
    EXPECT_EQ(takeError().code, VX_E_BADARG);
    VpClumpDestroy(frameless);

    VpClumpDestroy(source);
    VpGeometryDestroy(g);
}

TEST_F(Clumps, RenderOffersEveryDrawableAtomic)
{
    static std::vector<VxReal> drawn;
    drawn.clear();
    VxFrame *child = nullptr;
    VpClump *clump = clumpWithFrames(&child);
    VpAtomicRenderCallback record = [](VpAtomic *a) -> VpAtomic * {
        // The frame is synchronised before the callback.
        drawn.push_back(VpAtomicGetFrame(a)->ltm.pos.x);
        return a->interpolator.position < 0 ? nullptr : a;
    };
    for (int i = 0; i < 3; i++) {
        VpAtomic *a = atomicOn(child, nullptr);
        VpAtomicSetRenderCallback(a, record);
        VpClumpAddAtomic(clump, a);
    }
    VpAtomic *hidden = atomicOn(child, nullptr);
    hidden->object.object.flags = vpATOMICCOLLISIONTEST;
    VpAtomicSetRenderCallback(hidden, record);
    VpClumpAddAtomic(clump, hidden);
    const VxV3d along{3, 0, 0};
    VxFrameTranslate(VpClumpGetFrame(clump), &along, vxCOMBINEREPLACE);

    EXPECT_EQ(VpClumpRender(clump), clump);
    EXPECT_EQ(drawn, (std::vector<VxReal>{3, 3, 3}));
    // One failing callback fails the render; the others are still drawn.
    atomicsOf(clump)[1]->interpolator.position = -1;
    drawn.clear();
    EXPECT_EQ(VpClumpRender(clump), nullptr);
    EXPECT_EQ(drawn.size(), 3u);
    VpClumpDestroy(clump);
}

TEST_F(Clumps, DefaultRenderCallbackRunsThePipeline)
{
    static std::vector<void *> seen;
    seen.clear();
    static VxPipelineNodeDefinition node{};
    node.name = "probe";
    node.nodeBody = [](VxPipelineNode *, const VxPipelineNodeParam *param) -> VxBool {
        seen.push_back(param->data);
        return 1;
    };
    VxPipeline *pipeline = VxPipelineCreate();
    ASSERT_EQ(VxPipelineLock(pipeline), pipeline);
    ASSERT_EQ(VxPipelineAddFragment(pipeline, nullptr, &node, nullptr), pipeline);
    ASSERT_EQ(VxPipelineUnlock(pipeline), pipeline);

    VpAtomic *atomic = VpAtomicCreate();
    atomic->pipeline = pipeline;
    EXPECT_EQ(VpAtomicDefaultRenderCallback(atomic), atomic);
    EXPECT_EQ(seen, (std::vector<void *>{atomic}));
    // Without one of its own the atomic takes the current default.
    atomic->pipeline = nullptr;
    _vxPipelineModuleBlock()->defaultPipelines[0] = pipeline;
    EXPECT_EQ(VpAtomicDefaultRenderCallback(atomic), atomic);
    EXPECT_EQ(seen.size(), 2u);
    _vxPipelineModuleBlock()->defaultPipelines[0] = nullptr;
    VpAtomicDestroy(atomic);
    VxPipelineDestroy(pipeline);
}

TEST_F(Clumps, InstancingRendersOnceWithTheInstanceFlag)
{
    static std::vector<VxUInt32> flagsSeen;
    flagsSeen.clear();
    static int released;
    released = 0;
    VpGeometry *g = VpGeometryCreateSphere(1.0f);
    VpAtomic *atomic = atomicOn(nullptr, g);
    VpAtomicSetRenderCallback(atomic, [](VpAtomic *a) -> VpAtomic * {
        flagsSeen.push_back(a->geometry->flags);
        return a;
    });
    _vpAtomicSetGeometryInstanceRelease([](VpGeometry *) { released++; });

    EXPECT_EQ(VpAtomicInstance(atomic), 1);
    ASSERT_EQ(flagsSeen.size(), 1u);
    EXPECT_EQ(flagsSeen[0] & (vpGEOMETRYNATIVE | vpGEOMETRYNATIVEINSTANCE),
              vpGEOMETRYNATIVEINSTANCE);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(g->flags & (vpGEOMETRYNATIVE | vpGEOMETRYNATIVEINSTANCE), vpGEOMETRYNATIVE);
    // Native already: nothing more to do.
    EXPECT_EQ(VpAtomicInstance(atomic), 1);
    EXPECT_EQ(flagsSeen.size(), 1u);

    // Only geometries of one morph target are instanced.
    VpGeometry *morphing = VpGeometryCreateSphere(1.0f);
    VpGeometryAddMorphTarget(morphing);
    VpAtomicSetGeometry(atomic, morphing, 0);
    EXPECT_EQ(VpAtomicInstance(atomic), 0);
    EXPECT_EQ(flagsSeen.size(), 1u);
    VpAtomicDestroy(atomic);
    VpGeometryDestroy(g);
    VpGeometryDestroy(morphing);
}

TEST_F(Clumps, SphereClump)
{
    const VxV3d at{1, 2, 3};
    VpClump *clump = VpClumpCreateSphere(&at, 4.0f);
    ASSERT_NE(clump, nullptr);
    auto atomics = atomicsOf(clump);
    ASSERT_EQ(atomics.size(), 1u);
    VpAtomic *atomic = atomics[0];
    EXPECT_EQ(VpAtomicGetFrame(atomic), VpClumpGetFrame(clump));
    EXPECT_EQ(atomic->object.object.flags & vpATOMICRENDER, 0);
    ASSERT_NE(atomic->geometry, nullptr);
    EXPECT_EQ(atomic->geometry->refCount, 1);
    EXPECT_EQ(atomic->geometry->numVertices, 0);
    const VxSphere *s = VpAtomicGetWorldBoundingSphere(atomic);
    EXPECT_EQ(s->radius, 4.0f);
    EXPECT_EQ(s->centre.z, 3.0f);
    VpClumpDestroy(clump);

    // Every failed allocation leaves nothing behind.
    for (long n = 0; n < 20; n++) {
        long live = MemoryCounter::live();
        MemoryCounter::failAfter = n;
        clump = VpClumpCreateSphere(&at, 4.0f);
        MemoryCounter::failAfter = -1;
        takeError();
        if (clump != nullptr) {
            VpClumpDestroy(clump);
            break;
        }
        EXPECT_EQ(MemoryCounter::live(), live) << n;
    }
}

// Two atomics and two clumps to a block, no blocks ahead: a third needs an
// allocation.
class SmallClumpBlocks : public Clumps {
protected:
    void registerWorldPlugins() override
    {
        Clumps::registerWorldPlugins();
        ASSERT_TRUE(VpAtomicSetFreeListParams(2, 0));
        ASSERT_TRUE(VpClumpSetFreeListParams(2, 0));
    }
    void TearDown() override
    {
        Clumps::TearDown();
        VpAtomicSetFreeListParams(128, 1);
        VpClumpSetFreeListParams(128, 1);
    }
};

TEST_F(SmallClumpBlocks, FailedCloneLeavesTheSourceWhole)
{
    VxFrame *child = nullptr;
    VpClump *source = clumpWithFrames(&child);
    VpClumpAddAtomic(source, atomicOn(child, nullptr));
    VpClumpAddAtomic(source, atomicOn(VpClumpGetFrame(source), nullptr));
    VpClump *spare = VpClumpCreate(); // fills the clump block
    ASSERT_NE(spare, nullptr);
    long live = MemoryCounter::live();
    // The clone's clump takes a new block; its first atomic finds none.
    MemoryCounter::failAfter = 1;
    EXPECT_EQ(VpClumpClone(source), nullptr);
    MemoryCounter::failAfter = -1;
    takeError();
    EXPECT_LE(MemoryCounter::live(), live + 1) << "at most the new clump block stays";
    // The source hierarchy is its own: moving it and syncing is safe.
    EXPECT_EQ(VpClumpGetFrame(source)->root, VpClumpGetFrame(source));
    EXPECT_EQ(child->root, VpClumpGetFrame(source));
    const VxV3d v{1, 0, 0};
    VxFrameTranslate(child, &v, vxCOMBINEPOSTCONCAT);
    _vxFrameSyncDirty();
    EXPECT_EQ(child->ltm.pos.x, 1.0f);
    EXPECT_EQ(VpClumpGetNumAtomics(source), 2);
    VpClumpDestroy(spare);
    VpClumpDestroy(source);
}

// The engine stop closes the light module before the clump module: lights
// that clumps still hold are destroyed once, by the light module, and the
// clumps go before the atomics left outside any clump.
class ClumpsAtClose : public Clumps {
protected:
    void TearDown() override
    {
        eventLog.clear();
        Clumps::TearDown();
        std::vector<std::string> order;
        for (const std::string &e : eventLog) {
            if (e != "frame") {
                order.push_back(e);
            }
        }
        EXPECT_EQ(order, (std::vector<std::string>{"light", "light", "clump", "atomic", "camera",
                                                   "atomic"}));
    }
};

TEST_F(ClumpsAtClose, ModuleCloseDestroysWhatIsLeftOnce)
{
    VpAtomic *stray = atomicOn(nullptr, nullptr);
    ASSERT_NE(stray, nullptr);
    VxFrame *child = nullptr;
    VpClump *clump = clumpWithFrames(&child);
    VpClumpAddAtomic(clump, atomicOn(child, nullptr));
    for (int i = 0; i < 2; i++) {
        VpLight *light = VpLightCreate(vpLIGHTPOINT);
        _vxObjectHasFrameSetFrame(light, child);
        VpClumpAddLight(clump, light);
    }
    VxCamera *camera = VxCameraCreate();
    VxCameraSetFrame(camera, child);
    VpClumpAddCamera(clump, camera);
}

} // namespace

} // namespace clump_test
