// A tick of the hero in crouch cover, on the host: the framework started,
// the hero's clump and catalogues loaded as the level tool writes them, a
// collision world like DESERT2's low wall (a floor 300 x 300 at y = -2 and
// a wall 18 wide, 3 deep and 11 high, its near face 35 ahead) with the
// physics manager, and the hero made 5.5 short of the wall from its
// creation packet. A stand-in controller answers the hero's pad reads with
// the crouch control held, so the hero takes crouch cover (state 8) and
// stays in it. Each iteration is one running tick (the hero's update, the
// cover state with its probes, move step, animation graph and pose, and the
// physics step); its time is host time.
#include <benchmark/benchmark.h>

#include "hero_bench.h"
#include "prefs/userpreference.h"

namespace {

using fysxtest::Block;
using fysxtest::Floor;

// The crouch control's button (L1).
constexpr uint16_t kCoverBenchCrouch = 0x0004;

void BM_HeroCoverTick(benchmark::State& state) {
    herobench::WithBenchHero(
        state, Floor(-2, -150, 150, -150, 150) + Block({-9, -2, 35}, {9, 9, 38}), 29.5f, kCoverBenchCrouch, 0,
        [&] {
            const uint16_t crouchSlot = VXS::UserPreference::controlSlots[0];
            VXS::UserPreference::controlSlots[0] = kCoverBenchCrouch;
            uint32_t ticks = 0;
            // Into cover before the timing starts.
            for (; ticks < 60; ++ticks) {
                frameTime = 1.0f / 60.0f;
                VXS::SendMsg(VXS::CMsg(VXS::iMsgRunningTick, ticks));
            }
            uint32_t inCover = 0;
            for (auto _ : state) {
                herobench::TimedTick(state, ticks);
                inCover += VXS::hero::HeroInstance->state == VXS::hero::kHeroTakingCoverCrouch ? 1 : 0;
            }
            state.counters["ticks_in_cover"] = double(inCover);
            state.counters["state"] = double(VXS::hero::HeroInstance->state);
            VXS::UserPreference::controlSlots[0] = crouchSlot;
        });
}
BENCHMARK(BM_HeroCoverTick)->UseManualTime()->Iterations(600)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
