// Small collision worlds for the physics tests: one atomic sector holding
// the given triangles, with the engine's collision tree built over them and
// optional "SURFACE" user data, destroyed with the world. The benchmarks
// build theirs with it too.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "fysx/surfaces.h"
#include "fysx/worldcollision.h"
#include "plcore/vxmatrix.h"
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

// The quad a-b-c-d as the triangles a-b-c and a-c-d: it faces along
// (b - a) x (c - a).
inline std::vector<Triangle> Quad(const VxV3d& a, const VxV3d& b, const VxV3d& c, const VxV3d& d) {
    return {{a, b, c}, {a, c, d}};
}

// An upright quad at x, over [z0, z1] x [y0, y1], facing -x.
inline std::vector<Triangle> WallX(float x, float z0, float z1, float y0, float y1) {
    return Quad({x, y0, z0}, {x, y0, z1}, {x, y1, z1}, {x, y1, z0});
}

// A closed box over [lo, hi] whose six faces face outward.
inline std::vector<Triangle> Block(const VxV3d& lo, const VxV3d& hi) {
    return WallZ(lo.z, lo.x, hi.x, lo.y, hi.y) + Flipped(WallZ(hi.z, lo.x, hi.x, lo.y, hi.y)) +
           WallX(lo.x, lo.z, hi.z, lo.y, hi.y) + Flipped(WallX(hi.x, lo.z, hi.z, lo.y, hi.y)) +
           Floor(hi.y, lo.x, hi.x, lo.z, hi.z) + Flipped(Floor(lo.y, lo.x, hi.x, lo.z, hi.z));
}

// A frame (rows right, up, at, pos) turned by `heading` about the vertical
// axis: it faces (sin h, 0, cos h).
inline VxMatrix HeadingFrame(float heading, const VxV3d& pos) {
    VxMatrix m{};
    const float s = std::sin(heading), c = std::cos(heading);
    m.right = {c, 0, -s};
    m.up = {0, 1, 0};
    m.at = {s, 0, c};
    m.pos = pos;
    return m;
}

// A point given in the local coordinates of `frame`, in world space.
inline VxV3d FramePoint(const VxMatrix& frame, const VxV3d& l) {
    return {frame.pos.x + l.x * frame.right.x + l.y * frame.up.x + l.z * frame.at.x,
            frame.pos.y + l.x * frame.right.y + l.y * frame.up.y + l.z * frame.at.y,
            frame.pos.z + l.x * frame.right.z + l.y * frame.up.z + l.z * frame.at.z};
}

// Triangles given in the local coordinates of `frame`, in world space.
inline std::vector<Triangle> Placed(const VxMatrix& frame, std::vector<Triangle> t) {
    for (Triangle& x : t) x = {FramePoint(frame, x.a), FramePoint(frame, x.b), FramePoint(frame, x.c)};
    return t;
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

// The test world as the level's collision world (its surface words
// processed) for the scope's life.
// With `mustBeMade`, a world that was not made whole fails the test.
struct CollisionWorldScope {
    explicit CollisionWorldScope(TestWorld& w, bool mustBeMade = false) {
        EXPECT_TRUE(w.ok || !mustBeMade);
        if (w.world) VXS::fysx::ProcessCollisionWorldSurfaces(w.world);
        VXS::fysx::CollisionWorld = w.world;
    }
    ~CollisionWorldScope() { VXS::fysx::CollisionWorld = nullptr; }
    CollisionWorldScope(const CollisionWorldScope&) = delete;
    CollisionWorldScope& operator=(const CollisionWorldScope&) = delete;
};

}  // namespace fysxtest
