// A disc folder and a host folder written by the tests:
//
//   <tmp>/disc/IRONVL/a.bin                  2048 bytes   LSN 1000
//   <tmp>/disc/IRONVL/LEVELS/DEMO1.DAT       5000 bytes   LSN 1001-1003
//   <tmp>/disc/Vandr/game.wad                  10 bytes   LSN 1004
//   <tmp>/disc/ZETA.TXT                         3 bytes   LSN 1005 (end 1006)
//   <tmp>/disc/LINK.DAT -> <tmp>/outside/secret.txt       (not on the disc)
//   <tmp>/host/sub/                                       (host0:)
//   <tmp>/host/escape -> <tmp>/outside
//   <tmp>/outside/secret.txt
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ps2/console.h"
#include "ps2/disc.h"
#include "ps2/hostfs.h"
#include "ps2/testing/temp_dir.h"

namespace disctest {

namespace fs = std::filesystem;

// The drive's figures in EE cycles (1 ms command, 50 ms seek, 2000 sectors/s).
constexpr ps2::Tick kCmd = 294'912;
constexpr ps2::Tick kSeek = 14'745'600;
constexpr ps2::Tick kSector = 147'456;

// Byte i of a test file: varies with the file and position, never a run.
inline std::vector<unsigned char> Pattern(size_t n, unsigned seed) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (unsigned char)((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return v;
}

using ps2::testing::ReadFile;
using ps2::testing::WriteFile;

class DiscFolders : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ps2::testing::TempDir("ps2disc");
        root_ = dir_->path();
        fs::path disc = root_ / "disc";
        WriteFile(disc / "IRONVL" / "a.bin", Pattern(2048, 1));
        WriteFile(disc / "IRONVL" / "LEVELS" / "DEMO1.DAT", Pattern(5000, 2));
        WriteFile(disc / "Vandr" / "game.wad", Pattern(10, 3));
        WriteFile(disc / "ZETA.TXT", "zzz");
        WriteFile(root_ / "outside" / "secret.txt", "s");
        fs::create_symlink(root_ / "outside" / "secret.txt", disc / "LINK.DAT");
        fs::create_directories(root_ / "host" / "sub");
        fs::create_directory_symlink(root_ / "outside", root_ / "host" / "escape");
        ASSERT_TRUE(ps2::disc::Mount(disc.string()));
        ASSERT_TRUE(ps2::SetHostRoot((root_ / "host").string()));
    }
    static void TearDownTestSuite() {
        ps2::disc::Mount("");
        ps2::SetHostRoot("");
        delete dir_;
        dir_ = nullptr;
    }
    static fs::path Host() { return root_ / "host"; }

    static inline fs::path root_;

private:
    static inline ps2::testing::TempDir* dir_ = nullptr;
};

}  // namespace disctest
