// The AI scripts' coroutines on the game's own table (12 contexts, made by
// the game's start): capacity, starting, ending, killing, sleeping, the
// level reset, and the fatal misuses, among them a double kill and a stale
// id after a reset.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "error/fatalerror.h"
#include "framework_run.h"
#include "hooks/hooks.h"
#include "multitask/dsthread.h"
#include "fatal_report.h"
#include "ps2/testing/log.h"

namespace dsthread_test {

using ironvale_testing::FatalReport;

bool Mentions(const std::string& report, const char* message) {
    std::string upper(message);
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    return report.find(upper) != std::string::npos || report.find(message) != std::string::npos;
}

// What the scripts below do, through their first argument.
struct Script {
    int runs = 0;              // slices run
    int32_t* owner = nullptr;  // the owner's id variable
    float sleep = 0;           // seconds to sleep each slice (0: yield)
    bool end = false;          // end after the first slice
    bool killSelf = false;     // from the second slice on (the owner has its id by then)
    bool returns = false;      // return from the entry after the first slice
};

void ScriptEntry(DsThreadArgs* args) {
    Script* s = static_cast<Script*>(args->first);
    for (;;) {
        ++s->runs;
        if (s->returns) return;
        if (s->end) DsThreadEnd(s->owner);
        if (s->killSelf && s->runs > 1) DsThreadKill(s->owner);
        if (s->sleep > 0)
            DsThreadSleep(s->sleep);
        else
            DsThreadYield();
    }
}

// The game's table, emptied by a level clean-up first.
void WithThreads(const std::function<void()>& body) {
    WithFramework([&] {
        Startup::MG::CleanUpLevel();
        body();
        Startup::MG::CleanUpLevel();
    });
}

TEST(DsThread, ElevenCoroutinesAndTheStartOfOneMoreFails) {
    WithThreads([] {
        Script scripts[12];
        int32_t ids[12];
        for (int i = 0; i < 11; ++i) {
            ids[i] = DsThreadStart(ScriptEntry, &scripts[i], nullptr);
            EXPECT_EQ(ids[i], i + 1);
            EXPECT_EQ(DsThreadFewFree(), i >= 9) << i;
        }
        EXPECT_TRUE(DsThreadNoneFree());
        EXPECT_EQ(DsThreadStart(ScriptEntry, &scripts[11], nullptr), -1) << "the twelfth";
        EXPECT_EQ(scripts[11].runs, 0);
        // One ends: its context is free once its owner has resumed it again.
        scripts[4].end = true;
        scripts[4].owner = &ids[4];
        DsThreadRunIfDue(ids[4], 1.0f / 60);
        EXPECT_EQ(ids[4], 5) << "ending, not yet free";
        EXPECT_TRUE(DsThreadNoneFree());
        DsThreadRunIfDue(ids[4], 1.0f / 60);
        EXPECT_EQ(ids[4], -1);
        EXPECT_EQ(DsThreadStart(ScriptEntry, &scripts[11], nullptr), 5);
    });
}

TEST(DsThread, AStartRunsTheCoroutineAtOnceWithItsArguments) {
    WithThreads([] {
        static void* seen[2];
        int a = 0, b = 0;
        const int32_t id = DsThreadStart(
            [](DsThreadArgs* args) {
                seen[0] = args->first, seen[1] = args->second;
                EXPECT_TRUE(DsThreadInCoroutine());
                EXPECT_GT(DsThreadStackLeft(), size_t(kDsThreadStackBytes));
                // A deep frame: the host's script stacks are larger than
                // the console's.
                volatile char big[96 * 1024];
                std::memset(const_cast<char*>(big), 1, sizeof big);
                for (;;) DsThreadYield();
            },
            &a, &b);
        EXPECT_EQ(id, 1);
        EXPECT_EQ(seen[0], &a);
        EXPECT_EQ(seen[1], &b);
        EXPECT_EQ(DsThreadCurrent(), 0);
        EXPECT_TRUE(DsThreadIsLive(id));
        EXPECT_TRUE(DsThreadIsLive(0));
        EXPECT_FALSE(DsThreadIsLive(-1));
    });
}

// An entry that returns ends like DsThreadEnd on its own id: its owner's
// variable is not touched, the context is free after the next resume.
TEST(DsThread, EndAndReturnFreeOnTheNextResume) {
    WithThreads([] {
        for (bool returns : {false, true}) {
            SCOPED_TRACE(returns);
            int32_t id = -1;
            Script s;
            s.owner = &id;
            s.end = !returns;
            s.returns = returns;
            id = DsThreadStart(ScriptEntry, &s, nullptr);
            const int32_t started = id;
            EXPECT_EQ(s.runs, 1);
            EXPECT_TRUE(DsThreadIsLive(started)) << "ending keeps the context";
            DsThreadRunIfDue(id, 0.1f);
            EXPECT_EQ(s.runs, 1) << "nothing more of the script runs";
            EXPECT_FALSE(DsThreadIsLive(started));
            EXPECT_EQ(id, returns ? started : -1);
        }
    });
}

TEST(DsThread, KillOfNoneOfItselfAndOfASuspendedOne) {
    WithThreads([] {
        // 0: nothing.
        int32_t none = 0;
        DsThreadKill(&none);
        EXPECT_EQ(none, 0);
        // A suspended one: freed at once, never runs again.
        Script s;
        int32_t id = DsThreadStart(ScriptEntry, &s, nullptr);
        DsThreadKill(&id);
        EXPECT_EQ(id, -1);
        EXPECT_FALSE(DsThreadIsLive(1));
        EXPECT_EQ(s.runs, 1);
        // Itself: the caller ends (yields, then frees at its next resume).
        Script self;
        int32_t selfId = -1;
        self.owner = &selfId;
        self.killSelf = true;
        selfId = DsThreadStart(ScriptEntry, &self, nullptr);
        EXPECT_EQ(selfId, 1) << "the freed context is reused";
        DsThreadRunIfDue(selfId, 0.1f);
        EXPECT_EQ(self.runs, 2);
        EXPECT_EQ(selfId, 1) << "ending";
        DsThreadRunIfDue(selfId, 0.1f);
        EXPECT_EQ(selfId, -1);
        EXPECT_EQ(self.runs, 2);
        EXPECT_FALSE(DsThreadIsLive(1));
    });
}

TEST(DsThread, ASleepOfHalfASecondAtFifthsResumesOnTheFourthCall) {
    WithThreads([] {
        Script s;
        s.sleep = 0.5f;
        const int32_t id = DsThreadStart(ScriptEntry, &s, nullptr);
        const int want[] = {1, 1, 1, 2, 2, 2, 2, 3};
        for (int call = 0; call < 8; ++call) {
            DsThreadRunIfDue(id, 0.2f);
            EXPECT_EQ(s.runs, want[call]) << "call " << call + 1;
        }
    });
}

// A level's clean-up drops every coroutine: their ids, kept by owners that
// are destroyed with the level, are no longer live (the last context on
// the free list included) and a resume through one is refused.
TEST(DsThread, ResetFreesEveryContextAndStaleIdsAreDead) {
    WithThreads([] {
        Script s[11];
        int32_t ids[11];
        for (int i = 0; i < 11; ++i) ids[i] = DsThreadStart(ScriptEntry, &s[i], nullptr);
        Startup::MG::CleanUpLevel();
        for (int i = 0; i < 11; ++i) EXPECT_FALSE(DsThreadIsLive(ids[i])) << ids[i];
        EXPECT_FALSE(DsThreadFewFree());
        const std::string report = FatalReport([&] { DsThreadRunIfDue(ids[10], 0.1f); });
        EXPECT_TRUE(Mentions(report, "Jump to dead thread")) << report;
        for (const Script& one : s) EXPECT_EQ(one.runs, 1);
        EXPECT_EQ(DsThreadStart(ScriptEntry, &s[0], nullptr), 1);
    });
}

TEST(DsThread, MisusesAreFatal) {
    WithThreads([] {
        Script s;
        int32_t id = DsThreadStart(ScriptEntry, &s, nullptr);
        int32_t copy = id;
        const struct {
            const char* what;
            std::function<void()> body;
            const char* message;
        } cases[] = {
            {"yield on the main thread", [] { DsThreadYield(); }, "Can't sleep the main thread!"},
            {"sleep on the main thread", [] { DsThreadSleep(1); }, "Can't sleep the main thread!"},
            {"end on the main thread",
             [] {
                 int32_t v = 0;
                 DsThreadEnd(&v);
             },
             "Can't sleep the main thread!"},
            {"switch to the current context", [] { DsThreadSwitch(0); }, "Jump to dead thread"},
            {"switch to a free context", [] { DsThreadSwitch(5); }, "Jump to dead thread"},
            {"switch out of bounds", [] { DsThreadSwitch(12); }, "Id out of bounds"},
            {"start without an entry", [] { DsThreadStart(nullptr, nullptr, nullptr); },
             "Passing void pointer"},
            {"kill of a negative id",
             [] {
                 int32_t v = -1;
                 DsThreadKill(&v);
             },
             "Err"},
            // The second kill of the same coroutine through another
            // variable: its context is already free (it would loop the
            // free list).
            {"double kill",
             [&] {
                 DsThreadKill(&id);
                 DsThreadKill(&copy);
             },
             "Err"},
            {"a second init", [] { DsThreadInit(12, 16384); }, "Inited threads twice"},
        };
        for (const auto& c : cases) {
            const std::string report = FatalReport(c.body);
            EXPECT_TRUE(Mentions(report, c.message)) << c.what << ": " << report;
        }
        // The free list is intact: eleven starts, then none.
        Script more[11];
        for (int i = 0; i < 11; ++i) EXPECT_GT(DsThreadStart(ScriptEntry, &more[i], nullptr), 0) << i;
        EXPECT_TRUE(DsThreadNoneFree());
    });
}

}  // namespace dsthread_test
