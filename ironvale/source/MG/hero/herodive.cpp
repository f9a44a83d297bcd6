// The hero in the air: the dive's flight (HeroDiving), its landing roll
// (HeroDivingRolling) and the fall from a ledge with its landing
// (HeroFalling).
#include <algorithm>
#include <cmath>

#include "animblend/animblend.h"
#include "hero/hero.h"
#include "hero/heroaimcontrol.h"
#include "hero/herolocomotion.h"
#include "hero/heromotion.h"
#include "hero/herostateinternal.h"

namespace VXS::hero {

namespace {

// A turn of the aim during a dive goes into diveYawOffset, at most a
// quarter turn either way.
constexpr float kDiveYawOffsetLimit = 1.5707964f;
// The roll barely slows the dive's speed.
constexpr float kDiveRollDragXZ = 0.99989998f;
// The body follows the aim this share of the way each tick of the roll.
constexpr float kDiveRollBodyFollow = 0.2f;
// Within this the fall's pull on the pitch sets it level.
constexpr float kDivePitchLevel = 0.010471975f;

// The aim of both dive states: the pitch turns, the yaw goes into the
// dive's own offset.
void DiveAim(hero* h) {
    h->aimPitch = std::clamp(h->aimPitch + HeroAimPitch(h), hero::HeroMinAimPitch(), hero::HeroMaxAimPitch());
    h->diveCharge.diveYawOffset = std::clamp(h->diveCharge.diveYawOffset + HeroAimYawAccelerated(h),
                                             -kDiveYawOffsetLimit, kDiveYawOffsetLimit);
}

void DiveCamera(hero* h) { HeroOpenCamera(h, h->aimYaw + h->diveCharge.diveYawOffset, h->viewOffsets[1]); }

// The end of a dive state's tick: the root frame, the animation's advance
// at `rate` times the frame time, and the pose.
void DiveFinish(hero* h, float rate) {
    h->HeroCommitRootFrame();
    if (h->animBlender) h->animBlender->Update(nullptr, nullptr, h->frameDt * rate);
    HeroRunPosePass(h);
}

}  // namespace

void hero::HeroDiving() {
    DiveAim(this);
    HeroRootPosition(&startPos);
    accel = {0, kHeroGravity, 0};
    dragXZ = dragY = 1.0f;
    airGap = HeroDiveMove(this);
    HeroPlayAnimChoice(this, HeroDivingAnimChoice(HeroEffectiveAnim(), HeroAnimEnded(),
                                                  animBlender && animBlender->IsBlending(), diveDirCode));
    state = HeroChooseState(state);
    DiveCamera(this);
    DiveFinish(this, animRate * HeroAnimSpeed(HeroEffectiveAnim()));
}

void hero::HeroDivingRolling() {
    DiveAim(this);
    accel = {0, 0, 0};
    dragXZ = kDiveRollDragXZ;
    dragY = 1.0f;
    airGap = HeroDiveRollMove(this);
    HeroCommitRootFrame();
    state = HeroChooseState(state);
    bool rollEnded = false;
    HeroPlayAnimChoice(
        this, HeroRollingAnimChoice(HeroEffectiveAnim(), HeroAnimEnded(),
                                    animBlender && animBlender->IsBlending(), diveDirCode, &rollEnded));
    if (rollEnded) {
        aimYaw += diveCharge.diveYawOffset;
        yaw = aimYaw;
        diveCharge.diveYawOffset = 0;
        state = HeroControlHeld(0) ? kHeroCrouching : kHeroNormal;
    }
    const float facing = aimYaw + diveCharge.diveYawOffset;
    if (yaw != facing) yaw += kDiveRollBodyFollow * (facing - yaw);
    DiveCamera(this);
    animRate *= HeroAnimSpeed(HeroEffectiveAnim());
    DiveFinish(this, animRate);
}

void hero::HeroFalling() {
    float p = HeroAimPitch(this);
    const float w = HeroAimYawAccelerated(this);
    p = HeroAutoCentrePitch(this, p, w, kDivePitchLevel);
    HeroTurnAim(this, p, w);

    const float fade = std::pow(0.2f, frameScale);
    velocity.x *= fade;
    velocity.z *= fade;
    accel = airGap > 0 ? VxV3d{0, kHeroGravity, 0} : VxV3d{0, 0, 0};
    dragXZ = dragY = 1.0f;
    airGap = HeroMoveAndCollide(this);
    if (airGap <= 0) velocity.y = 0;

    (void)HeroRequestThrow(this);
    (void)HeroUpperBodyMode(this);  // a bash request is taken here too
    animRate = 1.0f;
    HeroPlayAnimChoice(
        this,
        HeroFallingAnimChoice(HeroEffectiveAnim(), HeroAnimEnded(), animBlender && animBlender->IsBlending(),
                              HeroAnimProgress(this) > 0.5f, stickDirCode, airGap, &state));

    HeroOpenCamera(this, aimYaw, viewOffsets[1] + (1 - std::cos(aimPitch)) * 10);
    HeroCommitRootFrame();
    if (animBlender)
        animBlender->Update(nullptr, nullptr, frameDt * animRate * HeroAnimSpeed(HeroEffectiveAnim()));
}

}  // namespace VXS::hero
