// The hero: the player character, the behaviour "hero" of the level stream.
// It owns its clump, its animation blender, its pose record, its collision
// proxy, its inventory and every piece of state its state machine works on.
// There is one hero at a time, reached through HeroInstance (null while
// there is none) and the free functions at the end of this header.
//
// Angles are radians (a yaw y stands for the direction (sin y, 0, cos y)),
// distances world units, times seconds. Main game thread only.
#pragma once

#include <cstdint>

#include "InputDevices/ps2controller.h"
#include "animblend/heroanimtable.h"
#include "animblend/heropose.h"
#include "attribute.h"
#include "bullet/bulletevents.h"
#include "dynobjlighting/dynobjlighting.h"
#include "event/gevent.h"
#include "fysx/colproxy.h"
#include "fysx/rope.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"
#include "syscommands.h"
#include "vxsmsg.h"
#include "weapons/weaponinstance.h"

struct VpClump;
struct VxFrame;

namespace VXS::shadow {
class CShadow;
}

namespace VXS::MG {
class AnimBlender;
}

namespace VXS::hero {

using VXS::MG::Weapons::CWeaponInstance;

// The camera record the hero publishes and sends to the camera.
struct HeroTargetInfo {
    VxV3d eye;
    VxV3d lookAt;
    VxV3d right;
    float viewAngle;
    uint32_t mode;
};
static_assert(sizeof(HeroTargetInfo) == 11 * 4);

// The data of "SetCameraShake".
struct HeroCameraShake {
    uint32_t on;
    uint32_t reserved;
    float amplitude;
    float amplitudeLow;
    float amplitudeHigh;
    float rate;  // a landing shake is sent only when it is above 0
    uint32_t spare;
    uint32_t mode;
};
static_assert(sizeof(HeroCameraShake) == 8 * 4);

// One inventory slot; slot i holds weapon id i.
struct HeroWeaponSlot {
    CWeaponInstance* instance;  // owned by the hero except in the airstrike's slot
    int32_t reserveRounds;      // rounds carried outside the clip
    int32_t owned;              // 1 when the hero has the weapon
    int32_t unlimited;          // 1 when the weapon never runs out
};

constexpr int kHeroWeaponSlots = 11;
// The airstrike's slot: its instance belongs to the level's airstrike.
constexpr int kHeroAirstrikeSlot = 7;
constexpr int kHeroGrenadeTypes = 4;
// The radius of the shadow the hero casts.
constexpr float kHeroShadowRadius = 10.0f;
// Weapon id of grenade type 0; types 0 to 3 are ids 13 to 16.
constexpr int32_t kFirstGrenadeWeaponId = 13;
constexpr int32_t kMaxGrenades = 50;

// The hero's state ids: rows of HeroStateTable.
enum HeroStateId : int32_t {
    kHeroIdle = 0,
    kHeroFalling = 1,
    kHeroNormal = 2,
    kHeroCrouching = 3,
    kHeroDiving = 4,
    kHeroDivingRolling = 5,
    kHeroTakingCoverWall = 6,
    kHeroTakingStandCover2 = 7,
    kHeroTakingCoverCrouch = 8,
    kHeroTakingCoverCrouchPopOut = 9,
    kHeroUsingStationaryWeapon = 10,
    kHeroUsingRope = 11,
    kHeroDying = 12,
    kHeroTakingCoverWallTurningCorner = 13,
    kHeroTakingCoverCrouchTurningCorner = 14,
    kHeroTakingCoverCylinderStand = 15,
    kHeroTakingCoverCylinderCrouch = 16,
    kHeroStateCount = 17
};
static_assert(kHeroCrouching == VXS::MG::kHeroStateCrouching);

// The joints the hero keeps node ids of: the rows of HeroJointTable
// (animblend/heroanimtable.h).
constexpr int kHeroJointCount = VXS::MG::kHeroJoints;
// Node ids of HeroJointTable's joints (CRC-32 of each name).
extern uint32_t HeroJointIds[kHeroJointCount];
// The row of a node id, -1 when it is none of the hero's joints.
int32_t HeroJointIndex(uint32_t nodeId);

// The hero's messages, indices into msgIds.
enum HeroMsg : int {
    kMsgPadRawData,
    kMsgVibrationOn,
    kMsgVibrationOff,
    kMsgVibrationEnable,
    kMsgVibrationDisable,
    kMsgVibrationPause,
    kMsgVibrationUnpause,
    kMsgSetSimpleCamera,
    kMsgHealthPacAcquired,
    kMsgHeroTargeting,
    kMsgCrosshairData,
    kMsgSniperScopeOn,
    kMsgSniperScopeOff,
    kMsgSearchCylindricalCover,
    kHeroMsgCount
};
extern const char* const HeroMsgNames[kHeroMsgCount];

// The hero's game events, rows of HeroGameEventIds. Rows that repeat a name
// share its id; the cover states index the table directly.
enum HeroGameEvent : int {
    kEvSetHealthBar = 0,
    kEvSetAmmoRounds = 1,
    kEvSetAmmoClips = 2,
    kEvSetHudWeaponType = 3,
    kEvSetGrenadeCount = 4,
    kEvSetGrenadeType = 5,
    kEvHeroBashing = 6,
    kEvFootStepParticles = 7,
    kEvStandCoverActivated = 8,
    kEvPillarCoverActivated = 17,
    kEvCrouchCoverActivated = 26,
    kHeroGameEventCount = 43
};
extern const char* const HeroGameEventNames[kHeroGameEventCount];
extern GEventId HeroGameEventIds[kHeroGameEventCount];

class hero;

// A state: runs one tick and leaves the next state id in `state`.
using HeroStateFunction = void (hero::*)();
struct HeroStateRow {
    uint32_t id;
    HeroStateFunction function;  // null: the state is not built; the dispatch passes over it
    const char* name;
};
extern const HeroStateRow HeroStateTable[kHeroStateCount];

class hero : public VXS::CSystemCommands,
             public VXS::CAttributeHandler,
             public VXS::CEventHandler,
             public bulletHittable,
             public VXS::GEventHandler {
public:
    explicit hero(const CAttributePacket& packet);
    ~hero() override;
    hero(const hero&) = delete;
    hero& operator=(const hero&) = delete;

    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    int32_t GetHitKind() override { return 0; }
    void OnBulletHit(const VxV3d* point, const VxV3d* from, const VxV3d* vector, int32_t weaponId) override;
    void HandleEvent(GEventId id, void* data) override;
    // A shot against the hero's proxy: 0 miss, 1 near miss, 2 hit (in
    // CollisionHit). While blind-firing only the trunk can be hit.
    int32_t HeroTestBullet(BulletEvent* shot);
    // An enemy's blow along `direction` (lifted a little, in the caller's
    // vector): a melee blow staggers the hero, another pushes it.
    void HeroApplyKnockback(VxV3d* direction, int32_t melee);

    // --- States (one tick each; see HeroStateTable) ---
    void HeroIdle();
    void HeroFalling();
    void HeroNormal();
    void HeroCrouching();
    void HeroDiving();
    void HeroDivingRolling();
    void HeroUsingStationaryWeapon();  // heroturret.cpp
    void HeroUsingRope();              // herorope.cpp
    void HeroDying();
    // Cover (herocoverwall.cpp, herocovercrouch.cpp, herocoverpillar.cpp).
    void HeroTakingCover_Wall();
    void HeroTakingStandCover2();
    void HeroTakingCover_Wall_TurningCorner();
    void HeroTakingCover_Crouch();
    void HeroTakingCover_Crouch_PopOut();
    void HeroTakingCover_Crouch_TurningCorner();
    void HeroTakingCover_CylinderStand();
    void HeroTakingCover_CylinderCrouch();

    // --- Update and state choice ---
    void HeroUpdate();
    int32_t HeroChooseState(int32_t current);
    void HeroCycleGrenadeType();
    // Marks the root frame's matrix written: orthonormalised once in 129
    // commits, else marked changed; the frame is marked dirty.
    void HeroCommitRootFrame();

    // --- Inventory ---
    int32_t HeroGiveAmmo(uint32_t weaponId, int32_t amount);
    int32_t HeroAddHealth(float fraction);
    int32_t HeroAddArmour(float fraction);
    bool HeroHasReserveAmmo() const;
    int32_t HeroReloadWeapon();
    void HeroSelectWeapon(int32_t slot);
    int32_t HeroFindNextWeapon(int32_t force);
    void HeroDeleteWeapons();
    int32_t HeroPrintPickupText(int32_t kind);
    void HeroLoadInitialInventory();
    void HeroLoadSounds();
    // The level-start set-up at "AfterLevelLoad": load-out, weapon, sounds.
    void HeroAfterLevelLoad();

    // --- Accessors and small operations ---
    float HeroGetYaw() const { return yaw; }
    int32_t HeroStickDirCode();
    void HeroSetCornerPath(const VxV3d& a, const VxV3d& b);
    bool HeroStickForward() const;
    void HeroSetCoverPokeDelay(float t) { coverPokeDelay = t; }
    int32_t HeroSwitchAnim(int32_t id, float rate);
    int32_t HeroSwitchAnimLoop(int32_t id, int32_t loop, float rate);
    int32_t HeroSwitchAnimAt(int32_t id, float rate, float time);
    int32_t HeroSwitchAnimAtLoop(int32_t id, int32_t loop, float rate, float time);
    int32_t HeroSwitchAnimAtFraction(int32_t id, float rate, float fraction);
    int32_t HeroSwitchAnimAtFractionLoop(int32_t id, int32_t loop, float rate, float fraction);
    bool HeroAnimLocked() const;
    // The animation the blender is leaving while it cross-fades, else its
    // current one; -1 without a blender or an animation.
    int32_t HeroEffectiveAnim() const;
    // The blender's current animation; -1 without one.
    int32_t HeroCurrentAnim() const;
    // No cross-fade runs and the current animation has reached its end.
    bool HeroAnimEnded() const;
    VxMatrix* HeroRootMatrix() const;
    void HeroRootPosition(VxV3d* out) const;
    bool HeroCrouchHeld() const;
    bool HeroFireHeld();
    bool HeroReloadPressed() const;
    bool HeroDivePressed() const;
    bool HeroUsePressed() const;
    // Pressed this tick, or held: the control's button mask (0 = unbound)
    // against newButtons or buttonsHeld.
    bool HeroControlPressed(int control) const;
    bool HeroControlHeld(int control) const;
    float HeroButtonPressure(uint32_t mask) const;
    float HeroAimInputScaleY() const { return frameScale * 0.02f; }
    float HeroAimInputScaleX() const { return frameScale * 0.03f; }
    int32_t HeroBashRequested();
    bool HeroIsBashing() const;
    void HeroSetInvulnerable(uint32_t v) { invulnerable = v; }
    float HeroStickX() const { return padRecord.leftShaped[0]; }
    float HeroStickY() const { return padRecord.leftShaped[1]; }
    static float HeroMaxAimPitch() { return 1.4137167f; }
    static float HeroMinAimPitch() { return -1.4137167f; }
    void HeroResetSteadiness() { aimSteadiness = 1.0f; }
    VxV3d* HeroVelocityPtr() { return &velocity; }
    void HeroRequestNextWeapon(int32_t forward);
    bool HeroSwitchPending() const { return weaponSwitchTimer > 0; }
    void HeroFinishSwitch() { reloadDone = 1; }
    void HeroShowAmmoClips();
    void HeroShowAmmoRounds();
    void HeroShowWeaponType();
    void HeroShowGrenadeCount();
    void HeroShowGrenadeType();
    void HeroAddRecoverableDamage(float x);
    void HeroClearRecovery() { healthToRecover = recoverDelay = 0; }
    // The held weapon's clip fill: rounds / clip size; 0 for a clip size
    // of 0, 1 for a clip size of 1.
    float HeroClipFill() const;

    // --- Fields, in the class's order ---
    HeroTargetInfo targetInfo{};
    VxV3d stickDir{};
    VxV3d stickDirWorld{};
    int32_t stickDirCode = 0;
    VxV3d cornerPath[3]{};
    void* pillar = nullptr;
    int32_t tvOutStage = 0;
    float coverPokeDelay = 0;
    uint32_t aimSlowdown = 0;
    struct RecoilState {
        int32_t recoilPhase;
        float recoilTime;
        float recoilKickPitch;
        float recoilKickYaw;
        float aimPitchStep;
        float aimYawStep;
        float recoilPitch;
        float recoilYaw;
        float recoilStartPitch;
        float recoilStartYaw;
    } recoilState{};
    struct AimInputTwist {
        float yawRamp;
        float lastStickX;
    } aimInputTwist{};
    struct DiveCharge {
        float diveYawOffset;
        float diveStrength;
        float diveTrackTime;
        uint32_t divePending;
        uint32_t diveInputRunning;
    } diveCharge{};
    struct BashPrev {
        VxV3d points[2];
        uint32_t valid;
    } bashPrev{};
    uint32_t inputEnabled = 1;
    float aimSteadiness = 1;
    uint32_t boneIds[kHeroJointCount]{};
    VXS::MG::HeroPoseHero poseController;
    VXS::MG::AnimBlender* animBlender = nullptr;
    uint32_t targetingFlags = 0;
    float crouchCoverDelay = 0.25f;
    float crosshairOffset[2]{};
    float aimScaleA = 1, aimScaleB = 1;
    uint32_t heroParams[8]{};
    int32_t grenadeCounts[kHeroGrenadeTypes]{};
    int32_t currentGrenadeType = 0;
    int32_t throwState = 0;
    float throwTimer = 0;
    int32_t throwCharging = 0;
    float throwStrength = 0;
    float crouchTime = 0;
    uint32_t coverReleased = 0;
    int32_t state = kHeroIdle;
    float stateTime = 0;
    float animRate = 1;
    int32_t useAction = 0;
    float health = 6, maxHealth = 6;
    float healthShown = 0;
    float healthToRecover = 0;
    float recoverDelay = 0;
    float recoverDelayFull = 3;
    float armour = 2, maxArmour = 2;
    uint32_t invulnerable = 0;
    int32_t sndSniperZoom = -1, sndGrenadeThrow = -1, sndFootstepR = -1, sndFootstepL = -1,
            sndDivingGrunt = 0, sndDivingLanding = -1, sndGunbutt = -1;
    CWeaponInstance* heldWeapon = nullptr;
    int32_t currentWeaponSlot = 0;
    float weaponBusyTime = 0;
    struct ScopeMsg {
        float nearPlane;
        uint32_t heroShown;
    } scopeMsg{3.0f, 1};
    VxMatrix scopeMatrix{};
    uint32_t scopeJustOn = 0;
    uint32_t scoped = 0;
    float zoomFactorA = 1, zoomFactorB = 1;
    float weaponSwitchTimer = 0;
    int32_t pendingWeaponSlot = 0;
    uint32_t reloadDone = 0;
    HeroWeaponSlot weaponSlots[kHeroWeaponSlots]{};
    float yaw = 0;
    VxV3d startPos{};
    VxV3d wallNormal{1, 0, 0};
    float coverYaw = 0;
    float stanceHeight = 3;
    float aimDistanceScale = 1;
    int32_t diveDirCode = 0;
    void* coverParams = nullptr;  // HeroCoverParams of the current cover side
    VXS::fysx::Rope* rope = nullptr;
    VXS::fysx::RopeGrabQuery ropeQuery{};
    float frameDt = 0;
    float frameScale = 0;
    uint32_t invertYaw = 0;
    uint32_t heroParam27 = 0;
    float viewOffsets[6]{};
    float altViewOffsets[6]{};
    VxMatrix* aimMatrix = nullptr;
    float aimPitch = 0;
    float aimYaw = 0;
    VxFrame* aimFrame = nullptr;
    float stickAngle = 0;
    float heroTuning[9]{};
    float aimBlend[3]{};
    VxV3d aimDir{};
    VxV3d aimDirPrev{};
    uint32_t pitchAutoCentre = 1;
    float pitchAutoCentreDelay = 0;
    float aimYawPrev = 0;
    VxV3d velocity{};
    float dragXZ = 0, dragY = 0;
    VxV3d accel{};
    float airGap = 0;
    VpClump* clump = nullptr;
    float coverAimYaw = 0;
    VxV3d coverMoveDir{};
    int32_t coverSide = 0;
    VxV3d diveDir{};
    float diveYaw = 0;
    float probeOffset = 0;
    float sideOffset = 0;
    VxV3d aimTarget[2]{};
    float spreadAngles[2]{};
    float aimRange = 0;
    VXS::InputDevices::PadRawDataRecord padRecord{};
    uint16_t buttonsPrev = 0, newButtons = 0, buttonsHeld = 0;
    CEventId msgIds[kHeroMsgCount];
    VXS::shadow::CShadow* shadow = nullptr;
    VXS::fysx::ColProxyClump proxy;
    float reloadTimer = 0;
    DynObjLightingData lightData{1.0f, nullptr};
    GEventId cameraShakeEvent = 0;
    HeroCameraShake cameraShake{};
};

// The one hero, null while there is none.
extern hero* HeroInstance;
// The hero's root position, written by every hero update.
extern VxV3d HeroFramePosition;
// The end-of-level countdown; the demo ends when it runs out.
extern float EndOfLevelTimer;

// Creates a hero from its creation packet (the class factory's create
// function for "hero"); null when there is no memory or no clump.
CAttributeHandler* HeroCreate(const CAttributePacket& packet);

// A HeroAnimTable row's id by its name, -1 when none.
int32_t HeroAnimId(const char* name);

// Wraps an angle to [-pi, pi] by whole turns.
float HeroWrapAngle(float x);

// --- Functions of other parts of the hero that the class and its update
// call. ---
// The current animation's time over its duration; 0 without one.
float HeroAnimProgress(const hero* h);
// The blender's speed factor of an animation's table row (1 outside it).
float HeroAnimSpeed(int32_t anim);
// The world matrix of a HeroJointTable row in the blender's pose; null
// when there is no pose or the joint is not in it.
const VxMatrix* HeroJointMatrix(const hero* h, int32_t jointRow);
// The stick read into a direction code 0 (none) or 1 to 8, with the
// scaled direction in the hero's frame and the stick's angle.
int32_t HeroReadStick(hero* h, VxV3d* dir, float* angle);
// Sets the root frame from a matrix at the start.
void HeroSetStartMatrix(hero* h, const VxMatrix* matrix);
// The use button; the tick's useAction code.
int32_t HeroUseButton(hero* h);
// The sniper-scope update of the tick (reads useAction).
void HeroUpdateZoom(hero* h);
// The aim and recoil update of the tick.
void HeroUpdateRecoil(hero* h);
// The end of a reload, 0.27 s before the reload timer runs out.
void HeroFinishReload(hero* h);
void HeroUpdateAimSteadiness(hero* h);
// Sends "MSG_CROSSHAIRDATA" for the view angle.
void HeroSendCrosshair(hero* h, float viewAngle);
void HeroFireWeapon(hero* h);
void HeroUpdateGrenadeThrow(hero* h);
void HeroUpdateBash(hero* h);
void HeroPlaceWeaponOnBone(hero* h);
void HeroDrawLaserSight(hero* h);
// Ends the sniper zoom.
void HeroScopeOff(hero* h);
// The dive input of the tick: tracks the dive control's pressure and
// clears divePending once the dive should start.
void HeroTrackDivePressure(hero* h);
// The dive's direction code.
int32_t HeroGetStickDirCode(hero* h);
// Drops the carried weapon in the hand and takes the current slot's back.
void HeroDropCarriedWeapon(hero* h);
// The upper body's part in the locomotion: 5 bashing, 4 throwing, 3 heavy
// weapon firing, 2 heavy weapon, 1 firing, 0 normal.
int32_t HeroUpperBodyMode(hero* h);
// A locomotion switch to `anim` playing at `rate` that keeps the walk
// cycle's phase; nothing while the blender cross-fades.
void HeroSelectMoveAnim(hero* h, int32_t anim, float rate);
// The pose pass over the hero's current fields.
void HeroRunPosePass(hero* h);
// The scope's view for this tick's yaw and pitch changes: the weapon's
// frame matrix, written to `out`.
VxMatrix* HeroScopeAim(hero* h, VxMatrix* out, float yawChange, float pitchChange);

// --- Free functions for every game module ---
VxMatrix* GetObjectFrameMatrix(void* object);
VxV3d* GetObjectFramePosition(void* object);
void GetHeroVelocity(VxV3d* out);
void GetHeroFramePosition(VxV3d* out);
int32_t GiveAmmoToHero(int32_t weaponId, int32_t amount);
int32_t GiveHealthToHero(float fraction);
int32_t GiveArmourToHero(float fraction);
bool HeroIsTakingCover();
bool HeroIsBlindFiring();
void GetHeroTargetInfo(HeroTargetInfo* out);
bool HeroIsScoped();
float GetHeroViewLimit();

}  // namespace VXS::hero
