#include "MG/hooks/heroview.h"

namespace VXS::heroview {

namespace {
const HeroViewHooks* heroViewHooks = nullptr;
void* heroShooter = nullptr;
}  // namespace

void SetHeroShooter(void* hero) { heroShooter = hero; }
void* HeroShooter() { return heroShooter; }

void SetHeroViewHooks(const HeroViewHooks* hooks) { heroViewHooks = hooks; }

bool HeroSniperScope() { return heroViewHooks && heroViewHooks->sniperScope && heroViewHooks->sniperScope(); }

bool HeroViewLine(VxV3d* from, VxV3d* to) {
    return heroViewHooks && heroViewHooks->viewLine && heroViewHooks->viewLine(from, to);
}

bool HeroMotion(VxV3d* position, VxV3d* velocity) {
    return heroViewHooks && heroViewHooks->motion && heroViewHooks->motion(position, velocity);
}

}  // namespace VXS::heroview
