// The hero's weapon actions and the sniper zoom (see heroweapon.h).
#include "hero/heroweapon.h"

#include <cmath>
#include <iterator>

#include "animblend/animblend.h"
#include "animblend/heroanimtable.h"
#include "bullet/bulletevents.h"
#include "decal/decals.h"
#include "fysx/glasspane.h"
#include "fysx/queries.h"
#include "fysx/rope.h"
#include "hero/hero.h"
#include "hero/heroaim.h"
#include "hero/heroaimcontrol.h"
#include "hero/heroinput.h"
#include "hero/heroprobe.h"
#include "hero/heroturret.h"
#include "plugin/hanim/vphanim.h"
#include "ps2/addr.h"
#include "soundapi.h"
#include "weapons/weapons.h"
#include "syscommands.h"
#include "tool/anim/vtanim.h"
#include "vxsmsg.h"

namespace VXS::hero {

namespace {

using VXS::MG::HeroAnimTable;

// Animation flags: zoom allowed.
constexpr int kWeaponAnimZoomAllowed = 8;
// Joint rows of HeroJointTable.
constexpr int32_t kWeaponSpineRow = 11;
// The butt's far point ahead of the fire-aim point.
constexpr float kBashReach = 10.0f;
// The muzzle check looks this far behind the fire point.
constexpr float kMuzzleCheck = 10.0f;
// How far the laser sight reaches.
constexpr float kLaserReach = 1000.0f;
// The scope: how far its sight line reaches, its view angle at
// magnification 1, the pitch beyond which it stops pitching, radians to
// degrees, and the weapon whose scope sits over the shoulder.
constexpr float kScopeReach = 10000.0f;
constexpr float kScopeViewAngle = 0.78539816f;
// 81 degrees.
constexpr float kScopePitchLimit = 1.4137167f;
// VxMatrixRotate takes degrees, while the aim changes arrive in radians.
constexpr float kScopeDegrees = 57.295776f;
constexpr int32_t kScopeShoulderWeapon = 6;

// Null for an id outside the table; callers take that as no permission and no hand to use.
const VXS::MG::HeroAnimRow* WeaponAnimRow(int32_t anim) {
    return anim >= 0 && anim < VXS::MG::kHeroAnimRows ? &HeroAnimTable[anim] : nullptr;
}

bool WeaponAnimIn(int32_t anim, const int16_t* list, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (list[i] == anim) return true;
    return false;
}

VxV3d WeaponAdd(const VxV3d& a, const VxV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
VxV3d WeaponScale(const VxV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
VxV3d WeaponCross(const VxV3d& a, const VxV3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
VxV3d WeaponUnit(const VxV3d& a) {
    const float l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    // A zero vector is returned as it is instead of being divided by zero.
    return l > 0 ? WeaponScale(a, 1 / l) : a;
}

// "Set Near Plane" belongs to the camera; the hero names it for each send.
void WeaponSendNearPlane(hero* h) {
    // The id is registered just for this send and released again, so it must not be kept past the
    // end of the function.
    CEventId id;
    RegisterMsg(id, "Set Near Plane", "VxReal*");
    // The message carries the address of the hero's own nearPlane, not its value.
    if (id.node) SendMsg(CMsg(id, ToAddr(&h->scopeMsg.nearPlane)));
    UnRegisterMsg(id);
}

void WeaponSendHeroMsg(hero* h, HeroMsg msg) {
    // A message that has no registered node is skipped.
    if (h->msgIds[msg].node) SendMsg(CMsg(h->msgIds[msg]));
}

// Shows (1) or hides (0) the hero and its weapon for the scope.
void WeaponShowHero(hero* h, uint32_t shown) {
    if (h->heldWeapon) h->heldWeapon->SetVisible(int32_t(shown));
    if (h->clump) SetClumpVisible(h->clump, shown != 0);
    // Remembered so that HeroCheckZoom, called several times a tick, hides or shows the hero when
    // something has to change and not on each call.
    h->scopeMsg.heroShown = shown;
}

// The held weapon must exist; HeroUpdateZoom tests it before calling.
void WeaponPlayZoomSound(hero* h) {
    const VxMatrix fire = h->heldWeapon->GetFirePointLTM();
    VXS::Sound::PlayByIndexWithProperty(h->sndSniperZoom, &fire.pos, 3, 0, 1.0f);
}

// Looks at the current animation, not the effective one that the placing and steadiness code uses.
bool WeaponCurrentAnimAllowsZoom(const hero* h) {
    const VXS::MG::HeroAnimRow* row = WeaponAnimRow(h->HeroCurrentAnim());
    return row && (row->stateFlags & kWeaponAnimZoomAllowed) != 0;
}

// The event a shot sends from a cover animation: a row of
// HeroGameEventIds, or -1.
int WeaponCoverFiredEvent(int32_t anim) {
    static const struct {
        int16_t anims[2];
        int16_t event;
    } kFired[] = {
        {{90, 91}, 20},   {{102, 103}, 24}, {{117, 118}, 11}, {{134, 135}, 15},
        {{151, 152}, 29}, {{167, 168}, 34}, {{178, 179}, 37}, {{194, 195}, 42},
    };
    for (const auto& f : kFired)
        if (f.anims[0] == anim || f.anims[1] == anim) return f.event;
    return -1;
}

}  // namespace

// While the scope is up the weapon is hidden and keeps its last matrix. The zoom test can itself
// end the scope, in which case the weapon is placed in the same call.
void HeroPlaceWeaponOnBone(hero* h) {
    if (!h->heldWeapon || HeroCheckZoom(h)) return;
    const VXS::MG::HeroAnimRow* row = WeaponAnimRow(h->HeroEffectiveAnim());
    if (!row) return;
    h->heldWeapon->SetMatrix(HeroJointMatrix(h, row->gunHand(HeroAnimProgress(h))));
}

// Fires one shot: puts the weapon in the hand, corrects the muzzle, spreads the direction, fires,
// and then deals with noise, kick and recoil. It needs this tick's pose and HeroFramePosition,
// hence its place after the dispatch in HeroUpdate.
void HeroFireWeapon(hero* h) {
    CWeaponInstance* weapon = h->heldWeapon;
    if (!weapon) return;
    // Read once before the shot, so the muzzle check and the ammunition display act on the same
    // answer.
    const bool carried = weapon->IsCarried();
    HeroPlaceWeaponOnBone(h);
    VxMatrix m = weapon->GetFirePointLTM();
    if (!carried) {
        // The muzzle is pulled back in front of what it pokes into.
        const VxV3d start = WeaponAdd(m.pos, WeaponScale(m.at, -kMuzzleCheck));
        // The test starts 10 behind the muzzle because a muzzle already inside a wall would start
        // beyond the surface and miss it.
        HeroLineTest(&start, &m.pos, 0);
        const float f = fysx::CollisionHit.distance;
        // The distance is a fraction of the 10 unit line: a hit at 0.6 puts the muzzle 5 from the
        // start, one unit short of the wall.
        if (f < 1) m.pos = WeaponAdd(start, WeaponScale(m.at, (f - 0.1f) * kMuzzleCheck));
    }
    // Spread is applied after the muzzle is moved, so the pull back follows the weapon's true
    // axis. The other two axes are then rebuilt to fit the new direction.
    m.at = HeroSpreadDirection(m.at, weapon->GetSteadiness());
    m.right = WeaponUnit({-m.at.z, 0, m.at.x});
    m.up = WeaponCross(m.at, m.right);
    // Starts as 1, so the vibration, recoil and shake below happen unless Fire clears it.
    int32_t hit = 1;
    h->weaponBusyTime = weapon->Fire(&m, h, &hit);
    // Unless the weapon is silent its noise alerts the enemies that hear it.
    if (!weapon->IsSilent()) {
        // The noise comes from the hero's position, not from the muzzle.
        VxV3d noise;
        GetHeroFramePosition(&noise);
        VXS::enemy::AlertEnemiesToNoise(&noise);
    }
    if (!carried) h->HeroShowAmmoRounds();
    if (h->state == kHeroUsingRope && h->rope) {
        // On a rope the shot swings the hero the opposite way, level with the ground: firing along
        // +z pushes by -20 in z, however steep the aim.
        const VxV3d push = WeaponScale(WeaponUnit({m.at.x, 0, m.at.z}), -20);
        h->rope->PushAttached(&push);
    }
    HeroSpendSteadiness(h);
    if (hit) {
        HeroVibrateLarge(h, 0, 0, uint32_t(weapon->GetVibration()), 0.05f);
        HeroStartRecoil(h);
        if (weapon->GetShakeStrength() > 0)
            SendGameEvent(h->cameraShakeEvent, const_cast<void*>(weapon->GetShakeData()));
        // weaponBusyTime still holds what Fire returned for this shot.
        weapon->ApplyShot(h->weaponBusyTime, 0.2f);
    }
    // Reports the shot when it comes from one of the cover animations in the table; from another
    // animation nothing is sent.
    const int fired = WeaponCoverFiredEvent(h->HeroEffectiveAnim());
    if (fired >= 0) SendGameEvent(HeroGameEventIds[fired], nullptr);
}

void HeroSpreadShot(VxV3d* out, hero* h, const VxV3d* target, const VxV3d* origin) {
    *out = HeroSpreadShotPoint(h->spreadAngles, h->aimSteadiness, *target, *origin);
}

void HeroDrawLaserSight(hero* h) {
    HeroPlaceWeaponOnBone(h);
    if (!h->heldWeapon) return;
    // The sight's ray leaves the muzzle along the aim; the dot lies on what
    // it hits first.
    const VxMatrix m = h->heldWeapon->GetFirePointLTM();
    // Passed by address so the trace can move it to the hit, where the dot is then drawn. The
    // normal comes from the shared CollisionHit, so no other collision test may run in between.
    VxV3d end = WeaponAdd(m.pos, WeaponScale(m.at, kLaserReach));
    if (TraceBulletRay(&m.pos, &end, h))
        DecalManager::DrawLaserDot(&end, &fysx::CollisionHit.triangle.normal);
}

// Lets the aim settle toward 1 with time, against what HeroSpendSteadiness takes away per shot.
// Blind fire is held at a fixed low value, and poking out of cover settles much faster than other
// animations.
void HeroUpdateAimSteadiness(hero* h) {
    static const int16_t kPokeAnims[] = {90,  91,  102, 103, 117, 118, 134, 135,
                                         151, 152, 167, 168, 178, 179, 194, 195};
    static const int16_t kBlindFireAnims[] = {94, 121, 138, 155, 158, 182, 185};
    const int32_t anim = h->HeroEffectiveAnim();
    if (WeaponAnimIn(anim, kBlindFireAnims, std::size(kBlindFireAnims))) {
        // Blind fire resets to the floor on each tick and leaves before the recovery below, so
        // waiting does not improve it.
        h->aimSteadiness = HeroAnimTable[anim].steadinessFloor;
        if (h->heldWeapon) h->heldWeapon->SetSteadiness(h->heldWeapon->GetMinSteadiness());
        return;
    }
    if (WeaponAnimIn(anim, kPokeAnims, std::size(kPokeAnims))) {
        // Ten times the ordinary rate, with the ordinary step added after it: in a 1/60 s tick 0.5
        // rises to 0.583 and then to 0.590, against 0.508 elsewhere. The cap matters when a tick
        // is longer than 0.1 s, where the step would overshoot 1.
        h->aimSteadiness = std::fmin(h->aimSteadiness + h->frameDt * 10 * (1 - h->aimSteadiness), 1.0f);
        if (h->heldWeapon) h->heldWeapon->SetSteadiness(1.0f);
    }
    // A fixed share of the gap per second, so recovery slows as it nears 1.
    h->aimSteadiness = std::fmin(h->aimSteadiness + h->frameDt * (1 - h->aimSteadiness), 1.0f);
}

void HeroSpendSteadiness(hero* h) {
    const VXS::MG::HeroAnimRow* row = WeaponAnimRow(h->HeroEffectiveAnim());
    // Without an animation row the floor is 0. At or below its floor the steadiness pays nothing
    // for a shot.
    const float floor = row ? row->steadinessFloor : 0;
    if (h->heldWeapon && h->aimSteadiness > floor) h->aimSteadiness -= h->heldWeapon->GetShotCost();
}

// The two multiply, so either one spoils the aim: 0.8 for the hero and 0.5 for the weapon give
// 0.4.
float HeroEffectiveSteadiness(const hero* h) {
    return h->heldWeapon ? h->aimSteadiness * h->heldWeapon->GetSteadiness() : h->aimSteadiness;
}

// Called from HeroUpdate when the reload timer passes its callback mark, with the reload still
// running. A carried weapon is left alone.
void HeroFinishReload(hero* h) {
    CWeaponInstance* weapon = h->heldWeapon;
    if (!weapon || weapon->IsCarried()) return;
    // Out of ammunition: the next weapon is asked for; the reload timer
    // makes the switch on the next tick.
    if (weapon->IsEmptyIdle() && !h->HeroReloadWeapon()) (void)h->HeroFindNextWeapon(1);
    // Cleared whether or not rounds were loaded, so a request that cannot be met does not linger.
    weapon->ClearReloadRequest();
}

// Follows the line from the spine to a point 10 ahead of the weapon's fire-aim point. Last tick's
// line and this one span the area swept between them, which lets a fast swing hit what lies
// between two ticks. The first tick has no earlier line, so it just plays the swing sound and
// stores one.
void HeroUpdateBash(hero* h) {
    if (!h->heldWeapon) return;
    const VxMatrix* spine = HeroJointMatrix(h, kWeaponSpineRow);
    VxV3d a;
    if (spine)
        a = spine->pos;
    else
        h->HeroRootPosition(&a);
    const VxMatrix aim = h->heldWeapon->GetFireAimPointLTM();
    const VxV3d b = WeaponAdd(aim.pos, WeaponScale(aim.at, kBashReach));
    if (h->bashPrev.valid) {
        // During the cross-fade progress counts as 0, which keeps the blow from landing before the
        // bash animation has taken over.
        const float p = (h->animBlender && h->animBlender->IsBlending()) ? 0 : HeroAnimProgress(h);
        if (p > 0.4f && p < 0.8f) {
            // Spine then butt for the last tick, followed by spine then butt for this one;
            // points[0] is the butt and points[1] the spine.
            fysx::HeroBashRecord sweep{h->bashPrev.points[1], h->bashPrev.points[0], a, b};
            SendGameEvent(HeroGameEventIds[kEvHeroBashing], &sweep);
        }
    } else {
        VxV3d root;
        h->HeroRootPosition(&root);
        VXS::Sound::PlayByNameWithProperty("Gunbutt Swing", &root, 3, 0, 1.0f);
    }
    // Stored after the event, which still needs the previous line.
    h->bashPrev.points[0] = b;
    h->bashPrev.points[1] = a;
    h->bashPrev.valid = 1;
}

// Settles what a press means, in order of priority: zoom on its own control, then leaving a
// mounted gun, mounting one, letting go of a rope, grabbing one. Mounting and grabbing set the
// state here, ahead of the dispatch; leaving the gun is just reported, and
// HeroUsingStationaryWeapon carries it out.
int32_t HeroUseButton(hero* h) {
    // No zooming while a weapon switch is waiting.
    if (h->weaponSwitchTimer <= 0 && h->HeroControlPressed(12)) return kUseZoom;
    if (!h->HeroControlPressed(7)) return kUseNothing;
    if (h->state == kHeroUsingStationaryWeapon) return kUseOnMountedWeapon;
    // When no gun can be mounted the press falls through to the rope search.
    if ((h->state == kHeroIdle || h->state == kHeroNormal || h->state == kHeroCrouching) &&
        HeroTryMountStationaryWeapon(h))
        return kUseMountedWeapon;
    if (h->state == kHeroUsingRope) return HeroRopeRelease(h) ? kUseLetGoRope : kUseNothing;
    VxV3d root;
    h->HeroRootPosition(&root);
    // The search starts 18 above the root and accepts ropes within 45 degrees of the aim's
    // heading.
    h->ropeQuery.hand = {root.x, root.y + 18, root.z};
    h->ropeQuery.heading = h->aimYaw;
    h->ropeQuery.cosLimit = std::cos(3.14159265f / 4);
    h->ropeQuery.reach = 8;
    // Becomes null when nothing is in reach; the hero is not on a rope at this point, so no held
    // rope is lost.
    h->rope = fysx::FindGrabbableRope(&h->ropeQuery);
    if (!h->rope) return kUseNothing;
    h->state = kHeroUsingRope;
    return kUseGrabbedRope;
}

// --- The sniper zoom ---

void HeroScopeOff(hero* h) {
    WeaponShowHero(h, 1);
    WeaponSendHeroMsg(h, kMsgSniperScopeOff);
    WeaponSendNearPlane(h);
    // Both factors return to 1, so the next scope does not begin at the old magnification.
    h->zoomFactorA = h->zoomFactorB = 1.0f;
    h->scoped = 0;
}

// Returns 1 while the scope view is in force, and brings the hero's visibility into line with the
// animation on the way. An animation that bars zooming ends the scope for good, except the weapon
// switch: that shows the hero for its duration but keeps `scoped` set, so the scope returns when
// zooming is allowed again.
int32_t HeroCheckZoom(hero* h) {
    if (!h->scoped) return 0;
    if (!WeaponCurrentAnimAllowsZoom(h)) {
        // Looked up on first use and kept.
        static const int32_t switchAnim = HeroAnimId("H110_s_switch_gun");
        if (h->HeroCurrentAnim() != switchAnim) {
            HeroScopeOff(h);
        } else if (!h->scopeMsg.heroShown) {
            WeaponSendHeroMsg(h, kMsgSniperScopeOff);
            WeaponShowHero(h, 1);
        }
        return 0;
    }
    // The hero still shows although zooming is allowed, as after a weapon switch, so the scope
    // picture is put back.
    if (h->scopeMsg.heroShown) {
        WeaponSendHeroMsg(h, kMsgSniperScopeOn);
        WeaponShowHero(h, 0);
    }
    return 1;
}

void HeroUpdateZoom(hero* h) {
    if (h->useAction == kUseZoom && h->heldWeapon && WeaponCurrentAnimAllowsZoom(h)) {
        const VXS::MG::Weapons::CWeapon* w =
            VXS::MG::Weapons::GetWeaponProperties(h->heldWeapon->GetWeaponId());
        switch (HeroZoomPress(h->scoped != 0, h->zoomFactorA, h->zoomFactorB, w->scopeStart, w->scopeLimit,
                              w->scopeFactor)) {
        case HeroZoomAction::kNone: break;
        case HeroZoomAction::kScopeOff: HeroScopeOff(h); break;
        case HeroZoomAction::kStep: WeaponPlayZoomSound(h); break;
        case HeroZoomAction::kScopeOn:
            // Tells HeroScopeAim to build its frame afresh from the aim point; otherwise it would
            // carry on from where the last scope pointed.
            h->scopeJustOn = 1;
            h->scoped = 1;
            WeaponSendHeroMsg(h, kMsgSniperScopeOn);
            WeaponSendNearPlane(h);
            WeaponShowHero(h, 0);
            WeaponPlayZoomSound(h);
            break;
        }
    }
    // Runs on each scoped tick, not just on a press, so the magnification shown glides toward the
    // chosen one.
    if (h->scoped) h->zoomFactorB = HeroZoomApproach(h->zoomFactorB, h->zoomFactorA);
}

VxMatrix* HeroShoulderCamera(hero* h, const VxV3d* eye, const VxV3d* at, const VxV3d* up, const VxV3d* right,
                             VxMatrix* out) {
    (void)h;
    // Set off from the eye by 2 against the right axis and 1 down. The view is then turned back
    // onto the aim point, so its centre stays on what the sight line hits in spite of the offset.
    const VxV3d camera = WeaponAdd(*eye, WeaponAdd(WeaponScale(*right, -2), WeaponScale(*up, -1)));
    // The aim point stops at the first thing a shot would hit (the line
    // test over the world and the static objects; the hero is no part of it).
    VxV3d aim = WeaponAdd(*eye, WeaponScale(*at, kScopeReach));
    HeroLineTestSimple(eye, &aim);
    VxMatrix m{};
    m.at = WeaponUnit(WeaponAdd(aim, WeaponScale(camera, -1)));
    // Taken from the sight line and not from the new view direction, so it is not quite square to
    // m.at; the orthonormalizing below evens that out.
    m.right = WeaponUnit({at->z, 0, -at->x});
    m.up = WeaponUnit(WeaponCross(m.at, m.right));
    VxMatrixOrthoNormalize(out, &m);
    // Set after orthonormalizing, because m holds no position.
    out->pos = WeaponAdd(camera, {0, -0.4f, 0});
    return out;
}

// Keeps the scope's frame in scopeMatrix from tick to tick and turns it by the aim changes, then
// sends the camera and returns the matrix in `out`. The changes are in radians.
VxMatrix* HeroScopeAim(hero* h, VxMatrix* out, float yawChange, float pitchChange) {
    // The scope hangs off the bone the animation holds the gun with.
    VxV3d bone;
    // The root position stands in when the animation has no row or the joint no matrix.
    h->HeroRootPosition(&bone);
    if (const VXS::MG::HeroAnimRow* row = WeaponAnimRow(h->HeroCurrentAnim()))
        if (const VxMatrix* m = HeroJointMatrix(h, row->gunHand(HeroAnimProgress(h)))) bone = m->pos;
    VxMatrix& frame = h->scopeMatrix;
    if (h->scopeJustOn) {
        h->scopeJustOn = 0;
        VxMatrixSetIdentity(&frame);
        // Starts on the aim point the hero had before scoping, seen from 3 above the bone, so
        // raising the scope does not lose the target.
        frame.at = WeaponUnit(WeaponAdd(h->aimTarget[0], WeaponScale(WeaponAdd(bone, {0, 3, 0}), -1)));
        frame.right = WeaponUnit({frame.at.z, 0, -frame.at.x});
        frame.up = WeaponUnit(WeaponCross(frame.at, frame.right));
    }
    if (yawChange != 0 || pitchChange != 0) {
        // Past 81 degrees of aim pitch the pitch change is dropped while yaw still applies, which
        // keeps the view from tipping over the vertical.
        if (std::fabs(h->aimPitch) < kScopePitchLimit) {
            // A copy, since the rotation rewrites the row the axis comes from.
            const VxV3d axis = frame.right;
            VxMatrixRotate(&frame, &axis, pitchChange * kScopeDegrees, vxCOMBINEPOSTCONCAT);
        }
        // Yaw turns about the world's up axis and not the frame's, so turning while pitched adds
        // no roll.
        const VxV3d up{0, 1, 0};
        VxMatrixRotate(&frame, &up, yawChange * kScopeDegrees, vxCOMBINEPOSTCONCAT);
    }
    // 3 behind the bone and 3 above it in the scope's own frame: looking level along +z the eye
    // sits at bone + (0, 3, -3).
    const VxV3d eye = WeaponAdd(bone, WeaponAdd(WeaponScale(frame.at, -3), WeaponScale(frame.up, 3)));
    h->targetInfo.eye = eye;
    h->targetInfo.lookAt = WeaponAdd(eye, WeaponScale(frame.at, kScopeReach));
    h->targetInfo.right = frame.right;
    // The view narrows with the magnification: 4 gives 11.25 degrees. A factor of 0 counts as 1 to
    // avoid dividing by it.
    h->targetInfo.viewAngle =
        kScopeViewAngle / (h->zoomFactorB != 0 ? h->zoomFactorB : 1.0f);  // the magnification shown
    h->targetInfo.mode = 2;
    // The message holds the address of targetInfo, so its fields have to be filled in before this
    // line.
    SendMsg(CMsg(h->msgIds[kMsgSetSimpleCamera], ToAddr(&h->targetInfo)));
    // The camera message has gone out by now, so for this weapon only the returned matrix moves to
    // the shoulder; the view keeps the unshifted eye.
    if (h->heldWeapon && h->heldWeapon->GetWeaponId() == kScopeShoulderWeapon)
        return HeroShoulderCamera(h, &eye, &frame.at, &frame.up, &frame.right, out);
    // Orthonormalized into `out` from a copy, so scopeMatrix itself stays as the rotations left
    // it.
    VxMatrix rows{};
    rows.right = frame.right;
    rows.up = frame.up;
    rows.at = frame.at;
    VxMatrixOrthoNormalize(out, &rows);
    out->pos = WeaponAdd(eye, {0, -0.4f, 0});
    return out;
}

}  // namespace VXS::hero
