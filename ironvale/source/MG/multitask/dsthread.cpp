// The cooperative coroutines of the AI scripts over the host's user
// contexts. Each coroutine stack is mapped once, with an inaccessible guard
// page below it, so an overflow stops the program at once rather than
// running into the next stack; the switch itself also checks the stack
// position against the context's limit. The switches are announced to
// AddressSanitizer and valgrind, which otherwise take a jump to another
// stack for stack corruption.
#include "multitask/dsthread.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "base/align.h"
#include "error/fatalerror.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DSTHREAD_ASAN 1
#endif
#endif
#if !defined(DSTHREAD_ASAN) && defined(__SANITIZE_ADDRESS__)
#define DSTHREAD_ASAN 1
#endif
#ifdef DSTHREAD_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define DSTHREAD_VALGRIND 1
#endif

namespace dsthread {

constexpr const char* kThreadFile = "dsthread";

// The host's scripts need more stack than the console's: compiled without
// the console's register windows' economy, and with sanitizer redzones.
// A coroutine stack is at least this large whatever the configuration asks.
constexpr size_t kHostMinStackBytes = 256 * 1024;

struct DsThreadContext {
    // Free: the next free record, -1 at the end of the list. In use: -1.
    int32_t link = -1;
    // In use (running, suspended or ending). Kept apart from `link`, whose
    // -1 also ends the free list, so that a stale id naming a free record
    // is never taken for a live coroutine.
    bool live = false;
    float sleepTime = 0;
    // Lowest address the context's stack may use (0: not checked).
    uintptr_t stackLimit = 0;
    // The stack: [stackBase, stackBase + stackSize).
    char* stackBase = nullptr;
    size_t stackSize = 0;
    ucontext_t resumeContext{};
    unsigned valgrindStack = 0;
#ifdef DSTHREAD_ASAN
    // The sanitizer's fake-stack handle of this context while it is
    // switched out.
    void* fakeStack = nullptr;
#endif
};

struct DsThreadModule {
    DsThreadContext* table = nullptr;
    int32_t count = 0;
    int32_t current = 0;
    int32_t freeHead = 0;
    // The mapping that holds every coroutine stack and its guard page.
    char* stacks = nullptr;
    size_t stacksBytes = 0;
    // The context the last switch left (the sanitizer learns the main
    // stack from the first switch away from it).
    int32_t switchedFrom = 0;
    DsThreadEntry pendingEntry = nullptr;
    DsThreadArgs pendingArgs{nullptr, nullptr};
#ifdef DSTHREAD_ASAN
    // The main thread's stack as the sanitizer reported it at the first
    // switch back to it.
    const void* mainStackBottom = nullptr;
    size_t mainStackSize = 0;
#endif
};

DsThreadModule threads;

uintptr_t StackPosition() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

// Before leaving context `from` for context `to`. `from` is gone for good
// when `dying`.
void AnnounceSwitch([[maybe_unused]] int32_t from, [[maybe_unused]] int32_t to, [[maybe_unused]] bool dying) {
#ifdef DSTHREAD_ASAN
    const DsThreadContext& t = threads.table[to];
    const void* bottom = to == 0 ? threads.mainStackBottom : t.stackBase;
    const size_t size = to == 0 ? threads.mainStackSize : t.stackSize;
    __sanitizer_start_switch_fiber(dying ? nullptr : &threads.table[from].fakeStack, bottom, size);
#endif
}

// Once back on context `self`.
void AnnounceArrival([[maybe_unused]] int32_t self) {
#ifdef DSTHREAD_ASAN
    const void* oldBottom = nullptr;
    size_t oldSize = 0;
    __sanitizer_finish_switch_fiber(threads.table[self].fakeStack, &oldBottom, &oldSize);
    // Coming from the main thread: what it told is the main stack.
    if (self != 0 && threads.switchedFrom == 0 && !threads.mainStackBottom) {
        threads.mainStackBottom = oldBottom;
        threads.mainStackSize = oldSize;
    }
#endif
}

[[noreturn]] void DsThreadLaunch();

void CheckStack(int line) {
    if (!threads.table) return;
    const DsThreadContext& t = threads.table[threads.current];
    if (t.stackLimit && StackPosition() <= t.stackLimit) FatalError(kThreadFile, line, "thread Stack blown");
}

// Saves the running context and resumes `target`'s saved one; returns when
// something resumes the caller.
void SwapTo(int32_t target) {
    const int32_t self = threads.current;
    threads.current = target;
    threads.switchedFrom = self;
    AnnounceSwitch(self, target, false);
    swapcontext(&threads.table[self].resumeContext, &threads.table[target].resumeContext);
    AnnounceArrival(self);
}

void PushFree(int32_t id) {
    DsThreadContext& t = threads.table[id];
    t.live = false;
    t.link = threads.freeHead;
    threads.freeHead = id;
}

void LinkAllFree() {
    for (int32_t k = 1; k < threads.count; ++k) {
        threads.table[k].link = k + 1 < threads.count ? k + 1 : -1;
        threads.table[k].live = false;
    }
    threads.freeHead = threads.count > 1 ? 1 : -1;
}

// The first code a started coroutine runs, at the top of its stack.
[[noreturn]] void DsThreadLaunch() {
    AnnounceArrival(threads.current);
    int32_t self = threads.current;
    threads.pendingEntry(&threads.pendingArgs);
    // The entry returned: the coroutine ends as DsThreadEnd would end it,
    // with its own id in place of its owner's variable.
    DsThreadExit(&self);
}

}  // namespace dsthread

