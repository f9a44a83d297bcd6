// The HUD's textures for the sample levels: the font atlases "falpha" and
// "fpunc" rendered with FreeType from the HUD font face at build time, the
// 2 x 2 button sheet "PSX_Butn", the weapon panel's layers and icons, the
// crosshairs, the bar, pip and slide-bar pieces, a word glow and a white
// full-screen texture.
#pragma once

struct VxTexDictionary;

#include <string>

namespace mklevel {

// Adds the HUD's textures to `d`; false with a message when one cannot be
// made (the font face missing or unreadable).
bool AddHudTextures(VxTexDictionary* d, std::string* error);

}  // namespace mklevel
