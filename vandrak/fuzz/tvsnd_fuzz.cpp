// Fuzz target: TVSND's remote calls and command batches as the EE's sound
// library sends them, on a fresh console with SPNDL and TVSND loaded. The
// input is a list of calls: a function byte, a 16-bit size and the data.
// IOP addresses of transfers are the EE's own (blocks it was given by
// MemAlloc): the target puts a block of its own there.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/align.h"
#include "fuzz_support.h"
#include "iop_boot.h"
#include "ps2/addr.h"
#include "ps2/testing.h"
#include "tvsnd_protocol.h"

namespace {

constexpr uint32_t kStaging = 4096;

// Points a transfer at the staging block of the IOP pool, cut to its size.
void FixTransfer(uint8_t* args, size_t size, uint32_t staging) {
    if (size == 0) return;
    tvsnd::TransferArgs t{};
    std::memcpy(&t, args, std::min(size, sizeof t));
    t.source = staging;
    t.bytes = staging ? std::min(t.bytes, kStaging) : 0;
    std::memcpy(args, &t, std::min(size, sizeof t));
}

void FixBatch(uint8_t* p, size_t total, uint32_t staging) {
    size_t at = 0;
    while (at + sizeof(tvsnd::BatchRecord) <= total) {
        tvsnd::BatchRecord r;
        std::memcpy(&r, p + at, sizeof r);
        at += sizeof r;
        if (r.command >= tvsnd::kCommandCount) break;
        size_t len = AlignUp(size_t(r.halfwords) * 2, 4);
        if (at + len > total) break;
        if (r.command == tvsnd::kTransfer) FixTransfer(p + at, len, staging);
        at += len;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vandrak_fuzz::MakeDisc();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 32768) return 0;
    ps2::ConsoleOptions opt;
    opt.time_limit = 20 * ps2::kEeCyclesPerSecond;
    ps2::testing::RunOnEE(
        [&] {
            if (!vandrak_fuzz::Boot({"SPNDL", "TVSND"})) return;
            sceSifClientData cd;
            if (!vandrak_fuzz::Bind(&cd, tvsnd::kServer)) return;
            alignas(64) static uint8_t out[tvsnd::kReceiveBufferSize];
            alignas(64) static tvsnd::Reply reply;
            auto call = [&](uint32_t fno, const void* args, size_t n) {
                if (n) std::memcpy(out, args, n);
                sceSifCallRpc(&cd, fno, 0, out, int(n), &reply, sizeof reply, nullptr, nullptr);
            };
            // The driver as the game starts it, and a staging block for transfers.
            tvsnd::InitArgs init{0, 2, 0x40000, 0};
            call(tvsnd::kInit, &init, sizeof init);
            tvsnd::MemAllocArgs alloc{tvsnd::kPoolIop, kStaging, tvsnd::kFromTop};
            call(tvsnd::kMemAlloc, &alloc, sizeof alloc);
            uint32_t staging = reply.result[0];
            ps2::fuzz::Input in(data, size);
            std::vector<uint8_t> args;
            while (in.Left() > 0) {
                uint32_t fno = in.Byte() % 17;  // 15 and 16: batches
                size_t n = in.Byte();
                n |= size_t(in.Byte()) << 8;
                n = std::min<size_t>(n, tvsnd::kReceiveBufferSize);
                n = std::min(n, in.Left());
                args.assign(in.Here(), in.Here() + n);
                in.Skip(n);
                if (fno == tvsnd::kTransfer) FixTransfer(args.data(), n, staging);
                if (fno >= tvsnd::kCommandCount) FixBatch(args.data(), n, staging);
                call(fno, args.data(), n);
            }
        },
        opt);
    return 0;
}
