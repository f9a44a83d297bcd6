// The attribute ids of the "weapons" entity: ids 0 to 5 are global, then
// one block of ids per weapon, each id of a block setting one kind of
// value. The level tool writes the ids from weapon and kind, the game reads
// them back; both use this table.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

namespace VXS::MG::Weapons {

// What an attribute id of the weapons entity sets.
enum class WeaponAttr : uint8_t {
    None,
    FireRate,
    ImpactForce,
    BulletSpeed,
    Rumble,
    AccuracyLoss,
    RecoilKick,
    Shake,
    AccuracyFloor,
    ScopeStart,
    ScopeLimit,
    ScopeFactor,
    Kind11,
    ClipSize,
    FireSound,
    LoopSound,
    SoundNear,
    SoundFar,
    Kind17,
    Ignored,
    Model,
    Pellets,
    PelletSpread,
    Drag,
    ShellModel,
    ShellCount,
    ShellSpeed,
    ShellSpeedSpread,
    ShellSpin,
    Damage,
    Kind27,
    Falloff,
    Kind29,
    Range,
    ProjectileModel,
    Thrust,
    GrenadeSpin,
    GrenadeBody,
    FuseTime,
    ShellBounce,
    Count,
};

// The kinds' names as level descriptions spell them, in enum order.
inline constexpr std::string_view kWeaponAttrNames[] = {
    "None",          "FireRate",     "ImpactForce",     "BulletSpeed",
    "Rumble",        "AccuracyLoss", "RecoilKick",      "Shake",
    "AccuracyFloor", "ScopeStart",   "ScopeLimit",      "ScopeFactor",
    "Kind11",        "ClipSize",     "FireSound",       "LoopSound",
    "SoundNear",     "SoundFar",     "Kind17",          "Ignored",
    "Model",         "Pellets",      "PelletSpread",    "Drag",
    "ShellModel",    "ShellCount",   "ShellSpeed",      "ShellSpeedSpread",
    "ShellSpin",     "Damage",       "Kind27",          "Falloff",
    "Kind29",        "Range",        "ProjectileModel", "Thrust",
    "GrenadeSpin",   "GrenadeBody",  "FuseTime",        "ShellBounce",
};
static_assert(std::size(kWeaponAttrNames) == size_t(WeaponAttr::Count));

// Entry n is the first attribute id of weapon n's block; the last ends the
// table.
constexpr int32_t kWeaponBlockCount = 18;
inline constexpr int32_t kWeaponBlockStarts[kWeaponBlockCount] = {
    6, 39, 70, 101, 132, 163, 194, 228, 253, 284, 315, 346, 376, 406, 414, 423, 431, 0x7FFF};
constexpr int32_t kLastWeaponAttributeId = 438;

// The ordinary gun layout, by offset from a block's first id.
inline constexpr WeaponAttr kGunLayout[31] = {
    WeaponAttr::FireRate,         WeaponAttr::ImpactForce, WeaponAttr::BulletSpeed, WeaponAttr::Rumble,
    WeaponAttr::AccuracyLoss,     WeaponAttr::RecoilKick,  WeaponAttr::Shake,       WeaponAttr::AccuracyFloor,
    WeaponAttr::ScopeStart,       WeaponAttr::ScopeLimit,  WeaponAttr::ScopeFactor, WeaponAttr::Kind11,
    WeaponAttr::ClipSize,         WeaponAttr::FireSound,   WeaponAttr::LoopSound,   WeaponAttr::SoundNear,
    WeaponAttr::SoundFar,         WeaponAttr::Kind17,      WeaponAttr::Ignored,     WeaponAttr::Model,
    WeaponAttr::Pellets,          WeaponAttr::ShellModel,  WeaponAttr::ShellCount,  WeaponAttr::ShellSpeed,
    WeaponAttr::ShellSpeedSpread, WeaponAttr::ShellSpin,   WeaponAttr::Damage,      WeaponAttr::Kind27,
    WeaponAttr::Falloff,          WeaponAttr::Kind29,      WeaponAttr::Range,
};

inline constexpr WeaponAttr kGrenadeLayout[9] = {
    WeaponAttr::BulletSpeed, WeaponAttr::Model,    WeaponAttr::GrenadeSpin,
    WeaponAttr::Damage,      WeaponAttr::Kind27,   WeaponAttr::Falloff,
    WeaponAttr::GrenadeBody, WeaponAttr::FuseTime, WeaponAttr::ShellBounce,
};

// The number of ids in weapon d's block (0 to 16).
constexpr int32_t WeaponBlockLength(int32_t d) {
    return d == 16 ? kLastWeaponAttributeId + 1 - kWeaponBlockStarts[16]
                   : kWeaponBlockStarts[d + 1] - kWeaponBlockStarts[d];
}

// The kind at offset k of weapon d's block (k below its length).
constexpr WeaponAttr WeaponAttrInBlock(int32_t d, int32_t k) {
    switch (d) {
    case 0:  // pellet spread and drag after the pellets
        if (k <= 20) return kGunLayout[k];
        if (k == 21) return WeaponAttr::PelletSpread;
        if (k == 22) return WeaponAttr::Drag;
        return kGunLayout[k - 2];
    case 6:  // projectile model, thrust and drag after the shell spin
        if (k <= 25) return kGunLayout[k];
        if (k == 26) return WeaponAttr::ProjectileModel;
        if (k == 27) return WeaponAttr::Thrust;
        if (k == 28) return WeaponAttr::Drag;
        return kGunLayout[k - 3];
    case 7:  // no rumble, accuracy loss or recoil; no pellets or shells
        if (k <= 2) return kGunLayout[k];
        if (k <= 16) return kGunLayout[k + 3];
        if (k == 17) return WeaponAttr::ProjectileModel;
        if (k == 18) return WeaponAttr::Thrust;
        if (k == 19) return WeaponAttr::Drag;
        return kGunLayout[k + 6];
    case 11:
    case 12:  // no ignored id
        return k <= 17 ? kGunLayout[k] : kGunLayout[k + 1];
    case 13:
    case 14:
    case 15:
    case 16: return kGrenadeLayout[k];
    default: return kGunLayout[k];
    }
}

// The attribute id that sets `kind` of weapon `weapon`; -1 when its block
// has none.
constexpr int32_t WeaponAttributeId(int32_t weapon, WeaponAttr kind) {
    if (weapon < 0 || weapon > 16 || kind == WeaponAttr::Ignored) return -1;
    for (int32_t k = 0; k < WeaponBlockLength(weapon); ++k)
        if (WeaponAttrInBlock(weapon, k) == kind) return kWeaponBlockStarts[weapon] + k;
    return -1;
}
static_assert(WeaponAttributeId(0, WeaponAttr::Kind29) == 37);
static_assert(WeaponAttributeId(6, WeaponAttr::ProjectileModel) == 220);
static_assert(WeaponAttributeId(14, WeaponAttr::ShellBounce) == 422);
static_assert(WeaponAttributeId(11, WeaponAttr::Model) == 364);

// The kind a description names; None for an unknown name.
constexpr WeaponAttr WeaponAttrByName(std::string_view name) {
    for (size_t i = 1; i < size_t(WeaponAttr::Count); ++i)
        if (kWeaponAttrNames[i] == name) return WeaponAttr(i);
    return WeaponAttr::None;
}

}  // namespace VXS::MG::Weapons
