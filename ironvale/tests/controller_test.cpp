// The controller behaviour over a scripted pad, its stick shaping, and the
// user preferences' button mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "attribute_packets.h"
#include "Loader/levelloader.h"
#include "InputDevices/ps2controller.h"
#include "classfactory.h"
#include "framework_run.h"
#include "mklevel.h"
#include "prefs/userpreference.h"
#include "ps2/addr.h"
#include "ps2/pad.h"
#include "ps2/testing/disc.h"
#include "ps2/testing/log.h"
#include "ps2/video.h"
#include "vxssystem.h"

namespace controller_test {
namespace {

using namespace VXS;
using namespace VXS::InputDevices;
using mklevel::Packet;

TEST(StickShaping, DeadZonesAndShapes) {
    struct Case {
        uint8_t x, y;
        bool scoped;
        float radial, shaped;  // x outputs; y stays 0
    };
    const Case cases[] = {
        {128, 128, false, 0, 0},  // at rest
        {0, 128, false, 1, 1},    // full: shaped length above 0.95
        {64, 128, false, 1.0f / 3, 1.0f / 6},
        {40, 128, false, 7.0f / 12, 0.2f},       // shaped clamped from about 0.401
        {40, 128, true, 7.0f / 12, 0.4010417f},  // the scope's wider clamp
        {0, 128, true, 1, 0.75f},
        {150, 128, false, 0, 0},  // inside the dead zone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + (c.scoped ? " scoped" : ""));
        float r[2], s[2];
        RadialDeadZone(StickAxis(c.x), StickAxis(c.y), 0.25f, r);
        ShapedStick(StickAxis(c.x), StickAxis(c.y), 0.25f, c.scoped, s);
        EXPECT_NEAR(r[0], c.radial, 1e-5);
        EXPECT_NEAR(s[0], c.shaped, 1e-5);
        EXPECT_EQ(r[1], 0);
        EXPECT_EQ(s[1], 0);
    }
    EXPECT_FLOAT_EQ(StickAxis(255), -0.9921875f);
}

// The report's length in half-words (the mode byte's low four bits) may
// claim up to 28 analog bytes; the behaviour keeps 16.
TEST(PadReport, AnalogBytesStayInTheirSixteen) {
    struct Case {
        uint8_t mode;
        int copied;
    };
    const Case cases[] = {{0x41, 0}, {0x73, 4}, {0x79, 16}, {0xEF, 16}, {0xE1, 0}, {0x40, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        uint8_t report[32];
        for (int i = 0; i < 32; ++i) report[i] = uint8_t(i);
        report[1] = c.mode;
        struct {
            uint8_t analog[16];
            uint8_t after[16];
        } out;
        std::fill(std::begin(out.analog), std::end(out.analog), uint8_t(0xAA));
        std::fill(std::begin(out.after), std::end(out.after), uint8_t(0xAA));
        EXPECT_EQ(CopyAnalogBytes(report, out.analog), c.copied);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(out.analog[i], i < c.copied ? 4 + i : 0xAA) << i;
        EXPECT_TRUE(
            std::all_of(std::begin(out.after), std::end(out.after), [](uint8_t b) { return b == 0xAA; }));
    }
}

// Records handed over by address live in console memory.
PadRawDataRecord record;
VibrationRequest vibration;

class Controller : public ps2::testing::ModuleDisc {
protected:
    void TearDown() override {
        ModuleDisc::TearDown();
        exitRequested = 0;
        exitReason = kExitNone;
    }
    // The framework with the pad modules and one controller accepting the
    // modes of `modes` (attribute commands 2-11).
    void Run(const std::vector<uint32_t>& modes, const std::function<void(PS2Controller&)>& body) {
        Packet p = Packet().Create("PS2Controller").Scope("PS2Controller");
        for (uint32_t m : modes) p.Word(m, 1);
        const auto bytes = p.Build();
        WithFramework([&] {
            ASSERT_EQ(Load({"SIO2MAN", "PADMAN"}), "RR");
            CAttributeHandler* h = CClassFactory::Create("PS2Controller", AsPacket(bytes));
            auto* c = dynamic_cast<PS2Controller*>(h);
            ASSERT_NE(c, nullptr);
            body(*c);
            delete h;
            CLevelLoader::GetInstance()->level = kNoLevel;
        });
    }
    // One frame: a V-blank, then the tick of the mode the system is in.
    static void Tick(int frames = 1, float seconds = 1.0f / 60) {
        for (int i = 0; i < frames; ++i) {
            ps2::testing::WaitVblank();
            ++frameCounter;
            frameTime = seconds;
            SendMsg(CMsg(systemMode == kModePaused ? iMsgPausedTick : iMsgRunningTick));
        }
    }
    static void TickUntilFrame(uint64_t frame) {
        while (ps2::VblankCount() < frame) Tick();
    }
    static PadRawDataRecord& Fill(uint32_t port = 0) {
        record = {};
        record.port = port;
        SendMsg(CMsg(RegisteredPadRawData(), ToAddr(&record)));
        return record;
    }
    static MsgNode* RegisteredPadRawData() {
        CEventId id;
        RegisterMsg(id, "iMsgPadRawData", nullptr);
        MsgNode* node = id.node;
        UnRegisterMsg(id);
        return node;
    }
};

TEST_F(Controller, SetUpReadVibrateAndPause) {
    UsePadScript(
        "0 0 connect\n"
        "0 0 rx=64 cross=100\n"
        "900 0 disconnect\n"
        "950 0 connect\n");
    ps2::testing::LogCapture log;
    Run({9}, [](PS2Controller& c) {
        ASSERT_LT(ps2::VblankCount(), 700u);
        EXPECT_EQ(c.portOpen, 0u);
        Tick();
        EXPECT_EQ(c.portOpen, 1u);
        for (int i = 0; i < 200 && c.setupState != 8; ++i) Tick();
        ASSERT_EQ(c.setupState, 8u);
        EXPECT_EQ(scePadInfoMode(0, 0, InfoModeCurID, 0), 7);
        alignas(16) unsigned char report[32] = {};
        scePadRead(0, 0, report);
        EXPECT_EQ(report[1], 0x79);
        Tick();
        EXPECT_EQ(c.buttons, 0x0040u);
        const PadRawDataRecord& r = Fill();
        EXPECT_EQ(r.valid, 1u);
        EXPECT_EQ(r.buttons, 0x0040);
        EXPECT_NEAR(r.rightRadial[0], 1.0f / 3, 1e-5);
        EXPECT_NEAR(r.rightShaped[0], 1.0f / 6, 1e-5);
        EXPECT_EQ(r.leftRadial[0], 0);
        EXPECT_NEAR(c.activity, 0.5f, 1e-5);
        ASSERT_EQ(r.pressureCount, 12u);
        EXPECT_EQ(r.pressures[6].button, 0x0040u);
        EXPECT_FLOAT_EQ(r.pressures[6].pressure, 100.0f / 255);
        EXPECT_EQ(Fill(1).valid, 0u);  // another port's record is left alone

        // The large motor at 200 for half a second, then off.
        CEventId on;
        RegisterMsg(on, "iMsgVibrationOn", nullptr);
        vibration = {0, 0, 2, {7, 200, 9}, {0, 0.5f, 3}};
        SendMsg(CMsg(on, ToAddr(&vibration)));
        EXPECT_EQ(c.actuatorLevels[0], 0);
        EXPECT_EQ(c.actuatorLevels[1], 200);
        CEventId off;
        RegisterMsg(off, "iMsgVibrationOff", nullptr);
        SendMsg(CMsg(off));  // does not stop it early
        UnRegisterMsg(off);
        Tick(29);  // 0.483 s
        EXPECT_EQ(c.actuatorLevels[1], 200);
        Tick(2);  // 0.517 s
        EXPECT_EQ(c.actuatorLevels[1], 0);
        Tick(9);
        UnRegisterMsg(on);

        // Pulled out after it worked: paused; plugged back: still paused.
        TickUntilFrame(905);
        EXPECT_EQ(PadDisconnected, 1u);
        EXPECT_EQ(systemMode, kModePaused);
        TickUntilFrame(1000);
        EXPECT_EQ(PadDisconnected, 0u);
        EXPECT_EQ(systemMode, kModePaused);
        SetRunningMode();
    });
    // The pad's motor lines: the large motor on at 200, off about half a
    // second (30 fields) later.
    const std::string text = log.Text();
    const std::regex line(R"(PAD: frame (\d+) port 0 slot 0 motors 0 (\d+))");
    long onFrame = -1, offFrame = -1;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
        const long frame = std::stol((*it)[1]);
        const int large = std::stoi((*it)[2]);
        if (large == 200 && onFrame < 0) onFrame = frame;
        if (large == 0 && onFrame >= 0 && offFrame < 0) offFrame = frame;
    }
    ASSERT_GE(onFrame, 0) << text;
    ASSERT_GE(offFrame, 0) << text;
    EXPECT_GE(offFrame - onFrame, 29) << text;
    EXPECT_LE(offFrame - onFrame, 32) << text;
}

// The pad in mode 0x79 read by a controller that does not accept it (other
// modes only, or none at all: a packet that names no mode leaves every flag
// clear).
class ControllerModes : public Controller, public ::testing::WithParamInterface<std::vector<uint32_t>> {};

TEST_P(ControllerModes, ModeWithoutItsFlagReadsNeutral) {
    UsePadScript("0 0 connect\n0 0 +cross rx=0\n");
    const bool none = GetParam().empty();
    Run(GetParam(), [none](PS2Controller& c) {
        if (none) {
            EXPECT_TRUE(std::all_of(std::begin(c.acceptedModes), std::end(c.acceptedModes),
                                    [](uint32_t f) { return f == 0; }));
        }
        for (int i = 0; i < 200 && c.setupState != 8; ++i) Tick();
        ASSERT_EQ(c.setupState, 8u);
        Tick(2);
        EXPECT_EQ(c.buttons, 0u);
        EXPECT_EQ(c.analog[0], 128);
        EXPECT_EQ(Fill().rightRadial[0], 0);
    });
}

INSTANTIATE_TEST_SUITE_P(NotAccepted, ControllerModes,
                         ::testing::Values(std::vector<uint32_t>{2, 3, 8}, std::vector<uint32_t>{}));

TEST_F(Controller, QuitOutsideTheShellAndIdleExit) {
    UsePadScript("0 0 connect\n0 0 +start +select\n");
    Run({9}, [](PS2Controller& c) {
        CLevelLoader::GetInstance()->level = kLevelShell;
        for (int i = 0; i < 200 && c.buttons == 0; ++i) Tick();
        ASSERT_EQ(c.buttons, 0x0900u);
        Tick(5);
        EXPECT_EQ(exitRequested, 0);
        CLevelLoader::GetInstance()->level = kLevelDesert2;
        Tick();
        EXPECT_EQ(exitRequested, 1);
        EXPECT_EQ(exitReason, kExitQuit);
    });
}

TEST_F(Controller, IdleForAMinuteExits) {
    // Cross held until frame 800 keeps the idle timer at 0.
    UsePadScript("0 0 +cross\n800 0 release\n");
    Run({9}, [](PS2Controller& c) {
        CLevelLoader::GetInstance()->level = kLevelDesert2;
        for (int i = 0; i < 200 && c.buttons == 0; ++i) Tick();
        ASSERT_EQ(c.buttons, 0x0040u);
        ASSERT_LT(ps2::VblankCount(), 790u);
        while (c.buttons != 0) Tick(1, 1.0f / 15);
        Tick(897, 1.0f / 15);  // 59.87 s without input
        EXPECT_EQ(exitRequested, 0);
        Tick(3, 1.0f / 15);  // 60.07 s
        EXPECT_EQ(exitRequested, 1);
        EXPECT_EQ(exitReason, kExitIdle);
    });
}

TEST(UserPreferences, FirstEntityMapsTheSlots) {
    using namespace VXS::UserPreference;
    applied = 0;
    std::fill(std::begin(controlSlots), std::end(controlSlots), uint16_t(0));
    controlSlots[5] = 0x1234;
    const auto p = Packet()
                       .Create("UserPreference")
                       .Scope("UserPreference")
                       .Word(3, 4)   // cross
                       .Word(0, 16)  // R3
                       .Word(5, 0)   // none
                       .Word(7, 17)  // past the table: no button
                       .Word(8, 0xFFFFFFFF)
                       .Word(13, 1)  // no such slot
                       .Build();
    CAttributeHandler* first = CClassFactory::Create("UserPreference", AsPacket(p));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(controlSlots[3], 0x0040);
    EXPECT_EQ(controlSlots[0], 0x0400);
    EXPECT_EQ(controlSlots[5], 0);
    EXPECT_EQ(controlSlots[7], 0);
    EXPECT_EQ(controlSlots[8], 0);
    const auto later = Packet().Create("UserPreference").Scope("UserPreference").Word(3, 1).Build();
    CAttributeHandler* second = CClassFactory::Create("UserPreference", AsPacket(later));
    EXPECT_EQ(controlSlots[3], 0x0040);  // the first one's mapping stays
    delete first;
    delete second;

    applied = 0;
    controlSlots[3] = 0;
    CAttributeHandler* empty = CClassFactory::Create("UserPreference", AsPacket(Packet().Build()));
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(controlSlots[3], 0);
    delete empty;
}

}  // namespace

}  // namespace controller_test
