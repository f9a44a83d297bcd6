// Strokes: a band of constant width along a path, drawn as triangle strips
// with one vertex on each side of every node, offset by its join vector.
#include <algorithm>

#include "plcore/vxengine.h"
#include "tool/2d/vt2d.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vxraster.h"
#include "vxtexture.h"
#include "vxdevice.h"

namespace {

// Vertices per batch, which is 127 pairs. It has to be even, because vertices are added two at a
// time and a strip must end on a whole pair.
constexpr VxInt32 strokeBatchVertices = 254;
constexpr VxInt32 strokeTextureRasterState = 1;
constexpr VxInt32 renderStateTextureAddress = 2;
constexpr VxInt32 renderStateTextureFilter = 9;

VxRGBA colourAt(const VxRGBAReal &start, const VxRGBAReal &change, VxReal t)
{
    return {_vt2dColourByte(start.red + change.red * t),
            _vt2dColourByte(start.green + change.green * t),
            _vt2dColourByte(start.blue + change.blue * t),
            _vt2dColourByte(start.alpha + change.alpha * t)};
}

// Position along the sub-path of each node, 0 at the first, 1 at the last.
// A sub-path without length is all at its start.
VxReal along(const Vt2dPathNode &node, VxReal total)
{
    // Dividing by the total turns a distance into a fraction: a node 3 along a sub-path of length
    // 12 is at 0.25. The test avoids dividing by zero when all the nodes coincide.
    return total > 0.0f ? node.distance / total : 0.0f;
}

void strokeFlush(VxIm3DVertex *vertices, VxInt32 count, const VxMatrix *device, VxUInt32 flags)
{
    // If the transform fails there is nothing to draw and no VxIm3DEnd to match, so the batch is
    // dropped. The identity indices draw the vertices in the order they were added.
    if (VxIm3DTransform(vertices, VxUInt32(count), device, flags) == nullptr) {
        return;
    }
    VxIm3DRenderIndexedPrimitive(vxPRIMTYPETRISTRIP, _vt2dState.identityIndices, VxUInt32(count));
    VxIm3DEnd();
}

void strokeSubPathIm3D(const Vt2dPath *s, Vt2dBrush *brush)
{
    const VxMatrix *device = _vt2dCTMGetDeviceMatrix();
    const Vt2dPath *flat = s;
    if (!s->flat) {
        // The scratch path is reused from one sub-path to the next, so its nodes are good only
        // until the next flatten. That is enough here, as each sub-path is drawn before the next
        // begins. The inset is still read from s further down.
        Vt2dPath *scratch = _vt2dPathGetScratch();
        _vt2dPathFlattenInto(scratch, s);
        flat = scratch;
    }
    _vt2dBrushSetTextureStates(brush);
    const VxUInt32 flags =
        _vt2dState.im3dFlags | (brush->texture != nullptr ? vxIM3D_VERTEXUV : 0u);
    const VxInt32 n = _vt2dPathNodeCount(flat);
    const Vt2dPathNode *nodes = _vt2dPathNodes(flat);
    // An empty sub-path has no last node, so this must come before nodes[n - 1] is read.
    if (n <= 0) {
        return;
    }
    const VxReal total = nodes[n - 1].distance;
    VxIm3DVertex *buffer = _vt2dState.im3dVertices;
    VxInt32 count = 0;
    auto addPair = [&](VxInt32 k) {
        _vt2dStrokeVertexPair(&nodes[k], along(nodes[k], total), brush->width, s->inset,
                              _vt2dState.layerDepth, brush, &brush->colour, &buffer[count],
                              &buffer[count + 1]);
        count += 2;
    };
    for (VxInt32 k = 0; k < n; k++) {
        // A full batch is drawn and the next one starts by repeating the previous node's pair, so
        // the band has no gap between strips. With 130 nodes, the first batch holds nodes 0 to 126
        // and the second holds 126 to 129, which is 8 vertices. The first pass has a count of 0,
        // so k - 1 is never negative.
        if (count >= strokeBatchVertices) {
            strokeFlush(buffer, count, device, flags);
            count = 0;
            addPair(k - 1);
        }
        addPair(k);
    }
    if (count > 0) {
        strokeFlush(buffer, count, device, flags);
    }
}

} // namespace

