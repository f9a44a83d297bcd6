// The EE's DMA controller: channel registers, source-chain tags and the
// devices that sit at the far end of each channel.
#pragma once
#include <cstddef>
#include <cstdint>

// Channel register blocks (CHCR at +0x00, MADR +0x10, QWC +0x20, TADR +0x30,
// ASR0 +0x40, ASR1 +0x50, SADR +0x80 on the scratchpad channels).
constexpr uint32_t D0_CHCR = 0x10008000;  // VIF0
constexpr uint32_t D1_CHCR = 0x10009000;  // VIF1
constexpr uint32_t D2_CHCR = 0x1000A000;  // GIF
constexpr uint32_t D3_CHCR = 0x1000B000;  // from IPU
constexpr uint32_t D4_CHCR = 0x1000B400;  // to IPU
constexpr uint32_t D8_CHCR = 0x1000D000;  // from scratchpad
constexpr uint32_t D9_CHCR = 0x1000D400;  // to scratchpad
constexpr uint32_t D_CHCR_OFF = 0x00;
constexpr uint32_t D_MADR_OFF = 0x10;
constexpr uint32_t D_QWC_OFF = 0x20;
constexpr uint32_t D_TADR_OFF = 0x30;
constexpr uint32_t D_ASR0_OFF = 0x40;
constexpr uint32_t D_ASR1_OFF = 0x50;
constexpr uint32_t D_SADR_OFF = 0x80;

// Controller-wide registers (D_STAT is declared in hw.h).
constexpr uint32_t D_CTRL = 0x1000E000;
constexpr uint32_t D_PCR = 0x1000E020;
constexpr uint32_t D_SQWC = 0x1000E030;
constexpr uint32_t D_RBSR = 0x1000E040;
constexpr uint32_t D_RBOR = 0x1000E050;

// CHCR fields.
constexpr uint32_t D_CHCR_DIR = 0x1;  // 1: from memory
constexpr uint32_t D_CHCR_MOD_NORMAL = 0x0;
constexpr uint32_t D_CHCR_MOD_CHAIN = 0x4;
constexpr uint32_t D_CHCR_MOD_INTERLEAVE = 0x8;
constexpr uint32_t D_CHCR_MOD_MASK = 0xC;
constexpr uint32_t D_CHCR_ASP_SHIFT = 4;  // 2 bits: address stack depth
constexpr uint32_t D_CHCR_TTE = 0x40;
constexpr uint32_t D_CHCR_TIE = 0x80;
constexpr uint32_t D_CHCR_STR = 0x100;
constexpr uint32_t D_CHCR_TAG_SHIFT = 16;  // bits 16-31 of the last tag read

namespace ps2::dma {

// One 128-bit bus word.
struct alignas(16) Qword {
    uint32_t w[4];
};
static_assert(sizeof(Qword) == 16 && alignof(Qword) == 16);

// Source-chain tag ids (bits 28-30 of a tag's first word).
enum TagId : uint32_t {
    kRefe = 0,  // data at ADDR, then end
    kCnt = 1,   // data after the tag, next tag after the data
    kNext = 2,  // data after the tag, next tag at ADDR
    kRef = 3,   // data at ADDR, next tag after this one
    kRefs = 4,  // as ref (stall control is not modelled)
    kCall = 5,  // data after the tag, push the address after it, next tag at ADDR
    kRet = 6,   // data after the tag, next tag popped (end when the stack is empty)
    kEnd = 7,   // data after the tag, then end
};

// A source-chain tag as it lies in memory: one quadword. With tag transfer
// (CHCR.TTE) the whole quadword goes to the channel's device, which uses the
// upper 64 bits (VIF codes on the VIF channels).
struct alignas(16) Tag {
    uint32_t head;     // QWC 0-15, PCE 26-27, ID 28-30, IRQ 31
    uint32_t addr;     // ADDR; bit 31 selects the scratchpad
    uint32_t data[2];  // upper 64 bits: the device's
};
static_assert(sizeof(Tag) == 16);
static_assert(offsetof(Tag, head) == 0 && offsetof(Tag, addr) == 4 && offsetof(Tag, data) == 8);

constexpr uint32_t kTagIrq = 0x80000000u;
constexpr uint32_t TagHead(TagId id, uint32_t qwc, bool irq = false) {
    return (qwc & 0xFFFF) | (uint32_t(id) << 28) | (irq ? kTagIrq : 0);
}
constexpr uint32_t TagQwc(uint32_t head) { return head & 0xFFFF; }
constexpr TagId TagIdOf(uint32_t head) { return TagId((head >> 28) & 7); }

constexpr int kNumChannels = 10;

// The device at the far end of a channel. A device that cannot take (or
// give) everything at once returns fewer quadwords; the channel then stalls
// until the device calls Resume(channel).
class Sink {
public:
    virtual ~Sink() = default;
    // Memory to device: `n` quadwords in order; returns how many it took.
    virtual size_t Take(const Qword* q, size_t n) = 0;
    // Tag transfer: each tag's quadword, before that tag's data; false
    // stalls before the tag.
    virtual bool TakeTag(const Qword& tag) {
        (void)tag;
        return true;
    }
    // Device to memory: fills up to `n` quadwords; returns how many.
    virtual size_t Give(Qword* q, size_t n) {
        (void)q;
        (void)n;
        return 0;
    }
};

// Attaches a device to channel 0-4 (nullptr: the default device, which
// takes everything and gives zeros). Returns the previous device (nullptr
// for the default). Attachments are cleared when a console starts, by the
// controller's reset, which comes before the devices' (the console core's
// list of parts in core/console.cpp).
Sink* Attach(int channel, Sink* sink);
// A stalled device is ready again: the channel goes on from the next event.
void Resume(int channel);

// True while the channel's CHCR.STR is set.
bool Busy(int channel);
// Spins until the channel has ended.
void Wait(int channel);
// The EE's coprocessor-0 condition: true when every channel selected in
// D_PCR (bits 0-9) has its D_STAT end bit set.
bool Cpcond0();

// Timing: a started channel moves its data at once (so the device sees it
// in program order), and ends on the virtual clock kSetupCycles after the
// start plus kCyclesPerQword for each quadword read or moved (tags
// included), counting from the last resume after a stall.
constexpr uint64_t kSetupCycles = 16;
constexpr uint64_t kCyclesPerQword = 2;

}  // namespace ps2::dma
