// VXA's audio core: the operating-system layer, the timer, the engine
// lifecycle routines, the code modules, the update thread that drives the
// object tree and the queue of object creations and releases asked for by
// the EE.
#pragma once
#include <cstdint>

#include "vxa_globals.h"
#include "vxa_object.h"

namespace iop {

constexpr const char* kVxaModuleName = "vexil_audio_spu2";

struct VxaModuleInfo {
    const char* name;
    uint32_t version;
};
extern const VxaModuleInfo Module;

// ---- operating-system layer
int* VxaSemaphoreCreate(int* id, int initial, int maximum);
void VxaSemaphoreDelete(int id);
int VxaSemaphoreTake(int id);     // PollSema, then WaitSema when the count is zero
int VxaSemaphoreRelease(int id);  // SignalSema

struct VxaThread {
    int id;
    void (*routine)(void* argument);
    void* argument;
};
VxaThread* _VxaThreadCreate(VxaThread* thread, void (*routine)(void*), int priority, int stackSize);
VxaThread* _VxaThreadStart(VxaThread* thread, void* argument);
void VxaThreadTerminate(VxaThread* thread);
// Waits (at most 100 ms) until the thread has left its routine.
void _VxaThreadWaitExit(const VxaThread* thread);

void _vxaLockedCountCreate(volatile int32_t* count, int32_t value);
int32_t _vxaLockedCountCompare(volatile int32_t* count, int32_t value);  // count - value

void VxaOsCoreSuspend();
void VxaOsCoreResume();

// ---- timer (system clock ticks)
int _vxaTimerModuleOpen();
int _vxaTimerModuleClose();
void VxaTimerStart();
uint32_t VxaTimerStop();
uint32_t VxaTimerGetValue();
extern uint32_t _vxaPS2IOPCyclesPerSec;

// ---- engine lifecycle
int VxEngineInit(const VxaMemoryFuncs* memFuncs);
int VxEngineOpen();
int VxEngineStart();
int VxEngineStop();
int VxEngineClose();
int VxEngineTerm();

// ---- code modules
struct VxaCodeModule {
    int (*open)();
    int (*close)();
};
int _VxaCoreOpenCodeModules(const VxaCodeModule* table, int count, int (*openCallback)(int index),
                            int (*closeCallback)(int index));
int _VxaCoreOpenPlatform();
int _VxaCoreClosePlatform();
int _vxaFileModuleOpen();
int _vxaFileModuleClose();

// ---- the core
int _vxaCoreOpen(const VxaMemoryFuncs* memFuncs, int usingGlobals);
void VxaCoreClose();
int VxaCoreIsOpen();
void VxaCoreUpdateStart();
void VxaCoreUpdateFinish();
void VxaCoreSuspend();
void VxaCoreResume();
uint32_t VxaSetBlockAlign(uint32_t n);

extern int _vxaGcoreOpen;
extern int _vxaGcoreClosing;
extern uint32_t _vxaGblockAlign;
uint32_t VxaCoreTickTime();  // finished updates

// Routines of the parts that plug into the core: the file back end, the
// object definitions of the stream pipeline and the renderers, the SPU2
// access interrupt, the DMA dispatcher and the stream object. A null entry
// is skipped (and counts as success).
struct VxaCoreHooks {
    int (*installFileSystem)(int mode);
    void (*uninstallFileSystem)();
    int (*fsystemOpen)();
    void (*fsystemClose)();
    // In registration order: stream node interface, stream source, stream
    // fan-out, stream renderer interface, stream interface, SPU2 IOP stream,
    // SPU2 VAG, PCM and AC3 renderers.
    int (*registerDefinitions[9])();
    void (*spu2IntrSuspend)();
    void (*spu2IntrResume)();
    void (*dmaDispatcherSuspend)();
    void (*dmaDispatcherResume)();
    // Once the core is suspended: quiets the output's voices for whoever has
    // the sound processor meanwhile (the output's resume gives them back).
    void (*outputHoldVoices)();
    // Stores the EE's state-block address in a new SPU2 IOP stream object.
    void (*setStreamEEAddress)(VxaObj* obj, uint32_t eeAddress);
};
extern VxaCoreHooks _vxaCoreHooks;

// ---- the IOP core and its update thread
int _vxaCoreIOPOpen();
void _vxaCoreIOPClose();
void _vxaCoreIOPUpdateThreadFunc(void* arg);

extern int _vxaCoreIOPUpdate;
extern int _vxaCoreIOPSema;
extern int _updateThreadSema;
extern int _vxaCoreFSOverriden;
constexpr int kVxaUpdatePriority = 115;
constexpr int kVxaUpdateStack = 0x4000;
constexpr int kVxaUpdatePeriodUsec = 16700;
constexpr uint32_t kVxaDiscFiles = 48;
constexpr uint32_t kVxaDiscTableBytes = kVxaDiscFiles * (64 + 2048);

// ---- object actions asked for by the EE
enum : uint32_t { kVxaActionCreate = 1, kVxaActionRelease = 2 };

struct VxaObjectAction;
struct VxaActionCompletion {
    void (*routine)(VxaObjectAction* node, int result, void* argument);
    void* argument;
};

struct VxaObjCreateRequest {
    const VxaUUID* definition;
    VxaObjHandle* parent;
    void* params;
    const VxaUUID* interfaceId;
    VxaObjHandleOptions* options;
};

struct VxaObjectAction {
    VxaLink link;
    uint32_t action;
    VxaObjCreateRequest* request;
    VxaActionCompletion* completion;
    VxaObjHandle** result;
};

struct VxaSharedQueue {
    VxaLink head;
    int sema;
};
extern VxaSharedQueue _vxaObjectActionQueue;

// A deferred answer: the argument list of VxaRPCTransfer (type 0: none).
struct VxaDeferredAnswer {
    uint32_t dst, src, size, type, reserved, callback, param1, param2;
};
static_assert(sizeof(VxaDeferredAnswer) == 32);

// The single record of the EE's object requests.
struct VxaRPCCoreLocals {
    int lock;
    VxaObjectAction node;
    VxaActionCompletion completion;
    VxaDeferredAnswer answer;
    VxaObjCreateRequest request;
    VxaObjHandle* handle;
};
extern VxaRPCCoreLocals _RPCCoreLocals;

void VxaSharedQueueAdd(VxaSharedQueue* queue, VxaObjectAction* node);
void VxaObjectActionQueueService();
void VxaIOPObjectCreate(VxaRPCCoreLocals* request, VxaObjHandle** slot, const VxaUUID* definition,
                        VxaObjHandle* parent, void* params, const VxaUUID* interfaceId,
                        VxaObjHandleOptions* options, const VxaDeferredAnswer* deferredAnswer);
// Queues the release of `handle`; the answer goes when it is done.
void VxaIOPObjectRelease(VxaRPCCoreLocals* request, VxaObjHandle* handle,
                         const VxaDeferredAnswer* deferredAnswer);
void _vxaIOPObjectActionCallback(VxaObjectAction* node, int result, void* request);

// A core suspend asked for while the update thread holds the update: that
// thread suspends the core when it lets go of it (keeping the update until
// the resume), then sends `answer`.
void _vxaCoreDeferSuspend(const VxaDeferredAnswer& answer);

// ---- the module entry: argc < 0 unloads
int VxaModuleStart(int argc, char** argv);

// Forgets every state of the module (a fresh IOP).
void _vxaCoreReset();

}  // namespace iop
