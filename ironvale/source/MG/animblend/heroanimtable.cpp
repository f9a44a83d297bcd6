// The hero's animation table and its curves.
#include "heroanimtable.h"

#include <algorithm>
#include <cmath>

namespace VXS::MG {

namespace HeroCurves {

namespace {
// Gives every hero animation a fixed row of data, with functions that turn the time t into blend
// weights and a gun hand. The curves take t as running from 0 to 1. Thin templates bind a curve's
// break points at compile time, so a table column can hold plain function pointers and the reader
// of a row just calls them. Nothing here keeps state: the aim curves that move gradually are
// handed the previous weight by their caller. Rows stand in id order, from 0 to 234, so an id is
// also an index. A second table numbers the skeleton's joints by name.
constexpr float kPi = 3.1415927f;
}

// Takes a time it ignores, so that a constant weight has the same signature as the moving curves
// and the caller needs no special case. Row 0, for instance, holds its head-look, pose and grip
// weights at 1 this way.
float One(float) { return 1.0f; }
// The counterpart of One for a weight that is off for the whole animation. Row 198 uses it for
// head-look, pose and grip alike, while its aim weight still fades through AimFall rather than
// dropping at once.
float Zero(float) { return 0.0f; }
// The weight follows the time directly, 0 at the start and 1 at the end. Nothing is clamped, so a
// t outside 0 to 1 gives a weight outside that range too.
float T(float t) { return t; }
// Mirror of T, for leaving a pose that an earlier row brought in. Rows 93, 94 and 95 show the
// pattern in their pose weight: T rises to 1, One holds it and OneMinusT takes it back to 0, so
// the weight has no jump where one row ends and the next begins. It is not clamped either.
float OneMinusT(float t) { return 1.0f - t; }
// Half a sine wave: 0 at the start, about 0.707 at t = 0.25, 1 at the middle and back to 0 at the
// end. Since kPi is a rounded value, t = 1 gives a number very close to zero rather than zero
// itself, so compare the result with a tolerance and not for equality.
float Sine(float t) { return std::sin(kPi * t); }
// An upside-down half sine cut off at 0. It is 1 at both ends and reaches 0 where the sine is 0.5,
// at t = 1/6, then stays 0 until t = 5/6. At t = 0.1 the sine is about 0.309, so the weight is
// about 0.38. Without the max the middle would go down to -1.
float B1(float t) { return std::max(0.0f, 1.0f - 2.0f * std::sin(kPi * t)); }
// Keeps B1's ends at 1 and its flat middle at 0, but leaves 1 and approaches 0 differently: near
// the ends it drops faster, and it meets the flat part without a corner. At t = 0.1 it gives about
// 0.15 where B1 gives about 0.38.
float B2(float t) {
    // Squaring needs the value already cut off at 0. The uncut value at t = 0.5 is -1, and its
    // square would bring the weight back to 1 in the middle, where it has to be 0.
    const float b = B1(t);
    return b * b;
}
// Falls in a straight line from 1 at t = 0 to 0 at t = a, and stays 0 after that. With a = 0.5, t
// = 0.1 gives 0.4 / 0.5 = 0.8. For t from 0 up, the division is reached only when a is above t, so
// a is never zero there.
float D(float a, float t) { return t < a ? (a - t) / a : 0.0f; }
// The rising partner of D: 0 until b, then a straight line that reaches 1 at t = 1. The value b
// has to stay below 1, since 1 - b is the divisor.
float U(float b, float t, bool upTo) {
    // The flag settles which branch handles t = b exactly. For b below 1 the ratio in the next
    // statement is 0 at that point as well, so the curve has no step there with either setting.
    if (upTo ? t <= b : t < b) return 0.0f;
    // Stretches the span from b to 1 over the weights 0 to 1. With b = 0.8, t = 0.9 is half way
    // through the span and gives about 0.5.
    return (t - b) / (1.0f - b);
}
float R(float a, float b, float t) {
    // This test has to come first: a t below a is also below b, and the next test would turn the
    // fade-out into a plain 0.
    if (t < a) return (a - t) / a;
    if (t < b) return 0.0f;
    return (t - b) / (1.0f - b);
}
// Like R with a = 0.1 and b = 0.4, except that the rise is finished at 0.7 and not at the end. Row
// 101 uses it as grip weight next to GunSwitch<14, 15, 0.2f>: the hand number changes at 0.2,
// inside the stretch from 0.1 to 0.4 where the weight is 0, so the change happens with no grip
// weight applied.
float P(float t) {
    if (t < 0.1f) return (0.1f - t) / 0.1f;
    if (t < 0.4f) return 0.0f;
    // The rise takes 0.3 of the time, so t = 0.55 gives 0.15 / 0.3 = 0.5. The divisor is the
    // distance between the two limits, 0.4 and 0.7; moving one limit means changing it too, or the
    // weight will jump at 0.7.
    if (t < 0.7f) return (t - 0.4f) / 0.3f;
    // Holds full weight for the last 0.3, so the grip has settled before the animation ends.
    return 1.0f;
}
// Moves on from the previous weight instead of reading it from t, so a change of row causes no
// jump: the new row continues from whatever weight the caller hands in. Each step adds 0.1, so
// from 0 it takes ten steps to reach 1. With previous = 0.75, two steps give 0.95 and two more are
// capped at 1. The caller has to store the result and pass it back next time, or the weight will
// not advance. Only the upper end is limited here, so previous should already lie between 0 and 1.
float AimRise(float, float previous, float steps) { return std::min(previous + 0.1f * steps, 1.0f); }
// The way down at the same rate, stopping at 0: previous = 0.15 with two steps would be -0.05 and
// becomes 0. Going from AimRise to AimFall half way up simply turns the weight round at its
// present value, because both work from previous. The upper end is not limited here, so a previous
// above 1 would take time to come back into range.
float AimFall(float, float previous, float steps) { return std::max(previous - 0.1f * steps, 0.0f); }

}  // namespace HeroCurves

namespace {

// The table's curve codes as functions.
constexpr auto WOne = HeroCurves::One;
// These names are constant function pointers, so they can stand in a table row directly and keep
// the columns short. Curves with break points need the templates below instead, because a function
// pointer cannot carry the extra numbers with it.
constexpr auto WZero = HeroCurves::Zero;
constexpr auto WT = HeroCurves::T;
// The grip weight uses this together with WT, the other way round from the pose weight. In row 120
// the pose rises with WT while the grip falls with WOneMinusT, row 121 holds them at 1 and 0, and
// row 122 reverses both. Change one of the three rows and its neighbours have to change with it.
constexpr auto WOneMinusT = HeroCurves::OneMinusT;
// Used in the pose column of the grenade and throw rows that have no head-look weight, such as 96
// and 123. The pose weight starts and ends at 0 there, so it comes in and goes out again within
// the one row.
constexpr auto WSine = HeroCurves::Sine;
constexpr auto WB1 = HeroCurves::B1;
constexpr auto WB2 = HeroCurves::B2;
// Only row 101 uses this curve, so its fixed limits can be tuned for that row without touching
// another.
constexpr auto WP = HeroCurves::P;

// Each value of A makes a separate function with A built in, and the address of that function has
// the one-argument form the weight columns take. Rows 169 and 196 use WD<0.5f> for head-look
// beside WOneMinusT for the pose: at t = 0.5 the head-look weight is already 0 while the pose
// weight is still 0.5.
template <float A>
float WD(float t) {
    return HeroCurves::D(A, t);
}

// U(0.5) holds 0 at 0.5 itself; the others rise from b.
template <float B>
float WU(float t) {
    // The comparison with 0.5f is exact, as 0.5 has an exact float form and B is a compile-time
    // constant. The table uses this template with 0.5 and 0.8. In row 104 the grip weight WU<0.8f>
    // stays 0 well past t = 0.5, where that row's hand number changes.
    return HeroCurves::U(B, t, B == 0.5f);
}

// The limits differ between the columns of one row on purpose of timing, so edit them together. In
// row 97 the pose uses 0.2 and 0.8 while aim and grip use 0.1 and 0.9: at t = 0.1 the aim and grip
// weights have reached 0 and the pose weight is still about 0.5. On the way back the pose starts
// to return at 0.8, ahead of the other two at 0.9.
template <float A, float B>
float WR(float t) {
    return HeroCurves::R(A, B, t);
}

// A weight curve as an aim-weight curve: the previous weight and the steps
// are not looked at.
template <HeroWeightCurve F>
float AimOf(float t, float, float) {
    // Unlike AimRise and AimFall, the result depends on t alone, so the weight takes the curve's
    // value at once, whatever it was before. With AimOf<WD<0.1f>>, t = 0.05 gives 0.5 even if the
    // previous weight was 0.2. Curves that start at 1 therefore fit best after a row that has
    // already brought the aim weight up to 1. F is a template argument, so it has to be a function
    // known at compile time.
    return F(t);
}

// The same hand for the whole animation. It is a function only because other rows change hands
// part way through, and the column needs one type for both kinds. The table uses the values 14 and
// 15.
template <int Hand>
int Gun(float) {
    return Hand;
}

// Hand x before c, then y; at 0.85 the first hand holds c too.
template <int X, int Y, float C>
int GunSwitch(float t) {
    // The change is a jump from one number to the other, so a row should make it while the grip
    // weight is 0. Row 126 does so: it changes at 0.65, and its grip weight WR<0.1f, 0.7f> is 0
    // from 0.1 to 0.7. Move C or the grip limits and check that C still lies inside the flat part.
    // Row 65 is the one that uses 0.85: it returns 15 up to and including that time and 14 after
    // it.
    return (C == 0.85f ? t <= C : t < C) ? X : Y;
}

// Hand x up to a, y between a and b, x again from b.
template <int X, int Y, float A, float B>
int GunSwap(float t) {
    // Both limits belong to X. With <14, 15, 0.1f, 0.88f> the result is 14 at 0.1, 15 at 0.5 and
    // 14 again from 0.88. A has to be below B, or the two tests cover every time and Y is never
    // returned. The throw rows pair this with a grip weight that is 0 between the same limits or
    // slightly wider ones, such as WR<0.1f, 0.9f> in row 96, so that both changes fall where the
    // grip has no weight.
    return t <= A || t >= B ? X : Y;
}

}  // namespace

// Columns: id, loop, speed, moves, direction, name, gun hand, steadiness
// floor, state flags, movement category, pose flags, head-look weight, pose
// weight, aim weight, grip weight.
// Rows 47 and 51 are named "runleft" and "runright" but run right (3) and
// left (7); rows 207 and 209 dive "right45" and "left45" yet go forward-left
// (8) and forward-right (2). The directions are what the hero's states
// choose rows by, so they stay as they are.
const HeroAnimRow HeroAnimTable[kHeroAnimRows] = {
    {0, 1, 1.0f, 1, 1, "H002_stance", Gun<14>, 0.995f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise, WOne},
    {1, 1, 1.0f, 1, 1, "H108_s_turn_left", Gun<14>, 0.995f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise, WOne},
    {2, 1, 1.0f, 1, 1, "H115_S_TURN_RIGHT", Gun<14>, 0.995f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise, WOne},
    {3, 0, 1.0f, 1, 1, "H110_s_switch_gun", Gun<14>, 0.0f, 1, 1, 8, WB2, WR<0.1f, 0.8f>,
     AimOf<WR<0.1f, 0.85f>>, WOne},
    {4, 1, 1.0f, 1, 1, "H025_s_shoot", Gun<14>, 0.995f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise, WOne},
    {5, 0, 1.0f, 1, 1, "H123_rpg_stand_fire", Gun<14>, 0.995f, 3, 1, 8, WOne, WOne, HeroCurves::AimRise,
     WOne},
    {6, 0, 2.0f, 1, 1, "H086_s_throw_grenade", Gun<14>, 0.0f, 0, 1, 8, WOne, WOne, AimOf<WD<0.1f>>, WZero},
    {7, 0, 1.0f, 0, 1, "H160_stance_bash", Gun<14>, 0.0f, 0, 1, 8, WB1, WR<0.1f, 0.9f>, AimOf<WD<0.1f>>,
     WR<0.1f, 0.9f>},
    {8, 0, 1.0f, 1, 1, "H084_c2stand", Gun<14>, 0.995f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise, WOne},
    {9, 0, 1.0f, 0, 0, "H136_stance2relax", Gun<14>, 0.0f, 1, 1, 8, WOneMinusT, WOneMinusT,
     HeroCurves::AimFall, WZero},
    {10, 1, 1.0f, 0, 0, "H137_relax_idle", Gun<14>, 0.0f, 1, 1, 8, WZero, WZero, HeroCurves::AimFall, WZero},
    {11, 0, 1.0f, 0, 0, "H138_relax_idle_shrug", Gun<14>, 0.0f, 1, 1, 8, WZero, WZero, HeroCurves::AimFall,
     WZero},
    {12, 0, 1.0f, 0, 0, "H197_FALL2LAND", Gun<14>, 0.0f, 0, 1, 8, WOne, WOne, HeroCurves::AimFall, WZero},
    {13, 0, 1.0f, 0, 0, "H198_LAND2STANCE", Gun<14>, 0.0f, 0, 1, 8, WOne, WOne, HeroCurves::AimFall, WZero},
    {14, 1, 1.0f, 1, 1, "H003_walk", Gun<14>, 0.97f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise, WOne},
    {15, 1, 1.0f, 1, 2, "H171_WALK_45RIGHT", Gun<14>, 0.97f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise,
     WZero},
    {16, 1, 1.0f, 1, 3, "H121_WALK_RIGHT", Gun<14>, 0.97f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise, WZero},
    {17, 1, 1.0f, 1, 4, "H175_WALK_BACK_45RIGHT", Gun<14>, 0.97f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise,
     WZero},
    {18, 1, 1.0f, 1, 5, "H119_WALK_BACK", Gun<14>, 0.97f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise, WZero},
    {19, 1, 1.0f, 1, 6, "H177_WALK_BACK_45LEFT", Gun<14>, 0.97f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise,
     WZero},
    {20, 1, 1.0f, 1, 7, "H120_WALK_LEFT", Gun<14>, 0.97f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise, WZero},
    {21, 1, 1.0f, 1, 8, "H169_WALK_45LEFT", Gun<14>, 0.97f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise, WZero},
    {22, 1, 1.0f, 1, 1, "H173_WALK_FORWARD_SHOOT", Gun<14>, 0.97f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise,
     WZero},
    {23, 1, 1.0f, 1, 2, "H172_WALK_45RIGHT_SHOOT", Gun<14>, 0.97f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise,
     WZero},
    {24, 1, 1.0f, 1, 4, "H176_WALK_BACK_45RIGHT_SHOOT", Gun<14>, 0.97f, 11, 1, 8, WOne, WOne,
     HeroCurves::AimRise, WZero},
    {25, 1, 1.0f, 1, 5, "H174_WALK_BACK_SHOOT", Gun<14>, 0.97f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise,
     WZero},
    {26, 1, 1.0f, 1, 6, "H178_WALK_BACK_45LEFT_SHOOT", Gun<14>, 0.97f, 11, 1, 8, WOne, WOne,
     HeroCurves::AimRise, WZero},
    {27, 1, 1.0f, 1, 8, "H170_WALK_45LEFT_SHOOT", Gun<14>, 0.97f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise,
     WZero},
    {28, 0, 1.0f, 1, 1, "H187_WALK_THROW", Gun<14>, 0.0f, 0, 1, 8, WOne, WOne, HeroCurves::AimFall, WZero},
    {29, 0, 1.0f, 1, 2, "H189_WALK_45RIGHT_THROW", Gun<14>, 0.0f, 0, 1, 8, WOne, WOne, HeroCurves::AimFall,
     WZero},
    {30, 0, 1.0f, 1, 3, "H191_WALK_RIGHT_THROW", Gun<14>, 0.0f, 0, 1, 8, WOne, WOne, HeroCurves::AimFall,
     WZero},
    {31, 0, 1.0f, 1, 4, "H193_WALK_BACK_45RIGHT_THROW", Gun<14>, 0.0f, 0, 1, 8, WOne, WOne,
     HeroCurves::AimFall, WZero},
    {32, 0, 1.0f, 1, 5, "H192_WALK_BACK_THROW", Gun<14>, 0.0f, 0, 1, 8, WOne, WOne, HeroCurves::AimFall,
     WZero},
    {33, 0, 1.0f, 1, 6, "H194_WALK_BACK_45LEFT_THROW", Gun<14>, 0.0f, 0, 1, 8, WOne, WOne,
     HeroCurves::AimFall, WZero},
    {34, 0, 1.0f, 1, 7, "H190_WALK_LEFT_THROW", Gun<14>, 0.0f, 0, 1, 8, WOne, WOne, HeroCurves::AimFall,
     WZero},
    {35, 0, 1.0f, 1, 8, "H188_WALK_45LEFT_THROW", Gun<14>, 0.0f, 0, 1, 8, WOne, WOne, HeroCurves::AimFall,
     WZero},
    {36, 1, 1.0f, 1, 1, "H001_run", Gun<14>, 0.95f, 3, 1, 8, WOne, WOne, HeroCurves::AimRise, WOne},
    {37, 1, 1.0f, 1, 2, "H163_runright_45", Gun<14>, 0.95f, 3, 1, 8, WOne, WOne, HeroCurves::AimRise, WOne},
    {38, 1, 1.0f, 1, 3, "H006_runright", Gun<14>, 0.95f, 3, 1, 8, WOne, WOne, HeroCurves::AimRise, WOne},
    {39, 1, 1.0f, 1, 4, "H167_runback_45right", Gun<14>, 0.95f, 3, 1, 8, WOne, WOne, HeroCurves::AimRise,
     WOne},
    {40, 1, 1.0f, 1, 5, "H004_runback", Gun<14>, 0.95f, 3, 1, 8, WOne, WOne, HeroCurves::AimRise, WOne},
    {41, 1, 1.0f, 1, 6, "H165_runback_45left", Gun<14>, 0.95f, 3, 1, 8, WOne, WOne, HeroCurves::AimRise,
     WOne},
    {42, 1, 1.0f, 1, 7, "H005_runleft", Gun<14>, 0.95f, 3, 1, 8, WOne, WOne, HeroCurves::AimRise, WOne},
    {43, 1, 1.0f, 1, 8, "H161_runleft_45", Gun<14>, 0.95f, 3, 1, 8, WOne, WOne, HeroCurves::AimRise, WOne},
    {44, 1, 1.0f, 1, 1, "H117_RPG_RUN", Gun<14>, 0.95f, 3, 1, 8, WOne, WOne, HeroCurves::AimRise, WZero},
    {45, 1, 1.0f, 1, 1, "H030_run_shoot", Gun<14>, 0.95f, 3, 1, 8, WOne, WOne, HeroCurves::AimRise, WZero},
    {46, 1, 1.0f, 1, 2, "H164_runright_45_shoot", Gun<14>, 0.95f, 3, 1, 8, WOne, WOne, HeroCurves::AimRise,
     WZero},
    {47, 1, 1.0f, 1, 3, "H032_runleft_shoot", Gun<14>, 0.95f, 3, 1, 8, WOne, WOne, HeroCurves::AimRise,
     WZero},
    {48, 1, 1.0f, 1, 4, "H168_runback_45right_shoot", Gun<14>, 0.95f, 3, 1, 8, WOne, WOne,
     HeroCurves::AimRise, WZero},
    {49, 1, 1.0f, 1, 5, "H031_runback_shoot", Gun<14>, 0.95f, 3, 1, 8, WOne, WOne, HeroCurves::AimRise,
     WZero},
    {50, 1, 1.0f, 1, 6, "H166_runback_45left_shoot", Gun<14>, 0.95f, 3, 1, 8, WOne, WOne, HeroCurves::AimRise,
     WZero},
    {51, 1, 1.0f, 1, 7, "H033_runright_shoot", Gun<14>, 0.95f, 3, 1, 8, WOne, WOne, HeroCurves::AimRise,
     WZero},
    {52, 1, 1.0f, 1, 8, "H162_runleft_45_shoot", Gun<14>, 0.95f, 3, 1, 8, WOne, WOne, HeroCurves::AimRise,
     WZero},
    {53, 0, 1.0f, 1, 1, "H082_RUN_FORWARD_THROW", Gun<14>, 0.0f, 0, 1, 8, WOne, WOne, HeroCurves::AimFall,
     WZero},
    {54, 0, 1.0f, 1, 2, "H181_RUN_45RIGHT_THROW", Gun<14>, 0.0f, 0, 1, 8, WOne, WOne, HeroCurves::AimFall,
     WZero},
    {55, 0, 1.0f, 1, 3, "H182_RUNRIGHT_THROW", Gun<14>, 0.0f, 0, 1, 8, WOne, WOne, HeroCurves::AimFall,
     WZero},
    {56, 0, 1.0f, 1, 4, "H185_RUNBACK_45RIGHT_THROW", Gun<14>, 0.0f, 0, 1, 8, WOne, WOne, HeroCurves::AimFall,
     WZero},
    {57, 0, 1.0f, 1, 5, "H184_RUNBACK_THROW", Gun<14>, 0.0f, 0, 1, 8, WOne, WOne, HeroCurves::AimFall, WZero},
    {58, 0, 1.0f, 1, 6, "H186_RUNBACK_45LEFT_THROW", Gun<14>, 0.0f, 0, 1, 8, WOne, WOne, HeroCurves::AimFall,
     WZero},
    {59, 0, 1.0f, 1, 7, "H183_RUNLEFT_THROW", Gun<14>, 0.0f, 0, 1, 8, WOne, WOne, HeroCurves::AimFall, WZero},
    {60, 0, 1.0f, 1, 8, "H180_RUN_45LEFT_THROW", Gun<14>, 0.0f, 0, 1, 8, WOne, WOne, HeroCurves::AimFall,
     WZero},
    {61, 0, 1.0f, 0, 7, "H008_stopleft2right", Gun<14>, 0.95f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise,
     WZero},
    {62, 0, 1.0f, 0, 3, "H007_stopright2left", Gun<14>, 0.95f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise,
     WZero},
    {63, 1, 1.0f, 1, 1, "H034_c_idle", Gun<14>, 0.995f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise, WOne},
    {64, 1, 1.0f, 1, 1, "H083_c_shoot", Gun<14>, 0.995f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise, WOne},
    {65, 0, 1.0f, 1, 1, "H179_C_IDLE_THROW", GunSwitch<15, 14, 0.85f>, 0.0f, 0, 1, 8, WOne, WOne,
     HeroCurves::AimFall, WZero},
    {66, 1, 1.0f, 1, 1, "H024_c_forward", Gun<14>, 0.97f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise, WOne},
    {67, 1, 1.0f, 1, 2, "H144_c_walk_right45", Gun<14>, 0.97f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise,
     WOne},
    {68, 1, 1.0f, 1, 3, "H036_c_right", Gun<14>, 0.97f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise, WOne},
    {69, 1, 1.0f, 1, 4, "H145_c_walk_right45_back", Gun<14>, 0.97f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise,
     WOne},
    {70, 1, 1.0f, 1, 5, "H029_c_backwards", Gun<14>, 0.97f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise, WOne},
    {71, 1, 1.0f, 1, 6, "H146_c_walk_left45_back", Gun<14>, 0.97f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise,
     WOne},
    {72, 1, 1.0f, 1, 7, "H035_c_left", Gun<14>, 0.97f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise, WOne},
    {73, 1, 1.0f, 1, 8, "H143_c_walk_left45", Gun<14>, 0.97f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise,
     WOne},
    {74, 1, 1.0f, 1, 1, "H028_c_forward_shoot", Gun<14>, 0.97f, 11, 1, 8, WOne, WOne, HeroCurves::AimRise,
     WOne},
    {75, 0, 1.0f, 1, 1, "H152_walk_forward_throw", Gun<15>, 0.0f, 0, 1, 8, WOne, WOne, HeroCurves::AimFall,
     WZero},
    {76, 0, 1.0f, 1, 2, "H148_c_walk_right45_throw", Gun<15>, 0.0f, 0, 1, 8, WOne, WOne, HeroCurves::AimFall,
     WZero},
    {77, 0, 1.0f, 1, 3, "H154_c_right_throw", Gun<15>, 0.0f, 0, 1, 8, WOne, WOne, HeroCurves::AimFall, WZero},
    {78, 0, 1.0f, 1, 4, "H149_c_walk_right45_back_throw", Gun<15>, 0.0f, 0, 1, 8, WOne, WOne,
     HeroCurves::AimFall, WZero},
    {79, 0, 1.0f, 1, 5, "H151_c_walk_back_throw", Gun<15>, 0.0f, 0, 1, 8, WOne, WOne, HeroCurves::AimFall,
     WZero},
    {80, 0, 1.0f, 1, 6, "H150_c_walk_left45_back_throw", Gun<15>, 0.0f, 0, 1, 8, WOne, WOne,
     HeroCurves::AimFall, WZero},
    {81, 0, 1.0f, 1, 7, "H153_c_left_throw", Gun<15>, 0.0f, 0, 1, 8, WOne, WOne, HeroCurves::AimFall, WZero},
    {82, 0, 1.0f, 1, 8, "H147_c_walk_left45_throw", Gun<15>, 0.0f, 0, 1, 8, WOne, WOne, HeroCurves::AimFall,
     WZero},
    {83, 0, 1.0f, 0, 1, "H157_stance2pc_wall_idle", Gun<14>, 0.0f, 1, 2, 8, WZero, WZero, HeroCurves::AimFall,
     WOne},
    {84, 1, 1.0f, 0, 0, "H010_pc_wall_idle", Gun<14>, 0.0f, 129, 2, 8, WZero, WZero, HeroCurves::AimFall,
     WOne},
    {85, 0, 1.0f, 0, 0, "H203_PC_RELOAD", Gun<14>, 0.0f, 129, 2, 8, WZero, WZero, HeroCurves::AimFall,
     WR<0.1f, 0.8f>},
    {86, 0, 1.0f, 1, 7, "H011_pc2left", Gun<14>, 0.0f, 129, 2, 8, WZero, WZero, HeroCurves::AimFall, WOne},
    {87, 1, 1.0f, 1, 7, "H012_pc_left", Gun<14>, 0.0f, 129, 2, 8, WZero, WZero, HeroCurves::AimFall, WOne},
    {88, 0, 1.0f, 0, 7, "H013_pc_left2wall_idle", Gun<14>, 0.0f, 129, 2, 8, WZero, WZero, HeroCurves::AimFall,
     WOne},
    {89, 0, 1.2f, 0, 7, "H014_pc2poke_left", Gun<14>, 0.0f, 128, 2, 8, WT, WT, AimOf<WU<0.5f>>, WOne},
    {90, 1, 1.0f, 0, 7, "H015_pc_poke_left_idle", Gun<14>, 1.0f, 138, 2, 8, WOne, WOne, HeroCurves::AimRise,
     WOne},
    {91, 1, 1.0f, 0, 7, "H016_pc_poke_left_shoot", Gun<14>, 1.0f, 138, 2, 8, WOne, WOne, HeroCurves::AimRise,
     WOne},
    {92, 0, 1.2f, 0, 7, "H017_pc_poke_left2wall_idle", Gun<14>, 0.0f, 128, 2, 8, WZero, WOneMinusT,
     AimOf<WD<0.5f>>, WOne},
    {93, 0, 1.0f, 0, 7, "H075_pc_2blindfire_left", Gun<14>, 0.0f, 128, 2, 8, WZero, WT, HeroCurves::AimFall,
     WZero},
    {94, 1, 1.0f, 0, 7, "H076_pc_blindfire_left", Gun<14>, 0.95f, 146, 2, 8, WZero, WOne, HeroCurves::AimRise,
     WZero},
    {95, 0, 1.0f, 0, 7, "H077_blindfire_left2pc", Gun<14>, 0.0f, 128, 2, 8, WZero, WOneMinusT,
     HeroCurves::AimFall, WZero},
    {96, 0, 1.0f, 0, 7, "H091_sc_left_grenade", GunSwap<14, 15, 0.1f, 0.88f>, 0.0f, 128, 2, 8, WZero, WSine,
     HeroCurves::AimFall, WR<0.1f, 0.9f>},
    {97, 0, 1.0f, 0, 7, "H211_PC_POKE_LEFT_THROW", GunSwap<14, 15, 0.1f, 0.88f>, 0.0f, 128, 2, 8, WOne,
     WR<0.2f, 0.8f>, AimOf<WR<0.1f, 0.9f>>, WR<0.1f, 0.9f>},
    {98, 0, 1.0f, 1, 3, "H018_pc2right", Gun<14>, 0.0f, 129, 2, 8, WZero, WZero, HeroCurves::AimFall, WOne},
    {99, 1, 1.0f, 1, 3, "H078_pc_right", Gun<14>, 0.0f, 129, 2, 8, WZero, WZero, HeroCurves::AimFall, WOne},
    {100, 0, 1.0f, 0, 3, "H019_pc_right2wall_idle", Gun<14>, 0.0f, 129, 2, 8, WZero, WZero,
     HeroCurves::AimFall, WOne},
    {101, 0, 1.0f, 0, 3, "H020_pc2poke_right", GunSwitch<14, 15, 0.2f>, 0.0f, 128, 2, 8, WT, WT,
     AimOf<WU<0.5f>>, WP},
    {102, 1, 1.0f, 0, 3, "H021_pc_poke_right_idle", Gun<15>, 1.0f, 138, 2, 8, WOne, WOne, HeroCurves::AimRise,
     WOne},
    {103, 1, 1.0f, 0, 3, "H022_pc_poke_right_shoot", Gun<15>, 1.0f, 138, 2, 8, WOne, WOne,
     HeroCurves::AimRise, WOne},
    {104, 0, 0.5f, 0, 3, "H023_pc_poke_right2wall_idle", GunSwitch<15, 14, 0.5f>, 0.0f, 128, 2, 8, WZero,
     WOneMinusT, AimOf<WD<0.5f>>, WU<0.8f>},
    {105, 0, 1.0f, 0, 3, "H079_pc2blindfire_right", GunSwitch<14, 15, 0.5f>, 0.0f, 128, 2, 8, WZero, WT,
     HeroCurves::AimFall, WZero},
    {106, 1, 1.0f, 0, 3, "H080_pc_blindfire_right", Gun<15>, 0.95f, 146, 2, 8, WZero, WOne,
     HeroCurves::AimRise, WZero},
    {107, 0, 1.0f, 0, 3, "H081_blindfire_right2pc", GunSwitch<15, 14, 0.5f>, 0.0f, 128, 2, 8, WZero,
     WOneMinusT, HeroCurves::AimFall, WZero},
    {108, 0, 1.0f, 0, 3, "H092_sc_right_grenade", Gun<14>, 0.0f, 128, 2, 8, WZero, WSine, HeroCurves::AimFall,
     WR<0.1f, 0.9f>},
    {109, 0, 1.0f, 0, 3, "H212_PC_POKE_RIGHT_THROW", GunSwap<15, 14, 0.1f, 0.88f>, 0.0f, 128, 2, 8, WOne,
     WR<0.2f, 0.8f>, AimOf<WR<0.1f, 0.9f>>, WR<0.1f, 0.9f>},
    {110, 0, 1.0f, 0, 7, "H159_pc_wall_idle2left_idle", Gun<14>, 0.0f, 65, 2, 8, WZero, WZero,
     HeroCurves::AimFall, WOne},
    {111, 1, 1.0f, 0, 7, "H129_sc_left_idle", Gun<14>, 0.0f, 65, 2, 8, WZero, WZero, HeroCurves::AimFall,
     WOne},
    {112, 0, 1.0f, 0, 7, "H200_SC_LEFT_RELOAD", Gun<14>, 0.0f, 65, 2, 8, WZero, WZero, HeroCurves::AimFall,
     WR<0.1f, 0.8f>},
    {113, 1, 1.0f, 1, 7, "H012_sc_left", Gun<14>, 0.0f, 65, 2, 8, WZero, WZero, HeroCurves::AimFall, WOne},
    {114, 0, 1.5f, 0, 7, "H013_sc_left2wall_idle", Gun<14>, 0.0f, 65, 2, 8, WZero, WZero, HeroCurves::AimFall,
     WOne},
    {115, 0, 1.0f, 1, 7, "H011_sc2left", Gun<14>, 0.0f, 65, 2, 8, WZero, WZero, HeroCurves::AimFall, WOne},
    {116, 0, 1.0f, 0, 7, "H014_sc2poke_left", Gun<14>, 0.0f, 64, 2, 8, WT, WT, HeroCurves::AimRise, WOne},
    {117, 1, 1.0f, 0, 7, "H015_sc_poke_left_idle", Gun<14>, 1.0f, 74, 2, 8, WOne, WOne, HeroCurves::AimRise,
     WOne},
    {118, 1, 1.0f, 0, 7, "H016_sc_poke_left_shoot", Gun<14>, 1.0f, 74, 2, 8, WOne, WOne, HeroCurves::AimRise,
     WOne},
    {119, 0, 2.0f, 0, 7, "H017_sc_poke_left2wall_idle", Gun<14>, 0.0f, 64, 2, 8, WZero, WOneMinusT,
     HeroCurves::AimFall, WOne},
    {120, 0, 1.0f, 0, 7, "H075_sc_2blindfire_left", Gun<14>, 0.0f, 64, 2, 8, WZero, WT, HeroCurves::AimFall,
     WOneMinusT},
    {121, 1, 1.0f, 0, 7, "H076_sc_blindfire_left", Gun<14>, 0.95f, 82, 2, 8, WZero, WOne, HeroCurves::AimRise,
     WZero},
    {122, 0, 1.0f, 0, 7, "H077_blindfire_left2sc", Gun<14>, 0.0f, 64, 2, 8, WZero, WOneMinusT,
     HeroCurves::AimFall, WT},
    {123, 0, 1.0f, 0, 7, "H125_sc_left_idle2throw", GunSwap<14, 15, 0.1f, 0.88f>, 0.0f, 64, 2, 8, WZero,
     WSine, HeroCurves::AimFall, WR<0.1f, 0.9f>},
    {124, 0, 1.0f, 0, 7, "H124_sc_left_poke2throw", GunSwap<14, 15, 0.1f, 0.88f>, 0.0f, 64, 2, 8, WOne,
     WR<0.2f, 0.8f>, AimOf<WR<0.1f, 0.9f>>, WR<0.1f, 0.9f>},
    {125, 0, 1.0f, 0, 7, "H126_sc_left2cc_left", Gun<14>, 0.0f, 65, 2, 8, WZero, WZero, HeroCurves::AimFall,
     WOne},
    {126, 0, 1.2f, 0, 3, "H128_sc_left2sc_right", GunSwitch<14, 15, 0.65f>, 0.0f, 65, 2, 8, WZero, WZero,
     HeroCurves::AimFall, WR<0.1f, 0.7f>},
    {127, 0, 1.0f, 0, 3, "H158_pc_wall_idle2right_idle", GunSwitch<14, 15, 0.5f>, 0.0f, 65, 2, 8, WZero,
     WZero, HeroCurves::AimFall, WOne},
    {128, 1, 1.0f, 0, 3, "H130_sc_right_idle", Gun<15>, 0.0f, 65, 2, 8, WZero, WZero, HeroCurves::AimFall,
     WOne},
    {129, 0, 1.0f, 0, 3, "H201_SC_RIGHT_RELOAD", Gun<15>, 0.0f, 65, 2, 8, WZero, WZero, HeroCurves::AimFall,
     WR<0.1f, 0.8f>},
    {130, 1, 1.0f, 1, 3, "H078_sc_right", Gun<15>, 0.0f, 65, 2, 8, WZero, WZero, HeroCurves::AimFall, WOne},
    {131, 0, 1.0f, 0, 3, "H019_sc_right2wall_idle", Gun<15>, 0.0f, 65, 2, 8, WZero, WZero,
     HeroCurves::AimFall, WOne},
    {132, 0, 1.0f, 1, 3, "H018_sc2right", Gun<15>, 0.0f, 65, 2, 8, WZero, WZero, HeroCurves::AimFall, WOne},
    {133, 0, 1.5f, 0, 3, "H020_sc2poke_right", Gun<15>, 0.0f, 64, 2, 8, WT, WT, HeroCurves::AimRise, WOne},
    {134, 1, 1.0f, 0, 3, "H021_sc_poke_right_idle", Gun<15>, 1.0f, 74, 2, 8, WOne, WOne, HeroCurves::AimRise,
     WOne},
    {135, 1, 1.0f, 0, 3, "H022_sc_poke_right_shoot", Gun<15>, 1.0f, 74, 2, 8, WOne, WOne, HeroCurves::AimRise,
     WOne},
    {136, 0, 2.0f, 0, 3, "H023_sc_poke_right2wall_idle", Gun<15>, 0.0f, 64, 2, 8, WZero, WOneMinusT,
     HeroCurves::AimFall, WOne},
    {137, 0, 1.0f, 0, 3, "H079_sc2blindfire_right", Gun<15>, 0.0f, 64, 2, 8, WZero, WT, HeroCurves::AimFall,
     WOneMinusT},
    {138, 1, 1.0f, 0, 3, "H080_sc_blindfire_right", Gun<15>, 0.95f, 82, 2, 8, WZero, WOne,
     HeroCurves::AimRise, WZero},
    {139, 0, 1.0f, 0, 3, "H081_blindfire_right2sc", Gun<15>, 0.0f, 64, 2, 8, WZero, WOneMinusT,
     HeroCurves::AimFall, WT},
    {140, 0, 1.0f, 0, 3, "H132_sc_right_idle2throw", GunSwap<15, 14, 0.1f, 0.88f>, 0.0f, 64, 2, 8, WZero,
     WSine, HeroCurves::AimFall, WR<0.1f, 0.9f>},
    {141, 0, 1.0f, 0, 3, "H131_sc_right_poke2throw", GunSwap<15, 14, 0.1f, 0.88f>, 0.0f, 64, 2, 8, WOne,
     WR<0.2f, 0.8f>, AimOf<WR<0.1f, 0.9f>>, WR<0.1f, 0.9f>},
    {142, 0, 1.0f, 0, 3, "H133_sc_right2cc_right", Gun<15>, 0.0f, 65, 2, 8, WZero, WZero, HeroCurves::AimFall,
     WOne},
    {143, 0, 1.2f, 0, 7, "H135_sc_right2sc_left", GunSwitch<15, 14, 0.5f>, 0.0f, 65, 2, 8, WZero, WZero,
     HeroCurves::AimFall, WR<0.1f, 0.8f>},
    {144, 0, 2.0f, 1, 1, "H037_c_forward2cc_leftleft", Gun<14>, 0.0f, 1, 2, 8, WZero, WZero,
     HeroCurves::AimFall, WR<0.1f, 0.8f>},
    {145, 1, 1.0f, 0, 7, "H038_cc_left_idle", Gun<14>, 0.0f, 33, 2, 16, WZero, WZero, HeroCurves::AimFall,
     WOne},
    {146, 0, 1.0f, 0, 7, "H199_CC_LEFT_RELOAD", Gun<14>, 0.0f, 33, 2, 16, WZero, WZero, HeroCurves::AimFall,
     WR<0.1f, 0.8f>},
    {147, 0, 1.0f, 0, 7, "H093_left_idle2move", Gun<14>, 0.0f, 33, 2, 16, WZero, WZero, HeroCurves::AimFall,
     WOne},
    {148, 1, 1.0f, 1, 7, "H094_left_move", Gun<14>, 0.0f, 33, 2, 16, WZero, WZero, HeroCurves::AimFall, WOne},
    {149, 0, 1.0f, 0, 7, "H095_cc_left_move2idle", Gun<14>, 0.0f, 33, 2, 16, WZero, WZero,
     HeroCurves::AimFall, WOne},
    {150, 0, 1.0f, 0, 7, "H039_cc_left2poke", Gun<14>, 0.0f, 32, 2, 16, WT, WT, HeroCurves::AimRise, WOne},
    {151, 1, 1.0f, 0, 7, "H040_cc_leftpoke_idle", Gun<14>, 1.0f, 42, 2, 16, WOne, WOne, HeroCurves::AimRise,
     WOne},
    {152, 1, 1.0f, 0, 7, "H041_cc_leftpoke_shoot", Gun<14>, 1.0f, 42, 2, 16, WOne, WOne, HeroCurves::AimRise,
     WOne},
    {153, 0, 1.0f, 0, 7, "H042_cc_leftpoke2left_idle", Gun<14>, 0.0f, 32, 2, 16, WOneMinusT, WOneMinusT,
     HeroCurves::AimFall, WOne},
    {154, 0, 1.0f, 0, 7, "H062_cc_2blindfire_left", Gun<14>, 0.0f, 32, 2, 16, WZero, WT, HeroCurves::AimRise,
     WZero},
    {155, 1, 1.0f, 0, 7, "H063_cc_blindfire_left", Gun<14>, 0.95f, 50, 2, 16, WZero, WOne,
     HeroCurves::AimRise, WZero},
    {156, 0, 1.0f, 0, 7, "H064_blindfire_left2cc", Gun<14>, 0.0f, 32, 2, 16, WZero, WOneMinusT,
     HeroCurves::AimFall, WZero},
    {157, 0, 1.0f, 0, 7, "H065_cc_2blindfire_upleft", Gun<14>, 0.0f, 32, 4, 16, WZero, WT,
     HeroCurves::AimRise, WOneMinusT},
    {158, 1, 1.0f, 0, 7, "H066_cc_blindfire_upleft", Gun<14>, 0.95f, 50, 4, 16, WZero, WOne,
     HeroCurves::AimRise, WZero},
    {159, 0, 1.0f, 0, 7, "H067_blindfire_upleft2cc", Gun<14>, 0.0f, 32, 4, 16, WZero, WOneMinusT,
     HeroCurves::AimFall, WT},
    {160, 0, 1.0f, 0, 3, "H068_cc_left2right", GunSwitch<14, 15, 0.8f>, 0.0f, 32, 2, 16, WZero, WZero,
     HeroCurves::AimFall, WR<0.1f, 0.8f>},
    {161, 0, 1.0f, 0, 7, "H087_cc_upleft_grenade", GunSwap<14, 15, 0.1f, 0.8f>, 0.0f, 32, 2, 16, WZero, WSine,
     HeroCurves::AimFall, WR<0.1f, 0.8f>},
    {162, 0, 1.0f, 0, 7, "H088_cc_leftside_grenade", GunSwap<14, 15, 0.1f, 0.8f>, 0.0f, 32, 2, 16, WZero,
     WSine, HeroCurves::AimFall, WR<0.1f, 0.8f>},
    {163, 0, 1.0f, 0, 7, "H213_CC_LEFTPOKE_THROW", GunSwap<14, 15, 0.1f, 0.8f>, 0.0f, 32, 2, 16, WOne,
     WR<0.2f, 0.8f>, AimOf<WR<0.1f, 0.8f>>, WR<0.1f, 0.8f>},
    {164, 0, 1.0f, 0, 7, "H127_cc_left2sc_left", Gun<14>, 0.0f, 33, 2, 8, WZero, WZero, HeroCurves::AimFall,
     WOne},
    {165, 0, 1.0f, 0, 7, "H224_CC_LEFT2PC", Gun<14>, 0.0f, 33, 2, 8, WZero, WZero, HeroCurves::AimFall, WOne},
    {166, 0, 1.0f, 0, 7, "H049_cc_poke_up", Gun<14>, 0.0f, 32, 3, 8, WT, WT, HeroCurves::AimRise, WOne},
    {167, 1, 1.0f, 0, 7, "H050_cc_poke_up_idle", Gun<14>, 1.0f, 42, 3, 8, WOne, WOne, HeroCurves::AimRise,
     WOne},
    {168, 1, 1.0f, 0, 7, "H051_cc_poke_shoot", Gun<14>, 1.0f, 42, 3, 8, WOne, WOne, HeroCurves::AimRise,
     WOne},
    {169, 0, 1.0f, 0, 7, "H052_cc_poke_up2down", Gun<14>, 0.0f, 32, 3, 8, WD<0.5f>, WOneMinusT,
     AimOf<WD<0.5f>>, WOne},
    {170, 0, 1.0f, 0, 7, "H155_cc_poke_up_throw_l", Gun<15>, 0.0f, 32, 3, 8, WOne, WOne, HeroCurves::AimFall,
     WZero},
    {171, 0, 2.0f, 1, 1, "H043_c_forward2cc_right", Gun<15>, 0.0f, 1, 2, 8, WZero, WZero, HeroCurves::AimFall,
     WR<0.1f, 0.8f>},
    {172, 1, 1.0f, 0, 3, "H044_cc_right_idle", Gun<15>, 0.0f, 33, 2, 16, WZero, WZero, HeroCurves::AimFall,
     WOne},
    {173, 0, 1.0f, 0, 3, "H202_CC_RIGHT_RELOAD", Gun<15>, 0.0f, 33, 2, 16, WZero, WZero, HeroCurves::AimFall,
     WR<0.1f, 0.8f>},
    {174, 0, 1.0f, 0, 3, "H096_cc_right_idle2move", Gun<15>, 0.0f, 33, 2, 16, WZero, WZero,
     HeroCurves::AimFall, WOne},
    {175, 1, 1.0f, 1, 3, "H097_cc_right_move", Gun<15>, 0.0f, 33, 2, 16, WZero, WZero, HeroCurves::AimFall,
     WOne},
    {176, 0, 1.0f, 0, 3, "H098_cc_right_move2idle", Gun<15>, 0.0f, 33, 2, 16, WZero, WZero,
     HeroCurves::AimFall, WOne},
    {177, 0, 1.0f, 0, 3, "H045_cc_right2poke", Gun<15>, 0.0f, 32, 2, 16, WT, WT, HeroCurves::AimRise, WOne},
    {178, 1, 1.0f, 0, 3, "H046_cc_rightpoke_idle", Gun<15>, 1.0f, 42, 2, 16, WOne, WOne, HeroCurves::AimRise,
     WOne},
    {179, 1, 1.0f, 0, 3, "H047_cc_rightpoke_shoot", Gun<15>, 1.0f, 42, 2, 16, WOne, WOne, HeroCurves::AimRise,
     WOne},
    {180, 0, 1.0f, 0, 3, "H048_cc_rightpoke2right_idle", Gun<15>, 0.0f, 32, 2, 16, WOneMinusT, WOneMinusT,
     HeroCurves::AimFall, WOne},
    {181, 0, 1.0f, 0, 3, "H069_cc_2blindfire_right", Gun<15>, 0.0f, 32, 2, 16, WZero, WT, HeroCurves::AimRise,
     WZero},
    {182, 1, 1.0f, 0, 3, "H071_cc_blindfire_right", Gun<15>, 0.95f, 50, 2, 16, WZero, WOne,
     HeroCurves::AimRise, WZero},
    {183, 0, 1.0f, 0, 3, "H070_blindfire_right2cc", Gun<15>, 0.0f, 32, 2, 16, WZero, WOneMinusT,
     HeroCurves::AimFall, WZero},
    {184, 0, 1.0f, 0, 3, "H072_cc_2blindfire_upright", Gun<15>, 0.0f, 32, 4, 16, WZero, WT,
     HeroCurves::AimRise, WOneMinusT},
    {185, 1, 1.0f, 0, 3, "H073_cc_blindfire_upright", Gun<15>, 0.95f, 50, 4, 16, WZero, WOne,
     HeroCurves::AimRise, WZero},
    {186, 0, 1.0f, 0, 3, "H074_blindfire_upright2cc", Gun<15>, 0.0f, 32, 4, 16, WZero, WOneMinusT,
     HeroCurves::AimFall, WT},
    {187, 0, 1.0f, 0, 7, "H055_cc_right2left", GunSwitch<15, 14, 0.6f>, 0.0f, 32, 2, 16, WZero, WZero,
     HeroCurves::AimFall, WR<0.1f, 0.8f>},
    {188, 0, 1.0f, 0, 3, "H089_cc_upright_grenade", GunSwap<15, 14, 0.1f, 0.8f>, 0.0f, 32, 2, 16, WZero,
     WSine, HeroCurves::AimFall, WR<0.1f, 0.8f>},
    {189, 0, 1.0f, 0, 3, "H090_rightside_grenade", GunSwap<15, 14, 0.1f, 0.8f>, 0.0f, 32, 2, 16, WZero, WSine,
     HeroCurves::AimFall, WR<0.1f, 0.8f>},
    {190, 0, 1.0f, 0, 3, "H214_CC_RIGHTPOKE_THROW", GunSwap<15, 14, 0.1f, 0.8f>, 0.0f, 32, 2, 16, WOne,
     WR<0.2f, 0.8f>, AimOf<WR<0.1f, 0.8f>>, WR<0.1f, 0.8f>},
    {191, 0, 1.0f, 0, 3, "H134_cc_right2sc_right", Gun<15>, 0.0f, 33, 2, 8, WZero, WZero, HeroCurves::AimFall,
     WOne},
    {192, 0, 1.0f, 0, 3, "H223_CC_RIGHT2PC", GunSwitch<15, 14, 0.6f>, 0.0f, 33, 2, 8, WZero, WZero,
     HeroCurves::AimFall, WR<0.1f, 0.8f>},
    {193, 0, 1.0f, 0, 3, "H139_cc_poke_up_r", Gun<15>, 0.0f, 32, 3, 8, WT, WT, HeroCurves::AimRise, WOne},
    {194, 1, 1.0f, 0, 3, "H140_cc_poke_up_idle_r", Gun<15>, 1.0f, 42, 3, 8, WOne, WOne, HeroCurves::AimRise,
     WOne},
    {195, 1, 1.0f, 0, 3, "H141_cc_poke_shoot_r", Gun<15>, 1.0f, 42, 3, 8, WOne, WOne, HeroCurves::AimRise,
     WOne},
    {196, 0, 1.0f, 0, 3, "H142_cc_poke_up2down_r", Gun<15>, 0.0f, 32, 3, 8, WD<0.5f>, WOneMinusT,
     HeroCurves::AimFall, WOne},
    {197, 0, 1.0f, 0, 3, "H156_cc_poke_up_throw_r", Gun<14>, 0.0f, 32, 3, 8, WOne, WZero, HeroCurves::AimFall,
     WZero},
    {198, 0, 1.0f, 0, 1, "H053_dive_forward", Gun<14>, 0.0f, 0, 0, 0, WZero, WZero, HeroCurves::AimFall,
     WZero},
    {199, 0, 1.0f, 0, 1, "H054_dive_forward_role", Gun<14>, 0.0f, 0, 0, 0, WZero, WZero, HeroCurves::AimFall,
     WZero},
    {200, 0, 1.0f, 0, 7, "H056_dive_left", Gun<14>, 0.0f, 0, 0, 0, WZero, WZero, HeroCurves::AimFall, WZero},
    {201, 0, 1.0f, 0, 7, "H057_dive_left_role", Gun<14>, 0.0f, 0, 0, 0, WZero, WZero, HeroCurves::AimFall,
     WZero},
    {202, 0, 1.0f, 0, 3, "H058_dive_right", Gun<14>, 0.0f, 0, 0, 0, WZero, WZero, HeroCurves::AimFall, WZero},
    {203, 0, 1.0f, 0, 3, "H059_dive_right_role", Gun<14>, 0.0f, 0, 0, 0, WZero, WZero, HeroCurves::AimFall,
     WZero},
    {204, 0, 1.0f, 0, 5, "H060_dive_back", Gun<14>, 0.0f, 0, 0, 0, WZero, WZero, HeroCurves::AimFall, WZero},
    {205, 0, 1.0f, 0, 5, "H061_dive_back_role", Gun<14>, 0.0f, 0, 0, 0, WZero, WZero, HeroCurves::AimFall,
     WZero},
    {206, 0, 1.0f, 0, 8, "H100_dive_left45", Gun<14>, 0.0f, 0, 0, 0, WZero, WZero, HeroCurves::AimFall,
     WZero},
    {207, 0, 1.0f, 0, 8, "H103_dive_right45_role", Gun<14>, 0.0f, 0, 0, 0, WZero, WZero, HeroCurves::AimFall,
     WZero},
    {208, 0, 1.0f, 0, 2, "H102_dive_right45", Gun<14>, 0.0f, 0, 0, 0, WZero, WZero, HeroCurves::AimFall,
     WZero},
    {209, 0, 1.0f, 0, 2, "H101_dive_left45_role", Gun<14>, 0.0f, 0, 0, 0, WZero, WZero, HeroCurves::AimFall,
     WZero},
    {210, 0, 1.0f, 0, 6, "H104_dive_back_left45", Gun<14>, 0.0f, 0, 0, 0, WZero, WZero, HeroCurves::AimFall,
     WZero},
    {211, 0, 1.0f, 0, 6, "H105_dive_back_left45_role", Gun<14>, 0.0f, 0, 0, 0, WZero, WZero,
     HeroCurves::AimFall, WZero},
    {212, 0, 1.0f, 0, 4, "H106_dive_back_right45", Gun<14>, 0.0f, 0, 0, 0, WZero, WZero, HeroCurves::AimFall,
     WZero},
    {213, 0, 1.0f, 0, 4, "H107_dive_back_right45_role", Gun<14>, 0.0f, 0, 0, 0, WZero, WZero,
     HeroCurves::AimFall, WZero},
    {214, 0, 1.0f, 0, 0, "H122_dive_air", Gun<14>, 0.0f, 0, 5, 0, WZero, WZero, HeroCurves::AimFall, WZero},
    {215, 0, 1.0f, 0, 0, "H113_turret1_left", Gun<14>, 1.0f, 2, 1, 8, WZero, WZero, HeroCurves::AimFall,
     WZero},
    {216, 0, 1.0f, 0, 0, "H114_turret1_right", Gun<14>, 1.0f, 2, 1, 8, WZero, WZero, HeroCurves::AimFall,
     WZero},
    {217, 1, 1.0f, 0, 0, "H218_minigun_idle", Gun<14>, 1.0f, 2, 7, 0, WOne, WZero, HeroCurves::AimFall, WOne},
    {218, 1, 1.0f, 0, 0, "H220_minigun_left", Gun<14>, 1.0f, 2, 7, 0, WOne, WZero, HeroCurves::AimFall, WOne},
    {219, 1, 1.0f, 0, 0, "H219_minigun_right", Gun<14>, 1.0f, 2, 7, 0, WOne, WZero, HeroCurves::AimFall,
     WOne},
    {220, 1, 1.0f, 0, 0, "H225_MG_turret_idle", Gun<14>, 1.0f, 2, 7, 0, WOne, WZero, HeroCurves::AimFall,
     WOne},
    {221, 1, 1.0f, 0, 0, "H227_MG_turret_left", Gun<14>, 1.0f, 2, 7, 0, WOne, WZero, HeroCurves::AimFall,
     WOne},
    {222, 1, 1.0f, 0, 0, "H226_MG_turret_right", Gun<14>, 1.0f, 2, 7, 0, WOne, WZero, HeroCurves::AimFall,
     WOne},
    {223, 0, 1.0f, 0, 0, "H215_hit_back", Gun<14>, 0.0f, 0, 1, 8, WZero, WZero, HeroCurves::AimFall, WZero},
    {224, 0, 1.0f, 0, 0, "H196_S2DIE_F45RIGHT", Gun<14>, 0.0f, 0, 1, 8, WZero, WZero, HeroCurves::AimFall,
     WZero},
    {225, 0, 1.0f, 0, 0, "H217_spin_death", Gun<14>, 0.0f, 0, 1, 8, WZero, WZero, HeroCurves::AimFall, WZero},
    {226, 0, 1.0f, 0, 0, "H205_DIVE2ROPE", Gun<14>, 0.0f, 1, 1, 0, WZero, WZero, HeroCurves::AimFall, WZero},
    {227, 1, 1.0f, 1, 0, "H206_ROPE_IDLE", Gun<14>, 0.0f, 11, 6, 0, WOne, WOne, HeroCurves::AimRise, WZero},
    {228, 1, 1.0f, 1, 0, "H207_ROPE_SHOOT", Gun<14>, 0.0f, 11, 6, 0, WOne, WOne, HeroCurves::AimRise, WZero},
    {229, 0, 1.0f, 1, 0, "H208_ROPE_UP2", Gun<14>, 0.0f, 1, 6, 0, WZero, WZero, HeroCurves::AimFall, WZero},
    {230, 0, 1.0f, 1, 0, "H208_ROPE_UP1", Gun<14>, 0.0f, 1, 6, 0, WZero, WZero, HeroCurves::AimFall, WZero},
    {231, 1, 1.0f, 1, 0, "H209_ROPE_DOWN", Gun<14>, 0.0f, 11, 6, 0, WOne, WOne, HeroCurves::AimRise, WZero},
    {232, 0, 1.0f, 1, 0, "H221_rope_climb_down", Gun<14>, 0.0f, 1, 6, 0, WOne, WOne, HeroCurves::AimFall,
     WZero},
    {233, 0, 1.0f, 1, 0, "H222_rope_climb_down2", Gun<14>, 0.0f, 1, 6, 0, WOne, WOne, HeroCurves::AimFall,
     WZero},
    {234, 0, 1.0f, 0, 0, "H210_ROPE2GROUND", Gun<14>, 0.0f, 1, 1, 0, WZero, WZero, HeroCurves::AimFall,
     WZero},
};

// Each entry's number is also its index, from 0 to 28, so a joint can be found by indexing or by
// comparing names. The last entry, -1 with a null name, lets a loop stop without knowing the
// count, and a loop that compares names has to test for it before using the pointer. The order
// does not follow the limbs: joint_LeftUpperArm is 13 and joint_LeftShoulder is 17. When adding a
// joint, put it before the end entry and raise kHeroJoints with it; with too small a size the list
// does not compile.
const HeroJoint HeroJointTable[kHeroJoints + 1] = {
    {0, "ROOT"},
    {1, "ROOT2"},
    {2, "Move_UPPERBODY"},
    {3, "joint_Hips"},
    {4, "joint_Spine3"},
    {5, "gun_fire2"},
    {6, "gun_fire"},
    {7, "joint_Neck"},
    {8, "joint_RightShoulder"},
    {9, "joint_RightUpperArm"},
    {10, "joint_RightForearm1"},
    {11, "joint_Spine1"},
    {12, "joint_Spine2"},
    {13, "joint_LeftUpperArm"},
    {14, "M60"},
    {15, "M60_2"},
    {16, "joint_Head"},
    {17, "joint_LeftShoulder"},
    {18, "joint_LeftForearm1"},
    {19, "joint_RightHand"},
    {20, "joint_LeftHand"},
    {21, "joint_LeftThigh"},
    {22, "joint_LeftLowerLeg"},
    {23, "joint_LeftFoot"},
    {24, "joint_LeftToe"},
    {25, "joint_RightThigh"},
    {26, "joint_RightLowerLeg"},
    {27, "joint_RightFoot"},
    {28, "joint_RightToe"},
    {-1, nullptr},
};

}  // namespace VXS::MG
