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
#include "prefs/userpreference.h"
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

// The crouch control's button (L1).
constexpr uint16_t kCoverBenchCrouch = 0x0004;

// Answers "iMsgPadRawData" with the crouch control held, the sticks centred.
class CrouchHeld final : public VXS::CEventHandler {
public:
    CrouchHeld() {
        VXS::RegisterMsg(padRawData, "iMsgPadRawData", nullptr);
        LinkMsg(padRawData, nullptr, 0x8000);
    }
    ~CrouchHeld() override { UnlinkMsg(padRawData); }
    void HandleEvents(const VXS::CMsg& msg) override {
        if (msg.id != padRawData.node || !msg.data) return;
        PadRawDataRecord& r = *FromAddr<PadRawDataRecord>(msg.data);
        r.valid = 1;
        r.buttons = kCoverBenchCrouch;
        r.leftRadial[0] = r.leftShaped[0] = 0;
        r.leftRadial[1] = r.leftShaped[1] = 0;
        r.rightRadial[0] = r.rightRadial[1] = r.rightShaped[0] = r.rightShaped[1] = 0;
        r.pressureCount = 0;
    }

private:
    VXS::CEventId padRawData;
};

void BM_HeroCoverTick(benchmark::State& state) {
    std::map<std::string, mklevel::Bytes> made;
    std::string error;
    // The level tool runs an engine of its own: before the framework starts.
    if (!mklevel::WriteEngineResources({"texdict", "hero", "heroanim", "heromsganim"}, made, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    RunInFramework(state, 0x200, [&] {
        {
            TestWorld world(Floor(-2, -150, 150, -150, 150) + Block({-9, -2, 35}, {9, 9, 38}));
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
            auto* stick = new CrouchHeld;
            const uint16_t crouchSlot = VXS::UserPreference::controlSlots[0];
            VXS::UserPreference::controlSlots[0] = kCoverBenchCrouch;
            const float words[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -2, 29.5f, 0};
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
                // Into cover before the timing starts.
                for (; ticks < 60; ++ticks) {
                    frameTime = 1.0f / 60.0f;
                    VXS::SendMsg(VXS::CMsg(VXS::iMsgRunningTick, ticks));
                }
                uint32_t inCover = 0;
                for (auto _ : state) {
                    const auto begin = std::chrono::steady_clock::now();
                    frameTime = 1.0f / 60.0f;
                    VXS::SendMsg(VXS::CMsg(VXS::iMsgRunningTick, ticks++));
                    const auto end = std::chrono::steady_clock::now();
                    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
                    inCover += VXS::hero::HeroInstance->state == VXS::hero::kHeroTakingCoverCrouch ? 1 : 0;
                }
                state.counters["ticks_in_cover"] = double(inCover);
                state.counters["state"] = double(VXS::hero::HeroInstance->state);
                delete heroHandler;
            }
            VXS::UserPreference::controlSlots[0] = crouchSlot;
            delete stick;
            delete manager;
            VXS::fysx::CollisionWorld = nullptr;
        }
    });
}
BENCHMARK(BM_HeroCoverTick)->UseManualTime()->Iterations(600)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
