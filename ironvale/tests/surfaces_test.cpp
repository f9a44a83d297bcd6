// Surfaces: the collision world's surface pass, the material records and
// their attributes, sound lists and the impact sound fallback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "attribute_packets.h"
#include "classfactory.h"
#include "error/fatalerror.h"
#include "framework_run.h"
#include "fysx/surfaces.h"
#include "fysx_world.h"
#include "maths/gamerand.h"
#include "maths/mgmaths.h"
#include "ps2/testing/log.h"

namespace surfaces_test {

using namespace VXS::fysx;
using fysxtest::Floor;
using fysxtest::TestWorld;

// A surface word from the level has flags in its upper half and the low 16 bits of the material
// name's CRC-32 in its lower half. This gives that lower half.
uint32_t LowHash(const char* name) { return Crc32String(Crc32Table, name, 0) & 0xFFFFu; }

// Only the index is filled in and the rest is zero, since the index is what picks the surface word
// in the lookups tested here.
VpCollisionTriangle TriangleNumber(int32_t i) {
    VpCollisionTriangle t{};
    t.index = i;
    return t;
}

// The pass replaces the hash in each word by a material number and keeps the flags. It may run
// again on the same world, where a material number such as 3 must not be taken for a hash and
// turned into 0.
TEST(Surfaces, WorldPassMapsHashesToMaterialsOnce) {
    struct Case {
        const char* name;
        uint32_t word;
        uint16_t material, flags;
    };
    // The unknown hash is wood's plus one, masked to 16 bits so that a carry cannot spill into the
    // flags in the upper half.
    const Case cases[] = {
        {"wood with NoCameraCollide and SeeThru", 0x01020000u | LowHash("wood"), 3, 0x0102},
        {"no material", 0x00040000u, 0, 0x0004},
        {"an unknown hash keeps its flags", 0x20000000u | ((LowHash("wood") + 1) & 0xFFFF), 0, 0x2000},
        {"plaster", LowHash("plaster"), 8, 0},
    };
    WithFramework([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            TestWorld w(Floor(0, -1, 1, -1, 1), {c.word, c.word});
            ASSERT_TRUE(w.ok);
            ASSERT_TRUE(ProcessCollisionWorldSurfaces(w.world));
            // A second pass (a level reloaded with its assets) changes nothing.
            ASSERT_TRUE(ProcessCollisionWorldSurfaces(w.world));
            // 99 is no expected result, so a lookup that reports success without writing the
            // surface is caught.
            TriangleSurface s{99, 99};
            const VpCollisionTriangle t = TriangleNumber(1);
            ASSERT_TRUE(VXS::SurfaceList::GetTriangleSurface(w.sector, &t, &s));
            EXPECT_EQ(s.material, c.material);
            EXPECT_EQ(s.flags, c.flags);
            EXPECT_EQ(VXS::SurfaceList::GetTriangleFlags(w.sector, &t), c.flags);
            // The result is stored in place: for the first case the word becomes 0x01020003, flags
            // above and material 3 below.
            EXPECT_EQ(w.SurfaceWord(1), (uint32_t(c.flags) << 16) | c.material);
        }
        // Without surface words, and with words too few for the triangles.
        for (size_t words : {size_t(0), size_t(1)}) {
            // With no words or just one, triangle 1 has no word of its own. The lookup has to
            // answer false and not read past the end.
            TestWorld w(Floor(0, -1, 1, -1, 1), std::vector<uint32_t>(words, 0x00010000u));
            ProcessCollisionWorldSurfaces(w.world);
            TriangleSurface s{5, 5};
            const VpCollisionTriangle t = TriangleNumber(1);
            EXPECT_FALSE(VXS::SurfaceList::GetTriangleSurface(w.sector, &t, &s)) << words;
            EXPECT_EQ(s.material, 5) << "untouched";
        }
        std::string printed;
        fatalErrorTestHook = [](int) { throw 1; };
        {
            // The text is copied out and the capture closed before the message is checked, so that
            // a failure report from that check is not swallowed by it.
            ps2::testing::StdoutCapture out;
            EXPECT_THROW(ProcessCollisionWorldSurfaces(nullptr), int);
            printed = out.Text();
        }
        fatalErrorTestHook = nullptr;
        EXPECT_NE(printed.find("ASKED TO PROCESS NULL COLLISION WORLD"), std::string::npos) << printed;
    });
}

