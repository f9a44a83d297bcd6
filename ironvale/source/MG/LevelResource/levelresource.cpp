/*
 * Reads a level resource chunk by chunk into the fields of one global handler and takes it apart
 * again. Load walks the chunks and passes them to ReadChunk, which copies a body it needs into a
 * private memory stream and gives that to the engine's reader. If a chunk fails, Load calls
 * Release, the same teardown that UnLoad uses, so Release has to cope with a half-filled handler.
 * Chunk order matters, because worlds and clumps are read with the texture dictionary found so far
 * and the path graph with the collision world found so far.
 */
#include "LevelResource/levelresource.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "MG/astar/astar.h"
#include "MG/fysx/surfaces.h"
#include "MG/hooks/hooks.h"
#include "MG/vxs_utils/utils.h"
#include "plcore/vxpayload.h"
#include "plcore/vxstream.h"
#include "pluginslots.h"
#include "startup/sky/sky.h"
#include "vexilresource.h"
#include "vpclump.h"
#include "vpworld.h"
#include "vxtexture.h"

// Does not own the world; LevelResource does. It is set as soon as the collision chunk is
// accepted, before the load as a whole has succeeded.
VpWorld* LevelCollisionWorld = nullptr;

namespace VXS::MG {

LevelResource levelResource;

namespace {

constexpr const char* kType = "OBREX_LEVEL";

// A chunk's body in a memory stream of its own, so that the engine's
// readers cannot go past the chunk whatever its contents say.
class ChunkBody {
public:
    // Any failure leaves stream null, which is what callers test. The length is checked against
    // the chunk before allocating, so a false length cannot ask for a huge buffer; length 0 still
    // allocates one byte.
    ChunkBody(VxPayloadReader& chunk, uint32_t length) {
        if (!chunk.Holds(length, 1)) return;
        bytes.reset(new (std::nothrow) uint8_t[length ? length : 1]);
        if (!bytes || !chunk.Read(bytes.get(), length)) return;
        memory = VxMemory{bytes.get(), length};
        stream = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &memory);
    }
    // Runs before the members are destroyed, so the stream is closed while its bytes still exist.
    ~ChunkBody() {
        if (stream) VxStreamClose(stream, nullptr);
    }
    ChunkBody(const ChunkBody&) = delete;
    ChunkBody& operator=(const ChunkBody&) = delete;
    VxStream* stream = nullptr;

private:
    std::unique_ptr<uint8_t[]> bytes;
    VxMemory memory{};
};

// A world about to go: not left as the framework's current or slot world.
void ForgetWorld(VpWorld* world) {
    for (VpWorld*& slot : worldSlots)
        if (slot == world) slot = nullptr;
    if (currentWorld == world) currentWorld = nullptr;
}

// The pointers are cleared first, so that none of them is left naming a destroyed world.
void DestroyWorld(VpWorld* world) {
    ForgetWorld(world);
    VpWorldDestroy(world);
}

}  // namespace

bool LevelResource::IsHandled(const char* type) { return type && std::strcmp(type, kType) == 0; }

void* LevelResource::Load(const char*, const char* type, const char*, VxStream* stream, uint32_t size,
                          uint32_t*) {
    if (!IsHandled(type) || !stream) return nullptr;
    // Returns without Release, so the resource already held stays untouched.
    if (loaded) {
        std::printf("OBREX_LEVEL: a level resource is loaded already\n");
        return nullptr;
    }
    // Every chunk must lie inside the resource's bytes.
    VxPayloadReader resource(stream, size);
    bool whole = true;
    while (whole && resource.Left() > 0) {
        VxPayloadReader chunk;
        VxChunkHeaderInfo info{};
        // ReadChunk runs only if Next succeeded, since otherwise chunk and info are not filled in.
        whole = resource.Next(VxPayloadReader::anyType, &chunk, &info) &&
                ReadChunk(info.type, info.length, chunk);
    }
    if (!whole) {
        std::printf("OBREX_LEVEL: the level resource is refused\n");
        // Parts read before the failure are already in the fields, even though loaded is still
        // false.
        Release();
        return nullptr;
    }
    // With no drawn world, both fields name the same world; Release relies on comparing them to
    // destroy it once.
    if (!renderWorld) renderWorld = collisionWorld;
    loaded = true;
    return this;
}

