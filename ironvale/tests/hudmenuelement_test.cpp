// The in-game menu element: its menu read from the packet's text, the pad
// stepping the selection and the values, the items' actions on the game
// settings, the refresh at each level start, the level select and the
// controller-missing text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Loader/levelloader.h"
#include "MG/hud/hudmenuelement.h"
#include "MG/hud/hudtools.h"
#include "attribute_packets.h"
#include "event/gevent.h"
#include "framework_run.h"
#include "hud_capture.h"
#include "mklevel.h"
#include "modules/InputDevices/ps2controller.h"
#include "prefs/userpreference.h"
#include "ps2/addr.h"
#include "startup/sky/sky.h"
#include "vxssystem.h"

namespace hudmenuelement_test {
namespace {

using namespace VXS;
using namespace VXS::MG::HUD;
using hudtest::Drawn;
using hudtest::PadStub;
using mklevel::Packet;

// The tests address these items by index: 0 RESUME, 1 SOUND, 2 VIBRATION, 3 BRIGHTNESS, 4 QUIT.
// The tag selects what an item acts on, so reordering the lines or changing a tag breaks the
// checks below. Menu ID 0 is what makes the element register as the settings menu.
constexpr const char* kSettingsText =
    "# the pause menu\n"
    "AE_MENU1\n"
    "-menuID 0\n"
    "-menuType rolling\n"
    "-label RESUME\n-exit\n-tag 1\n"
    "-label SOUND\n-slider 0 50 100\n-tag 7\n"
    "-label VIBRATION\n-choice OFF 0 ON\n-tag 11\n"
    "-label BRIGHTNESS\n-slider 0 50 100\n-tag 10\n"
    "-label QUIT\n-exit\n-tag 0\n"
    "-end\n";

// Menu ID 2 keeps this one from registering as the settings menu. While locked, the level select
// rests on index 1, TEMPLE, whose tag 2 is the choice that Start picks.
constexpr const char* kLevelText =
    "AE_MENU1\n-menuID 2\n-menuType r\n"
    "-label DESERT ONE\n-exit\n-tag 0\n"
    "-label TEMPLE\n-exit\n-tag 2\n"
    "-label SUB\n-exit\n-tag 7\n"
    "-end\n";

// Owns the dictionary holding the glow texture that Menu names. Each test declares it before its
// Menu, so it is destroyed after the menu that uses it.
struct Fonts {
    Fonts() {
        d = hudtest::Dictionary();
        for (const char* n : {"falpha", "fpunc", "menuglow"})
            VxTexDictionaryAddTexture(d, hudtest::MakeTexture(n, 64, 64));
    }
    ~Fonts() { VxTexDictionaryDestroy(d); }
    VxTexDictionary* d;
};

// A menu element made from a text resource, as the level makes it.
struct Menu {
    // The resource member is declared before the menu member, so the text exists under its id
    // before the element is built from the packet naming that id, and it outlives the element.
    // Swapping the two declarations would break both.
    Menu(const std::string& text, const char* id = "MENUTEXT")
        : resource(id, text), menu(AsPacket(Packet().Scope("CSystemCommands").String(0, id).Build())) {
        menu.HandleAttributes(AsPacket(Packet()
                                           .Scope("HudMenu")
                                           .Word(1, Real(32.0f))
                                           .Word(2, Real(32.0f))
                                           .String(5, "menuglow")
                                           .Build()));
    }
    // One frame of the menu drawn, the pad as `pad` has it.
    size_t Frame() {
        // Cleared first, so that a sound seen after the call was played by this frame and not left
        // over from an earlier one.
        menu.lastSound = nullptr;
        return Drawn([&] { menu.Render(mainCamera); }).size();
    }
    hudtest::TextResource resource;
    HudMenu menu;
};

// Counts a message.
struct Listener : CEventHandler {
    // Registers the message by name and links this handler to it. The destructor undoes both, so a
    // listener counts only within its own scope.
    explicit Listener(const char* name) {
        RegisterMsg(id, name, nullptr);
        LinkMsg(id, nullptr, 0x8000);
    }
    ~Listener() override { UnlinkAndUnRegisterMsg(id); }
    void HandleEvents(const CMsg& msg) override {
        if (msg.id != id.node) return;
        ++count;
        // The payload is an address, so the word is copied at once and can be read after the
        // sender's storage is gone. Only the raw 32 bits are kept; a float payload has to be
        // copied back into a float by the reader.
        if (msg.data) word = *FromAddr<const uint32_t>(msg.data);
    }
    CEventId id;
    int count = 0;
    uint32_t word = 0;
};

TEST(HudMenu, ReadsItsMenuAndRegistersAsTheSettingsMenu) {
    WithFramework([] {
        Fonts fonts;
        {
            // The inner scope ends the element's life early, so the instance pointer can be
            // checked after its destruction.
            Menu m(kSettingsText);
            EXPECT_EQ(m.menu.menu.count, 5);
            EXPECT_EQ(m.menu.menu.menuType, 1u);
            EXPECT_STREQ(m.menu.menu.items[2].label, "VIBRATION");
            EXPECT_EQ(HudMenu::settingsInstance, &m.menu);
        }
        EXPECT_EQ(HudMenu::settingsInstance, nullptr) << "gone with the element";
        Menu levels(kLevelText);
        EXPECT_EQ(HudMenu::settingsInstance, nullptr) << "a level select is no settings menu";
        // A packet with no text id leaves the menu with zero items, and rendering it must cope
        // with that.
        HudMenu none(AsPacket(Packet().Build()));
        EXPECT_EQ(none.menu.count, 0);
        EXPECT_TRUE(Drawn([&] { none.Render(mainCamera); }).empty()) << "an empty menu draws nothing";
    });
}

TEST(HudMenu, DownScrollsTheSelectionAndSlidersStepThenRunWhenHeld) {
    WithFramework([] {
        Fonts fonts;
        PadStub pad;
        Menu m(kSettingsText);
        // The settings are global and outlive a test, so they are reset here and again at the end.
        UserPreference::gameSettings = {};
        m.Frame();
        EXPECT_EQ(m.menu.menu.selected, 0);
        pad.buttons = kMenuButtonDown;
        m.Frame();
        EXPECT_EQ(m.menu.menu.selected, 1);
        EXPECT_STREQ(m.menu.lastSound, "MenuScroll");
        frameTime = 0.05f;
        // Rendering moves the selection, but the visible scroll follows in the paused tick: 0.05 s
        // at 11.2 lines a second is 0.56 of a line.
        SendMsg(CMsg(iMsgPausedTick, 0));
        EXPECT_NEAR(m.menu.scroll, 0.56f, 1e-5) << "the rolling list follows at 11.2 lines a second";
        // A frame with nothing pressed separates the Down press from the Right press that follows.
        pad.buttons = 0;
        m.Frame();

        // The sound slider at 50: a press of Right gives 51; held for more
        // than a second (0.03 a frame) it runs on by 0.1 a frame.
        HudMenuItem& sound = m.menu.menu.items[1];
        pad.buttons = kMenuButtonRight;
        m.Frame();
        EXPECT_FLOAT_EQ(sound.value, 51.0f);
        EXPECT_STREQ(m.menu.lastSound, "MenuScroll");
        // The setting is the slider's value over its range of 100, so 51 is stored as 0.51.
        EXPECT_FLOAT_EQ(UserPreference::gameSettings.soundVolume, 0.51f);
        // 33 frames of 0.03 s make 0.99 s, just short of the one second needed. The next frame
        // passes it, at 1.02 s, and gives the first 0.1 step.
        for (int i = 0; i < 33; ++i) m.Frame();
        EXPECT_FLOAT_EQ(sound.value, 51.0f) << "held 0.99 s";
        m.Frame();
        EXPECT_NEAR(sound.value, 51.1f, 1e-4);
        m.Frame();
        EXPECT_NEAR(sound.value, 51.2f, 1e-4);
        // The stick fully right: up to a whole unit a frame, held at 100.
        pad.buttons = 0;
        pad.leftX = -1.0f;
        m.Frame();
        EXPECT_NEAR(sound.value, 52.2f, 1e-4);
        // From 52.2, sixty steps of one unit would reach 112.2, so this shows the value stopping
        // at the slider's upper end.
        for (int i = 0; i < 60; ++i) m.Frame();
        EXPECT_FLOAT_EQ(sound.value, 100.0f);
        EXPECT_FLOAT_EQ(UserPreference::gameSettings.soundVolume, 1.0f);
        pad.leftX = 0.0f;
        UserPreference::gameSettings = {};
    });
}

TEST(HudMenu, AChoiceAppliesOnceAndTagsActOnTheSettings) {
    WithFramework([] {
        Fonts fonts;
        PadStub pad;
        Listener enable("iMsgVibrationEnable"), disable("iMsgVibrationDisable");
        Menu m(kSettingsText);
        UserPreference::gameSettings.vibration = 0;
        // Moving the scroll target puts the selection on item 2, VIBRATION, without stepping there
        // with the pad.
        m.menu.scrollTarget = 2.0f;
        m.Frame();
        pad.leftX = -0.5f;  // the stick right
        m.Frame();
        EXPECT_EQ(m.menu.menu.selected, 2) << "the stick sideways keeps the selection";
        EXPECT_EQ(m.menu.menu.items[2].value, 1.0f);
        EXPECT_EQ(enable.count, 1);
        EXPECT_EQ(UserPreference::gameSettings.vibration, 1u);
        EXPECT_STREQ(m.menu.lastSound, "MenuScroll");
        // The stick is still held over, but the choice is already at its last value, so no second
        // enable message may go out.
        m.Frame();
        EXPECT_EQ(enable.count, 1) << "applied once";
        pad.leftX = 0.0f;

        // Each tag's action, on the item's value.
        Listener music("SetMusicVol"), tune("ChangeTune");
        // Every case borrows item 1: its tag and value are overwritten and Apply is called on it
        // directly, without pad or drawing. The checks read the global that the tag writes or the
        // message that it sends. Value 3.7 for tag 2 shows the fraction being dropped, giving 3.
        struct Case {
            uint32_t tag;
            float value;
            std::function<bool()> check;
        } cases[] = {
            {2, 3.7f, [] { return UserPreference::gameSettings.integerOption == 3; }},
            {3, 1.0f, [] { return UserPreference::optionFlags[0] == 1; }},
            {4, 1.0f, [] { return UserPreference::optionFlags[1] == 1; }},
            {5, 0.0f, [] { return UserPreference::optionFlags[2] == 0; }},
            {6, 1.0f, [] { return UserPreference::gameSettings.optionFlag4 == 1; }},
            {7, 40.0f, [] { return UserPreference::gameSettings.soundVolume == 0.4f; }},
            {8, 30.0f,
             [&] {
                 // The listener holds the message word as raw bits, so they are copied into a
                 // float: slider value 30 goes out as 0.3.
                 float sent;
                 std::memcpy(&sent, &music.word, sizeof sent);
                 return music.count == 1 && sent == 0.3f;
             }},
            {9, 2.0f,
             [&] {
                 return tune.count == 1 && tune.word == 2 && UserPreference::gameSettings.musicTrack == 2;
             }},
            {10, 80.0f, [] { return UserPreference::gameSettings.brightness == 0.8f; }},
            {11, 0.0f, [&] { return disable.count == 1 && UserPreference::gameSettings.vibration == 0; }},
            {1, 0.0f, [] { return systemMode == kModeRunning; }},
            {0, 0.0f, [] { return exitReason == kExitQuit; }},
        };
        for (const Case& c : cases) {
            // Each case starts paused, so finding the system running after tag 1 can only be the
            // work of that tag.
            SetPausedMode();
            m.menu.menu.items[1].tag = c.tag;
            m.menu.menu.items[1].value = c.value;
            m.menu.Apply(1, 0.0f);
            EXPECT_TRUE(c.check()) << "tag " << c.tag;
        }
        // The last case leaves an exit request in the globals, which must be cleared before other
        // tests run the framework.
        exitReason = kExitNone;
        exitRequested = 0;
        UserPreference::gameSettings = {};
        for (uint32_t& f : UserPreference::optionFlags) f = 0;
    });
}

TEST(HudMenu, EachLevelStartRefreshesEveryItemOfTheSettingsMenu) {
    WithFramework([] {
        Fonts fonts;
        // Thirteen items: the last, a sound slider, is refreshed too.
        std::string text = "AE_MENU1\n-menuID 0\n";
        // Twelve filler choices take indices 0 to 11, which puts SOUND at 12 and MUSIC at 13,
        // fourteen items in all.
        for (int i = 0; i < 12; ++i) text += "-label FILL\n-choice A 0 B\n-tag 3\n";
        text += "-label SOUND\n-slider 0 0 100\n-tag 7\n-label MUSIC\n-slider 0 0 100\n-tag 8\n-end\n";
        Listener music("SetMusicVol");
        Menu m(text);
        ASSERT_EQ(m.menu.menu.count, 14);
        // Set after the menu was built, with values that differ from those in its text, so the
        // items can only get them from the refresh at level start.
        UserPreference::gameSettings.soundVolume = 0.25f;
        UserPreference::gameSettings.musicVolume = 0.75f;
        UserPreference::optionFlags[0] = 1;
        HudToolsLevelStart();
        EXPECT_EQ(m.menu.menu.items[0].value, 1.0f);
        EXPECT_EQ(m.menu.menu.items[11].value, 1.0f);
        EXPECT_FLOAT_EQ(m.menu.menu.items[12].value, 25.0f);
        EXPECT_FLOAT_EQ(m.menu.menu.items[13].value, 75.0f);
        // The listener was there before the menu was built, so this counts the whole run: the
        // refresh sends the music volume once.
        EXPECT_EQ(music.count, 1);
        HudToolsDestroy();
        UserPreference::gameSettings = {};
        UserPreference::optionFlags[0] = 0;
    });
}

TEST(HudMenu, TheLockedLevelSelectShowsLineOneAndStartPicksItAfterSixFrames) {
    WithFramework([] {
        Fonts fonts;
        PadStub pad;
        // The lock is global, not part of the element, so it is set explicitly here and put back
        // at the end.
        HudMenuDisableLevelSelect();
        Menu m(kLevelText);
        CLevelLoader* loader = CLevelLoader::GetInstance();
        // The loader is a shared instance, so an earlier request must be cleared before counting
        // this one.
        loader->loadRequested = 0;
        const size_t locked = m.Frame();
        EXPECT_EQ(m.menu.menu.selected, 1);
        // The selected line: its glow and its label.
        HudPen pen = m.menu.offset;
        pen.y += 2.0f * 32.0f * m.menu.scale * pen.scale * 3;
        // The expected size is made by drawing the selected line by hand, glow and label both
        // enlarged by 1.2. Only the amount drawn is compared, so any further line would show up as
        // extra.
        const size_t one =
            Drawn([&] {
                m.menu.DrawWordGlow(mainCamera, m.menu.glowTexture, "TEMPLE", m.menu.position, pen,
                                    m.menu.scale * 1.2f, m.menu.pulse, 255, 255, 255, m.menu.metrics);
                m.menu.DrawLine("TEMPLE", pen, mainCamera, 0, m.menu.scale * 1.2f);
            }).size();
        EXPECT_EQ(locked, one) << "only line 1";
        pad.buttons = kMenuButtonDown;
        m.Frame();
        EXPECT_EQ(m.menu.menu.selected, 1) << "and nothing else selectable";
        // Only two frames without Start have gone by at this point, so the press is ignored. After
        // it come six released frames, and then the same press is accepted.
        pad.buttons = kMenuButtonStart;
        m.Frame();
        EXPECT_EQ(loader->loadRequested, 0) << "Start counts only after six frames without it";
        pad.buttons = 0;
        for (int i = 0; i < 6; ++i) m.Frame();
        pad.buttons = kMenuButtonStart;
        const size_t withLoading = m.Frame();
        EXPECT_EQ(loader->loadRequested, 1);
        EXPECT_EQ(loader->level, 4) << "choice 2: TEMPLE1";
        EXPECT_STREQ(m.menu.lastSound, "MenuSelect");
        EXPECT_GT(withLoading, one) << "LOADING shown";
        EXPECT_EQ(m.menu.loading, 0u) << "once";
        loader->loadRequested = 0;
        HudMenuEnableLevelSelect();
        pad.buttons = 0;
        EXPECT_GT(m.Frame(), locked) << "unlocked: the neighbours show";
        HudMenuDisableLevelSelect();
    });
}

TEST(HudMenu, WithoutAControllerOnlyTheMessageShowsAndThePadIsNotRead) {
    WithFramework([] {
        Fonts fonts;
        PadStub pad;
        Menu m(kSettingsText);
        // A global flag, so it has to be cleared again before the test ends; the last frame also
        // shows that the pad is read once more after reconnecting.
        InputDevices::PadDisconnected = 1;
        const size_t drawn = m.Frame();
        EXPECT_EQ(pad.requests, 0);
        const float saved = m.menu.scale;
        // The same text drawn by hand at its own scale, 0.32. Equal amounts mean that no menu item
        // was drawn beside the message, and the menu's own scale must come through unchanged.
        const size_t message =
            Drawn([&] {
                m.menu.DrawLine(kControllerMissingText, {60.0f, m.menu.position.y - 154.0f, 0, 1}, mainCamera,
                                0, 0.32f);
            }).size();
        EXPECT_EQ(m.menu.scale, saved);
        EXPECT_EQ(drawn, message);
        EXPECT_GT(drawn, 0u);
        InputDevices::PadDisconnected = 0;
        m.Frame();
        EXPECT_EQ(pad.requests, 1);
    });
}

}  // namespace
}  // namespace hudmenuelement_test
