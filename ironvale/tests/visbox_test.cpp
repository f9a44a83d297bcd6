// Visibility boxes: their corners, the sectors they attach at the level
// start, what the hero's position shows and hides, their neighbour lists
// and their fatal faults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MG/hooks/hooks.h"
#include "ObrexWorld/visbox.h"
#include "attribute_packets.h"
#include "classfactory.h"
#include "error/fatalerror.h"
#include "framework_run.h"
#include "levelsky_world.h"
#include "pluginslots.h"

namespace visbox_test {
namespace {

using namespace VXS;
using mklevel::Packet;
using VISBOX::CVisBox;
using VISBOX::VisBoxManager;

// A box of half extents `half` about `centre` (the 100-unit cube scaled),
// with neighbour names when given.
CVisBox* MakeBox(const char* name, VxV3d centre, VxV3d half, const char* neighbours = nullptr) {
    Packet p;
    p.Create("CVisBox").Scope("CSystemCommands").String(0, "VISBOX");
    p.Command(1, levelsky::PlacementBytes({half.x / 50, half.y / 50, half.z / 50}, centre));
    p.Scope("CVisBox").String(0, name);
    if (neighbours) p.String(1, neighbours);
    return dynamic_cast<CVisBox*>(CClassFactory::Create("CVisBox", AsPacket(p.Build())));
}

std::vector<uint32_t> Visibility(const levelsky::Rooms& rooms) {
    std::vector<uint32_t> v;
    for (VpWorldSector* s : rooms.sectors) v.push_back(IsSectorVisible(s));
    return v;
}

// Throws where the report would stop the program.
struct FatalThrows {
    FatalThrows() {
        fatalErrorTestHook = [](int) { throw 1; };
    }
    ~FatalThrows() { fatalErrorTestHook = nullptr; }
};

// The box model is the 100-unit cube; the placement scales it.
TEST(VisBox, CornersComeFromTheMatrixDiagonal) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        levelsky::Rooms rooms;
        struct Case {
            VxV3d scale, pos, min, max;
        };
        const Case cases[] = {
            {{1, 1, 1}, {0, 0, 0}, {-50, -50, -50}, {50, 50, 50}},
            {{0.2f, 2, 0.1f}, {10, -5, 3}, {0, -105, -2}, {20, 95, 8}},
            // A mirrored axis still gives the smaller corner first.
            {{-0.2f, 1, 1}, {10, 0, 0}, {0, -50, -50}, {20, 50, 50}},
        };
        for (const Case& c : cases) {
            Packet p;
            p.Create("CVisBox").Scope("CSystemCommands").String(0, "VISBOX");
            p.Command(1, levelsky::PlacementBytes(c.scale, c.pos));
            auto* box = dynamic_cast<CVisBox*>(CClassFactory::Create("CVisBox", AsPacket(p.Build())));
            ASSERT_NE(box, nullptr);
            ASSERT_NE(box->clump, nullptr);
            EXPECT_FLOAT_EQ(box->minimum.x, c.min.x);
            EXPECT_FLOAT_EQ(box->minimum.y, c.min.y);
            EXPECT_FLOAT_EQ(box->minimum.z, c.min.z);
            EXPECT_FLOAT_EQ(box->maximum.x, c.max.x);
            EXPECT_FLOAT_EQ(box->maximum.y, c.max.y);
            EXPECT_FLOAT_EQ(box->maximum.z, c.max.z);
            delete box;
        }
        ClearVisBoxes();
    });
}

