#include "driver/common/vximageconv.h"

#include <cstring>

#include "vximage.h"

namespace {

const VxUInt8 *convColourAt(const VxImage *image, const VxUInt8 *row, VxInt32 x)
{
    if (image->depth == 32) {
        return row + 4 * x;
    }
    VxUInt8 index = image->depth == 4 ? VxUInt8(row[x] & 0x0F) : row[x];
    return image->palette + 4 * index;
}

bool convertible(const VxImage *image)
{
    return image->depth == 32 ||
           ((image->depth == 4 || image->depth == 8) && image->palette != nullptr);
}

VxUInt32 pack8888(const VxUInt8 *c)
{
    return (VxUInt32(c[3]) << 24) | (VxUInt32(c[0]) << 16) | (VxUInt32(c[1]) << 8) | c[2];
}
VxUInt32 pack888(const VxUInt8 *c)
{
    return 0xFF000000u | (VxUInt32(c[0]) << 16) | (VxUInt32(c[1]) << 8) | c[2];
}
VxUInt16 pack4444(const VxUInt8 *c)
{
    return VxUInt16(((c[3] >> 4) << 12) | ((c[0] >> 4) << 8) | ((c[1] >> 4) << 4) | (c[2] >> 4));
}
VxUInt16 pack1555(const VxUInt8 *c)
{
    return VxUInt16(((c[3] >> 7) << 15) | ((c[0] >> 3) << 10) | ((c[1] >> 3) << 5) | (c[2] >> 3));
}
VxUInt16 pack565(const VxUInt8 *c)
{
    return VxUInt16(((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3));
}

template <typename T, T (*Pack)(const VxUInt8 *)>
void store(VxUInt8 *at, const VxUInt8 *c)
{
    T v = Pack(c);
    std::memcpy(at, &v, sizeof(T)); // little-endian host
}

template <typename T, T (*Pack)(const VxUInt8 *)>
VxBool toRaster(VxUInt8 *pixels, VxInt32 stride, const VxImage *image)
{
    if (!convertible(image)) {
        return 0;
    }
    for (VxInt32 y = 0; y < image->height; y++) {
        const VxUInt8 *row = image->pixels + size_t(y) * size_t(image->stride);
        VxUInt8 *out = pixels + size_t(y) * size_t(stride);
        for (VxInt32 x = 0; x < image->width; x++) {
            store<T, Pack>(out + sizeof(T) * size_t(x), convColourAt(image, row, x));
        }
    }
    return 1;
}

template <typename T, void (*Unpack)(VxUInt8 *, T)>
VxImage *fromRaster(VxImage *image, const VxUInt8 *pixels, VxInt32 stride)
{
    for (VxInt32 y = 0; y < image->height; y++) {
        const VxUInt8 *in = pixels + size_t(y) * size_t(stride);
        VxUInt8 *row = image->pixels + size_t(y) * size_t(image->stride);
        for (VxInt32 x = 0; x < image->width; x++) {
            T v;
            std::memcpy(&v, in + sizeof(T) * size_t(x), sizeof(T));
            Unpack(row + 4 * x, v);
        }
    }
    return image;
}

void unpack8888(VxUInt8 *c, VxUInt32 v)
{
    c[0] = VxUInt8(v >> 16);
    c[1] = VxUInt8(v >> 8);
    c[2] = VxUInt8(v);
    c[3] = VxUInt8(v >> 24);
}
void unpack888(VxUInt8 *c, VxUInt32 v)
{
    unpack8888(c, v);
    c[3] = 0xFF;
}
// Each 4-bit field widened into its channel.
void unpack4444(VxUInt8 *c, VxUInt16 v)
{
    auto widen = [](VxUInt32 n) { return VxUInt8((n << 4) | n); };
    c[0] = widen((v >> 8) & 0xF);
    c[1] = widen((v >> 4) & 0xF);
    c[2] = widen(v & 0xF);
    c[3] = widen((v >> 12) & 0xF);
}
void unpack1555(VxUInt8 *c, VxUInt16 v)
{
    c[0] = VxUInt8((v >> 7) & 0xF8);
    c[1] = VxUInt8((v >> 2) & 0xF8);
    c[2] = VxUInt8(v << 3);
    c[3] = (v & 0x8000) ? 0xFF : 0;
}
void unpack565(VxUInt8 *c, VxUInt16 v)
{
    c[0] = VxUInt8((v >> 8) & 0xF8);
    c[1] = VxUInt8((v >> 3) & 0xFC);
    c[2] = VxUInt8(v << 3);
    c[3] = 0xFF;
}

template <typename T, T (*Pack)(const VxUInt8 *)>
VxBool toRasterMip(VxUInt8 *pixels, VxInt32 stride, const VxImage *image, VxInt32 shift)
{
    VxInt32 w = image->width >> shift;
    VxInt32 h = image->height >> shift;
    for (VxInt32 y = 0; y < h; y++) {
        VxUInt8 *out = pixels + size_t(y) * size_t(stride);
        const VxUInt8 *blockRow = image->pixels + (size_t(y) << shift) * size_t(image->stride);
        for (VxInt32 x = 0; x < w; x++) {
            VxUInt8 c[4];
            if (image->depth == 8) {
                _vxImageAverageBlock8(c, blockRow + (size_t(x) << shift), image, shift);
            } else if (image->depth == 32) {
                _vxImageAverageBlock32(c, blockRow + 4 * (size_t(x) << shift), image, shift);
            } else {
                continue;
            }
            store<T, Pack>(out + sizeof(T) * size_t(x), c);
        }
    }
    return 1;
}

} // namespace

VxInt32 _vxImageAnalyseAlpha(const VxImage *image)
{
    if (!convertible(image)) {
        return vxIMAGEALPHAOPAQUE;
    }
    bool transparent = false;
    VxUInt32 opaqueFrom = image->depth == 32 ? 255 : 240;
    for (VxInt32 y = 0; y < image->height; y++) {
        const VxUInt8 *row = image->pixels + size_t(y) * size_t(image->stride);
        for (VxInt32 x = 0; x < image->width; x++) {
            VxUInt32 alpha = convColourAt(image, row, x)[3];
            if (alpha <= 15) {
                transparent = true;
            } else if (alpha < opaqueFrom) {
                return vxIMAGEALPHAPARTIAL;
            }
        }
    }
    return transparent ? vxIMAGEALPHAMASKED : vxIMAGEALPHAOPAQUE;
}

VxBool _vxImageToRaster8888(VxUInt8 *p, VxInt32 s, const VxImage *i)
{
    return toRaster<VxUInt32, pack8888>(p, s, i);
}
VxBool _vxImageToRaster888(VxUInt8 *p, VxInt32 s, const VxImage *i)
{
    return toRaster<VxUInt32, pack888>(p, s, i);
}
VxBool _vxImageToRaster4444(VxUInt8 *p, VxInt32 s, const VxImage *i)
{
    return toRaster<VxUInt16, pack4444>(p, s, i);
}
VxBool _vxImageToRaster1555(VxUInt8 *p, VxInt32 s, const VxImage *i)
{
    return toRaster<VxUInt16, pack1555>(p, s, i);
}
VxBool _vxImageToRaster565(VxUInt8 *p, VxInt32 s, const VxImage *i)
{
    return toRaster<VxUInt16, pack565>(p, s, i);
}

VxImage *_vxImageFromRaster8888(VxImage *i, const VxUInt8 *p, VxInt32 s)
{
    return fromRaster<VxUInt32, unpack8888>(i, p, s);
}
VxImage *_vxImageFromRaster888(VxImage *i, const VxUInt8 *p, VxInt32 s)
{
    return fromRaster<VxUInt32, unpack888>(i, p, s);
}
VxImage *_vxImageFromRaster4444(VxImage *i, const VxUInt8 *p, VxInt32 s)
{
    return fromRaster<VxUInt16, unpack4444>(i, p, s);
}
VxImage *_vxImageFromRaster1555(VxImage *i, const VxUInt8 *p, VxInt32 s)
{
    return fromRaster<VxUInt16, unpack1555>(i, p, s);
}
VxImage *_vxImageFromRaster565(VxImage *i, const VxUInt8 *p, VxInt32 s)
{
    return fromRaster<VxUInt16, unpack565>(i, p, s);
}

VxUInt8 _vxImageAverageBlock8(VxUInt8 *out, const VxUInt8 *first, const VxImage *image,
                              VxInt32 shift)
{
    VxUInt32 sum[4] = {0, 0, 0, 0};
    VxInt32 n = 1 << shift;
    for (VxInt32 y = 0; y < n; y++) {
        const VxUInt8 *row = first + size_t(y) * size_t(image->stride);
        for (VxInt32 x = 0; x < n; x++) {
            const VxUInt8 *c = image->palette + 4 * row[x];
            for (int k = 0; k < 4; k++) {
                sum[k] += c[k];
            }
        }
    }
    for (int k = 0; k < 4; k++) {
        out[k] = VxUInt8(sum[k] >> (2 * shift));
    }
    return out[3];
}

VxUInt8 _vxImageAverageBlock32(VxUInt8 *out, const VxUInt8 *first, const VxImage *image,
                               VxInt32 shift)
{
    VxUInt32 sum[4] = {0, 0, 0, 0};
    VxInt32 n = 1 << shift;
    for (VxInt32 y = 0; y < n; y++) {
        const VxUInt8 *row = first + size_t(y) * size_t(image->stride);
        for (VxInt32 x = 0; x < n; x++) {
            for (int k = 0; k < 4; k++) {
                sum[k] += row[4 * x + k];
            }
        }
    }
    for (int k = 0; k < 4; k++) {
        out[k] = VxUInt8(sum[k] >> (2 * shift));
    }
    return out[3];
}

VxBool _vxImageToRasterMip8888(VxUInt8 *p, VxInt32 s, const VxImage *i, VxInt32 sh)
{
    return toRasterMip<VxUInt32, pack8888>(p, s, i, sh);
}
VxBool _vxImageToRasterMip888(VxUInt8 *p, VxInt32 s, const VxImage *i, VxInt32 sh)
{
    return toRasterMip<VxUInt32, pack888>(p, s, i, sh);
}
VxBool _vxImageToRasterMip4444(VxUInt8 *p, VxInt32 s, const VxImage *i, VxInt32 sh)
{
    return toRasterMip<VxUInt16, pack4444>(p, s, i, sh);
}
VxBool _vxImageToRasterMip1555(VxUInt8 *p, VxInt32 s, const VxImage *i, VxInt32 sh)
{
    return toRasterMip<VxUInt16, pack1555>(p, s, i, sh);
}
VxBool _vxImageToRasterMip565(VxUInt8 *p, VxInt32 s, const VxImage *i, VxInt32 sh)
{
    return toRasterMip<VxUInt16, pack565>(p, s, i, sh);
}

VxInt32 _vxPaletteFindNearest(const VxRGBA *palette, const VxRGBA *colour, VxInt32 count)
{
    VxInt32 best = 0;
    VxInt32 bestDistance = 0x7FFFFFFF;
    for (VxInt32 i = 0; i < count; i++) {
        VxInt32 dr = VxInt32(colour->red) - palette[i].red;
        VxInt32 dg = VxInt32(colour->green) - palette[i].green;
        VxInt32 db = VxInt32(colour->blue) - palette[i].blue;
        VxInt32 da = VxInt32(colour->alpha) - palette[i].alpha;
        VxInt32 d = 30 * dr * dr + 59 * dg * dg + 11 * db * db + 50 * da * da;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}
