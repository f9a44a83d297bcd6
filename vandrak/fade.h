// The screen fade: one flat colour over the whole picture whose alpha steps
// towards opaque (covering) or transparent (revealing). The renderer draws
// it at the end of every frame, over everything else.
#pragma once
#include "types.h"

class TRenderer;

enum eFadeType : i32 {
    eFadeToBlack = 1,
    eFadeToBlackSlow = 2,
    eFadeToWhite = 3,
    eFadeCovered = 4,
    eFadeToBlackQuiet = 5,
    eFadeFromBlack = 101,
    eFadeFromWhite = 103,
};

// What a fade's end is to change, recorded with the fade.
enum eChangeState : u8 { eChangeNothing = 0 };

class TFade {
public:
    enum : i32 { kRunning = 0, kCovered = 1, kRevealed = 2 };
    enum : i32 { kCover = 0, kReveal = 1 };

    TFade();
    void StartFade(eFadeType type, eChangeState change);
    void DoFade(TRenderer* r);
    void DoFadePlatformSpecific(TRenderer* r);

    bool Running() const { return mActive != 0; }
    bool Faded() const { return mColour[3] != 0 && !mActive; }

    alignas(16) u64 mGifTag[2];
    u8 mColour[4];  // R, G, B, alpha
    u8 mChangeState;
    i32 mStatus = kRunning;
    i32 mSpeed;
    i32 mDirection;
    i32 mActive = 0;
    i32 mReports = 0;
    i32 mSuspended;
};

extern TFade gFade;
