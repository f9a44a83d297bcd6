// What the EE and the IOP share of VXA's command link: the 48-byte packet
// both halves send as SIF user commands (the EE as command 0, the IOP as
// command 1), each optionally carrying a block of data; the packet types;
// the sizes both halves cut transfers to; and the 64-byte request records
// the IOP asks the EE for resources with, and the blocks an EE stream
// object and its IOP object exchange. Both sides include this header, so it
// holds byte layouts only.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vxa {

constexpr int kVxaEeCommand = 0;   // EE to IOP
constexpr int kVxaIopCommand = 1;  // IOP to EE

// The module's version, asked for by the EE's handshake (type 1).
constexpr uint32_t kVxaModuleVersion = 0x111;
// The largest block of data one packet carries.
constexpr uint32_t kVxaMaxChunk = 0xFFC00;
// The IOP's work area: uploads to the SPU2 (type 7) pass through it in
// pieces of this size.
constexpr uint32_t kVxaWorkAreaSize = 0x8000;

// The SIF command header the library fills in, as it lies in the packet.
struct VxaRPCHeader {
    uint32_t size;  // bits 0-7: packet size; bits 8-31: size of the data block
    uint32_t dest;  // where the data block went
    int32_t cid;
    uint32_t opt;
};
static_assert(sizeof(VxaRPCHeader) == 16);

struct VxaRPCPacket {
    VxaRPCHeader header;
    uint32_t type;
    // The EE's word, echoed untouched in every answer: a completion the EE's
    // link registered, the id of an EE thread waiting for the answer, or 0.
    uint32_t callback;
    uint32_t src;
    uint32_t dst;
    uint32_t size;
    uint32_t param1;
    uint32_t param2;
    uint32_t last;  // 1 on the last packet of a transfer cut into pieces
};
static_assert(sizeof(VxaRPCPacket) == 48);
// The IOP module calls the same packet a command.
using VxaRPCCmd = VxaRPCPacket;
static_assert(offsetof(VxaRPCPacket, type) == 16);
static_assert(offsetof(VxaRPCPacket, callback) == 20);
static_assert(offsetof(VxaRPCPacket, src) == 24);
static_assert(offsetof(VxaRPCPacket, dst) == 28);
static_assert(offsetof(VxaRPCPacket, size) == 32);
static_assert(offsetof(VxaRPCPacket, param1) == 36);
static_assert(offsetof(VxaRPCPacket, param2) == 40);
static_assert(offsetof(VxaRPCPacket, last) == 44);

// Packet types. 1-16 are the link's own exchanges; 17-65 go to each side's
// application handler. The synchronous requests are the even types 42-64,
// each answered with the type after it (55 excepted, a report of its own).
enum VxaRPCType : uint32_t {
    kVxaVersionRequest = 1,
    kVxaWorkAreaRequest = 2,
    kVxaCopyIopToEe = 3,
    kVxaCopyEeToIop = 4,
    kVxaCopyIopToSpu2 = 5,
    kVxaCopySpu2ToIop = 6,
    kVxaUploadEeToSpu2 = 7,  // through the work area, a piece at a time
    kVxaCopySpu2ToEe = 8,
    kVxaVersionAnswer = 9,
    kVxaWorkAreaAnswer = 10,
    kVxaCopyIopToEeData = 11,
    kVxaCopyEeToIopDone = 12,
    kVxaCopyIopToSpu2Done = 13,
    kVxaCopySpu2ToIopDone = 14,
    // A piece of an upload written: src, dst and size moved past it.
    kVxaUploadPieceDone = 15,
    kVxaCopySpu2ToEeDone = 16,
    kVxaOutputCreate = 17,
    kVxaOutputDestroy = 18,
    kVxaOutputQuery = 19,
    kVxaOutputUpdate = 20,  // the voice block, EE to IOP and back
    kVxaOutputStatusAddress = 21,
    kVxaAutoDmaOpen = 22,
    kVxaAutoDmaClose = 23,
    kVxaAutoDmaTick = 25,  // the IOP asks for PCM input
    kVxaOutputCreated = 26,
    kVxaOutputQueryAnswer = 27,
    kVxaOutputStatusAnswer = 28,
    kVxaAutoDmaClosed = 29,
    kVxaVoiceRequest = 30,
    kVxaVoiceRequestRecord = 31,
    kVxaVoiceRequestAnswer = 32,
    kVxaVoiceGranted = 33,
    kVxaVoiceRelease = 34,
    kVxaVoiceReleased = 35,
    kVxaPcmRequest = 36,
    kVxaPcmRequestRecord = 37,
    kVxaPcmRequestAnswer = 38,
    kVxaPcmGranted = 39,
    kVxaPcmRelease = 40,
    kVxaPcmReleased = 41,
    kVxaCoreOpenRequest = 42,
    kVxaCoreCloseRequest = 44,
    kVxaFsOverrideQuery = 46,
    kVxaFsOverride = 48,
    kVxaStreamCreate = 50,
    kVxaStreamDestroy = 52,
    kVxaStreamStateUpdate = 54,
    kVxaStreamStateReport = 55,
    kVxaStreamStateQuery = 56,
    kVxaCoreSuspendRequest = 58,
    kVxaCoreResumeRequest = 60,
    kVxaDmaChannelSuspend = 62,
    kVxaDmaChannelResume = 64,
    kVxaFirstRequest = kVxaCoreOpenRequest,
    kVxaLastRequest = kVxaDmaChannelResume,
    kVxaLastType = 65,
};

