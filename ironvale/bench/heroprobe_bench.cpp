// The hero's collision probes of one cover frame on the host: about 30
// probes (ground, push-out, wall directions and profiles, the ends and
// sides of the cover, a sight line) asked from a hero crouched behind a
// low wall, in a level like DESERT2's: a floor, a 60 x 20 x 22 wall 60
// ahead, a low wall 11 high, a column and a step 2 high. Each iteration is
// one frame's probes; its time is host time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench_framework.h"
#include "fysx/fysxmanager.h"
#include "fysx/queries.h"
#include "fysx/worldcollision.h"
#include "fysx_world.h"
#include "hero/heroprobe.h"
#include "ps2/console.h"
#include "ps2/testing.h"
#include "startup/sky/sky.h"
#include "vxssystem.h"

namespace {

using namespace VXS::hero;
using fysxtest::Block;
using fysxtest::Floor;
using fysxtest::TestWorld;

// One frame of cover probes; returns a checksum of their answers.
float CoverFrameProbes(const VxMatrix& frame) {
    float sum = 0;
    VXS::fysx::TriangleSurface surface;
    sum += HeroFindGround(&frame, &surface, 1, -100, 10);
    VxMatrix raised = frame;
    raised.pos.y += 7;
    for (int i = 0; i < 3; ++i) sum += HeroProbeWallPush(&raised, 5.5f, 13, 5.5f).z;
    VxV3d out;
    sum += HeroProbeWallDirection(&frame, &out, 13, 8, 0.7853982f);
    sum += HeroProbeNearestWall(&frame, &out, 13, 8, 0.7853982f);
    sum += HeroProbeFlatWall(&frame, &out, 13, 8, 0.7853982f);
    float top[8], bottom[8];
    const VxV3d profileMin{-2, 0, 0}, profileMax{2, 20, 10};
    for (int i = 0; i < 3; ++i) {
        HeroProbeWallProfile(&frame, &profileMin, &profileMax, top, bottom, 0.5f);
        sum += top[i] + bottom[i];
    }
    FloorColumn columns[10];
    const VxV3d floorMin{-5, -10, -1}, floorMax{5, 3, 1};
    HeroProbeFloorProfile(&frame, &floorMin, &floorMax, 10, columns, 1);
    sum += columns[4].height;
    // Both ends of the cover: bands along each side, then how far the
    // cover face reaches and whether the space past it is free.
    for (const float side : {-1.0f, 1.0f}) {
        VxMatrix end = frame;
        end.pos.y += 16;
        end.right = {0, 1, 0};
        end.up = {side * frame.right.x, side * frame.right.y, side * frame.right.z};
        const VxV3d slotMin{-3, 0, 0}, slotMax{3, 10, 10};
        int32_t slots[10];
        HeroProbeHeightSlots(&end, &slotMin, &slotMax, 10, slots, 1);
        sum += float(slots[3]);
        sum += HeroProbeBoxTop(&end, &slotMin, &slotMax);
        const VxV3d openMin{-2, 10, 0}, openMax{2, 14, 6};
        sum += HeroProbeBoxOccupied(&end, &openMin, &openMax);
        sum += HeroProbeBoxClearance(&end, &slotMin, &slotMax);
        float low, high;
        sum += HeroProbeBoxSpan(&end, &slotMin, &slotMax, &low, &high);
        const VxV3d edgeMin{-1, 0, 0}, edgeMax{3, 10, 10};
        sum += HeroProbeWallEdgePoint(&frame, &edgeMin, &edgeMax, &out);
        sum += HeroProbeWallEdgeCrossing(&frame, &edgeMin, &edgeMax, &out);
        sum += HeroProbeWallFacing(&frame, &slotMin, &slotMax);
        const VxV3d topMin{-1, 0, 2}, topMax{1, 16, 8};
        sum += HeroProbeBoxTop(&frame, &topMin, &topMax);
    }
    const VxV3d eye{frame.pos.x, frame.pos.y + 14, frame.pos.z};
    const VxV3d target{frame.pos.x, frame.pos.y + 14, frame.pos.z + 60};
    HeroLineTestSimple(&eye, &target);
    sum += VXS::fysx::CollisionHit.distance;
    return sum;
}

void BM_HeroCoverFrameProbes(benchmark::State& state) {
    RunInFramework(state, 0x200, [&] {
        {
            TestWorld world(Floor(0, -100, 101, -99, 100) + Block({-30, 0, 60}, {30, 22, 80}) +
                            Block({-10, 0, 4}, {10, 11, 6}) + Block({14, 0, 2}, {18, 30, 6}) +
                            Block({-20, 0, -10}, {-8, 2, 0}));
            if (!world.ok) {
                state.SkipWithError("the world is not made");
                return;
            }
            VXS::fysx::CollisionWorld = world.world;
            auto* manager = new VXS::fysx::FysxManager;
            const VxMatrix frame = fysxtest::HeadingFrame(0, {0.5f, 0, 1});
            float sum = 0;
            for (auto _ : state) {
                const auto start = std::chrono::steady_clock::now();
                sum += CoverFrameProbes(frame);
                const auto end = std::chrono::steady_clock::now();
                state.SetIterationTime(std::chrono::duration<double>(end - start).count());
            }
            benchmark::DoNotOptimize(sum);
            delete manager;
            VXS::fysx::CollisionWorld = nullptr;
        }
    });
}
BENCHMARK(BM_HeroCoverFrameProbes)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