// Boxes A (x -15..-5, over S0), C (the doorway, x 2..8, over S1, with
// neighbours A and B) and B (x 22..28, over S3); S2 is in no box.
TEST(VisBox, TheHerosPositionShowsItsBoxesAndTheirNeighbours) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        levelsky::Rooms rooms;
        ASSERT_NE(rooms.world, nullptr);
        ASSERT_EQ(rooms.sectors.size(), 4u);
        CVisBox* a = MakeBox("BoxA", {-10, 5, 0}, {5, 20, 5});
        CVisBox* c = MakeBox("BoxC", {5, 5, 0}, {3, 20, 5}, "BoxA BoxB");
        CVisBox* b = MakeBox("BoxB", {25, 5, 0}, {3, 20, 5});
        InitVisBoxes();
        EXPECT_EQ(a->sectorCount, 1);
        EXPECT_EQ(c->sectorCount, 1);
        EXPECT_EQ(b->sectorCount, 1);
        // Between the level start and the first update every box sector is
        // hidden; sectors in no box stay shown.
        EXPECT_EQ(Visibility(rooms), (std::vector<uint32_t>{0, 0, 1, 0}));
        struct Step {
            const char* where;
            VxV3d point;
            std::vector<uint32_t> visible;
        };
        const Step steps[] = {
            {"in A", {-10, 1, 0}, {1, 0, 1, 0}},
            {"on A's face", {-5, 1, 5}, {1, 0, 1, 0}},
            {"in the doorway", {5, 1, 0}, {1, 1, 1, 1}},
            // C off (A, C and B hidden), then B on: B's sector ends shown.
            {"in B", {25, 1, 0}, {0, 0, 1, 1}},
            {"in no box", {15, 1, 0}, {0, 0, 1, 0}},
            {"back in A", {-10, 1, 0}, {1, 0, 1, 0}},
        };
        for (const Step& s : steps) {
            UpdateVisBoxes(s.point);
            EXPECT_EQ(Visibility(rooms), s.visible) << s.where;
        }
        // Staying in A touches no visibility word after the first tick.
        auto* data =
            reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(rooms.sectors[0]) + sectorDataOffset);
        *data = 7;
        const VxV3d stay{-9, 1, 1};
        for (int i = 0; i < 3; ++i) UpdateVisBoxes(stay);
        EXPECT_EQ(IsSectorVisible(rooms.sectors[0]), 7u);
        ClearVisBoxes();
        delete a;
        delete b;
        delete c;
    });
}

TEST(VisBox, OverlappingBoxesAreAllActive) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        levelsky::Rooms rooms;
        ASSERT_EQ(rooms.sectors.size(), 4u);
        CVisBox* a = MakeBox("A", {5, 5, 0}, {3, 20, 5});
        CVisBox* b = MakeBox("B", {8, 5, 0}, {4, 20, 5}, "C");  // over S1 and S2
        CVisBox* c = MakeBox("C", {25, 5, 0}, {3, 20, 5});
        InitVisBoxes();
        const VxV3d both{7, 1, 0};
        UpdateVisBoxes(both);
        EXPECT_EQ(VisBoxManager.activeCount, 2);
        EXPECT_EQ(Visibility(rooms), (std::vector<uint32_t>{1, 1, 1, 1}));
        const VxV3d onlyA{3, 1, 0};
        UpdateVisBoxes(onlyA);
        EXPECT_EQ(Visibility(rooms), (std::vector<uint32_t>{1, 1, 0, 0}));
        ClearVisBoxes();
        delete a;
        delete b;
        delete c;
    });
}

TEST(VisBox, NeighbourNamesSplitOnDelimitersAndMatchWithoutCase) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        struct Case {
            const char* text;
            std::vector<std::string> names;
        };
        const Case cases[] = {
            {"BoxA, boxb;;BOXC", {"BoxA", "boxb", "BOXC"}},
            {"a\nb\fc d", {"a", "b", "c", "d"}},
            {" ;, ", {}},
        };
        for (const Case& c : cases) {
            CVisBox* box = MakeBox("Owner", {0, 0, 0}, {1, 1, 1}, c.text);
            ASSERT_NE(box, nullptr);
            std::vector<std::string> got;
            for (int32_t i = 0; i < box->neighbourCount; ++i) got.push_back(box->Neighbour(i).name);
            EXPECT_EQ(got, c.names) << c.text;
            delete box;
        }
        // Matched against the boxes' names regardless of case.
        CVisBox* owner = MakeBox("Owner", {0, 0, 0}, {1, 1, 1}, "BoxA, boxb;;BOXC");
        CVisBox* a = MakeBox("boxa", {0, 0, 0}, {1, 1, 1});
        CVisBox* b = MakeBox("BOXB", {0, 0, 0}, {1, 1, 1});
        CVisBox* c = MakeBox("BoxC", {0, 0, 0}, {1, 1, 1});
        VisBoxManager.ResolveNeighbours();
        EXPECT_EQ(owner->Neighbour(0).box, a);
        EXPECT_EQ(owner->Neighbour(1).box, b);
        EXPECT_EQ(owner->Neighbour(2).box, c);
        // A later list replaces the first; an empty one changes nothing.
        owner->ReadNeighbourNames("boxc");
        EXPECT_EQ(owner->neighbourCount, 1);
        owner->ReadNeighbourNames("");
        EXPECT_EQ(owner->neighbourCount, 1);
        EXPECT_STREQ(owner->Neighbour(0).name, "boxc");
        ClearVisBoxes();
        for (CVisBox* x : {owner, a, b, c}) delete x;
    });
}

