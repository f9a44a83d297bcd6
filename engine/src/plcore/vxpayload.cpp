#include "plcore/vxpayload.h"

#include <cstdio>

#include "plcore/vxengine.h"

VxPayloadReader::VxPayloadReader(VxStream *stream, VxUInt32 length, VxInt32 module, VxInt32 code)
    : stream_(stream), left_(length), module_(module), code_(code), ok_(stream != nullptr)
{}

bool VxPayloadReader::Open(VxStream *stream, VxUInt32 type, VxPayloadReader *out, VxUInt32 *version,
                           VxInt32 module, VxInt32 code)
{
    *out = VxPayloadReader();
    VxUInt32 length = 0;
    VxUInt32 found = 0;
    if (!VxStreamFindChunk(stream, type, &length, &found)) {
        return false;
    }
    if (version != nullptr) {
        *version = found;
    }
    *out = VxPayloadReader(stream, length, module, code);
    return true;
}

namespace {

// The bytes a memory or file stream still holds; all ones for a stream
// that cannot tell.
VxUInt32 bytesLeftIn(VxStream *stream)
{
    VxUInt32 left = 0xFFFFFFFFu;
    switch (stream->type) {
    case vxSTREAMMEMORY: left = stream->memory.memorySize - stream->memory.position; break;
    case vxSTREAMFILE:
    case vxSTREAMFILENAME: {
        VxFileInterface &files = ourGlobals.fileInterface;
        const long at = files.tell(stream->fileHandle);
        if (at >= 0 && files.seek(stream->fileHandle, 0, SEEK_END) == 0) {
            const long end = files.tell(stream->fileHandle);
            if (files.seek(stream->fileHandle, at, SEEK_SET) == 0 && end >= at &&
                end - at < long(left)) {
                left = VxUInt32(end - at);
            }
        }
        break;
    }
    default: break;
    }
    return left;
}

} // namespace

VxPayloadReader VxPayloadReader::Rest(VxStream *stream, VxInt32 module, VxInt32 code)
{
    return VxPayloadReader(stream, bytesLeftIn(stream), module, code);
}

bool VxPayloadReader::Fail()
{
    if (ok_) {
        ok_ = false;
        _vxErrorPost(module_, code_);
    }
    return false;
}

bool VxPayloadReader::Read(void *out, VxUInt32 bytes)
{
    if (!ok_ || bytes > left_) {
        return Fail();
    }
    left_ -= bytes;
    if (bytes != 0 && VxStreamRead(stream_, out, bytes) != bytes) {
        return Fail();
    }
    return true;
}

bool VxPayloadReader::counted(void *out, uint64_t count, VxUInt32 size)
{
    if (!ok_ || count > left_ / size) {
        return Fail();
    }
    return Read(out, VxUInt32(count * size));
}

bool VxPayloadReader::Skip(VxUInt32 bytes)
{
    if (!ok_ || bytes > left_) {
        return Fail();
    }
    left_ -= bytes;
    if (bytes != 0 && VxStreamSkip(stream_, bytes) == nullptr) {
        return Fail();
    }
    return true;
}

bool VxPayloadReader::Holds(uint64_t count, uint64_t itemBytes)
{
    if (!ok_) {
        return false;
    }
    if (itemBytes != 0 && count > left_ / itemBytes) {
        return Fail();
    }
    // A chunk may claim more than its stream holds: the items must be
    // there too, before anything is allocated for them.
    if (itemBytes != 0 && count > bytesLeftIn(stream_) / itemBytes) {
        return Fail();
    }
    return true;
}

bool VxPayloadReader::Next(VxUInt32 type, VxPayloadReader *child, VxChunkHeaderInfo *info)
{
    *child = VxPayloadReader();
    if (info != nullptr) {
        *info = VxChunkHeaderInfo{0, 0, 0, 0, 0};
    }
    for (;;) {
        VxChunkHeader header;
        if (!Take(&header)) {
            return false;
        }
        if (info != nullptr) {
            info->type = header.type;
            info->length = header.length;
            info->version = _vxChunkStampVersion(header.stamp);
            info->buildNum = _vxChunkStampBuild(header.stamp);
            info->isComplex = VxChunkTypeIsComplex(info);
        }
        if (header.length > left_) {
            return Fail();
        }
        if (type != anyType && header.type != type) {
            if (!Skip(header.length)) {
                return false;
            }
            continue;
        }
        left_ -= header.length;
        *child = VxPayloadReader(stream_, header.length, module_, code_);
        return true;
    }
}

bool VxPayloadReader::Finish()
{
    if (!ok_) {
        return false;
    }
    return Skip(left_);
}
