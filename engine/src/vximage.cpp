#include "vximage.h"

#include <cmath>
#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxpayload.h"
#include "plcore/vxstream.h"
#include "vxcoremodules.h"
#include "base/align.h"

VxPluginRegistry imageTKList = VxPluginRegistryInit(sizeof(VxImage));

namespace {

struct _VxImageModuleBlock {
    VxFreeList *imageList;
    char *path;
    VxInt32 pathSize;
    VxUInt8 gammaTable[256];
    VxUInt8 invGammaTable[256];
    VxReal gammaVal;
    char *scratch;
    VxInt32 scratchSize;
    VxImageFormat *formats;
    VxFreeList *formatList;
};
static_assert(sizeof(_VxImageModuleBlock) <= vxIMAGEMODULEBLOCKSIZE);

VxInt32 imageBlockOffset = -1;
VxInt32 imageModuleOpens = 0;
VxInt32 imagesPerBlock = 128;
VxInt32 imageBlocksAhead = 1;
VxInt32 formatsPerBlock = 3;
VxInt32 formatBlocksAhead = 1;
VxFreeList imageListRecord;
VxFreeList formatListRecord;

_VxImageModuleBlock &imageBlock()
{
    return *_vxEngineBlockAs<_VxImageModuleBlock>(imageBlockOffset);
}

VxInt32 bytesPerPixel(VxInt32 depth) { return (depth + 7) / 8; }

VxInt32 paletteBytes(VxInt32 depth) { return depth == 4 ? 64 : depth == 8 ? 1024 : 0; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
char imageUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// "." + at most 18 characters of the extension, cased as asked.
void makeKey(char out[20], const char *extension, char (*cased)(char))
{
    out[0] = '.';
    VxInt32 i = 0;
    for (; i < 18 && extension[i] != '\0'; i++) {
        out[i + 1] = cased(extension[i]);
    }
    std::memset(out + i + 1, 0, size_t(19 - i));
}

VxImageFormat *findFormat(const char *extension)
{
    for (VxImageFormat *f = imageBlock().formats; f != nullptr; f = f->nextFormat) {
        if (std::strcmp(f->lowerCaseExtension, extension) == 0 ||
            std::strcmp(f->upperCaseExtension, extension) == 0) {
            return f;
        }
    }
    return nullptr;
}

bool growScratch(size_t needed)
{
    _VxImageModuleBlock &b = imageBlock();
    if (needed <= size_t(b.scratchSize)) {
        return true;
    }
    void *grown = b.scratch != nullptr ? _vxRealloc(b.scratch, needed) : _vxMalloc(needed);
    if (grown == nullptr) {
        _vxErrorPost(vxMODULE_CORE, VX_E_NOMEM);
        return false;
    }
    b.scratch = static_cast<char *>(grown);
    b.scratchSize = VxInt32(needed);
    return true;
}

struct ReadState {
    VxImageFormat *format;
    VxImage *image;
};

void *readAtPlace(char *fullName, void *data)
{
    auto *state = static_cast<ReadState *>(data);
    if (!ourGlobals.fileInterface.exists(fullName)) {
        return data;
    }
    state->image = state->format->imageRead(fullName);
    return state->image != nullptr ? nullptr : data;
}

struct FindState {
    const char *result;
};

void *findAtPlace(char *fullName, void *data)
{
    auto *state = static_cast<FindState *>(data);
    size_t length = std::strlen(fullName);
    for (VxImageFormat *f = imageBlock().formats; f != nullptr; f = f->nextFormat) {
        const char *forms[2] = {f->lowerCaseExtension, f->upperCaseExtension};
        for (const char *form : forms) {
            std::strcpy(fullName + length, form);
            bool exists = ourGlobals.fileInterface.exists(fullName) != 0;
            fullName[length] = '\0';
            if (exists) {
                state->result = form;
                return nullptr;
            }
        }
    }
    return data;
}

void gammaEntries(VxRGBA *dst, const VxRGBA *src, VxInt32 count, const VxUInt8 *table)
{
    for (VxInt32 i = 0; i < count; i++) {
        dst[i].red = table[src[i].red];
        dst[i].green = table[src[i].green];
        dst[i].blue = table[src[i].blue];
        dst[i].alpha = src[i].alpha;
    }
}

} // namespace

VxInt32 _vxImageStrideFor(VxInt32 width, VxInt32 depth)
{
    // Widened: a row too long for any stride has none.
    const int64_t bytes = AlignUp(int64_t(width) * bytesPerPixel(depth), 4);
    return bytes > INT32_MAX ? -1 : VxInt32(bytes);
}

VxImage *VxImageCreate(VxInt32 width, VxInt32 height, VxInt32 depth)
{
    if (imageModuleOpens <= 0) {
        return nullptr;
    }
    auto *image = static_cast<VxImage *>(_vxFreeListEntryAlloc(imageBlock().imageList));
    if (image == nullptr) {
        return nullptr;
    }
    image->flags = 0;
    image->width = width;
    image->height = height;
    image->depth = depth;
    image->stride = 0;
    image->pixels = nullptr;
    image->palette = nullptr;
    if (VxPluginRegistryInitObject(&imageTKList, image) == nullptr) {
        _vxFreeListEntryFree(imageBlock().imageList, image);
        return nullptr;
    }
    return image;
}

VxBool VxImageDestroy(VxImage *image)
{
    if (image->flags & vxIMAGEALLOCATED) {
        _vxFree(image->pixels);
    }
    VxPluginRegistryDeInitObject(&imageTKList, image);
    _vxFreeListEntryFree(imageBlock().imageList, image);
    return 1;
}

VxImage *VxImageAllocatePixels(VxImage *image)
{
    VxInt32 stride = _vxImageStrideFor(image->width, image->depth);
    if (stride < 0 || image->height < 0) {
        _vxErrorPost(vxMODULE_CORE, VX_E_IMAGESIZE);
        return nullptr;
    }
    size_t rows = size_t(stride) * size_t(image->height);
    auto *pixels = static_cast<VxUInt8 *>(_vxMalloc(rows + size_t(paletteBytes(image->depth))));
    if (pixels == nullptr) {
        _vxErrorPost(vxMODULE_CORE, VX_E_NOMEM);
        return nullptr;
    }
    image->stride = stride;
    image->pixels = pixels;
    image->palette = paletteBytes(image->depth) != 0 ? pixels + rows : nullptr;
    image->flags |= vxIMAGEALLOCATED;
    return image;
}

VxImage *VxImageFreePixels(VxImage *image)
{
    if (image->flags & vxIMAGEALLOCATED) {
        _vxFree(image->pixels);
    }
    image->pixels = nullptr;
    image->palette = nullptr;
    image->flags &= ~vxIMAGEALLOCATED;
    return image;
}

VxImage *VxImageResize(VxImage *image, VxInt32 width, VxInt32 height)
{
    if (image->flags & vxIMAGEALLOCATED) {
        VxInt32 stride = _vxImageStrideFor(width, image->depth);
        if (stride < 0 || height < 0) {
            _vxErrorPost(vxMODULE_CORE, VX_E_IMAGESIZE);
            return nullptr;
        }
        size_t rows = size_t(stride) * size_t(height);
        VxInt32 pb = paletteBytes(image->depth);
        auto *pixels = static_cast<VxUInt8 *>(_vxMalloc(rows + size_t(pb)));
        if (pixels == nullptr) {
            _vxErrorPost(vxMODULE_CORE, VX_E_NOMEM);
            return nullptr;
        }
        VxUInt8 *palette = pb != 0 ? pixels + rows : nullptr;
        if (pb != 0 && image->palette != nullptr) {
            std::memcpy(palette, image->palette, size_t(pb));
        }
        VxInt32 copyRows = height < image->height ? height : image->height;
        VxInt32 copyWidth = width < image->width ? width : image->width;
        // The area an enlargement adds is cleared: callers pad textures with
        // it, and their mipmaps read it.
        if (width > image->width || height > image->height) {
            std::memset(pixels, 0, rows);
        }
        for (VxInt32 y = 0; y < copyRows; y++) {
            std::memcpy(pixels + size_t(y) * size_t(stride),
                        image->pixels + size_t(y) * size_t(image->stride),
                        size_t(copyWidth * bytesPerPixel(image->depth)));
        }
        _vxFree(image->pixels);
        image->pixels = pixels;
        image->palette = palette;
        image->stride = stride;
    }
    image->width = width;
    image->height = height;
    return image;
}

VxBool _vxImageCopyConvert(VxImage *dst, const VxImage *src)
{
    VxInt32 rows = dst->height < src->height ? dst->height : src->height;
    VxInt32 cols = dst->width < src->width ? dst->width : src->width;
    if (dst->depth == src->depth && (dst->depth == 4 || dst->depth == 8 || dst->depth == 32)) {
        return 1;
    }
    if (dst->depth == 8 && src->depth == 4) {
        for (VxInt32 y = 0; y < rows; y++) {
            std::memcpy(dst->pixels + size_t(y) * size_t(dst->stride),
                        src->pixels + size_t(y) * size_t(src->stride), size_t(cols));
        }
        return 1;
    }
    if (dst->depth == 32 && (src->depth == 4 || src->depth == 8)) {
        for (VxInt32 y = 0; y < rows; y++) {
            const VxUInt8 *s = src->pixels + size_t(y) * size_t(src->stride);
            VxUInt8 *d = dst->pixels + size_t(y) * size_t(dst->stride);
            for (VxInt32 x = 0; x < cols; x++) {
                VxUInt8 index = src->depth == 4 ? VxUInt8(s[x] & 0x0F) : s[x];
                std::memcpy(d + 4 * x, src->palette + 4 * index, 4);
            }
        }
        return 1;
    }
    _vxErrorPost(vxMODULE_CORE, VX_E_DEPTHCONVERT);
    return 0;
}

VxImage *VxImageCopy(VxImage *destination, const VxImage *source)
{
    if (destination->depth == source->depth) {
        VxInt32 pb = paletteBytes(source->depth);
        if (pb != 0 && destination->palette != nullptr && source->palette != nullptr) {
            std::memcpy(destination->palette, source->palette, size_t(pb));
        }
        VxInt32 rows = destination->height < source->height ? destination->height : source->height;
        VxInt32 cols = destination->width < source->width ? destination->width : source->width;
        for (VxInt32 y = 0; y < rows; y++) {
            std::memcpy(destination->pixels + size_t(y) * size_t(destination->stride),
                        source->pixels + size_t(y) * size_t(source->stride),
                        size_t(cols * bytesPerPixel(source->depth)));
        }
    } else if (!_vxImageCopyConvert(destination, source)) {
        return nullptr;
    }
    destination->flags =
        (destination->flags & ~vxIMAGEGAMMACORRECTED) | (source->flags & vxIMAGEGAMMACORRECTED);
    return destination;
}

VxImage *VxImageMakeMask(VxImage *image)
{
    auto maskOf = [](VxUInt8 *c) {
        VxUInt8 m = c[0] > c[1] ? c[0] : c[1];
        c[3] = m > c[2] ? m : c[2];
    };
    if ((image->depth == 4 || image->depth == 8) && image->palette != nullptr) {
        VxInt32 n = 1 << image->depth;
        for (VxInt32 i = 0; i < n; i++) {
            maskOf(image->palette + 4 * i);
        }
    } else if (image->depth == 32) {
        for (VxInt32 y = 0; y < image->height; y++) {
            VxUInt8 *row = image->pixels + size_t(y) * size_t(image->stride);
            for (VxInt32 x = 0; x < image->width; x++) {
                maskOf(row + 4 * x);
            }
        }
    }
    return image;
}

VxImage *VxImageApplyMask(VxImage *image, const VxImage *mask)
{
    if (image->width != mask->width || image->height != mask->height) {
        _vxErrorPost(vxMODULE_CORE, VX_E_IMAGESIZE);
        return nullptr;
    }
    bool maskPalettised = mask->depth == 4 || mask->depth == 8;
    if ((image->depth != 4 && image->depth != 8 && image->depth != 32) ||
        (!maskPalettised && mask->depth != 32) || (maskPalettised && mask->palette == nullptr)) {
        _vxErrorPost(vxMODULE_CORE, VX_E_DEPTHCONVERT);
        return nullptr;
    }
    if (image->depth != 32) {
        VxImage *copy = VxImageCreate(image->width, image->height, image->depth);
        if (copy == nullptr) {
            return nullptr;
        }
        if (VxImageAllocatePixels(copy) == nullptr) {
            VxImageDestroy(copy);
            return nullptr;
        }
        VxImageCopy(copy, image);
        VxImageFreePixels(image);
        image->depth = 32;
        if (VxImageAllocatePixels(image) == nullptr) {
            VxImageDestroy(copy);
            return nullptr;
        }
        _vxImageCopyConvert(image, copy);
        VxImageDestroy(copy);
    }
    for (VxInt32 y = 0; y < image->height; y++) {
        VxUInt8 *row = image->pixels + size_t(y) * size_t(image->stride);
        const VxUInt8 *m = mask->pixels + size_t(y) * size_t(mask->stride);
        for (VxInt32 x = 0; x < image->width; x++) {
            VxUInt8 alpha;
            if (mask->depth == 32) {
                alpha = m[4 * x + 3];
            } else {
                VxUInt8 index = mask->depth == 4 ? VxUInt8(m[x] & 0x0F) : m[x];
                alpha = mask->palette[4 * index + 3];
            }
            row[4 * x + 3] = alpha;
        }
    }
    return image;
}

VxImage *VxImageReadMaskedImage(const char *filename, const char *maskname)
{
    VxImage *image = VxImageRead(filename);
    if (image == nullptr) {
        return nullptr;
    }
    if (maskname == nullptr || maskname[0] == '\0') {
        return image;
    }
    VxImage *mask = VxImageRead(maskname);
    if (mask == nullptr) {
        VxImageDestroy(image);
        return nullptr;
    }
    VxImageMakeMask(mask);
    if (VxImageApplyMask(image, mask) == nullptr) {
        VxImageDestroy(mask);
        VxImageDestroy(image);
        return nullptr;
    }
    VxImageDestroy(mask);
    return image;
}

VxBool VxImageRegisterFileFormat(const char *extension, VxImageReadFunction reader,
                                 VxImageWriteFunction writer)
{
    _VxImageModuleBlock &b = imageBlock();
    char key[20];
    makeKey(key, extension, lower);
    VxImageFormat *entry = nullptr;
    for (VxImageFormat *f = b.formats; f != nullptr; f = f->nextFormat) {
        if (std::strcmp(f->lowerCaseExtension, key) == 0) {
            entry = f;
            break;
        }
    }
    if (entry == nullptr) {
        entry = static_cast<VxImageFormat *>(_vxFreeListEntryAlloc(b.formatList));
        if (entry == nullptr) {
            return 0;
        }
        std::memcpy(entry->lowerCaseExtension, key, sizeof(key));
        makeKey(entry->upperCaseExtension, extension, imageUpper);
        entry->imageRead = nullptr;
        entry->imageWrite = nullptr;
        entry->nextFormat = b.formats;
        b.formats = entry;
    }
    if (reader != nullptr) {
        entry->imageRead = reader;
    }
    if (writer != nullptr) {
        entry->imageWrite = writer;
    }
    return 1;
}

const char *_vxImagePathWalk(const char *filename, VxInt32 extra, VxImagePathCallBack callback,
                             void *data)
{
    _VxImageModuleBlock &b = imageBlock();
    size_t nameLength = std::strlen(filename);
    if (VxPathIsAbsolute(filename) || b.path[0] == '\0') {
        if (!growScratch(nameLength + size_t(extra) + 1)) {
            return nullptr;
        }
        std::memcpy(b.scratch, filename, nameLength + 1);
        callback(b.scratch, data);
        return filename;
    }
    const char *entry = b.path;
    for (;;) {
        const char *end = std::strchr(entry, ';');
        size_t entryLength = end != nullptr ? size_t(end - entry) : std::strlen(entry);
        if (!growScratch(entryLength + nameLength + size_t(extra) + 1)) {
            return nullptr;
        }
        // The path may have moved if a callback changed it; it did not here.
        std::memcpy(b.scratch, entry, entryLength);
        std::memcpy(b.scratch + entryLength, filename, nameLength + 1);
        if (callback(b.scratch, data) == nullptr) {
            return filename;
        }
        if (end == nullptr || end[1] == '\0') {
            return filename;
        }
        entry = end + 1;
    }
}

VxImage *VxImageRead(const char *filename)
{
    const char *name = filename;
    if (const char *p = std::strrchr(name, ':')) {
        name = p + 1;
    }
    if (const char *p = std::strrchr(name, '/')) {
        name = p + 1;
    }
    if (const char *p = std::strrchr(name, '\\')) {
        name = p + 1;
    }
    const char *extension = std::strrchr(name, '.');
    if (extension == nullptr) {
        return nullptr;
    }
    VxImageFormat *format = findFormat(extension);
    if (format == nullptr || format->imageRead == nullptr) {
        return nullptr;
    }
    ReadState state{format, nullptr};
    _vxImagePathWalk(filename, 5, readAtPlace, &state);
    return state.image;
}

VxImage *VxImageWrite(VxImage *image, const char *filename)
{
    const char *extension = std::strrchr(filename, '.');
    if (extension == nullptr) {
        return nullptr;
    }
    for (VxImageFormat *f = imageBlock().formats; f != nullptr; f = f->nextFormat) {
        if ((std::strcmp(f->lowerCaseExtension, extension) == 0 ||
             std::strcmp(f->upperCaseExtension, extension) == 0) &&
            f->imageWrite != nullptr) {
            return f->imageWrite(image, filename);
        }
    }
    return nullptr;
}

const char *VxImageFindFileType(const char *basename)
{
    FindState state{nullptr};
    _vxImagePathWalk(basename, 20, findAtPlace, &state);
    return state.result;
}

const char *VxImageGetPath() { return imageBlock().path; }

const char *VxImageSetPath(const char *path)
{
    _VxImageModuleBlock &b = imageBlock();
    size_t needed = std::strlen(path) + 1;
    if (needed > size_t(b.pathSize)) {
        void *grown = _vxRealloc(b.path, needed);
        if (grown == nullptr) {
            _vxErrorPost(vxMODULE_CORE, VX_E_NOMEM);
            return nullptr;
        }
        b.path = static_cast<char *>(grown);
        b.pathSize = VxInt32(needed);
    }
    std::memmove(b.path, path, needed);
    return path;
}

void _vxImageGetPathBuffer(char **buffer, VxInt32 *capacity)
{
    *buffer = imageBlock().path;
    *capacity = imageBlock().pathSize;
}

VxBool VxImageSetGamma(VxReal gamma)
{
    _VxImageModuleBlock &b = imageBlock();
    b.gammaVal = gamma;
    b.gammaTable[0] = 0;
    b.invGammaTable[0] = 0;
    const VxReal step = 1.0f / 255.0f;
    for (VxInt32 i = 1; i < 256; i++) {
        VxReal v = VxReal(i) * step;
        b.gammaTable[i] = VxUInt8(VxInt32(std::pow(v, 1.0f / gamma) * 255.0f + 0.5f));
        b.invGammaTable[i] = VxUInt8(VxInt32(std::pow(v, gamma) * 255.0f + 0.5f));
    }
    return 1;
}

VxReal VxImageGetGamma() { return imageBlock().gammaVal; }

VxRGBA *VxRGBAGammaCorrect(VxRGBA *colour)
{
    gammaEntries(colour, colour, 1, imageBlock().gammaTable);
    return colour;
}

void VxImageGammaCorrectEntries(VxRGBA *destination, const VxRGBA *source, VxInt32 count)
{
    gammaEntries(destination, source, count, imageBlock().gammaTable);
}

void VxImageGammaUncorrectEntries(VxRGBA *destination, const VxRGBA *source, VxInt32 count)
{
    gammaEntries(destination, source, count, imageBlock().invGammaTable);
}

VxImage *VxImageGammaCorrect(VxImage *image)
{
    if (image->depth == 4 || image->depth == 8) {
        if (image->palette == nullptr) {
            _vxErrorPost(vxMODULE_CORE, VX_E_BADARG);
            return nullptr;
        }
        auto *entries = reinterpret_cast<VxRGBA *>(image->palette);
        VxImageGammaCorrectEntries(entries, entries, 1 << image->depth);
    } else if (image->depth == 32) {
        if (image->pixels == nullptr) {
            _vxErrorPost(vxMODULE_CORE, VX_E_BADARG);
            return nullptr;
        }
        for (VxInt32 y = 0; y < image->height; y++) {
            auto *row =
                reinterpret_cast<VxRGBA *>(image->pixels + size_t(y) * size_t(image->stride));
            VxImageGammaCorrectEntries(row, row, image->width);
        }
    } else {
        _vxErrorPost(vxMODULE_CORE, VX_E_IMAGEDEPTH);
        return nullptr;
    }
    image->flags |= vxIMAGEGAMMACORRECTED;
    return image;
}

VxUInt32 VxImageStreamGetSize(const VxImage *image)
{
    VxUInt32 size = 28 + VxUInt32(image->stride) * VxUInt32(image->height);
    if (image->depth <= 8) {
        size += 4u << image->depth;
    }
    return size;
}

const VxImage *VxImageStreamWrite(const VxImage *image, VxStream *stream)
{
    VxImageChunkInfo info{image->width, image->height, image->depth, image->stride};
    if (VxStreamPutChunkHeader(stream, vxID_IMAGE, VxInt32(VxImageStreamGetSize(image)),
                               vxLIBRARYVERSION, vxLIBRARYBUILD) == nullptr ||
        VxStreamPutChunkHeader(stream, vxID_STRUCT, sizeof(info), vxLIBRARYVERSION,
                               vxLIBRARYBUILD) == nullptr ||
        VxStreamWriteInt32(stream, &info.width, sizeof(info)) == nullptr ||
        VxStreamWrite(stream, image->pixels, VxUInt32(image->stride) * VxUInt32(image->height)) ==
            nullptr) {
        return nullptr;
    }
    if (image->depth <= 8 && VxStreamWrite(stream, image->palette, 4u << image->depth) == nullptr) {
        return nullptr;
    }
    return image;
}

namespace {

// Reads `bytes` into a block that grows with the data read, so that a count
// that claims more than the stream holds costs no more memory than the data
// that is there. Null (error posted) when the data runs out.
VxUInt8 *readGrowing(VxPayloadReader &r, VxUInt32 bytes)
{
    VxUInt32 capacity = bytes < 0x10000u ? bytes : 0x10000u;
    auto *data = static_cast<VxUInt8 *>(_vxMalloc(capacity != 0 ? capacity : 1));
    if (data == nullptr) {
        _vxErrorPost(vxMODULE_CORE, VX_E_NOMEM);
        return nullptr;
    }
    for (VxUInt32 got = 0; got < bytes;) {
        if (got == capacity) {
            capacity = bytes - capacity < capacity ? bytes : 2 * capacity;
            auto *grown = static_cast<VxUInt8 *>(_vxRealloc(data, capacity));
            if (grown == nullptr) {
                _vxErrorPost(vxMODULE_CORE, VX_E_NOMEM);
                _vxFree(data);
                return nullptr;
            }
            data = grown;
        }
        if (!r.Read(data + got, capacity - got)) {
            _vxFree(data);
            return nullptr;
        }
        got = capacity;
    }
    return data;
}

} // namespace

VxImage *VxImageStreamRead(VxStream *stream)
{
    VxPayloadReader head;
    VxImageChunkInfo info;
    if (!VxPayloadReader::Open(stream, vxID_STRUCT, &head) || !head.Take(&info) || !head.Finish()) {
        return nullptr;
    }
    // Only the three image depths exist; anything else is corrupt data.
    if ((info.depth != 4 && info.depth != 8 && info.depth != 32) || info.width < 0 ||
        info.height < 0 || info.stride < 0) {
        _vxErrorPost(vxMODULE_CORE, VX_E_IMAGEDEPTH);
        return nullptr;
    }
    // The stored rows follow the struct, then the palette. A stored row too
    // short for the row's pixels is corrupt; otherwise the image's own rows
    // are no longer than the stored ones, so reading the stored rows first
    // checks that the data is there before the image is allocated.
    const uint64_t stored = uint64_t(info.stride) * uint64_t(info.height);
    const VxUInt32 palette = info.depth <= 8 ? 4u << info.depth : 0;
    const VxInt32 stride = _vxImageStrideFor(info.width, info.depth);
    if (stored + palette > 0xFFFFFFFFu ||
        (info.height != 0 && int64_t(info.width) * bytesPerPixel(info.depth) > info.stride)) {
        _vxErrorPost(vxMODULE_CORE, VX_E_READ);
        return nullptr;
    }
    VxPayloadReader r(stream, VxUInt32(stored) + palette);
    VxUInt8 *rows = readGrowing(r, VxUInt32(stored));
    if (rows == nullptr) {
        return nullptr;
    }
    VxImage *image = VxImageCreate(info.width, info.height, info.depth);
    if (image == nullptr || VxImageAllocatePixels(image) == nullptr) {
        if (image != nullptr) {
            VxImageDestroy(image);
        }
        _vxFree(rows);
        return nullptr;
    }
    // Rows of no bytes (an image without width) have nothing to copy: their
    // count is backed by no data, so it must not drive the loop. Otherwise
    // every stored row holds at least one byte and the rows read bound it.
    const VxInt32 keep = info.stride < stride ? info.stride : stride;
    for (VxInt32 y = 0; stride > 0 && y < info.height; y++) {
        VxUInt8 *row = image->pixels + size_t(y) * size_t(stride);
        std::memset(row, 0, size_t(stride));
        std::memcpy(row, rows + size_t(y) * size_t(info.stride), size_t(keep));
    }
    _vxFree(rows);
    if (!r.Read(image->palette, palette)) {
        VxImageDestroy(image);
        return nullptr;
    }
    return image;
}

VxInt32 VxImageRegisterPlugin(VxInt32 size, VxUInt32 pluginId,
                              VxPluginObjectConstructor constructor,
                              VxPluginObjectDestructor destructor, VxPluginObjectCopy copy)
{
    return VxPluginRegistryAddPlugin(&imageTKList, size, pluginId, constructor, destructor, copy);
}

VxInt32 VxImageGetPluginOffset(VxUInt32 pluginId)
{
    return VxPluginRegistryGetPluginOffset(&imageTKList, pluginId);
}

VxBool VxImageValidatePlugins() { return 1; }

VxBool VxImageSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    if (!_vxFreeListParamsAllowed()) {
        return 0;
    }
    imagesPerBlock = entriesPerBlock;
    imageBlocksAhead = blocksAhead;
    return 1;
}

