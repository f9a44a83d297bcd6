// The lights block of the PS2 object pipes: light records as VU1 reads
// them, the lighting matrix, and the default lighting of atomics and
// world sectors.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plcore/vxengine.h"
#include "ps2all.h"
#include "vpclump.h"
#include "vplight.h"
#include "worldtestsupport.h"

using namespace vxtest;

namespace ps2alllight_test {
namespace {

// Reads quadword q of the lights buffer as four floats. The fourth word of a record's first
// quadword holds the light type as an integer, so the tests compare that one through w[3] instead.
std::vector<float> floats(VxUInt32 q)
{
    const auto *f = reinterpret_cast<const float *>(_vxPs2AllLights.buffer[q].w);
    return {f[0], f[1], f[2], f[3]};
}

// Lights and frames made through the helpers are recorded here, so a test that stops at a failed
// ASSERT still has them released.
class Ps2AllLightTest : public WorldTest {
protected:
    std::vector<VxFrame *> frames;
    std::vector<VpLight *> lights;

    void TearDown() override
    {
        // Lights go before frames: each one leaves its world and lets go of its frame before it is
        // destroyed, so no frame is destroyed while a light is still attached to it.
        for (VpLight *l : lights) {
            if (VpLightGetWorld(l) != nullptr) {
                VpWorldRemoveLight(VpLightGetWorld(l), l);
            }
            _vxObjectHasFrameSetFrame(l, nullptr);
            VpLightDestroy(l);
        }
        for (VxFrame *f : frames) {
            VxFrameDestroy(f);
        }
        // The atomic test points this at a world that it destroys itself, so the pointer must not
        // outlive the test.
        ourGlobals.currentWorld = nullptr;
        WorldTest::TearDown();
    }
    // The replace mode makes the translation the frame's whole matrix, so the axes stay unit
    // length and the position is exactly the one given.
    VxFrame *frameAt(const VxV3d &position)
    {
        VxFrame *f = VxFrameCreate();
        VxFrameTranslate(f, &position, vxCOMBINEREPLACE);
        frames.push_back(f);
        return f;
    }
    // The colour parts are powers of two and therefore exact as floats, which lets the tests
    // compare them with plain equality.
    VpLight *light(VxInt32 type, const VxV3d &position = {0, 0, 0}, VxReal radius = 1)
    {
        VpLight *l = VpLightCreate(type);
        const VxRGBAReal colour = {0.5f, 0.25f, 0.125f, 1};
        VpLightSetColor(l, &colour);
        VpLightSetRadius(l, radius);
        _vxObjectHasFrameSetFrame(l, frameAt(position));
        lights.push_back(l);
        return l;
    }
};

// Each light type adds its record; unknown types add nothing.
TEST_F(Ps2AllLightTest, LightRecordsByType)
{
    // qwords is the length of the light's own record, without the four matrix quadwords that come
    // ahead of the first light.
    struct Case {
        VxInt32 type;
        VxInt32 qwords;
    };
    const Case cases[] = {{vpLIGHTDIRECTIONAL, 2},
                          {vpLIGHTAMBIENT, 1},
                          {vpLIGHTPOINT, 2},
                          {vpLIGHTSPOT, 3},
                          {vpLIGHTSPOTSOFT, 3},
                          {3, 0},
                          {0x83, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        VpLight *l = light(c.type, {1, 2, 3}, 4);
        // The range test relies on the two spot types having neighbouring values. Only spots carry
        // a cone angle in their record.
        if (c.type >= vpLIGHTSPOT && c.type <= vpLIGHTSPOTSOFT) {
            VpLightSetConeAngle(l, 1.0f);
        }
        const VxMatrix *ltm = VxFrameGetLTM(static_cast<VxFrame *>(l->object.object.parent));
        _vxPs2AllLightsReset(vxPS2ALLLIGHTSBUFFERQWORDS);
        // A null matrix stands for the identity. The 2 ends up in the fourth word of the first
        // three matrix quadwords' checked ones (1 and 3), and the 0.5 in that of quadword 4.
        _vxPs2AllAddLight(l, nullptr, 2, 0.5f);
        // Quadword 0 is not counted, so write stays one ahead of count. A point light gives count
        // 4 + 2 = 6 and write at buffer[7]; an unknown type still gets the matrix, with count 4
        // and write at buffer[5].
        EXPECT_EQ(_vxPs2AllLights.count, 4 + c.qwords);
        EXPECT_EQ(_vxPs2AllLights.write, &_vxPs2AllLights.buffer[5 + c.qwords]);
        // The identity lighting matrix with scale and 1/scale.
        EXPECT_EQ(floats(1), (std::vector<float>{1, 0, 0, 2}));
        EXPECT_EQ(floats(3), (std::vector<float>{0, 0, 1, 2}));
        EXPECT_EQ(floats(4), (std::vector<float>{0, 0, 0, 0.5f}));
        // These hold for unknown types as well: colour and type are stored in quadword 5, but
        // neither count nor write moves past them.
        EXPECT_EQ(floats(5)[0], 0.5f);
        EXPECT_EQ(floats(5)[2], 0.125f);
        EXPECT_EQ(_vxPs2AllLights.buffer[5].w[3], VxUInt32(c.type));
        if (c.type == vpLIGHTDIRECTIONAL) {
            EXPECT_EQ(floats(6), (std::vector<float>{ltm->at.x, ltm->at.y, ltm->at.z, 0}));
        } else if (c.qwords >= 2) {
            // Point and spot lights store position and radius here, while a directional light
            // stores its direction with a zero fourth word.
            EXPECT_EQ(floats(6), (std::vector<float>{1, 2, 3, 4}));
        }
        if (c.qwords == 3) {
            EXPECT_EQ(floats(7),
                      (std::vector<float>{ltm->at.x, ltm->at.y, ltm->at.z, l->minusCosAngle}));
        }
    }
}

// Appending stops once 124 quadwords are written; special counts also stop
// it; the matrix-only and no-block forms set the special counts.
TEST_F(Ps2AllLightTest, CountLimitsAndSpecialForms)
{
    VpLight *ambient = light(vpLIGHTAMBIENT);
    _vxPs2AllLightsReset(vxPS2ALLLIGHTSBUFFERQWORDS);
    // Count and write are moved together to keep write one quadword ahead. An ambient record takes
    // one quadword, so the first call lands exactly on 124 and the second finds the limit reached.
    _vxPs2AllLights.count = 123;
    _vxPs2AllLights.write = &_vxPs2AllLights.buffer[124];
    _vxPs2AllAddLight(ambient, nullptr, 1, 1);
    EXPECT_EQ(_vxPs2AllLights.count, 124);
    _vxPs2AllAddLight(ambient, nullptr, 1, 1);
    EXPECT_EQ(_vxPs2AllLights.count, 124);
    EXPECT_EQ(_vxPs2AllLights.write, &_vxPs2AllLights.buffer[125]);

    VxMatrix m{};
    // Different values in right and pos show which matrix row lands in quadword 1 and which in
    // quadword 4.
    m.right = {1, 2, 3};
    m.pos = {7, 8, 9};
    _vxPs2AllLightsReset(32);
    VxPs2AllSetLightingMatrix(&m, 4, 0.25f);
    EXPECT_EQ(_vxPs2AllLights.count, vxPS2ALLLIGHTSMATRIXONLY);
    EXPECT_EQ(floats(1), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(floats(4), (std::vector<float>{7, 8, 9, 0.25f}));
    // The special count works as a lock: a later light neither appends nor turns it back into an
    // ordinary count.
    _vxPs2AllAddLight(ambient, nullptr, 1, 1);
    EXPECT_EQ(_vxPs2AllLights.count, vxPS2ALLLIGHTSMATRIXONLY);
    VxPs2AllSetLightingMatrix(nullptr, 1, 1);
    EXPECT_EQ(_vxPs2AllLights.count, vxPS2ALLLIGHTSNONE);
    _vxPs2AllAddLight(ambient, nullptr, 1, 1);
    EXPECT_EQ(_vxPs2AllLights.count, vxPS2ALLLIGHTSNONE);
}

TEST_F(Ps2AllLightTest, LocalLightCallbackAddsOncePerVisit)
{
    VpLight *point = light(vpLIGHTPOINT, {1, 1, 1}, 2);
    VxPs2AllLightingData data{};
    // The data starts zeroed, so setting the diagonal is enough for an identity matrix.
    data.matrix.right.x = data.matrix.up.y = data.matrix.at.z = 1;
    data.scale = data.recipScale = 1;
    _vxPs2AllLightsReset(vxPS2ALLLIGHTSBUFFERQWORDS);
    // Raising lightFrame starts a new visit. The second call in the same visit adds nothing, so
    // the count is 4 + 2 = 6; after the next raise only the 2 light quadwords are added, giving 8,
    // because the matrix is written once.
    ourGlobals.lightFrame++;
    _vxPs2AllLocalLightCallback(point, &data);
    _vxPs2AllLocalLightCallback(point, &data);
    EXPECT_EQ(_vxPs2AllLights.count, 6);
    ourGlobals.lightFrame++;
    _vxPs2AllLocalLightCallback(point, &data);
    EXPECT_EQ(_vxPs2AllLights.count, 8);
    // Lights that do not light atomics are passed over.
    point->object.object.flags = vpLIGHTLIGHTWORLD;
    // A new visit is started so that the light is skipped for its flags and not because it was
    // already visited.
    ourGlobals.lightFrame++;
    _vxPs2AllGlobalLightCallback(point, &data);
    _vxPs2AllLocalLightCallback(point, &data);
    EXPECT_EQ(_vxPs2AllLights.count, 8);
}

// An atomic on the border of sectors a and b: the world's global lights,
// then local lights of its sectors within reach, each once.
TEST_F(Ps2AllLightTest, AtomicLightingFromWorldAndTiedSectors)
{
    TreeWorld t = makeTreeWorld();
    ourGlobals.currentWorld = t.world;
    VpLight *global = light(vpLIGHTDIRECTIONAL);
    VpLight *near = light(vpLIGHTPOINT, {10, 6, 5}, 1); // reaches a and b
    // The atomic sits at (10, 5, 5) with radius 2. The near light is 1 away, within 2 + 1; this
    // one is 8 away, beyond reach even when the scaling case doubles the sphere.
    VpLight *far = light(vpLIGHTPOINT, {18, 5, 5}, 1);  // b only, out of reach
    for (VpLight *l : {global, near, far}) {
        VpWorldAddLight(t.world, l);
    }
    VpAtomic *atomic = VpAtomicCreate();
    VxFrame *frame = frameAt({10, 5, 5});
    VpAtomicSetFrame(atomic, frame);
    VpGeometry *geometry = VpGeometryCreate(0, 0, vpGEOMETRYLIGHT);
    ASSERT_NE(geometry, nullptr);
    VpAtomicSetGeometry(atomic, geometry, 0);
    // The atomic keeps its own reference, so the geometry stays valid and its flags can still be
    // changed below.
    VpGeometryDestroy(geometry);
    atomic->boundingSphere = VxSphere{{0, 0, 0}, 2};
    // With the dirty flag cleared, the sphere set by hand is used rather than one worked out from
    // a geometry without vertices.
    atomic->interpolator.flags &= ~vpINTERPOLATORDIRTYSPHERE;
    VpWorldAddAtomic(t.world, atomic);
    _vxFrameSyncDirty();

    VxPs2AllPipeData record{};
    record.object = atomic;
    struct Case {
        const char *name;
        VxV3d scale;
        VxReal expectedScale;
        VxUInt32 geometryFlags;
        VxInt32 count;
    };
    const Case cases[] = {
        {"orthonormal frame", {1, 1, 1}, 1, vpGEOMETRYLIGHT, 4 + 2 + 2},
        {"scaling frame", {2, 2, 2}, 0.5f, vpGEOMETRYLIGHT, 4 + 2 + 2},
        {"unlit geometry", {1, 1, 1}, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Scaling ahead of the existing matrix changes the axes only, so the atomic stays at (10,
        // 5, 5) in every case.
        VxFrameScale(frame, &c.scale, vxCOMBINEPRECONCAT);
        _vxFrameSyncDirty();
        geometry->flags = c.geometryFlags;
        _vxPs2AllLightsReset(vxPS2ALLLIGHTSBUFFERQWORDS);
        VxPs2AllAtomicLighting(&record);
        ASSERT_EQ(_vxPs2AllLights.count, c.count);
        if (c.count == 0) {
            continue;
        }
        // The lighting matrix takes world space to object space, so it is the inverse of the
        // frame's matrix. A frame scaled by 2 gives scale 0.5 in quadword 1 and 1 / 0.5 = 2 in
        // quadword 4.
        VxMatrix inverse;
        VxMatrixInvert(&inverse, VxFrameGetLTM(frame));
        EXPECT_EQ(floats(1), (std::vector<float>{inverse.right.x, inverse.right.y, inverse.right.z,
                                                 c.expectedScale}));
        EXPECT_EQ(floats(4), (std::vector<float>{inverse.pos.x, inverse.pos.y, inverse.pos.z,
                                                 1 / c.expectedScale}));
        // Global lights come first: the directional light fills quadwords 5 and 6, the point light
        // 7 and 8.
        EXPECT_EQ(_vxPs2AllLights.buffer[5].w[3], VxUInt32(vpLIGHTDIRECTIONAL));
        EXPECT_EQ(_vxPs2AllLights.buffer[7].w[3], VxUInt32(vpLIGHTPOINT));
        EXPECT_EQ(floats(8), (std::vector<float>{10, 6, 5, 1}));
        // Scaling back by the reciprocal, exact for 1 and 2, gives the next case an unscaled
        // frame.
        const VxV3d undo = {1 / c.scale.x, 1 / c.scale.y, 1 / c.scale.z};
        VxFrameScale(frame, &undo, vxCOMBINEPRECONCAT);
    }

    // Sectors: lit worlds only; every global and local light, no reach test.
    record.object = t.b;
    _vxPs2AllLightsReset(vxPS2ALLLIGHTSBUFFERQWORDS);
    VxPs2AllSectorLighting(&record);
    EXPECT_EQ(_vxPs2AllLights.count, 0);
    // Bit 0x20 marks the world as lit. No reset is needed in between, since the unlit call left
    // the count at 0.
    t.world->flags |= 0x20;
    VxPs2AllSectorLighting(&record);
    EXPECT_EQ(_vxPs2AllLights.count, 4 + 2 + 2 + 2);
    // Sectors use the identity matrix with scale 1, having no frame to invert.
    EXPECT_EQ(floats(4), (std::vector<float>{0, 0, 0, 1}));

    // The atomic and the lights leave the world before it is destroyed. TearDown then finds the
    // lights without a world and only has to release them and the frames.
    VpWorldRemoveAtomic(t.world, atomic);
    VpAtomicDestroy(atomic);
    for (VpLight *l : {global, near, far}) {
        VpWorldRemoveLight(t.world, l);
    }
    VpWorldDestroy(t.world);
}

} // namespace

} // namespace ps2alllight_test
