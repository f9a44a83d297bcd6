// Immediate-mode 3D: transform a caller's vertex batch once, then render
// primitives that index into it, through the current Im3D pipelines.
#pragma once

#include "plcore/vxtypes.h"

struct VxMatrix;
struct VxPipeline;

enum VxPrimitiveType : VxInt32 {
    vxPRIMTYPENAPRIMTYPE = 0,
    vxPRIMTYPELINELIST = 1,
    vxPRIMTYPEPOLYLINE = 2,
    vxPRIMTYPETRILIST = 3,
    vxPRIMTYPETRISTRIP = 4,
    vxPRIMTYPETRIFAN = 5,
    vxPRIMTYPE6 = 6, // has a pipeline slot; nothing renders it
};

// The 36-byte Im3D vertex.
struct VxIm3DVertex {
    VxV3d objVertex;
    VxRGBA colour;
    VxV3d objNormal;
    VxReal u, v;
};
static_assert(sizeof(VxIm3DVertex) == 36);

// Transform flags; the engine always adds 0x08 and 0x10.
constexpr VxUInt32 vxIM3D_VERTEXUV = 0x01;
constexpr VxUInt32 vxIM3D_NOCLIP = 0x04;
constexpr VxUInt32 vxIM3D_VERTEXXYZ = 0x08;
constexpr VxUInt32 vxIM3D_VERTEXRGBA = 0x10;

constexpr VxInt32 vxIM3DMAXVERTICES = 65536;

// What render pipelines see of the Im3D state: from its flags field on.
struct VxIm3DRenderData {
    VxUInt32 flags;
    const VxMatrix *matrix;
    void *transformWords[6]; // owned by the transform pipeline
    VxPipeline *renderPipeline;
    VxUInt32 primType;
    VxUInt16 *indices; // null for a non-indexed render
    VxUInt32 numIndices;
};

// The transform-and-render record; the transform pipeline sees all of it.
struct VxIm3DState {
    VxUInt16 numVertices;
    VxUInt16 reserved;
    void *vertices; // non-null while a batch is transformed
    VxUInt32 stride;
    VxIm3DRenderData render;
};

// The Im3D module's engine block.
struct _VxIm3DModuleBlock {
    VxPipeline *transformPipeline;
    VxPipeline *renderPipelines[6]; // types 3, 5, 4, 1, 2, 6
    VxPipeline *defaultTransformPipeline;
    VxPipeline *defaultRenderPipelines[6];
    VxPipeline *platformPipes[2]; // triangle and line material pipes
    VxIm3DState state;
};

_VxIm3DModuleBlock *_vxIm3DModuleBlock();

void *VxIm3DTransform(void *vertices, VxUInt32 numVertices, const VxMatrix *matrix, VxUInt32 flags);
VxBool VxIm3DEnd();
VxBool VxIm3DRenderPrimitive(VxInt32 primType);
VxBool VxIm3DRenderIndexedPrimitive(VxInt32 primType, VxUInt16 *indices, VxUInt32 numIndices);
VxBool VxIm3DRenderLine(VxInt32 vert1, VxInt32 vert2);
VxBool VxIm3DRenderTriangle(VxInt32 vert1, VxInt32 vert2, VxInt32 vert3);
VxPipeline *VxIm3DGetTransformPipeline();
VxPipeline *VxIm3DSetTransformPipeline(VxPipeline *pipeline);
VxPipeline *VxIm3DGetRenderPipeline(VxInt32 primType);
VxPipeline *VxIm3DSetRenderPipeline(VxPipeline *pipeline, VxInt32 primType);
VxIm3DState *_vxIm3DGetTransformState();

// Platform hooks run by the module's open and close.
VxBool _vxIm3DPlatformOpen();
VxBool _vxIm3DPlatformOpenPipes();
void _vxIm3DPlatformClosePipes();
void _vxIm3DPlatformClose();
