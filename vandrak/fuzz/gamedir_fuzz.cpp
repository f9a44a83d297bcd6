// Fuzz target: GAME.DIR as vandrak reads it at start-up, then every member
// it names looked up, opened and read to its end as text (the way
// "cdgame.txt" and the level lists are read) through GAME.WAD.
#include <cstring>
#include <string>

#include "Ps2/filesystem.h"
#include "debugprint.h"
#include "fuzz_disc.h"
#include "gamedir.h"
#include "ps2/cdvd.h"
#include "ps2/testing.h"

namespace {

// "folder/name" of an entry, or "name" without a folder; the fields need
// not end with a zero.
std::string PathOf(const WadDirEntry& e) {
    std::string name(e.mName, strnlen(e.mName, sizeof e.mName));
    std::string folder(e.mFolder, strnlen(e.mFolder, sizeof e.mFolder));
    return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetDebugSink(nullptr);
    auto& d = ps2::fuzz::Disc::Get();
    mkwad::GameArchive a = mkwad::BuildGameArchive({{"", "cdgame.txt", "level01\nlevel02\r\nhub"},
                                                    {"data", "shared.txt", std::string(5000, 'x') + "\nend"},
                                                    {"other", "shared.txt", ""}});
    d.Write("VANDR/GAME.WAD", a.wad);
    d.Write("ZZPAD.BIN", std::string(256 * 1024, '\0'));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    ps2::fuzz::Disc::Get().Write("VANDR/GAME.DIR", data, size);
    ps2::ConsoleOptions opt;
    opt.time_limit = 20 * ps2::kEeCyclesPerSecond;
    ps2::testing::RunOnEE(
        [] {
            sceCdInit(SCECdINIT);
            sceCdMmode(SCECdMmodeDvd);
            InitFilesystem();
            static char line[257];
            static char block[3000];
            for (u32 i = 0; i < CFileSystem::mNumberOfEntries && i < 8; ++i) {
                std::string path = PathOf(CFileSystem::mTOC[i]);
                FileGetLSN(path.c_str());
                if (Open(path.c_str(), false) != 0) continue;
                for (int n = 0; n < 64 && ReadLine(line, 256) > 0; ++n) {}
                for (int n = 0; n < 8 && !Eof(); ++n) Read(block, int(sizeof block));
                Close();
            }
        },
        opt);
    return 0;
}