// The file routines the EE may put in place of the IOP's own (type 48):
// eleven IOP addresses, 0 for one it leaves alone.
constexpr uint32_t kVxaFsOverrideWords = 11;

// ---- request records
// The IOP asks for EE-owned resources through a 64-byte record exchanged
// whole by SIF DMA: it sends the request type (30, 36) with the record's
// address, the EE answers with its own record's address (32, 38), the IOP
// sends the record over (31, 37) and the EE answers with it filled in (33,
// 39). The IOP keeps the record as words; the EE as one of the layouts
// below. The first three words are the link's.
constexpr uint32_t kVxaRecordWords = 16;
enum : uint32_t {
    kVxaRecordEe = 0,      // the EE's copy
    kVxaRecordIop = 1,     // the IOP's copy
    kVxaRecordThread = 2,  // the IOP thread asleep on the request
};

struct VxaRPCRequestRecord {
    uint32_t words[kVxaRecordWords];
};
static_assert(sizeof(VxaRPCRequestRecord) == 64);

// Voices with SPU2 memory (types 30-35).
enum : uint32_t {
    kVxaVoiceRecordBytes = 3,
    kVxaVoiceRecordCount = 4,
    kVxaVoiceRecordCores = 5,
    kVxaVoiceRecordMasks = 6,  // two words, core 0 then core 1
    kVxaVoiceRecordSpu2 = 8,
};
struct alignas(64) VxaVoiceMemoryRequest {
    uint32_t eeAddress;
    uint32_t iopAddress;
    uint32_t iopUse;
    uint32_t memoryBytes;
    uint32_t voiceCount;
    uint32_t coreChoice;  // low two bits: 1 core 0 only, 2 core 1 only, 0 or 3 either
    uint32_t masks[2];    // bit n: voice n of that core
    uint32_t spu2Address;
    uint32_t memoryHandle;
    uint8_t iopOnly[24];
};
static_assert(sizeof(VxaVoiceMemoryRequest) == sizeof(VxaRPCRequestRecord));
static_assert(offsetof(VxaVoiceMemoryRequest, eeAddress) == 4 * kVxaRecordEe);
static_assert(offsetof(VxaVoiceMemoryRequest, iopAddress) == 4 * kVxaRecordIop);
static_assert(offsetof(VxaVoiceMemoryRequest, iopUse) == 4 * kVxaRecordThread);
static_assert(offsetof(VxaVoiceMemoryRequest, memoryBytes) == 4 * kVxaVoiceRecordBytes);
static_assert(offsetof(VxaVoiceMemoryRequest, voiceCount) == 4 * kVxaVoiceRecordCount);
static_assert(offsetof(VxaVoiceMemoryRequest, coreChoice) == 4 * kVxaVoiceRecordCores);
static_assert(offsetof(VxaVoiceMemoryRequest, masks) == 4 * kVxaVoiceRecordMasks);
static_assert(offsetof(VxaVoiceMemoryRequest, spu2Address) == 4 * kVxaVoiceRecordSpu2);
static_assert(offsetof(VxaVoiceMemoryRequest, memoryHandle) == 36);

