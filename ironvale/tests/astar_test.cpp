// Path finding over a graph written by mklevel over a world of three
// collision sectors (astar_fixture.h): the blob's checks, the area
// look-ups, the searches, the "astar" resource and the level resource's
// chunk.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "LevelResource/levelresource.h"
#include "MG/hooks/hooks.h"
#include "astar/astar.h"
#include "astar_fixture.h"
#include "engine_chunk.h"
#include "error/fatalerror.h"
#include "framework_run.h"
#include "plcore/vxstream.h"
#include "ps2/testing/log.h"
#include "resource_load.h"
#include "vpworld.h"

namespace astar_test {
namespace {

using mklevel::Bytes;

const std::map<std::string, Bytes>& Made() {
    static const std::map<std::string, Bytes> made = astartest::WriteThreeSector();
    return made;
}

// The graph chunk's payload: the blob as written.
Bytes BlobOf(const Bytes& chunk) { return Bytes(chunk.begin() + 12, chunk.end()); }
Bytes Blob() { return BlobOf(Made().at("graph")); }

template <typename T>
T Get(const Bytes& b, size_t at) {
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}
template <typename T>
void Set(Bytes& b, size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}
AStarHeader Header(const Bytes& b) { return Get<AStarHeader>(b, 0); }

AStarGraph* Create(const Bytes& blob, VpWorld* world) {
    Bytes copy = blob;
    VxMemory m{copy.data(), uint32_t(copy.size())};
    VxStream* s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
    AStarGraph* graph = AStarGraph::CreateFromStream(s, world, uint32_t(copy.size()));
    VxStreamClose(s, nullptr);
    return graph;
}

// The body with the three-sector world read and the graph built on it.
void WithGraph(const std::function<void(VpWorld*, AStarGraph*)>& body, const Bytes& blob = Blob(),
               const Bytes& world = Made().at("three")) {
    WithFramework([&] {
        VpWorld* w = enginetest::ReadChunk<VpWorld>(world, 11, VpWorldStreamRead);
        ASSERT_NE(w, nullptr);
        AStarGraph* graph = Create(blob, w);
        body(w, graph);
        AStarGraph::ReleaseInstance(AStarGraph::Instance());
        LevelCollisionWorld = nullptr;
        VpWorldDestroy(w);
    });
}

VxV3d P(float x, float z) { return {x, 0.0f, z}; }

void ExpectAt(const VxV3d& v, float x, float y, float z) {
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.z, z);
}

TEST(AStar, MklevelWritesTheBlobWithKeysBySectorNumber) {
    ASSERT_FALSE(Made().empty());
    const Bytes& chunk = Made().at("graph");
    EXPECT_EQ(Get<uint32_t>(chunk, 0), kAStarChunk);
    const Bytes b = Blob();
    const AStarHeader h = Header(b);
    EXPECT_EQ(h.version, 236);
    EXPECT_EQ(h.areaCount, 4);
    EXPECT_EQ(h.cellSize, 5.0f);
    EXPECT_EQ(h.areaOffset, 32u);
    // Area B: [-10, 10] x [-30, 0], 6 cells along z and 4 along x, its
    // first link the first written.
    const auto areaB = Get<AStarArea>(b, h.areaOffset + sizeof(AStarArea));
    EXPECT_EQ(areaB.x0, -10.0f);
    EXPECT_EQ(areaB.z0, -30.0f);
    EXPECT_EQ(areaB.cellsZ, 6);
    EXPECT_EQ(areaB.cellsX, 4);
    EXPECT_EQ(areaB.firstLink, 0);
    // Every key's sector is one of the three; the sectors seen are 0, 1, 2.
    std::set<int32_t> sectors;
    for (int32_t k = 0; k < h.keyCount; ++k) {
        const auto key = Get<AStarKey>(b, h.keyOffset + k * sizeof(AStarKey));
        sectors.insert(key.sector);
        EXPECT_GE(key.area, 0);
    }
    EXPECT_EQ(sectors, (std::set<int32_t>{0, 1, 2}));
    // Faults of the form are named by line.
    std::map<std::string, Bytes> out;
    std::string error;
    EXPECT_FALSE(mklevel::WriteNavGraphs(
        "astar g w 5\n  area A 0 0 7 5\n  link A A\n  point 0 0 0 0 0 0\nend\n", out, error));
    EXPECT_EQ(error, "line 5: area A is off the grid");
    EXPECT_FALSE(
        mklevel::WriteNavGraphs("astar g nowhere 5\n  area A 0 0 5 5\n  link A A\n"
                                "  point 0 0 0 0 0 0\nend\n",
                                out, error));
    EXPECT_EQ(error, "line 1: no world nowhere");
}

TEST(AStar, AreasFoundByTheGroundTriangleInEachSector) {
    WithGraph([](VpWorld*, AStarGraph* graph) {
        ASSERT_NE(graph, nullptr);
        EXPECT_EQ(AStarGraph::Instance(), graph);
        EXPECT_EQ(graph->Blob()[0], uint8_t(-236 & 0xFF));
        // The keys are sorted by (sector, triangle).
        for (int32_t k = 1; k < graph->KeyCount(); ++k) {
            const AStarKey& a = graph->Keys()[k - 1];
            const AStarKey& b = graph->Keys()[k];
            EXPECT_TRUE(a.sector < b.sector || (a.sector == b.sector && a.triangle <= b.triangle)) << k;
        }
        struct Case {
            float x, z;
            int32_t area;  // -1: none
            float snappedX, snappedZ;
        };
        const Case cases[] = {
            {-20, -20, 0, -20, -20}, {0, -20, 1, 0, -20},        {20, -20, 2, 20, -20},
            {-20, 20, 3, -20, 20},   {12.4f, -7.5f, 1, 10, -10},  // onto the edge of B and C: B's keys come first
            {-20, 6, -1, -20, 5},                                 // between the areas: ground but no area
            {-20, 40, -1, -20, 40},                               // off the floor: no ground
        };
        for (const Case& c : cases) {
            VxV3d p{c.x, 3.0f, c.z};
            AStarArea* area = AStarGetArea(&p);
            EXPECT_EQ(graph->IndexOf(area), c.area) << c.x << "," << c.z;
            EXPECT_EQ(p.x, c.snappedX);
            EXPECT_EQ(p.z, c.snappedZ);
            EXPECT_EQ(p.y, 3.0f);
        }
        // A hint is the answer, and the point is left as it is.
        VxV3d p{12.4f, 0, -7.5f};
        EXPECT_EQ(AStarGetAreaAt(&p, graph->Area(3)), graph->Area(3));
        EXPECT_EQ(p.x, 12.4f);
        VxV3d q{-20, 0, -20};
        EXPECT_TRUE(AStarIsPointInArea(graph->Area(0), &q));
        EXPECT_FALSE(AStarIsPointInArea(graph->Area(1), &q));
        EXPECT_EQ(AStarGetCellSize(), 5.0f);
    });
}

TEST(AStar, SnapToGridRoundsHalfAwayFromZero) {
    WithGraph([](VpWorld*, AStarGraph*) {
        // Origin (10, 0), cell 5.
        const float cases[][4] = {
            {12.4f, -7.5f, 10, -10}, {12.5f, 7.5f, 15, 10}, {7.5f, 2.4f, 5, 0}, {-2.6f, -2.5f, -5, -5}};
        for (const auto& c : cases) {
            VxV3d p{c[0], 7.0f, c[1]};
            AStarSnapToGrid(&p);
            EXPECT_EQ(p.x, c[2]) << c[0];
            EXPECT_EQ(p.z, c[3]) << c[1];
            EXPECT_EQ(p.y, 7.0f);
        }
    });
}

TEST(AStar, FindPathGivesTheFirstAreaAndPortal) {
    WithGraph([](VpWorld*, AStarGraph* graph) {
        ASSERT_NE(graph, nullptr);
        VxV3d first, second;
        // A to C: through B (30) rather than straight (40); the portal of
        // A's link into B.
        VxV3d start = P(-20, -20), goal = P(20, -20);
        EXPECT_EQ(AStarFindPath(&goal, &start, &first, &second, nullptr, nullptr), graph->Area(1));
        ExpectAt(first, -10, 0, -20);
        ExpectAt(second, -10, 0, -20);
        // B to A: B's one link back.
        start = P(0, -15);
        goal = P(-20, -20);
        EXPECT_EQ(AStarFindPath(&goal, &start, &first, &second, nullptr, nullptr), graph->Area(0));
        ExpectAt(first, -10, 0, -15);
        ExpectAt(second, -11, 0, -15);
        // In one area: the start, and the goal on the ground.
        start = P(-5, -20);
        goal = VxV3d{5, 6, -10};
        EXPECT_EQ(AStarFindPath(&goal, &start, &first, &second, nullptr, nullptr), graph->Area(1));
        ExpectAt(first, -5, 0, -20);
        ExpectAt(second, 5, 0, -10);
        // D is reached by no link: null, both outputs at the (snapped) start.
        start = VxV3d{-19, 1, -21};
        goal = P(0, 20);
        EXPECT_EQ(AStarFindPath(&goal, &start, &first, &second, nullptr, nullptr), nullptr);
        ExpectAt(first, -20, 1, -20);
        ExpectAt(second, -20, 1, -20);
        // Off the graph: null at the start.
        start = P(-20, 6);
        EXPECT_EQ(AStarFindPath(&goal, &start, &first, &second, nullptr, nullptr), nullptr);
        ExpectAt(first, -20, 0, 6);
        ExpectAt(second, -20, 0, 6);
        // A hint from no graph of this one finds nothing.
        AStarArea stranger{};
        start = P(-20, -20);
        EXPECT_EQ(AStarFindPath(&goal, &start, &first, &second, &stranger, nullptr), nullptr);
    });
}

TEST(AStar, ACheaperRouteWhileTheGoalIsQueuedReplacesItAnEqualOneDoesNot) {
    // The straight link's cost from (-20, 0, -20): 40, 30, 29.
    struct Case {
        const char* directZ;
        int32_t firstArea;
        float firstZ;
    };
    for (const Case& c : {Case{"20", 1, -20}, Case{"10", 2, 10}, Case{"9", 2, 9}}) {
        const auto made = astartest::WriteThreeSector(astartest::ThreeSectorText(c.directZ));
        ASSERT_FALSE(made.empty());
        WithGraph(
            [&](VpWorld*, AStarGraph* graph) {
                ASSERT_NE(graph, nullptr);
                VxV3d start = P(-20, -20), goal = P(20, -20), first, second;
                EXPECT_EQ(graph->IndexOf(AStarFindPath(&goal, &start, &first, &second, nullptr, nullptr)),
                          c.firstArea)
                    << c.directZ;
                EXPECT_EQ(first.z, c.firstZ) << c.directZ;
            },
            BlobOf(made.at("graph")), made.at("three"));
    }
}

TEST(AStar, AllAreasQueuedAtOnceStillFindTheGoal) {
    // Two areas, the start linking to itself and to the goal: both are
    // queued at once, a ring as full as there are areas.
    const std::string text =
        "world three\n  sectors x -10 10\n  floor -30 -30 30 30 0 6 floor FFFFFF dirt\nend\n"
        "astar graph three 5\n  area S -30 -30 -10 0\n  area G -10 -30 10 0\n"
        "  link S S\n    point -20 0 -10 -20 0 -10\n  link S G\n    point -10 0 -20 -9 0 -20\nend\n";
    const auto made = astartest::WriteThreeSector(text);
    ASSERT_FALSE(made.empty());
    WithGraph(
        [](VpWorld*, AStarGraph* graph) {
            ASSERT_NE(graph, nullptr);
            VxV3d start = P(-20, -20), goal = P(0, -20), first, second;
            EXPECT_EQ(AStarFindPath(&goal, &start, &first, &second, nullptr, nullptr), graph->Area(1));
            ExpectAt(second, -9, 0, -20);
            // Again: each search starts afresh.
            EXPECT_EQ(AStarFindPath(&goal, &start, &first, &second, nullptr, nullptr), graph->Area(1));
        },
        BlobOf(made.at("graph")), made.at("three"));
}

TEST(AStar, FindAreaAwayFromADanger) {
    WithGraph([](VpWorld*, AStarGraph* graph) {
        ASSERT_NE(graph, nullptr);
        const VxV3d danger = P(-20, -20);
        struct Case {
            float minDistSq;
            int32_t area;
        };
        // A's farthest corner from the danger: (10² + 20²) = 500; B's via
        // A's link: 30² + 20² = 1300; C's: 50² + 20² = 2900.
        for (const Case& c : {Case{499, 0}, Case{500, 1}, Case{1299, 1}, Case{1300, 2}, Case{2900, -1}}) {
            VxV3d start = P(-20, -20);
            EXPECT_EQ(graph->IndexOf(AStarFindAreaAwayFrom(&danger, nullptr, &start, c.minDistSq)), c.area)
                << c.minDistSq;
        }
    });
}

TEST(AStar, BlobsThatAreNotGraphsAreRefused) {
    const Bytes good = Blob();
    const Bytes three = Made().at("three");
    const AStarHeader h = Header(good);
    const size_t area0 = h.areaOffset, link0 = h.linkOffset, point0 = h.pointOffset, key0 = h.keyOffset;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> spoil;
        const char* message;
    };
    const Case cases[] = {
        {"version 235", [](Bytes& b) { Set<int32_t>(b, 0, 235); }, "BAD VERSION OF ASTAR"},
        {"version 237", [](Bytes& b) { Set<int32_t>(b, 0, 237); }, "BAD VERSION OF ASTAR"},
        {"version -237", [](Bytes& b) { Set<int32_t>(b, 0, -237); }, "BAD VERSION OF ASTAR"},
        {"short header", [](Bytes& b) { b.resize(20); }, "BAD VERSION OF ASTAR"},
        {"cell size 0", [](Bytes& b) { Set<float>(b, 8, 0.0f); }, "BAD ASTAR"},
        {"area count past the end", [](Bytes& b) { Set<int32_t>(b, 4, 1000); }, "BAD ASTAR"},
        {"negative area count", [](Bytes& b) { Set<int32_t>(b, 4, -1); }, "BAD ASTAR"},
        {"area table past the end", [&](Bytes& b) { Set<uint32_t>(b, 12, uint32_t(b.size()) - 8); },
         "BAD ASTAR"},
        {"area table off the word", [](Bytes& b) { Set<uint32_t>(b, 12, 33); }, "BAD ASTAR"},
        {"link table past the end", [&](Bytes& b) { Set<uint32_t>(b, 16, 0xFFFFFFF0u); }, "BAD ASTAR"},
        {"key count past the end", [](Bytes& b) { Set<int32_t>(b, 28, 0x7FFFFFFF); }, "BAD ASTAR"},
        {"first link out of the table", [&](Bytes& b) { Set<int32_t>(b, area0 + 16, 5000); }, "BAD ASTAR"},
        {"first link -2", [&](Bytes& b) { Set<int32_t>(b, area0 + 16, -2); }, "BAD ASTAR"},
        {"a link chain that loops", [&](Bytes& b) { Set<int32_t>(b, link0 + 4, 0); }, "BAD ASTAR"},
        {"two areas sharing a chain",
         [&](Bytes& b) { Set<int32_t>(b, area0 + 3 * sizeof(AStarArea) + 16, Get<int32_t>(b, area0 + 16)); },
         "BAD ASTAR"},
        {"a link to no area", [&](Bytes& b) { Set<int32_t>(b, link0 + 8, 4); }, "BAD ASTAR"},
        {"a link to area -1", [&](Bytes& b) { Set<int32_t>(b, link0 + 8, -1); }, "BAD ASTAR"},
        {"a point out of the table", [&](Bytes& b) { Set<int32_t>(b, link0, 9999); }, "BAD ASTAR"},
        {"a point chain that loops", [&](Bytes& b) { Set<int32_t>(b, point0 + 28, 0); }, "BAD ASTAR"},
        {"a key's sector past the world's", [&](Bytes& b) { Set<int32_t>(b, key0, 3); },
         "Confusing AStars and worlds"},
        {"a key's sector -1", [&](Bytes& b) { Set<int32_t>(b, key0, -1); }, "Confusing AStars and worlds"},
        {"a key's area past the table", [&](Bytes& b) { Set<int32_t>(b, key0 + 8, 4); }, "BAD ASTAR"},
    };
    for (const Case& c : cases) {
        Bytes bad = good;
        c.spoil(bad);
        WithFramework([&] {
            VpWorld* w = enginetest::ReadChunk<VpWorld>(three, 11, VpWorldStreamRead);
            {
                ps2::testing::StdoutCapture out;
                EXPECT_EQ(Create(bad, w), nullptr) << c.what;
                EXPECT_NE(out.Text().find(c.message), std::string::npos) << c.what << ": " << out.Text();
            }
            EXPECT_EQ(AStarGraph::Instance(), nullptr) << c.what;
            // Queries without a graph find nothing.
            VxV3d start = P(-20, -20), goal = P(20, -20), first, second;
            EXPECT_EQ(AStarFindPath(&goal, &start, &first, &second, nullptr, nullptr), nullptr);
            LevelCollisionWorld = nullptr;
            VpWorldDestroy(w);
        });
    }
    // A stream that ends before the blob does.
    WithFramework([&] {
        Bytes copy = good;
        VxMemory m{copy.data(), uint32_t(copy.size())};
        VxStream* s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
        EXPECT_EQ(AStarGraph::CreateFromStream(s, nullptr, uint32_t(copy.size()) + 4), nullptr);
        VxStreamClose(s, nullptr);
        LevelCollisionWorld = nullptr;
    });
}

