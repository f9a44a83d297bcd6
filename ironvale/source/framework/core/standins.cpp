// Stand-ins for the framework pieces start-up reaches before they exist.
#include "standins.h"

namespace VXS {

CEventId iMsgStartSystem;
CEventId iMsgStopSystem;

CLevelLoader* CLevelLoader::GetInstance() {
    static CLevelLoader* instance = new CLevelLoader;
    return instance;
}

void CLevelLoader::RequestLevel(int level) { pendingLevel = level; }

void CLevelLoader::RequestRestart() { pendingRestart = true; }

void CLevelLoader::ProcessRequests() {
    if (pendingRestart) {
        pendingRestart = false;
        ++loads;
    } else if (pendingLevel >= 0) {
        currentLevel = pendingLevel;
        pendingLevel = -1;
        ++loads;
    }
}

CFileStreamHandler::CFileStreamHandler() {
    RegisterMsg(iMsgStartSystem, "iMsgStartSystem", nullptr);
    RegisterMsg(iMsgStopSystem, "iMsgStopSystem", nullptr);
}

CFileStreamHandler::~CFileStreamHandler() {
    UnRegisterMsg(iMsgStopSystem);
    UnRegisterMsg(iMsgStartSystem);
}

void DeleteAllEntities() {}
void FreeUnlockedResources() {}

}  // namespace VXS

namespace standin {

bool InstallDiscFileSystem() { return true; }
bool DynObjLightingOpen() { return true; }
bool MaterialWatcherPluginAttach() { return true; }

}  // namespace standin

namespace Startup::MG {
void (*openGameHook)() = nullptr;
void OpenGame() {
    if (openGameHook) openGameHook();
}
void CloseGame() {}
}  // namespace Startup::MG
