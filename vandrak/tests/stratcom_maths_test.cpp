// The maths commands as scripts call them: each case sets the argument
// registers, calls the function and stores its result slots in world words
// 0-2.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "MathLib.h"
#include "camera.h"
#include "gamedata.h"
#include "stratangle.h"
#include "stratcom.h"
#include "stratfixture.h"

namespace stratcom_maths_test {
namespace {

// One strat of type T running `code` once, then idling.
struct MathScript {
    StratWorld world;
    CStrat* s = nullptr;
    // Builds the whole script and plays its first frame, so results can be read as soon as the
    // object exists. `code` falls through into the idle loop, which keeps it from running a second
    // time. The default spawn point (1, 2, 3) matters to the distance cases. A constructor can't
    // use ASSERT_ macros, so a failed load is only recorded and `s` may need its own check.
    explicit MathScript(const std::string& code, const std::string& spawn = "spawn T at 1 2 3\n",
                        const std::string& extra = "") {
        EXPECT_TRUE(world.Load(extra + "type T frame 64\n" + code + "\nidle:\n wait #1\n jmp idle\n" + spawn))
            << world.error;
        world.Start();
        s = world.Find("T");
        world.Frame();
    }
    i32 I(int w) { return world.World(w).i; }
    float F(int w) { return world.World(w).f; }
};

// Stores the three result registers r20-r22.
const char kStore[] = "\n st world[#0], r20\n st world[#1], r21\n st world[#2], r22\n";

// to_string writes six decimals, so 0.25f becomes "#0.250000" and anything much smaller than a
// millionth becomes 0.
std::string F(int reg, float v) { return " fmov r" + std::to_string(reg) + ", #" + std::to_string(v) + "\n"; }
std::string I(int reg, int v) { return " mov r" + std::to_string(reg) + ", #" + std::to_string(v) + "\n"; }
// A float function of float arguments in r10 on.
std::string CallF(const char* name, std::initializer_list<float> args) {
    // CallF("Lerp", {2, 6, 0.25f}) loads r10 to r12 and then calls Lerp with r10 as its first
    // register. Results start at r20, so up to ten arguments stay clear of them. All three slots
    // are stored even for a scalar function, whose tests read word 0 alone.
    std::string s;
    int r = 10;
    for (float a : args) s += F(r++, a);
    return s + " func r20, " + name + ", r10" + kStore;
}
// The choice between CallF and CallI follows the arguments, not the result: Int2Float takes an
// integer and is called through CallI, yet its answer is read as a float.
std::string CallI(const char* name, std::initializer_list<int> args) {
    std::string s;
    int r = 10;
    for (int a : args) s += I(r++, a);
    return s + " func r20, " + name + ", r10" + kStore;
}

// Angles have 4096 units to a turn and the expected entries lie at twice the angle: -1024 wraps to
// 3072, entry 6144, and the cosine of 1024 is the sine of 2048, entry 4096. Comparing with the
// table allows for its own rounding.
const float kTable4096 = MathLib::Sine_Table[4096];

}  // namespace

// Angle differences take the short way round: 100 to 4000 is 3900 - 4096 = -196, and an exact half
// turn comes out as -2048. AngleLerp doesn't wrap its result: halfway from 4000 to 100 is 4000 +
// 98 = 4098. SMinF limits the size and keeps the sign, so -5 limited to 2 gives -2.
TEST(StratMaths, ScalarResults) {
    struct Case {
        std::string code;
        float expect;
    } cases[] = {
        {CallF("SinF", {1024}), 1.0f},
        {CallF("CosF", {1024}), kTable4096},
        {CallF("SinF", {-1024}), MathLib::Sine_Table[6144]},
        {CallF("SinF", {0.4f}), 0.0f},
        {CallI("SinI", {-1024}), -1.0f},
        {CallF("AngleDiff", {100, 4000}), -196.0f},
        {CallF("AngleDiff", {0, 2048}), -2048.0f},
        {CallF("GoTowardsAngle", {0, 100, 30}), 30.0f},
        {CallF("GoTowardsAngle", {0, 100, 200}), 100.0f},
        {CallF("GoTowardsAngle", {0, 3000, 2048}), 3000.0f},
        {CallF("GoTowardsF", {5, 1, 3}), 2.0f},
        {CallF("GoTowardsF", {5, 1, 9}), 1.0f},
        {CallF("SMinF", {-5, 2}), -2.0f},
        {CallF("SgnF", {-0.5f}), -1.0f},
        {CallF("BoundValF", {0, 12, 10}), 10.0f},
        {CallF("Lerp", {2, 6, 0.25f}), 3.0f},
        {CallF("AngleLerp", {4000, 100, 0.5f}), 4098.0f},
        {CallF("VectorLength", {3, 0, 4}), 5.0f},
        {CallF("VectorLengthXZSq", {3, 4}), 25.0f},
        {CallF("LineLength", {1, 1, 1, 4, 5, 1}), 5.0f},
        {CallF("LineLengthXZ", {0, 0, 3, 4}), 5.0f},
        {CallF("Distance", {4, 6, 3}), 5.0f},  // from the strat at (1, 2, 3)
        {CallF("DistanceXZSq", {4, 7}), 25.0f},
        {CallF("VectorAngle", {1, 0}), 1024.0f},
        {CallF("LineAngle", {1, 1, 1, 0}), 2048.0f},
        {CallF("VectorXAngle", {0, 1, 1}), 512.0f},
        {CallF("ArcSinF", {1}), 1024.0f},
        {CallF("Sqrt", {2.25f}), 1.5f},
        {CallF("Pow", {2, 10}), 1024.0f},
        {CallF("AbsF", {-2.5f}), 2.5f},
        {CallI("Int2Float", {-7}), -7.0f},
        // Without a strat or a current waypoint the answer is 0.
        {I(10, 0) + " func r20, DistanceStrat, r10" + kStore, 0.0f},
        {" func r20, WPDistance, r10" + std::string(kStore), 0.0f},
    };
    for (const Case& c : cases) {
        // Each case gets a world of its own, so no register or world word carries over from the
        // case before.
        MathScript m(c.code);
        EXPECT_NEAR(m.F(0), c.expect, 1e-3f) << c.code;
    }
}

// The bounding and range functions take low, value, high, and the high end counts as inside. URnd
// takes the previous value and the count: after 1 of 2 only 0 is left, while with a count of 1 the
// previous value comes back. PackRGB puts red in the lowest byte: 255 + (0 << 8) + (1 << 16) =
// 0x100FF.
TEST(StratMaths, IntegerResults) {
    struct Case {
        std::string code;
        i32 expect;
    } cases[] = {
        {CallF("Float2Int", {-2.7f}), -2},
        {CallI("PackRGB", {255, 0, 1}), 0x100FF},
        {CallI("URnd", {1, 2}), 0},
        {CallI("URnd", {4, 1}), 4},
        {CallI("SMinI", {1, 2}), 1},
        {CallI("SMinI", {-9, 2}), -2},
        {CallI("BoundValI", {0, 10, 10}), 10},
        {CallI("BoundValI", {0, 0, 10}), 0},
        {CallI("BoundValI", {0, -3, 10}), 0},
        {CallI("MinI", {4, -2}), -2},
        {CallI("MaxI", {4, -2}), 4},
        {CallI("SgnI", {-30}), -1},
        {CallI("AbsI", {-30}), 30},
        {CallI("GoTowardsI", {0, 10, 4}), 4},
        {CallI("InRangeI", {0, 10, 10}), 1},
        {CallI("Int2Bool", {-3}), 1},
        {CallF("Float2Bool", {0.0f}), 0},
        {CallF("InRangeF", {0, 10.5f, 10}), 0},
        // A range of 0 answers 0 instead of dividing by it.
        {CallI("RndI", {0}), 0},
    };
    for (const Case& c : cases) {
        MathScript m(c.code);
        EXPECT_EQ(m.I(0), c.expect) << c.code;
    }
}

// A quarter turn takes +x to +z. In the GoTowardsXZV case with step 2.5 the target is 5 away in
// XZ, so the strat goes half way, to x 1.5 and z 2, and y stays 7.
TEST(StratMaths, VectorResults) {
    struct Case {
        std::string code;
        float x, y, z;
    } cases[] = {
        {CallF("Normalise", {3, 0, 4}), 0.6f, 0, 0.8f},
        // A zero vector normalises to zero.
        {CallF("Normalise", {0, 0, 0}), 0, 0, 0},
        {CallF("NormaliseXZ", {0, 0}), 0, 0, 0},
        {CallF("NormaliseXZV", {0, 5, 0}), 0, 5, 0},
        {CallF("NormaliseXZ", {0, -2}), 0, 0, -1},
        {CallF("VectorRotate", {1, 7, 0, 1024}), 0, 7, 1},
        {CallF("VectorRotate3", {1, 0, 1024}), 0, 0, 1},
        {CallF("VecLerp", {0, 0, 0, 2, 4, 6, 0.5f}), 1, 2, 3},
        // A step longer than the XZ distance: the target's x and z, the current y.
        {CallF("GoTowardsXZV", {0, 7, 0, 3, 1, 4, 10}), 3, 7, 4},
        {CallF("GoTowardsXZV", {0, 7, 0, 3, 1, 4, 2.5f}), 1.5f, 7, 2},
        {CallF("GoTowardsV", {0, 0, 0, 0, 0, 10, 4}), 0, 0, 4},
        {CallF("GoTowardsV", {0, 0, 0, 0, 0, 10, 40}), 0, 0, 10},
    };
    for (const Case& c : cases) {
        MathScript m(c.code);
        EXPECT_NEAR(m.F(0), c.x, 1e-3f) << c.code;
        EXPECT_NEAR(m.F(1), c.y, 1e-3f) << c.code;
        EXPECT_NEAR(m.F(2), c.z, 1e-3f) << c.code;
    }
}

// The arguments are loaded again on every pass. A draw below 0 jumps to bad, one below 5 skips it,
// and one of 5 or more falls through into it.
TEST(StratMaths, URndNeverRepeatsThePrevious) {
    // 300 draws with previous 3 of 5: world 0 counts 3s, world 1 values out of 0-4.
    MathScript m(R"( mov r30, #0
 mov r31, #0
 mov r32, #300
lp:
 mov r10, #3
 mov r11, #5
 func r20, URnd, r10
 bne r20, #3, not3
 inc r30
not3:
 blt r20, #0, bad
 blt r20, #5, good
bad:
 inc r31
good:
 dec r32
 jnz r32, lp
 st world[#0], r30
 st world[#1], r31)");
    EXPECT_EQ(m.I(0), 0);
    EXPECT_EQ(m.I(1), 0);
}

TEST(StratMaths, ScreenPositionThroughTheGameCamera) {
    TCamera cam;
    // w = z: points with z = 0 lie in the camera plane.
    cam.mWorldToScreen = MathLib::Matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0);
    // The camera is a local, so the global pointer must be put back before the test ends. The
    // checks in between are EXPECT_ ones, which don't return early and skip that.
    TCamera* saved = GameData.mCamera;
    GameData.mCamera = &cam;
    {
        // The script runs inside the constructor, so the camera has to be in place by now. Here w
        // = 2: x is 100 / 2 - 2048 = -1998, y is (50 / 2 - 2048) * 2 = -4046 and depth is 2 / 2 =
        // 1.
        MathScript m(CallF("GetScreenPos", {100, 50, 2}));
        EXPECT_EQ(m.F(0), -1998.0f);
        EXPECT_EQ(m.F(1), -4046.0f);
        EXPECT_EQ(m.F(2), 1.0f);
    }
    {
        // With z = 0, w is 0 and there is nothing to divide by; all three results are expected to
        // be 0.
        MathScript m(CallF("GetScreenPos", {100, 50, 0}));
        EXPECT_EQ(m.F(0), 0.0f);
        EXPECT_EQ(m.F(1), 0.0f);
        EXPECT_EQ(m.F(2), 0.0f);
    }
    GameData.mCamera = saved;
}

TEST(StratMaths, AnglesAndQuaternion) {
    // To the quaternion: the strat draws as it did, its scale kept.
    for (float yaw : {0.0f, 1024.0f, -700.0f}) {
        StratWorld w;
        ASSERT_TRUE(w.Load("type T frame 8\nidle:\n wait #1\n jmp idle\nspawn T at 1 2 3 ang 300 " +
                           std::to_string(yaw) + " 40\n"))
            << w.error;
        w.Start();
        CStrat* s = w.Find("T");
        ASSERT_NE(s, nullptr);
        s->mScale = MathLib::Vec4f(2, 2, 2, 1);
        MathLib::Matrix before, after;
        s->GetMatrix(before, s->mPos);
        // Called directly, with no frame run, so nothing but this command can change the strat
        // between the two matrices.
        mrl_RotToQuat(s, nullptr);
        EXPECT_TRUE(s->mStratFlags & CStrat::kUseQuat);
        EXPECT_EQ(s->mScale.x, 2.0f);
        s->GetMatrix(after, s->mPos);
        // Comparing matrices avoids the two signs a quaternion may have for one orientation.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(after.m[r][c], before.m[r][c], 2e-3f) << yaw << " " << r << c;
    }
    // Back to angles: the identity quaternion faces half a turn round.
    MathScript m(" proc QuatToRot, r0", "spawn T at 0 0 0 ang 5 6 7 quat 0 0 0 1\n");
    ASSERT_NE(m.s, nullptr);
    EXPECT_FALSE(m.s->mStratFlags & CStrat::kUseQuat);
    // The spawn angles 5, 6, 7 differ from all the expected ones, so leftovers would fail. The yaw
    // is compared as a plain number: 2048 is the same heading but would not pass.
    EXPECT_NEAR(m.s->mPos.ang[0], 0.0f, 1e-3f);
    EXPECT_NEAR(m.s->mPos.ang[1], -2048.0f, 1e-3f);
    EXPECT_NEAR(m.s->mPos.ang[2], 0.0f, 1e-3f);
}

}  // namespace stratcom_maths_test
