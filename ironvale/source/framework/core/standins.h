// Pieces of the framework that start-up reaches but that are not built yet:
// each does what its callers rely on and nothing more (no lighting or game
// code runs).
#pragma once

#include <cstdint>

#include "MG/hooks/hooks.h"

namespace standin {

bool Vt2dAnimOpen();
void Vt2dAnimClose();

}  // namespace standin
