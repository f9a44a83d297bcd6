/*
 * Mounts temporary folders as the console's disc and unmounts them when their owner goes. The
 * fixtures keep one folder in static state for a whole suite, so tests of a suite share its files.
 * Module loading needs that disc mounted and must run inside a console body.
 */
#include "ps2/testing/disc.h"

#include "iop/sif.h"
#include "ps2/disc.h"
#include "ps2/session.h"
#include "ps2/sif.h"

namespace ps2::testing {

// Runs before the base class removes the folder, so the disc is unmounted first. An object with an
// empty path leaves the current disc alone.
TempDisc::~TempDisc() {
    if (!path().empty()) disc::Mount("");
}

bool TempDisc::Mount() const { return disc::Mount(path().string()); }

void DiscSuite::MakeDisc() {
    delete disc_;
    disc_ = new TempDisc("ps2disc");
    root_ = disc_->path();
}

void DiscSuite::MountDisc() { ASSERT_TRUE(disc_->Mount()); }

void DiscSuite::TearDownTestSuite() {
    delete disc_;
    disc_ = nullptr;
    root_.clear();
}

void ModuleDisc::SetUpTestSuite() {
    delete dir_;
    dir_ = new TempDir("ps2modules");
    root_ = dir_->path();
    const std::filesystem::path modules = root_ / "disc" / "MODULES";
    WriteFile(modules / "IOPRP.IMG", "image");
    for (const char* m : {"SIO2MAN", "PADMAN", "MTAPMAN", "MCMAN", "MCSERV"})
        WriteFile(modules / (std::string(m) + ".IRX"), std::string("PS2IRX ") + m + "\n");
    ASSERT_TRUE(disc::Mount((root_ / "disc").string()));
}

void ModuleDisc::TearDownTestSuite() {
    // A plain TempDir does not unmount, so this comes before the folder is deleted.
    disc::Mount("");
    delete dir_;
    dir_ = nullptr;
    root_.clear();
}

void ModuleDisc::TearDown() { session::SetCurrent({}); }

void ModuleDisc::UsePadScript(std::string_view script) {
    WriteFile(root_ / "pad.txt", script);
    session::Settings s;
    s.pad = (root_ / "pad.txt").string();
    session::SetCurrent(s);
}

std::string ModuleDisc::Load(std::initializer_list<const char*> modules) {
    std::string results;
    EXPECT_EQ(sceSifRebootIop("cdrom0:\\MODULES\\IOPRP.IMG;1"), 1);
    // The reboot must be complete before modules are loaded.
    while (!sceSifSyncIop()) {}
    for (const char* m : modules) {
        int result = -1;
        std::string path = std::string("cdrom0:\\MODULES\\") + m + ".IRX;1";
        EXPECT_GT(sceSifLoadStartModule(path.c_str(), 0, nullptr, &result), 0) << m;
        // Added even when the load fails its check, so the string keeps one letter per module.
        results += result == iop::RESIDENT_END ? 'R' : 'N';
    }
    return results;
}

}  // namespace ps2::testing