TEST(Surfaces, AttributesAddressRecordAndProperty) {
    WithFramework([] {
        auto* list = VXS::CClassFactory::Create("SurfaceList", AsPacket(mklevel::Packet().Build()));
        ASSERT_NE(list, nullptr);
        mklevel::Packet p;
        // Every record owns nine command numbers, so wood, record 3, has 27 to 35. Dividing by 9
        // gives the record and the remainder the property: 82 gives 9 and 1, and as there is no
        // record 9 the value becomes record 0's friction.
        p.Scope("SurfaceList")
            .Word(10, Real(0.7f))           // 10 / 9 = 1 stone, 10 % 9 = 1 friction
            .Word(82, Real(0.3f))           // 82 / 9 = 9: past the last, record 0
            .Word(3 * 9 + 2, Real(0.9f))    // wood's bounce
            .Word(3 * 9 + 4, 5)             // wood's puff
            .Word(3 * 9 + 5, 0)             // no sparks
            .Word(3 * 9 + 0, 1234)          // user value
            .String(3 * 9 + 3, " a , ,b ")  // two names, an empty entry
            .String(3 * 9 + 8, "WoodHit");  // the impact event
        const mklevel::Bytes bytes = p.Build();
        list->HandleAttributes(AsPacket(bytes));
        EXPECT_FLOAT_EQ(GetFriction(1), 0.7f);
        EXPECT_FLOAT_EQ(GetFriction(0), 0.3f);
        EXPECT_FLOAT_EQ(GetFriction(9), 0.3f) << "past the last reads record 0";
        EXPECT_FLOAT_EQ(GetBounce(3), 0.9f);
        EXPECT_TRUE(VXS::SurfaceList::HasImpactPuff(3));
        EXPECT_FALSE(VXS::SurfaceList::HasImpactSparks(3));
        const SurfaceRecord* wood = GetSurfaceRecord(3);
        EXPECT_EQ(wood->userValue, 1234u);
        EXPECT_EQ(wood->impactEvent, GameEventIdFromName("WoodHit"));
        // Property 3 of the record fills sound list 1, and the list keeps that number 1 as its own
        // property. The blank entry between the commas is not counted.
        ASSERT_EQ(wood->impactSounds[1].count, 2u);
        // A name whose sound is not loaded keeps its place in the list with the id -1, so code
        // that picks from a list must allow for that id.
        EXPECT_EQ(wood->impactSounds[1].ids[0], -1) << "not loaded";
        EXPECT_EQ(wood->impactSounds[1].property, 1u);
        // Deleting the list frees the sound lists inside the records, but the records themselves
        // stay, with their numbers, for the next level.
        delete list;
        EXPECT_EQ(GetSurfaceRecord(3)->impactSounds[1].count, 0u) << "freed with the list";
        EXPECT_FLOAT_EQ(GetBounce(3), 0.9f) << "values carry over";
        // Put the values back for the other tests.
        GetSurfaceRecord(0)->friction = GetSurfaceRecord(1)->friction = 0.1f;
        // Because the records outlive the list, friction and bounce changed here would otherwise
        // reach tests that run later.
        GetSurfaceRecord(3)->bounce = 0.35f;
    });
}

// Names are separated by commas and blank entries are dropped. A text with no name left, empty or
// only commas, makes the parse return false with a count of 0.
TEST(Surfaces, SoundListText) {
    struct Case {
        const char* text;
        bool parsed;
        uint32_t count;
    };
    const Case cases[] = {{" a , ,b ", true, 2}, {"one", true, 1}, {" , ,", false, 0}, {"", false, 0}};
    WithFramework([&] {
        for (const Case& c : cases) {
            ImpactSoundList list;
            EXPECT_EQ(list.Parse(c.text, 3), c.parsed) << c.text;
            EXPECT_EQ(list.count, c.count) << c.text;
            // The property is stored even when the parse fails.
            EXPECT_EQ(list.property, 3u);
            list.Clear();
        }
    });
}

