// The surface materials and flags by name. The game's surface list and
// collision worlds read them; the level tool writes a surface word from
// them (the low 16 bits of the material name's CRC-32, and flag i as
// 1 << i).
#pragma once

namespace VXS::fysx {

inline constexpr int kMaterialCount = 9;
inline constexpr const char* kMaterialNames[kMaterialCount] = {
    "default_surface", "stone", "metal", "wood", "dirt", "grass", "water", "plastic", "plaster",
};

inline constexpr int kSurfaceFlagCount = 15;
inline constexpr const char* kFlagNames[kSurfaceFlagCount] = {
    "NoShoot",       "NoCameraCollide", "OnlyCameraCollide", "Shadowed1", "Shadowed2",
    "Shadowed3",     "Shadowed4",       "NotWalkable",       "SeeThru",   "ShotRicochet",
    "ShotRefracted", "ShotPassThru",    "Vaultable",         "NoCover",   "NoDecal",
};

}  // namespace VXS::fysx
