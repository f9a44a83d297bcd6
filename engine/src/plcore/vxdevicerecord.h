// The device record and the standard-function table as the engine's global
// record holds them: the base library needs their layout, the device
// interface (vxdevice.h) their meaning.
#pragma once

#include "plcore/vxtypes.h"

// Standard-function slots.
enum VxStandardFunctionSlot : VxInt32 {
    // The values index VxStandardFunctionTable::slot, so each must match the position at which its
    // function is stored.
    vxSTANDARDNASTANDARD = 0,
    vxSTANDARDCAMERABEGINUPDATE = 1,
    vxSTANDARDRGBTOPIXEL = 2,
    vxSTANDARDPIXELTORGB = 3,
    vxSTANDARDRASTERCREATE = 4,
    vxSTANDARDRASTERDESTROY = 5,
    vxSTANDARDIMAGEGETRASTER = 6,
    vxSTANDARDRASTERSETIMAGE = 7,
    vxSTANDARDTEXTURESETRASTER = 8,
    vxSTANDARDIMAGEFINDRASTERFORMAT = 9,
    vxSTANDARDCAMERAENDUPDATE = 10,
    vxSTANDARDSETRASTERCONTEXT = 11,
    vxSTANDARDRASTERSUBRASTER = 12,
    vxSTANDARDRASTERCLEARRECT = 13,
    vxSTANDARDRASTERCLEAR = 14,
    vxSTANDARDRASTERLOCK = 15,
    vxSTANDARDRASTERUNLOCK = 16,
    vxSTANDARDRASTERRENDER = 17,
    vxSTANDARDRASTERRENDERSCALED = 18,
    vxSTANDARDRASTERRENDERFAST = 19,
    vxSTANDARDRASTERSHOWRASTER = 20,
    vxSTANDARDCAMERACLEAR = 21,
    vxSTANDARDHINTRENDERF2B = 22,
    vxSTANDARDRASTERLOCKPALETTE = 23,
    vxSTANDARDRASTERUNLOCKPALETTE = 24,
    vxSTANDARDNATIVETEXTUREGETSIZE = 25,
    vxSTANDARDNATIVETEXTUREREAD = 26,
    vxSTANDARDNATIVETEXTUREWRITE = 27,
    vxSTANDARDRASTERGETMIPLEVELS = 28,
    // Not a function but the slot count that sizes the table; keep it one above the highest slot
    // when adding an entry.
    vxSTANDARDNUMOFSTANDARD = 29,
};

// The meaning of both pointers and the number depends on the request, so the compiler cannot catch
// a mismatched argument.
typedef VxBool (*VxSystemFunction)(VxInt32 request, void *out, void *in, VxInt32 number);
// One signature serves all slots, so the caller must pass the objects that the chosen slot
// expects.
typedef VxBool (*VxStandardFunction)(void *first, void *second, VxInt32 number);
typedef VxBool (*VxRenderStateSetFunction)(VxInt32 state, void *value);
// The pointer carries no size, so both sides must agree for each state on how much is stored
// through it.
typedef VxBool (*VxRenderStateGetFunction)(VxInt32 state, void *value);
// Neither this nor the other drawing calls pass a vertex size; caller and device must share one
// vertex layout.
typedef VxBool (*VxIm2DRenderLineFunction)(void *vertices, VxInt32 numVertices, VxInt32 vert1,
                                           VxInt32 vert2);
typedef VxBool (*VxIm2DRenderTriangleFunction)(void *vertices, VxInt32 numVertices, VxInt32 vert1,
                                               VxInt32 vert2, VxInt32 vert3);
typedef VxBool (*VxIm2DRenderPrimitiveFunction)(VxInt32 primType, void *vertices,
                                                VxInt32 numVertices);
// Indices are 16-bit, so one call can address vertices 0 to 65535 at most.
typedef VxBool (*VxIm2DRenderIndexedPrimitiveFunction)(VxInt32 primType, void *vertices,
                                                       VxInt32 numVertices, VxUInt16 *indices,
                                                       VxInt32 numIndices);

// Nothing here gives the members initial values; the owner has to fill the function pointers
// before they are called. Inserting a field moves those after it, so all code using the record
// must be rebuilt together.
struct VxDevice {
    VxReal gamma;
    VxSystemFunction requestHandler;
    VxReal nearScreenZ;
    VxReal farScreenZ;
    VxRenderStateSetFunction setRenderState;
    VxRenderStateGetFunction getRenderState;
    VxIm2DRenderLineFunction drawLine2D;
    VxIm2DRenderTriangleFunction drawTriangle2D;
    VxIm2DRenderPrimitiveFunction drawPrimitive2D;
    VxIm2DRenderIndexedPrimitiveFunction drawIndexedPrimitive2D;
};

struct VxStandardFunctionTable {
    // Indexed by VxStandardFunctionSlot, with valid indices 0 to 28.
    VxStandardFunction slot[vxSTANDARDNUMOFSTANDARD];
};
