// The level resource "OBREX_LEVEL": what it keeps of its chunks, what it
// refuses, and its unload.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "LevelResource/levelresource.h"
#include "MG/astar/astar.h"
#include "MG/hooks/hooks.h"
#include "engineres.h"
#include "framework_run.h"
#include "mklevel.h"
#include "ps2/testing/log.h"
#include "plcore/vxstream.h"
#include "resource_load.h"
#include "startup/sky/sky.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vpworld.h"
#include "vxtexture.h"

namespace levelresource_test {
namespace {

using mklevel::Bytes;
using VXS::MG::LevelResource;
using VXS::MG::levelResource;

using Made = std::map<std::string, Bytes>;

// The sample's dictionary, floor world and box clump, each one engine
// chunk; written before the framework starts.
const Made& Sample() {
    static const Made made = [] {
        Made m;
        std::string error;
        EXPECT_TRUE(mklevel::WriteEngineResources({"texdict", "floor", "box"}, m, error)) << error;
        return m;
    }();
    return made;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

Bytes Chunk(uint32_t type, const Bytes& body, uint32_t length) {
    return mklevel::Stream().Add(type, body, length).bytes;
}

Bytes Collision() { return mklevel::Retyped(Sample().at("floor"), VXS::MG::kLevelCollisionWorld); }

// The resource's bytes followed by others of the asset stream that the
// handler must not read: `size` says where the resource ends.
void* LoadFollowed(const Bytes& resource, uint32_t* position) {
    Bytes stream = resource;
    stream.insert(stream.end(), 64, 0xEE);
    VxMemory m{stream.data(), uint32_t(stream.size())};
    VxStream* s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
    void* data = levelResource.Load("LEVEL", "OBREX_LEVEL", nullptr, s, uint32_t(resource.size()), nullptr);
    *position = s->memory.position;
    VxStreamClose(s, nullptr);
    return data;
}

bool HoldsNothing(const LevelResource& level) {
    if (level.loaded || level.texDictionary || level.renderWorld || level.collisionWorld || level.pathGraph ||
        level.transparentClumpCount != 0)
        return false;
    for (VpClump* clump : level.transparentClumps)
        if (clump) return false;
    return true;
}

VxTexture* FirstWorldTexture(VpWorld* world) {
    return world && world->materials.numMaterials > 0 ? world->materials.materials[0]->texture : nullptr;
}

VxTexture* FirstClumpTexture(VpClump* clump) {
    VpAtomic* atomic = nullptr;
    VpClumpEachAtomic(
        clump, [](VpAtomic* a, void* data) { return *static_cast<VpAtomic**>(data) = a; }, &atomic);
    if (!atomic || !atomic->geometry || atomic->geometry->matList.numMaterials < 1) return nullptr;
    return VpMaterialListGetMaterial(&atomic->geometry->matList, 0)->texture;
}

TEST(LevelResource, AnswersForItsTypeOnly) {
    const Bytes collision = Collision();
    WithFramework([&] {
        EXPECT_TRUE(levelResource.IsHandled("OBREX_LEVEL"));
        for (const char* other :
             {"obrex_level", "OBREX_LEVEL2", "vxID_WORLD", "", static_cast<const char*>(nullptr)})
            EXPECT_FALSE(levelResource.IsHandled(other)) << (other ? other : "null");
        EXPECT_EQ(VXS::CResourceHandler::FindHandler("OBREX_LEVEL"), &levelResource);
        EXPECT_EQ(LoadWith(levelResource, collision, "vxID_WORLD"), nullptr);
        EXPECT_TRUE(HoldsNothing(levelResource));
        EXPECT_FALSE(levelResource.UnLoad("OBREX_LEVEL", &levelResource + 1));
    });
}

TEST(LevelResource, AWholeLevelKeepsItsPiecesAndUnloadsThem) {
    const Made& made = Sample();
    WithFramework([&] {
        const int queued = QueuedTexDictionaries();
        // Dictionary, world, collision world, a path graph (of no areas), a
        // chunk of no kind the level knows, and a transparent clump.
        const AStarHeader empty{kAStarVersion, 0, 5.0f, 32, 32, 32, 32, 0};
        const auto* graph = reinterpret_cast<const uint8_t*>(&empty);
        const Bytes level = Join({made.at("texdict"), made.at("floor"), Collision(),
                                  Chunk(VXS::MG::kLevelPathGraph, Bytes(graph, graph + sizeof empty), 32),
                                  Chunk(0x1234, {9, 9}, 2), made.at("box")});
        uint32_t position = 0;
        {
            // The physics surface pass takes the collision world.
            ps2::testing::StdoutCapture out;
            ASSERT_EQ(LoadFollowed(level, &position), &levelResource);
            EXPECT_EQ(out.Text().find("FAILED TO PROCESS COLLISION WORLD"), std::string::npos);
        }
        EXPECT_EQ(position, level.size());
        ASSERT_NE(levelResource.texDictionary, nullptr);
        VxTexture* floor = VxTexDictionaryFindNamedTexture(levelResource.texDictionary, "floor");
        ASSERT_NE(floor, nullptr);
        ASSERT_NE(levelResource.renderWorld, nullptr);
        ASSERT_NE(levelResource.collisionWorld, nullptr);
        EXPECT_NE(levelResource.renderWorld, levelResource.collisionWorld);
        EXPECT_EQ(LevelCollisionWorld, levelResource.collisionWorld);
        // The render world found its textures in the level's dictionary,
        // which is no longer current afterwards.
        EXPECT_EQ(FirstWorldTexture(levelResource.renderWorld), floor);
        EXPECT_EQ(VxTexDictionaryGetCurrent(), nullptr);
        ASSERT_NE(levelResource.pathGraph, nullptr);
        EXPECT_EQ(AStarGraph::Instance(), levelResource.pathGraph);
        ASSERT_EQ(levelResource.transparentClumpCount, 1);
        EXPECT_EQ(VpClumpGetWorld(levelResource.transparentClumps[0]), levelResource.renderWorld);
        // The clump after the world finds its texture in the level's
        // dictionary too.
        EXPECT_EQ(FirstClumpTexture(levelResource.transparentClumps[0]),
                  VxTexDictionaryFindNamedTexture(levelResource.texDictionary, "box"));
        // Another level resource waits for this one to go.
        EXPECT_EQ(LoadWith(levelResource, level, "OBREX_LEVEL"), nullptr);
        EXPECT_EQ(levelResource.transparentClumpCount, 1);

        EXPECT_TRUE(levelResource.UnLoad("OBREX_LEVEL", &levelResource));
        EXPECT_TRUE(HoldsNothing(levelResource));
        EXPECT_EQ(AStarGraph::Instance(), nullptr);
        EXPECT_EQ(LevelCollisionWorld, nullptr);
        EXPECT_EQ(QueuedTexDictionaries(), queued + 1);
        Startup::MG::CleanUpLevel();
    });
}

TEST(LevelResource, ThroughTheRegistryTheHandlerIsTheData) {
    const Bytes collision = Collision();
    WithFramework([&] {
        void* data = LoadBytes("LEVEL", "OBREX_LEVEL", collision);
        ASSERT_EQ(data, &levelResource);
        const char* type = nullptr;
        EXPECT_EQ(VXS::FindResourceByName("LEVEL", nullptr, &type, nullptr), data);
        EXPECT_STREQ(type, "OBREX_LEVEL");
        FreeAllResources();
        EXPECT_TRUE(HoldsNothing(levelResource));
        Startup::MG::CleanUpLevel();
    });
}

TEST(LevelResource, PiecesInOtherOrdersAndNumbers) {
    const Made& made = Sample();
    struct Case {
        const char* what;
        Bytes level;
        bool renderIsCollision;
        bool clumpInWorld;
        bool hasCollision;
    };
    WithFramework([&] {
        const Case cases[] = {
            // The collision world also serves as the render world.
            {"collision only", Join({Collision(), made.at("box")}), true, false, true},
            // A clump before its world is kept but stays out of the world.
            {"clump first", Join({made.at("box"), made.at("floor")}), false, false, false},
            // The world of the second kind is the render world too; the
            // first world chunk of either kind wins.
            {"two render worlds",
             Join({mklevel::Retyped(made.at("floor"), VXS::MG::kLevelRenderWorld), made.at("floor"),
                   made.at("box")}),
             false, true, false},
            {"two collision worlds", Join({Collision(), Collision(), made.at("floor")}), false, false, true},
            {"two dictionaries", Join({made.at("texdict"), made.at("texdict"), made.at("floor")}), false,
             false, false},
            {"nothing", Bytes{}, false, false, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            uint32_t position = 0;
            ASSERT_EQ(LoadFollowed(c.level, &position), &levelResource);
            EXPECT_EQ(position, c.level.size());
            EXPECT_EQ(levelResource.collisionWorld != nullptr, c.hasCollision);
            if (c.renderIsCollision) {
                EXPECT_EQ(levelResource.renderWorld, levelResource.collisionWorld);
            }
            if (!c.level.empty()) {
                EXPECT_NE(levelResource.renderWorld, nullptr);
            }
            if (levelResource.transparentClumpCount > 0) {
                EXPECT_EQ(VpClumpGetWorld(levelResource.transparentClumps[0]) != nullptr, c.clumpInWorld);
            }
            if (!levelResource.collisionWorld) {
                EXPECT_EQ(LevelCollisionWorld, nullptr);
            }
            // A world that serves twice is destroyed once.
            EXPECT_TRUE(levelResource.UnLoad("OBREX_LEVEL", &levelResource));
            EXPECT_TRUE(HoldsNothing(levelResource));
            EXPECT_EQ(LevelCollisionWorld, nullptr);
        }
        Startup::MG::CleanUpLevel();
    });
}

TEST(LevelResource, AResourceThatIsNotWholeIsRefusedAndLeavesNothing) {
    const Made& made = Sample();
    const Bytes& floor = made.at("floor");
    Bytes cutWorld = Join({made.at("texdict"), floor});
    cutWorld.resize(cutWorld.size() - 16);
    Bytes shortWorld = floor;  // the header says less than the world holds
    shortWorld[4] = uint8_t(shortWorld[4] - 16);
    shortWorld.resize(shortWorld.size() - 16);
    struct Case {
        const char* what;
        Bytes level;
    };
    const Case cases[] = {
        {"size ends inside a chunk", cutWorld},
        {"a chunk longer than the resource", Join({Collision(), Chunk(16, {1, 2, 3, 4}, 400)})},
        {"a header cut short", Join({Collision(), Bytes{16, 0, 0, 0, 4}})},
        {"a world whose body is a clump", Join({Collision(), mklevel::Retyped(made.at("box"), 11)})},
        {"a collision world whose body is a clump",
         Join({made.at("texdict"), mklevel::Retyped(made.at("box"), VXS::MG::kLevelCollisionWorld)})},
        {"a clump of nothing", Join({made.at("texdict"), Collision(), Chunk(16, {}, 0)})},
        {"a world cut inside its sectors", shortWorld},
        {"a dictionary of garbage", Join({Chunk(22, Bytes(24, 0xFF), 24), floor})},
    };
    WithFramework([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            uint32_t position = 0;
            EXPECT_EQ(LoadFollowed(c.level, &position), nullptr);
            EXPECT_LE(position, c.level.size());
            EXPECT_TRUE(HoldsNothing(levelResource));
            EXPECT_EQ(LevelCollisionWorld, nullptr);
            EXPECT_EQ(VxTexDictionaryGetCurrent(), nullptr);
        }
        // Nothing is left in the way of the next level.
        ASSERT_EQ(LoadWith(levelResource, Join({made.at("texdict"), floor}), "OBREX_LEVEL"), &levelResource);
        EXPECT_TRUE(levelResource.UnLoad("OBREX_LEVEL", &levelResource));
        Startup::MG::CleanUpLevel();
    });
}

TEST(LevelResource, AHundredAndFiftyTransparentClumpsAndNoMore) {
    const Made& made = Sample();
    Bytes level = made.at("floor");
    for (int i = 0; i < VXS::MG::kMaxTransparentClumps; ++i) level = Join({level, made.at("box")});
    WithFramework([&] {
        ASSERT_EQ(LoadWith(levelResource, level, "OBREX_LEVEL"), &levelResource);
        EXPECT_EQ(levelResource.transparentClumpCount, 150);
        EXPECT_EQ(VpClumpGetWorld(levelResource.transparentClumps[149]), levelResource.renderWorld);
        EXPECT_TRUE(levelResource.UnLoad("OBREX_LEVEL", &levelResource));

        ps2::testing::StdoutCapture out;
        EXPECT_EQ(LoadWith(levelResource, Join({level, made.at("box")}), "OBREX_LEVEL"), nullptr);
        EXPECT_TRUE(out.Has("Number of Transparent Clumps Exceed Max"));
        EXPECT_TRUE(HoldsNothing(levelResource));
        Startup::MG::CleanUpLevel();
    });
}

}  // namespace

namespace {

TEST(LevelResource, MklevelWritesOneFromTheSampleResources) {
    const Made& made = Sample();
    const std::string text = "file L\nlevel LV LEVEL texdict floor collision:floor box\n";
    EXPECT_EQ(mklevel::EngineKinds(text), (std::vector<std::string>{"texdict", "floor", "box"}));
    std::map<std::string, Bytes> files;
    std::string error;
    ASSERT_TRUE(mklevel::Compile(text, ".", files, error, made)) << error;
    const Bytes level = Join({made.at("texdict"), made.at("floor"), Collision(), made.at("box")});
    EXPECT_EQ(files["L"], mklevel::Stream().Embedded("LV", "LEVEL", "OBREX_LEVEL", level).bytes);
    EXPECT_FALSE(mklevel::Compile("file L\nlevel LV LEVEL collision:box\n", ".", files, error, made));
    EXPECT_EQ(error, "line 2: not a world: collision:box");
    EXPECT_FALSE(mklevel::Compile("file L\nlevel LV LEVEL floors\n", ".", files, error, made));
    EXPECT_EQ(error, "line 2: no engine resource floors");
    // What it wrote loads whole.
    WithFramework([&] {
        ASSERT_EQ(LoadWith(levelResource, level, "OBREX_LEVEL"), &levelResource);
        EXPECT_NE(levelResource.renderWorld, levelResource.collisionWorld);
        EXPECT_EQ(levelResource.transparentClumpCount, 1);
        EXPECT_TRUE(levelResource.UnLoad("OBREX_LEVEL", &levelResource));
        Startup::MG::CleanUpLevel();
    });
}

// A pane placed by its kind's name ("pane@X,Y,Z") is the pane moved by (X,
// Y, Z); a name that does not give three numbers is no kind.
TEST(LevelResource, MklevelPlacesAPane) {
    for (const char* bad : {"pane@1,2", "pane@1,2,3,", "pane@a,b,c", "pane@"})
        EXPECT_FALSE(mklevel::IsEngineResourceKind(bad)) << bad;
    Made made;
    std::string error;
    ASSERT_TRUE(mklevel::WriteEngineResources({"pane", "pane@21,-2,33.5"}, made, error)) << error;
    WithFramework([&] {
        std::vector<VxV3d> corners[2];
        int i = 0;
        for (const char* kind : {"pane", "pane@21,-2,33.5"}) {
            auto* clump = static_cast<VpClump*>(LoadBytes(kind, "vxID_CLUMP", made.at(kind)));
            ASSERT_NE(clump, nullptr) << kind;
            VpClumpEachAtomic(
                clump,
                [](VpAtomic* a, void* data) -> VpAtomic* {
                    const VpGeometry* g = a->geometry;
                    auto* out = static_cast<std::vector<VxV3d>*>(data);
                    out->assign(g->morphTarget[0].verts, g->morphTarget[0].verts + g->numVertices);
                    return a;
                },
                &corners[i++]);
        }
        ASSERT_EQ(corners[0].size(), 4u);
        ASSERT_EQ(corners[1].size(), 4u);
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_FLOAT_EQ(corners[1][k].x, corners[0][k].x + 21) << k;
            EXPECT_FLOAT_EQ(corners[1][k].y, corners[0][k].y - 2) << k;
            EXPECT_FLOAT_EQ(corners[1][k].z, corners[0][k].z + 33.5f) << k;
        }
        FreeAllResources();
    });
}

}  // namespace

}  // namespace levelresource_test
