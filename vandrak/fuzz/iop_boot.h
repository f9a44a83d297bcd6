// vandrak's start on a fresh console for the IOP module targets: the disc
// with the IOP image and the module descriptors, the IOP rebooted and the
// modules loaded.
#pragma once
#include <string>
#include <vector>

#include "fuzz_disc.h"
#include "iop/kernel.h"
#include "iop/sif.h"
#include "ps2/console.h"
#include "ps2/sif.h"

namespace vandrak_fuzz {

inline void MakeDisc() {
    auto& d = ps2::fuzz::Disc::Get();
    d.Write("VANDR/IOPRP243.IMG", "image");
    d.Write("VANDR/SPNDL.IRX", "PS2IRX SPNDL\n");
    d.Write("VANDR/TVSND.IRX", "PS2IRX TVSND\n");
    std::string data(64 * 2048, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + (i >> 11) * 13);
    d.Write("VANDR/DATA.BIN", data);
    d.Write("VANDR/STREAM1.VAG", std::string(0x4000, '\0'));
    d.Write("ZZPAD.BIN", std::string(128 * 1024, '\0'));
}

// False when a module did not start.
inline bool Boot(const std::vector<const char*>& modules) {
    if (sceSifRebootIop("cdrom0:\\VANDR\\IOPRP243.IMG;1") != 1) return false;
    while (!sceSifSyncIop()) {}
    for (const char* m : modules) {
        int result = -99;
        std::string path = std::string("cdrom0:\\VANDR\\") + m + ".IRX;1";
        if (sceSifLoadStartModule(path.c_str(), 0, nullptr, &result) <= 0 || result != iop::RESIDENT_END)
            return false;
    }
    return true;
}

inline bool Bind(sceSifClientData* cd, uint32_t server) {
    *cd = sceSifClientData{};
    for (int i = 0; i < 1000; ++i) {
        if (sceSifBindRpc(cd, server, 0) != 0) return false;
        if (cd->serve) return true;
        ps2::SpinUntil(ps2::Now() + ps2::MicrosToTicks(1000));
    }
    return false;
}

}  // namespace vandrak_fuzz
