// A full HUD frame on the host, the in-game menu open: the framework
// started, the HUD's textures in a dictionary, twelve elements made by the
// class factory from level packets (weapon panel, crosshair, health strip,
// ammunition pips, slide bar, clip and grenade counters, countdown, icon,
// objectives with a text showing, flash-bang white-out, and the menu with
// its text). Each iteration is one paused frame: the paused tick, the HUD
// render pass (the menu reads the pad and draws its lines, every element
// draws), the DMA closed and sent to the GS up to the next V-blank. Its
// time is host time; "ee_us" is the EE's part alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "MG/event/ObjectiveManager.h"
#include "MG/hud/flashbang.h"
#include "MG/hud/hud.h"
#include "ResourceManager/resource.h"
#include "attribute_packets.h"
#include "bench_framework.h"
#include "classfactory.h"
#include "event/gevent.h"
#include "hud_textures.h"
#include "mklevel.h"
#include "ps2/gs.h"
#include "ps2/gs_lib.h"
#include "skydma.h"
#include "startup/sky/sky.h"
#include "vxssystem.h"

namespace {

using namespace VXS;
using mklevel::Packet;

// The script of the menu, added below as the resource BENCH_MENU, the name the HudMenu packet
// passes. It has five labelled entries: two that exit, two sliders and one choice, each closed by
// its own tag number.
constexpr const char* kMenu =
    "AE_MENU1\n-menuID 0\n-menuType rolling\n-label RESUME\n-exit\n-tag 1\n"
    "-label SOUND VOLUME\n-slider 0 80 100\n-tag 7\n-label MUSIC VOLUME\n-slider 0 60 100\n-tag 8\n"
    "-label VIBRATION\n-choice OFF 1 ON\n-tag 11\n-label QUIT\n-exit\n-tag 0\n-end\n";
// Two objectives start enabled; the third, E, carries -endlevel without -enabled. The objective
// manager's packet names this text as BENCH_OBJ.
constexpr const char* kObjectives =
    "-objective A -enabled\n-shorttext \"Find the gate in the east wall\"\n"
    "-objective B -enabled\n-shorttext \"Take the map\"\n-objective E -endlevel\n-shorttext Leave\n";

// The order matters: textures and texts are in place before the elements whose packets name them,
// and the elements are deleted before either is freed. Everything outside the state loop is set-up
// or tear-down and is not timed.
void BM_HudFrame(benchmark::State& state) {
    RunInFramework(state, 0x200, [&] {
        VxTexDictionary* d = hudtest::Dictionary();
        for (const char* n : {"falpha", "fpunc"})
            VxTexDictionaryAddTexture(d, hudtest::MakeTexture(n, 256, 256));
        // Apart from PSX_Butn, each name here is one that a packet below passes to its element, so
        // a texture renamed here has to be renamed there too.
        for (const char* n : {"PSX_Butn", "panel", "layer", "glow", "rifle", "grenade", "cross", "strip",
                              "pip", "line", "slide", "white", "icon"})
            VxTexDictionaryAddTexture(d, hudtest::MakeTexture(n, 64, 32));
        std::string menu = kMenu, objectives = kObjectives;
        // The text is copied to the heap with its terminating null (hence size + 1), while
        // AddResource is given the length without it. The same pointer later identifies the
        // resource to FreeResource.
        char* menuText = new char[menu.size() + 1];
        std::copy(menu.c_str(), menu.c_str() + menu.size() + 1, menuText);
        char* objectiveText = new char[objectives.size() + 1];
        std::copy(objectives.c_str(), objectives.c_str() + objectives.size() + 1, objectiveText);
        AddResource("MENU", "BENCH_MENU", "vxID_TEXTFILE", menuText, uint32_t(menu.size()));
        AddResource("OBJ", "BENCH_OBJ", "vxID_TEXTFILE", objectiveText, uint32_t(objectives.size()));

        // The bytes from Build() are a temporary that lives until the end of the return statement,
        // so they outlast the Create call that reads them.
        auto make = [](const char* cls, const Packet& p) {
            return CClassFactory::Create(cls, AsPacket(p.Build()));
        };
        // Words 3 and 4 of the "Hud" scope are the element's position. The packet is returned
        // unbuilt, so each caller can go on adding scopes to it.
        auto at = [](int x, int y) {
            return Packet().Scope("Hud").Word(3, uint32_t(x)).Word(4, uint32_t(y));
        };
        // The order is relied on below: the flash-bang must stay at index 10. An element added
        // before it shifts that index.
        std::vector<CAttributeHandler*> elements = {
            make("HudWeaponDisplay", at(500, 40)
                                         .Scope("HudWeaponDisplay")
                                         .String(0, "panel")
                                         .String(1, "layer")
                                         .String(2, "glow")
                                         .String(3, "layer")
                                         .String(7, "rifle")
                                         .String(19, "grenade")
                                         .Word(4, Real(500.0f))),
            make(
                "HudCrossHair",
                at(0, 0).Scope("Hud").Word(7, 1).Scope("HudCrossHair").String(0, "cross").String(2, "cross")),
            make("HudBar", at(40, 420).Scope("HudBar").String(0, "strip").Word(1, Real(0.7f))),
            make("HudBar", at(40, 440)
                               .Scope("HudBar")
                               .String(0, "pip")
                               .Word(4, 10)
                               .Word(1, Real(0.65f))
                               .Word(2, Real(0.2f))),
            make("HudSlideBar", at(300, 420).Scope("HudSlideBar").String(0, "line").String(1, "slide")),
            make("HudCounter", at(560, 420).Scope("HudCounter").String(0, "%d").Word(1, 3)),
            make("HudCounter", at(600, 420).Scope("HudCounter").String(0, "x%d").Word(1, 2)),
            make("HudTimer", at(280, 20)),
            make("HudIcon", at(20, 20).Scope("HudIcon").String(0, "icon")),
            make("CObjectiveManager", Packet()
                                          .Scope("CSystemCommands")
                                          .String(0, "BENCH_OBJ")
                                          .Scope("Hud")
                                          .Word(3, 60)
                                          .Word(4, 100)),
            make("CFlashbang", at(0, 0).Scope("HudIcon").String(0, "white")),
            make("HudMenu", Packet()
                                .Scope("CSystemCommands")
                                .String(0, "BENCH_MENU")
                                .Scope("Hud")
                                .Word(3, 200)
                                .Word(4, 120)
                                .Scope("HudMenu")
                                .String(5, "glow")),
        };
        // One missing element ends the run here, because the code below uses the entries without
        // testing them again.
        for (CAttributeHandler* e : elements)
            if (!e) {
                state.SkipWithError("an element is not made");
                return;
            }
        MG::HUD::ObjectiveDisplayRequest all{1, -1};
        SendGameEvent(GameEventIdFromName("iMsgEnabledObjectives"), &all);
        // Two seconds of running ticks (120 at 1/60) pass untimed after the objectives are
        // requested and before the pause.
        for (int i = 0; i < 120; ++i) {
            frameTime = 1.0f / 60;
            SendMsg(CMsg(iMsgRunningTick, 0));
        }
        // The dynamic cast gives null if index 10 holds another class. The outer cast reaches the
        // Hud base, where the flag is set.
        static_cast<MG::HUD::Hud*>(dynamic_cast<MG::HUD::CFlashbang*>(elements[10]))->visible = 1;
        SetPausedMode();
        double eeSeconds = 0;
        // The pixel count is cumulative, so this baseline keeps set-up drawing out of the
        // per-frame figure.
        const uint64_t pixelsBefore = ps2::gs::ConsoleGs()->PixelsDrawn();
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            ++frameCounter;
            SendMsg(CMsg(iMsgPausedTick, 0));
            MG::HUD::Hud::RenderAllElements(mainCamera);
            // The packet has to be closed before it is flushed. The clock read between the two
            // splits the frame: before it the tick and the building of the packet, after it the
            // sending and the wait for the V-blank.
            _vxSkyDMAPacketClose();
            const auto built = std::chrono::steady_clock::now();
            _vxSkyDMAFlush();
            sceGsSyncV(0);
            const auto end = std::chrono::steady_clock::now();
            eeSeconds += std::chrono::duration<double>(built - start).count();
            state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        }
        // Seconds summed over the run become microseconds per frame: 0.06 s over 600 frames gives
        // 100.
        state.counters["ee_us"] = 1e6 * eeSeconds / double(state.iterations());
        state.counters["gs_pixels_per_frame"] =
            double(ps2::gs::ConsoleGs()->PixelsDrawn() - pixelsBefore) / double(state.iterations());
        for (CAttributeHandler* e : elements) delete e;
        FreeResource(menuText);
        FreeResource(objectiveText);
        VxTexDictionaryDestroy(d);
        ClearGameEvents();
    });
}
// Manual time makes the reported figure the one passed to SetIterationTime, and the fixed count
// averages each run over the same 600 frames.
BENCHMARK(BM_HudFrame)->UseManualTime()->Iterations(600)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