TEST(AStar, AGraphOfNoAreasAnswersNothing) {
    // The header alone: no areas, points or keys; the grid's origin (0, 0).
    const AStarHeader empty{kAStarVersion, 0, 5.0f, 32, 32, 32, 32, 0};
    const auto* bytes = reinterpret_cast<const uint8_t*>(&empty);
    WithGraph(
        [](VpWorld*, AStarGraph* graph) {
            ASSERT_NE(graph, nullptr);
            VxV3d p{12.4f, 0, -7.5f};
            EXPECT_EQ(AStarGetArea(&p), nullptr);
            EXPECT_EQ(p.x, 10.0f);
            EXPECT_EQ(p.z, -10.0f);
            VxV3d start = P(-20, -20), goal = P(20, -20), first, second;
            EXPECT_EQ(AStarFindPath(&goal, &start, &first, &second, nullptr, nullptr), nullptr);
        },
        Bytes(bytes, bytes + sizeof empty));
}

TEST(AStar, APreparedBlobIsUsedAsItIs) {
    WithGraph([](VpWorld* world, AStarGraph* graph) {
        ASSERT_NE(graph, nullptr);
        // The blob as the first graph left it: version -236, keys sorted.
        const Bytes prepared(graph->Blob(), graph->Blob() + Blob().size());
        EXPECT_EQ(Get<int32_t>(prepared, 0), -236);
        AStarGraph* second = Create(prepared, world);
        ASSERT_NE(second, nullptr);
        // The one before went (valgrind sees it freed); the new one answers.
        EXPECT_EQ(AStarGraph::Instance(), second);
        EXPECT_EQ(std::memcmp(second->Blob(), prepared.data(), prepared.size()), 0);
        VxV3d start = P(-20, -20), goal = P(20, -20), first, second2;
        EXPECT_EQ(AStarFindPath(&goal, &start, &first, &second2, nullptr, nullptr), second->Area(1));
        // Releasing a graph that is gone does nothing.
        AStarGraph::ReleaseInstance(graph);
        EXPECT_EQ(AStarGraph::Instance(), second);
    });
}

