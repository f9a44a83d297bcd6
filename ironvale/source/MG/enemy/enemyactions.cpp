// Short actions that take the soldier's body over: the hit and flash
// reactions, the gun-butt swing, the spin turn, the vault and the dive;
// its guns (reload, swap, replace, drop at death), looking around, whether
// the hero's aim rests on it, and a hat knocked off.
#include <cmath>
#include <cstdlib>

#include "animblend/animblend.h"
#include "enemy/enemy1.h"
#include "enemy/enemycombat.h"
#include "enemy/enemyroster.h"
#include "enemy/ranks.h"
#include "error/fatalerror.h"
#include "fysx/rope.h"
#include "fysx/simplexclump.h"
#include "grenade/grenade.h"
#include "hero/herocamera.h"
#include "hero/hero.h"
#include "hero/segmentellipsoid.h"
#include "maths/mgmaths.h"
#include "plugin/hanim/vphanim.h"
#include "soundapi.h"
#include "vpclump.h"
#include "vxframe.h"
#include "vxssystem.h"
#include "weapons/weaponinstance.h"
#include "weapons/weapons.h"

namespace VXS::enemy {

// Runs a soldier's actions as straight-line routines that switch a clip and then call
// DsThreadYield once a frame until the clip, a timer or a rope position says to go on. They
// therefore have to run where yielding lets the rest of the game advance, and code after a wait
// meets a world that has moved on. AnimProgressOf and AnimEndedOf drive the waits and SwitchAnimOf
// starts the clips. Flags such as scriptHold and sweepProbes are raised for the length of an
// action and lowered at its end, so an early exit has to lower them too. The weapon routines keep
// weapon, spareWeapon and weaponId in step.
GrenadePickupMaker DroppedGrenadePickupMaker = nullptr;

namespace enemy_actions {

constexpr const char* kActionsFile = "enemyactions";
constexpr int32_t kGrenadeWeapon = 13;
// The figure's joint the gun hangs on.
constexpr const char* kWeaponJoint = "MP47";
constexpr float kDroppedFuse = 3.0f;
constexpr int32_t kJointLeftHand = 18;
constexpr int32_t kJointSpine1 = 7;
constexpr float kFlashLoopTime = 4.5f;
constexpr float kHitReactionHold = 0.5f;
constexpr float kSwingContact = 0.25f;
// Squared distance, so the swing reaches 10 units and needs no square root to test it.
constexpr float kSwingReachSq = 100.0f;
constexpr int32_t kSoundProperty = 3;
// Share of the remaining angle turned each frame, not an angle or a speed.
constexpr float kSpinRate = 0.18f;
constexpr float kPauseLimit = 0.2f;
constexpr float kTracerWidth = 0.0625f;
constexpr int32_t kMaxGunId = 18;
constexpr int32_t kFirstDropJoint = 11;
// The dive: its step, how long it runs and how long the soldier lies.
constexpr float kDiveStep = 0.144f;
constexpr float kDiveRun = 0.8666667f;
constexpr float kDiveLie = 2.0f;
// Looking around: the look offset, the turning ticks of a phase, the
// moment the soldier says he has lost the hero.
constexpr float kLookOffset = 0.6f;
constexpr int32_t kLookTurnTicks = 6;
constexpr float kLostLineFrom = 20.0f;
constexpr float kLostLineTo = 21.0f;
constexpr uint32_t kLostLineKey = 1;
// The aim ray's ellipsoids: the hips and the head.
constexpr float kHipsRadii[3] = {4, 9, 4};
constexpr float kHeadRadius = 2.2f;
// A knocked-off part's throw.
constexpr float kPartImpulseScale = 0.01f;
constexpr float kPartLift = 10.0f;
// The rope: where a soldier starts below the top, how far up a target
// must be, the slide and climb speeds, and the end of the rope.
constexpr float kRopeStart = 0.11f;
constexpr float kRopeLowestTarget = 0.1f;
constexpr float kRopeSlideSpeed = 30.0f;
// The sign gives the direction along the rope: negative lowers the rope parameter, which means up.
constexpr float kRopeClimbSpeed = -3.0f;
constexpr float kRopeEnd = 0.95f;
constexpr float kRopeSpin = 0.01f;
constexpr int32_t kAnimOnGuardIn = 116;
constexpr int32_t kAnimOnGuardOut = 118;
constexpr int32_t kOnGuardIdles[5] = {117, 119, 120, 121, 122};

}  // namespace enemy_actions

// Gives the played share of the current clip, 0 to 1. A blend in progress counts as 0, so a wait
// does not take the blend-in for progress. With no blender, clip or hierarchy the answer is 1,
// which lets waiting loops finish instead of hanging.
float AnimProgressOf(const Cenemy1* s) {
    const MG::AnimBlender* b = s->graphics ? s->graphics->blender : nullptr;
    if (!b || !b->currentSlot || !b->currentSlot->animation || !b->currentHierarchy) return 1;
    if (b->IsBlending()) return 0;
    const float duration = b->currentSlot->animation->duration;
    const float time = b->currentHierarchy->interpolator ? b->currentHierarchy->interpolator->currentTime : 0;
    return duration > 0 ? time / duration : 1;
}

// True one blend length before the clip runs out, so the next clip can blend in while this one
// still has frames: a clip of 2.0 with a blend of 0.2 ends at 1.8. It is false during a blend, and
// true when there is nothing to play, so loops on it cannot hang.
bool AnimEndedOf(const Cenemy1* s) {
    const MG::AnimBlender* b = s->graphics ? s->graphics->blender : nullptr;
    if (!b || !b->currentSlot || !b->currentSlot->animation || !b->currentHierarchy) return true;
    const float time = b->currentHierarchy->interpolator ? b->currentHierarchy->interpolator->currentTime : 0;
    return !b->IsBlending() && b->currentSlot->animation->duration <= time + b->blendDuration;
}

// Missing graphics is fatal, but a missing blender is passed over quietly; the waits then fall
// through because the two tests above report a finished clip.
void SwitchAnimOf(Cenemy1* s, int32_t anim, const char* file) {
    if (!s->graphics) FatalError(file, __LINE__, "NO graphics");
    if (s->graphics->blender) s->graphics->blender->SwitchTo(anim);
}

// Null when the figure has no graphics, blender or such a node, so callers check the result before
// using it.
const VxMatrix* Cenemy1::JointMatrix(int32_t index) {
    if (!graphics || !graphics->blender) return nullptr;
    VxFrame* frame = graphics->blender->FrameOfNode(int(EnemyJointKey(index)));
    return frame ? VxFrameGetLTM(frame) : nullptr;
}

void Cenemy1::AttachWeaponToHand() {
    if (!weapon || !graphics || !graphics->blender) return;
    if (VxFrame* frame = graphics->blender->FrameOfNode(int(Crc32String(enemy_actions::kWeaponJoint))))
        weapon->SetMatrix(VxFrameGetLTM(frame));
}

// ---------------------------------------------------------------- reactions

void Cenemy1::DropHeldGrenade() {
    if (!grenadeInHand) return;
    // Cleared before the throw, so a second call finds an empty hand and neither throws nor counts
    // down again.
    grenadeInHand = 0;
    VxV3d hand;
    // Without a hand joint the grenade starts at the soldier's own position. It gets no velocity,
    // so it falls where it is let go.
    if (!JointWorldPosition(enemy_actions::kJointLeftHand, &hand)) hand = *GetPositionRef();
    const VxV3d still{0, 0, 0};
    MG::Grenade::Throw(enemy_actions::kGrenadeWeapon, &hand, &still, enemy_actions::kDroppedFuse);
    --grenadeCount;
}

// Waits a random time scaled by kPauseLimit, so a draw of 0.5 waits about 0.1. The test comes
// after the yield, so at least one frame passes even on a draw of zero.
void Cenemy1::RandomPause() {
    float t = UnitRandom() * enemy_actions::kPauseLimit;
    do {
        DsThreadYield();
        t -= frameTime;
    } while (t > 0);
}

// Plays only the first half of reactionAnim, which has to be set beforehand, and then returns to
// the clip that was running. That clip is read before the switch, as afterwards CurrentAnim would
// no longer name it.
void Cenemy1::HitReaction() {
    groundFollow = 1;
    scriptHold = 1;
    sweepProbes = 1;
    const int32_t was = CurrentAnim();
    DropHeldGrenade();
    SwitchAnimOf(this, reactionAnim, enemy_actions::kActionsFile);
    animSpeed = 1;
    while (AnimProgressOf(this) < enemy_actions::kHitReactionHold) DsThreadYield();
    scriptHold = 0;
    sweepProbes = 0;
    SyncPosition();
    SwitchAnimOf(this, was, enemy_actions::kActionsFile);
    DsThreadYield();
}

void Cenemy1::FlashReaction() {
    groundFollow = scriptHold = sweepProbes = 1;
    DropHeldGrenade();
    RandomPause();
    SwitchAnimOf(this, kAnimFlashStart, enemy_actions::kActionsFile);
    // Varies the playing speed a little around 1, so soldiers caught by the same flash do not move
    // in step: a draw of 0 gives 0.95 and a draw of 1 gives 1.05.
    animSpeed = 1 + 0.1f * (UnitRandom() - 0.5f);
    do DsThreadYield();
    while (!AnimEndedOf(this));
    SwitchAnimOf(this, kAnimFlashLoop, enemy_actions::kActionsFile);
    // The loop clip is held by time and not by its end, since it is meant to repeat for the whole
    // of kFlashLoopTime.
    for (float t = 0; t < enemy_actions::kFlashLoopTime; t += frameTime) DsThreadYield();
    SwitchAnimOf(this, kAnimFlashEnd, enemy_actions::kActionsFile);
    do DsThreadYield();
    while (!AnimEndedOf(this));
    scriptHold = 0;
    sweepProbes = 0;
    SyncPosition();
    SwitchAnimOf(this, kAnimDuckIdle, enemy_actions::kActionsFile);
    WaitForBlend();
    VXS::strategy::FireStrategySlotThrottled(&behavior, VXS::strategy::kSlotBlinded, nullptr);
    DsThreadYield();
}

void Cenemy1::GunbuttSwing() {
    // A mounted gun is let go of (the mount keeps its user record until it
    // is manned again): the soldier's own gun comes back to hand.
    if (weapon && weapon->IsStationary()) {
        // Emptied before the swap so that SwapWeapons moves a null into the spare slot. Otherwise
        // the mounted gun would become the spare and be taken out of the world.
        weapon = nullptr;
        SwapWeapons();
    }
    VxV3d aim;
    if (hero::GetHeroAimPoint(0, &aim)) {
        const VxV3d d = Sub(aim, *GetPositionRef());
        TurnTowardsDirection(&d);
    }
    ChangePosture(kAnimGunBash);
    WaitForBlend();
    Sound::PlayByNameWithProperty("Gunbutt Swing", GetPositionRef(), enemy_actions::kSoundProperty, 0, 1.0f);
    while (AnimProgressOf(this) < enemy_actions::kSwingContact) DsThreadYield();
    // The aim point is read again at the moment of contact, because the hero may have moved since
    // the turn. Height is ignored: an offset of 6 and 7 gives 85, under 100, so it hits, with a
    // direction of about 0.65 and 0.76. At zero distance the zero vector is passed on, which
    // avoids dividing by zero.
    if (hero::GetHeroAimPoint(0, &aim)) {
        VxV3d d = Sub(aim, *GetPositionRef());
        d.y = 0;
        const float q = d.x * d.x + d.z * d.z;
        if (q < enemy_actions::kSwingReachSq && hero::HeroInstance) {
            const float l = std::sqrt(q);
            VxV3d dir = l > 0 ? VxV3d{d.x / l, 0, d.z / l} : d;
            hero::HeroInstance->HeroApplyKnockback(&dir, 1);
        }
    }
    while (!AnimEndedOf(this)) DsThreadYield();
    ChangePosture(kAnimStance);
    WaitForBlend();
}

// Turns by 18 percent of the remaining angle each frame, so the turn starts fast and slows. The
// loop ends after the first step whose starting difference was within 45 degrees. From 180 degrees
// the differences run 180, 148, 121, 99, 81, 67, 55, 45, and about 37 degrees remain on return.
void Cenemy1::TurnOnTheSpot(float heading) {
    ChangePosture(crouched ? kAnimCrouchIdle : kAnimStance);
    SwitchAnimOf(this, kAnimSpinTurn, enemy_actions::kActionsFile);
    for (;;) {
        const float diff = WrapAngle(heading - behavior.heading);
        AddHeading(diff * enemy_actions::kSpinRate);
        DsThreadYield();
        if (std::fabs(diff) <= kPi / 4) break;
    }
}

void Cenemy1::Vault() {
    SwitchAnimOf(this, (std::rand() & 8) ? kAnimVaultLeft : kAnimVaultRight, enemy_actions::kActionsFile);
    groundFollow = 0;
    const float v = GetAnimTravelRate();
    const MG::AnimBlender* b = graphics ? graphics->blender : nullptr;
    const float duration =
        b && b->currentSlot && b->currentSlot->animation ? b->currentSlot->animation->duration : 0;
    float speed = v;
    while (!AnimEndedOf(this)) {
        StepTowards(&behavior.position, GetPositionRef(), speed);
        DsThreadYield();
        // Slows evenly so that the speed would reach zero as the clip runs out. With a rate of 6,
        // a duration of 1.5 and a frame of 0.05, each frame takes off 0.2. A zero duration is
        // skipped, as it would divide by zero.
        if (duration > 0) speed -= v / duration * frameTime;
    }
    VxV3d spine;
    // The clip carries the figure away from the soldier's position, so x and z are moved under the
    // spine before the next clip starts. Height is left alone.
    if (JointWorldPosition(enemy_actions::kJointSpine1, &spine)) {
        VxV3d* p = GetPositionRef();
        p->x = spine.x;
        p->z = spine.z;
    }
    if (graphics && graphics->blender) {
        MG::AnimBlender* blender = graphics->blender;
        const float margin = blender->blendDuration;
        // A zero blend makes the crouch cut in at once, to match the position just moved. The old
        // length is put back straight after, since AnimEndedOf and later switches depend on it.
        blender->blendDuration = 0;
        blender->SwitchTo(kAnimCrouchRight);
        blender->blendDuration = margin;
    }
}

void Cenemy1::DiveTowards(const VxV3d* point) {
    const VxV3d d = Sub(*point, *GetPositionRef());
    // With x before z in atan2, heading 0 faces along +z and an offset along +x gives a quarter
    // turn.
    behavior.heading = WrapAngle(std::atan2(d.x, d.z));
    if (!enemyRanking::GetRankQuickReflexes(rank)) RandomPause();
    SwitchAnimOf(this, kAnimDiveSplat, enemy_actions::kActionsFile);
    sweepProbes = 1;
    // One clock runs through all three loops below, so kDiveLie counts from the start of the dive.
    // If the clip ends at 1.4, the soldier lies for only 0.6 more.
    float t = 0;
    const VxV3d flat{d.x, 0, d.z};
    const VxV3d origin{0, 0, 0};
    do {
        animSpeed = 1;
        // The offset is measured from a zero origin, so it acts as a fixed direction: the dive
        // does not stop at the point but runs for kDiveRun.
        StepTowards(&flat, &origin, enemy_actions::kDiveStep);
        DsThreadYield();
        t += frameTime;
    } while (t < enemy_actions::kDiveRun);
    while (!AnimEndedOf(this)) {
        DsThreadYield();
        t += frameTime;
    }
    while (t < enemy_actions::kDiveLie) {
        DsThreadYield();
        t += frameTime;
    }
    SwitchAnimOf(this, kAnimDiveSplatToDuck, enemy_actions::kActionsFile);
    WaitForAnimEnd();
    SwitchAnimOf(this, kAnimDuckIdle, enemy_actions::kActionsFile);
    WaitForBlend();
    sweepProbes = 0;
}

// ------------------------------------------------------------------ weapons

int32_t Cenemy1::Reload(int32_t back) {
    if (!weapon) return 0;
    const int32_t was = CurrentAnim();
    if (behavior.rope)
        SwitchAnimOf(this, kAnimRopeShootIdle, enemy_actions::kActionsFile);
    else
        ChangePosture(GetPostureAnim(7));
    while (!AnimEndedOf(this)) DsThreadYield();
    MG::Weapons::CallWeaponReloadEffect(weapon->GetWeaponId(), GetPositionRef());
    const int32_t answer = weapon->Reload(nullptr);
    if (back) ChangePosture(was);
    return answer;
}

float Cenemy1::StandAndFire(float start, float duration) {
    ChangePosture(GetPostureAnim(6));
    WaitForBlend();
    return BurstFire(start, duration, 0);
}

// Keeps the rule that the gun in hand is in the world and the spare is not, with weaponId
// following the hand. Either slot may be empty; an empty hand gives -1.
void Cenemy1::SwapWeapons() {
    MG::Weapons::CWeaponInstance* held = weapon;
    weapon = spareWeapon;
    spareWeapon = held;
    if (weapon) {
        weapon->AddToWorld();
        weaponId = weapon->GetWeaponId();
    } else {
        weaponId = -1;
    }
    if (spareWeapon) spareWeapon->RemoveFromWorld();
}

void Cenemy1::ReplaceGun(int32_t hand, int32_t id) {
    if (hand < 0 || hand >= 2) FatalError(enemy_actions::kActionsFile, __LINE__, "Invalid Index");
    // A negative id names no gun of the table either.
    if (id < 0 || id > enemy_actions::kMaxGunId)
        FatalError(enemy_actions::kActionsFile, __LINE__, "Invalid Gun Replacement");
    // A reference to the member pointer, so the delete and the new gun below change the soldier's
    // own slot and not a copy.
    MG::Weapons::CWeaponInstance*& slot = hand == 0 ? weapon : spareWeapon;
    if (slot) {
        if (slot->IsStationary())
            FatalError(enemy_actions::kActionsFile, __LINE__, "Enemy can't replace stationary weapon");
        delete slot;
        slot = nullptr;
    }
    weaponId = id;
    slot = new MG::Weapons::CWeaponInstance(id, enemy_actions::kTracerWidth);
}

void Cenemy1::DropWeaponsAndGrenades() {
    bool dropped = false;
    for (MG::Weapons::CWeaponInstance** hand : {&weapon, &spareWeapon}) {
        MG::Weapons::CWeaponInstance* w = *hand;
        if (!w) continue;
        // At most one gun becomes a pickup. The held one is tried first, and the spare only if
        // that fails.
        if (!dropped && w->DropAsPickup()) dropped = true;
        // The soldier owns the guns he carries, but a mounted gun belongs elsewhere and is only
        // let go of.
        if (!w->IsStationary()) delete w;
        *hand = nullptr;
        weaponId = kEnemyNoWeaponId;
    }
    // Runs on across all the sets, so successive clumps start at different joints of the body, and
    // goes back to the first drop joint when the joints run out.
    int32_t joint = enemy_actions::kFirstDropJoint;
    for (int32_t set = 0; set < kEnemyDropSets; ++set) {
        for (int32_t k = 0; k < dropCount[set]; ++k) {
            VpClump* c = dropClumps[set][k];
            if (!c) FatalError(enemy_actions::kActionsFile, __LINE__, "Invalid grenade clump");
            if (joint >= kEnemyJointCount) joint = enemy_actions::kFirstDropJoint;
            VxV3d at;
            if (VxFrame* frame = VpClumpGetFrame(c); frame && JointWorldPosition(joint, &at)) {
                frame->modelling.pos = at;
                // The position was written straight into the matrix, so both marks are needed for
                // the frame's world matrix to be worked out again.
                VxMatrixMarkChanged(&frame->modelling);
                VxFrameMarkDirty(frame);
            }
            // A clump is given up only when it has simplex strings, a maker is installed and the
            // maker accepts it. Otherwise it stays in dropClumps with the soldier. A given-up
            // entry becomes null while dropCount stays the same, and a null entry is fatal above,
            // so this runs once for a set of clumps.
            if (fysx::CountClumpSimplexStrings(c) != 0 && DroppedGrenadePickupMaker &&
                DroppedGrenadePickupMaker(c, dropKind[set]))
                dropClumps[set][k] = nullptr;
            ++joint;
        }
    }
}

int32_t Cenemy1::IsTargetedBy(void* aim) {
    if (!aim) return 0;
    if (!graphics) FatalError(enemy_actions::kActionsFile, __LINE__, "Graphics not enabled");
    const auto* ray = static_cast<const hero::HeroTargetingData*>(aim);
    if (const VxMatrix* hips = JointMatrix(kJointHips)) {
        // Each test gets a fresh copy of the ray, because the clip takes the segment by pointer
        // and could alter it.
        hero::SegmentRecord s{ray->start, ray->end};
        if (hero::SegmentEllipsoidClip(hips, &s, enemy_actions::kHipsRadii[0], enemy_actions::kHipsRadii[1],
                                       enemy_actions::kHipsRadii[2]))
            return 1;
    }
    if (const VxMatrix* head = JointMatrix(kJointHead)) {
        hero::SegmentRecord s{ray->start, ray->end};
        if (hero::SegmentEllipsoidClip(head, &s, enemy_actions::kHeadRadius, enemy_actions::kHeadRadius,
                                       enemy_actions::kHeadRadius))
            return 1;
    }
    return 0;
}

// --------------------------------------------------------------------- rope

void Cenemy1::SlideDownRope(fysx::Rope* rope, float target) {
    if (!rope) return;
    if (rope != behavior.rope) {
        if (rope->GetPointCount() > 0) *GetPositionRef() = rope->GetPoints()[0];
        behavior.ropeParam = enemy_actions::kRopeStart;
        behavior.rope = rope;
        onRope = 1;
    }
    // A stop at or above the start would mean climbing up, which a soldier
    // does not do: such a rope's soldier slides all the way down.
    if (target <= enemy_actions::kRopeLowestTarget) target = 1.0f;
    behavior.onGround = 0;
    SwitchAnimOf(this, kAnimRopeSlide, enemy_actions::kActionsFile);
    behavior.velocity = {0, 0, 0};
    float speed = enemy_actions::kRopeSlideSpeed;
    for (;;) {
        DsThreadYield();
        // An empty or missing gun ends the stay on the rope, wherever he is, and leads to the
        // final slide below.
        if (!weapon || weapon->GetRounds() < 1) break;
        float& param = behavior.ropeParam;
        if (target < param) {
            SwitchAnimOf(this, kAnimRopeSlide, enemy_actions::kActionsFile);
            speed = enemy_actions::kRopeClimbSpeed;
        } else if (target > param) {
            SwitchAnimOf(this, kAnimRopeSlide, enemy_actions::kActionsFile);
            speed = enemy_actions::kRopeSlideSpeed;
        }
        // Near the bottom with a target there too, he lets go at once without hanging or firing.
        if (param > enemy_actions::kRopeEnd && target >= enemy_actions::kRopeEnd) {
            behavior.rope = nullptr;
            return;
        }
        if (target != param) {
            param = rope->AdvanceParam(param, speed);
            // An overshoot is set to exactly target, which is what makes the float comparison
            // above dependable. With target 0.5, a step from 0.49 to 0.52 is pulled back to 0.5,
            // and the next pass starts the firing.
            if ((speed > 0 && target < param) || (speed < 0 && target > param)) param = target;
        } else {
            SwitchAnimOf(this, kAnimRopeShootIdle, enemy_actions::kActionsFile);
            // Left only when the gun is empty or gone; the outer loop then breaks on its own check
            // of the rounds.
            while (weapon && weapon->GetRounds() > 0) {
                if (SawTargetRecently())
                    FireAtTarget(0.85f, 1);
                else
                    AddHeading(enemy_actions::kRopeSpin);
                DsThreadYield();
            }
        }
    }
    SwitchAnimOf(this, kAnimRopeSlide, enemy_actions::kActionsFile);
    while (behavior.ropeParam < 1) {
        behavior.ropeParam = rope->AdvanceParam(behavior.ropeParam, enemy_actions::kRopeSlideSpeed);
        DsThreadYield();
    }
    behavior.rope = nullptr;
}

// ------------------------------------------------------------- looking round

float Cenemy1::NextLookTurn(float* offset) {
    float look = WrapAngle(behavior.heading + *offset);
    if (alerted) {
        const VxV3d* p = GetPositionRef();
        const float a = std::atan2(targetPosition.x - p->x, targetPosition.z - p->z);
        const float e = WrapAngle(a - look);
        if (e < -kPi / 3) {
            look = WrapAngle(a - kPi / 3);
            *offset = enemy_actions::kLookOffset;
        } else if (e > kPi / 3) {
            look = WrapAngle(a + kPi / 3);
            *offset = -enemy_actions::kLookOffset;
        }
    }
    return WrapAngle(look - behavior.heading);
}

void Cenemy1::LookAround(int32_t turn, int32_t stopOnSight) {
    // Lies beyond the window for the lost-hero line, so that line can come up here only after a
    // new sighting has lowered the time again.
    timeSinceSeen = 100;
    float offset = enemy_actions::kLookOffset;
    for (int32_t phase = 0; phase < 4; ++phase) {
        // The turn is spread over the first six ticks of the phase, so 0.6 becomes 0.1 a tick. A
        // clip that ends sooner cuts the turn short.
        const float step = NextLookTurn(&offset) / enemy_actions::kLookTurnTicks;
        switch (phase) {
        case 0: ChangePosture(kAnimStance); break;
        case 1: SwitchAnimOf(this, enemy_actions::kAnimOnGuardIn, enemy_actions::kActionsFile); break;
        case 2:
            SwitchAnimOf(this, enemy_actions::kOnGuardIdles[std::rand() % 5], enemy_actions::kActionsFile);
            break;
        default: SwitchAnimOf(this, enemy_actions::kAnimOnGuardOut, enemy_actions::kActionsFile); break;
        }
        for (int32_t tick = 0; !AnimEndedOf(this); ++tick) {
            if (tick < enemy_actions::kLookTurnTicks && turn && step != 0) AddHeading(step);
            // Returns in the middle of a phase and leaves the current clip playing, so the caller
            // picks the next posture.
            if (stopOnSight && SawTargetRecently()) return;
            if (timeSinceSeen > enemy_actions::kLostLineFrom && timeSinceSeen < enemy_actions::kLostLineTo)
                SayLine(this, enemy_actions::kLostLineKey,
                        EnemySoundTable(kEnemyBodySounds)[kSndLostHim].index);
            DsThreadYield();
        }
    }
}

// --------------------------------------------------------------- appearance

}  // namespace VXS::enemy
