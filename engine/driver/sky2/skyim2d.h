// Immediate-mode 2D through VU1: screen-space vertices are unpacked in
// batches into VU1 memory and one of two VU1 programs (plain or fog) builds
// and kicks the GIF packets. The camera constants kept here also serve the
// PS2 object pipes.
#pragma once

#include <cstdint>

#include "vxdevice.h"

struct VxCamera;

// 64-byte Im2D vertex as the core hands it over.
struct VxSkyIm2DVertex {
    float x, y, z, cameraZ;
    float u, v, recipZ, spare0;
    float red, green, blue, alpha; // 0-255
    float spare1[4];
};
static_assert(sizeof(VxSkyIm2DVertex) == 64);

typedef VxBool (*VxSkyIm2DOpenBatchFunction)(uint32_t headerQwords, uint32_t primQwords,
                                             uint32_t count, uint32_t gsPrim, const void *program);

// One Im2D pipe: its open-batch callback and its VU1 program's upload chain.
struct VxSkyIm2DPipe {
    VxSkyIm2DOpenBatchFunction openBatch;
    const void *program;
    const void *programEnd;
};

struct alignas(16) VxSkyQword {
    uint32_t w[4];
};

// Templates and camera constants (all quadwords as they are sent).
struct alignas(16) VxSkyIm2DState {
    VxSkyQword cnt1, cnt1b, consts, gifTag, base, start, cont, flush, zero, flush2;
    float colourScaleUntextured[4];
    float colourScaleTextured[4];
    float origin[4];
    float nearClip[4];
    float farClip[4];
    float screen[4];
    float size[4];
    float shift[4];
    float centre[4];
    float guardX[4];
    float guardY[4];
    float screenX[4];
    float screenY[4];
    uint32_t capacity; // primitives per batch; 0 before open
};

extern VxSkyIm2DState vxSkyIm2D;
extern const VxSkyIm2DPipe vxSkyIm2DPipes[2]; // [0] plain, [1] fog
// The VU1 program a producer called last (shared with the PS2 pipes).
extern const void *vxSkyVU1ProgramLoaded;

void _vxSkyIm2DBuildTemplates();
void _vxSkyIm2DOpen();
void _vxSkyIm2DClose();
// Takes back what open installed (a failed device start).
void _vxSkyIm2DUndo();
void _vxSkyIm2DCameraSetup(VxCamera *camera);

VxBool _vxSkyIm2DOpenBatch(uint32_t headerQwords, uint32_t primQwords, uint32_t count,
                           uint32_t gsPrim, const void *program);
void _vxSkyIm2DCloseBatch();
void VxSkyIm2DOpenTransformBatch(uint64_t primBits, const void *program, const float *matrix,
                                 const void *quadwords, uint32_t count);
VxBool _vxSkyObjectUpload(const float *matrix, const void *quadwords, uint32_t count);

VxBool _vxSkyIm2DDeviceRenderLine(void *vertices, VxInt32 numVertices, VxInt32 vert1,
                                  VxInt32 vert2);
VxBool _vxSkyIm2DDeviceRenderTriangle(void *vertices, VxInt32 numVertices, VxInt32 vert1,
                                      VxInt32 vert2, VxInt32 vert3);
VxBool _vxSkyIm2DDeviceRenderPrimitive(VxInt32 primType, void *vertices, VxInt32 numVertices);
VxBool _vxSkyIm2DDeviceRenderIndexedPrimitive(VxInt32 primType, void *vertices, VxInt32 numVertices,
                                              VxUInt16 *indices, VxInt32 numIndices);

// Renderers by primitive type (1-5), plain and indexed, and of one primitive.
struct VxSkyIm2DPipe;
void _vxSkyIm2DRenderLineList(const VxSkyIm2DPipe &pipe, void *vertices, VxInt32 count);
void _vxSkyIm2DRenderPolyLine(const VxSkyIm2DPipe &pipe, void *vertices, VxInt32 count);
void _vxSkyIm2DRenderTriList(const VxSkyIm2DPipe &pipe, void *vertices, VxInt32 count);
void _vxSkyIm2DRenderTriStrip(const VxSkyIm2DPipe &pipe, void *vertices, VxInt32 count);
void _vxSkyIm2DRenderTriFan(const VxSkyIm2DPipe &pipe, void *vertices, VxInt32 count);
void _vxSkyIm2DRenderIndexedLineList(const VxSkyIm2DPipe &pipe, void *vertices, VxInt32 count,
                                     VxUInt16 *indices, VxInt32 numIndices);
void _vxSkyIm2DRenderIndexedPolyLine(const VxSkyIm2DPipe &pipe, void *vertices, VxInt32 count,
                                     VxUInt16 *indices, VxInt32 numIndices);
void _vxSkyIm2DRenderIndexedTriList(const VxSkyIm2DPipe &pipe, void *vertices, VxInt32 count,
                                    VxUInt16 *indices, VxInt32 numIndices);
void _vxSkyIm2DRenderIndexedTriStrip(const VxSkyIm2DPipe &pipe, void *vertices, VxInt32 count,
                                     VxUInt16 *indices, VxInt32 numIndices);
void _vxSkyIm2DRenderIndexedTriFan(const VxSkyIm2DPipe &pipe, void *vertices, VxInt32 count,
                                   VxUInt16 *indices, VxInt32 numIndices);
void _vxSkyIm2DRenderLine(const VxSkyIm2DPipe &pipe, void *vertices, VxInt32 i0, VxInt32 i1);
void _vxSkyIm2DRenderTriangle(const VxSkyIm2DPipe &pipe, void *vertices, VxInt32 i0, VxInt32 i1,
                              VxInt32 i2);

// Host microprograms of the two Im2D programs (registered with the VU).
constexpr uint32_t vxSKYIM2DOUTPUT = 0xC0; // output block, from the input's top
