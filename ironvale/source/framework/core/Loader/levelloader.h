// The level loader: which level is in memory, its checkpoints, the
// permanent data kept across levels and the attract sequence of level 0.
// Requests are served by the main loop at the start of a frame.
#pragma once

#include <cstdint>

#include "event/gevent.h"
#include "vxsmsg.h"

namespace VXS {

enum : int {
    kLevelLogo = 0,
    kLevelShell = 1,
    kLevelDesert2 = 7,
    kLevelEnd = 14,
    kNoLevel = 15,
    kLevelCount = 15,
};

extern const char* const kLevelNames[kLevelCount];

class CLevelLoader : public GEventHandler {
public:
    static CLevelLoader* GetInstance();
    static void DestroyInstance();

    int RequestLevel(int index);
    int RequestRestart();
    void SetCheckpoint(int c) { checkpoint = c; }
    int GetLevel() const { return level; }
    bool IsUnloading() const { return unloading != 0; }
    bool IsFreeingResources() const { return freeingResources != 0; }
    void ProcessRequests();
    void HandleEvent(GEventId id, void* data) override;

    int LoadLevel(int index, int keepAssets, int loadAssets);
    void UnloadLevel(int keepAssets);
    int LoadPermanentData();
    void UnloadPermanentData();

    int level = kNoLevel;
    int checkpoint = 0;
    int permanentLoaded = 0;
    int levelLoaded = 0;
    int restartRequested = 0;
    int loadRequested = 0;
    int unloading = 0;
    int freeingResources = 0;
    GEventId checkpointIds[10] = {};

    virtual ~CLevelLoader();

private:
    CLevelLoader();
    void LoadLevelStreams(int index);
    int RunAttractSequence();
    void SubscribeCheckpoints();
    void UnsubscribeCheckpoints();
};

extern int32_t LevelUnloadInProgress;
extern CEventId iMsgUnloadingLevel;

}  // namespace VXS
