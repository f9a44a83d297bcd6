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
#include "vxa_link_protocol.h"
#include "vxa_objmodel_ee.h"

namespace ee {

using namespace vxa;

// The EE's names for the protocol's values that callers pass and read:
// play states, statuses, position kinds and units, the media kind.
enum : uint32_t {
    kVxaEEStreamStop = kVxaProcessStop,
    kVxaEEStreamPlay = kVxaProcessPlay,
    kVxaEEStreamPause = kVxaProcessPause,
};
// Statuses the EE looks at.
enum : uint32_t {
    kVxaEEStreamOpening = kVxaStatusOpening,
    kVxaEEStreamStopped = kVxaStatusStopped,
    kVxaEEStreamPlaying = kVxaStatusPlaying,
    kVxaEEStreamNoObject = kVxaStatusNoMedia,
};
enum : uint32_t {
    kVxaEEStreamByName = kVxaPosByName,
    kVxaEEStreamById = kVxaPosByUUID,
    kVxaEEStreamRaw = kVxaPosByIndex,
};
enum : uint32_t { kVxaEEStreamSeconds = kVxaUnitSeconds, kVxaEEStreamSamples = kVxaUnitSamples };
constexpr uint32_t kVxaEEStreamMediaFile = kVxaMediaFile;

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
    VxaStreamStateBlock image;
    uint32_t iopState;  // IOP address of the IOP object's state
    uint32_t handle;    // the IOP's handle of its object
    uint32_t pending;   // control flags repeated until the IOP has answered in full
    // A gain asked for before the IOP had laid out its elements for the
    // media: applied again once it has.
    uint32_t gainOwed;
    VxaEEStreamGainSet owedGain;
    alignas(64) VxaStreamStateBlock send;
    VxaStreamContainerSummary iop;
    VxaStreamStatusRecord status;
};
constexpr uint32_t kVxaEEIOPStreamDataSize = 0x1f00;
static_assert(sizeof(VxaEEIOPStreamData) == kVxaEEIOPStreamDataSize);
static_assert(offsetof(VxaEEIOPStreamData, pending) == 0xec8);
static_assert(offsetof(VxaEEIOPStreamData, send) == 0xf00);
static_assert(offsetof(VxaEEIOPStreamData, status) == offsetof(VxaEEIOPStreamData, send) + kVxaFullReplyLead);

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
