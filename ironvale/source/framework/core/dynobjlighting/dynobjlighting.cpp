/*
 * Scales the colours of a world's lights around the rendering of each atomic and then puts them
 * back. Collecting takes a snapshot of lights and colours into one shared state; attaching stores
 * the address of a clump's lighting data in its plugin slot and routes its atomics through the
 * render callback here. That callback reads the slot, recolours the collected lights, calls the
 * real render callback and restores the snapshot. The plugin slots must be registered first, and
 * exclusions made before collecting to have an effect.
 */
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

// `lights` and `saved` run in parallel: entry i of one belongs to entry i of the other, and only
// the first `collected` entries count.
struct LightingState {
    int collected;
    VpLight* lights[kDynObjMaxLights];
    VxRGBAReal saved[kDynObjMaxLights];
    int excludedCount;
    VpLight* excluded[kDynObjMaxLights];
    float intensities[kDynObjIntensities];
    GEventId boxOn, boxOff, boxOffAll;
} lighting;

bool Contains(VpLight* const* list, int count, VpLight* light) {
    return std::find(list, list + count, light) != list + count;
}

// Looks the ids up once, on first need; a zero `boxOn` means not yet done.
void EventIds() {
    if (lighting.boxOn) return;
    lighting.boxOn = GameEventIdFromName("LightBoxMsgOn");
    lighting.boxOff = GameEventIdFromName("LightBoxMsgOff");
    lighting.boxOffAll = GameEventIdFromName("LightBoxOffAll");
}

bool LightsAtomics(VpLight* light) { return light->object.object.flags & vpLIGHTLIGHTATOMICS; }

// Removes entry `i` of a list, the last taking its place.
void RemoveAt(VpLight** list, VxRGBAReal* colours, int& count, int i) {
    --count;
    list[i] = list[count];
    if (colours) colours[i] = colours[count];
}

}  // namespace

// A reference into the light's own plugin slot, so callers can set the weight through it.
float& LightWeight(VpLight* light) { return *VxPluginData<float>(light, lightWeightOffset); }

bool DynObjLightingOpen() {
    // Forgets collected lights, exclusions and event ids alike; the ids are looked up again when
    // next needed.
    lighting = LightingState{};
    std::fill(std::begin(lighting.intensities), std::end(lighting.intensities), 1.0f);
    return true;
}

// Replaces the previous collection but keeps the exclusions. A null world leaves the collection
// empty, and the event is still sent.
void DynObjLightingCollectLights(VpWorld* world) {
    lighting.collected = 0;
    if (world) {
        VpWorldEachLight(
            world,
            [](VpLight* light, void*) -> VpLight* {
                if (!LightsAtomics(light) || Contains(lighting.excluded, lighting.excludedCount, light) ||
                    Contains(lighting.lights, lighting.collected, light))
                    return light;
                if (lighting.collected == kDynObjMaxLights)
                    FatalError("framework/core/dynobjlighting/dunobjlighting", 156, "Increase Max Lights");
                // This is the colour every later render restores. A colour set on a collected
                // light afterwards is lost at the next attached atomic, until lights are collected
                // again.
                lighting.saved[lighting.collected] = light->color;
                lighting.lights[lighting.collected++] = light;
                return light;
            },
            nullptr);
    }
    EventIds();
    SendGameEvent(lighting.boxOffAll, nullptr);
}

void DynObjLightingExcludeLight(VpLight* light) {
    if (Contains(lighting.excluded, lighting.excludedCount, light)) return;
    if (lighting.excludedCount == kDynObjMaxLights)
        FatalError("framework/core/dynobjlighting/dunobjlighting", 193, "Increase Max Lights");
    lighting.excluded[lighting.excludedCount++] = light;
}

void DynObjLightingIncludeLight(VpLight* light) {
    for (int i = 0; i < lighting.excludedCount; ++i)
        if (lighting.excluded[i] == light)
            return RemoveAt(lighting.excluded, nullptr, lighting.excludedCount, i);
}

void DynObjLightingClearExclusions() { lighting.excludedCount = 0; }

void DynObjLightingSetIntensity(int index, float value) {
    if (index >= 0 && index < kDynObjIntensities) lighting.intensities[index] = value;
}

// Copies the intensity as it is now, so a later DynObjLightingSetIntensity does not reach data
// already made. An index outside 0 to 4 gives the neutral 1.0.
void DynObjLightingMakeData(DynObjLightingData& data, int index, VpAtomicRenderCallback renderCallback) {
    data.intensity = index >= 0 && index < kDynObjIntensities ? lighting.intensities[index] : 1.0f;
    data.renderCallback = renderCallback;
}

// Only the address is kept, so `data` must live as long as the clump renders. Null stores 0, which
// the render callback treats as fatal.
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
    // Sent before the weights are read below, so a receiver that changes a light's weight affects
    // this very atomic.
    SendGameEvent(lighting.boxOn, &position);
    for (int i = 0; i < lighting.collected; ++i) {
        VpLight* light = lighting.lights[i];
        if (!LightsAtomics(light)) continue;
        // Intensity 0.5 and weight 0.5 give 0.25, so a saved red of 0.8 renders as 0.2. Scaling
        // starts from the saved colour, so factors never build up from atomic to atomic; alpha is
        // left as it was.
        const float factor = data->intensity * LightWeight(light);
        const VxRGBAReal& s = lighting.saved[i];
        const VxRGBAReal scaled{factor * s.red, factor * s.green, factor * s.blue, s.alpha};
        VpLightSetColor(light, &scaled);
    }
    VpAtomic* result = (data->renderCallback ? data->renderCallback : VpAtomicDefaultRenderCallback)(atomic);
    for (int i = 0; i < lighting.collected; ++i)
        if (LightsAtomics(lighting.lights[i])) VpLightSetColor(lighting.lights[i], &lighting.saved[i]);
    SendGameEvent(lighting.boxOff, &position);
    return result;
}

void DynObjLightingForgetLight(VpLight* light) {
    // Runs backwards because RemoveAt moves the last entry into the gap, and that entry has
    // already been checked.
    for (int i = lighting.collected - 1; i >= 0; --i)
        if (lighting.lights[i] == light) RemoveAt(lighting.lights, lighting.saved, lighting.collected, i);
    DynObjLightingIncludeLight(light);
}

int DynObjLightingCollectedCount() { return lighting.collected; }
