/*
 * Writes textures to a stream in the platform's own layout and reads them back. A texture is a
 * platform struct, two strings and an outer struct that wraps the raster's header chunk and data
 * chunk. Writing copies the raster's GS registers and sizes into the header, followed by the pixel
 * and palette bytes. Reading creates a raster from the header, checks that the stored data fits
 * its memory, replaces the layout that creation worked out with the stored one, and fills in the
 * data. A raster that fails a check on the way is destroyed, not returned.
 */
#include "skynative.h"

#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxerror.h"
#include "plcore/vxpayload.h"
#include "plcore/vxstream.h"
#include "ps2/addr.h"
#include "ps2/kernel.h"
#include "skydevice.h"
#include "vxobjstream.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace {

constexpr uint32_t kVersion = 0x35000, kBuild = 0xFFFF;

bool versionOk(uint32_t version)
{
    // Both ends of the range are accepted.
    if (version < 0x31000 || version > 0x35000) {
        _vxErrorPost(vxMODULE_CORE, VX_E_VERSION);
        return false;
    }
    return true;
}

bool openStruct(VxStream *stream, VxPayloadReader *r)
{
    uint32_t version = 0;
    return VxPayloadReader::Open(stream, vxID_STRUCT, r, &version) && versionOk(version);
}

// Finds the next struct chunk and reads up to `bytes` of it (all of them as
// words); the rest of a longer chunk is skipped.
bool readStruct(VxStream *stream, void *out, uint32_t bytes, bool asWords)
{
    VxPayloadReader r;
    if (!openStruct(stream, &r)) {
        return false;
    }
    // Cleared first so that a shorter chunk read as bytes leaves zeros in the fields it lacks.
    std::memset(out, 0, bytes);
    const bool read = asWords ? r.Int32s(static_cast<VxInt32 *>(out), bytes / 4)
                              : r.Read(out, r.Left() < bytes ? r.Left() : bytes);
    return read && r.Finish();
}

uint8_t *packetData(VxRaster *r)
{
    return FromAddr<uint8_t>(reinterpret_cast<const uint32_t *>(r->originalPixels)[1]);
}

uint16_t kindOf(VxRaster *r, const VxSkyRasterExt *ext)
{
    // The packet flag wins over the others. Flag 2 counts only when it stands alone on an 8-bit
    // raster; the rest is written as plain.
    if (ext->uploadFlags & 1) {
        return vxSKYNATIVEPACKET;
    }
    if (ext->uploadFlags == 2 && r->depth == 8) {
        return vxSKYNATIVEPLAINARRANGED;
    }
    return vxSKYNATIVEPLAIN;
}

VxRaster *refuse(VxRaster *r, VxInt32 error)
{
    // Error 0 means destroy without posting a new error. The null result lets callers return this
    // directly.
    if (error != 0) {
        _vxErrorPost(vxMODULE_CORE, error);
    }
    VxRasterDestroy(r);
    return nullptr;
}

} // namespace

// 20 is a 12-byte chunk header and the 8 platform bytes, and each string has a 12-byte header. 100
// is the outer struct's header plus the 88 that the texture writer counts: 12 + 64 for the header
// chunk and 12 for the data chunk's header.
VxBool _vxSkyNativeTextureGetSize(void *out, void *textureArg, VxInt32)
{
    const auto *t = static_cast<const VxTexture *>(textureArg);
    const VxSkyRasterExt *ext = _vxSkyRasterExt(t->raster);
    *static_cast<VxUInt32 *>(out) = 20 + 12 + VxStringStreamGetSize(t->name) + 12 +
                                    VxStringStreamGetSize(t->mask) + ext->pixelBytes +
                                    ext->paletteBytes + 100;
    return 1;
}

