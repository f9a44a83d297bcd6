// Brushes: corner colours and texture coordinates spread over a path's
// bounding box, an optional texture and a stroke width.
#include <cstring>

#include "plcore/vxengine.h"
#include "tool/2d/vt2d.h"
#include "vpmaterial.h"
#include "vxtexture.h"

namespace {

VxInt32 brushPerBlock = 8;
VxInt32 brushBlocksAhead = 1;

Vt2dState &st() { return _vt2dState; }

VxRGBA truncated(const VxRGBAReal &c)
{
    return {VxUInt8(VxInt32(c.red)), VxUInt8(VxInt32(c.green)), VxUInt8(VxInt32(c.blue)),
            VxUInt8(VxInt32(c.alpha))};
}

VxRGBAReal real(const VxRGBA &c)
{
    return {VxReal(c.red), VxReal(c.green), VxReal(c.blue), VxReal(c.alpha)};
}

VxRGBAReal difference(const VxRGBA &to, const VxRGBA &from)
{
    return {VxReal(to.red) - VxReal(from.red), VxReal(to.green) - VxReal(from.green),
            VxReal(to.blue) - VxReal(from.blue), VxReal(to.alpha) - VxReal(from.alpha)};
}

} // namespace

VxBool Vt2dBrushSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    brushPerBlock = entriesPerBlock;
    brushBlocksAhead = blocksAhead;
    return 1;
}

VxBool _vt2dBrushOpen()
{
    st().brushFreeList = VxFreeListCreatePreallocated(sizeof(Vt2dBrush), brushPerBlock, 16,
                                                      brushBlocksAhead, nullptr);
    st().im3dVertices =
        static_cast<VxIm3DVertex *>(_vxMalloc(sizeof(VxIm3DVertex) * vt2dIM3DVERTICES));
    return st().brushFreeList != nullptr && st().im3dVertices != nullptr;
}

VxBool _vt2dBrushClose()
{
    if (st().brushFreeList != nullptr) {
        VxFreeListDestroy(st().brushFreeList);
        st().brushFreeList = nullptr;
    }
    if (st().im3dVertices != nullptr) {
        _vxFree(st().im3dVertices);
        st().im3dVertices = nullptr;
    }
    return 1;
}

Vt2dBrush *Vt2dBrushCreate()
{
    auto *brush = static_cast<Vt2dBrush *>(_vxFreeListEntryAlloc(st().brushFreeList));
    if (brush == nullptr) {
        return nullptr;
    }
    std::memset(static_cast<void *>(brush), 0, sizeof(Vt2dBrush));
    const VxRGBA white = {255, 255, 255, 255};
    Vt2dBrushSetColours(brush, &white, &white, &white, &white);
    brush->refCount = 1;
    brush->width = 0.5f;
    return brush;
}

VxBool Vt2dBrushDestroy(Vt2dBrush *brush)
{
    brush->refCount--;
    if (brush->refCount > 0) {
        return 0;
    }
    if (brush->texture != nullptr) {
        VxTextureDestroy(brush->texture);
    }
    if (brush->material != nullptr) {
        VpMaterialDestroy(brush->material);
    }
    _vxFreeListEntryFree(st().brushFreeList, brush);
    return 1;
}

Vt2dBrush *Vt2dBrushSetColours(Vt2dBrush *brush, const VxRGBA *a, const VxRGBA *b, const VxRGBA *c,
                               const VxRGBA *d)
{
    brush->slot[0].colour = real(*d);
    brush->slot[1].colour = difference(*c, *d);
    brush->slot[2].colour = real(*a);
    brush->slot[3].colour = difference(*b, *a);
    brush->colour = truncated(brush->slot[0].colour);
    return brush;
}

Vt2dBrush *Vt2dBrushSetTexCoords(Vt2dBrush *brush, const VxTexCoords *a, const VxTexCoords *b,
                                 const VxTexCoords *c, const VxTexCoords *d)
{
    brush->slot[0].uv = *d;
    brush->slot[1].uv = {c->u - d->u, c->v - d->v};
    brush->slot[2].uv = *a;
    brush->slot[3].uv = {b->u - a->u, b->v - a->v};
    const bool varies = brush->slot[1].uv.u != 0.0f || brush->slot[1].uv.v != 0.0f ||
                        brush->slot[3].uv.u != 0.0f || brush->slot[3].uv.v != 0.0f;
    if (varies) {
        brush->flags |= vt2dBRUSHFLAG_TEXCOORDS;
    } else {
        brush->flags &= ~vt2dBRUSHFLAG_TEXCOORDS;
    }
    return brush;
}

Vt2dBrush *Vt2dBrushSetTexture(Vt2dBrush *brush, VxTexture *texture)
{
    if (texture != nullptr) {
        texture->refCount++;
        brush->flags |= vt2dBRUSHFLAG_TEXCOORDS;
    } else {
        brush->flags &= ~vt2dBRUSHFLAG_TEXCOORDS;
    }
    if (brush->texture != nullptr) {
        VxTextureDestroy(brush->texture);
    }
    brush->texture = texture;
    return brush;
}
