// Collision trees: building one over a 2,000-triangle sector, and line
// queries against it.
#include <benchmark/benchmark.h>

#include <random>

#include "benchengine.h"
#include "plcore/vxmemory.h"
#include "plugin/collision/vpcollis.h"
#include "vpworld.h"

namespace {

constexpr VxInt32 numTriangles = 2000;

struct Scene {
    Scene()
    {
        _vxEngineSetDriver(&benchengine::driver);
        VxEngineInit(nullptr, 0, 0);
        VpWorldPluginAttach();
        VpCollisionPluginAttach();
        VxInt32 parameter = 0;
        VxEngineOpen(&parameter);
        VxEngineStart();
        const VxBBox box{{100, 100, 100}, {0, 0, 0}};
        world = VpWorldCreate(&box);
        sector = reinterpret_cast<VpWorldSector *>(world->rootSector);
        sector->numVertices = 3 * numTriangles;
        sector->numTriangles = numTriangles;
        sector->vertices = static_cast<VxV3d *>(_vxMalloc(sizeof(VxV3d) * 3 * numTriangles));
        sector->triangles =
            static_cast<VpSectorTriangle *>(_vxMalloc(sizeof(VpSectorTriangle) * numTriangles));
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> at(2, 98);
        std::uniform_real_distribution<float> near(-2, 2);
        for (VxInt32 i = 0; i < numTriangles; i++) {
            const VxV3d c{at(rng), at(rng), at(rng)};
            for (int k = 0; k < 3; k++) {
                sector->vertices[3 * i + k] =
                    VxV3d{c.x + near(rng), c.y + near(rng), c.z + near(rng)};
                sector->triangles[i].vertIndex[k] = VxUInt16(3 * i + k);
            }
            sector->triangles[i].matIndex = 0;
        }
    }
    ~Scene()
    {
        VpWorldDestroy(world);
        VxEngineStop();
        VxEngineClose();
        VxEngineTerm();
    }
    VpWorld *world;
    VpWorldSector *sector;
};

void BM_CollisionBuild2000(benchmark::State &state)
{
    Scene scene;
    for (auto _ : state) {
        benchmark::DoNotOptimize(VpCollisionSectorBuildData(scene.sector));
    }
}
BENCHMARK(BM_CollisionBuild2000)->Unit(benchmark::kMillisecond);

VpCollisionTriangle *count(VpIntersection *, VpWorldSector *, VpCollisionTriangle *t, void *data,
                           VxReal)
{
    ++*static_cast<VxInt32 *>(data);
    return t;
}

// 10,000 random lines across the sector per iteration.
void BM_CollisionLineQueries10000(benchmark::State &state)
{
    Scene scene;
    VpCollisionSectorBuildData(scene.sector);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> at(0, 100);
    std::vector<VpIntersection> lines(10000);
    for (VpIntersection &in : lines) {
        in.type = vpINTERSECTLINE;
        in.t.line = VpIntersectLine{{at(rng), at(rng), at(rng)}, {at(rng), at(rng), at(rng)}};
    }
    VxInt32 hits = 0;
    for (auto _ : state) {
        for (VpIntersection &in : lines) {
            VpCollisionWorldQuery(scene.world, &in, count, &hits);
        }
    }
    state.counters["us_per_query"] =
        benchmark::Counter(double(state.iterations()) * double(lines.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::OneK::kIs1000);
    state.counters["hits"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_CollisionLineQueries10000)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
