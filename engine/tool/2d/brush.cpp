// Brushes: corner colours and texture coordinates spread over a path's
// bounding box, an optional texture and a stroke width.
#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxpayload.h"
#include "tool/2d/vt2d.h"
#include "vpmaterial.h"
#include "vxobjstream.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace {

// Read when _vt2dBrushOpen creates the free list, so a change through Vt2dBrushSetFreeListParams
// has no effect on a list already open.
VxInt32 brushPerBlock = 8;
VxInt32 brushBlocksAhead = 1;

VxRGBA truncated(const VxRGBAReal &c)
{
    return {_vt2dColourByte(c.red), _vt2dColourByte(c.green), _vt2dColourByte(c.blue),
            _vt2dColourByte(c.alpha)};
}

VxRGBAReal real(const VxRGBA &c)
{
    return {VxReal(c.red), VxReal(c.green), VxReal(c.blue), VxReal(c.alpha)};
}

// Converts to real before subtracting, so a falling channel stays negative: from 200 to 50 gives
// -150.
VxRGBAReal difference(const VxRGBA &to, const VxRGBA &from)
{
    return {VxReal(to.red) - VxReal(from.red), VxReal(to.green) - VxReal(from.green),
            VxReal(to.blue) - VxReal(from.blue), VxReal(to.alpha) - VxReal(from.alpha)};
}

// Zero and negative sizes don't count. 64 & 63 is 0 and passes; 48 & 47 is 32 and fails.
bool powerOfTwo(VxInt32 n) { return n > 0 && (n & (n - 1)) == 0; }

VxReal clamped(VxReal v) { return v > 255.0f ? 255.0f : (v < 0.0f ? 0.0f : v); }

// Multiplies, then adds, then clamps to 0..255: 200 * 1.5 + 10 is 310 and becomes 255.
VxRGBAReal transformed(const VxRGBAReal &c, const VxRGBAReal &m, const VxRGBAReal &o)
{
    return {clamped(c.red * m.red + o.red), clamped(c.green * m.green + o.green),
            clamped(c.blue * m.blue + o.blue), clamped(c.alpha * m.alpha + o.alpha)};
}

} // namespace

VxBool Vt2dBrushSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    brushPerBlock = entriesPerBlock;
    brushBlocksAhead = blocksAhead;
    return 1;
}

// Allocates the brush free list and the vertex buffer held in the shared 2D state. Either may have
// succeeded when the result is 0; _vt2dBrushClose checks each one, so it can clean up after a
// half-finished open.
VxBool _vt2dBrushOpen()
{
    _vt2dState.brushFreeList = VxFreeListCreatePreallocated(sizeof(Vt2dBrush), brushPerBlock, 16,
                                                            brushBlocksAhead, nullptr);
    _vt2dState.im3dVertices =
        static_cast<VxIm3DVertex *>(_vxMalloc(sizeof(VxIm3DVertex) * vt2dIM3DVERTICES));
    return _vt2dState.brushFreeList != nullptr && _vt2dState.im3dVertices != nullptr;
}

// Brushes return their memory to this free list when destroyed, so they must be gone before it is.
VxBool _vt2dBrushClose()
{
    if (_vt2dState.brushFreeList != nullptr) {
        VxFreeListDestroy(_vt2dState.brushFreeList);
        _vt2dState.brushFreeList = nullptr;
    }
    if (_vt2dState.im3dVertices != nullptr) {
        _vxFree(_vt2dState.im3dVertices);
        _vt2dState.im3dVertices = nullptr;
    }
    return 1;
}

Vt2dBrush *Vt2dBrushCreate()
{
    auto *brush = static_cast<Vt2dBrush *>(_vxFreeListEntryAlloc(_vt2dState.brushFreeList));
    if (brush == nullptr) {
        return nullptr;
    }
    // Entries from the free list are not assumed to be cleared. Texture and material must start as
    // null, since Vt2dBrushSetTexture and Vt2dBrushDestroy release whatever they find there.
    std::memset(static_cast<void *>(brush), 0, sizeof(Vt2dBrush));
    const VxRGBA white = {255, 255, 255, 255};
    Vt2dBrushSetColours(brush, &white, &white, &white, &white);
    brush->refCount = 1;
    brush->width = 0.5f;
    return brush;
}