int32_t DsThreadInit(int32_t count, int32_t stackBytes) {
    if (dsthread::threads.table) FatalError(dsthread::kThreadFile, __LINE__, "Inited threads twice");
    if (count < 2) FatalError(dsthread::kThreadFile, __LINE__, "wrong N passed in");
    auto* table = new (std::nothrow) dsthread::DsThreadContext[size_t(count)];
    if (!table) return 0;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t stack =
        AlignUp(std::max(size_t(stackBytes > 0 ? stackBytes : 0), dsthread::kHostMinStackBytes), page);
    // Below each stack a guard page.
    const size_t bytes = size_t(count - 1) * (stack + page);
    void* region =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) {
        delete[] table;
        return 0;
    }
    dsthread::threads.stacks = static_cast<char*>(region);
    dsthread::threads.stacksBytes = bytes;
    for (int32_t k = 1; k < count; ++k) {
        char* guard = dsthread::threads.stacks + size_t(k - 1) * (stack + page);
        mprotect(guard, page, PROT_NONE);
        dsthread::DsThreadContext& t = table[k];
        t.stackBase = guard + page;
        t.stackSize = stack;
        t.stackLimit = reinterpret_cast<uintptr_t>(t.stackBase);
#ifdef DSTHREAD_VALGRIND
        t.valgrindStack = VALGRIND_STACK_REGISTER(t.stackBase, t.stackBase + t.stackSize);
#endif
    }
    dsthread::threads.table = table;
    dsthread::threads.count = count;
    dsthread::threads.current = 0;
    table[0].link = -1;
    table[0].live = true;
    dsthread::LinkAllFree();
    return count;
}

int32_t DsThreadInitForLevel() { return DsThreadInit(kDsThreadCount, kDsThreadStackBytes); }

void DsThreadRelease() {
    if (!dsthread::threads.table) return;
    if (dsthread::threads.current != 0)
        FatalError(dsthread::kThreadFile, __LINE__, "Must be in main thread to do this");
#ifdef DSTHREAD_VALGRIND
    for (int32_t k = 1; k < dsthread::threads.count; ++k)
        VALGRIND_STACK_DEREGISTER(dsthread::threads.table[k].valgrindStack);
#endif
#ifdef DSTHREAD_ASAN
    // Whatever the dropped coroutines left poisoned goes with the mapping.
    ASAN_UNPOISON_MEMORY_REGION(dsthread::threads.stacks, dsthread::threads.stacksBytes);
#endif
    munmap(dsthread::threads.stacks, dsthread::threads.stacksBytes);
    delete[] dsthread::threads.table;
    dsthread::threads = dsthread::DsThreadModule{};
}

int32_t DsThreadStart(DsThreadEntry entry, void* first, void* second) {
    if (!entry) FatalError(dsthread::kThreadFile, __LINE__, "Passing void pointer");
    if (dsthread::threads.freeHead <= 0) return -1;
    const int32_t id = dsthread::threads.freeHead;
    dsthread::DsThreadContext& t = dsthread::threads.table[id];
    if (t.link == id) FatalError(dsthread::kThreadFile, __LINE__, "Err");
    dsthread::threads.freeHead = t.link;
    t.link = -1;
    t.live = true;
    t.sleepTime = 0;
    dsthread::threads.pendingEntry = entry;
    dsthread::threads.pendingArgs = {first, second};
#ifdef DSTHREAD_ASAN
    // A dropped coroutine's frames may have left their redzones poisoned.
    ASAN_UNPOISON_MEMORY_REGION(t.stackBase, t.stackSize);
    t.fakeStack = nullptr;
#endif
    getcontext(&t.resumeContext);
    t.resumeContext.uc_stack.ss_sp = t.stackBase;
    t.resumeContext.uc_stack.ss_size = t.stackSize;
    t.resumeContext.uc_link = nullptr;
    makecontext(&t.resumeContext, dsthread::DsThreadLaunch, 0);
    dsthread::SwapTo(id);
    return id;
}

