// Pieces of the framework that start-up reaches but that are not built yet:
// each does what its callers rely on and nothing more. The game hooks come
// with this header for the code that includes it.
#pragma once

#include "MG/hooks/hooks.h"

namespace standin {

// The hero looks through a sniper scope (there is no hero yet).
bool HeroSniperScope();

}  // namespace standin