// Drops one reference. The result is 0 while others remain and 1 when the brush was really freed,
// together with its references to texture and material. The brush must not be null.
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
    _vxFreeListEntryFree(_vt2dState.brushFreeList, brush);
    return 1;
}

// Stores two edges, each as a start and a difference: d and c - d in slots 0 and 1, a and b - a in
// slots 2 and 3. With red 200 in d and 50 in c, slot 1 holds -150, and halfway along the edge is
// 200 - 75 = 125.
Vt2dBrush *Vt2dBrushSetColours(Vt2dBrush *brush, const VxRGBA *a, const VxRGBA *b, const VxRGBA *c,
                               const VxRGBA *d)
{
    brush->slot[0].colour = real(*d);
    brush->slot[1].colour = difference(*c, *d);
    brush->slot[2].colour = real(*a);
    brush->slot[3].colour = difference(*b, *a);
    // The plain colour follows slot 0, which is corner d; each method here that changes the slot
    // colours recomputes it.
    brush->colour = truncated(brush->slot[0].colour);
    return brush;
}

// Uses the same start and difference layout as the colours. The flag is set when either edge has a
// non-zero difference: d = (0, 0) and c = (1, 0) are enough. Four equal corners clear it.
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
        // The new reference is taken before the old one is dropped, so setting the texture the
        // brush already has goes from 1 to 2 and back to 1 instead of destroying it.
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

// Counts the brush's own chunk header too, and for a texture a further header plus the texture's
// size.
VxUInt32 Vt2dBrushStreamGetSize(const Vt2dBrush *brush)
{
    VxUInt32 body = sizeof(Vt2dBrushChunkRecord);
    if (brush->texture != nullptr) {
        body += VxUInt32(sizeof(VxChunkHeader)) + VxTextureStreamGetSize(brush->texture);
    }
    return VxUInt32(sizeof(VxChunkHeader)) + body;
}

Vt2dBrush *Vt2dBrushStreamWrite(Vt2dBrush *brush, VxStream *stream)
{
    Vt2dBrushChunkRecord record;
    record.version = 1;
    std::memcpy(record.slot, brush->slot, sizeof(record.slot));
    record.flags = brush->flags;
    record.width = brush->width;
    // Tells the reader whether a texture chunk follows the record.
    record.textured = brush->texture != nullptr ? 1 : 0;
    // A chunk's length leaves out its own header, so that part is taken off the full size. The
    // texture lies inside the brush chunk and is counted.
    const VxInt32 length = VxInt32(Vt2dBrushStreamGetSize(brush) - sizeof(VxChunkHeader));
    if (VxStreamPutChunkHeader(stream, vt2dID_BRUSH, length, vxLIBRARYVERSION, vxLIBRARYBUILD) ==
            nullptr ||
        VxStreamWrite(stream, &record, sizeof(record)) == nullptr) {
        return nullptr;
    }
    if (brush->texture != nullptr && VxTextureStreamWrite(brush->texture, stream) == nullptr) {
        return nullptr;
    }
    return brush;
}

// Applies a read brush record: colour slots, flags and width.
Vt2dBrush *_vt2dBrushStreamReadBody(Vt2dBrush *brush, const Vt2dBrushChunkRecord &record)
{
    std::memcpy(brush->slot, record.slot, sizeof(brush->slot));
    // The plain colour is not part of the record and has to be derived again from slot 0.
    brush->colour = truncated(brush->slot[0].colour);
    brush->flags = record.flags;
    brush->width = record.width;
    return brush;
}

