// The HUD's movie trigger ("ShowMovie") over a recording player, and the
// reminder ("Reminder") on the running clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "attribute_packets.h"
#include "classfactory.h"
#include "event/gevent.h"
#include "framework_run.h"
#include "hud/reminder.h"
#include "hud/showmovie.h"
#include "mklevel.h"
#include "ps2/testing.h"
#include "ps2/testing/log.h"
#include "startup/sky/sky.h"
#include "vxa_core_ee.h"
#include "vxssystem.h"

namespace showmovie_test {
namespace {

using namespace VXS;
using namespace VXS::MG::HUD;
using mklevel::Packet;

// What the behaviour asked of the player.
struct Call {
    std::string what;  // "open", "play", "close"
    std::string path;
    int loop, menu, skippable;
    int tick;  // the running tick it came in (1 = the first)
};
std::vector<Call> calls;
int tick = 0;
bool playerOpen = false;

const ShowMoviePlayer kRecorder{
    [](const char* path, int loop, int menu, int skippable) {
        calls.push_back({"open", path, loop, menu, skippable, tick});
        playerOpen = true;
        return 1;
    },
    [](const char* path, int loop, int menu, int skippable) {
        calls.push_back({"play", path, loop, menu, skippable, tick});
        return 0;
    },
    [](int menu) {
        if (playerOpen) calls.push_back({"close", "", 0, menu, 0, tick});
        playerOpen = false;
    },
};

class ShowMovieTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        tick = 0;
        playerOpen = false;
        SetShowMoviePlayer(&kRecorder);
    }
    void TearDown() override { SetShowMoviePlayer(nullptr); }

    static ShowMovie* Make(const Packet& p) {
        const auto bytes = p.Build();
        auto* movie = dynamic_cast<ShowMovie*>(CClassFactory::Create("ShowMovie", AsPacket(bytes)));
        EXPECT_NE(movie, nullptr);
        return movie;
    }
    static void Tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            ++tick;
            SendMsg(CMsg(iMsgRunningTick, uint32_t(tick)));
        }
    }
    static int Plays() {
        int n = 0;
        for (const Call& c : calls) n += c.what == "play";
        return n;
    }
    static Packet Movie() { return Packet().Create("ShowMovie").Scope("ShowMovie").String(0, "STARTM3"); }
};

// Autoplay plays on the 23rd running tick, once, and hands the player its
// loop, menu and skippable settings; the file is always the intro movie.
TEST_F(ShowMovieTest, AutoplayOnTheTwentyThirdTickWithItsSettings) {
    struct Case {
        uint32_t loop, menu, skippable;
    };
    const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {0, 7, 2}};
    WithFramework([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.loop) + " " + std::to_string(c.menu) + " " +
                         std::to_string(c.skippable));
            calls.clear();
            tick = 0;
            ShowMovie* movie = Make(Movie().Word(3, c.loop).Word(5, c.menu).Word(4, c.skippable).Word(2, 1));
            ASSERT_NE(movie, nullptr);
            EXPECT_EQ(movie->pending, 1u);
            Tick(kShowMovieSettleTicks);
            EXPECT_TRUE(calls.empty());
            Tick();
            ASSERT_EQ(calls.size(), 3u);
            EXPECT_EQ(calls[0].what, "open");
            EXPECT_EQ(calls[1].what, "play");
            EXPECT_EQ(calls[2].what, "close");
            for (const Call& call : calls) EXPECT_EQ(call.tick, 23);
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(calls[i].path, "cdrom:\\MOVIES\\STARTM3.PSS;1");
                EXPECT_EQ(calls[i].loop, int(c.loop));
                EXPECT_EQ(calls[i].menu, int(c.menu));
                EXPECT_EQ(calls[i].skippable, int(c.skippable));
            }
            EXPECT_EQ(calls[2].menu, int(c.menu));
            EXPECT_EQ(movie->pending, 0u);
            Tick(100);
            EXPECT_EQ(Plays(), 1);
            delete movie;
        }
    });
}

