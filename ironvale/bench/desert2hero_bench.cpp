// A DESERT2 tick with the hero running, on the host: the framework started,
// the hero's clump and catalogues loaded as the level tool writes them, a
// collision world like DESERT2's (a floor 300 x 300 at y = -2 and the wall
// 60 wide, 20 deep and 22 high, its near face 60 ahead) with the physics
// manager, and the hero made at the origin from its creation packet. A
// stand-in controller answers the hero's pad reads with the left stick
// pushed forward, so the hero runs; every second it is put back at the
// origin, before it reaches the wall. Each iteration is one running tick
// (the hero's update, its states, motion, probes and pose, and the physics
// step); its time is host time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>

#include "bench_framework.h"
#include "resource_load.h"
#include "MG/hooks/hooks.h"
#include "ResourceManager/resource.h"
#include "classfactory.h"
#include "engineres.h"
#include "fysx/fysxmanager.h"
#include "fysx/fysxobject.h"
#include "fysx/worldcollision.h"
#include "fysx_world.h"
#include "hero/hero.h"
#include "mklevel.h"
#include "plcore/vxstream.h"
#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/testing.h"
#include "startup/sky/sky.h"
#include "vxssystem.h"

namespace {

using fysxtest::Block;
using fysxtest::Floor;
using fysxtest::TestWorld;
using VXS::InputDevices::PadRawDataRecord;

// Answers "iMsgPadRawData" with the left stick full forward.
class StickForward final : public VXS::CEventHandler {
public:
    StickForward() {
        VXS::RegisterMsg(padRawData, "iMsgPadRawData", nullptr);
        LinkMsg(padRawData, nullptr, 0x8000);
    }
    ~StickForward() override { UnlinkMsg(padRawData); }
    void HandleEvents(const VXS::CMsg& msg) override {
        if (msg.id != padRawData.node || !msg.data) return;
        PadRawDataRecord& r = *FromAddr<PadRawDataRecord>(msg.data);
        r.valid = 1;
        r.buttons = 0;
        r.leftRadial[0] = r.leftShaped[0] = 0;
        r.leftRadial[1] = r.leftShaped[1] = 1;
        r.rightRadial[0] = r.rightRadial[1] = r.rightShaped[0] = r.rightShaped[1] = 0;
        r.pressureCount = 0;
    }

private:
    VXS::CEventId padRawData;
};

VxMatrix HeroBenchStart() {
    VxMatrix m;
    VxMatrixSetIdentity(&m);
    m.pos = {0, -2, 0};
    return m;
}

void BM_Desert2HeroTick(benchmark::State& state) {
    std::map<std::string, mklevel::Bytes> made;
    std::string error;
    // The level tool runs an engine of its own: before the framework starts.
    if (!mklevel::WriteEngineResources({"texdict", "hero", "heroanim", "heromsganim"}, made, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    RunInFramework(state, 0x200, [&] {
        {
            TestWorld world(Floor(-2, -150, 150, -150, 150) + Block({-30, -2, 60}, {30, 20, 80}));
            if (!world.ok || !LoadBytes("TXD", "vxID_TEXDICTIONARY", made["texdict"]) ||
                !LoadBytes("hero", "vxID_CLUMP", made["hero"]) ||
                !LoadBytes("heroanim", "ANIM_CAT", made["heroanim"]) ||
                !LoadBytes("heromsganim", "TEXT", made["heromsganim"])) {
                state.SkipWithError("the world or the hero's resources are not made");
                return;
            }
            VXS::fysx::CollisionWorld = world.world;
            auto* manager = new VXS::fysx::FysxManager;
            VXS::fysx::FysxGravity = -98.0f;
            VXS::fysx::FysxStepGravity = VXS::fysx::FysxGravity * VXS::fysx::kFysxStepSquared;
            auto* stick = new StickForward;
            const VxMatrix start = HeroBenchStart();
            const float words[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -2, 0, 0};
            mklevel::Bytes at(sizeof words);
            std::memcpy(at.data(), words, sizeof words);
            const mklevel::Bytes packet = mklevel::Packet()
                                              .Create("hero")
                                              .Scope("CSystemCommands")
                                              .String(0, "hero")
                                              .Command(1, at)
                                              .Build();
            VXS::CAttributeHandler* heroHandler = VXS::CClassFactory::Create(
                "hero", *reinterpret_cast<const VXS::CAttributePacket*>(packet.data()));
            if (!heroHandler || !VXS::hero::HeroInstance) {
                state.SkipWithError("the hero is not made");
            } else {
                Startup::MG::StartLevel();
                uint32_t ticks = 0;
                double distance = 0;
                for (auto _ : state) {
                    if (ticks % 60 == 0) {
                        distance += VXS::hero::HeroFramePosition.z;
                        VXS::hero::HeroSetStartMatrix(VXS::hero::HeroInstance, &start);
                    }
                    const auto begin = std::chrono::steady_clock::now();
                    frameTime = 1.0f / 60.0f;
                    VXS::SendMsg(VXS::CMsg(VXS::iMsgRunningTick, ticks++));
                    const auto end = std::chrono::steady_clock::now();
                    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
                }
                state.counters["z_per_second"] = distance / (double(ticks) / 60.0);
                state.counters["state"] = double(VXS::hero::HeroInstance->state);
                delete heroHandler;
            }
            delete stick;
            delete manager;
            VXS::fysx::CollisionWorld = nullptr;
        }
    });
}
BENCHMARK(BM_Desert2HeroTick)->UseManualTime()->Iterations(600)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
