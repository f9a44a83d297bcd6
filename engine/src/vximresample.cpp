// Image resampling by exact area averaging in 16.16 fixed point.
#include <cstring>

#include "plcore/vxengine.h"
#include "vximage.h"

namespace {

constexpr VxReal resampleInv255 = 1.0f / 255.0f;

void _vxImageResampleRow(const VxImage *image, VxInt32 x0, VxInt32 x1, VxInt32 y, VxReal out[4])
{
    const VxUInt8 *row = image->pixels + size_t(y) * size_t(image->stride);
    VxInt32 first = x0 >> 16;
    VxInt32 last = x1 >> 16;
    if (first == last) {
        for (int c = 0; c < 4; c++) {
            out[c] = VxReal(row[4 * first + c]) * resampleInv255;
        }
        return;
    }
    VxReal sum[4] = {0, 0, 0, 0};
    VxReal wFirst = VxReal(((first + 1) << 16) - x0) / 65536.0f;
    VxReal wLast = VxReal(x1 - (last << 16)) / 65536.0f;
    for (int c = 0; c < 4; c++) {
        sum[c] += VxReal(row[4 * first + c]) * resampleInv255 * wFirst;
    }
    for (VxInt32 x = first + 1; x < last; x++) {
        for (int c = 0; c < 4; c++) {
            sum[c] += VxReal(row[4 * x + c]) * resampleInv255;
        }
    }
    for (int c = 0; c < 4; c++) {
        sum[c] += VxReal(row[4 * last + c]) * resampleInv255 * wLast;
    }
    VxReal w = VxReal(x1 - x0) / 65536.0f;
    for (int c = 0; c < 4; c++) {
        out[c] = sum[c] / w;
    }
}

void _vxImageResampleArea(const VxImage *image, VxInt32 x0, VxInt32 x1, VxInt32 y0, VxInt32 y1,
                          VxReal out[4])
{
    VxInt32 first = y0 >> 16;
    VxInt32 last = y1 >> 16;
    if (first == last) {
        _vxImageResampleRow(image, x0, x1, first, out);
        return;
    }
    VxReal sum[4] = {0, 0, 0, 0};
    VxReal row[4];
    VxReal wFirst = VxReal(((first + 1) << 16) - y0) / 65536.0f;
    VxReal wLast = VxReal(y1 - (last << 16)) / 65536.0f;
    _vxImageResampleRow(image, x0, x1, first, row);
    for (int c = 0; c < 4; c++) {
        sum[c] += row[c] * wFirst;
    }
    for (VxInt32 y = first + 1; y < last; y++) {
        _vxImageResampleRow(image, x0, x1, y, row);
        for (int c = 0; c < 4; c++) {
            sum[c] += row[c];
        }
    }
    _vxImageResampleRow(image, x0, x1, last, row);
    for (int c = 0; c < 4; c++) {
        sum[c] += row[c] * wLast;
    }
    VxReal h = VxReal(y1 - y0) / 65536.0f;
    for (int c = 0; c < 4; c++) {
        out[c] = sum[c] / h;
    }
}

} // namespace

VxImage *VxImageResample(VxImage *destination, const VxImage *source)
{
    destination->flags =
        (destination->flags & ~vxIMAGEGAMMACORRECTED) | (source->flags & vxIMAGEGAMMACORRECTED);
    VxInt32 xStep = VxInt32(VxReal(source->width) / VxReal(destination->width) * 65536.0f);
    VxInt32 yStep = VxInt32(VxReal(source->height) / VxReal(destination->height) * 65536.0f);
    VxInt32 y0 = 0;
    for (VxInt32 r = 0; r < destination->height; r++, y0 += yStep) {
        VxUInt8 *out = destination->pixels + size_t(r) * size_t(destination->stride);
        VxInt32 x0 = 0;
        for (VxInt32 c = 0; c < destination->width; c++, x0 += xStep) {
            VxReal average[4];
            _vxImageResampleArea(source, x0, x0 + xStep - 1, y0, y0 + yStep - 1, average);
            for (int k = 0; k < 4; k++) {
                out[4 * c + k] = VxUInt8(VxInt32(average[k] * 255.0f + 0.5f));
            }
        }
    }
    return destination;
}

VxImage *VxImageCreateResample(const VxImage *source, VxInt32 width, VxInt32 height)
{
    VxImage *image = VxImageCreate(width, height, 32);
    if (image == nullptr) {
        return nullptr;
    }
    if (VxImageAllocatePixels(image) == nullptr) {
        VxImageDestroy(image);
        return nullptr;
    }
    if (source->depth == 32) {
        return VxImageResample(image, source);
    }
    VxImage *wide = VxImageCreate(source->width, source->height, 32);
    if (wide == nullptr || VxImageAllocatePixels(wide) == nullptr ||
        VxImageCopy(wide, source) == nullptr) {
        if (wide != nullptr) {
            VxImageDestroy(wide);
        }
        VxImageDestroy(image);
        return nullptr;
    }
    VxImageResample(image, wide);
    VxImageDestroy(wide);
    return image;
}
