// A frame of fifteen awake soldiers on the host: the framework started in
// the game's video mode, the soldier's figure and catalogues as the level
// tool writes them, a floor world, and fifteen "Cenemy1" made by the class
// factory in a row in front of the camera and woken by their name. Each
// iteration is one frame: the system tick (every soldier's update: sight,
// script, movement through the collision step, pose and blender), the
// sharing out of the graphics slots, the render of the world with the
// soldiers that own a slot, and the frame's DMA sent up to the next
// V-blank; its time is host time. "drawn" is the mean number of soldiers
// drawn a frame; "update_us" the tick and the sharing out alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "MG/hooks/hooks.h"
#include "animblend/animblend.h"
#include "bench_framework.h"
#include "classfactory.h"
#include "enemy/enemy1.h"
#include "engineres.h"
#include "fysx/fysxmanager.h"
#include "mklevel.h"
#include "ps2/gs_lib.h"
#include "resource_load.h"
#include "skydma.h"
#include "startup/sky/sky.h"
#include "vxssystem.h"

namespace {

using namespace VXS;
using mklevel::Packet;

constexpr int kSoldiers = 15;

mklevel::Bytes At(float x, float y, float z) {
    const float words[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 0};
    mklevel::Bytes m(sizeof words);
    std::memcpy(m.data(), words, sizeof words);
    return m;
}

CAttributeHandler* Make(const char* className, const mklevel::Bytes& packet) {
    return CClassFactory::Create(className, *reinterpret_cast<const CAttributePacket*>(packet.data()));
}

void BM_FifteenSoldiersFrame(benchmark::State& state) {
    std::map<std::string, mklevel::Bytes> made;
    std::string error;
    if (!mklevel::WriteEngineResources({"texdict", "floor", "soldier", "soldieranim", "soldiermsganim"}, made,
                                       error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    RunInFramework(state, 0x200, [&] {
        if (!LoadBytes("TXD", "vxID_TEXDICTIONARY", made["texdict"]) ||
            !LoadBytes("WORLD", "vxID_WORLD", made["floor"]) ||
            !LoadBytes("V001_Run", "vxID_CLUMP", made["soldier"]) ||
            !LoadBytes("thugenemy", "ANIM_CAT", made["soldieranim"]) ||
            !LoadBytes("thugenemymsg", "TEXT", made["soldiermsganim"])) {
            state.SkipWithError("the resources do not load");
            return;
        }
        auto* physics = new fysx::FysxManager;
        CAttributeHandler* world =
            Make("CEntity", Packet().Create("CEntity").Scope("CSystemCommands").String(0, "WORLD").Build());
        std::vector<CAttributeHandler*> soldiers;
        for (int i = 0; i < kSoldiers; ++i)
            soldiers.push_back(Make("Cenemy1", Packet()
                                                   .Create("Cenemy1")
                                                   .Scope("CSystemCommands")
                                                   .String(0, "V001_Run")
                                                   .Command(1, At(-70.0f + 10.0f * float(i), 0, 80))
                                                   .Scope("Cenemy1")
                                                   .String(0, "_wave1")
                                                   .Build()));
        if (!world) {
            state.SkipWithError("the world is not made");
            return;
        }
        // Every figure runs: the blenders animate as the soldiers' would.
        for (enemy::EnemyGraphicsSlot& slot : enemy::enemyGraphicsSlots)
            if (slot.blender) slot.blender->SwitchTo(enemy::kAnimRun);
        Startup::MG::StartLevel();
        SendGameEvent(GameEventIdFromName("_wave1"), nullptr);
        double drawn = 0, updateSeconds = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            SystemTick();
            enemy::BalanceEnemyGraphicsSlots();
            const auto updated = std::chrono::steady_clock::now();
            Render();
            _vxSkyDMAPacketClose();
            _vxSkyDMAFlush();
            sceGsSyncV(0);
            const auto end = std::chrono::steady_clock::now();
            updateSeconds += std::chrono::duration<double>(updated - start).count();
            for (const enemy::EnemyGraphicsSlot& slot : enemy::enemyGraphicsSlots)
                drawn += slot.owner ? 1 : 0;
            state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        }
        state.counters["drawn"] = drawn / double(state.iterations());
        state.counters["update_us"] = 1e6 * updateSeconds / double(state.iterations());
        for (CAttributeHandler* s : soldiers) delete s;
        delete world;
        delete physics;
    });
}
BENCHMARK(BM_FifteenSoldiersFrame)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
