// Palette quantiser: reduces the colours of one or more images to at most
// 256 palette entries and matches pixels to them.
#pragma once

#include "plcore/vxtypes.h"

struct VxImage;
struct VxFreeList;
union VxPalQuantNode;

struct VxPalQuantBox {
    VxUInt8 min[4]; // red, green, blue, alpha in reduced coordinates
    VxUInt8 max[4]; // exclusive
};

struct VxPalQuant {
    VxPalQuantBox *boxes; // 256
    VxReal *variances;    // 256
    VxPalQuantNode *root;
    VxFreeList *nodes;
};

VxBool _vxPalQuantSetDepth(VxUInt8 depth);
VxUInt8 _vxPalQuantGetDepth();
VxBool _vxPalQuantInit(VxPalQuant *quant);
void _vxPalQuantAddImage(VxPalQuant *quant, const VxImage *image, VxReal weight);
VxInt32 _vxPalQuantResolvePalette(VxUInt8 *palette, VxInt32 count, VxPalQuant *quant);
void _vxPalQuantMatchImage(VxUInt8 *destination, VxInt32 destinationStride, VxInt32 bits,
                           VxBool packNibbles, VxPalQuant *quant, const VxImage *image);
void _vxPalQuantTerm(VxPalQuant *quant);
