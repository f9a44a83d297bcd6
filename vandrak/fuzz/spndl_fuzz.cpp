// Fuzz target: SPNDL's remote calls and read batches as vandrak's file
// layer sends them, on a fresh console with SPNDL loaded. The input is the
// arbiter's start-up sizes and mode, then a list of calls. Destinations are
// the EE's own buffers (the file layer reads into memory it owns): the
// target points each read at a buffer of its own or at sound memory.
#include <algorithm>
#include <cstring>
#include <string>

#include "base/align.h"
#include "fuzz_support.h"
#include "iop_boot.h"
#include "ps2/addr.h"
#include "ps2/sif_peers.h"
#include "ps2/testing.h"
#include "spndl_protocol.h"

namespace {

constexpr int32_t kMaxSectors = 8;
alignas(64) uint8_t gEeBuffer[(kMaxSectors + 1) * spndl::kSectorSize];

// The read as the file layer would make it: a destination it owns, no more
// sectors than fit there.
void Own(int32_t* count, uint32_t* destination, int32_t* kind) {
    if (*count > kMaxSectors) *count = kMaxSectors;
    switch (uint32_t(*kind) % 3) {
    case 0:
        *kind = spndl::kDestEe;
        *destination = ToAddr(gEeBuffer);
        break;
    case 1:
        *kind = spndl::kDestSound2;
        *destination = AlignDown(*destination % 0x100000, 16);
        break;
    default:
        *kind = spndl::kDestSound4;
        *destination = AlignDown(*destination % 0x100000, 16);
        break;
    }
}

// An entry of a read batch (the layout of the arbiter's requests).
struct BatchEntry {
    int32_t handle, start_sector, sector_count;
    uint32_t destination;
    int32_t request_id, dest_kind, bytes_delivered;
    uint32_t flags, callback, user_data;
    int32_t waiter;
};
static_assert(sizeof(BatchEntry) == 44);

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vandrak_fuzz::MakeDisc();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    ps2::ConsoleOptions opt;
    opt.time_limit = 20 * ps2::kEeCyclesPerSecond;
    ps2::testing::RunOnEE(
        [&] {
            if (!vandrak_fuzz::Boot({"SPNDL"})) return;
            ps2::testing::EeCmdPeer completions{{spndl::kReadCompleteCommand}};
            sceSifClientData cd;
            if (!vandrak_fuzz::Bind(&cd, spndl::kServer)) return;
            alignas(64) static uint8_t out[spndl::kReceiveBufferSize];
            alignas(16) static uint32_t in_words[4];
            auto call = [&](uint32_t fno, const void* args, size_t n) {
                if (n) std::memcpy(out, args, n);
                sceSifCallRpc(&cd, fno, 0, out, int(n), in_words, sizeof in_words, nullptr, nullptr);
                return int32_t(in_words[0]);
            };
            ps2::fuzz::Input in(data, size);
            spndl::InitArgs init{int32_t(in.Byte() % 3), int32_t(in.Byte() % 33), int32_t(in.Byte() % 17),
                                 int32_t(in.Byte() % 9), int32_t(in.Byte() % 33)};
            call(spndl::InitArbiter, &init, sizeof init);
            uint32_t batch_array = in_words[1];
            int32_t batch_size = init.batch_entries;
            while (in.Left() > 0) {
                switch (in.Byte() % 8) {
                case 0: {  // open by name: one the disc has, or bytes of the input
                    static const char* const names[] = {"cdrom0:\\VANDR\\DATA.BIN;1",
                                                        "cdrom0:\\VANDR\\NONE.BIN;1"};
                    uint8_t pick = in.Byte();
                    if (pick < 200) {
                        const char* n = names[pick % 2];
                        call(spndl::SpndlOpen, n, std::strlen(n) + 1);
                    } else {
                        size_t n = in.Byte();
                        n = std::min(n, in.Left());
                        std::string name(reinterpret_cast<const char*>(in.Here()), n);
                        in.Skip(n);
                        call(spndl::SpndlOpen, name.data(), name.size());
                    }
                    break;
                }
                case 1: {  // an ordinary read
                    spndl::ReadArgs a{};
                    a.handle = int32_t(in.Word());
                    a.start_sector = int32_t(in.Word());
                    a.sector_count = int32_t(in.Byte()) - 8;
                    a.destination = in.Word();
                    a.dest_kind = int32_t(in.Byte());
                    a.callback = in.Byte() & 1 ? 0x00123450 : 0;
                    a.user_data = in.Word();
                    if (a.sector_count > 0) Own(&a.sector_count, &a.destination, &a.dest_kind);
                    call(spndl::SpndlReadFile, &a, sizeof a);
                    break;
                }
                case 2: {  // a read batch: the entries go to the arbiter's array first
                    int32_t n = int32_t(in.Byte() % 12);
                    if (batch_array && batch_size > 0) {
                        auto* entries = FromAddr<BatchEntry>(batch_array);
                        for (int32_t i = 0; i < std::min(n, batch_size); ++i) {
                            BatchEntry e{};
                            e.handle = int32_t(in.Byte()) - 1;
                            e.start_sector = int32_t(in.Word() % 256);
                            e.sector_count = int32_t(in.Byte() % 10) - 1;
                            e.destination = in.Word();
                            e.dest_kind = int32_t(in.Byte());
                            e.callback = in.Byte() & 1 ? 0x00123450 : 0;
                            Own(&e.sector_count, &e.destination, &e.dest_kind);
                            std::memcpy(&entries[i], &e, sizeof e);
                        }
                    }
                    spndl::ReadArgs a{};
                    a.sector_count = -n;
                    a.callback = 0x00123460;
                    call(spndl::SpndlReadFile, &a, sizeof a);
                    break;
                }
                case 3: {  // waiting for a request, blocking or not
                    spndl::ReadArgs a{};
                    a.request_id = int32_t(in.Word() % 64);
                    a.callback = in.Byte() & 1;
                    call(spndl::SpndlWaitForRequest, &a, sizeof a);
                    break;
                }
                case 4: {
                    int32_t w = int32_t(in.Word());
                    call(spndl::SpndlClose, &w, sizeof w);
                    break;
                }
                case 5: {
                    int32_t w = int32_t(in.Word());
                    call(spndl::SpndlFileSize, &w, sizeof w);
                    break;
                }
                case 6: {
                    int32_t w = int32_t(in.Word());
                    call(spndl::SpndlStoreWord, &w, sizeof w);
                    break;
                }
                default: {  // any function with any block
                    uint32_t fno = in.Byte();
                    size_t n = in.Byte();
                    n = std::min(n, in.Left());
                    std::string block(reinterpret_cast<const char*>(in.Here()), n);
                    in.Skip(n);
                    if (fno == spndl::SpndlReadFile) {
                        // A read still goes to memory the caller owns.
                        spndl::ReadArgs a{};
                        std::memcpy(&a, block.data(), std::min(block.size(), sizeof a));
                        if (a.sector_count > 0) Own(&a.sector_count, &a.destination, &a.dest_kind);
                        call(fno, &a, sizeof a);
                    } else {
                        call(fno, block.data(), block.size());
                    }
                    break;
                }
                }
            }
        },
        opt);
    return 0;
}
