/*
 * Reads and writes the chunk stream: headers, a forward search by type, runs of numbers, and the
 * matrix chunk built on top of them. Each header read goes through one helper and leaves the
 * stream at the first payload byte, so the caller must consume or skip the payload before asking
 * for another header. A matrix is stored as a struct chunk nested in a matrix chunk; writing emits
 * both headers, while reading starts inside the outer one. Failures are reported by a null or zero
 * result.
 */
#include "plcore/vxchunk.h"

#include <cstring>

#include "plcore/vxengine.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxpayload.h"

namespace {

bool readHeader(VxStream *stream, VxChunkHeader *header)
{
    // The struct is filled straight from the stream bytes, so its layout is the file layout.
    // Running out of data also lands here, which is how a search that finds nothing ends.
    if (VxStreamRead(stream, header, sizeof(VxChunkHeader)) != sizeof(VxChunkHeader)) {
        _vxErrorPost(vxMODULE_CORE, VX_E_READ);
        return false;
    }
    return true;
}

// The numbers are VxCorePluginID values. A newly added type counts as not complex until it is
// listed here.
constexpr bool complexType(VxUInt32 type)
{
    switch (type) {
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 14:
    case 15:
    case 16:
    case 18:
    case 20:
    case 26: return true;
    default: return false;
    }
}

} // namespace

VxBool VxStreamFindChunk(VxStream *stream, VxUInt32 type, VxUInt32 *lengthOut, VxUInt32 *versionOut)
{
    for (;;) {
        VxChunkHeader header;
        if (!readHeader(stream, &header)) {
            return 0;
        }
        if (header.type != type) {
            // Moves over the payload only, since the header is already consumed. Versions of
            // skipped chunks are not checked.
            if (VxStreamSkip(stream, header.length) == nullptr) {
                return 0;
            }
            continue;
        }
        VxUInt32 version = _vxChunkStampVersion(header.stamp);
        // Both ends are inclusive: 0x30000 is refused, 0x32000 is accepted but posts the error
        // below, and 0x34000 passes without one. The outputs are written only after acceptance,
        // and a refusal leaves the stream just past the header.
        if (version < vxVERSIONMIN || version > vxVERSIONMAX) {
            _vxErrorPost(vxMODULE_CORE, VX_E_VERSION);
            return 0;
        }
        if (version <= vxVERSIONWARNMAX) {
            _vxErrorPost(vxMODULE_CORE, VX_E_VERSION);
        }
        if (lengthOut != nullptr) {
            *lengthOut = header.length;
        }
        if (versionOut != nullptr) {
            *versionOut = version;
        }
        return 1;
    }
}

VxStream *VxStreamReadChunkInfo(VxStream *stream, VxChunkHeaderInfo *info)
{
    VxChunkHeader header;
    if (!readHeader(stream, &header)) {
        return nullptr;
    }
    info->type = header.type;
    info->length = header.length;
    // The version is decoded but not range-checked, unlike in VxStreamFindChunk, so callers must
    // judge it themselves.
    info->version = _vxChunkStampVersion(header.stamp);
    info->buildNum = _vxChunkStampBuild(header.stamp);
    info->isComplex = complexType(header.type) ? 1 : 0;
    return stream;
}

VxBool VxStreamGetChunkHeader(VxStream *stream, VxUInt32 *type, VxUInt32 *length, VxUInt32 *version,
                              VxUInt32 *build)
{
    VxChunkHeader header;
    if (!readHeader(stream, &header)) {
        return 0;
    }
    if (type != nullptr) {
        *type = header.type;
    }
    if (length != nullptr) {
        *length = header.length;
    }
    if (version != nullptr) {
        *version = _vxChunkStampVersion(header.stamp);
    }
    if (build != nullptr) {
        *build = _vxChunkStampBuild(header.stamp);
    }
    return 1;
}

VxStream *VxStreamPutChunkHeader(VxStream *stream, VxUInt32 type, VxInt32 length, VxUInt32 version,
                                 VxUInt32 build)
{
    // The length counts the payload after this header; nothing checks that the caller then writes
    // that many bytes.
    VxChunkHeader header{type, static_cast<VxUInt32>(length), _vxChunkStampEncode(version, build)};
    return VxStreamWrite(stream, &header, sizeof(header));
}

// Works from the type alone and ignores the stored isComplex, so it also suits an info record
// filled by hand.
VxBool VxChunkTypeIsComplex(const VxChunkHeaderInfo *info) { return complexType(info->type); }

VxStream *VxStreamWriteReal(VxStream *stream, const VxReal *values, VxUInt32 byteCount)
{
    // Staged so that a host of another byte order would convert here.
    VxUInt8 staging[256];
    const auto *src = reinterpret_cast<const VxUInt8 *>(values);
    while (byteCount > 0) {
        // Splits the data to fit the buffer: 600 bytes go out as 256, 256 and 88. If a later piece
        // fails, the earlier ones are already in the stream.
        VxUInt32 piece = byteCount < sizeof(staging) ? byteCount : sizeof(staging);
        std::memcpy(staging, src, piece);
        if (VxStreamWrite(stream, staging, piece) == nullptr) {
            return nullptr;
        }
        src += piece;
        byteCount -= piece;
    }
    return stream;
}

VxStream *VxStreamWriteInt32(VxStream *stream, const VxInt32 *values, VxUInt32 byteCount)
{
    return VxStreamWrite(stream, values, byteCount);
}

