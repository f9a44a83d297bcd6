/*
 * Exercises the plugin that lets an atomic swap its geometry among up to ten levels at render
 * time. The plugin saves the atomic's own render callback, installs its hook in its place, and on
 * each render asks a level callback which geometry to put on the atomic before the saved callback
 * draws it. The tests observe this from both ends: ownRender logs into the shared drawn vector,
 * and the plugin's record is read directly. Later tests write atomics to memory, read them back,
 * cut them short, and feed the reader hand-built extension chunks. Reference counts and live
 * allocation counts show who holds each geometry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plcore/vxmemory.h"
#include "vpgeometry.h"
#include "vplodatm.h"
#include "vpmesh.h"
#include "vxcamera.h"
#include "worldtestsupport.h"

using namespace vxtest;

namespace lodatomic_test {
namespace {

// The atomic's own render callback: logs the geometry it was asked to draw.
std::vector<VpGeometry *> drawn;
VpAtomic *ownRender(VpAtomic *atomic)
{
    drawn.push_back(atomic->geometry);
    return atomic;
}

// What fixedLevelCallback answers. Tests set it before each render: -1 keeps the current level,
// and a value above 9 is clamped to 9.
VxInt32 fixedLevel = 0;
VxInt32 fixedLevelCallback(VpAtomic *) { return fixedLevel; }

// The fixture owns all that its helpers create: the vectors and the camera pointer list what
// TearDown must destroy. A test that destroys an atomic itself has to take it out of atomics
// first, or it would be destroyed twice.
class LodAtomic : public WorldTest {
protected:
    void registerWorldPlugins() override { ASSERT_TRUE(VpLodAtomicPluginAttach()); }

    void SetUp() override
    {
        WorldTest::SetUp();
        drawn.clear();
        // The spheres get radii 1 to 6, so a geometry read back from a stream can still be matched
        // to its level by its bounding sphere, when pointers no longer help.
        for (VxInt32 i = 0; i < 6; i++) {
            levels.push_back(VpGeometryCreateSphere(VxReal(i + 1)));
        }
    }
    void TearDown() override
    {
        // Cleared before the camera is destroyed below, so the global never points at a dead
        // camera.
        ourGlobals.currentCamera = nullptr;
        for (VpAtomic *a : atomics) {
            VpAtomicDestroy(a);
        }
        for (VpGeometry *g : levels) {
            VpGeometryDestroy(g);
        }
        if (camera != nullptr) {
            // The camera's frame is not in frames, so it has to be fetched while the camera still
            // exists and destroyed after it.
            VxFrame *frame = VxCameraGetFrame(camera);
            VxCameraDestroy(camera);
            VxFrameDestroy(frame);
        }
        for (VxFrame *f : frames) {
            VxFrameDestroy(f);
        }
        WorldTest::TearDown();
    }

    // An atomic on its own frame at the position, drawing levels[0] with
    // ownRender; destroyed at tear-down.
    VpAtomic *atomicAt(VxV3d position)
    {
        VpAtomic *atomic = VpAtomicCreate();
        VxFrame *frame = VxFrameCreate();
        VxFrameTranslate(frame, &position, vxCOMBINEREPLACE);
        VpAtomicSetFrame(atomic, frame);
        VpAtomicSetGeometry(atomic, levels[0], 0);
        VpAtomicSetRenderCallback(atomic, ownRender);
        atomics.push_back(atomic);
        frames.push_back(frame);
        return atomic;
    }

    // A current camera at the origin looking down +z.
    void cameraAtOrigin()
    {
        camera = VxCameraCreate();
        _vxObjectHasFrameSetFrame(camera, VxFrameCreate());
        ourGlobals.currentCamera = camera;
    }

    // Levels 0 .. n-1 take levels[0 .. n-1].
    void setLevels(VpAtomic *atomic, VxInt32 n)
    {
        // Each level takes its own reference on the sphere, on top of the one the fixture holds.
        // An ASSERT failing here ends only this helper, not the calling test.
        for (VxInt32 i = 0; i < n; i++) {
            ASSERT_EQ(VpLodAtomicSetLevelGeometry(atomic, i, levels[size_t(i)]), atomic);
        }
    }

    // Goes through the atomic's callback pointer, so it runs the plugin's hook or ownRender,
    // whichever is installed at that moment.
    VpAtomic *render(VpAtomic *atomic) { return atomic->renderCallBack(atomic); }

    std::vector<VpGeometry *> levels;
    std::vector<VpAtomic *> atomics;
    std::vector<VxFrame *> frames;
    VxCamera *camera = nullptr;
};

// Without a record the getters answer -1 or null, and enabling, selecting or fixing a level
// returns null and leaves the render callback alone. A setter such as VpLodAtomicSetFarRange is
// what makes the record.
TEST_F(LodAtomic, FirstUseMakesARecordHoldingTheAtomicsGeometry)
{
    VpAtomic *atomic = atomicAt({0, 0, 0});
    EXPECT_EQ(VpLodAtomicGetCurrentLevel(atomic), -1);
    EXPECT_EQ(VpLodAtomicGetFarRange(atomic), -1.0f);
    EXPECT_EQ(VpLodAtomicGetLevelGeometry(atomic, 0), nullptr);
    EXPECT_EQ(VpLodAtomicEnable(atomic), nullptr);
    EXPECT_EQ(VpLodAtomicSelectLevel(atomic), nullptr);
    EXPECT_EQ(VpLodAtomicSetCurrentLevel(atomic, 0), nullptr);
    EXPECT_EQ(atomic->renderCallBack, ownRender);

    // Taken before the record exists, so that the count one higher afterwards is the reference
    // level 0 takes on the atomic's present geometry.
    const VxInt16 refs = levels[0]->refCount;
    ASSERT_EQ(VpLodAtomicSetFarRange(atomic, 50), atomic);
    EXPECT_EQ(VpLodAtomicGetLevelGeometry(atomic, 0), levels[0]);
    EXPECT_EQ(levels[0]->refCount, refs + 1);
    EXPECT_EQ(VpLodAtomicGetCurrentLevel(atomic), -1);
    EXPECT_EQ(VpLodAtomicGetFarRange(atomic), 50.0f);
    // The scale is the number of levels divided by the far range, here 10 / 50.
    EXPECT_FLOAT_EQ(_vpLodAtomicGetData(atomic)->levelScale, 0.2f);
    EXPECT_EQ(atomic->renderCallBack, _vpLodAtomicRender);

    // Levels outside the table are refused.
    for (VxInt32 bad : {-1, 10}) {
        EXPECT_EQ(VpLodAtomicSetLevelGeometry(atomic, bad, levels[1]), nullptr);
        EXPECT_EQ(VpLodAtomicGetLevelGeometry(atomic, bad), nullptr);
        EXPECT_EQ(VpLodAtomicSetCurrentLevel(atomic, bad), nullptr);
    }
    // The count is still the creator's alone, so the refused calls took no reference.
    EXPECT_EQ(levels[1]->refCount, 1);
}

// One input to the default choice and the level expected. The level is the depth times 10 /
// farRange, cut to a whole number and held within 0 to 9: range 100 and depth 15 give 1.5, so
// level 1.
struct DepthCase {
    VxReal farRange;
    VxReal depth;
    VxInt32 level;
};

TEST_F(LodAtomic, DefaultLevelFollowsDepthInFrontOfTheCamera)
{
    cameraAtOrigin();
    // Besides plain depths these cover the edges. 10 falls on a boundary and belongs to the
    // farther level, while 89.9 gives 8.99 and stays at 8. A depth behind the camera gives 0, and
    // 1e30, whose scaled value is far too big for a 32-bit integer, still gives 9. With range 0
    // any depth in front tested here gives 9, but depth 0 gives 0.
    const std::vector<DepthCase> cases = {
        {100, 5, 0},     {100, 15, 1}, {100, 95, 9}, {100, 250, 9}, {100, -5, 0},
        {100, 1e30f, 9}, {0, 5, 9},    {0, 0, 0},    {100, 10, 1},  {100, 89.9f, 8},
    };
    for (const DepthCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "range " << c.farRange << " depth " << c.depth);
        // The sideways offset of 3 and -2 must not change the level, since only the depth counts.
        VpAtomic *atomic = atomicAt({3, -2, c.depth});
        // Ten levels are filled from six spheres, so level 6 repeats sphere 0 and level 9 draws
        // levels[3]. The check on drawn below uses the same remainder.
        for (VxInt32 i = 0; i < vpLODATOMICMAXLOD; i++) {
            VpLodAtomicSetLevelGeometry(atomic, i, levels[size_t(i % 6)]);
        }
        VpLodAtomicSetFarRange(atomic, c.farRange);
        EXPECT_EQ(VpLodAtomicDefaultLevelCallback(atomic), c.level);
        drawn.clear();
        EXPECT_EQ(render(atomic), atomic);
        EXPECT_EQ(VpLodAtomicGetCurrentLevel(atomic), c.level);
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0], levels[size_t(c.level % 6)]);
    }
}

// The depth is measured along the camera's at vector from its position.
TEST_F(LodAtomic, DepthUsesTheCamerasFrame)
{
    cameraAtOrigin();
    const VxV3d xAxis = {1, 0, 0};
    VxFrame *cameraFrame = VxCameraGetFrame(camera);
    // The turn replaces the frame's matrix and the move is then added after it, so the camera ends
    // at y = -20 looking along +y. The other order would lose the move.
    VxFrameRotate(cameraFrame, &xAxis, -90, vxCOMBINEREPLACE); // at turns to +y
    const VxV3d back = {0, -20, 0};
    VxFrameTranslate(cameraFrame, &back, vxCOMBINEPOSTCONCAT);
    // The depth is 25 - (-20) = 45, which at range 100 is level 4. Were the world z of 300 taken
    // for the depth, the answer would be 9.
    VpAtomic *atomic = atomicAt({0, 25, 300});
    VpLodAtomicSetFarRange(atomic, 100);
    EXPECT_EQ(VpLodAtomicDefaultLevelCallback(atomic), 4);

    // With no current camera there is no depth to measure, and the default callback answers -1,
    // the value that keeps the present level.
    ourGlobals.currentCamera = nullptr;
    EXPECT_EQ(VpLodAtomicDefaultLevelCallback(atomic), -1);
}

TEST_F(LodAtomic, LevelCallbackKeepsOrClampsTheLevel)
{
    VpAtomic *atomic = atomicAt({0, 0, 0});
    setLevels(atomic, 6);
    ASSERT_EQ(VpLodAtomicSetLevelCallback(atomic, fixedLevelCallback), atomic);

    // Keeping the level before one was chosen draws the atomic as it is.
    fixedLevel = -1;
    EXPECT_EQ(render(atomic), atomic);
    EXPECT_EQ(VpLodAtomicGetCurrentLevel(atomic), -1);
    EXPECT_EQ(drawn.back(), levels[0]);

    // The hook puts the chosen level's geometry on the atomic, so the following -1 keeps level 4
    // instead of going back to the first geometry.
    fixedLevel = 4;
    render(atomic);
    EXPECT_EQ(drawn.back(), levels[4]);
    fixedLevel = -1;
    render(atomic);
    EXPECT_EQ(VpLodAtomicGetCurrentLevel(atomic), 4);
    EXPECT_EQ(drawn.back(), levels[4]);

    // Above the last level: the last, which has no geometry here.
    fixedLevel = 12;
    // Level 12 is clamped to 9, which is empty: the render returns null and ownRender is not
    // called, so drawn stays at the three entries made so far. The level and the null geometry are
    // still recorded on the atomic.
    EXPECT_EQ(render(atomic), nullptr);
    EXPECT_EQ(VpLodAtomicGetCurrentLevel(atomic), 9);
    EXPECT_EQ(atomic->geometry, nullptr);
    EXPECT_EQ(VpLodAtomicSelectLevel(atomic), nullptr);
    EXPECT_EQ(drawn.size(), 3u);
    // Selecting does what a render does up to the drawing: the geometry changes, but drawn does
    // not grow. It also recovers from the empty level.
    fixedLevel = 2;
    EXPECT_EQ(VpLodAtomicSelectLevel(atomic), atomic);
    EXPECT_EQ(atomic->geometry, levels[2]);
    EXPECT_EQ(drawn.size(), 3u);

    // A null callback brings the default back.
    VpLodAtomicSetLevelCallback(atomic, nullptr);
    EXPECT_EQ(_vpLodAtomicGetData(atomic)->levelCallback, VpLodAtomicDefaultLevelCallback);
}

// Enabling and disabling swap the hook with the saved callback, and VpLodAtomicSetCurrentLevel
// both picks a geometry and takes the hook off, so later renders no longer ask the level callback.
TEST_F(LodAtomic, FixingTheLevelRestoresTheOwnRenderCallback)
{
    VpAtomic *atomic = atomicAt({0, 0, 0});
    setLevels(atomic, 4);
    VpLodAtomicDisable(atomic);
    EXPECT_EQ(atomic->renderCallBack, ownRender);
    ASSERT_EQ(VpLodAtomicEnable(atomic), atomic);
    EXPECT_EQ(atomic->renderCallBack, _vpLodAtomicRender);
    // Enabling twice must not save the hook as the atomic's own callback, or the hook would end up
    // calling itself.
    VpLodAtomicEnable(atomic);
    EXPECT_EQ(_vpLodAtomicGetData(atomic)->savedRender, ownRender);

    ASSERT_EQ(VpLodAtomicSetCurrentLevel(atomic, 3), atomic);
    EXPECT_EQ(atomic->renderCallBack, ownRender);
    EXPECT_EQ(atomic->geometry, levels[3]);
    EXPECT_EQ(_vpLodAtomicGetData(atomic)->hooked, 0);
    render(atomic);
    EXPECT_EQ(drawn.back(), levels[3]);
}

// Logs each geometry it is handed and returns null on the third, which is how a callback ends the
// walk early.
VpGeometry *collect(VpGeometry *geometry, void *data)
{
    auto *seen = static_cast<std::vector<VpGeometry *> *>(data);
    seen->push_back(geometry);
    return seen->size() < 3 ? geometry : nullptr;
}

TEST_F(LodAtomic, CloneSharesGeometriesAndDestroyReleasesThem)
{
    VpAtomic *atomic = atomicAt({0, 0, 0});
    setLevels(atomic, 5);
    VpLodAtomicSetLevelGeometry(atomic, 1, nullptr);
    std::vector<VpGeometry *> seen;
    EXPECT_EQ(VpLodAtomicEachLevelGeometry(atomic, collect, &seen), atomic);
    // Level 1 is empty and is passed over. The third geometry, level 3, ends the walk, so
    // levels[4] is not visited.
    EXPECT_EQ(seen, (std::vector<VpGeometry *>{levels[0], levels[2], levels[3]}));

    VpAtomic *clone = VpAtomicClone(atomic);
    ASSERT_NE(clone, nullptr);
    // One reference each for the fixture, the atomic and its clone. Destroying the first atomic
    // below brings it to 2 and leaves the clone's level usable.
    EXPECT_EQ(levels[4]->refCount, 3);
    EXPECT_EQ(clone->renderCallBack, _vpLodAtomicRender);
    // The clone saves the real callback, not the hook it was copied with.
    EXPECT_EQ(_vpLodAtomicGetData(clone)->savedRender, ownRender);
    // This test destroys both atomics itself, so the one atomicAt registered is taken out of the
    // list that TearDown walks.
    atomics.erase(atomics.begin());
    VpAtomicDestroy(atomic);
    EXPECT_EQ(levels[4]->refCount, 2);
    ASSERT_EQ(VpLodAtomicSetCurrentLevel(clone, 4), clone);
    EXPECT_EQ(clone->geometry, levels[4]);
    VpAtomicDestroy(clone);
    for (VpGeometry *g : levels) {
        EXPECT_EQ(g->refCount, 1);
    }
}

// The chunks inside the plugin's sub-chunk of a written atomic extension.
std::vector<VxUInt32> subChunkTypes(const std::vector<VxUInt8> &bytes)
{
    // Assembles a little-endian 32-bit word from bytes, whatever the byte order of the host.
    auto word = [&](size_t at) {
        return VxUInt32(bytes[at]) | VxUInt32(bytes[at + 1]) << 8 | VxUInt32(bytes[at + 2]) << 16 |
               VxUInt32(bytes[at + 3]) << 24;
    };
    std::vector<VxUInt32> types;
    EXPECT_EQ(word(0), vxID_EXTENSION);
    EXPECT_EQ(word(12), vpID_LODATOMICPLUGIN);
    // Each chunk header is three words, with the length in the second. Two headers, the
    // extension's and the plugin's, take 24 bytes, and the plugin's length sits at 16. The loop
    // steps over header and contents together.
    const size_t end = 24 + word(16);
    EXPECT_EQ(end, bytes.size());
    for (size_t at = 24; at + 12 <= end; at += 12 + word(at + 4)) {
        types.push_back(word(at));
    }
    return types;
}

TEST_F(LodAtomic, WritesTheStructAndTheOtherLevelsGeometries)
{
    VpAtomic *atomic = atomicAt({0, 0, 0});
    setLevels(atomic, 6);
    VpLodAtomicSetFarRange(atomic, 80);
    // Fixing level 3 takes the hook off, so it is enabled again for the struct to record a hooked
    // atomic that already has a level.
    VpLodAtomicSetCurrentLevel(atomic, 3);
    VpLodAtomicEnable(atomic);
    std::vector<VxUInt8> ext = written([&](VxStream *s) {
        ASSERT_NE(VxPluginRegistryWriteExtensionChunk(&atomicTKList, s, atomic), nullptr);
    });
    // Six levels are filled but only five geometry chunks follow: level 3 is the atomic's own
    // geometry, which the atomic's chunk already stores.
    EXPECT_EQ(subChunkTypes(ext),
              (std::vector<VxUInt32>{vxID_STRUCT, vxID_GEOMETRY, vxID_GEOMETRY, vxID_GEOMETRY,
                                     vxID_GEOMETRY, vxID_GEOMETRY}));
    // The struct: hooked, two meaningless words, range, scale, level 3 and
    // the six level words.
    Bytes expected;
    expected.header(vxID_STRUCT, 64).u32(1).u32(0).u32(0).f32(80).f32(0.125f).u32(3);
    for (VxInt32 i = 0; i < 10; i++) {
        expected.u32(i < 6 ? 1 : 0);
    }
    // 76 bytes are the 12-byte chunk header and the 64-byte struct, made of 6 words and 10 level
    // words.
    EXPECT_EQ(std::vector<VxUInt8>(ext.begin() + 24, ext.begin() + 24 + 76), expected.data);

    // Through the atomic's own chunk.
    std::vector<VxUInt8> bytes =
        written([&](VxStream *s) { ASSERT_EQ(VpAtomicStreamWrite(atomic, s), atomic); });
    // The size function leaves out the atomic's own 12-byte header. The same 12 bytes are dropped
    // before reading, because VpAtomicStreamRead starts after the header.
    ASSERT_EQ(bytes.size(), VpAtomicStreamGetSize(atomic) + 12);
    VpAtomic *back = readBytes<VpAtomic *>(std::vector<VxUInt8>(bytes.begin() + 12, bytes.end()),
                                           VpAtomicStreamRead);
    ASSERT_NE(back, nullptr);
    atomics.push_back(back);
    const VpLodAtomicData *data = _vpLodAtomicGetData(back);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->hooked, 1);
    EXPECT_EQ(back->renderCallBack, _vpLodAtomicRender);
    EXPECT_EQ(data->levelCallback, VpLodAtomicDefaultLevelCallback);
    EXPECT_EQ(data->farRange, 80.0f);
    EXPECT_EQ(data->levelScale, 0.125f);
    EXPECT_EQ(data->currentLevel, 3);
    // The current level is linked to the geometry the atomic was read with, not to a second copy.
    // That is why the count checked at the end is 2 there and 1 for level 0.
    EXPECT_EQ(data->geometries[3], back->geometry);
    for (VxInt32 i = 0; i < vpLODATOMICMAXLOD; i++) {
        SCOPED_TRACE(i);
        if (i >= 6) {
            EXPECT_EQ(data->geometries[i], nullptr);
            continue;
        }
        ASSERT_NE(data->geometries[i], nullptr);
        EXPECT_NEAR(data->geometries[i]->morphTarget[0].boundingSphere.radius,
                    levels[size_t(i)]->morphTarget[0].boundingSphere.radius, 1e-4f);
    }
    EXPECT_EQ(back->geometry->refCount, 2); // the atomic's and level 3's
    EXPECT_EQ(data->geometries[0]->refCount, 1);
}

TEST_F(LodAtomic, TruncatedAtomicsFailAndLeakNothing)
{
    VpAtomic *atomic = atomicAt({0, 0, 0});
    setLevels(atomic, 3);
    VpLodAtomicSetCurrentLevel(atomic, 1);
    std::vector<VxUInt8> bytes = written([&](VxStream *s) { VpAtomicStreamWrite(atomic, s); });
    // From the atomic's struct on; the geometry and extension follow.
    const std::vector<VxUInt8> body(bytes.begin() + 12, bytes.end());
    // The whole body is read first, so that the failures of its prefixes can only come from the
    // cutting.
    VpAtomic *whole = readBytes<VpAtomic *>(body, VpAtomicStreamRead);
    ASSERT_NE(whole, nullptr);
    atomics.push_back(whole);
    EXPECT_EQ(VpLodAtomicGetLevelGeometry(whole, 1), whole->geometry);
    EXPECT_NE(VpLodAtomicGetLevelGeometry(whole, 2), nullptr);
    everyPrefixFails<VpAtomic>(
        body, [](VxStream *s) { return VpAtomicStreamRead(s); },
        [](VpAtomic *a) { VpAtomicDestroy(a); });
}

// A level whose geometry has no triangles stores an empty mesh header. Read
// back it is a block of its own even when the mesh serial counter has
// wrapped to 0 and every field of the header is 0: whether the read keeps
// the level, or gives it up because a later level is cut short, destroying
// it frees the header.
TEST_F(LodAtomic, AnEmptyMeshHeaderReadAtSerialZeroIsFreedWithItsLevel)
{
    VpGeometry *empty = VpGeometryCreate(3, 0, 0);
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(VpGeometryBuildMeshes(empty), nullptr);
    // Handed to the fixture, whose TearDown drops the creator's reference with those of the
    // spheres.
    levels.push_back(empty);
    VpAtomic *atomic = atomicAt({0, 0, 0});
    ASSERT_EQ(VpLodAtomicSetLevelGeometry(atomic, 1, empty), atomic);
    ASSERT_EQ(VpLodAtomicSetLevelGeometry(atomic, 2, levels[2]), atomic);
    VpLodAtomicSetCurrentLevel(atomic, 0);
    std::vector<VxUInt8> bytes = written([&](VxStream *s) { VpAtomicStreamWrite(atomic, s); });
    const std::vector<VxUInt8> body(bytes.begin() + 12, bytes.end());
    // Level 2's geometry is the last thing in the atomic's chunk.
    const std::vector<VxUInt8> cut(body.begin(), body.end() - 24);

    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "whole" : "level 2 cut short");
        // Blocks parked in free lists would blur the count of live allocations, so the lists are
        // emptied before each of the two counts.
        VxFreeListPurgeAll();
        const long live = MemoryCounter::live();
        // The atomic's own geometry's mesh header is read first and takes
        // 0xFFFF; level 1's, next, takes 0.
        while (VpMeshNextSerialNumber() != 0xFFFE) {}
        VpAtomic *back = readBytes<VpAtomic *>(whole ? body : cut, VpAtomicStreamRead);
        if (whole) {
            ASSERT_NE(back, nullptr);
            VpGeometry *level1 = VpLodAtomicGetLevelGeometry(back, 1);
            ASSERT_NE(level1, nullptr);
            ASSERT_NE(level1->mesh, nullptr);
            EXPECT_EQ(level1->mesh->meshCount, 0);
            EXPECT_EQ(level1->mesh->serialNumber, 0);
            VpAtomicDestroy(back);
        } else {
            EXPECT_EQ(back, nullptr);
            takeError();
        }
        VxFreeListPurgeAll();
        EXPECT_EQ(MemoryCounter::live(), live);
    }
}

// An extension chunk holding the plugin's struct with the given current
// level and level words, then what follows in the payload, then a marker
// after the extension.
Bytes handMadeExtension(VxInt32 current, std::vector<VxInt32> words, const Bytes &more)
{
    Bytes payload;
    payload.header(vxID_STRUCT, 64)
        .u32(1)
        .u32(0xDEAD)
        .u32(0xBEEF)
        .f32(100)
        .f32(0.1f)
        .u32(VxUInt32(current));
    // Pads the list with zeros to the ten words the struct needs; together with the six before
    // them they make up its 64 bytes.
    words.resize(10, 0);
    for (VxInt32 w : words) {
        payload.u32(VxUInt32(w));
    }
    payload.append(more);
    Bytes ext;
    // The extension's length covers the plugin's 12-byte header as well as the payload, while the
    // plugin's own length is the payload alone.
    ext.header(vxID_EXTENSION, payload.size() + 12)
        .header(vpID_LODATOMICPLUGIN, payload.size())
        .append(payload);
    ext.u32(0x4D41524B);
    return ext;
}

// ok tells whether the read should succeed. After a failure the atomic must be as before, with no
// record and its own callback.
struct HandMade {
    const char *what;
    VxInt32 current;
    std::vector<VxInt32> levelWords;
    Bytes more;
    bool ok;
};

TEST_F(LodAtomic, ReadsStayInsideThePayload)
{
    // Valid levels run from -1 to 9, so 12 and -2 fall just outside what is accepted. Padding of
    // four bytes is too short to be a chunk header and is skipped. The last case announces 400
    // bytes where the payload has none left.
    const std::vector<HandMade> cases = {
        {"level words without geometries", 0, {0, 1, 7}, Bytes(), true},
        {"a foreign chunk and padding", -1, {1}, Bytes().header(0x1234, 4).u32(9).u32(0), true},
        {"current level past the table", 12, {1}, Bytes(), false},
        {"current level below none", -2, {1}, Bytes(), false},
        {"a chunk overrunning the payload", -1, {1}, Bytes().header(vxID_GEOMETRY, 400), false},
    };
    for (const HandMade &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = handMadeExtension(c.current, c.levelWords, c.more);
        VpAtomic *atomic = atomicAt({0, 0, 0});
        VxStream *s = openBytes(bytes.data);
        const bool ok = VxPluginRegistryReadExtensionChunk(&atomicTKList, s, atomic) != nullptr;
        EXPECT_EQ(ok, c.ok);
        const VpLodAtomicData *data = _vpLodAtomicGetData(atomic);
        if (c.ok) {
            VxInt32 marker = 0;
            // Reading the marker right after the extension shows that the reader consumed the
            // payload exactly, neither stopping early nor running on.
            EXPECT_NE(VxStreamReadInt32(s, &marker, 4), nullptr);
            EXPECT_EQ(marker, 0x4D41524B);
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(data->currentLevel, c.current);
            for (VxInt32 i = 0; i < vpLODATOMICMAXLOD; i++) {
                // Nonzero level words without geometry chunks leave those levels empty. The
                // current level alone is filled, from the geometry the atomic already has.
                EXPECT_EQ(data->geometries[i], i == c.current ? levels[0] : nullptr) << i;
            }
            EXPECT_EQ(atomic->renderCallBack, _vpLodAtomicRender);
        } else {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(atomic->renderCallBack, ownRender);
            EXPECT_EQ(takeError().code, VX_E_READ);
        }
        VxStreamClose(s, nullptr);
    }
}

} // namespace

} // namespace lodatomic_test
