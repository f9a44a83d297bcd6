// Lighting of moving objects: the world's lights that light atomics are
// collected at level start with their colours; each atomic of an attached
// clump renders with those colours scaled by the clump's intensity and
// each light's light-box weight, and restored afterwards.
#pragma once

#include <cstdint>

struct VpAtomic;
struct VpClump;
struct VpLight;
struct VpWorld;

using VpAtomicRenderCallback = VpAtomic* (*)(VpAtomic*);

struct DynObjLightingData {
    float intensity;
    VpAtomicRenderCallback renderCallback;  // null: the engine's own
};

constexpr int kDynObjMaxLights = 50;
constexpr int kDynObjIntensities = 5;

bool DynObjLightingOpen();
void DynObjLightingCollectLights(VpWorld* world);
void DynObjLightingExcludeLight(VpLight* light);
void DynObjLightingIncludeLight(VpLight* light);
void DynObjLightingClearExclusions();
void DynObjLightingSetIntensity(int index, float value);
void DynObjLightingMakeData(DynObjLightingData& data, int index, VpAtomicRenderCallback renderCallback);
void DynObjLightingAttachClump(VpClump* clump, DynObjLightingData* data);
VpAtomic* DynObjLightingRenderCallback(VpAtomic* atomic);
// A light that goes leaves the collected and the excluded lights.
void DynObjLightingForgetLight(VpLight* light);
int DynObjLightingCollectedCount();
float& LightWeight(VpLight* light);
