// Fuzz target: the EE's handler of the IOP's requests, reading the blocks the
// IOP writes. Each input record is one packet: a type byte (taken as is, so
// types outside 20-65 occur), param1 and param2 words, and the 64 bytes the
// IOP has put into the voice-and-memory block and into the input block
// before it. The handler's state (voice table, input bits, SPU2 memory)
// carries over from record to record.
#include <cstring>

#include "fuzz_support.h"
#include "ps2/console.h"
#include "ps2/testing.h"
#include "vxa_request_ee.h"
#include "vxa_spu2mem_ee.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 73 * 64) return 0;
    ps2::ConsoleOptions opt;
    opt.time_limit = 10 * ps2::kEeCyclesPerSecond;
    ps2::testing::RunOnEE(
        [&] {
            std::memset(ee::_vxaEEVoiceTable, 0, sizeof ee::_vxaEEVoiceTable);
            ee::_vxaEEInputBits = 0;
            if (!ee::VxaSPU2MemOpen()) return;
            ee::VxaEEOutputLink out{0, {~0u, ~0u}, 0, 1, nullptr};
            ps2::fuzz::Input in(data, size);
            while (in.Left() > 0) {
                const uint32_t type = in.Byte();
                const uint32_t param1 = in.Word();
                const uint32_t param2 = in.Word();
                uint8_t block[64];
                for (uint8_t& b : block) b = in.Byte();
                std::memcpy(&ee::_vxaVoiceMemoryRequest, block, sizeof block);
                std::memcpy(&ee::_vxaInputChannelRequest, block, sizeof block);
                ee::VxaEEHandleRPCCommand(&out, type, param1, param2, 0);
                if (ee::VxaSPU2MemGetFree() > ee::kVxaSPU2MemSize) __builtin_trap();
            }
            ee::VxaSPU2MemClose();
        },
        opt);
    return 0;
}
