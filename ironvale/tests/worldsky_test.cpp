// The level's world behaviour over the rooms with their visibility boxes, a
// sky dome and a flare: which sectors a frame draws as the hero walks from
// room A through the doorway into room B, and where the dome comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LevelResource/levelresource.h"
#include "MG/hooks/hooks.h"
#include "ObrexWorld/obrexworld.h"
#include "ObrexWorld/visbox.h"
#include "attribute_packets.h"
#include "classfactory.h"
#include "draw/drawqueue.h"
#include "framework_run.h"
#include "levelsky_world.h"
#include "mklevel.h"
#include "pluginslots.h"
#include "ps2/addr.h"
#include "skydome/skydome.h"
#include "startup/sky/sky.h"
#include "vpclump.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace worldsky_test {
namespace {

using namespace VXS;
using mklevel::Bytes;
using mklevel::Packet;

// What a frame drew, in order: "S0" to "S3" for the sectors, "dome".
std::vector<std::string> drawn;
std::vector<VpWorldSector*> roomSectors;

VpWorldSector* NoteSector(VpWorldSector* sector) {
    const auto at = std::find(roomSectors.begin(), roomSectors.end(), sector);
    drawn.push_back("S" + std::to_string(at - roomSectors.begin()));
    return sector;
}
VpAtomic* NoteDome(VpAtomic* atomic) {
    drawn.push_back("dome");
    return atomic;
}

CAttributeHandler* Make(const char* className, const Packet& p) {
    return CClassFactory::Create(className, AsPacket(p.Build()));
}

Packet Placed(const char* className, const char* resource, VxV3d scale, VxV3d pos) {
    Packet p;
    p.Create(className).Scope("CSystemCommands").String(0, resource);
    p.Command(1, levelsky::PlacementBytes(scale, pos));
    return p;
}

// The camera at the hero's eye looking along +x (or back along -x).
void LookAlongX(VxV3d eye, bool back) {
    VxFrame* f = VxCameraGetFrame(mainCamera);
    const VxV3d up{0, 1, 0};
    VxFrameRotate(f, &up, back ? -90.0f : 90.0f, vxCOMBINEREPLACE);
    VxFrameTranslate(f, &eye, vxCOMBINEPOSTCONCAT);
}

TEST(WorldSky, TheBoxesChooseTheRoomsAFrameDraws) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        const auto& r = levelsky::RoomsResources();
        Bytes level;
        for (const Bytes* part : {&r.at("texdict"), &r.at("rooms"), &r.at("pane")})
            level.insert(level.end(), part->begin(), part->end());
        const Bytes collision = mklevel::Retyped(r.at("rooms"), MG::kLevelCollisionWorld);
        level.insert(level.end(), collision.begin(), collision.end());
        levelsky::Rooms rooms;  // the clumps; its own world stays the current world
        ASSERT_EQ(LoadBytes("LEVEL", "OBREX_LEVEL", level), &MG::levelResource);
        auto* w = dynamic_cast<world::ObrexWorld*>(Make("ObrexWorld", Packet()
                                                                          .Create("ObrexWorld")
                                                                          .Scope("ObrexWorld")
                                                                          .String(0, "WorldStart")
                                                                          .Word(26, Real(0.1f))
                                                                          .Word(27, Real(100.0f))));
        ASSERT_NE(w, nullptr);
        currentWorld = w->world;
        roomSectors.clear();
        VpWorldEachSector(
            w->world,
            [](VpWorldSector* s, void*) -> VpWorldSector* {
                roomSectors.push_back(s);
                return s;
            },
            nullptr);
        ASSERT_EQ(roomSectors.size(), 4u);
        VpWorldSetSectorRenderCallback(w->world, NoteSector);
        // Boxes A and B without neighbours, the doorway C with both.
        std::vector<CAttributeHandler*> entities;
        for (auto [name, x, half, neighbours] :
             {std::tuple{"A", -10.5f, 8.5f, ""}, std::tuple{"C", 5.0f, 3.0f, "A;B"},
              std::tuple{"B", 25.0f, 4.0f, ""}}) {
            Packet p = Placed("CVisBox", "VISBOX", {half / 50, 0.4f, 0.2f}, {x, 5, 0});
            p.Scope("CVisBox").String(0, name);
            if (*neighbours) p.String(1, neighbours);
            entities.push_back(Make("CVisBox", p));
        }
        Packet dome = Placed("Skydome", "DOME", {1, 1, 1}, {0, 0, 0});
        dome.Scope("Skydome").Word(0, 0).Word(12, Real(1)).Word(13, Real(100)).Word(16, 0);
        auto* sky = dynamic_cast<SKYDOME::Skydome*>(Make("Skydome", dome));
        ASSERT_NE(sky, nullptr);
        EachAtomic(sky->clump, [](VpAtomic* a) { a->renderCallBack = NoteDome; });
        Startup::MG::StartLevel();  // the boxes take their sectors
        // The first pass instances the world.
        SendMsg(CMsg(w->messages.in, ToAddr(mainCamera)));
        struct Step {
            const char* where;
            VxV3d hero;
            bool lookBack;
            std::vector<std::string> sectors;  // drawn, in no particular order
        };
        const Step steps[] = {
            {"in room A", {-10, 5, 0}, false, {"S0", "S2"}},
            // Both rooms are shown; each way the view holds one of them.
            {"in the doorway looking on", {5, 5, 0}, false, {"S1", "S2", "S3"}},
            {"in the doorway looking back", {5, 5, 0}, true, {"S0", "S1"}},
            // Room A's sector is hidden although in view; the sector in no
            // box stays.
            {"in room B looking back", {25, 5, 0}, true, {"S2", "S3"}},
        };
        for (const Step& s : steps) {
            UpdateVisBoxes(s.hero);
            LookAlongX(s.hero, s.lookBack);
            drawn.clear();
            SendMsg(CMsg(w->messages.in, ToAddr(mainCamera)));
            ASSERT_FALSE(drawn.empty()) << s.where;
            // The dome comes once, after the world.
            EXPECT_EQ(drawn.back(), "dome") << s.where;
            EXPECT_EQ(std::count(drawn.begin(), drawn.end(), "dome"), 1) << s.where;
            std::vector<std::string> sectors(drawn.begin(), drawn.end() - 1);
            std::sort(sectors.begin(), sectors.end());
            EXPECT_EQ(sectors, s.sectors) << s.where;
        }
        delete sky;
        for (CAttributeHandler* e : entities) delete e;
        delete w;
        currentWorld = mainWorld;
        FreeAllResources();
        Startup::MG::CleanUpLevel();
        DrawQueue::Reset();
    });
}

}  // namespace
}  // namespace worldsky_test
