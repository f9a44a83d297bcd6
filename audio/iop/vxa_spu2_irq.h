// SPU2 interrupts, the sync clock and the interrupt threads. The SPU2
// raises its access interrupt when a core touches its IRQ address; pointed
// round a small table of addresses inside core 0's output area, that gives
// an interrupt every 256 samples (128 in bit-stream mode): the sync clock,
// which runs the timed events registered with it. Interrupt handlers only
// record their arguments and wake a high-priority thread; the work runs on
// those threads, which a shared event flag holds while the core is
// suspended.
#pragma once
#include <cstdint>

#include "vxa_core.h"

namespace iop {

// Interrupts disabled for the life of the object.
class VxaIntrLock {
public:
    VxaIntrLock();
    ~VxaIntrLock();
    VxaIntrLock(const VxaIntrLock&) = delete;
    VxaIntrLock& operator=(const VxaIntrLock&) = delete;

private:
    int state_ = 0;
};

constexpr int kVxaIRQPriority = 9;
constexpr int kVxaIRQStack = 16384;

struct VxaSPU2IRQThread {
    VxaThread thread;
    volatile uint32_t value1;  // first value recorded by the handler
    volatile uint32_t value2;
    void (*work)(uint32_t value1, uint32_t value2);
    int threadId;
    volatile int running;
};

// An event record: what to do when something happens.
struct VxaDMAEvent;
using VxaDMAEventFn = void (*)(uintptr_t a, uintptr_t b, void* argument, VxaDMAEvent* event);
enum : int { kVxaEventNone = 1, kVxaEventCall = 2, kVxaEventSignal = 3, kVxaEventWake = 4 };
struct VxaDMAEvent {
    int kind;
    VxaDMAEventFn function;
    void* argument;
    int id;  // the semaphore (kVxaEventSignal) or thread (kVxaEventWake)
};
void _vxaDMAEventProcess(VxaDMAEvent* event, uintptr_t a, uintptr_t b);

// A timed event of the sync clock. Mask 256 runs on every tick, once per
// DMA channel the table entry names; any other mask is a pattern over the
// 8 phases of the clock (170 runs on every second tick).
constexpr uint32_t kVxaEveryTick = 256;
struct VxaSPU2SyncClockEvent {
    VxaSPU2SyncClockEvent* next;
    VxaSPU2SyncClockEvent* prev;
    uint32_t mask;
    VxaDMAEvent event;
};

struct VxaSPU2IRQEntry {
    uint32_t address;  // SPU2 address watched
    uint8_t tick;      // advances the phase and runs the periodic events
    uint8_t channels;  // bit n: tick DMA channel n
};

struct VxaSPU2SyncClock {
    VxaSPU2SyncClockEvent events;  // circular list head
    uint16_t phase;
    int8_t position;
    int8_t count;
    const VxaSPU2IRQEntry* table;
};

extern const VxaSPU2IRQEntry normalInts[2];
extern const VxaSPU2IRQEntry bitstreamInts[4];
extern VxaSPU2SyncClock _vxaSPU2SyncClock[2];
extern VxaSPU2IRQThread _vxaSPU2AccessIRQThread;
extern VxaSPU2IRQThread _vxaSPU2TransferIRQThread[2];
extern uint32_t _directAccessIRQTick;
extern uint32_t _clockAccessIRQTick;

int _vxaSPU2IRQThreadCreate(VxaSPU2IRQThread* t, void (*work)(uint32_t, uint32_t), int priority);
void _vxaSPU2IRQThreadDestroy(VxaSPU2IRQThread* t);
void _vxaSPU2IRQThreadSuspendAll();
void _vxaSPU2IRQThreadResumeAll();
bool _vxaSPU2IRQThreadsHeld();

int _vxaSPU2TransferIRQOpen(int channel);
void _vxaSPU2TransferIRQClose(int channel);
void VxaSPU2TransferIRQSuspend(int channel);
void VxaSPU2TransferIRQResume(int channel);
int _VxaSPU2TransferIRQWakeThread(int channel, void* argument);

int _vxaSPU2AccessIRQOpen();
void _vxaSPU2AccessIRQClose();
void VxaSPU2AccessIRQSuspend();
void VxaSPU2AccessIRQResume();
int _VxaSPU2AccessIRQWakeThread(int coreBits, void* argument);

void VxaSPU2SyncClockInitialize(int core, const VxaSPU2IRQEntry* table, int count);
void VxaSPU2SyncClockUninitialize(int core);
// Switches the table of an initialised clock, restarting it at its first
// entry; its events stay registered.
void VxaSPU2SyncClockSetTable(int core, const VxaSPU2IRQEntry* table, int count);
void VxaSPU2SyncClockAddEvent(int core, VxaSPU2SyncClockEvent* event);
void VxaSPU2SyncClockRemoveEvent(VxaSPU2SyncClockEvent* event);
void _VxaSPU2SyncClockHandler(int core, VxaSPU2SyncClock* clock);

// Forgets every state (a fresh IOP).
void _vxaSPU2IRQReset();

}  // namespace iop
