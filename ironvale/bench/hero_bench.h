// The hero on the host for the benchmarks: the framework started, the
// hero's clump and catalogues loaded as the level tool writes them, a
// collision world with the physics manager, the hero made from its creation
// packet with a rifle for its guns, and a stand-in controller that answers
// its pad reads.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "MG/hooks/hooks.h"
#include "ResourceManager/resource.h"
#include "bench_framework.h"
#include "classfactory.h"
#include "engineres.h"
#include "fysx/fysxmanager.h"
#include "fysx/fysxobject.h"
#include "fysx/worldcollision.h"
#include "fysx_world.h"
#include "hero/hero.h"
#include "mklevel.h"
#include "ps2/addr.h"
#include "resource_load.h"
#include "startup/sky/sky.h"
#include "vxssystem.h"
#include "weapon_fixture.h"

namespace herobench {

// Answers "iMsgPadRawData" with `buttons` held and the left stick's
// vertical at `leftY` (1: full forward), everything else centred.
class HeldPad final : public VXS::CEventHandler {
public:
    HeldPad(uint16_t buttons, float leftY) : buttons(buttons), leftY(leftY) {
        VXS::RegisterMsg(padRawData, "iMsgPadRawData", nullptr);
        LinkMsg(padRawData, nullptr, 0x8000);
    }
    ~HeldPad() override { UnlinkMsg(padRawData); }
    void HandleEvents(const VXS::CMsg& msg) override {
        if (msg.id != padRawData.node || !msg.data) return;
        auto& r = *FromAddr<VXS::InputDevices::PadRawDataRecord>(msg.data);
        r.valid = 1;
        r.buttons = buttons;
        r.leftRadial[0] = r.leftShaped[0] = 0;
        r.leftRadial[1] = r.leftShaped[1] = leftY;
        r.rightRadial[0] = r.rightRadial[1] = r.rightShaped[0] = r.rightShaped[1] = 0;
        r.pressureCount = 0;
    }

private:
    VXS::CEventId padRawData;
    uint16_t buttons;
    float leftY;
};

// One running tick (a frame at 60 a second) as the iteration's time.
inline void TimedTick(benchmark::State& state, uint32_t& ticks) {
    const auto begin = std::chrono::steady_clock::now();
    frameTime = 1.0f / 60.0f;
    VXS::SendMsg(VXS::CMsg(VXS::iMsgRunningTick, ticks++));
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
}

// Runs `body` with the hero standing on `world` at (0, -2, z) facing +z,
// the level started and the pad answered by `pad`; skips the benchmark when
// a resource, the world or the hero is not made.
inline void WithBenchHero(benchmark::State& state, const std::vector<fysxtest::Triangle>& world, float z,
                          uint16_t buttons, float leftY, const std::function<void()>& body) {
    std::map<std::string, mklevel::Bytes> made;
    std::string error;
    // The level tool runs an engine of its own: before the framework starts.
    weapon_fixture::WeaponModels();
    if (!mklevel::WriteEngineResources({"texdict", "hero", "heroanim", "heromsganim"}, made, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    RunInFramework(state, 0x200, [&] {
        fysxtest::TestWorld collision(world);
        if (!collision.ok || !LoadBytes("TXD", "vxID_TEXDICTIONARY", made["texdict"]) ||
            !LoadBytes("hero", "vxID_CLUMP", made["hero"]) ||
            !LoadBytes("heroanim", "ANIM_CAT", made["heroanim"]) ||
            !LoadBytes("heromsganim", "TEXT", made["heromsganim"])) {
            state.SkipWithError("the world or the hero's resources are not made");
            return;
        }
        VXS::fysx::CollisionWorld = collision.world;
        weapon_fixture::GunModels guns;  // the hero's guns need a model
        auto* manager = new VXS::fysx::FysxManager;
        VXS::fysx::FysxGravity = -98.0f;
        VXS::fysx::FysxStepGravity = VXS::fysx::FysxGravity * VXS::fysx::kFysxStepSquared;
        auto* pad = new HeldPad(buttons, leftY);
        const float words[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -2, z, 0};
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
            body();
            delete heroHandler;
        }
        delete pad;
        delete manager;
        VXS::fysx::CollisionWorld = nullptr;
    });
}

}  // namespace herobench
