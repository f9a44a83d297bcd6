// The movie player.
#include "movie.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "moviedisp.h"
#include "ps2/addr.h"
#include "base/align.h"
#include "ps2/cdst.h"
#include "ps2/dmac.h"
#include "ps2/fileio.h"
#include "ps2/gs_regs.h"
#include "ps2/gs_lib.h"
#include "ps2/hw.h"
#include "ps2/kernel.h"
#include "ps2/mpeg.h"
#include "ps2/pad.h"
#include "ps2/sdremote.h"
#include "ps2/sif.h"

namespace movie {

namespace {

using ps2::dma::Tag;
using ps2::dma::TagHead;

constexpr int kPriority = 16;
// Five read chunks: 0x50000 is 5 times 0x10000, so the demultiplexer can lag several reads behind
// the file.
constexpr uint32_t kDemuxRingSize = 0x50000;
constexpr uint32_t kReadChunk = 0x10000;
constexpr uint32_t kVideoUnit = 2048;
constexpr uint32_t kVideoUnits = 256;
constexpr uint32_t kVideoRingSize = kVideoUnit * kVideoUnits;
constexpr int kStampEntries = 512;
constexpr uint32_t kAudioHeaderSize = 40;
constexpr uint32_t kAudioRingSize = 0xC000;
constexpr uint32_t kIopAudioSize = 0x6000;
constexpr uint32_t kAudioUnit = 1024;
constexpr uint32_t kZeroBlockSize = 2048;
static_assert(kZeroBlockSize >= kAudioUnit, "silence is sent a unit at a time from the zero block");
constexpr uint32_t kZeroSpuAddr = 0x4000;
constexpr int kStreamSectors = 80;
constexpr int kStreamPartitions = 5;
// 80 sectors of 2048 bytes are 163840; the other 16 bytes leave room for Open to round the start
// up to a 16-byte boundary.
constexpr int kStreamBufferSize = 163856;
constexpr int kMpegWorkSize = 2 * 1024 * 1024;

// Decoder states.
enum : int { kDecRunning = 0, kDecAbort = 1, kDecInputEnded = 2, kDecEnded = 3 };
// Audio states.
enum : int { kAudioIdle = 0, kAudioPlaying = 2, kAudioStopped = 3 };

MovieHooks gHooks;
MovieStats gStats;
const char* gShotPrefix = nullptr;

// Lets the other threads of priority 16 run: a spin step first (the clock
// may move on to the next event when every thread only waits), then the
// ready queue is rotated.
void Yield() {
    SpinWait();
    RotateThreadReadyQueue(kPriority);
}

// One packet's time stamps, with the byte range it fills in the video stream. pos counts from the
// start of the movie, not from the start of the ring, so it stays comparable after the ring wraps.
struct TimeStamp {
    int64_t pts, dts;
    uint64_t pos;
    uint32_t len;
};

// Laid out as the bytes stand in the stream, because OnAudio copies the collected bytes straight
// over it. Reordering or resizing a field breaks the decoding.
struct AudioHeader {
    char tag[4];
    uint32_t headerSize;
    uint32_t type;
    uint32_t rate;
    uint32_t channels;
    uint32_t interleave;
    uint32_t interleaveStart;
    uint32_t interleaveEnd;
    char dataTag[4];
    uint32_t dataSize;
};
static_assert(sizeof(AudioHeader) == kAudioHeaderSize);

// Everything one movie needs. The single instance outlives the movie, so PlayMovie has to reset by
// hand whatever a previous run left behind. The buffers handed to DMA are aligned to 64 bytes, the
// EE's cache line.
struct Player {
    sceMpeg mp{};
    alignas(64) uint8_t work[kMpegWorkSize];
    StreamSource src;
    int flags = 0;
    int result = kMoviePlayed;
    uint32_t remaining = 0;

    // Demultiplex ring.
    alignas(64) uint8_t demux[kDemuxRingSize];
    // Read offset and fill count; the write position is derived as (demuxRead + demuxHeld) %
    // kDemuxRingSize.
    uint32_t demuxRead = 0, demuxHeld = 0;
    alignas(64) uint8_t staging[kReadChunk];

    // Video input ring, its tags and time stamps.
    alignas(64) uint8_t video[kVideoRingSize];
    Tag videoTags[kVideoUnits + 1];
    // Running byte totals that are reduced modulo the ring size only when an address is needed.
    // They keep the order videoInFlight <= videoSent <= videoWritten, and the difference of the
    // last two is what still waits to be sent.
    uint64_t videoWritten = 0, videoSent = 0, videoInFlight = 0;
    // Guards the ring's contents and its totals, which the player's loop and the decode thread
    // both change.
    int videoSema = -1;
    int dataSema = -1;  // signalled when video data came or the input ended
    int slotSema = -1;  // signalled when a slot was released
    TimeStamp stamps[kStampEntries];
    int stampCount = 0;
    // Guards stamps and stampCount: OnVideo appends while OnTimeStamp removes.
    int stampSema = -1;

    // Decoder.
    volatile int decState = kDecRunning;
    int decoded = 0;
    int decodeThread = -1, idleThread = -1;
    alignas(16) uint8_t decodeStack[16 * 1024];
    alignas(16) uint8_t idleStack[2 * 1024];