void _vt2dBrushSetTextureStates(const Vt2dBrush *brush)
{
    if (brush->texture == nullptr) {
        // The raster is cleared explicitly, as otherwise an untextured brush would draw with the
        // one set by an earlier draw.
        VxRenderStateSet(strokeTextureRasterState, nullptr);
        return;
    }
    const VxUInt32 word = brush->texture->filterAddressing;
    // The word packs the filter in its low byte, then 4 bits of addressing for u and 4 for v.
    // 0x1102 gives filter 2 and addressing 1 for both. 0x2102 gives 1 for u and 2 for v, and as a
    // single state serves both directions, 0 is passed when they differ.
    const VxUInt32 addressU = (word >> 8) & 0xF;
    const VxUInt32 addressV = (word >> 12) & 0xF;
    VxRenderStateSet(strokeTextureRasterState, brush->texture->raster);
    VxRenderStateSet(renderStateTextureFilter, reinterpret_cast<void *>(uintptr_t(word & 0xFF)));
    VxRenderStateSet(renderStateTextureAddress,
                     reinterpret_cast<void *>(uintptr_t(addressU == addressV ? addressU : 0)));
}

void _vt2dStrokeVertexPair(const Vt2dPathNode *node, VxReal t, VxReal width, VxReal inset, VxReal z,
                           const Vt2dBrush *brush, const VxRGBA *plain, VxIm3DVertex *a,
                           VxIm3DVertex *b)
{
    // The two sides lie 2 * width apart along the join vector, and the inset shifts both the same
    // way. With width 3 and inset 1 they sit at -4 and +2 times the vector: still 6 apart, but
    // centred on -1.
    a->objVertex = {node->x - node->nx * (width + inset), node->y - node->ny * (width + inset), z};
    b->objVertex = {node->x + node->nx * (width - inset), node->y + node->ny * (width - inset), z};
    a->objNormal = b->objNormal = {0.0f, 0.0f, 0.0f};
    if ((brush->flags & vt2dBRUSHFLAG_GRADIENT) != 0) {
        // Each side uses a pair of slots, the first holding the value at the start and the second
        // the change over the whole length. Side a takes slots 0 and 1, side b slots 2 and 3. A
        // red of 100 with a change of 50 is 125 halfway along.
        a->colour = colourAt(brush->slot[0].colour, brush->slot[1].colour, t);
        b->colour = colourAt(brush->slot[2].colour, brush->slot[3].colour, t);
    } else {
        a->colour = b->colour = *plain;
    }
    if ((brush->flags & vt2dBRUSHFLAG_TEXCOORDS) != 0) {
        a->u = brush->slot[0].uv.u + brush->slot[1].uv.u * t;
        a->v = brush->slot[0].uv.v + brush->slot[1].uv.v * t;
        b->u = brush->slot[2].uv.u + brush->slot[3].uv.u * t;
        b->v = brush->slot[2].uv.v + brush->slot[3].uv.v * t;
    } else {
        // Set to zero so the vertices hold defined values even when the brush has no texture
        // coordinates.
        a->u = a->v = b->u = b->v = 0.0f;
    }
}

Vt2dPathStrokeFastFunction Vt2dPathSetStrokeFastFunction(Vt2dPathStrokeFastFunction function)
{
    // Hands back the previous function, so a caller can put it back later. Null is accepted and
    // makes Vt2dPathStroke return null without drawing.
    Vt2dPathStrokeFastFunction old = _vt2dState.strokeFast;
    _vt2dState.strokeFast = function;
    return old;
}

Vt2dPath *Vt2dPathStroke(Vt2dPath *path, Vt2dBrush *brush)
{
    if (path == nullptr || _vt2dState.strokeFast == nullptr) {
        return nullptr;
    }
    return _vt2dState.strokeFast(path, brush);
}

Vt2dPath *_vt2dPathStrokeIm3D(Vt2dPath *path, Vt2dBrush *brush)
{
    if (path == nullptr) {
        return nullptr;
    }
    // Follows the null-terminated list of sub-paths, unlike the circular ring that
    // _vt2dPathStrokeIntoGeometry expects. Each sub-path gets strips of its own, so separate ones
    // are not joined.
    for (const Vt2dPath *s = path; s != nullptr; s = s->next) {
        strokeSubPathIm3D(s, brush);
    }
    return path;
}

