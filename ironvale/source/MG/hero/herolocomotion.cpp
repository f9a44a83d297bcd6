/*
 * Decides, one tick at a time, which animation the hero's body should play and how fast. Direction
 * code and upper-body mode index constant tables of animation ids, and each state's choice
 * function picks from them by looking at the animation now playing, its progress and the speed.
 * Longer sequences, such as dive, roll and landing, therefore come from repeated calls, with each
 * result returning as the next call's current animation. The functions keep no state of their own:
 * yaw, the next state and the dive's pressure record belong to the caller and are changed through
 * pointers.
 */
#include "maths/mgmaths.h"
#include "hero/herolocomotion.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>

namespace VXS::hero {

namespace {

using namespace anim;

// Codes start at 1, so each base is one below its first id: code 3 runs as 35 + 3 = 38.
constexpr int32_t kRunPlain = kRun - 1;            // + code
constexpr int32_t kWalkPlain = kWalk - 1;          // + code
constexpr int32_t kCrouchPlain = kCrouchWalk - 1;  // + code

// Modes 1 and 3 have walks of their own for the diagonals and for code 5. Codes 1, 3 and 7 fall
// through to the plain walk, so code 3 gives 13 + 3 = 16.
constexpr int32_t LocoWalkCell(int32_t c, int32_t m) {
    if (m == 5) return kBash;
    if (m == 4) return kWalkThrow - 1 + c;
    if (m == 1 || m == 3) {
        switch (c) {
        case 2: return 23;  // "H172_WALK_45RIGHT_SHOOT"
        case 4: return 24;  // "H176_WALK_BACK_45RIGHT_SHOOT"
        case 5: return 25;  // "H174_WALK_BACK_SHOOT"
        case 6: return 26;  // "H178_WALK_BACK_45LEFT_SHOOT"
        case 8: return 27;  // "H170_WALK_45LEFT_SHOOT"
        default: break;
        }
    }
    return kWalkPlain + c;
}

constexpr int32_t LocoRunCell(int32_t c, int32_t m) {
    if (m == 5) return kBash;
    if (m == 4) return kRunThrow - 1 + c;
    if (c == 1 && (m == 2 || m == 3)) return kRpgRun;
    return kRunPlain + c;
}

constexpr int32_t LocoCrouchCell(int32_t c, int32_t m) {
    if (m == 5) return kBash;
    if (m == 4) return kCrouchWalkThrow - 1 + c;
    if (c == 1 && (m == 1 || m == 3)) return kCrouchWalkShoot;
    return kCrouchPlain + c;
}

bool LocoIn(int32_t a, int32_t lo, int32_t hi) { return a >= lo && a <= hi; }

bool LocoAny(int32_t a, std::initializer_list<int32_t> ids) {
    return std::find(ids.begin(), ids.end(), a) != ids.end();
}

// One row of the phase rule: the current animations and the targets that
// keep their time.
struct PhaseRow {
    std::initializer_list<int32_t> current;
    std::initializer_list<int32_t> keep;
};

// The rows follow codes 1 to 8; the third holds code 3's walk 16, run 38 and crouch walk 68. The
// keep lists add some neighbouring directions, so 14 to 36 keeps its time while 14 to 38 starts
// over. kRpgRun is in no list, so a change to or from it starts at 0.
const PhaseRow kPhaseRows[] = {
    {{14, 22, 36, 45, 66, 74}, {14, 15, 21, 22, 23, 27, 36, 37, 43, 45, 46, 52, 66, 67, 73, 74}},
    {{15, 23, 37, 46, 67}, {14, 15, 22, 23, 36, 37, 38, 45, 46, 47, 66, 67, 68, 74}},
    {{16, 38, 47, 68}, {16, 37, 38, 46, 47, 67, 68}},
    {{17, 24, 39, 48, 69}, {17, 18, 24, 25, 39, 40, 48, 49, 69, 70}},
    {{18, 25, 40, 49, 70}, {17, 18, 19, 24, 25, 26, 39, 40, 41, 48, 49, 50, 69, 70, 71}},
    {{19, 26, 41, 50, 71}, {18, 19, 25, 26, 40, 41, 49, 50, 70, 71}},
    {{20, 42, 51, 72}, {20, 42, 43, 51, 52, 72, 73}},
    {{21, 27, 43, 52, 73}, {14, 21, 22, 27, 36, 42, 43, 45, 51, 52, 66, 72, 73, 74}},
};

bool LocoStandingThrow(int32_t a) { return a == kStandThrow || LocoIn(a, 28, 35) || LocoIn(a, 53, 60); }
bool LocoCrouchingThrow(int32_t a) { return a == kCrouchIdleThrow || LocoIn(a, 75, 82); }

HeroAnimChoice LocoSelect(int32_t anim, float rate) { return {HeroAnimChoice::kSelect, anim, rate}; }
HeroAnimChoice LocoSwitch(int32_t anim, float rate) { return {HeroAnimChoice::kSwitch, anim, rate}; }

HeroAnimChoice LocoWalk(int32_t c, int32_t m, float speed) {
    return LocoSelect(HeroWalkAnims[c][m], speed / HeroWalkAnimSpeed[c]);
}
HeroAnimChoice LocoRun(int32_t c, int32_t m, float speed) {
    return LocoSelect(HeroRunAnims[c][m], speed / HeroRunAnimSpeed[c]);
}

// Index 0 repeats the dive of code 1. A roll has the id after its dive, so code 7 dives with 200
// and rolls with 201.
constexpr int32_t kLocoDiveOfCode[9] = {198, 198, 208, 202, 212, 204, 210, 200, 206};

}  // namespace

const float HeroRunAccel[kHeroDirections] = {0, 1800, 1700, 1600, 1400, 1350, 1400, 1600, 1700};
// Speed divided by the entry is the playback rate: 42 at code 4 gives 42 / 28 = 1.5. Entry 0 must
// not be zero, since a stop animation that ends with the stick at 0 divides by it.
const float HeroRunAnimSpeed[kHeroDirections] = {10, 38.571429f, 38.571429f, 38.571429f, 28,
                                                 35, 28,         38.571429f, 38.571429f};
const float HeroWalkAnimSpeed[kHeroDirections] = {10, 19, 22, 22, 22, 22, 22, 22, 22};

const int32_t HeroStandAnims[kHeroBodyModes] = {kStance,       kStandShoot, kStance,
                                                kRpgStandFire, kStandThrow, kBash};

#define HERO_LOCO_ROW(F, c) \
    { F(c, 0), F(c, 1), F(c, 2), F(c, 3), F(c, 4), F(c, 5) }
#define HERO_LOCO_TABLE(F)                                                                       \
    {                                                                                            \
        {kStance, kStandShoot, kStance, kRpgStandFire, kStandThrow, kBash}, HERO_LOCO_ROW(F, 1), \
            HERO_LOCO_ROW(F, 2), HERO_LOCO_ROW(F, 3), HERO_LOCO_ROW(F, 4), HERO_LOCO_ROW(F, 5),  \
            HERO_LOCO_ROW(F, 6), HERO_LOCO_ROW(F, 7), HERO_LOCO_ROW(F, 8)                        \
    }
// Row 0 repeats HeroStandAnims, so a lookup with code 0 yields a standing animation.
const int32_t HeroWalkAnims[kHeroDirections][kHeroBodyModes] = HERO_LOCO_TABLE(LocoWalkCell);
const int32_t HeroRunAnims[kHeroDirections][kHeroBodyModes] = HERO_LOCO_TABLE(LocoRunCell);
#undef HERO_LOCO_TABLE
const int32_t HeroCrouchAnims[kHeroDirections][kHeroBodyModes] = {
    {kCrouchIdle, kCrouchShoot, kCrouchIdle, kCrouchShoot, kCrouchIdleThrow, kBash},
    HERO_LOCO_ROW(LocoCrouchCell, 1),
    HERO_LOCO_ROW(LocoCrouchCell, 2),
    HERO_LOCO_ROW(LocoCrouchCell, 3),
    HERO_LOCO_ROW(LocoCrouchCell, 4),
    HERO_LOCO_ROW(LocoCrouchCell, 5),
    HERO_LOCO_ROW(LocoCrouchCell, 6),
    HERO_LOCO_ROW(LocoCrouchCell, 7),
    HERO_LOCO_ROW(LocoCrouchCell, 8)};
#undef HERO_LOCO_ROW

HeroMovePhase HeroMovePhaseOf(int32_t current, int32_t target) {
    for (const PhaseRow& row : kPhaseRows) {
        if (!LocoAny(current, row.current)) continue;
        return LocoAny(target, row.keep) ? HeroMovePhase::kKeepTime : HeroMovePhase::kFromStart;
    }
    if (LocoStandingThrow(current)) {
        if (LocoStandingThrow(target)) return HeroMovePhase::kScaleTime;
        if (LocoCrouchingThrow(target)) return HeroMovePhase::kCancelThrow;
    }
    if (LocoCrouchingThrow(current)) {
        if (LocoCrouchingThrow(target)) return HeroMovePhase::kScaleTime;
        // kStandThrow is not in these ranges, so a crouching throw that changes to it starts from
        // time 0.
        if (LocoIn(target, 28, 35) || LocoIn(target, 53, 60)) return HeroMovePhase::kCancelThrow;
    }
    return HeroMovePhase::kFromStart;
}

float HeroWrapYaw(float x) {
    constexpr float kTwoPi = 2 * kPi;
    // The factor is 1 / (2 pi) rounded slightly up, so an angle just past the limit still counts
    // as one whole turn. For x = -4 the product is about 1.14, cut to 1, and the result is -4 +
    // 6.283 = 2.283.
    if (x < -kPi) x += std::trunc(-(x - kPi) * 0.159155f) * kTwoPi;
    if (x > kPi) x -= std::trunc((x + kPi) * 0.159155f) * kTwoPi;
    return x;
}

HeroAnimChoice HeroIdleAnimChoice(int32_t a, bool ended, bool pastHalf, int32_t c, int32_t m, float speed,
                                  bool reloadNeeded, float aimYaw, float w, float frameScale, float* yaw,
                                  uint32_t* reloadDone) {
    // Codes and modes out of range are read as 0, which keeps the table lookups in bounds.
    if (c < 0 || c >= kHeroDirections) c = 0;
    if (m < 0 || m >= kHeroBodyModes) m = 0;
    const float lag = HeroWrapYaw(aimYaw - *yaw);
    const bool aligned = std::fabs(lag) <= kHeroStandTurnLimit;
    const int32_t turn = lag > 0 ? kTurnRight : kTurnLeft;
    const float step = frameScale * 0.017453292f;
    const HeroAnimChoice move =
        speed < kHeroRunToWalk ? LocoSelect(HeroWalkAnims[c][m], 1.0f) : LocoSelect(HeroRunAnims[c][m], 1.0f);
    const HeroAnimChoice stand = LocoSwitch(HeroStandAnims[m], 1.0f);
    switch (a) {
    case kStance:
    case kStandShoot:
        if (c != 0) return move;
        if (reloadNeeded) return LocoSwitch(kSwitchGun, 1.0f);
        return aligned ? LocoSelect(HeroStandAnims[m], 1.0f) : LocoSwitch(turn, 1.0f);
    case kTurnLeft:
    case kTurnRight: {
        const bool left = a == kTurnLeft;
        // A yaw input against the turn ends it at once and leaves the yaw as it is.
        if (left ? w > 0 : w < 0) return stand;
        // The turn moves by one step or by the excess over 30 degrees, whichever is larger:
        // turning left, a lag of -50 degrees moves -20, a lag of -10 just one step. A step can
        // pass the aim, as -1 does at a lag of -0.5; with the aim unchanged, the next tick finds
        // the lag's sign reversed and sets the yaw to the aim.
        HeroAnimChoice choice{};
        *yaw += left ? std::min(-step, lag + kHeroStandTurnLimit) : std::max(step, lag - kHeroStandTurnLimit);
        if (left ? lag >= 0 : lag <= 0) *yaw = aimYaw;
        if ((left ? lag >= -kHeroStandTurnLimit : lag <= kHeroStandTurnLimit) && ended)
            choice = LocoSelect(HeroStandAnims[m], 1.0f);
        *yaw = HeroWrapYaw(*yaw);
        return choice;
    }
    case kSwitchGun:
        if (c != 0) return move;
        if (!aligned) return LocoSwitch(turn, 1.0f);
        // Moving or turning away returns before this, so a switch cut short in its first half
        // leaves *reloadDone untouched.
        if (pastHalf) *reloadDone = 1;
        return ended ? stand : HeroAnimChoice{};
    case kStandThrow:
        if (c != 0) return move;
        if (!aligned) return LocoSwitch(turn, 1.0f);
        return ended ? LocoSelect(HeroWalkAnims[0][m], 1.0f) : HeroAnimChoice{};
    case kBash:
        if (c != 0) return move;
        return ended ? stand : HeroAnimChoice{};
    case kCrouchToStand: return ended ? LocoSwitch(HeroWalkAnims[c][m], 1.0f) : HeroAnimChoice{};
    case kCrouchIdle: return LocoSwitch(kCrouchToStand, 1.0f);
    case kHitBack:
    case kRopeToGround: return ended ? stand : HeroAnimChoice{};
    default: return LocoSelect(HeroStandAnims[m], 1.0f);
    }
}

HeroAnimChoice HeroCrouchAnimChoice(int32_t a, bool ended, int32_t c, int32_t m, float speed, float aimYaw,
                                    float w, float frameScale, float* yaw) {
    if (c < 0 || c >= kHeroDirections) c = 0;
    if (m < 0 || m >= kHeroBodyModes) m = 0;
    const float lag = HeroWrapYaw(aimYaw - *yaw);
    const float step = frameScale * 0.017453292f;
    // The turn on the spot: a yaw input against it stops it for the tick.
    const auto turn = [&]() -> HeroAnimChoice {
        // Unlike the standing turn, a step that reaches the aim stops on it. With steps of 1
        // degree, a lag of 25 moves 5 and leaves 20, while a lag of 0.5 ends on the aim and
        // selects the crouching animation of code 0.
        float delta;
        if (lag > 0 && w >= 0)
            delta = std::max(step, lag - kHeroCrouchTurnLimit);
        else if (lag <= 0 && w <= 0)
            delta = std::min(-step, lag + kHeroCrouchTurnLimit);
        else
            return {};
        if (lag > 0 ? delta >= lag : delta <= lag) {
            *yaw = aimYaw;
            return LocoSelect(HeroCrouchAnims[0][m], 1.0f);
        }
        *yaw = HeroWrapYaw(*yaw + delta);
        return {};
    };
    if (a == kBash || a == kHitBack) return ended ? LocoSwitch(HeroStandAnims[m], 1.0f) : HeroAnimChoice{};
    if (a == kCrouchIdle || a == kCrouchShoot || a == kCrouchIdleThrow) {
        if (c != 0) {
            *yaw = aimYaw;
            return LocoSelect(HeroCrouchAnims[c][m], 1.0f);
        }
        // The forward crouch walk doubles as the turning animation: once it plays with the stick
        // at 0, the branch below does the turning.
        if (std::fabs(lag) > kHeroCrouchTurnLimit) return LocoSelect(kCrouchWalk, 1.0f);
        return turn();
    }
    if (a == kCrouchWalk || a == kCrouchWalkShoot || a == kCrouchWalkThrow || LocoIn(a, 67, 73)) {
        if (c != 0) {
            *yaw = aimYaw;
            return LocoSelect(HeroCrouchAnims[c][m], speed / 18.0f);
        }
        return turn();
    }
    return LocoSelect(HeroCrouchAnims[c][m], 1.0f);
}

HeroAnimChoice HeroNormalAnimChoice(int32_t a, bool ended, int32_t c, int32_t m, float speed) {
    if (c < 0 || c >= kHeroDirections) c = 0;
    if (m < 0 || m >= kHeroBodyModes) m = 0;
    if (a == kBash || a == kHitBack) {
        // With the stick at rest the animation plays out; a direction breaks it off at once.
        if (c == 0) return ended ? LocoSwitch(HeroStandAnims[m], 1.0f) : HeroAnimChoice{};
        return speed > kHeroWalkToRun ? LocoSelect(HeroRunAnims[c][m], 1.0f)
                                      : LocoSelect(HeroWalkAnims[c][m], 1.0f);
    }
    // The gap between the two speeds stops flicker: at 37 a walk stays a walk and a run stays a
    // run. Throwing runs, 53 to 60, are judged with the walks, so at 37 they drop to walking.
    if (LocoIn(a, 14, 35) || LocoIn(a, 53, 60)) {
        if (c == 0) return LocoSelect(HeroWalkAnims[0][m], 1.0f);
        return speed > kHeroWalkToRun ? LocoRun(c, m, speed) : LocoWalk(c, m, speed);
    }
    if (LocoIn(a, 36, 52)) {
        if (c == 0) return LocoSelect(HeroWalkAnims[0][m], 1.0f);
        if (speed <= kHeroRunToWalk) return LocoWalk(c, m, speed);
        // The phase rows put 38 and 47 with code 3, and 42 and 51 with code 7, so these two tests
        // catch a flip to the opposite side. At 35 or below the walk has already been chosen and
        // no stop plays.
        if ((a == kRunRight || a == kRunLeftShoot) && c == 7) return LocoSwitch(kStopLeftToRight, 1.0f);
        if ((a == kRunLeft || a == kRunRightShoot) && c == 3) return LocoSwitch(kStopRightToLeft, 1.0f);
        return LocoRun(c, m, speed);
    }
    if (a == kStopLeftToRight || a == kStopRightToLeft) {
        // With the stick at 0 or near the new side, the stop plays to its end. Another code, such
        // as 3 during kStopLeftToRight, breaks it off at once.
        const bool following =
            a == kStopLeftToRight ? (c == 0 || LocoIn(c, 6, 8)) : LocoIn(c, 0, 4) && c != 1;
        if (following)
            return ended ? LocoSwitch(HeroRunAnims[c][m], speed / HeroRunAnimSpeed[c]) : HeroAnimChoice{};
        if (speed > kHeroRunToWalk) return LocoRun(c, m, speed);
        return LocoSwitch(HeroWalkAnims[c][m], speed / HeroWalkAnimSpeed[c]);
    }
    if (c == 0) return LocoSwitch(HeroWalkAnims[0][m], 1.0f);
    if (speed > kHeroWalkToRun) return LocoRun(c, m, speed);
    return LocoSwitch(HeroWalkAnims[c][m], speed / HeroWalkAnimSpeed[c]);
}

int32_t HeroDiveAnim(int32_t code) { return kLocoDiveOfCode[(code >= 1 && code <= 8) ? code : 1]; }
int32_t HeroDiveRollAnim(int32_t code) { return HeroDiveAnim(code) + 1; }

bool HeroIsDiveAnim(int32_t a) {
    return std::find(std::begin(kLocoDiveOfCode) + 1, std::end(kLocoDiveOfCode), a) !=
           std::end(kLocoDiveOfCode);
}
bool HeroIsDiveRollAnim(int32_t a) { return HeroIsDiveAnim(a - 1); }

HeroAnimChoice HeroDivingAnimChoice(int32_t a, bool ended, bool blending, int32_t diveDirCode) {
    // The back diagonals have no flight of their own: they play through.
    if (LocoAny(a, {198, 200, 202, 204, 206, 208}))
        return ended && !blending ? LocoSwitch(kDiveAir, 1.0f) : HeroAnimChoice{};
    if (a == kDiveAir || blending) return {};
    return LocoSwitch(HeroDiveAnim(diveDirCode), 1.0f);
}

HeroAnimChoice HeroRollingAnimChoice(int32_t a, bool ended, bool blending, int32_t diveDirCode,
                                     bool* rollEnded) {
    *rollEnded = false;
    // A dive under way is followed by its own roll, whatever diveDirCode says now; from kDiveAir
    // the code picks the roll.
    if (HeroIsDiveAnim(a)) return ended && !blending ? LocoSwitch(a + 1, 1.0f) : HeroAnimChoice{};
    if (HeroIsDiveRollAnim(a)) {
        *rollEnded = ended;
        return {};
    }
    if (blending) return {};
    if (a == kDiveAir) return LocoSwitch(HeroDiveRollAnim(diveDirCode), 1.0f);
    return LocoSwitch(HeroDiveAnim(diveDirCode), 1.0f);
}

HeroAnimChoice HeroFallingAnimChoice(int32_t a, bool ended, bool blending, bool pastHalf,
                                     int32_t stickDirCode, float airGap, int32_t* nextState) {
    // Tested before the air gap, so a landing once begun goes on even if the gap opens again.
    if (a == kFallToLand) return ended && !blending ? LocoSwitch(kLandToStance, 1.0f) : HeroAnimChoice{};
    if (a == kLandToStance) {
        // With the stick at rest the landing plays out before handing over; a direction may cut it
        // short after its first half.
        if (stickDirCode == 0) {
            if (ended) *nextState = 0;
        } else if (pastHalf) {
            *nextState = 2;
        }
        return {};
    }
    if (airGap > 0 || blending) return {};
    return LocoSwitch(kFallToLand, 1.0f);
}

void HeroTrackDivePressureStep(HeroDivePressure* dive, bool held, float pressure, float frameDt) {
    if (!dive->pending) return;
    if (held) {
        // The pressure has to rise on each held step: from strength 0, readings of 0.3, 0.5 and
        // 0.5 leave 0.5 and end the tracking at the third.
        if (pressure > dive->strength)
            dive->strength = pressure;
        else
            dive->pending = 0;
    }
    // Time counts whether or not the input is held, so steps of 0.03 s end the tracking at the
    // fourth, with 0.12 s.
    dive->trackTime += frameDt;
    if (dive->trackTime > 0.1f) dive->pending = 0;
}

}  // namespace VXS::hero
