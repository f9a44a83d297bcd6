// Meshes for the glass tests: a clump on a frame of its own with one atomic
// whose geometry holds the given triangles (with texture coordinates and a
// coloured material, or without either), destroyed with the clump. The
// collision world made current for a test body is fysx_world.h's scope.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fysx/surfaces.h"
#include "fysx/worldcollision.h"
#include "fysx_world.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vxframe.h"
#include "vxtexture.h"

namespace fysxtest {

struct MeshOptions {
    bool texCoords = true;
    bool material = true;
    VxRGBA colour{255, 255, 255, 255};
};

class MeshClump {
public:
    explicit MeshClump(const std::vector<Triangle>& triangles, const MeshOptions& o = {}) {
        clump = VpClumpCreate();
        VpClumpSetFrame(clump, VxFrameCreate());
        atomic = VpAtomicCreate();
        const auto n = VxInt32(triangles.size());
        VpGeometry* g = VpGeometryCreate(3 * n, n, o.texCoords ? vpGEOMETRYTEXTURED : 0);
        for (VxInt32 i = 0; i < n; ++i) {
            const VxV3d corners[3] = {triangles[i].a, triangles[i].b, triangles[i].c};
            for (int k = 0; k < 3; ++k) {
                g->morphTarget[0].verts[3 * i + k] = corners[k];
                if (o.texCoords) g->texCoords[0][3 * i + k] = {0.25f * float(k), 0.5f + 0.125f * float(k)};
            }
            g->triangles[i] = {{VxUInt16(3 * i), VxUInt16(3 * i + 1), VxUInt16(3 * i + 2)}, 0};
        }
        VpMorphTargetCalcBoundingSphere(&g->morphTarget[0], &g->morphTarget[0].boundingSphere);
        if (o.material) {
            VpMaterial* m = VpMaterialCreate();
            m->color = o.colour;
            VpMaterialListAppend(&g->matList, m);
            VpMaterialDestroy(m);
        }
        VpAtomicSetGeometry(atomic, g, 0);
        VpGeometryDestroy(g);
        VpAtomicSetFrame(atomic, VpClumpGetFrame(clump));
        VpClumpAddAtomic(clump, atomic);
        VxFrameGetLTM(VpClumpGetFrame(clump));
    }
    ~MeshClump() {
        if (clump) VpClumpDestroy(clump);
    }
    MeshClump(const MeshClump&) = delete;
    MeshClump& operator=(const MeshClump&) = delete;
    // Ownership passes to the caller.
    VpClump* Release() {
        VpClump* c = clump;
        clump = nullptr;
        return c;
    }

    VpClump* clump;
    VpAtomic* atomic;
};

}  // namespace fysxtest
