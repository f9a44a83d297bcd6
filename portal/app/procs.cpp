/*
 * Drives the ring of states on the main thread, paced by a V-blank interrupt handler. InstallVSync
 * must come first, as it clears the ring; procs are then queued with AddProc and CreateProc, and
 * ProcScheduler runs until the last state ends. For a frame it sets vsyncMode to 1 and sleeps; the
 * handler flips the display, sets 2 and wakes it, and pads, draws and ticks follow. Fades and
 * movies are procs themselves and take their settings from the private data.
 */
#include "procs.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "controlpad.h"
#include "datapath.h"
#include "ps2/fileio.h"
#include "ps2/kernel.h"
#include "soundman.h"
#include "util.h"

Scheduler gSched;
FrameHooks gFrameHooks;
FrameProfile* gFrameProfile = nullptr;

namespace {

constexpr int kProcsMainPriority = 16;

int VSyncHandler(int) {
    Scheduler& s = gSched;
    s.vblankCount = s.vblankCount + 1;
    if (s.vsyncMode == 1) {
        // An interval below 1 would divide by zero here: such a frame waits
        // for the next V-blank, as interval 1 does.
        uint64_t interval = s.frameInterval > 1 ? uint64_t(s.frameInterval) : 1;
        // The test is on the absolute count: with an interval of 2, a frame ready after count 5
        // flips at 6, and one ready after 6 waits until 8.
        if (s.vblankCount % interval == 0) {
            if (gFrameHooks.flipDisplay) gFrameHooks.flipDisplay();
            s.vsyncMode = 2;
            iWakeupThread(s.mainThread);
        }
    } else if (s.vsyncMode == 3) {
        if (gFrameHooks.movieVBlank) gFrameHooks.movieVBlank();
    }
    EIntr();
    return 0;
}

void FreeSlot(Proc& p) {
    p.callback = nullptr;
    p.tickCount = 0;
    p.flags = 0;
    std::memset(p.data, 0, sizeof p.data);
}

Proc* FirstFree(ProcState& st) {
    for (Proc& p : st.procs)
        if (!p.callback) return &p;
    return nullptr;
}

[[noreturn]] void Halt() {
    for (;;) SleepThread();
}

}  // namespace

void InstallVSync() {
    Scheduler& s = gSched;
    s.cur = s.last = 0;
    s.running = nullptr;
    for (ProcState& st : s.states) {
        st.frameCounter = 0;
        for (Proc& p : st.procs) FreeSlot(p);
    }
    // A second call clears the ring again but keeps the handler already installed.
    if (s.vsyncHandler < 0) s.vsyncHandler = AddIntcHandler(INTC_VBLANK_S, VSyncHandler, 0);
    EnableIntc(INTC_VBLANK_S);
    s.vsyncMode = 2;
}

void RemoveVSync() {
    Scheduler& s = gSched;
    if (s.vsyncHandler >= 0) RemoveIntcHandler(INTC_VBLANK_S, s.vsyncHandler);
    s.vsyncHandler = -1;
}

Proc* AddProc(ProcCallback callback, const void* data, ProcState* state) {
    Scheduler& s = gSched;
    // The default is the newest state, not the running one, so a proc added after CreateProc joins
    // the state that call made.
    if (!state) state = &s.states[s.last];
    Proc* p = FirstFree(*state);
    if (!p) return nullptr;
    p->callback = callback;
    // The source must hold all 52 bytes, even for a smaller struct.
    if (data) std::memcpy(p->data, data, kProcDataSize);
    p->tickCount = 0;
    p->flags = 0;
    // The init pass of a running state is over, so a newcomer gets its init here; in a waiting
    // state the scheduler sends it on entry.
    if (state == s.running) callback(state, p, kProcInit);
    return p;
}

Proc* CreateProc(ProcCallback callback, const void* data) {
    Scheduler& s = gSched;
    // One state is current, so up to 15 can wait: with cur 3 and last 2 the next would be 3 again
    // and is refused.
    int next = (s.last + 1) % kProcStates;
    if (next == s.cur) {
        printf("Error: proc table full.\n");
        return nullptr;
    }
    s.last = next;
    return AddProc(callback, data, &s.states[next]);
}