VxStream *VxStreamWriteInt16(VxStream *stream, const VxInt16 *values, VxUInt32 byteCount)
{
    return VxStreamWrite(stream, values, byteCount);
}

namespace {
VxStream *readNumbers(VxStream *stream, void *values, VxUInt32 byteCount)
{
    // A partial read fails: the values it left behind are not data.
    if (byteCount != 0 && VxStreamRead(stream, values, byteCount) != byteCount) {
        _vxErrorPost(vxMODULE_CORE, VX_E_READ);
        return nullptr;
    }
    return stream;
}
} // namespace

VxStream *VxStreamReadReal(VxStream *stream, VxReal *values, VxUInt32 byteCount)
{
    return readNumbers(stream, values, byteCount);
}

VxStream *VxStreamReadInt32(VxStream *stream, VxInt32 *values, VxUInt32 byteCount)
{
    return readNumbers(stream, values, byteCount);
}

VxStream *VxStreamReadInt16(VxStream *stream, VxInt16 *values, VxUInt32 byteCount)
{
    return readNumbers(stream, values, byteCount);
}

// Matrix chunk.

VxUInt32 VxMatrixStreamGetSize(const VxMatrix *) { return 12 + sizeof(VxMatrixChunkInfo); }

const VxMatrix *VxMatrixStreamWrite(const VxMatrix *matrix, VxStream *stream)
{
    VxMatrix copy;
    const VxMatrix *m = matrix;
    // An orthonormal matrix is cleaned up in a local copy, which keeps the caller's const matrix
    // unchanged. Comparing with the full constant requires all its bits, should it have more than
    // one.
    if ((matrix->flags & vxMATRIXTYPEORTHONORMAL) == vxMATRIXTYPEORTHONORMAL) {
        VxMatrixOrthoNormalize(&copy, matrix);
        m = &copy;
    }
    VxMatrixChunkInfo info;
    info.right = m->right;
    info.up = m->up;
    info.at = m->at;
    info.pos = m->pos;
    // Taken from the source matrix, so the copy's flags do not matter.
    info.type = static_cast<VxInt32>(matrix->flags & vxMATRIXTYPEMASK);
    if (VxStreamPutChunkHeader(stream, vxID_MATRIX, VxMatrixStreamGetSize(matrix), vxLIBRARYVERSION,
                               vxLIBRARYBUILD) == nullptr ||
        VxStreamPutChunkHeader(stream, vxID_STRUCT, sizeof(info), vxLIBRARYVERSION,
                               vxLIBRARYBUILD) == nullptr ||
        VxStreamWrite(stream, &info, sizeof(info)) == nullptr) {
        _vxErrorPost(vxMODULE_CORE, VX_E_WRITE);
        return nullptr;
    }
    return matrix;
}

namespace {
// Finds the struct chunk and reads at most the record's size of it; a
// longer payload is skipped to its end. With `exact`, a payload too short
// for the record is refused.
bool readMatrixStruct(VxStream *stream, VxMatrixChunkInfo *info, VxUInt32 *structLength, bool exact)
{
    VxPayloadReader r;
    if (!VxPayloadReader::Open(stream, vxID_STRUCT, &r)) {
        _vxErrorPost(vxMODULE_CORE, VX_E_READ);
        return false;
    }
    const VxUInt32 length = r.Left();
    // Without `exact`, a short payload is accepted and its absent tail stays zero: 48 bytes give
    // the four vectors and a type of 0.
    std::memset(info, 0, sizeof(*info));
    if (!(exact ? r.Take(info) : r.Read(info, length < sizeof(*info) ? length : sizeof(*info))) ||
        !r.Finish()) {
        return false;
    }
    *structLength = length;
    return true;
}
} // namespace

// Expects the outer matrix header to be consumed already, for instance by VxStreamFindChunk. A
// null matrix asks for a new one that the caller then owns; it is created after the read, so a bad
// stream leaks nothing and leaves a supplied matrix untouched.
VxMatrix *VxMatrixStreamRead(VxStream *stream, VxMatrix *matrix)
{
    VxMatrixChunkInfo info;
    VxUInt32 length = 0;
    if (!readMatrixStruct(stream, &info, &length, false)) {
        return nullptr;
    }
    VxMatrix *m = matrix != nullptr ? matrix : VxMatrixCreate();
    if (m == nullptr) {
        return nullptr;
    }
    m->right = info.right;
    m->up = info.up;
    m->at = info.at;
    m->pos = info.pos;
    // Replaces all flags, dropping any bits outside the type mask that a reused matrix carried.
    m->flags = static_cast<VxUInt32>(info.type) & vxMATRIXTYPEMASK;
    if (m->flags == vxMATRIXTYPEORTHONORMAL) {
        VxMatrixOrthoNormalize(m, m);
    }
    return m;
}

// Reads the raw record without building a matrix. The reported size is the full struct payload
// plus its header, 64 for the usual 52 bytes, and it counts excess bytes that were skipped.
VxMatrixChunkInfo *_vxMatrixChunkInfoRead(VxStream *stream, VxMatrixChunkInfo *record,
                                          VxInt32 *chunkSize)
{
    VxUInt32 length = 0;
    if (!readMatrixStruct(stream, record, &length, true)) {
        return nullptr;
    }
    if (chunkSize != nullptr) {
        *chunkSize = static_cast<VxInt32>(length + 12);
    }
    return record;
}
