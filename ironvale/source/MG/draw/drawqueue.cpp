/*
 * Records render states, textures and vertices into fixed arrays and replays them later to the
 * device. A caller opens a node, queues states and primitives, and closes it; the node remembers
 * which stretch of the command and vertex arrays is its own. Flush replays the opaque nodes in
 * recording order and then the snakes, and keeps the view and camera matrices. Transparent nodes
 * are announced by an event and drawn through a callback that uses those kept matrices, so Flush
 * must come first. Reset empties everything for the next round; all state is shared by the whole
 * namespace, with no locking.
 */
#include "drawqueue.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "ObrexWorld/backbuffer.h"
#include "error/fatalerror.h"
#include "event/gevent.h"
#include "maths/mgmaths.h"
#include "ps2/addr.h"
#include "vxs_utils/utils.h"
#include "vxcamera.h"
#include "vxdevice.h"
#include "vxraster.h"
#include "vxssystem.h"
#include "vxtexture.h"

namespace DrawQueue {

namespace {

constexpr const char* kFile = "draw";

// Render-state values the queue sets.
constexpr uint32_t kShadeGouraud = 2, kBlendOne = 2, kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6;
constexpr uint32_t kFilterLinear = 2, kCullNone = 1;

uint32_t commands[kCommandWords];
VxIm3DVertex vertices[kVertices];
DrawQueueNode opaqueNodes[kOpaqueNodes];
TransparentNode transparentNodes[kTransparentNodes];
// Pointers to these entries and nodes are handed out with the event, which is why both live in
// static arrays that never move.
TransListEntry transEntries[kTransparentNodes];
Snake snakes[kSnakes];

uint32_t commandCursor = 0;
// One write position per vertex attribute, so colours, texture coordinates and points may arrive
// in any order within a primitive. Only the position cursor decides how much of the buffer is in
// use.
uint32_t positionCursor = 0, colourCursor = 0, texCoordCursor = 0, widthCursor = 0;
uint32_t currentType = 0;
VxRaster* currentRaster = nullptr;
int opaqueCount = 0, transparentCount = 0, snakeCount = 0;
// Copies made by Flush, so the transparent callback does not depend on the caller's matrices still
// existing.
VxMatrix savedView, savedCamera;

// Checks room for the whole command before writing, so the buffer never ends in half a command.
// The line argument is just the number shown in the error.
void Put(std::initializer_list<uint32_t> words, int line) {
    if (commandCursor + words.size() > uint32_t(kCommandWords)) FatalError(kFile, line, "Draw overflow");
    for (uint32_t w : words) commands[commandCursor++] = w;
}

// The device call takes its value as a pointer, so the integer travels as one.
void SetState(int32_t state, uint32_t value) { VxRenderStateSet(state, FromAddr<void>(value)); }

uint32_t GetState(int32_t state) {
    VxInt32 value = 0;
    VxRenderStateGet(state, &value);
    return uint32_t(value);
}

// 0, 1, 2, ... over the whole vertex buffer.
VxUInt16* IndexRamp() {
    static VxUInt16 ramp[kVertices];
    // Element 1 is 1 once the ramp is built, so a 0 there means it has not been filled yet. Each
    // index must fit VxUInt16, which limits how far kVertices can grow.
    if (ramp[1] == 0)
        for (int i = 0; i < kVertices; ++i) ramp[i] = VxUInt16(i);
    return ramp;
}

void SetRaster(VxRaster* raster) { VxRenderStateSet(vxRENDERSTATETEXTURERASTER, raster); }

VxRaster* TextureRaster(VxTexture* texture) { return texture ? texture->raster : nullptr; }

// Row-vector transform of a point.
VxV3d Transform(const VxV3d& p, const VxMatrix& m) {
    return {p.x * m.right.x + p.y * m.up.x + p.z * m.at.x + m.pos.x,
            p.x * m.right.y + p.y * m.up.y + p.z * m.at.y + m.pos.y,
            p.x * m.right.z + p.y * m.up.z + p.z * m.at.z + m.pos.z};
}

// The unit direction in the view's x-y plane (left as it is when its
// length is 0).
void PlaneDirection(float* x, float* y) {
    const float length = std::sqrt(*x * *x + *y * *y);
    if (length > 0.0f) *x /= length, *y /= length;
}

}  // namespace

// Fills the next slot but does not count it; EndOpaqueNode does that. Nodes of one sort therefore
// cannot nest: a second Begin before the End would overwrite the first.
void BeginOpaqueNode() {
    if (opaqueCount >= kOpaqueNodes) FatalError(kFile, 109, "Too many opaque nodes");
    opaqueNodes[opaqueCount] = {commandCursor, commandCursor, positionCursor};
}

void EndOpaqueNode() {
    opaqueNodes[opaqueCount].endCommand = commandCursor;
    ++opaqueCount;
}

void BeginTransparentNode() {
    if (transparentCount >= kTransparentNodes) FatalError(kFile, 121, "Too many transparent nodes");
    transparentNodes[transparentCount] = {{0, 0, 0}, commandCursor, commandCursor, positionCursor};
}

// Closes the node and passes it on for sorting. Without a pivot the node's first vertex stands in,
// and the origin if the node starts at the very end of the vertex array.
void EndTransparentNode(const VxV3d* pivot) {
    TransparentNode& node = transparentNodes[transparentCount];
    node.endCommand = commandCursor;
    const VxV3d none{0, 0, 0};
    const VxV3d p = pivot                                    ? *pivot
                    : node.firstVertex < uint32_t(kVertices) ? vertices[node.firstVertex].objVertex
                                                             : none;
    node.pivot[0] = p.x, node.pivot[1] = p.y, node.pivot[2] = p.z;
    TransListEntry& entry = transEntries[transparentCount];
    // Filled in completely before the event is sent, since the receiver gets a pointer to it along
    // with the callbacks for drawing and for the pivot.
    entry = {1, &node, RenderTransparentNode, GetTransparentNodePivot, nullptr};
    ++transparentCount;
    SendGameEvent(GameEventIdFromName("AddTransparentNodeToTransList"), &entry);
}

// Nothing reaches the device here; the state takes effect when the node is replayed.
void RenderState(int32_t state, uint32_t value) { Put({kCommandRenderState, uint32_t(state), value}, 176); }

// A null texture queues nothing, so the texture set earlier in the node stays in force. The
// raster's address is recorded now, so the raster has to live until the replay.
void Texture(VxTexture* texture) {
    if (!texture) return;
    currentRaster = texture->raster;
    Put({kCommandTexture, ToAddr(currentRaster)}, 310);
}

void BackBufferTexture() { Put({kCommandTexture, ToAddr(VXS::world::GetBackBufferRaster(0))}, 320); }

// The replay steps through the vertices by this count, so the caller must supply exactly as many
// points, or every later primitive in the node reads the wrong vertices.
void BeginPrimitive(uint32_t type, uint32_t flags, uint32_t count) {
    Put({type, flags | vxIM3D_VERTEXXYZ, count}, 207);
    currentType = type;
    // Lines all cursors up with the points again. If the last primitive had 4 points and only 1
    // colour, the next one's colours still start at its own first vertex.
    colourCursor = texCoordCursor = widthCursor = positionCursor;
}

void Vertex(const VxV3d& point) {
    if (positionCursor >= uint32_t(kVertices)) FatalError(kFile, 279, "Draw overflow");
    vertices[positionCursor++].objVertex = point;
}

void Color(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    if (colourCursor >= uint32_t(kVertices)) FatalError(kFile, 271, "Draw overflow");
    vertices[colourCursor++].colour = {r, g, b, a};
}

void TexCoord(float u, float v) {
    if (texCoordCursor >= uint32_t(kVertices)) FatalError(kFile, 288, "Draw overflow");
    vertices[texCoordCursor].u = u;
    vertices[texCoordCursor++].v = v;
}

void LineWidth(float halfWidth) {
    if (currentType != PRIM_WIDTHLINE) FatalError(kFile, 293, "Width only valid for PRIM_WIDTHLINE");
    if (widthCursor >= uint32_t(kVertices)) FatalError(kFile, 296, "Draw overflow");
    // The half width travels in the normal's x, where ExpandWidthLine picks it up.
    vertices[widthCursor++].objNormal.x = halfWidth;
}

// A width line is recorded as 2 points but drawn as a 4-vertex strip. The two extra slots reserved
// here keep the expansion from overwriting the next primitive's vertices.
void EndPrimitive() {
    if (currentType != PRIM_WIDTHLINE) return;
    if (positionCursor + 2 > uint32_t(kVertices)) FatalError(kFile, 257, "Draw overflow");
    positionCursor += 2;
}

// Stores the points by address, not by value, so they must stay alive and unchanged until
// RenderSnakes. The full width is halved here: 3 becomes 1.5 to each side.
void AddSnake(uint32_t count, const VxV3d* points, VxTexture* texture, float width, float step) {
    if (snakeCount >= kSnakes) FatalError(kFile, 814, "Must add more snakes");
    snakes[snakeCount++] = {count, points, width * 0.5f, step, texture};
}

void ClearSnakes() { snakeCount = 0; }

// Command words and vertices keep their old contents, as the cursors make them unreachable. The
// transparent nodes are cleared, so one still held by a list has an empty command range and draws
// nothing.
void Reset() {
    commandCursor = 0;
    positionCursor = colourCursor = texCoordCursor = widthCursor = 0;
    currentType = 0;
    currentRaster = nullptr;
    snakeCount = opaqueCount = transparentCount = 0;
    std::memset(opaqueNodes, 0, sizeof opaqueNodes);
    std::memset(transparentNodes, 0, sizeof transparentNodes);
    std::memset(&savedView, 0, sizeof savedView);
    std::memset(&savedCamera, 0, sizeof savedCamera);
}

// Rewrites recorded vertices in place from world to screen coordinates, so it must run after they
// are queued and before the replay. A point that cannot be projected is left as it was.
void MapToBackBuffer(uint32_t first, uint32_t count, const VxMatrix* matrix) {
    for (uint32_t i = first; i < first + count && i < uint32_t(kVertices); ++i) {
        VxIm3DVertex& vertex = vertices[i];
        VxV3d world = matrix ? Transform(vertex.objVertex, *matrix) : vertex.objVertex;
        VxV3d screen;
        if (!ProjectToScreen(&screen, &world)) continue;
        // Clamping to the 640 x 448 screen happens before the texture coordinates are looked up,
        // so a point at x = -20 samples the left edge instead of a place outside the back buffer.
        screen.x = std::fmin(std::fmax(screen.x, 0.0f), 640.0f);
        screen.y = std::fmin(std::fmax(screen.y, 0.0f), 448.0f);
        vertex.objVertex = {screen.x, screen.y, 1.0f / screen.z * mainCamera->zScale + mainCamera->zShift};
        VXS::world::GetBackBufferUV(VxV2d{screen.x, screen.y}, &vertex.u, &vertex.v);
    }
}

// Sets a known device state, then replays the opaque nodes and snakes. The transparent nodes are
// not drawn here. Null matrices count as identity.
bool Flush(VxCamera*, const VxMatrix* view, const VxMatrix* cameraMatrix) {
    savedView = view ? *view : IdentityMatrix;
    savedCamera = cameraMatrix ? *cameraMatrix : IdentityMatrix;
    // These come before the first node because RenderCommands saves the blending and filter it
    // finds and returns to them, which makes this the baseline for the nodes.
    SetState(vxRENDERSTATESHADEMODE, kShadeGouraud);
    SetState(vxRENDERSTATEZTESTENABLE, 1);
    SetState(vxRENDERSTATEZWRITEENABLE, 1);
    SetState(vxRENDERSTATESRCBLEND, kBlendSrcAlpha);
    SetState(vxRENDERSTATEDESTBLEND, kBlendInvSrcAlpha);
    SetState(vxRENDERSTATETEXTUREFILTER, kFilterLinear);
    SetRaster(nullptr);
    SetState(vxRENDERSTATECULLMODE, kCullNone);
    SetState(vxRENDERSTATEFOGENABLE, 0);
    for (int i = 0; i < opaqueCount; ++i) {
        const DrawQueueNode& n = opaqueNodes[i];
        RenderCommands(&savedView, &savedCamera, n.firstCommand, n.endCommand, n.firstVertex);
    }
    RenderSnakes(&savedView, &savedCamera);
    return true;
}

// Interprets one node's commands in order, moving a vertex pointer along by what each primitive
// uses. It restores the two blend factors, the texture filter and vertex alpha at the end; any
// other state a node changes, such as depth writing, stays changed unless the node resets it.
void RenderCommands(const VxMatrix* view, const VxMatrix* cameraMatrix, uint32_t firstCommand,
                    uint32_t endCommand, uint32_t firstVertex) {
    const uint32_t srcBlend = GetState(vxRENDERSTATESRCBLEND), dstBlend = GetState(vxRENDERSTATEDESTBLEND);
    const uint32_t filter = GetState(vxRENDERSTATETEXTUREFILTER);
    const uint32_t vertexAlpha = GetState(vxRENDERSTATEVERTEXALPHAENABLE);
    VxIm3DVertex* vertex = vertices + firstVertex;
    VxRaster* raster = nullptr;
    bool rasterSet = false;  // nothing set yet: the first primitive sets one
    VxRaster* lastSet = nullptr;

    // Texture and blending of one primitive, restored after it.
    auto draw = [&](VxIm3DVertex* batch, uint32_t count, const VxMatrix* matrix, uint32_t flags,
                    int32_t type) {
        // Without a raster the primitive is drawn untextured, even if its flags ask for a texture.
        if (!raster) flags &= ~kFlagTextured;
        if (flags & kFlagTextured) {
            // Skips the device call when the raster is already the current one. rasterSet is
            // needed because a null lastSet could mean either "none bound" or "not known yet".
            if (!rasterSet || lastSet != raster) SetRaster(raster), lastSet = raster, rasterSet = true;
        } else if (!rasterSet || lastSet) {
            SetRaster(nullptr), lastSet = nullptr, rasterSet = true;
        }
        const bool additive = flags & kFlagAdditive;
        if (additive) {
            SetState(vxRENDERSTATEVERTEXALPHAENABLE, 1);
            SetState(vxRENDERSTATEDESTBLEND, kBlendOne);
        }
        // kFlagAdditive belongs to the queue and is removed before the device sees the flags.
        // VxIm3DEnd is called only after a transform that succeeded.
        if (VxIm3DTransform(batch, count, matrix, flags & ~kFlagAdditive)) {
            // The device's pipes take fans only indexed: the same
            // vertices through an index ramp.
            if (!VxIm3DRenderPrimitive(type) && type == vxPRIMTYPETRIFAN)
                VxIm3DRenderIndexedPrimitive(type, IndexRamp(), count);
            VxIm3DEnd();
        }
        if (additive) {
            SetState(vxRENDERSTATEDESTBLEND, dstBlend);
            SetState(vxRENDERSTATEVERTEXALPHAENABLE, vertexAlpha);
        }
    };

    // Each branch steps over its own command: 3 words for a primitive or a state, 2 for a texture.
    // A texture, a state and a primitive put c at 0, 2, 5 and then 8.
    for (uint32_t c = firstCommand; c < endCommand;) {
        const uint32_t word = commands[c];
        // Primitive types double as command codes, so the queue's own codes must lie outside this
        // range.
        if (word >= vxPRIMTYPELINELIST && word <= vxPRIMTYPETRIFAN) {
            const uint32_t flags = commands[c + 1], count = commands[c + 2];
            c += 3;
            if (uint32_t(vertex - vertices) + count > uint32_t(kVertices))
                FatalError(kFile, 279, "Draw overflow");
            if (word == vxPRIMTYPELINELIST && count % 2) FatalError(kFile, 476, "Odd # of verts");
            if (word == vxPRIMTYPETRIFAN && count % 2) FatalError(kFile, 465, "Odd # of verts");
            if (word == vxPRIMTYPETRILIST && count % 3) FatalError(kFile, 468, "Odd # of verts");
            // Ordinary primitives pass no matrix, their points being used as recorded; width lines
            // have been moved into view space by then and need the camera matrix.
            draw(vertex, count, nullptr, flags, int32_t(word));
            vertex += count;
        } else if (word == PRIM_WIDTHLINE) {
            const uint32_t flags = commands[c + 1];
            const uint32_t count = commands[c + 2];
            c += 3;
            if (count != 2) FatalError(kFile, 535, "WidthLines can only be 2 points");
            if (uint32_t(vertex - vertices) + 4 > uint32_t(kVertices))
                FatalError(kFile, 279, "Draw overflow");
            // Writes over the recorded end points, so a node with width lines can be replayed only
            // once per recording.
            ExpandWidthLine(vertex, view);
            if (raster && (flags & kFlagTextured))
                for (int i = 0; i < 4; ++i) vertex[i].v = float(i & 1);
            draw(vertex, 4, cameraMatrix, flags, vxPRIMTYPETRISTRIP);
            // Two points were recorded but four slots belong to the line, matching the two that
            // EndPrimitive reserved.
            vertex += 4;
        } else if (word == kCommandTexture) {
            raster = FromAddr<VxRaster>(commands[c + 1]);
            c += 2;
        } else if (word == kCommandRenderState) {
            SetState(int32_t(commands[c + 1]), commands[c + 2]);
            c += 3;
        } else {
            FatalError(kFile, 739, "Unknown command in triangle queue\n");
        }
    }
    SetState(vxRENDERSTATESRCBLEND, srcBlend);
    SetState(vxRENDERSTATEDESTBLEND, dstBlend);
    SetState(vxRENDERSTATETEXTUREFILTER, filter);
    SetState(vxRENDERSTATEVERTEXALPHAENABLE, vertexAlpha);
}

// Turns two points into a flat strip facing the viewer, working in view space so that the width
// lies in the screen plane. For a line from (0,0) to (10,0) with half widths of 2 the direction is
// (-1,0) and the normal (0,1), which gives (0,2), (0,-2), (10,2), (10,-2).
void ExpandWidthLine(VxIm3DVertex* v, const VxMatrix* view) {
    const VxV3d p0 = Transform(v[0].objVertex, *view), p1 = Transform(v[1].objVertex, *view);
    const float w0 = v[0].objNormal.x, w1 = v[1].objNormal.x;
    float dx = p0.x - p1.x, dy = p0.y - p1.y;
    PlaneDirection(&dx, &dy);
    const float nx = dy, ny = -dx;
    // Both ends are copied first, because slot 1 is overwritten with the first end while the
    // second is still needed. The copies also carry each end's colour and u to both of its
    // corners.
    const VxIm3DVertex a = v[0], b = v[1];
    v[0] = a, v[1] = a, v[2] = b, v[3] = b;
    v[0].objVertex = {p0.x + w0 * nx, p0.y + w0 * ny, p0.z};
    v[1].objVertex = {p0.x - w0 * nx, p0.y - w0 * ny, p0.z};
    v[2].objVertex = {p1.x + w1 * nx, p1.y + w1 * ny, p1.z};
    v[3].objVertex = {p1.x - w1 * nx, p1.y - w1 * ny, p1.z};
}

// Draws each point list as a textured ribbon, one quad per segment, in view space like the width
// lines. Lists with fewer than two points have no segment and are passed over.
void RenderSnakes(const VxMatrix* view, const VxMatrix* cameraMatrix) {
    for (int k = 0; k < snakeCount; ++k) {
        const Snake& snake = snakes[k];
        SetRaster(TextureRaster(snake.texture));
        if (snake.count < 2 || !snake.points) continue;
        const uint32_t last = snake.count - 1;
        auto point = [&](uint32_t i) { return Transform(snake.points[i], *view); };
        // Across the direction from the previous to the next point.
        auto normal = [&](uint32_t i) {
            // The end points have one neighbour only and use themselves for the missing one.
            // Sharing one normal per point makes neighbouring quads meet along the same edge.
            const VxV3d from = point(i == 0 ? 0 : i - 1), to = point(i == last ? last : i + 1);
            float dx = to.x - from.x, dy = to.y - from.y;
            PlaneDirection(&dx, &dy);
            return VxV3d{dy * snake.halfWidth, -dx * snake.halfWidth, 0};
        };
        VxV3d p0 = point(0), n0 = normal(0);
        float s = -4.0f;
        for (uint32_t i = 0; i < last; ++i) {
            const VxV3d p1 = point(i + 1), n1 = normal(i + 1);
            float s0 = s, s1 = s + snake.step;
            // Keeps v from growing without limit on long snakes. Both ends move by 8, so the
            // segment's length in the texture is unchanged: with a step of 3, v runs -4, -1, 2,
            // and the third segment, 2 to 5, becomes -6 to -3.
            if (s1 >= 4.0f) s0 -= 8.0f, s1 -= 8.0f;
            s = s1;
            VxIm3DVertex quad[4] = {};
            const VxV3d* ends[2] = {&p0, &p1};
            const VxV3d* normals[2] = {&n0, &n1};
            for (int j = 0; j < 4; ++j) {
                // Corners 0 and 1 belong to the segment's start, 2 and 3 to its end; odd corners
                // lie on the positive side of the normal and get u = 1.
                const VxV3d& at = *ends[j / 2];
                const VxV3d& across = *normals[j / 2];
                const float sign = (j & 1) ? 1.0f : -1.0f;
                quad[j].objVertex = {at.x + sign * across.x, at.y + sign * across.y, at.z};
                quad[j].colour = {255, 255, 255, 255};
                quad[j].u = float(j & 1);
                quad[j].v = j < 2 ? s0 : s1;
            }
            if (VxIm3DTransform(quad, 4, cameraMatrix, kFlagTextured)) {
                VxIm3DRenderPrimitive(vxPRIMTYPETRISTRIP);
                VxIm3DEnd();
            }
            // The end of this segment becomes the start of the next, so its point and normal are
            // not worked out twice.
            p0 = p1, n0 = n1;
        }
    }
    // Snakes last for one drawing only and have to be added again; the opaque nodes, by contrast,
    // remain until Reset.
    snakeCount = 0;
}

// Callback stored in the transparent list entry. It relies on the matrices from the latest Flush,
// which Reset sets to zero.
void RenderTransparentNode(VxCamera*, void* object) {
    auto* node = static_cast<TransparentNode*>(object);
    if (!node) FatalError(kFile, 129, "Could not render transparent draw node, it is invalid");
    RenderCommands(&savedView, &savedCamera, node->firstCommand, node->endCommand, node->firstVertex);
}

// Returns a pointer into the node itself, so the values change when the slot is reused or reset.
const float* GetTransparentNodePivot(void* object) {
    auto* node = static_cast<TransparentNode*>(object);
    if (!node) FatalError(kFile, 139, "Could not get pivot point from transparent draw node, it is invalid");
    return node->pivot;
}

// Counts words, not commands: one queued render state adds 3.
uint32_t CommandCount() { return commandCursor; }
// Includes the two extra slots of each finished width line.
uint32_t VertexCount() { return positionCursor; }
int OpaqueNodeCount() { return opaqueCount; }
int TransparentNodeCount() { return transparentCount; }
int SnakeCount() { return snakeCount; }
VxIm3DVertex* Vertices() { return vertices; }

}  // namespace DrawQueue
