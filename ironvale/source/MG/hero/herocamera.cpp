// The hero's camera, its aim ray, the crosshair message and the body points.
#include "hero/herocamera.h"

#include <algorithm>
#include <cmath>

#include "MG/hooks/heroview.h"
#include "animblend/animblend.h"
#include "animblend/heroanimtable.h"
#include "audiotoolkit.h"
#include "fysx/queries.h"
#include "hero/hero.h"
#include "hero/heroaim.h"
#include "hero/heroaimcontrol.h"
#include "hero/heroprobe.h"
#include "plugin/hanim/vphanim.h"
#include "ps2/addr.h"
#include "vxsmsg.h"

namespace VXS::hero {

int32_t CameraOption = 0;

namespace {

// Per 1/60 s: the share of the distance and of the outward extension kept.
constexpr float kCamEaseKeep = 0.9f;
// Per 1/60 s: the share of the look-at offset's way covered.
constexpr float kCamLookAtEase = 0.1f;
// How far short of a wall the look-at point stops, per unit of camera width.
constexpr float kCamWallMargin = 2.5f;
// The aim ray's length and how far beyond the look-at distance it starts.
constexpr float kCamAimReach = 1000.0f;
constexpr float kCamAimStartBeyond = 3.0f;
// The animation flag that allows the sniper zoom.
constexpr int kCamZoomAllowed = 8;
// The body points' rows of the hero's joint table: spine, head, the arms.
constexpr int32_t kCamAimPointRows[4] = {12, 16, 9, 13};
constexpr int32_t kCamHeadRow = 16;

float CamDot(const VxV3d& a, const VxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
VxV3d CamAdd(const VxV3d& a, const VxV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
VxV3d CamSub(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
VxV3d CamScale(const VxV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
VxV3d CamCross(const VxV3d& a, const VxV3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float CamLength(const VxV3d& a) { return std::sqrt(CamDot(a, a)); }
// A zero vector stays zero.
VxV3d CamUnit(const VxV3d& a) {
    const float length = CamLength(a);
    return length > 0 ? CamScale(a, 1.0f / length) : a;
}
// `x` turned by `t` about the unit axis `k` (right-hand rule).
VxV3d CamTurn(const VxV3d& x, const VxV3d& k, float t) {
    const float c = std::cos(t), s = std::sin(t);
    return CamAdd(CamAdd(CamScale(x, c), CamScale(CamCross(k, x), s)), CamScale(k, CamDot(k, x) * (1 - c)));
}

VxV3d CamForward(float p, float h) {
    return {std::sin(h) * std::cos(p), -std::sin(p), std::cos(h) * std::cos(p)};
}
VxV3d CamRight(float h) { return {std::cos(h), 0, -std::sin(h)}; }
VxV3d CamUp(float p, float h) { return {std::sin(h) * std::sin(p), std::cos(p), std::cos(h) * std::sin(p)}; }

// The camera option as a column of heroTuning; a value outside 0 to 2
// would read past the table.
int CamOptionColumn() { return std::clamp(CameraOption, 0, 2); }

// The zoom is on and the current animation allows it.
bool CamZoomShown(const hero* h) {
    if (!h->scoped) return false;
    const int32_t anim = h->HeroCurrentAnim();
    return anim >= 0 && anim < VXS::MG::kHeroAnimRows &&
           (VXS::MG::HeroAnimTable[anim].stateFlags & kCamZoomAllowed) != 0;
}

// The steps the open and the cover camera share once aimDir holds this
// tick's look-at offset target (eased in place here).
void CamPlace(hero* h, const VxV3d& base, bool clipLookAt, float p, float hd, float pivotHeight,
              float distance, uint32_t mode) {
    const float fs = h->frameScale;
    const float* view = h->viewOffsets;
    // 1. The distance eases toward the one asked for.
    const float eased = distance + std::pow(kCamEaseKeep, fs) * (h->aimBlend[1] - distance);
    h->aimBlend[0] = h->aimBlend[1] = eased;
    h->aimBlend[2] = pivotHeight;
    const float extension = view[0] != 0 ? eased / view[0] : 0.0f;
    // 2. The look-at offset eases toward its target.
    h->aimDir = CamAdd(h->aimDirPrev, CamScale(CamSub(h->aimDir, h->aimDirPrev), fs * kCamLookAtEase));
    h->aimDirPrev = h->aimDir;
    // 3, 4. The look-at point, stopped short of a wall in the way.
    const VxV3d pivot = CamAdd(base, {0, pivotHeight, 0});
    h->targetInfo.lookAt = CamAdd(pivot, h->aimDir);
    const int k = CamOptionColumn();
    if (clipLookAt) {
        const float margin = kCamWallMargin * h->heroTuning[k];
        const float reach = CamLength(h->aimDir) + margin;
        const VxV3d end = CamAdd(pivot, CamScale(CamUnit(h->aimDir), reach));
        HeroLineTestSimple(&pivot, &end);
        const float f = fysx::CollisionHit.distance;
        if (f < 1) {
            h->aimDir = CamUnit(h->aimDir);
            h->targetInfo.lookAt = CamAdd(pivot, CamScale(h->aimDir, f * reach - margin));
        }
    }
    // 5. The right axis.
    const VxV3d right = CamRight(hd);
    h->targetInfo.right = right;
    // 6. How far out the eye may go: the sight cone from the look-at point
    // backwards.
    const VxV3d back = CamUnit(CamScale(CamForward(p, hd), -1.0f));
    const VxV3d left = CamScale(right, -1.0f);
    VxMatrix frame;
    VxMatrixSetIdentity(&frame);
    frame.right = left;
    frame.up = back;
    frame.at = CamUnit(CamCross(left, back));
    frame.pos = h->targetInfo.lookAt;
    float hard = extension, soft = extension;
    HeroProbeSightCone(&frame, &hard, &soft, 10 * h->heroTuning[k], 10 * view[0], h->heroTuning[3 + k],
                       extension);
    // 7. In at once, out eased.
    if (hard < h->aimDistanceScale) h->aimDistanceScale = hard;
    const float keep =
        h->aimDistanceScale < soft ? std::pow(kCamEaseKeep, fs) : std::pow(1 - h->heroTuning[6 + k], fs);
    h->aimDistanceScale = soft + keep * (h->aimDistanceScale - soft);
    // 8, 9. The eye, published and sent to the camera.
    h->targetInfo.eye = CamAdd(h->targetInfo.lookAt, CamScale(back, h->aimDistanceScale * 10 * view[0]));
    h->targetInfo.viewAngle = view[5];
    h->targetInfo.mode = mode;
    if (h->msgIds[kMsgSetSimpleCamera].node)
        SendMsg(CMsg(h->msgIds[kMsgSetSimpleCamera], ToAddr(&h->targetInfo)));
    // 10. The aim ray.
    HeroUpdateTargeting(h, &base, p, hd);
}

// The hooks the hero fills in for the modules below it.
bool CamSniperScope() { return HeroIsScoped(); }
bool CamViewLine(VxV3d* from, VxV3d* to) {
    if (!HeroInstance) return false;
    *from = HeroInstance->targetInfo.eye;
    *to = HeroInstance->targetInfo.lookAt;
    return true;
}
bool CamMotion(VxV3d* position, VxV3d* velocity) {
    if (!HeroInstance) return false;
    GetHeroFramePosition(position);
    GetHeroVelocity(velocity);
    return true;
}
// The HUD's questions: the held weapon's accuracy, the head and the
// published position.
float CamAimAccuracy() {
    return HeroInstance && HeroInstance->heldWeapon ? HeroInstance->heldWeapon->GetAccuracy() : 1.0f;
}
bool CamHeadFacing(VxV3d* out) {
    const VxV3d* at = GetHeroHeadFacing();
    if (at) *out = *at;
    return at != nullptr;
}
bool CamAimPoint(int index, VxV3d* out) { return GetHeroAimPoint(index, out) != 0; }
bool CamPosition(VxV3d* out) {
    if (!HeroInstance) return false;
    *out = HeroFramePosition;
    return true;
}
void CamSetInvulnerable(uint32_t on) {
    if (HeroInstance) HeroInstance->HeroSetInvulnerable(on);
}
void CamVibrateLarge(int32_t port, int32_t slot, uint32_t strength, float seconds) {
    if (HeroInstance) HeroVibrateLarge(HeroInstance, port, slot, strength, seconds);
}
constexpr VXS::heroview::HeroViewHooks kCamViewHooks{CamSniperScope,     CamViewLine, CamAimAccuracy,
                                                     CamHeadFacing,      CamAimPoint, CamPosition,
                                                     CamSetInvulnerable, CamMotion,   CamVibrateLarge};

// The world matrix of a row of the hero's joint table; null without a hero
// or when its hierarchy lacks the joint.
const VxMatrix* CamJointMatrix(int32_t row) {
    return HeroInstance ? HeroJointMatrix(HeroInstance, row) : nullptr;
}

}  // namespace

VxV3d HeroLookAtOffset(const hero* h, float p, float hd) {
    const float a = h->viewOffsets[3];
    const VxV3d t = CamSub(CamScale(CamUp(p, hd), std::cos(a)), CamScale(CamRight(hd), std::sin(a)));
    return CamScale(t, h->viewOffsets[4] * 10);
}

void HeroAimCamera(hero* h, const VxV3d* base, uint32_t clipLookAt, float pitch, float heading,
                   float pivotHeight, float distance) {
    h->aimDir = HeroLookAtOffset(h, pitch, heading);
    CamPlace(h, *base, clipLookAt != 0, pitch, heading, pivotHeight, distance, 2);
}

void HeroCoverAimCamera(hero* h, const VxV3d* base, float pitch, float heading, float pivotHeight,
                        float distance) {
    CamPlace(h, *base, true, pitch, heading, pivotHeight, distance, 0);
}

void HeroCoverCameraAngle(hero* h, float pitch, float heading) {
    h->aimDir = HeroLookAtOffset(h, pitch, heading);
}

void HeroUpdateTargeting(hero* h, const VxV3d* origin, float pitch, float heading) {
    const VxV3d o = *origin;
    // 1. The aim direction through the crosshair.
    const VxV3d f = CamForward(pitch, heading);
    VxV3d v = CamTurn(f, CamUnit(h->targetInfo.right), h->crosshairOffset[1]);
    v = CamUnit(CamTurn(v, f, h->crosshairOffset[0]));
    // 2. The ray starts just beyond the look-at point.
    const float c = CamLength(CamSub(h->targetInfo.lookAt, h->targetInfo.eye));
    const VxV3d s =
        CamAdd(h->targetInfo.eye, CamScale(v, (c + kCamAimStartBeyond) / std::cos(h->crosshairOffset[1])));
    // 3. The level's answer.
    const float previousRange = h->aimRange;
    h->aimRange = kCamAimReach;
    h->aimTarget[0] = CamAdd(s, CamScale(v, kCamAimReach));
    HeroLineTestSimple(&s, &h->aimTarget[0]);
    if (fysx::CollisionHit.distance < 1) h->aimRange = kCamAimReach * fysx::CollisionHit.distance;
    h->aimTarget[0] = CamAdd(s, CamScale(v, h->aimRange));
    // 4. The other modules' answer.
    HeroTargetingData data{s, h->aimTarget[0], h->targetingFlags, 0};
    if (h->msgIds[kMsgHeroTargeting].node) SendMsg(CMsg(h->msgIds[kMsgHeroTargeting], ToAddr(&data)));
    h->aimTarget[0] = data.end;
    h->aimRange = CamLength(CamSub(data.end, s));
    h->aimSlowdown = data.onTarget;
    // 5. The aim point moves in depth no faster than the eye at the origin
    // can follow.
    const VxV3d w = CamUnit(CamSub(h->aimTarget[0], s));
    h->aimRange = HeroSmoothAimRange(o, s, v, h->aimTarget[0], previousRange, h->frameScale);
    h->aimTarget[0] = CamAdd(s, CamScale(w, h->aimRange));
    // 6. The shot's wobble.
    h->aimTarget[1] = h->aimTarget[0];
    h->aimTarget[0] = HeroSpreadShotPoint(h->spreadAngles, h->aimSteadiness, h->aimTarget[1], o);
}

void HeroSendCrosshair(hero* h, float viewAngle) {
    HeroCrosshairData data{viewAngle, 0, 0, -1};
    if (!CamZoomShown(h)) {
        data.offsetRadius = h->crosshairOffset[1];
        data.offsetAngle = h->crosshairOffset[0];
        // Without a weapon in the hand there is nothing to aim.
        if (h->heldWeapon && !h->heldWeapon->IsFireBlocked())
            data.crosshairType = h->heldWeapon->GetCrosshairType();
    }
    if (h->msgIds[kMsgCrosshairData].node) SendMsg(CMsg(h->msgIds[kMsgCrosshairData], ToAddr(&data)));
}

uint32_t GetHeroAimPoint(int32_t index, VxV3d* out) {
    if (!HeroInstance || index < 0 || index > 3) return 0;
    if (index == 1 && HeroIsBlindFiring()) return 0;
    const VxMatrix* m = CamJointMatrix(kCamAimPointRows[index]);
    if (!m) return 0;
    *out = m->pos;
    return 1;
}

const VxV3d* GetHeroHeadFacing() {
    const VxMatrix* m = CamJointMatrix(kCamHeadRow);
    return m ? &m->at : nullptr;
}

void HeroPublishViews() {
    VXS::heroview::SetHeroViewHooks(&kCamViewHooks);
    AudioToolkitManager::SetHeroPosition(&HeroFramePosition);
}

void HeroWithdrawViews() {
    VXS::heroview::SetHeroViewHooks(nullptr);
    AudioToolkitManager::SetHeroPosition(nullptr);
}

}  // namespace VXS::hero
