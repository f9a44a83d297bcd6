// What the menu application's tests share beyond the test kit
// (ps2_testing): the menu's data-path rule on a test disc, and the IOP and
// streaming library booted as the menu boots them.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "ps2/multistream.h"
#include "ps2/sif.h"

namespace portaltest {

// The menu's data-path rule on the disc: "data/x.msh" is
// "cdrom0:\PORTAL\DATA\X.MSH;1".
inline const char* DiscDataPath(const char* name) {
    static std::string path;
    path = "cdrom0:\\PORTAL\\";
    for (const char* c = name; *c; ++c)
        path += *c == '/' ? '\\' : char(toupper(static_cast<unsigned char>(*c)));
    path += ";1";
    return path.c_str();
}

// The IOP rebooted on the menu's replacement image, with the streaming
// module loaded and its library reset. Call through ASSERT_NO_FATAL_FAILURE.
inline void BootStreamIop() {
    ASSERT_EQ(sceSifRebootIop("cdrom0:\\PORTAL\\MODULES\\IOPRP270.IMG;1"), 1);
    while (!sceSifSyncIop()) {}
    ASSERT_GT(sceSifLoadModule("cdrom0:\\PORTAL\\MODULES\\STREAM.IRX;1", 0, nullptr), 0);
    ASSERT_EQ(SOUND_InitIOP(), 0);
    SOUND_ResetStreams();
}

// The streaming library's limits and fast loader as the menu's sound manager
// sets them up, the loader's thread on `stack`. Call through
// ASSERT_NO_FATAL_FAILURE.
inline void StartFastLoad(void* stack, int stack_size) {
    SOUND_SetMaxStreamLimit(5);
    SOUND_InitINTERNALFastLoad(6, stack, stack_size);
    SOUND_SetINTERNALFastLoad(1);
    ASSERT_EQ(SOUND_FlushIOPCommand(), 0);
}

}  // namespace portaltest
