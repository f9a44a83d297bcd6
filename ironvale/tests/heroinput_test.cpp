// The hero's pad read, its vibration requests and the scope's
// magnification steps.
#include <gtest/gtest.h>

#include <vector>

#include "hero/heroinput.h"

namespace heroinput_test {

using namespace VXS::hero;
using VXS::InputDevices::PadRawDataRecord;

PadRawDataRecord Pad(uint16_t buttons) {
    PadRawDataRecord r{};
    r.valid = 1;
    r.buttons = buttons;
    r.rightRadial[0] = r.leftRadial[1] = 0.5f;
    r.rightShaped[0] = r.rightShaped[1] = -0.75f;
    r.leftShaped[0] = 1.0f;
    return r;
}

// Pressed means held now and not on the last read; a button held over
// several reads is pressed once.
TEST(HeroPad, PressedOnlyOnTheFirstRead) {
    struct Step {
        uint16_t buttons;
        uint16_t held, pressed;
    };
    const Step steps[] = {
        {0x0001, 0x0001, 0x0001}, {0x0001, 0x0001, 0x0000}, {0x0003, 0x0003, 0x0002},
        {0x0002, 0x0002, 0x0000}, {0x0000, 0x0000, 0x0000}, {0x8002, 0x8002, 0x8002},
    };
    HeroButtons b;
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        PadRawDataRecord r = Pad(s.buttons);
        HeroTakePadRecord(r, true, b);
        EXPECT_EQ(b.held, s.held);
        EXPECT_EQ(b.pressed, s.pressed);
        EXPECT_EQ(b.prev, s.held);
        EXPECT_EQ(r.rightShaped[0], -0.75f);  // an enabled read keeps the sticks
    }
}

// With the controller disabled no buttons are held or pressed and every
// stick of the record reads 0; a button still held when the input comes
// back counts as pressed again.
TEST(HeroPad, DisabledInputReadsNothing) {
    HeroButtons b;
    PadRawDataRecord r = Pad(0x0010);
    HeroTakePadRecord(r, true, b);
    r = Pad(0x0010);
    HeroTakePadRecord(r, false, b);
    EXPECT_EQ(b.held, 0);
    EXPECT_EQ(b.pressed, 0);
    for (const float* stick : {r.rightRadial, r.leftRadial, r.rightShaped, r.leftShaped}) {
        EXPECT_EQ(stick[0], 0);
        EXPECT_EQ(stick[1], 0);
    }
    EXPECT_EQ(r.valid, 1u);  // the record itself was still read
    r = Pad(0x0010);
    HeroTakePadRecord(r, true, b);
    EXPECT_EQ(b.pressed, 0x0010);
}

// The controller reads one level and one duration for each actuator bit.
TEST(HeroVibration, RecordPerMotor) {
    struct Case {
        HeroMotor motor;
        uint32_t strength;
        int actuator;
        uint32_t level;
    };
    for (const Case& c : {Case{kHeroMotorSmall, 255, 0, 255}, Case{kHeroMotorLarge, 200, 1, 200},
                          Case{kHeroMotorLarge, 0x1ff, 1, 0xff}}) {
        SCOPED_TRACE(c.actuator);
        auto q = HeroVibrationRecord(0, 1, c.motor, c.strength, 0.2f);
        EXPECT_EQ(q.port, 0u);
        EXPECT_EQ(q.slot, 1u);
        EXPECT_EQ(q.mask, 1u << c.actuator);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(q.levels[i], i == c.actuator ? c.level : 0u);
            EXPECT_EQ(q.durations[i], i == c.actuator ? 0.2f : 0.0f);
        }
    }
}

TEST(HeroZoom, ShownMagnificationCatchesUpByTenths) {
    struct Case {
        float current, target, next;
    };
    const Case cases[] = {
        {1.0f, 2.0f, 1.1f}, {1.95f, 2.0f, 2.0f}, {2.0f, 2.0f, 2.0f}, {4.0f, 1.0f, 3.9f}, {1.05f, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        EXPECT_FLOAT_EQ(HeroZoomApproach(c.current, c.target), c.next);
    }
    float z = 1.0f;
    int ticks = 0;
    while (z != 4.0f && ticks < 100) z = HeroZoomApproach(z, 4.0f), ++ticks;
    EXPECT_NEAR(ticks, 30, 1);  // 3.0 in steps of 0.1, within float rounding
}

// Each press once the shown magnification has caught up: open, step up to
// the maximum, close.
TEST(HeroZoom, PressesOpenStepAndClose) {
    struct Weapon {
        const char* name;
        float first, maximum, factor;
        std::vector<float> targets;  // after each press that changes it
    };
    const Weapon weapons[] = {
        {"two steps", 2.0f, 8.0f, 2.0f, {2.0f, 4.0f, 8.0f}},
        {"step capped at the maximum", 2.0f, 5.0f, 2.0f, {2.0f, 4.0f, 5.0f}},
        {"first is the maximum", 4.0f, 4.0f, 2.0f, {4.0f}},
    };
    for (const Weapon& w : weapons) {
        SCOPED_TRACE(w.name);
        bool scoped = false;
        float target = 1.0f, current = 1.0f;
        size_t presses = 0;
        for (;;) {
            HeroZoomAction a = HeroZoomPress(scoped, target, current, w.first, w.maximum, w.factor);
            if (presses == 0) {
                EXPECT_EQ(a, HeroZoomAction::kScopeOn);
            }
            if (a == HeroZoomAction::kScopeOff) break;
            ASSERT_LT(presses, w.targets.size());
            EXPECT_FLOAT_EQ(target, w.targets[presses]);
            ++presses;
            scoped = true;
            // A press before the shown magnification catches up does nothing.
            if (current != target) {
                float before = target;
                EXPECT_EQ(HeroZoomPress(scoped, target, current, w.first, w.maximum, w.factor),
                          HeroZoomAction::kNone);
                EXPECT_EQ(target, before);
            }
            current = target;
        }
        EXPECT_EQ(presses, w.targets.size());
    }
}

}  // namespace heroinput_test
