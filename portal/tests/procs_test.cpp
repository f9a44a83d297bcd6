// The frame scheduler on the virtual console: procedure messages and tick
// results, states carried and ended, the ring's limits, the V-sync pacing,
// fades, the movie procedure and the frame profile.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "datapath.h"
#include "procs.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"
#include "ps2/testing/log.h"
#include "test_support.h"

namespace procs_test {
namespace {

using ps2::testing::StdoutCapture;

// A proc that logs every message as "<id><message>" and answers its ticks
// from a script (the last entry repeats).
struct Script {
    char id;
    uint8_t count;
    int8_t results[16];
    uint8_t ticks;
    // Tick at which the proc adds the proc `spawn` to its own state.
    int8_t spawnAt;
    char spawn;
};
static_assert(sizeof(Script) <= kProcDataSize);

std::vector<std::string> gLog;
std::vector<ProcState*> gStates;
std::string gTickCounts;  // "<id><tickCount>" of each destroyed proc

int Scripted(ProcState* state, Proc* proc, int message) {
    Script s;
    std::memcpy(&s, proc->data, sizeof s);
    gLog.push_back(std::string(1, s.id) + char('0' + message));
    if (message == kProcDestroy) gTickCounts += std::string(1, s.id) + std::to_string(proc->tickCount);
    if (message != kProcTick) return 0;
    int r = s.results[s.ticks < s.count ? s.ticks : s.count - 1];
    if (s.spawnAt >= 0 && s.ticks == s.spawnAt) {
        Script n{s.spawn, 1, {2}, 0, -1, 0};
        uint8_t data[kProcDataSize] = {};
        std::memcpy(data, &n, sizeof n);
        AddProc(Scripted, data, state);
    }
    ++s.ticks;
    std::memcpy(proc->data, &s, sizeof s);
    gStates.push_back(state);
    return r;
}

std::vector<uint8_t> Data(char id, std::vector<int> results, int spawnAt = -1, char spawn = 0) {
    Script s{id, uint8_t(results.size()), {}, 0, int8_t(spawnAt), spawn};
    for (size_t i = 0; i < results.size(); ++i) s.results[i] = int8_t(results[i]);
    std::vector<uint8_t> d(kProcDataSize, 0);
    std::memcpy(d.data(), &s, sizeof s);
    return d;
}

std::string Joined() {
    std::string out;
    for (const auto& e : gLog) out += (out.empty() ? "" : " ") + e;
    return out;
}

ps2::ConsoleOptions MainAt16() {
    ps2::ConsoleOptions opt;
    opt.main_priority = 16;
    return opt;
}

class Scheduler : public ::testing::Test {
protected:
    void SetUp() override {
        gLog.clear();
        gStates.clear();
        gFrameHooks = FrameHooks{};
        gSched.vsyncHandler = -1;  // every test runs a fresh console
        gSched.vblankCount = 0;
    }
    // Runs `body` on the main thread of a console with the scheduler installed.
    static int Run(const std::function<void()>& body, ps2::ConsoleOptions opt = MainAt16()) {
        return ps2::testing::RunOnEE(
            [&] {
                InstallVSync();
                body();
                RemoveVSync();
            },
            opt);
    }
};

// Tick results steer the state; each case is one state of two procs.
TEST_F(Scheduler, TickResultsSteerTheState) {
    struct Case {
        const char* name;
        std::vector<int> a, b;
        const char* log;
        uint32_t frames;
        const char* tickCounts;  // at destruction
    };
    const Case cases[] = {
        {"all idle: one frame, both destroyed", {2}, {2}, "A0 B0 A1 B1 A2 B2 A3 B3", 1, "A0B0"},
        {"one continues for two frames",
         {0, 0, 2},
         {2},
         "A0 B0 A1 B1 A2 B2 A1 B1 A2 B2 A1 B1 A2 B2 A3 B3",
         3,
         "A2B0"},
        {"removed at once, the other goes on", {1}, {0, 2}, "A0 B0 A1 B1 A2 A3 B2 B1 B2 B3", 2, "A0B1"},
        {"end request wins over a continue", {0}, {3}, "A0 B0 A1 B1 A2 B2 A3 B3", 1, "A1B0"},
        {"results 5 and -1 do nothing", {5}, {-1}, "A0 B0 A1 B1 A2 B2 A3 B3", 1, "A0B0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gLog.clear();
        gTickCounts.clear();
        uint32_t frames = 0, tickCount = 0;
        int result = -1;
        EXPECT_EQ(Run([&] {
                      Proc* a = AddProc(Scripted, Data('A', c.a).data());
                      AddProc(Scripted, Data('B', c.b).data());
                      ASSERT_NE(a, nullptr);
                      result = ProcScheduler();
                      frames = gSched.states[0].frameCounter;
                      tickCount = a->tickCount;
                  }),
                  0);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(Joined(), c.log);
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(gTickCounts, c.tickCounts);
        EXPECT_EQ(tickCount, 0u);  // the slot is freed when the state ends
    }
}

// Result 4 carries every other proc into the next state without a new
// init; the proc that asked is destroyed. A carried proc keeps its bit and
// goes on being carried until it asks to end a state itself.
TEST_F(Scheduler, CarriedProcsSkipInitAndKeepGoing) {
    EXPECT_EQ(Run([] {
                  AddProc(Scripted, Data('A', {4}).data());
                  AddProc(Scripted, Data('B', {0, 2, 3}).data());
                  CreateProc(Scripted, Data('C', {2}).data());
                  EXPECT_EQ(ProcScheduler(), 0);
                  EXPECT_EQ(gSched.cur, 2);
                  EXPECT_EQ(gSched.last, 2);
              }),
              0);
    // State 0: one frame. State 1: C (new) and B (carried into the first
    // free slot, no init) for one frame; B is carried again into a new
    // state 2, where it ends the state and is destroyed.
    EXPECT_EQ(Joined(),
              "A0 B0 A1 B1 A2 B2 A3 "
              "C0 C1 B1 C2 B2 C3 "
              "B1 B2 B3");
}

// A proc added during a tick of the running state starts at once and draws
// from the next frame on; one added to a later slot is ticked in the frame
// it was added.
TEST_F(Scheduler, ProcAddedDuringTickStartsAtOnce) {
    EXPECT_EQ(Run([] {
                  AddProc(Scripted, Data('A', {0, 2}, 0, 'N').data());
                  EXPECT_EQ(ProcScheduler(), 0);
              }),
              0);
    EXPECT_EQ(Joined(), "A0 A1 A2 N0 N2 A1 N1 A2 N2 A3 N3");
}

TEST_F(Scheduler, FullStateAndFullRing) {
    StdoutCapture log;
    EXPECT_EQ(Run([] {
                  for (int i = 0; i < kProcSlots; ++i)
                      EXPECT_NE(AddProc(Scripted, Data('A', {2}).data()), nullptr);
                  EXPECT_EQ(AddProc(Scripted, Data('X', {2}).data()), nullptr);
                  // 15 states wait beyond the running one; a 16th is refused.
                  for (int i = 1; i < kProcStates; ++i) {
                      Proc* p = CreateProc(Scripted, Data('S', {2}).data());
                      EXPECT_EQ(p, &gSched.states[i].procs[0]);
                  }
                  EXPECT_EQ(gSched.last, 15);
                  EXPECT_EQ(CreateProc(Scripted, Data('Z', {2}).data()), nullptr);
                  EXPECT_EQ(gSched.last, 15);
                  EXPECT_EQ(ProcScheduler(), 0);
                  EXPECT_EQ(gSched.cur, 15);
              }),
              0);
    log.Text();
    EXPECT_EQ(log.Count("Error: proc table full."), 1u);
    // No message reached the refused procs; every state ran once.
    EXPECT_EQ(Joined().find('X'), std::string::npos);
    EXPECT_EQ(Joined().find('Z'), std::string::npos);
    size_t starts = 0;
    for (const auto& e : gLog) starts += e == "S0";
    EXPECT_EQ(starts, 15u);
}

// Carrying into a state whose eight slots are taken halts the program.
TEST_F(Scheduler, CarryIntoFullStateIsFatal) {
    StdoutCapture log;
    ps2::ConsoleOptions opt = MainAt16();
    opt.time_limit = ps2::kEeCyclesPerSecond;
    bool returned = false;
    EXPECT_EQ(Run(
                  [&] {
                      AddProc(Scripted, Data('A', {4}).data());
                      AddProc(Scripted, Data('B', {0}).data());
                      ProcState* next =
                          CreateProc(Scripted, Data('C', {0}).data()) ? &gSched.states[1] : nullptr;
                      for (int i = 1; i < kProcSlots; ++i) AddProc(Scripted, Data('C', {0}).data(), next);
                      ProcScheduler();
                      returned = true;
                  },
                  opt),
              -1);
    EXPECT_FALSE(returned);
    EXPECT_TRUE(log.Has("Fatal: Unable to create proc; state is full."));
}

// The V-sync handler counts V-blanks, releases the main thread once per
// frame interval and flips the display for each released frame.
TEST_F(Scheduler, FramesFollowTheVSync) {
    static int flips;
    static std::vector<float> times;
    flips = 0;
    times.clear();
    gFrameHooks.flipDisplay = [] { ++flips; };
    auto timer = [](ProcState* st, Proc*, int m) -> int {
        if (m != kProcTick) return 0;
        times.push_back(GetTimeSeconds());
        return st->frameCounter < 4 ? 0 : 2;
    };
    EXPECT_EQ(Run([&] {
                  EXPECT_EQ(GetFrameInterval(), 1);
                  AddProc(timer);
                  ProcScheduler();
                  SetFrameInterval(3);
                  AddProc(timer);
                  ProcScheduler();
                  // No interval at all: a frame every V-blank.
                  SetFrameInterval(0);
                  AddProc(timer);
                  ProcScheduler();
                  SetFrameInterval(1);
                  EXPECT_EQ(gSched.vsyncMode, 2);
                  // While a movie owns the V-blank its routine runs instead of the flips.
                  gFrameHooks.movieVBlank = [] { flips += 1000; };
                  gSched.vsyncMode = 3;
                  ps2::testing::WaitVblank();
                  ps2::testing::WaitVblank();
                  gSched.vsyncMode = 2;
                  ps2::testing::WaitVblank();
              }),
              0);
    ASSERT_EQ(times.size(), 15u);
    EXPECT_EQ(flips, 2015);
    for (size_t i = 1; i < 5; ++i) EXPECT_NEAR(times[i] - times[i - 1], 1.0f / 60, 1e-4) << i;
    for (size_t i = 6; i < 10; ++i) EXPECT_NEAR(times[i] - times[i - 1], 3.0f / 60, 1e-4) << i;
    for (size_t i = 11; i < 15; ++i) EXPECT_NEAR(times[i] - times[i - 1], 1.0f / 60, 1e-4) << i;
    // Frames on a multiple of the interval only.
    EXPECT_EQ(uint64_t(times[9] * 60 + 0.5f) % 3, 0u);
}

TEST_F(Scheduler, ProgramClock) {
    gSched.vblankCount = 3600;
    EXPECT_EQ(GetTimeSeconds(), 60.0f);
    // The whole 64-bit count, top bit included.
    gSched.vblankCount = uint64_t(1) << 63;
    EXPECT_FLOAT_EQ(GetTimeSeconds(), 9.223372e18f / 60);
    gSched.vblankCount = 0;
}

// Fades: the alpha ramps from its start to its end over the given seconds;
// the completion gets the value with no state and no proc; a fade that
// ends its state destroys the procs that were not carried.
TEST_F(Scheduler, FadesRampAndComplete) {
    static std::vector<int> alphas;
    static std::vector<std::string> done;
    alphas.clear();
    done.clear();
    gFrameHooks.drawFade = [](uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        EXPECT_EQ(r + g + b, 0);
        alphas.push_back(a);
    };
    auto completion = [](ProcState* st, Proc* p, int v) -> int {
        done.push_back((st || p ? "bad " : "") + std::to_string(v));
        return 0;
    };
    EXPECT_EQ(Run([&] {
                  // A half-second fade-out that ends its state, beside a proc
                  // that would run for ever.
                  AddProc(Scripted, Data('A', {0}).data());
                  StartFade(0, 0, 0, 0, 0x80, true, completion, kFadeOutDone, 0.5f);
                  EXPECT_EQ(ProcScheduler(), 0);
                  // A fade-in without end flag: the state ends when it is done.
                  StartFade(0, 0, 0, 0x80, 0, false, completion, kFadeInDone, 0.25f);
                  EXPECT_EQ(ProcScheduler(), 0);
                  // No length: over at its first tick, with no ramp.
                  StartFade(0, 0, 0, 0, 0x80, false, nullptr, 0, 0.0f);
                  EXPECT_EQ(ProcScheduler(), 0);
              }),
              0);
    EXPECT_EQ(done, (std::vector<std::string>{"6", "5"}));
    EXPECT_EQ(gLog.back(), "A3");
    // Fade-out: starts transparent, rises by about 0x80 / 30 a frame.
    ASSERT_GE(alphas.size(), 31u + 16u);
    EXPECT_EQ(alphas[0], 0);
    for (size_t i = 1; i < 31; ++i) EXPECT_GE(alphas[i], alphas[i - 1]);
    EXPECT_GE(alphas[29], 0x78);
    // The fade-in starts opaque and falls.
    EXPECT_EQ(alphas[31], 0x80);
    EXPECT_LT(alphas[40], alphas[32]);
    EXPECT_EQ(alphas.back(), 0);
}

TEST_F(Scheduler, MovieProc) {
    ps2::testing::TempDisc disc;
    disc.Write("PORTAL/DATA/INTRO.PSS", "pss");
    ASSERT_TRUE(disc.Mount());
    SetDataPathRule(portaltest::DiscDataPath);
    static std::vector<std::string> played;
    played.clear();
    gFrameHooks.playMovie = [](const char* path, int mode) {
        played.push_back(std::string(path) + " " + std::to_string(mode) + " at " +
                         std::to_string(int(GetTimeSeconds() * 60)));
    };
    StdoutCapture log;
    int frames = 0;
    EXPECT_EQ(Run([&] {
                  AddProc(Scripted, Data('A', {2}).data());
                  ASSERT_NE(PlayMovieInNewState("data/intro.pss", false), nullptr);
                  ASSERT_NE(PlayMovieInNewState("data/missing.pss", true), nullptr);
                  EXPECT_EQ(ProcScheduler(), 0);
                  frames = int(GetTimeSeconds() * 60 + 0.5f);
                  // On a development station the player runs in its own V-blank mode.
                  gFrameHooks.devMode = 1;
                  ASSERT_NE(PlayMovieInNewState("data/intro.pss", true), nullptr);
                  EXPECT_EQ(ProcScheduler(), 0);
              }),
              0);
    SetDataPathRule(nullptr);
    log.Text();
    // The movie plays inside the init message; its state lasts one frame.
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].substr(0, played[0].find(" at")), "cdrom0:\\PORTAL\\DATA\\INTRO.PSS;1 0");
    EXPECT_EQ(played[1].substr(0, played[1].find(" at")), "cdrom0:\\PORTAL\\DATA\\INTRO.PSS;1 3");
    EXPECT_TRUE(log.Has("<cdrom0:\\PORTAL\\DATA\\MISSING.PSS;1> does not exist, skipping movie."));
    // Each movie state lasted one frame: A's state, then three movie states.
    EXPECT_EQ(gSched.cur, 3);
    EXPECT_GE(frames, 3);
    // The longest name fits; a longer one is cut.
    std::string name(60, 'm');
    EXPECT_EQ(Run([&] {
                  Proc* p = PlayMovieInNewState(name.c_str(), false);
                  ASSERT_NE(p, nullptr);
                  MovieData m;
                  std::memcpy(&m, p->data, sizeof m);
                  EXPECT_EQ(std::string(m.name), name.substr(0, kMovieNameMax));
              }),
              0);
}

TEST_F(Scheduler, FrameProfileHistory) {
    FrameProfile deflt(0), neg(-5);
    EXPECT_EQ(deflt.size(), 640);
    EXPECT_EQ(neg.size(), 640);
    FrameProfile p(3);
    EXPECT_EQ(p.record(-1), nullptr);
    EXPECT_EQ(p.record(3), nullptr);
    ASSERT_NE(p.record(2), nullptr);
    p.FrameStart();
    for (int i = 0; i < 5; ++i) p.Mark();
    // The memory figures are the allocator's own counts at the mark (zero
    // under valgrind, whose allocator keeps none).
    struct mallinfo2 mi = mallinfo2();
    EXPECT_EQ(p.record(0)->marks, 4u);  // a fifth mark overwrites the fourth
    EXPECT_EQ(p.record(0)->memoryUsed[3], uint32_t(mi.uordblks));
    EXPECT_EQ(p.record(0)->memoryFree[3], uint32_t(mi.fordblks));
    p.FrameStart();
    p.Mark();
    EXPECT_EQ(p.record(0)->marks, 1u);
    EXPECT_EQ(p.record(1)->marks, 4u);  // the older frame moved down
    p.FrameStart();
    p.FrameStart();
    EXPECT_EQ(p.record(2)->marks, 1u);  // the oldest is lost
}

}  // namespace

}  // namespace procs_test
