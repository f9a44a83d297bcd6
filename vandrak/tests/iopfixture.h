// A disc with the console's controller and memory-card modules, card
// folders and a controller script, for tests that run on the console.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "iop/sif.h"
#include "ps2/console.h"
#include "ps2/disc.h"
#include "ps2/session.h"
#include "ps2/sif.h"
#include "ps2/video.h"

namespace iopfixture {

namespace fs = std::filesystem;

// The temporary folder and the mounted disc are made once and shared by the whole suite, so a file
// one test writes under root_ is still there for the next. Only the current session is reset after
// each test.
class ModuleDisc : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/vandrak_iop_XXXXXX";
        // mkdtemp fills in the X's in place, so the template has to be a writable array.
        root_ = mkdtemp(tmpl);
        Write(root_ / "disc" / "MODULES" / "IOPRP.IMG", "image");
        for (const char* m : {"SIO2MAN", "PADMAN", "MTAPMAN", "MCMAN", "MCSERV"})
            Write(root_ / "disc" / "MODULES" / (std::string(m) + ".IRX"), std::string("PS2IRX ") + m + "\n");
        ASSERT_TRUE(ps2::disc::Mount((root_ / "disc").string()));
    }
    static void TearDownTestSuite() {
        // Unmounts first, so that the disc no longer refers to the folder when it is deleted.
        ps2::disc::Mount("");
        fs::remove_all(root_);
    }
    void TearDown() override { ps2::session::SetCurrent({}); }

    static void Write(const fs::path& p, const std::string& bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string ReadHost(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Reboots the IOP and loads the modules in order.
    static void Load(std::initializer_list<const char*> modules) {
        // A failed ASSERT returns from Load only; the calling test goes on unless it checks
        // HasFatalFailure itself.
        ASSERT_EQ(sceSifRebootIop("cdrom0:\\MODULES\\IOPRP.IMG;1"), 1);
        while (!sceSifSyncIop()) {}
        for (const char* m : modules) {
            int result = -1;
            std::string path = std::string("cdrom0:\\MODULES\\") + m + ".IRX;1";
            ASSERT_GT(sceSifLoadStartModule(path.c_str(), 0, nullptr, &result), 0) << m;
            ASSERT_EQ(result, iop::RESIDENT_END) << m;
        }
    }
    static fs::path root_;
};
inline fs::path ModuleDisc::root_;

// Returns at the next change of the counter, so the wait is whatever remains of the current frame.
inline void WaitVblank() {
    const uint64_t v = ps2::VblankCount();
    while (ps2::VblankCount() == v) ps2::SpinWait();
}

}  // namespace iopfixture
