// One running frame of the bullet system on the host with 512 bullets in
// flight over a world of four sectors (a 200 x 200 floor cut at x = -50, 0
// and 50, where its cells end, with walls in pieces at the cuts and boxes
// within the sectors, stone and metal that ricochets).
// Bullets leave the middle in a fan at 300 units a second for 150 units;
// each frame fires again into the slots of those that stopped, so the ring
// stays full. Each iteration is one RunFrame (trace, hit, impact, sparks,
// trails and the muzzle light); its time is host time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>

#include "bench_framework.h"
#include "bullet/bulletsystem.h"
#include "collworld.h"
#include "draw/drawqueue.h"
#include "fysx/worldcollision.h"
#include "maths/mgmaths.h"
#include "mklevel.h"
#include "resource_load.h"
#include "vpworld.h"
#include "vxssystem.h"
#include "weapons/weapons.h"

namespace {

namespace B = VXS::MG::Bullet;
namespace W = VXS::MG::Weapons;

constexpr const char* kWorldText =
    "world bench\n"
    "  sectors x -50 0 50\n"
    "  floor -100 -100 100 100 -2 8 floor FFFFFF dirt\n"
    "  box -100 -2 90 -50 30 100 box 808080 stone\n"
    "  box -50 -2 90 0 30 100 box 808080 stone\n"
    "  box 0 -2 90 50 30 100 box 808080 stone\n"
    "  box 50 -2 90 100 30 100 box 808080 stone\n"
    "  box -100 -2 -100 -50 30 -90 box 808080 stone\n"
    "  box -50 -2 -100 0 30 -90 box 808080 stone\n"
    "  box 0 -2 -100 50 30 -90 box 808080 stone\n"
    "  box 50 -2 -100 100 30 -90 box 808080 stone\n"
    "  box 90 -2 -90 100 30 90 box 808080 metal_ShotRicochet\n"
    "  box -100 -2 -90 -90 30 90 box 808080 plaster\n"
    "  box -70 -2 30 -50 10 40 box 808080 stone\n"
    "  box 30 -2 -40 50 10 -30 box 808080 wood\n"
    "  box 2 -2 50 22 20 55 box 808080 metal_ShotRicochet\n"
    "end\n";

void BM_BulletFrame(benchmark::State& state) {
    std::map<std::string, mklevel::Bytes> made;
    std::string error;
    if (!mklevel::WriteDescribedResources(kWorldText, made, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    RunInFramework(state, 0x200, [&] {
        auto* world = static_cast<VpWorld*>(LoadBytes("bench", "vxID_WORLD", made.at("bench")));
        if (!world) {
            state.SkipWithError("the world is not made");
            return;
        }
        VXS::fysx::CollisionWorld = world;
        W::CWeapon* gun = W::GetWeaponProperties(3);
        gun->bulletSpeed = 300;
        gun->range = 150;
        B::BulletSystem* bullets = B::CreateBulletSystem();
        int shot = 0;
        auto fire = [&] {
            const float a = float(shot++) * 0.0123f;
            VxMatrix aim = IdentityMatrix;
            aim.at = {std::sin(a), 0.02f * std::cos(a * 7), std::cos(a)};
            aim.right = {aim.at.z, 0, -aim.at.x};
            aim.pos = {0, 3, 0};
            B::FireBullet(&aim, nullptr, 3, true, false, 5, 300, 0.25f);
        };
        for (int i = 0; i < B::kBulletCount; ++i) fire();
        long live = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            bullets->RunFrame(1.0f / 60);
            const auto end = std::chrono::steady_clock::now();
            state.SetIterationTime(std::chrono::duration<double>(end - start).count());
            DrawQueue::Reset();
            const int32_t now = bullets->LiveBullets();
            live += now;
            for (int32_t i = now; i < B::kBulletCount; ++i) fire();
        }
        state.counters["live_bullets"] = double(live) / double(state.iterations());
        delete bullets;
        VXS::fysx::CollisionWorld = nullptr;
        gun->bulletSpeed = 15;
        gun->range = 15;
    });
}
BENCHMARK(BM_BulletFrame)->UseManualTime()->Iterations(600)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
