// The hero on foot outside cover: standing and turning on the spot
// (HeroIdle), walking and running (HeroNormal) and crouching
// (HeroCrouching); the upper body's mode and the phase-keeping locomotion
// switch they share with the other states; and what the open, dive and
// fall states share at the start and the end of a tick.
#include <algorithm>
#include <cmath>

#include "animblend/animblend.h"
#include "animblend/heroanimtable.h"
#include "animblend/heropose.h"
#include "hero/hero.h"
#include "hero/heroaimcontrol.h"
#include "hero/herolocomotion.h"
#include "hero/heromotion.h"
#include "hero/herostateinternal.h"
#include "plugin/hanim/vphanim.h"
#include "tool/anim/vtanim.h"

namespace VXS::hero {

namespace {

// The pitch returns to level at 0.6 degrees per 1/60 s.
constexpr float kStandPitchCentreRate = 0.010471975f;
constexpr float kStandPitchCentreDelay = 1.5f;
// Steering pushes of standing and crouching; walking and running push by
// HeroRunAccel.
constexpr float kStandIdlePush = 2000.0f;
constexpr float kStandCrouchPush = 1000.0f;
constexpr float kStandDragXZ = 0.5f;
// The heavy weapon's id: its firing poses are modes 2 and 3.
constexpr int32_t kStandHeavyWeaponId = 6;
constexpr int32_t kStandAirstrikeId = kHeroAirstrikeSlot;

// What the opening of a tick leaves for the animation choice.
struct StandTick {
    float p = 0;      // pitch change
    float w = 0;      // yaw change
    float speed = 0;  // horizontal speed after the move
    int32_t mode = 0;
};

// The opening every open state shares: aim, steering, the move, the throw
// request and the upper body's mode. `push` scales the stick's steering;
// `faceAim`: the body turns with the aim at once (walking and running).
StandTick StandOpen(hero* h, float push, bool faceAim) {
    StandTick t;
    t.p = HeroAimPitch(h);
    t.w = HeroAimYawAccelerated(h);
    const bool zoomed = HeroCheckZoom(h) != 0;
    if (!zoomed) t.p = HeroAutoCentrePitch(h, t.p, t.w, h->frameScale * kStandPitchCentreRate);
    HeroTurnAim(h, t.p, t.w);
    if (faceAim) h->yaw = h->aimYaw;

    const int32_t a = h->HeroEffectiveAnim();
    const bool steerable = a >= 0 && a < VXS::MG::kHeroAnimRows && VXS::MG::HeroAnimTable[a].moves != 0;
    h->accel = steerable
                   ? VxV3d{h->stickDirWorld.x * push, h->stickDirWorld.y * push, h->stickDirWorld.z * push}
                   : VxV3d{0, 0, 0};
    h->dragXZ = kStandDragXZ;
    h->dragY = 1.0f;
    h->airGap = HeroMoveAndCollide(h);
    if (h->airGap <= 0) h->velocity.y = 0;
    if (faceAim) h->HeroCommitRootFrame();

    t.speed = std::sqrt(h->velocity.x * h->velocity.x + h->velocity.z * h->velocity.z);
    if (t.speed == 0) h->stickDirCode = 0;
    (void)HeroRequestThrow(h);
    t.mode = HeroUpperBodyMode(h);
    h->animRate = 1.0f;
    return t;
}

// The closing every open state shares after its animation choice: the
// root frame (unless the opening committed it), the animation's advance,
// the scope or the camera and pose, and the next state.
void StandClose(hero* h, const StandTick& t, bool commit) {
    if (commit) h->HeroCommitRootFrame();
    if (h->animBlender)
        h->animBlender->Update(nullptr, nullptr,
                               h->frameDt * h->animRate * HeroAnimSpeed(h->HeroEffectiveAnim()));
    if (HeroCheckZoom(h)) {
        VxMatrix scope;
        const VxMatrix* m = HeroScopeAim(h, &scope, t.w, t.p);
        if (h->heldWeapon) h->heldWeapon->SetMatrix(m);
    } else {
        HeroOpenCamera(h, h->aimYaw, h->viewOffsets[1] + 10 * (1 - std::cos(h->aimPitch)));
        HeroRunPosePass(h);
    }
    h->state = h->HeroChooseState(h->state);
}

int32_t StandCode(const hero* h) {
    return h->stickDirCode >= 0 && h->stickDirCode < kHeroDirections ? h->stickDirCode : 0;
}

}  // namespace

float HeroAutoCentrePitch(hero* h, float p, float w, float within) {
    if (p != 0 || w != 0) {
        h->pitchAutoCentre = 0;
        h->pitchAutoCentreDelay = kStandPitchCentreDelay;
    } else if (h->stickDirCode != 0) {
        if (h->pitchAutoCentreDelay > 0) h->pitchAutoCentreDelay -= h->frameDt;
        if (h->pitchAutoCentreDelay <= 0) h->pitchAutoCentre = 1;
    }
    if (!h->pitchAutoCentre) return p;
    const float step = h->frameScale * kStandPitchCentreRate;
    if (h->aimPitch > within) return -step;
    if (h->aimPitch < -within) return step;
    return -h->aimPitch;
}

void HeroTurnAim(hero* h, float p, float w) {
    h->aimYaw = HeroWrapAngle(h->aimYaw + w);
    h->aimPitch = std::clamp(h->aimPitch + p, hero::HeroMinAimPitch(), hero::HeroMaxAimPitch());
}

void HeroPlayAnimChoice(hero* h, const HeroAnimChoice& choice) {
    switch (choice.kind) {
    case HeroAnimChoice::kSelect: HeroSelectMoveAnim(h, choice.anim, choice.rate); break;
    case HeroAnimChoice::kSwitch: h->HeroSwitchAnim(choice.anim, choice.rate); break;
    case HeroAnimChoice::kNone: break;
    }
}

void HeroOpenCamera(hero* h, float heading, float pivotHeight) {
    VxV3d root;
    h->HeroRootPosition(&root);
    const float c = std::cos(h->aimPitch);
    HeroAimCamera(h, &root, 1, h->aimPitch + h->viewOffsets[2], heading, pivotHeight,
                  h->viewOffsets[0] * c * c + 0.1f);
}

int32_t HeroUpperBodyMode(hero* h) {
    if (h->HeroEffectiveAnim() == anim::kBash &&
        ((h->animBlender && h->animBlender->IsBlending()) || !h->HeroAnimEnded()))
        return 5;
    if (h->HeroBashRequested()) return 5;
    if (h->throwState & 2) return 4;
    if (!h->heldWeapon) return 0;
    const bool firing = h->heldWeapon->IsFiring();
    if (h->heldWeapon->GetWeaponId() == kStandHeavyWeaponId) return firing ? 3 : 2;
    return firing ? 1 : 0;
}

void HeroSelectMoveAnim(hero* h, int32_t target, float rate) {
    VXS::MG::AnimBlender* b = h->animBlender;
    if (!b || h->HeroAnimLocked()) return;
    h->animRate = rate;
    if (target < 0 || target >= b->slotCount || !b->slots[target].animation) return;
    const VtAnimInterpolator* track = b->currentHierarchy && b->currentHierarchy->interpolator
                                          ? b->currentHierarchy->interpolator
                                          : nullptr;
    const float time = track ? track->currentTime : 0;
    switch (HeroMovePhaseOf(h->HeroEffectiveAnim(), target)) {
    case HeroMovePhase::kCancelThrow: h->throwState = 0; return;
    case HeroMovePhase::kKeepTime: b->SwitchToAtTime(target, time); return;
    case HeroMovePhase::kScaleTime: {
        const float from = track && track->animation ? track->animation->duration : 0;
        const float to = b->slots[target].animation->duration;
        b->SwitchToAtTime(target, from > 0 ? time * to / from : 0);
        return;
    }
    case HeroMovePhase::kFromStart: b->SwitchTo(target); return;
    }
}

void HeroRunPosePass(hero* h) {
    VXS::MG::HeroPoseHero& pose = h->poseController;
    pose.animBlender = h->animBlender;
    pose.state = h->state;
    pose.aimYaw = h->aimYaw;
    pose.yaw = h->yaw;
    pose.aimPitch = h->aimPitch;
    pose.coverYaw = h->coverYaw;
    pose.coverSide = h->coverSide;
    pose.diveDir = h->diveDir;
    pose.aimTarget[0] = h->aimTarget[0];
    pose.aimTarget[1] = h->aimTarget[1];
    pose.frameScale = h->frameScale;
    pose.aimSteadiness = h->aimSteadiness;
    pose.scoped = h->scoped;
    pose.viewOrigin = h->targetInfo.eye;
    pose.viewTarget = h->targetInfo.lookAt;
    VXS::MG::HeroPosePass(&pose);
}

void hero::HeroIdle() {
    const StandTick t = StandOpen(this, kStandIdlePush, false);
    const bool reloadNeeded =
        heldWeapon && heldWeapon->GetWeaponId() != kStandAirstrikeId && heldWeapon->IsEmptyIdle();
    HeroPlayAnimChoice(
        this, HeroIdleAnimChoice(HeroEffectiveAnim(), HeroAnimEnded(), HeroAnimProgress(this) > 0.5f,
                                 StandCode(this), t.mode, t.speed, reloadNeeded, aimYaw, t.w, frameScale,
                                 &yaw, &reloadDone));
    StandClose(this, t, true);
}

void hero::HeroNormal() {
    const StandTick t = StandOpen(this, HeroRunAccel[StandCode(this)], true);
    HeroPlayAnimChoice(
        this, HeroNormalAnimChoice(HeroEffectiveAnim(), HeroAnimEnded(), StandCode(this), t.mode, t.speed));
    StandClose(this, t, false);
}

void hero::HeroCrouching() {
    const StandTick t = StandOpen(this, kStandCrouchPush, false);
    HeroPlayAnimChoice(this, HeroCrouchAnimChoice(HeroEffectiveAnim(), HeroAnimEnded(), StandCode(this),
                                                  t.mode, t.speed, aimYaw, t.w, frameScale, &yaw));
    StandClose(this, t, true);
}

}  // namespace VXS::hero
