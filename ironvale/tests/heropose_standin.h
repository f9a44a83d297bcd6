// The stand-ins the hero's pose is driven with before the hero and its
// weapons exist: a weapon held by the hero's gun bone, and the row finder.
// Free of the test framework, so that the benchmark shares them.
#pragma once

#include <cstdint>
#include <functional>

#include "animblend/animblend.h"
#include "animblend/heroanimtable.h"
#include "animblend/heropose.h"
#include "maths/mgmaths.h"
#include "plugin/hanim/vphanim.h"

namespace heropose_fixture {

using namespace VXS::MG;

// A weapon held by the gun bone: at its first placement its fire point
// sits `barrel` ahead of the bone and `side` to its left with the world's axes (the hero faces +z),
// and from then on it keeps that place in the bone's frame. Its handhold
// lies `grip` behind the fire point along the line of fire and `drop`
// below it.
struct StandInWeapon : HeroPoseWeapon {
    AnimBlender* blender = nullptr;
    int gunJoint = kHeroGunRight;
    float barrel = 0.3f, side = 0.1f;
    bool hasHandhold = false;
    float grip = 0.25f, drop = 0.05f;
    bool held = false;
    PoseMatrix local{};  // the fire point in the gun bone's frame
    PoseMatrix fire{};
    VxV3d handhold{};
    uint32_t flags = 0;
    int placed = 0;
    float mountedYaw = 0;

    static float Dot(const VxV3d& a, const VxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    static VxV3d ToBone(const VxV3d& v, const VxMatrix& m) {
        return {Dot(v, m.right), Dot(v, m.up), Dot(v, m.at)};
    }
    static VxV3d FromBone(const VxV3d& v, const VxMatrix& m) {
        return {v.x * m.right.x + v.y * m.up.x + v.z * m.at.x, v.x * m.right.y + v.y * m.up.y + v.z * m.at.y,
                v.x * m.right.z + v.y * m.up.z + v.z * m.at.z};
    }

    void PlaceOnGunBone() override {
        ++placed;
        const VpHierarchy* h = blender->outputHierarchy;
        const int i = VpHierarchyIndexOfId(h, VxInt32(Crc32String(HeroJointTable[gunJoint].name)));
        const VxMatrix& m = h->matrices[i];
        if (!held) {
            held = true;
            local = PoseMatrix{ToBone({1, 0, 0}, m), ToBone({0, 1, 0}, m), ToBone({0, 0, 1}, m),
                               ToBone({side, 0, barrel}, m)};
        }
        const VxV3d offset = FromBone(local.pos, m);
        fire = PoseMatrix{FromBone(local.right, m),
                          FromBone(local.up, m),
                          FromBone(local.at, m),
                          {m.pos.x + offset.x, m.pos.y + offset.y, m.pos.z + offset.z}};
        handhold = {fire.pos.x - grip * fire.at.x - drop * fire.up.x,
                    fire.pos.y - grip * fire.at.y - drop * fire.up.y,
                    fire.pos.z - grip * fire.at.z - drop * fire.up.z};
    }
    PoseMatrix FireAimMatrix() override { return fire; }
    const VxV3d* HandholdPoint() override { return hasHandhold ? &handhold : nullptr; }
    const VxV3d* HandlePoint() override { return nullptr; }
    uint32_t SetFlags(uint32_t bits) override { return flags |= bits; }
    float MountedYaw() override { return mountedYaw; }
};

// The first row that matches, or -1.
inline int FindRow(const std::function<bool(const HeroAnimRow&)>& match) {
    for (const HeroAnimRow& row : HeroAnimTable)
        if (match(row)) return row.id;
    return -1;
}

}  // namespace heropose_fixture
