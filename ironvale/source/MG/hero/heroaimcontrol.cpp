// The hero's aim controls (see heroaimcontrol.h).
#include "hero/heroaimcontrol.h"

#include "hero/heroaim.h"
#include "hero/heroinput.h"
#include "ps2/addr.h"
#include "vxsmsg.h"
#include "hero/hero.h"
#include "weapons/weaponinstance.h"

namespace VXS::hero {

// Carries the hero's fields to the aim, recoil and pad helpers and back: the fields are copied
// into small value structs, a helper works on those, and what has to last is written to the hero
// again. HeroReadPad belongs before the rest in a tick, because the stick values in the pad record
// it refreshes feed both the aim and the recoil. The aim calls return a change and leave adding it
// to aimPitch or aimYaw to the caller. Shots and ticks alter the recoil state, which the aim calls
// then read.
int32_t PitchDirectionOption = 0;
int32_t YawDirectionOption = 0;

namespace {

// Filled by position, so the values must keep the member order of HeroRecoilState.
HeroRecoilState AimRecoilOf(const hero* h) {
    const auto& r = h->recoilState;
    return {r.recoilPhase, r.recoilTime,  r.recoilKickPitch, r.recoilKickYaw,    r.aimPitchStep,
            r.aimYawStep,  r.recoilPitch, r.recoilYaw,       r.recoilStartPitch, r.recoilStartYaw};
}

// The counterpart of AimRecoilOf: a member left out here would lose what a kick or a tick did to
// it.
void AimStoreRecoil(hero* h, const HeroRecoilState& s) {
    auto& r = h->recoilState;
    r.recoilPhase = s.recoilPhase;
    r.recoilTime = s.recoilTime;
    r.recoilKickPitch = s.recoilKickPitch;
    r.recoilKickYaw = s.recoilKickYaw;
    r.aimPitchStep = s.aimPitchStep;
    r.aimYawStep = s.aimYawStep;
    r.recoilPitch = s.recoilPitch;
    r.recoilYaw = s.recoilYaw;
    r.recoilStartPitch = s.recoilStartPitch;
    r.recoilStartYaw = s.recoilStartYaw;
}

HeroAimInput AimInputOf(const hero* h) {
    HeroAimInput in;
    in.stickX = h->padRecord.rightShaped[0];
    in.stickY = h->padRecord.rightShaped[1];
    in.slowdown = h->aimSlowdown != 0;
    in.scoped = h->scoped != 0;
    in.scaleA = h->aimScaleA;
    in.scaleB = h->aimScaleB;
    // Either switch reverses the yaw; with both on they do not cancel out.
    in.reverseYaw = h->invertYaw != 0 || YawDirectionOption != 0;
    in.pitchOption = PitchDirectionOption != 0;
    in.frameDt = h->frameDt;
    in.frameScale = h->frameScale;
    return in;
}

void AimVibrate(hero* h, int32_t port, int32_t slot, HeroMotor motor, uint32_t strength, float seconds) {
    // The message carries only the address of q, which ends with this function, so a receiver must
    // not keep it.
    InputDevices::VibrationRequest q = HeroVibrationRecord(
        static_cast<uint32_t>(port), static_cast<uint32_t>(slot), motor, strength, seconds);
    if (h->msgIds[kMsgVibrationOn].node) SendMsg(CMsg(h->msgIds[kMsgVibrationOn], ToAddr(&q)));
}

}  // namespace

int32_t HeroReadPad(hero* h, int32_t port, int32_t slot) {
    h->padRecord.port = static_cast<uint32_t>(port);
    h->padRecord.slot = static_cast<uint32_t>(slot);
    // Cleared first, so that without a receiver the last call's buttons do not count again.
    h->padRecord.buttons = 0;
    if (h->msgIds[kMsgPadRawData].node) SendMsg(CMsg(h->msgIds[kMsgPadRawData], ToAddr(&h->padRecord)));
    HeroButtons b{h->buttonsPrev, h->newButtons, h->buttonsHeld};
    HeroTakePadRecord(h->padRecord, h->inputEnabled != 0, b);
    h->buttonsPrev = b.prev;
    h->newButtons = b.pressed;
    h->buttonsHeld = b.held;
    return static_cast<int32_t>(h->padRecord.valid);
}

float HeroAimYaw(hero* h) { return HeroAimYawChange(AimRecoilOf(h), AimInputOf(h)); }

float HeroAimYawAccelerated(hero* h) {
    // The ramp and the last stick position carry over to the next call, so they are stored back;
    // HeroAimYaw has no such memory.
    HeroAimTwist twist{h->aimInputTwist.yawRamp, h->aimInputTwist.lastStickX};
    float change = HeroAimYawAcceleratedChange(AimRecoilOf(h), twist, AimInputOf(h));
    h->aimInputTwist.yawRamp = twist.yawRamp;
    h->aimInputTwist.lastStickX = twist.lastStickX;
    return change;
}

float HeroAimPitch(hero* h) { return HeroAimPitchChange(AimRecoilOf(h), AimInputOf(h)); }

void HeroVibrateSmall(hero* h, int32_t port, int32_t slot, uint32_t strength, float seconds) {
    AimVibrate(h, port, slot, kHeroMotorSmall, strength, seconds);
}

void HeroVibrateLarge(hero* h, int32_t port, int32_t slot, uint32_t strength, float seconds) {
    AimVibrate(h, port, slot, kHeroMotorLarge, strength, seconds);
}

void HeroStartRecoil(hero* h) {
    if (!h->heldWeapon) return;
    HeroRecoilState s = AimRecoilOf(h);
    HeroRecoilKick(s, h->heldWeapon->GetRecoil(), h->heldWeapon->GetShotCount(), h->padRecord.rightShaped[0],
                   h->padRecord.rightShaped[1], h->aimPitch, h->aimYaw);
    AimStoreRecoil(h, s);
}

void HeroUpdateRecoil(hero* h) {
    HeroRecoilState s = AimRecoilOf(h);
    HeroRecoilTick(s, h->frameDt, h->frameScale, h->aimPitch, h->padRecord.rightShaped[0],
                   h->padRecord.rightShaped[1]);
    AimStoreRecoil(h, s);
}

}  // namespace VXS::hero
