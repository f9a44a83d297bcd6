// Navigation graphs as levels bring them: the input is a level resource
// (a collision world, then the graph's chunk) loaded whole or refused; a
// graph that loads answers look-ups and searches across its world, and
// every graph chunk of the input is read again as the resource "astar".
// A fresh console for each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "LevelResource/levelresource.h"
#include "MG/astar/astar.h"
#include "MG/hooks/hooks.h"
#include "ResourceManager/resource.h"
#include "error/fatalerror.h"
#include "plcore/vxengine.h"
#include "plcore/vxpayload.h"
#include "plcore/vxstream.h"
#include "ps2/testing.h"
#include "startup/sky/sky.h"
#include "vpworld.h"

namespace {

struct Stop {};

VxStream MemoryStream(const uint8_t* data, size_t size) {
    VxStream stream{};
    stream.type = vxSTREAMMEMORY;
    stream.access = vxSTREAMREAD;
    stream.memory = {0, uint32_t(size), const_cast<uint8_t*>(data)};
    return stream;
}

// Look-ups at a lattice of points over the world, searches between them.
void Exercise(AStarGraph* graph, VpWorld* world) {
    const VxBBox box = world->boundingBox;
    constexpr int kSide = 5;
    AStarArea* found[kSide * kSide] = {};
    VxV3d at[kSide * kSide];
    for (int i = 0; i < kSide; ++i)
        for (int j = 0; j < kSide; ++j) {
            VxV3d p{box.inf.x + (box.sup.x - box.inf.x) * float(i) / (kSide - 1), box.sup.y,
                    box.inf.z + (box.sup.z - box.inf.z) * float(j) / (kSide - 1)};
            found[i * kSide + j] = AStarGetArea(&p);
            at[i * kSide + j] = p;
        }
    for (int a = 0; a < kSide * kSide; a += 3)
        for (int b = 0; b < kSide * kSide; b += 4) {
            VxV3d start = at[a], goal = at[b], first, second;
            AStarFindPath(&goal, &start, &first, &second, nullptr, nullptr);
            start = at[a];
            AStarFindAreaAwayFrom(&at[b], nullptr, &start, 100.0f);
        }
    // Hints of every area of the graph.
    for (int32_t i = 0; i < graph->AreaCount() && i < 16; ++i) {
        VxV3d start = at[0], goal = at[kSide * kSide - 1], first, second;
        AStarFindPath(&goal, &start, &first, &second, graph->Area(i), found[kSide * kSide - 1]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    ps2::testing::RunOnEE([&] {
        int w = 640, h = 448;
        if (!FrameworkStart(nullptr, w, h, 32, 0x200, 16, 0, nullptr)) std::abort();
        fatalErrorTestHook = [](int) { throw Stop{}; };
        auto& level = VXS::MG::levelResource;
        try {
            VxStream stream = MemoryStream(data, size);
            void* loaded = level.Load("L", "OBREX_LEVEL", nullptr, &stream, uint32_t(size), nullptr);
            if (!loaded && (level.pathGraph || AStarGraph::Instance())) std::abort();
            if (loaded) {
                if (level.pathGraph != AStarGraph::Instance()) std::abort();
                if (level.pathGraph) Exercise(level.pathGraph, level.collisionWorld);
                level.UnLoad("OBREX_LEVEL", loaded);
                if (AStarGraph::Instance()) std::abort();
            }
            // Each graph chunk as the resource "astar".
            VxStream all = MemoryStream(data, size);
            VxPayloadReader chunks(&all, uint32_t(size));
            VxPayloadReader chunk;
            VxChunkHeaderInfo info{};
            while (chunks.Next(VxPayloadReader::anyType, &chunk, &info)) {
                if (info.type == kAStarChunk) {
                    const size_t end = all.memory.position;
                    VxStream one = MemoryStream(data + end - 12, size - (end - 12));
                    if (void* blob = VXS::LoadResourceFromStream("astar", "ASTAR", "vxID_EXTENSION", &one,
                                                                 12 + info.length))
                        VXS::FreeResource(blob);
                }
                if (!chunk.Finish()) break;
            }
        } catch (const Stop&) {
            level.UnLoad("OBREX_LEVEL", &level);
        }
        fatalErrorTestHook = nullptr;
        Startup::MG::CleanUpLevel();
        FrameworkStop();
    });
    return 0;
}