// The trigger event makes a play due; one arriving in the first frames
// waits for the 23rd tick, and each later one plays again at the next tick.
TEST_F(ShowMovieTest, TriggerEventPlaysAfterTheSettleTicks) {
    WithFramework([] {
        ShowMovie* movie = Make(Movie().String(6, "PlayIntro"));
        ASSERT_NE(movie, nullptr);
        const GEventId trigger = GameEventIdFromName("PlayIntro");
        EXPECT_EQ(movie->triggerEvent, trigger);
        Tick(30);
        EXPECT_EQ(Plays(), 0);  // no autoplay

        delete movie;
        calls.clear();
        tick = 0;
        movie = Make(Movie().String(6, "PlayIntro"));
        Tick(3);
        SendGameEvent(trigger, nullptr);
        EXPECT_EQ(movie->pending, 1u);
        Tick(19);
        EXPECT_EQ(Plays(), 0);
        Tick();
        ASSERT_EQ(Plays(), 1);
        EXPECT_EQ(calls[1].tick, 23);

        Tick(10);
        SendGameEvent(trigger, nullptr);
        Tick();
        EXPECT_EQ(Plays(), 2);
        EXPECT_EQ(calls.back().tick, 34);

        // "#..." keeps the subscription; another name replaces it.
        movie->HandleAttributes(AsPacket(Packet().Scope("ShowMovie").String(6, "#none").Build()));
        EXPECT_EQ(movie->triggerEvent, trigger);
        movie->HandleAttributes(AsPacket(Packet().Scope("ShowMovie").String(6, "Other").Build()));
        EXPECT_EQ(movie->triggerEvent, GameEventIdFromName("Other"));
        SendGameEvent(trigger, nullptr);
        Tick();
        EXPECT_EQ(Plays(), 2);
        SendGameEvent(GameEventIdFromName("Other"), nullptr);
        Tick();
        EXPECT_EQ(Plays(), 3);

        // Gone: no subscription left behind, and nothing plays.
        delete movie;
        GEventCursor cursor;
        EXPECT_EQ(FindFirstGameEventHandler(GameEventIdFromName("Other"), &cursor), nullptr);
        SendGameEvent(GameEventIdFromName("Other"), nullptr);
        Tick();
        EXPECT_EQ(Plays(), 3);
    });
}

// Without a movie name nothing plays and the play stays due: a later
// packet that names a movie plays at the next tick.
TEST_F(ShowMovieTest, EmptyMovieNamePlaysNothing) {
    WithFramework([] {
        for (const char* name : {"", "#", "#STARTM3"}) {
            SCOPED_TRACE(name);
            calls.clear();
            ShowMovie* movie =
                Make(Packet().Create("ShowMovie").Scope("ShowMovie").String(0, name).Word(2, 1));
            ASSERT_NE(movie, nullptr);
            EXPECT_STREQ(movie->movieName, "");
            Tick(60);
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ(movie->pending, 1u);
            movie->HandleAttributes(AsPacket(Packet().Scope("ShowMovie").String(0, "STARTM3").Build()));
            Tick();
            EXPECT_EQ(Plays(), 1);
            delete movie;
        }
        // No packet at all: nothing either.
        calls.clear();
        ShowMovie* movie = Make(Packet().Create("ShowMovie"));
        Tick(60);
        EXPECT_TRUE(calls.empty());
        delete movie;
    });
}

// Strings keep 79 characters; one not terminated inside its command ends
// with the command; a short word command is ignored.
TEST_F(ShowMovieTest, StringsAndWordsStayInTheirCommands) {
    WithFramework([] {
        const std::string longName(200, 'M');
        mklevel::Bytes unterminated{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
        const auto bytes = Packet()
                               .Create("ShowMovie")
                               .Scope("ShowMovie")
                               .String(0, longName)
                               .String(1, longName)
                               .Command(7, unterminated)
                               .Command(2, {})  // no word
                               .Word(4, 1)
                               .Build();
        auto* movie = dynamic_cast<ShowMovie*>(CClassFactory::Create("ShowMovie", AsPacket(bytes)));
        ASSERT_NE(movie, nullptr);
        EXPECT_EQ(std::string(movie->movieName), longName.substr(0, 79));
        EXPECT_EQ(std::string(movie->text1), longName.substr(0, 79));
        EXPECT_STREQ(movie->text2, "ABCDEFGH");
        EXPECT_EQ(movie->autoplay, 0u);
        EXPECT_EQ(movie->pending, 0u);
        EXPECT_EQ(movie->skippable, 1u);
        delete movie;
    });
}

// A player left open when the behaviour goes is closed with its menu
// setting.
TEST_F(ShowMovieTest, DestructionClosesAnOpenPlayer) {
    WithFramework([] {
        ShowMovie* movie = Make(Movie().Word(5, 1));
        playerOpen = true;
        delete movie;
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].what, "close");
        EXPECT_EQ(calls[0].menu, 1);
    });
}

