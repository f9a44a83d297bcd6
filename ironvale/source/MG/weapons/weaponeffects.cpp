#include "weapons/weaponeffects.h"

EffectColour TracerStartColours[kTracerColourCount] = {
    {255, 255, 255, 255}, {255, 192, 192, 255}, {255, 192, 168, 255}, {255, 192, 0, 255}};
EffectColour TracerEndColours[kTracerColourCount] = {
    {255, 182, 16, 255}, {255, 128, 16, 255}, {255, 64, 0, 255}, {255, 0, 0, 255}};
EffectColour MuzzleFlashColour{250, 229, 160, 200};
VxTexture* MuzzleFlashTexture = nullptr;
VxTexture* TracerTexture = nullptr;
VxTexture* NozzleFlashTexture = nullptr;

void FireSmoke(const VxV3d*, const VxV3d*, const VXS::MG::Weapons::CWeapon*, float, float) {}
void FireDriftingSmoke(const VxV3d*, const VxV3d*, const VXS::MG::Weapons::CWeapon*, float, float) {}
void FireRocketSpurt(const VxV3d*, const VxV3d*, const VXS::MG::Weapons::CWeapon*, float, float) {}
void QueueTracerSegment(const VxV3d*, const VxV3d*, int32_t, int32_t, float) {}
bool RocketTrailSpurt(const VxMatrix*) { return false; }
int32_t QueueMuzzleFlash(const VxV3d*, const VxMatrix*, float) { return 1; }
int32_t RocketLaunchFlash(const VxV3d*, const VxMatrix*, float) { return 0; }
void SpawnGunSmoke(const VxV3d*, const VxV3d*) {}
uint32_t UpdateGunSmoke(Particle*) { return 0; }
void FlushWeaponEffects() {}
void DrawMuzzleFlash(const VxV3d*, const VxMatrix*) {}
void DrawTracer(const VxV3d*, const VxV3d*, int32_t, float) {}
int32_t QueuedMuzzleFlashCount() { return 0; }
int32_t QueuedTracerCount() { return 0; }
const MuzzleFlashRecord* QueuedMuzzleFlashes() { return nullptr; }
const TracerRecord* QueuedTracers() { return nullptr; }
