// Full-screen picture procs between the menu and a demo: the controls
// screen (pages of controller instructions flipped with Left and Right),
// the picture screen (one picture for a time: a demo's legal notice, an
// advert after a video) and the hype screen (one fixed advert). Each loads
// its picture on a thread of its own, fades in, waits for a button or a
// time-out, fades out and starts the next proc. One exists at a time; the
// state they share lives in this module.
#pragma once
#include <cstdint>

#include "procs.h"

// Names of archive items are 16 bytes and need not end in a NUL.
constexpr int kScreenNameSize = 16;

#pragma pack(push, 4)
struct ControlsData {
    char name[kScreenNameSize];
    float pageSeconds;
    float fadeSeconds;
    ProcCallback cancelProc;
    ProcCallback acceptProc;
    ProcCallback noPagesProc;
    int16_t pageSfx;
    int16_t exitSfx;  // sound numbers; negative plays nothing
};
#pragma pack(pop)
static_assert(sizeof(ControlsData) <= kProcDataSize);

struct PictureData {
    char name[kScreenNameSize];
    float seconds;
    float fadeSeconds;
    ProcCallback nextProc;
    int32_t sfx;
};
static_assert(sizeof(PictureData) <= kProcDataSize);

// The screens' status: no picture, loading, loaded, shown, leaving.
enum ScreenStatus : int { kNoPicture = -1, kLoading = 0, kLoaded = 1, kShown = 2, kLeaving = 3 };

Proc* StartControlsScreen(const char* name, float pageSeconds, float fadeSeconds, int pageSfx, int exitSfx,
                          ProcCallback cancelProc, ProcCallback acceptProc, ProcCallback noPagesProc);
Proc* StartPictureScreen(const char* name, float seconds, float fadeSeconds, int sfx, ProcCallback nextProc);

int ControlsProc(ProcState* state, Proc* proc, int message);
int PictureProc(ProcState* state, Proc* proc, int message);
int HypeProc(ProcState* state, Proc* proc, int message);

// What tests look at.
int ScreenStatusNow();
int ControlsPage();
// The name of the picture the loader fetches ("" when none).
const char* ScreenPicture();
