#include "MG/hooks/heroview.h"

#include "plcore/vxtypes.h"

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

void HeroFramePosition(VxV3d* out) {
    if (heroViewHooks && heroViewHooks->framePosition)
        heroViewHooks->framePosition(out);
    else
        *out = VxV3d{0, 0, 0};
}

bool HeroAimPoint(int32_t index, VxV3d* out) {
    return heroViewHooks && heroViewHooks->aimPoint && heroViewHooks->aimPoint(index, out);
}

void HeroVibrateLargeMotor(int32_t port, int32_t slot, uint32_t strength, float seconds) {
    if (heroViewHooks && heroViewHooks->vibrateLarge)
        heroViewHooks->vibrateLarge(port, slot, strength, seconds);
}

}  // namespace VXS::heroview
