// The EE's DMA controller: the register windows of channels 0-4, 8 and 9 and
// of the controller, and the walker that runs a channel in normal,
// interleave or source-chain mode into the device attached to it.
#include "ps2/dmac.h"

#include <algorithm>
#include <cstring>

#include "../ee/ee_intc.h"
#include "core/parts.h"
#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/hw.h"

namespace ps2::dma {
namespace {

// Bit 31 marks a scratchpad address. Such an address keeps only the flag and a 16-byte aligned
// offset within 16 KB.
constexpr uint32_t kSprFlag = 0x80000000u;
constexpr uint32_t kSprMask = 0x3FF0;
// Quadwords (data and tags) a channel moves before it lets the clock reach
// its next slice: a chain that loops forever keeps the channel busy without
// holding up the console.
constexpr size_t kSlice = 1u << 16;

// A chain goes from kReadTag through kSendTag (only with TTE set) to kData, then back to kReadTag
// or on to kEnding. The phase outlives each call of Run, so a stalled or sliced transfer picks up
// at the step it left.
enum class Phase : uint8_t { kIdle, kReadTag, kSendTag, kData, kEnding };

// `event` is nonzero while a Run or Finish is queued. STR set with no event queued, outside Run
// itself, means that the channel has stalled and waits for Resume.
struct Channel {
    uint32_t chcr = 0, madr = 0, qwc = 0, tadr = 0, asr[2] = {0, 0}, sadr = 0;
    Phase phase = Phase::kIdle;
    bool end_after_data = false;
    uint32_t run_left = 0;  // interleave: quadwords left in the current block
    Qword tag{};            // tag quadword waiting to be transferred
    // Data is copied at once but paid for here: each quadword pushes this time forward, and the
    // next slice or the end is scheduled for it.
    Tick busy_until = 0;
    EventId event = 0;
};

struct DmacState {
    Channel ch[kNumChannels];
    uint32_t ctrl = 0, pcr = 0, sqwc = 0, rbsr = 0, rbor = 0;
};
DmacState* gDmac = nullptr;
// Not owned. A null entry makes DeviceOf fall back to g_swallow.
Sink* g_sinks[kNumChannels];

// The default device: takes everything, gives zeros.
struct Swallow final : Sink {
    size_t Take(const Qword*, size_t n) override { return n; }
    size_t Give(Qword* q, size_t n) override {
        std::memset(static_cast<void*>(q), 0, n * sizeof(Qword));
        return n;
    }
};
Swallow g_swallow;

// Brings an address into the form the walker steps through: 0x80004010 becomes 0x80000010 in the
// scratchpad, 0x12345678 becomes 0x12345670 in memory.
uint32_t Norm(uint32_t a) { return (a & kSprFlag) ? (kSprFlag | (a & kSprMask)) : (a & 0x7FFFFFF0u); }
uint32_t Step(uint32_t a, uint32_t n) {
    // Scratchpad addresses wrap at 16 KB: one step from 0x80003FF0 gives 0x80000000.
    return (a & kSprFlag) ? (kSprFlag | ((a + n * 16) & kSprMask)) : a + n * 16;
}
// Quadwords that lie contiguously on the host from `a`, at most `n`.
size_t Contig(uint32_t a, size_t n) {
    if (!(a & kSprFlag)) return n;
    // A block must be split where the scratchpad wraps. From 0x80003FE0 only (0x4000 - 0x3FE0) /
    // 16 = 2 quadwords fit before the end.
    return std::min<size_t>(n, (0x4000 - (a & kSprMask)) / 16);
}
Qword* At(uint32_t a) { return static_cast<Qword*>(FromTagAddr(a)); }

// The scratchpad channels' own devices: the scratchpad at the channel's SADR.
struct SprPort final : Sink {
    int channel;
    explicit SprPort(int c) : channel(c) {}
    size_t Take(const Qword* q, size_t n) override {
        // A reference, so the register itself advances and the next call goes on where this one
        // ended. Copying one quadword at a time lets SADR wrap at the end of the scratchpad.
        uint32_t& sadr = gDmac->ch[channel].sadr;
        for (size_t i = 0; i < n; ++i) {
            std::memcpy(g_scratchpad + sadr, &q[i], 16);
            sadr = (sadr + 16) & kSprMask;
        }
        return n;
    }
    size_t Give(Qword* q, size_t n) override {
        uint32_t& sadr = gDmac->ch[channel].sadr;
        for (size_t i = 0; i < n; ++i) {
            std::memcpy(&q[i], g_scratchpad + sadr, 16);
            sadr = (sadr + 16) & kSprMask;
        }
        return n;
    }
};
SprPort g_from_spr(8), g_to_spr(9);

Sink* DeviceOf(int i) {
    if (i == 8) return &g_from_spr;
    if (i == 9) return &g_to_spr;
    return g_sinks[i] ? g_sinks[i] : &g_swallow;
}

// True when data flows from memory to the device. Only channels 0 and 1 take their direction from
// DIR; for the others it is fixed.
bool FromMemory(int i, uint32_t chcr) {
    switch (i) {
    case 0:
    case 1: return chcr & D_CHCR_DIR;
    case 3:
    case 8: return false;
    default: return true;
    }
}

uint32_t Mode(uint32_t chcr) { return chcr & D_CHCR_MOD_MASK; }
uint32_t Asp(uint32_t chcr) { return (chcr >> D_CHCR_ASP_SHIFT) & 3; }
void SetAsp(Channel& c, uint32_t asp) {
    c.chcr = (c.chcr & ~(3u << D_CHCR_ASP_SHIFT)) | (asp << D_CHCR_ASP_SHIFT);
}

void Finish(int i);
void Run(int i);

void Schedule(int i, void (*fn)(int), Tick when) {
    Channel& c = gDmac->ch[i];
    // Keeps at most one event per channel. A Run queued by Resume while the walker is active is
    // replaced here when the walker schedules its own next step.
    if (c.event) CancelEvent(c.event);
    c.event = ScheduleAt(std::max(when, Now()), [i, fn] { fn(i); });
}

// Reads the tag at TADR and sets the registers up for its data.
bool ReadTag(int i) {
    Channel& c = gDmac->ch[i];
    const Qword& q = *At(c.tadr);
    c.tag = q;
    const uint32_t head = q.w[0];
    const uint32_t addr = Norm(q.w[1]);
    // The tag's upper half is kept in CHCR, where Start looks for it when a stopped chain is
    // started again. The lower half, with mode, address stack depth and STR, must survive.
    c.chcr = (c.chcr & 0xFFFF) | (head & 0xFFFF0000u);
    c.qwc = TagQwc(head);
    c.busy_until += kCyclesPerQword;
    // The tag's interrupt bit ends the chain only if TIE is set as well.
    c.end_after_data = (head & kTagIrq) && (c.chcr & D_CHCR_TIE);
    const uint32_t after = Step(c.tadr, 1);
    switch (TagIdOf(head)) {
    case kRefe:
        c.madr = addr;
        c.tadr = after;
        c.end_after_data = true;
        break;
    // Data follows the tag and the next tag follows the data: with TADR 0x1000 and QWC 4, MADR
    // becomes 0x1010 and TADR 0x1050.
    case kCnt:
        c.madr = after;
        c.tadr = Step(after, c.qwc);
        break;
    // Data follows the tag, but the next tag is at the tag's address field; kRef has it the other
    // way round.
    case kNext:
        c.madr = after;
        c.tadr = addr;
        break;
    case kRef:
    case kRefs:
        c.madr = addr;
        c.tadr = after;
        break;
    case kCall: {
        uint32_t asp = Asp(c.chcr);
        // ASR0 and ASR1 are the whole stack, so a third nested call can't be stored. Returning
        // false makes Run end the channel without moving this tag's data.
        if (asp >= 2) {
            Logf("ps2", "DMA channel %d: call tag at 0x%08x with the address stack full", i, c.tadr);
            return false;
        }
        c.madr = after;
        // The return address is the quadword after this tag's data, where a matching kRet
        // continues.
        c.asr[asp] = Step(after, c.qwc);
        SetAsp(c, asp + 1);
        c.tadr = addr;
        break;
    }
    case kRet: {
        uint32_t asp = Asp(c.chcr);
        c.madr = after;
        // With nothing on the stack there is nowhere to return to, so the chain ends after this
        // tag's data.
        if (asp > 0) {
            SetAsp(c, asp - 1);
            c.tadr = c.asr[asp - 1];
        } else {
            c.end_after_data = true;
        }
        break;
    }
    case kEnd:
        c.madr = after;
        c.end_after_data = true;
        break;
    }
    return true;
}

// Moves data between MADR and the device; false when the device stalled.
bool MoveData(int i, Sink* dev, size_t& budget) {
    Channel& c = gDmac->ch[i];
    const bool from_mem = FromMemory(i, c.chcr);
    const bool interleave = Mode(c.chcr) == D_CHCR_MOD_INTERLEAVE && (i == 8 || i == 9);
    while (c.qwc > 0 && budget > 0) {
        // One call to the device covers only what is contiguous on the host, within the slice and,
        // when interleaving, within the current block.
        size_t n = Contig(c.madr, std::min<size_t>(c.qwc, budget));
        if (interleave) n = std::min<size_t>(n, c.run_left);
        Qword* p = At(c.madr);
        size_t k = from_mem ? dev->Take(p, n) : dev->Give(p, n);
        k = std::min(k, n);
        // Registers advance by what the device really took or gave, so after a stall the next call
        // starts at the first quadword not yet moved.
        c.madr = Step(c.madr, uint32_t(k));
        c.qwc -= uint32_t(k);
        c.busy_until += k * kCyclesPerQword;
        budget -= std::min(budget, std::max<size_t>(k, 1));
        if (interleave && (c.run_left -= uint32_t(k)) == 0) {
            // With SQWC 0x00040002, 4 quadwords move and 2 are skipped: a block at 0x1000 ends at
            // 0x1040 and the next begins at 0x1060. A transfer count of zero is run as 0xFFFF.
            const uint32_t tqwc = (gDmac->sqwc >> 16) & 0xFF, skip = gDmac->sqwc & 0xFF;
            if (c.qwc > 0) c.madr = Step(c.madr, skip);
            c.run_left = tqwc ? tqwc : 0xFFFF;
        }
        if (k < n) return false;
    }
    return true;
}

// Walks the channel until it ends, stalls or has used its slice.
void Run(int i) {
    Channel& c = gDmac->ch[i];
    // Must be cleared first: Resume ignores a channel with an event, so a stale id would leave a
    // stall without a way out.
    c.event = 0;
    if (!(c.chcr & D_CHCR_STR)) return;
    // Time spent stalled is not credited: if the channel's own time lies in the past, new work is
    // charged from now.
    c.busy_until = std::max(c.busy_until, Now());
    Sink* dev = DeviceOf(i);
    size_t budget = kSlice;
    while (budget > 0) {
        switch (c.phase) {
        case Phase::kIdle: return;
        case Phase::kReadTag:
            if (!ReadTag(i)) {
                c.phase = Phase::kEnding;
                break;
            }
            // Tags use up the slice too, so a looping chain of empty tags still gives way to the
            // clock.
            --budget;
            c.phase = (c.chcr & D_CHCR_TTE) ? Phase::kSendTag : Phase::kData;
            break;
        case Phase::kSendTag:
            if (!dev->TakeTag(c.tag)) return;  // stalled: Resume goes on
            c.phase = Phase::kData;
            break;
        case Phase::kData:
            // A stall returns without scheduling anything; the device has to call Resume.
            if (!MoveData(i, dev, budget)) return;
            if (c.qwc == 0) c.phase = c.end_after_data ? Phase::kEnding : Phase::kReadTag;
            break;
        // STR stays set until the moved data has been paid for, although the copying is already
        // over.
        case Phase::kEnding: Schedule(i, &Finish, c.busy_until); return;
        }
    }
    Schedule(i, &Run, c.busy_until);
}

void Finish(int i) {
    Channel& c = gDmac->ch[i];
    c.event = 0;
    c.phase = Phase::kIdle;
    // STR is cleared before the interrupt is raised, so a handler finds the channel stopped and
    // can start it again.
    c.chcr &= ~D_CHCR_STR;
    ee::RaiseDmac(i);
    InterruptsChanged();
}

void Start(int i) {
    Channel& c = gDmac->ch[i];
    c.busy_until = Now() + kSetupCycles;
    c.run_left = (gDmac->sqwc >> 16) & 0xFF;
    if (!c.run_left) c.run_left = 0xFFFF;
    switch (Mode(c.chcr)) {
    case D_CHCR_MOD_CHAIN:
        if (i == 8) {
            Logf("ps2", "DMA channel 8: destination chain mode is not supported");
            c.phase = Phase::kEnding;
        } else if (c.qwc > 0) {
            // A transfer stopped inside a tag's data goes on with that data.
            TagId id = TagIdOf(c.chcr);
            // CHCR still holds the upper half of the last tag, so its id and interrupt bit tell
            // whether the chain ends after the remaining data.
            c.end_after_data = id == kRefe || id == kEnd || ((c.chcr & kTagIrq) && (c.chcr & D_CHCR_TIE));
            c.phase = Phase::kData;
        } else {
            c.phase = Phase::kReadTag;
        }
        break;
    case D_CHCR_MOD_INTERLEAVE:
        if (i != 8 && i != 9) Logf("ps2", "DMA channel %d: interleave mode runs as normal mode", i);
        [[fallthrough]];
    default:
        c.end_after_data = true;
        c.phase = Phase::kData;
        break;
    }
    // The first slice runs inside the register write that set STR.
    Run(i);
}

}  // namespace

void ResetController() {
    delete gDmac;
    gDmac = new DmacState;
    // Attached devices are forgotten, not deleted, and must be attached again after a reset.
    std::fill(std::begin(g_sinks), std::end(g_sinks), nullptr);
}

namespace {

int ChannelOf(uint32_t addr) {
    switch (addr & ~0x3FFu) {
    case D0_CHCR: return 0;
    case D1_CHCR: return 1;
    case D2_CHCR: return 2;
    case D3_CHCR: return 3;
    case D4_CHCR: return 4;
    case D8_CHCR: return 8;
    // Channel 9 needs no case of its own because channel_windows sends only the seven channels'
    // addresses here.
    default: return 9;
    }
}

uint32_t ReadChannel(uint32_t addr) {
    const Channel& c = gDmac->ch[ChannelOf(addr)];
    switch (addr & 0xF0) {
    case D_CHCR_OFF: return c.chcr;
    case D_MADR_OFF: return c.madr;
    case D_QWC_OFF: return c.qwc;
    case D_TADR_OFF: return c.tadr;
    case D_ASR0_OFF: return c.asr[0];
    case D_ASR1_OFF: return c.asr[1];
    case D_SADR_OFF: return c.sadr;
    default: return 0;
    }
}

void WriteChannel(uint32_t addr, uint32_t v) {
    const int i = ChannelOf(addr);
    Channel& c = gDmac->ch[i];
    if (c.chcr & D_CHCR_STR) {
        // A running channel takes only a stop; it keeps its registers.
        if ((addr & 0xF0) == D_CHCR_OFF && !(v & D_CHCR_STR)) {
            // Dropping the event means that a stopped channel never reaches Finish and raises no
            // interrupt.
            if (c.event) CancelEvent(c.event);
            c.event = 0;
            c.phase = Phase::kIdle;
            c.chcr &= ~D_CHCR_STR;
        }
        return;
    }
    switch (addr & 0xF0) {
    case D_CHCR_OFF:
        // Stored before Start, which reads the mode and the old tag from the register.
        c.chcr = v & 0xFFFF01FDu;
        if (v & D_CHCR_STR) Start(i);
        break;
    case D_MADR_OFF: c.madr = Norm(v); break;
    case D_QWC_OFF: c.qwc = v & 0xFFFF; break;
    case D_TADR_OFF: c.tadr = Norm(v); break;
    case D_ASR0_OFF: c.asr[0] = Norm(v); break;
    case D_ASR1_OFF: c.asr[1] = Norm(v); break;
    // A bare offset without the scratchpad flag, since SprPort adds it directly to g_scratchpad.
    case D_SADR_OFF: c.sadr = v & kSprMask; break;
    default: break;
    }
}

RegisterWindow channel_windows[] = {
    {D0_CHCR, 0x90, &ReadChannel, &WriteChannel}, {D1_CHCR, 0x90, &ReadChannel, &WriteChannel},
    {D2_CHCR, 0x90, &ReadChannel, &WriteChannel}, {D3_CHCR, 0x90, &ReadChannel, &WriteChannel},
    {D4_CHCR, 0x90, &ReadChannel, &WriteChannel}, {D8_CHCR, 0x90, &ReadChannel, &WriteChannel},
    {D9_CHCR, 0x90, &ReadChannel, &WriteChannel},
};

// Null for an address inside the windows that holds no register; it then reads as 0 and drops
// writes.
uint32_t* Plain(uint32_t addr) {
    switch (addr) {
    case D_CTRL: return &gDmac->ctrl;
    case D_PCR: return &gDmac->pcr;
    case D_SQWC: return &gDmac->sqwc;
    case D_RBSR: return &gDmac->rbsr;
    case D_RBOR: return &gDmac->rbor;
    default: return nullptr;
    }
}
uint32_t ReadPlain(uint32_t addr) {
    uint32_t* r = Plain(addr);
    return r ? *r : 0;
}
void WritePlain(uint32_t addr, uint32_t v) {
    if (uint32_t* r = Plain(addr)) *r = v;
}
// D_STAT (0x1000E010) has its own window with the interrupt controller.
RegisterWindow ctrl_window(D_CTRL, 0x10, &ReadPlain, &WritePlain);
RegisterWindow misc_window(D_PCR, 0x40, &ReadPlain, &WritePlain);

bool ValidChannel(int i) { return i >= 0 && i < kNumChannels && (i <= 4 || i >= 8); }

}  // namespace

// Returns the device that was attached before, or null if there was none or the channel is
// refused. Passing null brings back the default device.
Sink* Attach(int channel, Sink* sink) {
    if (channel < 0 || channel > 4) {
        Logf("ps2", "DMA channel %d takes no device", channel);
        return nullptr;
    }
    Sink* old = g_sinks[channel];
    g_sinks[channel] = sink;
    return old;
}

void Resume(int channel) {
    if (!ValidChannel(channel) || !gDmac) return;
    Channel& c = gDmac->ch[channel];
    // A queued event already leads to Run or Finish. Scheduling instead of calling Run lets a
    // device call this from within its own Take or Give without re-entering the walker.
    if (!(c.chcr & D_CHCR_STR) || c.event) return;
    Schedule(channel, &Run, Now());
}

bool Busy(int channel) { return ValidChannel(channel) && gDmac && (gDmac->ch[channel].chcr & D_CHCR_STR); }

void Wait(int channel) {
    while (Busy(channel)) SpinWait();
}

bool Cpcond0() {
    Poll();
    uint32_t sel = gDmac ? gDmac->pcr & 0x3FF : 0;
    // True when every channel selected in PCR has its end bit set, so also when none is selected.
    // PCR 0x6 with only channel 1 ended gives 0x2, which is not 0x6.
    return (ee::DmacStat() & sel) == sel;
}

}  // namespace ps2::dma
