// The EE's proxy of an IOP stream object: music and other long sounds are
// read from the disc and played by VXA's stream object on the IOP; on the EE
// the proxy holds an image of that object's input state (media, position,
// loop segment, play state, gains, pitch), sends the whole image once a
// frame after the IOP answered the last one, and reads the status block the
// IOP writes back into its memory.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vxa_object.h"
#include "vxa_objmodel_ee.h"

namespace ee {

// Control flags of the image.
enum : uint32_t {
    kVxaEEStreamMediaSet = 0x04,
    kVxaEEStreamPositionSet = 0x08,
    kVxaEEStreamGainSet = 0x10,
    kVxaEEStreamPitchSet = 0x20,
    kVxaEEStreamLoopSet = 0x40,
    kVxaEEStreamPlayStateSet = 0x80,
};
enum : uint32_t { kVxaEEStreamStop = 1, kVxaEEStreamPlay = 2, kVxaEEStreamPause = 3 };
// Statuses the EE looks at.
enum : uint32_t {
    kVxaEEStreamOpening = 2,
    kVxaEEStreamStopped = 3,
    kVxaEEStreamPlaying = 6,
    kVxaEEStreamNoObject = 9,
};
enum : uint32_t { kVxaEEStreamByName = 1, kVxaEEStreamById = 2, kVxaEEStreamRaw = 3 };
enum : uint32_t { kVxaEEStreamSeconds = 1, kVxaEEStreamSamples = 2 };
enum : uint32_t { kVxaEEStreamAnswerStatus = 1, kVxaEEStreamAnswerFull = 2 };
constexpr uint32_t kVxaEEStreamMediaFile = 1;
constexpr uint32_t kVxaEEStreamGainChanged = 0x80000000u;
constexpr uint32_t kVxaEEStreamGainElements = 192;
constexpr uint32_t kVxaEEStreamUnityPitch = 0x10000;

struct VxaEEStreamControl {
    uint32_t flags;
    uint32_t playState;
    uint32_t media;     // IOP address of the media, or 0
    uint32_t position;  // IOP address of the stream position
    uint32_t pitch;     // 16.16
    uint32_t loopSegment;
};
static_assert(sizeof(VxaEEStreamControl) == 24);

// One gain of one channel of one sub-stream; the IOP lays them out.
struct VxaEEStreamGain {
    uint32_t element;  // bit 31: changed
    uint32_t id;
    uint32_t channel;  // 0-3
    uint32_t gain;     // 8.24
};
static_assert(sizeof(VxaEEStreamGain) == 16);

// The IOP object's input state, sent whole; its pointers are IOP addresses
// inside the IOP's copy of it.
struct VxaEEStreamImage {
    uint32_t media;
    uint32_t mediaKind;
    uint32_t zero;
    uint32_t identifierAt;
    uint32_t segmentAt;
    uint32_t mediaWords[4];
    char fileName[256];
    char segmentName[128];
    uint8_t identifier[16];
    uint32_t positionAt;
    uint32_t positionMode;
    uint32_t positionTarget;
    uint32_t positionKind;
    uint32_t positionValue;
    uint32_t positionUnit;
    char positionName[128];
    uint8_t positionIdentifier[16];
    uint8_t spare[36];
    VxaEEStreamControl control;
    VxaEEStreamGain gains[kVxaEEStreamGainElements];  // the IOP's
    uint32_t frameStamp;
    uint8_t unused[36];
};
static_assert(sizeof(VxaEEStreamImage) == 0xec0);
static_assert(offsetof(VxaEEStreamImage, mediaWords) == 0x014);
static_assert(offsetof(VxaEEStreamImage, fileName) == 0x024);
static_assert(offsetof(VxaEEStreamImage, segmentName) == 0x124);
static_assert(offsetof(VxaEEStreamImage, identifier) == 0x1a4);
static_assert(offsetof(VxaEEStreamImage, positionAt) == 0x1b4);
static_assert(offsetof(VxaEEStreamImage, positionTarget) == 0x1bc);
static_assert(offsetof(VxaEEStreamImage, positionUnit) == 0x1c8);
static_assert(offsetof(VxaEEStreamImage, positionName) == 0x1cc);
static_assert(offsetof(VxaEEStreamImage, positionIdentifier) == 0x24c);
static_assert(offsetof(VxaEEStreamImage, control) == 0x280);
static_assert(offsetof(VxaEEStreamImage, gains) == 0x298);
static_assert(offsetof(VxaEEStreamImage, frameStamp) == 0xe98);

// What the IOP says of its object beside the status.
struct VxaEEStreamIOPArea {
    uint32_t flags;  // bit 0: the pitch is fixed
    uint32_t gainCount;
    uint32_t gainLimit;
    uint32_t reserved[13];
};
static_assert(sizeof(VxaEEStreamIOPArea) == 0x40);

struct VxaEEStreamStatus {
    uint32_t status;
    uint32_t mediaStatus;
    uint32_t renderStatus;
    uint32_t sampleRate;
    uint32_t pitch;  // 16.16
    uint32_t segment;
    uint32_t positionKind;
    uint32_t position;  // samples
    uint32_t unit;
    char positionName[128];
    uint8_t positionIdentifier[16];
    uint8_t unwritten[16];
    uint32_t answerKind;
    uint32_t answered;  // the frame stamp answered
    uint8_t rest[52];
};
static_assert(sizeof(VxaEEStreamStatus) == 0x100);
static_assert(offsetof(VxaEEStreamStatus, position) == 0x1c);
static_assert(offsetof(VxaEEStreamStatus, positionName) == 0x24);
static_assert(offsetof(VxaEEStreamStatus, positionIdentifier) == 0xa4);
static_assert(offsetof(VxaEEStreamStatus, answerKind) == 0xc4);
static_assert(offsetof(VxaEEStreamStatus, answered) == 0xc8);

// One gain for the elements it names: -1 in element or channel takes all,
// a negative id any id.
struct VxaEEStreamGainSet {
    int32_t element;
    int32_t id;
    int32_t channel;
    float gain;
};

// The proxy's instance data. The send area, the IOP area and the status
// block lie back to back: the IOP's full answer covers all three.
struct alignas(64) VxaEEIOPStreamData {
    VxaEEStreamImage image;
    uint32_t iopState;  // IOP address of the IOP object's state
    uint32_t handle;    // the IOP's handle of its object
    uint32_t pending;   // control flags repeated until the IOP has answered in full
    // A gain asked for before the IOP had laid out its elements for the
    // media: applied again once it has.
    uint32_t gainOwed;
    VxaEEStreamGainSet owedGain;
    alignas(64) VxaEEStreamImage send;
    VxaEEStreamIOPArea iop;
    VxaEEStreamStatus status;
};
constexpr uint32_t kVxaEEIOPStreamDataSize = 0x1f00;
static_assert(sizeof(VxaEEIOPStreamData) == kVxaEEIOPStreamDataSize);
static_assert(offsetof(VxaEEIOPStreamData, pending) == 0xec8);
static_assert(offsetof(VxaEEIOPStreamData, send) == 0xf00);
static_assert(offsetof(VxaEEIOPStreamData, iop) == offsetof(VxaEEIOPStreamData, send) + 0xec0);
static_assert(offsetof(VxaEEIOPStreamData, status) == offsetof(VxaEEIOPStreamData, iop) + 0x40);

// What to play: a file by name (kind 1), the stream wanted in it by
// identifier or by name (either may be null), and four words handed on.
struct VxaEEStreamMedia {
    const char* name;
    uint32_t kind;
    uint32_t reserved;
    const uint8_t* identifier;  // 16 bytes
    const char* segment;
    uint32_t words[4];
};

// A position in a stream: by segment name, by identifier or a raw word,
// the value in seconds (unit 1) or samples.
struct VxaEEStreamPosTarget {
    union {
        const void* data;  // the name or the 16-byte identifier
        uint32_t raw;
    };
    uint32_t kind;
    union {
        float seconds;
        uint32_t value;
    };
    uint32_t unit;
};
struct VxaEEStreamPos {
    VxaEEStreamPosTarget* target;
    uint32_t mode;
};


inline constexpr VxaUUID vxaEEIOPSTREAMID{
    0x09945988, 0x8865, 0x459d, {0x88, 0x77, 0x7e, 0xee, 0x74, 0x4c, 0x3f, 0x1a}};
constexpr uint32_t kVxaEEIOPStreamInputs = 6, kVxaEEIOPStreamOutputs = 6;

// The class under the output's, with the stream interface's parameters or
// without; removal takes either.
int VxaEEIOPStreamRegister();
int VxaEEIOPStreamRegisterUsingInterface();
void VxaEEIOPStreamUnregister();
VxaObjDef* VxaEEIOPStreamDef();
// A proxy under `output`, or null when the stream system or the IOP object
// cannot be had.
VxaObj* VxaEEIOPStreamCreate(VxaObj* output);
VxaObjHandle* VxaEEIOPStreamCreateHandle(VxaObjHandle* output, VxaObjInterfaceDef* interfaceDef,
                                         VxaObjHandleOptions* options);
void VxaEEIOPStreamDestroy(VxaObj* stream);

// The IOP's stream system, opened once by the first proxy; closing is the
// output's. 1 when open.
int VxaEEStreamSystemOpen();
int VxaEEStreamSystemClose();
uint32_t VxaEEStreamSystemWord();
// A 44-byte file-function table the next opening installs on the IOP.
void VxaEEStreamSetFSOverride(const uint32_t* table);

void VxaEEIOPStreamSetMedia(VxaObj* stream, const VxaEEStreamMedia* media);
void VxaEEIOPStreamSetPosition(VxaObj* stream, const VxaEEStreamPos* position);
void VxaEEIOPStreamSetLoopSegment(VxaObj* stream, uint32_t loop);
void VxaEEIOPStreamSetPlayState(VxaObj* stream, uint32_t state);
void VxaEEIOPStreamSetGain(VxaObj* stream, const VxaEEStreamGainSet* gain);
void VxaEEIOPStreamSetPitch(VxaObj* stream, float pitch);
void VxaEEIOPStreamGetPosition(VxaObj* stream, VxaEEStreamPosTarget* position);
uint32_t VxaEEIOPStreamGetStatus(VxaObj* stream);
uint32_t VxaEEIOPStreamGetMediaStatus(VxaObj* stream);
uint32_t VxaEEIOPStreamGetRenderStatus(VxaObj* stream);
float VxaEEIOPStreamGetPitch(VxaObj* stream);

}  // namespace ee
