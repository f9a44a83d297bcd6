// What the one hero shows the game's modules that sit below it: the pad
// shapes the sticks for the sniper zoom, the particles are seen along the
// hero's view line. The hero fills the hooks in while it exists; without a
// hero every question has its no-hero answer.
#pragma once

#include <cstdint>

struct VxV3d;

namespace VXS::heroview {

struct HeroViewHooks {
    bool (*sniperScope)() = nullptr;                     // the sniper zoom is on
    bool (*viewLine)(VxV3d* from, VxV3d* to) = nullptr;  // the camera's eye and look-at point
    float (*aimAccuracy)() = nullptr;                    // the held weapon's accuracy factor (1 best)
    bool (*headFacing)(VxV3d* out) = nullptr;            // the head's unit at-vector
    bool (*aimPoint)(int index, VxV3d* out) = nullptr;   // a body point (1 the head)
    bool (*position)(VxV3d* out) = nullptr;              // the published frame position
    void (*setInvulnerable)(uint32_t on) = nullptr;      // the menu's invulnerability option
    // The hero's published frame position and its velocity.
    bool (*motion)(VxV3d* position, VxV3d* velocity) = nullptr;
    // Runs the controller's large motor (strength 0 to 255) for a while.
    void (*vibrateLarge)(int32_t port, int32_t slot, uint32_t strength, float seconds) = nullptr;
};

// The hero's hooks; null when the hero goes.
void SetHeroViewHooks(const HeroViewHooks* hooks);

// The hero looks through its sniper scope (without a hero: never).
bool HeroSniperScope();
// The hero's view line; false (and nothing written) without a hero.
bool HeroViewLine(VxV3d* from, VxV3d* to);
// The hero's position and velocity; false (and nothing written) without a
// hero.
bool HeroMotion(VxV3d* position, VxV3d* velocity);

// What the HUD reads of the hero; without a hero: accuracy 1, and false
// with nothing written.
float HeroAimAccuracy();
bool HeroHeadFacing(VxV3d* out);
// The hero's aim point `index` (0 the spine, 1 the head); false (nothing
// written) without a hero or without that point.
bool HeroAimPoint(int index, VxV3d* out);
bool HeroPosition(VxV3d* out);
// Sets the hero's invulnerability flag (nothing without a hero).
void HeroSetInvulnerable(uint32_t on);

// The hero's published position; the zero vector without a hero.
void HeroFramePosition(VxV3d* out);
// The hero's controller's large motor; nothing without a hero.
void HeroVibrateLargeMotor(int32_t port, int32_t slot, uint32_t strength, float seconds);

// The hero as the shooter of its bullets; null without a hero.
void SetHeroShooter(void* hero);
void* HeroShooter();

}  // namespace VXS::heroview
