#include "plcore/vxstream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plcore/vxengine.h"

namespace {

VxFreeList streamListRecord;
VxInt32 streamBlockOffset = -1;
VxInt32 streamsPerBlock = 16;
VxInt32 streamBlocksAhead = 1;
VxInt32 streamModuleOpens = 0;

constexpr VxUInt32 memoryGrowStep = 512;

VxFreeList *streamList()
{
    return streamBlockOffset < 0 ? nullptr : *_vxEngineBlockAs<VxFreeList *>(streamBlockOffset);
}

VxBool setUp(VxStream *stream, VxStreamType type, VxStreamAccessType access, const void *data)
{
    VxFileInterface &files = ourGlobals.fileInterface;
    stream->type = type;
    stream->access = access;
    switch (type) {
    case vxSTREAMFILE:
        if (files.tell(const_cast<void *>(data)) == -1) {
            return 0;
        }
        stream->fileHandle = const_cast<void *>(data);
        return 1;
    case vxSTREAMFILENAME: {
        const char *mode = nullptr;
        switch (access) {
        case vxSTREAMREAD: mode = "rb"; break;
        case vxSTREAMWRITE: mode = "wb"; break;
        case vxSTREAMAPPEND: mode = "ab"; break;
        default: _vxErrorPost(vxMODULE_CORE, VX_ECORE_ACCESSTYPE); return 0;
        }
        stream->fileHandle = files.open(static_cast<const char *>(data), mode);
        if (stream->fileHandle == nullptr) {
            _vxErrorPost(vxMODULE_CORE, VX_E_FILEOPEN);
            return 0;
        }
        return 1;
    }
    case vxSTREAMMEMORY: {
        const auto *memory = static_cast<const VxMemory *>(data);
        switch (access) {
        case vxSTREAMREAD:
            stream->memory.position = 0;
            stream->memory.memorySize = memory->byteLength;
            stream->memory.buffer = memory->base;
            return 1;
        case vxSTREAMWRITE:
            stream->memory.position = 0;
            stream->memory.memorySize = 0;
            stream->memory.buffer = nullptr;
            return 1;
        case vxSTREAMAPPEND:
            stream->memory.position = memory->byteLength;
            stream->memory.memorySize = memory->byteLength;
            stream->memory.buffer = memory->base;
            return 1;
        default: _vxErrorPost(vxMODULE_CORE, VX_ECORE_ACCESSTYPE); return 0;
        }
    }
    case vxSTREAMCUSTOM: stream->custom = *static_cast<const VxStreamCustom *>(data); return 1;
    default: _vxErrorPost(vxMODULE_CORE, VX_ECORE_STREAMTYPE); return 0;
    }
}

} // namespace

VxBool VxStreamSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    if (!_vxFreeListParamsAllowed()) {
        return 0;
    }
    streamsPerBlock = entriesPerBlock;
    streamBlocksAhead = blocksAhead;
    return 1;
}

VxStream *VxStreamOpen(VxStreamType type, VxStreamAccessType access, const void *data)
{
    VxFreeList *list = streamList();
    if (list == nullptr) {
        return nullptr;
    }
    auto *stream = static_cast<VxStream *>(_vxFreeListEntryAlloc(list));
    if (stream == nullptr) {
        _vxErrorPost(vxMODULE_CORE, VX_E_NOMEM);
        return nullptr;
    }
    stream->owned = 1;
    if (!setUp(stream, type, access, data)) {
        _vxFreeListEntryFree(list, stream);
        return nullptr;
    }
    return stream;
}

VxBool VxStreamClose(VxStream *stream, void *data)
{
    VxBool result = 1;
    switch (stream->type) {
    case vxSTREAMFILENAME: result = ourGlobals.fileInterface.close(stream->fileHandle) == 0; break;
    case vxSTREAMFILE: break;
    case vxSTREAMMEMORY:
        if ((stream->access == vxSTREAMWRITE || stream->access == vxSTREAMAPPEND) &&
            data != nullptr) {
            auto *memory = static_cast<VxMemory *>(data);
            memory->base = stream->memory.buffer;
            memory->byteLength = stream->memory.position;
        }
        break;
    case vxSTREAMCUSTOM:
        if (stream->custom.close != nullptr) {
            stream->custom.close(stream->custom.data, data);
        }
        break;
    default: _vxErrorPost(vxMODULE_CORE, VX_ECORE_STREAMTYPE); return 0;
    }
    if (stream->owned) {
        _vxFreeListEntryFree(streamList(), stream);
    }
    return result;
}