// SPU2 PCM inputs (types 36-41).
enum : uint32_t {
    kVxaPcmRecordChannels = 3,  // the IOP's own; the EE does not read it
    kVxaPcmRecordBits = 4,
    kVxaPcmRecordResult = 5,
};
constexpr uint8_t kVxaInputCore0 = 0x03;
constexpr uint8_t kVxaInputCore1 = 0x0c;
struct alignas(64) VxaInputChannelRequest {
    uint32_t eeAddress;
    uint32_t iopAddress;
    uint32_t iopUse;
    uint32_t iopOnly0;
    uint32_t bits;  // kVxaInputCore0 / kVxaInputCore1
    uint32_t result;
    uint8_t iopOnly[40];
};
static_assert(sizeof(VxaInputChannelRequest) == sizeof(VxaRPCRequestRecord));
static_assert(offsetof(VxaInputChannelRequest, eeAddress) == 4 * kVxaRecordEe);
static_assert(offsetof(VxaInputChannelRequest, iopAddress) == 4 * kVxaRecordIop);
static_assert(offsetof(VxaInputChannelRequest, iopUse) == 4 * kVxaRecordThread);
static_assert(offsetof(VxaInputChannelRequest, iopOnly0) == 4 * kVxaPcmRecordChannels);
static_assert(offsetof(VxaInputChannelRequest, bits) == 4 * kVxaPcmRecordBits);
static_assert(offsetof(VxaInputChannelRequest, result) == 4 * kVxaPcmRecordResult);

// ---- the stream object's blocks
// The EE's mirror of an IOP stream object sends its whole state block into
// the object's incoming area once a frame (type 54); the IOP answers with
// the status record or, when the stream has just opened, with its working
// copy of the block, the container summary and the status record back to
// back (type 55), written so that the status record lands where the EE
// asked. Addresses inside the block are IOP addresses in the IOP's copy.

// Play states of the command.
enum : uint32_t { kVxaProcessStop = 1, kVxaProcessPlay = 2, kVxaProcessPause = 3 };
// Media kinds.
enum : uint32_t { kVxaMediaFile = 1, kVxaMediaMemory = 2, kVxaMediaStream = 3 };

// A position in a stream: {segment, kind, sample position, unit}. Kinds: by
// the segment's name, by its UUID (segment holds the address) or by index.
enum : uint32_t { kVxaPosByName = 1, kVxaPosByUUID = 2, kVxaPosByIndex = 3 };
struct VxaStreamPosRecord {
    uint32_t segment;
    uint32_t kind;
    uint32_t sample;
    uint32_t unit;
};
static_assert(sizeof(VxaStreamPosRecord) == 16);

// What to play; its pointers are IOP addresses inside the state block.
struct VxaMediaDescriptor {
    uint32_t name;           // the media: a file name, or an image's address (kind 2)
    uint32_t kind;           // 1 file name, 2 memory, 3 open engine stream
    uint32_t waveFormat;     // kind 2 only
    uint32_t uuid;           // the wanted stream's UUID, or 0
    uint32_t string;         // the wanted stream's name, or 0
    uint32_t bufferSize;     // the source's file block buffer
    uint32_t further;        // kind 2: the image's size
    uint32_t buffers;        // packet buffers of each renderer
    uint32_t sourceBuffers;  // non-zero: the source gets that count too
};
static_assert(sizeof(VxaMediaDescriptor) == 36);

// Command flags.
enum : uint32_t {
    kVxaCmdNewMedia = 1 << 2,
    kVxaCmdPosition = 1 << 3,
    kVxaCmdGains = 1 << 4,
    kVxaCmdPitch = 1 << 5,
    kVxaCmdLoop = 1 << 6,
    kVxaCmdPlayState = 1 << 7,
};
struct VxaStreamContainerCommand {
    uint32_t flags;
    uint32_t playState;  // 1 stop, 2 play, 3 pause
    uint32_t media;      // the descriptor's address, or 0
    uint32_t position;   // the position request's address
    uint32_t pitch;      // 16.16
    uint32_t loop;
};
static_assert(sizeof(VxaStreamContainerCommand) == 24);
constexpr uint32_t kVxaUnityPitch = 0x10000;  // 16.16