// A name of 32 characters or more is kept as its first 32, terminated, and
// a neighbour token of the same characters finds it.
TEST(VisBox, LongNamesAreCutAt32AndStillMatch) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        const std::string name32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
        const std::string name40 = name32 + "6789wxyz";
        CVisBox* exact = MakeBox(name32.c_str(), {0, 0, 0}, {1, 1, 1});
        CVisBox* owner = MakeBox("Owner", {0, 0, 0}, {1, 1, 1}, (name40 + ";" + name32).c_str());
        ASSERT_NE(owner, nullptr);
        EXPECT_EQ(std::strlen(exact->name), 32u);
        ASSERT_EQ(owner->neighbourCount, 2);
        EXPECT_EQ(std::string(owner->Neighbour(0).name), name32);
        VisBoxManager.ResolveNeighbours();
        EXPECT_EQ(owner->Neighbour(0).box, exact);
        EXPECT_EQ(owner->Neighbour(1).box, exact);
        ClearVisBoxes();
        delete owner;
        delete exact;
    });
}

TEST(VisBox, FaultsStopTheProgram) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        levelsky::Rooms rooms;
        FatalThrows fatal;
        // A neighbour that names no box.
        CVisBox* lonely = MakeBox("Lonely", {0, 0, 0}, {1, 1, 1}, "Nobody");
        EXPECT_THROW(InitVisBoxes(), int);
        delete lonely;
        ClearVisBoxes();
        // Sector lists built twice without a clean-up.
        CVisBox* once = MakeBox("Once", {-10, 5, 0}, {5, 20, 5});
        InitVisBoxes();
        EXPECT_THROW(InitVisBoxes(), int);
        delete once;
        ClearVisBoxes();
        // A sixth box holding the point at once.
        std::vector<CVisBox*> boxes;
        for (int i = 0; i < 6; ++i)
            boxes.push_back(MakeBox(("S" + std::to_string(i)).c_str(), {0, 0, 0}, {1, 1, 1}));
        const VxV3d centre{0, 0, 0};
        EXPECT_THROW(UpdateVisBoxes(centre), int);
        for (CVisBox* b : boxes) delete b;
        ClearVisBoxes();
        // The 33rd box.
        boxes.clear();
        for (int i = 0; i < VISBOX::kMaxVisBoxes; ++i) boxes.push_back(MakeBox("X", {0, 0, 0}, {1, 1, 1}));
        EXPECT_THROW(MakeBox("X", {0, 0, 0}, {1, 1, 1}), int);
        for (CVisBox* b : boxes) delete b;
        ClearVisBoxes();
    });
}

// The level's clean-up forgets the boxes; a box that goes before it leaves
// no trace in the manager.
TEST(VisBox, CleanUpAndEarlyDestruction) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        CVisBox* a = MakeBox("A", {0, 0, 0}, {1, 1, 1});
        CVisBox* b = MakeBox("B", {0, 0, 0}, {1, 1, 1}, "A");
        VisBoxManager.ResolveNeighbours();
        const VxV3d centre{0, 0, 0};
        UpdateVisBoxes(centre);
        EXPECT_EQ(VisBoxManager.activeCount, 2);
        delete a;
        EXPECT_EQ(VisBoxManager.boxCount, 1);
        EXPECT_EQ(VisBoxManager.activeCount, 1);
        EXPECT_EQ(b->Neighbour(0).box, nullptr);
        UpdateVisBoxes(centre);
        Startup::MG::CleanUpLevel();
        EXPECT_EQ(VisBoxManager.boxCount, 0);
        EXPECT_EQ(VisBoxManager.activeCount, 0);
        delete b;
    });
}

}  // namespace
}  // namespace visbox_test
