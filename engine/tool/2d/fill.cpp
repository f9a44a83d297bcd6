// Fills: the inside of a path painted with a brush, through the fast fill,
// as Im3D triangle strips, or triangulated into a shape's geometry.
#include <cstring>

#include "plcore/vxengine.h"
#include "tool/2d/vt2d.h"
#include "vpgeometry.h"
#include "vpmaterial.h"

namespace {

// Vertices go in two at a time, so the count meets this even limit exactly, and the test made
// before each pair keeps a batch at 254 vertices or fewer.
constexpr VxInt32 batchVertices = 254;

// The bounding box of a flat sub-path's points as origin and 1 / extent.
struct Frame {
    VxReal x, y, sx, sy;
};

// The path must have at least one node, because the box is seeded from the first. The box covers
// the nodes as stored, before any inset is applied. With x from 10 to 30, sx is 0.05, and a node
// at 30 with nx 1 and inset 2 is painted at 28, where u is 0.9.
Frame frameOf(const Vt2dPath *flat)
{
    const Vt2dPathNode *nodes = _vt2dPathNodes(flat);
    VxReal box[4] = {nodes[0].x, nodes[0].y, nodes[0].x, nodes[0].y};
    _vt2dPathExtendBBox(flat, box);
    // A box without extent along an axis puts every point at its start.
    auto inverse = [](VxReal extent) { return extent > 0.0f ? 1.0f / extent : 0.0f; };
    return {box[0], box[1], inverse(box[2] - box[0]), inverse(box[3] - box[1])};
}

// The brush's value at (u, v): the v = 0 edge starts at slot 2 and changes
// by slot 3, the v = 1 edge starts at slot 0 and changes by slot 1.
VxReal corner(VxReal s0, VxReal s1, VxReal s2, VxReal s3, VxReal u, VxReal v)
{
    // With slots 1, -0.5, 0 and 0.5 at u = 0.5, e0 is 0.25 and e1 is 0.75, so v = 0.5 gives 0.5.
    const VxReal e0 = s2 + s3 * u;
    const VxReal e1 = s0 + s1 * u;
    return e0 + (e1 - e0) * v;
}

VxRGBA colourAt(const Vt2dBrush *b, VxReal u, VxReal v)
{
    const Vt2dBrushSlot *s = b->slot;
    // The pointer to member lets one interpolation serve all four channels. Each result passes
    // through _vt2dColourByte before it is stored.
    auto at = [&](VxReal VxRGBAReal::*c) {
        return _vt2dColourByte(
            corner(s[0].colour.*c, s[1].colour.*c, s[2].colour.*c, s[3].colour.*c, u, v));
    };
    return {at(&VxRGBAReal::red), at(&VxRGBAReal::green), at(&VxRGBAReal::blue),
            at(&VxRGBAReal::alpha)};
}

VxTexCoords uvAt(const Vt2dBrush *b, VxReal u, VxReal v)
{
    const Vt2dBrushSlot *s = b->slot;
    return {corner(s[0].uv.u, s[1].uv.u, s[2].uv.u, s[3].uv.u, u, v),
            corner(s[0].uv.v, s[1].uv.v, s[2].uv.v, s[3].uv.v, u, v)};
}

void flush(VxIm3DVertex *vertices, VxInt32 count, const VxMatrix *device, VxUInt32 flags)
{
    // An empty batch draws nothing. When the transform returns null, both the draw and VxIm3DEnd
    // are skipped, since End belongs only to a transform that succeeded.
    if (count == 0 || VxIm3DTransform(vertices, VxUInt32(count), device, flags) == nullptr) {
        return;
    }
    VxIm3DRenderIndexedPrimitive(vxPRIMTYPETRISTRIP, _vt2dState.identityIndices, VxUInt32(count));
    VxIm3DEnd();
}

void fillSubPathIm3D(const Vt2dPath *s, Vt2dBrush *brush, const VxMatrix *device, VxUInt32 flags)
{
    const Vt2dPath *flat = s;
    // A sub-path that is not yet flat is flattened into the shared scratch path, so the caller's
    // path keeps its own nodes. The scratch contents must stay untouched until the last vertex has
    // been emitted.
    if (!s->flat) {
        Vt2dPath *scratch = _vt2dPathGetScratch();
        _vt2dPathFlattenInto(scratch, s);
        flat = scratch;
    }
    const VxInt32 n = _vt2dPathNodeCount(flat);
    // This has to come before frameOf, which reads node 0 without a test.
    if (n <= 0) {
        return;
    }
    const Vt2dPathNode *nodes = _vt2dPathNodes(flat);
    const Frame frame = frameOf(flat);
    // The inset comes from the source sub-path, as flat may be the scratch path by now.
    const VxReal inset = s->inset;
    const VxReal z = _vt2dState.layerDepth;
    const bool gradient = (brush->flags & vt2dBRUSHFLAG_GRADIENT) != 0;
    VxIm3DVertex *buffer = _vt2dState.im3dVertices;
    VxInt32 count = 0;
    // Appends node k to the batch. The point is moved against its normal by the inset first, and
    // the brush is then sampled at the moved position, so colour and texture stay fixed to the
    // frame when the inset changes.
    auto emit = [&](VxInt32 k) {
        const Vt2dPathNode &p = nodes[k];
        VxIm3DVertex &out = buffer[count++];
        const VxReal x = p.x - p.nx * inset;
        const VxReal y = p.y - p.ny * inset;
        const VxReal u = (x - frame.x) * frame.sx;
        const VxReal v = (y - frame.y) * frame.sy;
        out.objVertex = {x, y, z};
        out.objNormal = {0.0f, 0.0f, 0.0f};
        out.colour = gradient ? colourAt(brush, u, v) : brush->colour;
        const VxTexCoords uv = uvAt(brush, u, v);
        out.u = uv.u;
        out.v = uv.v;
    };
    // Nodes are taken alternately from the two ends of the outline, which turns a convex ring into
    // a strip. Five nodes come out as 4, 0, 3, 1, 2 and make the triangles (4,0,3), (0,3,1) and
    // (3,1,2).
    VxInt32 back = n - 1;
    VxInt32 front = 0;
    while (back >= front) {
        if (count >= batchVertices) {
            flush(buffer, count, device, flags);
            count = 0;
        }
        emit(back--);
        // With an odd node count the middle node is the last one taken from the back. Without this
        // exit it would be emitted a second time from the front.
        if (front > back) {
            break;
        }
        emit(front++);
    }
    flush(buffer, count, device, flags);
}

} // namespace