VxUInt32 VxStreamRead(VxStream *stream, void *buffer, VxUInt32 length)
{
    switch (stream->type) {
    case vxSTREAMFILE:
    case vxSTREAMFILENAME: {
        VxFileInterface &files = ourGlobals.fileInterface;
        auto n = static_cast<VxUInt32>(files.read(buffer, 1, length, stream->fileHandle));
        if (n != length) {
            _vxErrorPost(vxMODULE_CORE,
                         files.eof(stream->fileHandle) ? VX_ECORE_ENDOFDATA : VX_E_READ);
        }
        return n;
    }
    case vxSTREAMMEMORY: {
        VxStreamMemory &m = stream->memory;
        VxUInt32 left = m.memorySize - m.position;
        if (left < length) {
            _vxErrorPost(vxMODULE_CORE, VX_ECORE_ENDOFDATA);
            length = left;
        }
        if (length != 0) {
            std::memcpy(buffer, m.buffer + m.position, length);
        }
        m.position += length;
        return length;
    }
    case vxSTREAMCUSTOM: return stream->custom.read(stream->custom.data, buffer, length);
    default: _vxErrorPost(vxMODULE_CORE, VX_ECORE_STREAMTYPE); return 0;
    }
}

VxStream *VxStreamWrite(VxStream *stream, const void *buffer, VxUInt32 length)
{
    switch (stream->type) {
    case vxSTREAMFILE:
    case vxSTREAMFILENAME:
        if (ourGlobals.fileInterface.write(buffer, 1, length, stream->fileHandle) != length) {
            _vxErrorPost(vxMODULE_CORE, VX_E_WRITE);
            return nullptr;
        }
        return stream;
    case vxSTREAMMEMORY: {
        // A read stream's block belongs to the caller: never grow or write it.
        if (stream->access != vxSTREAMWRITE && stream->access != vxSTREAMAPPEND) {
            _vxErrorPost(vxMODULE_CORE, VX_ECORE_ACCESSTYPE);
            return nullptr;
        }
        VxStreamMemory &m = stream->memory;
        if (m.buffer == nullptr) {
            m.buffer = static_cast<VxUInt8 *>(_vxMalloc(memoryGrowStep));
            if (m.buffer == nullptr) {
                _vxErrorPost(vxMODULE_CORE, VX_E_NOMEM);
                return nullptr;
            }
            m.memorySize = memoryGrowStep;
        }
        if (m.memorySize - m.position < length) {
            VxUInt32 newSize = m.memorySize + (length < memoryGrowStep ? memoryGrowStep : length);
            auto *grown = static_cast<VxUInt8 *>(_vxRealloc(m.buffer, newSize));
            if (grown == nullptr) {
                _vxErrorPost(vxMODULE_CORE, VX_E_NOMEM);
                return nullptr;
            }
            m.buffer = grown;
            m.memorySize = newSize;
        }
        if (length != 0) {
            std::memcpy(m.buffer + m.position, buffer, length);
        }
        m.position += length;
        return stream;
    }
    case vxSTREAMCUSTOM:
        return stream->custom.write(stream->custom.data, buffer, length) ? stream : nullptr;
    default: _vxErrorPost(vxMODULE_CORE, VX_ECORE_STREAMTYPE); return nullptr;
    }
}

VxStream *VxStreamSkip(VxStream *stream, VxUInt32 byteCount)
{
    if (byteCount == 0) {
        return stream;
    }
    switch (stream->type) {
    case vxSTREAMFILE:
    case vxSTREAMFILENAME: {
        VxFileInterface &files = ourGlobals.fileInterface;
        if (files.seek(stream->fileHandle, static_cast<long>(byteCount), SEEK_CUR) == 0) {
            return stream;
        }
        if (files.eof(stream->fileHandle)) {
            _vxErrorPost(vxMODULE_CORE, VX_ECORE_ENDOFDATA);
        }
        return nullptr;
    }
    case vxSTREAMMEMORY: {
        VxStreamMemory &m = stream->memory;
        if (byteCount > m.memorySize - m.position) {
            m.position = m.memorySize;
            _vxErrorPost(vxMODULE_CORE, VX_ECORE_ENDOFDATA);
            return nullptr;
        }
        m.position += byteCount;
        return stream;
    }
    case vxSTREAMCUSTOM:
        return stream->custom.skip(stream->custom.data, byteCount) ? stream : nullptr;
    default: _vxErrorPost(vxMODULE_CORE, VX_ECORE_STREAMTYPE); return nullptr;
    }
}