TEST(AStar, TheNamedResourceGoesWithItsGraph) {
    const Bytes& chunk = Made().at("graph");
    const Bytes three = Made().at("three");
    WithFramework([&] {
        VpWorld* w = enginetest::ReadChunk<VpWorld>(three, 11, VpWorldStreamRead);
        LevelCollisionWorld = w;
        // Asked for before the resource is there, or without a world: the
        // program stops.
        for (VpWorld* world : {w, static_cast<VpWorld*>(nullptr)}) {
            ps2::testing::StdoutCapture out;
            fatalErrorTestHook = [](int) { throw 1; };
            bool stopped = false;
            try {
                AStarGraph::GetInstance(world);
            } catch (int) {
                stopped = true;
            }
            fatalErrorTestHook = nullptr;
            EXPECT_TRUE(stopped);
            std::string text = out.Text();
            for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_NE(text.find(world ? "ASTAR NAMED 'ASTAR' NOT FOUND" : "BAD WORLD FOR ASTAR"),
                      std::string::npos)
                << text;
        }
        void* blob = LoadBytes("astar", "vxID_EXTENSION", chunk);
        ASSERT_NE(blob, nullptr);
        EXPECT_EQ(Get<int32_t>(Bytes(static_cast<uint8_t*>(blob), static_cast<uint8_t*>(blob) + 4), 0), -236);
        // Other extension resources stay texts.
        const char* text =
            static_cast<const char*>(LoadBytes("TRACK", "vxID_EXTENSION", Bytes{'1', ' ', '2'}));
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "1 2");
        AStarGraph* graph = AStarGraph::GetInstance(w);
        ASSERT_NE(graph, nullptr);
        EXPECT_EQ(graph->Blob(), blob);
        EXPECT_EQ(AStarGraph::GetInstance(w), graph);
        VxV3d p = P(20, -20);
        EXPECT_EQ(AStarGetArea(&p), graph->Area(2));
        // Unloading the blob destroys the graph: no graph is left to use it.
        EXPECT_EQ(VXS::FreeResource(blob), blob);
        EXPECT_EQ(AStarGraph::Instance(), nullptr);
        EXPECT_EQ(AStarGetArea(&p), nullptr);
        EXPECT_EQ(VXS::FreeResource(const_cast<char*>(text)), text);
        // A named blob that is not a graph is refused.
        Bytes bad = chunk;
        Set<int32_t>(bad, 12, 235);
        EXPECT_EQ(LoadBytes("astar", "vxID_EXTENSION", bad), nullptr);
        LevelCollisionWorld = nullptr;
        VpWorldDestroy(w);
    });
}

