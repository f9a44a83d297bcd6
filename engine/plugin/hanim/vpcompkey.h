// Compressed keyframe scheme: 24-byte stored keys with 16-bit floats and
// translations normalised by a per-animation offset and scale; the
// interpolated key is the standard one.
#pragma once

#include <cstddef>

#include "plugin/hanim/vphanim.h"

constexpr VxInt32 vpCOMPRESSEDKEYTYPEID = 2;

struct VpCompressedKeyFrame {
    VtAnimKeyHeader header;
    VxUInt16 q[4]; // x, y, z, w
    VxUInt16 t[3]; // normalised translation
    VxUInt16 pad;
};
static_assert(sizeof(VpCompressedKeyFrame) == 24);
static_assert(offsetof(VpCompressedKeyFrame, q) == 8);
static_assert(offsetof(VpCompressedKeyFrame, t) == 16);

struct VpCompressedKeyCustomData {
    VxV3d offset;
    VxV3d scale;
};
static_assert(sizeof(VpCompressedKeyCustomData) == 24);

VxBool VpCompressedKeySchemeRegister();
VxUInt16 VpCompressedKeyCompressFloat(VxReal value);
VxReal VpCompressedKeyDecompressFloat(VxUInt16 value);

void VpCompressedKeyApply(VxMatrix *matrix, void *interpKey);
void VpCompressedKeyBlend(void *out, void *a, void *b, VxReal weight);
void VpCompressedKeyInterpolate(void *out, void *key1, void *key2, VxReal time, void *customData);
void VpCompressedKeyAdd(void *out, void *a, void *b);
void VpCompressedKeyMulRecip(void *key, void *reference);
VtAnimAnimation *VpCompressedKeyStreamRead(VxStream *stream, VtAnimAnimation *animation);
VxBool VpCompressedKeyStreamWrite(const VtAnimAnimation *animation, VxStream *stream);
VxInt32 VpCompressedKeyStreamGetSize(const VtAnimAnimation *animation);
