// Controllers: libpad over PADMAN, played from a controller script.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ps2/frontend.h"
#include "ps2/pad.h"
#include "ps2/session.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"
#include "ps2/testing/log.h"
#include "ps2/video.h"

namespace {

using ps2::testing::WaitUntilFrame;
using ps2::testing::WaitVblank;
using Record = std::array<unsigned char, 32>;

alignas(64) unsigned char g_area[2][256];

class Pad : public ps2::testing::ModuleDisc {
protected:
    static void StartPads() {
        ASSERT_EQ(Load({"SIO2MAN", "PADMAN", "MTAPMAN"}), "RRR");
        ASSERT_EQ(scePadInit(0), 1);
        ASSERT_EQ(scePadPortOpen(0, 0, g_area[0]), 1);
        ASSERT_EQ(scePadPortOpen(1, 0, g_area[1]), 1);
    }
    // States after each of the next V-blanks until the port is stable.
    static std::vector<int> StatesUntilStable(int port) {
        std::vector<int> states;
        do {
            WaitVblank();
            states.push_back(scePadGetState(port, 0));
        } while (states.back() != scePadStateStable && states.size() < 50);
        return states;
    }
    static Record Read(int port, int* length = nullptr) {
        Record r;
        r.fill(0xAA);
        int n = scePadRead(port, 0, r.data());
        if (length) *length = n;
        return r;
    }
};

TEST_F(Pad, ModulesAreNeededAndChecked) {
    UsePadScript("");
    // PADMAN does not stay without SIO2MAN below it, nor twice.
    ps2::testing::RunOnEE([] { EXPECT_EQ(Load({"PADMAN", "SIO2MAN", "PADMAN", "PADMAN"}), "NRRN"); });
    // Without PADMAN the library waits for its server for ever.
    ps2::ConsoleOptions opt;
    opt.time_limit = ps2::kEeCyclesPerSecond;
    EXPECT_EQ(ps2::testing::RunOnEE(
                  [] {
                      Load({"SIO2MAN"});
                      scePadInit(0);
                      ADD_FAILURE() << "scePadInit returned without PADMAN";
                  },
                  opt),
              -1);
    ps2::testing::RunOnEE([] {
        EXPECT_EQ(scePadPortOpen(0, 0, g_area[0]), 0);  // not initialised
        Load({"SIO2MAN", "PADMAN"});
        ASSERT_EQ(scePadInit(0), 1);
        EXPECT_EQ(scePadPortOpen(0, 0, g_area[0] + 32), 0);  // area not 64-byte aligned
        EXPECT_EQ(scePadPortOpen(2, 0, g_area[0]), 0);
        EXPECT_EQ(scePadPortOpen(0, 0, g_area[0]), 1);
        EXPECT_EQ(scePadPortOpen(0, 0, g_area[1]), 0);  // already open
        // Slot 1 exists only behind a multitap: it opens and stays disconnected.
        alignas(64) static unsigned char slot1[256];
        EXPECT_EQ(scePadPortOpen(0, 1, slot1), 1);
        WaitUntilFrame(ps2::VblankCount() + 10);
        EXPECT_EQ(scePadGetState(0, 0), scePadStateStable);
        EXPECT_EQ(scePadGetState(0, 1), scePadStateDiscon);
        // An IOP reboot ends PADMAN's service: initialise and open again.
        ASSERT_EQ(Load({"SIO2MAN", "PADMAN"}), "RR");
        EXPECT_EQ(scePadGetState(0, 0), scePadStateDiscon);
        EXPECT_EQ(scePadPortOpen(0, 0, g_area[0]), 0);
        ASSERT_EQ(scePadInit(0), 1);
        EXPECT_EQ(scePadPortOpen(0, 0, g_area[0]), 1);
        EXPECT_EQ(scePadEnd(), 1);
        EXPECT_EQ(scePadGetState(0, 0), scePadStateDiscon);
    });
}

// A DUALSHOCK 2 taken through digital, analog and pressure reads, its
// motors, and pulled out; a digital pad on the other port.
TEST_F(Pad, DualShock2ThroughItsModes) {
    UsePadScript(
        "# frame port items\n"
        "0 1 disconnect\n"
        "30 0 +up +l2 cross=100 rx=0 ly=255   # held from frame 30\n"
        "31 2 +cross\n"
        "32 0 +nosuch\n"
        "150 0 disconnect\n"
        "170 0 connect\n"
        "170 1 connect=digital +start\n");
    ps2::testing::LogCapture log;
    ps2::testing::RunOnEE([] {
        StartPads();
        WaitUntilFrame(40);
        ASSERT_EQ(scePadGetState(0, 0), scePadStateStable);
        EXPECT_EQ(scePadInfoMode(0, 0, InfoModeCurID, 0), 4);
        EXPECT_EQ(scePadInfoMode(0, 0, InfoModeCurExID, 0), 4);
        EXPECT_EQ(scePadInfoMode(0, 0, InfoModeIdTable, -1), 2);
        EXPECT_EQ(scePadInfoMode(0, 0, InfoModeIdTable, 1), 7);
        EXPECT_EQ(scePadInfoPressMode(0, 0), 1);
        EXPECT_EQ(scePadEnterPressMode(0, 0), 0);  // digital mode has no pressures

        // Digital report: up, L2 and cross held; no sticks.
        int n;
        Record digital = Read(0, &n);
        EXPECT_EQ(n, 4);
        EXPECT_EQ(digital, (Record{0x00, 0x41, 0xEF, 0xBE}));

        // Analog, locked: the pad is busy for a while and identified again.
        ASSERT_EQ(scePadSetMainMode(0, 0, 1, 3), 1);
        EXPECT_EQ(scePadSetMainMode(0, 0, 1, 3), 0);  // one command at a time
        EXPECT_EQ(scePadGetState(0, 0), scePadStateExecCmd);
        EXPECT_EQ(scePadGetReqState(0, 0), scePadReqStateBusy);
        WaitVblank();
        EXPECT_EQ(Read(0)[0], 0xFF);  // no report while the command runs
        EXPECT_EQ(StatesUntilStable(0), (std::vector<int>{5, 5, 5, 5, 5, 5, 2, 6}));
        EXPECT_EQ(scePadGetReqState(0, 0), scePadReqStateComplete);
        EXPECT_EQ(scePadInfoMode(0, 0, InfoModeCurID, 0), 7);
        EXPECT_EQ(scePadInfoMode(0, 0, InfoModeCurExOffs, 0), 1);
        EXPECT_EQ(Read(0, &n), (Record{0x00, 0x73, 0xEF, 0xBE, 0, 128, 128, 255}));
        EXPECT_EQ(n, 8);

        ASSERT_EQ(scePadEnterPressMode(0, 0), 1);
        EXPECT_EQ(StatesUntilStable(0), (std::vector<int>{5, 5, 5, 2, 6}));
        Record press{0x00, 0x79, 0xEF, 0xBE, 0, 128, 128, 255};
        press[8 + 2] = 255;   // up
        press[8 + 6] = 100;   // cross
        press[8 + 10] = 255;  // L2
        EXPECT_EQ(Read(0, &n), press);
        EXPECT_EQ(n, 20);

        // Motors: nothing reaches the pad before the alignment.
        const unsigned char on[6] = {1, 200, 0, 0, 0, 0}, off[6] = {};
        EXPECT_EQ(scePadSetActDirect(0, 0, on), 1);
        WaitVblank();
        EXPECT_EQ(scePadInfoAct(0, 0, -1, 0), 2);
        EXPECT_EQ(scePadInfoAct(0, 0, 0, InfoActSize), 0);
        EXPECT_EQ(scePadInfoAct(0, 0, 1, InfoActSize), 1);
        const unsigned char align[6] = {0, 1, 0xFF, 0xFF, 0xFF, 0xFF};
        ASSERT_EQ(scePadSetActAlign(0, 0, align), 1);
        StatesUntilStable(0);
        WaitUntilFrame(100);
        EXPECT_EQ(scePadSetActDirect(0, 0, off), 1);
        WaitUntilFrame(110);
        EXPECT_EQ(scePadSetActDirect(0, 0, on), 1);  // on again, until pulled out

        // Pulled out, the port reports nothing; plugged back, it starts over
        // in digital mode.
        WaitUntilFrame(151);
        EXPECT_EQ(scePadGetState(0, 0), scePadStateDiscon);
        EXPECT_EQ(scePadInfoMode(0, 0, InfoModeCurID, 0), 0);
        EXPECT_EQ(Read(0, &n), (Record{0xFF}));
        EXPECT_EQ(n, 0);
        // The digital pad on port 1: no modes, pressures or motors.
        EXPECT_EQ(scePadGetState(1, 0), scePadStateDiscon);
        WaitUntilFrame(190);
        EXPECT_EQ(scePadGetState(0, 0), scePadStateStable);
        EXPECT_EQ(scePadInfoMode(0, 0, InfoModeCurID, 0), 4);
        EXPECT_EQ(scePadGetState(1, 0), scePadStateStable);
        EXPECT_EQ(scePadInfoMode(1, 0, InfoModeCurID, 0), 4);
        EXPECT_EQ(scePadInfoMode(1, 0, InfoModeCurExID, 0), 0);
        EXPECT_EQ(scePadInfoMode(1, 0, InfoModeIdTable, -1), 0);
        EXPECT_EQ(scePadSetMainMode(1, 0, 1, 3), 0);
        EXPECT_EQ(scePadInfoPressMode(1, 0), 0);
        EXPECT_EQ(scePadInfoAct(1, 0, -1, 0), 0);
        EXPECT_EQ(Read(1), (Record{0x00, 0x41, 0xF7, 0xFF}));

        // The area holds the newest report in the frame of its V-blank's parity.
        auto* frame = reinterpret_cast<const scePadDmaFrame*>(g_area[1]) + (ps2::VblankCount() & 1);
        EXPECT_EQ(frame->frame, ps2::VblankCount());
        EXPECT_EQ(frame->state, scePadStateStable);
        EXPECT_EQ(memcmp(frame->data, Read(1).data(), 32), 0);
    });
    std::string text = log.Text();
    EXPECT_NE(text.find("line 4 skipped"), std::string::npos) << text;
    EXPECT_NE(text.find("line 5 skipped"), std::string::npos) << text;
    std::vector<std::string> motors;
    for (size_t at = text.find("motors"); at != std::string::npos; at = text.find("motors", at + 1)) {
        size_t start = text.rfind("frame", at);
        motors.push_back(text.substr(start, text.find('\n', at) - start));
    }
    EXPECT_EQ(motors, (std::vector<std::string>{
                          "frame 59 port 0 slot 0 motors 1 200", "frame 101 port 0 slot 0 motors 0 0",
                          "frame 111 port 0 slot 0 motors 1 200", "frame 150 port 0 slot 0 motors 0 0"}));
}

// The set-up a program runs every frame, played twice from one script:
// the same reads, frame for frame.
// Cross pressed at frame 10 with pressure 200 and the left stick at
// (0, 128), read back in pressure mode; port 0 unplugged at frame 50.
TEST_F(Pad, ScriptedPressStickAndUnplug) {
    UsePadScript("10 0 cross=200 lx=0 ly=128\n50 0 disconnect\n");
    ps2::testing::RunOnEE([] {
        StartPads();
        while (scePadGetState(0, 0) != scePadStateStable) WaitVblank();
        ASSERT_EQ(scePadSetMainMode(0, 0, 1, 3), 1);
        while (scePadGetState(0, 0) != scePadStateStable) WaitVblank();
        ASSERT_EQ(scePadEnterPressMode(0, 0), 1);
        while (scePadGetState(0, 0) != scePadStateStable) WaitVblank();
        ASSERT_LT(ps2::VblankCount(), 50u);
        WaitVblank();
        int n;
        Record r = Read(0, &n);
        EXPECT_EQ(n, 20);
        // Buttons are active low: cross is bit 14 (byte 3, bit 6).
        Record expected{0x00, 0x79, 0xFF, 0xBF, 128, 128, 0, 128};
        expected[8 + 6] = 200;
        EXPECT_EQ(r, expected);
        WaitUntilFrame(51);
        EXPECT_EQ(scePadGetState(0, 0), scePadStateDiscon);
        EXPECT_EQ(scePadRead(0, 0, r.data()), 0);
    });
}

TEST_F(Pad, SameScriptSameReads) {
    UsePadScript(
        "10 0 lx=0 +square\n"
        "25 0 square=30 ly=200\n"
        "40 0 release\n"
        "41 0 +r1 +circle\n"
        "60 0 disconnect\n"
        "64 0 connect +triangle\n");
    auto play = [] {
        std::vector<unsigned char> reads;
        ps2::testing::RunOnEE([&] {
            StartPads();
            int setup = 0;
            for (int frame = 0; frame < 120; ++frame) {
                int state = scePadGetState(0, 0);
                reads.push_back(uint8_t(state));
                if (state == scePadStateStable || state == scePadStateFindCTP1) {
                    if (setup == 0 && scePadInfoMode(0, 0, InfoModeCurID, 0) == 4 &&
                        scePadSetMainMode(0, 0, 1, 3))
                        setup = 1;
                    else if (setup == 1 && scePadInfoMode(0, 0, InfoModeCurID, 0) == 7 &&
                             scePadEnterPressMode(0, 0))
                        setup = 2;
                    Record r = Read(0);
                    reads.insert(reads.end(), r.begin(), r.end());
                } else if (state == scePadStateDiscon) {
                    setup = 0;
                }
                WaitVblank();
            }
        });
        return reads;
    };
    std::vector<unsigned char> first = play();
    EXPECT_GT(first.size(), 120u * 20);
    EXPECT_EQ(play(), first);
}

// A person at the window: Cross held and the left stick pushed left on
// port 0 all the time; the motors' changes kept.
class Person : public ps2::frontend::Frontend {
public:
    void Present(uint64_t, const ps2::gs::Picture&) override {}
    bool LivePad(int port, ps2::frontend::PadInput* in) override {
        if (port != 0) return false;
        in->held = SCE_PADRdown;
        in->stick[2] = 0;
        return true;
    }
    void Rumble(int port, int small, int large) override {
        rumbles.push_back(std::to_string(port) + ": " + std::to_string(small) + " " + std::to_string(large));
    }
    void Sound(const int16_t*, size_t) override {}
    std::vector<std::string> rumbles;
};

// Live input plays alone; beside a controller script it is left out unless
// the session mixes the two, and then adds to the script's. Read in analog
// mode: the buttons (active low) and the left stick's x.
TEST_F(Pad, LiveInputBesideAScript) {
    struct Case {
        const char* script;  // null: none
        bool mix;
        uint16_t held;
        uint8_t lx;
    };
    const Case cases[] = {
        {nullptr, false, SCE_PADRdown, 0},
        {"5 0 +square lx=200\n", false, SCE_PADRleft, 200},
        {"5 0 +square lx=200\n", true, SCE_PADRleft | SCE_PADRdown, 0},
        {"5 0 +square\n", true, SCE_PADRleft | SCE_PADRdown, 0},
    };
    for (const Case& c : cases) {
        UsePadScript(c.script ? c.script : "");
        ps2::session::Settings s = ps2::session::Current();
        if (!c.script) s.pad = "";
        s.mix_input = c.mix;
        ps2::session::SetCurrent(s);
        Person person;
        ps2::frontend::Attach(&person);
        Record r{};
        ps2::testing::RunOnEE([&] {
            StartPads();
            while (scePadGetState(0, 0) != scePadStateStable) WaitVblank();
            ASSERT_EQ(scePadSetMainMode(0, 0, 1, 3), 1);
            while (scePadGetState(0, 0) != scePadStateStable) WaitVblank();
            const unsigned char align[6] = {0, 1, 0xFF, 0xFF, 0xFF, 0xFF};
            const unsigned char on[6] = {1, 90, 0, 0, 0, 0};
            ASSERT_EQ(scePadSetActAlign(0, 0, align), 1);
            while (scePadGetState(0, 0) != scePadStateStable) WaitVblank();
            ASSERT_EQ(scePadSetActDirect(0, 0, on), 1);
            WaitUntilFrame(40);
            r = Read(0);
        });
        ps2::frontend::Attach(nullptr);
        const std::string what = std::string(c.script ? c.script : "no script") + (c.mix ? ", mixed" : "");
        EXPECT_EQ(r[1], 0x73) << what;
        EXPECT_EQ(r[2], uint8_t(~c.held >> 8)) << what;
        EXPECT_EQ(r[3], uint8_t(~c.held)) << what;
        EXPECT_EQ(r[6], c.lx) << what;
        // The program's motors reach the person's pad, whatever drives the buttons.
        EXPECT_EQ(person.rumbles, (std::vector<std::string>{"0: 1 90"})) << what;
    }
}

}  // namespace
