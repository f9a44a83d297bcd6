// The default texture readers: image files (with an optional mask) into
// rasters, with mip levels read from their own files or generated.
#include <cstring>

#include "driver/common/vxpalquant.h"
#include "plcore/vxengine.h"
#include "vximage.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace {

constexpr VxInt32 nameLimit = 255;
// Room for the name, a file extension and a level suffix.
constexpr size_t nameRoom = 256 + 20 + 4;
constexpr VxInt32 maxLevels = 32;
constexpr VxInt32 createTexture = vxRASTERTYPETEXTURE;
constexpr VxInt32 lockLevelWrite = vxRASTERLOCKWRITE | vxRASTERLOCKNOFETCH;

void copyName(char *buffer, const char *name)
{
    buffer[0] = '\0';
    if (name == nullptr) {
        return;
    }
    size_t length = std::strlen(name);
    if (length > size_t(nameLimit)) {
        _vxErrorPost(vxMODULE_CORE, VX_E_NAMETRUNC);
        length = nameLimit;
    }
    std::memcpy(buffer, name, length);
    buffer[length] = '\0';
}

void appendFileType(char *buffer)
{
    if (buffer[0] == '\0') {
        return;
    }
    if (const char *extension = VxImageFindFileType(buffer)) {
        std::strcat(buffer, extension);
    }
}

bool palettised(const VxRaster *raster)
{
    return (raster->cFormat & ((vxRASTERFORMATPAL8 | vxRASTERFORMATPAL4) >> 8)) != 0;
}

VxInt32 paletteDepth(const VxRaster *raster)
{
    return (raster->cFormat & (vxRASTERFORMATPAL4 >> 8)) ? 4 : 8;
}

VxImage *expandTo32(VxImage *image)
{
    VxImage *wide = VxImageCreate(image->width, image->height, 32);
    if (wide == nullptr) {
        return nullptr;
    }
    if (VxImageAllocatePixels(wide) == nullptr || VxImageCopy(wide, image) == nullptr) {
        VxImageDestroy(wide);
        return nullptr;
    }
    return wide;
}

// An image of the given depth holding the quantiser's indices of image.
VxImage *indexedImage(VxPalQuant *quant, const VxImage *image, VxInt32 depth,
                      const VxUInt8 *palette)
{
    VxImage *indexed = VxImageCreate(image->width, image->height, depth);
    if (indexed == nullptr) {
        return nullptr;
    }
    if (VxImageAllocatePixels(indexed) == nullptr) {
        VxImageDestroy(indexed);
        return nullptr;
    }
    std::memcpy(indexed->palette, palette, size_t(4) << depth);
    _vxPalQuantMatchImage(indexed->pixels, indexed->stride, depth, 0, quant, image);
    indexed->flags |= image->flags & vxIMAGEGAMMACORRECTED;
    return indexed;
}

VxTexture *makeTexture(VxRaster *raster, const char *name, const char *maskName)
{
    VxTexture *texture = VxTextureCreate(raster);
    if (texture == nullptr) {
        VxRasterDestroy(raster);
        return nullptr;
    }
    VxTextureSetName(texture, name);
    VxTextureSetMaskName(texture, maskName != nullptr ? maskName : "");
    return texture;
}

void destroyLevels(VxImage **levels, VxInt32 from, VxInt32 count, const VxImage *keep)
{
    for (VxInt32 i = from; i < count; i++) {
        if (levels[i] != nullptr && levels[i] != keep) {
            VxImageDestroy(levels[i]);
        }
        levels[i] = nullptr;
    }
}

// Every level draws from the one shared palette, so that correcting it
// once corrects them all.
void sharePalette(VxImage **levels, VxInt32 count, VxUInt8 *palette, const VxImage *keep)
{
    for (VxInt32 i = 0; i < count; i++) {
        if (levels[i] != keep && levels[i]->depth <= 8) {
            levels[i]->palette = palette;
        }
    }
}

