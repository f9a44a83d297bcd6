// The terms and switches of the cover graphs and the tail every cover
// state ends its tick with.
#include <cmath>

#include "maths/mgmaths.h"
#include "animblend/animblend.h"
#include "animblend/heroanimtable.h"
#include "hero/heroaimcontrol.h"
#include "hero/herocamera.h"
#include "hero/herocoverinternal.h"
#include "hero/herocylinder.h"
#include "hero/heroweapon.h"
#include "plugin/hanim/vphanim.h"
#include "tool/anim/vtanim.h"

namespace VXS::hero {

namespace {

// A missing blender, a number outside the slots or an empty slot gives 0, which makes Along start
// the new animation at its beginning.
float TailDuration(const hero* h, int32_t anim) {
    const VXS::MG::AnimBlender* b = h->animBlender;
    if (!b || anim < 0 || anim >= b->slotCount || !b->slots[anim].animation) return 0;
    return b->slots[anim].animation->duration;
}

}  // namespace

// Takes one snapshot per tick. The fields are not refreshed by Go, Back or Along, so a whole graph
// step is decided on the same progress, fade and weapon answers. Without a weapon, fire, firing
// and reload are false.
CoverGraph::CoverGraph(hero* hero_) : h(hero_) {
    a = h->HeroEffectiveAnim();
    p = HeroAnimProgress(h);
    fading = h->animBlender && h->animBlender->IsBlending();
    // Source and target must be the same slot, so an animation that runs out in the middle of a
    // blend does not count as ended.
    ends = h->animBlender && h->animBlender->sourceIndex == h->animBlender->targetIndex && h->HeroAnimEnded();
    CWeaponInstance* w = h->heldWeapon;
    fire = w && w->WantsToFire();
    firing = w && w->IsFiring();
    reload = w && w->NeedsReload();
}

// A switch asked for during a fade is dropped, not queued. The graph runs again next tick and asks
// again if its condition still holds.
void CoverGraph::Go(int32_t x) const {
    if (!fading) h->HeroSwitchAnim(x, 1.0f);
}

void CoverGraph::Back(int32_t x) const {
    if (!fading) h->HeroSwitchAnimAtFraction(x, 1.0f, 1 - p);
}

// Keeps the same fraction by turning it into a time in the new animation: at 0.25, a target that
// lasts 2 is entered at 0.5.
void CoverGraph::Along(int32_t x) const {
    if (!fading) h->HeroSwitchAnimAt(x, 1.0f, p * TailDuration(h, x));
}

// Asking makes the throw request, so call it only where a yes is acted upon at once.
bool CoverGraph::Throw() const { return HeroRequestThrow(h) != 0; }

void CoverGraph::Send(int ev) const {
    if (ev >= 0 && ev < kHeroGameEventCount) SendGameEvent(HeroGameEventIds[ev], nullptr);
}

// Negates and swaps the two ends, which keeps lo at or below hi whenever yawMin is at or below
// yawMax.
CoverYawLimits CoverMirrorLimits(float yawMin, float yawMax) { return {-yawMax, -yawMin}; }

void HeroCoverSetSide(hero* h, int32_t kind, int32_t stickSide) {
    // The side has to be settled first because the record is looked up by it. The cast only fits
    // the field's type; readers turn the pointer back to const, and the record must not be written
    // through it.
    h->coverSide = HeroCoverSelectSide(h, stickSide);
    h->coverParams = const_cast<HeroCoverParams*>(HeroCoverRecord(kind, h->coverSide));
}

// Closes the tick in a fixed order: aim, root rotation from yaw, commit, animation, then scope or
// camera, and the state choice last. Callers must have set yaw, coverSide and animRate by now; the
// wall walks change animRate inside their graph, before this reads it.
void HeroCoverTail(hero* h, CoverYawLimits yaw, int32_t aimClass) {
    HeroCoverAimLimits(h, -kPi / 4, kPi / 8, yaw.lo, yaw.hi);
    HeroCoverAimDirection(h, aimClass);
    if (VxMatrix* m = h->HeroRootMatrix()) {
        m->right = {std::cos(h->yaw), 0, -std::sin(h->yaw)};
        m->up = {0, 1, 0};
        m->at = {std::sin(h->yaw), 0, std::cos(h->yaw)};
    }
    h->HeroCommitRootFrame();
    if (h->animBlender)
        h->animBlender->Update(nullptr, nullptr,
                               h->frameDt * h->animRate * HeroAnimSpeed(h->HeroEffectiveAnim()));
    // While zoomed, the weapon gets its matrix from the scope, and both the cover camera and the
    // pose pass are skipped.
    if (HeroCheckZoom(h)) {
        VxMatrix scope;
        const VxMatrix* m = HeroScopeAim(h, &scope, HeroAimYaw(h), HeroAimPitch(h));
        if (h->heldWeapon) h->heldWeapon->SetMatrix(m);
    } else {
        const float* o = AltViewOption ? h->altViewOffsets : h->viewOffsets;
        VxV3d root;
        h->HeroRootPosition(&root);
        HeroCoverAimCamera(h, &root, h->aimPitch + o[2], h->aimYaw, o[1], o[0]);
        HeroRunPosePass(h);
    }
    // Chosen last, so the whole tick runs under the state it began with and a new state takes
    // effect afterwards.
    h->state = h->HeroChooseState(h->state);
}

}  // namespace VXS::hero

