// The menu's catalogue of items (the archive item "AppInfo") and the
// hand-over to a demo with the demo-disc argument vector.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

// One catalogue record as the archive stores it (little-endian). The list
// ends with a record whose type is kAppEnd.
struct AppRecord {
    char name[16];   // base of the item's archive names; NUL-padded
    char path[192];  // demo: the program's "cdrom0:" path; video: movie data path; download: resource name
    uint32_t type;
    uint32_t reserved0;
    uint32_t to_inactive;
    uint32_t to_gameplay;
    uint32_t volume;
    uint32_t sector;
    uint32_t reserved1;
};
static_assert(sizeof(AppRecord) == 236);
static_assert(offsetof(AppRecord, name) == 0);
static_assert(offsetof(AppRecord, path) == 16);
static_assert(offsetof(AppRecord, type) == 208);
static_assert(offsetof(AppRecord, to_inactive) == 216);
static_assert(offsetof(AppRecord, to_gameplay) == 220);
static_assert(offsetof(AppRecord, volume) == 224);
static_assert(offsetof(AppRecord, sector) == 228);
static_assert(offsetof(AppRecord, reserved1) == 232);

enum AppType : uint32_t { kAppEnd = 0, kAppDemo = 1, kAppVideo = 2, kAppDownload = 5 };

// The text fields without their padding; a field that fills all its bytes
// has no NUL and ends at the field's end.
std::string_view AppName(const AppRecord& r);
std::string_view AppPath(const AppRecord& r);

struct AppList {
    int count = 0;
    AppRecord* items = nullptr;  // the loaded item block (owned, freed with free)
    int selected = 0;

    AppList() = default;
    AppList(const AppList&) = delete;
    AppList& operator=(const AppList&) = delete;
    ~AppList();

    // The record at index, or null outside 0 .. count - 1.
    const AppRecord* At(int index) const;
    // selected = index, or 0 when it is not an index of the list.
    void Select(int index);
};

// Loads the archive item `itemName` into the list and counts the records
// before the first of type kAppEnd; only whole records that the item holds
// count, so a list without its end record stops at the item's end. Prints
// "read %d apps from %s\n". False (count 0) when the item is missing.
bool LoadAppList(AppList* list, const char* itemName);

// The demo-disc values of the program's start (first start, or what the
// last demo handed back).
struct DemoDiscValues {
    uint16_t language = 0;
    uint16_t aspect = 0;
    uint16_t playmode = 0;
    uint16_t mediatype = 0;
};

// The ten decimal strings handed to a demo, in vector order: language,
// aspect, playmode, to_inactive, to_gameplay, mediatype, volume, sector,
// exitwhy (the volume, until the demo writes its exit reason), CurApp.
struct LaunchArgs {
    static constexpr int kCount = 10;
    static constexpr int kLength = 16;
    char text[kCount][kLength];

    void Build(const AppRecord& record, int index, const DemoDiscValues& boot);
};

// A program path the launcher hands to the kernel: NUL-terminated within
// the field, on the disc ("cdrom0:\"), and never stepping out of a folder
// with a ".." component.
bool SafeLaunchPath(std::string_view path);

// Replaces the program by the record's program with the launch vector.
// A record whose path is not a safe disc path restarts the menu instead,
// as a first start. The kernel call goes through gLaunchExec.
[[noreturn]] void LaunchApp(const AppRecord& record, int index, const DemoDiscValues& boot);

// The program-replacement call LaunchApp ends in (LoadExecPS2; tests put a
// recorder here that throws instead of returning).
using LaunchExecFn = void (*)(const char* path, int argc, char** argv);
extern LaunchExecFn gLaunchExec;