TEST(AStar, TheLevelResourceBuildsTheGraphFromItsChunk) {
    const Bytes collision = mklevel::Retyped(Made().at("three"), VXS::MG::kLevelCollisionWorld);
    Bytes level = collision;
    level.insert(level.end(), Made().at("graph").begin(), Made().at("graph").end());
    WithFramework([&] {
        auto& resource = VXS::MG::levelResource;
        ASSERT_EQ(LoadWith(resource, level, "OBREX_LEVEL"), &resource);
        ASSERT_NE(resource.pathGraph, nullptr);
        EXPECT_EQ(AStarGraph::Instance(), resource.pathGraph);
        EXPECT_EQ(resource.pathGraph->World(), resource.collisionWorld);
        VxV3d p = P(0, -20);
        EXPECT_EQ(AStarGetArea(&p), resource.pathGraph->Area(1));
        EXPECT_TRUE(resource.UnLoad("OBREX_LEVEL", &resource));
        EXPECT_EQ(AStarGraph::Instance(), nullptr);
        // Its graph spoilt: the whole resource is refused and leaves nothing.
        Bytes bad = level;
        Set<int32_t>(bad, collision.size() + 12 + 4, 1 << 20);
        EXPECT_EQ(LoadWith(resource, bad, "OBREX_LEVEL"), nullptr);
        EXPECT_FALSE(resource.loaded);
        EXPECT_EQ(resource.collisionWorld, nullptr);
        EXPECT_EQ(resource.pathGraph, nullptr);
        EXPECT_EQ(LevelCollisionWorld, nullptr);
        EXPECT_EQ(AStarGraph::Instance(), nullptr);
        Startup::MG::CleanUpLevel();
    });
}

}  // namespace
}  // namespace astar_test

