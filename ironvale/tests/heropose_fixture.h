// The hero's pose on the level tool's hero: its clump and 235 slots loaded
// from "heroanim", a stand-in hero record and a stand-in weapon that sits on
// the right-hand gun bone.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "animblend/animblend.h"
#include "animblend/heroanimtable.h"
#include "animblend/heropose.h"
#include "animcat.h"
#include "catfile/catfile.h"
#include "engineres.h"
#include "framework_run.h"
#include "herores.h"
#include "maths/mgmaths.h"
#include "plugin/hanim/vphanim.h"
#include "resource_load.h"
#include "vpclump.h"

namespace heropose_fixture {

using namespace VXS::MG;

inline const std::map<std::string, mklevel::Bytes>& HeroResources() {
    static const std::map<std::string, mklevel::Bytes> made = [] {
        std::map<std::string, mklevel::Bytes> m;
        std::string error;
        EXPECT_TRUE(mklevel::WriteEngineResources({"texdict", "hero", "heroanim"}, m, error)) << error;
        return m;
    }();
    return made;
}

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

struct HeroRig {
    VpClump* clump = nullptr;
    std::unique_ptr<AnimBlender> blender;
    StandInWeapon weapon;
    HeroPoseHero hero;
};

// The body runs inside the framework with the hero's blender and rig made.
inline void WithHero(const std::function<void(HeroRig&)>& body) {
    const auto& made = HeroResources();
    WithFramework([&] {
        ASSERT_NE(LoadBytes("TXD", "vxID_TEXDICTIONARY", made.at("texdict")), nullptr);
        auto* clump = static_cast<VpClump*>(LoadBytes("hero", "vxID_CLUMP", made.at("hero")));
        ASSERT_NE(clump, nullptr);
        ASSERT_NE(LoadBytes("heroanim", "ANIM_CAT", made.at("heroanim")), nullptr);
        {
            HeroRig r;
            r.clump = clump;
            r.blender = std::make_unique<AnimBlender>(kHeroAnimRows, clump);
            r.blender->SetAnimCatalogue("heroanim", kAnimCatFullName);
            for (const HeroAnimRow& row : HeroAnimTable) r.blender->LoadSlot(row.id, row.name, row.loop);
            r.weapon.blender = r.blender.get();
            r.hero.animBlender = r.blender.get();
            r.hero.heldWeapon = &r.weapon;
            HeroPoseInit(&r.hero);
            body(r);
        }
        FreeAllResources();
    });
}

// The first row that matches, or -1.
inline int FindRow(const std::function<bool(const HeroAnimRow&)>& match) {
    for (const HeroAnimRow& row : HeroAnimTable)
        if (match(row)) return row.id;
    return -1;
}

// The row playing alone, `seconds` in.
inline void Settle(HeroRig& r, int row, float seconds) {
    r.blender->SwitchTo(row);
    r.blender->Update(nullptr, nullptr, kBlendDuration + 0.01f);
    r.blender->SetTimeFraction(0);
    r.blender->Update(nullptr, nullptr, seconds);
    ASSERT_FALSE(r.blender->IsBlending());
}

// The pass's first three steps: the blended pose, the weapon placed, the
// capture.
inline void Capture(HeroRig& r) {
    r.blender->Update(nullptr, nullptr, 0);
    if (r.hero.heldWeapon) r.hero.heldWeapon->PlaceOnGunBone();
    HeroPoseCapture(&r.hero);
}

inline void ExpectNear(const VxV3d& a, const VxV3d& b, float tolerance, const std::string& what) {
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

// The angle of a unit quaternion's turn, 0 to pi.
inline float QuatAngle(const VtQuat& q) {
    const float w = std::fabs(q.real) > 1 ? 1.0f : std::fabs(q.real);
    return 2 * std::acos(w);
}

}  // namespace heropose_fixture
