// The IOP's side of the command link between the two halves of the audio
// library (the packet and its types: vxa_link_protocol.h). Types 1-16 are
// system exchanges handled here; types 17-65 go to the application handler.
#pragma once
#include <cstddef>
#include <cstdint>

#include "iop/libsd.h"
#include "iop/sif.h"
#include "vxa_core.h"
#include "vxa_link_protocol.h"
#include "vxa_voice_block.h"

namespace iop {

using namespace vxa;

constexpr uint32_t kVxaRing = 128;
constexpr int kVxaLinkPriority = 114;
constexpr int kVxaLinkStack = 2048;

constexpr uint32_t kVxaAvailableIopMemory = 0x100000;

extern VxaOutputSPU2Status Output;

using VxaRPCHandler = void (*)(void* userData, uint32_t type, uint32_t param1, uint32_t param2,
                               uint32_t callback);

int VxaRPCOpen(VxaRPCHandler handler, void* userData, int priority);
void VxaRPCClose();
int VxaRPCTransfer(uint32_t dst, uint32_t src, uint32_t size, uint32_t type, uint32_t reserved,
                   uint32_t callback, uint32_t param1, uint32_t param2);
void VxaSPU2DMAIOPToEE(uint32_t eeDst, const void* iopSrc, uint32_t size, int wait);
void VxaSPU2DMASRAMToIOP(void* iopDst, uint32_t spu2Src, uint32_t size, int wait);
void VxaIOPHandleRPCCommand(void* userData, uint32_t type, uint32_t param1, uint32_t param2,
                            uint32_t callback);
void _VxaRPCProcessSystemCommand(VxaRPCPacket* cmd);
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
extern uint32_t _vxaCoreFSOverrideInterface[kVxaFsOverrideWords];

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
    void (*streamStateQuery)(VxaObj* obj, uint32_t eeResult, uint32_t callback);
    void (*dmaChannelSuspend)(uint32_t channel);
    void (*dmaChannelResume)(uint32_t channel);
};
extern VxaLinkHooks _vxaLinkHooks;

constexpr uint32_t kVxaMaxVoices = 48;
uint32_t VxaOutputVoiceCount();

void _vxaLinkReset();

}  // namespace iop