// False refuses the whole resource, not just this chunk. For the one-of-a-kind parts the first
// chunk wins and later ones are skipped with Finish.
bool LevelResource::ReadChunk(uint32_t type, uint32_t length, VxPayloadReader& chunk) {
    switch (type) {
    case kLevelTexDictionary: {
        // A second dictionary would leave the first without an owner.
        if (texDictionary) return chunk.Finish();
        ChunkBody body(chunk, length);
        if (!body.stream) return false;
        texDictionary = CVexilResource::ReadTextureDictionary(body.stream);
        if (!texDictionary) return false;
        VxTexDictionarySetCurrent(texDictionary);
        return true;
    }
    case kLevelWorld:
    case kLevelRenderWorld: {
        // Both world types fill the same field, so whichever comes first is the one drawn.
        if (renderWorld) return chunk.Finish();
        ChunkBody body(chunk, length);
        if (!body.stream) return false;
        VxTexDictionarySetCurrent(texDictionary);
        renderWorld = VpWorldStreamRead(body.stream);
        VxTexDictionarySetCurrent(nullptr);
        return renderWorld != nullptr;
    }
    case kLevelCollisionWorld: {
        // A second one would leave the first without an owner.
        if (collisionWorld) return chunk.Finish();
        ChunkBody body(chunk, length);
        if (!body.stream) return false;
        VpWorld* world = VpWorldStreamRead(body.stream);
        if (!world) return false;
        // Done before the world is stored in any field; on failure Release would not know of it,
        // so it is destroyed here.
        if (!fysx::ProcessCollisionWorldSurfaces(world)) {
            std::printf("FAILED TO PROCESS COLLISION WORLD\n");
            VpWorldDestroy(world);
            return false;
        }
        collisionWorld = world;
        LevelCollisionWorld = world;
        return true;
    }
    case kLevelPathGraph: {
        // The graph is one of a kind: a second would replace the first.
        if (pathGraph) return chunk.Finish();
        ChunkBody body(chunk, length);
        if (!body.stream) return false;
        // If the collision chunk has not come yet, the graph is given a null world.
        pathGraph = AStarGraph::CreateFromStream(body.stream, collisionWorld, length);
        return pathGraph != nullptr;
    }
    case kLevelClump: {
        // The array's last index is 149, so a 151st clump is refused before it could be written
        // past the end.
        if (transparentClumpCount == kMaxTransparentClumps) {
            std::printf("Number of Transparent Clumps Exceed Max\n");
            return false;
        }
        ChunkBody body(chunk, length);
        if (!body.stream) return false;
        // Its textures are the level's, whether or not the world has been
        // read already.
        VxTexDictionary* current = VxTexDictionaryGetCurrent();
        VxTexDictionarySetCurrent(texDictionary);
        VpClump* clump = VpClumpStreamRead(body.stream);
        VxTexDictionarySetCurrent(current);
        if (!clump) return false;
        // Stored at once, so that Release finds the clump if a later chunk fails.
        transparentClumps[transparentClumpCount++] = clump;
        if (renderWorld) VpWorldAddClump(renderWorld, clump);
        return true;
    }
    default: return chunk.Finish();
    }
}

// Works on any mix of present and missing parts, and leaves the handler ready for another Load.
// Clumps go before the drawn world they may have been added to.
void LevelResource::Release() {
    if (collisionWorld) {
        if (LevelCollisionWorld == collisionWorld) LevelCollisionWorld = nullptr;
        // When one world serves as both, it is left for the drawn world's branch below, which
        // destroys it once.
        if (collisionWorld != renderWorld) DestroyWorld(collisionWorld);
        collisionWorld = nullptr;
    }
    for (int i = 0; i < transparentClumpCount; ++i) RemoveAndDestroyClump(transparentClumps[i]);
    if (renderWorld) DestroyWorld(renderWorld);
    renderWorld = nullptr;
    if (pathGraph) AStarGraph::ReleaseInstance(pathGraph);
    pathGraph = nullptr;
    if (texDictionary) {
        // A dictionary queued for destruction must not stay current, or later reads would look up
        // textures in it.
        if (VxTexDictionaryGetCurrent() == texDictionary) VxTexDictionarySetCurrent(nullptr);
        QueueTexDictionaryDestroy(texDictionary);
    }
    texDictionary = nullptr;
    transparentClumpCount = 0;
    for (VpClump*& clump : transparentClumps) clump = nullptr;
    loaded = false;
}

bool LevelResource::UnLoad(const char*, void* data) {
    // Load hands out the handler itself as the data, so any other pointer is not its resource.
    if (data != this) return false;
    Release();
    return true;
}

}  // namespace VXS::MG
