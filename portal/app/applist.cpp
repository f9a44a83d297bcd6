// The menu's catalogue and the hand-over to a demo.
#include "applist.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dataglob.h"
#include "ps2/demo.h"
#include "ps2/kernel.h"
#include "ps2/sif.h"

LaunchExecFn gLaunchExec = LoadExecPS2;

namespace {

std::string_view Field(const char* text, size_t size) { return {text, strnlen(text, size)}; }

// Bytes of an item that the archive file really holds: its sectors, cut at
// the end of the file (a short read leaves the rest of the block unread).
uint64_t ItemBytesPresent(const char* name) {
    uint64_t size = DataGlob::ItemSize(name);
    int32_t first = DataGlob::ItemFirstSector(name);
    if (first < 0) return 0;
    uint64_t offset = uint64_t(uint32_t(first)) * DataGlob::kSectorSize;
    uint64_t fileBytes = DataGlob::Mounted().archiveBytes;
    if (offset >= fileBytes) return 0;
    return std::min(size, fileBytes - offset);
}

}  // namespace

std::string_view AppName(const AppRecord& r) { return Field(r.name, sizeof r.name); }
std::string_view AppPath(const AppRecord& r) { return Field(r.path, sizeof r.path); }

AppList::~AppList() { free(items); }

const AppRecord* AppList::At(int index) const {
    if (index < 0 || index >= count) return nullptr;
    return &items[index];
}

void AppList::Select(int index) { selected = (index >= 0 && index < count) ? index : 0; }

bool LoadAppList(AppList* list, const char* itemName) {
    free(list->items);
    list->items = nullptr;
    list->count = 0;
    list->selected = 0;

    uint64_t present = ItemBytesPresent(itemName);
    void* block = dgItem(itemName);
    bool found = block != nullptr;
    if (found) {
        list->items = static_cast<AppRecord*>(block);
        uint64_t whole = present / sizeof(AppRecord);
        int n = 0;
        while (uint64_t(n) < whole && list->items[n].type != kAppEnd) ++n;
        list->count = n;
    }
    printf("read %d apps from %s\n", list->count, itemName);
    return found;
}

void LaunchArgs::Build(const AppRecord& record, int index, const DemoDiscValues& boot) {
    const int values[kCount] = {
        boot.language,           boot.aspect,    boot.playmode,      int(record.to_inactive),
        int(record.to_gameplay), boot.mediatype, int(record.volume), int(record.sector),
        int(record.volume),      index,
    };
    for (int i = 0; i < kCount; ++i) snprintf(text[i], kLength, "%d", values[i]);
}

bool SafeLaunchPath(std::string_view path) {
    constexpr std::string_view kDisc = "cdrom0:\\";
    if (path.size() >= sizeof(AppRecord::path) || path.substr(0, kDisc.size()) != kDisc) return false;
    // Components are separated by '\' (or '/'); none may be "..".
    size_t start = kDisc.size();
    while (start <= path.size()) {
        size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (size_t semi = part.find(';'); semi != std::string_view::npos) part = part.substr(0, semi);
        if (part == "..") return false;
        start = end + 1;
    }
    for (char c : path)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

void LaunchApp(const AppRecord& record, int index, const DemoDiscValues& boot) {
    static LaunchArgs args;
    args.Build(record, index, boot);

    // The print order is not the vector order: exitwhy and CurApp come
    // before volume and sector.
    static const struct {
        const char* label;
        int slot;
    } kLines[] = {
        {"str_language", 0},    {"str_aspect", 1},    {"str_playmode", 2}, {"str_to_inactive", 3},
        {"str_to_gameplay", 4}, {"str_mediatype", 5}, {"str_exitwhy", 8},  {"str_CurApp", 9},
        {"str_Volume", 6},      {"str_Sector", 7},
    };
    printf("Launching with:\n");
    for (const auto& line : kLines) printf("%16s = %s\n", line.label, args.text[line.slot]);

    // The path field is not always terminated; the kernel gets a terminated copy.
    static char path[sizeof(AppRecord::path) + 1];
    std::string_view field = AppPath(record);
    memcpy(path, field.data(), field.size());
    path[field.size()] = '\0';
    printf("Launching Filename: %s\n", path);

    sceSifExitCmd();
    if (!SafeLaunchPath(field)) {
        printf("Not a program on the disc: <%s>, restarting the menu\n", path);
        gLaunchExec(ps2::demo::kMenuPath, 0, nullptr);
    } else {
        char* argv[LaunchArgs::kCount];
        for (int i = 0; i < LaunchArgs::kCount; ++i) argv[i] = args.text[i];
        gLaunchExec(path, LaunchArgs::kCount, argv);
    }
    // A replacement call that came back (a test's recorder) leaves nothing to run.
    abort();
}
