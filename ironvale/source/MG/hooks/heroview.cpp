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

float HeroAimAccuracy() {
    return heroViewHooks && heroViewHooks->aimAccuracy ? heroViewHooks->aimAccuracy() : 1.0f;
}

bool HeroHeadFacing(VxV3d* out) {
    return heroViewHooks && heroViewHooks->headFacing && heroViewHooks->headFacing(out);
}

bool HeroAimPoint(int index, VxV3d* out) {
    return heroViewHooks && heroViewHooks->aimPoint && heroViewHooks->aimPoint(index, out);
}

bool HeroPosition(VxV3d* out) {
    return heroViewHooks && heroViewHooks->position && heroViewHooks->position(out);
}

void HeroSetInvulnerable(uint32_t on) {
    if (heroViewHooks && heroViewHooks->setInvulnerable) heroViewHooks->setInvulnerable(on);
}

}  // namespace VXS::heroview
