// The shared bullet system and the bullet tests of a character. This build
// flies no bullets: the system is a flag, and a ray is traced at once.
#pragma once

#include <cstdint>

#include "plcore/vxtypes.h"

struct BulletEvent;

namespace VXS::fysx {
class ColProxyClump;
}

// Creates the shared bullet system when it does not exist yet.
void CreateBulletSystem();
bool BulletSystemExists();
