// ironvale's framework started on a fresh console, a test body run inside
// it, and the framework stopped again.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "ps2/cdvd.h"
#include "ps2/gs_lib.h"
#include "ps2/testing.h"
#include "skydma.h"
#include "startup/sky/discfs.h"
#include "startup/sky/sky.h"

// `install` puts a file system in before the engine opens (null: the
// engine's own file functions, over host files).
inline void WithFramework(const std::function<void()>& body, FileSystemInstall install = nullptr) {
    ps2::testing::RunOnEE([&] {
        StartMillisecondClock();
        int w = 640, h = 448;
        ASSERT_TRUE(FrameworkStart(install, w, h, 32, 0x200, 16, 0, nullptr));
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 448);
        body();
        FrameworkStop();
        StopMillisecondClock();
    });
}

// The same with the level file system over the mounted test disc, the disc
// library set up as the program sets it up.
inline void WithDiscFramework(const std::function<void()>& body) {
    DiscFsForgetLocatedFiles();
    WithFramework(
        [&] {
            sceCdInit(SCECdINIT);
            sceCdMmode(SCECdMmodeDvd);
            body();
        },
        InstallDiscFileSystemDefault);
}

// Everything the engine queued so far handed to the GS and drawn.
inline void DrainToGs() {
    _vxSkyDMAFlush();
    sceGsSyncV(0);
    sceGsSyncV(0);
}