// These two counts are the budget of one ring in _vt2dPathFillIntoGeometry, both where it sums the
// totals and where it writes, so a change here shifts every offset there. A ring of 8 nodes counts
// as 8 vertices and 5 triangles.
VxInt32 _vt2dFillVertexCount(VxInt32 n) { return n >= 3 ? n : 0; }
VxInt32 _vt2dFillTriangleCount(VxInt32 n) { return n >= 3 ? n - 3 : 0; }

Vt2dPathFillFastFunction Vt2dPathSetFillFastFunction(Vt2dPathFillFastFunction function)
{
    // The former function is handed back so that a caller can put it back later. Setting null
    // turns Vt2dPathFill into a call that draws nothing and returns null.
    Vt2dPathFillFastFunction old = _vt2dState.fillFast;
    _vt2dState.fillFast = function;
    return old;
}

Vt2dPath *Vt2dPathFill(Vt2dPath *path, Vt2dBrush *brush)
{
    if (path == nullptr || _vt2dState.fillFast == nullptr) {
        return nullptr;
    }
    return _vt2dState.fillFast(path, brush);
}

Vt2dPath *Vt2dPathFillIm3D(Vt2dPath *path, Vt2dBrush *brush)
{
    if (path == nullptr || brush == nullptr) {
        return nullptr;
    }
    // One matrix and one set of texture states serve all the sub-paths, so both are fetched before
    // the loop.
    const VxMatrix *device = _vt2dCTMGetDeviceMatrix();
    _vt2dBrushSetTextureStates(brush);
    const VxUInt32 flags =
        _vt2dState.im3dFlags | (brush->texture != nullptr ? vxIM3D_VERTEXUV : 0u);
    for (const Vt2dPath *s = path; s != nullptr; s = s->next) {
        fillSubPathIm3D(s, brush, device, flags);
    }
    return path;
}