int ProcScheduler() {
    Scheduler& s = gSched;
    if (gFrameProfile) gFrameProfile->FrameStart();
    s.mainThread = GetThreadId();
    for (;;) {
        ProcState& st = s.states[s.cur];
        st.frameCounter = 0;
        for (Proc& p : st.procs)
            if (p.callback && !(p.flags & kProcCarried)) p.callback(&st, &p, kProcInit);

        int endState;
        do {
            s.running = &st;
            // 1 means nothing keeps the state alive, 0 that a proc does, 2 that it must end. A 2
            // replaces a 0, and a later kTickContinue leaves it alone, so the order of the slots
            // does not matter.
            endState = 1;
            if (gFrameProfile) gFrameProfile->Mark();
            s.vsyncMode = 1;
            while (s.vsyncMode != 2) SleepThread();
            ControlPad::UpdatePads();
            if (gFrameProfile) gFrameProfile->FrameStart();
            // Gives a turn to threads of the same priority, such as the picture loader, which runs
            // at 16 too.
            RotateThreadReadyQueue(kProcsMainPriority);
            for (Proc& p : st.procs)
                if (p.callback) p.callback(&st, &p, kProcDraw);
            // A proc added during a tick is ticked in this same frame, undrawn, if its slot comes
            // later; in an earlier slot it waits for the next frame.
            for (Proc& p : st.procs) {
                if (!p.callback) continue;
                switch (p.callback(&st, &p, kProcTick)) {
                case kTickContinue:
                    ++p.tickCount;
                    if (endState == 1) endState = 0;
                    break;
                case kTickRemove:
                    p.callback(&st, &p, kProcDestroy);
                    FreeSlot(p);
                    break;
                case kTickEndState:
                    p.flags &= ~kProcCarried;
                    endState = 2;
                    break;
                case kTickCarryOthers:
                    for (Proc& o : st.procs)
                        if (o.callback) o.flags |= kProcCarried;
                    p.flags &= ~kProcCarried;
                    endState = 2;
                    break;
                default: break;
                }
                RotateThreadReadyQueue(kProcsMainPriority);
            }
            ++st.frameCounter;
        } while (endState == 0);

        s.running = nullptr;
        for (Proc& p : st.procs) {
            if (!p.callback) continue;
            // The copy keeps its carried bit, so the proc skips init in the next state and is
            // carried on again at that one's end, until its own tick clears the bit or removes it.
            // If no state waits, one is opened for it.
            if (p.flags & kProcCarried) {
                if (s.cur == s.last) s.last = (s.last + 1) % kProcStates;
                Proc* to = FirstFree(s.states[(s.cur + 1) % kProcStates]);
                if (!to) {
                    printf("Fatal: Unable to create proc; state is full.\n");
                    Halt();
                }
                *to = p;
            } else {
                p.callback(&st, &p, kProcDestroy);
            }
            FreeSlot(p);
        }
        if (s.cur == s.last) return 0;
        s.cur = (s.cur + 1) % kProcStates;
    }
}

// Counts 60 V-blanks to the second whatever the frame interval: 90 give 1.5.
float GetTimeSeconds() { return float(gSched.vblankCount) / 60.0f; }
void SetFrameInterval(int n) { gSched.frameInterval = n; }
int GetFrameInterval() { return gSched.frameInterval; }

// ---- fades

int FadeProc(ProcState*, Proc* proc, int message) {
    FadeData f;
    std::memcpy(&f, proc->data, sizeof f);
    switch (message) {
    case kProcInit:
        f.start = GetTimeSeconds();
        f.alpha = f.fromAlpha;
        break;
    case kProcDraw:
        if (gFrameHooks.drawFade) gFrameHooks.drawFade(f.r, f.g, f.b, f.alpha);
        return 0;
    case kProcTick: {
        float now = GetTimeSeconds();
        float end = f.start + f.seconds;
        // A fade of no length is over at its first tick (the ramp has no range).
        if (now > end || f.seconds <= 0.0f) return f.endsState ? kTickEndState : kTickRemove;
        // With start 10 and seconds 0.5, a tick at 10.5 still ramps; the first one after it ends
        // the fade.
        f.alpha = uint8_t(int(Remap(float(f.fromAlpha), float(f.toAlpha), now, f.start, end)));
        break;
    }
    case kProcDestroy:
        // Called whenever the fade is destroyed, also when another proc ends the state before the
        // ramp is through.
        if (f.completion) f.completion(nullptr, nullptr, f.completionValue);
        return 0;
    default: return 0;
    }
    std::memcpy(proc->data, &f, sizeof f);
    return 0;
}

