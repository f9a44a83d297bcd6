// The device interface: the driver's device record, its requests and the
// standard-function table.
#pragma once

#include "plcore/vxdevicerecord.h"
#include "plcore/vxtypes.h"

// Device requests.
enum VxDeviceRequest : VxInt32 {
    vxDEVICEOPEN = 0,
    vxDEVICECLOSE = 1,
    vxDEVICESTART = 2,
    vxDEVICESTOP = 3,
    vxDEVICEREGISTER = 4,
    vxDEVICEGETNUMMODES = 5,
    vxDEVICEGETMODEINFO = 6,
    vxDEVICEUSEMODE = 7,
    vxDEVICEREQUEST8 = 8,
    vxDEVICEREQUEST9 = 9,
    vxDEVICEGETMODE = 10,
    vxDEVICESTANDARD = 11,
    vxDEVICEGETTEXMEMSIZE = 12,
    vxDEVICEGETNUMSUBSYSTEMS = 13,
    vxDEVICEGETSUBSYSTEMINFO = 14,
    vxDEVICEGETCURRENTSUBSYSTEM = 15,
    vxDEVICESETSUBSYSTEM = 16,
    vxDEVICEFINALIZESTART = 17,
    vxDEVICEINITIATESTOP = 18,
    vxDEVICEGETMAXTEXTURESIZE = 19,
};

// Render states: the codes of VxRenderStateSet and VxRenderStateGet that
// the device answers (13 and 17-19 are codes no device here takes).
enum VxRenderState : VxInt32 {
    vxRENDERSTATETEXTURERASTER = 1,
    vxRENDERSTATETEXTUREADDRESS = 2,
    vxRENDERSTATETEXTUREADDRESSU = 3,
    vxRENDERSTATETEXTUREADDRESSV = 4,
    vxRENDERSTATETEXTUREPERSPECTIVE = 5,
    vxRENDERSTATEZTESTENABLE = 6,
    vxRENDERSTATESHADEMODE = 7,
    vxRENDERSTATEZWRITEENABLE = 8,
    vxRENDERSTATETEXTUREFILTER = 9,
    vxRENDERSTATESRCBLEND = 10,
    vxRENDERSTATEDESTBLEND = 11,
    vxRENDERSTATEVERTEXALPHAENABLE = 12,
    vxRENDERSTATEFOGENABLE = 14,
    vxRENDERSTATEFOGCOLOUR = 15,
    vxRENDERSTATEFOGTYPE = 16,
    vxRENDERSTATECULLMODE = 20,
};

// A video mode as the device reports it.
struct VxVideoMode {
    VxInt32 width;
    VxInt32 height;
    VxInt32 depth;
    VxUInt32 flags;
    VxInt32 refRate;
    VxInt32 format;
};
static_assert(sizeof(VxVideoMode) == 24);

// Subsystem information: the first field is the text buffer.
struct VxSubSystemInfo {
    char name[80];
};

// How the engine finds its driver: the driver's device record and the
// plugin registrations it makes at engine init. The driver (or a test)
// installs this before VxEngineInit; without one VxEngineOpen fails.
struct VxEngineDriver {
    VxDevice *(*deviceGet)();
    VxBool (*pluginsAttach)();
};
void _vxEngineSetDriver(const VxEngineDriver *driver);
const VxEngineDriver *_vxEngineGetDriver();

// The device that answers before a real device is bound: every request is
// refused (so the core defaults apply) and every standard function fails.
VxDevice *_vxDefaultDeviceGet();
VxBool _vxStandardNotSupported(void *first, void *second, VxInt32 number);
void _vxDeviceResetToDefault();

VxBool _vxEngineDeviceRequest(VxDevice *device, VxInt32 request, void *out, void *in,
                              VxInt32 number);

VxInt32 VxEngineGetNumVideoModes();
VxVideoMode *VxEngineGetVideoModeInfo(VxVideoMode *modeInfo, VxInt32 modeIndex);
VxBool VxEngineSetVideoMode(VxInt32 modeIndex);
VxInt32 VxEngineGetCurrentVideoMode();
VxInt32 VxEngineGetTextureMemorySize();
VxInt32 VxEngineGetMaxTextureSize();
VxInt32 VxEngineGetNumSubSystems();
VxSubSystemInfo *VxEngineGetSubSystemInfo(VxSubSystemInfo *info, VxInt32 index);
VxInt32 VxEngineGetCurrentSubSystem();
VxBool VxEngineSetSubSystem(VxInt32 index);

VxBool VxRenderStateSet(VxInt32 state, void *value);
VxBool VxRenderStateGet(VxInt32 state, void *value);

VxReal VxIm2DGetNearScreenZ();
VxReal VxIm2DGetFarScreenZ();
VxBool VxIm2DRenderLine(void *vertices, VxInt32 numVertices, VxInt32 vert1, VxInt32 vert2);
VxBool VxIm2DRenderTriangle(void *vertices, VxInt32 numVertices, VxInt32 vert1, VxInt32 vert2,
                            VxInt32 vert3);
VxBool VxIm2DRenderPrimitive(VxInt32 primType, void *vertices, VxInt32 numVertices);
VxBool VxIm2DRenderIndexedPrimitive(VxInt32 primType, void *vertices, VxInt32 numVertices,
                                    VxUInt16 *indices, VxInt32 numIndices);
