// The controller pad over the pad library, played from controller scripts:
// set-up of a DUALSHOCK 2 and of a digital pad, button and stick queries
// under the lock level, focus routing to event handlers, script methods.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "camera.h"
#include "controlpad.h"
#include "datapath.h"
#include "procs.h"
#include "ps2/pad.h"
#include "ps2/session.h"
#include "ps2/sif.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"
#include "ps2/testing/log.h"
#include "ps2/video.h"
#include "script_support.h"
#include "test_support.h"

namespace controlpad_test {
namespace {

using ps2::testing::StdoutCapture;

class ControlPadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { disc_ = new portaltest::PadDisc; }
    static void TearDownTestSuite() { delete disc_; }
    void SetUp() override {
        ASSERT_TRUE(disc_->Mount());
        gSched = Scheduler{};
    }
    void TearDown() override {
        ps2::session::SetCurrent({});
        gPad0 = gPad1 = nullptr;
    }
    void UseScript(const std::string& text) { disc_->UseScript(text); }
    static void Boot() { ASSERT_NO_FATAL_FAILURE(portaltest::PadDisc::Boot()); }
    // Runs the pads one frame at a time until V-blank `frame`; the program
    // clock follows the V-blanks.
    static void UpdateUntil(uint64_t frame) { portaltest::PadDisc::UpdateUntil(frame); }
    static portaltest::PadDisc* disc_;
};
portaltest::PadDisc* ControlPadTest::disc_ = nullptr;

// A DUALSHOCK 2 starts in digital mode: it is switched to locked analog
// mode, identified again, its motors aligned, then read. A digital pad is
// read as it is. Sticks answer nothing until the pad has been stable for
// 60 frames.
TEST_F(ControlPadTest, SetUpPhasesAndSticks) {
    UseScript("0 0 lx=0 ly=96 rx=100 ry=255\n0 1 connect=digital\n");
    ps2::testing::LogCapture session;
    StdoutCapture log;
    std::vector<int> phases0, phases1;
    std::vector<float> early;
    float lx = 1, ly = 1, rx = 1, ry = 1, ryNoZone = 0, outside[2] = {1, 1};
    uint64_t stableAt = 0;
    ASSERT_EQ(ps2::testing::RunOnEE([&] {
                  Boot();
                  gPad0 = new ControlPad(0, 0);
                  gPad1 = new ControlPad(1, 0);
                  EXPECT_EQ(ControlPad::OpenCount(), 2);
                  gPad0->SetVibration(1, 200);
                  for (int f = 0; f < 200; ++f) {
                      UpdateUntil(ps2::VblankCount() + 1);
                      if (phases0.empty() || phases0.back() != gPad0->Phase())
                          phases0.push_back(gPad0->Phase());
                      if (phases1.empty() || phases1.back() != gPad1->Phase())
                          phases1.push_back(gPad1->Phase());
                      if (gPad0->Phase() == ControlPad::kReading && !stableAt) stableAt = ps2::VblankCount();
                      if (stableAt && ps2::VblankCount() < stableAt + 55)
                          early.push_back(gPad0->Axis(6, -1, 0));
                  }
                  EXPECT_TRUE(gPad0->Stable());
                  lx = gPad0->Axis(6, -1, 0);
                  ly = gPad0->Axis(7, -1, 0);
                  rx = gPad0->Axis(4, -1, 0);
                  ry = gPad0->Axis(5, 32, 0);
                  ryNoZone = gPad0->Axis(5, 0, 0);
                  outside[0] = gPad0->Axis(32, 0, 0);
                  outside[1] = gPad0->Axis(-1, 0, 0);
                  delete gPad1;
                  EXPECT_EQ(scePadGetState(1, 0), scePadStateDiscon);
                  delete gPad0;
                  EXPECT_EQ(ControlPad::OpenCount(), 0);
              }),
              0);
    log.Text();
    EXPECT_EQ(phases0, (std::vector<int>{0, 40, 41, 42, 0, 70, 71, 99}));
    EXPECT_EQ(phases1, (std::vector<int>{0, 40, 99}));
    ASSERT_FALSE(early.empty());
    for (float v : early) EXPECT_EQ(v, 0.0f);
    EXPECT_FLOAT_EQ(lx, -1.0f);
    EXPECT_FLOAT_EQ(ly, 96.0f / 255 * 2 - 1);  // exactly 128 - 32: outside the dead zone
    EXPECT_EQ(rx, 0.0f);                       // 100 lies inside it
    EXPECT_FLOAT_EQ(ry, 1.0f);
    EXPECT_FLOAT_EQ(ryNoZone, 1.0f);
    EXPECT_EQ(outside[0], 0.0f);  // beyond the 32 bytes of pad data
    EXPECT_EQ(outside[1], 0.0f);
    EXPECT_EQ(log.Count("pad init port, slot = "), 2u);
    EXPECT_TRUE(log.Has("pad init port, slot = 1, 0; count = 1; ret = 1"));
    EXPECT_FALSE(log.Has("ERROR: scePadPortOpen"));
    // The motors follow the values once they are aligned, every frame from then on.
    std::string records = session.Text();
    EXPECT_NE(records.find("port 0 slot 0 motors 1 200"), std::string::npos) << records;
    EXPECT_EQ(records.find("port 1 slot 0 motors"), std::string::npos);
}

// Pulled out, the pad forgets its buttons and its stable frames; plugged
// back in, it goes through the set-up again.
TEST_F(ControlPadTest, ReplugStartsTheSetUpAgain) {
    UseScript("150 0 +cross\n160 0 disconnect\n180 0 connect +cross\n");
    std::vector<int> phases;
    bool heldBefore = false, heldOut = true, stableOut = true;
    ASSERT_EQ(ps2::testing::RunOnEE([&] {
                  Boot();
                  gPad0 = new ControlPad(0, 0);
                  UpdateUntil(158);
                  heldBefore = gPad0->Held(ControlPad::kCross, 0);
                  UpdateUntil(165);
                  heldOut = gPad0->Held(ControlPad::kCross, 0);
                  stableOut = gPad0->Stable();
                  while (ps2::VblankCount() < 300) {
                      UpdateUntil(ps2::VblankCount() + 1);
                      if (phases.empty() || phases.back() != gPad0->Phase()) phases.push_back(gPad0->Phase());
                  }
                  EXPECT_TRUE(gPad0->Held(ControlPad::kCross, 0));
                  delete gPad0;
              }),
              0);
    EXPECT_TRUE(heldBefore);
    EXPECT_FALSE(heldOut);
    EXPECT_FALSE(stableOut);
    EXPECT_EQ(phases, (std::vector<int>{0, 40, 41, 42, 0, 70, 71, 99}));
}

// Button edges, holds and the lock level, read as the procedures and the
// scripts do, frame by frame from the first frame the press is read.
TEST_F(ControlPadTest, ButtonsUnderTheLockLevel) {
    UseScript("200 0 +cross +up\n202 0 -cross\n204 0 release\n");
    std::vector<std::string> rows;
    bool locked[4] = {};
    int64_t methods[3] = {};
    ASSERT_EQ(ps2::testing::RunOnEE([&] {
                  Boot();
                  gPad0 = new ControlPad(0, 0);
                  ControlPad& pad = *gPad0;
                  ControlPad::RegisterClass(portaltest::Scripts::Context());
                  portaltest::Scripts::Bind("pad0", gPad0);
                  for (uint64_t f = 195; f <= 210; ++f) {
                      UpdateUntil(f);
                      std::string row = std::string(pad.Down(ControlPad::kCross, 0) ? "D" : "-") +
                                        (pad.Held(ControlPad::kCross, 0) ? "H" : "-") +
                                        (pad.Up(ControlPad::kCross, 0) ? "U" : "-") +
                                        (pad.AnyHeld(0) ? "A" : "-") + (pad.Activity(0) ? "*" : "-");
                      if (row != "-----" || !rows.empty()) rows.push_back(row);
                      if (row[0] != 'D') continue;
                      methods[0] = portaltest::Scripts::Int("(eval '(down 64) pad0)");
                      pad.RaiseLock(1);
                      locked[0] = pad.Down(ControlPad::kCross, 0);
                      locked[1] = pad.Down(ControlPad::kCross, 1);
                      methods[1] = portaltest::Scripts::Int("(eval '(held 64) pad0)");
                      methods[2] = portaltest::Scripts::Int("(eval '(held 64 1) pad0)");
                      pad.RaiseLock(0);  // raising never lowers
                      locked[2] = pad.LockLevel() == 1;
                      pad.LowerLock(5);  // lowering never raises
                      pad.LowerLock(0);
                      locked[3] = pad.LockLevel() == 0;
                  }
                  portaltest::Scripts::Unbind("pad0");
                  delete gPad0;
              }),
              0);
    // Two frames held, let go while up stays held, then everything let go.
    rows.resize(std::min<size_t>(rows.size(), 6));
    EXPECT_EQ(rows, (std::vector<std::string>{"DH-A*", "-H-A-", "--UA*", "---A-", "----*", "-----"}));
    EXPECT_FALSE(locked[0]);  // a level-0 query below lock level 1
    EXPECT_TRUE(locked[1]);
    EXPECT_TRUE(locked[2]);
    EXPECT_TRUE(locked[3]);
    EXPECT_EQ(methods[0], 1);  // level defaults to 0, before the lock
    EXPECT_EQ(methods[1], 0);  // locked out at level 0
    EXPECT_EQ(methods[2], 1);
}

// An event handler that records its hooks through an action on each; on
// one hook it can hand the focus to another handler.
struct Recorder : EventHandler {
    struct Log : Action {
        Log(Recorder* r, Hook h) : r_(r), h_(h) {}
        void Fire() override { r_->Fired(h_); }
        Recorder* r_;
        Hook h_;
    };
    explicit Recorder(std::string tag, std::vector<std::string>* log)
        : EventHandler(tag.c_str()), tag_(std::move(tag)), log_(log) {
        for (int h = 0; h < kHookCount; ++h) HookAction(Hook(h), new Log(this, Hook(h)));
    }
    void Fired(Hook h) {
        static const char* kNames[kHookCount] = {
            "tick",   "finishdraw", "gotfocus", "lostfocus", "timeout", "activity", "x",  "triangle",
            "square", "circle",     "left",     "right",     "up",      "down",     "l1", "l2",
            "l3",     "r1",         "r2",       "r3",        "start",   "select"};
        log_->push_back(tag_ + "." + kNames[int(h)]);
        if (h == moveOn && next) pad->SetFocus(next);
    }
    std::string tag_;
    std::vector<std::string>* log_;
    Hook moveOn = Hook::tick;
    EventHandler* next = nullptr;
    ControlPad* pad = nullptr;
};

// Routing as the menu's main procedure does it, once a frame: buttons
// held this frame in their fixed order, then activity, then the time-out.
TEST_F(ControlPadTest, FocusRouting) {
    UseScript(
        "200 0 +cross +circle +l3\n"
        "201 0 release\n"
        "205 0 +square\n"
        "209 0 release\n"
        "210 0 +cross +circle +start\n"
        "211 0 release\n");
    std::vector<std::string> hooks;
    Recorder a("a", &hooks), b("b", &hooks);
    EventHandler* pops[3] = {};
    ASSERT_EQ(ps2::testing::RunOnEE([&] {
                  Boot();
                  gPad0 = new ControlPad(0, 0);
                  ControlPad& pad = *gPad0;
                  // The stack holds one empty entry: popping keeps giving it.
                  pops[0] = pad.PopFocus();
                  pops[1] = pad.PopFocus();
                  pad.PushFocus(&a);
                  pad.PushFocus(&b);
                  pops[2] = pad.PopFocus();  // back to a
                  a.pad = &pad;
                  UpdateUntil(195);
                  for (uint64_t f = 195; f < 220; ++f) {
                      UpdateUntil(f);
                      if (pad.Held(ControlPad::kCross, 0)) hooks.push_back("|");
                      // An inactive handler or a raised lock gets nothing.
                      if (f >= 205 && f <= 206) a.SetFlag(SchemeObj::FLAG_ACTIVE, false);
                      if (f == 207 || f == 208) pad.RaiseLock(1);
                      pad.RouteFocus();
                      a.SetFlag(SchemeObj::FLAG_ACTIVE, true);
                      pad.LowerLock(0);
                      // From the second press on, the circle hook moves the
                      // focus: the x hook is not called.
                      if (f == 205) {
                          a.moveOn = Hook::circle;
                          a.next = &b;
                      }
                  }
                  hooks.push_back("|");
                  // A minute without a change of buttons: the timeout hook, once.
                  gSched.vblankCount = gSched.vblankCount + 60 * 60 + 1;
                  pad.RouteFocus();
                  pad.RouteFocus();
                  delete gPad0;
              }),
              0);
    EXPECT_EQ(pops[0], nullptr);
    EXPECT_EQ(pops[1], nullptr);
    EXPECT_EQ(pops[2], &a);
    std::string all;
    for (const auto& h : hooks) all += (all.empty() ? "" : " ") + h;
    EXPECT_EQ(all,
              "a.gotfocus a.lostfocus b.gotfocus b.lostfocus a.gotfocus "
              "| a.circle a.x a.activity a.activity a.activity "
              "| a.start a.circle a.lostfocus b.gotfocus b.activity "
              "| b.timeout");
}

// A movie shuts out input below level 1 unless it keeps the input; the
// level from before the movie comes back when it ends.
TEST_F(ControlPadTest, MovieHoldsTheInputLevel) {
    disc_->Write("PORTAL/DATA/INTRO.PSS", "pss");
    ASSERT_TRUE(disc_->Mount());  // the disc's files are laid out when it is mounted
    UseScript("");
    SetDataPathRule(portaltest::DiscDataPath);
    static std::vector<int> during;
    during.clear();
    gFrameHooks = FrameHooks{};
    gFrameHooks.playMovie = [](const char*, int) { during.push_back(gPad0->LockLevel()); };
    std::vector<int> after;
    ps2::ConsoleOptions opt;
    opt.main_priority = 16;
    ASSERT_EQ(ps2::testing::RunOnEE(
                  [&] {
                      Boot();
                      gPad0 = new ControlPad(0, 0);
                      InstallVSync();
                      for (int level : {0, 3}) {
                          for (bool keep : {false, true}) {
                              gPad0->LowerLock(0);
                              gPad0->RaiseLock(level);
                              PlayMovieInNewState("data/intro.pss", keep);
                              ProcScheduler();
                              after.push_back(gPad0->LockLevel());
                          }
                      }
                      RemoveVSync();
                      delete gPad0;
                  },
                  opt),
              0);
    SetDataPathRule(nullptr);
    gFrameHooks = FrameHooks{};
    EXPECT_EQ(during, (std::vector<int>{1, 0, 1, 0}));
    EXPECT_EQ(after, (std::vector<int>{0, 0, 3, 3}));
}

// The cameras read pad 0 at level 0: the free camera flies from the cube of
// each stick, rolls and pitches while L1 is held and goes home on START; the
// orbit camera grows its radius and turns θ and φ. A higher lock level
// holds both still.
TEST_F(ControlPadTest, CamerasFromTheSticks) {
    UseScript(
        "200 0 ly=0\n"
        "205 0 +l1 rx=255\n"
        "210 0 -l1 rx=128 ly=128\n"
        "212 0 +start\n"
        "215 0 -start ry=255 lx=255 ly=0\n");
    ASSERT_EQ(ps2::testing::RunOnEE([&] {
                  Boot();
                  gPad0 = new ControlPad(0, 0);
                  PadCam cam;
                  ASSERT_EQ(cam.frame[0].y, 1.0f);  // looking from (0, -500, 0) at the origin
                  UpdateUntil(203);
                  ASSERT_EQ(PadGetAxis(7, -1, 0), -1.0f);
                  // Locked above level 0: nothing moves.
                  gPad0->RaiseLock(1);
                  const Matrix home = cam.frame;
                  cam.Tick();
                  EXPECT_TRUE(cam.frame == home);
                  gPad0->LowerLock(0);
                  // Stick up: forward by 2 x gain along the view.
                  cam.Tick();
                  EXPECT_NEAR(cam.frame[3].y, -400, 1e-3);
                  EXPECT_NEAR(cam.frame[3].x, 0, 1e-3);
                  // L1 held: the right stick rolls by 0.05 about the view and
                  // the left stick no longer moves the camera.
                  UpdateUntil(208);
                  const Matrix before = cam.frame;
                  cam.Tick();
                  EXPECT_NEAR(cam.frame[3].y, -400, 1e-3);
                  EXPECT_NEAR(cam.frame[0].y, 1.0f, 1e-5);
                  const float c = before[1].x * cam.frame[1].x + before[1].y * cam.frame[1].y +
                                  before[1].z * cam.frame[1].z;
                  EXPECT_NEAR(c, std::cos(0.05f), 1e-5);
                  // START, read on its first frame: home at (0, -10 x gain, 0).
                  bool wentHome = false;
                  for (uint64_t f = 211; f <= 214; ++f) {
                      UpdateUntil(f);
                      cam.Tick();
                      wentHome |= cam.frame[3].y == -500.0f;
                  }
                  EXPECT_TRUE(wentHome);
                  EXPECT_NEAR(cam.frame[0].y, 1.0f, 1e-5);
                  EXPECT_NEAR(cam.frame[3].x, 0, 1e-3);

                  OrbitCam orbit;
                  UpdateUntil(218);
                  gPad0->RaiseLock(1);
                  orbit.Tick();  // locked: the sticks read 0, only φ decays
                  EXPECT_EQ(orbit.radius, 100.0f);
                  EXPECT_EQ(orbit.theta, 0.0f);
                  gPad0->LowerLock(0);
                  orbit.Tick();
                  EXPECT_FLOAT_EQ(orbit.radius, 110.0f);
                  EXPECT_FLOAT_EQ(orbit.theta, 0.01f);
                  EXPECT_FLOAT_EQ(orbit.phi, -0.02f * 0.99f);
                  delete gPad0;
              }),
              0);
}

}  // namespace

}  // namespace controlpad_test
