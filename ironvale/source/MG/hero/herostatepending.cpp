// Placeholders of the hero's parts that are not built yet: each does the
// least its callers need (a state only chooses the next state). The file
// that builds one of these removes its placeholder here.
#include "gamehooks.h"
#include "hero/hero.h"
#include "vxssystem.h"

namespace VXS::hero {

// Weapon actions, aim input and zoom.
VxMatrix* HeroScopeAim(hero*, VxMatrix*, float, float) { return nullptr; }

}  // namespace VXS::hero