// Makes the levels ready to be written: palettised to one shared palette
// (kept in `palette`, which must outlive the writes) for palettised rasters,
// gamma-corrected; false when either step fails.
bool prepareLevels(VxRaster *raster, VxImage **levels, VxInt32 count, VxImage *image,
                   VxUInt8 *palette)
{
    if (palettised(raster)) {
        bool ok = _vxTexturePalettiseLevels(palette, image, levels, count, paletteDepth(raster));
        sharePalette(levels, count, palette, image);
        return ok && VxImageGammaCorrect(levels[0]) != nullptr;
    }
    for (VxInt32 i = 0; i < count; i++) {
        if (VxImageGammaCorrect(levels[i]) == nullptr) {
            return false;
        }
    }
    return true;
}

} // namespace

VxImage *_vxTextureReadLevelImage(const char *name, const char *maskName, VxInt32 flags,
                                  VxInt32 *width, VxInt32 *height, VxInt32 *depth, VxInt32 *format)
{
    char nameBuffer[nameRoom];
    char maskBuffer[nameRoom];
    copyName(nameBuffer, name);
    appendFileType(nameBuffer);
    copyName(maskBuffer, maskName);
    appendFileType(maskBuffer);
    VxImage *image = VxImageReadMaskedImage(nameBuffer, maskBuffer);
    if (image == nullptr) {
        return nullptr;
    }
    if (*width == 0 || *height == 0) {
        if (VxImageFindRasterFormat(image, flags, width, height, depth, format) == nullptr) {
            VxImageDestroy(image);
            _vxErrorPost(vxMODULE_CORE, VX_E_DEPTHCONVERT);
            return nullptr;
        }
    }
    if (image->width == *width && image->height == *height) {
        return image;
    }
    VxInt32 fileDepth = image->depth;
    if (fileDepth == 4 || fileDepth == 8) {
        VxImage *wide = expandTo32(image);
        VxImageDestroy(image);
        if (wide == nullptr) {
            return nullptr;
        }
        image = wide;
    }
    VxImage *resampled = VxImageCreateResample(image, *width, *height);
    VxImageDestroy(image);
    if (resampled == nullptr) {
        return nullptr;
    }
    if (fileDepth != 4 && fileDepth != 8) {
        return resampled;
    }
    VxPalQuant quant;
    if (!_vxPalQuantInit(&quant)) {
        return resampled;
    }
    VxUInt8 palette[256 * 4];
    _vxPalQuantAddImage(&quant, resampled, 1.0f);
    _vxPalQuantResolvePalette(palette, 1 << fileDepth, &quant);
    VxImage *indexed = indexedImage(&quant, resampled, fileDepth, palette);
    _vxPalQuantTerm(&quant);
    VxImageDestroy(resampled);
    return indexed;
}

VxBool _vxTexturePalettiseLevels(VxUInt8 *palette, VxImage *keep, VxImage **levels, VxInt32 count,
                                 VxInt32 depth)
{
    VxInt32 entries = 1 << depth;
    const VxImage *first = levels[0];
    bool shared = first->palette != nullptr;
    for (VxInt32 i = 1; shared && i < count; i++) {
        const VxImage *level = levels[i];
        // Only palettes with at least the compared entries can be compared.
        shared = level->palette != nullptr && (1 << first->depth) >= entries &&
                 (1 << level->depth) >= entries &&
                 std::memcmp(level->palette, first->palette, size_t(4 * entries)) == 0;
    }
    if (shared) {
        std::memset(palette, 0, size_t(4 * entries));
        VxInt32 own = first->depth <= 8 ? (1 << first->depth) : 0;
        std::memcpy(palette, first->palette, size_t(4 * (own < 256 ? own : 256)));
        return 1;
    }
    VxPalQuant quant;
    if (!_vxPalQuantInit(&quant)) {
        return 0;
    }
    for (VxInt32 i = 0; i < count; i++) {
        _vxPalQuantAddImage(&quant, levels[i], 1.0f);
    }
    _vxPalQuantResolvePalette(palette, entries, &quant);
    for (VxInt32 i = 0; i < count; i++) {
        VxImage *indexed = indexedImage(&quant, levels[i], depth, palette);
        if (indexed == nullptr) {
            _vxPalQuantTerm(&quant);
            return 0;
        }
        indexed->palette = palette;
        if (levels[i] != keep) {
            VxImageDestroy(levels[i]);
        }
        levels[i] = indexed;
    }
    _vxPalQuantTerm(&quant);
    return 1;
}

