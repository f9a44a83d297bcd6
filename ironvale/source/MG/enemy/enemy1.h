// The enemy soldier "Cenemy1": one level entity per soldier, configured by
// attribute packets, at once a bullet target, a node of the enemy roster
// and the holder of its own strategy. Drawing is rationed: at most 13
// soldiers own a graphics slot (an animated clump, a collision proxy and a
// shadow) at a time; one without a slot keeps its transform in `matrix` and
// is neither drawn, animated nor hit-tested. Main game thread only, except
// RestartBehaviorThread, which a soldier's own coroutine may call.
#pragma once

#include <cstdint>
#include <string>

#include "bullet/bulletevents.h"
#include "dynobjlighting/dynobjlighting.h"
#include "enemy/behavior.h"
#include "enemy/enemyanimtable.h"
#include "event/gevent.h"
#include "list/linklist.h"
#include "multitask/dsthread.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpClump;
struct VpWorld;
struct SoundHandle;

namespace VXS::MG {
class AnimBlender;
}

namespace VXS::fysx {
class ColProxyClump;
class Rope;
class Simplex;
}  // namespace VXS::fysx
namespace VXS::shadow {
class CShadow;
}
namespace VXS::MG::Weapons {
class CWeaponInstance;
class CStationaryWeaponUse;
}  // namespace VXS::MG::Weapons

namespace VXS::enemy {

class Cenemy1;
struct AppearanceSet;

using BehaviorThreadEntry = DsThreadEntry;

constexpr int32_t kEnemyGraphicsSlotCount = 13;
constexpr int32_t kEnemyAppearancePartCount = 13;
constexpr int32_t kEnemyDropSets = 2;
constexpr int32_t kEnemyMaxDropped = 4;
constexpr int32_t kEnemyThrowArcCount = 128;
// The weapon id that gives the soldier no gun at graphics set-up.
constexpr int32_t kEnemyNoWeaponId = 18;
// The first grenade weapon id: drop kinds 0-3 are ids 13-16.
constexpr int32_t kEnemyFirstGrenadeId = 13;

// The soldier's `activity`.
enum EnemyActivity : int32_t {
    kEnemyActive = 0,
    kEnemyInactive = 1,
    kEnemyDying = 2,
    kEnemyDead = 3,
    // Or-ed in while the soldier waits for a graphics slot.
    kEnemyWaitingForGraphics = 8,
};

// The "Cenemy1" attribute commands.
enum EnemyCommand : uint32_t {
    kEnemyCmdWakeName = 0,
    kEnemyCmdCastsShadow = 1,
    kEnemyCmdFiresWeapon = 2,
    kEnemyCmdWakeRange = 3,
    kEnemyCmdGrenades = 4,
    kEnemyCmdStrategy = 5,
    kEnemyCmdInitialBehavior = 6,
    kEnemyCmdDeathEvent = 7,
    kEnemyCmdCoverGroup = 8,
    kEnemyCmdRank = 9,
    kEnemyCmdDropKind0 = 12,
    kEnemyCmdDropCount0 = 13,
    kEnemyCmdDropKind1 = 14,
    kEnemyCmdDropCount1 = 15,
};

// One of the 13 shared graphics slots: the soldier figure (a clone of the
// "V001_Run" art) with its blender, its collision proxy and its shadow;
// free while `owner` is null. Without the art the slot has no figure: it
// still counts as a slot, and its soldier keeps its transform in `matrix`.
struct EnemyGraphicsSlot {
    MG::AnimBlender* blender = nullptr;
    VpClump* clump = nullptr;
    fysx::ColProxyClump* proxy = nullptr;
    Cenemy1* owner = nullptr;
    // The owner's shadow while it casts one.
    shadow::CShadow* shadow = nullptr;
    // Direct writes of the frame matrix since it was last orthonormalised.
    uint8_t updateCounter = 0;
};

// A candidate grenade arc of a throw planning: p(t) = a2 t^2 + a1 t + a0
// up to its time `time`, where it reaches `end`.
struct ThrowArc {
    VxV3d end{0, 0, 0};
    VxV3d a2{0, 0, 0};
    VxV3d a1{0, 0, 0};
    VxV3d a0{0, 0, 0};
    float time = 0;
};

// Installed by the pickups: a dropped grenade clump becomes an ammunition
// pickup of that grenade weapon id (false: the clump stays the caller's).
using GrenadePickupMaker = bool (*)(VpClump* clump, int32_t weaponId);
extern GrenadePickupMaker DroppedGrenadePickupMaker;

extern EnemyGraphicsSlot enemyGraphicsSlots[kEnemyGraphicsSlotCount];
// Soldiers killed since the roster was made.
extern uint32_t enemiesKilled;

// The roster: every soldier, newest first; null while there is none.
linkList* EnemyRoster();
// The soldier of a roster node.
Cenemy1* SoldierOfNode(linkList* node);

// The first slot without an owner, or null.
EnemyGraphicsSlot* FirstFreeGraphicsSlot();
// At most one slot is free.
bool FewFreeGraphicsSlots();

// The name of the event a soldier woken by `wakeName` sends when it dies:
// a leading "_" dropped, the trailing decimal digits (n, 0 when none) cut,
// and "_" + rest + (n + 1). Empty (no chain) when the digits do not make a
// number below 10^18.
std::string ChainNameOf(const char* wakeName);

class Cenemy1 : public CSystemCommands, public bulletHittable, public linkList, public strategy::strategy {
public:
    // A soldier that is not placed yet (no placement clump), active, with
    // no slot. Joins the roster; the first soldier sets the roster up (the
    // slots get their figures when the art is loaded).
    Cenemy1();
    // Through the class factory: with the creation packet of a "Cenemy1",
    // the placement clump is made at once.
    explicit Cenemy1(const CAttributePacket& packet);
    ~Cenemy1() override;
    Cenemy1(const Cenemy1&) = delete;
    Cenemy1& operator=(const Cenemy1&) = delete;

