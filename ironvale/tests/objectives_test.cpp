// The objective manager: its text, the objectives' states driven by game
// events, the end of the level, and what it shows: typed-out short texts
// stacked one under the other, done texts and the use prompt.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "MG/event/ObjectiveManager.h"
#include "attribute_packets.h"
#include "event/gevent.h"
#include "framework_run.h"
#include "hud_capture.h"
#include "hud_textures.h"
#include "mklevel.h"
#include "vxcamera.h"
#include "vxssystem.h"

namespace objectives_test {
namespace {

using namespace VXS;
using namespace VXS::MG::HUD;
using hudtest::Drawn;
using mklevel::Packet;

using hudtest::Tick;

// Looks the id up from the name on each call and passes null data, so it suits events that carry
// nothing; display requests are sent through SendGameEvent with an ObjectiveDisplayRequest
// instead.
void Send(const std::string& name) { SendGameEvent(GameEventIdFromName(name.c_str()), nullptr); }

// Each test declares this ahead of its Objectives, so by reverse destruction order the dictionary
// and its textures outlive the manager that draws with them.
struct Fonts {
    Fonts() {
        d = hudtest::Dictionary();
        for (const char* n : {"falpha", "fpunc", "PSX_Butn", "glow"})
            VxTexDictionaryAddTexture(d, hudtest::MakeTexture(n, 64, 64));
    }
    ~Fonts() { VxTexDictionaryDestroy(d); }
    VxTexDictionary* d;
};

// The events the manager sends, in order, as "name index".
struct Recorder : GEventHandler {
    // The names here and in the destructor must stay the same set: a name missing there would
    // leave a subscription pointing at a recorder that is gone.
    Recorder() {
        for (const char* n : {"iMsgEnabledObjectives", "iMsgCompletedObjectives", "iMsgEndOfLevel", "B_start",
                              "C_start", "E_enable"})
            SubscribeGameEvent(this, GameEventIdFromName(n));
    }
    ~Recorder() {
        for (const char* n : {"iMsgEnabledObjectives", "iMsgCompletedObjectives", "iMsgEndOfLevel", "B_start",
                              "C_start", "E_enable"})
            UnsubscribeGameEvent(this, GameEventIdFromName(n));
    }
    // Turns each event into a short string for comparison. Mode and index are added only to the
    // two display events, and only when data came with them: mode 1 and index 2 give "enabled 1
    // 2", null data gives plain "enabled".
    void HandleEvent(GEventId id, void* data) override {
        std::string s;
        if (id == GameEventIdFromName("iMsgEnabledObjectives")) s = "enabled";
        if (id == GameEventIdFromName("iMsgCompletedObjectives")) s = "completed";
        if (id == GameEventIdFromName("iMsgEndOfLevel")) s = "end";
        if (id == GameEventIdFromName("B_start")) s = "B_start";
        if (id == GameEventIdFromName("C_start")) s = "C_start";
        if (id == GameEventIdFromName("E_enable")) s = "E_enable";
        if (data && (s == "enabled" || s == "completed")) {
            const auto* r = static_cast<const ObjectiveDisplayRequest*>(data);
            s += " " + std::to_string(r->mode) + " " + std::to_string(r->index);
        }
        events.push_back(s);
    }
    // Moving the vector out leaves the log empty, so each call returns only what was recorded
    // since the last one.
    std::vector<std::string> Take() { return std::move(events); }
    std::vector<std::string> events;
};

// A manager made from an objective text, as the level makes it.
struct Objectives {
    // The resource is declared before the manager, so the text is already there when the manager's
    // constructor gets the packet naming it, and it goes after the manager does. The extra
    // attributes are handled last, once the manager is built.
    explicit Objectives(const std::string& text, const mklevel::Bytes& attributes = Packet().Build())
        : resource("OBJTEXT", text),
          manager(AsPacket(Packet().Scope("CSystemCommands").String(0, "OBJTEXT").Build())) {
        manager.HandleAttributes(AsPacket(attributes));
    }
    CObjective& operator[](int i) { return manager.objectives[i]; }
    hudtest::TextResource resource;
    CObjectiveManager manager;
};

// Indices follow the order in the text: A is 0 and starts enabled, B is 1 and has a done text, E
// is 2 and ends the level.
constexpr const char* kABE =
    "# the level's objectives\n"
    "-objective A\n-shorttext \"Find the gate\"\n-enabled\n"
    "-objective B\n-shorttext \"Take the map\" -donetext \"Map taken\"\n"
    "-objective E -endlevel\n-shorttext \"Leave\"\n";

// Checks the parsed objectives first, then runs one sequence of events on the same manager, where
// each row starts from the states the row before it left.
TEST(CObjectiveManager, ReadsItsTextAndRunsTheEndOfLevelRule) {
    WithFramework([] {
        Fonts fonts;
        Objectives o(kABE);
        ASSERT_EQ(o.manager.objectiveCount, 3u);
        EXPECT_EQ(CObjectiveManager::current, &o.manager);
        EXPECT_STREQ(o[0].name, "A");
        EXPECT_STREQ(o[1].shortText, "Take the map");
        EXPECT_STREQ(o[1].doneText, "Map taken");
        // The length leaves out the terminator: "Map taken" is nine characters.
        EXPECT_EQ(o[1].doneLength, 9u);
        EXPECT_EQ(o.manager.endLevelObjective, &o[2]);
        EXPECT_EQ(o[0].state, kObjectiveEnabled);
        EXPECT_EQ(o[0].next, &o[1]);
        EXPECT_EQ(o[2].previous, &o[1]);

        Recorder r;
        // One event, everything the recorder must hear because of it, in order, and the states of
        // A, B and E afterwards: 0 is inactive, 1 enabled, 2 completed. E_complete comes twice:
        // while A is open it leaves E at 0 and only asks for the enabled objectives to be shown
        // (index -1). Once A and B are both 2 the manager sends E_enable itself, E becomes 1, and
        // the second E_complete ends the level.
        struct Step {
            const char* event;
            std::vector<std::string> sent;
            uint32_t states[3];
        } steps[] = {
            {"B_enable", {"enabled 1 1", "B_start"}, {1, 1, 0}},
            {"B_complete", {"completed 0 1"}, {1, 2, 0}},
            {"E_complete", {"enabled 1 -1"}, {1, 2, 0}},  // A still open
            {"B_enable", {}, {1, 2, 0}},                  // completed: stays
            {"A_complete", {"completed 0 0", "E_enable", "enabled 1 2"}, {2, 2, 1}},
            {"E_complete", {"end"}, {2, 2, 2}},
        };
        for (const Step& s : steps) {
            Send(s.event);
            EXPECT_EQ(r.Take(), s.sent) << s.event;
            for (int i = 0; i < 3; ++i) EXPECT_EQ(o[i].state, s.states[i]) << s.event << " " << i;
        }
        EXPECT_EQ(o.manager.endLevelReached, 1u);
        ClearGameEvents();
    });
}

TEST(CObjectiveManager, OptionalTriggerOverridesAndHeroDeath) {
    WithFramework([] {
        Fonts fonts;
        // D's two override options name the events that complete and disable it, D_done and D_off,
        // in place of the ones formed from its own name.
        Objectives o(
            "-objective A -enabled\n"
            "-objective B -enabled -trigger C\n"
            "-objective C\n"
            "-objective D -enabled -optional -overrideC D_done -overrideD D_off\n"
            "#-objective X -enabled\n"
            "-objective E -endlevel\n");
        ASSERT_EQ(o.manager.objectiveCount, 5u) << "the commented objective does not count";
        Recorder r;
        Send("B_complete");
        EXPECT_EQ(o[2].state, kObjectiveEnabled) << "B's trigger enables C";
        Send("D_complete");
        EXPECT_EQ(o[3].state, kObjectiveEnabled) << "overridden: its own complete event does nothing";
        Send("D_off");
        EXPECT_EQ(o[3].state, kObjectiveInactive) << "disabled on its override";
        // D_off has just made D inactive, so it is enabled again before D_done completes it.
        Send("D_enable");
        Send("D_done");
        EXPECT_EQ(o[3].state, kObjectiveCompleted);
        Send("A_complete");
        // Drops what the earlier events recorded, so the next check sees only what C's completion
        // sends.
        r.Take();
        Send("C_complete");
        EXPECT_EQ(r.Take(), (std::vector<std::string>{"completed 0 2", "E_enable", "enabled 1 4"}))
            << "the optional one is not needed";
        // The hero's death: every objective inactive, completed ones too.
        SendGameEvent(GameEventIdFromName("HeroIsDead"), nullptr);
        // Just before this A to D were completed and E was enabled, so both states are seen to
        // fall back.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(o[i].state, kObjectiveInactive) << i;
        ClearGameEvents();
    });
}

TEST(CObjectiveManager, IndicesOutsideTheObjectivesAndStrayObjectiveWordsAreRefused) {
    WithFramework([] {
        Fonts fonts;
        // A "-objective" inside a line is not counted; it must not begin a
        // fourth objective in an array of three.
        Objectives o(
            "-objective A -enabled -shorttext One -objective Z -enabled\n"
            "-objective B -enabled -shorttext Two\n"
            "-objective C -endlevel -shorttext Three\n");
        ASSERT_EQ(o.manager.objectiveCount, 3u);
        EXPECT_STREQ(o[1].name, "B");
        EXPECT_STREQ(o[1].shortText, "Two");
        // Valid indices are 0 to 2, so 3 is the first one past the end. -7 is used because -1 has
        // a meaning of its own, all enabled objectives.
        struct Case {
            const char* event;
            int32_t index;
        } cases[] = {{"iMsgCompletedObjectives", 3},
                     {"iMsgCompletedObjectives", 1000000},
                     {"iMsgCompletedObjectives", -7},
                     {"iMsgEnabledObjectives", 99}};
        // Set directly, without an event. It leaves B as the first enabled objective, which is why
        // the request with index 99 ends up showing B and not A.
        o[0].state = kObjectiveCompleted;
        for (const Case& c : cases) {
            ObjectiveDisplayRequest req{1, c.index};
            SendGameEvent(GameEventIdFromName(c.event), &req);
            EXPECT_EQ(o[0].doneShowing, 0u) << c.index;
        }
        // An unknown index in an enabled request shows the enabled ones.
        EXPECT_EQ(o[1].shortShowing, 1u);
        // A request event may also come without data; the manager must get through it without
        // reading a request.
        SendGameEvent(GameEventIdFromName("iMsgEnabledObjectives"), nullptr);
        ClearGameEvents();
    });
}

// The text drawn for an objective: the characters its buffer ends after.
std::string Shown(const CObjective& o) { return o.shortText ? std::string(o.shortText) : ""; }

TEST(CObjectiveManager, TypesOneCharacterAnIntervalChainsTheNextAndShowsDoneTexts) {
    WithFramework([] {
        Fonts fonts;
        Objectives o(
            "-objective A -enabled -shorttext \"Go  on\" -donetext Done\n"
            "-objective B -enabled -shorttext Hi\n"
            "-objective C -shorttext Off\n",
            Packet().Scope("CObjectiveManager").Word(7, Real(0.005f)).Word(8, Real(1.0f)).Build());
        // The packet's word 7 asked for 0.005, and the manager raised it to its lower limit.
        EXPECT_FLOAT_EQ(o.manager.characterInterval, 0.01f) << "at least a hundredth";
        o.manager.characterInterval = 0.08f;
        ObjectiveDisplayRequest all{1, -1};
        SendGameEvent(GameEventIdFromName("iMsgEnabledObjectives"), &all);
        EXPECT_EQ(o[0].shortShowing, 1u);
        EXPECT_EQ(o[1].shortShowing, 0u) << "one after another";
        // The text is typed out by ending the objective's own buffer early, and the first
        // character is out with the request itself, before any tick.
        EXPECT_EQ(Shown(o[0]), "G");
        std::vector<std::string> seen;
        // A needs three more steps of five ticks, 15 in all; the other 25 of the 40 leave time for
        // B to start.
        for (int i = 0; i < 40; ++i) {
            Tick(0.02f);
            if (seen.empty() || seen.back() != Shown(o[0])) seen.push_back(Shown(o[0]));
        }
        // 0.08 s a character (the timer must pass it: every fifth tick of
        // 0.02); the two spaces are passed in one step.
        EXPECT_EQ(seen, (std::vector<std::string>{"G", "Go  ", "Go  o", "Go  on"}));
        EXPECT_EQ(o[1].shortShowing, 1u) << "B starts once A is whole";
        // Only the first letter is compared, as B may have typed more by now.
        EXPECT_EQ(Shown(o[1]).substr(0, 1), "H");
        // The stacked texts: B one line below A.
        o.manager.position = {100, 200, 0, 0};
        o.manager.lineHeight = 10.0f;
        o.manager.objectiveSpacing = 30.0f;
        o.manager.doneOffset = 300.0f;
        o.manager.visible = 1;
        const auto v = Drawn([&] { o.manager.Render(mainCamera); });
        // Element positions count 480 lines and the drawn vertices 448, so y 200 is looked for at
        // about 186.7 and 230 at about 214.7, within one pixel.
        auto drawnAt = [&](float y) {
            const float pixels = y * 448.0f / 480.0f;
            for (const auto& p : v)
                if (std::abs(p.y - pixels) < 1.0f) return true;
            return false;
        };
        EXPECT_TRUE(drawnAt(200.0f)) << "A at the element's y";
        EXPECT_TRUE(drawnAt(230.0f)) << "B one spacing below (no line feed in A)";
        ClearGameEvents();
    });
}

TEST(CObjectiveManager, DoneTextAtOnceBelowItsOffsetAndTheUsePrompt) {
    WithFramework([] {
        Fonts fonts;
        Objectives o("-objective A -enabled -shorttext Find -donetext Y\n-objective E -endlevel\n");
        ObjectiveDisplayRequest all{1, -1};
        SendGameEvent(GameEventIdFromName("iMsgEnabledObjectives"), &all);
        Tick(0.02f);
        // Completed after a single short tick, so the short text is stopped while it may still be
        // cut off in its buffer.
        Send("A_complete");
        EXPECT_EQ(o[0].doneShowing, 1u) << "at once";
        EXPECT_EQ(o[0].shortShowing, 0u);
        EXPECT_STREQ(o[0].shortText, "Find") << "the held character is back";
        o.manager.position = {100, 50, 0, 0};
        o.manager.doneOffset = 200.0f;
        const auto v = Drawn([&] { o.manager.Render(mainCamera); });
        ASSERT_FALSE(v.empty());
        // The first vertex drawn belongs to the done text: 50 + 200 = 250, which is about 233.3 in
        // the 448-line picture.
        const float top = v[0].y;
        EXPECT_NEAR(top, 250.0f * 448.0f / 480.0f, 2.0f) << "y + done offset";
        // Paused: nothing drawn, and the display does not advance.
        SendMsg(CMsg(iMsgSetPausedMode, 0));
        o.manager.paused = 1;
        EXPECT_TRUE(Drawn([&] { o.manager.Render(mainCamera); }).empty());
        o.manager.paused = 0;

        // The prompt: sixteen running ticks after the last "DisplayCanUse".
        float point[3] = {0, 0, 10};
        SendGameEvent(GameEventIdFromName("DisplayCanUse"), point);
        EXPECT_EQ(o.manager.promptActive, 1u);
        // The point was sent with y 0; the prompt stands 20 above it.
        EXPECT_FLOAT_EQ(o.manager.promptPosition.y, 20.0f);
        for (int i = 0; i < 15; ++i) Tick(0.02f);
        EXPECT_EQ(o.manager.promptActive, 1u);
        Tick(0.02f);
        EXPECT_EQ(o.manager.promptActive, 0u);
        // Sent each frame it stays and bounces between 1.2 and 1.8.
        float lo = 10, hi = 0;
        // Sending the event before each tick restarts the sixteen-tick count, so the prompt never
        // runs out during the 60 frames.
        for (int i = 0; i < 60; ++i) {
            SendGameEvent(GameEventIdFromName("DisplayCanUse"), point);
            o.manager.Render(mainCamera);
            Tick(0.02f);
            // The first three frames are left out of the range, since promptScale is static and
            // may start from a value set earlier.
            if (i > 2) {
                lo = std::min(lo, CObjectiveManager::promptScale);
                hi = std::max(hi, CObjectiveManager::promptScale);
            }
        }
        // Both ends must actually be reached, not just stayed within, for the two checks to pass.
        EXPECT_NEAR(lo, 1.2f, 1e-4);
        EXPECT_NEAR(hi, 1.8f, 1e-4);
        // After the hero's death no prompt any more.
        SendGameEvent(GameEventIdFromName("HeroIsDead"), nullptr);
        SendGameEvent(GameEventIdFromName("DisplayCanUse"), point);
        EXPECT_EQ(o.manager.promptActive, 0u);
        ClearGameEvents();
    });
}

}  // namespace
}  // namespace objectives_test
