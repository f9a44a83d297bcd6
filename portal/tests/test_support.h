// What the menu application's tests share beyond the test kit
// (ps2_testing): the menu's data-path rule on a test disc, and the IOP and
// streaming library booted as the menu boots them.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

#include "ps2/video.h"
#include "ps2/multistream.h"
#include "ps2/session.h"
#include "ps2/sif.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"

#include "controlpad.h"
#include "procs.h"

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

// A disc with the pad modules and a controller script for the session: the
// pads of a test console play it. Mount it, give the script, then on the
// console Boot() and step the frames with UpdateUntil().
class PadDisc {
public:
    PadDisc() {
        disc_.Write("PORTAL/MODULES/IOPRP270.IMG", "image");
        for (const char* m : {"SIO2MAN", "PADMAN"})
            disc_.Write(std::string("PORTAL/MODULES/") + m + ".IRX", std::string("PS2IRX ") + m + "\n");
    }
    ~PadDisc() { ps2::session::SetCurrent({}); }
    bool Mount() const { return disc_.Mount(); }
    // Any other file of the disc (before it is mounted).
    void Write(const std::string& rel, const void* data, size_t size) { disc_.Write(rel, data, size); }
    void Write(const std::string& rel, std::string_view text) { disc_.Write(rel, text.data(), text.size()); }
    void UseScript(const std::string& text) {
        disc_.Write("pad.txt", text);
        ps2::session::Settings s;
        s.pad = (disc_.path() / "pad.txt").string();
        ps2::session::SetCurrent(s);
    }
    // The IOP rebooted with the pad modules. Call through ASSERT_NO_FATAL_FAILURE.
    static void Boot() {
        ASSERT_EQ(sceSifRebootIop("cdrom0:\\PORTAL\\MODULES\\IOPRP270.IMG;1"), 1);
        while (!sceSifSyncIop()) {}
        for (const char* m : {"SIO2MAN", "PADMAN"}) {
            std::string path = std::string("cdrom0:\\PORTAL\\MODULES\\") + m + ".IRX;1";
            ASSERT_GT(sceSifLoadModule(path.c_str(), 0, nullptr), 0);
        }
    }
    // Waits for V-blanks until `frame`, reading the pads (and calling
    // `each`, if given) once a frame; the program clock follows the V-blanks.
    template <typename Each>
    static void UpdateUntil(uint64_t frame, const Each& each) {
        while (ps2::VblankCount() < frame) {
            ps2::testing::WaitVblank();
            gSched.vblankCount = ps2::VblankCount();
            ControlPad::UpdatePads();
            each();
        }
    }
    static void UpdateUntil(uint64_t frame) {
        UpdateUntil(frame, [] {});
    }

private:
    ps2::testing::TempDisc disc_;
};

}  // namespace portaltest