// Returns null when the state has no free slot; the completion is then never called.
Proc* StartFade(uint8_t r, uint8_t g, uint8_t b, uint8_t fromAlpha, uint8_t toAlpha, bool endsState,
                FadeCompletion completion, int completionValue, float seconds, ProcState* state) {
    alignas(8) uint8_t data[kProcDataSize] = {};
    FadeData f{};
    f.seconds = seconds;
    f.r = r;
    f.g = g;
    f.b = b;
    f.alpha = fromAlpha;
    f.fromAlpha = fromAlpha;
    f.toAlpha = toAlpha;
    f.endsState = endsState ? 1 : 0;
    f.completion = completion;
    f.completionValue = completionValue;
    std::memcpy(data, &f, sizeof f);
    return AddProc(FadeProc, data, state);
}

// ---- movies

int MovieProc(ProcState*, Proc* proc, int message) {
    MovieData m;
    std::memcpy(&m, proc->data, sizeof m);
    m.name[kMovieNameMax] = 0;
    // The movie plays inside the init message, so no frame runs until it ends; the first tick then
    // resumes the music and removes the proc, even if the file was missing.
    if (message == kProcInit) {
        if (gSoundMan) gSoundMan->PauseMusic();
        const char* path = DataPath(m.name);
        int fd = sceOpen(path, SCE_RDONLY);
        if (fd < 0) {
            printf("<%s> does not exist, skipping movie.\n", path);
        } else {
            sceClose(fd);
            ControlPad* pad = gPad0;
            // Kept so that the pad's lock can be put back after the movie: down to 0 first, then
            // up to this level.
            int level = pad ? pad->LockLevel() : 0;
            if (pad) {
                pad->LowerLock(0);
                if (!m.keepInput) pad->RaiseLock(1);
            }
            if (gFrameHooks.playMovie) gFrameHooks.playMovie(path, gFrameHooks.devMode ? 3 : 0);
            if (pad) {
                pad->LowerLock(0);
                pad->RaiseLock(level);
            }
        }
        return 0;
    }
    if (message == kProcTick) {
        if (gSoundMan) gSoundMan->ResumeMusic();
        return kTickRemove;
    }
    return 0;
}

Proc* PlayMovieInNewState(const char* name, bool keepInput) {
    alignas(8) uint8_t data[kProcDataSize] = {};
    MovieData m{};
    m.keepInput = keepInput ? 1 : 0;
    std::strncpy(m.name, name, kMovieNameMax);
    std::memcpy(data, &m, sizeof m);
    return CreateProc(MovieProc, data);
}

// ---- frame profile

FrameProfile::FrameProfile(int records) : records_(size_t(records > 0 ? records : 640), Record{}) {}

void FrameProfile::FrameStart() {
    // Shifts the history by one, A B C becoming A A B, and reuses the front record. The
    // constructor makes at least one record, so end() - 1 is valid.
    std::move_backward(records_.begin(), records_.end() - 1, records_.end());
    records_[0].marks = 0;
    cycleBase_ = GetCop0Count();
}

void FrameProfile::Mark() {
    Record& r = records_[0];
    // Four marks fit; a fifth or later one overwrites the last.
    uint32_t i = std::min<uint32_t>(r.marks, 3);
    struct mallinfo2 mi = mallinfo2();
    r.memoryUsed[i] = uint32_t(mi.uordblks);
    r.memoryFree[i] = uint32_t(mi.fordblks);
    // Unsigned subtraction stays right if the counter wraps once after FrameStart.
    r.cycles[i] = GetCop0Count() - cycleBase_;
    r.marks = std::min<uint32_t>(r.marks + 1, 4);
}

const FrameProfile::Record* FrameProfile::record(int i) const {
    return i >= 0 && i < size() ? &records_[size_t(i)] : nullptr;
}
