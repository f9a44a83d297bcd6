// Helpers shared by the world library's stream readers and writers.
#pragma once

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxpayload.h"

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
    return VxStreamPutChunkHeader(stream, type, VxInt32(length), vxLIBRARYVERSION, vxLIBRARYBUILD);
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

// Finds the chunk of the given type, checks its version and opens a reader
// over its payload; the version goes to `version` when given.
inline bool openChunk(VxStream *stream, VxUInt32 type, VxPayloadReader *r,
                      VxUInt32 *version = nullptr)
{
    VxUInt32 v = 0;
    if (!VxPayloadReader::Open(stream, type, r, &v) || !versionOk(v)) {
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

// Worlds, sectors and the ties between sectors and the objects in a world.
struct VpSector;
struct VpWorldSector;
struct VpTie;
struct VpPipelineSelection;
struct VxPipeline;

// Removes every tie of a sector's three lists (world destruction).
void _vpSectorDestroyTies(VpWorldSector *sector);

// Pipeline selection sub-chunks: {plugin id, data} of the object's
// pipeline, read into a class's selection.
VxStream *_vpPipelineSelectionRead(VpPipelineSelection &selection, VxStream *stream,
                                   VxInt32 length);
VxStream *_vpPipelineSelectionWrite(const VxPipeline *pipeline, VxStream *stream);
VxInt32 _vpPipelineSelectionSize(const VxPipeline *pipeline);

// Destroys a world the stream reader could not finish: its sectors read so
// far, its materials and its block; the world's plugin destructors run only
// when its constructors have.
struct VpWorld;
void _vpWorldAbandon(VpWorld *world, bool constructed);
