// The level loader.
#include "Loader/levelloader.h"

#include <cstdio>

#include "ResourceManager/resource.h"
#include "attribute.h"
#include "error/fatalerror.h"
#include "hud/hudtools.h"
#include "gamehooks.h"
#include "startup/sky/sky.h"
#include "stream/streamhandler.h"

namespace VXS {

// The position is the level index and the name is the stem of its files, so entries must stay in
// step with the kLevel constants: 7 is DESERT2 and 14 is END.
const char* const kLevelNames[kLevelCount] = {
    "LOGO", "SHELL", "RUINS1", "RUINS2",   "TEMPLE1", "TEMPLE2", "DESERT1", "DESERT2",
    "SUB1", "SUB2",  "SUB3",   "DESERT1A", "CONTROL", "VXLOGO",  "END",
};

int32_t LevelUnloadInProgress = 0;
CEventId iMsgUnloadingLevel;

namespace {

CLevelLoader* instance = nullptr;
const char* const kPrefix = "";

// A level index outside the table names no files: the loader stops there.
const char* LevelName(int index, int line) {
    // kNoLevel equals kLevelCount, so a restart requested before any level was chosen stops here.
    // The line argument is only reported in the error.
    if (index < 0 || index >= kLevelCount) FatalError("LevelLoader", line, "No level %d", index);
    return kLevelNames[index];
}

bool LoadAssetStream(int index, int line) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%s.dat", kPrefix, LevelName(index, line));
    return LoadStreamFile(name);
}

// Each checkpoint has its own instance stream, told apart by the extension: level 7 at checkpoint
// 2 gives a name ending in DESERT2.2.
bool LoadInstanceStream(int index, int checkpoint, int line) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%s.%d", kPrefix, LevelName(index, line), checkpoint);
    return LoadStreamFile(name);
}

}  // namespace

CLevelLoader* CLevelLoader::GetInstance() {
    if (instance == nullptr) instance = new CLevelLoader;
    return instance;
}

void CLevelLoader::DestroyInstance() {
    delete instance;
    instance = nullptr;
}

CLevelLoader::CLevelLoader() {
    RegisterMsg(iMsgUnloadingLevel, "Unloading Level", nullptr);
    // The ids are looked up once, and the array position is the checkpoint number that HandleEvent
    // stores.
    for (int i = 0; i < 10; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Checkpoint%d", i);
        checkpointIds[i] = GameEventIdFromName(name);
    }
}

CLevelLoader::~CLevelLoader() {
    UnsubscribeCheckpoints();
    UnRegisterMsg(iMsgUnloadingLevel);
    // The level goes before the permanent data: this call frees only unlocked resources, and the
    // next one unlocks and frees the rest.
    UnloadLevel(0);
    UnloadPermanentData();
}

// Only records the wish; ProcessRequests does the loading. The checkpoint returns to 0 so that a
// new level starts from its beginning, whereas RequestRestart leaves it alone.
int CLevelLoader::RequestLevel(int index) {
    level = index;
    loadRequested = 1;
    checkpoint = 0;
    return 1;
}

int CLevelLoader::RequestRestart() {
    restartRequested = 1;
    return 1;
}

void CLevelLoader::ProcessRequests() {
    // A restart is served first. It keeps the assets in memory and reads only the instance stream
    // again, while a new level drops the old assets and loads both streams.
    if (restartRequested)
        LoadLevel(level, restartRequested, 0);
    else if (loadRequested)
        LoadLevel(level, 0, 1);
}

void CLevelLoader::HandleEvent(GEventId id, void*) {
    for (int i = 0; i < 10; ++i) {
        if (id == checkpointIds[i]) {
            checkpoint = i;
            return;
        }
    }
}

void CLevelLoader::SubscribeCheckpoints() {
    for (GEventId id : checkpointIds) SubscribeGameEvent(this, id);
}

void CLevelLoader::UnsubscribeCheckpoints() {
    for (GEventId id : checkpointIds) UnsubscribeGameEvent(this, id);
}

