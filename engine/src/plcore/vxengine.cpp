#include "plcore/vxengine.h"

#include <cstring>

#include "plcore/vxmatrix.h"
#include "plcore/vxresource.h"
#include "vxdevice.h"
#include "vxcoremodules.h"
#include "vximage.h"

VxEngineGlobals ourGlobals;

namespace {

VxPluginRegistry engineRegistry =
    VxPluginRegistryInit(sizeof(VxEngineGlobalsFixed), vxENGINEGLOBALSSIZE);
VxInt32 engineOpenCount = 0;
VxInt32 colorModuleOpens = 0;
// Whether the engine modules are open: a stop that the device refused has
// already closed them, and a second stop must not close them again.
bool modulesOpen = false;

struct CoreModule {
    VxUInt32 id;
    VxInt32 size;
    VxModuleOpenFunction open;
    VxModuleCloseFunction close;
};

const CoreModule coreModules[] = {
    {vxID_ERRORMODULE, sizeof(VxError), _vxErrorModuleOpen, _vxErrorModuleClose},
    {vxID_VECTORMODULE, sizeof(_VxVectorModuleBlock), _vxVectorModuleOpen, _vxVectorModuleClose},
    {vxID_COLORMODULE, 0, _vxColorModuleOpen, _vxColorModuleClose},
    {vxID_MATRIXMODULE, sizeof(_VxMatrixModuleBlock), _vxMatrixModuleOpen, _vxMatrixModuleClose},
    {vxID_FRAMEMODULE, vxFRAMEMODULEBLOCKSIZE, _vxFrameModuleOpen, _vxFrameModuleClose},
    {vxID_STREAMMODULE, sizeof(void *), _vxStreamModuleOpen, _vxStreamModuleClose},
    {vxID_CAMERAMODULE, vxCAMERAMODULEBLOCKSIZE, _vxCameraModuleOpen, _vxCameraModuleClose},
    {vxID_IMAGEMODULE, vxIMAGEMODULEBLOCKSIZE, _vxImageModuleOpen, _vxImageModuleClose},
    {vxID_RASTERMODULE, vxRASTERMODULEBLOCKSIZE, _vxRasterModuleOpen, _vxRasterModuleClose},
    {vxID_TEXTUREMODULE, vxTEXTUREMODULEBLOCKSIZE, _vxTextureModuleOpen, _vxTextureModuleClose},
    {vxID_PIPEMODULE, vxPIPELINEMODULEBLOCKSIZE, _vxPipelineModuleOpen, _vxPipelineModuleClose},
    {vxID_IMMEDIATEMODULE, vxIM3DMODULEBLOCKSIZE, _vxIm3DModuleOpen, _vxIm3DModuleClose},
    {vxID_RESOURCESMODULE, sizeof(_VxResourcesModuleBlock), _vxResourcesModuleOpen,
     _vxResourcesModuleClose},
};

} // namespace

void *_vxColorModuleOpen(void *globals, VxInt32, VxInt32)
{
    colorModuleOpens++;
    return globals;
}

void *_vxColorModuleClose(void *globals, VxInt32, VxInt32)
{
    colorModuleOpens--;
    return globals;
}

VxInt32 VxEngineRegisterPlugin(VxInt32 size, VxUInt32 pluginId, VxModuleOpenFunction open,
                               VxModuleCloseFunction close)
{
    // A module is a plugin of the engine registry: its open function is the
    // constructor, its close function the destructor.
    return VxPluginRegistryAddPlugin(&engineRegistry, size, pluginId, open, close, nullptr);
}

VxInt32 VxEngineGetPluginOffset(VxUInt32 pluginId)
{
    return VxPluginRegistryGetPluginOffset(&engineRegistry, pluginId);
}

VxUInt32 VxEngineGetVersion() { return vxLIBRARYVERSION; }

VxInt32 _vxEngineGetOpenCount() { return engineOpenCount; }

VxBool _vxEngineRegisterCoreModules()
{
    VxBool ok = 1;
    for (const CoreModule &m : coreModules) {
        if (VxEngineRegisterPlugin(m.size, m.id, m.open, m.close) < 0) {
            ok = 0;
        }
    }
    return ok;
}

