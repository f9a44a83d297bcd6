// The command link between the two halves of the audio library: 48-byte
// packets over SIF user commands (the EE sends command 0, the IOP command
// 1), each optionally carrying a block of data. Types 1-16 are system
// exchanges handled here; types 17-65 go to the application handler.
#pragma once
#include <cstddef>
#include <cstdint>

#include "iop/libsd.h"
#include "iop/sif.h"
#include "vxa_core.h"
#include "vxa_voice_block.h"

namespace iop {

struct VxaRPCCmd {
    sceSifCmdHdr header;
    uint32_t type;
    uint32_t value;
    uint32_t src;
    uint32_t dst;
    uint32_t size;
    uint32_t param1;
    uint32_t param2;
    uint32_t last;
};
static_assert(sizeof(VxaRPCCmd) == 48);
static_assert(offsetof(VxaRPCCmd, type) == 16);
static_assert(offsetof(VxaRPCCmd, value) == 20);
static_assert(offsetof(VxaRPCCmd, src) == 24);
static_assert(offsetof(VxaRPCCmd, dst) == 28);
static_assert(offsetof(VxaRPCCmd, size) == 32);
static_assert(offsetof(VxaRPCCmd, param1) == 36);
static_assert(offsetof(VxaRPCCmd, param2) == 40);
static_assert(offsetof(VxaRPCCmd, last) == 44);

constexpr int kVxaEeCommand = 0;   // EE to IOP
constexpr int kVxaIopCommand = 1;  // IOP to EE
constexpr uint32_t kVxaMaxChunk = 0xFFC00;
constexpr uint32_t kVxaWorkAreaSize = 0x8000;
constexpr uint32_t kVxaRing = 128;
constexpr int kVxaLinkPriority = 114;
constexpr int kVxaLinkStack = 2048;

// Packet types.
enum : uint32_t {
    kVxaVersionRequest = 1,
    kVxaWorkAreaRequest = 2,
    kVxaCopyIopToEe = 3,
    kVxaCopyEeToIop = 4,
    kVxaCopyIopToSpu2 = 5,
    kVxaCopySpu2ToIop = 6,
    kVxaUploadEeToSpu2 = 7,
    kVxaCopySpu2ToEe = 8,
    kVxaVersionAnswer = 9,
    kVxaWorkAreaAnswer = 10,
    kVxaCopyIopToEeData = 11,
    kVxaCopyEeToIopDone = 12,
    kVxaCopyIopToSpu2Done = 13,
    kVxaCopySpu2ToIopDone = 14,
    kVxaUploadPieceDone = 15,
    kVxaCopySpu2ToEeDone = 16,
    kVxaOutputCreate = 17,
    kVxaOutputDestroy = 18,
    kVxaOutputQuery = 19,
    kVxaOutputUpdate = 20,
    kVxaOutputStatusAddress = 21,
    kVxaAutoDmaOpen = 22,
    kVxaAutoDmaClose = 23,
    kVxaAutoDmaTick = 25,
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
};

constexpr uint32_t kVxaAvailableIopMemory = 0x100000;

// A request for EE-owned resources: sixteen words shared with the EE.
struct VxaRPCRequestRecord {
    uint32_t words[16];
};
static_assert(sizeof(VxaRPCRequestRecord) == 64);
enum : uint32_t { kVxaRecordEe = 0, kVxaRecordIop = 1, kVxaRecordThread = 2 };

extern VxaOutputSPU2Status Output;

using VxaRPCHandler = void (*)(void* userData, uint32_t type, uint32_t param1, uint32_t param2,
                               uint32_t value);

int VxaRPCOpen(VxaRPCHandler handler, void* userData, int priority);
void VxaRPCClose();
int VxaRPCTransfer(uint32_t dst, uint32_t src, uint32_t size, uint32_t type, uint32_t reserved,
                   uint32_t value, uint32_t param1, uint32_t param2);
void VxaSPU2DMAIOPToEE(uint32_t eeDst, const void* iopSrc, uint32_t size, int wait);
void VxaSPU2DMASRAMToIOP(void* iopDst, uint32_t spu2Src, uint32_t size, int wait);
void VxaIOPHandleRPCCommand(void* userData, uint32_t type, uint32_t param1, uint32_t param2, uint32_t value);
void _VxaRPCProcessSystemCommand(VxaRPCCmd* cmd);
void _VxaRPCSifIntHandler(void* packet, void* data);
void _VxaRPCUpdateThread(void* arg);

// Asks the EE for the resources a renderer needs (voices and SPU2 memory
// with types 30/31, PCM input channels with 36/37) and sleeps until the EE
// has filled the record; releases them again with type 34 or 40. The
// calling thread sleeps while the EE answers.
void VxaRPCRequestResources(VxaRPCRequestRecord* record, uint32_t requestType);
void VxaRPCReleaseResources(VxaRPCRequestRecord* record, uint32_t releaseType);

extern void* _vxaGRPCDMAWorkArea;
extern int _RPCOpen;
extern uint32_t _vxaCoreFSOverrideInterface[11];

// Routines of the parts the link drives: the SPU2 output and its voices,
// the auto-DMA PCM input, the stream object, the DMA dispatcher and
// scheduler, and the driver's libsd wrappers. A null entry is skipped
// (the libsd wrappers fall back to libsd itself).
struct VxaLinkHooks {
    int (*dmaDispatcherOpen)();
    void (*dmaDispatcherClose)();
    int (*dmaSchedulerInit)();
    void (*dmaSchedulerUninit)();
    int (*sdWrappersInit)();
    int (*sdVoiceTrans)(int16_t channel, uint16_t mode, uint8_t* iop, uint32_t spu2, uint32_t size);
    int (*sdVoiceTransStatus)(int16_t channel, int16_t flag);
    sceSdTransIntrHandler (*sdSetTransIntrHandler)(int channel, sceSdTransIntrHandler func, void* arg);
    void (*outputCreate)(uint32_t voices, uint32_t reverbCores);
    void (*voiceCreate)(uint32_t index, VxaOutputSPU2Status* output);
    void (*outputDestroy)();
    void (*voiceDestroy)(uint32_t index);
    void (*voiceUpdate)(uint32_t index);
    void (*outputUpdate)(uint32_t eeCounter);
    void (*outputSetStatusAddress)(uint32_t eeAddress);
    void (*autoDmaOpen)(uint32_t bytes);
    void (*autoDmaClose)();
    void (*outputSuspend)(uint32_t param1, uint32_t param2);
    void (*outputResume)(uint32_t param1, uint32_t param2);
    // Answers type 57 itself.
    void (*streamStateQuery)(VxaObj* obj, uint32_t eeResult, uint32_t value);
    void (*dmaChannelSuspend)(uint32_t channel);
    void (*dmaChannelResume)(uint32_t channel);
};
extern VxaLinkHooks _vxaLinkHooks;

constexpr uint32_t kVxaMaxVoices = 48;
uint32_t VxaOutputVoiceCount();

void _vxaLinkReset();

}  // namespace iop
