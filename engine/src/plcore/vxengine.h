// Engine lifecycle and the global record.
#pragma once

#include "plcore/vxerror.h"
#include "plcore/vxmemory.h"
#include "plcore/vxplugin.h"
#include "plcore/vxstream.h"
#include "plcore/vxtypes.h"
#include "plcore/vxdevicerecord.h"
#include "base/align.h"

struct VxCamera;
struct VpWorld;

enum VxEngineState : VxInt32 {
    vxENGINESTATENAENGINESTATE = 0,
    vxENGINESTATEINITED = 1,
    vxENGINESTATEOPENED = 2,
    vxENGINESTATESTARTED = 3,
};

// Core module ids.
constexpr VxUInt32 vxID_VECTORMODULE = 0x401;
constexpr VxUInt32 vxID_MATRIXMODULE = 0x402;
constexpr VxUInt32 vxID_FRAMEMODULE = 0x403;
constexpr VxUInt32 vxID_STREAMMODULE = 0x404;
constexpr VxUInt32 vxID_CAMERAMODULE = 0x405;
constexpr VxUInt32 vxID_IMAGEMODULE = 0x406;
constexpr VxUInt32 vxID_RASTERMODULE = 0x407;
constexpr VxUInt32 vxID_TEXTUREMODULE = 0x408;
constexpr VxUInt32 vxID_PIPEMODULE = 0x409;
constexpr VxUInt32 vxID_IMMEDIATEMODULE = 0x40A;
constexpr VxUInt32 vxID_RESOURCESMODULE = 0x40B;
constexpr VxUInt32 vxID_DEVICEMODULE = 0x40C;
constexpr VxUInt32 vxID_COLORMODULE = 0x40D;
constexpr VxUInt32 vxID_ERRORMODULE = 0x40F;

constexpr VxUInt32 vxLIBRARYVERSION = 0x35000;
constexpr VxUInt32 vxLIBRARYBUILD = 0xFFFF;
constexpr VxInt32 vxENGINEGLOBALSSIZE = 16384;

// Init flag bit 0: free lists bypassed (plain allocations per entry).
constexpr VxUInt32 vxENGINEINITFREELISTS_BYPASS = 0x1;

typedef void *(*VxFreeListEntryAllocFunction)(VxFreeList *list);
typedef VxFreeList *(*VxFreeListEntryFreeFunction)(VxFreeList *list, void *entry);

// Module open and close: (global record, block offset, block size).
typedef void *(*VxModuleOpenFunction)(void *globals, VxInt32 offset, VxInt32 size);
typedef void *(*VxModuleCloseFunction)(void *globals, VxInt32 offset, VxInt32 size);

// The fixed part of the global record; module blocks follow it.
struct VxEngineGlobalsFixed {
    VxCamera *currentCamera;
    VpWorld *currentWorld;
    VxUInt16 renderFrame;
    VxUInt16 lightFrame;
    VxDevice device;
    VxStandardFunctionTable standardFunctions;
    VxLLLink dirtyFrames;
    VxFileInterface fileInterface;
    VxStringInterface stringInterface;
    VxMemoryInterface memoryInterface;
    VxFreeListEntryAllocFunction freeListEntryAlloc;
    VxFreeListEntryFreeFunction freeListEntryFree;
    VxInt32 state;
    VxInt32 resourceArenaSize;
};

struct alignas(16) VxEngineGlobals : VxEngineGlobalsFixed {
    VxUInt8 moduleBlocks[vxENGINEGLOBALSSIZE - AlignUp(sizeof(VxEngineGlobalsFixed), 16)];
};
static_assert(sizeof(VxEngineGlobals) == vxENGINEGLOBALSSIZE);

extern VxEngineGlobals ourGlobals;

// Address of a module block inside the global record.
inline void *_vxEngineBlock(void *globals, VxInt32 offset)
{
    return static_cast<VxUInt8 *>(globals) + offset;
}
template <typename T>
inline T *_vxEngineBlockAs(VxInt32 offset)
{
    return reinterpret_cast<T *>(reinterpret_cast<VxUInt8 *>(&ourGlobals) + offset);
}

VxBool VxEngineInit(const VxMemoryInterface *memoryInterface, VxUInt32 initFlags,
                    VxInt32 resourceArenaSize);
VxBool VxEngineOpen(void *openParameters);
VxBool VxEngineStart();
VxBool VxEngineStop();
VxBool VxEngineClose();
VxBool VxEngineTerm();
VxInt32 VxEngineRegisterPlugin(VxInt32 size, VxUInt32 pluginId, VxModuleOpenFunction open,
                               VxModuleCloseFunction close);
VxInt32 VxEngineGetPluginOffset(VxUInt32 pluginId);
VxUInt32 VxEngineGetVersion();
VxInt32 _vxEngineGetOpenCount();
VxBool _vxEngineRegisterCoreModules();
