/*
 * Runs full-screen pictures as procs whose steps hang on gStatus. The init message looks the
 * archive item up and starts the loader thread, which waits for kLoading, fills gBuffer and sets
 * kLoaded. A tick that sees this starts the fade-in and sets kShown, and from then on draw
 * messages show the buffer. Leaving puts a fade-out into the running state, then the next proc and
 * its fade-in into a new one. Status, buffer, thread and picture name are module globals, so two
 * screens must not run at once.
 */
#include "pictures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boot.h"
#include "controlpad.h"
#include "dataglob.h"
#include "gsdraw.h"
#include "menulinks.h"
#include "ps2/kernel.h"

namespace {

constexpr int kLoaderStack = 8 * 1024;
constexpr int kLoaderPriority = 16;
constexpr uint8_t kOpaque = 0x80;
constexpr const char* kHypeItem = "brakkahype";

// The state one screen at a time keeps.
volatile int gStatus = kNoPicture;
float gStart = 0;  // page start (controls), start (picture and hype)
int gPage = 0;
uint8_t* gBuffer = nullptr;
Thread* gLoader = nullptr;
char gPicture[64] = {};

void LoaderMain(void*) {
    for (;;) {
        while (gStatus != kLoading) {
            // Yields to threads of the same priority; a bare spin could hold up the main thread,
            // which has to set kLoading.
            RotateThreadReadyQueue(kLoaderPriority);
            SpinWait();
        }
        LoadBackgroundImage(gPicture, gBuffer);
        // Set after the load has returned, so a tick that sees kLoaded finds the whole picture in
        // the buffer.
        gStatus = kLoaded;
    }
}

bool ItemExists(const char* name) { return dgFindItem(name) >= 0; }

// At most 16 bytes of the name; the field is zeroed beforehand.
void CopyName(char (&dst)[kScreenNameSize], const char* src) {
    // A name of 16 characters fills the field and leaves no NUL, so readers must print it with a
    // precision of kScreenNameSize.
    std::memcpy(dst, src, strnlen(src, kScreenNameSize));
}

void StartLoader() {
    if (!gBuffer) gBuffer = static_cast<uint8_t*>(malloc(kBackgroundBytes));
    delete gLoader;
    gLoader = new Thread(LoaderMain, kLoaderStack, kLoaderPriority);
}

void StopLoader() {
    // The thread goes before the buffer, because it writes there.
    delete gLoader;
    gLoader = nullptr;
    free(gBuffer);
    gBuffer = nullptr;
}

// The lock goes up to 1 for loads and fades and comes down to 0 on kFadeInDone; Pressed asks at
// level 0.
void Raise() {
    if (gPad0) gPad0->RaiseLock(1);
}
void Lower() {
    if (gPad0) gPad0->LowerLock(0);
}
bool Pressed(uint16_t mask) { return PadPressed(mask, 0); }
void Sfx(int n) {
    if (n >= 0) PlayMenuSfx(n);
}

// Without a state argument StartFade adds to the newest state of the ring. A fade-in for the next
// screen must therefore follow its CreateProc, and this screen's fade-out must precede it, or the
// fade lands in the wrong state.
void FadeIn(float seconds, FadeCompletion done, int value) {
    StartFade(0, 0, 0, kOpaque, 0, false, done, value, seconds);
}
void FadeOut(float seconds, bool endsState, FadeCompletion done, int value) {
    StartFade(0, 0, 0, 0, kOpaque, endsState, done, value, seconds);
}

// The page's item: "<name>_control<page>", the name taken as 16 bytes at most.
void PageName(char* out, size_t size, const char* name, int page) {
    // "demo" with page 2 gives "demo_control2". The longest result, 16 + 8 + 11 characters, fits
    // the 64-byte buffers.
    snprintf(out, size, "%.*s_control%d", kScreenNameSize, name, page);
}

// Creates the screen's proc in a new state with its data.
template <typename T>
Proc* StartScreen(ProcCallback screen, const T& d) {
    // AddProc copies kProcDataSize bytes whatever the struct's size, so a full zeroed block is
    // needed.
    alignas(8) uint8_t data[kProcDataSize] = {};
    std::memcpy(data, &d, sizeof d);
    return CreateProc(screen, data);
}

template <typename T>
T DataOf(const Proc* proc) {
    T d;
    std::memcpy(&d, proc->data, sizeof d);
    return d;
}

}  // namespace