void _vt2dPathFillIntoGeometry(Vt2dPath *member, Vt2dBrush *brush, VpGeometry *geometry,
                               VxInt32 *vertexCounter, VxInt32 *triangleCounter)
{
    // The material taken here is given up again on each way out below. Without a material nothing
    // is written and the caller's counters stay as they were.
    VpMaterial *material = _vt2dBrushTakeMaterial(brush);
    if (material == nullptr) {
        return;
    }

    VxInt32 numVertices = 0;
    VxInt32 numTriangles = 0;
    VxInt32 largest = 0;
    // The sub-paths form a closed ring here, unlike the null-ended list that Vt2dPathFillIm3D
    // walks. Starting at member->next and stopping after member visits each once, including a ring
    // of one that points to itself.
    for (const Vt2dPath *s = member->next;; s = s->next) {
        const VxInt32 n = _vt2dPathNodeCount(s);
        numVertices += _vt2dFillVertexCount(n);
        numTriangles += _vt2dFillTriangleCount(n);
        if (_vt2dFillTriangleCount(n) > largest) {
            largest = _vt2dFillTriangleCount(n);
        }
        if (s == member) {
            break;
        }
    }
    Vt2dState &state = _vt2dState;
    // The scratch holds the indices of one ring at a time, so the largest ring sets its size: 5
    // triangles need 5 * 3 * 4 = 60 bytes.
    const VxUInt32 needed = VxUInt32(largest) * 3 * sizeof(VxUInt32);
    if (needed > state.fillScratchBytes) {
        // The old contents are not needed, so the block is freed before the larger one is
        // requested. If that fails the recorded size becomes 0, which makes a later call try
        // again.
        _vxFree(state.fillScratch);
        state.fillScratch = _vxMalloc(needed);
        state.fillScratchBytes = state.fillScratch != nullptr ? needed : 0;
        if (state.fillScratch == nullptr) {
            VpMaterialDestroy(material);
            return;
        }
    }
    auto *indices = static_cast<VxUInt32 *>(state.fillScratch);
    // With no triangles needed the scratch pointer may still be null, so it must not reach memset.
    if (needed > 0) {
        std::memset(indices, 0, needed);
    }
    if (numVertices > 0 && numTriangles > 0) {
        const bool gradient = (brush->flags & vt2dBRUSHFLAG_GRADIENT) != 0;
        const bool textured = brush->texture != nullptr;
        const VxRGBA white = {255, 255, 255, 255};
        VxV3d *positions = geometry->morphTarget[0].verts;
        VxRGBA *colours = geometry->preLitLum;
        VxTexCoords *uvs = geometry->texCoords[0];
        VxInt32 base = *vertexCounter;
        VxInt32 triangle = *triangleCounter;
        for (Vt2dPath *s = member->next;; s = s->next) {
            const VxInt32 n = _vt2dPathNodeCount(s);
            if (_vt2dFillVertexCount(n) > 0) {
                const Vt2dPathNode *nodes = _vt2dPathNodes(s);
                // The frame is taken for each ring, so a gradient or texture spans every
                // sub-path's own box and not the whole shape.
                const Frame frame = frameOf(s);
                for (VxInt32 k = 0; k < n; k++) {
                    const VxReal x = nodes[k].x - nodes[k].nx * s->inset;
                    const VxReal y = nodes[k].y - nodes[k].ny * s->inset;
                    const VxReal u = (x - frame.x) * frame.sx;
                    const VxReal v = (y - frame.y) * frame.sy;
                    positions[base + k] = {x, y, state.layerDepth};
                    if (colours != nullptr) {
                        // Without a gradient the vertices are white; brush->colour is not written
                        // here, as it is in the Im3D fill.
                        colours[base + k] = gradient ? colourAt(brush, u, v) : white;
                    }
                    if (textured && uvs != nullptr) {
                        uvs[base + k] = uvAt(brush, u, v);
                    }
                }
                VxInt32 made = 0;
                if (_vt2dFillTriangleCount(n) > 0) {
                    Vt2dTriangulatePath(s, &made, indices);
                }
                // The triangulator numbers vertices from the start of its ring, so base is added:
                // with base 12 the corners 0, 4, 5 become 12, 16, 17. The sum is cut to 16 bits,
                // so the caller must keep the geometry's vertex indices within 65535.
                for (VxInt32 t = 0; t < made; t++) {
                    VpGeometryTriangle *tri = &geometry->triangles[triangle++];
                    VpGeometryTriangleSetVertexIndices(
                        geometry, tri, VxUInt16(base + VxInt32(indices[3 * t])),
                        VxUInt16(base + VxInt32(indices[3 * t + 1])),
                        VxUInt16(base + VxInt32(indices[3 * t + 2])));
                    VpGeometryTriangleSetMaterial(geometry, tri, material);
                }
                // A ring the triangulator cut short leaves its last triangles
                // degenerate rather than unset.
                for (VxInt32 t = made; t < _vt2dFillTriangleCount(n); t++) {
                    VpGeometryTriangle *tri = &geometry->triangles[triangle++];
                    VpGeometryTriangleSetVertexIndices(geometry, tri, VxUInt16(base),
                                                       VxUInt16(base), VxUInt16(base));
                    VpGeometryTriangleSetMaterial(geometry, tri, material);
                }
                base += n;
            }
            if (s == member) {
                break;
            }
        }
    }
    VpMaterialDestroy(material);
    *vertexCounter += numVertices;
    *triangleCounter += numTriangles;
}
