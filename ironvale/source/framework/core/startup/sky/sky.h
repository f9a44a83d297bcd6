// The program's start-up, its main loop and its return to the disc menu;
// the framework's start and stop; the exit requests of the game.
#pragma once

#include <cstdint>

struct VxMemoryInterface;
struct VpWorld;

// Exit reasons handed to the disc menu.
enum DemoExitReason : int32_t {
    kExitNone = 0,
    kExitIdle = 2,
    kExitTimeOut = 3,
    kExitEndOfLevel = 4,
    kExitQuit = 5,
};

extern int32_t exitReason;
extern int32_t exitRequested;
// Ends the main loop; the HUD sets it when the fade-out after the END level
// has finished.
extern int32_t exitFlag;
extern uint32_t frameCounter;

extern VpWorld* mainWorld;
extern VpWorld* currentWorld;

constexpr int kBasePathSize = 256;
void SetBasePath(const char* path);
const char* GetBasePath();
// Joins the base path and `path` into `out`; false when they do not fit.
bool JoinBasePath(char* out, int size, const char* path);
// A first argument "atfile...,": the base path is the text up to and
// including its first ','; any other argument sets none.
void TakeAtFileBasePath(const char* argument);
void RebootIop(const char* imagePath);
int LoadModule(const char* modulePath);

// Milliseconds since the clock started, on timer 0 (bus clock / 16).
constexpr uint32_t kCountsPerMillisecond = 9216;
void StartMillisecondClock();
void StopMillisecondClock();
uint32_t GetMilliseconds();
// The milliseconds of an overflow count and the two timer counts read
// around it (`second` the overflow count read after `first`).
uint32_t MillisecondsFromReads(uint64_t firstOverflows, uint32_t firstCount, uint64_t secondOverflows,
                               uint32_t secondCount);

using FileSystemInstall = bool (*)();
bool FrameworkStart(FileSystemInstall install, int& width, int& height, int depth, uint32_t videoFlags,
                    int zDepth, int32_t openParameter, const VxMemoryInterface* memory);
void FrameworkStop();
bool AttachPlugins();
bool ChooseVideoMode(int& width, int& height, int depth, uint32_t flags);
// The video flags `SkyMain` asks for, with 640 x 448 at 32 bits. The device
// has no mode of exactly these flags; the first 640 x 448 x 32 mode, the
// field-rendered one, wins, and its display shows one field of the whole
// 448-line camera.
constexpr uint32_t kMainVideoFlags = 0x200;
// Points of a mode asked for (width, height, depth, flags).
int ScoreVideoMode(int width, int height, int depth, uint32_t flags, int wantWidth, int wantHeight,
                   int wantDepth, uint32_t wantFlags);
// The printable name of video-mode flag `bit`, empty when it is clear.
const char* VideoModeFlagName(uint32_t flags, uint32_t bit);

void RunFrame();
void SystemFrame();
// When DMA channel 8 (scratchpad to memory) is busy, waits until it is idle
// on the coprocessor-0 condition (D_PCR bit 8 set for it).
void WaitForScratchpadChannel();

void RequestDemoExit();
void ExitDemoIdle();
void ExitDemoTimeOut();
void ExitDemoQuit();
void ExitDemoEndOfLevel();

// The program: what `main` runs.
int SkyMain(int argc, char** argv);
