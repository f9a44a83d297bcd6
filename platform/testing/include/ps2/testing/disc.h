// Discs for tests: a folder mounted as the console's disc.
//
// TempDisc is a TempDir with Mount(); going, it unmounts the disc and
// removes the folder:
//
//   ps2::testing::TempDisc disc;
//   disc.Write("PORTAL/DATA/A.BIN", bytes);
//   ASSERT_TRUE(disc.Mount());   // the files are laid out when it is mounted
//
// DiscSuite is the same as a fixture, one disc for a test suite:
//
//   class MyDisc : public ps2::testing::DiscSuite {
//       static void SetUpTestSuite() { MakeDisc(); Write("A.BIN", "a"); MountDisc(); }
//   };
//
// ModuleDisc is a fixture whose disc holds the console's controller and
// memory-card modules (cdrom0:\MODULES\SIO2MAN.IRX, PADMAN, MTAPMAN, MCMAN,
// MCSERV) and the IOP image IOPRP.IMG; Load() reboots the IOP and loads them.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "ps2/testing/temp_dir.h"

namespace ps2::testing {

class TempDisc : public TempDir {
public:
    explicit TempDisc(std::string_view prefix = "ps2disc") : TempDir(prefix) {}
    ~TempDisc();
    TempDisc(TempDisc&&) = default;
    TempDisc& operator=(TempDisc&&) = default;
    // Mounts the folder as the disc; false when the disc refuses it.
    bool Mount() const;
};

class DiscSuite : public ::testing::Test {
protected:
    // Call first in SetUpTestSuite: a fresh, empty disc folder (root_).
    static void MakeDisc();
    // Call last in SetUpTestSuite, after the files are written.
    static void MountDisc();
    static void TearDownTestSuite();
    // A file by its path on the disc; any bytes TempDir::Write takes.
    template <class Bytes>
    static void Write(const std::filesystem::path& rel, const Bytes& bytes) {
        disc_->Write(rel, bytes);
    }

    static inline std::filesystem::path root_;

private:
    // Not destroyed at exit: a death test's child must leave the disc alone.
    static inline TempDisc* disc_ = nullptr;
};

class ModuleDisc : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    // Every test ends with the session's default settings.
    void TearDown() override;

    // Files anywhere (root_ / ...), making their folders.
    static void Write(const std::filesystem::path& p, std::string_view bytes) { WriteFile(p, bytes); }
    static std::string ReadHost(const std::filesystem::path& p) { return ReadFile(p); }
    // Inside a body: reboots the IOP and loads the modules in order; a
    // letter for each, 'R' for one that stayed resident, 'N' for one that
    // did not.
    static std::string Load(std::initializer_list<const char*> modules);
    // The pads play this controller script (ps2/pad.h), written to
    // root_ / "pad.txt", until the test ends.
    static void UsePadScript(std::string_view script);

    // The test folder: the disc is root_ / "disc"; the rest is free for
    // card folders, controller scripts and other host files.
    static inline std::filesystem::path root_;

private:
    static inline TempDir* dir_ = nullptr;
};

}  // namespace ps2::testing