    // Audio.
    bool audioOn = true;
    // Collects the header across packets; audioHeaderHeld stops at kAudioHeaderSize, and from then
    // on each byte behind the sub-stream header is sound.
    uint8_t audioHeader[kAudioHeaderSize];
    uint32_t audioHeaderHeld = 0;
    alignas(64) uint8_t audioRing[kAudioRingSize];
    uint32_t audioRead = 0, audioHeld = 0;
    uint8_t* iopAudio = nullptr;
    uint8_t* iopZero = nullptr;
    // Byte offsets into the IOP buffer, kept on unit boundaries: where the next unit goes, how far
    // the first fill has come, and where a paused transfer resumes.
    uint32_t iopWrite = 0, iopFilled = 0, stopPos = 0;
    int audioState = kAudioIdle;
    alignas(64) uint8_t audioUnit[kAudioUnit];
    alignas(64) uint8_t zeros[kZeroBlockSize];
};

// Made by the first PlayMovie and reused by later ones.
Player* gPlayer = nullptr;
void* gStreamBuffer = nullptr;  // IOP memory, kept across movies
int gSavedImr = 0;
int gGsHandler = -1, gVblankHandler = -1;
int gSavedVblankMode = 0;
bool gAudioEnabled = true;

void PrintError(const char* msg) { printf("[ Error ] %s\n", msg); }

// ---- video input

uint32_t VideoFree(Player& p) {
    // While the channel runs, the bytes from videoInFlight on may still be read by the DMA and
    // count as occupied; once it is idle everything up to videoSent is free. With 6000 written,
    // 4096 sent and 0 in flight, 518288 bytes are free during the transfer and 522384 after it.
    const uint64_t consumed = ps2::dma::Busy(4) ? p.videoInFlight : p.videoSent;
    return uint32_t(kVideoRingSize - (p.videoWritten - consumed));
}

// Copies into the ring, in two pieces when the data crosses its end: 1000 bytes at offset 524000
// become 288 at the end and 712 at the start. The caller has checked the space with VideoFree and
// holds videoSema.
void VideoPut(Player& p, const uint8_t* data, uint32_t len) {
    for (uint32_t i = 0; i < len;) {
        const uint32_t at = uint32_t(p.videoWritten % kVideoRingSize);
        const uint32_t run = std::min(len - i, kVideoRingSize - at);
        memcpy(p.video + at, data + i, run);
        p.videoWritten += run;
        i += run;
    }
}

// Sends what the ring holds to the IPU: whole units, and at the end of the
// input the rest padded to a quadword.
int SendVideo(Player& p) {
    // A running transfer counts as data on its way, and its tag list must not be rewritten under
    // it, hence 1 without touching anything.
    if (ps2::dma::Busy(4)) return 1;
    WaitSema(p.videoSema);
    uint64_t avail = p.videoWritten - p.videoSent;
    uint64_t bytes = avail / kVideoUnit * kVideoUnit;
    // A rest shorter than a unit waits for more data while input still comes. After the input's
    // end it goes out zero padded: 1000 bytes become 1008. videoSent stays a multiple of 16 and so
    // does the ring size, so the padding cannot cross the ring's end.
    if (bytes == 0 && avail > 0 && p.decState >= kDecInputEnded) {
        bytes = AlignUp(avail, 16);
        const uint32_t at = uint32_t(p.videoWritten % kVideoRingSize);
        memset(p.video + at, 0, size_t(bytes - avail));
        p.videoWritten = p.videoSent + bytes;
    }
    // The semaphore has to be given back on this way out too, or the next OnVideo would block for
    // good.
    if (bytes == 0) {
        SignalSema(p.videoSema);
        return 0;
    }
    int n = 0;
    uint64_t off = 0;
    while (off < bytes && n < int(kVideoUnits)) {
        const uint32_t at = uint32_t((p.videoSent + off) % kVideoRingSize);
        // Each tag stops at a unit boundary of the ring, so no tag's data runs past the ring's
        // end. A full unit is 2048 / 16 = 128 quadwords.
        const uint32_t run = uint32_t(std::min<uint64_t>(bytes - off, kVideoUnit - at % kVideoUnit));
        p.videoTags[n++] = {TagHead(ps2::dma::kRef, run / 16), ToAddr(p.video + at), {0, 0}};
        off += run;
    }
    // The last tag becomes a refe, which ends the chain after its own data; its quadword count is
    // kept.
    p.videoTags[n - 1].head = TagHead(ps2::dma::kRefe, ps2::dma::TagQwc(p.videoTags[n - 1].head));
    // The old videoSent must be saved before it advances: VideoFree protects the bytes from here
    // on until the channel is idle.
    p.videoInFlight = p.videoSent;
    p.videoSent += off;
    SignalSema(p.videoSema);
    // The tag address and a zero count go in before the start bit, so that the channel begins by
    // fetching the first tag instead of moving leftover data.
    WriteHwReg(D4_CHCR + D_TADR_OFF, ToAddr(p.videoTags));
    WriteHwReg(D4_CHCR + D_QWC_OFF, 0);
    WriteHwReg(D4_CHCR, D_CHCR_DIR | D_CHCR_MOD_CHAIN | D_CHCR_STR);
    return 1;
}

// With nothing to send, the player's loop must demultiplex more first (a
// full audio ring holds the video back until the sound has played on): the
// decoder lets it run before it asks again.
int OnNodata(sceMpeg*, sceMpegCbData*, void* any) {
    const int sent = SendVideo(*static_cast<Player*>(any));
    if (sent == 0) Yield();
    return sent;
}

int OnError(sceMpeg*, sceMpegCbData* d, void*) {
    printf("%s\n", d->error.errMessage);
    return 1;
}

// Takes a whole packet or none of it. Returning 0 refuses it, so its bytes stay in the demultiplex
// ring and PlayMovie offers them again on a later round, when the decoder has freed space.
int OnVideo(sceMpeg*, sceMpegCbData* d, void* any) {
    Player& p = *static_cast<Player*>(any);
    const uint32_t len = d->str.len;
    if (len > VideoFree(p)) return 0;
    WaitSema(p.stampSema);
    // A negative value means that the packet carries no such stamp. The position is noted before
    // VideoPut moves videoWritten, so it is the offset of the packet's first byte. When the table
    // is full only the stamp is lost; the data still goes in.
    if (d->str.pts >= 0 || d->str.dts >= 0) {
        if (p.stampCount == kStampEntries)
            PrintError("pts buffer overflow");
        else
            p.stamps[p.stampCount++] = {d->str.pts, d->str.dts, p.videoWritten, len};
    }
    SignalSema(p.stampSema);
    WaitSema(p.videoSema);
    VideoPut(p, d->str.data, len);
    SignalSema(p.videoSema);
    return 1;
}

// Finds the stamp of the packet that covers the asked stream position. With packets at 0 and 2000,
// each 2000 long, position 2500 discards the first and answers with the second.
int OnTimeStamp(sceMpeg*, sceMpegCbData* d, void* any) {
    Player& p = *static_cast<Player*>(any);
    // -1 is the answer for a position that no stored packet covers.
    d->ts.pts = d->ts.dts = -1;
    WaitSema(p.stampSema);
    int drop = 0;
    while (drop < p.stampCount && p.stamps[drop].pos + p.stamps[drop].len <= d->ts.position) ++drop;
    // A packet that begins after the position stays in the table for a later picture. A matching
    // one is used up, so a second picture starting in the same packet gets -1.
    if (drop < p.stampCount && p.stamps[drop].pos <= d->ts.position) {
        d->ts.pts = p.stamps[drop].pts;
        d->ts.dts = p.stamps[drop].dts;
        ++drop;
    }
    std::copy(p.stamps + drop, p.stamps + p.stampCount, p.stamps);
    p.stampCount -= drop;
    SignalSema(p.stampSema);
    return 1;
}

// ---- audio

void PrintAudioHeader(const AudioHeader& h) {
    printf("-------- audio information --------------------\n");
    printf("[%c%c%c%c]\n", h.tag[0], h.tag[1], h.tag[2], h.tag[3]);
    printf("header size:                            %d\n", int(h.headerSize));
    printf("type(0:PCM big, 1:PCM little, 2:ADPCM): %d\n", int(h.type));
    printf("sampling rate:                          %dHz\n", int(h.rate));
    printf("channels:                               %d\n", int(h.channels));
    printf("interleave size:                        %d\n", int(h.interleave));
    printf("interleave start block address:         %d\n", int(h.interleaveStart));
    printf("interleave end block address:           %d\n", int(h.interleaveEnd));
    printf("[%c%c%c%c]\n", h.dataTag[0], h.dataTag[1], h.dataTag[2], h.dataTag[3]);
    printf("data size:                              %d\n", int(h.dataSize));
}

// Splits a packet between the audio header and the sound ring. Like OnVideo it returns 0 to be
// offered the same packet again, and 1 when it is done with it, which includes packets it ignores.
int OnAudio(sceMpeg*, sceMpegCbData* d, void* any) {
    Player& p = *static_cast<Player*>(any);
    if (d->str.len < 4) return 1;
    const uint8_t* data = d->str.data + 4;  // past the sub-stream header
    uint32_t len = d->str.len - 4;
    // The header arrives whole before any sample is taken.
    const uint32_t need = kAudioHeaderSize - p.audioHeaderHeld;
    // With 30 header bytes held and 100 arriving, 10 complete the header and 90 are sound.
    const uint32_t head = std::min(need, len);
    if (len - head > kAudioRingSize) {
        // It could never fit, and refusing it would stop the movie for good.
        PrintError("audio packet larger than the audio buffer");
        return 1;
    }
    // Refusal has to come before anything is stored; otherwise the repeated packet would add its
    // header bytes a second time.
    if (len - head > kAudioRingSize - p.audioHeld) return 0;
    if (head > 0) {
        memcpy(p.audioHeader + p.audioHeaderHeld, data, head);
        p.audioHeaderHeld += head;
        data += head;
        len -= head;
        if (p.audioHeaderHeld == kAudioHeaderSize) {
            AudioHeader h;
            // Copied out because audioHeader is a plain byte array without the struct's alignment.
            memcpy(&h, p.audioHeader, sizeof h);
            gStats.audioHeaderSize = h.headerSize;
            PrintAudioHeader(h);
        }
    }
    for (uint32_t i = 0; i < len;) {
        const uint32_t at = (p.audioRead + p.audioHeld) % kAudioRingSize;
        const uint32_t run = std::min(len - i, kAudioRingSize - at);
        memcpy(p.audioRing + at, data + i, run);
        p.audioHeld += run;
        i += run;
    }
    return 1;
}

// Copies EE memory to the IOP and returns only when the transfer is over. An id of 0 means the
// request was not queued and is tried again; a negative status means finished. Callers rely on
// this wait, since they refill the same source buffer at once.
void SendIop(const void* src, void* iop, uint32_t bytes) {
    sceSifDmaData d{ToAddr(src), ToAddr(iop), int(bytes), 0};
    unsigned id;
    while ((id = sceSifSetDma(&d, 1)) == 0) SpinWait();
    while (sceSifDmaStat(id) >= 0) SpinWait();
}

// One 1024-byte unit from the EE ring into the IOP buffer at `off`.
void MoveAudioUnit(Player& p, uint32_t off) {
    // The caller makes sure that a whole unit is held. The unit is gathered in the aligned
    // audioUnit first, which gives the transfer one contiguous source wherever the ring stands.
    for (uint32_t i = 0; i < kAudioUnit;) {
        const uint32_t run = std::min(kAudioUnit - i, kAudioRingSize - p.audioRead);
        memcpy(p.audioUnit + i, p.audioRing + p.audioRead, run);
        p.audioRead = (p.audioRead + run) % kAudioRingSize;
        i += run;
    }
    p.audioHeld -= kAudioUnit;
    SendIop(p.audioUnit, p.iopAudio + off, kAudioUnit);
    gStats.audioBytes += kAudioUnit;
}

// The part of the IOP buffer that is looped, cut down to whole units so that offsets wrap exactly
// on a unit. Here 0x6000 bytes make 24 units with no rest.
constexpr uint32_t kIopPlaySize = kIopAudioSize / kAudioUnit * kAudioUnit;

// Keeps the looping IOP buffer ahead of the sound hardware. It runs once per round of PlayMovie's
// loop and moves whole units only; what is short of a unit stays in the EE ring.
void FeedAudio(Player& p) {
    if (!p.audioOn) return;
    // While paused (kAudioStopped) nothing is moved, so the buffer still holds the sound that
    // AudioStart resumes with.
    if (p.audioState != kAudioPlaying) {
        // Before the start: fill the buffer from its beginning.
        if (p.audioState == kAudioIdle)
            while (p.iopFilled < kIopPlaySize && p.audioHeld >= kAudioUnit) {
                MoveAudioUnit(p, p.iopFilled);
                p.iopFilled += kAudioUnit;
                // After all 24 units this wraps to 0, the place where playback begins and which is
                // refilled next.
                p.iopWrite = p.iopFilled % kIopPlaySize;
            }
        return;
    }
    const uint32_t status = uint32_t(sceSdRemote(1, rSdBlockTransStatus, 0, 0));
    // A zero status gives no play position to keep clear of, so filling starts over at the
    // beginning and goes as far as the ring allows.
    if (status == 0) {
        p.iopWrite = 0;
        while (p.iopWrite < kIopPlaySize && p.audioHeld >= kAudioUnit) {
            MoveAudioUnit(p, p.iopWrite);
            p.iopWrite += kAudioUnit;
        }
        p.iopWrite %= kIopPlaySize;
        return;
    }
    // The low 24 bits are the address being played, turned into an offset rounded down to its
    // unit. An address 6656 bytes into the buffer gives 6144, the start of unit 6.
    const uint32_t playing = ((status & 0xFFFFFF) - ToAddr(p.iopAudio)) / kAudioUnit * kAudioUnit;
    // Once the file is read and demultiplexed, what the ring no longer holds
    // is silence: the looping transfer would otherwise play the buffer's old
    // sound again until the pictures end.
    const bool inputDone = p.remaining <= 4 && p.demuxHeld == 0;
    // Writes up to the unit being played but not into it. With iopWrite at unit 22 and playback in
    // unit 2, units 22, 23, 0 and 1 are filled; if the ring runs dry while input still comes, the
    // rest waits for a later call.
    while (p.iopWrite != playing) {
        if (p.audioHeld >= kAudioUnit)
            MoveAudioUnit(p, p.iopWrite);
        else if (inputDone)
            SendIop(p.zeros, p.iopAudio + p.iopWrite, kAudioUnit);
        else
            break;
        p.iopWrite = (p.iopWrite + kAudioUnit) % kIopPlaySize;
    }
}

// Tells whether the display may start as far as sound is concerned. It normally waits for a full
// IOP buffer, but a movie with no complete audio header must not wait for sound that may not come,
// and one whose file is read through may have too little to fill the buffer.
bool AudioReady(const Player& p) {
    return !p.audioOn || p.iopFilled >= kIopPlaySize || p.audioHeaderHeld < kAudioHeaderSize ||
           p.remaining <= 4;
}

// Serves both the first start and the resume after a pause: the loop covers the whole buffer but
// begins at stopPos, which is 0 until a pause sets it.
void AudioStart(Player& p) {
    if (!p.audioOn) return;
    printf("input vol set\n");
    sceSdRemote(1, rSdSetParam, SD_CORE_0 | SD_P_BVOLL, 0x7FFF);
    sceSdRemote(1, rSdSetParam, SD_CORE_0 | SD_P_BVOLR, 0x7FFF);
    sceSdRemote(1, rSdBlockTrans, 0, SD_TRANS_MODE_WRITE_FROM | SD_TRANS_LOOP, ToAddr(p.iopAudio),
                kIopPlaySize, ToAddr(p.iopAudio + p.stopPos));
    p.audioState = kAudioPlaying;
}

// Mutes before stopping the transfer, and remembers where it stood for AudioStart. The state check
// keeps a second call from replacing stopPos.
void AudioPause(Player& p) {
    if (!p.audioOn || p.audioState != kAudioPlaying) return;
    sceSdRemote(1, rSdSetParam, SD_CORE_0 | SD_P_BVOLL, 0);
    sceSdRemote(1, rSdSetParam, SD_CORE_0 | SD_P_BVOLR, 0);
    const uint32_t at = uint32_t(sceSdRemote(1, rSdStopTrans, 0)) & 0xFFFFFF;
    p.stopPos = at % kIopPlaySize / kAudioUnit * kAudioUnit;
    // The transfer reads IOP memory, so it uses the zero block that AudioSetup placed there. The
    // status call waits for it to finish before the state changes.
    sceSdRemote(1, rSdVoiceTrans, 0, SD_TRANS_MODE_WRITE, ToAddr(p.iopZero), kZeroSpuAddr, kZeroBlockSize);
    sceSdRemote(1, rSdVoiceTransStatus, 0, SD_TRANS_STATUS_WAIT);
    p.audioState = kAudioStopped;
}

// Pausing comes first because it sets stopPos and the state, both of which are then cleared. From
// kAudioIdle FeedAudio would fill the buffer from its beginning again.
void AudioStop(Player& p) {
    AudioPause(p);
    p.audioRead = p.audioHeld = 0;
    p.iopWrite = p.iopFilled = p.stopPos = 0;
    p.audioState = kAudioIdle;
}

void SetMasterVolume() {
    for (int core = 0; core < 2; ++core) {
        sceSdRemote(1, rSdSetParam, core | SD_P_MVOLL, 0x3FFF);
        sceSdRemote(1, rSdSetParam, core | SD_P_MVOLR, 0x3FFF);
    }
}

// Returns false when either block is refused, and PlayMovie then plays without sound. A block that
// was obtained stays in the player and is freed at the movie's end.
bool AudioSetup(Player& p) {
    p.iopAudio = static_cast<uint8_t*>(sceSifAllocIopHeap(int(kIopAudioSize)));
    if (p.iopAudio)
        printf("IOP memory 0x%08x(size:%d) is allocated\n", ToAddr(p.iopAudio), int(kIopAudioSize));
    p.iopZero = static_cast<uint8_t*>(sceSifAllocIopHeap(int(kZeroBlockSize)));
    if (p.iopZero)
        printf("IOP memory 0x%08x(size:%d) is allocated\n", ToAddr(p.iopZero), int(kZeroBlockSize));
    if (!p.iopAudio || !p.iopZero) {
        printf("Cannot allocate IOP memory\n");
        return false;
    }
    memset(p.zeros, 0, sizeof p.zeros);
    SendIop(p.zeros, p.iopZero, kZeroBlockSize);
    SetMasterVolume();
    return true;
}

// ---- threads

void DecodeThread(void* arg) {
    // Turns video data into pictures: take a free slot, wait for data, decode into the slot, mark
    // it decoded. It shares decState with PlayMovie, which asks for an abort or announces the end
    // of input through it; the thread answers both with kDecEnded.
    Player& p = *static_cast<Player*>(arg);
    for (;;) {
        if (p.decState == kDecAbort) {
            printf("decode thread: aborted\n");
            break;
        }
        int slot;
        while ((slot = TakeFreeSlot()) < 0 && p.decState != kDecAbort) WaitSema(p.slotSema);
        // No slot here means an abort ended the wait; the top of the loop then reports it and
        // leaves.
        if (slot < 0) continue;
        // The decoder takes a second without data for the end of the
        // movie: start a picture only once its data is coming.
        while (p.decState == kDecRunning && p.videoWritten - p.videoSent < kVideoUnit && !ps2::dma::Busy(4))
            WaitSema(p.dataSema);
        // Starts the transfer before the decoder asks for data; further data is sent from OnNodata
        // during decoding.
        SendVideo(p);
        const int n = sceMpegGetPictureRAW8(&p.mp, reinterpret_cast<sceIpuRAW8*>(SlotAddress(slot)), kMbMax);
        // A failed picture is counted and skipped, and the movie goes on unless the decoder has
        // reached its end.
        if (n < 0) {
            PrintError("sceMpegGetPicture() decode error");
            ++gStats.decodeErrors;
            if (sceMpegIsEnd(&p.mp)) break;
            continue;
        }
        if (n == 0) break;  // the movie has ended
        const uint32_t f = p.mp.flags;
        // A field picture is tested first; among frame pictures, either of the two order flags
        // selects the mode that respects field order.
        SetPictureMode((f & sceMpegFlagFieldPicture)                          ? kModeField
                       : (f & (sceMpegFlagTopFirst | sceMpegFlagRepeatFirst)) ? kModeFrameFieldOrder
                                                                              : kModeFrame);
        // The picture's size is known only after a first picture has been decoded, so the lists
        // cannot be built earlier.
        if (!PacketListsBuilt()) BuildPacketLists(p.mp.width, p.mp.height);
        MarkDecoded(slot);
        ++p.decoded;
        gStats.picturesDecoded = p.decoded;
    }
    // Every decoded picture is shown before the decoder reports its end
    // (not after an abort: the display may never come back).
    if (p.decState != kDecAbort)
        while (DecodedCount() > 0 && DisplayActive()) WaitSema(p.slotSema);
    // Has to be the last step: PlayMovie leaves its loop on this value and begins to tear down
    // what the thread uses.
    p.decState = kDecEnded;
}

// On the console it keeps the ready queue of priority 16 turning; here the
// other threads give way by themselves, and a thread that never waits
// would keep the virtual clock from moving, so it sleeps.
void IdleThread(void*) {
    for (;;) SleepThread();
}

// Signals unless the count is already at its maximum. Dropping the surplus loses nothing, because
// the waiting loops test their condition again after each wake, so one pending signal is enough.
void Wake(int sema) {
    SemaParam info{};
    if (ReferSemaStatus(sema, &info) >= 0 && info.currentCount < info.maxCount) SignalSema(sema);
}

// Starts a thread at the shared priority, so that Yield can hand it the processor. A negative id
// means it was not created, and PlayMovie's cleanup skips such ids.
int SpawnThread(void (*entry)(void*), void* stack, int size, void* arg) {
    ThreadParam tp{};
    tp.entry = entry;
    tp.stack = stack;
    tp.stackSize = size;
    tp.initPriority = kPriority;
    const int id = CreateThread(&tp);
    if (id >= 0) ::StartThread(id, arg);
    return id;
}

// Drives the display's field handler when the host program has no setVblankMode hook.
int OwnVblank(int) {
    FieldHandler();
    return 0;
}

// ---- screenshots

void Screenshot(Player& p, bool paused) {
    char name[64];
    // Counts up until a name cannot be opened for reading, which is taken as free: with video0 and
    // video1 present, the picture becomes video2.
    for (int i = 0;; ++i) {
        if (gShotPrefix)
            snprintf(name, sizeof name, "host0:%s%d.tga", gShotPrefix, i);
        else
            snprintf(name, sizeof name, "host0:video%d.tga", i);
        const int fd = sceOpen(name, SCE_RDONLY);
        if (fd < 0) break;
        sceClose(fd);
    }
    // Picture and sound stand still while the file is written. A paused movie is already stopped
    // and must stay so, hence the same test again before restarting.
    if (!paused) {
        StopDisplay();
        AudioPause(p);
    }
    if (gHooks.saveScreen) gHooks.saveScreen(name);
    if (!paused) {
        StartDisplay();
        AudioStart(p);
    }
}

// Without a pad hook no button ever counts as pressed, and the movie runs to its end.
bool Pressed(uint32_t button) { return gHooks.padPressed && gHooks.padPressed(button, 0); }

}  // namespace

// ---- stream source

std::string DiscFileName(const char* path) {
    // Brings a path into the form the disc's directory uses: backslashes, capitals and a version
    // number. "cdrom0:movies/a.pss" becomes "CDROM0:MOVIES\A.PSS;1". The cast is needed because
    // toupper is undefined for negative characters.
    std::string s(path);
    for (char& c : s) c = c == '/' ? '\\' : char(toupper(static_cast<unsigned char>(c)));
    if (s.find(';') == std::string::npos) s += ";1";
    return s;
}

// Opens either a disc stream or an ordinary file. A path with no device or with exactly "cdrom0"
// goes to the streaming drive, and any other device through file I/O. open_ is set only at the end
// of each way, so after a failure Read and Seek do nothing.
bool StreamSource::Open(const char* path) {
    Close();
    const char* colon = strchr(path, ':');
    const bool disc = !colon || (colon - path == 6 && strncmp(path, "cdrom0", 6) == 0);
    carryPos_ = carryLeft_ = 0;
    if (!disc) {
        fd_ = sceOpen(path, SCE_RDONLY);
        if (fd_ < 0) {
            printf("Cannot open '%s'(sceOpen)\n", path);
            return false;
        }
        // The file's length is found by seeking to the end, so the position has to be put back to
        // 0 before the first read.
        const int size = sceLseek(fd_, 0, SCE_SEEK_END);
        if (size < 0) {
            printf("sceLseek() fails (%s): %d\n", path, size);
            sceClose(fd_);
            fd_ = -1;
            return false;
        }
        if (sceLseek(fd_, 0, SCE_SEEK_SET) != 0) {
            printf("sceLseek() fails (%s)\n", path);
            sceClose(fd_);
            fd_ = -1;
            return false;
        }
        size_ = uint32_t(size);
        disc_ = false;
        open_ = true;
        return true;
    }
    const std::string name = DiscFileName(colon ? path : (std::string("cdrom0:") + path).c_str());
    printf("Movie file: %s\n", name.c_str());
    // Allocated for the first disc movie only; Close leaves it alone.
    if (!gStreamBuffer) {
        gStreamBuffer = sceSifAllocIopHeap(kStreamBufferSize);
        printf(gStreamBuffer ? "Stream Buffer allocated\n" : "Stream Buffer allocation failed!\n");
        if (!gStreamBuffer) return false;
    }
    const uint32_t ring = AlignUp(ToAddr(gStreamBuffer), 16);
    sceCdStInit(kStreamSectors, kStreamPartitions, ring);
    sceCdlFILE file{};
    // The directory search takes the path without its device. A colon is certain here, as the
    // prefix was added where it was missing.
    const char* search = name.c_str() + name.find(':') + 1;
    if (!sceCdSearchFile(&file, search)) {
        printf("Cannot open '%s'(sceCdSearchFile)\n", name.c_str());
        return false;
    }
    size_ = file.size;
    firstSector_ = sector_ = file.lsn;
    // The head is brought to the file and waited for before streaming begins there.
    sceCdSeek(firstSector_);
    printf("seek issued\n");
    sceCdSync(0);
    printf("preseek done\n");
    sceCdRMode mode{};
    mode.trycount = 0;
    mode.spindlctrl = SCECdSpinNom;
    mode.datapattern = SCECdSecS2048;
    sceCdStStart(firstSector_, &mode);
    printf("started streaming...\n");
    for (int st = sceCdStatus(); st == SCECdStatPause || st == SCECdStatSeek; st = sceCdStatus()) Yield();
    printf("status ok\n");
    disc_ = true;
    open_ = true;
    return true;
}

// Returns the bytes delivered, which may be fewer than asked, and 0 for a closed source or a
// failed file read. On disc the leftover of the last sector goes first, then whole sectors, then
// part of one more. Asking for 5000 with 500 left over gives 500, two sectors and 404, and leaves
// 1644 for the next call.
int StreamSource::Read(void* buf, int bytes) {
    if (!open_ || bytes <= 0) return 0;
    if (!disc_) return std::max(0, sceRead(fd_, buf, bytes));
    auto* dst = static_cast<uint8_t*>(buf);
    int got = std::min(carryLeft_, bytes);
    memcpy(dst, carry_ + carryPos_, size_t(got));
    carryPos_ += got;
    carryLeft_ -= got;
    unsigned err = 0;
    // Reading into carry_ overwrites no unread bytes: a whole sector or a tail is needed only when
    // the leftover has been used up entirely.
    const int whole = (bytes - got) / kSector;
    for (int i = 0; i < whole; ++i) {
        // The destination need not be word aligned: sectors come through
        // the carry buffer's memory one at a time.
        if (sceCdStRead(1, reinterpret_cast<unsigned*>(carry_), STMBLK, &err) != 1) return got;
        ++sector_;
        memcpy(dst + got, carry_, kSector);
        got += kSector;
    }
    const int tail = bytes - got;
    if (tail > 0) {
        if (sceCdStRead(1, reinterpret_cast<unsigned*>(carry_), STMBLK, &err) != 1) return got;
        ++sector_;
        memcpy(dst + got, carry_, size_t(tail));
        carryPos_ = tail;
        carryLeft_ = kSector - tail;
        got += tail;
    }
    return got;
}

// The drive can seek to sectors only, so the sector containing the offset is read and its front
// skipped. Offset 5000 is sector 2 with 904 bytes skipped and 1144 left in the carry buffer.
void StreamSource::Seek(uint32_t offset) {
    if (!open_) return;
    if (!disc_) {
        sceLseek(fd_, int(offset), SCE_SEEK_SET);
        return;
    }
    sector_ = firstSector_ + offset / kSector;
    carryPos_ = carryLeft_ = 0;
    sceCdStSeek(sector_);
    const int skip = int(offset % kSector);
    if (skip) {
        unsigned err = 0;
        if (sceCdStRead(1, reinterpret_cast<unsigned*>(carry_), STMBLK, &err) == 1) {
            ++sector_;
            carryPos_ = skip;
            carryLeft_ = kSector - skip;
        }
    }
}

// Does nothing when already closed, which lets Open call it every time.
void StreamSource::Close() {
    if (!open_) return;
    if (disc_)
        sceCdStStop();
    else
        sceClose(fd_);
    fd_ = -1;
    open_ = false;
}

// ---- the player

void SetMovieHooks(const MovieHooks& hooks) { gHooks = hooks; }
const MovieHooks& GetMovieHooks() { return gHooks; }
// Keeps the pointer, not a copy: the text has to outlive its use by Screenshot.
void SetScreenshotPrefix(const char* prefix) { gShotPrefix = prefix; }
// Takes effect at the next PlayMovie, which copies it into the player.
void SetMovieAudio(bool on) { gAudioEnabled = on; }
const MovieStats& LastMovieStats() { return gStats; }

// Plays one movie from start to end on the caller's thread and returns how it ended. Its loop
// reads the file, demultiplexes it, feeds the sound and watches the buttons, while DecodeThread
// makes the pictures. The two meet in the video ring, the semaphores and decState.
int PlayMovie(const char* path, int flags) {
    if (!gPlayer) gPlayer = new Player;
    Player& p = *gPlayer;
    gStats = {};
    p.flags = flags;
    p.result = kMoviePlayed;
    p.audioOn = gAudioEnabled;

    // 1. Display.
    DisplaySetup(kFieldWidth, kFieldHeight);
    DisplayClear(0x80000000u);

    // 2. Start.
    WriteHwReg(D_CTRL, ReadHwReg(D_CTRL) | 1);
    // The player may still hold the last movie's state. The decode thread is not running yet, so
    // no semaphore is needed here.
    p.demuxRead = p.demuxHeld = 0;
    p.videoWritten = p.videoSent = p.videoInFlight = 0;
    p.stampCount = 0;
    p.decState = kDecRunning;
    p.decoded = 0;
    p.audioHeaderHeld = 0;
    p.audioRead = p.audioHeld = 0;
    p.iopWrite = p.iopFilled = p.stopPos = 0;
    p.audioState = kAudioIdle;
    SemaParam sp{};
    sp.initCount = 1;
    sp.maxCount = 1;
    p.videoSema = CreateSema(&sp);
    p.stampSema = CreateSema(&sp);
    // The two semaphores above begin at 1 and serve as locks; the next two begin at 0 and announce
    // events. slotSema can count up to kSlots, one for each slot that may be released.
    sp.initCount = 0;
    p.dataSema = CreateSema(&sp);
    sp.maxCount = kSlots;
    p.slotSema = CreateSema(&sp);
    SetSlotReleaseSema(p.slotSema);

    sceMpegInit();
    sceMpegCreate(&p.mp, p.work, kMpegWorkSize);
    sceMpegAddCallback(&p.mp, sceMpegCbError, &OnError, &p);
    sceMpegAddCallback(&p.mp, sceMpegCbNodata, &OnNodata, &p);
    sceMpegAddCallback(&p.mp, sceMpegCbTimeStamp, &OnTimeStamp, &p);
    // Without sound no audio callback is registered below, and the audio functions called by the
    // loop return at once on audioOn.
    if (p.audioOn) {
        sceSdRemoteInit();
        p.audioOn = AudioSetup(p);
    }
    sceMpegAddStrCallback(&p.mp, sceMpegStrM2V, 0, &OnVideo, &p);
    if (p.audioOn) sceMpegAddStrCallback(&p.mp, sceMpegStrPCM, 0, &OnAudio, &p);
    while (!p.src.Open(path)) {
        printf("Can't open file %s\n", path);
        Yield();
    }
    p.idleThread = SpawnThread(&IdleThread, p.idleStack, sizeof p.idleStack, &p);
    p.decodeThread = SpawnThread(&DecodeThread, p.decodeStack, sizeof p.decodeStack, &p);
    p.remaining = p.src.Size();

    if (gHooks.setVblankMode) {
        gSavedVblankMode = gHooks.setVblankMode(3);
    } else {
        gVblankHandler = AddIntcHandler(INTC_VBLANK_S, &OwnVblank, 0);
        EnableIntc(INTC_VBLANK_S);
    }
    // The old mask is kept for the end of the movie; clearing the FINISH bit lets that GS
    // interrupt through to GsFinishHandler.
    gSavedImr = int(ReadHwReg64(ps2::gs::priv::IMR));
    WriteHwReg64(ps2::gs::priv::IMR, uint64_t(gSavedImr) & ~ps2::gs::kImrFinish);
    gGsHandler = AddIntcHandler(INTC_GS, &GsFinishHandler, 0);
    EnableIntc(INTC_GS);

    // 3. Play; once the file is read and demultiplexed, the end code goes
    // to the decoder and the loop goes on until it has shown everything.
    bool paused = false, started = false;
    // A pause holds the loop even when the decoder has ended, so a paused movie does not vanish
    // from the screen.
    while (paused || p.decState != kDecEnded) {
        if (gHooks.readPads) gHooks.readPads();
        // Buttons count only from the eleventh decoded picture on, and not after an abort has been
        // asked for.
        if (p.decoded > 10 && (p.decState == kDecRunning || p.decState == kDecInputEnded)) {
            if ((flags & kFlagSquareScreenshots) && Pressed(SCE_PADRleft)) {
                Screenshot(p, paused);
            } else if ((flags & kFlagCirclePauses) && Pressed(SCE_PADRright)) {
                paused = !paused;
                if (paused) {
                    StopDisplay();
                    AudioPause(p);
                    ++gStats.pauses;
                } else {
                    StartDisplay();
                    AudioStart(p);
                }
            } else if (!paused) {
                if (Pressed(SCE_PADRdown)) {
                    p.result = kMovieSkipped;
                    // The state must change before the wakes. The decode thread may be asleep on
                    // either semaphore, and it leaves its waiting loop only if it then finds the
                    // new state.
                    p.decState = kDecAbort;
                    Wake(p.dataSema);
                    Wake(p.slotSema);
                } else if ((flags & kFlagTriangleEnds) && Pressed(SCE_PADRup)) {
                    p.result = kMovieTriangle;
                    p.decState = kDecAbort;
                    Wake(p.dataSema);
                    Wake(p.slotSema);
                }
            }
        }
        // More than 0xFFFF bytes free means that a full chunk fits, so the copy below cannot
        // overrun unread data. A remainder of four bytes or fewer counts as the end of the file
        // throughout the player.
        if (p.remaining > 4 && kDemuxRingSize - p.demuxHeld > 0xFFFF) {
            const uint32_t want = std::min(kReadChunk, p.remaining);
            const int got = p.src.Read(p.staging, int(want));
            if (got <= 0) {
                p.remaining = 0;  // the source has nothing more: treat as its end
            } else {
                for (uint32_t i = 0; i < uint32_t(got);) {
                    const uint32_t at = (p.demuxRead + p.demuxHeld) % kDemuxRingSize;
                    const uint32_t run = std::min(uint32_t(got) - i, kDemuxRingSize - at);
                    memcpy(p.demux + at, p.staging + i, run);
                    p.demuxHeld += run;
                    i += run;
                }
                p.remaining -= uint32_t(got);
                gStats.fileBytesRead += uint32_t(got);
            }
        }
        // Gives the decode thread its turn in every round, paused or not.
        Yield();
        if (p.demuxHeld > 0 && p.decState < kDecAbort) {
            // Runs OnVideo and OnAudio for the packets it finds and returns the bytes it has used.
            // When a callback refuses a packet, the unused bytes stay in the ring for the next
            // round.
            const int used = sceMpegDemuxPssRing(&p.mp, p.demux + p.demuxRead, int(p.demuxHeld), p.demux,
                                                 int(kDemuxRingSize));
            if (used > 0) {
                Wake(p.dataSema);
                p.demuxRead = (p.demuxRead + uint32_t(used)) % kDemuxRingSize;
                p.demuxHeld -= uint32_t(used);
            } else if (p.remaining <= 4 && used <= 0 && VideoFree(p) == kVideoRingSize &&
                       p.audioHeld < kAudioUnit && !ps2::dma::Busy(4)) {
                p.demuxHeld = 0;  // a torn packet at the end: nothing will take it
            }
        }
        FeedAudio(p);
        // Picture and sound start together, once a decoded picture is there and the sound is
        // prepared; started keeps this from happening twice.
        if (!started && DecodedCount() > 0 && AudioReady(p)) {
            StartDisplay();
            AudioStart(p);
            started = true;
        }
        if (p.decState == kDecRunning && p.remaining <= 4 && p.demuxHeld == 0) {
            // The MPEG-2 sequence end code, by which the decoder recognises the end of the stream.
            static const uint8_t kSeqEnd[4] = {0, 0, 1, 0xB7};
            while (VideoFree(p) < 4) Yield();
            WaitSema(p.videoSema);
            VideoPut(p, kSeqEnd, 4);
            SignalSema(p.videoSema);
            // Set after the code is in the ring: from now on SendVideo also sends a last piece
            // shorter than a unit, and that piece must already include the code. The wake then
            // frees a decoder that waits for a full unit.
            p.decState = kDecInputEnded;
            Wake(p.dataSema);
        }
    }

    // 4. Stop display and audio.
    StopDisplay();
    // The looping transfer has to stop before its IOP buffer is freed below.
    AudioStop(p);

    // 5. End.
    WriteHwReg(D4_CHCR, 0);
    // Both threads go before the decoder, the source and the semaphores they could still be using.
    // The idle thread never returns by itself and has to be terminated.
    for (int* t : {&p.decodeThread, &p.idleThread}) {
        if (*t >= 0) {
            TerminateThread(*t);
            DeleteThread(*t);
        }
        *t = -1;
    }
    DisableIntc(INTC_GS);
    RemoveIntcHandler(INTC_GS, gGsHandler);
    WriteHwReg64(ps2::gs::priv::IMR, uint64_t(gSavedImr));
    sceMpegDelete(&p.mp);
    // Each block is tested by itself, since AudioSetup may have obtained only one.
    if (p.iopAudio) sceSifFreeIopHeap(p.iopAudio);
    if (p.iopZero) sceSifFreeIopHeap(p.iopZero);
    p.iopAudio = p.iopZero = nullptr;
    p.src.Close();
    ResetDisplay();
    if (gHooks.setVblankMode) {
        gHooks.setVblankMode(gSavedVblankMode);
    } else {
        RemoveIntcHandler(INTC_VBLANK_S, gVblankHandler);
        gVblankHandler = -1;
    }
    // The display must let go of the semaphore before it is deleted.
    SetSlotReleaseSema(-1);
    DeleteSema(p.videoSema);
    DeleteSema(p.stampSema);
    DeleteSema(p.dataSema);
    DeleteSema(p.slotSema);
    for (int i = 0; i < 24; ++i) sceGsSyncV(0);
    if (p.audioOn) SetMasterVolume();
    return p.result;
}

}  // namespace movie
