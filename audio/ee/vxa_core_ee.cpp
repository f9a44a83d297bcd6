// The EE audio core.
#include "vxa_core_ee.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plcore/vxengine.h"
#include "plcore/vxstream.h"
#include "vxa_globals.h"
#include "vxa_listener_ee.h"
#include "vxa_os_ee.h"
#include "vxa_soundvoice_ee.h"
#include "vxa_voicesched_ee.h"
#include "vxa_wave_ee.h"
#include "vxa_wavedict_ee.h"

namespace ee {

namespace {

// One record shared by open, update and close. open becomes 1 only after every module has opened
// and goes back to 0 once the last has closed, while updating is 1 between VxaCoreUpdateStart and
// VxaCoreUpdateFinish. A nonzero engineInUse means the engine is already running for someone else,
// so the platform entry neither starts nor stops it.
struct CoreState {
    int open;
    int closing;
    const VxMemoryInterface* memory;
    uint32_t updateCount;
    int updating;
    int engineInUse;
    uint32_t blockAlign;
};
CoreState core{};

// The library allocates through the engine's slots.
void* EngineMalloc(size_t size) { return ::ourGlobals.memoryInterface.malloc(size); }
void EngineFree(void* p) { ::ourGlobals.memoryInterface.free(p); }
void* EngineRealloc(void* p, size_t size) { return ::ourGlobals.memoryInterface.realloc(p, size); }
void* EngineCalloc(size_t n, size_t size) { return ::ourGlobals.memoryInterface.calloc(n, size); }

// A calloc built on the malloc slot, used when no table is given. The division catches a product
// that would wrap: with a 32-bit size_t and size 16, any n above 0x0FFFFFFF returns null. The test
// on size keeps a zero size from dividing by zero.
void* ZeroedThroughSlot0(size_t n, size_t size) {
    if (size && n > SIZE_MAX / size) return nullptr;
    void* p = ::ourGlobals.memoryInterface.malloc(n * size);
    if (p) memset(p, 0, n * size);
    return p;
}

// Each failure undoes the steps that had succeeded, because _vxaCoreOpen does not call close on an
// entry whose open returned 0.
int _VxaCoreOpenPlatform() {
    if (core.engineInUse) return 1;
    if (!VxEngineInit(core.memory, 0, 1024)) return 0;
    VxInt32 openParameters = 1;
    if (!VxEngineOpen(&openParameters)) {
        VxEngineTerm();
        return 0;
    }
    if (!VxEngineStart()) {
        VxEngineClose();
        VxEngineTerm();
        return 0;
    }
    return 1;
}

// Leaves a shared engine untouched, matching the early return in _VxaCoreOpenPlatform.
int _VxaCoreClosePlatform() {
    if (core.engineInUse) return 1;
    VxEngineStop();
    VxEngineClose();
    VxEngineTerm();
    return 1;
}

int _vxaFileModuleOpen() { return 1; }
int _vxaFileModuleClose() { return 1; }
int TimerOpen() { return _vxaTimerModuleOpen(); }
int TimerClose() {
    _vxaTimerModuleClose();
    return 1;
}

// Runs after each module's open but acts only for entry 0: the allocator goes in once the platform
// is up and before entry 1 opens. A null table given to _vxaCoreOpen is replaced here by the
// operating system layer's.
int _VxaCoreOpenModuleCallback(int index) {
    if (index != 0) return 1;
    if (!core.memory) core.memory = VxOsGetMemoryInterface();
    return _vxaSetMemoryInterface(core.memory) == 1;
}
void _VxaCoreCloseModuleCallback(int) {}

VxaParamType block92Record;
uint8_t block92Storage[16];

}  // namespace

// The position in this table is the opening order. Entry 0 has to stay the platform, since the
// install callback tests for index 0, and kOrder in VxaCoreClose refers to these positions, so
// moving or adding an entry means changing both.
VxaCodeModule _codeModules[kVxaCodeModules] = {
    {&_VxaCoreOpenPlatform, &_VxaCoreClosePlatform},
    {&_vxaFileModuleOpen, &_vxaFileModuleClose},
    {&_vxaFreeListModuleOpen, &_vxaFreeListModuleClose},
    {&_vxaHeapModuleOpen, &_vxaHeapModuleClose},
    {&_vxaUniqueIDModuleOpen, &_vxaUniqueIDModuleClose},
    {&_vxaLListModuleOpen, &_vxaLListModuleClose},
    {&_vxaParamTypeOpenModule, &_vxaParamTypeCloseModule},
    {&_vxaObjDefOpenModule, &_vxaObjDefCloseModule},
    {&_vxaObjOpenModule, &_vxaObjCloseModule},
    {&_vxaObjInterfaceOpenModule, &_vxaObjInterfaceCloseModule},
    {&_vxaWaveDefModuleOpen, &_vxaWaveDefModuleClose},
    {&_vxaWaveDictModuleOpen, &_vxaWaveDictModuleClose},
    {&_vxaWaveModuleOpen, &_vxaWaveModuleClose},
    {&_vxaVoiceSchedModuleOpen, &_vxaVoiceSchedModuleClose},
    {&_vxaObjHandleOpenModule, &_vxaObjHandleCloseModule},
    {&TimerOpen, &TimerClose},
};

void (*_vxaGvoiceSchedulingPass)() = nullptr;
// RunRegistrations takes any result but 1 as failure, which is why the listener's unregister is
// wrapped to return 1.
VxaClassRegistration _vxaGclassRegistrations[5] = {
    {&VxaOutputInterfaceRegister, &VxaOutputInterfaceUnregister},
    {&VxaVoice2DInterfaceRegister, &VxaVoice2DInterfaceUnregister},
    {&VxaVoice3DInterfaceRegister, &VxaVoice3DInterfaceUnregister},
    {&VxaListenerRegisterUsingInterface,
     [] {
         VxaListenerUnregister();
         return 1;
     }},
    {&_vxaEEWaveStorageRegister, &_vxaEEWaveStorageUnregister}};

int _vxaSetMemoryInterface(const VxMemoryInterface* table) {
    VxMemoryInterface& slots = ::ourGlobals.memoryInterface;
    if (table) {
        const VxMemoryInterface copy = *table;  // the table may be the slots themselves
        slots = copy;
    } else {
        slots = VxMemoryInterface{&std::malloc, &std::free, &std::realloc, &ZeroedThroughSlot0};
    }
    // The wrappers look up the slots at every call, so installing another table later takes effect
    // without refilling this record. A block must still be freed under the table that allocated
    // it.
    ourGlobals.memory = VxaMemoryFuncs{&EngineMalloc, &EngineFree, &EngineRealloc, &EngineCalloc};
    return 1;
}

void* _vxaRealloc(void* p, size_t size) { return ::ourGlobals.memoryInterface.realloc(p, size); }
void* _vxaCalloc(size_t count, size_t size) { return ::ourGlobals.memoryInterface.calloc(count, size); }

// Before the engine's string module has opened its slots are empty; the C
// library stands in.
size_t _vxaStrLen(const char* s) {
    const VxStringInterface& e = ::ourGlobals.stringInterface;
    return e.strlen ? e.strlen(s) : strlen(s);
}
int _vxaStrCmp(const char* a, const char* b) {
    const VxStringInterface& e = ::ourGlobals.stringInterface;
    return e.strcmp ? e.strcmp(a, b) : strcmp(a, b);
}
char* _vxaStrUpr(char* s) {
    const VxStringInterface& e = ::ourGlobals.stringInterface;
    if (e.strupr) return e.strupr(s);
    for (char* p = s; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
    return s;
}
int _vxaSprintf(char* buffer, const char* format, ...) {
    const VxStringInterface& e = ::ourGlobals.stringInterface;
    va_list args;
    va_start(args, format);
    const int n = e.vsprintf ? e.vsprintf(buffer, format, args) : vsprintf(buffer, format, args);
    va_end(args);
    return n;
}

// Raises small values to 16 but does no other rounding: 0 gives 16, 24 stays 24 and 64 stays 64.
// The value actually stored is returned.
uint32_t VxaSetBlockAlign(uint32_t alignment) {
    core.blockAlign = alignment < 16 ? 16 : alignment;
    return core.blockAlign;
}
uint32_t VxaGetBlockAlign() { return core.blockAlign; }

int _vxaCoreOpen(const VxMemoryInterface* memory, int engineInUse) {
    VxaSetBlockAlign(16);
    core.memory = memory;
    core.engineInUse = engineInUse;
    int opened = 0;  // entries whose open succeeded
    bool ok = true;
    for (; opened < kVxaCodeModules; ++opened) {
        if (!_codeModules[opened].open()) {
            ok = false;
            break;
        }
        if (!_VxaCoreOpenModuleCallback(opened)) {
            ++opened;  // opened, though its install failed
            ok = false;
            break;
        }
    }
    if (ok) {
        core.updating = 0;
        core.updateCount = 0;
        core.open = 1;
        return 1;
    }
    // Closes just what was opened, newest first. If entry 3 fails to open, opened is 3 and entries
    // 2, 1 and 0 are closed; if the install after entry 0 fails, opened was raised to 1 and the
    // platform is still closed.
    while (opened-- > 0) {
        _codeModules[opened].close();
        _VxaCoreCloseModuleCallback(opened);
    }
    return 0;
}

void VxaCoreClose() {
    core.closing = 1;
    // An update that was started but not finished is completed now, while the object modules it
    // works through are still open.
    if (core.updating == 1) VxaCoreUpdateFinish();
    // The wave dictionaries close before the wave pool, so that they can
    // still give their waves back to it.
    static const int kOrder[kVxaCodeModules] = {15, 14, 13, 11, 12, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    // Close results are ignored, so one failing module does not keep the rest from closing.
    for (int i : kOrder) {
        _codeModules[i].close();
        _VxaCoreCloseModuleCallback(i);
    }
    core.open = 0;
    core.closing = 0;
}

int VxaCoreIsOpen() { return core.open; }
int VxaCoreIsUpdating() { return core.updating; }
uint32_t VxaCoreGetUpdateCount() { return core.updateCount; }

// Needs a matching VxaCoreUpdateFinish. The scheduling pass runs after the top-level object has
// started executing, and is skipped while its pointer is null.
void VxaCoreUpdateStart() {
    core.updating = 1;
    if (VxaObj* top = VxaObjGetTopLevelObject()) VxaObjStartExecute(top, 0);
    if (_vxaGvoiceSchedulingPass) _vxaGvoiceSchedulingPass();
}

void VxaCoreUpdateFinish() {
    if (VxaObj* top = VxaObjGetTopLevelObject()) VxaObjFinishExecute(top, 0);
    core.updating = 0;
    // Counts finished updates, so the number is unchanged between start and finish, and it
    // advances even without a top-level object. It wraps to 0 after 0xFFFFFFFF.
    ++core.updateCount;
}

void VxaCoreUpdate() {
    VxaCoreUpdateStart();
    VxaCoreUpdateFinish();
}

int VxaCoreSuspend() { return VxaOsCoreSuspend(); }
int VxaCoreResume() { return VxaOsCoreResume(); }

namespace {

// Both directions walk the table from the front and stop at the first failure, leaving earlier
// entries as they are: if the third fails, the first two have already taken effect. A null routine
// counts as success.
int RunRegistrations(bool undo) {
    for (const VxaClassRegistration& r : _vxaGclassRegistrations) {
        int (*routine)() = undo ? r.unregisterClass : r.registerClass;
        if (routine && routine() != 1) return 0;
    }
    return 1;
}

}  // namespace

int VxaRegisterClasses() { return RunRegistrations(false); }
int VxaUnregisterClasses() { return RunRegistrations(true); }

// The range of vxaPARAMTYPE_REAL: {smallest positive normal, largest float}.
const uint32_t _rangeReal[2] = {0x00800000, 0x7F7FFFFF};

// This side's built-in types on top of the shared ones: the real range and
// the 92-byte block.
int _VxaParamTypeSetupAtomics() {
    if (VxaParamType* real = _vxaSymbolTableFindParamTypeByUUID(&vxaPARAMTYPE_REAL)) {
        // The entries are float bit patterns, so they are copied as bytes; a numeric conversion
        // would store 8388608.0 in place of about 1.18e-38.
        if (real->min) memcpy(real->min, &_rangeReal[0], 4);
        if (real->max) memcpy(real->max, &_rangeReal[1], 4);
    }
    static const VxaParamTypeDef kBlock92{
        "vxaPARAMTYPE_BLOCK92", kVxaTypeAggregate, 92, nullptr, &vxaPARAMTYPE_BLOCK92, &vxaPARAMTYPE_POINTER,
        &block92Record,         block92Storage};
    return _vxaParamTypeCreateByTypeDefs(&kBlock92, 1) ? 1 : 0;
}

// The shared types have to be opened first, because the setup looks up the real type among them;
// if that open fails, the setup is not run.
int _vxaParamTypeOpenModule() { return _vxaParamTypeModuleOpen() && _VxaParamTypeSetupAtomics() ? 1 : 0; }

int _vxaParamTypeCloseModule() { return _vxaParamTypeModuleClose(); }

}  // namespace ee
