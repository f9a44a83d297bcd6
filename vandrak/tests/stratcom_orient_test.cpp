// The orientation commands run from a script for one frame; the strat's
// angles and quaternion afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "stratfixture.h"

namespace stratcom_orient_test {
namespace {

// Both forms are compared in every case, so a command that works on the angles is also shown to
// leave the quaternion alone, and the other way round.
struct Orient {
    const char* name;
    std::string code;   // run once by the strat
    std::string spawn;  // after "spawn T at 0 0 0 "
    float ang[3];
    // In the order x, y, z, w; {0, 0, 0, 1} is no rotation.
    float quat[4];
};

// A failed ASSERT_ returns from this helper alone, so the remaining cases in the table still run.
void Check(const Orient& c) {
    StratWorld w;
    ASSERT_TRUE(w.Load("type T frame 64\n" + c.code + "\nidle:\n wait #1\n jmp idle\nspawn T at 0 0 0 " +
                       c.spawn + "\n"))
        << w.error;
    w.Start();
    CStrat* s = w.Find("T");
    ASSERT_NE(s, nullptr);
    w.Frame();
    // Angles are compared as stored, not modulo a turn, so both wrapping and sign count: 428 and
    // 4524 are different results here.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(s->mPos.ang[i], c.ang[i], 1e-2f) << c.name << " angle " << i;
    // q and -q are the same orientation.
    float sign = 0.0f;
    // The sign of the dot product tells which of the two forms came out. If the strat holds (0,
    // -1, 0, 0) and (0, 1, 0, 0) is expected, the sum is -1 and k flips the strat's values before
    // they are compared.
    for (int i = 0; i < 4; ++i) sign += s->mPos.quat[i] * c.quat[i];
    const float k = sign < 0.0f ? -1.0f : 1.0f;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(s->mPos.quat[i] * k, c.quat[i], 1e-3f) << c.name << " quat " << i;
}

// Sine and cosine of 45 degrees. A quaternion holds half the angle, so a quarter turn (1024) about
// y is (0, kH, 0, kH).
const float kH = std::sqrt(0.5f);

}  // namespace

// Turning right from 3500 by 1024 gives 4524, which wraps to 428; the mirrored left turn gives
// -428. Going to 3000 from 0 is a short way of -1096, within the step of 2048, and the stored
// angle is the 3000 asked for. After QuatRotation with 1, TurnRight changes the quaternion
// instead: a half turn about y is (0, 1, 0, 0) and the angles stay 0. The SetAxisRot cases start
// from 0.5 in each part, so a result of no rotation can't be a leftover.
TEST(StratOrient, TurnsTiltsAndQuaternions) {
    const Orient cases[] = {
        {"turn right wraps",
         " fmov r10, #1024.0\n proc TurnRight, r10",
         "ang 0 3500 0 quat 0 0 0 1",
         {0, 428, 0},
         {0, 0, 0, 1}},
        {"turn left keeps the sign",
         " fmov r10, #1024.0\n proc TurnLeft, r10",
         "ang 0 -3500 0 quat 0 0 0 1",
         {0, -428, 0},
         {0, 0, 0, 1}},
        {"tilt forward",
         " fmov r10, #100.0\n proc TiltForward, r10",
         "quat 0 0 0 1",
         {100, 0, 0},
         {0, 0, 0, 1}},
        {"tilt left", " fmov r10, #100.0\n proc TiltLeft, r10", "quat 0 0 0 1", {0, 0, -100}, {0, 0, 0, 1}},
        {"quaternion turn",
         " mov r10, #1\n proc QuatRotation, r10\n fmov r10, #2048.0\n proc TurnRight, r10",
         "quat 0 0 0 1",
         {0, 0, 0},
         {0, 1, 0, 0}},
        {"turn to an angle at once",
         " fmov r10, #3000.0\n fmov r11, #2048.0\n proc TurnToAngle, r10",
         "quat 0 0 0 1",
         {0, 3000, 0},
         {0, 0, 0, 1}},
        {"turn to an angle by a step",
         " fmov r10, #300.0\n fmov r11, #100.0\n proc TurnToAngle, r10",
         "quat 0 0 0 1",
         {0, 100, 0},
         {0, 0, 0, 1}},
        {"turn toward a point",
         " fmov r10, #5.0\n fmov r11, #0.0\n fmov r12, #0.0\n fmov r13, #5000.0\n proc TurnToY, r10",
         "quat 0 0 0 1",
         {0, 1024, 0},
         {0, 0, 0, 1}},
        // Without a player or a waypoint the aiming commands leave the strat.
        {"no player",
         " fmov r10, #5000.0\n proc TurnToPlayerXY, r10",
         "ang 1 2 3 quat 0 0 0 1",
         {1, 2, 3},
         {0, 0, 0, 1}},
        {"no waypoint",
         " fmov r10, #5000.0\n proc WPTurnToXY, r10",
         "ang 1 2 3 quat 0 0 0 1",
         {1, 2, 3},
         {0, 0, 0, 1}},
        {"no strat",
         " mov r10, #0\n fmov r11, #5000.0\n proc TurnToStratY, r10",
         "ang 1 2 3 quat 0 0 0 1",
         {1, 2, 3},
         {0, 0, 0, 1}},
        {"set y rotation",
         " fmov r10, #1024.0\n proc SetYRot, r10",
         "quat 0 0 0 1",
         {0, 0, 0},
         {0, kH, 0, kH}},
        {"set x rotation",
         " fmov r10, #1024.0\n proc SetXRot, r10",
         "quat 0 0 0 1",
         {0, 0, 0},
         {kH, 0, 0, kH}},
        {"look along z",
         " fmov r10, #0.0\n fmov r11, #0.0\n fmov r12, #1.0\n fmov r13, #0.0\n proc SetAxisRot, r10",
         "quat 0.5 0.5 0.5 0.5",
         {0, 0, 0},
         {0, 0, 0, 1}},
        // Looking straight up has no sideways axis: the orientation stays.
        {"look straight up",
         " fmov r10, #0.0\n fmov r11, #1.0\n fmov r12, #0.0\n fmov r13, #0.0\n proc SetAxisRot, r10",
         "quat 0.5 0.5 0.5 0.5",
         {0, 0, 0},
         {0.5f, 0.5f, 0.5f, 0.5f}},
        {"world axis turn",
         " fmov r10, #0.0\n fmov r11, #1.0\n fmov r12, #0.0\n fmov r13, #2048.0\n proc ApplyAxisRot, r10",
         "quat 0 0 0 1",
         {0, 0, 0},
         {0, 1, 0, 0}},
    };
    for (const Orient& c : cases) Check(c);
}

// E stays on angles, while Q switches to its quaternion before the same command. Both start with
// the same angles and quaternion, so each shows which form was written.
TEST(StratOrient, RandomOrientationTouchesOnlyItsForm) {
    StratWorld w;
    ASSERT_TRUE(
        w.Load("type E frame 8\n proc SetRndRotation, r0\nidle:\n wait #1\n jmp idle\n"
               "type Q frame 8\n mov r1, #1\n proc QuatRotation, r1\n proc SetRndRotation, r0\n"
               "idle:\n wait #1\n jmp idle\n"
               "spawn E at 0 0 0 ang 1 2 3 quat 0 0 0 1\nspawn Q at 0 0 0 ang 1 2 3 quat 0 0 0 1\n"))
        << w.error;
    w.Start();
    w.Frame();
    CStrat* e = w.Find("E");
    CStrat* q = w.Find("Q");
    // Both pointers are used below, so a strat that wasn't found must stop the test here.
    ASSERT_TRUE(e && q);
    EXPECT_EQ(e->mPos.quat.w, 1.0f);
    // The result is random, so only its form can be checked: whole units from 0 up to but not
    // including a full turn of 4096.
    for (float a : e->mPos.ang) EXPECT_TRUE(a >= 0.0f && a < 4096.0f && a == std::floor(a));
    EXPECT_EQ(q->mPos.ang[0], 1.0f);
    EXPECT_EQ(q->mPos.ang[1], 2.0f);
    EXPECT_EQ(q->mPos.ang[2], 3.0f);
    // The dot product with itself is the squared length, which must be 1 for a quaternion to be a
    // pure rotation.
    EXPECT_NEAR(q->mPos.quat.Dot(q->mPos.quat), 1.0f, 1e-4f);
}

}  // namespace stratcom_orient_test
