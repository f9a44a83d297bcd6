// The frame's queue of simple 3D geometry that game code draws without
// owning engine objects: line lists, triangle lists, strips and fans,
// camera-facing thick lines and textured trails. Everything is recorded
// into fixed buffers as commands and vertices grouped in nodes; opaque
// nodes and snakes are drawn by Flush, transparent nodes go at once to the
// world's transparency list through "AddTransparentNodeToTransList".
// Main thread only.
#pragma once

#include <cstdint>

#include "pipe/p2/vxim3d.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"

struct VxCamera;
struct VxRaster;
struct VxTexture;

// What the world's transparency list keeps of one transparent object.
struct TransListEntry {
    uint32_t kind;  // bit 0: drawn once, then dropped (a draw-queue node)
    void* object;   // the key of duplicates and removal
    void (*render)(VxCamera* camera, void* object);
    const float* (*pivot)(void* object);  // a world point, the sort's key
    void (*remove)(void* object);         // when dropped or removed; may be null
};

namespace DrawQueue {

constexpr int kCommandWords = 20480 / 4;
constexpr int kVertices = 4096;
constexpr int kOpaqueNodes = 500;
constexpr int kTransparentNodes = 50;
constexpr int kSnakes = 4;

// Primitive types beyond the engine's Im3D ones (1 to 5).
constexpr uint32_t PRIM_WIDTHLINE = 0x8000;
// Command words other than a primitive's type.
constexpr uint32_t kCommandTexture = 0x8002;
constexpr uint32_t kCommandRenderState = 0x8003;
// Primitive flags the queue reads; the whole word goes to the Im3D
// transform with vxIM3D_VERTEXXYZ added.
constexpr uint32_t kFlagTextured = vxIM3D_VERTEXUV;
constexpr uint32_t kFlagAdditive = 0x10000;

struct DrawQueueNode {
    uint32_t firstCommand, endCommand, firstVertex;
};
struct TransparentNode {
    float pivot[3];
    uint32_t firstCommand, endCommand, firstVertex;
};
static_assert(sizeof(TransparentNode) == 24);

struct Snake {
    uint32_t count;
    const VxV3d* points;
    float halfWidth;
    float step;  // texture v per segment
    VxTexture* texture;
};

// Recording.
void BeginOpaqueNode();
void EndOpaqueNode();
void BeginTransparentNode();
void EndTransparentNode(const VxV3d* pivot);
void RenderState(int32_t state, uint32_t value);
void Texture(VxTexture* texture);
void BackBufferTexture();
void BeginPrimitive(uint32_t type, uint32_t flags, uint32_t count);
void Vertex(const VxV3d& point);
void Color(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
void TexCoord(float u, float v);
void LineWidth(float halfWidth);
void EndPrimitive();
void AddSnake(uint32_t count, const VxV3d* points, VxTexture* texture, float width, float step);
void ClearSnakes();
void Reset();
// Rewrites `count` queued vertices from `first` to screen positions with
// the grabbed back buffer's texture coordinates there.
void MapToBackBuffer(uint32_t first, uint32_t count, const VxMatrix* matrix);

// Drawing.
bool Flush(VxCamera* camera, const VxMatrix* view, const VxMatrix* cameraMatrix);
void RenderCommands(const VxMatrix* view, const VxMatrix* cameraMatrix, uint32_t firstCommand,
                    uint32_t endCommand, uint32_t firstVertex);
void ExpandWidthLine(VxIm3DVertex* vertices, const VxMatrix* view);
void RenderSnakes(const VxMatrix* view, const VxMatrix* cameraMatrix);
void RenderTransparentNode(VxCamera* camera, void* node);
const float* GetTransparentNodePivot(void* node);

// What is recorded (tests and debug read-outs).
uint32_t CommandCount();
uint32_t VertexCount();
int OpaqueNodeCount();
int TransparentNodeCount();
int SnakeCount();
VxIm3DVertex* Vertices();

}  // namespace DrawQueue
