// The hero's pose pass on the host: the level tool's hero blended from
// "heroanim" walking (a stand-and-move row with foot contact), a weapon with
// a handhold on the right-hand gun bone, the aim target circling in front,
// the ground never hit. Each iteration advances the blender by a sixtieth
// outside the timing, then times one HeroPosePass: the blended pose, the
// capture, the stand-and-move controller with the clearance steps, the grip,
// the head look, the foot tests and the write-back. The cover case plays
// the wall cover's poke-out loop at the cover's left edge instead, aiming a
// little down, the facing swinging across the cover's yaw so that the spine
// leans and straightens in turn: the cover controller in place of the
// stand-and-move one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "bench_framework.h"
#include "catfile/catfile.h"
#include "engineres.h"
#include "heropose_standin.h"
#include "herores.h"
#include "ps2/console.h"
#include "ps2/testing.h"
#include "resource_load.h"
#include "startup/sky/sky.h"
#include "vpclump.h"

namespace {

using namespace VXS::MG;
using heropose_fixture::FindRow;
using heropose_fixture::StandInWeapon;

float NoGround(const VxV3d*, const VxV3d*) { return 1.234568e9f; }
float ClearBarrel(const VxV3d*, const VxV3d*, uint32_t) { return 1.234568e9f; }

void BM_HeroPosePass(benchmark::State& state) {
    std::map<std::string, mklevel::Bytes> made;
    std::string error;
    if (!mklevel::WriteEngineResources({"texdict", "hero", "heroanim"}, made, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    RunInFramework(state, 0x200, [&] {
        LoadBytes("TXD", "vxID_TEXDICTIONARY", made.at("texdict"));
        auto* clump = static_cast<VpClump*>(LoadBytes("hero", "vxID_CLUMP", made.at("hero")));
        if (clump && LoadBytes("heroanim", "ANIM_CAT", made.at("heroanim"))) {
            auto blender = std::make_unique<AnimBlender>(kHeroAnimRows, clump);
            blender->SetAnimCatalogue("heroanim", kAnimCatFullName);
            for (const HeroAnimRow& row : HeroAnimTable) blender->LoadSlot(row.id, row.name, row.loop);
            StandInWeapon weapon;
            weapon.blender = blender.get();
            weapon.hasHandhold = true;
            HeroPoseHero hero;
            hero.animBlender = blender.get();
            hero.heldWeapon = &weapon;
            hero.probes.lineTestSimple = NoGround;
            hero.probes.lineTest = ClearBarrel;
            HeroPoseInit(&hero);
            const bool cover = state.range(0) == 1;
            const int walk = FindRow([cover](const HeroAnimRow& r) {
                if (cover)
                    return r.movementCategory == kHeroCategoryCover && r.poseWeight(0.5f) == 1 &&
                           r.aimWeightCurve == HeroCurves::AimRise;
                return r.movementCategory == kHeroCategoryStandMove && r.direction == kHeroForward &&
                       (r.poseFlags & kHeroPoseFootContact) && r.aimWeightCurve == HeroCurves::AimRise;
            });
            blender->SwitchTo(walk < 0 ? 0 : walk);
            if (cover) {
                hero.coverSide = 1;
                hero.aimPitch = -0.2f;
            }
            int frame = 0;
            for (auto _ : state) {
                blender->Update(nullptr, nullptr, 1.0f / 60);
                const float a = 0.02f * float(frame++);
                hero.aimYaw = 0.4f * std::sin(a);
                hero.aimTarget[0] = {10 * std::sin(hero.aimYaw), 1.5f + std::sin(2 * a),
                                     10 * std::cos(hero.aimYaw)};
                hero.aimTarget[1] = hero.aimTarget[0];
                if (cover) hero.yaw = hero.coverYaw = 0.1f;
                const auto start = std::chrono::steady_clock::now();
                HeroPosePass(&hero);
                const auto end = std::chrono::steady_clock::now();
                state.SetIterationTime(std::chrono::duration<double>(end - start).count());
            }
            state.counters["aim_weight"] = hero.rig.aimWeight;
        } else {
            state.SkipWithError("the hero is not loaded");
        }
        for (VXS::ResourceNode* n = VXS::FirstResource(); n; n = n->next) n->lockCount = 0;
        VXS::FreeUnlockedResources();
    });
}
// Argument 0: stand and move; 1: cover.
BENCHMARK(BM_HeroPosePass)->Arg(0)->Arg(1)->UseManualTime()->Iterations(600)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
