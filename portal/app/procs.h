// The frame scheduler. Everything the menu does per frame is a procedure: a
// callback with 52 bytes of private data in one of the 8 slots of a state.
// States form a ring of 16; the procedures of the current state get a draw
// and a tick message every frame until no tick keeps the state alive, then
// they are destroyed or carried into the next state and the scheduler moves
// on. Screens are sequenced by creating procedures in later states.
#pragma once
#include <cstdint>
#include <vector>

struct ProcState;
struct Proc;

// Returns a result that steers the state for the tick message, else ignored.
using ProcCallback = int (*)(ProcState* state, Proc* proc, int message);

enum ProcMessage : int {
    kProcInit = 0,     // once, when a proc that is not carried starts
    kProcDraw = 1,     // every frame, after the V-sync
    kProcTick = 2,     // every frame, after all draws
    kProcDestroy = 3,  // when the proc is removed
    kFadeInDone = 5,   // a fade's completion (state and proc null)
    kFadeOutDone = 6,
};

enum ProcTickResult : int {
    kTickContinue = 0,     // keeps the state alive
    kTickRemove = 1,       // the proc is destroyed at once
    kTickIdle = 2,         // stays, but does not keep the state alive
    kTickEndState = 3,     // clears its carried bit; the state ends after this frame
    kTickCarryOthers = 4,  // every other proc is carried; the state ends
};

constexpr uint32_t kProcCarried = 1;
constexpr int kProcDataSize = 52;
constexpr int kProcSlots = 8;
constexpr int kProcStates = 16;

struct Proc {
    ProcCallback callback;  // null: a free slot
    uint32_t tickCount;     // frames on which the tick returned 0
    uint32_t flags;         // kProcCarried
    alignas(8) uint8_t data[kProcDataSize];
};

struct ProcState {
    uint32_t frameCounter;
    Proc procs[kProcSlots];
};

struct Scheduler {
    ProcState states[kProcStates];
    int cur = 0;
    int last = 0;
    ProcState* running = nullptr;
    int mainThread = 0;
    volatile int vsyncMode = 0;  // 2 released, 1 main thread waiting, 3 movie
    int frameInterval = 1;
    volatile uint64_t vblankCount = 0;
    int vsyncHandler = -1;
};
extern Scheduler gSched;

// What the scheduler calls of the scene engine, the movie player and start-up.
struct FrameHooks {
    void (*flipDisplay)() = nullptr;  // swaps display and draw buffers
    // Selects (source - dest) x source alpha + dest blending and draws a
    // flat rectangle over the whole 640 x 448 screen.
    void (*drawFade)(uint8_t r, uint8_t g, uint8_t b, uint8_t a) = nullptr;
    // Plays a movie file to its end in a display mode.
    void (*playMovie)(const char* path, int mode) = nullptr;
    void (*movieVBlank)() = nullptr;  // the movie player's V-blank work
    int devMode = 0;                  // 1 on a development station
};
extern FrameHooks gFrameHooks;

// Clears the ring and installs the V-sync handler on the V-blank start.
void InstallVSync();
void RemoveVSync();

Proc* AddProc(ProcCallback callback, const void* data = nullptr, ProcState* state = nullptr);
Proc* CreateProc(ProcCallback callback, const void* data = nullptr);
int ProcScheduler();

float GetTimeSeconds();
void SetFrameInterval(int n);
int GetFrameInterval();

using FadeCompletion = int (*)(ProcState*, Proc*, int);
Proc* StartFade(uint8_t r, uint8_t g, uint8_t b, uint8_t fromAlpha, uint8_t toAlpha, bool endsState,
                FadeCompletion completion, int completionValue, float seconds, ProcState* state = nullptr);
Proc* PlayMovieInNewState(const char* name, bool keepInput);

// The procedures' private data (inside Proc::data).
struct FadeData {
    float start;
    float seconds;
    uint8_t r, g, b;
    uint8_t alpha;  // current; 0x80 is opaque
    uint8_t fromAlpha, toAlpha;
    uint8_t endsState;
    FadeCompletion completion;
    int32_t completionValue;
};
static_assert(sizeof(FadeData) <= kProcDataSize);
int FadeProc(ProcState* state, Proc* proc, int message);

constexpr int kMovieNameMax = 47;
struct MovieData {
    uint8_t keepInput;
    char name[kMovieNameMax + 1];
};
static_assert(sizeof(MovieData) <= kProcDataSize);
int MovieProc(ProcState* state, Proc* proc, int message);

// Development-mode history of frame timings, newest first.
class FrameProfile {
public:
    struct Record {
        uint32_t marks;
        uint32_t memoryUsed[4];
        uint32_t memoryFree[4];
        uint32_t cycles[4];
    };
    explicit FrameProfile(int records);  // 640 when 0 or less
    void FrameStart();
    void Mark();
    const Record* record(int i) const;  // null when out of range
    int size() const { return int(records_.size()); }

private:
    std::vector<Record> records_;
    uint32_t cycleBase_ = 0;
};
extern FrameProfile* gFrameProfile;
