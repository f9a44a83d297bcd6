/*
 * Plays one sound buffer or stream on one driver voice. The setters do not reach the voice
 * themselves: they edit a shared record and mark what changed in its change bits. Tick then sends
 * the whole record in the driver's batch and clears the bits, so several calls between two sends
 * merge into one command. Initialise must come first, as it resets the record.
 */
#include "SndBufferClient.h"

#include "../Common/SndFile.h"
#include "SndBufferMixin.h"
#include "SndDriverPS2.h"
#include "ps2/addr.h"

namespace Ruvo {

CSndPool<CSndBufferClient, CSndBuffer> CSndBufferClient::_pool("CSndBufferClient", 64);

CSndBufferClient::CSndBufferClient(CSndDriver* driver, uint32_t handle) : CSndBuffer(driver) {
    record.voice = handle;
}

CSndBufferClient::~CSndBufferClient() { RemoveEntryList(&link); }

int CSndBufferClient::Release() {
    int n = --refCount;
    // The count of one stands for the free list: the buffer is parked there for reuse, and only a
    // further release deletes it.
    if (n == 1) {
        RemoveEntryList(&link);
        driver->AddToFreeList(&link, IsStream());
    } else if (n == 0) {
        delete this;
    }
    return n;
}

int CSndBufferClient::Initialise(_INTERFACE_DESC* desc, ISndSignal*) {
    record.changes = 0;
    // Differs from 0, so a first SetVolume(0) passes the equality test and marks the volume as
    // changed.
    volume = 1;
    flags = desc ? desc->flags : 0;
    leftMix = rightMix = 0;
    pitch = 0;
    status = 0;
    record.start = 0;
    record.mode = (flags & eStream) ? tvsnd::kModeStream : 0;
    return 1;
}

void CSndBufferClient::Tick(int) {
    // The previous record has not been carried out yet.
    if (CSndDriver::RpcGetBatchFrame() <= lastFrame) return;
    unsigned sounding = 0;
    driver->GetVoiceStatus(record.voice, sounding);
    // A voice whose key-on is still unsent, or which is paused, may be silent without having
    // finished.
    if (!(record.changes & tvsnd::kChangeKeyOn) && sounding == 0 && !(status & ePaused))
        status &= ~(ePlaying | eLooping);
    if (record.changes & tvsnd::kChangeVolume) {
        // Volume and mix add as attenuations before conversion; a sum of 0 gives full scale,
        // 16383.
        record.volume_left = uint16_t(int(Math::Decibels2Linear(short(volume + leftMix)) * 16383.0f));
        record.volume_right = uint16_t(int(Math::Decibels2Linear(short(volume + rightMix)) * 16383.0f));
    }
    if (record.changes) {
        lastFrame = CSndDriver::_currentFrame;
        CSndDriver::RpcAddBatch(tvsnd::kSetVoice, &record, sizeof record);
        record.changes = 0;
    }
}

void CSndBufferClient::Play(unsigned f) {
    status = ePlaying;
    if (f & eLooped) {
        status = ePlaying | eLooping;
        flags |= eLooped;
        record.mode |= tvsnd::kModeLoop;
    } else {
        flags &= ~eLooped;
        record.mode &= ~tvsnd::kModeLoop;
    }
    // Drops a pause not yet sent, which would otherwise go out with the key-on.
    record.changes = uint16_t((record.changes & ~tvsnd::kChangePause) | tvsnd::kChangeKeyOn);
}

void CSndBufferClient::Stop(unsigned) {
    // The playing bit stays until Tick finds the voice silent; a paused bit left here would
    // prevent that.
    status = (status & ~ePaused) | eStopping;
    record.changes |= tvsnd::kChangeKeyOff;
}

void CSndBufferClient::Pause() {
    status |= ePaused;
    record.changes |= tvsnd::kChangePause;
}

void CSndBufferClient::GetStatus(unsigned* s) {
    if (s) *s = status & (ePaused | ePlaying | eLooping);
}

void CSndBufferClient::SetFormat(const tWAVEFORMATEX* f) {
    if (f->nChannels != 1) record.mode |= tvsnd::kModeStereo;
    // 4096 is the hardware rate, so half that rate gives 2048.
    record.pitch = uint16_t(f->nSamplesPerSec * 4096u / unsigned(Platform::HARDWARE_RATE));
    record.changes |= tvsnd::kChangePitch;
}

void CSndBufferClient::SetPitch(int p) {
    if (p == pitch) return;
    pitch = p;
    record.pitch = uint16_t(int(Math::PitchToRatio(short(p)) * 4096.0f));
    record.changes |= tvsnd::kChangePitch;
}

void CSndBufferClient::SetVolume(int v) {
    if (v == volume) return;
    volume = v;
    record.changes |= tvsnd::kChangeVolume;
}

void CSndBufferClient::SetMixbins(const _DSMIXBINS* m) {
    // Reads the second and fourth values, so two pairs must be present.
    leftMix = m->lpMixBinVolumePairs[1];
    rightMix = m->lpMixBinVolumePairs[3];
    record.changes |= tvsnd::kChangeVolume;
}

void CSndBufferClient::SetBufferData(void* p, unsigned n) {
    if (IsStream()) return;
    record.start = ToAddr(p);
    record.length = n;
    record.changes |= tvsnd::kChangeStart;
}

void CSndBufferClient::SetPlayRegion(unsigned offset, unsigned length) {
    // Relative to the current start, so SetBufferData must come first.
    record.start += offset;
    record.length = length;
    record.changes |= tvsnd::kChangeStart;
}

void CSndBufferClient::SetDataFile(ISndFile* f) {
    if (IsStream() && f) record.handle = int32_t(f->GetHandle());
}

void CSndBufferClient::SetOutputBuffer(CSndBuffer* out) {
    // One link serves every list, so it must leave the old one first.
    RemoveEntryList(&link);
    if (out)
        InsertTailList(&static_cast<CSndBufferMixin*>(out)->children, &link);
    else
        driver->AddToActive(&link);
}

}  // namespace Ruvo
