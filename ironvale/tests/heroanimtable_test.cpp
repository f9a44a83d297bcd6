// The hero's animation table: its rows as the hero loads them and the
// weight curves as the pose controllers read them.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "animblend/heroanimtable.h"

namespace heroanimtable_test {

using namespace VXS::MG;

// Row order is part of the table's contract: code indexes it by slot, and the blender test loads
// slot row.id from each row, so an id that differs from its index would put an animation in the
// wrong slot. The first loop checks the rules that hold for each row, and the list after it pins
// exact values for a few.
TEST(HeroAnimTable, RowsAreTheirSlots) {
    std::set<std::string> names;
    for (int i = 0; i < kHeroAnimRows; ++i) {
        const HeroAnimRow& row = HeroAnimTable[i];
        EXPECT_EQ(row.id, i);
        // This has to stop the test rather than just record a failure, because strlen and the
        // std::string below would read through a null name.
        ASSERT_NE(row.name, nullptr) << i;
        // Catalogue entry names hold the name, an extension and a
        // terminator in 48 bytes.
        EXPECT_LT(std::strlen(row.name) + 4, 48u) << row.name;
        std::string lower(row.name);
        // The cast keeps a negative char from reaching tolower, whose argument must be an unsigned
        // char value or EOF.
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(names.insert(lower).second) << "the full-name lookup ignores case: " << row.name;
        EXPECT_TRUE(row.loop == 0 || row.loop == 1) << i;
        EXPECT_GE(row.direction, 0) << i;
        // The upper bound is inclusive, so a direction takes one of nine values, 0 to 8.
        EXPECT_LE(row.direction, 8) << i;
        // The curve tests below call these members without a check of their own, so an unset one
        // is caught here by row number.
        EXPECT_TRUE(row.gunHand && row.headLookWeight && row.poseWeight && row.aimWeightCurve &&
                    row.gripWeight)
            << i;
    }
    // Spot checks across the table: first, last and rows of odd speed.
    struct Case {
        int row;
        const char* name;
        int loop;
        float speed;
        int stateFlags, category, poseFlags;
        float steadiness;
    } const cases[] = {
        {0, "H002_stance", 1, 1.0f, 11, 1, 8, 0.995f},
        {6, "H086_s_throw_grenade", 0, 2.0f, 0, 1, 8, 0.0f},
        {14, "H003_walk", 1, 1.0f, 11, 1, 8, 0.97f},
        {104, "H023_pc_poke_right2wall_idle", 0, 0.5f, 128, 2, 8, 0.0f},
        {114, "H013_sc_left2wall_idle", 0, 1.5f, 65, 2, 8, 0.0f},
        {155, "H063_cc_blindfire_left", 1, 1.0f, 50, 2, 16, 0.95f},
        {214, "H122_dive_air", 0, 1.0f, 0, 5, 0, 0.0f},
        {230, "H208_ROPE_UP1", 0, 1.0f, 1, 6, 0, 0.0f},
        {234, "H210_ROPE2GROUND", 0, 1.0f, 1, 1, 0, 0.0f},
    };
    for (const Case& c : cases) {
        // The name is compared first, so a row inserted or removed above shows up as a wrong name
        // and not only as wrong numbers.
        const HeroAnimRow& row = HeroAnimTable[c.row];
        EXPECT_STREQ(row.name, c.name);
        EXPECT_EQ(row.loop, c.loop) << c.name;
        EXPECT_FLOAT_EQ(row.speed, c.speed) << c.name;
        EXPECT_EQ(row.stateFlags, c.stateFlags) << c.name;
        EXPECT_EQ(row.movementCategory, c.category) << c.name;
        EXPECT_EQ(row.poseFlags, c.poseFlags) << c.name;
        EXPECT_FLOAT_EQ(row.steadinessFloor, c.steadiness) << c.name;
    }
}

// Counts the rows in each movement category, so moving a row to another category fails for both
// the one it left and the one it joined.
TEST(HeroAnimTable, RowsPerMovementCategory) {
    int counts[kHeroCategories] = {};
    for (const HeroAnimRow& row : HeroAnimTable) {
        // The two bounds must end the test on failure, since the category is used right after as
        // an index into counts.
        ASSERT_GE(row.movementCategory, 0);
        ASSERT_LT(row.movementCategory, kHeroCategories);
        ++counts[row.movementCategory];
    }
    // The counts add up to 235, the number of slots the blender loads, so adding a row means
    // raising one of them.
    const int want[kHeroCategories] = {16, 90, 99, 10, 6, 1, 7, 6};
    for (int c = 0; c < kHeroCategories; ++c) EXPECT_EQ(counts[c], want[c]) << "category " << c;
}

// The names of four rows disagree with their directions; the directions
// are what the hero's states pick rows by and are kept as they are.
TEST(HeroAnimTable, NamesThatDisagreeWithTheirDirectionsAreKept) {
    struct Case {
        int row;
        const char* name;
        int direction;
    } const cases[] = {
        {47, "H032_runleft_shoot", kHeroRight},
        {51, "H033_runright_shoot", kHeroLeft},
        {207, "H103_dive_right45_role", kHeroForwardLeft},
        {209, "H101_dive_left45_role", kHeroForwardRight},
        // Their neighbours agree.
        {42, "H005_runleft", kHeroLeft},
        {38, "H006_runright", kHeroRight},
        {206, "H100_dive_left45", kHeroForwardLeft},
        {208, "H102_dive_right45", kHeroForwardRight},
    };
    for (const Case& c : cases) {
        // Checking the name as well proves that the direction belongs to the intended row: row 47
        // must still say "runleft" while holding kHeroRight.
        EXPECT_STREQ(HeroAnimTable[c.row].name, c.name);
        EXPECT_EQ(HeroAnimTable[c.row].direction, c.direction) << c.name;
    }
}

// Curves are taken from rows that use them, so a row given another curve fails here too. R(a,b)
// falls from 1 to 0 over 0 to a, stays 0 until b, then rises to 1: R(0.1,0.8) gives 1 - 0.05/0.1 =
// 0.5 at 0.05 and 0.1/0.2 = 0.5 at 0.9. U(a) has only the rise and D(a) only the fall.
TEST(HeroAnimTable, WeightCurves) {
    struct Case {
        const char* what;
        HeroWeightCurve curve;
        float t, want;
    } const cases[] = {
        // R(0.1, 0.8) as the grip weight of row 85.
        {"R(0.1,0.8) at 0", HeroAnimTable[85].gripWeight, 0.0f, 1.0f},
        {"R(0.1,0.8) at 0.05", HeroAnimTable[85].gripWeight, 0.05f, 0.5f},
        {"R(0.1,0.8) at 0.1", HeroAnimTable[85].gripWeight, 0.1f, 0.0f},
        {"R(0.1,0.8) at 0.5", HeroAnimTable[85].gripWeight, 0.5f, 0.0f},
        {"R(0.1,0.8) just under 0.8", HeroAnimTable[85].gripWeight, 0.79f, 0.0f},
        {"R(0.1,0.8) at 0.9", HeroAnimTable[85].gripWeight, 0.9f, 0.5f},
        {"R(0.1,0.8) at 1", HeroAnimTable[85].gripWeight, 1.0f, 1.0f},
        // U(0.5) (row 89's aim weight is U(0.5) through the aim form; its
        // pose weight is t): 0 up to and at 0.5.
        {"t at 0.3", HeroAnimTable[89].poseWeight, 0.3f, 0.3f},
        {"U(0.8) at 0.8", HeroAnimTable[104].gripWeight, 0.8f, 0.0f},
        {"U(0.8) at 0.9", HeroAnimTable[104].gripWeight, 0.9f, 0.5f},
        {"1-t at 0.25", HeroAnimTable[9].headLookWeight, 0.25f, 0.75f},
        {"S at 0.5", HeroAnimTable[96].poseWeight, 0.5f, 1.0f},
        {"B1 at 0", HeroAnimTable[7].headLookWeight, 0.0f, 1.0f},
        {"B1 at 0.5", HeroAnimTable[7].headLookWeight, 0.5f, 0.0f},
        {"B2 at 0.25", HeroAnimTable[3].headLookWeight, 0.25f, 0.0f},
        {"B2 at 0.04", HeroAnimTable[3].headLookWeight, 0.04f, 0.56151f},
        {"D(0.5) at 0.25", HeroAnimTable[169].headLookWeight, 0.25f, 0.5f},
        {"D(0.5) at 0.5", HeroAnimTable[169].headLookWeight, 0.5f, 0.0f},
        {"P at 0.05", HeroAnimTable[101].gripWeight, 0.05f, 0.5f},
        {"P at 0.3", HeroAnimTable[101].gripWeight, 0.3f, 0.0f},
        {"P at 0.55", HeroAnimTable[101].gripWeight, 0.55f, 0.5f},
        {"P at 0.8", HeroAnimTable[101].gripWeight, 0.8f, 1.0f},
        {"R(0.2,0.8) at 0.1", HeroAnimTable[97].poseWeight, 0.1f, 0.5f},
        {"R(0.1,0.7) at 0.85", HeroAnimTable[126].gripWeight, 0.85f, 0.5f},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.curve(c.t), c.want, 2e-4f) << c.what;
    // The exact quotients of the stored constants: 1 - 0.8 is the float
    // 0.19999999.
    EXPECT_EQ(HeroAnimTable[85].gripWeight(0.9f), (0.9f - 0.8f) / (1.0f - 0.8f));
    // Dividing by a literal 0.2f instead would change the last bits of the quotient, which the
    // exact comparison above would reject.
    EXPECT_EQ(1.0f - 0.8f, 0.19999999f);
}

// Rise and Fall carry state: they move the previous weight by 0.1 per step and clamp it to 0..1,
// whatever t is. So 0.2 after 2 steps is 0.4, while 0.95 after one step stops at 1.
TEST(HeroAnimTable, AimWeightCurves) {
    struct Case {
        const char* what;
        HeroAimCurve curve;
        // The previous weight and step count are also set for curves that ignore them, to values
        // that would show if they leaked into the result.
        float t, previous, steps, want;
    } const cases[] = {
        {"Rise from 0.95, 1 step", HeroAnimTable[0].aimWeightCurve, 0.3f, 0.95f, 1, 1.0f},
        {"Rise from 0.2, 2 steps", HeroAnimTable[0].aimWeightCurve, 0.9f, 0.2f, 2, 0.4f},
        {"Fall from 0.05, 1 step", HeroAnimTable[9].aimWeightCurve, 0.3f, 0.05f, 1, 0.0f},
        {"Fall from 0.5, 1 step", HeroAnimTable[9].aimWeightCurve, 0.3f, 0.5f, 1, 0.4f},
        // The other kinds look at t alone.
        {"U(0.5) at 0.5", HeroAnimTable[89].aimWeightCurve, 0.5f, 0.7f, 3, 0.0f},
        {"U(0.5) at 0.75", HeroAnimTable[89].aimWeightCurve, 0.75f, 0.0f, 3, 0.5f},
        {"D(0.1) at 0.05", HeroAnimTable[6].aimWeightCurve, 0.05f, 1.0f, 1, 0.5f},
        {"R(0.1,0.85) at 0.5", HeroAnimTable[3].aimWeightCurve, 0.5f, 1.0f, 1, 0.0f},
        {"R(0.1,0.85) at 1", HeroAnimTable[3].aimWeightCurve, 1.0f, 0.0f, 1, 1.0f},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.curve(c.t, c.previous, c.steps), c.want, 1e-6f) << c.what;
}

// The hand is a step function of t, so the cases sit on and just beside each switch. Row 96 gives
// 15 strictly between its limits: 0.1 and 0.88 themselves still give 14.
TEST(HeroAnimTable, GunHand) {
    struct Case {
        int row;
        float t;
        int want;
    } const cases[] = {
        // 14/15/14 at 0.1, 0.88.
        {96, 0.1f, 14},
        {96, 0.5f, 15},
        {96, 0.88f, 14},
        {96, 0.11f, 15},
        {96, 0.87f, 15},
        // 15/14/15 at 0.1, 0.8.
        {188, 0.05f, 15},
        {188, 0.5f, 14},
        {188, 0.8f, 15},
        // 15>14 at 0.85 keeps 15 at 0.85 itself; 14>15 at 0.2 switches at 0.2.
        {65, 0.85f, 15},
        {65, 0.86f, 14},
        {101, 0.19f, 14},
        {101, 0.2f, 15},
        // Constants.
        {0, 0.5f, 14},
        {102, 0.5f, 15},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HeroAnimTable[c.row].gunHand(c.t), c.want) << "row " << c.row << " at " << c.t;
}

// The joint table holds kHeroJoints entries plus a closing one, and each id must equal its index.
TEST(HeroAnimTable, Joints) {
    std::set<std::string> names;
    for (int i = 0; i < kHeroJoints; ++i) {
        EXPECT_EQ(HeroJointTable[i].id, i);
        // A null name must stop the test here, as the set's std::string cannot be built from one.
        ASSERT_NE(HeroJointTable[i].name, nullptr);
        EXPECT_TRUE(names.insert(HeroJointTable[i].name).second);
    }
    // The closing entry, id -1 with a null name, lies at index kHeroJoints and is not counted as a
    // joint; the blender test expects the hierarchy to have exactly kHeroJoints nodes.
    EXPECT_EQ(HeroJointTable[kHeroJoints].id, -1);
    EXPECT_EQ(HeroJointTable[kHeroJoints].name, nullptr);
    // Ties the two gun constants to joint names, so reordering the table without updating them
    // fails.
    EXPECT_STREQ(HeroJointTable[kHeroGunRight].name, "M60");
    EXPECT_STREQ(HeroJointTable[kHeroGunLeft].name, "M60_2");
}

}  // namespace heroanimtable_test
