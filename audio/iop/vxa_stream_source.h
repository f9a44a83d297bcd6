// The stream source: the head of every stream pipeline. It opens a stream
// file (or a stream file image in memory), keeps a ring of data blocks read
// ahead through the file thread and hands filled blocks to its consumer as
// stream packets. It loops, flushes, seeks to segments and reports the
// sample position of the block being played.
#pragma once
#include <cstdint>

#include "vxa_file.h"
#include "vxa_stream_fanout.h"
#include "vxa_stream_format.h"
#include "vxa_stream_node.h"

namespace iop {

// Status word of a ring block.
enum : uint32_t {
    kVxaBlockFree = 1,
    kVxaBlockFilled = 2,
    kVxaBlockLocked = 4,
    kVxaBlockReading = 8,
    kVxaBlockLast = 0x10,
};
// Extra bytes per block of the default file buffer (the descriptors), and
// of the output buffer.
constexpr uint32_t kVxaBlockOverhead = 56;
constexpr uint32_t kVxaOutputBlockOverhead = 20;

// Results of one read-ahead step.
enum : uint32_t { kVxaReadRequested = 1, kVxaReadQueueFull = 2, kVxaReadNothing = 3, kVxaReadEnd = 4 };

// A file operation the source waits to run: the file thread runs one at a
// time, and the source queues the next ones until it is done.
enum : uint32_t { kVxaFileRequestSeek = 1, kVxaFileRequestOpen = 2, kVxaFileRequestRead = 4 };
struct VxaStreamFileRequest {
    uint32_t flags;
    const char* name;  // open
    uint8_t* to;       // read: the first ring block it fills
    uint32_t bytes;    // read
    // Seek: where to. Read: where its first block lies in the file, so that
    // a read whose seek was dropped (a flush) still lands where it should.
    uint32_t position;
};
constexpr uint32_t kVxaFileRequestCapacity = 3;
struct VxaStreamFileRequestQueue {
    VxaStreamFileRequest requests[kVxaFileRequestCapacity];
    uint32_t first;  // the oldest request
    uint32_t count;
};
// An empty queue.
void _vxaStreamFileRequestQueueCreate(VxaStreamFileRequestQueue* q);
// Drops every request still queued.
void _vxaStreamFileRequestQueueDestroy(VxaStreamFileRequestQueue* q);
// Adds `r` behind the others: 0 (nothing added) when the queue is full.
int _vxaStreamFileRequestQueueAdd(VxaStreamFileRequestQueue* q, const VxaStreamFileRequest& r);
// Takes the oldest request into `r`: 0 when there is none.
int _vxaStreamFileRequestQueueGet(VxaStreamFileRequestQueue* q, VxaStreamFileRequest* r);

// State flags of the open sequence and the source.
enum : uint32_t {
    kVxaSourceReading = 8,
    kVxaSourceOpening = 0x10,
    kVxaSourceSeeking = 0x20,
    kVxaSourceHeaderFixed = 0x200,
    kVxaSourceFreed = 0x1000,
    kVxaSourceLooping = 0x4000,
    kVxaSourceReady = 0x8000,
    kVxaSourceMemory = 0x20000,
    kVxaSourceReinterleave = 0x10000,
};

struct VxaStreamSourceParams {
    VxaStreamNodeParams node;
    VxaStreamFormatAllocFn headerAlloc;
    VxaStreamFormatFreeFn headerFree;
    void* allocArgument;
    uint32_t unused;
    const void* media;   // file name or stream file image
    uint32_t mediaKind;  // kVxaMediaFile, kVxaMediaMemory or kVxaMediaStream (an open file stream)
    const VxaUUID* uuid;
    const char* name;
    uint32_t readAhead;  // blocks; 0: half the ring
    uint32_t perRead;    // blocks; 0: half the ring
    uint32_t bufferSize;
    void* buffer;
    uint32_t mediaSize;  // bytes of a memory image
    // Output blocks: the file blocks re-interleaved into a second ring
    // (none when both counts are 0).
    uint32_t outputBlocks;
    uint32_t outputSize;
    void* outputBuffer;
};

// Stream position record: {value, kind, sample position, unit}.
struct VxaStreamPos {
    uintptr_t value;  // segment index, or the name's or the UUID's address
    uint32_t kind;
    uint32_t sample;
    uint32_t unit;  // 1: the sample position is in 1/1024 blocks
};

struct VxaStreamSourceBlock {
    uint32_t segment;
    uint32_t block;  // within the segment
    // The in-block offset of the last seek, as a 32-bit binary fraction of
    // the block: every block read after the seek is reported that far on.
    uint32_t start;
    uint32_t status;
    uint32_t partial;  // re-interleaving: the part used, as a 32-bit binary fraction of the block
};
static_assert(sizeof(VxaStreamSourceBlock) == 20, "the output ring's descriptors take 20 bytes a block");
struct VxaStreamSourcePacket {
    VxaStreamPacket packet;
    uint32_t index;  // of its ring block
    VxaStreamPosRecord position;
};

// What the source core calls when its open has ended: `code` 0 when it is
// ready, else the failure code with bit 0 set (bit 1: the file did not open).
using VxaStreamSourceOpenRoutine = void (*)(void* argument, uint32_t code);

struct VxaStreamSource {
    VxaStreamNode node;
    uint32_t state;
    VxaStreamFormatAllocFn headerAlloc;
    VxaStreamFormatFreeFn headerFree;
    VxaStreamSourceOpenRoutine opened;
    void* openedArgument;
    const VxaUUID* uuid;
    const char* name;
    // The media: a file stream, or an image in memory.
    VxaVxStream stream;  // a file the source opened
    VxaVxStream* vx;     // the stream read: that file or the caller's
    VxaChunkSearch search;
    VxaChunkHeader chunk;
    const uint8_t* memory;
    uint32_t memorySize;
    uint8_t* headerBody;
    VxaStreamFormat* format;
    uint32_t dataStart;  // of the data chunk's body (file position or image offset)
    uint32_t dataBlocks;
    uint32_t lastSize;  // valid bytes of the last block
    uint32_t blockSize;
    // The file block ring.
    uint8_t* buffer;
    uint32_t bufferSize;
    int ownBuffer;
    uint32_t count;
    VxaStreamSourceBlock* blocks;
    uint32_t fill;    // next block to read into
    uint32_t lock;    // next block to hand out
    uint32_t oldest;  // oldest block handed out and not yet released
    uint32_t readAhead, perRead;
    // Reading.
    uint32_t segment;
    uint32_t wanted;     // the segment a position request selected
    uint32_t nextBlock;  // the next block number to read within the segment
    VxaStreamFileRequestQueue requests;
    VxaStreamFileRequest running;  // the read or seek in progress
    uint32_t filePosition;
    int ended;
    uint32_t start;    // the in-block offset of the last seek (a fraction of the block)
    int startPending;  // the next block read is the first after the seek: it begins there
    // The output ring.
    uint8_t* output;
    uint32_t outputSize;
    int ownOutput;
    uint32_t outputCount;
    VxaStreamSourceBlock* outputBlocks;
    uint32_t outputFill, outputLock, outputOldest;
    // Packets.
    VxaStreamSourcePacket* packets;
    VxaStreamPacketQueue queue;
    VxaStreamPacketCompletion completion;
    VxaStreamPos position;  // what the stream position output reports
};

// The source definition's class data: the file extensions it opens.
struct VxaStreamSourceClass {
    uint32_t kind;
    const char* const* extensions;
    uint32_t extensionCount;
    uint32_t reserved[2];
};
// What the stream position input takes.
struct VxaStreamPosRequest {
    const VxaStreamPos* position;
    uint32_t flush;
};
// Parameter numbers of the stream source interface.
enum : uint32_t { kVxaSourceInStreamPos = 0, kVxaSourceInLoop = 1 };
enum : uint32_t {
    kVxaSourceOutStreamPos = 0,
    kVxaSourceOutLoop = 1,
    kVxaSourceOutFormat = 2,
    kVxaSourceOutStatus = 3
};

extern VxaObjInterfaceDef _vxaStreamSourceIntDef;
VxaObjInterfaceDef* VxaStreamSourceInterfaceRegister();
VxaObjDef* VxaStreamSourceRegister();
// Whether `name`'s extension is one the definition's class data lists
// (compared without case over the listed extension's length).
int _vxaStreamSourceExtensionMatches(const VxaObjDef* def, const char* name);
int _VxaStreamSourceCreate(VxaObj* obj, VxaObj* parent, void* params, VxaObjAllocFn allocator,
                           void* argument);
void _VxaStreamSourceDestroy(VxaObj* obj, VxaObjFreeFn freeRoutine, void* argument);
int _VxaStreamSourceStartExecute(VxaObj* obj);
void _VxaStreamSourceGetParams(VxaObj* obj, void* buffer);
void* _vxaStreamSourceGetStreamPacket(VxaObj* source, void* argument);
void _VxaSourceStreamPacketCompletionCallback(VxaStreamPacket* packet, void* source);

// The open's end (the source core's open routine): on success one stream
// packet for each block handed out and the node's creation step ends;
// otherwise the creation ends with the failure code.
void _VxaStreamSourceOpenFunc(void* obj, uint32_t code);

// One read-ahead step: the blocks to read are queued as read requests (two
// when they wrap round the ring). kVxaReadRequested, kVxaReadQueueFull,
// kVxaReadNothing or kVxaReadEnd.
uint32_t _vxaStreamSourceRead(VxaStreamSource* s);
// Runs the queued file requests in order while no file operation is in
// progress.
void _vxaStreamSourceProcess(VxaStreamSource* s);
// Starts one file request: a read, else a seek, else an open.
void _VxaStreamSourceExecuteRequest(VxaStreamSource* s, const VxaStreamFileRequest& r);
// Makes the segment named `name` (or with UUID `uuid`) the wanted one: 1,
// or 0, nothing changed, when the header has no such segment.
int _vxaStreamSourceSetSegmentByName(VxaStreamSource* s, const char* name);
int _vxaStreamSourceSetSegmentByUUID(VxaStreamSource* s, const VxaUUID* uuid);
// Moves filled file blocks into the output ring until an output block is
// full: its index, or -1.
int _VxaStreamSourceReinterleave(VxaStreamSource* s);
int _VxaStreamSourceSetStreamPos(VxaObj* obj, const VxaStreamPos* pos, int flush);
// The position of the oldest block a consumer holds, its segment given the
// way `pos->kind` asks (by index when the segment has no name or UUID to
// give, or the kind is none of the three).
void _VxaStreamSourceGetStreamPos(VxaObj* obj, VxaStreamPos* pos);
void _VxaStreamSourceSetLoop(VxaObj* obj, int loop);
const VxaStreamFormat* _VxaStreamSourceGetFormat(VxaObj* obj);
void _vxaStreamSourceFlush(VxaStreamSource* s);
// The sample position of `block` of a segment, `start` (a 32-bit binary
// fraction) of the way into it, counted in sample frames of the first
// sub-stream.
uint32_t _vxaStreamSourceGetSamplePosUsingPos(const VxaStreamSource* s, uint32_t block, uint32_t start);

}  // namespace iop
