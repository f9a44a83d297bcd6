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
#include "heropose_standin.h"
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
