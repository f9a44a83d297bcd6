#include "bullet/impacteffects.h"

namespace VXS::MG::Bullet {

namespace {
uint32_t RandState = 1;
}

bool ImpactCanPlaceDecal(const VxV3d*) { return false; }
void ImpactAddDecal(const VxV3d*, const VxV3d*, int32_t, const VxMatrix*) {}
void ImpactMakeBulletHole(const VxV3d*, const VxV3d*, uint32_t) {}
void ImpactSpawnPuff(const VxV3d*) {}

int32_t GameRand() {
    RandState = RandState * 1103515245u + 12345u;
    return int32_t(RandState & 0x7FFFFFFFu);
}

}  // namespace VXS::MG::Bullet
