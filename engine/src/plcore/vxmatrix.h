// Matrices, vectors and axis-aligned boxes.
#pragma once

#include "plcore/vxtypes.h"

// Matrix flags.
constexpr VxUInt32 vxMATRIXTYPENORMAL = 0x1;
constexpr VxUInt32 vxMATRIXTYPEORTHOGONAL = 0x2;
constexpr VxUInt32 vxMATRIXTYPEORTHONORMAL = 0x3;
constexpr VxUInt32 vxMATRIXTYPEMASK = 0x3;
constexpr VxUInt32 vxMATRIXINTERNALIDENTITY = 0x20000;
// Optimisation flag: trust the identity flag.
constexpr VxUInt32 vxMATRIXOPTIMIZE_IDENTITY = 0x20000;

// Combine operations of every transforming call.
enum VxOpCombineType : VxInt32 {
    vxCOMBINEREPLACE = 0,
    vxCOMBINEPRECONCAT = 1,
    vxCOMBINEPOSTCONCAT = 2,
};

// A 4x3 affine transform in the row-vector convention; each row is one
// quadword, word 3 of the first row holds the flags.
struct alignas(16) VxMatrix {
    VxV3d right;
    VxUInt32 flags;
    VxV3d up;
    VxUInt32 pad1;
    VxV3d at;
    VxUInt32 pad2;
    VxV3d pos;
    VxUInt32 pad3;
};
static_assert(sizeof(VxMatrix) == 64);

struct VxMatrixTolerance {
    VxReal normal;
    VxReal orthogonal;
    VxReal identity;
};

struct VxBBox {
    VxV3d sup;
    VxV3d inf;
};

typedef void (*VxMatrixMultiplyFunction)(VxMatrix *dst, const VxMatrix *a, const VxMatrix *b);
typedef VxV3d *(*VxV3dTransformFunction)(VxV3d *out, const VxV3d *in, VxInt32 count,
                                         const VxMatrix *matrix);

VxMatrix *VxMatrixCreate();
VxBool VxMatrixDestroy(VxMatrix *matrix);
VxBool VxMatrixSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead);
VxMatrix *VxMatrixSetIdentity(VxMatrix *matrix);
VxMatrix *VxMatrixCopy(VxMatrix *dst, const VxMatrix *src);
VxMatrix *VxMatrixMultiply(VxMatrix *dst, const VxMatrix *a, const VxMatrix *b);
VxMatrix *VxMatrixTransform(VxMatrix *matrix, const VxMatrix *transform, VxInt32 combine);
VxMatrix *VxMatrixRotate(VxMatrix *matrix, const VxV3d *axis, VxReal angleDegrees, VxInt32 combine);
VxMatrix *VxMatrixRotateCosSin(VxMatrix *matrix, const VxV3d *unitAxis, VxReal oneMinusCos,
                               VxReal sine, VxInt32 combine);
VxMatrix *VxMatrixScale(VxMatrix *matrix, const VxV3d *scale, VxInt32 combine);
VxMatrix *VxMatrixTranslate(VxMatrix *matrix, const VxV3d *translation, VxInt32 combine);
VxMatrix *VxMatrixInvert(VxMatrix *dst, const VxMatrix *src);
VxMatrix *VxMatrixOrthoNormalize(VxMatrix *dst, const VxMatrix *src);
const VxMatrix *VxMatrixQueryRotate(const VxMatrix *matrix, VxV3d *axis, VxReal *angle,
                                    VxV3d *centre);
VxMatrix *VxMatrixClassify(VxMatrix *matrix, const VxMatrixTolerance *tolerances);
VxMatrix *VxMatrixMarkChanged(VxMatrix *matrix);
VxReal VxMatrixDeterminant(const VxMatrix *matrix);
VxReal VxMatrixNormalError(const VxMatrix *matrix);
VxReal VxMatrixOrthogonalError(const VxMatrix *matrix);
VxReal VxMatrixIdentityError(const VxMatrix *matrix);
VxBool VxMatrixGetClassifyTolerances(VxMatrixTolerance *tolerances);
VxBool VxMatrixSetClassifyTolerances(const VxMatrixTolerance *tolerances);
VxBool VxMatrixSetOptimizations(VxUInt32 flags);
VxBool VxMatrixSetMultiplyFunction(VxMatrixMultiplyFunction function);
// The portable product: dst = a x b, flags untouched; dst must not alias.
void _vxMatrixMultiplyPortable(VxMatrix *dst, const VxMatrix *a, const VxMatrix *b);

VxReal VxV3dLength(const VxV3d *v);
VxReal VxV2dLength(const VxV2d *v);
VxReal VxV3dNormalize(VxV3d *dst, const VxV3d *src);
VxReal VxV2dNormalize(VxV2d *dst, const VxV2d *src);
VxReal VxV3dNormalizeRecip(VxV3d *dst, const VxV3d *src);
VxReal VxV3dDotProduct(const VxV3d *a, const VxV3d *b);
void VxV3dCrossProduct(VxV3d *dst, const VxV3d *a, const VxV3d *b);
VxV3d *VxV3dTransformPoints(VxV3d *out, const VxV3d *in, VxInt32 count, const VxMatrix *matrix);
VxV3d *VxV3dTransformVectors(VxV3d *out, const VxV3d *in, VxInt32 count, const VxMatrix *matrix);
VxBool VxV3dSetTransformFunctions(VxV3dTransformFunction points, VxV3dTransformFunction vectors);

VxBBox *VxBBoxCalculate(VxBBox *box, const VxV3d *points, VxInt32 count);
VxBBox *VxBBoxInitialize(VxBBox *box, const VxV3d *point);
VxBBox *VxBBoxAddPoint(VxBBox *box, const VxV3d *point);
VxBool VxBBoxContainsPoint(const VxBBox *box, const VxV3d *point);

// Module blocks in the engine globals.
struct _VxMatrixModuleBlock {
    struct VxFreeList *freeList;
    VxUInt32 optimizations;
    VxMatrixMultiplyFunction multiply;
    VxMatrixTolerance tolerance;
};
struct _VxVectorModuleBlock {
    VxV3dTransformFunction transformPoints;
    VxV3dTransformFunction transformVectors;
};

void *_vxMatrixModuleOpen(void *globals, VxInt32 offset, VxInt32 size);
void *_vxMatrixModuleClose(void *globals, VxInt32 offset, VxInt32 size);
void *_vxVectorModuleOpen(void *globals, VxInt32 offset, VxInt32 size);
void *_vxVectorModuleClose(void *globals, VxInt32 offset, VxInt32 size);
