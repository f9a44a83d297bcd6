// Collision queries against a level tree of 20,000 random triangles (mkwad's
// builder, leaves of up to 12 triangles) in a cube of 200 units: a batch of
// 1,024 ray jobs on the VU0 path (segments of up to 20 units), and 100
// queries of two-sphere sets (radii 0.5-2) near the level's triangles,
// with the coherence cache on and off. Each iteration is one batch or one
// round of 100 queries. A query object gives its coherence back after each
// query, so the cache serves sphere objects filed in the manager; the
// "Awake" variants walk such an object (cached and not) along small steps.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Ps2/vucodemgr.h"
#include "collidemgr.h"
#include "collisionfixture.h"
#include "ps2/testing.h"

using namespace MathLib;

namespace {

const std::vector<mkwad::CollTriangle>& Level() {
    static const std::vector<mkwad::CollTriangle> tris = [] {
        TestRandom rnd(20000);
        return RandomTriangles(rnd, 20000, 100, 6);
    }();
    return tris;
}

struct SphereSet {
    STreeNode nodes[2];
    STree set;
    std::unique_ptr<CollisionMgrObj> obj;
    SphereSet(float r0, float r1, const Vec3f& offset)
        : nodes{STreeNode({0, 0, 0, 1}, r0, nullptr), STreeNode({offset, 1}, r1, nullptr)},
          set{nodes, 2, {}} {
        set.CalcMinBSphere();
        obj = std::make_unique<CollisionMgrObj>(nullptr, &set, CMgrObjType{0, 1, 5}, nullptr, nullptr, 0,
                                                nullptr);
    }
};

// 100 two-sphere sets, each at a vertex of a random level triangle.
std::vector<std::unique_ptr<SphereSet>> SetsNearTheLevel(TestRandom& rnd, std::vector<Vec3f>* at) {
    const std::vector<mkwad::CollTriangle>& tris = Level();
    std::vector<std::unique_ptr<SphereSet>> sets;
    for (int i = 0; i < 100; ++i) {
        const mkwad::CollTriangle& t = tris[rnd.Next() % tris.size()];
        sets.push_back(std::make_unique<SphereSet>(rnd.Uniform(0.5f, 2), rnd.Uniform(0.5f, 2),
                                                   Vec3f{0, rnd.Uniform(0.5f, 2), 0}));
        at->push_back({t.v[0][0], t.v[0][1], t.v[0][2]});
        sets.back()->obj->SetXForm(Translation(at->back()));
    }
    return sets;
}

void BM_RayJobs1024(benchmark::State& state) {
    LoadedCollisionTree loaded(Level());
    ps2::testing::RunOnEE([&] {
        StartCollision();
        CollisionManager m(64);
        StaticTree level(m, loaded.Tree());
        TestRandom rnd(1);
        std::vector<CMgr_RaycastJob> jobs(1024);
        u64 hits = 0;
        for (CMgr_RaycastJob& j : jobs) {
            j = {};
            j.mStart = {rnd.Uniform(-100, 100), rnd.Uniform(-100, 100), rnd.Uniform(-100, 100)};
            j.mEnd = j.mStart + Vec3f{rnd.Uniform(-10, 10), rnd.Uniform(-10, 10), rnd.Uniform(-10, 10)};
            j.mType = gCol_RayCast_Type;
        }
        for (auto _ : state) {
            m.mRayBatch = 1;
            for (const CMgr_RaycastJob& j : jobs) m.SubmitRaycastJob(j);
            m.ProcessRaycastJobs();
            hits += m.GetRaycastResults((1u << 10) + 0) != nullptr;
        }
        state.counters["leaves_sent"] = double(m.mRayLeavesSent) / double(state.iterations());
        benchmark::DoNotOptimize(hits);
    });
}

void SphereQueries(benchmark::State& state, bool cache) {
    LoadedCollisionTree loaded(Level());
    ps2::testing::RunOnEE([&] {
        StartCollision();
        CollisionManager m(64);
        m.mCoherenceEnabled = cache;
        StaticTree level(m, loaded.Tree());
        TestRandom rnd(2);
        std::vector<Vec3f> at;
        auto sets = SetsNearTheLevel(rnd, &at);
        auto db = std::make_unique<CMgrCollisionDatabase>();
        u64 contacts = 0;
        for (auto _ : state)
            for (auto& s : sets) contacts += u64(m.CollideSTreeWithWorld(db.get(), s->obj.get()));
        state.counters["contacts"] = double(contacts) / double(state.iterations());
    });
}

// 100 two-sphere objects awake in the manager, each walking the level tree
// once per iteration after a small move (the cache replays while they stay
// in their boxes), with the jobs tested as a query would.
void AwakeWalks(benchmark::State& state, bool cache) {
    LoadedCollisionTree loaded(Level());
    ps2::testing::RunOnEE([&] {
        StartCollision();
        CollisionManager m(256);
        m.mCoherenceEnabled = cache;
        StaticTree level(m, loaded.Tree());
        TestRandom rnd(3);
        std::vector<Vec3f> at;
        auto sets = SetsNearTheLevel(rnd, &at);
        for (auto& s : sets) m.AddObject(s->obj.get(), 3, -1);
        auto db = std::make_unique<CMgrCollisionDatabase>();
        int step = 0;
        for (auto _ : state) {
            db->mCount = 0;
            const float dx = (step++ & 1) ? 0.001f : -0.001f;
            for (size_t i = 0; i < sets.size(); ++i) {
                sets[i]->obj->SetXForm(Translation(at[i] + Vec3f{dx, 0, 0}));
                m.AllocScratchMemory();
                m.ClearJobs();
                m.TraverseBTree(&level.obj, sets[i]->obj.get());
                m.ProcessSBJobs(db.get());
                db->mCount = 0;
            }
        }
    });
}

void BM_SphereQueries100_CacheOn(benchmark::State& state) { SphereQueries(state, true); }
void BM_SphereQueries100_CacheOff(benchmark::State& state) { SphereQueries(state, false); }
void BM_AwakeWalks100_CacheOn(benchmark::State& state) { AwakeWalks(state, true); }
void BM_AwakeWalks100_CacheOff(benchmark::State& state) { AwakeWalks(state, false); }

}  // namespace

BENCHMARK(BM_RayJobs1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SphereQueries100_CacheOn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SphereQueries100_CacheOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AwakeWalks100_CacheOn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AwakeWalks100_CacheOff)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