namespace astar_test {
namespace {

// The sample DESERT2's level resource, as mklevel wrote it into the level's
// asset stream, and where its graph chunk starts in it.
Bytes Desert2Level(size_t* graphAt) {
    std::ifstream in(IRONVALE_DESERT2_DAT, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at = 0; at + 12 <= file.size();) {
        const uint32_t type = Get<uint32_t>(file, at), length = Get<uint32_t>(file, at + 4);
        const size_t body = at + 12;
        if (type == 0x716 && length >= 8) {
            // {strings size, name, id, type, "", "", data size, data}
            const uint32_t strings = Get<uint32_t>(file, body);
            const char* name = reinterpret_cast<const char*>(file.data() + body + 4);
            const char* id = name + std::strlen(name) + 1;
            const char* kind = id + std::strlen(id) + 1;
            if (std::strcmp(kind, "OBREX_LEVEL") == 0) {
                const uint32_t size = Get<uint32_t>(file, body + 4 + strings);
                Bytes level(file.begin() + long(body + 8 + strings),
                            file.begin() + long(body + 8 + strings + size));
                for (size_t c = 0; c + 12 <= level.size(); c += 12 + Get<uint32_t>(level, c + 4))
                    if (Get<uint32_t>(level, c) == kAStarChunk) *graphAt = c;
                return level;
            }
        }
        at = body + length;
    }
    return {};
}

// The acceptance of the sample: DESERT2's level resource carries the graph
// of its ground; with that graph spoilt the whole resource is refused
// cleanly and leaves nothing behind.
TEST(AStar, TheSampleDesert2CarriesItsGraphAndIsRefusedWithItSpoilt) {
    size_t graphAt = 0;
    const Bytes level = Desert2Level(&graphAt);
    ASSERT_FALSE(level.empty());
    ASSERT_NE(graphAt, 0u);
    const size_t blob = graphAt + 12;
    const AStarHeader h = Get<AStarHeader>(level, blob);
    EXPECT_EQ(h.version, 236);
    EXPECT_EQ(h.areaCount, 5);  // south, west, east, north and the court
    EXPECT_GT(h.keyCount, 0);
    struct Spoil {
        const char* what;
        size_t at;
        int32_t value;
    };
    constexpr int32_t kHugeCount = int32_t(1) << 28;  // far more areas than the blob holds
    const Spoil spoils[] = {
        {"area count", blob + 4, kHugeCount},
        {"version", blob, 237},
        {"a looping link chain", blob + h.linkOffset + 4, 0},
        {"a key's sector past the world's three", blob + h.keyOffset, 3},
    };
    WithFramework([&] {
        auto& resource = VXS::MG::levelResource;
        ASSERT_EQ(LoadWith(resource, level, "OBREX_LEVEL"), &resource);
        ASSERT_NE(resource.pathGraph, nullptr);
        // The open ground south of the walls; the way north goes round the
        // east end, the nearer portal.
        VxV3d start{0, 0, -50}, goal{0, 0, 120}, first, second;
        EXPECT_EQ(resource.pathGraph->IndexOf(AStarGetArea(&start)), 0);
        EXPECT_EQ(
            resource.pathGraph->IndexOf(AStarFindPath(&goal, &start, &first, &second, nullptr, nullptr)), 2);
        ExpectAt(first, 100, -2, 0);
        EXPECT_TRUE(resource.UnLoad("OBREX_LEVEL", &resource));
        for (const Spoil& s : spoils) {
            Bytes bad = level;
            Set<int32_t>(bad, s.at, s.value);
            {
                ps2::testing::StdoutCapture out;
                EXPECT_EQ(LoadWith(resource, bad, "OBREX_LEVEL"), nullptr) << s.what;
                EXPECT_NE(out.Text().find("OBREX_LEVEL: the level resource is refused"), std::string::npos);
            }
            EXPECT_FALSE(resource.loaded) << s.what;
            EXPECT_EQ(resource.renderWorld, nullptr) << s.what;
            EXPECT_EQ(resource.collisionWorld, nullptr) << s.what;
            EXPECT_EQ(resource.texDictionary, nullptr) << s.what;
            EXPECT_EQ(resource.pathGraph, nullptr) << s.what;
            EXPECT_EQ(LevelCollisionWorld, nullptr) << s.what;
            EXPECT_EQ(AStarGraph::Instance(), nullptr) << s.what;
        }
        // And the sound one still loads after them.
        EXPECT_EQ(LoadWith(resource, level, "OBREX_LEVEL"), &resource);
        EXPECT_TRUE(resource.UnLoad("OBREX_LEVEL", &resource));
        Startup::MG::CleanUpLevel();
    });
}

}  // namespace
}  // namespace astar_test
