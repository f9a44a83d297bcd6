// What the one hero shows the game's modules that sit below it: the pad
// shapes the sticks for the sniper zoom, the particles are seen along the
// hero's view line. The hero fills the hooks in while it exists; without a
// hero every question has its no-hero answer.
#pragma once

struct VxV3d;

namespace VXS::heroview {

struct HeroViewHooks {
    bool (*sniperScope)();                     // the sniper zoom is on
    bool (*viewLine)(VxV3d* from, VxV3d* to);  // the camera's eye and look-at point
    // The hero's published frame position and its velocity.
    bool (*motion)(VxV3d* position, VxV3d* velocity) = nullptr;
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

// The hero as the shooter of its bullets; null without a hero.
void SetHeroShooter(void* hero);
void* HeroShooter();

}  // namespace VXS::heroview
