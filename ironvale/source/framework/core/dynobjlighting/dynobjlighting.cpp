#include "dynobjlighting.h"

#include <algorithm>
#include <iterator>

#include "error/fatalerror.h"
#include "event/gevent.h"
#include "plcore/vxplugin.h"
#include "pluginslots.h"
#include "ps2/addr.h"
#include "vpclump.h"
#include "vplight.h"
#include "vpworld.h"
#include "vxframe.h"

namespace {

struct LightingState {
    int collected;
    VpLight* lights[kDynObjMaxLights];
    VxRGBAReal saved[kDynObjMaxLights];
    int excludedCount;
    VpLight* excluded[kDynObjMaxLights];
    float intensities[kDynObjIntensities];
    GEventId boxOn, boxOff, boxOffAll;
} state;

bool Contains(VpLight* const* list, int count, VpLight* light) {
    return std::find(list, list + count, light) != list + count;
}

void EventIds() {
    if (state.boxOn) return;
    state.boxOn = GameEventIdFromName("LightBoxMsgOn");
    state.boxOff = GameEventIdFromName("LightBoxMsgOff");
    state.boxOffAll = GameEventIdFromName("LightBoxOffAll");
}

bool LightsAtomics(VpLight* light) { return light->object.object.flags & vpLIGHTLIGHTATOMICS; }

// Removes entry `i` of a list, the last taking its place.
void RemoveAt(VpLight** list, VxRGBAReal* colours, int& count, int i) {
    --count;
    list[i] = list[count];
    if (colours) colours[i] = colours[count];
}

}  // namespace

float& LightWeight(VpLight* light) { return *VxPluginData<float>(light, lightWeightOffset); }

bool DynObjLightingOpen() {
    state = LightingState{};
    std::fill(std::begin(state.intensities), std::end(state.intensities), 1.0f);
    return true;
}

void DynObjLightingCollectLights(VpWorld* world) {
    state.collected = 0;
    if (world) {
        VpWorldEachLight(
            world,
            [](VpLight* light, void*) -> VpLight* {
                if (!LightsAtomics(light) || Contains(state.excluded, state.excludedCount, light) ||
                    Contains(state.lights, state.collected, light))
                    return light;
                if (state.collected == kDynObjMaxLights)
                    FatalError("framework/core/dynobjlighting/dunobjlighting", 156, "Increase Max Lights");
                state.saved[state.collected] = light->color;
                state.lights[state.collected++] = light;
                return light;
            },
            nullptr);
    }
    EventIds();
    SendGameEvent(state.boxOffAll, nullptr);
}

void DynObjLightingExcludeLight(VpLight* light) {
    if (Contains(state.excluded, state.excludedCount, light)) return;
    if (state.excludedCount == kDynObjMaxLights)
        FatalError("framework/core/dynobjlighting/dunobjlighting", 193, "Increase Max Lights");
    state.excluded[state.excludedCount++] = light;
}

void DynObjLightingIncludeLight(VpLight* light) {
    for (int i = 0; i < state.excludedCount; ++i)
        if (state.excluded[i] == light) return RemoveAt(state.excluded, nullptr, state.excludedCount, i);
}

void DynObjLightingClearExclusions() { state.excludedCount = 0; }

void DynObjLightingSetIntensity(int index, float value) {
    if (index >= 0 && index < kDynObjIntensities) state.intensities[index] = value;
}

void DynObjLightingMakeData(DynObjLightingData& data, int index, VpAtomicRenderCallback renderCallback) {
    data.intensity = index >= 0 && index < kDynObjIntensities ? state.intensities[index] : 1.0f;
    data.renderCallback = renderCallback;
}

void DynObjLightingAttachClump(VpClump* clump, DynObjLightingData* data) {
    VpClumpEachAtomic(
        clump,
        [](VpAtomic* atomic, void*) {
            return VpAtomicSetRenderCallback(atomic, DynObjLightingRenderCallback);
        },
        nullptr);
    *VxPluginData<uint32_t>(clump, clumpLightingOffset) = data ? ToAddr(data) : 0;
}

VpAtomic* DynObjLightingRenderCallback(VpAtomic* atomic) {
    const uint32_t address = atomic->clump ? *VxPluginData<uint32_t>(atomic->clump, clumpLightingOffset) : 0;
    if (!address)
        FatalError("framework/core/dynobjlighting/dunobjlighting", 56, "Invalid Plugin Data For Clump");
    const auto* data = FromAddr<DynObjLightingData>(address);
    EventIds();
    VxFrame* frame = VpClumpGetFrame(atomic->clump);
    VxV3d position = frame ? VxFrameGetLTM(frame)->pos : VxV3d{0, 0, 0};
    SendGameEvent(state.boxOn, &position);
    for (int i = 0; i < state.collected; ++i) {
        VpLight* light = state.lights[i];
        if (!LightsAtomics(light)) continue;
        const float factor = data->intensity * LightWeight(light);
        const VxRGBAReal& s = state.saved[i];
        const VxRGBAReal scaled{factor * s.red, factor * s.green, factor * s.blue, s.alpha};
        VpLightSetColor(light, &scaled);
    }
    VpAtomic* result = (data->renderCallback ? data->renderCallback : VpAtomicDefaultRenderCallback)(atomic);
    for (int i = 0; i < state.collected; ++i)
        if (LightsAtomics(state.lights[i])) VpLightSetColor(state.lights[i], &state.saved[i]);
    SendGameEvent(state.boxOff, &position);
    return result;
}

void DynObjLightingForgetLight(VpLight* light) {
    for (int i = state.collected - 1; i >= 0; --i)
        if (state.lights[i] == light) RemoveAt(state.lights, state.saved, state.collected, i);
    DynObjLightingIncludeLight(light);
}

int DynObjLightingCollectedCount() { return state.collected; }
