// The sample DESERT2 frame on the host: the framework started in the game's
// video mode, the level's engine resources (texture dictionary, floor world,
// box and skinned clumps) loaded through the registry, its entities made by
// the class factory (world entity, box, skinned clump in its bind pose,
// ambient colour light 0xFF804020) and the level started (the lights
// collected for the object lighting, which the two clumps render through).
// Each iteration is one frame: the system tick, the render (the world
// entity draws the floor and the clumps into the main camera, each clump
// atomic through the lighting pass), the frame's DMA closed and sent
// (VU1 and GS work included) up to the next V-blank; its time is host time.
// "ee_ms" is the EE's part alone (tick, render, packets built).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_framework.h"
#include "resource_load.h"
#include "MG/hooks/hooks.h"
#include "ResourceManager/resource.h"
#include "classfactory.h"
#include "dynobjlighting/dynobjlighting.h"
#include "engineres.h"
#include "mklevel.h"
#include "modules/Generic/entity.h"
#include "plcore/vxstream.h"
#include "ps2/console.h"
#include "ps2/gs.h"
#include "ps2/gs_lib.h"
#include "ps2/testing.h"
#include "skydma.h"
#include "startup/sky/sky.h"
#include "vxssystem.h"

namespace {

using namespace VXS;
using mklevel::Packet;

mklevel::Bytes At(float x, float y, float z) {
    const float words[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 0};
    mklevel::Bytes m(sizeof words);
    std::memcpy(m.data(), words, sizeof words);
    return m;
}

CAttributeHandler* Make(const char* className, const mklevel::Bytes& packet) {
    return CClassFactory::Create(className, *reinterpret_cast<const CAttributePacket*>(packet.data()));
}

void BM_Desert2Frame(benchmark::State& state) {
    std::map<std::string, mklevel::Bytes> made;
    std::string error;
    if (!mklevel::WriteEngineResources({"texdict", "box", "floor", "skinned"}, made, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    RunInFramework(state, kMainVideoFlags, [&] {
        if (!LoadBytes("DESERT2_TXD", "vxID_TEXDICTIONARY", made["texdict"]) ||
            !LoadBytes("DESERT2_WORLD", "vxID_WORLD", made["floor"]) ||
            !LoadBytes("DESERT2_BOX", "vxID_CLUMP", made["box"]) ||
            !LoadBytes("DESERT2_SKIN", "vxID_CLUMP", made["skinned"])) {
            state.SkipWithError("the resources do not load");
            return;
        }
        auto placed = [](const char* id, mklevel::Bytes at) {
            return Packet().Create("CEntity").Scope("CSystemCommands").String(0, id).Command(1, at).Build();
        };
        CAttributeHandler* world =
            Make("CEntity",
                 Packet().Create("CEntity").Scope("CSystemCommands").String(0, "DESERT2_WORLD").Build());
        auto* box =
            dynamic_cast<Generic::CVpClumpEntity*>(Make("CEntity", placed("DESERT2_BOX", At(0, -1, 8))));
        auto* skin =
            dynamic_cast<Generic::CVpClumpEntity*>(Make("CEntity", placed("DESERT2_SKIN", At(-4, -2, 10))));
        CAttributeHandler* light = Make("CFXColorLight", Packet()
                                                             .Create("CFXColorLight")
                                                             .Scope("CFXBaseLight")
                                                             .Word(0, 2)
                                                             .Scope("CFXColorLight")
                                                             .Word(0, 0xFF804020)
                                                             .Build());
        if (!world || !box || !box->clump || !skin || !skin->clump || !light) {
            state.SkipWithError("the entities are not made");
            return;
        }
        Startup::MG::StartLevel();
        DynObjLightingData lighting{};
        DynObjLightingMakeData(lighting, 0, nullptr);
        DynObjLightingAttachClump(box->clump, &lighting);
        DynObjLightingAttachClump(skin->clump, &lighting);
        const uint64_t pixelsBefore = ps2::gs::ConsoleGs()->PixelsDrawn();
        double eeSeconds = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            SystemTick();
            Render();
            _vxSkyDMAPacketClose();
            const auto built = std::chrono::steady_clock::now();
            _vxSkyDMAFlush();
            sceGsSyncV(0);
            const auto end = std::chrono::steady_clock::now();
            eeSeconds += std::chrono::duration<double>(built - start).count();
            state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        }
        state.counters["ee_ms"] = 1000 * eeSeconds / double(state.iterations());
        state.counters["gs_pixels_per_frame"] =
            double(ps2::gs::ConsoleGs()->PixelsDrawn() - pixelsBefore) / double(state.iterations());
        state.counters["lights_collected"] = DynObjLightingCollectedCount();
        delete light;
        delete skin;
        delete box;
        delete world;
        for (ResourceNode* n = FirstResource(); n; n = n->next) n->lockCount = 0;
        FreeUnlockedResources();
        Startup::MG::CleanUpLevel();
    });
}
// Ten seconds of frames.
BENCHMARK(BM_Desert2Frame)->UseManualTime()->Iterations(600)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
