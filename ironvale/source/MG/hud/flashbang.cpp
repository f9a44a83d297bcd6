/*
 * Turns a flash-bang blast into a fading full-screen texture and a ringing sound, both timed in
 * running ticks. The boom event goes through Blast, which sets up the flash and marks a ring as
 * pending; the tick message then drives WhiteOutTick and RingTick, which count down what Blast
 * set. Flash and ring are separate: a blast behind the hero or behind a wall gives the ring alone.
 * The volume scale is lowered for the ring, so a ring has to end through StopRing, which puts the
 * scale back.
 */
#include "flashbang.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "MG/hooks/heroview.h"
#include "classfactory.h"
#include "fysx/worldcollision.h"
#include "soundapi.h"
#include "vxs_utils/screenefx.h"
#include "vxssystem.h"

namespace VXS::MG::HUD {

namespace atm = AudioToolkitManager;

namespace {

CAttributeHandler* CreateFlashbang(const CAttributePacket&) { return new CFlashbang; }
const CClassRegistrar registerFlashbang("CFlashbang", CreateFlashbang);

constexpr uint32_t kSceneBlockMask = 4;
constexpr float kRestoreStep = 0.05f;

}  // namespace

CFlashbang::CFlashbang() {
    // The grenades' ids are those of their names: the flash-bang's own is
    // all this element needs.
    boomEvent = GameEventIdFromName("Flashbang_Boom");
    SubscribeGameEvent(this, boomEvent);
    // Hidden until a blast, since HudIcon::Render draws whenever visible is set.
    visible = 0;
}

CFlashbang::~CFlashbang() {
    UnsubscribeGameEvent(this, boomEvent);
    // A ring still playing stops, and the sounds get their volumes back.
    if (ringHandle) StopRing();
    if (restorePending) atm::RestoreAllSoundVolumes(1.0f);
}

void CFlashbang::HandleAttributes(const CAttributePacket& packet) {
    HudIcon::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "CFlashbang"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.DataSize() == 0) continue;
        if (c.GetCommandId() == 0) {
            const char* name = c.GetString();
            if (name && name[0] != '\0' && !HudIsNone(name)) ringSound = atm::FindSoundByName(name);
        } else if (c.GetCommandId() == 1) {
            ringDuration = HudCommandReal(c);
        }
    }
}

// A distance that is not a number fails the range test too. A false result can still leave a ring
// pending, because the ring is set before the facing and blocked tests.
bool CFlashbang::Blast(const VxV3d& blast, const VxV3d& hero, const VxV3d* facing, bool blocked) {
    VxV3d d{blast.x - hero.x, blast.y - hero.y, blast.z - hero.z};
    distanceSquared = d.x * d.x + d.y * d.y + d.z * d.z;
    if (!(distanceSquared <= kFarthestSquared)) return false;
    float strength = 1.0f;
    // Past 20 units the strength is the cosine between facing and the direction to the blast,
    // given a facing of unit length. Closer in it stays 1, which also keeps a zero distance out of
    // the division.
    if (distanceSquared > kFullSquared && facing) {
        const float n = std::sqrt(distanceSquared);
        strength = (d.x * facing->x + d.y * facing->y + d.z * facing->z) / n;
    }
    ringPending = 1;
    ringDelay = kRingDelay;
    if (strength < 0.2f || blocked) return false;
    intensity = std::min(strength, 1.0f);
    // Strength 0.5 gives hold 0.9 and a 3 second flash: WhiteOutTick keeps the level at 0.5 for
    // the first 0.3 s, then lets it fall over the remaining 2.7 s.
    hold = 1.0f - 0.2f * intensity;
    flashDuration = flashTimeLeft = intensity * 2.0f + 2.0f;
    ScreenEfxStartScatter(flashDuration);
    visible = 1;
    return true;
}

