// One physics tick on the host: the level's FysxManager over a collision
// world like the sample's (a 40 x 40 floor of 32 triangles at y = -2, with
// four walls and a ledge), with 40 crates (four-point simplex bodies)
// dropped over the floor, and 200 line queries of the statics and the world
// as bullets, sight lines and ground probes ask them (some hit, some miss).
// Each iteration is the manager's running tick (one fixed step) and the 200
// queries; its time is host time. The crates are dropped again every 30
// ticks, so the iterations step falling and bouncing bodies.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench_framework.h"
#include "fysx/fysxmanager.h"
#include "fysx/queries.h"
#include "fysx/simplex.h"
#include "fysx/simplexclump.h"
#include "fysx/worldcollision.h"
#include "fysx_clumps.h"
#include "fysx_world.h"
#include "ps2/console.h"
#include "ps2/testing.h"
#include "startup/sky/sky.h"
#include "vxssystem.h"

namespace {

using namespace VXS::fysx;
using fysxtest::DataClump;
using fysxtest::Floor;
using fysxtest::TestWorld;
using fysxtest::WallZ;

struct Line {
    VxV3d a, b;
};

// 200 lines over the level: a fixed sequence, so every run asks the same.
std::vector<Line> MakeLines() {
    std::vector<Line> lines;
    uint32_t x = 12345;
    auto next = [&x](float lo, float hi) {
        x = (x * 3877u + 29573u) % 139968u;
        return lo + (hi - lo) * float(x) / 139968.0f;
    };
    for (int i = 0; i < 200; ++i) {
        const VxV3d a{next(-20, 20), next(-1, 8), next(2, 42)};
        const VxV3d b{next(-20, 20), next(-4, 8), next(2, 42)};
        lines.push_back({a, b});
    }
    return lines;
}

void BM_FysxTick(benchmark::State& state) {
    RunInFramework(state, 0x200, [&] {
        {
            TestWorld world(Floor(-2, -20, 20, 2, 42) + WallZ(22, -10, 10, -2, 4) + WallZ(30, -15, 0, -2, 6) +
                            WallZ(12, 5, 15, -2, 3) + WallZ(38, -20, 20, -2, 8) + Floor(3, 5, 15, 12, 20));
            if (!world.ok) {
                state.SkipWithError("the world is not made");
                return;
            }
            CollisionWorld = world.world;
            auto* manager = new FysxManager;
            // The sample level's simplex values: bodies settle.
            FysxSimplexDamping = 0.002f;
            FysxSimplexRestDistance = 0.004f;
            FysxSimplexRestSteps = 20;
            const std::vector<Line> lines = MakeLines();
            // 40 crates in a grid over the floor, up to 8 above it.
            std::vector<std::unique_ptr<DataClump>> crates;
            std::vector<std::unique_ptr<Simplex>> bodies;
            auto drop = [&] {
                for (size_t i = 0; i < crates.size(); ++i) {
                    const VxV3d at{-16.0f + 4.0f * float(i % 8), 2.0f + float(i % 3) * 2.0f,
                                   8.0f + 6.0f * float(i / 8)};
                    DataClump::Place(crates[i]->root, at);
                    bodies[i]->SetMatrix(&crates[i]->root->modelling);
                    bodies[i]->SetState(kSimplexActive);
                }
            };
            for (int i = 0; i < 40; ++i) {
                crates.push_back(std::make_unique<DataClump>());
                DataClump::AddSimplex(crates.back()->root, 1, "0 4 1 -1 1 -1 -1 1 0 -1 -1 0 1 0");
                bodies.emplace_back(CreateSimplexFromClump(crates.back()->clump));
            }
            drop();
            int hits = 0, ticks = 0;
            long moving = 0;
            for (auto _ : state) {
                if (++ticks % 30 == 0) drop();
                const auto start = std::chrono::steady_clock::now();
                frameTime = kFysxStep;
                VXS::SendMsg(VXS::CMsg(VXS::iMsgRunningTick, 0));
                for (const Line& l : lines) {
                    LineQuery q = MakeLineQuery(&l.a, &l.b, QueryStaticsAndWorld);
                    hits += FysxManager::QueryLine(&q) ? 1 : 0;
                }
                const auto end = std::chrono::steady_clock::now();
                state.SetIterationTime(std::chrono::duration<double>(end - start).count());
                for (const auto& b : bodies) moving += b->state == kSimplexActive;
            }
            state.counters["hits_per_tick"] = double(hits) / double(state.iterations());
            state.counters["crates_moving_per_tick"] = double(moving) / double(state.iterations());
            bodies.clear();
            crates.clear();
            delete manager;
            CollisionWorld = nullptr;
        }
    });
}
BENCHMARK(BM_FysxTick)->UseManualTime()->Iterations(600)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