void DsThreadSwitch(int32_t id) {
    dsthread::CheckStack(__LINE__);
    if (id < 0 || id >= dsthread::threads.count)
        FatalError(dsthread::kThreadFile, __LINE__, "Id out of bounds");
    if ((id != 0 && !dsthread::threads.table[id].live) || id == dsthread::threads.current)
        FatalError(dsthread::kThreadFile, __LINE__, "Jump to dead thread");
    dsthread::SwapTo(id);
}

void DsThreadYield() {
    if (dsthread::threads.current <= 0)
        FatalError(dsthread::kThreadFile, __LINE__, "Can't sleep the main thread!");
    DsThreadSwitch(0);
}

void DsThreadSleep(float seconds) {
    if (dsthread::threads.current <= 0)
        FatalError(dsthread::kThreadFile, __LINE__, "Can't sleep the main thread!");
    dsthread::threads.table[dsthread::threads.current].sleepTime = seconds;
    DsThreadSwitch(0);
}

void DsThreadExit(int32_t* id) {
    dsthread::CheckStack(__LINE__);
    DsThreadYield();
    const int32_t self = dsthread::threads.current;
    if (self <= 0 || *id != self) FatalError(dsthread::kThreadFile, __LINE__, "Err");
    dsthread::PushFree(self);
    dsthread::threads.current = 0;
    dsthread::threads.switchedFrom = self;
    *id = -1;
    dsthread::AnnounceSwitch(self, 0, true);
    setcontext(&dsthread::threads.table[0].resumeContext);
    std::abort();  // setcontext returns only when it fails
}

void DsThreadEnd(int32_t* id) { DsThreadExit(id); }

void DsThreadKill(int32_t* id) {
    const int32_t target = *id;
    if (target == 0) return;
    if (target == dsthread::threads.current) DsThreadEnd(id);
    // A context that is already free (a second kill of the same id, or an
    // id left over from before a reset) would link the free list into a
    // loop: refused like the head of the list.
    if (target < 0 || target >= dsthread::threads.count || target == dsthread::threads.freeHead ||
        !dsthread::threads.table[target].live)
        FatalError(dsthread::kThreadFile, __LINE__, "Err");
    dsthread::PushFree(target);
    *id = -1;
}

void DsThreadRunIfDue(int32_t id, float frameSeconds) {
    if (!dsthread::threads.table || id < 0 || id >= dsthread::threads.count ||
        !dsthread::threads.table[id].live) {
        DsThreadSwitch(id);  // refused there
        return;
    }
    dsthread::DsThreadContext& t = dsthread::threads.table[id];
    if (t.sleepTime <= 0) {
        DsThreadSwitch(id);
        return;
    }
    t.sleepTime -= frameSeconds;
}

void DsThreadReset() {
    // No table (the game is not open, or closed already): nothing to free.
    if (!dsthread::threads.table) return;
    dsthread::LinkAllFree();
}

int32_t DsThreadCurrent() { return dsthread::threads.current; }

bool DsThreadInCoroutine() { return dsthread::threads.current != 0; }

bool DsThreadIsLive(int32_t id) {
    if (id == 0) return true;
    return id > 0 && id < dsthread::threads.count && dsthread::threads.table[id].live;
}

bool DsThreadNoneFree() { return dsthread::threads.freeHead < 0; }

bool DsThreadFewFree() {
    if (dsthread::threads.freeHead <= 0) return true;
    return dsthread::threads.table[dsthread::threads.freeHead].link < 0;
}

size_t DsThreadStackLeft() {
    if (!dsthread::threads.table) return SIZE_MAX;
    const dsthread::DsThreadContext& t = dsthread::threads.table[dsthread::threads.current];
    if (!t.stackLimit) return SIZE_MAX;
    const uintptr_t at = dsthread::StackPosition();
    return at > t.stackLimit ? size_t(at - t.stackLimit) : 0;
}
