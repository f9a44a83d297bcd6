// "CFlashbang": the white-out and the ear ring of a flash-bang going off
// near the hero. On "Flashbang_Boom" (the blast position) it works out how
// hard the flash hits from the distance and the way the head faces, starts
// the screen scatter and fades its full-screen texture out; after a short
// delay a looping ring plays at the hero while the other sounds are ducked
// and the volume of new sounds climbs back over the ring's duration.
//
// Scope "CFlashbang" (after "Hud" and "HudIcon"): 0 str ring sound; 1 f32
// ring duration (seconds).
#pragma once

#include <cstdint>

#include "audiotoolkit.h"
#include "hud.h"

namespace VXS::MG::HUD {

class CFlashbang : public HudIcon {
public:
    static constexpr float kFarthestSquared = 62500.0f;  // 250 units
    static constexpr float kFullSquared = 400.0f;        // 20 units
    static constexpr float kRingDelay = 0.14f;
    static constexpr float kStartVolumeScale = 0.2f;
    static constexpr int kRingProperty = 3;

    CFlashbang();
    ~CFlashbang() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    void HandleEvent(GEventId id, void* data) override;

    // A blast at `blast`, the hero at `hero` with its head facing `facing`
    // (null: unknown) and `blocked` the line from its head to the blast;
    // true when a white-out starts.
    bool Blast(const VxV3d& blast, const VxV3d& hero, const VxV3d* facing, bool blocked);

    GEventId boomEvent = 0;
    float ringTimeLeft = 0.0f;
    float ringDuration = 0.0f;
    float flashTimeLeft = 0.0f;
    float flashDuration = 2.0f;
    float intensity = 1.0f;
    float hold = 0.8f;
    uint32_t restorePending = 0;
    float savedVolumeScale = 1.0f;
    float currentVolumeScale = 1.0f;
    float startVolumeScale = kStartVolumeScale;
    float ringVolume = 0.0f;
    uint32_t ringPending = 0;
    float ringDelay = 0.0f;
    float scaleStep = 0.0f;
    int32_t ringSound = -1;
    SoundHandle* ringHandle = nullptr;
    float distanceSquared = 0.0f;

private:
    void WhiteOutTick(float dt);
    void RingTick(float dt);
    void StartRing(float dt);
    void StopRing();
};

}  // namespace VXS::MG::HUD
