// Stand-ins for the framework pieces start-up reaches before they exist.
#include "standins.h"

namespace standin {

// The hero looks through no sniper scope (there is no hero yet).
bool HeroSniperScope() { return false; }

}  // namespace standin
