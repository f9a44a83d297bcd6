// The IOP's sound library over the SPU2 device: register codes, the mix set
// up at initialisation, effect attributes, batches, the two DMA channels
// (voice and block transfers) and the interrupt handlers.
#include "iop/libsd.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/parts.h"
#include "iop/kernel.h"
#include "iop/iop_intc.h"
#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/spu2.h"

namespace iop {
namespace {

namespace spu2 = ps2::spu2;
using spu2::CoreAddr;
using spu2::CoreAttr;
using spu2::CoreParam;
using spu2::Switch;
using spu2::VoiceAddr;
using spu2::VoiceParam;

// A block buffer is a run of these units, and sizes and start offsets are rounded down to whole
// ones. A 5000-byte buffer is used as 4096 bytes, four units.
constexpr int kUnit = 1024;  // block-transfer unit: 512 bytes left, 512 right
constexpr int kHalfUnit = 512;
// Masks an address into sound memory, so it relies on kMemorySize being a power of two.
constexpr uint32_t kMemMask = spu2::kMemorySize - 1;

// Work area of each effect mode, in bytes.
constexpr uint32_t kWorkSize[10] = {0x80,   0x26C0, 0x1F40,  0x4840,  0x6FE0,
                                    0xADE0, 0xF6C0, 0x18040, 0x18040, 0x3C00};

// What holds a channel. Voice and block transfers share the two channels, so either kind keeps the
// other out until the channel is Idle again.
enum class Busy { Idle, Voice, Block };

// State of one DMA channel. The voice and block fields are separate sets, and busy tells which set
// is in use. The handlers outlive a transfer and are dropped only by ResetLibsd.
struct Channel {
    Busy busy = Busy::Idle;
    uint32_t serial = 0;  // bumped by a stop: a pending completion then does nothing
    // Voice transfer.
    uint8_t* iop = nullptr;
    uint32_t spu = 0, size = 0;
    bool read = false;
    // Block transfer.
    uint8_t* buf = nullptr;
    uint32_t bsize = 0;
    uint32_t next = 0;  // offset of the next unit
    // Kept apart from next because next has already moved on, or wrapped to 0, by the time a
    // status call asks where the transfer is.
    uint32_t last = 0;  // offset of the unit last transferred
    bool loop = false;
    // Handlers.
    sceSdTransIntrHandler handler = nullptr;
    void* arg = nullptr;
    SdIntrCallback callback = nullptr;
};

// All the library's state apart from the generation and the connection flag, so that ResetLibsd
// can clear it with one assignment.
struct LibSdState {
    Channel ch[2];
    sceSdSpu2IntrHandler spu_handler = nullptr;
    void* spu_arg = nullptr;
    SdIntrCallback irq_callback = nullptr;
    int irq_bits = 0;  // cores whose IRQ fired, for the SPU line's handler
    // Zero or below means there is no flag yet; MarkFree and MarkBusy then change only the busy
    // field, and waiters spin.
    int events = 0;    // event flag: bit n = channel n free of voice transfers
    sceSdEffectAttr effect[2] = {};
    uint16_t spdif = 0, noise_clk[2] = {};
    uint32_t pmon[2] = {}, non[2] = {};
};
LibSdState gLibSd;
// The serial alone can't tell events from before a reset, since the reset puts it back to 0 and a
// new transfer could carry the same number. Hence this counter lives outside LibSdState.
uint64_t g_generation = 1;  // bumped when the IOP resets: older events do nothing
bool g_connected = false;   // the device's IRQ and input feed lead here

constexpr int Line(int ch) { return ch == 0 ? IOP_IRQ_DMA_SPU : IOP_IRQ_DMA_SPU2; }

}  // namespace

// The event flag's id is forgotten here, not deleted, and the next Connect creates another. The
// device hooks are removed only if Connect put them there.
void ResetLibsd() {
    gLibSd = LibSdState{};
    ++g_generation;
    if (g_connected) {
        spu2::SetIrqHandler(nullptr);
        spu2::SetInputFeed(nullptr);
        g_connected = false;
    }
}

namespace {

// Raises an interrupt line from any context (lines are raised by events).
void Raise(int line) {
    // Outside an interrupt the line is raised by an event due at once. The event checks the
    // generation, so a reset that comes in between cancels it.
    if (ps2::InInterrupt()) {
        ps2::iopk::RaiseIntr(line);
        return;
    }
    uint64_t gen = g_generation;
    ps2::ScheduleAfter(0, [gen, line] {
        if (gen == g_generation) ps2::iopk::RaiseIntr(line);
    });
}

// Busy is cleared before the event bit is set, so that a thread woken by the bit finds the channel
// already idle.
void MarkFree(int ch) {
    gLibSd.ch[ch].busy = Busy::Idle;
    if (gLibSd.events > 0) {
        if (ps2::InInterrupt())
            iSetEventFlag(gLibSd.events, 1u << ch);
        else
            SetEventFlag(gLibSd.events, 1u << ch);
    }
}

// The clear calls take the pattern of bits to keep, hence the complement: channel 1 passes ~2,
// which leaves channel 0's bit alone.
void MarkBusy(int ch, Busy b) {
    gLibSd.ch[ch].busy = b;
    if (gLibSd.events <= 0) return;
    if (ps2::InInterrupt())
        iClearEventFlag(gLibSd.events, ~(1u << ch));
    else
        ClearEventFlag(gLibSd.events, ~(1u << ch));
}

// A transfer may not reach past the IOP's memory: one that would is cut at
// its end (and logged). Sound memory wraps, as the device does.
uint32_t ClipToIopMemory(const uint8_t* p, uint32_t size, const char* what) {
    // Only a pointer inside IOP memory can be cut. Null or a pointer elsewhere passes with its
    // size unchanged, and callers deal with null themselves.
    const uint8_t* lo = ps2::iopk::g_iop_ram;
    const uint8_t* hi = lo + sizeof ps2::iopk::g_iop_ram;
    if (p >= lo && p < hi && size > uint32_t(hi - p)) {
        ps2::Logf("libsd", "%s of %u bytes at IOP 0x%x runs past IOP memory: cut to %u", what, size,
                  unsigned(p - lo), unsigned(hi - p));
        return uint32_t(hi - p);
    }
    return size;
}

// Only logs; the transfer goes ahead at full size. The sum is taken in 64 bits so that a very
// large size can't wrap round and escape the test.
void CheckSoundMemory(uint32_t spu, uint32_t size) {
    if (size && (spu & kMemMask) + uint64_t(size) > spu2::kMemorySize)
        ps2::Logf("libsd", "transfer of %u bytes at 0x%x runs past sound memory: wraps to 0", size, spu);
}

void Copy(bool read, uint8_t* iop, uint32_t spu, uint32_t size) {
    if (!iop || !size) return;
    if (read)
        spu2::ReadMemory(spu, iop, size);
    else
        spu2::WriteMemory(spu, iop, size);
}

// ---- interrupt handlers (IOP interrupt context)

int DmaIntr(void* arg) {
    // The argument is the channel number itself, stored as a pointer value by Connect, and not an
    // address.
    int ch = int(reinterpret_cast<intptr_t>(arg));
    Channel& c = gLibSd.ch[ch];
    // The handler gets the channel and its own argument, the callback gets null. Both may be set,
    // and the handler then runs first.
    if (c.handler) c.handler(ch, c.arg);
    if (c.callback) c.callback(nullptr);
    return 1;
}

int SpuIntr(void*) {
    // The bits are taken and cleared before the handlers run, so an IRQ that fires meanwhile is
    // kept for the next interrupt. A value of 3 means that both cores fired.
    int bits = gLibSd.irq_bits;
    gLibSd.irq_bits = 0;
    if (!bits) return 1;
    if (gLibSd.spu_handler) gLibSd.spu_handler(bits, gLibSd.spu_arg);
    if (gLibSd.irq_callback) gLibSd.irq_callback(nullptr);
    return 1;
}

// ---- voice transfers

void VoiceDone(int ch) {
    // The data moves here, at the end of the simulated DMA time, and not when the transfer was
    // asked for. The channel is freed before the line is raised, so the interrupt handler can
    // start the next transfer on it.
    Channel& c = gLibSd.ch[ch];
    Copy(c.read, c.iop, c.spu, c.size);
    MarkFree(ch);
    Raise(Line(ch));
}

// ---- block transfers

uint32_t HalfOffset(const Channel& c) { return c.bsize / kUnit / 2 * kUnit; }

// Moves the next unit between the buffer and ring half `half` of the
// channel's core (at the start, or when the device has finished with that
// half).
void BlockUnit(int ch, int half) {
    // Left samples take the first 512 bytes of a unit and right samples the other 512, while the
    // device keeps each side in a ring of its own, 0x400 bytes apart. For channel 1 and half 1 the
    // left side goes to the area's base + 0x800 + 0x200 and the right to 0x400 beyond that.
    Channel& c = gLibSd.ch[ch];
    uint32_t off = c.next;
    uint8_t* p = c.buf + off;
    uint32_t ring = uint32_t(half) * kHalfUnit;
    if (c.read) {
        uint32_t base = spu2::kOutputRing + uint32_t(ch) * 0x800 + ring;
        spu2::ReadMemory(base, p, kHalfUnit);
        spu2::ReadMemory(base + 0x400, p + kHalfUnit, kHalfUnit);
    } else {
        uint32_t base = spu2::kInputArea + uint32_t(ch) * 0x800 + ring;
        spu2::WriteMemory(base, p, kHalfUnit);
        spu2::WriteMemory(base + 0x400, p + kHalfUnit, kHalfUnit);
    }
    c.last = off;
    c.next = off + kUnit;
    // The line is raised when either half of the buffer is finished. With 4096 bytes that is when
    // next reaches 2048 and again at 4096. A single-unit buffer has its half at 0, so only the end
    // counts.
    bool notify = c.next == HalfOffset(c) || c.next >= c.bsize;
    // The wrap and the release come before the interrupt, so the handler sees the final state. A
    // looping transfer stays busy and starts again from offset 0, even if it first began further
    // in.
    if (c.next >= c.bsize) {
        c.next = 0;
        if (!c.loop) MarkFree(ch);
    }
    if (notify) Raise(Line(ch));
}

// The device entered ring half `half`: the other half is done with.
void Feed(int half) {
    // One call serves both channels, as the device steps through the halves of both cores
    // together. Idle channels and those in a voice transfer are passed over.
    for (int ch = 0; ch < 2; ++ch) {
        if (gLibSd.ch[ch].busy == Busy::Block) BlockUnit(ch, 1 - half);
    }
}

// May run again on a later sceSdInit: handlers are released before being registered, and the event
// flag is created only once.
void Connect() {
    spu2::SetIrqHandler([](int core, int) {
        // The bit must be set before the line is raised, because SpuIntr returns without calling
        // anyone when it finds no bits.
        gLibSd.irq_bits |= 1 << (core & 1);
        ps2::iopk::RaiseIntr(IOP_IRQ_SPU);
    });
    spu2::SetInputFeed(&Feed);
    g_connected = true;
    const int lines[3] = {IOP_IRQ_DMA_SPU, IOP_IRQ_DMA_SPU2, IOP_IRQ_SPU};
    for (int i = 0; i < 3; ++i) {
        ReleaseIntrHandler(lines[i]);
        if (i < 2)
            RegisterIntrHandler(lines[i], 1, &DmaIntr, reinterpret_cast<void*>(intptr_t(i)));
        else
            RegisterIntrHandler(lines[i], 1, &SpuIntr, nullptr);
        EnableIntr(lines[i]);
    }
    // Creating the flag is left out in interrupt context; a later sceSdInit from a thread can
    // still do it.
    if (gLibSd.events <= 0 && !ps2::InInterrupt()) {
        // The flag starts at 3, both channels free, and the loop then lowers the bit of a channel
        // already in use, which a transfer begun before the flag existed would leave wrong.
        EventFlagParam p{EA_MULTI, 0, 3};
        gLibSd.events = CreateEventFlag(&p);
        for (int ch = 0; ch < 2; ++ch)
            if (gLibSd.ch[ch].busy != Busy::Idle) ClearEventFlag(gLibSd.events, ~(1u << ch));
    }
}

// ---- codes

bool VoiceOf(uint16_t entry, int* core, int* voice) {
    *core = entry & 1;
    *voice = (entry >> 1) & 0x1F;
    // Five bits can name 32 voices, so the numbers past the core's last voice are refused here.
    // Entry 0x0B, for example, is core 1, voice 5.
    return *voice < spu2::kVoicesPerCore;
}

// Expects the entry with its low six bits masked off. On false, *p is not written, so callers must
// not use it.
bool CoreParamOf(int sel, CoreParam* p) {
    switch (sel) {
    case SD_P_MMIX: *p = CoreParam::Mix; return true;
    case SD_P_MVOLL: *p = CoreParam::MasterVolumeLeft; return true;
    case SD_P_MVOLR: *p = CoreParam::MasterVolumeRight; return true;
    case SD_P_EVOLL: *p = CoreParam::EffectReturnLeft; return true;
    case SD_P_EVOLR: *p = CoreParam::EffectReturnRight; return true;
    case SD_P_AVOLL: *p = CoreParam::ExternalVolumeLeft; return true;
    case SD_P_AVOLR: *p = CoreParam::ExternalVolumeRight; return true;
    case SD_P_BVOLL: *p = CoreParam::InputVolumeLeft; return true;
    case SD_P_BVOLR: *p = CoreParam::InputVolumeRight; return true;
    case SD_P_MVOLXL: *p = CoreParam::CurrentMasterLeft; return true;
    case SD_P_MVOLXR: *p = CoreParam::CurrentMasterRight; return true;
    }
    return false;
}

// Codes without a case here give false. PMON and NON are among them and are answered from gLibSd
// by the switch calls.
bool SwitchOf(int sel, Switch* s) {
    switch (sel) {
    case SD_S_KON: *s = Switch::KeyOn; return true;
    case SD_S_KOFF: *s = Switch::KeyOff; return true;
    case SD_S_ENDX: *s = Switch::EndFlags; return true;
    case SD_S_VMIXL: *s = Switch::DryLeft; return true;
    case SD_S_VMIXEL: *s = Switch::EffectLeft; return true;
    case SD_S_VMIXR: *s = Switch::DryRight; return true;
    case SD_S_VMIXER: *s = Switch::EffectRight; return true;
    }
    return false;
}

// Keeps the low byte, which drops flags such as SD_REV_MODE_CLEAR_WA. A negative or too large mode
// becomes OFF, so the result can index kWorkSize.
int ModeOf(int mode) {
    int m = mode & 0xFF;
    return mode < 0 || m > SD_REV_MODE_PIPE ? SD_REV_MODE_OFF : m;
}

// First byte of the work area `mode` takes below the core's effect end.
uint32_t WorkStart(int core, int mode) {
    // The end address is that of the last byte, hence the + 1. With the end at 0x1DFFFF, mode 0
    // needs 0x80 bytes and starts at 0x1DFF80. An area larger than the room below the end starts
    // at 0.
    uint32_t end = spu2::GetCoreAddr(core, CoreAddr::EffectEnd);
    uint32_t size = kWorkSize[mode];
    return end + 1 >= size ? end + 1 - size : 0;
}

// Both ends are inclusive. An end below the start clears nothing, which also keeps the size from
// wrapping.
void ZeroSound(uint32_t start, uint32_t end) {
    if (end < start) return;
    std::vector<uint8_t> zeros(end + 1 - start, 0);
    spu2::WriteMemory(start, zeros.data(), uint32_t(zeros.size()));
}

void ColdSetup() {
    for (int core = 0; core < 2; ++core) {
        // Voices are keyed off before their registers are zeroed.
        spu2::SetSwitch(core, Switch::KeyOff, 0xFFFFFF);
        for (int v = 0; v < spu2::kVoicesPerCore; ++v) {
            for (VoiceParam p : {VoiceParam::VolumeLeft, VoiceParam::VolumeRight, VoiceParam::Pitch,
                                 VoiceParam::Adsr1, VoiceParam::Adsr2, VoiceParam::Envelope})
                spu2::SetVoiceParam(core, v, p, 0);
            spu2::SetVoiceAddr(core, v, VoiceAddr::Start, 0);
            spu2::SetVoiceAddr(core, v, VoiceAddr::Loop, 0);
        }
        spu2::SetSwitch(core, Switch::DryLeft, 0xFFFFFF);
        spu2::SetSwitch(core, Switch::DryRight, 0xFFFFFF);
        spu2::SetSwitch(core, Switch::EffectLeft, 0);
        spu2::SetSwitch(core, Switch::EffectRight, 0);
        spu2::SetCoreParam(core, CoreParam::Mix, core == 0 ? 0xFF0 : 0xFFC);
        spu2::SetCoreParam(core, CoreParam::MasterVolumeLeft, 0x3FFF);
        spu2::SetCoreParam(core, CoreParam::MasterVolumeRight, 0x3FFF);
        for (CoreParam p : {CoreParam::EffectReturnLeft, CoreParam::EffectReturnRight,
                            CoreParam::InputVolumeLeft, CoreParam::InputVolumeRight})
            spu2::SetCoreParam(core, p, 0);
        uint16_t ext = core == 1 ? 0x7FFF : 0;
        spu2::SetCoreParam(core, CoreParam::ExternalVolumeLeft, ext);
        spu2::SetCoreParam(core, CoreParam::ExternalVolumeRight, ext);
        spu2::SetCoreAttr(core, CoreAttr::EffectEnable, false);
        spu2::SetCoreAttr(core, CoreAttr::IrqEnable, false);
        spu2::SetCoreAttr(core, CoreAttr::Mute, false);
        spu2::SetCoreAttr(core, CoreAttr::SpdifBitstream, false);
        spu2::SetCoreAddr(core, CoreAddr::Irq, 0);
        spu2::SetCoreAddr(core, CoreAddr::EffectEnd, core == 0 ? 0x1DFFFF : 0x1FFFFF);
        // WorkStart reads the end address back from the device, so the end must be set first.
        spu2::SetCoreAddr(core, CoreAddr::EffectStart, WorkStart(core, SD_REV_MODE_OFF));
        spu2::SetEffectMode(core, SD_REV_MODE_OFF, 0, 0);
        gLibSd.effect[core] = sceSdEffectAttr{core, SD_REV_MODE_OFF, 0, 0, 0, 0};
        gLibSd.noise_clk[core] = 0;
        gLibSd.pmon[core] = gLibSd.non[core] = 0;
    }
    gLibSd.spdif = 0;
    // Ends whatever a channel was doing. The raised serial makes a completion still pending from
    // before the set-up do nothing.
    for (int ch = 0; ch < 2; ++ch) sceSdStopTrans(int16_t(ch));
}

// Returns 1 if the command ran and 0 for an unknown function, in which case *ret stays as it was.
// Setters store 0, so results keep step with the commands.
int RunBatch(const sceSdBatch& b, uint16_t entry, uint32_t* ret) {
    uint32_t r = 0;
    switch (b.func) {
    case SD_BSET_PARAM: sceSdSetParam(entry, uint16_t(b.value)); break;
    case SD_BGET_PARAM: r = sceSdGetParam(entry); break;
    case SD_BSET_ADDR: sceSdSetAddr(entry, b.value); break;
    case SD_BGET_ADDR: r = sceSdGetAddr(entry); break;
    case SD_BSET_CORE: sceSdSetCoreAttr(entry, uint16_t(b.value)); break;
    case SD_BGET_CORE: r = sceSdGetCoreAttr(entry); break;
    default: return 0;
    }
    if (ret) *ret = r;
    return 1;
}

}  // namespace

// ---------------------------------------------------------------- set-up

int sceSdInit(int flag) {
    // Bit 0 of the flag skips the cold set-up: registers, effect settings and running transfers
    // stay as they are, and only the handlers are connected again.
    if ((flag & 1) == 0) ColdSetup();
    Connect();
    return 0;
}

int sceSdQuit() {
    for (int ch = 0; ch < 2; ++ch) sceSdStopTrans(int16_t(ch));
    return 0;
}

// ---------------------------------------------------------------- registers

void sceSdSetParam(uint16_t entry, uint16_t value) {
    // Codes below SD_P_MMIX belong to voices: the high byte is the parameter and the low bits name
    // the core and voice. The others belong to a core, whose number is bit 0.
    if (entry < SD_P_MMIX) {
        int core, voice;
        if (!VoiceOf(entry, &core, &voice)) return;
        VoiceParam p = VoiceParam(entry >> 8);
        // The current volumes can be read but not set; a write to them is ignored, as it is for
        // the current master volumes below.
        if (p == VoiceParam::CurrentVolumeLeft || p == VoiceParam::CurrentVolumeRight) return;
        spu2::SetVoiceParam(core, voice, p, value);
        return;
    }
    CoreParam p;
    if (!CoreParamOf(entry & 0xFFC0, &p)) return;
    if (p == CoreParam::CurrentMasterLeft || p == CoreParam::CurrentMasterRight) return;
    spu2::SetCoreParam(entry & 1, p, value);
}

uint16_t sceSdGetParam(uint16_t entry) {
    if (entry < SD_P_MMIX) {
        int core, voice;
        if (!VoiceOf(entry, &core, &voice)) return 0;
        return spu2::GetVoiceParam(core, voice, VoiceParam(entry >> 8));
    }
    CoreParam p;
    if (!CoreParamOf(entry & 0xFFC0, &p)) return 0;
    return spu2::GetCoreParam(entry & 1, p);
}

void sceSdSetSwitch(uint16_t entry, uint32_t value) {
    int core = entry & 1, sel = entry & 0xFF00;
    // One bit for each of the 24 voices; higher bits are dropped before the value is stored or
    // passed on.
    value &= 0xFFFFFF;
    if (sel == SD_S_PMON) gLibSd.pmon[core] = value;
    if (sel == SD_S_NON) gLibSd.non[core] = value;
    Switch s;
    if (SwitchOf(sel, &s)) spu2::SetSwitch(core, s, value);
}

uint32_t sceSdGetSwitch(uint16_t entry) {
    int core = entry & 1, sel = entry & 0xFF00;
    if (sel == SD_S_PMON) return gLibSd.pmon[core];
    if (sel == SD_S_NON) return gLibSd.non[core];
    Switch s;
    return SwitchOf(sel, &s) ? spu2::GetSwitch(core, s) : 0;
}

void sceSdSetAddr(uint16_t entry, uint32_t value) {
    int sel = entry & 0xFFC0;
    int core = entry & 1;
    // The core's addresses are matched first, as VoiceOf would read their low bits as a voice
    // number.
    switch (sel) {
    case SD_A_ESA: spu2::SetCoreAddr(core, CoreAddr::EffectStart, value); return;
    case SD_A_EEA: spu2::SetCoreAddr(core, CoreAddr::EffectEnd, value); return;
    case SD_A_IRQA: spu2::SetCoreAddr(core, CoreAddr::Irq, value); return;
    case SD_A_TSA: return;  // transfers name their own address
    }
    int voice;
    if (!VoiceOf(entry, &core, &voice)) return;
    if (sel == SD_VA_SSA)
        spu2::SetVoiceAddr(core, voice, VoiceAddr::Start, value);
    else if (sel == SD_VA_LSAX)
        spu2::SetVoiceAddr(core, voice, VoiceAddr::Loop, value);
}

uint32_t sceSdGetAddr(uint16_t entry) {
    int sel = entry & 0xFFC0;
    int core = entry & 1;
    switch (sel) {
    case SD_A_ESA: return spu2::GetCoreAddr(core, CoreAddr::EffectStart);
    case SD_A_EEA: return spu2::GetCoreAddr(core, CoreAddr::EffectEnd);
    case SD_A_IRQA: return spu2::GetCoreAddr(core, CoreAddr::Irq);
    case SD_A_TSA: return 0;
    }
    int voice;
    if (!VoiceOf(entry, &core, &voice)) return 0;
    if (sel == SD_VA_SSA) return spu2::GetVoiceAddr(core, voice, VoiceAddr::Start);
    if (sel == SD_VA_LSAX) return spu2::GetVoiceAddr(core, voice, VoiceAddr::Loop);
    // The next address can only be read; sceSdSetAddr has no branch for it.
    if (sel == SD_VA_NAX) return spu2::GetVoiceAddr(core, voice, VoiceAddr::Next);
    return 0;
}

void sceSdSetCoreAttr(uint16_t entry, uint16_t value) {
    int core = entry & 1;
    switch (entry & 0xFE) {
    case SD_C_EFFECT_ENABLE: spu2::SetCoreAttr(core, CoreAttr::EffectEnable, value != 0); break;
    case SD_C_IRQ_ENABLE: spu2::SetCoreAttr(core, CoreAttr::IrqEnable, value != 0); break;
    case SD_C_MUTE_ENABLE: spu2::SetCoreAttr(core, CoreAttr::Mute, value != 0); break;
    case SD_C_NOISE_CLK: gLibSd.noise_clk[core] = value & 0x3F; break;
    // The mode is one setting for the whole device: core 0 takes it whichever core the entry
    // names. Only the low four bits choose the bitstream, but the full value is kept to be read
    // back.
    case SD_C_SPDIF_MODE:
        gLibSd.spdif = value;
        spu2::SetCoreAttr(0, CoreAttr::SpdifBitstream, (value & 0xF) == SD_SPDIF_OUT_BITSTREAM);
        break;
    }
}

uint16_t sceSdGetCoreAttr(uint16_t entry) {
    int core = entry & 1;
    switch (entry & 0xFE) {
    case SD_C_EFFECT_ENABLE: return spu2::GetCoreAttr(core, CoreAttr::EffectEnable);
    case SD_C_IRQ_ENABLE: return spu2::GetCoreAttr(core, CoreAttr::IrqEnable);
    case SD_C_MUTE_ENABLE: return spu2::GetCoreAttr(core, CoreAttr::Mute);
    case SD_C_NOISE_CLK: return gLibSd.noise_clk[core];
    case SD_C_SPDIF_MODE: return gLibSd.spdif;
    }
    return 0;
}

// ---------------------------------------------------------------- effect

int sceSdSetEffectAttr(int core, sceSdEffectAttr* attr) {
    if (!attr || core < 0 || core > 1) return SCE_SD_ERR_ARGUMENT;
    int mode = ModeOf(attr->mode);
    // The caller's attributes are kept for sceSdGetEffectAttr, but with the core and mode really
    // used, so the clear flag or a bad mode doesn't come back.
    gLibSd.effect[core] = *attr;
    gLibSd.effect[core].core = core;
    gLibSd.effect[core].mode = mode;
    uint32_t start = WorkStart(core, mode);
    spu2::SetCoreAddr(core, CoreAddr::EffectStart, start);
    spu2::SetEffectMode(core, mode, attr->delay, attr->feedback);
    spu2::SetCoreParam(core, CoreParam::EffectReturnLeft, uint16_t(attr->depth_L));
    spu2::SetCoreParam(core, CoreParam::EffectReturnRight, uint16_t(attr->depth_R));
    // Tests the caller's mode, since ModeOf has removed the flag. Negative modes are left out
    // because their high bits are set anyway. The area is cleared after the start is moved, over
    // the new mode's range.
    if (attr->mode >= 0 && (attr->mode & SD_REV_MODE_CLEAR_WA))
        ZeroSound(start, spu2::GetCoreAddr(core, CoreAddr::EffectEnd));
    return 0;
}

void sceSdGetEffectAttr(int core, sceSdEffectAttr* attr) {
    if (!attr || core < 0 || core > 1) return;
    *attr = gLibSd.effect[core];
}

int sceSdClearEffectWorkArea(int core, int channel, int mode) {
    if (core < 0 || core > 1 || channel < 0 || channel > 1) return SCE_SD_ERR_ARGUMENT;
    // The channel isn't used for the clearing, which is done at once, but a busy one still refuses
    // the call.
    if (gLibSd.ch[channel].busy != Busy::Idle) return SCE_SD_ERR_BUSY;
    int m = ModeOf(mode);
    ZeroSound(WorkStart(core, m), spu2::GetCoreAddr(core, CoreAddr::EffectEnd));
    return 0;
}

// ---------------------------------------------------------------- batches

int sceSdProcBatch(sceSdBatch* batch, uint32_t* returns, uint32_t num) {
    // Returns how many commands ran. An unknown function ends the batch, and the commands before
    // it keep their effect.
    if (!batch) return 0;
    uint32_t i = 0;
    for (; i < num; ++i)
        if (!RunBatch(batch[i], batch[i].entry, returns ? returns + i : nullptr)) break;
    return int(i);
}

int sceSdProcBatchEx(sceSdBatch* batch, uint32_t* returns, uint32_t num, uint32_t voice) {
    if (!batch) return 0;
    int done = 0;
    for (uint32_t i = 0; i < num; ++i) {
        const sceSdBatch& b = batch[i];
        // An entry with all the SD_VOICE_XXX bits set stands for each voice in the mask; any other
        // runs once, as in sceSdProcBatch.
        if ((b.entry & SD_VOICE_XXX) != SD_VOICE_XXX) {
            if (!RunBatch(b, b.entry, returns ? returns + done : nullptr)) return done;
            ++done;
            continue;
        }
        // Goes through the set bits from the lowest, as m &= m - 1 removes one each time. A mask
        // of 5 runs the command for voices 0 and 2, with 0 and 4 in the voice bits. Each run takes
        // its own slot in returns, which must have room for all of them; an empty mask runs
        // nothing.
        for (uint32_t m = voice & 0xFFFFFF; m; m &= m - 1) {
            uint16_t entry = uint16_t((b.entry & ~SD_VOICE_XXX) | __builtin_ctz(m) << 1);
            if (!RunBatch(b, entry, returns ? returns + done : nullptr)) return done;
            ++done;
        }
    }
    return done;
}

// ---------------------------------------------------------------- transfers

int sceSdVoiceTrans(int16_t channel, uint16_t mode, uint8_t* iop_addr, uint32_t spu_addr, uint32_t size) {
    if (channel < 0 || channel > 1) return SCE_SD_ERR_ARGUMENT;
    Channel& c = gLibSd.ch[channel];
    if (c.busy != Busy::Idle) return SCE_SD_ERR_BUSY;
    int op = mode & 3;
    if (op == SD_TRANS_MODE_STOP) return int(sceSdStopTrans(channel));
    if (op != SD_TRANS_MODE_WRITE && op != SD_TRANS_MODE_READ) return SCE_SD_ERR_ARGUMENT;
    bool read = op == SD_TRANS_MODE_READ;
    size = ClipToIopMemory(iop_addr, size, read ? "read" : "write");
    CheckSoundMemory(spu_addr, size);
    // An I/O transfer is complete on return: the channel never becomes busy, and no interrupt or
    // handler follows.
    if (mode & SD_TRANS_BY_IO) {
        Copy(read, iop_addr, spu_addr, size);
        return int(size);
    }
    c.iop = iop_addr;
    c.spu = spu_addr;
    c.size = size;
    c.read = read;
    MarkBusy(channel, Busy::Voice);
    // The completion is tied to this transfer by generation and serial. Busy alone wouldn't do:
    // after a stop and a new start the channel is busy again, and the old event would finish the
    // new transfer early.
    uint64_t gen = g_generation;
    uint32_t serial = c.serial;
    int ch = channel;
    // At least one tick, so that even an empty transfer completes through an event, after this
    // call has marked the channel busy.
    ps2::Tick t = std::max<ps2::Tick>(1, ps2::Tick(size) * kSdDmaTicksPerByte);
    ps2::ScheduleAfter(t, [gen, serial, ch] {
        if (gen != g_generation || serial != gLibSd.ch[ch].serial || gLibSd.ch[ch].busy != Busy::Voice)
            return;
        VoiceDone(ch);
    });
    return int(size);
}

int sceSdVoiceTransStatus(int16_t channel, int16_t flag) {
    if (channel < 0 || channel > 1) return SCE_SD_ERR_ARGUMENT;
    Channel& c = gLibSd.ch[channel];
    // A check answers 1 for free and 0 for busy, whichever kind of transfer holds the channel. A
    // wait on a free channel returns 1 at once, even in an interrupt.
    if (flag == SD_TRANS_STATUS_CHECK || c.busy == Busy::Idle) return c.busy == Busy::Idle ? 1 : 0;
    // Waiting is refused for a block transfer, which may loop without end, and in interrupt
    // context, where a thread can't sleep.
    if (c.busy == Busy::Block || ps2::InInterrupt()) return SCE_SD_ERR_WAIT;
    if (gLibSd.events > 0) {
        uint32_t r;
        while (c.busy == Busy::Voice) {
            ClearEventFlag(gLibSd.events, ~(1u << channel));  // busy: its bit is down
            // The transfer may complete between the loop's test and the clear, which then wipes
            // the bit just set. Without this second look the thread would sleep on a bit that
            // nobody is going to raise.
            if (c.busy != Busy::Voice) break;
            if (WaitEventFlag(gLibSd.events, 1u << channel, WEF_AND, &r) != KE_OK) return SCE_SD_ERR_WAIT;
        }
    } else {
        while (c.busy == Busy::Voice) ps2::SpinWait();
    }
    return 1;
}

int sceSdBlockTrans(int16_t channel, uint16_t mode, uint8_t* iop_addr, uint32_t size, uint8_t* start) {
    if (channel < 0 || channel > 1) return SCE_SD_ERR_ARGUMENT;
    int op = mode & 0xF;
    // Comes before the busy test, so that this call can stop a running transfer.
    if (op == SD_TRANS_MODE_STOP) return int(sceSdStopTrans(channel));
    Channel& c = gLibSd.ch[channel];
    if (c.busy != Busy::Idle) return SCE_SD_ERR_BUSY;
    if (op != SD_TRANS_MODE_WRITE && op != SD_TRANS_MODE_READ && op != SD_TRANS_MODE_WRITE_FROM)
        return SCE_SD_ERR_ARGUMENT;
    size = ClipToIopMemory(iop_addr, size, "block transfer") / kUnit * kUnit;
    if (!iop_addr || size == 0) return SCE_SD_ERR_ARGUMENT;
    c.buf = iop_addr;
    c.bsize = size;
    c.loop = mode & SD_TRANS_LOOP;
    c.read = op == SD_TRANS_MODE_READ;
    c.next = c.last = 0;
    // A start inside the buffer is rounded down to its unit: 2500 bytes in gives offset 2048. Null
    // or a pointer outside the buffer begins at 0.
    if (op == SD_TRANS_MODE_WRITE_FROM && start && start >= iop_addr && start < iop_addr + size)
        c.next = uint32_t(start - iop_addr) / kUnit * kUnit;
    MarkBusy(channel, Busy::Block);
    // The first unit goes at once into the ring half the device is not
    // reading; the rest follow as it finishes with each half. A read waits
    // for the first half the device finishes writing.
    if (!c.read) BlockUnit(channel, spu2::InputPosition() < spu2::kRingSamples / 2 ? 1 : 0);
    return 0;
}

uint32_t sceSdBlockTransStatus(int16_t channel, int16_t) {
    if (channel < 0 || channel > 1) return 0;
    const Channel& c = gLibSd.ch[channel];
    if (c.busy != Busy::Block) return 0;
    // Gives the address of the unit last moved, with bit 24 set when it lies in the buffer's
    // second half. Zero means that no block transfer is running.
    return ::ToAddr(c.buf + c.last) | (c.last >= HalfOffset(c) ? 1u << 24 : 0);
}

uint32_t sceSdStopTrans(int16_t channel) {
    if (channel < 0 || channel > 1) return 0;
    Channel& c = gLibSd.ch[channel];
    uint32_t r = 0;
    // Must be read while busy still says Block. Unlike the status call, this gives an offset into
    // the buffer and not an address, with the same half bit. A stopped voice transfer gives 0.
    if (c.busy == Busy::Block) r = c.last | (c.last >= HalfOffset(c) ? 0x1000000u : 0);
    // The serial goes up even on an idle channel. A stopped voice transfer copies nothing, as its
    // data would have moved only at completion, and no interrupt is raised for it.
    ++c.serial;
    if (c.busy != Busy::Idle) MarkFree(channel);
    return r;
}

// ---------------------------------------------------------------- handlers

sceSdTransIntrHandler sceSdSetTransIntrHandler(int channel, sceSdTransIntrHandler func, void* arg) {
    // Null also stands for no earlier handler, so a bad channel can't be told from a first
    // registration.
    if (channel < 0 || channel > 1) return nullptr;
    sceSdTransIntrHandler old = gLibSd.ch[channel].handler;
    gLibSd.ch[channel].handler = func;
    gLibSd.ch[channel].arg = arg;
    return old;
}

void* sceSdGetTransIntrHandlerArgument(int channel) {
    return channel < 0 || channel > 1 ? nullptr : gLibSd.ch[channel].arg;
}

sceSdSpu2IntrHandler sceSdSetSpu2IntrHandler(sceSdSpu2IntrHandler func, void* arg) {
    sceSdSpu2IntrHandler old = gLibSd.spu_handler;
    gLibSd.spu_handler = func;
    gLibSd.spu_arg = arg;
    return old;
}

void* sceSdGetSpu2IntrHandlerArgument() { return gLibSd.spu_arg; }

SdIntrCallback sceSdSetTransCallback(int channel, SdIntrCallback func) {
    if (channel < 0 || channel > 1) return nullptr;
    SdIntrCallback old = gLibSd.ch[channel].callback;
    gLibSd.ch[channel].callback = func;
    return old;
}

SdIntrCallback sceSdSetIRQCallback(SdIntrCallback func) {
    SdIntrCallback old = gLibSd.irq_callback;
    gLibSd.irq_callback = func;
    return old;
}

}  // namespace iop
