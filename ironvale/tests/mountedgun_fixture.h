// Mounted guns for tests: a gun on a post (its yaw part under the root's
// first child, one pitch part with the muzzle 4 ahead and the spinning
// barrel) and a post without the yaw part, as the level tool describes
// them; the gun's attribute packet and the gun made from it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "attribute_packets.h"
#include "classfactory.h"
#include "fysx_resources.h"
#include "collworld.h"
#include "mklevel.h"
#include "resource_load.h"
#include "weapons/stationaryweapon.h"

namespace mountedgun_fixture {

inline constexpr const char* kGunModelsText =
    "clump gun\n"
    "  box -1 0 -1 1 2 1 box\n"
    "  proxybox 0 metal -1 0 -1 1 2 1\n"
    "  frame base 0 0 0\n"
    "  frame yaw 0 2 0 base\n"
    "  frame pitch 0 1 0 yaw\n"
    "  frame fire 0 0 4 pitch\n"
    "  frame minigunbarrel 0 0 2 pitch\n"
    "end\n"
    "clump post\n"
    "  box -1 0 -1 1 2 1 box\n"
    "  frame fire 0 1 4\n"
    "end\n";

// Made once per test program, before any framework runs.
inline const std::map<std::string, mklevel::Bytes>& GunModels() {
    static const std::map<std::string, mklevel::Bytes> made = [] {
        std::map<std::string, mklevel::Bytes> m;
        std::string error;
        EXPECT_TRUE(mklevel::WriteDescribedResources(kGunModelsText, m, error)) << error;
        return m;
    }();
    return made;
}

// Inside a running framework: "gun" and "post" loaded as clump resources.
inline void LoadGunModels() {
    for (const char* name : {"gun", "post"})
        ASSERT_NE(LoadBytes(name, "vxID_CLUMP", GunModels().at(name)), nullptr);
}

// The gun's settings: kind 0 (the minigun) or 1, yaw limits -60 to 60
// about a base of 0, pitch -10 to 20, the user 8 behind, top spin 10 gained
// 1 a tick.
inline mklevel::Packet& GunSettings(mklevel::Packet& p, int32_t kind) {
    return p.Word(1, uint32_t(kind))
        .Word(2, Real(0))
        .Word(3, Real(0))
        .Word(4, Real(20))
        .Word(5, Real(-10))
        .Word(6, Real(-60))
        .Word(7, Real(60))
        .Word(8, Real(-8))
        .Word(12, Real(10))
        .Word(13, Real(1))
        .Word(14, Real(2))
        .Word(15, Real(0.8f));
}

// A gun of the model `model` with those settings.
inline mklevel::Packet GunPacket(const char* model = "gun", int32_t kind = 0) {
    mklevel::Packet p;
    p.Scope("CSystemCommands").String(0, model).Scope("CStationaryWeapon");
    return GunSettings(p, kind);
}

// The same gun placed at `at`, answering soldiers who ask by `query`.
inline mklevel::Packet GunPacketAt(VxV3d at, const char* query, int32_t kind = 1) {
    mklevel::Packet p;
    p.Scope("CSystemCommands")
        .String(0, "gun")
        .Command(1, fysxtest::MatrixBytes(fysxtest::MatrixAt(at)))
        .Scope("CStationaryWeapon")
        .String(0, query);
    return GunSettings(p, kind);
}

inline VXS::MG::Weapons::CStationaryWeapon* MakeGun(const mklevel::Packet& packet) {
    const auto bytes = packet.Build();
    auto* gun = dynamic_cast<VXS::MG::Weapons::CStationaryWeapon*>(
        VXS::CClassFactory::Create("CStationaryWeapon", AsPacket(bytes)));
    EXPECT_NE(gun, nullptr);
    if (gun) gun->HandleAttributes(AsPacket(bytes));
    return gun;
}

}  // namespace mountedgun_fixture
