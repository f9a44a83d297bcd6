// The level resource "OBREX_LEVEL": one per level, brought by the level's
// asset stream. It holds the level's texture dictionary, the world that is
// drawn, the world that collision queries use, the path-finding graph and
// the transparent clumps. The handler itself holds what it read: its one
// global instance is the resource's data. Main thread only.
#pragma once

#include <cstdint>

#include "ResourceManager/resource.h"
#include "astar/astarformat.h"

class AStarGraph;
class VxPayloadReader;
struct VpClump;
struct VpWorld;
struct VxTexDictionary;

namespace VXS::MG {

// The chunks of a level resource; every other chunk is passed over.
enum LevelChunk : uint32_t {
    kLevelTexDictionary = 22,
    kLevelWorld = 11,
    kLevelRenderWorld = 0x4D470002,
    kLevelCollisionWorld = 0x4D470003,
    kLevelPathGraph = kAStarChunk,
    kLevelClump = 16,
};

constexpr int kMaxTransparentClumps = 150;

class LevelResource : public CResourceHandler {
public:
    bool IsHandled(const char* type) override;
    // The handler itself once the chunks are read; null for another type,
    // for a resource that is not whole (a chunk reaching past its size, a
    // piece the engine cannot read, a path graph that is not one of its
    // collision world, too many transparent clumps) and while
    // another level resource is loaded. A refused resource leaves nothing
    // behind.
    void* Load(const char* name, const char* type, const char* searchPath, VxStream* stream, uint32_t size,
               uint32_t* outSize) override;
    bool UnLoad(const char* type, void* data) override;

    VxTexDictionary* texDictionary = nullptr;
    VpWorld* renderWorld = nullptr;
    VpWorld* collisionWorld = nullptr;
    AStarGraph* pathGraph = nullptr;
    int32_t transparentClumpCount = 0;
    VpClump* transparentClumps[kMaxTransparentClumps] = {};
    // A resource is held (from its load to its unload).
    bool loaded = false;

private:
    bool ReadChunk(uint32_t type, uint32_t length, VxPayloadReader& chunk);
    void Release();
};

// The program's level resource handler.
extern LevelResource levelResource;

}  // namespace VXS::MG

// The loaded level's collision world, null between levels.
extern VpWorld* LevelCollisionWorld;