    // ---- bullet target
    int32_t GetHitKind() override { return 1; }
    // A bullet or blast hit: zone, reaction or death (enemyhits.cpp).
    void OnBulletHit(const VxV3d* point, const VxV3d* from, const VxV3d* vector, int32_t weaponId) override;

    // ---- entity
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    void HandleEvent(GEventId id, void* data) override;

    // ---- lifecycle
    // Builds `placementClump` from the packet's resource and resets the
    // soldier to inactive.
    void CreatePlacementClump(const CAttributePacket& packet);
    // Awake: a graphics slot when at least two coroutine records and two
    // slots are free, else waiting (activity 8).
    void Activate();
    // Asleep (1): the slot is given back and the claimed cover released.
    void Deactivate();
    // Takes the slot; fatal when one is owned already.
    void InitGraphics(EnemyGraphicsSlot* slot);
    // Gives the slot back (nothing without one).
    void ReleaseGraphics();
    // The context's position fields from the soldier's transform, and its
    // A* area when one is found there (1; else 0).
    virtual int32_t SyncPosition();
    // Starts the soldier's coroutine with (argument, the soldier's
    // context): the new coroutine's id, or -1 when nothing was started (the
    // soldier is not awake with a slot, its coroutine is live, or no record
    // is free).
    virtual int32_t StartBehaviorThread(BehaviorThreadEntry entry, void* argument);
    // Kills the soldier's coroutine and starts this one; fatal when no
    // record can be freed.
    void RestartBehaviorThread(BehaviorThreadEntry entry, void* argument);
    // Queues a switch of behaviour by event id: refused (0) for 0 and for
    // the current event; a later queue replaces an earlier one.
    virtual int32_t QueueStrategyEvent(GEventId id);
    // Coroutine action: down the rope to the target parameter.
    virtual void SlideDownRope(fysx::Rope* rope, float target);
    // The movement follows a bone of the animation while the flag is set.
    virtual void SetAnimMovement() {}
    virtual void ClearAnimMovement() {}