int ScreenStatusNow() { return gStatus; }
int ControlsPage() { return gPage; }
const char* ScreenPicture() { return gPicture; }

// ---- controls screen ----------------------------------------------------------

Proc* StartControlsScreen(const char* name, float pageSeconds, float fadeSeconds, int pageSfx, int exitSfx,
                          ProcCallback cancelProc, ProcCallback acceptProc, ProcCallback noPagesProc) {
    ControlsData d{};
    CopyName(d.name, name);
    d.pageSeconds = pageSeconds;
    d.fadeSeconds = fadeSeconds;
    d.cancelProc = cancelProc;
    d.acceptProc = acceptProc;
    d.noPagesProc = noPagesProc;
    // With 8-byte pointers the struct takes 16 + 8 + 24 + 4 = 52 bytes, all of kProcDataSize,
    // which leaves 16 bits for each sound number.
    d.pageSfx = int16_t(pageSfx);
    d.exitSfx = int16_t(exitSfx);
    return StartScreen(ControlsProc, d);
}

// Fade completions call this with a null proc, so the data is read inside the init and tick cases
// and not ahead of the switch.
int ControlsProc(ProcState*, Proc* proc, int message) {
    switch (message) {
    case kProcInit: {
        const ControlsData d = DataOf<ControlsData>(proc);
        gPage = 0;
        PageName(gPicture, sizeof gPicture, d.name, 0);
        if (!ItemExists(gPicture)) {
            gStatus = kNoPicture;
            return 0;
        }
        gStatus = kLoading;
        Raise();
        gStart = GetTimeSeconds();
        StartLoader();
        return 0;
    }
    case kProcDraw:
        if (gStatus == kShown) DrawBackground(gBuffer);
        return 0;
    case kProcTick: {
        const ControlsData d = DataOf<ControlsData>(proc);
        if (gStatus == kNoPicture) {
            Raise();
            ProcCallback next = d.noPagesProc ? d.noPagesProc : d.acceptProc;
            if (next) {
                CreateProc(next);
                FadeIn(d.fadeSeconds, next, kFadeInDone);
            }
            return kTickRemove;
        }
        if (gStatus == kLoaded) {
            FadeIn(d.fadeSeconds, ControlsProc, kFadeInDone);
            gStatus = kShown;
        }
        const float now = GetTimeSeconds();
        const bool right = Pressed(ControlPad::kRight);
        if (right || Pressed(ControlPad::kLeft)) {
            // The sound and the restarted time-out come even when there is no such page, as with
            // Left on page 0.
            Sfx(d.pageSfx);
            gStart = now;
            const int page = gPage + (right ? 1 : -1);
            char item[64];
            PageName(item, sizeof item, d.name, page);
            // There is no page count: the pages end at the first number without an item.
            if (page >= 0 && ItemExists(item)) {
                gPage = page;
                // The name is in place before the fade-out's completion sets kLoading, which makes
                // the loader read gPicture.
                std::memcpy(gPicture, item, sizeof gPicture);
                Raise();
                FadeOut(d.fadeSeconds, false, ControlsProc, kFadeOutDone);
            }
        } else if (Pressed(ControlPad::kTriangle) || now - gStart > d.pageSeconds) {
            Sfx(d.exitSfx);
            // The status stays kShown while leaving, so without this reset the time-out would fire
            // again on the next tick and queue a second exit.
            gStart = now;
            Raise();
            FadeOut(d.fadeSeconds, true, nullptr, 0);
            if (d.cancelProc) {
                CreateProc(d.cancelProc);
                FadeIn(d.fadeSeconds, d.cancelProc, kFadeInDone);
            }
        } else if (Pressed(ControlPad::kCross)) {
            Sfx(d.pageSfx);
            Raise();
            FadeOut(d.fadeSeconds, true, nullptr, 0);
            if (d.acceptProc) {
                CreateProc(d.acceptProc);
                FadeIn(d.fadeSeconds, d.acceptProc, kFadeOutDone);
            }
        }
        return kTickContinue;
    }
    case kProcDestroy:
        if (gStatus != kNoPicture) StopLoader();
        return 0;
    case kFadeInDone: Lower(); return 0;
    case kFadeOutDone: gStatus = kLoading; return 0;
    default: return 0;
    }
}

