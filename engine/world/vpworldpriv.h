// Helpers shared by the world library's stream readers and writers.
#pragma once

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"

namespace vpworld {

inline bool versionOk(VxUInt32 version)
{
    if (version < vxVERSIONMIN || version > vxVERSIONMAX) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_VERSION);
        return false;
    }
    return true;
}

inline VxStream *putHeader(VxStream *stream, VxUInt32 type, VxUInt32 length)
{
    return VxStreamPutChunkHeader(stream, type, VxInt32(length), vxLIBRARYVERSION,
                                  vxLIBRARYBUILD);
}

inline bool readExactly(VxStream *stream, void *buffer, VxUInt32 length)
{
    if (VxStreamRead(stream, buffer, length) != length) {
        _vxErrorPost(vxMODULE_CORE, VX_E_READ);
        return false;
    }
    return true;
}

// Finds the chunk of the given type and checks its version; the length and
// version of the chunk go to the out parameters.
inline bool findChunk(VxStream *stream, VxUInt32 type, VxUInt32 *length, VxUInt32 *version)
{
    VxUInt32 v = 0;
    if (!VxStreamFindChunk(stream, type, length, &v) || !versionOk(v)) {
        return false;
    }
    if (version != nullptr) {
        *version = v;
    }
    return true;
}

// Reports bad data in a stream: the reader refuses it.
inline void badData() { _vxErrorPost(vxMODULE_CORE, VX_E_READ); }

} // namespace vpworld