    // ---- movement
    // Adds this tick's step towards `target` to `moveDelta`: 1 when it
    // arrives (or is not on the ground), 0 while still moving.
    virtual int32_t StepTowards(const VxV3d* target, const VxV3d* current, float speed);
    // Turns `heading` half-way towards the direction, at most pi a second.
    void TurnTowardsDirection(const VxV3d* direction);
    // Turns a tenth of the way times `gain` and writes the rotation at
    // once; 1 when facing within pi/10.
    int32_t FaceDirection(const VxV3d* direction, float gain);
    int32_t FaceVelocity(float gain) { return FaceDirection(&behavior.velocity, gain); }
    void AddHeading(float delta);
    // The point to head for this tick on the context's two-leg route, or
    // false (arrived, abandoned or no route).
    bool AdvanceMove(const VxV3d* position, VXS::strategy::BehaviorContext* context, VxV3d* out);
    // One collision sub-step of the position row `pos` from `previous`:
    // keeps the soldier on the ground, out of walls and off ledges higher
    // than 20; 1 accepted, 0 refused (`pos` back at `previous`).
    virtual int32_t MoveStep(VxV3d* pos, VpWorld* world, const VxV3d* previous, const VxV3d* velocity,
                             float* outHeight, float radius, float fraction);
    // The world position of joint `index` of the soldier joint keys; false
    // without a figure that has it.
    bool JointWorldPosition(int32_t index, VxV3d* out);
    // ---- pose
    // The animation playing (the one blended to during a cross-fade), or
    // -1 without a figure.
    int32_t CurrentAnim() const;
    int32_t GetCurrentPosture() const;
    // Coroutine only: the in-between animations from the current posture
    // to that of `anim`, then a switch to `anim`; -1 for -1, else whether
    // the blender switched.
    virtual int32_t ChangePosture(int32_t anim);
    // Coroutine only: back to the main thread until the cross-fade is
    // over (at least once); until the animation has ended; until it is
    // half-way.
    void WaitForBlend();
    void WaitForAnimEnd();
    void WaitAnimHalfway();
    // The animation of motion `kind` (0 idle ... 7 reload) in the current
    // posture.
    virtual int32_t GetPostureAnim(int32_t kind);
    // Heading into the frame, the frame's upkeep and the blender's advance.
    void UpdatePose();
    // The frame's upkeep after a direct write of its matrix.
    void FrameUpkeep();
    // The world position of the head; fatal without the joint.
    virtual void GetHeadPosition(VxV3d* out);
    // Whether the hero is seen from `eye`; the aim point seen goes to
    // `out`.
    virtual int32_t CanSeeTarget(const VxV3d* eye, Cenemy1* self, VxV3d* out);