int CLevelLoader::LoadLevel(int index, int keepAssets, int loadAssets) {
    // Nothing asks for the shell level: it ends the demo as the player
    // quitting, and the end level loads in its place.
    if (index == kLevelShell) {
        ExitDemoQuit();
        index = level = kLevelEnd;
        checkpoint = 0;
    }
    std::printf("About to load level \n");
    if (levelLoaded) UnloadLevel(keepAssets);
    levelLoaded = 0;
    // This branch comes before LoadPermanentData because the attract sequence loads its own data
    // files and marks the permanent data as loaded itself.
    if (index == kLevelLogo) return RunAttractSequence();
    // Must precede the level's assets, since LoadPermanentData locks what is loaded at that moment
    // and would otherwise keep this level's assets locked too.
    if (!permanentLoaded) LoadPermanentData();
    if (loadAssets) {
        if (!LoadAssetStream(index, 378)) FatalError("LevelLoader", 378, "Failed to load new level assets");
    } else {
        restartRequested = 0;
    }
    if (!LoadInstanceStream(index, checkpoint, 419))
        FatalError("LevelLoader", 419, "Failed to Load the Level");
    // Balanced by UnsubscribeCheckpoints in UnloadLevel, so a reload does not subscribe the loader
    // twice.
    SubscribeCheckpoints();
    loadRequested = 0;
    levelLoaded = 1;
    std::printf("Done loading level \n");
    return 1;
}

void CLevelLoader::UnloadLevel(int keepAssets) {
    unloading = 1;
    LevelUnloadInProgress = 1;
    freeingResources = keepAssets == 0;
    // The destructor unregisters this message before it calls UnloadLevel, so the node is tested
    // before sending.
    if (iMsgUnloadingLevel.node) SendMsg(CMsg(iMsgUnloadingLevel, 0));
    UnsubscribeCheckpoints();
    VXS::MG::HUD::HudToolsDestroy();
    DeleteLinkedHandlers(iMsgFindEventHandler);
    // Handlers are deleted before the resources are freed, because entities such as the weapon
    // list hold models and shells made from them.
    CAttributeHandler::DeleteAllInstances();
    if (freeingResources) FreeUnlockedResources();
    Startup::MG::CleanUpLevel();
    freeingResources = 0;
    levelLoaded = 0;
    unloading = 0;
    LevelUnloadInProgress = 0;
}

int CLevelLoader::LoadPermanentData() {
    // Returns 0 both when the data is already there and when the file fails to load; LoadLevel
    // does not look at the result.
    if (permanentLoaded) return 0;
    if (!LoadStreamFile("PERMDATA.DAT")) return 0;
    // Locked resources survive the FreeUnlockedResources call made at each level change.
    LockAllResources();
    permanentLoaded = 1;
    return 1;
}

void CLevelLoader::UnloadPermanentData() {
    UnlockAllLockedResources();
    FreeUnlockedResources();
    permanentLoaded = 0;
}

// Used by the attract sequence: it reads both streams from checkpoint 0 and leaves unloading and
// checkpoint subscription to its caller.
void CLevelLoader::LoadLevelStreams(int index) {
    levelLoaded = 0;
    if (!LoadAssetStream(index, 198)) FatalError("LevelLoader", 198, "Failed to load new level assets");
    if (!LoadInstanceStream(index, 0, 203)) FatalError("LevelLoader", 203, "Failed to load new level assets");
    loadRequested = 0;
    levelLoaded = 1;
}

int CLevelLoader::RunAttractSequence() {
    static const struct {
        int level;
        const char* data;
    } kSteps[] = {{kLevelLogo, "DEMO1.DAT"}, {13, "DEMO1A.DAT"}, {12, "DEMO2.DAT"}};
    // Set before the loop because the demo data files stand in for PERMDATA.DAT.
    permanentLoaded = 1;
    for (const auto& step : kSteps) {
        LoadLevelStreams(step.level);
        for (int f = 0; f < 4; ++f) {
            ++frameCounter;
            SystemFrame();
        }
        UnloadLevel(0);
        // Loaded after the unload and locked, so each step's data stays through the unloads that
        // follow. A file that fails to load is passed over.
        if (LoadStreamFile(step.data)) LockAllResources();
    }
    levelLoaded = 0;
    permanentLoaded = 1;
    loadRequested = 1;
    LoadLevelStreams(kLevelDesert2);
    // The level runs from here as one LoadLevel loaded: the checkpoints it
    // sends must be kept for its restart.
    SubscribeCheckpoints();
    levelLoaded = 1;
    // A later restart reloads whatever level holds, so it must name the level now running.
    level = kLevelDesert2;
    loadRequested = 0;
    restartRequested = 0;
    return 1;
}

}  // namespace VXS
