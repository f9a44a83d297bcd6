#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Ps2/controller.h"
#include "persistentdata.h"
#include "ps2/session.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"
#include "ps2/testing/log.h"
#include "ps2/video.h"
#include "testsupport.h"

namespace controller_test {
namespace {

using ps2::testing::WaitVblank;
constexpr int kCross = 6;  // index of cross in the pressure and hold order
constexpr int kUp = 2;

// Session log lines written during a test.
class MotorLog : public ps2::testing::LogCapture {
public:
    // The motor values sent to a port, in order.
    std::vector<std::string> Motors(int port) {
        std::vector<std::string> out;
        const std::string text = Text();
        const std::string key = "port " + std::to_string(port) + " slot 0 motors ";
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            const size_t start = at + key.size();
            out.push_back(text.substr(start, text.find('\n', start) - start));
        }
        return out;
    }
};

class Pads : public ps2::testing::ModuleDisc {
protected:
    void UseScript(const std::string& text) {
        Write(root_ / "pad.txt", text);
        ps2::session::Settings s;
        s.pad = (root_ / "pad.txt").string();
        ps2::session::SetCurrent(s);
    }
    void Run(std::function<void(TControllerManager&)> body) {
        ASSERT_EQ(ps2::testing::RunOnEE([&] {
                      ASSERT_EQ(Load({"SIO2MAN", "MTAPMAN", "PADMAN"}), "RRR");
                      auto mgr = std::make_unique<TControllerManager>();
                      ASSERT_EQ(reinterpret_cast<uintptr_t>(mgr->mPadBuffer) % 64, 0u);
                      mgr->SetSaveData(save_.get());
                      const uint64_t before = ps2::VblankCount();
                      mgr->Begin();
                      beginFrames_ = ps2::VblankCount() - before;
                      body(*mgr);
                      mgr->End();
                  }),
                  0);
    }
    std::unique_ptr<CPersistentData> save_ = std::make_unique<CPersistentData>();
    uint64_t beginFrames_ = 0;
};

// Updates once a frame until the frame count reaches `frame`.
void UpdateUntil(TControllerManager& m, uint64_t frame) {
    while (ps2::VblankCount() < frame) {
        WaitVblank();
        m.Update();
    }
}

TEST_F(Pads, DualShock2SetUpAndButtonEdges) {
    UseScript(
        "100 0 +cross\n"
        "103 0 -cross\n"
        "110 0 cross=100 lx=0 ry=255\n"
        "130 0 +up\n"
        "131 0 disconnect\n");
    CaptureDebugText();
    Run([](TControllerManager& m) {
        UpdateUntil(m, 90);
        const TPadRecord& p = m.mPad[0];
        EXPECT_EQ(p.mType, PAD_TYPE_PRESSURE);
        EXPECT_EQ(p.mSetupState, 3u);
        EXPECT_EQ(p.mVibState, 2u);
        EXPECT_EQ(p.mCurrent, 0);
        EXPECT_EQ(p.mSticks[0], 127);

        // Cross held for three frames: one pressed edge, counters 1, 2, 3,
        // one released edge.
        std::vector<u32> holds;
        int pressed = 0, released = 0;
        for (uint64_t f = 91; f <= 108; ++f) {
            UpdateUntil(m, f);
            holds.push_back(p.mHold[kCross]);
            pressed += (p.mPressed & PAD_CROSS) != 0;
            released += (p.mReleased & PAD_CROSS) != 0;
        }
        std::vector<u32> nonzero;
        for (u32 h : holds)
            if (h) nonzero.push_back(h);
        EXPECT_EQ(nonzero, (std::vector<u32>{1, 2, 3}));
        EXPECT_EQ(pressed, 1);
        EXPECT_EQ(released, 1);

        UpdateUntil(m, 115);
        EXPECT_EQ(p.mPressure[kCross], 100);
        EXPECT_EQ(p.mSticks[2], 255);  // left X pushed full left
        EXPECT_EQ(p.mSticks[1], 0);    // right Y full down
        EXPECT_EQ(p.mCurrent, PAD_CROSS);

        // Pulled out while held: released once, then nothing.
        UpdateUntil(m, 130);
        std::vector<u16> released2;
        for (uint64_t f = 131; f <= 140; ++f) {
            UpdateUntil(m, f);
            if (p.mReleased) released2.push_back(p.mReleased);
        }
        EXPECT_EQ(released2, (std::vector<u16>{PAD_CROSS | PAD_UP}));
        EXPECT_EQ(p.mCurrent, 0);
        EXPECT_EQ(p.mType, PAD_TYPE_NONE);
        EXPECT_EQ(p.mSticks[2], 128);
    });
    EXPECT_NE(CapturedDebugText().find("Init Controllers\n"), std::string::npos);
    EXPECT_NE(CapturedDebugText().find("Standard dual shock type rumble initialised\n"), std::string::npos);
}

// Without a pad on port 0, start-up waits 20 disconnected frames, then
// the pad is found when it is plugged in.
TEST_F(Pads, BeginWithoutAPad) {
    UseScript(
        "0 0 disconnect\n"
        "100 0 connect\n"
        "120 0 +circle\n");
    Run([this](TControllerManager& m) {
        EXPECT_EQ(beginFrames_, 20u);
        UpdateUntil(m, 99);
        EXPECT_EQ(m.mPad[0].mType, PAD_TYPE_NONE);
        EXPECT_EQ(m.mPad[0].mStatus, 0xFF);
        UpdateUntil(m, 130);
        EXPECT_EQ(m.mPad[0].mType, PAD_TYPE_PRESSURE);
        EXPECT_EQ(m.mPad[0].mCurrent, PAD_CIRCLE);
    });
}

// A digital pad is refused on port 0 and works on port 1, with its left
// stick made from the direction buttons.
TEST_F(Pads, DigitalPads) {
    UseScript(
        "0 0 connect=digital\n"
        "0 1 connect=digital\n"
        "60 0 +cross\n"
        "60 1 +up +right +cross\n");
    Run([](TControllerManager& m) {
        UpdateUntil(m, 70);
        const TPadRecord& p0 = m.mPad[0];
        const TPadRecord& p1 = m.mPad[1];
        EXPECT_EQ(p0.mType, PAD_TYPE_REFUSED);
        EXPECT_EQ(p0.mCurrent, 0);
        EXPECT_EQ(p0.mHold[kCross], 0u);
        EXPECT_EQ(p1.mType, PAD_TYPE_DIGITAL);
        EXPECT_EQ(p1.mCurrent, PAD_UP | PAD_RIGHT | PAD_CROSS);
        EXPECT_EQ(p1.mSticks[3], 255);  // up
        EXPECT_EQ(p1.mSticks[2], 0);    // right
        EXPECT_EQ(p1.mSticks[0], 128);
        EXPECT_EQ(p1.mPressure[kUp], 255);
        EXPECT_EQ(p1.mPressure[kCross], 255);
        EXPECT_EQ(p1.mPressure[0], 255);  // right
        EXPECT_EQ(p1.mPressure[1], 0);
        EXPECT_GT(p1.mHold[kUp], 0u);
    });
}

// In stick mode the left stick gives the direction it is pushed in.
TEST_F(Pads, StickModeDirections) {
    struct Case {
        const char* stick;
        u16 buttons;
    };
    const std::vector<Case> cases = {{"lx=0", PAD_LEFT},
                                     {"lx=255", PAD_RIGHT},
                                     {"ly=0", PAD_UP},
                                     {"ly=255", PAD_DOWN},
                                     {"lx=100 ly=160", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stick);
        UseScript(std::string("60 0 ") + c.stick + "\n");
        Run([&](TControllerManager& m) {
            m.mPad[0].mStickMode = 1;
            UpdateUntil(m, 70);
            EXPECT_EQ(m.mPad[0].mCurrent, c.buttons);
        });
    }
}

TEST_F(Pads, MotorsFollowTimersAndTheSetting) {
    UseScript("");
    MotorLog log;
    Run([this](TControllerManager& m) {
        UpdateUntil(m, 80);
        TPadRecord& p = m.mPad[0];
        p.mSmallTimer = 5;
        p.mBigTimer = 100;
        p.mBigLevel = 200;
        p.mBigStep = -50;
        UpdateUntil(m, 84);
        // 200 by steps of -50 reaches 0 after 4 frames and stops the big motor.
        EXPECT_EQ(p.mBigLevel, 0);
        EXPECT_EQ(p.mBigTimer, 0);
        EXPECT_EQ(p.mBigStep, 0);
        UpdateUntil(m, 100);
        EXPECT_EQ(p.mSmallTimer, 0);

        // Suspended, the motors stop and the timers wait.
        p.mSmallTimer = 3;
        m.mRumbleSuspended = 1;
        UpdateUntil(m, 110);
        EXPECT_EQ(p.mSmallTimer, 3);
        m.mRumbleSuspended = 0;
        UpdateUntil(m, 120);

        // With the vibration setting off, nothing moves.
        save_->mVibration = 0;
        p.mSmallTimer = 10;
        p.mBigTimer = 10;
        p.mBigLevel = 90;
        UpdateUntil(m, 125);
        EXPECT_EQ(p.mMotor[0], 0);
        EXPECT_EQ(p.mMotor[1], 0);
        EXPECT_EQ(p.mSmallTimer, 5);
    });
    const std::vector<std::string> motors = log.Motors(0);
    ASSERT_GE(motors.size(), 3u);
    EXPECT_EQ(motors[0], "1 200");
    EXPECT_EQ(motors.back(), "0 0");
    for (const std::string& s : motors) EXPECT_NE(s, "1 90");
}

}  // namespace

}  // namespace controller_test
