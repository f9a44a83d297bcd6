// The stream source.
#include "vxa_stream_source.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "base/align.h"
#include "iop/kernel.h"
#include "vxa_memory.h"

namespace iop {
namespace {

VxaStreamSource* SourceOf(VxaObj* obj) { return static_cast<VxaStreamSource*>(obj->data); }

// Guards the ring between the file thread and the update thread.
struct RingLock {
    int state;
    RingLock() { CpuSuspendIntr(&state); }
    ~RingLock() { CpuResumeIntr(state); }
};

bool VxsName(const char* name) {
    const char* ext = _vxaGetFilenameExt(name);
    return ext && (strcasecmp(ext, "vxs") == 0 || strcasecmp(ext, "vxs;1") == 0);
}

// First block of segment `i` and the block after its last.
uint32_t SegmentStart(const VxaStreamSource* s, uint32_t i) {
    const VxaStreamSegment& g = s->format->segments[i];
    return g.positions ? std::min(g.positions[0], s->dataBlocks) : 0;
}
uint32_t SegmentEnd(const VxaStreamSource* s, uint32_t i) {
    const uint32_t start = SegmentStart(s, i);
    for (uint32_t j = i + 1; j < s->format->segmentCount; ++j)
        if (SegmentStart(s, j) > start) return SegmentStart(s, j);
    return s->dataBlocks;
}

// Valid bytes of a file block: the stream's last block may be short.
uint32_t BlockBytes(const VxaStreamSource* s, const VxaStreamSourceBlock& b) {
    return SegmentStart(s, b.segment) + b.block + 1 == s->dataBlocks ? s->lastSize : s->blockSize;
}

// Valid bytes of the stream's last block.
uint32_t _VxaStreamSourceGetLastBlockSize(uint32_t dataLength, uint32_t blockSize) {
    return dataLength % blockSize ? dataLength % blockSize : blockSize;
}

constexpr uint32_t kDescriptorAlign = alignof(VxaStreamSourceBlock);
static_assert(kVxaBlockOverhead >= sizeof(VxaStreamSourceBlock) + kDescriptorAlign - 1);
VxaStreamSourceBlock* DescriptorsAfter(uint8_t* buffer, uint32_t blockBytes) {
    return reinterpret_cast<VxaStreamSourceBlock*>(buffer + AlignUp(blockBytes, kDescriptorAlign));
}

void Fail(VxaStreamSource* s, uint32_t code) {
    s->state &= ~kVxaSourceOpening;
    s->opened(s->openedArgument, code | 1);
}

void _vxaStreamSourceSeek(VxaStreamSource* s, uint32_t segment, const VxaStreamPos* pos);

// The header and data chunks read: size the ring, become ready and stand at
// the start of the first segment.
void Ready(VxaStreamSource* s, uint32_t dataLength) {
    if (!s->format || !_vxaStreamFormatCheck(s->format)) return Fail(s, 0);
    s->blockSize = VxaStreamFormatBlockSize(s->format);
    if (s->blockSize > kVxaStreamBlockLimit) return Fail(s, 0);
    s->dataBlocks = dataLength / s->blockSize + (dataLength % s->blockSize ? 1 : 0);
    s->lastSize = _VxaStreamSourceGetLastBlockSize(dataLength, s->blockSize);
    if (s->dataBlocks == 0) return Fail(s, 0);
    const uint32_t stride = s->blockSize + kVxaBlockOverhead;
    if (!s->buffer) {
        s->bufferSize = (s->perRead ? s->perRead : 2) * stride;
        s->buffer = static_cast<uint8_t*>(_vxaMallocAligned(s->bufferSize));
        s->ownBuffer = 1;
        if (!s->buffer) return Fail(s, 0);
    }
    s->count = std::min<uint32_t>(s->bufferSize / stride, 255);
    if (s->count == 0) return Fail(s, 0);
    // The descriptors follow the blocks at their own alignment, whatever the
    // block size: each block's share of the buffer has room for it.
    s->blocks = DescriptorsAfter(s->buffer, s->count * s->blockSize);
    for (uint32_t i = 0; i < s->count; ++i) s->blocks[i] = {0, 0, 0, kVxaBlockFree, 0};
    auto clamp = [&](uint32_t v) { return v ? std::min(v, s->count) : std::max(s->count / 2, 1u); };
    s->readAhead = clamp(s->readAhead);
    s->perRead = clamp(s->perRead);
    if (s->outputCount || s->outputSize) {
        const uint32_t ostride = s->blockSize + kVxaOutputBlockOverhead;
        if (!s->output) {
            if (!s->outputSize) s->outputSize = s->outputCount * ostride;
            // With the bytes that align the descriptors after the blocks.
            if (s->outputSize > UINT32_MAX - (kDescriptorAlign - 1)) return Fail(s, 0);
            s->output = static_cast<uint8_t*>(_vxaMallocAligned(s->outputSize + kDescriptorAlign - 1));
            s->ownOutput = 1;
            if (!s->output) return Fail(s, 0);
        }
        s->outputCount = std::min<uint32_t>(s->outputSize / ostride, 255);
        // A buffer of the caller's may lack those bytes: one block fewer.
        while (!s->ownOutput && s->outputCount &&
               AlignUp(s->outputCount * s->blockSize, kDescriptorAlign) +
                       s->outputCount * sizeof(VxaStreamSourceBlock) >
                   s->outputSize)
            --s->outputCount;
        if (s->outputCount == 0) return Fail(s, 0);
        s->outputBlocks = DescriptorsAfter(s->output, s->outputCount * s->blockSize);
        for (uint32_t i = 0; i < s->outputCount; ++i) s->outputBlocks[i] = {0, 0, 0, kVxaBlockFree, 0};
        s->state |= kVxaSourceReinterleave;
    }
    s->state = (s->state & ~kVxaSourceOpening) | kVxaSourceReady;
    const VxaStreamPos start{0, kVxaPosByIndex, 0, 0};
    _vxaStreamSourceSeek(s, 0, &start);
    _vxaStreamSourceProcess(s);
    s->opened(s->openedArgument, 0);
}

// ---- the open sequence of a file
enum : uint32_t { kFindStream, kFindHeader, kReadHeader, kFindData };
void _VxaStreamSourceFileOpCallback(VxaFile*, uint32_t, uint32_t code, void* argument);

void Next(VxaStreamSource* s, uint32_t phase) {
    s->state = (s->state & ~3u) | phase;
    if (phase == kReadHeader) {
        VxaFread(s->vx->file, s->headerBody, s->chunk.length, &_VxaStreamSourceFileOpCallback, s);
        return;
    }
    const uint32_t type = phase == kFindHeader ? kVxaStreamHeaderChunk
                          : phase == kFindData ? kVxaStreamDataChunk
                                               : kVxaStreamChunk;
    _vxaVxStreamFindChunk(s->vx, &s->search, type, &s->chunk, &_VxaStreamSourceFileOpCallback, s);
}

void _VxaStreamSourceFileOpCallback(VxaFile*, uint32_t result, uint32_t code, void* argument) {
    auto* s = static_cast<VxaStreamSource*>(argument);
    if (code != kVxaFileOk) return Fail(s, code);
    switch (s->state & 3) {
    case kFindStream: return Next(s, kFindHeader);
    case kFindHeader:
        if (s->chunk.length > kVxaStreamHeaderLimit) return Fail(s, 0);
        s->headerBody = static_cast<uint8_t*>(_vxaMalloc(std::max<uint32_t>(s->chunk.length, 1)));
        if (!s->headerBody) return Fail(s, 0);
        return Next(s, kReadHeader);
    case kReadHeader:
        // A header cut short by the end of the file is not parsed from what
        // the buffer held before.
        s->format = result == s->chunk.length ? _vxaStreamHeaderRead(s->headerBody, s->chunk.length, s->uuid,
                                                                     s->name, s->headerAlloc, s->headerFree)
                                              : nullptr;
        _vxaFree(s->headerBody);
        s->headerBody = nullptr;
        if (!s->format) return Fail(s, 0);
        s->state |= kVxaSourceHeaderFixed;
        return Next(s, kFindData);
    case kFindData:
        s->dataStart = VxaFtell(s->vx->file);
        s->filePosition = s->dataStart;
        return Ready(s, s->chunk.length);
    default: break;
    }
}

void Opened(VxaVxStream*, uint32_t, uint32_t code, void* argument) {
    auto* s = static_cast<VxaStreamSource*>(argument);
    if (code != kVxaFileOk) return Fail(s, code | 2);
    Next(s, kFindStream);
}

// A memory image: the same steps, at once.
void OpenMemory(VxaStreamSource* s) {
    uint32_t streamLength = 0, headerLength = 0, dataLength = 0;
    const uint8_t* body = _vxaStreamMemoryFindChunk(s->memory, s->memorySize, kVxaStreamChunk, &streamLength);
    const uint8_t* header =
        body ? _vxaStreamMemoryFindChunk(body, streamLength, kVxaStreamHeaderChunk, &headerLength) : nullptr;
    const uint8_t* data =
        body ? _vxaStreamMemoryFindChunk(body, streamLength, kVxaStreamDataChunk, &dataLength) : nullptr;
    if (!header || !data) return Fail(s, 0);
    s->format = _vxaStreamHeaderRead(header, headerLength, s->uuid, s->name, s->headerAlloc, s->headerFree);
    if (!s->format) return Fail(s, 0);
    s->dataStart = uint32_t(data - s->memory);
    Ready(s, dataLength);
}

// ---- reading
void ReadDone(VxaFile*, uint32_t, uint32_t code, void* argument);

// Reads the blocks of the read in progress: from where its first block lies,
// seeking there first when the file stands elsewhere.
void IssueRead(VxaStreamSource* s) {
    const VxaStreamFileRequest& r = s->running;
    if (s->state & kVxaSourceMemory) {
        memcpy(r.to, s->memory + r.position, r.bytes);
        return ReadDone(nullptr, r.bytes, kVxaFileOk, s);
    }
    if (s->filePosition != r.position) {
        s->filePosition = r.position;
        VxaFseek(
            s->vx->file, r.position,
            [](VxaFile*, uint32_t, uint32_t code, void* a) {
                auto* src = static_cast<VxaStreamSource*>(a);
                if (code != kVxaFileOk) return ReadDone(nullptr, 0, code, src);
                IssueRead(src);
            },
            s);
        return;
    }
    s->filePosition += r.bytes;
    VxaFread(s->vx->file, r.to, r.bytes, &ReadDone, s);
}

void ReadDone(VxaFile*, uint32_t, uint32_t code, void* argument) {
    auto* s = static_cast<VxaStreamSource*>(argument);
    {
        RingLock lock;
        const VxaStreamFileRequest& r = s->running;
        if (r.flags & kVxaFileRequestRead) {
            const uint32_t first = uint32_t(r.to - s->buffer) / s->blockSize;
            const uint32_t count = (r.bytes + s->blockSize - 1) / s->blockSize;
            for (uint32_t i = first; i < first + count; ++i) {
                VxaStreamSourceBlock& b = s->blocks[i];
                if (b.status & kVxaBlockReading)
                    b.status = code == kVxaFileOk ? uint32_t(kVxaBlockFilled | (b.status & kVxaBlockLast))
                                                  : uint32_t(kVxaBlockFree);
            }
        }
        if (code != kVxaFileOk) {
            s->ended = 1;
            s->filePosition = ~0u;
        }
        s->running = VxaStreamFileRequest{};
        s->state &= ~kVxaSourceReading;
    }
    _vxaStreamSourceProcess(s);
}

void SeekDone(VxaFile*, uint32_t, uint32_t code, void* argument) {
    auto* s = static_cast<VxaStreamSource*>(argument);
    {
        RingLock lock;
        // Where the file stands is not known: the next read seeks itself and
        // reports the failure.
        if (code != kVxaFileOk) s->filePosition = ~0u;
        s->running = VxaStreamFileRequest{};
        s->state &= ~kVxaSourceSeeking;
    }
    _vxaStreamSourceProcess(s);
}

uint32_t Channels(const VxaSubStream& sub) { return (sub.format->flags & 4) ? 1 : sub.format->channels; }

// Samples of every channel of the first sub-stream in a block.
uint64_t SamplesInBlock(const VxaStreamSource* s) {
    const VxaSubStream& sub = s->format->subStreams[0];
    return uint64_t(sub.samplesPerCopyUnit) * sub.bytesPerBlock / sub.copyUnit;
}
uint32_t ChannelsOf(const VxaStreamSource* s) { return Channels(s->format->subStreams[0]); }
uint32_t SamplesPerBlock(const VxaStreamSource* s) { return uint32_t(SamplesInBlock(s) / ChannelsOf(s)); }

// A read request for `n` ring blocks from `first` on.
VxaStreamFileRequest ReadRequest(const VxaStreamSource* s, uint32_t first, uint32_t n) {
    const VxaStreamSourceBlock& b = s->blocks[first];
    const uint32_t block = SegmentStart(s, b.segment) + b.block;
    const uint32_t bytes = (n - 1) * s->blockSize + BlockBytes(s, s->blocks[first + n - 1]);
    return {kVxaFileRequestRead, nullptr, s->buffer + first * s->blockSize, bytes,
            s->dataStart + block * s->blockSize};
}

}  // namespace

void _vxaStreamFileRequestQueueCreate(VxaStreamFileRequestQueue* q) { *q = VxaStreamFileRequestQueue{}; }

void _vxaStreamFileRequestQueueDestroy(VxaStreamFileRequestQueue* q) { *q = VxaStreamFileRequestQueue{}; }

int _vxaStreamFileRequestQueueAdd(VxaStreamFileRequestQueue* q, const VxaStreamFileRequest& r) {
    if (q->count >= kVxaFileRequestCapacity) return 0;
    q->requests[(q->first + q->count) % kVxaFileRequestCapacity] = r;
    ++q->count;
    return 1;
}

int _vxaStreamFileRequestQueueGet(VxaStreamFileRequestQueue* q, VxaStreamFileRequest* r) {
    if (q->count == 0) return 0;
    *r = q->requests[q->first];
    q->first = (q->first + 1) % kVxaFileRequestCapacity;
    --q->count;
    return 1;
}

void _VxaStreamSourceExecuteRequest(VxaStreamSource* s, const VxaStreamFileRequest& r) {
    if (r.flags & kVxaFileRequestRead) {
        {
            RingLock lock;
            s->running = r;
            s->state |= kVxaSourceReading;
        }
        IssueRead(s);
    } else if (r.flags & kVxaFileRequestSeek) {
        // Already there (or in memory): nothing for the file thread to do.
        if ((s->state & kVxaSourceMemory) || s->filePosition == r.position) {
            s->filePosition = r.position;
            return;
        }
        {
            RingLock lock;
            s->running = r;
            s->filePosition = r.position;
            s->state |= kVxaSourceSeeking;
        }
        VxaFseek(s->vx->file, r.position, &SeekDone, s);
    } else if (r.flags & kVxaFileRequestOpen) {
        _vxaVxStreamOpen(&s->stream, nullptr, kVxaVxStreamFile, 0, r.name, &Opened, s);
    }
}

void _vxaStreamSourceProcess(VxaStreamSource* s) {
    for (;;) {
        VxaStreamFileRequest r;
        {
            RingLock lock;
            if (s->state & (kVxaSourceReading | kVxaSourceSeeking)) return;
            if (!_vxaStreamFileRequestQueueGet(&s->requests, &r)) return;
        }
        _VxaStreamSourceExecuteRequest(s, r);
    }
}

uint32_t _vxaStreamSourceGetSamplePosUsingPos(const VxaStreamSource* s, uint32_t block, uint32_t start) {
    const uint64_t perBlock = SamplesInBlock(s);
    return uint32_t((block * perBlock + ((start * perBlock) >> 32)) / ChannelsOf(s));
}

uint32_t _vxaStreamSourceRead(VxaStreamSource* s) {
    RingLock lock;
    if (s->blocks[s->fill].status != kVxaBlockFree) return kVxaReadNothing;
    uint32_t n = 0;
    for (uint32_t i = 0; i < s->count; ++i) n += s->blocks[i].status == kVxaBlockFree;
    if (n < s->count - s->readAhead) return kVxaReadNothing;
    const uint32_t start = SegmentStart(s, s->segment), end = SegmentEnd(s, s->segment);
    // At the segment's end a looping stream goes back to its start.
    const bool restart = s->ended || s->nextBlock >= end;
    if (restart && (!(s->state & kVxaSourceLooping) || s->ended || end == start)) return kVxaReadEnd;
    const uint32_t from = restart ? start : s->nextBlock;
    // The free blocks from the fill index on, round the ring.
    uint32_t run = 0;
    while (run < s->count && s->blocks[(s->fill + run) % s->count].status == kVxaBlockFree) ++run;
    const uint32_t c = std::min({end - from, s->perRead, run});
    const uint32_t first = std::min(c, s->count - s->fill), second = c - first;
    const uint32_t needed = (restart ? 1u : 0u) + 1u + (second ? 1u : 0u);
    if (kVxaFileRequestCapacity - s->requests.count < needed) return kVxaReadQueueFull;
    if (restart) {
        s->nextBlock = start;
        s->start = 0;
        s->startPending = 0;
        _vxaStreamFileRequestQueueAdd(
            &s->requests, {kVxaFileRequestSeek, nullptr, nullptr, 0, s->dataStart + start * s->blockSize});
    }
    for (uint32_t i = 0; i < c; ++i) {
        const uint32_t block = s->nextBlock + i;
        VxaStreamSourceBlock& b = s->blocks[(s->fill + i) % s->count];
        b.segment = s->segment;
        b.block = block - start;
        b.start = s->start;
        // The first block after a seek is used from the seek's offset on.
        b.partial = i == 0 && s->startPending ? s->start : 0;
        b.status = kVxaBlockReading | (block + 1 == end ? uint32_t(kVxaBlockLast) : 0u);
    }
    _vxaStreamFileRequestQueueAdd(&s->requests, ReadRequest(s, s->fill, first));
    if (second) _vxaStreamFileRequestQueueAdd(&s->requests, ReadRequest(s, 0, second));
    s->startPending = 0;
    s->nextBlock += c;
    s->fill = (s->fill + c) % s->count;
    return kVxaReadRequested;
}

namespace {

uint32_t High(uint32_t fraction, uint32_t f) { return uint32_t((uint64_t(fraction) * f) >> 32); }
// Rounds up to a whole number of copy units (any size, not only a power of two).
uint32_t RoundUpToUnit(uint32_t x, uint32_t u) { return (x + u - 1) / u * u; }
uint32_t FractionOf(uint32_t x, uint32_t f) { return uint32_t(uint64_t(x) * (0xFFFFFFFFu / f)) + 1; }

// Copies `l` bytes of each channel between two parts whose channels are
// interleaved run by run: per-channel position x lies at
// floor(x / c) x c x n + ch x c + x mod c.
void CopyRuns(uint8_t* to, uint32_t h, const uint8_t* from, uint32_t g, uint32_t l, uint32_t c, uint32_t n) {
    for (uint32_t ch = 0; ch < n; ++ch)
        for (uint32_t done = 0; done < l;) {
            const uint32_t xs = g + done, xd = h + done;
            const uint32_t m = std::min({l - done, c - xs % c, c - xd % c});
            memcpy(to + xd / c * c * n + ch * c + xd % c, from + xs / c * c * n + ch * c + xs % c, m);
            done += m;
        }
}

}  // namespace

int _VxaStreamSourceReinterleave(VxaStreamSource* s) {
    const VxaStreamFormat* fmt = s->format;
    for (;;) {
        VxaStreamSourceBlock* fb;
        VxaStreamSourceBlock* ob;
        {
            RingLock lock;
            fb = &s->blocks[s->lock];
            ob = &s->outputBlocks[s->outputFill];
            if ((fb->status & ~kVxaBlockLast) != kVxaBlockFilled || ob->status != kVxaBlockFree) return -1;
        }
        const bool last = fb->status & kVxaBlockLast;
        const uint8_t* from = s->buffer + s->lock * s->blockSize;
        uint8_t* to = s->output + s->outputFill * s->blockSize;
        const uint32_t lastFraction =
            uint32_t(std::min<uint64_t>((uint64_t(BlockBytes(s, *fb)) << 32) / s->blockSize, 0xFFFFFFFFu));
        uint32_t g = 0, h = 0, l = 0, f = 1, end = 0, part = 0;
        for (uint32_t j = 0; j < fmt->subStreamCount; ++j) {
            const VxaSubStream& u = fmt->subStreams[j];
            const uint32_t c = u.interleave, unit = u.copyUnit, n = u.format->channels;
            f = uint32_t(u.runs) * c;
            g = std::min(f, RoundUpToUnit(High(fb->partial, f), unit));
            h = std::min(f, RoundUpToUnit(High(ob->partial, f), unit));
            end = last ? std::min(f, RoundUpToUnit(High(lastFraction, f), unit)) : f;
            l = std::min(end > g ? end - g : 0, f - h);
            CopyRuns(to + part, h, from + part, g, l, c, n);
            part += u.bytesPerBlock;
        }
        const bool fileDone = end <= g + l;
        // The last block of a stream that does not loop ends its output block.
        const bool full = f == h + l || (fileDone && last && !(s->state & kVxaSourceLooping));
        RingLock lock;
        // An output block is where the file block that begins it was.
        if (ob->partial == 0) {
            ob->segment = fb->segment;
            ob->block = fb->block;
            ob->start = fb->start;
        }
        int done = -1;
        if (full) {
            ob->partial = 0;
            ob->status = kVxaBlockFilled | (last && fileDone ? uint32_t(kVxaBlockLast) : 0u);
            done = int(s->outputFill);
            s->outputFill = (s->outputFill + 1) % s->outputCount;
        } else {
            ob->partial = FractionOf(h + l, f);
        }
        if (fileDone) {
            fb->partial = 0;
            fb->status = kVxaBlockFree;
            if (s->oldest == s->lock) s->oldest = (s->oldest + 1) % s->count;
            s->lock = (s->lock + 1) % s->count;
        } else {
            fb->partial = FractionOf(g + l, f);
        }
        if (done >= 0) return done;
    }
}

namespace {
// Locks the next filled block (of the output ring when re-interleaving) into
// a packet of the queue; null when none is filled or the queue is full. The
// caller holds the ring lock.
void* _vxaStreamSourceLockStreamBlock(VxaStreamSource* s) {
    const bool output = s->state & kVxaSourceReinterleave;
    VxaStreamSourceBlock* blocks = output ? s->outputBlocks : s->blocks;
    uint32_t& at = output ? s->outputLock : s->lock;
    VxaStreamSourceBlock& b = blocks[at];
    if ((b.status & ~kVxaBlockLast) != kVxaBlockFilled) return nullptr;
    auto* p = static_cast<VxaStreamSourcePacket*>(VxaStreamPacketQueueAlloc(&s->queue));
    if (!p) return nullptr;
    b.status = kVxaBlockLocked | (b.status & kVxaBlockLast);
    p->index = at;
    p->position = {b.segment, kVxaPosByIndex, _vxaStreamSourceGetSamplePosUsingPos(s, b.block, b.start), 2};
    const bool stop = (b.status & kVxaBlockLast) && !(s->state & kVxaSourceLooping);
    p->packet = {stop ? kVxaPacketLast : 0u, (output ? s->output : s->buffer) + at * s->blockSize,
                 output ? s->blockSize : BlockBytes(s, b), &p->position, &s->completion};
    at = (at + 1) % (output ? s->outputCount : s->count);
    return &p->packet;
}

// A released packet's block becomes free; the oldest-locked index moves past
// the free blocks. The caller holds the ring lock.
void _vxaStreamSourceUnlockStreamBlock(VxaStreamSource* s, uint32_t index) {
    if (s->state & kVxaSourceReinterleave) {
        s->outputBlocks[index].status = kVxaBlockFree;
        while (s->outputOldest != s->outputLock && s->outputBlocks[s->outputOldest].status == kVxaBlockFree)
            s->outputOldest = (s->outputOldest + 1) % s->outputCount;
    } else {
        s->blocks[index].status = kVxaBlockFree;
        while (s->oldest != s->lock && s->blocks[s->oldest].status == kVxaBlockFree)
            s->oldest = (s->oldest + 1) % s->count;
    }
}
}  // namespace

void* _vxaStreamSourceGetStreamPacket(VxaObj* obj, void*) {
    VxaStreamSource* s = SourceOf(obj);
    if (!(s->state & kVxaSourceReady)) return nullptr;
    if (s->state & kVxaSourceReinterleave) _VxaStreamSourceReinterleave(s);
    RingLock lock;
    return _vxaStreamSourceLockStreamBlock(s);
}

void _VxaSourceStreamPacketCompletionCallback(VxaStreamPacket* packet, void* argument) {
    auto* obj = static_cast<VxaObj*>(argument);
    VxaStreamSource* s = SourceOf(obj);
    auto* p = reinterpret_cast<VxaStreamSourcePacket*>(packet);
    RingLock lock;
    if (packet->flags & kVxaPacketLast) s->node.processState = kVxaProcessStop;
    _vxaStreamSourceUnlockStreamBlock(s, p->index);
    VxaStreamPacketQueueFree(&s->queue, p);
}

namespace {
// Drops the queued file requests and waits for the one in progress: a
// seek's or a read's completion may start no other.
void WaitForFile(VxaStreamSource* s) {
    {
        RingLock lock;
        _vxaStreamFileRequestQueueDestroy(&s->requests);
    }
    if ((s->state & kVxaSourceMemory) || !s->vx || !s->vx->file) return;
    VxaFwait(s->vx->file);
    // A read after a seek of its own is one more operation.
    for (int i = 0; i < 4 && (s->state & (kVxaSourceReading | kVxaSourceSeeking)); ++i) VxaFwait(s->vx->file);
}
}  // namespace

void _vxaStreamSourceFlush(VxaStreamSource* s) {
    WaitForFile(s);
    RingLock lock;
    for (uint32_t i = 0; i < s->count; ++i)
        if (!(s->blocks[i].status & kVxaBlockLocked)) s->blocks[i] = {0, 0, 0, kVxaBlockFree, 0};
    s->fill = s->lock;
    for (uint32_t i = 0; i < s->outputCount && s->outputBlocks; ++i)
        if (!(s->outputBlocks[i].status & kVxaBlockLocked)) s->outputBlocks[i] = {0, 0, 0, kVxaBlockFree, 0};
    s->outputFill = s->outputLock;
    s->running = VxaStreamFileRequest{};
    s->state &= ~(kVxaSourceReading | kVxaSourceSeeking);
}

namespace {
// Moves reading to the sample position `pos` gives within `segment`, and
// queues the file seek to its block.
void _vxaStreamSourceSeek(VxaStreamSource* s, uint32_t segment, const VxaStreamPos* pos) {
    // The block that holds the position, and how far into it the position
    // lies as a 32-bit binary fraction (rounded up, so that the position
    // reported from it is the one asked for).
    uint32_t block, start;
    if (pos->unit == 1) {
        block = pos->sample / 1024;
        start = (pos->sample % 1024) << 22;
    } else {
        const uint32_t perBlock = std::max(SamplesPerBlock(s), 1u);
        block = pos->sample / perBlock;
        start = uint32_t(((uint64_t(pos->sample % perBlock) << 32) + perBlock - 1) / perBlock);
    }
    RingLock lock;
    s->segment = segment;
    const uint32_t first = SegmentStart(s, segment), end = SegmentEnd(s, segment);
    s->nextBlock = block < end - first ? first + block : end;
    s->start = block < end - first ? start : 0;
    s->startPending = s->start != 0;
    s->ended = 0;
    // With no room the read that follows seeks itself.
    _vxaStreamFileRequestQueueAdd(
        &s->requests, {kVxaFileRequestSeek, nullptr, nullptr, 0, s->dataStart + s->nextBlock * s->blockSize});
}
}  // namespace

int _vxaStreamSourceSetSegmentByName(VxaStreamSource* s, const char* name) {
    if (!s->format || !name) return 0;
    for (uint32_t i = 0; i < s->format->segmentCount; ++i) {
        const char* own = s->format->segments[i].id.name;
        if (own && strcmp(own, name) == 0) {
            s->wanted = i;
            return 1;
        }
    }
    return 0;
}

int _vxaStreamSourceSetSegmentByUUID(VxaStreamSource* s, const VxaUUID* uuid) {
    if (!s->format || !uuid) return 0;
    for (uint32_t i = 0; i < s->format->segmentCount; ++i) {
        const VxaUUID* own = s->format->segments[i].id.uuid;
        if (own && memcmp(own, uuid, sizeof(VxaUUID)) == 0) {
            s->wanted = i;
            return 1;
        }
    }
    return 0;
}

int _VxaStreamSourceSetStreamPos(VxaObj* obj, const VxaStreamPos* pos, int flush) {
    VxaStreamSource* s = SourceOf(obj);
    if (!(s->state & kVxaSourceReady) || !pos) return 0;
    int found = 0;
    switch (pos->kind) {
    case kVxaPosByIndex:
        if (pos->value < s->format->segmentCount) {
            s->wanted = uint32_t(pos->value);
            found = 1;
        }
        break;
    case kVxaPosByName:
        found = _vxaStreamSourceSetSegmentByName(s, reinterpret_cast<const char*>(pos->value));
        break;
    case kVxaPosByUUID:
        found = _vxaStreamSourceSetSegmentByUUID(s, reinterpret_cast<const VxaUUID*>(pos->value));
        break;
    default: break;
    }
    if (!found) return 0;
    if (flush) _vxaStreamSourceFlush(s);
    _vxaStreamSourceSeek(s, s->wanted, pos);
    return 1;
}

void _VxaStreamSourceGetStreamPos(VxaObj* obj, VxaStreamPos* pos) {
    VxaStreamSource* s = SourceOf(obj);
    const uint32_t asked = pos->kind;
    *pos = VxaStreamPos{0, kVxaPosByIndex, 0, 0};
    if (!(s->state & kVxaSourceReady)) return;
    uint32_t segment = s->segment;
    {
        RingLock lock;
        const bool output = s->state & kVxaSourceReinterleave;
        const VxaStreamSourceBlock* blocks = output ? s->outputBlocks : s->blocks;
        const uint32_t count = output ? s->outputCount : s->count;
        for (uint32_t i = 0, at = output ? s->outputOldest : s->oldest; i < count;
             ++i, at = (at + 1) % count) {
            const VxaStreamSourceBlock& b = blocks[at];
            if (b.status & kVxaBlockLocked) {
                segment = b.segment;
                pos->sample = _vxaStreamSourceGetSamplePosUsingPos(s, b.block, b.start);
                break;
            }
        }
    }
    pos->value = segment;
    if (segment >= s->format->segmentCount) return;
    const VxaUniqueID& id = s->format->segments[segment].id;
    if (asked == kVxaPosByName && id.name) {
        *pos = VxaStreamPos{reinterpret_cast<uintptr_t>(id.name), kVxaPosByName, pos->sample, 0};
    } else if (asked == kVxaPosByUUID && id.uuid) {
        *pos = VxaStreamPos{reinterpret_cast<uintptr_t>(id.uuid), kVxaPosByUUID, pos->sample, 0};
    }
}

void _VxaStreamSourceSetLoop(VxaObj* obj, int loop) {
    VxaStreamSource* s = SourceOf(obj);
    if (loop)
        s->state |= kVxaSourceLooping;
    else
        s->state &= ~kVxaSourceLooping;
}

const VxaStreamFormat* _VxaStreamSourceGetFormat(VxaObj* obj) { return SourceOf(obj)->format; }

namespace {
// The source core over a created node: the record, the block buffer and the
// start of the open sequence, whose end goes to `opened`. 0 when the block
// buffer cannot be allocated.
int _vxaStreamSourceCreate(VxaObj* obj, const VxaStreamSourceParams* p, VxaStreamSourceOpenRoutine opened,
                           void* argument) {
    VxaStreamSource* s = SourceOf(obj);
    const VxaStreamNode node = s->node;
    *s = VxaStreamSource{};
    s->node = node;
    s->headerAlloc = p->headerAlloc ? p->headerAlloc : &_VxaStreamFormatAlloc;
    s->headerFree = p->headerFree ? p->headerFree : &_VxaStreamFormatFree;
    s->opened = opened;
    s->openedArgument = argument;
    s->uuid = p->uuid;
    s->name = p->name;
    s->readAhead = p->readAhead;
    s->outputCount = p->outputBlocks;
    s->outputSize = p->outputSize;
    s->output = static_cast<uint8_t*>(p->outputBuffer);
    s->perRead = p->perRead;
    s->completion = {&_VxaSourceStreamPacketCompletionCallback, obj};
    if (p->buffer) {
        s->buffer = static_cast<uint8_t*>(p->buffer);
        s->bufferSize = p->bufferSize;
    } else if (p->bufferSize) {
        s->buffer = static_cast<uint8_t*>(_vxaMallocAligned(p->bufferSize));
        s->bufferSize = p->bufferSize;
        s->ownBuffer = 1;
        if (!s->buffer) return 0;
    }
    _vxaStreamFileRequestQueueCreate(&s->requests);
    s->state = kVxaSourceOpening;
    const char* name = static_cast<const char*>(p->media);
    if (p->mediaKind == kVxaMediaMemory && p->media) {
        s->state |= kVxaSourceMemory;
        s->memory = static_cast<const uint8_t*>(p->media);
        s->memorySize = p->mediaSize;
        OpenMemory(s);
    } else if (p->mediaKind == kVxaMediaFile && name && VxsName(name)) {
        s->vx = &s->stream;
        _vxaStreamFileRequestQueueAdd(&s->requests, {kVxaFileRequestOpen, name, nullptr, 0, 0});
        _vxaStreamSourceProcess(s);
    } else if (p->mediaKind == kVxaMediaStream && p->media &&
               static_cast<const VxaVxStream*>(p->media)->file) {
        // The caller's open stream, read from where it stands: the stream
        // chunk is looked for only when a stream is asked for by name.
        s->vx = static_cast<VxaVxStream*>(const_cast<void*>(p->media));
        Next(s, (s->uuid || s->name) ? kFindStream : kFindHeader);
    } else {
        // No media this source can read: it ends here rather than waiting.
        Fail(s, 2);
    }
    return 1;
}

// Closes what the source opened and frees what it allocated, once.
void _VxaStreamSourceFree(VxaStreamSource* s) {
    if (s->state & kVxaSourceFreed) return;
    s->state |= kVxaSourceFreed;
    if (s->vx == &s->stream) _vxaVxStreamClose(&s->stream);  // the caller's stays open
    if (s->headerBody) _vxaFree(s->headerBody);
    if (s->format) s->headerFree(s->format);
    if (s->packets) _vxaFree(s->packets);
    if (s->ownBuffer && s->buffer) _vxaFreeAligned(s->buffer);
    if (s->ownOutput && s->output) _vxaFreeAligned(s->output);
    _vxaStreamFileRequestQueueDestroy(&s->requests);
    s->output = nullptr;
    s->headerBody = nullptr;
    s->format = nullptr;
    s->packets = nullptr;
    s->buffer = nullptr;
}

// The source core's end: its file settles and is cancelled, then it is freed.
void _vxaStreamSourceDestroy(VxaStreamSource* s) {
    if (s->state & kVxaSourceFreed) return;
    if (s->vx && s->vx->file) {
        // No read may land in the buffers after they went.
        WaitForFile(s);
        VxaFcancel(s->vx->file);
    }
    _VxaStreamSourceFree(s);
}
}  // namespace

void _VxaStreamSourceOpenFunc(void* argument, uint32_t code) {
    auto* obj = static_cast<VxaObj*>(argument);
    VxaStreamSource* s = SourceOf(obj);
    if (!(code & 1)) {
        // A packet for each block the consumer may hold.
        const uint32_t packets = (s->state & kVxaSourceReinterleave) ? s->outputCount : s->count;
        s->packets = static_cast<VxaStreamSourcePacket*>(_vxaMalloc(packets * sizeof(VxaStreamSourcePacket)));
        if (s->packets) {
            for (uint32_t i = 0; i < packets; ++i) s->packets[i] = VxaStreamSourcePacket{};
            VxaStreamPacketQueueInitialize(&s->queue, s->packets, sizeof(VxaStreamSourcePacket),
                                           uint8_t(packets));
        } else {
            s->state &= ~kVxaSourceReady;
            code = 1;
        }
    }
    if (code & 1) s->node.status = kVxaNodeFailed;
    _VxaStreamNodeCreationComplete(obj, nullptr, code);
}

int _VxaStreamSourceCreate(VxaObj* obj, VxaObj* parent, void* data, VxaObjAllocFn allocator, void* argument) {
    const auto* p = static_cast<const VxaStreamSourceParams*>(data);
    if (!p) return 0;
    if (!_VxaStreamNodeCreate(obj, parent, &p->node, allocator, argument)) return 0;
    if (!_vxaStreamSourceCreate(obj, p, &_VxaStreamSourceOpenFunc, obj)) {
        _VxaStreamNodeDestroy(obj);
        return 0;
    }
    return 1;
}

void _VxaStreamSourceDestroy(VxaObj* obj, VxaObjFreeFn, void*) {
    _vxaStreamSourceDestroy(SourceOf(obj));
    _VxaStreamNodeDestroy(obj);
}

int _VxaStreamSourceStartExecute(VxaObj* obj) {
    VxaStreamSource* s = SourceOf(obj);
    VxaStreamNode& n = s->node;
    if (!(s->state & kVxaSourceReady) || n.status == kVxaNodeFailed) return 1;
    switch (n.processState) {
    case kVxaProcessStop:
        if (n.status != kVxaNodeStopped) _vxaStreamNodeProcessComplete(obj);
        return 1;
    case kVxaProcessPlay: {
        if (n.status != kVxaNodePlaying && n.status != kVxaNodeStarved) _vxaStreamNodeProcessComplete(obj);
        const VxaStreamSourceBlock& b =
            (s->state & kVxaSourceReinterleave) ? s->outputBlocks[s->outputLock] : s->blocks[s->lock];
        const bool last = (b.status & kVxaBlockLast) && !(s->state & kVxaSourceLooping);
        n.status = last || s->ended ? kVxaNodeStarved : kVxaNodePlaying;
        [[fallthrough]];
    }
    case kVxaProcessPause: {
        if (s->state & kVxaSourceReinterleave) _VxaStreamSourceReinterleave(s);
        const uint32_t r = _vxaStreamSourceRead(s);
        if ((r == kVxaReadNothing || r == kVxaReadEnd) && n.status == kVxaNodePausing)
            _vxaStreamNodeProcessComplete(obj);
        if (r == kVxaReadEnd && n.processState == kVxaProcessPlay) {
            n.processState = kVxaProcessStop;
            _vxaStreamNodeProcessComplete(obj);
        }
        _vxaStreamSourceProcess(s);
        return 1;
    }
    default: return 1;
    }
}

namespace {
// The source's defaults over the stream node's: node word 0 is 0, the header
// goes through the stream format allocator; everything else is 0.
void _vxaStreamSourceCreationParamsInit(VxaStreamSourceParams* p) {
    *p = VxaStreamSourceParams{};
    _VxaStreamNodeGetParams(nullptr, &p->node);
    p->node.creation0 = 0;
    p->headerAlloc = &_VxaStreamFormatAlloc;
    p->headerFree = &_VxaStreamFormatFree;
}
}  // namespace

void _VxaStreamSourceGetParams(VxaObj*, void* buffer) {
    _vxaStreamSourceCreationParamsInit(static_cast<VxaStreamSourceParams*>(buffer));
}

namespace {
VxaParamDesc gInputs[5], gOutputs[5];
VxaIntParamDesc gIntInputs[5], gIntOutputs[5];
const char* const kExtensions[] = {"vxs"};
const VxaStreamSourceClass kClass{3, kExtensions, 1, {0, 0}};

VxaObj* _VxaStreamSourceSetOutputConnection(VxaObj* obj, uint32_t index, void* data) {
    _vxaStreamNodeObjSetOutputConnection(obj, index, data);
    const auto* request = static_cast<const VxaStreamConnectRequest*>(data);
    if (request && request->record) request->record->routine = &_vxaStreamSourceGetStreamPacket;
    return obj;
}
VxaObj* _VxaStreamSourceSetFlush(VxaObj* obj, uint32_t, void* data) {
    uint32_t flag = 0;
    memcpy(&flag, data, sizeof flag);
    if (flag && (SourceOf(obj)->state & kVxaSourceReady)) _vxaStreamSourceFlush(SourceOf(obj));
    return obj;
}
VxaObj* SetStreamPos(VxaObj* obj, uint32_t, void* data) {
    if (const auto* r = static_cast<const VxaStreamPosRequest*>(data))
        _VxaStreamSourceSetStreamPos(obj, r->position, int(r->flush));
    return obj;
}
VxaObj* GetStreamPos(VxaObj* obj, uint32_t, void* out) {
    VxaStreamSource* s = SourceOf(obj);
    _VxaStreamSourceGetStreamPos(obj, &s->position);
    const VxaStreamPos* p = &s->position;
    memcpy(out, &p, sizeof p);
    return obj;
}
VxaObj* SetLoop(VxaObj* obj, uint32_t, void* data) {
    uint32_t loop = 0;
    memcpy(&loop, data, sizeof loop);
    _VxaStreamSourceSetLoop(obj, int(loop));
    return obj;
}
VxaObj* _VxaStreamSourceGetLoop(VxaObj* obj, uint32_t, void* out) {
    const uint32_t loop = (SourceOf(obj)->state & kVxaSourceLooping) ? 1 : 0;
    memcpy(out, &loop, sizeof loop);
    return obj;
}
VxaObj* GetFormat(VxaObj* obj, uint32_t, void* out) {
    const VxaStreamFormat* f = _VxaStreamSourceGetFormat(obj);
    memcpy(out, &f, sizeof f);
    return obj;
}

struct SourceParam {
    const VxaUUID* id;
    const char* name;
    const VxaUUID* type;
    VxaParamRoutine routine;
};
const SourceParam kInputs[5] = {
    {&vxaSTREAMSOURCEIDI_STREAMPOS, "stream position", &vxaPARAMTYPE_POINTER, &SetStreamPos},
    {&vxaSTREAMSOURCEIDI_LOOP, "loop", &vxaPARAMTYPE_VXBOOL, &SetLoop},
    {&vxaSTREAMNODEIDI_PROCESSSTATE, "process state", &vxaPARAMTYPE_UINT32,
     &_vxaStreamNodeObjSetProcessState},
    {&vxaSTREAMNODEIDI_OUTPUTCONNECTION, "output connection", &vxaPARAMTYPE_POINTER,
     &_VxaStreamSourceSetOutputConnection},
    {&vxaSTREAMNODEIDI_FLUSH, "flush", &vxaPARAMTYPE_VXBOOL, &_VxaStreamSourceSetFlush},
};
const SourceParam kOutputs[5] = {
    {&vxaSTREAMSOURCEIDO_STREAMPOS, "stream position", &vxaPARAMTYPE_POINTER, &GetStreamPos},
    {&vxaSTREAMSOURCEIDO_LOOP, "loop", &vxaPARAMTYPE_VXBOOL, &_VxaStreamSourceGetLoop},
    {&vxaSTREAMSOURCEIDO_FORMAT, "format", &vxaPARAMTYPE_POINTER, &GetFormat},
    {&vxaSTREAMNODEIDO_STATUS, "status", &vxaPARAMTYPE_UINT32, &_vxaStreamNodeObjGetStatus},
    {&vxaSTREAMNODEIDO_INPUTCONNECTION, "input connection", &vxaPARAMTYPE_POINTER,
     &_vxaStreamNodeObjGetInputConnection},
};
}  // namespace

VxaObjInterfaceDef _vxaStreamSourceIntDef;

VxaObjInterfaceDef* VxaStreamSourceInterfaceRegister() {
    for (int i = 0; i < 5; ++i) {
        gIntInputs[i] = {{kInputs[i].id, kInputs[i].name, 0}, {kInputs[i].type, 1}};
        gIntOutputs[i] = {{kOutputs[i].id, kOutputs[i].name, 0}, {kOutputs[i].type, 1}};
    }
    _vxaStreamSourceIntDef = VxaObjInterfaceDef{};
    VxaObjInterfaceDef* d = VxaObjInterfaceDefCreate(&_vxaStreamSourceIntDef);
    if (!d) return nullptr;
    VxaObjInterfaceDefAssignID(d, &vxaSTREAMSOURCEINTERFACEID, "stream source");
    if (!VxaObjInterfaceDefSetup(d, gIntInputs, 5, gIntOutputs, 5)) {
        VxaObjInterfaceDefDestroy(d);
        return nullptr;
    }
    return d;
}

namespace {
// Fills a created definition as the stream source: identity, instance
// layout, routines, class data and parameters. Null (the definition
// destroyed) when the parameters cannot be set up.
VxaObjDef* _VxaStreamSourceRegisterCommon(VxaObjDef* d) {
    VxaObjDefAssignID(d, &vxaSTREAMSOURCEID, "stream source");
    d->instanceLayout = VxaInstanceLayout(sizeof(VxaStreamSource), 4);
    d->creationParamsSize = sizeof(VxaStreamSourceParams);
    d->create = &_VxaStreamSourceCreate;
    d->destroy = &_VxaStreamSourceDestroy;
    d->startExecute = &_VxaStreamSourceStartExecute;
    d->finishExecute = [](VxaObj*) { return 1; };
    d->getParams = &_VxaStreamSourceGetParams;
    d->classData = const_cast<VxaStreamSourceClass*>(&kClass);
    for (int i = 0; i < 5; ++i) {
        gInputs[i] = {{kInputs[i].id, kInputs[i].name, 0}, {kInputs[i].type, 1}, kInputs[i].routine};
        gOutputs[i] = {{kOutputs[i].id, kOutputs[i].name, 0}, {kOutputs[i].type, 1}, kOutputs[i].routine};
    }
    if (!VxaObjDefSetupParams(d, gInputs, 5, gOutputs, 5)) {
        VxaObjDefDestroy(d);
        return nullptr;
    }
    return d;
}
}  // namespace

VxaObjDef* VxaStreamSourceRegister() {
    VxaObjDef* d = VxaObjDefCreate(nullptr, kVxaDefHasInterfaceData, nullptr, nullptr, nullptr);
    if (!d) return nullptr;
    return _VxaStreamSourceRegisterCommon(d);
}

int _vxaStreamSourceExtensionMatches(const VxaObjDef* def, const char* name) {
    const auto* c = static_cast<const VxaStreamSourceClass*>(def->classData);
    const char* ext = name ? _vxaGetFilenameExt(name) : nullptr;
    if (!c || !ext || ext == name) return 0;
    for (uint32_t i = 0; i < c->extensionCount; ++i)
        if (strncasecmp(ext, c->extensions[i], strlen(c->extensions[i])) == 0) return 1;
    return 0;
}

}  // namespace iop
