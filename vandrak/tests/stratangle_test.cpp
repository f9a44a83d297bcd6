/*
 * Checks angle helpers that count 4096 units to a full turn: differences and steps take the
 * shorter way round, and yaw, pitch and XZ distance come from two points.
 */
#include <gtest/gtest.h>

#include "stratangle.h"

using MathLib::Vec3f;

TEST(AngleDiff, WrapsIntoHalfOpenRange) {
    struct Case {
        float in, out;
    };
    // The upper end is excluded: 6144 - 4096 = 2048 still wraps to -2048.
    for (Case c : {Case{2048, -2048}, Case{-2048, -2048}, Case{-2049, 2047}, Case{2047, 2047}, Case{8200, 8},
                   Case{-8200, -8}, Case{4096, 0}, Case{6144, -2048}, Case{-6145, 2047}, Case{0.5f, 0.5f}})
        EXPECT_EQ(AngleDiff(c.in), c.out) << c.in;
    EXPECT_EQ(AngleDiff(4000, 100), 196);  // the short way across 4096
    EXPECT_EQ(AngleDiff(100, 4000), -196);
}

TEST(TurnToAngle, StepsTheShortWayUnwrapped) {
    struct Case {
        float current, target, step, out;
    };
    // From 0 to 3000 the short way is -1096, so a step of 100 gives -100, not 3996; a step past
    // the target stops on it.
    for (Case c :
         {Case{4000, 100, 64, 4064}, Case{100, 4000, 64, 36}, Case{0, 30, 64, 30}, Case{0, 30, -64, 30},
          Case{0, 1000, 3000, 1000}, Case{0, 1000, 2048, 1000}, Case{0, 1000, 2047, 1000},
          Case{0, 3000, 100, -100}, Case{0, 100, 100, 100}, Case{0, -100, 100, -100}})
        EXPECT_EQ(TurnToAngle(c.current, c.target, c.step), c.out)
            << c.current << " -> " << c.target << " by " << c.step;
}

TEST(VectorAngles, YawPitchAndDistances) {
    Vec3f o(1, 2, 3);
    EXPECT_EQ(VectorAngY(o, o + Vec3f(0, 0, 5)), 0.0f);
    EXPECT_EQ(VectorAngY(o, o + Vec3f(5, 0, 0)), 1024.0f);
    EXPECT_EQ(VectorAngY(o, o + Vec3f(-5, 0, 0)), -1024.0f);
    EXPECT_NEAR(VectorAngY(o, o + Vec3f(1, 0, 1)), 512.0f, 1.0f);
    // Straight behind is half a turn either way, so either sign passes.
    EXPECT_NEAR(std::fabs(VectorAngY(o, o + Vec3f(0, 0, -5))), 2048.0f, 0.01f);

    EXPECT_EQ(VectorAngX(o, o + Vec3f(0, 7, 0)), 1024.0f);  // straight up
    EXPECT_EQ(VectorAngX(o, o + Vec3f(0, -7, 0)), -1024.0f);
    // Horizontal length 5 and rise 3 give about 352 units.
    EXPECT_NEAR(VectorAngX(o, o + Vec3f(3, 3, 4) * 1.0f),
                0.0f + 4096.0f * std::atan2(3.0f, 5.0f) / 6.2831853f, 1.0f);
    EXPECT_EQ(VectorAngX(o, o + Vec3f(0, 0, 4)), 0.0f);

    // 3 * 3 + 4 * 4 = 25; the y difference of 150 is ignored.
    EXPECT_EQ(VectorDistXZQ(Vec3f(1, 100, 1), Vec3f(4, -50, 5)), 25.0f);
    EXPECT_EQ(VectorDistXZ(Vec3f(1, 100, 1), Vec3f(4, -50, 5)), 5.0f);
}
