// The game's engine helpers: projection with the main camera, frame
// matrices, proxy-string counts, colour conversions and clumps made from
// packets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "MG/vxs_utils/utils.h"
#include "attribute.h"
#include "error/fatalerror.h"
#include "framework_run.h"
#include "mklevel.h"
#include "plugin/userdata/vpusrdat.h"
#include "ps2/testing/log.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vxraster.h"
#include "vxtexture.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace utils_test {
namespace {

// Both projections return 1 only for a depth strictly inside the clip range. A point exactly on
// either plane gets 0, as do points behind the camera and beyond the far plane, while nearClip +
// 0.01 and farClip - 1 are accepted.
TEST(ObjectUtilities, ProjectToScreenKeepsStrictlyBetweenTheClipDistances) {
    WithFramework([] {
        // Nothing is drawn between the two calls. The pair runs before the first projection so
        // that the camera's own matrices are current when the cases read them.
        VxCameraBeginUpdate(mainCamera);
        VxCameraEndUpdate(mainCamera);
        const float nearClip = mainCamera->nearPlane, farClip = mainCamera->farPlane;
        struct Case {
            VxV3d point;
            int result;
        } cases[] = {
            {{0, 0, nearClip}, 0},    {{0, 0, farClip}, 0},     {{0, 0, nearClip * 0.5f}, 0},
            {{0, 0, -10}, 0},         {{0, 0, farClip * 2}, 0}, {{0, 0, nearClip + 0.01f}, 1},
            {{0, 0, farClip - 1}, 1}, {{0, 0, 10}, 1},
        };
        for (const Case& c : cases) {
            VxV3d out{-1, -1, -1};
            EXPECT_EQ(ProjectToScreen(&out, &c.point), c.result) << c.point.z;
            EXPECT_EQ(ProjectToViewWindow(&out, &c.point), c.result) << c.point.z;
        }
        // The view's centre is the raster's centre, the depth as
        // transformed; view-window units are x / z.
        VxV3d out;
        // On the axis x / z is 0, which maps to 0.5 across the view window. Half of a 640 by 448
        // raster gives 320 and 224.
        const VxV3d centre{0, 0, 10};
        ASSERT_EQ(ProjectToScreen(&out, &centre), 1);
        EXPECT_FLOAT_EQ(out.x, 320);
        EXPECT_FLOAT_EQ(out.y, 224);
        EXPECT_FLOAT_EQ(out.z, 10);
        ASSERT_EQ(ProjectToViewWindow(&out, &centre), 1);
        EXPECT_FLOAT_EQ(out.x, 0.5f);
        // The view window's corner reaches the raster's corner.
        const VxV3d corner{-mainCamera->viewWindow.x * 10, -mainCamera->viewWindow.y * 10, 10};
        // Both components are negative, yet the result is the far corner (640, 448): screen x and
        // y grow as camera x and y fall. The depth of 10 is multiplied in here and divided out by
        // the projection, hence the small tolerance.
        ASSERT_EQ(ProjectToScreen(&out, &corner), 1);
        EXPECT_NEAR(out.x, 640, 1e-3);
        EXPECT_NEAR(out.y, 448, 1e-3);
    });
}

// CountProxyStrings adds up values over the clump's whole frame hierarchy, and SetFrameWorldMatrix
// has to work out a local matrix from the parent's.
TEST(ObjectUtilities, FrameMatricesAndProxyStrings) {
    WithFramework([] {
        VpClump* clump = VpClumpCreate();
        VxFrame* root = VxFrameCreate();
        VxFrame* child = VxFrameCreate();
        VxFrameSetIdentity(root);
        VxFrameSetIdentity(child);
        VxFrameAddChild(root, child);
        VpClumpSetFrame(clump, root);
        EXPECT_EQ(CountProxyStrings(clump), 0) << "no user data";
        // Adds a one-element integer array to the frame and fills it through the index the engine
        // returned, since a frame can hold several arrays.
        auto add = [](VxFrame* f, const char* name, int32_t value) {
            const VxInt32 i = VpUserDataFrameAddArray(f, name, vpUSERDATAINT, 1);
            static_cast<int32_t*>(VpUserDataFrameGetArray(f, i)->data)[0] = value;
        };
        // The sum is 3 from the root and 2 from the child. Text after the key does not spoil a
        // match, but the bare key without a prefix and dot does, so the 100 stays out.
        add(root, "door.NumProxyStrings", 3);
        add(child, "gun.NumProxyStrings.extra", 2);
        add(child, "NumProxyStrings", 100);  // not the name looked for
        EXPECT_EQ(CountProxyStrings(clump), 5);

        // The child's world matrix becomes the one given, whatever its
        // parent's.
        const VxV3d shift{5, 0, 0};
        // Moving the root makes the child's local and world positions differ. With the root at x =
        // 5, the child needs a local x of 1 - 5 = -4 to stand at world x = 1; copying the matrix
        // straight in would give 6.
        VxFrameTranslate(root, &shift, vxCOMBINEREPLACE);
        VxMatrix want;
        VxMatrixSetIdentity(&want);
        want.pos = {1, 2, 3};
        VxMatrix given = want;
        SetFrameWorldMatrix(child, &given);
        const VxMatrix* world = VxFrameGetLTM(child);
        EXPECT_NEAR(world->pos.x, 1, 1e-5);
        EXPECT_NEAR(world->pos.y, 2, 1e-5);
        EXPECT_NEAR(world->pos.z, 3, 1e-5);
        VpClumpDestroy(clump);
    });
}

// A clump of one atomic on a frame at (1, 2, 3), its geometry of three
// points and a textured material.
TEST(ObjectUtilities, ClumpWalksScalingAndRenderCallbacks) {
    WithFramework([] {
        VpClump* clump = VpClumpCreate();
        VxFrame* frame = VxFrameCreate();
        VxFrameSetIdentity(frame);
        const VxV3d at{1, 2, 3};
        VxFrameTranslate(frame, &at, vxCOMBINEREPLACE);
        VpClumpSetFrame(clump, frame);
        // An empty clump is a valid argument: both lookups answer null.
        EXPECT_EQ(GetClumpFirstAtomic(clump), nullptr);
        EXPECT_EQ(GetClumpFirstTexture(clump), nullptr);
        VpAtomic* atomic = VpAtomicCreate();
        VpGeometry* g = VpGeometryCreate(3, 0, 0);
        for (int i = 0; i < 3; ++i) g->morphTarget[0].verts[i] = {float(i), 1, -1};
        VxTexture* texture = VxTextureCreate(VxRasterCreate(8, 8, 32, vxRASTERTYPETEXTURE));
        VpMaterial* m = VpMaterialCreate();
        VpMaterialSetTexture(m, texture);
        VpMaterialListAppend(&g->matList, m);
        // This drops only the test's own reference. The material lives on in the geometry's list,
        // just as the geometry lives on in the atomic after its own destroy call below.
        VpMaterialDestroy(m);
        VpAtomicSetGeometry(atomic, g, 0);
        VpGeometryDestroy(g);
        VpAtomicSetFrame(atomic, frame);
        VpClumpAddAtomic(clump, atomic);
        EXPECT_EQ(GetClumpFirstAtomic(clump), atomic);
        EXPECT_EQ(GetClumpFirstTexture(clump), texture);

        // Scaling touches both the frame positions and the vertices. The frame goes from (1, 2, 3)
        // to (2, 4, 6), and vertex 2 from (2, 1, -1) to (4, 2, -2).
        ScaleClump(clump, 2);
        EXPECT_FLOAT_EQ(frame->modelling.pos.x, 2);
        EXPECT_FLOAT_EQ(frame->modelling.pos.z, 6);
        EXPECT_FLOAT_EQ(atomic->geometry->morphTarget[0].verts[2].x, 4);
        EXPECT_FLOAT_EQ(atomic->geometry->morphTarget[0].verts[2].z, -2);

        // Hiding swaps the atomic's render callback for one that just returns the atomic. Passing
        // null to SetClumpRenderCallback puts the engine's default back, which is how a clump is
        // shown again.
        HideClump(clump);
        EXPECT_NE(atomic->renderCallBack, VpAtomicDefaultRenderCallback);
        EXPECT_EQ(atomic->renderCallBack(atomic), atomic) << "draws nothing";
        SetClumpRenderCallback(clump, nullptr);
        EXPECT_EQ(atomic->renderCallBack, VpAtomicDefaultRenderCallback);
        VpClumpDestroy(clump);
        // The test still holds the reference it got when creating the texture, so this comes in
        // addition to the one the material had.
        VxTextureDestroy(texture);
    });
}

// Hue is in degrees, saturation and value run from 0 to 1. In the last row the largest channel is
// 0.5 and the smallest 0.25, so v = 0.5 and s = 0.25 / 0.5 = 0.5.
TEST(ObjectUtilities, ColourConversionsAndStrings) {
    struct Case {
        float r, g, b, h, s, v;
    } cases[] = {
        {1, 0, 0, 0, 1, 1},
        {0, 1, 0, 120, 1, 1},
        {0, 0, 1, 240, 1, 1},
        {1, 0, 1, 300, 1, 1},
        {0.5f, 0.25f, 0.25f, 0, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        float h, s, v, r, g, b;
        EXPECT_FLOAT_EQ(RgbToHsv(c.r, c.g, c.b, &h, &s, &v), c.h);
        EXPECT_FLOAT_EQ(h, c.h);
        EXPECT_FLOAT_EQ(s, c.s);
        EXPECT_FLOAT_EQ(v, c.v);
        // The computed values go back in, not the table's, so this checks the round trip.
        HsvToRgb(h, s, v, &r, &g, &b);
        EXPECT_NEAR(r, c.r, 1e-6);
        EXPECT_NEAR(g, c.g, 1e-6);
        EXPECT_NEAR(b, c.b, 1e-6);
    }
    // Black has a largest channel of 0, which saturation cannot be divided by. Hue -1 marks it as
    // undefined, unlike the 0 given for a grey.
    float h, s, v;
    EXPECT_EQ(RgbToHsv(0, 0, 0, &h, &s, &v), -1);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(s, 0);
    // A grey has no hue: 0, not the quotient of nothing by nothing.
    EXPECT_EQ(RgbToHsv(0.5f, 0.5f, 0.5f, &h, &s, &v), 0);
    EXPECT_EQ(s, 0);
    EXPECT_FALSE(std::isnan(h));

    // The slot has to start as null or a string set earlier by ReplaceString. Ending on null
    // leaves the test nothing to free.
    char* slot = nullptr;
    ReplaceString(&slot, "first");
    EXPECT_STREQ(slot, "first");
    ReplaceString(&slot, "second");
    EXPECT_STREQ(slot, "second");
    ReplaceString(&slot, nullptr);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(IdentityValue(2.5f), 2.5f);
}

TEST(ObjectUtilities, AClumpFromAPacketWithoutResourcesStops) {
    WithFramework([] {
        // The packet has a name and an id but no resource attributes. The reference below points
        // into these bytes, so the buffer must outlive it.
        const mklevel::Bytes packet = mklevel::Packet().Create("Nothing").Id(3).Build();
        const auto& p = *reinterpret_cast<const VXS::CAttributePacket*>(packet.data());
        EXPECT_EQ(ClonePacketClump(p), nullptr);
        EXPECT_EQ(FindNthPacketResource(p, "vxID_CLUMP", 0), nullptr);
        EXPECT_EQ(FindClumpResourceByName("nothing"), nullptr);
        // The hook throws so that control comes back here from the fatal error. It is global and
        // has to be cleared again, or a later fatal error in another test would throw too.
        fatalErrorTestHook = [](int) { throw 1; };
        ps2::testing::StdoutCapture out;
        EXPECT_THROW(CreateClumpFromResource(p, nullptr), int);
        fatalErrorTestHook = nullptr;
        EXPECT_NE(out.Text().find("LINE: 727\n CAN'T FIND ATOMIC OR CLUMP IN THIS RESOURCE!"),
                  std::string::npos)
            << out.Text();
    });
}

}  // namespace

}  // namespace utils_test
