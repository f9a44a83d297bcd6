// The EE audio core: the 16 code modules it opens and closes, the memory
// functions it shares with the engine, the per-frame update and the block
// alignment.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vxa_object.h"

struct VxMemoryInterface;

namespace ee {

struct VxaCodeModule {
    int (*open)();
    int (*close)();
};
constexpr int kVxaCodeModules = 16;
// In table order: 0 platform, 1 files, 2 free lists, 3 heaps, 4 identifiers,
// 5 lists, 6 parameter types, 7 definitions, 8 objects, 9 interfaces, 10 wave
// definitions, 11 wave dictionaries, 12 wave pool, 13 voice scheduling, 14
// handles, 15 timer. The wave and voice modules install their own routines.
extern VxaCodeModule _codeModules[kVxaCodeModules];
enum : int { kVxaModuleWaveDictionaries = 11, kVxaModuleWavePool = 12 };

// Opens the core: `memory` (or, when null, the engine's own table) becomes
// the engine's memory functions too; with `engineInUse` clear the core brings
// the engine up itself. 1 on success; on failure every module opened is
// closed again.
int _vxaCoreOpen(const VxMemoryInterface* memory, int engineInUse);
void VxaCoreClose();
int VxaCoreIsOpen();
void VxaCoreUpdateStart();
void VxaCoreUpdateFinish();
void VxaCoreUpdate();
int VxaCoreIsUpdating();
uint32_t VxaCoreGetUpdateCount();
int VxaCoreSuspend();
int VxaCoreResume();
// Stores and returns the larger of `alignment` and 16.
uint32_t VxaSetBlockAlign(uint32_t alignment);
uint32_t VxaGetBlockAlign();

// The voice scheduling's pass of each update (installed by its module).
extern void (*_vxaGvoiceSchedulingPass)();

// The five class registrations (output, 2D voice and 3D voice interfaces,
// the listener, the EE wave storage), installed by those classes; an entry
// not installed has nothing to register.
struct VxaClassRegistration {
    int (*registerClass)();
    int (*unregisterClass)();
};
extern VxaClassRegistration _vxaGclassRegistrations[5];
int VxaRegisterClasses();
int VxaUnregisterClasses();

// Copies `table` (or the C library's functions for null) into the engine's
// memory slots, through which the library allocates from then on.
int _vxaSetMemoryInterface(const VxMemoryInterface* table);
void* _vxaRealloc(void* p, size_t size);
void* _vxaCalloc(size_t count, size_t size);

// The library's string operations, through the engine's string interface
// (the C library's until the engine's string module has opened). Names
// compare with case.
size_t _vxaStrLen(const char* s);
int _vxaStrCmp(const char* a, const char* b);
char* _vxaStrUpr(char* s);
int _vxaSprintf(char* buffer, const char* format, ...);

// The parameter-type module with the EE's table: the real type's range is
// the positive normal floats, and `vxaPARAMTYPE_BLOCK92` is added.
inline constexpr VxaUUID vxaPARAMTYPE_BLOCK92{
    0x9a3c51e7, 0x2b64, 0x4d0f, {0x8e, 0x21, 0x6f, 0x37, 0xc4, 0x90, 0x5d, 0xa2}};
int _vxaParamTypeOpenModule();
int _vxaParamTypeCloseModule();

}  // namespace ee
