// Small collision worlds for the physics tests: one atomic sector holding
// the given triangles, with the engine's collision tree built over them and
// optional "SURFACE" user data, destroyed with the world. The benchmarks
// build theirs with it too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "plcore/vxmemory.h"
#include "vpcollis.h"
#include "vpusrdat.h"
#include "vpworld.h"

namespace fysxtest {

struct Triangle {
    VxV3d a, b, c;
};

// A horizontal quad (two triangles, facing up) at height y over
// [x0, x1] x [z0, z1].
inline std::vector<Triangle> Floor(float y, float x0, float x1, float z0, float z1) {
    return {{{x0, y, z0}, {x0, y, z1}, {x1, y, z0}}, {{x1, y, z0}, {x0, y, z1}, {x1, y, z1}}};
}

// An upright quad at z, over [x0, x1] x [y0, y1], facing -z.
inline std::vector<Triangle> WallZ(float z, float x0, float x1, float y0, float y1) {
    return {{{x0, y0, z}, {x0, y1, z}, {x1, y0, z}}, {{x1, y0, z}, {x0, y1, z}, {x1, y1, z}}};
}

// The same triangles facing the other way.
inline std::vector<Triangle> Flipped(std::vector<Triangle> t) {
    for (Triangle& x : t) std::swap(x.b, x.c);
    return t;
}

inline std::vector<Triangle> operator+(std::vector<Triangle> a, const std::vector<Triangle>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class TestWorld {
public:
    // `surfaces`, when not empty, is the "SURFACE" word of each triangle.
    explicit TestWorld(const std::vector<Triangle>& triangles, const std::vector<uint32_t>& surfaces = {}) {
        VxBBox box{{-1, -1, -1}, {1, 1, 1}};
        bool first = true;
        for (const Triangle& t : triangles) {
            for (const VxV3d& v : {t.a, t.b, t.c}) {
                if (first) box = {v, v};
                first = false;
                box.sup = {std::max(box.sup.x, v.x), std::max(box.sup.y, v.y), std::max(box.sup.z, v.z)};
                box.inf = {std::min(box.inf.x, v.x), std::min(box.inf.y, v.y), std::min(box.inf.z, v.z)};
            }
        }
        box.sup = {box.sup.x + 1, box.sup.y + 1, box.sup.z + 1};
        box.inf = {box.inf.x - 1, box.inf.y - 1, box.inf.z - 1};
        world = VpWorldCreate(&box);
        if (!world) return;
        sector = reinterpret_cast<VpWorldSector*>(world->rootSector);
        const size_t n = triangles.size();
        sector->numVertices = VxUInt16(3 * n);
        sector->numTriangles = VxUInt16(n);
        sector->vertices = static_cast<VxV3d*>(_vxMalloc(sizeof(VxV3d) * 3 * n));
        sector->triangles = static_cast<VpSectorTriangle*>(_vxMalloc(sizeof(VpSectorTriangle) * n));
        for (size_t i = 0; i < n; ++i) {
            sector->vertices[3 * i] = triangles[i].a;
            sector->vertices[3 * i + 1] = triangles[i].b;
            sector->vertices[3 * i + 2] = triangles[i].c;
            const auto k = VxUInt16(3 * i);
            sector->triangles[i] = {0, {k, VxUInt16(k + 1), VxUInt16(k + 2)}};
        }
        sector->boundingBox = box;
        sector->tightBoundingBox = box;
        _vpWorldSetSectorBoxes(world);
        ok = VpCollisionWorldBuildData(world) == world;
        if (!surfaces.empty()) {
            const VxInt32 slot =
                VpUserDataSectorAddArray(sector, "SURFACE", vpUSERDATAINT, VxInt32(surfaces.size()));
            if (slot < 0) {
                ok = false;
                return;
            }
            VpUserDataArray* array = VpUserDataSectorGetArray(sector, slot);
            for (size_t i = 0; i < surfaces.size(); ++i)
                VpUserDataArraySetInt(array, VxInt32(i), static_cast<VxInt32>(surfaces[i]));
        }
    }
    ~TestWorld() {
        if (world) VpWorldDestroy(world);
    }
    TestWorld(const TestWorld&) = delete;
    TestWorld& operator=(const TestWorld&) = delete;

    // The "SURFACE" word of triangle i as the world holds it now.
    uint32_t SurfaceWord(int i) const {
        for (VxInt32 k = 0; k < VpUserDataSectorCountArrays(sector); ++k) {
            VpUserDataArray* a = VpUserDataSectorGetArray(sector, k);
            if (a && std::strcmp(a->name, "SURFACE") == 0) return uint32_t(VpUserDataArrayGetInt(a, i));
        }
        return 0;
    }

    VpWorld* world = nullptr;
    VpWorldSector* sector = nullptr;
    bool ok = false;  // the world, its tree and its surface words were made
};

}  // namespace fysxtest
