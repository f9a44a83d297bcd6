// The DMA dispatcher, its scheduler and the DMA streams. Every transfer
// between IOP memory and SPU2 memory goes through here: one-shot requests
// wait in three priority queues, continuous double-buffered streams give
// one packet per sync-clock tick, and each tick every channel starts a
// chain of packets built by its schedule thread within a byte budget.
#pragma once
#include <cstdint>

#include "vxa_core.h"
#include "vxa_spu2_irq.h"

namespace iop {

constexpr int kVxaDMAChannels = 2;
constexpr uint32_t kVxaDMABudget = 0x18C0;  // bytes per chain, 128 per packet counted
constexpr uint32_t kVxaDMAPacketCost = 128;
constexpr int kVxaDMARing = 8;
constexpr int kVxaSchedulePriority = 12;
constexpr int kVxaScheduleStack = 1024;
constexpr uint32_t kVxaClearBufferSize = 2048;

enum : int { kVxaDirWrite = 1, kVxaDirRead = 2 };  // IOP to SPU2, SPU2 to IOP
enum : int { kVxaReqQueued = 1, kVxaReqStarted = 3, kVxaReqCompleted = 4 };
enum : int { kVxaPktFree = 2, kVxaPktTaken = 1, kVxaPktQueued = 3, kVxaPktTransferring = 4 };
enum : int { kVxaChainIdle = 1, kVxaChainRunning = 3, kVxaChainRefused = 4, kVxaChainStalled = 5 };
enum : uint32_t {
    kVxaChOverrun = 1,
    kVxaChDispatching = 4,
    kVxaChRunning = 8,
    kVxaChSuspended = 0x10,
};

struct VxaDMAChain;

struct VxaDMAPacket {
    int state;
    VxaLink link;  // in its chain
    VxaDMAChain* chain;
    int direction;
    uint32_t source;
    uint32_t destination;
    uint32_t size;
    uint32_t sequence;
    VxaDMAEvent start;  // performed with (channel, packet)
    VxaDMAEvent end;
};

struct VxaDMAChain {
    VxaLink packets;  // oldest first
    int state;
    int channel;
    VxaDMAEvent completion;
};

// One-shot work, owned by its client. Its events are performed with
// (channel, request).
struct VxaDMARequest {
    VxaLink link;
    int state;
    int direction;
    uint32_t source;
    uint32_t destination;
    uint32_t size;
    VxaDMAEvent start;
    VxaDMAEvent completion;
    uint32_t scheduled;
    VxaDMAPacket* packet[kVxaDMAChannels];
    uint32_t sequence;
    uint32_t packetCounter;
};

using VxaDMAChainBuildFn = void (*)(int channel, VxaDMAChain* chain, int position, uint32_t budget,
                                    void* user);

struct VxaDMAChannel {
    VxaDMAChain chains[2];
    VxaDMAChainBuildFn build;
    void* user;
    VxaDMAChain* current;
    VxaDMAChain* next;
    uint32_t budget;
    int scheduleSema;
    int channel;
    int lockSema;
    uint32_t flags;
    VxaThread thread;
    int position;
};

// A synchronized request: asked for packets on every chain build.
struct VxaDMASyncNode {
    VxaDMASyncNode* next;
    VxaDMASyncNode* prev;
    VxaDMAPacket* (*getNext)(int channel, int position, void* user, int* more);
    void* user;
};

enum : int { kVxaStreamRunning = 1, kVxaStreamStopping = 2, kVxaStreamStopped = 3 };

// A continuous transfer between a sequence of IOP buffers and a fixed SPU2
// area. Its completion event is performed with (stream, packet) per packet.
struct VxaDMAStream {
    uint8_t input;  // 1: IOP to SPU2
    volatile int state;
    VxaDMAEvent completion;
    VxaDMASyncNode node;
    VxaDMAPacket* packets;
    uint16_t count;
    uint16_t fill;
    uint16_t dispatch;
    volatile int32_t inFlight;
    uint16_t pending;
    uint32_t supplied;
    uint32_t misses;
    uint32_t reserved;
    int stopThread;
    VxaDMAEventFn savedCompletion;
    int channel;
};

extern VxaDMAChannel _vxaDMADispatcher[kVxaDMAChannels];
extern uint8_t _vxaDMAClearBuffer[kVxaClearBufferSize];

// ---- dispatcher
int VxaDMADispatcherOpen();
void VxaDMADispatcherClose();
void VxaDMADispatcherSetMode(int mode);  // 1 normal, 2 bit-stream
void VxaDMADispatcherSuspend();
void VxaDMADispatcherResume();
void VxaDMAChannelSuspend(int channel);
void VxaDMAChannelResume(int channel);
int VxaDMAChannelIsEnabled(int channel);
void VxaDMADispatcherSetChainBuildCallback(int channel, VxaDMAChainBuildFn callback, void* user);
void _vxaDMAChainContinueDispatch(uint32_t channel, uint32_t chain);
void _vxaDMAChainAddPacket(VxaDMAChain* chain, VxaDMAPacket* packet);
// Takes a packet out of the chain it waits in: its start event (when it has
// one) and its end event run. A packet already transferring is left alone
// (false).
bool _vxaDMAPacketRemove(int channel, VxaDMAPacket* packet);

// ---- scheduler
int VxaDMASchedulerInitialize();
void VxaDMASchedulerUninitialize();
int VxaDMASchedulerAddRequest(VxaDMARequest* request, int priority);
int VxaDMASchedulerAddMultipleRequests(VxaDMARequest* requests, int count, int priority);
int VxaDMASchedulerCancelRequest(VxaDMARequest* request);
void VxaDMASchedulerAddSynchronizedRequest(int channel, VxaDMASyncNode* node);
void VxaDMASchedulerRemoveSynchronizedRequest(VxaDMASyncNode* node);
void _VxaDMASchedulerChainBuild(int channel, VxaDMAChain* chain, int position, uint32_t budget, void* user);
// Prepares a request: nothing scheduled, no events.
void VxaDMARequestInit(VxaDMARequest* request, int direction, uint32_t source, uint32_t destination,
                       uint32_t size);

// ---- streams
void VxaDMAStreamInitialize(VxaDMAStream* stream, int id, uint32_t packetLength, uint32_t oddOffset,
                            int count, VxaDMAPacket* packets);
void VxaDMAStreamStart(VxaDMAStream* stream);
void VxaDMAStreamStop(VxaDMAStream* stream);
void VxaDMAStreamClear(int id);
int VxaDMAStreamSetNextPacketSource(VxaDMAStream* stream, const void* buffer);
int VxaDMAStreamSetNextPacketDestination(VxaDMAStream* stream, void* buffer);
uint32_t _VxaDMAStreamGetSPU2Address(int id);

// Forgets every state (a fresh IOP).
void _vxaDMAReset();

}  // namespace iop
