// The hero's rope state (see herorope.h).
#include "hero/herorope.h"

#include <algorithm>
#include <cmath>

#include "animblend/animblend.h"
#include "animblend/heroanimtable.h"
#include "fysx/rope.h"
#include "hero/hero.h"
#include "hero/heroaimcontrol.h"
#include "hero/heroprobe.h"
#include "hero/herostateinternal.h"
#include "hero/heroweapon.h"
#include "vpclump.h"
#include "vxframe.h"

namespace VXS::hero {

namespace {

// Joint rows of HeroJointTable: the second gun bone and the hands.
constexpr int32_t kRopeGunBone2 = 15;     // "M60_2"
constexpr int32_t kRopeRightHand = 19;    // "joint_RightHand"
constexpr int32_t kRopeLeftHand = 20;     // "joint_LeftHand"
constexpr float kRopeGrabReach = 8.0f;    // how far the grip search reaches
constexpr float kRopeHandHeight = 18.0f;  // of a hand above the feet without a pose
constexpr int32_t kRopeSlideControl = 0;  // the crouch control slides

// The held weapon can do nothing until it is reloaded.
bool RopeWeaponEmptyIdle(CWeaponInstance* w) { return w && w->IsEmptyIdle(); }
// The held weapon is firing (or between the shots of a burst).
bool RopeWeaponBusy(CWeaponInstance* w) { return w && w->IsBusy() != 0; }

// The movement stick's vertical deflection: positive climbs.
float RopeClimbInput(const hero* h) { return h->padRecord.leftRadial[1]; }

void RopeSet(hero* h, int32_t anim) { h->HeroSwitchAnim(anim, 1.0f); }

// The grip moves to the rope's point at the hand's height.
void RopeSearchGrip(hero* h, float handY) {
    VxV3d root;
    h->HeroRootPosition(&root);
    h->ropeQuery.hand = {root.x, handY, root.z};
    h->ropeQuery.cosLimit = -1;
    h->ropeQuery.reach = kRopeGrabReach;
    h->rope->FindGrabPoint(&h->ropeQuery);
}

// The hero lets go: the weight comes off the rope and the hero drops to
// the ground the release found.
void RopeLetGo(hero* h) {
    if (h->rope && h->ropeQuery.segment >= 0)
        h->rope->Attach(uint32_t(h->ropeQuery.segment), 0, h->ropeQuery.fraction);
    h->rope = nullptr;
    h->state = kHeroNormal;
    RopeSet(h, rope_anim::kToGround);
}

// The animation step of a tick; false when the hero let go.
bool RopeAnimate(hero* h) {
    const int32_t a = h->HeroCurrentAnim();
    const bool finished = h->HeroAnimEnded();
    const float climb = RopeClimbInput(h);
    switch (a) {
    case rope_anim::kDiveToRope:
        if (finished) RopeSet(h, rope_anim::kIdle);
        break;
    case rope_anim::kSwitchGun:
        if (!(h->animBlender && h->animBlender->IsBlending()) && HeroAnimProgress(h) > 0.5f)
            h->reloadDone = 1;
        if (finished) RopeSet(h, rope_anim::kIdle);
        break;
    case rope_anim::kIdle:
    case rope_anim::kShoot:
        if (h->useAction == kUseLetGoRope) {
            RopeLetGo(h);
            return false;
        }
        if (climb > 0) {
            RopeSet(h, rope_anim::kUp1);
        } else if (climb < 0) {
            RopeSet(h, h->HeroControlHeld(kRopeSlideControl) ? rope_anim::kSlide : rope_anim::kDown1);
        } else {
            const int32_t next = RopeWeaponEmptyIdle(h->heldWeapon) ? rope_anim::kSwitchGun
                                 : RopeWeaponBusy(h->heldWeapon)    ? rope_anim::kShoot
                                                                    : rope_anim::kIdle;
            if (h->animBlender && !h->HeroAnimLocked()) h->animBlender->SwitchTo(next);
        }
        break;
    case rope_anim::kUp1:
        if (finished) RopeSet(h, rope_anim::kUp2);
        break;
    case rope_anim::kUp2:
        if (finished) RopeSet(h, climb > 0 ? rope_anim::kUp1 : rope_anim::kIdle);
        break;
    case rope_anim::kDown1:
        if (finished) RopeSet(h, rope_anim::kDown2);
        break;
    case rope_anim::kDown2:
        if (finished) RopeSet(h, climb < 0 ? rope_anim::kDown1 : rope_anim::kIdle);
        break;
    case rope_anim::kSlide:
        if (climb < 0 && h->HeroControlHeld(kRopeSlideControl)) {
            if (h->rope) RopeSearchGrip(h, h->ropeQuery.hand.y - h->frameDt * kHeroRopeSlideSpeed);
        } else if (climb < 0) {
            RopeSet(h, rope_anim::kDown1);
        } else {
            RopeSet(h, rope_anim::kIdle);
        }
        break;
    case rope_anim::kToGround: break;
    default: RopeSet(h, rope_anim::kDiveToRope); break;
    }
    return true;
}

}  // namespace

float HeroRopeSwingPush(int32_t anim, float t) {
    switch (anim) {
    case rope_anim::kIdle:
    case rope_anim::kShoot:
    case rope_anim::kUp2:
    case rope_anim::kDown1: return std::sin(t);
    case rope_anim::kUp1:
    case rope_anim::kDown2: return 1 - t;
    case rope_anim::kSlide: return -1;
    default: return 0;
    }
}

void HeroSwingRope(hero* h) {
    const VxMatrix* m = h->HeroRootMatrix();
    if (!m || !h->rope) return;
    VxV3d f{m->at.x, 0, m->at.z};
    const float l = std::sqrt(f.x * f.x + f.z * f.z);
    if (l > 0) f = {f.x / l, 0, f.z / l};
    const float e = HeroRopeSwingPush(h->HeroCurrentAnim(), HeroAnimProgress(h));
    const VxV3d push{f.x * e, 0, f.z * e};
    h->rope->PushAttached(&push);
}

void HeroHoldRope(hero* h) {
    VxMatrix* root = h->HeroRootMatrix();
    if (!root || !h->rope) return;
    if (h->animBlender) h->animBlender->Update(nullptr, nullptr, 0);
    // The gun on "M60" leaves the left hand on the rope, on "M60_2" the
    // right; on any other gun bone the left hand holds it.
    const int32_t anim = h->HeroCurrentAnim();
    int32_t handRow = kRopeLeftHand;
    if (anim >= 0 && anim < VXS::MG::kHeroAnimRows) {
        const int32_t bone = VXS::MG::HeroAnimTable[anim].gunHand(HeroAnimProgress(h));
        if (bone == kRopeGunBone2) handRow = kRopeRightHand;
    }
    VxV3d hand{root->pos.x, root->pos.y + kRopeHandHeight, root->pos.z};
    if (const VxMatrix* m = HeroJointMatrix(h, handRow)) hand = m->pos;

    const int32_t playing = h->HeroEffectiveAnim();
    if (playing == rope_anim::kUp2 || playing == rope_anim::kDown1)
        RopeSearchGrip(h, hand.y);
    else
        h->rope->UpdateGrabPoint(&h->ropeQuery);
    if (h->ropeQuery.segment >= 0)
        h->rope->Attach(uint32_t(h->ropeQuery.segment), kHeroRopeWeight, h->ropeQuery.fraction);
    HeroSwingRope(h);

    const float dx = hand.x - root->pos.x, dz = hand.z - root->pos.z;
    const float r = std::sqrt(dx * dx + dz * dz);
    const float height = hand.y - root->pos.y;
    const float s = std::sin(h->yaw), c = std::cos(h->yaw);
    root->right = {c, 0, -s};
    root->up = {0, 1, 0};
    root->at = {s, 0, c};
    const VxV3d& g = h->ropeQuery.grabPoint;
    root->pos = {g.x - r * s, g.y - height, g.z - r * c};
    if (VxFrame* frame = VpClumpGetFrame(h->clump)) {
        VxMatrixMarkChanged(&frame->modelling);
        VxFrameMarkDirty(frame);
    }
}

uint32_t HeroRopeRelease(hero* h) {
    VxMatrix* root = h->HeroRootMatrix();
    if (!root) return 0;
    const VxV3d& g = h->ropeQuery.grabPoint;
    VxMatrix landing{};
    VxMatrixSetIdentity(&landing);
    landing.pos = {g.x - kHeroRopeLandBack * std::sin(h->aimYaw), root->pos.y,
                   g.z - kHeroRopeLandBack * std::cos(h->aimYaw)};
    fysx::TriangleSurface surface{};
    const float drop = -HeroFindGround(&landing, &surface, 1.0f, -100.0f, 10.0f);
    if (!(drop >= 0 && drop < kHeroRopeDropLimit)) return 0;
    root->pos.x = landing.pos.x;
    root->pos.z = landing.pos.z;
    return 1;
}

void hero::HeroUsingRope() {
    // 1. Aim: the body faces the aim.
    aimYaw = HeroWrapAngle(aimYaw + HeroAimYawAccelerated(this));
    yaw = aimYaw;
    aimPitch = std::clamp(aimPitch + HeroAimPitch(this), HeroMinAimPitch(), HeroMaxAimPitch());
    // 2. A grenade; the shots are the update's.
    (void)HeroRequestThrow(this);
    // 3, 4. The animation.
    animRate = 1.0f;
    if (!RopeAnimate(this)) return;
    // 5. Camera.
    HeroOpenCamera(this, aimYaw, viewOffsets[1] + 10 * (1 - std::cos(aimPitch)));
    // 6. The frame and the animation's advance.
    HeroCommitRootFrame();
    if (animBlender)
        animBlender->Update(nullptr, nullptr, frameDt * animRate * HeroAnimSpeed(HeroEffectiveAnim()));
    // 7, 8.
    if (rope) HeroHoldRope(this);
    if (const VxMatrix* m = HeroRootMatrix()) {
        fysx::TriangleSurface surface{};
        (void)HeroFindGround(m, &surface, 1.0f, -100.0f, 10.0f);
    }
    HeroRunPosePass(this);
}

}  // namespace VXS::hero
