// The patch pipe: a patch clump read back from a stream draws on it, VU1
// tessellating its patch.
#include <gtest/gtest.h>

#include <vector>

#include "objdevice.h"
#include "ps2worldfixture.h"
#include "ps2worldsupport.h"
#include "vpclump.h"
#include "vpmaterial.h"
#include "vppatch.h"
#include "vppdspatch.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "worldtestsupport.h"

using namespace skytest;

namespace ps2patch_test {
namespace {

// Builds a patch mesh, puts it in a clump, sends the clump through a stream and draws the copy
// that comes back. The mesh outlives that trip: one fixture holds both it and the read clump, and
// frees them together. The test first checks which pipeline the read atomic carries, then samples
// the picture inside the projected square, at its centre and just outside each side.
constexpr VxReal kDepth = 10.0f;
constexpr VxRGBA kColour{200, 120, 40, 255};

// One bicubic patch over the square [-1, 1]^2 of its frame, its middle
// four control points raised by `raise` towards the camera.
VpPatchMesh *squarePatch(VxReal raise)
{
    VpPatchMesh *mesh = VpPatchMeshCreate(1, 0, 16, vpPATCHMESHPOSITIONS | vpPATCHMESHPRELIGHTS);
    if (mesh == nullptr) {
        return nullptr;
    }
    VpQuadPatch p;
    for (VxInt32 k = 0; k < 16; k++) {
        // Row and column of point k in a 4 x 4 grid, so the middle points are k = 5, 6, 9 and 10.
        // Point 5 has r = 1, c = 1 and lands at (-1/3, -1/3, -raise); the twelve border points
        // stay at z = 0.
        const VxInt32 r = k / 4, c = k % 4;
        const bool middle = r >= 1 && r <= 2 && c >= 1 && c <= 2;
        mesh->positions[k] = {-1 + 2 * VxReal(c) / 3, -1 + 2 * VxReal(r) / 3,
                              middle ? -raise : 0.0f};
        mesh->preLightColors[k] = kColour;
        p.cpIndices[k] = k;
    }
    p.matIndex = 0;
    VpPatchMeshSetQuadPatch(mesh, 0, &p);
    VpMaterial *material = VpMaterialCreate();
    VpMaterialListAppend(&mesh->matList, material);
    // The list keeps its own hold on the material, so this gives up just the creator's.
    VpMaterialDestroy(material);
    VpPatchMeshLock(mesh, vpPATCHMESHLOCKALL);
    VpPatchMeshUnlock(mesh);
    return mesh;
}

// A square patch raised by `raise`, the clump of its atomic at depth
// kDepth written and read back, and the read atomic.
struct ReadBackPatch {
    VpPatchMesh *mesh = nullptr;
    VpClump *clump = nullptr;
    VpAtomic *atomic = nullptr;
    explicit ReadBackPatch(VxReal raise) : mesh(squarePatch(raise))
    {
        // Leaves atomic null, which the test asserts on before drawing.
        if (mesh == nullptr) {
            return;
        }
        VpClump *written = VpClumpCreate();
        VxFrame *frame = VxFrameCreate();
        const VxV3d at{0, 0, kDepth};
        // Clump and atomic share this one frame, so the depth is set once for both.
        VxFrameTranslate(frame, &at, vxCOMBINEREPLACE);
        VpClumpSetFrame(written, frame);
        VpAtomic *a = VpAtomicCreate();
        VpAtomicSetFrame(a, frame);
        VpPatchAtomicSetMesh(a, mesh);
        VpClumpAddAtomic(written, a);
        std::vector<VxUInt8> bytes = vxtest::written(
            [&](VxStream *s) { EXPECT_EQ(VpClumpStreamWrite(written, s), written); });
        // Destroyed before the read, so what is drawn can come only from the bytes.
        VpClumpDestroy(written);
        // The first 12 bytes are the clump's chunk header; the read function starts after it.
        clump = vxtest::readBytes<VpClump *>(std::vector<VxUInt8>(bytes.begin() + 12, bytes.end()),
                                             VpClumpStreamRead);
        if (clump != nullptr) {
            // The callback overwrites its target at each visit, which is enough here as one atomic
            // was added.
            VpClumpEachAtomic(
                clump,
                [](VpAtomic *read, void *d) {
                    *static_cast<VpAtomic **>(d) = read;
                    return read;
                },
                &atomic);
        }
    }
    ~ReadBackPatch()
    {
        // The clump goes before the mesh its atomic was made from.
        if (clump != nullptr) {
            VpClumpDestroy(clump);
        }
        if (mesh != nullptr) {
            VpPatchMeshDestroy(mesh);
        }
    }
    // A copy would destroy the same clump and mesh twice.
    ReadBackPatch(const ReadBackPatch &) = delete;
    ReadBackPatch &operator=(const ReadBackPatch &) = delete;
};

} // namespace

// Read back, the patch atomic is on pipe 0x11015; drawn with its middle
// raised it covers the square of its corner points and nothing beyond.
TEST(PatchPipe, ReadBackClumpCoversItsSquare)
{
    OnPs2World(
        [] {
            // Without this, a missing pipe would let the pipeline comparison below pass as null
            // against null.
            ASSERT_NE(VpPdsPipeById(vpPDSPATCHATOMICPIPE), nullptr);
            WorldView scene;
            // The middle points come to depth 10 - 1.5 = 8.5. There x / z is (1/3) / 8.5, about
            // 0.039, against 0.1 at the corners, so the bulge stays inside the square's outline.
            ReadBackPatch patch(1.5f);
            ASSERT_NE(patch.atomic, nullptr);
            EXPECT_EQ(patch.atomic->pipeline, VpPdsPipeById(vpPDSPATCHATOMICPIPE));
            const ps2::gs::Picture &p = DrawCameraFrame(
                scene.cam.camera, [&] { EXPECT_EQ(VpClumpRender(patch.clump), patch.clump); });
            float x0, y0, x1, y1;
            // The corner at +1 gives the smaller pixel coordinates. If the order were reversed the
            // loops below would not run and missing would stay 0, hence the two assertions.
            scene.project({1, 1, kDepth}, &x0, &y0);
            scene.project({-1, -1, kDepth}, &x1, &y1);
            ASSERT_LT(x0, x1);
            ASSERT_LT(y0, y1);
            int missing = 0;
            // Samples every third pixel, starting one pixel in to keep off the edges.
            for (float y = y0 + 1; y <= y1 - 1; y += 3) {
                for (float x = x0 + 1; x <= x1 - 1; x += 3) {
                    const VxRGBA c = pixel(p, x, y);
                    // Adds 1 for a pixel whose red, green and blue all equal the background's;
                    // alpha is not compared.
                    missing += c.red == kBackground.red && c.green == kBackground.green &&
                               c.blue == kBackground.blue;
                }
            }
            EXPECT_EQ(missing, 0) << "pixels of the square left undrawn";
            expectNear(pixel(p, 0.5f * (x0 + x1), 0.5f * (y0 + y1)), kColour, 2);
            // Four pixels out from the middle of each side, where the background must match
            // exactly.
            for (auto [x, y] : std::vector<std::pair<float, float>>{{x0 - 4, 0.5f * (y0 + y1)},
                                                                    {x1 + 4, 0.5f * (y0 + y1)},
                                                                    {0.5f * (x0 + x1), y0 - 4},
                                                                    {0.5f * (x0 + x1), y1 + 4}}) {
                SCOPED_TRACE(testing::Message() << "outside " << x << ", " << y);
                expectNear(pixel(p, x, y), kBackground, 0);
            }
        },
        8 << 20, true);
}

} // namespace ps2patch_test
