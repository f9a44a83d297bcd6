// The skin pipe: host time of a frame drawing one 64-bone skinned atomic of
// 2,000 triangles (bone matrices, their upload, VU1 and the GS); the
// hierarchy turns every frame, the instance is kept.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "plcore/vxengine.h"
#include "ps2/testing.h"
#include "ps2benchsupport.h"
#include "ps2worldsupport.h"
#include "skydma.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "plugin/hanim/vphanim.h"
#include "vpmaterial.h"
#include "vppds.h"
#include "vpskin.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxraster.h"

namespace {

// 50 x 20 quads along x, each column of vertices following one of 64 bones.
constexpr VxInt32 kQuadsX = 50, kQuadsY = 20, kBones = 64;

void BM_SkinnedAtomicFrame(benchmark::State &state)
{
    RunPs2WorldBench(state, [&](VxCamera *camera) {
        uint64_t frames = 0;

        const VxInt32 cols = kQuadsX + 1, rows = kQuadsY + 1, n = cols * rows;
        VpGeometry *g = VpGeometryCreate(n, 2 * kQuadsX * kQuadsY, vpGEOMETRYNORMALS | 0x40u);
        VpMaterial *material = VpMaterialCreate();
        std::vector<VxReal> weights(size_t(4 * n), 0.0f);
        std::vector<VxUInt32> indices(static_cast<size_t>(n));
        for (VxInt32 i = 0; i < n; i++) {
            const VxInt32 cx = i % cols, cy = i / cols;
            g->morphTarget[0].verts[i] = {VxReal(cx) * 0.2f - 5, VxReal(cy) * 0.2f - 2, 0};
            g->morphTarget[0].normals[i] = {0, 0, -1};
            if (g->preLitLum != nullptr) {
                g->preLitLum[i] = {0, 0, 0, 255};
            }
            weights[size_t(4 * i)] = 0.5f;
            weights[size_t(4 * i + 1)] = 0.5f;
            const VxUInt32 bone = VxUInt32(cx * kBones / cols);
            indices[size_t(i)] = bone | VxUInt32((bone + 1) % kBones) << 8;
        }
        VxInt32 t = 0;
        for (VxInt32 y = 0; y < kQuadsY; y++) {
            for (VxInt32 x = 0; x < kQuadsX; x++) {
                const VxUInt16 a = VxUInt16(y * cols + x), b = VxUInt16(a + 1),
                               c = VxUInt16(a + cols), d = VxUInt16(c + 1);
                VpGeometryTriangleSetVertexIndices(g, &g->triangles[t], a, b, c);
                VpGeometryTriangleSetMaterial(g, &g->triangles[t++], material);
                VpGeometryTriangleSetVertexIndices(g, &g->triangles[t], b, d, c);
                VpGeometryTriangleSetMaterial(g, &g->triangles[t++], material);
            }
        }
        VpMorphTargetCalcBoundingSphere(&g->morphTarget[0], &g->morphTarget[0].boundingSphere);
        VpGeometryBuildMeshes(g);
        std::vector<VxMatrix> inverse(kBones);
        std::vector<VxMatrix> nodes(kBones);
        for (VxInt32 i = 0; i < kBones; i++) {
            VxMatrixSetIdentity(&inverse[size_t(i)]);
            VxMatrixSetIdentity(&nodes[size_t(i)]);
        }
        VpSkinSetOnGeometry(
            g, VpSkinCreate(n, kBones, weights.data(), indices.data(), inverse.data()));
        VxFrame *frame = VxFrameCreate();
        const VxV3d at{0, 0, 10};
        VxFrameTranslate(frame, &at, vxCOMBINEREPLACE);
        VpAtomic *atomic = VpAtomicCreate();
        VpAtomicSetFrame(atomic, frame);
        VpAtomicSetGeometry(atomic, g, 0);
        VpGeometryDestroy(g);
        VpMaterialDestroy(material);
        VpSkinAtomicSetType(atomic, vpSKINTYPEGENERIC);
        VpHierarchy h{};
        h.flags = vpHANIMHIERARCHYLOCALSPACEMATRICES;
        h.numNodes = kBones;
        h.matrices = nodes.data();
        VpSkinSetAtomicHierarchy(atomic, &h);

        const VxRGBA background{0, 0, 64, 255};
        VxReal turn = 0;
        auto draw = [&] {
            for (VxMatrix &m : nodes) {
                m.pos.y = turn;
            }
            turn = turn > 1 ? 0 : turn + 0.01f;
            VxCameraBeginUpdate(camera);
            VxCameraClear(camera, const_cast<VxRGBA *>(&background), 3);
            atomic->renderCallBack(atomic);
            VxCameraEndUpdate(camera);
            VxCameraShowRaster(camera, nullptr, 0);
            _vxSkyDMAFlush();
        };
        draw(); // the instance is made once before timing
        for (auto _ : state) {
            draw();
            frames++;
        }
        _vxSkyDMAFlush();
        VpSkinSetAtomicHierarchy(atomic, nullptr);
        VpAtomicDestroy(atomic);
        VxFrameDestroy(frame);
        return frames;
    });
    state.counters["triangles"] = double(2 * kQuadsX * kQuadsY);
}
BENCHMARK(BM_SkinnedAtomicFrame)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
