// Seed archives for dataglob_fuzz: menus written by our archive writer,
// with a catalogue (ended, unended, empty) and other items, and one whose
// file ends inside its last item.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "applist.h"
#include "mkglob.h"

namespace {

// Zeroing the record first and strncpy's padding leave no stray bytes in the seed. A text as long
// as its field is stored without a closing NUL.
AppRecord Record(const char* name, const char* path, uint32_t type, uint32_t volume = 0) {
    AppRecord r{};
    strncpy(r.name, name, sizeof r.name);
    strncpy(r.path, path, sizeof r.path);
    r.type = type;
    r.to_inactive = 60;
    r.to_gameplay = 120;
    r.volume = volume;
    return r;
}

// The records' raw memory becomes the item's contents, so the seeds follow AppRecord's layout in
// this build.
mkglob::Bytes Records(const std::vector<AppRecord>& records) {
    mkglob::Bytes b(records.size() * sizeof(AppRecord));
    if (!records.empty()) memcpy(b.data(), records.data(), b.size());
    return b;
}

// Empty bytes are refused before the file is opened, so no zero-length seed appears. The result of
// fclose matters because buffered data may only reach the disk there.
bool Write(const std::string& path, const mkglob::Bytes& b) {
    if (b.empty()) return false;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    fwrite(b.data(), 1, b.size(), f);
    return fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string dir = argv[1];
    const std::vector<AppRecord> three = {
        Record("vandrak", "cdrom0:\\VANDR\\VANDR.ELF;1", kAppDemo, 80),
        Record("trailer", "data/trailer.pss", kAppVideo),
        Record("saves", "dl_saves", kAppDownload),
        Record("", "", kAppEnd),
    };
    std::string error;
    bool ok = Write(dir + "/menu", mkglob::WriteGlob({{"AppInfo", Records(three)},
                                                      {"menu.msh", mkglob::Bytes(100, 7)},
                                                      {"logo", mkglob::Bytes(5000, 9)}},
                                                     &error));
    // Write stands before ok, so an earlier failure doesn't short-circuit this seed; the exit code
    // still remembers it.
    ok = Write(dir + "/unended", mkglob::WriteGlob({{"AppInfo", Records({three[0], three[1]})}}, &error)) &&
         ok;
    ok = Write(dir + "/empty", mkglob::WriteGlob({}, &error)) && ok;
    mkglob::Bytes cut = mkglob::WriteGlob({{"AppInfo", Records(three)}}, &error);
    // Only a longer archive is shortened, to 2348 bytes; resize would otherwise pad a shorter one
    // with zeros.
    if (cut.size() > 2048 + 300) cut.resize(2048 + 300);
    ok = Write(dir + "/cut", cut) && ok;
    return ok ? 0 : 1;
}