void _vt2dPathStrokeIntoGeometry(Vt2dPath *member, Vt2dBrush *brush, VpGeometry *geometry,
                                 VxInt32 *vertexCounter, VxInt32 *triangleCounter)
{
    VpMaterial *material = _vt2dBrushTakeMaterial(brush);
    if (material == nullptr) {
        return;
    }

    // The ring is visited once, from the member's successor round to it.
    VxInt32 numVertices = 0;
    VxInt32 numTriangles = 0;
    // The test sits at the end of the body so that the member itself is still counted; a ring of
    // one sub-path is handled in a single pass. The formulas must agree with prepareRing, which
    // sized the geometry with them.
    for (const Vt2dPath *s = member->next;; s = s->next) {
        const VxInt32 n = _vt2dPathNodeCount(s);
        numVertices += 2 * n;
        numTriangles += n > 0 ? 2 * n - 2 : 0;
        if (s == member) {
            break;
        }
    }
    if (numVertices > 0 && numTriangles > 0) {
        // Used as the plain vertex colour for brushes without a gradient, where the immediate draw
        // passes the brush's own colour instead.
        const VxRGBA white = {255, 255, 255, 255};
        const bool texCoords = (brush->flags & vt2dBRUSHFLAG_TEXCOORDS) != 0;
        VxV3d *positions = geometry->morphTarget[0].verts;
        VxRGBA *colours = geometry->preLitLum;
        VxTexCoords *uvs = geometry->texCoords[0];
        VxInt32 base = *vertexCounter;
        VxInt32 triangle = *triangleCounter;
        for (const Vt2dPath *s = member->next;; s = s->next) {
            const VxInt32 n = _vt2dPathNodeCount(s);
            const Vt2dPathNode *nodes = _vt2dPathNodes(s);
            const VxReal total = n > 0 ? nodes[n - 1].distance : 0.0f;
            for (VxInt32 k = 0; k < n; k++) {
                VxIm3DVertex a, b;
                _vt2dStrokeVertexPair(&nodes[k], along(nodes[k], total), brush->width, s->inset,
                                      _vt2dState.layerDepth, brush, &white, &a, &b);
                // Node k owns vertices base + 2k and base + 2k + 1, side a first. The triangle
                // indices below rely on this layout.
                const VxInt32 at = base + 2 * k;
                positions[at] = a.objVertex;
                positions[at + 1] = b.objVertex;
                if (colours != nullptr) {
                    colours[at] = a.colour;
                    colours[at + 1] = b.colour;
                }
                if (texCoords && uvs != nullptr) {
                    uvs[at] = {a.u, a.v};
                    uvs[at + 1] = {b.u, b.v};
                }
            }
            for (VxInt32 k = 0; k + 1 < n; k++) {
                // Each gap between nodes becomes two triangles with the same winding. For base 10
                // and k = 1, i is 12 and they are (12, 13, 14) and (13, 15, 14). The indices are
                // 16 bits wide, which is why the geometry build limits the vertex total
                // beforehand.
                const VxUInt16 i = VxUInt16(base + 2 * k);
                VpGeometryTriangle *t = &geometry->triangles[triangle++];
                VpGeometryTriangleSetVertexIndices(geometry, t, i, VxUInt16(i + 1),
                                                   VxUInt16(i + 2));
                VpGeometryTriangleSetMaterial(geometry, t, material);
                t = &geometry->triangles[triangle++];
                VpGeometryTriangleSetVertexIndices(geometry, t, VxUInt16(i + 1), VxUInt16(i + 3),
                                                   VxUInt16(i + 2));
                VpGeometryTriangleSetMaterial(geometry, t, material);
            }
            // Moves past this sub-path's vertices, so no triangle connects it to the next one.
            base += 2 * n;
            if (s == member) {
                break;
            }
        }
    }
    // Gives back the reference taken at the top, now that the triangles have been assigned the
    // material.
    VpMaterialDestroy(material);
    *vertexCounter += numVertices;
    *triangleCounter += numTriangles;
}
