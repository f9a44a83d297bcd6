// The in-game menu manager: Start pauses and resumes the game over a
// scripted pad record, with its release count, the level-select unlock and
// the menu-enabled flag.
#include <gtest/gtest.h>

#include "InputDevices/ps2controller.h"
#include "classfactory.h"
#include "framework_run.h"
#include "hooks/hooks.h"
#include "menu/menumanager.h"
#include "mklevel.h"
#include "ps2/addr.h"
#include "hud/hudmenu.h"
#include "vxssystem.h"

namespace menumanager_test {
namespace {

using namespace VXS;
using VXS::menu::menuManager;

constexpr uint16_t kStart = 0x0800, kSelect = 0x0100, kLeft = 0x8000, kDown = 0x4000;

// The controller's side of iMsgPadRawData: the buttons held on pad 0.
class ScriptedPad : public CEventHandler {
public:
    ScriptedPad() {
        RegisterMsg(id, "iMsgPadRawData", nullptr);
        LinkMsg(id, nullptr, 0x8000);
    }
    ~ScriptedPad() override {
        UnlinkMsg(id);
        UnRegisterMsg(id);
    }
    void HandleEvents(const CMsg& msg) override {
        if (msg.id != id.node || !msg.data) return;
        auto& record = *FromAddr<InputDevices::PadRawDataRecord>(msg.data);
        ++reads;
        if (record.port != 0 || record.slot != 0) return;
        record.valid = 1;
        record.buttons = held;
    }
    CEventId id;
    uint16_t held = 0;
    int reads = 0;
};

// The framework with a menu manager and a pad; each frame is one system
// tick of the mode the framework is in.
class MenuManagerTest : public ::testing::Test {
protected:
    static void Run(const std::function<void(menuManager&, ScriptedPad&)>& body) {
        WithFramework([&] {
            MenuEnable();
            HudMenuDisableLevelSelect();
            const auto bytes =
                mklevel::Packet().Create("menuManager").Scope("menuManager").Word(0, 1).Build();
            auto* m = dynamic_cast<menuManager*>(CClassFactory::Create(
                "menuManager", *reinterpret_cast<const CAttributePacket*>(bytes.data())));
            ASSERT_NE(m, nullptr);
            {
                ScriptedPad pad;
                body(*m, pad);
            }
            delete m;
            SetRunningMode();
            MenuEnable();
        });
    }
    // `n` frames with `buttons` held.
    static void Frames(ScriptedPad& pad, uint16_t buttons, int n = 1) {
        pad.held = buttons;
        for (int i = 0; i < n; ++i) SystemTick();
    }
    static bool Paused() { return systemMode == kModePaused; }
};

// Start in the first five ticks does nothing; once it has been up for six
// ticks it pauses, and with Left and Down held it unlocks the level select.
TEST_F(MenuManagerTest, StartAfterSixReleasedTicksPauses) {
    struct Case {
        int upTicks;
        uint16_t extra;
        bool pauses;
        uint32_t levelSelect;
    };
    const Case cases[] = {
        {0, 0, false, 0},
        {5, 0, false, 0},
        {6, 0, true, 0},
        {20, 0, true, 0},
        {6, kLeft | kDown, true, 1},
        {6, kLeft, true, 0},
        {6, kDown, true, 0},
        {5, kLeft | kDown, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.upTicks) + " " + std::to_string(c.extra));
        Run([&](menuManager& m, ScriptedPad& pad) {
            if (c.levelSelect == 0) HudMenuEnableLevelSelect();  // cleared by the opening
            Frames(pad, 0, c.upTicks);
            Frames(pad, kStart | c.extra);
            EXPECT_EQ(Paused(), c.pauses);
            EXPECT_EQ(m.releaseCounter, 0u);
            if (c.pauses) {
                EXPECT_EQ(HudMenuLevelSelect(), c.levelSelect);
            }
            EXPECT_GT(pad.reads, 0);
        });
    }
}

// Start held across the pause pauses once and does not resume; after six
// ticks up, Start resumes, again only once however long it is held.
TEST_F(MenuManagerTest, HeldStartDoesNotFlipBack) {
    Run([](menuManager& m, ScriptedPad& pad) {
        Frames(pad, 0, 6);
        Frames(pad, kStart, 30);
        EXPECT_TRUE(Paused());
        Frames(pad, 0, 5);
        Frames(pad, kStart);
        EXPECT_TRUE(Paused());  // five ticks up are not enough
        Frames(pad, 0, 6);
        EXPECT_EQ(m.releaseCounter, 6u);
        Frames(pad, kStart | kSelect);  // Select is not looked at while paused
        EXPECT_FALSE(Paused());
        Frames(pad, kStart, 30);
        EXPECT_FALSE(Paused());
    });
}

// Start with Select neither opens the menu nor resets the count.
TEST_F(MenuManagerTest, StartWithSelectKeepsCounting) {
    Run([](menuManager& m, ScriptedPad& pad) {
        Frames(pad, kStart | kSelect, 6);
        EXPECT_FALSE(Paused());
        EXPECT_EQ(m.releaseCounter, 6u);
        Frames(pad, kStart);
        EXPECT_TRUE(Paused());
    });
}

// Disabled, Start does nothing while running and the count stands still;
// enabled again (the level clean-up does it) the count goes on from there.
// A paused game resumes whatever the flag.
TEST_F(MenuManagerTest, DisabledMenuIgnoresStartWhileRunning) {
    Run([](menuManager& m, ScriptedPad& pad) {
        Frames(pad, 0, 3);
        MenuDisable();
        Frames(pad, 0, 10);
        EXPECT_EQ(m.releaseCounter, 3u);
        Frames(pad, kStart, 3);
        EXPECT_FALSE(Paused());
        EXPECT_EQ(m.releaseCounter, 3u);
        Startup::MG::CleanUpLevel();
        EXPECT_EQ(MenuEnabled(), 1u);
        Frames(pad, 0, 3);
        Frames(pad, kStart);
        EXPECT_TRUE(Paused());

        MenuDisable();
        Frames(pad, 0, 6);
        Frames(pad, kStart);
        EXPECT_FALSE(Paused());
    });
}

// Without a pad, or with one that leaves the record alone, nothing happens.
TEST_F(MenuManagerTest, NoPadNoPause) {
    WithFramework([] {
        const auto bytes = mklevel::Packet().Create("menuManager").Build();
        CAttributeHandler* m =
            CClassFactory::Create("menuManager", *reinterpret_cast<const CAttributePacket*>(bytes.data()));
        ASSERT_NE(m, nullptr);
        for (int i = 0; i < 30; ++i) SystemTick();
        EXPECT_EQ(systemMode, kModeRunning);
        delete m;
    });
}

}  // namespace

}  // namespace menumanager_test
