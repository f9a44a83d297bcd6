// TVSND's sound cores: the hardware voices that logical voices borrow while
// they sound, the changes queued for them and the per-core update that
// hands those changes to the sound library once per tick.
#include <cstring>
#include <iterator>
#include <new>

#include "iop/kernel.h"
#include "ps2/addr.h"
#include "tvsnd.h"

namespace iop::tvsnd {
namespace {

// Lends hardware voices to logical voices and carries their changes to the sound library.
// ApplyVoiceFlags turns a logical voice's pending bits into borrowed voices, queued register
// entries and key masks, and CoreUpdate later sends these for a whole core and reads envelopes and
// positions back. EndVoiceIfDone uses those readings to return the hardware once the voice is
// silent. Between SetupCore and ShutCore, only CoreUpdate here calls the library. The setters
// queue an entry just when a value differs from the one cached in the HardwareVoice.
constexpr uint32_t kCoreMagic = 0xFEEDFACE;
constexpr uint32_t kVoiceMagic = 0x56564345;   // "ECVV"
constexpr uint16_t kHwEnvelope1 = 0x800;       // written at set-up
constexpr uint16_t kCachedEnvelope1 = 0x2200;  // cached at set-up
constexpr uint16_t kEnvelope2 = 0xA;

uint16_t VoiceCode(const HardwareVoice* hv) { return uint16_t(SD_VOICE(hv->core_no, hv->voice)); }

HardwareVoiceStatus& Status(const HardwareVoice* hv) {
    // Both cores share one array: voice 3 of core 1 is entry 27. It is part of the reply, so the
    // EE sees it with the next call.
    return gReply.hardware[hv->core_no * kVoicesPerCore + hv->voice];
}

// Queues one sound-library entry for the voice; an entry for the same
// function and register replaces the earlier value.
void QueueEntry(HardwareVoice* hv, uint16_t func, int reg, uint32_t value) {
    // Holds no voice number; the mask given to sceSdProcBatchEx in CoreUpdate picks the voice.
    uint16_t entry = uint16_t(reg | SD_VOICE_XXX | hv->core_no);
    for (int i = 0; i < hv->pending_count; ++i) {
        if (hv->pending[i].func == func && hv->pending[i].entry == entry) {
            hv->pending[i].value = value;
            hv->dirty |= 1;
            return;
        }
    }
    // The setters use seven different registers (two volumes, pitch, two envelope words, start and
    // loop), and repeats share a slot, so the eight slots are enough. An eighth and ninth register
    // would need a longer array.
    if (hv->pending_count == int(std::size(hv->pending))) return;
    hv->pending[hv->pending_count++] = sceSdBatch{func, entry, value};
    // Bit 0 stands for the whole queue; kStarved is bit 31 of the same word and must survive.
    hv->dirty |= 1;
}

void HwVolume(HardwareVoice* hv, uint16_t left, uint16_t right) {
    if (left != hv->volume_left) QueueEntry(hv, SD_BSET_PARAM, SD_VP_VOLL, left);
    if (right != hv->volume_right) QueueEntry(hv, SD_BSET_PARAM, SD_VP_VOLR, right);
    hv->volume_left = left;
    hv->volume_right = right;
}

void HwPitch(HardwareVoice* hv, uint16_t pitch) {
    if (pitch != hv->pitch) QueueEntry(hv, SD_BSET_PARAM, SD_VP_PITCH, pitch);
    hv->pitch = pitch;
}

void HwEnvelope(HardwareVoice* hv, uint16_t e1, uint16_t e2) {
    if (e1 != hv->envelope1) QueueEntry(hv, SD_BSET_PARAM, SD_VP_ADSR1, e1);
    if (e2 != hv->envelope2) QueueEntry(hv, SD_BSET_PARAM, SD_VP_ADSR2, e2);
    hv->envelope1 = e1;
    hv->envelope2 = e2;
}

void HwStart(HardwareVoice* hv, uint32_t addr, uint32_t length) {
    if (addr != hv->start) QueueEntry(hv, SD_BSET_ADDR, SD_VA_SSA, addr);
    hv->start = addr;
    // No register takes the length; CoreUpdate needs it to work out the position.
    hv->length = length;
}

void HwLoop(HardwareVoice* hv, uint32_t addr) {
    if (addr != hv->loop) QueueEntry(hv, SD_BSET_ADDR, SD_VA_LSAX, addr);
    hv->loop = addr;
}

void HwKeyOn(HardwareVoice* hv) {
    CoreState* c = hv->core;
    // Cancels a key-off not yet sent, so one update does not carry both for the same voice.
    c->key_off &= ~hv->mask;
    // Without the -1, an old reading of 0 would make EndVoiceIfDone end the voice before it
    // sounds.
    hv->envelope = -1;
    Status(hv).envelope = 0xFFFF;
    c->key_on |= hv->mask;
}

void HwKeyOff(HardwareVoice* hv) {
    CoreState* c = hv->core;
    // Resumed first, because CoreUpdate skips the envelope of a paused voice and would not see it
    // fall to 0.
    HwResume(hv);
    hv->dirty &= ~kStarved;
    c->key_on &= ~hv->mask;
    if (c->busy & hv->mask) {
        c->key_off |= hv->mask;
        // Sends the voice to the silent block at its next loop, and CoreUpdate counts an address
        // there as ended.
        HwLoop(hv, kSilentBlock);
    } else {
        // No key-off is due for a voice that is not busy, so it is marked silent at once.
        hv->envelope = 0;
        Status(hv).envelope = 0;
    }
}

// Core 0 is emptied before core 1 is used, so a stereo pair may be split over the two cores. Null
// means that all 48 voices are taken.
HardwareVoice* TakeHardware(LogicalVoice* owner) {
    for (CoreState& c : gDriver->core) {
        Link* n = PopHead(&c.free);
        if (!n) continue;
        auto* hv = reinterpret_cast<HardwareVoice*>(n);
        PushTail(&c.active, n);
        hv->dirty = 0;
        hv->envelope = -1;
        hv->last_nax = 0;
        hv->owner = owner;
        Status(hv) = HardwareVoiceStatus{VoiceAddr(owner), 0xFFFF, 0, 0};
        c.busy |= hv->mask;
        return hv;
    }
    return nullptr;
}

// The voice must be in its core's active list. Nothing is keyed off here; callers that want
// silence do that first.
void ReleaseHardware(HardwareVoice* hv) {
    CoreState* c = hv->core;
    c->busy &= ~hv->mask;
    Remove(&c->active, &hv->link);
    PushTail(&c->free, &hv->link);
    hv->owner = nullptr;
    Status(hv).owner = 0;
    Status(hv).position = 0;
}

void ReleaseAll(LogicalVoice* v) {
    // By reference, so that the slot itself is cleared and no pointer to a returned voice stays
    // behind.
    for (HardwareVoice*& hv : v->hw) {
        if (hv) ReleaseHardware(hv);
        hv = nullptr;
    }
}

// Keeps hardware the voice already holds and borrows only what is missing. Stereo gets two or
// none: with one voice left, that one goes back and the state turns idle. A mono failure leaves
// hw[0] null, which EndVoiceIfDone counts as silent.
bool Assign(LogicalVoice* v) {
    int need = v->mode & kStereo ? 2 : 1;
    bool ok = true;
    for (int i = 0; i < need; ++i) {
        if (!v->hw[i]) v->hw[i] = TakeHardware(v);
        if (!v->hw[i]) ok = false;
    }
    if (!ok && need == 2) {
        ReleaseAll(v);
        v->state = kIdle;
    }
    return ok;
}

int Channels(const LogicalVoice* v) { return v->mode & kStereo ? 2 : 1; }

void ForEachHw(LogicalVoice* v, void (*fn)(HardwareVoice*)) {
    for (HardwareVoice* hv : v->hw)
        if (hv) fn(hv);
}

}  // namespace

// ---- voices as the EE names them

uint32_t VoiceAddr(const LogicalVoice* v) { return ::ToAddr(v); }

LogicalVoice* VoiceAt(uint32_t addr) {
    if (!gDriver || !gDriver->voices) return nullptr;
    uint32_t base = ::ToAddr(gDriver->voices);
    // Tested before the subtraction, which is unsigned and would wrap.
    if (addr < base) return nullptr;
    uint32_t off = addr - base;
    // The address must fall exactly on the start of a record, and on one inside the array.
    if (off % sizeof(LogicalVoice) != 0 || off / sizeof(LogicalVoice) >= uint32_t(kLogicalVoices))
        return nullptr;
    return &gDriver->voices[off / sizeof(LogicalVoice)];
}

// Pausing is a pitch of 0. The real pitch waits in saved_pitch, which doubles as the paused mark,
// so a second pause must not overwrite it with 0.
void HwPause(HardwareVoice* hv) {
    if (hv->saved_pitch) return;  // already paused
    hv->saved_pitch = hv->pitch;
    HwPitch(hv, 0);
}

void HwResume(HardwareVoice* hv) {
    if (!hv->saved_pitch) return;
    HwPitch(hv, hv->saved_pitch);
    hv->saved_pitch = 0;
}

// ---- set-up and shut-down

bool SetupCore(Driver* d, int core) {
    CoreState& c = d->core[core];
    c.magic = kCoreMagic;
    // Init runs inside a call whose Hold(true) found no driver; this 1 stands in for that raise
    // and is taken off by the matching Hold(false).
    c.hold = 1;
    c.core = core;
    CreateList(&c.free, false);
    CreateList(&c.active, false);
    c.voices = AllocIopPool<HardwareVoice>(kVoicesPerCore);
    if (!c.voices) return false;
    for (int i = 0; i < kVoicesPerCore; ++i) {
        HardwareVoice* hv = new (&c.voices[i]) HardwareVoice{};
        hv->core = &c;
        hv->core_no = core;
        hv->voice = i;
        hv->mask = 1u << i;
        uint16_t code = VoiceCode(hv);
        // The cache starts from the register's own value, so the first change is compared with
        // what the hardware holds.
        hv->volume_left = sceSdGetParam(uint16_t(SD_VP_VOLL | code));
        hv->volume_right = sceSdGetParam(uint16_t(SD_VP_VOLR | code));
        hv->pitch = sceSdGetParam(uint16_t(SD_VP_PITCH | code));
        sceSdSetParam(uint16_t(SD_VP_ADSR1 | code), kHwEnvelope1);
        sceSdSetParam(uint16_t(SD_VP_ADSR2 | code), kEnvelope2);
        hv->envelope1 = kCachedEnvelope1;
        hv->envelope2 = kEnvelope2;
        // No address in the sound pool is 0, so the first start and loop addresses do get queued.
        hv->start = hv->loop = 0;
        hv->envelope = -1;
        PushTail(&c.free, &hv->link);
    }
    sceSdSetParam(uint16_t(SD_P_MVOLL | core), 0x3FFF);
    sceSdSetParam(uint16_t(SD_P_MVOLR | core), 0x3FFF);
    sceSdSetParam(uint16_t(SD_P_BVOLL | core), 0);
    sceSdSetParam(uint16_t(SD_P_BVOLR | core), 0);
    c.effect = sceSdEffectAttr{0, SD_REV_MODE_HALL, 0, 0, 0, 0};
    if (core == 1) {
        // The first block from the top of the pool: 0x200000 less 0x20000 gives 0x1E0000, and the
        // end address set below is 0x1FFFFF.
        uint32_t area = alMemAlloc(kPoolSound, kEffectAreaBytes, kFromTop);
        if (!area) return false;
        // The library takes the last byte of the work area.
        sceSdSetAddr(uint16_t(SD_A_EEA | core), area + kEffectAreaBytes - 1);
        sceSdEffectAttr e = c.effect;
        // The library wants the core number here, while c.effect keeps its changed mark in that
        // field; hence the copy.
        e.core = core;
        sceSdSetEffectAttr(core, &e);
        sceSdClearEffectWorkArea(core, 0, SD_REV_MODE_HALL);
        sceSdSetParam(uint16_t(SD_P_EVOLL | core), 0);
        sceSdSetParam(uint16_t(SD_P_EVOLR | core), 0);
        sceSdSetSwitch(uint16_t(SD_S_VMIXEL | core), 0);
        sceSdSetSwitch(uint16_t(SD_S_VMIXER | core), 0);
        sceSdSetCoreAttr(uint16_t(SD_C_EFFECT_ENABLE | core), 1);
    }
    if (core == 0) {
        // The logical voices come after both cores, but their memory is
        // taken here so that a pool too small fails before any thread runs.
        d->voices = AllocIopPool<LogicalVoice>(kLogicalVoices);
        if (!d->voices) return false;
        CreateList(&d->voice_free, true);
        CreateList(&d->voice_used, true);
        CreateList(&d->stream_free, true);
        CreateList(&d->stream_used, true);
        for (int i = 0; i < kLogicalVoices; ++i) {
            LogicalVoice* v = new (&d->voices[i]) LogicalVoice{};
            v->magic = kVoiceMagic;
            v->index = i;
            v->handle = -1;
            // With a stream_count of 4, voices 0 to 3 go to the stream list and the others to the
            // plain one.
            PushTail(i < d->stream_count ? &d->stream_free : &d->voice_free, &v->link);
        }
    }
    return true;
}

void ShutCore(Driver* d, int core) {
    CoreState& c = d->core[core];
    c.effect.depth_L = c.effect.depth_R = 0;
    sceSdSetSwitch(uint16_t(SD_S_KOFF | core), 0xFFFFFF);
    // Removed while the driver's memory still exists, so that no interrupt calls back into a freed
    // block.
    sceSdSetTransIntrHandler(core, nullptr, nullptr);
    sceSdEffectAttr e = c.effect;
    e.core = core;
    sceSdSetEffectAttr(core, &e);
    sceSdSetSwitch(uint16_t(SD_S_VMIXEL | core), 0);
    sceSdSetSwitch(uint16_t(SD_S_VMIXER | core), 0);
    sceSdSetCoreAttr(uint16_t(SD_C_EFFECT_ENABLE | core), 0);
    sceSdSetParam(uint16_t(SD_P_MVOLL | core), 0);
    sceSdSetParam(uint16_t(SD_P_MVOLR | core), 0);
    if (core == 0) {
        // These four lists have semaphores, which are not part of the pool and would outlive it.
        DeleteList(&d->voice_free);
        DeleteList(&d->voice_used);
        DeleteList(&d->stream_free);
        DeleteList(&d->stream_used);
    }
}

// ---- logical voices, once per tick

void ApplyVoiceFlags(LogicalVoice* v) {
    uint16_t f = v->pending;
    // Cleared at once, so an early return below drops the other changes of this round as well.
    v->pending = 0;
    if (f & kChangeStart) {
        // A disc stream needs the rings that only streaming voices have.
        if ((v->mode & kDiscStream) && !v->stream) {
            ReleaseAll(v);
            v->state = kIdle;
            gReply.stream_status[v->index] = 0;
            return;
        }
        if (!Assign(v)) return;
        v->state = kArmed;
        if (v->mode & kDiscStream) {
            Stream* s = v->stream;
            int ch = Channels(v);
            for (int i = 0; i < ch; ++i) {
                // Stereo splits the ring in halves. With snd_base 0x10000 and snd_size 0x4000, the
                // channels start at 0x10000 and 0x12000 with 0x2000 bytes each; mono gets all
                // 0x4000. Looping to its own base keeps each channel inside its part.
                uint32_t base = s->snd_base + uint32_t(i) * (s->snd_size / 2);
                HwLoop(v->hw[i], base);
                HwStart(v->hw[i], base, s->snd_size / uint32_t(ch));
            }
            ResetStream(v);
        } else {
            for (HardwareVoice* hv : v->hw) {
                if (!hv) continue;
                // A sound that does not loop runs on into the silent block, which is how
                // CoreUpdate notices its end.
                HwLoop(hv, v->mode & kLoop ? v->start : kSilentBlock);
                HwStart(hv, v->start, v->length);
            }
        }
    }
    if (f & kChangeVolume) {
        if (v->mode & kStereo) {
            // In stereo each hardware voice feeds one side only; a mono voice feeds both.
            if (v->hw[0]) HwVolume(v->hw[0], v->volume_left, 0);
            if (v->hw[1]) HwVolume(v->hw[1], 0, v->volume_right);
        } else if (v->hw[0]) {
            HwVolume(v->hw[0], v->volume_left, v->volume_right);
        }
    }
    // Runs after the start block, so voices borrowed in this round get their pitch and envelope
    // too.
    for (HardwareVoice* hv : v->hw) {
        if (!hv) continue;
        if (f & kChangePitch) HwPitch(hv, v->pitch);
        if (f & kChangeEnvelope) HwEnvelope(hv, v->envelope1, v->envelope2);
    }
    if (f & kChangeKeyOn) {
        if (v->stored_mode & kModeLoop)
            v->mode |= kLoop;
        else
            v->mode &= ~kLoop;
        // A key-on for a paused voice resumes it; kKeyed is still set, so it goes on from where it
        // stopped and does not start again.
        if (v->mode & kPaused) {
            v->mode &= ~kPaused;
            ForEachHw(v, &HwResume);
        }
        if (!(v->mode & kKeyed)) {
            for (HardwareVoice* hv : v->hw) {
                if (!hv) continue;
                HwKeyOn(hv);
                if (v->mode & kDiscStream) {
                    // A disc stream is keyed at pitch 0 and does not advance until resumed;
                    // kStarved then makes CoreUpdate pass over one reading.
                    HwPause(hv);
                    hv->dirty |= kStarved;
                }
            }
            v->mode |= kKeyed;
        }
        v->state = kKeyedOn;
    }
    // Comes after key-on, so when both are asked for at once key-off wins, and it also outranks a
    // pause.
    if (f & kChangeKeyOff) {
        ForEachHw(v, &HwKeyOff);
        v->state = kKeyedOff;
    } else if (f & kChangePause) {
        v->mode |= kPaused;
        ForEachHw(v, &HwPause);
    }
}

void EndVoiceIfDone(LogicalVoice* v) {
    if (v->state == kIdle) return;
    // Only hw[0] is looked at. An envelope of -1 has not been read yet and does not count as
    // silent.
    bool silent = !v->hw[0] || v->hw[0]->envelope == 0;
    if (!silent) return;
    // Transfers under way still refer to this voice and its ring, so it stays out of idle until
    // they are done.
    if ((v->mode & kDiscStream) && v->stream && v->stream->outstanding > 0) return;
    gReply.stream_status[v->index] = 0;
    v->state = kIdle;
    v->pending = 0;
    ReleaseAll(v);
}

// ---- the per-core update

void CoreUpdate(Driver* d, CoreState* c) {
    if (c->core == 0) CompleteTransfers(d);
    const int core = c->core;
    // Key-offs go first and key-ons last, so a voice has its new addresses, pitch and volume
    // before it starts.
    if (c->key_off) {
        sceSdSetSwitch(uint16_t(SD_S_KOFF | core), c->key_off);
        c->busy &= ~c->key_off;
        c->key_off = 0;
    }
    for (Link* n = c->active.head; n; n = n->next) {
        auto* hv = reinterpret_cast<HardwareVoice*>(n);
        // The starved mark alone sends nothing, and it stays set when the queue has gone out.
        if (hv->dirty & ~kStarved) {
            sceSdProcBatchEx(hv->pending, nullptr, uint32_t(hv->pending_count), hv->mask);
            hv->pending_count = 0;
            hv->dirty &= kStarved;
        }
        // A voice about to be keyed still shows the envelope of its last sound, so it is not read
        // until a later update.
        if (hv->saved_pitch || (c->key_on & hv->mask)) continue;
        if (hv->dirty & kStarved) {
            hv->dirty &= ~kStarved;
            continue;
        }
        uint16_t code = VoiceCode(hv);
        hv->envelope = sceSdGetParam(uint16_t(SD_VP_ENVX | code));
        Status(hv).envelope = uint16_t(hv->envelope);
        if ((c->busy & hv->mask) && hv->length) {
            uint32_t nax = sceSdGetAddr(uint16_t(SD_VA_NAX | code));
            hv->last_nax = nax;
            // Below 0x5010 lies the silent block at 0x5000, so the voice has left its data and
            // counts as ended whatever its envelope says.
            if (nax < kSoundPoolBottom) {
                hv->envelope = 0;
                Status(hv).envelope = 0;
            }
            Status(hv).position =
                nax > hv->start ? uint32_t(uint64_t(nax - hv->start) * 4096 / hv->length) : 0;
        }
    }
    if (c->effect.core) {
        sceSdSetParam(uint16_t(SD_P_EVOLL | core), uint16_t(c->effect.depth_L));
        sceSdSetParam(uint16_t(SD_P_EVOLR | core), uint16_t(c->effect.depth_R));
        c->effect.core = 0;
    }
    // kStarved is used here just as bit 31, the changed mark of effect_send. It is cleared first
    // because the rest is the voice mask to be written.
    if (c->effect_send & kStarved) {
        c->effect_send &= ~kStarved;
        sceSdSetSwitch(uint16_t(SD_S_VMIXEL | core), c->effect_send);
        sceSdSetSwitch(uint16_t(SD_S_VMIXER | core), c->effect_send);
    }
    if (c->key_on) {
        sceSdSetSwitch(uint16_t(SD_S_KON | core), c->key_on);
        // Marked busy so that a later HwKeyOff asks for a real key-off and later updates read the
        // position.
        c->busy |= c->key_on;
        c->key_on = 0;
    }
}

}  // namespace iop::tvsnd