// ---- picture screen -----------------------------------------------------------

Proc* StartPictureScreen(const char* name, float seconds, float fadeSeconds, int sfx, ProcCallback nextProc) {
    PictureData d{};
    CopyName(d.name, name);
    d.seconds = seconds;
    d.fadeSeconds = fadeSeconds;
    d.nextProc = nextProc;
    d.sfx = sfx;
    return StartScreen(PictureProc, d);
}

namespace {

// Message 0 of the picture and hype screens.
void OpenPicture(const char* item) {
    snprintf(gPicture, sizeof gPicture, "%.*s", kScreenNameSize, item);
    if (!ItemExists(gPicture)) {
        gStatus = kNoPicture;
        return;
    }
    gStatus = kLoading;
    Raise();
    gStart = GetTimeSeconds();
    StartLoader();
}

// Messages 1, 3 and 5 of the picture and hype screens.
int CommonPictureMessage(int message) {
    switch (message) {
    case kProcDraw:
        // kLeaving counts too, so the picture stays under the fade-out.
        if (gStatus >= kShown) DrawBackground(gBuffer);
        return 0;
    case kProcDestroy:
        if (gStatus != kNoPicture) StopLoader();
        return 0;
    case kFadeInDone: Lower(); return 0;
    default: return 0;
    }
}

}  // namespace

int PictureProc(ProcState*, Proc* proc, int message) {
    if (message == kProcInit) {
        OpenPicture(DataOf<PictureData>(proc).name);
        return 0;
    }
    if (message != kProcTick) return CommonPictureMessage(message);
    const PictureData d = DataOf<PictureData>(proc);
    if (gStatus == kNoPicture) {
        if (d.nextProc) {
            CreateProc(d.nextProc);
            // No fade is made, so the next proc is handed the completion message directly. It
            // arrives before that proc's kProcInit, which the scheduler sends on entering the new
            // state.
            d.nextProc(nullptr, nullptr, kFadeInDone);
        }
        return kTickRemove;
    }
    if (gStatus == kLoaded) {
        FadeIn(d.fadeSeconds, PictureProc, kFadeInDone);
        gStatus = kShown;
    } else if (gStatus == kShown) {
        // Cross counts only with a next proc; otherwise the time-out alone ends the screen. The
        // clock started with the load: of 5 seconds, a load of 2 leaves 3.
        if ((d.nextProc && Pressed(ControlPad::kCross)) || GetTimeSeconds() - gStart > d.seconds) {
            Sfx(d.sfx);
            Raise();
            FadeOut(d.fadeSeconds, true, nullptr, 0);
            if (d.nextProc) {
                CreateProc(d.nextProc);
                FadeIn(d.fadeSeconds, d.nextProc, kFadeInDone);
            }
            // Keeps later ticks from starting the exit again while the fade-out runs.
            gStatus = kLeaving;
        }
    }
    return kTickContinue;
}

// ---- hype screen --------------------------------------------------------------

int HypeProc(ProcState*, Proc*, int message) {
    constexpr float kFade = 0.5f, kSeconds = 25.0f;
    if (message == kProcInit) {
        OpenPicture(kHypeItem);
        if (gStatus == kNoPicture) printf("Didn't find a brakka screen\n");
        return 0;
    }
    if (message != kProcTick) return CommonPictureMessage(message);
    if (gStatus == kNoPicture) return kTickRemove;
    if (gStatus == kLoaded) {
        FadeIn(kFade, HypeProc, kFadeInDone);
        gStatus = kShown;
    } else if (gStatus == kShown) {
        const bool cross = Pressed(ControlPad::kCross);
        if (cross || GetTimeSeconds() - gStart > kSeconds) {
            if (cross) PlayMenuSfx(2);
            Raise();
            FadeOut(kFade, true, nullptr, 0);
            gStatus = kLeaving;
        }
    }
    return kTickContinue;
}
