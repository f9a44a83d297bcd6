// The hero's locomotion on foot and in the air: the animation tables of the
// standing, walking, running and crouching states with their speeds, the
// rule that keeps a walk cycle's phase across an animation change, the
// animation choices of the walking and running state and of the dive,
// roll and fall states, and the dive's pressure tracking. Animation ids
// are rows of HeroAnimTable; direction codes are the stick's (heromotion.h).
#pragma once

#include <cstdint>

namespace VXS::hero {

// HeroAnimTable rows named by the locomotion.
namespace anim {
constexpr int32_t kStance = 0;            // "H002_stance"
constexpr int32_t kTurnLeft = 1;          // "H108_s_turn_left"
constexpr int32_t kTurnRight = 2;         // "H115_S_TURN_RIGHT"
constexpr int32_t kSwitchGun = 3;         // "H110_s_switch_gun"
constexpr int32_t kStandShoot = 4;        // "H025_s_shoot"
constexpr int32_t kRpgStandFire = 5;      // "H123_rpg_stand_fire"
constexpr int32_t kStandThrow = 6;        // "H086_s_throw_grenade"
constexpr int32_t kBash = 7;              // "H160_stance_bash"
constexpr int32_t kCrouchToStand = 8;     // "H084_c2stand"
constexpr int32_t kFallToLand = 12;       // "H197_FALL2LAND"
constexpr int32_t kLandToStance = 13;     // "H198_LAND2STANCE"
constexpr int32_t kWalk = 14;             // "H003_walk"; the walks run to 21
constexpr int32_t kWalkShoot = 22;        // firing walks 22 to 27
constexpr int32_t kWalkThrow = 28;        // throwing walks 28 to 35
constexpr int32_t kRun = 36;              // "H001_run"; the runs run to 43
constexpr int32_t kRpgRun = 44;           // "H117_RPG_RUN"
constexpr int32_t kRunShoot = 45;         // firing runs 45 to 52
constexpr int32_t kRunRight = 38;         // "H006_runright"
constexpr int32_t kRunLeft = 42;          // "H005_runleft"
constexpr int32_t kRunLeftShoot = 47;     // "H032_runleft_shoot"
constexpr int32_t kRunRightShoot = 51;    // "H033_runright_shoot"
constexpr int32_t kRunThrow = 53;         // throwing runs 53 to 60
constexpr int32_t kStopLeftToRight = 61;  // "H008_stopleft2right"
constexpr int32_t kStopRightToLeft = 62;  // "H007_stopright2left"
constexpr int32_t kCrouchIdle = 63;       // "H034_c_idle"
constexpr int32_t kCrouchShoot = 64;      // "H083_c_shoot"
constexpr int32_t kCrouchIdleThrow = 65;  // "H179_C_IDLE_THROW"
constexpr int32_t kCrouchWalk = 66;       // "H024_c_forward"; crouch walks to 73
constexpr int32_t kCrouchWalkShoot = 74;  // "H028_c_forward_shoot"
constexpr int32_t kCrouchWalkThrow = 75;  // crouch throws 75 to 82
constexpr int32_t kDiveForward = 198;     // "H053_dive_forward"
constexpr int32_t kDiveAir = 214;         // "H122_dive_air"
constexpr int32_t kHitBack = 223;         // "H215_hit_back"
constexpr int32_t kRopeToGround = 234;    // "H210_ROPE2GROUND"
}  // namespace anim

constexpr int32_t kHeroDirections = 9;  // codes 0 to 8
constexpr int32_t kHeroBodyModes = 6;   // upper-body modes 0 to 5

// Speeds by direction code.
extern const float HeroRunAccel[kHeroDirections];
extern const float HeroRunAnimSpeed[kHeroDirections];
extern const float HeroWalkAnimSpeed[kHeroDirections];

// Animations by upper-body mode, and by direction code and mode.
extern const int32_t HeroStandAnims[kHeroBodyModes];
extern const int32_t HeroWalkAnims[kHeroDirections][kHeroBodyModes];
extern const int32_t HeroRunAnims[kHeroDirections][kHeroBodyModes];
extern const int32_t HeroCrouchAnims[kHeroDirections][kHeroBodyModes];

// Walk and run hand over at these horizontal speeds: a walk runs above
// the first, a run walks again at or below the second.
constexpr float kHeroWalkToRun = 40.0f;
constexpr float kHeroRunToWalk = 35.0f;

// How a locomotion change from `current` to `target` starts the target.
enum class HeroMovePhase : int32_t {
    kFromStart,    // from time 0
    kKeepTime,     // at the current track's time (the cycles share a phase)
    kScaleTime,    // at the same fraction of its duration (throws)
    kCancelThrow,  // a standing throw met a crouching one or the reverse: the throw is dropped
};
HeroMovePhase HeroMovePhaseOf(int32_t current, int32_t target);

// An animation choice of a state.
struct HeroAnimChoice {
    enum Kind : int32_t {
        kNone,    // leave the animation
        kSelect,  // through the phase rule, at `rate`
        kSwitch,  // from time 0, with `rate` as the playback factor
    };
    Kind kind = kNone;
    int32_t anim = -1;
    float rate = 1.0f;
};

// The walking and running state's choice for the effective animation `a`
// (`ended`: it has ended), the stick's code `c`, the upper-body mode `m`
// and the horizontal speed `speed`.
HeroAnimChoice HeroNormalAnimChoice(int32_t a, bool ended, int32_t c, int32_t m, float speed);

// The body may lag the aim by this much while a standing turn plays, and
// by the second while crouching.
constexpr float kHeroStandTurnLimit = 0.5235988f;    // 30 degrees
constexpr float kHeroCrouchTurnLimit = 0.34906587f;  // 20 degrees

// An angle wrapped into [-pi, pi] by whole turns.
float HeroWrapYaw(float x);

// The standing state's choice. `yaw` is the body's heading, turned here
// toward `aimYaw` (at 1 degree per 1/60 s, `frameScale` sixtieths, and
// never more than 30 degrees behind while a turn plays); `w` is this
// tick's yaw input; `reloadNeeded`: the held weapon wants a reload and may
// play the switch; `pastHalf`: more than half of `a` has played.
// *reloadDone is set once the switch animation is past half.
HeroAnimChoice HeroIdleAnimChoice(int32_t a, bool ended, bool pastHalf, int32_t c, int32_t m, float speed,
                                  bool reloadNeeded, float aimYaw, float w, float frameScale, float* yaw,
                                  uint32_t* reloadDone);
// The crouching state's choice, turning `yaw` likewise (20 degrees).
HeroAnimChoice HeroCrouchAnimChoice(int32_t a, bool ended, int32_t c, int32_t m, float speed, float aimYaw,
                                    float w, float frameScale, float* yaw);

// ---- the air ----

// The dive of a direction code (1 for codes outside 2..8) and its roll.
int32_t HeroDiveAnim(int32_t code);
int32_t HeroDiveRollAnim(int32_t code);
// Whether `a` is one of the eight dives, or one of the eight rolls.
bool HeroIsDiveAnim(int32_t a);
bool HeroIsDiveRollAnim(int32_t a);

// The dive flight's choice; `blending`: a cross-fade runs.
HeroAnimChoice HeroDivingAnimChoice(int32_t a, bool ended, bool blending, int32_t diveDirCode);
// The roll's choice; *rollEnded is set when a roll has ended (the state
// then hands over to standing or crouching).
HeroAnimChoice HeroRollingAnimChoice(int32_t a, bool ended, bool blending, int32_t diveDirCode,
                                     bool* rollEnded);
// The fall's choice; *nextState is left alone unless the landing hands
// over (0 idle, 2 walking). `pastHalf`: more than half of `a` has played.
HeroAnimChoice HeroFallingAnimChoice(int32_t a, bool ended, bool blending, bool pastHalf,
                                     int32_t stickDirCode, float airGap, int32_t* nextState);

// The dive input's pressure tracking while it is pending.
struct HeroDivePressure {
    float strength;   // largest pressure seen
    float trackTime;  // seconds tracked
    uint32_t pending;
};
void HeroTrackDivePressureStep(HeroDivePressure* dive, bool held, float pressure, float frameDt);

}  // namespace VXS::hero
