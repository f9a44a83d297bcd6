/*
 * Forwards calls about the hero from lower modules through a registered table of function
 * pointers. Only the table's address is kept, so it must stay alive until it is replaced or set to
 * null. Each forwarder tests the table and then its own entry, so a partly filled table works. The
 * shooter pointer is held apart from the table: clearing one leaves the other.
 */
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

void HeroFramePosition(VxV3d* out) {
    // The zero vector also stands in when the position hook itself returns false, so a caller
    // can't tell that from a hero at the origin.
    if (!HeroPosition(out)) *out = VxV3d{0, 0, 0};
}

void HeroVibrateLargeMotor(int32_t port, int32_t slot, uint32_t strength, float seconds) {
    if (heroViewHooks && heroViewHooks->vibrateLarge)
        heroViewHooks->vibrateLarge(port, slot, strength, seconds);
}

}  // namespace VXS::heroview