namespace VXS::hero {

namespace {

int32_t ChooseSearch(hero* h, const VxV3d& p) {
    // This is 2 pi / 3: a stick turned 120 degrees or more from the aim points away from what lies
    // ahead, and no cover is searched for.
    if (std::fabs(h->stickAngle) >= 2.0943952f) return kHeroCrouching;
    const float a = HeroWrapAngle(h->stickAngle + h->aimYaw);
    // The slot is the hero's own pillar field, so the pillar that is found is the one the height
    // tests below then read.
    auto** slot = reinterpret_cast<VXS::MG::CylindricalCover**>(&h->pillar);
    if (HeroSearchPillar(h, p, slot, a, 8, kPi / 8)) {
        const VxV3d d = static_cast<const VXS::MG::CylindricalCover*>(h->pillar)->GetDirectionTo(p);
        h->coverYaw = std::atan2(-d.x, -d.z);
        h->coverAimYaw = HeroWrapAngle(h->aimYaw - h->coverYaw);
        // A long crouch press prefers crouching and falls back to standing, a short one the
        // reverse. The fallback is not tested, so a pillar that was found leads to one of the two
        // pillar states in either case.
        if (h->crouchTime > h->crouchCoverDelay) {
            h->crouchTime = 0;
            if (PillarCrouchTest(h, p)) {
                h->coverReleased = 0;
                return kHeroTakingCoverCylinderCrouch;
            }
            return kHeroTakingCoverCylinderStand;
        }
        if (PillarStandTest(h, p)) return kHeroTakingCoverCylinderStand;
        h->coverReleased = 0;
        return kHeroTakingCoverCylinderCrouch;
    }
    float w;
    if (!CoverWallHeadingAt(p, &w, nullptr, a, 0, 18, kPi / 4)) return kHeroCrouching;
    int32_t next = kHeroCrouching;
    // Same preference as for the pillar, but here both heights are tested, and a wall that fails
    // both leaves the hero crouching with coverYaw and coverAimYaw untouched.
    if (h->crouchTime > h->crouchCoverDelay)
        next = CrouchCornerWallTest(p, w)  ? kHeroTakingCoverCrouch
               : StandCornerWallTest(p, w) ? kHeroTakingCoverWall
                                           : kHeroCrouching;
    else
        next = StandCornerWallTest(p, w)    ? kHeroTakingCoverWall
               : CrouchCornerWallTest(p, w) ? kHeroTakingCoverCrouch
                                            : kHeroCrouching;
    if (next != kHeroCrouching) {
        h->coverAimYaw = HeroWrapAngle(h->aimYaw - w);
        h->coverYaw = w;
        if (next == kHeroTakingCoverCrouch) h->coverReleased = 0;
    }
    return next;
}

}  // namespace

// Decides whether the hero stays in, changes or leaves cover. Entering a crouched cover clears
// coverReleased, and the crouched states set it once stickDirCode is something other than 1.
// Standing up needs the flag, so a stick already held at 1 on entry cannot raise the hero straight
// away.
int32_t HeroChooseCoverState(hero* h, int32_t current) {
    VxV3d p;
    h->HeroRootPosition(&p);
    switch (current) {
    case kHeroTakingStandCover2:
    case kHeroTakingCoverWallTurningCorner:
    case kHeroTakingCoverCrouchTurningCorner: return current;
    case kHeroTakingCoverWall:
        // A wall too low for standing drops the hero into crouched cover if that height still
        // holds, and out of cover if neither does.
        if (!StandCornerWallTest(p, h->coverYaw)) {
            if (!CrouchCornerWallTest(p, h->coverYaw)) return kHeroCrouching;
            h->coverReleased = 0;
            return kHeroTakingCoverCrouch;
        }
        if (h->stickDirCode == 5 && CrouchCornerWallTest(p, h->coverYaw)) {
            h->coverReleased = 0;
            return kHeroTakingCoverCrouch;
        }
        return kHeroTakingCoverWall;
    case kHeroTakingCoverCrouch:
        // The low-obstacle test holds where nothing higher than 7 stands
        // ahead: the cover has gone.
        if (LowObstacleTest(p, h->coverYaw)) return kHeroCrouching;
        // Popping out is tried before standing up, and it looks along the aim, not along the
        // cover's heading.
        if (h->HeroStickForward() && h->coverReleased && LowCoverAhead(p, h->aimYaw))
            return kHeroTakingCoverCrouchPopOut;
        if (h->stickDirCode == 1)
            return h->coverReleased && StandCornerWallTest(p, h->coverYaw) ? kHeroTakingCoverWall
                                                                           : kHeroTakingCoverCrouch;
        h->coverReleased = 1;
        return kHeroTakingCoverCrouch;
    case kHeroTakingCoverCrouchPopOut:
        if (LowObstacleTest(p, h->coverYaw)) return kHeroCrouching;
        return h->HeroStickForward() ? kHeroTakingCoverCrouchPopOut : kHeroTakingCoverCrouch;
    // The pillar states do not search again: they move only between standing and crouching, and a
    // failed height test keeps the current one.
    case kHeroTakingCoverCylinderStand:
        if (h->stickDirCode == 5 && PillarCrouchTest(h, p)) {
            h->coverReleased = 0;
            return kHeroTakingCoverCylinderCrouch;
        }
        return kHeroTakingCoverCylinderStand;
    case kHeroTakingCoverCylinderCrouch:
        if (h->stickDirCode == 1)
            return h->coverReleased && PillarStandTest(h, p) ? kHeroTakingCoverCylinderStand
                                                             : kHeroTakingCoverCylinderCrouch;
        h->coverReleased = 1;
        return kHeroTakingCoverCylinderCrouch;
    default: return ChooseSearch(h, p);
    }
}

}  // namespace VXS::hero