VxFileInterface *VxOsGetFileInterface() { return &ourGlobals.fileInterface; }
VxStringInterface *VxOsGetStringInterface() { return &ourGlobals.stringInterface; }

VxBool VxPathIsAbsolute(const char *path)
{
    if (path == nullptr) {
        return 0;
    }
    if (path[0] == '\\') {
        return 1;
    }
    char c = path[0];
    return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && path[1] == ':';
}

void *_vxStreamModuleOpen(void *globals, VxInt32 offset, VxInt32)
{
    VxFreeList *list = VxFreeListCreatePreallocated(
        sizeof(VxStream), streamsPerBlock, alignof(VxStream), streamBlocksAhead, &streamListRecord);
    if (list == nullptr) {
        return nullptr;
    }
    streamBlockOffset = offset;
    *static_cast<VxFreeList **>(_vxEngineBlock(globals, offset)) = list;
    streamModuleOpens++;
    return globals;
}

void *_vxStreamModuleClose(void *globals, VxInt32 offset, VxInt32)
{
    auto **slot = static_cast<VxFreeList **>(_vxEngineBlock(globals, offset));
    if (*slot != nullptr) {
        VxFreeListDestroy(*slot);
        *slot = nullptr;
    }
    streamModuleOpens--;
    return globals;
}

// String interface.

char *_vxStrrchr(const char *s, int c)
{
    const char *found = nullptr;
    char ch = static_cast<char>(c);
    for (;; s++) {
        if (*s == ch) {
            found = s;
        }
        if (*s == '\0') {
            break;
        }
    }
    return const_cast<char *>(found);
}

char *_vxStrchr(const char *s, int c)
{
    char ch = static_cast<char>(c);
    for (;; s++) {
        if (*s == ch) {
            return const_cast<char *>(s);
        }
        if (*s == '\0') {
            return nullptr;
        }
    }
}

int _vxStricmp(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
    for (;; a++, b++) {
        int ca = fold(static_cast<unsigned char>(*a));
        int cb = fold(static_cast<unsigned char>(*b));
        if (ca != cb) {
            return ca - cb;
        }
        if (ca == 0) {
            return 0;
        }
    }
}

char *_vxStrupr(char *s)
{
    if (s == nullptr) {
        return nullptr;
    }
    for (char *p = s; *p != '\0'; p++) {
        if (*p >= 'a' && *p <= 'z') {
            *p = static_cast<char>(*p - ('a' - 'A'));
        }
    }
    return s;
}

char *_vxStrlwr(char *s)
{
    if (s == nullptr) {
        return nullptr;
    }
    for (char *p = s; *p != '\0'; p++) {
        if (*p >= 'A' && *p <= 'Z') {
            *p = static_cast<char>(*p + ('a' - 'A'));
        }
    }
    return s;
}

namespace {
char *stdStrncpy(char *d, const char *s, size_t n) { return std::strncpy(d, s, n); }
char *stdStrncat(char *d, const char *s, size_t n) { return std::strncat(d, s, n); }
char *stdStrstr(const char *s, const char *sub) { return const_cast<char *>(std::strstr(s, sub)); }
int stdVsprintf(char *b, const char *f, va_list a) { return std::vsprintf(b, f, a); }
} // namespace

VxBool _vxStringOpen()
{
    VxStringInterface &s = ourGlobals.stringInterface;
    s.sprintf = std::sprintf;
    s.vsprintf = stdVsprintf;
    s.strcpy = std::strcpy;
    s.strncpy = stdStrncpy;
    s.strcat = std::strcat;
    s.strncat = stdStrncat;
    s.strrchr = _vxStrrchr;
    s.strchr = _vxStrchr;
    s.strstr = stdStrstr;
    s.strcmp = std::strcmp;
    s.strncmp = std::strncmp;
    s.stricmp = _vxStricmp;
    s.strlen = std::strlen;
    s.strupr = _vxStrupr;
    s.strlwr = _vxStrlwr;
    s.strtok = std::strtok;
    s.sscanf = std::sscanf;
    return 1;
}

void _vxStringClose() {}