VxRaster *_vxSkyNativeRasterWrite(VxStream *stream, VxRaster *r)
{
    // While a level is locked the width, height and stride describe that level, and its texels may
    // be converted, so the header and data would not agree.
    if (r->privateFlags & (vxRASTERPIXELLOCKEDREAD | vxRASTERPIXELLOCKEDWRITE |
                           vxRASTERPALETTELOCKEDREAD | vxRASTERPALETTELOCKEDWRITE)) {
        return nullptr;
    }
    const VxSkyRasterExt *ext = _vxSkyRasterExt(r);
    VxSkyNativeRasterHeader h{};
    h.width = r->width;
    h.height = r->height;
    h.depth = r->depth;
    // Packed the way VxRasterCreate takes it when the raster is read back.
    h.createFlags = uint16_t(r->cFormat << 8 | r->cType);
    h.kind = kindOf(r, ext);
    h.tex0 = ext->tex0;
    h.clutOffset = ext->clutOffset;
    h.mipLevelBits = ext->mipLevelBits;
    h.miptbp1 = ext->miptbp1;
    h.miptbp2 = ext->miptbp2;
    h.pixelBytes = ext->pixelBytes;
    h.paletteBytes = ext->paletteBytes;
    h.texWords = ext->texWords;
    h.mipKL = ext->mipKL;
    const uint32_t data = ext->pixelBytes + ext->paletteBytes;
    if (VxStreamPutChunkHeader(stream, vxID_STRUCT, 64, kVersion, kBuild) == nullptr ||
        VxStreamWriteInt32(stream, reinterpret_cast<const VxInt32 *>(&h), 64) == nullptr ||
        VxStreamPutChunkHeader(stream, vxID_STRUCT, VxInt32(data), kVersion, kBuild) == nullptr) {
        return nullptr;
    }
    if (h.kind == vxSKYNATIVEPACKET) {
        if (VxStreamWrite(stream, packetData(r), ext->pixelBytes) == nullptr) {
            return nullptr;
        }
        // The palette has 80 bytes of its own ahead of it in a packet, and paletteBytes includes
        // them.
        if (ext->paletteBytes != 0 &&
            VxStreamWrite(stream, r->palette - 80, ext->paletteBytes) == nullptr) {
            return nullptr;
        }
        return r;
    }
    // Here pixels and palette lie in one run, so a single write covers both. No data at all is
    // allowed.
    if (data != 0 && (r->originalPixels == nullptr ||
                      VxStreamWrite(stream, r->originalPixels, data) == nullptr)) {
        return nullptr;
    }
    return r;
}

VxBool _vxSkyNativeTextureWrite(void *streamArg, void *textureArg, VxInt32)
{
    auto *stream = static_cast<VxStream *>(streamArg);
    auto *t = static_cast<VxTexture *>(textureArg);
    const VxSkyRasterExt *ext = _vxSkyRasterExt(t->raster);
    const uint32_t platform[2] = {vxSKYNATIVEPLATFORM, t->filterAddressing & 0xFFFF};
    // The last chunk's size must equal what _vxSkyNativeRasterWrite puts out next: two 12-byte
    // chunk headers, the 64-byte raster header and the data.
    if (VxStreamPutChunkHeader(stream, vxID_STRUCT, 8, kVersion, kBuild) == nullptr ||
        VxStreamWriteInt32(stream, reinterpret_cast<const VxInt32 *>(platform), 8) == nullptr ||
        VxStringStreamWrite(t->name, stream) == nullptr ||
        VxStringStreamWrite(t->mask, stream) == nullptr ||
        VxStreamPutChunkHeader(stream, vxID_STRUCT,
                               VxInt32(ext->pixelBytes + ext->paletteBytes + 88), kVersion,
                               kBuild) == nullptr) {
        return 0;
    }
    return _vxSkyNativeRasterWrite(stream, t->raster) != nullptr;
}

