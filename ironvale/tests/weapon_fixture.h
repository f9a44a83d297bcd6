// Weapon models for tests: a rifle with its art frames, a shell casing
// with a rigid body and a rocket, as the level tool describes them; and a
// scope that gives the gun records a model while a framework runs.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "bullet/bulletsystem.h"
#include "collworld.h"
#include "mklevel.h"
#include "resource_load.h"
#include "weapons/weapons.h"

namespace weapon_fixture {

// The rifle points along +z: held at its origin, bullets leave 3 ahead,
// shells fly out of its side.
constexpr float kMuzzleAhead = 3.0f;
constexpr float kAccuracyFloor = 0.5f;
inline constexpr const char* kWeaponModelsText =
    "clump rifle\n"
    "  box -0.2 -0.2 -0.5 0.2 0.2 3 box\n"
    "  frame handhold 0 0 0\n"
    "  frame fire 0 0 3\n"
    "  frame shellout 0.3 0.2 1\n"
    "end\n"
    "clump shell\n"
    "  box -0.05 -0.05 -0.15 0.05 0.05 0.15 box\n"
    "  simplex \"0 2 0 0 -0.15 0 0 0.15\"\n"
    "end\n"
    "clump rocket\n"
    "  box -0.3 -0.3 -1 0.3 0.3 1 box\n"
    "end\n";

using Made = std::map<std::string, mklevel::Bytes>;

// Made once per test program, before any framework runs (the level tool
// brings an engine of its own up).
inline const Made& WeaponModels() {
    static const Made made = [] {
        Made m;
        std::string error;
        EXPECT_TRUE(mklevel::WriteDescribedResources(kWeaponModelsText, m, error)) << error;
        return m;
    }();
    return made;
}

// Inside a running framework: "rifle", "shell" and "rocket" loaded as clump
// resources, and the rifle the model of guns 0 to 12 until the scope ends,
// when the bullet system a hero made goes too.
class GunModels {
public:
    GunModels() {
        const Made& made = WeaponModels();
        rifle = static_cast<VpClump*>(LoadBytes("rifle", "vxID_CLUMP", made.at("rifle")));
        shell = static_cast<VpClump*>(LoadBytes("shell", "vxID_CLUMP", made.at("shell")));
        rocket = static_cast<VpClump*>(LoadBytes("rocket", "vxID_CLUMP", made.at("rocket")));
        EXPECT_NE(rifle, nullptr);
        // The guns' accuracy falls to half at most (the record's default
        // floor of 100 is a level's to set).
        for (int32_t id = 0; id <= VXS::MG::Weapons::kLastGunId; ++id) {
            VXS::MG::Weapons::GetWeaponProperties(id)->model = rifle;
            VXS::MG::Weapons::GetWeaponProperties(id)->accuracyFloor = kAccuracyFloor;
        }
    }
    ~GunModels() {
        // The level unload would take the level's bullet system.
        delete VXS::MG::Bullet::GetBulletSystem();
        for (int32_t id = 0; id < VXS::MG::Weapons::kWeaponCount; ++id) {
            VXS::MG::Weapons::CWeapon* w = VXS::MG::Weapons::GetWeaponProperties(id);
            VXS::MG::Weapons::FreeShells(w);
            w->model = nullptr;
            w->projectileModel = nullptr;
            w->accuracyFloor = 100.0f;
        }
    }
    GunModels(const GunModels&) = delete;
    GunModels& operator=(const GunModels&) = delete;

    VpClump* rifle = nullptr;
    VpClump* shell = nullptr;
    VpClump* rocket = nullptr;
};

}  // namespace weapon_fixture
