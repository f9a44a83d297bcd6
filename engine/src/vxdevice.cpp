#include "vxdevice.h"

#include "plcore/vxengine.h"

namespace {

const VxEngineDriver *engineDriver = nullptr;

VxBool defaultRequestHandler(VxInt32, void *, void *, VxInt32) { return 0; }

VxDevice defaultDevice = {
    1.0f, defaultRequestHandler, 0.0f, 1.0f, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

const char onlySubSystemName[] = "Only rendering sub system";

// The core's answers to requests the device leaves unanswered.
VxBool defaultAnswer(VxInt32 request, void *out, VxInt32 number)
{
    switch (request) {
    case vxDEVICEGETNUMSUBSYSTEMS: *static_cast<VxInt32 *>(out) = 1; return 1;
    case vxDEVICEGETSUBSYSTEMINFO:
        if (number != 0) {
            return 0;
        }
        ourGlobals.stringInterface.strcpy(static_cast<VxSubSystemInfo *>(out)->name,
                                          onlySubSystemName);
        return 1;
    case vxDEVICEGETCURRENTSUBSYSTEM: *static_cast<VxInt32 *>(out) = 0; return 1;
    case vxDEVICESETSUBSYSTEM: return number == 0;
    case vxDEVICEFINALIZESTART:
    case vxDEVICEINITIATESTOP: return 1;
    default: return 0;
    }
}

VxBool askDevice(VxInt32 request, void *out, void *in, VxInt32 number)
{
    return ourGlobals.device.requestHandler(request, out, in, number);
}

VxInt32 queryInt(VxInt32 request, VxInt32 number)
{
    VxInt32 value = 0;
    if (!askDevice(request, &value, nullptr, number)) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_DEVICE);
        return -1;
    }
    return value;
}

} // namespace

void _vxEngineSetDriver(const VxEngineDriver *driver) { engineDriver = driver; }
const VxEngineDriver *_vxEngineGetDriver() { return engineDriver; }

VxDevice *_vxDefaultDeviceGet() { return &defaultDevice; }

VxBool _vxStandardNotSupported(void *, void *, VxInt32) { return 0; }

void _vxDeviceResetToDefault()
{
    ourGlobals.device = defaultDevice;
    for (VxStandardFunction &f : ourGlobals.standardFunctions.slot) {
        f = _vxStandardNotSupported;
    }
}

VxBool _vxEngineDeviceRequest(VxDevice *device, VxInt32 request, void *out, void *in,
                              VxInt32 number)
{
    if (device->requestHandler(request, out, in, number)) {
        return 1;
    }
    if (request >= vxDEVICEGETNUMSUBSYSTEMS && request <= vxDEVICEINITIATESTOP &&
        defaultAnswer(request, out, number)) {
        return 1;
    }
    _vxErrorPost(vxMODULE_CORE, VX_ECORE_DEVICE);
    return 0;
}

VxInt32 VxEngineGetNumVideoModes() { return queryInt(vxDEVICEGETNUMMODES, 0); }

VxVideoMode *VxEngineGetVideoModeInfo(VxVideoMode *modeInfo, VxInt32 modeIndex)
{
    if (!askDevice(vxDEVICEGETMODEINFO, modeInfo, nullptr, modeIndex)) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_DEVICE);
        return nullptr;
    }
    return modeInfo;
}

VxBool VxEngineSetVideoMode(VxInt32 modeIndex)
{
    if (!askDevice(vxDEVICEUSEMODE, nullptr, nullptr, modeIndex)) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_DEVICE);
        return 0;
    }
    return 1;
}

VxInt32 VxEngineGetCurrentVideoMode() { return queryInt(vxDEVICEGETMODE, 0); }
VxInt32 VxEngineGetTextureMemorySize() { return queryInt(vxDEVICEGETTEXMEMSIZE, 0); }
VxInt32 VxEngineGetMaxTextureSize() { return queryInt(vxDEVICEGETMAXTEXTURESIZE, 0); }

VxInt32 VxEngineGetNumSubSystems()
{
    VxInt32 count = 0;
    if (!askDevice(vxDEVICEGETNUMSUBSYSTEMS, &count, nullptr, 0)) {
        defaultAnswer(vxDEVICEGETNUMSUBSYSTEMS, &count, 0);
    }
    return count;
}

VxSubSystemInfo *VxEngineGetSubSystemInfo(VxSubSystemInfo *info, VxInt32 index)
{
    if (!askDevice(vxDEVICEGETSUBSYSTEMINFO, info, nullptr, index) &&
        !defaultAnswer(vxDEVICEGETSUBSYSTEMINFO, info, index)) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_DEVICE);
        return nullptr;
    }
    return info;
}

VxInt32 VxEngineGetCurrentSubSystem()
{
    VxInt32 index = 0;
    if (!askDevice(vxDEVICEGETCURRENTSUBSYSTEM, &index, nullptr, 0)) {
        defaultAnswer(vxDEVICEGETCURRENTSUBSYSTEM, &index, 0);
    }
    return index;
}

VxBool VxEngineSetSubSystem(VxInt32 index)
{
    if (!askDevice(vxDEVICESETSUBSYSTEM, nullptr, nullptr, index) &&
        !defaultAnswer(vxDEVICESETSUBSYSTEM, nullptr, index)) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_DEVICE);
        return 0;
    }
    return 1;
}

VxBool VxRenderStateSet(VxInt32 state, void *value)
{
    if (ourGlobals.currentCamera == nullptr) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_NOCAMERAUPDATE);
        return 0;
    }
    if (ourGlobals.device.setRenderState == nullptr) {
        return 0;
    }
    return ourGlobals.device.setRenderState(state, value);
}

VxBool VxRenderStateGet(VxInt32 state, void *value)
{
    if (ourGlobals.device.getRenderState == nullptr) {
        return 0;
    }
    return ourGlobals.device.getRenderState(state, value);
}

VxReal VxIm2DGetNearScreenZ() { return ourGlobals.device.nearScreenZ; }
VxReal VxIm2DGetFarScreenZ() { return ourGlobals.device.farScreenZ; }

VxBool VxIm2DRenderLine(void *vertices, VxInt32 numVertices, VxInt32 vert1, VxInt32 vert2)
{
    auto f = ourGlobals.device.drawLine2D;
    return f != nullptr ? f(vertices, numVertices, vert1, vert2) : 0;
}

VxBool VxIm2DRenderTriangle(void *vertices, VxInt32 numVertices, VxInt32 vert1, VxInt32 vert2,
                            VxInt32 vert3)
{
    auto f = ourGlobals.device.drawTriangle2D;
    return f != nullptr ? f(vertices, numVertices, vert1, vert2, vert3) : 0;
}

VxBool VxIm2DRenderPrimitive(VxInt32 primType, void *vertices, VxInt32 numVertices)
{
    auto f = ourGlobals.device.drawPrimitive2D;
    return f != nullptr ? f(primType, vertices, numVertices) : 0;
}

VxBool VxIm2DRenderIndexedPrimitive(VxInt32 primType, void *vertices, VxInt32 numVertices,
                                    VxUInt16 *indices, VxInt32 numIndices)
{
    auto f = ourGlobals.device.drawIndexedPrimitive2D;
    return f != nullptr ? f(primType, vertices, numVertices, indices, numIndices) : 0;
}