VxBool VxEngineInit(const VxMemoryInterface *memoryInterface, VxUInt32 initFlags,
                    VxInt32 resourceArenaSize)
{
    if (ourGlobals.state != vxENGINESTATENAENGINESTATE) {
        return 0;
    }
    if (initFlags & vxENGINEINITFREELISTS_BYPASS) {
        ourGlobals.freeListEntryAlloc = _vxFreeListMallocAlloc;
        ourGlobals.freeListEntryFree = _vxFreeListMallocFree;
        _vxFreeListSetPreallocation(0);
    } else {
        ourGlobals.freeListEntryAlloc = VxFreeListAlloc;
        ourGlobals.freeListEntryFree = VxFreeListFree;
        _vxFreeListSetPreallocation(1);
    }
    ourGlobals.resourceArenaSize = resourceArenaSize;
    ourGlobals.currentCamera = nullptr;
    ourGlobals.currentWorld = nullptr;
    ourGlobals.renderFrame = 0;
    ourGlobals.lightFrame = 0;
    _vxLLInit(&ourGlobals.dirtyFrames);
    _vxDeviceResetToDefault();

    if (!_vxStringOpen()) {
        return 0;
    }
    if (!_vxMemoryModuleOpen(memoryInterface)) {
        _vxStringClose();
        return 0;
    }
    if (!_vxFileSystemOpen()) {
        _vxMemoryModuleClose();
        _vxStringClose();
        return 0;
    }
    bool ok = _vxPluginRegistryModuleOpen();
    if (ok) {
        ok = _vxEngineRegisterCoreModules();
        const VxEngineDriver *driver = _vxEngineGetDriver();
        if (ok && driver != nullptr && driver->pluginsAttach != nullptr) {
            ok = driver->pluginsAttach();
        }
        if (!ok) {
            _vxPluginRegistryModuleClose();
        }
    }
    if (!ok) {
        _vxFileSystemClose();
        _vxMemoryModuleClose();
        _vxStringClose();
        return 0;
    }
    ourGlobals.state = vxENGINESTATEINITED;
    return 1;
}

VxBool VxEngineOpen(void *openParameters)
{
    if (ourGlobals.state != vxENGINESTATEINITED) {
        _vxErrorPost(vxMODULE_CORE, VX_E_ENGINESTATE);
        return 0;
    }
    if (openParameters == nullptr) {
        _vxErrorPost(vxMODULE_CORE, VX_E_BADARG);
        return 0;
    }
    const VxEngineDriver *driver = _vxEngineGetDriver();
    VxDevice *device =
        driver != nullptr && driver->deviceGet != nullptr ? driver->deviceGet() : nullptr;
    if (device == nullptr) {
        return 0;
    }
    _vxEngineDeviceRequest(device, vxDEVICEREGISTER, &ourGlobals.device,
                           &ourGlobals.memoryInterface, 0);
    if (!_vxEngineDeviceRequest(device, vxDEVICEOPEN, nullptr, openParameters, 0)) {
        return 0;
    }
    _vxEngineDeviceRequest(device, vxDEVICESTANDARD, &ourGlobals.standardFunctions, nullptr,
                           vxSTANDARDNUMOFSTANDARD);
    engineOpenCount++;
    ourGlobals.state = vxENGINESTATEOPENED;
    return 1;
}

// Start, stop and close are refused outside their state: out of order they
// would reach a device that was never bound.
VxBool VxEngineStart()
{
    if (ourGlobals.state != vxENGINESTATEOPENED) {
        _vxErrorPost(vxMODULE_CORE, VX_E_ENGINESTATE);
        return 0;
    }
    VxSystemFunction handler = ourGlobals.device.requestHandler;
    if (!handler(vxDEVICESTART, nullptr, nullptr, 0)) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_DEVICE);
        return 0;
    }
    if (VxPluginRegistryInitObject(&engineRegistry, &ourGlobals) == nullptr) {
        if (!handler(vxDEVICESTOP, nullptr, nullptr, 0)) {
            _vxErrorPost(vxMODULE_CORE, VX_ECORE_DEVICE);
        }
        return 0;
    }
    modulesOpen = true;
    VxImageSetGamma(ourGlobals.device.gamma);
    handler(vxDEVICEFINALIZESTART, nullptr, nullptr, 0);
    ourGlobals.state = vxENGINESTATESTARTED;
    return 1;
}

VxBool VxEngineStop()
{
    if (ourGlobals.state != vxENGINESTATESTARTED) {
        _vxErrorPost(vxMODULE_CORE, VX_E_ENGINESTATE);
        return 0;
    }
    VxSystemFunction handler = ourGlobals.device.requestHandler;
    handler(vxDEVICEINITIATESTOP, nullptr, nullptr, 0);
    if (modulesOpen) {
        VxPluginRegistryDeInitObject(&engineRegistry, &ourGlobals);
        modulesOpen = false;
    }
    if (!handler(vxDEVICESTOP, nullptr, nullptr, 0)) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_DEVICE);
        return 0;
    }
    ourGlobals.state = vxENGINESTATEOPENED;
    return 1;
}

VxBool VxEngineClose()
{
    if (ourGlobals.state != vxENGINESTATEOPENED) {
        _vxErrorPost(vxMODULE_CORE, VX_E_ENGINESTATE);
        return 0;
    }
    if (!ourGlobals.device.requestHandler(vxDEVICECLOSE, nullptr, nullptr, 0)) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_DEVICE);
        return 0;
    }
    ourGlobals.state = vxENGINESTATEINITED;
    engineOpenCount--;
    return 1;
}

VxBool VxEngineTerm()
{
    if (engineOpenCount != 0) {
        return 0;
    }
    if (ourGlobals.state == vxENGINESTATENAENGINESTATE) {
        return 1;
    }
    _vxPluginRegistryModuleClose();
    _vxFileSystemClose();
    _vxMemoryModuleClose();
    _vxDeviceResetToDefault();
    ourGlobals.state = vxENGINESTATENAENGINESTATE;
    return 1;
}
