// The world effects' frame on the host. One iteration of BM_HeroShadow is
// one hero-sized shadow (radius 10) drawn into its texture, softened, blurred
// once and projected over a floor of 200 collision triangles, handed to the
// GS; one of BM_WaterPatch32 is one running tick of a 32 x 32 water patch at
// 30 ticks a second (two wave steps on average, the wading hero's splash
// left out) with its strips queued.
#include <benchmark/benchmark.h>

#include <string>

#include "attribute_packets.h"
#include "bench_framework.h"
#include "classfactory.h"
#include "draw/drawqueue.h"
#include "collworld.h"
#include "engineres.h"
#include "mklevel.h"
#include "ps2/gs_lib.h"
#include "ps2/gs_regs.h"
#include "ps2/testing/gstap.h"
#include "resource_load.h"
#include "shadow/shadow.h"
#include "skydma.h"
#include "vpclump.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxssystem.h"
#include "water/water.h"

namespace {

// A floor of 10 x 10 cells of 10 units: 200 triangles.
const char* kBenchFloorText = R"(
world benchfloor
floor -50 -50 50 50 0 10 floor 808080 default_surface
end
)";

const std::map<std::string, mklevel::Bytes>& BenchResources() {
    static const auto made = [] {
        std::map<std::string, mklevel::Bytes> m;
        std::string error;
        if (!mklevel::WriteEngineResources({"texdict", "box"}, m, error) ||
            !mklevel::WriteDescribedResources(kBenchFloorText, m, error))
            m.clear();
        return m;
    }();
    return made;
}

void BM_HeroShadow(benchmark::State& state) {
    if (BenchResources().empty()) {
        state.SkipWithError("mklevel did not write the floor");
        return;
    }
    RunInFramework(state, 0x200, [&] {
        LoadBytes("TXD", "vxID_TEXDICTIONARY", BenchResources().at("texdict"));
        auto* box = static_cast<VpClump*>(LoadBytes("BOX", "vxID_CLUMP", BenchResources().at("box")));
        auto* world =
            static_cast<VpWorld*>(LoadBytes("FLOOR", "vxID_WORLD", BenchResources().at("benchfloor")));
        if (!box || !world) {
            state.SkipWithError("no floor or caster");
            FreeAllResources();
            return;
        }
        VpWorld* before = currentWorld;
        currentWorld = world;
        // The camera 30 back and 30 up, looking down at the caster.
        VxFrame* f = VxCameraGetFrame(mainCamera);
        VxMatrix& m = f->modelling;
        m.right = {1, 0, 0};
        m.up = {0, 0.7071068f, 0.7071068f};
        m.at = {0, -0.7071068f, 0.7071068f};
        m.pos = {0, 30, -30};
        VxFrameMarkDirty(f);
        VxCameraSetFarClipPlane(mainCamera, 500);
        // The frustum follows at the next update, as in a frame.
        if (VxCameraBeginUpdate(mainCamera)) VxCameraEndUpdate(mainCamera);
        VXS::shadow::Settings.enabled = 1;
        VXS::shadow::Settings.soften = 1;
        VXS::shadow::Settings.blurPasses = 1;
        AlignShadowCameraToLight();
        VXS::shadow::CShadow shadow(box, 10);
        // One shadow through, or the benchmark would time an early stop.
        {
            ps2::testing::GsTap tap;
            VXS::shadow::RenderShadow(&shadow, mainCamera);
            _vxSkyDMAFlush();
            sceGsSyncV(0);
            sceGsSyncV(0);
            tap.Remove();
            if (tap.Count(ps2::gs::reg::XYZ2) + tap.Count(ps2::gs::reg::XYZF2) == 0)
                state.SkipWithError("the shadow was not drawn");
        }
        for (auto _ : state) {
            VXS::shadow::RenderShadow(&shadow, mainCamera);
            _vxSkyDMAFlush();
        }
        VXS::shadow::Settings = VXS::shadow::ShadowSettings{};
        currentWorld = before;
        FreeAllResources();
    });
}
BENCHMARK(BM_HeroShadow)->Unit(benchmark::kMicrosecond);

void BM_WaterPatch32(benchmark::State& state) {
    RunInFramework(state, 0x200, [&] {
        mklevel::Packet p;
        p.Create("water").Scope("water");
        p.Word(0, 16).Word(1, 16).Word(2, Real(0.98f)).Word(3, Real(0.5f)).Word(4, Real(-1));
        p.Word(5, Real(0.5f)).Word(6, Real(0.1f)).Word(7, 200).Word(8, Real(2)).Word(9, Real(2));
        p.Word(10, Real(1)).Word(11, Real(0.5f));
        auto* w =
            dynamic_cast<VXS::MG::water::water*>(VXS::CClassFactory::Create("water", AsPacket(p.Build())));
        if (!w) {
            state.SkipWithError("no water");
            return;
        }
        w->Tick(0);
        w->Splash({16, 16});
        for (auto _ : state) {
            DrawQueue::Reset();
            w->Tick(1.0f / 30);
        }
        state.counters["cells"] = double(w->cols * w->rows);
        delete w;
        DrawQueue::Reset();
    });
}
BENCHMARK(BM_WaterPatch32)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
