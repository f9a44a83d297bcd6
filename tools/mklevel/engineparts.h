// The engine resource writers' shared parts (engineres.cpp), for the other
// writers that run on the same console.
#pragma once

#include <functional>

#include "mklevel.h"
#include "plcore/vxtypes.h"

struct VpGeometry;
struct VpMaterial;
struct VxFrame;
struct VxStream;

namespace mklevel {

// One chunk through the engine's memory stream.
bool EngineWrittenChunk(const std::function<bool(VxStream*)>& write, Bytes& out);
// A material textured with the named texture, the dictionary supplying it.
VpMaterial* EngineNamedMaterial(const char* texture);
// A box of half size `half` about `centre` from vertex `first` and triangle
// first / 2 on: four vertices a face, normals out.
void EngineAddBox(VpGeometry* g, VpMaterial* m, VxInt32 first, VxV3d half, VxV3d centre);
// A geometry of one box textured "box".
VpGeometry* EngineBox(VxV3d half, VxV3d centre);
// A clump of one atomic of geometry `g` on the clump's frame; `frames` hangs
// further frames below it. The geometry goes with the call.
bool EngineWriteClump(VpGeometry* g, const std::function<bool(VxFrame*)>& frames, Bytes& out);

}  // namespace mklevel