    // ---- update
    void Update(float dt);
    void ApplyPendingSwitch();
    void IntegrateMovement();
    virtual float GetVelocityDamping();
    float GetAnimTravelRate();
    float GetStrideRate();
    bool SawTargetRecently() const { return timeSinceSeen < 3.0f; }
    VxV3d* GetTargetPosition() { return &targetPosition; }
    // One tick of running or walking with the animation chosen by speed.
    virtual void RunTowards(const VxV3d* target, const VxV3d* current, int32_t setPosture);
    virtual void WalkTowards(const VxV3d* target, const VxV3d* current);
    // Coroutine only: face one point while stepping to another.
    virtual void LocomoteTowards(const VxV3d* face, const VxV3d* move);
    // Coroutine only: one tick along the route of the context; 0.
    int32_t FollowRoute(int32_t ignored, float fireEnable);
    // ---- combat (enemyhits.cpp, enemyfire.cpp, enemyactions.cpp)
    // Coroutine only: the spin turn on the spot to `heading`.
    virtual void TurnOnTheSpot(float heading);
    // The hero's aim ray rests on the hips or the head.
    virtual int32_t IsTargetedBy(void* aim);
    // Shielded by the claimed cover from where it sits.
    virtual bool IsHiddenInCover();
    // Coroutine bodies: the melee swing, the death, the hit and flash
    // reactions (each ends its coroutine or is ended by its entry).
    virtual void GunbuttSwing();
    virtual void DeathAction();
    virtual void HitReaction();
    virtual void FlashReaction();
    virtual void Vault();
    void RandomPause();
    // A pulled grenade falls live at the left hand.
    void DropHeldGrenade();
    // The fall of a dead body to the ground.
    void FallToDeath();
    // Firing: the lead of a moving target, the turn towards it, one shot
    // with the blend and spread scale (1 fired), one straight shot at a
    // point, an aimed straight shot, a burst (coroutine; the time reached).
    VxV3d AimLead(const VxV3d* target);
    void AimAtTarget();
    virtual int32_t FireAtTarget(float blend, float spreadScale);
    virtual void FireAtPoint(VxV3d* point);
    virtual void AimAndFireAtTarget();
    virtual float BurstFire(float start, float duration, int32_t randomFlag);
    // Coroutine only: 0 when no arc suits; else the throw is made.
    int32_t PlanGrenadeThrow();
    virtual void ThrowGrenade(float pitch, float yawOffset);
    // Weapons and body.
    virtual int32_t Reload(int32_t back);
    virtual float StandAndFire(float start, float duration);
    void SwapWeapons();
    // The mounted gun: taken in hand with the soldier's own gun put by (1,
    // also when one is already held; 0 when another mans it or the spare
    // hand is full, the soldier then keeps his own), given back with his
    // own gun in hand again (0 when he held none). Plain calls.
    int32_t MountStationaryWeapon(MG::Weapons::CStationaryWeaponUse* gun);
    int32_t DismountStationaryWeapon();
    // Coroutine only: mans the gun in hand, standing at its user position
    // and firing it at the hero while he was seen within the last second;
    // never returns (a behaviour switch ends it). Without a mounted gun it
    // waits one tick.
    virtual void OperateStationaryWeapon();
    void ReplaceGun(int32_t hand, int32_t id);
    void DropWeaponsAndGrenades();
    virtual void DiveTowards(const VxV3d* point);
    virtual void LookAround(int32_t turn, int32_t stopOnSight);
    float NextLookTurn(float* offset);
    // The world matrix of a soldier joint, or null.
    const VxMatrix* JointMatrix(int32_t index);
    // A hit's zone from the hit record: the joint index, or -1.
    int32_t HitZoneFromRecord() const;
    // Appearance part `index` flies off with the impulse (a head hit's hat).
    void KnockOffPart(int32_t index, const VxV3d* impulse);
    // ---- cover actions (enemycover.cpp); coroutine only unless noted.
    // Walks to `destination` along the A* route: 1 arrived (or, with
    // `early`, as soon as no route step is pending), 0 no route.
    virtual int32_t MoveTo(const VxV3d* destination, int32_t early);
    virtual void HoldCoverTick();
    virtual int32_t SettleIntoCover();
    virtual int32_t PeekAndShoot();
    virtual int32_t PeekFromCover();
    virtual int32_t BlindFireFromCover();
    virtual void HoldCover(float holdTime);
    virtual int32_t FightFromCover();
    // Plain calls: how the claimed cover is used (-1 none), its idle, the
    // hero looking back at the soldier.
    int32_t GetCoverStance();
    int32_t GetCoverIdleAnim(int32_t stance);
    bool HeroFacesSoldier();
    void WaitForReappearance();
    // The gun in hand follows the figure's weapon joint.
    void AttachWeaponToHand();
    // The dying soldier stops listening to its comrades' shouts.
    void UnsubscribeShoutEvents();

    // ---- looks (a slot figure only; nothing without one)
    // The face of kind 0-3 (any other kind 0); fatal when the figure has
    // no face joint.
    virtual void ApplyFaceSet(int32_t kind);
    // Kind 1: the uniforms; any other: the plain bodies.
    virtual void ApplyUniformSet(int32_t kind);
    // Part `index` hidden for a negative choice, else shown, with the
    // geometries of sets[choice] when a set table is given (a choice past
    // the table's `setCount` hides it).
    void ApplyAppearancePart(int32_t index, int32_t choice, const AppearanceSet* sets, int32_t setCount);
    // The rank's looks into `rankSettings`, then the uniform, the face and
    // the parts.
    void ApplyRankAppearance();

