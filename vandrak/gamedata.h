// The game data hub: one global object, GameData, that owns vandrak's
// managers for the whole run and is reachable from every subsystem; the
// start-up settings read from "cdgame.txt"; and the level list that the
// level-select screens load from a tab-separated text file.
#pragma once
#include "Ps2/controller.h"
#include "baseobj.h"
#include "types.h"

class CStreamManager;
class CMemoryManager;
class TMap;
class baseobj;
class CPanel;
class TRenderer;
class T2dSpriteRenderer;
class TView;
class TCamera;
class CStratMgr;
class CPersistentData;
class CParticleMgr;
class CDialogBox;
class CLevelList;

// Start-up settings.
struct GameInitData {
    enum : u16 {
        kLevelSelect = 0x1,
        kDemoLevelSelect = 0x2,
        kSound = 0x4,
        kPal = 0x8,
        kDebugCheats = 0x10,
        kDebugText = 0x20,
        kDebugFly = 0x40,
        kDemoBuild = 0x80,
        kDemoMagazine = 0x100,
    };
    enum : u16 {
        kEnglish,
        kAmerican,
        kJapanese,
        kFrench,
        kGerman,
        kSpanish,
        kItalian,
        kPortugese,
        kSwedish,
        kNorwegian,
        kFinnish,
        kDutch,
        kDanish,
        kLanguageCount
    };
    static constexpr int kLineMax = 200;

    GameInitData();
    // Reads the settings file; false when it cannot be opened (the settings
    // stay as they are).
    bool Load(const char* file);

    char name[32];
    char wad[32];  // the start WAD
    char build[32];
    u16 flags;
    u16 language;
};

// The first character above a space (code > 32), or the terminator.
char* GetWord(char* text);
// Terminates the text at its first character of code 32 or below.
void OnlyOneWord(char* text);
// True when the text begins with "ON" in either case.
bool GetONorOFF(const char* text);
// Copies the text before the first `stop` into `out` (terminated) and
// returns the position after `stop`; null (nothing written) when `from` is
// null or holds no `stop`.
const char* GetStringToChar(const char* from, char stop, char* out);

struct TMapInfo {
    const char* name;
    const char* author;
    const char* description;
    const char* date;
};

// The levels and their maps, as the level-select screens show them. Texts
// are interned in one pool: equal texts share one copy.
class CLevelList {
public:
    static constexpr int kMaxLevels = 25;
    static constexpr int kMaxMaps = 256;
    static constexpr int kMaxPending = 100;
    static constexpr int kPoolBytes = 16384;
    static constexpr int kLineMax = 512;

    struct Level {
        const char* name;
        i32 mapCount;
        const TMapInfo* maps;
    };

    // Reads the list; with a marker only maps whose description begins with
    // it are kept, the marker and the spaces after it removed. A list that
    // does not fit the limits above keeps what fitted and logs once.
    void Load(const char* file, char marker);
    // The level of that name (any case), -1 when absent.
    int FindLevel(const char* name) const;
    // The pooled copy of the text; null when the pool is full.
    const char* CopyString(const char* text);
    // Copies the records into the map pool and gives them to the level;
    // false (nothing changed) when the pool cannot hold them.
    bool SetLevelMaps(int level, int count, const TMapInfo* maps);

    i32 mLevelCount = 0;
    Level mLevels[kMaxLevels] = {};
    char mPool[kPoolBytes] = {};
    i32 mPoolUsed = 0;
    TMapInfo mMaps[kMaxMaps] = {};
    i32 mMapsUsed = 0;
};

class gamedata : public TControllerManager {
public:
    gamedata();
    // Creates the renderer, the view and the camera and ties them together.
    // The console's GS must be running, so start-up calls it first thing in
    // main (and a test on each fresh console).
    void Construct();
    // Start-up step 9: settings, controllers, the level heap, streaming and
    // the managers, in that order.
    void Init();
    void PlatformSpecificInit();

    CStreamManager* mStreamManager = nullptr;
    CMemoryManager* mLevelHeap = nullptr;
    TMap* mMaps[2] = {};
    u32 mDrawMaps = 0;
    baseobj* mSkyDome = nullptr;
    u32 mSkyDomeMode = 0;
    // Strats that draw the sky as their own model (FogSkyDome): the depth
    // haze draws them before its fog (mode 1) or after it (mode 2).
    baseobjrootnode mSkyDomeList;
    CPanel* mPanel = nullptr;
    GameInitData mInitData;
    u32 mFrameCounter = 0;
    float mFrameStep = 0.0f;
    float mGameTime = 0.0f;
    u32 mWideScreen = 0;
    u32 mScriptFlag = 0;
    TRenderer* mRenderer = nullptr;
    T2dSpriteRenderer* mSpriteRenderer = nullptr;
    TView* mView = nullptr;
    TCamera* mCamera = nullptr;
    CStratMgr* mStratMgr = nullptr;
    CPersistentData* mSaveData = nullptr;
    CPersistentData* mStoredSaveData[3] = {};
    CParticleMgr* mParticleMgr = nullptr;
    CDialogBox* mDialogBox = nullptr;
    CLevelList* mLevelList = nullptr;
};

extern gamedata GameData;

class CStreamServices;
// What streaming is handed at Init: the hub's subsystems (so far the
// renderer's texture managers, which it resets with the WAD contents).
CStreamServices& HubStreamServices();

constexpr u32 kLevelHeapSize = 0x1700000;