VxBool VxImageSetFileFormatFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    if (!_vxFreeListParamsAllowed()) {
        return 0;
    }
    formatsPerBlock = entriesPerBlock;
    formatBlocksAhead = blocksAhead;
    return 1;
}

namespace {
void releaseImageBlock(_VxImageModuleBlock *b)
{
    if (b->scratch != nullptr) {
        _vxFree(b->scratch);
        b->scratch = nullptr;
    }
    if (b->path != nullptr) {
        _vxFree(b->path);
        b->path = nullptr;
    }
    if (b->formatList != nullptr) {
        VxImageFormat *f = b->formats;
        while (f != nullptr) {
            VxImageFormat *next = f->nextFormat;
            _vxFreeListEntryFree(b->formatList, f);
            f = next;
        }
        b->formats = nullptr;
        VxFreeListDestroy(b->formatList);
        b->formatList = nullptr;
    }
    if (b->imageList != nullptr) {
        VxFreeListDestroy(b->imageList);
        b->imageList = nullptr;
    }
}
} // namespace

void *_vxImageModuleOpen(void *globals, VxInt32 offset, VxInt32)
{
    auto *b = static_cast<_VxImageModuleBlock *>(_vxEngineBlock(globals, offset));
    std::memset(b, 0, sizeof(*b));
    b->imageList =
        VxFreeListCreatePreallocated(imageTKList.objectSize, imagesPerBlock, alignof(VxImage),
                                     imageBlocksAhead, &imageListRecord);
    b->formatList =
        VxFreeListCreatePreallocated(sizeof(VxImageFormat), formatsPerBlock, alignof(VxImageFormat),
                                     formatBlocksAhead, &formatListRecord);
    b->path = static_cast<char *>(_vxMalloc(256));
    b->scratch = static_cast<char *>(_vxMalloc(256));
    if (b->imageList == nullptr || b->formatList == nullptr || b->path == nullptr ||
        b->scratch == nullptr) {
        releaseImageBlock(b);
        return nullptr;
    }
    b->path[0] = '\0';
    b->pathSize = 256;
    b->scratchSize = 256;
    imageBlockOffset = offset;
    imageModuleOpens++;
    VxImageSetGamma(1.0f);
    return globals;
}

void *_vxImageModuleClose(void *globals, VxInt32 offset, VxInt32)
{
    releaseImageBlock(static_cast<_VxImageModuleBlock *>(_vxEngineBlock(globals, offset)));
    imageModuleOpens--;
    return globals;
}
