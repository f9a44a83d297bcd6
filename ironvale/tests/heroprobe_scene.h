// A level for the hero's probe tests: a physics manager, a collision world
// built from triangles given in a probe frame's local coordinates (with
// optional surface words), optional static object faces, and the frames
// the cases run in: an axis-aligned one and one turned and moved.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fysx_objects.h"
#include "fysx_world.h"
#include "hero/heroprobe.h"
#include "maths/mgmaths.h"

namespace herotest {

// A "SURFACE" word as a level holds it: the flags over the low half of the
// hash of the material's name (material 0: no name).
inline uint32_t SurfaceWord(uint16_t material, uint16_t flags) {
    static const char* const names[] = {"",      "stone", "metal",   "wood",   "dirt",
                                        "grass", "water", "plastic", "plaster"};
    const uint32_t hash = material == 0 ? 0 : Crc32String(names[material]) & 0xFFFFu;
    return uint32_t(flags) << 16 | hash;
}

inline const std::vector<VxMatrix>& ProbeFrames() {
    static const std::vector<VxMatrix> frames = {fysxtest::HeadingFrame(0, {0, 0, 0}),
                                                 fysxtest::HeadingFrame(1.0471976f, {3, 1.5f, -2})};
    return frames;
}

inline VxV3d Rot(const VxMatrix& f, const VxV3d& l) {
    return {l.x * f.right.x + l.y * f.up.x + l.z * f.at.x, l.x * f.right.y + l.y * f.up.y + l.z * f.at.y,
            l.x * f.right.z + l.y * f.up.z + l.z * f.at.z};
}

inline void ExpectNearV(const VxV3d& a, const VxV3d& b, float tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

class ProbeScene {
public:
    // `local` and `objectFaces` are in the local coordinates of `frame`. An
    // empty `local` list makes no collision world at all.
    ProbeScene(const VxMatrix& frame, const std::vector<fysxtest::Triangle>& local,
               const std::vector<uint32_t>& surfaces = {},
               std::vector<fysxtest::TriangleObject::Face> objectFaces = {}) {
        if (!local.empty()) {
            world = std::make_unique<fysxtest::TestWorld>(fysxtest::Placed(frame, local), surfaces);
            EXPECT_TRUE(world->ok);
            scope = std::make_unique<fysxtest::CollisionWorldScope>(*world);
        }
        if (!objectFaces.empty()) {
            for (auto& f : objectFaces) {
                f.a = fysxtest::FramePoint(frame, f.a);
                f.b = fysxtest::FramePoint(frame, f.b);
                f.c = fysxtest::FramePoint(frame, f.c);
            }
            object = std::make_unique<fysxtest::TriangleObject>(std::move(objectFaces));
        }
    }

    fysxtest::ManagerScope manager;
    std::unique_ptr<fysxtest::TestWorld> world;
    std::unique_ptr<fysxtest::CollisionWorldScope> scope;
    std::unique_ptr<fysxtest::TriangleObject> object;
};

}  // namespace herotest
