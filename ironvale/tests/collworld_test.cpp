// Worlds and clumps that a level description spells out (mklevel's "world"
// and "clump" blocks), read back by the game's engine: the collision tree
// and the "SURFACE" words of a world's sector, the proxy and simplex
// strings of a clump's frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "MG/fysx/surfaces.h"
#include "MG/maths/mgmaths.h"
#include "collworld.h"
#include "engine_chunk.h"
#include "framework_run.h"
#include "mklevel.h"
#include "plcore/vxstream.h"
#include "vpclump.h"
#include "vpcollis.h"
#include "vpusrdat.h"
#include "vpworld.h"
#include "vxframe.h"

namespace collworld_test {
namespace {

using mklevel::Bytes;

// Written before the framework starts (the writer brings up an engine of
// its own).
std::map<std::string, Bytes> Described(const std::string& text) {
    std::map<std::string, Bytes> out;
    std::string error;
    EXPECT_TRUE(mklevel::WriteDescribedResources(text, out, error)) << error;
    return out;
}

using enginetest::ReadChunk;

VpWorld* ReadWorld(const Bytes& bytes) { return ReadChunk<VpWorld>(bytes, 11, VpWorldStreamRead); }
VpClump* ReadClump(const Bytes& bytes) { return ReadChunk<VpClump>(bytes, 16, VpClumpStreamRead); }

uint32_t Word(const char* material, uint32_t flags) {
    return flags << 16 | (std::strcmp(material, "default_surface") == 0 ? 0 : Crc32String(material) & 0xFFFF);
}

// The first array of that name, or null.
VpUserDataArray* SectorArray(VpWorldSector* sector, const char* name) {
    for (VxInt32 i = 0; i < VpUserDataSectorCountArrays(sector); ++i) {
        VpUserDataArray* a = VpUserDataSectorGetArray(sector, i);
        if (a && a->name && std::strcmp(a->name, name) == 0) return a;
    }
    return nullptr;
}

VpUserDataArray* FrameArray(VxFrame* frame, const char* name) {
    for (VxInt32 i = 0; i < VpUserDataFrameCountArrays(frame); ++i) {
        VpUserDataArray* a = VpUserDataFrameGetArray(frame, i);
        if (a && a->name && std::strcmp(a->name, name) == 0) return a;
    }
    return nullptr;
}

TEST(DescribedSurfaces, NamesGiveTheMaterialsCrcAndTheFlags) {
    // The low half is what the game's CRC-32 gives for the material name.
    const struct {
        const char* name;
        const char* material;
        uint32_t flags;
    } good[] = {
        {"stone", "stone", 0},
        {"wood_NoCameraCollide", "wood", 0x0002},
        {"metal_NoDecal_SeeThru", "metal", 0x4100},
        {"plaster_NoShoot_OnlyCameraCollide_NoCover", "plaster", 0x2005},
        {"default_surface", "default_surface", 0},
        {"default_surface_NotWalkable", "default_surface", 0x0080},
    };
    for (const auto& c : good) {
        uint32_t word = 0xDEADBEEF;
        EXPECT_TRUE(mklevel::SurfaceWord(c.name, word)) << c.name;
        EXPECT_EQ(word, Word(c.material, c.flags)) << c.name;
    }
    // Every material and every flag by its own name.
    for (int i = 1; i < 9; ++i) {
        uint32_t word = 0;
        ASSERT_TRUE(mklevel::SurfaceWord(VXS::fysx::kMaterialNames[i], word));
        EXPECT_EQ(word, Crc32String(VXS::fysx::kMaterialNames[i]) & 0xFFFF);
    }
    for (int i = 0; i < 15; ++i) {
        uint32_t word = 0;
        ASSERT_TRUE(mklevel::SurfaceWord(std::string("dirt_") + VXS::fysx::kFlagNames[i], word));
        EXPECT_EQ(word >> 16, 1u << i) << VXS::fysx::kFlagNames[i];
    }
    // A typo is refused, not written as material 0.
    for (const char* bad :
         {"", "granite", "Stone", "wood_", "wood_Bogus", "wood__NoShoot", "_NoShoot", "default"}) {
        uint32_t word = 7;
        EXPECT_FALSE(mklevel::SurfaceWord(bad, word)) << '"' << bad << '"';
    }
}

// A floor, a box with a surface for each face and a prism with a surface
// for its sides, top and bottom.
constexpr const char* kWorld = R"(world test
  floor -20 -20 20 20 -2 4 floor FFFFFF dirt
  box 2 -2 5 6 4 9 box 8C8C8C stone wood metal_NoDecal dirt grass water_SeeThru
  prism -8 10 -2 6 2 8 box B4B4B4 plaster_Vaultable stone_NoCover plastic
end
)";

struct Expected {
    const char* what;
    uint32_t word;
};

// Which described face a triangle lies on, by its plane.
Expected FaceOf(const VxV3d& n, const VxV3d& c) {
    auto near = [](float a, float b) { return std::fabs(a - b) < 1e-3f; };
    const bool inBox = c.x > 2 - 1e-3f && c.x < 6 + 1e-3f && c.z > 5 - 1e-3f && c.z < 9 + 1e-3f;
    if (inBox && c.y > -2 + 1e-3f) {
        if (near(n.x, 1)) return {"box +x", Word("stone", 0)};
        if (near(n.x, -1)) return {"box -x", Word("wood", 0)};
        if (near(n.y, 1)) return {"box +y", Word("metal", 0x4000)};
        if (near(n.z, 1)) return {"box +z", Word("grass", 0)};
        if (near(n.z, -1)) return {"box -z", Word("water", 0x0100)};
    }
    if (inBox && near(c.y, -2) && near(n.y, -1)) return {"box -y", Word("dirt", 0)};
    const float r = std::hypot(c.x + 8, c.z - 10);
    if (r < 2 + 1e-3f && near(n.y, 0)) return {"prism side", Word("plaster", 0x1000)};
    if (r < 2 && near(c.y, 6) && near(n.y, 1)) return {"prism top", Word("stone", 0x2000)};
    if (r < 2 && near(c.y, -2) && near(n.y, -1)) return {"prism bottom", Word("plastic", 0)};
    if (near(c.y, -2) && near(n.y, 1)) return {"floor", Word("dirt", 0)};
    return {"nothing", 0xFFFFFFFF};
}

VxV3d Minus(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
VxV3d Cross(const VxV3d& a, const VxV3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
VxV3d Unit(const VxV3d& v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / l, v.y / l, v.z / l};
}

struct Hit {
    VxInt32 index = -1;
    VxReal distance = 2;
    VxV3d normal{};
};

VpCollisionTriangle* Nearest(VpIntersection*, VpWorldSector*, VpCollisionTriangle* t, void* data, VxReal d) {
    auto* hit = static_cast<Hit*>(data);
    if (d < hit->distance) *hit = {t->index, d, t->normal};
    return t;
}

TEST(DescribedWorld, EveryTriangleCarriesItsFacesSurfaceAndTheTreeFindsThem) {
    const auto made = Described(kWorld);
    ASSERT_EQ(made.count("test"), 1u);
    WithFramework([&] {
        VpWorld* world = ReadWorld(made.at("test"));
        ASSERT_NE(world, nullptr);
        auto* s = reinterpret_cast<VpWorldSector*>(world->rootSector);
        ASSERT_EQ(s->type, vpSECTORATOMIC);
        // 16 floor quads, 6 box quads, 8 side quads and two octagons.
        EXPECT_EQ(s->numTriangles, 2 * 16 + 2 * 6 + 2 * 8 + 2 * 6);
        EXPECT_TRUE(VpCollisionSectorHasData(s));
        const VpCollisionData* tree = _vpCollisionSectorData(s);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree->numTriangles, s->numTriangles);
        VpUserDataArray* surfaces = SectorArray(s, "SURFACE");
        ASSERT_NE(surfaces, nullptr);
        EXPECT_EQ(surfaces->format, vpUSERDATAINT);
        ASSERT_EQ(surfaces->numElements, s->numTriangles);
        std::map<std::string, int> seen;
        for (VxInt32 t = 0; t < s->numTriangles; ++t) {
            const VxV3d* v = s->vertices;
            const auto& tri = s->triangles[t].vertIndex;
            const VxV3d a = v[tri[0]], b = v[tri[1]], c = v[tri[2]];
            const VxV3d n = Unit(Cross(Minus(b, a), Minus(c, a)));
            const VxV3d centre{(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3};
            const Expected e = FaceOf(n, centre);
            ++seen[e.what];
            EXPECT_EQ(uint32_t(VpUserDataArrayGetInt(surfaces, t)), e.word)
                << "triangle " << t << " (" << e.what << ") at " << centre.x << ' ' << centre.y << ' '
                << centre.z;
        }
        EXPECT_EQ(seen.size(), 10u);
        EXPECT_EQ(seen["floor"], 32);
        EXPECT_EQ(seen["prism side"], 16);
        EXPECT_EQ(seen["nothing"], 0);
        // The lowest y of the world's box lies under the floor.
        EXPECT_LT(world->boundingBox.inf.y, -2);
        EXPECT_GE(world->boundingBox.inf.y, -3);

        // Lines through the tree land on the triangle of the face they
        // cross, whose word is that face's, its normal facing the line.
        const struct {
            VxV3d from, to;
            uint32_t word;
            VxV3d normal;
        } lines[] = {
            {{-10, 5, -10}, {-10, -5, -10}, Word("dirt", 0), {0, 1, 0}},
            {{10, 1, 7}, {0, 1, 7}, Word("stone", 0), {1, 0, 0}},
            {{-5, 1, 7}, {3, 1, 7}, Word("wood", 0), {-1, 0, 0}},
            {{4, 10, 7}, {4, 0, 7}, Word("metal", 0x4000), {0, 1, 0}},
            {{4, 1, 0}, {4, 1, 6}, Word("water", 0x0100), {0, 0, -1}},
            // The octagon's corners lie at multiples of 45 degrees from +x.
            {{-8.5f, 1, 0}, {-8.5f, 1, 10}, Word("plaster", 0x1000), {-0.3826834f, 0, -0.9238795f}},
            {{-8, 10, 10}, {-8, 0, 10}, Word("stone", 0x2000), {0, 1, 0}},
        };
        for (const auto& l : lines) {
            VpIntersection q{};
            q.type = vpINTERSECTLINE;
            q.t.line = {l.from, l.to};
            Hit hit;
            VpCollisionWorldQuery(world, &q, Nearest, &hit);
            ASSERT_GE(hit.index, 0) << l.from.x << ' ' << l.from.y << ' ' << l.from.z;
            EXPECT_EQ(uint32_t(VpUserDataArrayGetInt(surfaces, hit.index)), l.word);
            EXPECT_NEAR(hit.normal.x, l.normal.x, 0.02f);
            EXPECT_NEAR(hit.normal.y, l.normal.y, 0.02f);
            EXPECT_NEAR(hit.normal.z, l.normal.z, 0.02f);
        }
        VpWorldDestroy(world);
    });
}

// The same world cut across x into three cells at its floor cells' edges:
// every face lands in the cell of its centre, each cell's triangles keep
// their surfaces, and lines through the tree still find the faces they
// cross.
TEST(DescribedWorld, SectorsCutTheWorldIntoCells) {
    std::string text = kWorld;
    text.insert(text.find('\n') + 1, "  sectors x 0 10\n");
    const auto made = Described(text);
    ASSERT_EQ(made.count("test"), 1u);
    WithFramework([&] {
        VpWorld* world = ReadWorld(made.at("test"));
        ASSERT_NE(world, nullptr);
        std::vector<VpWorldSector*> sectors;
        VpWorldEachSector(
            world,
            [](VpWorldSector* sector, void* data) -> VpWorldSector* {
                static_cast<std::vector<VpWorldSector*>*>(data)->push_back(sector);
                return sector;
            },
            &sectors);
        ASSERT_EQ(sectors.size(), 3u);
        const float cells[3][2] = {{-21, 0}, {0, 10}, {10, 21}};
        VxInt32 triangles = 0;
        for (size_t i = 0; i < sectors.size(); ++i) {
            VpWorldSector* s = sectors[i];
            EXPECT_FLOAT_EQ(s->boundingBox.inf.x, cells[i][0]) << "sector " << i;
            EXPECT_FLOAT_EQ(s->boundingBox.sup.x, cells[i][1]) << "sector " << i;
            ASSERT_GT(s->numTriangles, 0) << "sector " << i;
            triangles += s->numTriangles;
            VpUserDataArray* surfaces = SectorArray(s, "SURFACE");
            ASSERT_NE(surfaces, nullptr);
            ASSERT_EQ(surfaces->numElements, s->numTriangles);
            for (VxInt32 t = 0; t < s->numTriangles; ++t) {
                const auto& tri = s->triangles[t].vertIndex;
                const VxV3d a = s->vertices[tri[0]], b = s->vertices[tri[1]], c = s->vertices[tri[2]];
                const VxV3d centre{(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3};
                EXPECT_EQ(uint32_t(VpUserDataArrayGetInt(surfaces, t)),
                          FaceOf(Unit(Cross(Minus(b, a), Minus(c, a))), centre).word)
                    << "sector " << i << " triangle " << t;
            }
        }
        EXPECT_EQ(triangles, 2 * 16 + 2 * 6 + 2 * 8 + 2 * 6);
        const struct {
            VxV3d from, to;
            uint32_t word;
        } lines[] = {
            {{-10, 5, -10}, {-10, -5, -10}, Word("dirt", 0)},
            {{10, 1, 7}, {0, 1, 7}, Word("stone", 0)},
            {{-8, 10, 10}, {-8, 0, 10}, Word("stone", 0x2000)},
        };
        for (const auto& l : lines) {
            VpIntersection q{};
            q.type = vpINTERSECTLINE;
            q.t.line = {l.from, l.to};
            struct Found {
                VxReal distance = 2;
                uint32_t word = 0;
            } found;
            VpCollisionWorldQuery(
                world, &q,
                [](VpIntersection*, VpWorldSector* sector, VpCollisionTriangle* t, void* data,
                   VxReal d) -> VpCollisionTriangle* {
                    auto* f = static_cast<Found*>(data);
                    if (d < f->distance)
                        *f = {d, uint32_t(VpUserDataArrayGetInt(SectorArray(sector, "SURFACE"), t->index))};
                    return t;
                },
                &found);
            EXPECT_LT(found.distance, 2) << l.from.x << ' ' << l.from.z;
            EXPECT_EQ(found.word, l.word) << l.from.x << ' ' << l.from.z;
        }
        VpWorldDestroy(world);
    });
}

TEST(DescribedWorld, TheGamesSurfacePassGivesEveryMaterialItsRecord) {
    // Every material once, some with flags: three boxes of three surfaces
    // each (+x, -x, +y; the rest default_surface).
    const auto made = Described(R"(world all
  box 0 0 0 1 1 1 box FFFFFF stone metal_NoShoot wood default_surface default_surface default_surface
  box 2 0 0 3 1 1 box FFFFFF dirt_SeeThru grass water default_surface default_surface default_surface
  box 4 0 0 5 1 1 box FFFFFF plastic plaster_NoDecal_Vaultable default_surface_NoCover default_surface default_surface default_surface
end
)");
    WithFramework([&] {
        VpWorld* world = ReadWorld(made.at("all"));
        ASSERT_NE(world, nullptr);
        auto* s = reinterpret_cast<VpWorldSector*>(world->rootSector);
        VpUserDataArray* surfaces = SectorArray(s, "SURFACE");
        ASSERT_NE(surfaces, nullptr);
        ASSERT_EQ(surfaces->numElements, 36);
        std::vector<uint32_t> before;
        for (VxInt32 t = 0; t < 36; ++t) before.push_back(uint32_t(VpUserDataArrayGetInt(surfaces, t)));
        ASSERT_TRUE(VXS::fysx::ProcessCollisionWorldSurfaces(world));
        // The tool's names are the game's, in the game's order (the pass
        // names the records).
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(VXS::fysx::FindMaterialByName(VXS::fysx::kMaterialNames[i]), i)
                << VXS::fysx::kMaterialNames[i];
        std::vector<bool> seen(9, false);
        for (VxInt32 t = 0; t < 36; ++t) {
            // The material whose name gave the word's low half.
            int m = 0;
            for (int i = 1; i < 9; ++i)
                if ((Crc32String(VXS::fysx::kMaterialNames[i]) & 0xFFFF) == (before[size_t(t)] & 0xFFFF))
                    m = i;
            ASSERT_TRUE(m != 0 || (before[size_t(t)] & 0xFFFF) == 0) << "triangle " << t;
            seen[size_t(m)] = true;
            VpCollisionTriangle triangle{};
            triangle.index = t;
            VXS::fysx::TriangleSurface word{0xFFFF, 0xFFFF};
            ASSERT_TRUE(VXS::SurfaceList::GetTriangleSurface(s, &triangle, &word));
            EXPECT_EQ(word.material, VXS::fysx::FindMaterialByName(VXS::fysx::kMaterialNames[m]))
                << "triangle " << t;
            EXPECT_EQ(word.flags, before[size_t(t)] >> 16) << "triangle " << t;
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 9);
        VpWorldDestroy(world);
    });
}

// The words of a part's text.
std::vector<std::string> Split(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

// A named frame lies at its offset from the root; one given a pitch is
// turned that many degrees about x: 90 makes it look along -y (a gun held
// with its barrel down the hand).
TEST(DescribedClump, NamedFramesTakeAnOffsetAndAPitch) {
    const auto made = Described(R"(clump gun
  box -0.2 -3 -0.2 0.2 0.5 0.2 box
  frame fire 0 -3 0 90
  frame shellout 0.3 -1 0.2
end
)");
    ASSERT_EQ(made.size(), 1u);
    WithFramework([&] {
        VpClump* clump = ReadClump(made.at("gun"));
        ASSERT_NE(clump, nullptr);
        std::vector<VxFrame*> children;
        VxFrameForAllChildren(
            VpClumpGetFrame(clump),
            [](VxFrame* f, void* data) {
                static_cast<std::vector<VxFrame*>*>(data)->push_back(f);
                return f;
            },
            &children);
        ASSERT_EQ(children.size(), 2u);
        const struct {
            VxV3d pos, at, up;
        } cases[] = {
            {{0, -3, 0}, {0, -1, 0}, {0, 0, 1}},
            {{0.3f, -1, 0.2f}, {0, 0, 1}, {0, 1, 0}},
        };
        for (const auto& c : cases) {
            const VxMatrix* m = nullptr;
            for (VxFrame* f : children)
                if (std::fabs(f->modelling.pos.y - c.pos.y) < 1e-5f) m = &f->modelling;
            ASSERT_NE(m, nullptr) << c.pos.y;
            EXPECT_NEAR(m->pos.x, c.pos.x, 1e-5f);
            EXPECT_NEAR(m->pos.z, c.pos.z, 1e-5f);
            EXPECT_NEAR(m->at.x, c.at.x, 1e-5f);
            EXPECT_NEAR(m->at.y, c.at.y, 1e-5f);
            EXPECT_NEAR(m->at.z, c.at.z, 1e-5f);
            EXPECT_NEAR(m->up.y, c.up.y, 1e-5f);
            EXPECT_NEAR(m->up.z, c.up.z, 1e-5f);
        }
        for (VxFrame* f : children) EXPECT_NE(FrameArray(f, ".crc32name"), nullptr) << "keyed by name";
        VpClumpDestroy(clump);
    });
}

TEST(DescribedClump, ItsFrameCarriesTheProxyAndSimplexStrings) {
    const auto made = Described(R"(clump crate
  box -1 -1 -1 1 1 1 box
  box -0.5 1 -0.5 0.5 2 0.5 box
  proxybox 7 wood_NoDecal -1 -1 -1 1 1 1
  proxy "9 4 0 0 0 1 0 0 0 1 0 0 0 1 4 3 0 2 1 3 0 1 3 3 0 3 2 3 1 2 3"
  simplex "0 4 -1 -1 -1 1 -1 -1 0 -1 1 0 1 0"
end
clump plain
  box -1 -1 -1 1 1 1 box
end
)");
    ASSERT_EQ(made.size(), 2u);
    WithFramework([&] {
        VpClump* clump = ReadClump(made.at("crate"));
        ASSERT_NE(clump, nullptr);
        VxFrame* frame = VpClumpGetFrame(clump);
        ASSERT_NE(frame, nullptr);
        const struct {
            const char* name;
            VxInt32 value;
        } counts[] = {{".NumProxyStrings", 2}, {".NumSimplexStrings", 1}};
        for (const auto& c : counts) {
            VpUserDataArray* a = FrameArray(frame, c.name);
            ASSERT_NE(a, nullptr) << c.name;
            EXPECT_EQ(a->format, vpUSERDATAINT);
            ASSERT_EQ(a->numElements, 1);
            EXPECT_EQ(VpUserDataArrayGetInt(a, 0), c.value) << c.name;
        }
        VpUserDataArray* simplex = FrameArray(frame, ".CSimplexString");
        ASSERT_NE(simplex, nullptr);
        EXPECT_EQ(simplex->format, vpUSERDATASTRING);
        EXPECT_STREQ(VpUserDataArrayGetString(simplex, 0), "0 4 -1 -1 -1 1 -1 -1 0 -1 1 0 1 0");
        VpUserDataArray* proxy = FrameArray(frame, ".CProxyString");
        ASSERT_NE(proxy, nullptr);
        const std::vector<std::string> w = Split(VpUserDataArrayGetString(proxy, 0));
        // The box part: node 7, one surface, 8 corners, 6 faces of 4 with
        // surface 0; then the given part as written.
        ASSERT_EQ(w.size(), 5u + 24 + 1 + 6 * 6 + 31);
        EXPECT_EQ(w[0], "7");
        EXPECT_EQ(w[1], "s");
        EXPECT_EQ(w[2], "1");
        EXPECT_EQ(w[3], "wood_NoDecal");
        EXPECT_EQ(w[4], "8");
        VxV3d corner[8];
        for (int i = 0; i < 8; ++i) {
            corner[i] = {std::stof(w[5 + 3 * i]), std::stof(w[6 + 3 * i]), std::stof(w[7 + 3 * i])};
            EXPECT_EQ(std::fabs(corner[i].x) + std::fabs(corner[i].y) + std::fabs(corner[i].z), 3) << i;
        }
        EXPECT_EQ(w[29], "6");
        std::vector<bool> used(8, false);
        for (int f = 0; f < 6; ++f) {
            const size_t at = 30 + 6 * size_t(f);
            EXPECT_EQ(w[at], "4");
            EXPECT_EQ(w[at + 1], "0");
            int idx[4];
            for (int k = 0; k < 4; ++k) idx[k] = std::stoi(w[at + 2 + size_t(k)]);
            // The face is planar and its normal (Q - P) x (R - P) points
            // out of the box: a unit axis on the side its corners share.
            const VxV3d n =
                Unit(Cross(Minus(corner[idx[1]], corner[idx[0]]), Minus(corner[idx[2]], corner[idx[0]])));
            for (int k = 0; k < 4; ++k) {
                const VxV3d c = corner[idx[k]];
                EXPECT_FLOAT_EQ(n.x * c.x + n.y * c.y + n.z * c.z, 1) << "face " << f << " corner " << k;
                used[size_t(idx[k])] = true;
            }
        }
        EXPECT_EQ(std::count(used.begin(), used.end(), true), 8);
        EXPECT_EQ(w[66], "9");
        EXPECT_EQ(w.back(), "3");
        // The clump's geometry: both boxes.
        ASSERT_NE(VpClumpGetFrame(clump), nullptr);
        VpClumpDestroy(clump);

        // A clump without strings carries no arrays.
        VpClump* plain = ReadClump(made.at("plain"));
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(VpUserDataFrameCountArrays(VpClumpGetFrame(plain)), 0);
        VpClumpDestroy(plain);
    });
}

// "lit" has the level's lights light the world besides its prelit
// colours: the world's geometry-light flag, which the world pipeline reads.
TEST(DescribedWorld, LitWorldsTakeTheLevelsLights) {
    const auto made = Described(
        "world plain\n  floor 0 0 1 1 0 1 floor FFFFFF stone\nend\n"
        "world bright\n  lit\n  floor 0 0 1 1 0 1 floor FFFFFF stone\nend\n");
    WithFramework([&] {
        for (const char* name : {"plain", "bright"}) {
            VpWorld* world = ReadWorld(made.at(name));
            ASSERT_NE(world, nullptr) << name;
            EXPECT_EQ((world->flags & vpGEOMETRYLIGHT) != 0, std::string(name) == "bright") << name;
            EXPECT_NE(world->flags & vpWORLDPRELIT, 0u) << name;
            VpWorldDestroy(world);
        }
    });
    std::map<std::string, Bytes> out;
    std::string error;
    EXPECT_FALSE(mklevel::WriteDescribedResources(
        "world w\n  lit 1\n  floor 0 0 1 1 0 1 floor FFFFFF stone\nend\n", out, error));
    EXPECT_EQ(error, "line 2: not a world line: lit");
}

TEST(DescribedBlocks, FaultsNameTheirLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"world w\n  floor 0 0 1 1 0 1 floor FFFFFF granite\nend\n", "line 2: bad floor"},
        {"world w\n  box 0 0 0 1 1 1 box FFFFFF stone wood\nend\n", "line 2: bad box"},
        {"world w\n  box 1 0 0 0 1 1 box FFFFFF stone\nend\n", "line 2: bad box"},
        {"world w\n  prism 0 0 0 1 1 2 box FFFFFF stone\nend\n", "line 2: bad prism"},
        {"world w\n  floor 0 0 1 1 0 1 floor FFFFF stone\nend\n", "line 2: bad floor"},
        {"world w\n  floor 0 0 1 1 0 1 floor FFFFFF stone\n", "line 2: block without end"},
        {"world w\nend\n", "line 2: nothing to draw in w"},
        {"world w\n  sectors w 0\nend\n", "line 2: bad sectors"},
        {"world w\n  sectors x 5 5\nend\n", "line 2: bad sectors"},
        {"world w\n  sectors x\nend\n", "line 2: bad sectors"},
        {"world w\n  sectors x 0\n  sectors z 0\nend\n", "line 3: bad sectors"},
        {"world w\n  sectors x 9\n  box 0 0 0 1 1 1 box FFFFFF stone\nend\n",
         "w: a sector split outside the world"},
        // A face across a cut would stick out of its sector's box, where no
        // query looks: the floor's cells must end at the cut.
        {"world w\n  sectors z 0.5\n  floor 0 0 1 1 0 1 floor FFFFFF stone\nend\n",
         "w: a face crosses the sector cut at 0.5"},
        {"clump c\n  box 0 0 0 1 1 1 box\n  simplex \"0 1 0 0 0\"\n  simplex \"0 1 0 0 0\"\nend\n",
         "line 4: a second simplex string"},
        {"clump c\n  box 0 0 0 1 1 1 box\n  proxybox 1 stone_Oops 0 0 0 1 1 1\nend\n",
         "line 3: bad proxybox"},
        {"clump c\n  prism 0 0 0 1 1 6 box FFFFFF stone\nend\n", "line 2: not a clump line: prism"},
        {"clump c\n  box 0 0 0 1 1 1 box\n  frame f 0 0 0 up\nend\n", "line 3: frame f: no earlier frame up"},
        {"clump c\n  box 0 0 0 1 1 1 box\n  frame f 0 0 0 90 1\nend\n",
         "line 3: frame f: no earlier frame 1"},
        {"clump c\n  box 0 0 0 1 1 1 box\n  frame a 0 0 0\n  frame f 0 0 0 90 a b\nend\n",
         "line 4: bad frame"},
        {"clump c\n  box 0 0 0 1 1 1 box\nend\nworld c\n  box 0 0 0 1 1 1 box FFFFFF stone\nend\n",
         "line 4: described twice: c"},
    };
    for (const auto& c : cases) {
        std::map<std::string, Bytes> out;
        std::string error;
        EXPECT_FALSE(mklevel::WriteDescribedResources(c.text, out, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(DescribedBlocks, TheStreamCompilerPassesOverThem) {
    const std::string entity = "file A.0\nentity\n  class X\n  id 1\nend\n";
    const std::string blocks =
        "world w\n  floor 0 0 1 1 0 1 floor FFFFFF stone\nend\nclump c\n  box 0 0 0 1 1 1 box\nend\n";
    std::map<std::string, Bytes> plain, with;
    std::string error;
    ASSERT_TRUE(mklevel::Compile(entity, ".", plain, error)) << error;
    ASSERT_TRUE(mklevel::Compile(blocks + entity + blocks, ".", with, error)) << error;
    EXPECT_EQ(with, plain);
    EXPECT_EQ(mklevel::DescribedKinds(blocks + entity), (std::vector<std::string>{"w", "c"}));
    EXPECT_FALSE(mklevel::Compile(entity + "world w\n", ".", with, error));
    EXPECT_EQ(error, "line 6: world or clump without end");
}

// One id, one entity made in a file: a second is refused; another file,
// a delete in between, or a packet that only sets values may use it again.
TEST(LevelText, AnEntityIdIsMadeOnceAFile) {
    const struct {
        const char* text;
        const char* error;  // empty: compiled
    } cases[] = {
        {"file A.0\nentity\n  class X\n  id 7\nend\nentity\n  class Y\n  id 7\nend\n",
         "line 9: a second entity with id 7"},
        {"file A.0\nentity\n  class X\n  id 7\nend\nfile A.1\nentity\n  class Y\n  id 7\nend\n", ""},
        {"file A.0\nentity\n  class X\n  id 7\nend\ndelete 7\nentity\n  class Y\n  id 7\nend\n", ""},
        {"file A.0\nentity\n  class X\n  id 7\nend\nentity\n  id 7\n  scope S\n  cmd 1 u32 2\nend\n", ""},
    };
    for (const auto& c : cases) {
        std::map<std::string, Bytes> files;
        std::string error;
        EXPECT_EQ(mklevel::Compile(c.text, ".", files, error), *c.error == 0) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// A "like" file (a checkpoint's restart) is the earlier file written again,
// its own entities in the places of the earlier ones of their ids, the rest
// as they were: the same bytes as the file written out in full. A "like"
// that is not a file's first statement, names no earlier file, or brings an
// id the earlier file lacks or a statement other than an entity is refused.
TEST(LevelText, ALikeFileIsTheEarlierOneWithItsOwnEntities) {
    const std::string a =
        "file A.0\nentity\n  class X\n  id 1\n  cmd 0 u32 5\nend\n"
        "entity\n  class H\n  id 2\n  cmd 1 real 0 0 0\nend\nrunning\ncustom StartSystem\n";
    const std::string h = "entity\n  class H\n  id 2\n  cmd 1 real 17 -2 5\nend\n";
    const std::string full =
        "file A.3\nentity\n  class X\n  id 1\n  cmd 0 u32 5\nend\n" + h + "running\ncustom StartSystem\n";
    std::map<std::string, Bytes> like, written;
    std::string error;
    ASSERT_TRUE(mklevel::Compile(a + "file A.3\nlike A.0\n" + h + "file A.4\nlike A.3\n", ".", like, error))
        << error;
    ASSERT_TRUE(mklevel::Compile(a + full, ".", written, error)) << error;
    EXPECT_EQ(like.at("A.3"), written.at("A.3"));
    EXPECT_EQ(like.at("A.4"), written.at("A.3"));
    EXPECT_EQ(like.at("A.0"), written.at("A.0"));
    EXPECT_NE(like.at("A.3"), like.at("A.0"));

    const struct {
        std::string text;
        const char* error;
    } refused[] = {
        {a + "file A.3\nrunning\nlike A.0\n",
         "line 16: \"like A.0\" is not the first statement of a file after A.0"},
        {a + "file A.3\nlike A.9\n", "line 15: \"like A.9\" is not the first statement of a file after A.9"},
        {a + "file A.3\nlike A.0\nentity\n  class Y\n  id 7\nend\n", "line 16: A.0 has no entity with id 7"},
        {a + "file A.3\nlike A.0\nrunning\n", "line 16: only entities follow \"like\""},
        {a + "file A.3\nlike A.0\nentity\n  class Y\n", "line 16: entity without end"},
    };
    for (const auto& c : refused) {
        std::map<std::string, Bytes> files;
        EXPECT_FALSE(mklevel::Compile(c.text, ".", files, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

}  // namespace
}  // namespace collworld_test