constexpr uint32_t kVxaGainChanged = 0x80000000u;
struct VxaStreamGainElement {
    uint32_t subStream;  // bit 31: changed since the last block
    uint32_t channel;
    uint32_t element;  // 0 direct left, 1 direct right, 2 effect left, 3 effect right
    uint32_t gain;     // 8.24
};
static_assert(sizeof(VxaStreamGainElement) == 16);
constexpr uint32_t kVxaGainElements = 192;
constexpr uint32_t kVxaUnityGain = 0x1000000;

// Position record of a request: kinds as above, units 1 seconds (22.10
// fixed point) or 2 samples.
enum : uint32_t { kVxaUnitSeconds = 1, kVxaUnitSamples = 2 };
struct VxaStreamPositionRequest {
    uint32_t record;  // the position record's address
    uint32_t flush;
};

struct VxaStreamStateBlock {
    VxaMediaDescriptor media;
    char name[256];
    char string[128];
    uint8_t uuid[16];
    VxaStreamPositionRequest positionRequest;
    VxaStreamPosRecord position;  // segment: an index or the name's or UUID's address
    char segmentName[128];
    uint8_t segmentUuid[16];
    uint8_t spare[36];
    VxaStreamContainerCommand command;
    VxaStreamGainElement gains[kVxaGainElements];
    uint32_t sequence;
    uint8_t unused[36];
};
static_assert(sizeof(VxaStreamStateBlock) == 3776);
static_assert(offsetof(VxaStreamStateBlock, name) == 36);
static_assert(offsetof(VxaStreamStateBlock, string) == 292);
static_assert(offsetof(VxaStreamStateBlock, uuid) == 420);
static_assert(offsetof(VxaStreamStateBlock, positionRequest) == 436);
static_assert(offsetof(VxaStreamStateBlock, position) == 444);
static_assert(offsetof(VxaStreamStateBlock, segmentName) == 460);
static_assert(offsetof(VxaStreamStateBlock, segmentUuid) == 588);
static_assert(offsetof(VxaStreamStateBlock, command) == 640);
static_assert(offsetof(VxaStreamStateBlock, gains) == 664);
static_assert(offsetof(VxaStreamStateBlock, sequence) == 3736);

enum : uint32_t { kVxaSummaryPitchFixed = 1, kVxaSummaryRatesDiffer = 2 };
struct VxaStreamContainerSummary {
    uint32_t flags;
    uint32_t gainCount;
    uint32_t subStreams;
    uint32_t reserved[13];
};
static_assert(sizeof(VxaStreamContainerSummary) == 64);

// Stream status values.
enum : uint32_t {
    kVxaStatusNone = 0,
    kVxaStatusOpening = 2,
    kVxaStatusStopped = 3,
    kVxaStatusPausing = 4,
    kVxaStatusPaused = 5,
    kVxaStatusPlaying = 6,
    kVxaStatusStarved = 7,
    kVxaStatusStopping = 8,
    kVxaStatusNoMedia = 9,
};
enum : uint32_t { kVxaReplyStatus = 1, kVxaReplyFull = 2 };
constexpr uint32_t kVxaSegmentNameMax = 127;
struct VxaStreamStatusRecord {
    uint32_t status;
    uint32_t mediaStatus;
    uint32_t renderStatus;
    uint32_t rate;
    uint32_t pitch;
    VxaStreamPosRecord position;
    char segmentName[128];
    uint8_t segmentUuid[16];
    uint8_t unwritten[16];
    uint32_t replyKind;
    uint32_t sequence;
    uint8_t rest[52];
};
static_assert(sizeof(VxaStreamStatusRecord) == 256);
static_assert(offsetof(VxaStreamStatusRecord, position) == 20);
static_assert(offsetof(VxaStreamStatusRecord, segmentName) == 36);
static_assert(offsetof(VxaStreamStatusRecord, segmentUuid) == 164);
static_assert(offsetof(VxaStreamStatusRecord, replyKind) == 196);
static_assert(offsetof(VxaStreamStatusRecord, sequence) == 200);

// Bytes of the full answer before its status record.
constexpr uint32_t kVxaFullReplyLead = sizeof(VxaStreamStateBlock) + sizeof(VxaStreamContainerSummary);
static_assert(kVxaFullReplyLead + sizeof(VxaStreamStatusRecord) == 4096);

}  // namespace vxa