// Starts behind the brush chunk's header and accepts only version 1. If the texture then fails to
// load, slots, flags and width have already been overwritten while the old texture is still in
// place, so callers should treat the brush as half read.
Vt2dBrush *_vt2dBrushStreamReadInto(Vt2dBrush *brush, VxStream *stream)
{
    VxPayloadReader r = VxPayloadReader::Rest(stream, vt2dMODULE);
    Vt2dBrushChunkRecord record;
    if (!r.Take(&record) || record.version != 1) {
        return nullptr;
    }
    _vt2dBrushStreamReadBody(brush, record);
    // A record without a texture ends here and leaves a texture the brush already holds as it was.
    if (record.textured == 0) {
        return brush;
    }
    if (!VxStreamFindChunk(stream, vxID_TEXTURE, nullptr, nullptr)) {
        return nullptr;
    }
    VxTexture *texture = VxTextureStreamRead(stream);
    if (texture == nullptr) {
        return nullptr;
    }
    const VxRaster *raster = texture->raster;
    if (raster != nullptr && (!powerOfTwo(raster->width) || !powerOfTwo(raster->height))) {
        // For a raster with a side that is not a power of two, bits 8 to 15 of the addressing are
        // replaced; the other bits, such as the filter in the low byte, stay.
        texture->filterAddressing = (texture->filterAddressing & ~0xFF00u) | 0x3300u;
    }
    // The reference the read made is the brush's; one held before goes.
    if (brush->texture != nullptr) {
        VxTextureDestroy(brush->texture);
    }
    brush->texture = texture;
    // The record's flags have replaced the brush's by now, so the flag is set again for the
    // texture just attached.
    brush->flags |= vt2dBRUSHFLAG_TEXCOORDS;
    return brush;
}

// Makes a new brush from a stream already past the chunk header; _vt2dBrushFindAndRead instead
// looks for the chunk first and fills an existing brush. The caller owns the result.
Vt2dBrush *Vt2dBrushStreamRead(VxStream *stream)
{
    Vt2dBrush *brush = Vt2dBrushCreate();
    if (brush == nullptr) {
        return nullptr;
    }
    if (_vt2dBrushStreamReadInto(brush, stream) == nullptr) {
        Vt2dBrushDestroy(brush);
        return nullptr;
    }
    return brush;
}

Vt2dBrush *_vt2dBrushFindAndRead(Vt2dBrush *brush, VxStream *stream)
{
    if (!VxStreamFindChunk(stream, vt2dID_BRUSH, nullptr, nullptr)) {
        return nullptr;
    }
    return _vt2dBrushStreamReadInto(brush, stream);
}

// The colours come from the caller's saved copy, not from the slots being overwritten. The change
// stays until _vt2dBrushRestoreColours is called with that same copy, indexed by slot.
Vt2dBrush *_vt2dBrushSetTransformedColours(Vt2dBrush *brush, const VxRGBAReal *slot2,
                                           const VxRGBAReal *slot3, const VxRGBAReal *slot1,
                                           const VxRGBAReal *slot0, const VxRGBAReal *multiply,
                                           const VxRGBAReal *offset)
{
    brush->slot[0].colour = transformed(*slot0, *multiply, *offset);
    brush->slot[1].colour = transformed(*slot1, *multiply, *offset);
    brush->slot[2].colour = transformed(*slot2, *multiply, *offset);
    brush->slot[3].colour = transformed(*slot3, *multiply, *offset);
    brush->colour = truncated(brush->slot[0].colour);
    return brush;
}

Vt2dBrush *_vt2dBrushRestoreColours(Vt2dBrush *brush, const VxRGBAReal saved[4])
{
    for (VxInt32 i = 0; i < 4; i++) {
        brush->slot[i].colour = saved[i];
    }
    brush->colour = truncated(brush->slot[0].colour);
    return brush;
}

// Builds the material on first use and hands out a further reference on each call, which the
// caller must release. The material keeps the colour and texture it was built with until it is
// destroyed and the pointer cleared, as Vt2dStringSetBrush does.
VpMaterial *_vt2dBrushTakeMaterial(Vt2dBrush *brush)
{
    if (brush->material == nullptr) {
        VpMaterial *material = VpMaterialCreate();
        if (material == nullptr) {
            return nullptr;
        }
        if (brush->texture != nullptr) {
            VpMaterialSetTexture(material, brush->texture);
        }
        const VxRGBA white = {255, 255, 255, 255};
        material->color = (brush->flags & vt2dBRUSHFLAG_GRADIENT) != 0 ? white : brush->colour;
        brush->material = material;
    }
    // The reference from creation stays with the brush and this one is the caller's: a first call
    // takes the count from 1 to 2.
    brush->material->refCount++;
    return brush->material;
}