    // Where the soldier stands now (for code that holds it by its AI
    // context only).
    virtual VxV3d CurrentPosition();
    // The transform's position row: the slot figure's frame, or `matrix`.
    VxV3d* GetPositionRef();
    // The transform: the slot figure's frame matrix, or `matrix`.
    VxMatrix* GetTransform();
    // Writes the rotation of `heading` into the transform, position kept.
    void ApplyHeading();

    // ---- fields
    uint32_t slotFiredAt[VXS::strategy::kStrategySlotCount] = {};
    int32_t grenadeInHand = 0;
    VxMatrix matrix{};
    int8_t rankSettings[kEnemyAppearancePartCount] = {};
    VXS::strategy::BehaviorContext behavior;
    int32_t activity = kEnemyActive;
    EnemyGraphicsSlot* graphics = nullptr;
    GEventId coverGroup = 0;
    VxV3d probeHips{0, 0, 0}, probeChest{0, 0, 0}, probeHead{0, 0, 0};
    int32_t probesValid = 0;
    // How the dynamic object lighting lights the slot figure while it is
    // this soldier's: the level, and the draw (null: the engine's own).
    DynObjLightingData lightLevel{1.0f, nullptr};
    GEventId triggerIds[VXS::strategy::kStrategyTriggerCount] = {};
    SoundHandle* speechVoice = nullptr;
    float speechCooldown = 0;
    int32_t grenadeCount = 0;
    int32_t weaponId = -1;
    MG::Weapons::CWeaponInstance* weapon = nullptr;
    MG::Weapons::CWeaponInstance* spareWeapon = nullptr;
    int32_t crouched = 0;
    float animSpeed = 1.0f;
    int32_t switchPending = 1;
    int32_t strategyPending = 0;
    int32_t firesWeapon = 0;
    float fallTime = 0;
    GEventId wakeEvent = 0;
    float wakeRangeSq = 0;
    GEventId chainEvent = 0;
    GEventId initialBehaviorEvent = 0;
    GEventId strategyEvent = 0;
    GEventId deathEvent = 0;
    int32_t alerted = 0;
    float fireCooldown = 0;
    float offscreenTime = 0;
    float hitWeight = 0;
    VxV3d sightedAimPoint{0, 0, 0};
    VxV3d targetPosition{0, 0, 0};
    VxV3d lastSeenVelocity{0, 0, 0};
    int32_t hitThisTick = 0;
    VpClump* placementClump = nullptr;
    GEventId pendingBehaviorEvent = 0;
    int32_t inCover = 0;
    int32_t throwArcCount = 0;
    ThrowArc throwArcs[kEnemyThrowArcCount];
    VxV3d throwTarget{0, 0, 0}, throwFrom{0, 0, 0};
    int32_t groundFollow = 1;
    int32_t reactionAnim = 0;
    float deathRetrigger = 0;
    float hitRetrigger = 0;
    int32_t dropKind[kEnemyDropSets] = {};
    int32_t dropCount[kEnemyDropSets] = {};
    VpClump* dropClumps[kEnemyDropSets][kEnemyMaxDropped] = {};
    float ropeLean = 0;
    float appliedHeading = 0;
    int32_t scriptHold = 0;
    int32_t sweepProbes = 0;
    float timeSinceSeen = 0;
    int32_t coverProtection = 0;
    float graphicsPriority = 0;
    int32_t rank = 0;
    int32_t targetLost = 0;
    int32_t partShown[kEnemyAppearancePartCount] = {};
    void* partResource[kEnemyAppearancePartCount] = {};
    // Parts knocked off: their flying clones and bodies.
    struct KnockedOffPart {
        VpClump* clump = nullptr;
        fysx::Simplex* body = nullptr;
    } knockedOff[kEnemyAppearancePartCount];
    int32_t castsShadow = 0;
    // Set while the soldier hangs on a rope.
    int32_t onRope = 0;

private:
    void Construct();
    void ApplyPlacementMatrix(const VxMatrix& placed);
    void SetDropKind(int32_t set, uint32_t value);
    void SetDropCount(int32_t set, int32_t count);
    void RebuildDropClones(int32_t set);
    void DestroyDropClones(int32_t set);
    void SubscribeSoldierEvents();
    void UnsubscribeSoldierEvents();

