// The binary chunk format: 12-byte headers with a version stamp, chunk
// search, typed number reads and writes, and the matrix chunk.
#pragma once

#include "plcore/vxstream.h"
#include "plcore/vxtypes.h"

// Declared only, since this header uses matrices through pointers; code that touches the fields
// includes vxmatrix.h.
struct VxMatrix;

// These values are stored in chunk headers, so renumbering one makes existing streams unreadable.
enum VxCorePluginID : VxUInt32 {
    vxID_NAOBJECT = 0,
    vxID_STRUCT = 1,
    vxID_STRING = 2,
    vxID_EXTENSION = 3,
    vxID_CAMERA = 5,
    vxID_TEXTURE = 6,
    vxID_MATERIAL = 7,
    vxID_MATLIST = 8,
    vxID_ATOMICSECT = 9,
    vxID_PLANESECT = 10,
    vxID_WORLD = 11,
    vxID_MATRIX = 13,
    vxID_FRAMELIST = 14,
    vxID_GEOMETRY = 15,
    vxID_CLUMP = 16,
    vxID_LIGHT = 18,
    vxID_UNICODESTRING = 19,
    vxID_ATOMIC = 20,
    vxID_TEXTURENATIVE = 21,
    vxID_TEXDICTIONARY = 22,
    vxID_IMAGE = 24,
    vxID_GEOMETRYLIST = 26,
};

// On-disk chunk header (little-endian).
struct VxChunkHeader {
    VxUInt32 type;
    // Bytes that follow the header, nested chunks included, but not these 12.
    VxUInt32 length;
    VxUInt32 stamp;
};
// Headers are read and written as raw memory, so padding or an extra field would shift everything
// after them in a stream.
static_assert(sizeof(VxChunkHeader) == 12);

struct VxChunkHeaderInfo {
    VxUInt32 type;
    VxUInt32 length;
    // Already decoded from the stamp, so it compares directly with the version limits below.
    VxUInt32 version;
    VxUInt32 buildNum;
    VxInt32 isComplex;
};

// The window of versions that readers accept; the older part up to
// vxVERSIONWARNMAX is accepted with a version warning left pending.
constexpr VxUInt32 vxVERSIONMIN = 0x31000;
// Inclusive: 0x33000 still warns, 0x33001 does not.
constexpr VxUInt32 vxVERSIONWARNMAX = 0x33000;
constexpr VxUInt32 vxVERSIONMAX = 0x35000;

// Packs the version into the upper 16 bits and the build into the lower 16. Version 0x34003 with
// build 0 gives 0x10030000: 0x4000 shifted by 14, plus 3 shifted by 16. Bits 6 and 7 of the
// version have no place in the stamp and are lost.
constexpr VxUInt32 _vxChunkStampEncode(VxUInt32 version, VxUInt32 build)
{
    return (((version - 0x30000u) & 0x3FF00u) << 14) | ((version & 0x3Fu) << 16) |
           (build & 0xFFFFu);
}
constexpr VxUInt32 _vxChunkStampVersion(VxUInt32 stamp)
{
    // An empty upper half marks the short stamp form, which holds only the version without its low
    // byte: 0x310 reads as 0x31000. Otherwise the encoding is reversed, and the mask drops the low
    // version bits and build bits that the shift by 14 brings along.
    return (stamp & 0xFFFF0000u) == 0
               ? stamp << 8
               : ((0x30000u + ((stamp >> 14) & 0x3FF00u)) | ((stamp >> 16) & 0x3Fu));
}
constexpr VxUInt32 _vxChunkStampBuild(VxUInt32 stamp)
{
    // The short form carries no build number, so 0 is returned for it.
    return (stamp & 0xFFFF0000u) == 0 ? 0 : stamp & 0xFFFFu;
}
static_assert(_vxChunkStampEncode(0x35000, 0xFFFF) == 0x1400FFFFu);

VxBool VxStreamFindChunk(VxStream *stream, VxUInt32 type, VxUInt32 *lengthOut,
                         VxUInt32 *versionOut);
VxStream *VxStreamReadChunkInfo(VxStream *stream, VxChunkHeaderInfo *info);
VxBool VxStreamGetChunkHeader(VxStream *stream, VxUInt32 *type, VxUInt32 *length, VxUInt32 *version,
                              VxUInt32 *build);
VxStream *VxStreamPutChunkHeader(VxStream *stream, VxUInt32 type, VxInt32 length, VxUInt32 version,
                                 VxUInt32 build);
VxBool VxChunkTypeIsComplex(const VxChunkHeaderInfo *info);

// For these six functions byteCount is in bytes, not elements. The data passes in host byte order.
VxStream *VxStreamWriteReal(VxStream *stream, const VxReal *values, VxUInt32 byteCount);
VxStream *VxStreamWriteInt32(VxStream *stream, const VxInt32 *values, VxUInt32 byteCount);
VxStream *VxStreamWriteInt16(VxStream *stream, const VxInt16 *values, VxUInt32 byteCount);
VxStream *VxStreamReadReal(VxStream *stream, VxReal *values, VxUInt32 byteCount);
VxStream *VxStreamReadInt32(VxStream *stream, VxInt32 *values, VxUInt32 byteCount);
VxStream *VxStreamReadInt16(VxStream *stream, VxInt16 *values, VxUInt32 byteCount);

// Payload of the matrix struct chunk.
struct VxMatrixChunkInfo {
    VxV3d right;
    VxV3d up;
    VxV3d at;
    VxV3d pos;
    VxInt32 type;
};
// The record is copied to and from streams as raw bytes, and the matrix chunk size is computed
// from it.
static_assert(sizeof(VxMatrixChunkInfo) == 52);

const VxMatrix *VxMatrixStreamWrite(const VxMatrix *matrix, VxStream *stream);
VxMatrix *VxMatrixStreamRead(VxStream *stream, VxMatrix *matrix);
VxUInt32 VxMatrixStreamGetSize(const VxMatrix *matrix);
VxMatrixChunkInfo *_vxMatrixChunkInfoRead(VxStream *stream, VxMatrixChunkInfo *record,
                                          VxInt32 *chunkSize);
