// Pieces of the framework that start-up reaches but that are not built yet:
// each does what its callers rely on and nothing more (no level is loaded,
// no file system is installed, no lighting or game code runs).
#pragma once

#include <cstdint>

#include "vxsmsg.h"

struct VxCamera;

namespace VXS {

// Level requests: remembered and served by the next frame.
class CLevelLoader {
public:
    static CLevelLoader* GetInstance();
    void RequestLevel(int level);
    void RequestRestart();
    // Serves a pending restart, else a pending level request.
    void ProcessRequests();

    int pendingLevel = -1;
    bool pendingRestart = false;
    int currentLevel = -1;
    uint32_t loads = 0;
};

// The level stream's handler: registers the start and stop messages.
class CFileStreamHandler : public CEventHandler {
public:
    CFileStreamHandler();
    ~CFileStreamHandler() override;
    void HandleEvents(const CMsg&) override {}
};

extern CEventId iMsgStartSystem;
extern CEventId iMsgStopSystem;

// Every entity of the entity map (none yet).
void DeleteAllEntities();
// Every resource not locked (none yet).
void FreeUnlockedResources();

}  // namespace VXS

namespace standin {

bool InstallDiscFileSystem();
bool DynObjLightingOpen();
bool MaterialWatcherPluginAttach();

}  // namespace standin

namespace Startup::MG {
// Runs `openGameHook` when set: what the game would start with.
extern void (*openGameHook)();
void OpenGame();
void CloseGame();
}  // namespace Startup::MG
