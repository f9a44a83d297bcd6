// Cooperative coroutines for the AI scripts: a fixed table of contexts, 0
// the main game thread and 1 to N-1 coroutines, each on a stack of its own
// made once at start-up. A coroutine runs only when the main thread hands
// over to it and gives control back only by yielding, sleeping or ending;
// nothing is pre-empted and nothing is allocated after start-up. Every
// failure is fatal.
//
// Owners (a soldier, the helicopter) keep the id a start returns in an id
// variable of their own, -1 while they hold no coroutine, and resume it once
// a frame with DsThreadRunIfDue. A killed coroutine never runs again and
// its stack is dropped without unwinding: script frames own no resources.
// Main game thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// The two words a coroutine is started with. The entry function gets a
// pointer to one shared record, valid until the next start: it copies what
// it needs before it first gives up the processor.
struct DsThreadArgs {
    void* first;
    void* second;
};

using DsThreadEntry = void (*)(DsThreadArgs* args);

// The game's configuration: 12 contexts with 16,384-byte script stacks.
constexpr int32_t kDsThreadCount = 12;
constexpr int32_t kDsThreadStackBytes = 16384;

// Makes the table of `count` contexts and their stacks; `count` on success,
// 0 when the memory cannot be had (every start then returns -1).
int32_t DsThreadInit(int32_t count, int32_t stackBytes);
// DsThreadInit with the game's configuration; once, at game start.
int32_t DsThreadInitForLevel();
// Starts `entry` on a free context and runs it until it first gives up the
// processor; its id, or -1 when no context is free.
int32_t DsThreadStart(DsThreadEntry entry, void* first, void* second);
// Suspends the caller and resumes the live context `id`.
void DsThreadSwitch(int32_t id);
// Coroutine only: back to the main thread until the owner's next resume.
void DsThreadYield();
// Coroutine only: back to the main thread for at least `seconds`.
void DsThreadSleep(float seconds);
// Ends the calling coroutine: it yields once, and at its next resume frees
// its context and sets `*id` (which must hold its id) to -1.
[[noreturn]] void DsThreadExit(int32_t* id);
[[noreturn]] void DsThreadEnd(int32_t* id);
// Ends the coroutine `*id` names (the caller itself, or a suspended one,
// freed at once) and sets `*id` to -1; nothing for 0. A negative id or a
// context that is not in use is fatal.
void DsThreadKill(int32_t* id);
// Resumes the coroutine when its sleep has run out, else counts it down by
// the frame time.
void DsThreadRunIfDue(int32_t id, float frameSeconds);
// Level end: every coroutine is dropped and its context freed (nothing
// while there is no table).
void DsThreadReset();
// Gives the table and the stacks back (the end of the game). Main thread
// only; a later DsThreadInit starts afresh.
void DsThreadRelease();

int32_t DsThreadCurrent();
bool DsThreadInCoroutine();
// True for 0 and for a context in use (running, suspended or ending).
bool DsThreadIsLive(int32_t id);
bool DsThreadNoneFree();
// At most one context is free.
bool DsThreadFewFree();
// Bytes of stack the running coroutine has left (the main thread: the
// host's own stack, reported as unlimited).
size_t DsThreadStackLeft();