void CFlashbang::HandleEvent(GEventId id, void* data) {
    if (id != 0 && id == boomEvent) {
        VxV3d hero{};
        if (!data || !heroview::HeroPosition(&hero)) return;
        VxV3d blast;
        std::memcpy(&blast, data, sizeof(float) * 3);
        VxV3d facing{};
        const bool hasFacing = heroview::HeroHeadFacing(&facing);
        // Only a flash the hero would see is tested against the scene.
        bool blocked = false;
        VxV3d head{};
        const float dx = blast.x - hero.x, dy = blast.y - hero.y, dz = blast.z - hero.z;
        if (dx * dx + dy * dy + dz * dz <= kFarthestSquared && heroview::HeroAimPoint(1, &head))
            blocked = fysx::LineBlockedByScene(&head, &blast, kSceneBlockMask) != 0;
        if (!Blast(blast, hero, hasFacing ? &facing : nullptr, blocked)) return;
    }
    Hud::HandleEvent(id, data);
}

void CFlashbang::WhiteOutTick(float dt) {
    if (!visible) return;
    const float span = hold * flashDuration;
    const float f = span > 0.0f ? flashTimeLeft / span : 0.0f;
    const float level = f < 1.0f ? intensity * f : intensity;
    alpha = uint8_t(int(level * 255.0f));
    flashTimeLeft -= dt;
    if (alpha == 0 || flashTimeLeft < 0.0f) {
        alpha = 0;
        visible = 0;
    }
}

void CFlashbang::StopRing() {
    Sound::Stop(ringHandle);
    atm::SetSoundVolumeScale(savedVolumeScale);
    ringTimeLeft = 0.0f;
    ringHandle = nullptr;
}

void CFlashbang::StartRing(float dt) {
    // An old ring must end first: StopRing puts back the scale it saved, so the scale saved below
    // is not the ducked one.
    if (ringHandle) StopRing();
    ringTimeLeft = ringDuration;
    ringDelay = 0.0f;
    ringPending = 0;
    const float q = std::min(distanceSquared / kFarthestSquared, 1.0f);
    // Falls with the squared distance: at 125 units q is 0.25 and the volume 0.775, at 250 units
    // it is 0.1.
    ringVolume = std::min((1.0f - q) * 0.9f + 0.1f, 1.0f);
    // Without a ring to hear (no sound, or no time to ring) nothing is
    // ducked and the volume scale stays as it is.
    if (ringSound < 0 || !(ringDuration > 0.0f)) return;
    VxV3d hero{};
    heroview::HeroPosition(&hero);
    ringHandle = Sound::PlayByIndexWithProperty(ringSound, &hero, kRingProperty, 1, ringVolume);
    if (!ringHandle) return;
    atm::FadeAllSounds(0.2f, 1.0f);
    restorePending = 1;
    currentVolumeScale = startVolumeScale;
    savedVolumeScale = atm::SetSoundVolumeScale(startVolumeScale);
    // The step for one tick: from 0.2 to a saved 1.0 over 4 s at 0.02 s a tick is 0.004.
    scaleStep = (savedVolumeScale - startVolumeScale) / ringDuration * dt;
}

void CFlashbang::RingTick(float dt) {
    // Repeated on each tick until the call reports that it is done, whether or not the ring still
    // plays.
    if (restorePending && atm::RestoreAllSoundVolumes(kRestoreStep)) restorePending = 0;
    if (ringHandle) {
        ringTimeLeft -= dt;
        VxV3d hero{};
        if (heroview::HeroPosition(&hero)) Sound::SetPosition(ringHandle, &hero);
        currentVolumeScale += scaleStep;
        atm::SetSoundVolumeScale(currentVolumeScale);
        atm::SetSoundVolume(ringHandle, std::max(ringVolume * ringTimeLeft / ringDuration, 0.01f));
        if (ringTimeLeft <= 0.0f) StopRing();
    }
    if (ringPending) {
        if (ringDelay <= 0.0f)
            StartRing(dt);
        else
            ringDelay -= dt;
    }
}

void CFlashbang::HandleEvents(const CMsg& msg) {
    if (msg.id != nullptr && msg.id == iMsgRunningTick.node) {
        WhiteOutTick(frameTime);
        RingTick(frameTime);
    }
    Hud::HandleEvents(msg);
}

}  // namespace VXS::MG::HUD
