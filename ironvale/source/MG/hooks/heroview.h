// What the one hero shows the game's modules that sit below it: the pad
// shapes the sticks for the sniper zoom, the particles are seen along the
// hero's view line. The hero fills the hooks in while it exists; without a
// hero every question has its no-hero answer.
#pragma once

#include <cstdint>

struct VxV3d;

namespace VXS::heroview {

struct HeroViewHooks {
    bool (*sniperScope)();                     // the sniper zoom is on
    bool (*viewLine)(VxV3d* from, VxV3d* to);  // the camera's eye and look-at point
    // The hero clump's published frame position.
    void (*framePosition)(VxV3d* out);
    // One of the four aim points (0 the spine); false when there is none.
    bool (*aimPoint)(int32_t index, VxV3d* out);
    // Runs the controller's large motor (strength 0 to 255) for a while.
    void (*vibrateLarge)(int32_t port, int32_t slot, uint32_t strength, float seconds);
};

// The hero's hooks; null when the hero goes.
void SetHeroViewHooks(const HeroViewHooks* hooks);

// The hero looks through its sniper scope (without a hero: never).
bool HeroSniperScope();
// The hero's view line; false (and nothing written) without a hero.
bool HeroViewLine(VxV3d* from, VxV3d* to);

// The hero's published position; the zero vector without a hero.
void HeroFramePosition(VxV3d* out);
// The hero's aim point `index` (0 the spine); false (nothing written)
// without a hero or without that point.
bool HeroAimPoint(int32_t index, VxV3d* out);
// The hero's controller's large motor; nothing without a hero.
void HeroVibrateLargeMotor(int32_t port, int32_t slot, uint32_t strength, float seconds);

// The hero as the shooter of its bullets; null without a hero.
void SetHeroShooter(void* hero);
void* HeroShooter();

}  // namespace VXS::heroview
