// Render-state vectors (snapshots of device render states) and the
// in-place re-sort of fixed-size records by an unsigned 32-bit key.
#pragma once

#include "plcore/vxtypes.h"

struct VxRenderStateVector {
    VxUInt32 flags; // bit 0: state 5, bit 1: state 6, bit 2: state 8, bit 3: state 12 nonzero
    VxUInt32 shadeMode;
    VxUInt32 sourceBlend;
    VxUInt32 destBlend;
    void *textureRaster;
    VxUInt32 textureAddressU;
    VxUInt32 textureAddressV;
    VxUInt32 textureFilter;
    VxRGBA state13Colour;
    VxUInt32 fogType;
    VxRGBA fogColour;
};

constexpr VxUInt32 vxRENDERSTATEFLAG_STATE5 = 0x1;
constexpr VxUInt32 vxRENDERSTATEFLAG_STATE6 = 0x2;
constexpr VxUInt32 vxRENDERSTATEFLAG_STATE8 = 0x4;
constexpr VxUInt32 vxRENDERSTATEFLAG_STATE12 = 0x8;

VxRenderStateVector *_vxRenderStateVectorSetDefault(VxRenderStateVector *vector);
VxRenderStateVector *VxRenderStateVectorLoadDriverState(VxRenderStateVector *vector);
const VxRenderStateVector *VxRenderStateVectorGetDefault();
VxRenderStateVector *VxRenderStateVectorCreate(VxBool fromDevice);
void VxRenderStateVectorDestroy(VxRenderStateVector *vector);

void _vxResortRadix(void *records, VxUInt32 count, VxUInt32 stride, VxUInt32 keyOffset,
                    VxUInt32 minKey, VxUInt32 maxKey);
void _vxResortSelection(void *records, VxUInt32 count, VxUInt32 stride, VxUInt32 keyOffset,
                        VxUInt32 minKey, VxUInt32 maxKey);
