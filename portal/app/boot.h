// The menu's start-up: the boot record every part of the program reads
// (where it runs, its folders, whether it starts for the first time or
// comes back from a demo and the demo-disc values it was given), the IOP
// boot with the program's module table, the data and module paths, and the
// thin kernel-thread wrapper the loader, downloader and picture threads use.
#pragma once
#include <cstdint>

#include "applist.h"

// One IOP module of the boot table; the table ends with a null name.
struct ModuleEntry {
    const char* name;
    uint32_t useAltDir;  // 1: from the alternative modules folder
    uint32_t argCount;
    const char* const* args;
};

// The modules the menu loads, in load order.
extern const ModuleEntry kMenuModules[];

struct BootEnv {
    static constexpr int kDirSize = 128;
    int media = 0;    // 0 DVD, 1 CD
    int devMode = 0;  // 1 on a development station
    char moduleDir[kDirSize] = {};
    char altModuleDir[kDirSize] = {};
    char dataRoot[kDirSize] = {};
    int discloadSeen = 0;  // "host0:discload" could be opened
    int firstTime = 1;     // 0 when a demo restarted the program
    int argc = 0;
    char** argv = nullptr;
    uint16_t aspect = 0, language = 0, playmode = 0, mediatype = 0, CurApp = 0;
};
extern BootEnv gBootEnv;

// Folders of the two environments.
inline constexpr const char kDiscModuleDir[] = "cdrom0:\\PORTAL\\MODULES\\";
inline constexpr const char kDiscDataRoot[] = "cdrom0:\\PORTAL\\";
inline constexpr const char kDevModuleDir[] = "host0:/usr/local/sce/iop/modules/";
// The station's second modules folder, in the developer's home folder.
inline constexpr const char kDevAltModuleDir[] = "host0:/home/portal/iop/modules/";
inline constexpr const char kDevDataRoot[] = "host0:";
inline constexpr const char kIopImage[] = "ioprp270.img";
inline constexpr int kModuleAttempts = 10;

// The start kind and the demo-disc values from the program's arguments: more
// than 4 is a return from a demo, which passes back its own path and the ten
// launch values (language, aspect, playmode, mediatype and CurApp at 2, 3,
// 4, 7 and 11). A shorter vector than a demo passes gives 0 for the values
// it lacks.
void ReadStartKind(int argc, char** argv, int media, BootEnv* env);

// Where the program runs: disc mode when argv[0] names "cdrom0:" or
// "host0:discload" was seen; fills the folders and devMode.
void ChooseEnvironment(BootEnv* env);

// Prints the program's end address and three probe allocations.
void MemoryReport();

// Raises the caller to priority 16, prints the memory report, fills
// gBootEnv, reboots the IOP on the disc, starts the SIF and file layers and
// loads every module of the table.
void BootIop(const ModuleEntry* table, int media, const char* image);

// A data file's full path, in a buffer the next call overwrites. On the
// disc the name is upper-cased with '\' for '/' and ";1" added.
const char* MakeDataPath(const char* name);
// The same for a module, on its folder, in a buffer of its own.
const char* ModulePath(const ModuleEntry& entry);

// Loads a module with its arguments packed one after the other (each with
// its NUL), up to 10 attempts. False, after one error line, when none worked.
bool LoadModuleRetry(const char* path, int argCount, const char* const* args);

// The demo-disc values to hand on, from the boot record.
DemoDiscValues BootDemoDiscValues();

// A kernel thread with a stack of its own, started at once.
class Thread {
public:
    Thread(void (*entry)(void*), int stackSize, int priority);
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    int Id() const { return id_; }
    int Start();
    int Wakeup();
    int Terminate();
    int Suspend();
    int Resume();

private:
    int id_ = -1;
    void* stack_ = nullptr;
};
