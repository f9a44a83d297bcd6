// The two procs that frame the menu's life: the loading proc (renderer,
// scene build on the loader thread, legal screens or the returning demo's
// loading picture with a pulsing animation, then the intro movie and the
// menu) and the menu proc (draws the scene and feeds it the controller).
#pragma once

struct Proc;
struct ProcState;
class Renderer;
class RenderNode;
class Sprite;
class BcRegister;
class Thread;

inline constexpr int kMenuPacketQwords = 0x10000;
inline constexpr float kMinLoadingSeconds = 13.0f;
inline constexpr float kLegal1Seconds = 5.0f;
inline constexpr float kEsrbSeconds = 10.0f;
inline constexpr float kLoadingFadeSeconds = 0.2f;
inline constexpr int kLegalReturn = 999;
inline constexpr float kAnimX = 154.0f;
inline constexpr float kAnimYLegal = 349.0f;
inline constexpr float kAnimYPicture = 440.0f;
inline constexpr int kLoaderStack = 8 * 1024;
inline constexpr int kLoaderPriority = 16;

// The one renderer (made by the loading proc).
extern Renderer* gRenderer;

struct LoadingState {
    int step = 0;
    int legalPhase = 0;
    float startTime = 0;
    Thread* loader = nullptr;
    RenderNode* root = nullptr;
    Sprite* background = nullptr;
    RenderNode* anim = nullptr;  // "lanim"
    Sprite* load0 = nullptr;
    Sprite* load1 = nullptr;
    BcRegister* backgroundColour = nullptr;
    BcRegister* load0Colour = nullptr;
    BcRegister* load1Colour = nullptr;
    const char* picture = nullptr;  // the background's name now
    float animY = 0;
};
extern LoadingState gLoading;

// The loading picture of a return from a demo, by CurApp (null for an
// index without one, after its error line); and the animation's height.
const char* ReturnPictureName(int curApp);

// The pulse of the loading animation at a time: 0 at 0, 1 at 1.25 s, 0 at 2.5 s.
float LoadingPulse(float seconds);

// The loader thread's body: the scene build (tests put another here).
extern void (*gLoaderBody)(void*);

int LoadingProc(ProcState* state, Proc* proc, int message);
int MenuProc(ProcState* state, Proc* proc, int message);
