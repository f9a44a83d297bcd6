// A hero made from the level tool's hero resources inside a running
// framework, for the hero's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "classfactory.h"
#include "engineres.h"
#include "framework_run.h"
#include "fysx_objects.h"
#include "hero/hero.h"
#include "hero_resources.h"
#include "mklevel.h"
#include "resource_load.h"
#include "weapon_fixture.h"

namespace hero_fixture {

// Loads the hero's clump and catalogues into the running framework.
inline void LoadHeroResources() {
    const Made& made = HeroResources();
    ASSERT_NE(LoadBytes("TXD", "vxID_TEXDICTIONARY", made.at("texdict")), nullptr);
    ASSERT_NE(LoadBytes("hero", "vxID_CLUMP", made.at("hero")), nullptr);
    ASSERT_NE(LoadBytes("heroanim", "ANIM_CAT", made.at("heroanim")), nullptr);
    ASSERT_NE(LoadBytes("heromsganim", "TEXT", made.at("heromsganim")), nullptr);
}

// The framework with the hero's resources loaded (made before the
// framework starts: the level tool runs an engine of its own) and a physics
// manager, which the hero's collision proxy joins as a level's would.
inline void WithHeroFramework(const std::function<void()>& body) {
    HeroResources();
    weapon_fixture::WeaponModels();
    WithFramework([&] {
        LoadHeroResources();
        weapon_fixture::GunModels guns;
        fysxtest::ManagerScope physics;
        body();
    });
}

inline const VXS::CAttributePacket& AsPacket(const mklevel::Bytes& bytes) {
    return *reinterpret_cast<const VXS::CAttributePacket*>(bytes.data());
}

// The creation packet of a hero on the "hero" clump, with `extra` hero
// commands appended by the caller through `build`.
inline mklevel::Packet HeroPacket() {
    return mklevel::Packet().Create("hero").Scope("CSystemCommands").String(0, "hero");
}

// A hero made by the class factory from `packet` (attributes handled).
inline VXS::hero::hero* MakeHero(const mklevel::Packet& packet = HeroPacket()) {
    const mklevel::Bytes bytes = packet.Build();
    auto* handler = VXS::CClassFactory::Create("hero", AsPacket(bytes));
    return handler ? static_cast<VXS::hero::hero*>(handler) : nullptr;
}

inline uint32_t FloatWord(float f) {
    uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

}  // namespace hero_fixture
