// The VSd layer: libsd's voice transfer, transfer status, block transfer
// and transfer handler, with libsd's calling shape and return codes, but
// carried out through the DMA scheduler so that they share the two DMA
// channels with the driver's own streams and uploads.
#pragma once
#include <cstdint>

#include "iop/libsd.h"
#include "vxa_dma.h"

namespace iop {

enum : int { kVxaVSdIdle = 1, kVxaVSdVoice = 2, kVxaVSdBlock = 3 };
constexpr int kVxaVSdPriority = 3;

struct VxaVSdChannel {
    sceSdTransIntrHandler handler;
    void* argument;
    volatile int state;
    int priority;
    VxaDMARequest request;
};

struct VxaVSdBlockTransInfo {
    VxaDMAStream streams[2];
    VxaDMAPacket packets[2][2];
    uint32_t position;  // IOP address of the last packet queued
    uint32_t start;
    uint32_t size;
    uint32_t step;
    int loop;
    int streamCount;
};

extern VxaVSdChannel _vxaVSdDMAChannel[2];
extern VxaVSdBlockTransInfo _vxaVSdBlockTransInfo[2];

int VxaVSdDMAInitialize();
sceSdTransIntrHandler VxaVSdSetTransIntrHandler(int channel, sceSdTransIntrHandler handler, void* argument);
int VxaVSdVoiceTrans(int16_t channel, uint16_t mode, uint8_t* iop, uint32_t spu2, uint32_t size);
int VxaVSdVoiceTransStatus(int16_t channel, int16_t wait);
int VxaVSdBlockTrans(int16_t channel, uint16_t mode, uint8_t* buffer, uint32_t size);
uint32_t VxaVSdStopTrans(int16_t channel);

// Forgets every state (a fresh IOP).
void _vxaVSdReset();

}  // namespace iop