VxRaster *_vxSkyNativeRasterRead(VxStream *stream)
{
    VxSkyNativeRasterHeader h{};
    if (!readStruct(stream, &h, sizeof(h), true)) {
        return nullptr;
    }
    // Sizes the GS cannot address are refused before anything is made of them
    // (a negative or huge side overflowed the size arithmetic of creation).
    constexpr int32_t kMaxSide = 2048;
    if (h.width < 0 || h.height < 0 || h.width > kMaxSide || h.height > kMaxSide) {
        _vxErrorPost(vxMODULE_CORE, VX_E_RASTERSIZE);
        return nullptr;
    }
    VxSkyState &s = vxSkyState;
    const bool plain = h.kind == vxSKYNATIVEPLAIN || h.kind == vxSKYNATIVEPLAINARRANGED;
    if (plain) {
        s.plainPixelMemory = 1;
    }
    // The level limit and the plain-memory flag are shared state changed for this one creation.
    // Both are set back before the result is tested, so a failure leaves neither behind. A
    // mipLevelBits of 12 gives a limit of 4.
    const uint32_t savedLevels = s.regs.maxMipLevels;
    s.regs.maxMipLevels = (h.mipLevelBits >> 2) + 1;
    VxRaster *r = VxRasterCreate(h.width, h.height, h.depth, h.createFlags);
    s.regs.maxMipLevels = savedLevels;
    s.plainPixelMemory = 0;
    if (r == nullptr) {
        return nullptr;
    }
    VxSkyRasterExt *ext = _vxSkyRasterExt(r);
    // The stored sizes must fit what creation made room for: the data is
    // read into that memory.
    const uint64_t storedPixels = h.pixelBytes, storedPalette = h.paletteBytes;
    if (plain) {
        // Added in 64 bits, because two large stored sizes could wrap round in 32 and seem to fit.
        if (storedPixels + storedPalette > uint64_t(ext->pixelBytes) + ext->paletteBytes) {
            return refuse(r, VX_E_RASTERSIZE);
        }
    } else if (h.kind == vxSKYNATIVEPACKET) {
        // The data goes where the raster's upload packet points: a raster
        // made without one (not a texture) has nowhere to put it.
        if (!(ext->uploadFlags & 1)) {
            return refuse(r, VX_E_RASTERFORMAT);
        }
        if (storedPixels > ext->pixelBytes || storedPalette > ext->paletteBytes) {
            return refuse(r, VX_E_RASTERSIZE);
        }
    } else {
        return refuse(r, 0);
    }
    // Must be taken before the stored sizes replace the ones creation set; the plain data is
    // checked against it further down.
    const uint32_t allocated = ext->pixelBytes + ext->paletteBytes;
    ext->tex0 = h.tex0;
    ext->clutOffset = h.clutOffset;
    ext->mipLevelBits = uint8_t(h.mipLevelBits);
    ext->miptbp1 = h.miptbp1;
    ext->miptbp2 = h.miptbp2;
    ext->pixelBytes = h.pixelBytes;
    ext->paletteBytes = h.paletteBytes;
    ext->texWords = h.texWords;
    ext->mipKL = uint16_t(h.mipKL);
    if (plain) {
        // Plain data has no place in a raster that was built around an upload packet.
        if (ext->uploadFlags & 1) {
            return refuse(r, 0);
        }
        // Stored pixels may take less room than creation gave them, and the palette follows them
        // directly in the data.
        if (r->cpPixels != nullptr && r->palette != nullptr) {
            r->palette = r->cpPixels + h.pixelBytes;
        }
        // The kind decides flag 2; the other upload flags stay as creation set them.
        ext->uploadFlags = h.kind == vxSKYNATIVEPLAINARRANGED ? uint8_t(ext->uploadFlags | 2)
                                                              : uint8_t(ext->uploadFlags & ~2u);
    }
    VxPayloadReader in;
    if (!openStruct(stream, &in)) {
        return refuse(r, 0);
    }
    const uint32_t length = in.Left();
    if (plain) {
        // The chunk's own length is checked as well, since it is what gets read and need not agree
        // with the sizes in the header.
        if (length > allocated || (length != 0 && r->cpPixels == nullptr)) {
            return refuse(r, VX_E_RASTERSIZE);
        }
        if (!in.Read(r->cpPixels, length)) {
            return refuse(r, 0);
        }
        if (length != 0) {
            SyncDCache(r->cpPixels, r->cpPixels + length + 127);
        }
        return r;
    }
    // Packet data is read in two parts to two places, so the length has to match exactly.
    if (length != h.pixelBytes + h.paletteBytes) {
        return refuse(r, VX_E_RASTERSIZE);
    }
    uint8_t *data = packetData(r);
    if (!in.Read(data, h.pixelBytes)) {
        return refuse(r, 0);
    }
    uint8_t *end = data + h.pixelBytes;
    if (h.paletteBytes != 0) {
        if (r->palette == nullptr || !in.Read(r->palette - 80, h.paletteBytes)) {
            return refuse(r, 0);
        }
        // Moves the end on to the palette's end, so that one cache write-back from the first pixel
        // byte covers both parts.
        end = r->palette - 80 + h.paletteBytes;
    }
    SyncDCache(data, end);
    return r;
}

VxBool _vxSkyNativeTextureRead(void *streamArg, void *outArg, VxInt32)
{
    auto *stream = static_cast<VxStream *>(streamArg);
    auto **out = static_cast<VxTexture **>(outArg);
    *out = nullptr;
    uint32_t platform[2] = {0, 0};
    if (!readStruct(stream, platform, 8, false) || platform[0] != vxSKYNATIVEPLATFORM) {
        return 0;
    }
    char name[128], mask[128];
    if (_vxStringStreamReadSized(name, sizeof(name), stream) == nullptr ||
        _vxStringStreamReadSized(mask, sizeof(mask), stream) == nullptr) {
        return 0;
    }
    // The raster's own struct chunk holds its header and data chunks.
    VxPayloadReader raster;
    if (!openStruct(stream, &raster)) {
        return 0;
    }
    VxRaster *r = _vxSkyNativeRasterRead(stream);
    if (r == nullptr) {
        return 0;
    }
    VxTexture *t = VxTextureCreate(r);
    // No texture holds the raster yet, so it has to be destroyed here.
    if (t == nullptr) {
        VxRasterDestroy(r);
        return 0;
    }
    VxTextureSetName(t, name);
    VxTextureSetMaskName(t, mask);
    const uint32_t stored = platform[1];
    // Bits 12 to 15 hold the second addressing mode. If they are zero it is copied from bits 8 to
    // 11, so a stored 0x0106 becomes 0x1106. The upper half of the field keeps what creation gave
    // it.
    uint32_t v = (stored >> 12) & 0xF;
    if (v == 0) {
        v = (stored >> 8) & 0xF;
    }
    t->filterAddressing =
        (t->filterAddressing & ~0xFFFFu) | (stored & 0xFF) | (stored & 0xF00) | v << 12;
    *out = t;
    return 1;
}