    CEventId heroTargetingMsg{};
    bool linkedTick = false;
    bool linkedAfterLoad = false;
};

// The soldier joints, in key order; JointIndexOfKey gives a key's index.
constexpr int32_t kEnemyJointCount = 31;
enum EnemyJoint : int32_t { kJointHips = 0, kJointSpine3 = 9, kJointHead = 11, kJointRightFoot = 28 };
extern const char* const kEnemyJointNames[kEnemyJointCount];
// The key (node id) of joint `index`; JointIndexOfKey: the index of a key,
// or -1.
uint32_t EnemyJointKey(int32_t index);
int32_t JointIndexOfKey(uint32_t key);

// The height above the ground of a move that found no ground.
constexpr float kNoGroundHeight = 1.234568e9f;

// An angle brought into -pi..pi by whole turns.
float WrapAngle(float a);
// point.x and point.z advanced along the direction by `amount`.
void AdvanceXZ(const VxV3d* direction, VxV3d* point, float amount);
// The pitch from b up to a; 0 when both are zero.
float PitchBetween(const VxV3d* a, const VxV3d* b);
// A push out of the scene bends the velocity: the push's level direction
// times a fifth of the speed is added.
void DeflectVelocity(VxV3d* velocity, const VxV3d* push);

// The push that keeps a soldier at `position` off the hero and its
// comrades.
VxV3d SeparationPush(const Cenemy1* soldier, const VxV3d* position);
// The largest speed a tick integrates, and the sub-steps per unit of speed.
constexpr float kMaxSoldierSpeed = 100.0f;
constexpr float kSubStepsPerSpeed = 0.8f;

// Pushes a sphere of radius 3 centred 15 above `position` out of the scene
// and drops it onto the ground below: the point a soldier placed at
// `position` stands on (the raised centre without ground).
void SnapPlacementToGround(VxV3d* position);

}  // namespace VXS::enemy

namespace VXS::enemy {

// ---- group operations over the roster. An active soldier is one whose
// `activity` is exactly 0 or 8 (awake, with or without a slot).
bool IsActiveSoldier(const Cenemy1* soldier);
// The hero's noise at `point`: every active soldier that has not seen the
// hero within the last second takes it as `targetPosition`; those within
// their hearing range are alerted and fire slot 9.
void AlertEnemiesToNoise(const VxV3d* point);
void HearNoise(Cenemy1* soldier, const VxV3d* point);
// A grenade coming down at `point`: active soldiers nearer than
// sqrt(rangeSq) are alerted by the first warning and fire slot 8 from the
// second on.
void WarnEnemiesOfGrenade(const VxV3d* point, float rangeSq);
// The soldier's claim on a slot: recently sighted and near the hero ranks
// higher.
void UpdateGraphicsPriority(Cenemy1* soldier);
// Once a frame: gives one waiting soldier a slot while two slots and two
// coroutine records are free; while at most one of either is free, takes
// the slots of the two lowest claims back.
void BalanceEnemyGraphicsSlots();
void GiveGraphicsSlot(Cenemy1* soldier);
void ReclaimGraphicsSlot(Cenemy1* soldier);
// A push that keeps a firing spot `point` away from the comrades of
// `self`, at most 15 units long.
VxV3d SoldierSpacingOffset(const Cenemy1* self, const VxV3d* point);
void SpacingPushFrom(const Cenemy1* soldier, const VxV3d* point, VxV3d* sum);
// The soldier is active and stands within 3 units of the segment.
bool SoldierNearSegment(const Cenemy1* soldier, const VxV3d* a, const VxV3d* b);
bool LineClearOfSoldiers(const Cenemy1* self, const VxV3d* a, const VxV3d* b);
// No comrade stands within 3 units of the line from the soldier's chest
// (15 above its feet) to `target`.
bool LineOfFireClear(Cenemy1* self, const VxV3d* target);

}  // namespace VXS::enemy
