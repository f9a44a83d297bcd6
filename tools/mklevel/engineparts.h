// The engine resource writers' shared parts (engineres.cpp), for the other
// writers that run on the same console.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mklevel.h"
#include "plcore/vxtypes.h"

struct VpGeometry;
struct VpMaterial;
struct VxFrame;
struct VxStream;
struct VxTexture;

namespace mklevel {

// Runs `body` on a console with the host's engine up: the PS2 driver, memory
// from the C library, the plugins `attach` attaches, and a video mode. The
// body sets `failed` to say what it could not write. False, with `error`
// set, when the engine did not come up, the body failed or the console
// stopped.
bool EngineRun(const std::function<bool()>& attach, const std::function<void(std::string& failed)>& body,
               std::string& error);
// One chunk through the engine's memory stream.
bool EngineWrittenChunk(const std::function<bool(VxStream*)>& write, Bytes& out);
// A 32-bit texture of `size` squares: a checker of two colours (RGBA) in
// cells of `cell`.
VxTexture* EngineChecker(const char* name, VxInt32 size, VxInt32 cell, const uint8_t (&a)[4],
                         const uint8_t (&b)[4]);
// A user-data array of one element on the frame: an integer, or a string.
// A box part of a collision proxy as its text ("NODE s 1 SURFACE 8 corners
// 6 faces"), the corners `lo` to `hi` in the node's frame.
std::string EngineProxyBox(int node, const char* surface, VxV3d lo, VxV3d hi);
bool EngineFrameInt(VxFrame* frame, const char* name, VxInt32 value);
bool EngineFrameString(VxFrame* frame, const char* name, const std::string& value);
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
// The same, `frames` also naming further atomics (a frame below the clump's
// and a geometry each, the geometries going with the call); the atomic of
// `g` is written first.
bool EngineWriteClumpWithAtomics(
    VpGeometry* g,
    const std::function<bool(VxFrame*, std::vector<std::pair<VxFrame*, VpGeometry*>>&)>& frames, Bytes& out);

}  // namespace mklevel