VxTexture *_vxTextureReadSingleLevel(const char *name, const char *maskName)
{
    char nameBuffer[nameRoom];
    char maskBuffer[nameRoom];
    copyName(nameBuffer, name);
    copyName(maskBuffer, maskName);
    _vxTextureGenerateMipmapName(nameBuffer, maskBuffer, 0, createTexture);
    VxInt32 width = 0, height = 0, depth = 0, format = 0;
    VxImage *image = _vxTextureReadLevelImage(nameBuffer, maskBuffer, createTexture, &width,
                                              &height, &depth, &format);
    if (image == nullptr) {
        return nullptr;
    }
    VxRaster *raster = VxRasterCreate(width, height, depth, format);
    if (raster == nullptr) {
        VxImageDestroy(image);
        return nullptr;
    }
    VxUInt8 palette[256 * 4];
    if (palettised(raster)) {
        if (!_vxTexturePalettiseLevels(palette, nullptr, &image, 1, paletteDepth(raster))) {
            VxImageDestroy(image);
            VxRasterDestroy(raster);
            return nullptr;
        }
        image->palette = palette;
    }
    if (VxImageGammaCorrect(image) == nullptr || VxRasterSetFromImage(raster, image) == nullptr) {
        VxImageDestroy(image);
        VxRasterDestroy(raster);
        return nullptr;
    }
    VxImageDestroy(image);
    return makeTexture(raster, name, maskName);
}

VxTexture *_vxTextureReadMipmapped(const char *name, const char *maskName)
{
    const VxInt32 flags = VxTextureGetAutoMipmapping()
                              ? (createTexture | vxRASTERFORMATMIPMAP | vxRASTERFORMATAUTOMIPMAP)
                              : (createTexture | vxRASTERFORMATMIPMAP);
    char nameBuffer[nameRoom];
    char maskBuffer[nameRoom];
    copyName(nameBuffer, name);
    copyName(maskBuffer, maskName);
    _vxTextureGenerateMipmapName(nameBuffer, maskBuffer, 0, flags);
    VxInt32 width = 0, height = 0, depth = 0, format = 0;
    VxImage *image =
        _vxTextureReadLevelImage(nameBuffer, maskBuffer, flags, &width, &height, &depth, &format);
    if (image == nullptr) {
        return nullptr;
    }
    VxRaster *raster = VxRasterCreate(width, height, depth, format);
    if (raster == nullptr) {
        VxImageDestroy(image);
        return nullptr;
    }
    if (!(format & vxRASTERFORMATMIPMAP)) {
        bool ok =
            VxImageGammaCorrect(image) != nullptr && VxRasterSetFromImage(raster, image) != nullptr;
        VxImageDestroy(image);
        if (!ok) {
            VxRasterDestroy(raster);
            return nullptr;
        }
        return makeTexture(raster, name, maskName);
    }
    if (format & vxRASTERFORMATAUTOMIPMAP) {
        // The device's unlock runs the generation, which gamma-corrects.
        bool ok = VxRasterSetFromImage(raster, image) != nullptr;
        VxImageDestroy(image);
        if (!ok) {
            VxRasterDestroy(raster);
            return nullptr;
        }
        return makeTexture(raster, name, maskName);
    }
    VxInt32 count = VxRasterGetNumLevels(raster);
    if (count < 1 || count > maxLevels) {
        VxImageDestroy(image);
        VxRasterDestroy(raster);
        return nullptr;
    }
    VxImage *levels[maxLevels] = {};
    levels[0] = image;
    for (VxInt32 i = 1; i < count; i++) {
        copyName(nameBuffer, name);
        copyName(maskBuffer, maskName);
        _vxTextureGenerateMipmapName(nameBuffer, maskBuffer, i, flags);
        bool locked = VxRasterLock(raster, VxUInt8(i), lockLevelWrite) != nullptr;
        VxInt32 levelWidth = raster->width, levelHeight = raster->height;
        VxInt32 levelDepth = raster->depth, levelFormat = VxRasterGetFormat(raster);
        if (locked) {
            VxRasterUnlock(raster);
        }
        levels[i] = locked ? _vxTextureReadLevelImage(nameBuffer, maskBuffer, flags, &levelWidth,
                                                      &levelHeight, &levelDepth, &levelFormat)
                           : nullptr;
        if (levels[i] == nullptr) {
            destroyLevels(levels, 0, count, nullptr);
            VxRasterDestroy(raster);
            return nullptr;
        }
    }
    VxUInt8 palette[256 * 4];
    bool ok = prepareLevels(raster, levels, count, nullptr, palette);
    for (VxInt32 i = 0; ok && i < count; i++) {
        if (VxRasterLock(raster, VxUInt8(i), lockLevelWrite) != nullptr) {
            ok = VxRasterSetFromImage(raster, levels[i]) != nullptr;
            VxRasterUnlock(raster);
        }
        if (ok) {
            VxImageDestroy(levels[i]);
            levels[i] = nullptr;
        }
    }
    if (!ok) {
        destroyLevels(levels, 0, count, nullptr);
        VxRasterDestroy(raster);
        return nullptr;
    }
    return makeTexture(raster, name, maskName);
}

