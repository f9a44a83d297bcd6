// The disc of vandrak's IOP module tests: the IOP image, the two module
// descriptors and data files with a known byte pattern.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "iop/kernel.h"
#include "iop/sif.h"
#include "ps2/console.h"
#include "ps2/disc.h"
#include "ps2/sif.h"
#include "ps2/testing/disc.h"

namespace vandrak_test {

// Byte i of a data file: changes with position and sector, never repeats
// within a sector.
inline uint8_t PatternByte(uint32_t i) { return uint8_t(i * 7 + (i >> 11) * 13 + (i >> 8)); }

inline std::string Pattern(uint32_t n) {
    std::string s(n, '\0');
    for (uint32_t i = 0; i < n; ++i) s[i] = char(PatternByte(i));
    return s;
}

constexpr uint32_t kDataSectors = 64;

class VandrDisc : public ps2::testing::DiscSuite {
protected:
    static void SetUpTestSuite() {
        MakeDisc();
        Write("VANDR/IOPRP243.IMG", "image");
        Write("VANDR/SPNDL.IRX", "PS2IRX SPNDL\n");
        Write("VANDR/TVSND.IRX", "PS2IRX TVSND\n");
        Write("VANDR/DATA.BIN", Pattern(kDataSectors * 2048));
        // Room after the last file, as a real disc has, so read-ahead stays
        // on the disc.
        Write("ZZPAD.BIN", std::string(128 * 1024, '\0'));
        MountDisc();
    }
    static uint32_t DataLsn() { return ps2::disc::Find("cdrom0:\\VANDR\\DATA.BIN;1")->lsn; }

    // The start of vandrak: reboot the IOP and load the modules named.
    static void Boot(std::vector<const char*> modules) {
        ASSERT_EQ(sceSifRebootIop("cdrom0:\\VANDR\\IOPRP243.IMG;1"), 1);
        while (!sceSifSyncIop()) {}
        for (const char* m : modules) {
            int result = -99;
            std::string path = std::string("cdrom0:\\VANDR\\") + m + ".IRX;1";
            ASSERT_GT(sceSifLoadStartModule(path.c_str(), 0, nullptr, &result), 0) << m;
            ASSERT_EQ(result, iop::RESIDENT_END) << m;
        }
    }

    static void Bind(sceSifClientData* cd, uint32_t server) {
        *cd = sceSifClientData{};
        for (;;) {
            ASSERT_EQ(sceSifBindRpc(cd, server, 0), 0);
            if (cd->serve) return;
            ps2::SpinUntil(ps2::Now() + ps2::MicrosToTicks(1000));
        }
    }
};

}  // namespace vandrak_test