// A level that ends before the settle ticks (the attract sequence's four
// frames) still plays its due movie as the element goes, once; not when
// the program is ending, nor when nothing is due.
TEST_F(ShowMovieTest, DueMoviePlaysWhenItsLevelEndsEarly) {
    WithFramework([] {
        struct Case {
            const char* what;
            bool autoplay;
            int32_t exit;
            int plays;
        };
        const Case cases[] = {
            {"due", true, 0, 1},
            {"program ending", true, 1, 0},
            {"not due", false, 0, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            calls.clear();
            tick = 0;
            ShowMovie* movie = Make(Movie().Word(5, 1).Word(4, 1).Word(2, c.autoplay ? 1 : 0));
            Tick(4);
            EXPECT_TRUE(calls.empty());
            exitFlag = c.exit;
            delete movie;
            exitFlag = 0;
            EXPECT_EQ(Plays(), c.plays);
            if (c.plays) {
                ASSERT_EQ(calls.size(), 3u);
                EXPECT_EQ(calls[1].menu, 1);
                EXPECT_EQ(calls[1].skippable, 1);
            }
        }
        // Played already: nothing more as it goes.
        calls.clear();
        ShowMovie* movie = Make(Movie().Word(2, 1));
        Tick(kShowMovieSettleTicks + 1);
        delete movie;
        EXPECT_EQ(Plays(), 1);
    });
}

// The engine and the sound are given back after the play: the audio core
// is still open, and the engine draws again.
TEST_F(ShowMovieTest, EngineAndAudioRunAgainAfterThePlay) {
    WithFramework([] {
        const bool audio = ee::VxaCoreIsOpen() != 0;
        ShowMovie* movie = Make(Movie().Word(2, 1));
        Tick(kShowMovieSettleTicks + 1);
        EXPECT_EQ(Plays(), 1);
        EXPECT_EQ(ee::VxaCoreIsOpen() != 0, audio);
        delete movie;
        // A frame renders and shows after the restart.
        const uint32_t before = GetRenderCount();
        Render();
        DrainToGs();
        EXPECT_EQ(GetRenderCount(), before + 1);
    });
}

// A counting subscriber of the reminder's event.
struct Counter : GEventHandler {
    int count = 0;
    void HandleEvent(GEventId, void*) override { ++count; }
};

// Half a minute of running time between sends, on the program's clock: a
// frame per V-blank, none of it counted while paused.
TEST(Reminder, SendsEveryIntervalOfRunningTime) {
    WithFramework([] {
        const float halfMinute = 0.5f;
        mklevel::Bytes interval(4);
        std::memcpy(interval.data(), &halfMinute, 4);
        const auto bytes = Packet()
                               .Create("Reminder")
                               .Scope("Reminder")
                               .String(0, "ShowObjectives")
                               .Command(1, interval)
                               .Build();
        auto* reminder = dynamic_cast<Reminder*>(CClassFactory::Create("Reminder", AsPacket(bytes)));
        ASSERT_NE(reminder, nullptr);
        EXPECT_EQ(reminder->event, GameEventIdFromName("ShowObjectives"));
        Counter counter;
        SubscribeGameEvent(&counter, GameEventIdFromName("ShowObjectives"));

        ps2::testing::StdoutCapture out;
        // Seconds of running time at each send.
        std::vector<float> sends;
        float running = 0;
        auto frames = [&](int n) {
            for (int i = 0; i < n; ++i) {
                ps2::testing::WaitVblank();
                const int before = counter.count;
                SystemTick();
                if (systemMode == kModeRunning) running += frameTime;
                if (counter.count != before) sends.push_back(running);
            }
        };
        frames(60 * 65);
        SetPausedMode();
        frames(60 * 40);
        const size_t whilePaused = sends.size();
        SetRunningMode();
        frames(60 * 30);
        ASSERT_EQ(whilePaused, 2u);
        ASSERT_EQ(sends.size(), 3u);
        for (size_t i = 0; i < sends.size(); ++i) EXPECT_NEAR(sends[i], 30.0f * float(i + 1), 0.1f) << i;
        EXPECT_EQ(reminder->count, 3);
        EXPECT_TRUE(out.Has("send message 1 times\n"));
        EXPECT_TRUE(out.Has("send message 3 times\n"));

        // An interval of 0 switches it off.
        reminder->HandleAttributes(
            AsPacket(Packet().Scope("Reminder").Command(1, mklevel::Bytes(4, 0)).Build()));
        frames(60 * 40);
        EXPECT_EQ(counter.count, 3);
        UnsubscribeGameEvent(&counter, GameEventIdFromName("ShowObjectives"));
        delete reminder;
    });
}

}  // namespace

}  // namespace showmovie_test