VxRaster *_vxTextureDefaultGenerateMipmaps(VxRaster *raster, VxImage *image)
{
    VxImage *levels[maxLevels] = {};
    if (image == nullptr) {
        VxImage *base = VxImageCreate(raster->width, raster->height, 32);
        if (base == nullptr) {
            return nullptr;
        }
        if (VxImageAllocatePixels(base) == nullptr ||
            VxImageSetFromRaster(base, raster) == nullptr) {
            VxImageDestroy(base);
            return nullptr;
        }
        levels[0] = base;
    } else if (image->depth == 32) {
        levels[0] = image;
    } else if ((levels[0] = expandTo32(image)) == nullptr) {
        return nullptr;
    }
    const VxUInt8 autoBit = vxRASTERFORMATAUTOMIPMAP >> 8;
    const VxUInt8 savedAuto = raster->cFormat & autoBit;
    raster->cFormat &= VxUInt8(~autoBit);
    VxInt32 count = VxRasterGetNumLevels(raster);
    bool ok = count >= 1 && count <= maxLevels;
    for (VxInt32 i = 1; ok && i < count; i++) {
        if (VxRasterLock(raster, VxUInt8(i), vxRASTERLOCKREAD) == nullptr) {
            ok = false;
            break;
        }
        levels[i] = VxImageCreateResample(levels[i - 1], raster->width, raster->height);
        VxRasterUnlock(raster);
        ok = levels[i] != nullptr;
    }
    if (!ok) {
        destroyLevels(levels, 0, maxLevels, image);
        raster->cFormat |= savedAuto;
        return nullptr;
    }
    VxUInt8 palette[256 * 4];
    ok = prepareLevels(raster, levels, count, image, palette);
    for (VxInt32 i = 0; ok && i < count; i++) {
        if (VxRasterLock(raster, VxUInt8(i), lockLevelWrite) != nullptr) {
            VxRasterSetFromImage(raster, levels[i]);
            VxRasterUnlock(raster);
        }
    }
    destroyLevels(levels, 0, maxLevels, image);
    raster->cFormat |= savedAuto;
    return ok ? raster : nullptr;
}
