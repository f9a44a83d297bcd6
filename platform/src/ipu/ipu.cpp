// The IPU device: the register window and the sink of DMA channel 4, whose
// data waits in an input queue for the MPEG library's decoder.
#include <algorithm>
#include <cstring>

#include "core/parts.h"
#include "ipu_input.h"
#include "ps2/console.h"
#include "ps2/dmac.h"
#include "ps2/hw.h"
#include "ps2/ipu.h"

namespace ps2::ipu {
namespace {

struct IpuState {
    std::vector<uint8_t> input;
    uint64_t received = 0;
    uint32_t cmd = 0;
};
IpuState gIpu;

// Channel 4's device: takes every quadword at once.
struct ToIpu final : dma::Sink {
    size_t Take(const dma::Qword* q, size_t n) override {
        const auto* p = reinterpret_cast<const uint8_t*>(q);
        gIpu.input.insert(gIpu.input.end(), p, p + n * sizeof(dma::Qword));
        gIpu.received += n * sizeof(dma::Qword);
        return n;
    }
};
ToIpu to_ipu;

}  // namespace

void ResetIpu() {
    gIpu = IpuState{};
    dma::Attach(4, &to_ipu);
}

namespace {

uint32_t Read(uint32_t addr) {
    switch (addr) {
    case IPU_CMD: return gIpu.cmd;
    case IPU_CTRL: return uint32_t(std::min<size_t>(gIpu.input.size() / 16, 8));
    case IPU_BP: return 0;
    case IPU_TOP:
        return gIpu.input.size() >= 4 ? uint32_t(gIpu.input[0]) << 24 | uint32_t(gIpu.input[1]) << 16 |
                                            uint32_t(gIpu.input[2]) << 8 | gIpu.input[3]
                                      : 0;
    default: return 0;
    }
}

void Write(uint32_t addr, uint32_t value) {
    switch (addr) {
    case IPU_CTRL:
        if (value & IPU_CTRL_RST) ClearInput();
        break;
    case IPU_CMD:
        // Decoding commands are the MPEG library's business and are only
        // recorded; a bitstream clear (command 0) empties the input.
        gIpu.cmd = value;
        if ((value >> 28) == 0) ClearInput();
        break;
    default: break;
    }
}
RegisterWindow window(IPU_CMD, 0x40, &Read, &Write);

}  // namespace

std::vector<uint8_t>& Input() { return gIpu.input; }
void ClearInput() { gIpu.input.clear(); }
uint64_t BytesReceived() { return gIpu.received; }

}  // namespace ps2::ipu
