/*
 * Checks morph animation: interpolators stored on a geometry form a chain, and an atomic on that
 * geometry keeps a current interpolator and a time within it. Adding time uses up durations along
 * the chain and updates the atomic's own interpolator to match. The later tests copy this state or
 * send it through the geometry's extension chunk, where links between interpolators are stored as
 * indices and must be turned back into pointers into the new array.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "vpclump.h"
#include "vpgeometry.h"
#include "vpmorph.h"
#include "worldtestsupport.h"

using namespace vxtest;

namespace {

class Morph : public WorldTest {
protected:
    // Morph state is plugin data on geometries and atomics, so the plugin has to be attached
    // before SetUp creates either of them.
    void registerWorldPlugins() override { ASSERT_TRUE(VpMorphPluginAttach()); }

    // A geometry with four morph targets and the chain 0 -> 1 -> 2 -> 0 of
    // durations 1, 2 and 0.5; and an atomic on it.
    void SetUp() override
    {
        WorldTest::SetUp();
        geometry = VpGeometryCreate(3, 0, 0);
        // The result is the index of the first new target: the geometry starts with target 0 and
        // now has 0 to 3, which interpolator 2 needs for its end target.
        ASSERT_EQ(VpGeometryAddMorphTargets(geometry, 3), 1);
        ASSERT_EQ(VpMorphGeometryCreateInterpolators(geometry, 3), geometry);
        const VxReal durations[3] = {1, 2, .5f};
        for (VxInt32 i = 0; i < 3; i++) {
            ASSERT_EQ(VpMorphGeometrySetInterpolator(geometry, i, i, i + 1, durations[i]),
                      geometry);
        }
        atomic = VpAtomicCreate();
        VpAtomicSetGeometry(atomic, geometry, 0);
    }
    void TearDown() override
    {
        VpAtomicDestroy(atomic);
        VpGeometryDestroy(geometry);
        WorldTest::TearDown();
    }
    VpGeometry *geometry = nullptr;
    VpAtomic *atomic = nullptr;
};

TEST_F(Morph, AddingTimeWalksTheChain)
{
    struct Case {
        const char *what;
        std::vector<VxReal> steps;
        VxInt32 current;
        VxReal time;
    };
    // A lap lasts 1 + 2 + 0.5 = 3.5. Adding 3.25 uses up 1 and 2 and leaves 0.25 in interpolator
    // 2; 7.75 is two laps and 0.75 in interpolator 0. The walk moves on when the time exceeds the
    // duration, so a time of exactly 1 stays in interpolator 0.
    const std::vector<Case> cases = {
        {"inside the first", {.25f, .5f}, 0, .75f},
        {"exactly on the duration stays", {1}, 0, 1},
        {"just past moves on", {1, .25f}, 1, .25f},
        {"the last links back to the first", {3.25f}, 2, .25f},
        {"several laps in one call", {3.5f + 3.5f + .75f}, 0, .75f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VpMorphAtomicSetCurrentInterpolator(atomic, 0);
        for (VxReal dt : c.steps) {
            ASSERT_EQ(VpMorphAtomicAddTime(atomic, dt), atomic);
        }
        EXPECT_EQ(VpMorphAtomicGetCurrentInterpolator(atomic), c.current);
        EXPECT_FLOAT_EQ(VpMorphAtomicGetTime(atomic), c.time);
        // The atomic's own interpolator follows.
        const VpInterpolator &i = atomic->interpolator;
        EXPECT_EQ(i.startMorphTarget, c.current);
        EXPECT_EQ(i.endMorphTarget, c.current + 1);
        EXPECT_FLOAT_EQ(i.position, c.time);
        EXPECT_FLOAT_EQ(i.time * i.recipTime, 1.0f);
        EXPECT_EQ(i.flags & 3, 3u);
    }
}

TEST_F(Morph, SettingTheCurrentInterpolatorRestartsIt)
{
    // Leaves time behind that the switch must drop: had 0.75 been kept, adding 0.25 would exceed
    // the 0.5 of interpolator 2 and move on to interpolator 0.
    VpMorphAtomicAddTime(atomic, .75f);
    VpMorphAtomicSetCurrentInterpolator(atomic, 2);
    EXPECT_FLOAT_EQ(atomic->interpolator.position, 0);
    VpMorphAtomicAddTime(atomic, .25f);
    EXPECT_EQ(VpMorphAtomicGetCurrentInterpolator(atomic), 2);
    EXPECT_FLOAT_EQ(VpMorphAtomicGetTime(atomic), .25f);
    VpMorphAtomicSetTime(atomic, 7); // no wrapping
    EXPECT_FLOAT_EQ(atomic->interpolator.position, 7);
}

// Durations that never use the time up stop the walk after a lap.
TEST_F(Morph, ChainsOfZeroDurationsDoNotHang)
{
    // A step along this chain subtracts nothing, so the remaining time alone could not end the
    // walk; the full 1 is still there afterwards.
    for (VxInt32 i = 0; i < 3; i++) {
        VpMorphGeometrySetInterpolator(geometry, i, 0, 1, 0);
    }
    ASSERT_EQ(VpMorphAtomicAddTime(atomic, 1), atomic);
    EXPECT_FLOAT_EQ(VpMorphAtomicGetTime(atomic), 1);
}

TEST_F(Morph, BadIndicesAndMissingGeometry)
{
    EXPECT_EQ(VpMorphGeometrySetInterpolator(geometry, 3, 0, 1, 1), nullptr);
    EXPECT_EQ(VpMorphGeometrySetInterpolator(geometry, -1, 0, 1, 1), nullptr);
    EXPECT_EQ(VpMorphGeometrySetNextInterpolator(geometry, 0, 3), nullptr);
    EXPECT_EQ(VpMorphGeometryGetInterpolator(geometry, 3), nullptr);
    EXPECT_EQ(VpMorphGeometryGetInterpolator(geometry, -1), nullptr);

    VpAtomic *bare = VpAtomicCreate();
    // An atomic without a geometry is an error, unlike one whose geometry has no interpolators,
    // which is returned unchanged further down.
    EXPECT_EQ(VpMorphAtomicAddTime(bare, 1), nullptr);
    VxError e = takeError();
    EXPECT_EQ(e.sourceId, 0x105);
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(VpMorphAtomicGetCurrentInterpolator(bare), -1);
    takeError();
    VpAtomicDestroy(bare);

    // A geometry without interpolators leaves the atomic as it was.
    VpGeometry *plain = VpGeometryCreate(3, 0, 0);
    VpAtomic *still = VpAtomicCreate();
    VpAtomicSetGeometry(still, plain, 0);
    const VpInterpolator before = still->interpolator;
    EXPECT_EQ(VpMorphAtomicAddTime(still, 5), still);
    EXPECT_EQ(VpMorphAtomicGetTime(still), 0);
    EXPECT_EQ(still->interpolator.position, before.position);
    EXPECT_EQ(VpMorphAtomicGetCurrentInterpolator(still), -1);
    VpAtomicDestroy(still);
    VpGeometryDestroy(plain);
}

TEST_F(Morph, CopiesRelinkTheChainAndKeepTheState)
{
    // Makes the chain differ from the order it is created in, so a copy that merely rebuilt the
    // default links would fail. The next pointers are compared with the copy's own array, since a
    // link into the source would dangle once the source is destroyed.
    VpMorphGeometrySetNextInterpolator(geometry, 2, 1);
    VpGeometry *copy = VpGeometryCreate(3, 0, 0);
    VxPluginRegistryCopyObject(&geometryTKList, copy, geometry);
    ASSERT_EQ(VpMorphGeometryGetNumInterpolators(copy), 3);
    EXPECT_EQ(VpMorphGeometryGetInterpolator(copy, 2)->next,
              VpMorphGeometryGetInterpolator(copy, 1));
    EXPECT_EQ(VpMorphGeometryGetInterpolator(copy, 0)->next,
              VpMorphGeometryGetInterpolator(copy, 1));
    EXPECT_FLOAT_EQ(VpMorphGeometryGetInterpolator(copy, 1)->time, 2);
    VpGeometryDestroy(copy);

    VpMorphAtomicAddTime(atomic, 1.5f);
    VpAtomic *clone = VpAtomicClone(atomic);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(VpMorphAtomicGetCurrentInterpolator(clone), 1);
    EXPECT_FLOAT_EQ(clone->interpolator.position, .5f);
    VpAtomicDestroy(clone);
}

std::vector<VxUInt8> extensionChunk(const Bytes &payload)
{
    Bytes chunk;
    // The outer length counts the inner 12-byte header as well as the payload; the inner length
    // counts the payload alone.
    chunk.header(vxID_EXTENSION, payload.size() + 12).header(0x105, payload.size()).append(payload);
    return chunk.data;
}

// Reads an extension chunk onto a fresh geometry with four morph targets;
// null unless interpolators were read.
VpGeometry *readMorphFrom(VxStream *s)
{
    VpGeometry *g = VpGeometryCreate(3, 0, 0);
    VpGeometryAddMorphTargets(g, 3);
    // Nothing here destroys g when the read fails; the live count in the bad payload test checks
    // that it is released on that path.
    return readGeometryExtension(
        s, g, [](VpGeometry *m) { return VpMorphGeometryGetNumInterpolators(m) != 0; });
}

VpGeometry *readMorphChunk(std::vector<VxUInt8> bytes)
{
    return readBytes<VpGeometry *>(std::move(bytes), readMorphFrom);
}

TEST_F(Morph, RoundTripsThroughTheGeometryExtension)
{
    VpMorphGeometrySetNextInterpolator(geometry, 2, 1);
    std::vector<VxUInt8> bytes = written(
        [&](VxStream *s) { VxPluginRegistryWriteExtensionChunk(&geometryTKList, s, geometry); });
    // Two chunk headers take 24 bytes and the count takes 4. An interpolator takes 20: a flags
    // word, start target, end target, duration and the index of the next one. The third is thus 0,
    // 2, 3, 0.5, 1.
    ASSERT_EQ(bytes.size(), size_t(24 + 4 + 3 * 20));
    const std::vector<VxUInt8> expected = extensionChunk(Bytes()
                                                             .u32(3)
                                                             .u32(0)
                                                             .u32(0)
                                                             .u32(1)
                                                             .f32(1)
                                                             .u32(1)
                                                             .u32(0)
                                                             .u32(1)
                                                             .u32(2)
                                                             .f32(2)
                                                             .u32(2)
                                                             .u32(0)
                                                             .u32(2)
                                                             .u32(3)
                                                             .f32(.5f)
                                                             .u32(1));
    EXPECT_EQ(bytes, expected);
    VpGeometry *back = readMorphChunk(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(VpMorphGeometryGetInterpolator(back, 2)->next,
              VpMorphGeometryGetInterpolator(back, 1));
    // The reciprocal is not in the chunk; the reader derives it from the duration, 1 / 0.5 = 2.
    EXPECT_FLOAT_EQ(VpMorphGeometryGetInterpolator(back, 2)->recipTime, 2);
    EXPECT_EQ(VpMorphGeometryGetInterpolator(back, 1)->endMorphTarget, 2);
    VpGeometryDestroy(back);

    // No interpolators: no sub-chunk.
    VpGeometry *plain = VpGeometryCreate(3, 0, 0);
    EXPECT_EQ(VxPluginRegistryGetExtensionSize(&geometryTKList, plain), 0);
    VpGeometryDestroy(plain);
}

TEST_F(Morph, BadPayloadsFailTheRead)
{
    struct Bad {
        const char *what;
        Bytes payload;
    };
    // The huge count needs far more than the 20 bytes present, and its size overflows 32 bits.
    // With one interpolator the next index may be 0, or -1 for no link, so 1 and -2 are refused.
    // Targets run from 0 to 3, so 4 and -1 are refused too.
    const std::vector<Bad> cases = {
        {"huge count", Bytes().u32(0x7FFFFFFF).fill(20, 0)},
        {"next past the array", Bytes().u32(1).u32(0).u32(0).u32(1).f32(1).u32(1)},
        {"next below -1", Bytes().u32(1).u32(0).u32(0).u32(1).f32(1).u32(0xFFFFFFFEu)},
        {"target past the geometry", Bytes().u32(1).u32(0).u32(0).u32(4).f32(1).u32(0)},
        {"negative target", Bytes().u32(1).u32(0).u32(0xFFFFFFFFu).u32(0).f32(1).u32(0)},
    };
    for (const Bad &bad : cases) {
        SCOPED_TRACE(bad.what);
        long live = MemoryCounter::live();
        EXPECT_EQ(readMorphChunk(extensionChunk(bad.payload)), nullptr);
        EXPECT_EQ(MemoryCounter::live(), live);
        takeError();
    }
    // The whole chunk is well formed, with -1 ending the chain, so cutting it short is the one
    // reason for a prefix to fail.
    everyPrefixFails<VpGeometry>(
        extensionChunk(
            Bytes().u32(2).u32(0).u32(0).u32(1).f32(1).u32(1).u32(0).u32(1).u32(0).f32(1).u32(
                0xFFFFFFFFu)),
        readMorphFrom, [](VpGeometry *g) { VpGeometryDestroy(g); });
}

} // namespace
