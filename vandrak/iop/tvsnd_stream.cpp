// TVSND's disc streams: reads through the arbiter into a ring in IOP
// memory, the loop flags that make a small ring in sound memory play as one
// long sound, the copies into that ring on the transfer thread, and the
// 20 ms tick that paces it all.
#include <algorithm>
#include <cstring>
#include <new>

#include "base/align.h"
#include "iop/kernel.h"
#include "ps2/addr.h"
#include "tvsnd.h"

namespace iop::tvsnd {
namespace {

// A lower number runs first on the IOP, so the tick thread at 29 preempts the transfer thread at
// 31 whenever it wakes.
constexpr int kTickPriority = 29;
constexpr int kTransferPriority = 31;
constexpr uint32_t kSector = 2048;
constexpr uint32_t kChannelBlock = 1024;  // stereo data alternates per 1024 bytes
constexpr uint32_t kAdpcmBlock = 16;
// Loop flags in byte 1 of an ADPCM block.
constexpr uint8_t kFlagLoopStart = 6;
constexpr uint8_t kFlagLoopEnd = 3;
constexpr uint8_t kFlagEnd = 1;

// Backing arrays for the job records. The records circulate between a free list and the work
// lists, so running out of free ones postpones work to a later tick.
ReadJob* gReadJobs;
TransferJob* gTransferJobs;

int StreamChannels(const LogicalVoice* v) { return v->mode & kStereo ? 2 : 1; }

int MakeSema(int initial, int max) {
    SemaParam p{SA_THFIFO, 0, initial, max};
    return CreateSema(&p);
}

// Zero and negative ids both count as no semaphore. Clearing the id makes a second call harmless
// and lets the id tests elsewhere see it as gone.
void DeleteSemaIf(int& s) {
    if (s > 0) DeleteSema(s);
    s = 0;
}

// ---- loop flags

// Sets the flag byte (byte 1) of the first or the last 16-byte block of
// each channel within `piece` bytes at `p`. Stereo data alternates the two
// channels in 1024-byte blocks, so in stereo the first blocks open the
// first 2048 bytes and the last blocks close the last 2048.
void Mark(uint8_t* p, uint32_t piece, int channels, bool first, uint8_t flag) {
    if (channels == 1) {
        p[(first ? 0 : piece - kAdpcmBlock) + 1] = flag;
        return;
    }
    for (uint32_t c = 0; c < 2; ++c) {
        // In stereo, `piece` must be at least 2048 bytes. Worked example for the last blocks of a
        // 4096-byte piece: the channel blocks start at 2048 and 3072, so the flags land in the
        // ADPCM blocks at 3056 and 4080.
        uint32_t channel_block = first ? c * kChannelBlock : piece - (2 - c) * kChannelBlock;
        uint32_t block = first ? channel_block : channel_block + kChannelBlock - kAdpcmBlock;
        p[block + 1] = flag;
    }
}

// Marks the new data of a read: loop start where the sound ring begins,
// loop end where it ends, and on the final read the end of the sound.
void MarkData(LogicalVoice* v, uint32_t bytes, bool final) {
    // Runs when a read completes. The bytes are rounded to whole sectors just as ReadFromDisc
    // rounded them, so `iop_avail` gains exactly what `iop_free` lost when the read was queued.
    Stream* s = v->stream;
    uint32_t left = AlignUp(bytes, kSector);
    s->iop_avail += int32_t(left);
    int ch = StreamChannels(v);
    while (left > 0) {
        // A piece stops at the end of the sound ring, even though the data sits in the IOP ring.
        // With a 16384-byte sound ring and `snd_flag_pos` at 12288, an 8192-byte read becomes 4096
        // bytes closing the ring with a loop end and 4096 bytes opening it again with a loop
        // start.
        uint32_t piece = std::min(left, s->snd_size - s->snd_flag_pos);
        if (s->snd_flag_pos == 0) Mark(s->flag_ptr, piece, ch, true, kFlagLoopStart);
        bool last = piece == left;
        // The end of the sound wins over the loop end: if the final piece also closes the ring, a
        // loop end there would send the voice round into old data.
        if (final && last)
            Mark(s->flag_ptr, piece, ch, false, kFlagEnd);
        else if (s->snd_flag_pos + piece == s->snd_size)
            Mark(s->flag_ptr, piece, ch, false, kFlagLoopEnd);
        left -= piece;
        s->snd_flag_pos = (s->snd_flag_pos + piece) % s->snd_size;
        uint32_t at = uint32_t(s->flag_ptr - s->iop_base) + piece;
        s->flag_ptr = s->iop_base + at % s->iop_size;
    }
}

void ContinueRead(LogicalVoice* v, uint32_t bytes) { MarkData(v, bytes, false); }
void FinalRead(LogicalVoice* v, uint32_t bytes) { MarkData(v, bytes, true); }

// Runs on the arbiter's request thread: only a signal.
void ReadDone(int32_t, uint32_t) {
    // The signal doesn't say which read finished. ReadCompletions retires the oldest pending job
    // for each signal, so reads have to complete in the order they were queued.
    if (gDriver) SignalSema(gDriver->read_sema);
}

// Called through the job's `routine` by CompleteTransfers, once the copy is over. Only now does
// the IOP space become free, so a disc read can't overwrite data still being copied. In stereo
// each job adds its own half: a 2048-byte chunk arrives as two jobs of 1024.
void TransferDone(TransferJob* job) {
    Stream* s = job->voice->stream;
    s->snd_filled += int32_t(job->bytes);
    s->iop_free += int32_t(job->bytes);
    --s->outstanding;
}

void ReadCompletions(Driver* d) {
    while (PollSema(d->read_sema) == KE_OK) {
        auto* job = reinterpret_cast<ReadJob*>(PopHead(&d->read_pending));
        if (!job) break;
        job->routine(job->voice, job->bytes);
        // The record goes back after its routine has run, because ReadFromDisc may reuse it as
        // soon as it is free.
        PushTail(&d->read_free, &job->link);
    }
}

// Copies one job at a time, in queue order. It leaves when the driver is gone or the wait fails.
void TransferThread(void*) {
    for (;;) {
        Driver* d = gDriver;
        if (!d || WaitSema(d->xfer_pending_sema) != KE_OK) return;
        auto* job = reinterpret_cast<TransferJob*>(PopHead(&d->xfer_pending));
        if (!job) continue;
        // Being on the done list doesn't mean the copy has finished; the signal on
        // `xfer_done_sema` does. CompleteTransfers takes a job per signal, and both sides work
        // first in, first out, so the signals match the jobs.
        PushTail(&d->xfer_done, &job->link);
        // Waits out a transfer already running on channel 0, then retries while the library
        // reports busy, sleeping 100 microseconds between tries so other threads can run.
        sceSdVoiceTransStatus(0, SD_TRANS_STATUS_WAIT);
        while (sceSdVoiceTrans(0, SD_TRANS_MODE_WRITE, job->source, job->dest, job->bytes) == SCE_SD_ERR_BUSY)
            DelayThread(100);
        sceSdVoiceTransStatus(0, SD_TRANS_STATUS_WAIT);
        SignalSema(d->xfer_done_sema);
    }
}

// ---- the three steps of a keyed stream

void Feed(Driver* d, LogicalVoice* v) {
    // Moves data from the IOP ring to the sound ring by queuing copies. `iop_avail` and `snd_free`
    // drop here at once, so the same bytes aren't queued twice; `snd_filled` and `iop_free` rise
    // later, in TransferDone.
    Stream* s = v->stream;
    if (s->snd_free < int32_t(kSector) || s->iop_avail <= 0) return;
    const uint32_t ch = uint32_t(StreamChannels(v));
    int32_t space = AlignDown(s->snd_free, int32_t(kSector));
    while (space > 0 && s->iop_avail > 0) {
        // `snd_write` is an offset within one channel's part of the ring, hence the multiplication
        // by `ch`. Stereo goes one sector at a time, since a sector holds exactly one 1024-byte
        // block of each channel.
        uint32_t chunk = std::min({s->snd_size - s->snd_write * ch, uint32_t(s->iop_avail), uint32_t(space)});
        if (ch == 2) chunk = std::min(chunk, kSector);
        if (chunk == 0) break;
        // Both channels' jobs or none.
        TransferJob* jobs[2] = {};
        for (uint32_t c = 0; c < ch; ++c) jobs[c] = reinterpret_cast<TransferJob*>(PopHead(&d->xfer_free));
        if (!jobs[0] || (ch == 2 && !jobs[1])) {
            // A lone left or right copy would put the channels out of step, so a single record is
            // returned and the chunk waits for a later tick.
            for (TransferJob* j : jobs)
                if (j) PushTail(&d->xfer_free, &j->link);
            return;
        }
        for (uint32_t c = 0; c < ch; ++c) {
            TransferJob* j = jobs[c];
            // The copy separates the interleaved channels: the left one fills the first half of
            // the sound ring, the right one the second. With `snd_write` at 1024, a 2048-byte
            // chunk goes to `snd_base` + 1024 and to `snd_base` + `snd_size` / 2 + 1024, and
            // `snd_write` becomes 2048.
            j->source = s->iop_base + s->iop_read + c * kChannelBlock;
            j->dest = s->snd_base + s->snd_write + c * (s->snd_size / 2);
            j->bytes = AlignUp(chunk / ch, 64);
            j->routine = &TransferDone;
            j->voice = v;
            ++s->outstanding;
            // The job must be on the list before the signal, or the transfer thread could wake,
            // find nothing and drop the wake-up.
            PushTail(&d->xfer_pending, &j->link);
            SignalSema(d->xfer_pending_sema);
        }
        s->iop_avail -= int32_t(chunk);
        s->snd_free -= int32_t(chunk);
        space -= int32_t(chunk);
        s->iop_read = (s->iop_read + chunk) % s->iop_size;
        s->snd_write = (s->snd_write + chunk / ch) % (s->snd_size / ch);
    }
}

// Queues up to half an IOP ring of reads, once at least half of it is free. A looping sound goes
// back to the start of its file within the same pass, so it is never marked final.
void ReadFromDisc(Driver* d, LogicalVoice* v) {
    Stream* s = v->stream;
    if (v->mode & kReadToEnd) return;
    if (uint32_t(AlignDown(s->iop_free, int32_t(kSector))) < s->iop_size / 2) return;
    const uint32_t file_end = s->file_start + s->file_length;
    uint32_t left = s->iop_size / 2;
    while (left > 0) {
        uint32_t piece = std::min(left, file_end - s->read_pos);
        // Also covers an empty file, where `piece` is 0 and `left` would never shrink.
        if (piece == 0 || s->read_pos >= file_end) break;
        bool at_end = s->read_pos + piece >= file_end;
        bool final = at_end && !(v->mode & kLoop);
        auto* job = reinterpret_cast<ReadJob*>(PopHead(&d->read_free));
        if (!job) return;
        // The disc delivers whole sectors, so the ring advances by the rounded size while
        // `read_pos` follows the file. The last 3000 bytes of a file take 4096 bytes of the ring.
        uint32_t rounded = AlignUp(piece, kSector);
        job->position = s->read_pos;
        job->dest = s->iop_base + s->iop_write;
        job->bytes = piece;
        job->routine = final ? &FinalRead : &ContinueRead;
        job->voice = v;
        job->request = spndl::StreamRequest{int32_t(s->read_pos / kSector), int32_t(rounded / kSector),
                                            ::ToAddr(job->dest), 0, spndl::kDestIop};
        // Queued before the arbiter can finish it; taken back if refused.
        PushTail(&d->read_pending, &job->link);
        int id = d->spndl.queue_read(s->handle, &job->request, &ReadDone, ::ToAddr(job));
        if (id < 0) {
            // Nothing in the stream has changed for this piece yet, so a later tick retries from
            // the same position.
            Remove(&d->read_pending, &job->link);
            PushTail(&d->read_free, &job->link);
            return;
        }
        job->request.request_id = id;
        left -= std::min(left, rounded);
        s->iop_free -= int32_t(rounded);
        s->iop_write = (s->iop_write + rounded) % s->iop_size;
        s->read_pos += piece;
        if (at_end) {
            if (v->mode & kLoop) {
                s->read_pos = s->file_start;
            } else {
                v->mode |= kReadToEnd;
                return;
            }
        }
    }
}

// Keeps the ring's counts in step with the hardware's play position, and pauses the voice when it
// has played past the data it was given.
void Starvation(LogicalVoice* v) {
    Stream* s = v->stream;
    HardwareVoice* hv = v->hw[0];
    const int ch = StreamChannels(v);
    if (hv->dirty & kStarved) {
        // A paused voice resumes with a full ring or, when the file has been read to its end and
        // the ring may not fill again, with at least one sector.
        bool full = s->snd_filled >= int32_t(s->snd_size);
        bool ending = s->snd_filled >= int32_t(kSector) && (v->mode & kReadToEnd);
        if (full || ending) {
            for (HardwareVoice* h : v->hw)
                if (h) HwResume(h);
        }
        return;
    }
    uint32_t a = hv->last_nax;
    if (a >= s->snd_base && a < s->snd_base + s->snd_size) {
        // Progress is measured on the first hardware voice and doubled for stereo. If `length` is
        // 0x2000, a move from 0x6F00 to 0x5100 gives -0x1E00, and the wrap makes it 0x200 bytes
        // played, or 0x400 in stereo.
        int64_t played = int64_t(a) - int64_t(s->last_addr);
        if (a < s->last_addr) played += hv->length;
        if (played < 0) played = 0;
        played *= ch;
        s->snd_filled -= int32_t(played);
        s->snd_free += int32_t(played);
        s->last_addr = a;
    }
    if (s->snd_free > int32_t(s->snd_size) || s->snd_filled < 0) {
        for (HardwareVoice* h : v->hw) {
            if (!h) continue;
            HwPause(h);
            h->dirty |= kStarved;
        }
        s->snd_free = int32_t(s->snd_size);
        s->snd_filled = 0;
    }
}

// ---- the tick

uint32_t TimerHandler(void* arg) {
    auto* d = static_cast<Driver*>(arg);
    // Runs in interrupt context, hence the `i` form of the signal. The returned compare value sets
    // the next interrupt one period on.
    d->ms += d->period;
    iSignalSema(d->tick_sema);
    return d->compare;
}

void TickWork(Driver* d) {
    // Finished reads come first, so their data can be fed to the sound ring in this same tick.
    ReadCompletions(d);
    for (int i = 0; i < kLogicalVoices; ++i) {
        LogicalVoice* v = &d->voices[i];
        if (v->state == kIdle) continue;
        ApplyVoiceFlags(v);
        if (v->stream && (v->mode & kDiscStream) && (v->mode & kKeyed) && v->hw[0] && v->hw[0]->envelope != 0)
            StreamStep(v);
        EndVoiceIfDone(v);
    }
    for (CoreState& c : d->core)
        if (c.hold == 0) CoreUpdate(d, &c);
}

void TickThread(void*) {
    for (;;) {
        Driver* d = gDriver;
        if (!d || d->tick_sema <= 0) return;
        if (WaitSema(d->tick_sema) != KE_OK) return;
        // The driver may have been replaced or removed during the wait. A non-zero `hold` uses up
        // the tick without doing any work.
        if (gDriver != d) return;
        if (d->hold == 0) TickWork(d);
    }
}

}  // namespace

void StreamStep(LogicalVoice* v) {
    // Starvation comes last, so the space it finds played out is filled by Feed on the next tick.
    Feed(gDriver, v);
    ReadFromDisc(gDriver, v);
    Starvation(v);
}

// Rewinds the stream to the voice's `start`, `length` and `handle`, keeping its memory.
// `kReadToEnd` must be cleared, or ReadFromDisc would return at once.
void ResetStream(LogicalVoice* v) {
    Stream* s = v->stream;
    s->iop_avail = 0;
    s->iop_free = int32_t(s->iop_size);
    s->flag_ptr = s->iop_base;
    s->snd_filled = 0;
    s->snd_free = int32_t(s->snd_size);
    s->last_addr = s->snd_base;
    s->snd_flag_pos = 0;
    s->iop_write = s->iop_read = s->snd_write = 0;
    s->file_start = v->start;
    s->file_length = v->length;
    s->read_pos = v->start;
    s->handle = v->handle;
    v->mode &= ~kReadToEnd;
    v->state = kArmed;
}

// Gives the first `stream_count` voices a stream with its two rings, then allocates the job arrays
// that StartTransfers and StartStreamReader put on their free lists. With no streams, null arrays
// count as success.
bool AllocStreamMemory(Driver* d) {
    for (int i = 0; i < d->stream_count; ++i) {
        LogicalVoice* v = &d->voices[i];
        auto* s = AllocIopPool<Stream>(1);
        uint32_t iop = alMemAlloc(kPoolIop, kIopRingBytes, kPoolsOwn);
        uint32_t snd = alMemAlloc(kPoolSound, kSoundRingBytes, kPoolsOwn);
        if (!s || !iop || !snd) return false;
        *s = Stream{};
        s->iop_base = ::FromAddr<uint8_t>(iop);
        s->iop_size = kIopRingBytes;
        s->snd_base = snd;
        s->snd_size = kSoundRingBytes;
        s->handle = -1;
        v->stream = s;
    }
    int jobs = d->stream_count * kTransferJobsPerStream;
    gTransferJobs = jobs ? AllocIopPool<TransferJob>(uint32_t(jobs)) : nullptr;
    int reads = d->stream_count * kReadJobsPerStream;
    gReadJobs = reads ? AllocIopPool<ReadJob>(uint32_t(reads)) : nullptr;
    return (jobs == 0 || gTransferJobs) && (reads == 0 || gReadJobs);
}

bool StartTransfers(Driver* d) {
    CreateList(&d->xfer_free, true);
    CreateList(&d->xfer_pending, true);
    CreateList(&d->xfer_done, true);
    int jobs = d->stream_count * kTransferJobsPerStream;
    for (int i = 0; i < jobs; ++i) PushTail(&d->xfer_free, &(new (&gTransferJobs[i]) TransferJob{})->link);
    // The maximum equals the number of jobs, so every job can have its signal outstanding at once.
    d->xfer_pending_sema = MakeSema(0, std::max(jobs, 1));
    d->xfer_done_sema = MakeSema(0, std::max(jobs, 1));
    ThreadParam p{TH_C, 0, &TransferThread, 0x800, kTransferPriority};
    d->xfer_thread = CreateThread(&p);
    if (d->xfer_pending_sema <= 0 || d->xfer_done_sema <= 0 || d->xfer_thread <= 0) return false;
    return StartThread(d->xfer_thread, nullptr) == KE_OK;
}

void StopTransfers(Driver* d) {
    if (d->xfer_thread > 0) {
        // The thread goes before the semaphores and lists it uses. A copy it had started may still
        // be running, hence the wait that follows.
        TerminateThread(d->xfer_thread);
        DeleteThread(d->xfer_thread);
        d->xfer_thread = 0;
    }
    sceSdVoiceTransStatus(0, SD_TRANS_STATUS_WAIT);
    DeleteSemaIf(d->xfer_pending_sema);
    DeleteSemaIf(d->xfer_done_sema);
    DeleteList(&d->xfer_free);
    DeleteList(&d->xfer_pending);
    DeleteList(&d->xfer_done);
}

// Polls without blocking, so it handles just the copies finished so far.
void CompleteTransfers(Driver* d) {
    while (PollSema(d->xfer_done_sema) == KE_OK) {
        auto* job = reinterpret_cast<TransferJob*>(PopHead(&d->xfer_done));
        if (!job) break;
        job->routine(job);
        PushTail(&d->xfer_free, &job->link);
    }
}

bool StartStreamReader(Driver* d) {
    CreateList(&d->read_free, true);
    CreateList(&d->read_pending, true);
    int reads = d->stream_count * kReadJobsPerStream;
    for (int i = 0; i < reads; ++i) PushTail(&d->read_free, &(new (&gReadJobs[i]) ReadJob{})->link);
    d->read_sema = MakeSema(0, std::max(reads, 1));
    if (d->read_sema <= 0) return false;
    if (d->stream_count > 0 && d->spndl.loaded())
        d->spndl.initialise(d->stream_count, 0, d->stream_count, 16);
    return true;
}

void StopStreamReader(Driver* d) {
    // Reads still with the arbiter land in the ring and signal; let them
    // finish before the memory goes.
    for (Link* n = d->read_pending.head; n; n = n->next) {
        auto* job = reinterpret_cast<ReadJob*>(n);
        if (job->request.request_id > 0 && d->spndl.loaded())
            d->spndl.wait_for_request(job->voice->stream->handle, &job->request, 1);
    }
    // Deleted after the waits above, because ReadDone signals this semaphore as each read ends.
    DeleteSemaIf(d->read_sema);
    DeleteList(&d->read_free);
    DeleteList(&d->read_pending);
}

bool StartTick(Driver* d) {
    // Ticks arrive but do no work until `hold` drops to 0.
    d->hold = 1;
    d->period = kTickMs;
    SysClock clk;
    USec2SysClock(kTickMs * 1000, &clk);
    d->compare = clk.low;
    // A maximum of 1 merges ticks that pile up while the thread is busy, so it doesn't run a burst
    // to catch up.
    d->tick_sema = MakeSema(0, 1);
    ThreadParam p{TH_C, 0, &TickThread, 0x1000, kTickPriority};
    d->tick_thread = CreateThread(&p);
    d->timer = AllocHardTimer(TC_SYSCLOCK, 32, 1);
    if (d->tick_sema <= 0 || d->tick_thread <= 0 || d->timer <= 0) return false;
    if (StartThread(d->tick_thread, nullptr) != KE_OK) return false;
    SetTimerHandler(d->timer, d->compare, &TimerHandler, d);
    return StartHardTimer(d->timer) == KE_OK;
}

void StopTick(Driver* d) {
    // Stopped first, so no interrupt signals the semaphore once it is deleted.
    if (d->timer > 0) StopHardTimer(d->timer);
    if (d->tick_thread > 0) {
        TerminateThread(d->tick_thread);
        DeleteThread(d->tick_thread);
        d->tick_thread = 0;
    }
    DeleteSemaIf(d->tick_sema);
    if (d->timer > 0) FreeHardTimer(d->timer);
    d->timer = 0;
}

}  // namespace iop::tvsnd
