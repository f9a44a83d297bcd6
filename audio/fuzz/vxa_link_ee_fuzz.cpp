// Fuzz target: the EE's side of the audio command link, reading what the IOP
// sends. A stand-in IOP answers the handshake; an upload is in flight; then
// each input record is one packet sent to the EE: a length byte (0..32 bytes
// of payload after the 16-byte header) and eight words (type, callback, src,
// dst, size, param1, param2, last). A src with its top bit set is taken as an
// offset into the upload, so that continuations are reachable.
#include <cstring>
#include <vector>

#include "fuzz_disc.h"
#include "fuzz_support.h"
#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/sif.h"
#include "ps2/sif_peers.h"
#include "ps2/testing.h"
#include "vxa_link_ee.h"

namespace {

constexpr uint32_t kUpload = 70000;
alignas(16) uint8_t upload[kUpload];

void Wait(uint64_t us) {
    const ps2::Tick end = ps2::Now() + ps2::MicrosToTicks(us);
    while (ps2::Now() < end) ps2::SpinUntil(end);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ps2::fuzz::Disc::Get().Write("IRONVL/IOPRP270.IMG", "image");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 33 * 64) return 0;
    ps2::ConsoleOptions opt;
    opt.time_limit = 30 * ps2::kEeCyclesPerSecond;
    ps2::testing::RunOnEE(
        [&] {
            if (sceSifRebootIop("cdrom0:\\IRONVL\\IOPRP270.IMG;1") != 1) return;
            while (!sceSifSyncIop()) {}
            ps2::testing::IopCmdPeer iop{{ee::kVxaEeCommand}};
            static void* workArea;
            workArea = sceSifAllocIopHeap(0x8000);
            static ps2::testing::IopCmdPeer* self;
            self = &iop;
            iop.on_packet = [](const ps2::testing::SeenPacket& s) {
                ee::VxaRPCPacket p{};
                memcpy(&p, s.bytes.data(), std::min(s.bytes.size(), sizeof p));
                if (p.type != ee::kVxaVersionRequest && p.type != ee::kVxaWorkAreaRequest) return;
                const bool version = p.type == ee::kVxaVersionRequest;
                p.type = version ? ee::kVxaVersionAnswer : ee::kVxaWorkAreaAnswer;
                p.param1 = version ? ee::kVxaModuleVersion : ToAddr(workArea);
                const auto* b = reinterpret_cast<const uint8_t*>(&p);
                self->Send(ee::kVxaIopCommand, std::vector<uint8_t>(b + 16, b + sizeof p));
            };
            if (!ee::VxaRPCOpen([](void*, uint32_t, uint32_t, uint32_t, uint32_t) {}, nullptr, 22)) return;
            ee::VxaRPCTransfer(0x1000, ToAddr(upload), kUpload, ee::kVxaUploadEeToSpu2, 0, 0, 0, 0);
            ps2::fuzz::Input in(data, size);
            while (in.Left() > 0) {
                const uint32_t length = in.Byte() % 33;
                uint32_t w[8];
                for (uint32_t& x : w) x = in.Word();
                if (w[2] & 0x80000000u) w[2] = ToAddr(upload) + (w[2] & 0x1FFFF) % kUpload;
                const auto* b = reinterpret_cast<const uint8_t*>(w);
                iop.Send(ee::kVxaIopCommand, std::vector<uint8_t>(b, b + length));
                Wait(200);
            }
            Wait(5000);
            ee::VxaRPCClose();
        },
        opt);
    return 0;
}
