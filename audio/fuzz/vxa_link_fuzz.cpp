// Fuzz target: VXA's command link as the EE half of the audio library talks
// to it, on a fresh console with the module loaded with its hardware path.
// The input is a list of packets, eight words each (type, value, src, dst,
// size, param1, param2, last). The addresses of copies are the EE's own (the
// work area it was told of, its own buffers, sound memory): the target
// points them there.
#include <cstring>
#include <vector>

#include "fuzz_disc.h"
#include "fuzz_support.h"
#include "iop/sif.h"
#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/sif.h"
#include "ps2/sif_peers.h"
#include "ps2/testing.h"
#include "vxa_link.h"
#include "vxa_spu2.h"

namespace {

constexpr uint32_t kSpan = 0x4000;
constexpr uint32_t kSoundMemory = 2u << 20;
alignas(64) uint8_t ee_buffer[2 * kSpan];

void Wait(uint64_t us) {
    const ps2::Tick end = ps2::Now() + ps2::MicrosToTicks(us);
    while (ps2::Now() < end) ps2::SpinUntil(end);
}

uint32_t Iop(uint32_t a) { return ToAddr(iop::_vxaGRPCDMAWorkArea) + (a % kSpan & ~3u); }
uint32_t Ee(uint32_t a) { return ToAddr(ee_buffer) + (a % kSpan & ~15u); }
uint32_t Spu2(uint32_t a) { return a % (kSoundMemory - kSpan) & ~15u; }

void FixAddresses(iop::VxaRPCPacket& c) {
    c.size %= kSpan;
    switch (c.type) {
    case iop::kVxaCopyIopToEe:
        c.src = Iop(c.src);
        c.dst = Ee(c.dst);
        break;
    case iop::kVxaCopySpu2ToIop:
        c.src = Spu2(c.src);
        c.dst = Iop(c.dst);
        break;
    case iop::kVxaUploadEeToSpu2: c.dst = Spu2(c.dst); break;
    case iop::kVxaCopySpu2ToEe:
        c.src = Spu2(c.src);
        c.dst = Ee(c.dst);
        break;
    case iop::kVxaOutputStatusAddress: c.param1 = Ee(c.param1); break;  // where the block goes back
    default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    auto& d = ps2::fuzz::Disc::Get();
    d.Write("IRONVL/IOPRP270.IMG", "image");
    d.Write("IRONVL/VXA.IRX", "PS2IRX VXA\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 32) return 0;
    // The module as it ships: its hardware path (output, DMA, VSd) included.
    iop::VxaInstallSPU2Hooks();
    ps2::ConsoleOptions opt;
    opt.time_limit = 20 * ps2::kEeCyclesPerSecond;
    ps2::testing::RunOnEE(
        [&] {
            if (sceSifRebootIop("cdrom0:\\IRONVL\\IOPRP270.IMG;1") != 1) return;
            while (!sceSifSyncIop()) {}
            int result = -99;
            if (sceSifLoadStartModule("cdrom0:\\IRONVL\\VXA.IRX;1", 0, nullptr, &result) <= 0 ||
                result != iop::REMOVABLE_RESIDENT_END)
                return;
            ps2::testing::EeCmdPeer peer{{iop::kVxaIopCommand}};
            ps2::fuzz::Input in(data, size);
            while (in.Left() > 0) {
                iop::VxaRPCPacket c{};
                c.type = in.Word() % 70;
                c.callback = in.Word();
                c.src = in.Word();
                c.dst = in.Word();
                c.size = in.Word();
                c.param1 = in.Word();
                c.param2 = in.Word();
                c.last = in.Word() & 1;
                FixAddresses(c);
                const auto* b = reinterpret_cast<const uint8_t*>(&c);
                peer.Send(iop::kVxaEeCommand, std::vector<uint8_t>(b + 16, b + sizeof c));
                Wait(200);
            }
            Wait(5000);
        },
        opt);
    return 0;
}