TEST(Surfaces, ImpactSoundFallsBackToDefaultSurface) {
    struct Case {
        const char* name;
        std::vector<int32_t> own, fallback;
        bool played;
    };
    // An id of 4 stands for a playable sound and -1 for one that is not loaded. A surface whose
    // only sound is -1 must fall back just as one with an empty list does.
    const Case cases[] = {
        {"own sound", {4}, {}, true},
        {"empty list: default_surface's", {}, {4}, true},
        {"own sound not loaded: default_surface's", {-1}, {4}, true},
        {"both empty", {}, {}, false},
    };
    WithFramework([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ImpactSoundList& own = GetSurfaceRecord(5)->impactSounds[2];
            ImpactSoundList& fallback = GetSurfaceRecord(0)->impactSounds[2];
            own.Allocate(uint32_t(c.own.size()));
            // Clearing makes sure that the empty cases have a list without entries, whatever
            // allocating zero of them leaves behind.
            if (c.own.empty()) own.Clear();
            for (size_t i = 0; i < c.own.size(); ++i) own.ids[i] = c.own[i];
            fallback.Allocate(uint32_t(c.fallback.size()));
            if (c.fallback.empty()) fallback.Clear();
            for (size_t i = 0; i < c.fallback.size(); ++i) fallback.ids[i] = c.fallback[i];
            const VxV3d at{0, 0, 0};
            EXPECT_EQ(VXS::SurfaceList::PlayImpactSound(5, 2, &at), c.played);
            // Both lists belong to shared records, so they are emptied before the next case and
            // for later tests.
            own.Clear();
            fallback.Clear();
        }
    });
}

TEST(Surfaces, NamesAndTheOneListRule) {
    WithFramework([] {
        // The records are named by the level's list (or the world pass).
        auto* first = new VXS::SurfaceList;
        struct Case {
            const char* text;
            uint16_t material, flags;
        };
        // The first word of a surface name is the material and the others are flags: NoShoot is
        // 0x0001 and SeeThru 0x0100, together 0x0101. An unknown flag is ignored, and an unknown
        // material gives 0 without losing the flags that follow.
        const Case cases[] = {
            {"wood_NoShoot_SeeThru_bogus", 3, 0x0101},
            {"bogus_NoDecal", 0, 0x4000},
            {"plaster", 8, 0},
        };
        for (const Case& c : cases) {
            TriangleSurface s{0, 0};
            ParseSurfaceName(c.text, &s);
            EXPECT_EQ(s.material, c.material) << c.text;
            EXPECT_EQ(s.flags, c.flags) << c.text;
        }
        char text[256];
        GetMaterialName({9, 0}, text);
        EXPECT_STREQ(text, "*UNKNOWN SURFACE*");
        GetMaterialName({2, 0}, text);
        EXPECT_STREQ(text, "metal");
        GetFlagNames({0, 0x0006}, text);
        // A space follows each name, the last one too, so the text ends in a blank.
        EXPECT_STREQ(text, "NoCameraCollide OnlyCameraCollide ");
        EXPECT_EQ(FindMaterialByName("grass"), 5);
        // A null name is accepted and gives material 0.
        EXPECT_EQ(FindMaterialByName(nullptr), 0);

        // Impact sounds repeat run to run: each level's list seeds the pick.
        const int drawn = GameRand();
        std::string printed;
        fatalErrorTestHook = [](int) { throw 1; };
        {
            ps2::testing::StdoutCapture out;
            // The constructor itself raises the fatal error while the first list exists. As it
            // throws here, no second object comes into being, and the first must still be whole
            // for the delete below.
            EXPECT_THROW(new VXS::SurfaceList, int);
            printed = out.Text();
        }
        fatalErrorTestHook = nullptr;
        EXPECT_NE(printed.find("TWO SURFACE LISTS IN LEVEL?"), std::string::npos) << printed;
        delete first;
        EXPECT_FALSE(VXS::SurfaceListExists);
        // An extra draw moves the generator on, so the equal numbers below can only come from the
        // new list seeding it again.
        GameRand();
        auto* second = new VXS::SurfaceList;
        EXPECT_EQ(GameRand(), drawn);
        delete second;
    });
}

}  // namespace surfaces_test
