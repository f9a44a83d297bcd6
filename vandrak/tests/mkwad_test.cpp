// mkwad's manifest: PNG pictures into texture, composition and animation
// records, and the lines it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Ps2/filesystem.h"
#include "Ps2/models.h"
#include "colltree.h"
#include "dynamicmemorymanager.h"
#include "gamedir.h"
#include "map.h"
#include "mkwad.h"
#include "scene.h"
#include "streammanager.h"
#include "ps2/gs.h"
#include "ps2/testing/temp_dir.h"
#include "renderfixture.h"
#include "texture.h"

namespace mkwad_test {
namespace {

using namespace render_test;

// An RGB picture: left half red, right half blue.
ps2::gs::Picture Halves(u32 w, u32 h) {
    // Bytes are red, green, blue with no padding between rows. The resize clears them, so green
    // stays 0 without being set. In a picture 32 wide, columns 0 to 15 are red and 16 to 31 blue.
    ps2::gs::Picture p;
    p.width = w;
    p.height = h;
    p.rgb.resize(size_t(w) * h * 3);
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) {
            u8* px = &p.rgb[(size_t(y) * w + x) * 3];
            px[0] = x < w / 2 ? 255 : 0;
            px[2] = x < w / 2 ? 0 : 255;
        }
    return p;
}

// The names text lists each record as its name, a space and its decimal offset. An unknown name
// gives ~0u. The first match in the text wins, even inside a longer name, so a test's record names
// should not end in one another.
u32 Offset(const std::string& names, const std::string& name) {
    const size_t at = names.find(name + " ");
    return at == std::string::npos ? ~0u : u32(std::stoul(names.substr(at + name.size() + 1)));
}

TEST(Mkwad, ManifestBuildsRecordsFromPictures) {
    ps2::testing::TempDir dir("mkwad");
    ASSERT_TRUE(ps2::gs::WritePng((dir / "halves.png").string(), Halves(32, 16)));
    // The composition and the animation refer to textures from the lines before them. A layer is
    // 17 fields joined by colons, beginning with the texture's name.
    const std::string manifest =
        "# the test's records\n"
        "texture plain CT32 halves.png\n"
        "texture indexed T8 halves.png\n"
        "texture small T4 halves.png mip 2 flipped\n"
        "composition scroll 128 128 plain:1:0:0:128:128:128:128:0:0:0:0:0:0:0:0:0\n"
        "animation flip 0.5 plain indexed\n";
    std::vector<u8> file;
    std::string names, why;
    ASSERT_TRUE(mkwad::BuildFromManifest(manifest, dir.path().string(), &file, &names, &why)) << why;
    OnEE([&] {
        StartRenderer();
        LoadedWad wad(file);
        TTexture* plain = wad.At<TTexture>(Offset(names, "plain"));
        EXPECT_EQ(plain->mVtbl, ToAddr(&TTexture::kVtbl));
        unsigned w = 0, h = 0;
        plain->GetWidthHeight(&w, &h);
        EXPECT_EQ(w, 32u);
        EXPECT_EQ(h, 16u);
        // The texels start 32 bytes after the address in mImage.
        const u32* pixels = FromAddr<u32>(plain->mImage + 32);
        EXPECT_EQ(pixels[0], 0x800000FFu);  // red, full alpha as 0x80
        // Red is the lowest byte of a texel and blue the third. Texel 31 is the last of the first
        // row, so it is blue.
        EXPECT_EQ(pixels[31], 0x80FF0000u);
        TTexture* indexed = wad.At<TTexture>(Offset(names, "indexed"));
        TPalette* pal = FromAddr<TPalette>(indexed->mPalette);
        EXPECT_EQ(pal->mVtbl, ToAddr(&TPalette::kVtbl));
        const u32* clut = FromAddr<u32>(pal->mImage + 32);
        EXPECT_EQ(clut[0], 0x800000FFu);
        EXPECT_EQ(clut[1], 0x80FF0000u);
        // The same texel 31 in the indexed picture holds 1, the palette entry checked as blue
        // above.
        EXPECT_EQ(FromAddr<u8>(indexed->mImage + 32)[31], 1);
        TTextureMipMapped* small = wad.At<TTextureMipMapped>(Offset(names, "small"));
        EXPECT_EQ(small->mVtbl, ToAddr(&TTextureMipMapped::kVtbl));
        // The number after mip is the total of levels, with the full-size picture counted as one
        // of them.
        EXPECT_EQ(small->mLevelCount, 2);
        EXPECT_TRUE(small->mFlags & TPhysicalTexture::kFlipped);
        auto* comp = wad.At<TTextureComposition>(Offset(names, "scroll"));
        EXPECT_EQ(comp->mLayerCount, 1u);
        // The manifest gave the texture by name; in the loaded file the layer holds its address.
        EXPECT_EQ(FromAddr<TCompositionLayer>(comp->mLayers)->mTexture, ToAddr(plain));
        auto* anim = wad.At<TTextureAnimationInstance>(Offset(names, "flip"));
        // The start time belongs to the instance, while the frames belong to the animation it
        // points to.
        EXPECT_EQ(anim->mStartTime, 0.5f);
        EXPECT_EQ(FromAddr<TTextureAnimation>(anim->mAnimation)->mFrameCount, 2u);
    });
}

TEST(Mkwad, ManifestErrorsNameTheirLine) {
    ps2::testing::TempDir dir("mkwad");
    // A width of 24 is not a power of two, and nothing else about this picture is wrong.
    ASSERT_TRUE(ps2::gs::WritePng((dir / "odd.png").string(), Halves(24, 16)));
    ASSERT_TRUE(ps2::gs::WritePng((dir / "ok.png").string(), Halves(16, 16)));
    // A correct 8-byte PNG signature followed by junk, so the file is found and begins like a PNG
    // but cannot be decoded. The length 16 takes in the literal's closing zero.
    dir.Write("broken.png", std::string("\x89PNG\r\n\x1a\n broken", 16));
    // Each manifest has one mistake, and reason is how the message must begin. In the alpha mode
    // row the layer has its full 17 fields, so the 7 in the ninth is what gets refused.
    const struct {
        const char* manifest;
        const char* reason;
    } cases[] = {
        {"texture a CT32 odd.png\n", "line 1: width and height"},
        {"texture a Z24 ok.png\n", "line 1: unknown mode"},
        {"texture a CT32 missing.png\n", "line 1: "},
        {"texture a CT32 broken.png\n", "line 1: "},
        {"texture a CT32 ok.png\ntexture a CT32 ok.png\n", "line 2: the name a is taken"},
        {"animation f 0 nothing\n", "line 1: unknown texture nothing"},
        {"texture a CT32 ok.png\ncomposition c 128 128 a:1:2\n", "line 2: a layer has 17 fields"},
        {"texture a CT32 ok.png\ncomposition c 128 128 a:0:0:0:1:1:1:1:7:0:0:0:0:0:0:0:0\n",
         "line 2: alpha mode"},
        {"sprite s\n", "line 1: unknown record"},
    };
    for (const auto& c : cases) {
        std::vector<u8> file;
        std::string names, why;
        EXPECT_FALSE(mkwad::BuildFromManifest(c.manifest, dir.path().string(), &file, &names, &why))
            << c.manifest;
        // Searching backwards from position 0 can match only at the start, so this tests a prefix:
        // the line number must be right, while the text after the reason is free to change.
        EXPECT_EQ(why.rfind(c.reason, 0), 0u) << c.manifest << " gave " << why;
    }
}

TEST(Mkwad, ManifestBuildsModelsAndMapsFromText) {
    ps2::testing::TempDir dir("mkwad");
    // A vertex line gives X Y Z, then S T, then R G B. The first material is opaque and the second
    // transparent, which is what the two counts of strips below tell apart.
    dir.Write(
        "tile.mesh",
        "model integer  # a map tile\n"
        "material projected colour 10 20 30 128\n"
        "v 0 0 0 0 0 1 2 3\nv 1 0 0 1 0 1 2 3\nv 0 0 1 0 1 1 2 3\nv 1 0 1 1 1 1 2 3\n"
        "material transparent maxdist 40\nstrip\nv 0 0 0 0 0 1 2 3\nv 1 0 0 1 0 1 2 3\nv 0 0 1 0 1 1 2 3\n");
    // The region's sixteen numbers are four planes, each a normal and a distance; together they
    // bound X and Z at 50 from the origin. The place line needs the model named tile, which the
    // manifest defines before the map.
    dir.Write("level.map",
              "map ambient 0.5 0.25 0\n"
              "region 1 0 0 50  -1 0 0 50  0 0 1 50  0 0 -1 50\n"
              "visible 0\nneighbours 1\nplace tile 1 2 3 shadows\n"
              "directional 0 1 0 1 1 1\npoint 0 0 0 1 0 0 1 4\nspot 0 5 0 0 -1 0 1 1 1 1 9 0.9 0.5\n"
              "luminosity 2 1 0 0 10 10 0 255\n");
    std::vector<u8> file;
    std::string names, why;
    ASSERT_TRUE(mkwad::BuildFromManifest("model tile tile.mesh\nmap level level.map\n", dir.path().string(),
                                         &file, &names, &why))
        << why;
    OnEE([&] {
        StartRenderer();
        LoadedWad wad(file);
        const model* tile = wad.At<model>(Offset(names, "tile"));
        EXPECT_EQ(tile->mFlags, u32(model::kProjectedOpaque));
        ASSERT_EQ(tile->End() - tile->Begin(), 2);
        // Opaque strips come first, so EndOpaque splits the list after the first of two.
        EXPECT_EQ(tile->EndOpaque() - tile->Begin(), 1);
        EXPECT_EQ(tile->Begin()[0].mProgram, mkwad::kProgramIntRgb);
        // Colours are packed with red in the lowest byte and alpha in the highest.
        EXPECT_EQ(tile->Begin()[0].Material()->ColourWord(), 10u | 20u << 8 | 30u << 16 | 128u << 24);
        EXPECT_EQ(tile->Begin()[1].mMaxDistance, 40.0f);
        const TMap* map = wad.At<TMap>(Offset(names, "level"));
        EXPECT_EQ(map->mVisibility, 1u);
        EXPECT_EQ(map->mAmbient.y, 0.25f);
        ASSERT_EQ(map->mRegionCount, 1u);
        const TRegion& g = map->Regions()[0];
        EXPECT_EQ(g.mPlanes[1].x, -1.0f);
        EXPECT_EQ(g.mPlanes[1].w, 50.0f);
        // The region listed itself with visible 0. After loading, the list holds addresses and no
        // longer indices, so the entry leads straight back to the region.
        EXPECT_EQ(g.ListEntry(0), &g);
        ASSERT_EQ(g.mMapModelCount, 1u);
        const TMapModel& mm = g.MapModels()[0];
        // A file cannot know where the program's vtables lie, so the loaded record has to carry
        // the address from the program's own table.
        EXPECT_EQ(mm.mVtbl, gWadPointerTable[kWadPtrMapModelVtbl]);
        // Positions are fixed point with 256 steps to a unit: the 1 and 3 of the place line become
        // 256 and 768.
        EXPECT_EQ(mm.mPosition[0], 256);
        EXPECT_EQ(mm.mPosition[2], 768);
        EXPECT_EQ(mm.mFlags, u32(TMapModel::kReceivesShadows));
        // The placement refers to the model record itself and holds no copy of it.
        EXPECT_EQ(mm.Model(), tile);
        EXPECT_EQ(map->mDirectionalCount, 1u);
        EXPECT_EQ(map->mSpotCount, 1u);
        EXPECT_EQ(map->mOctree & 1, 1u);  // one leaf for a few lights
        const TLuminosityMap* l = FromAddr<TLuminosityMap>(map->mLuminosity);
        EXPECT_EQ(l->mWidth, 2);
        // The map is 2 wide and 1 high, so its values are 0 and 255 in that order.
        EXPECT_EQ(FromAddr<u8>(l->mValues)[1], 255);
        // Offset 0 is the start of the loaded image, so the check covers the map against the whole
        // file.
        EXPECT_TRUE(CheckMapImage(map, wad.At<u8>(0), u32(file.size())));
    });
}

TEST(Mkwad, SceneTextErrorsNameTheirFileAndLine) {
    ps2::testing::TempDir dir("mkwad");
    // The messages carry two places: the line of the manifest, then the file it names with the
    // line inside that file. A strip that is too short is noticed at its end and gives no inner
    // line.
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"material\n", "line 1: t.txt: line 1: the file starts with model"},
        {"model\nmaterial\nv 1 2\n", "line 1: t.txt: line 3: v X Y Z S T R G B"},
        {"model\nmaterial\nv 0 0 0 0 0 1 1 1\nv 0 0 0 0 0 1 1 1\n", "line 1: t.txt: a strip needs three"},
        {"model\nmaterial colour 1 2 3 300\n", "line 1: t.txt: line 2: bad material option colour"},
        {"model\n", "line 1: t.txt: a model needs a material"},
    };
    for (const auto& c : cases) {
        // The manifest stays the same single line; just the file it names is rewritten for each
        // case.
        dir.Write("t.txt", c.text);
        std::vector<u8> file;
        std::string names, why;
        EXPECT_FALSE(mkwad::BuildFromManifest("model m t.txt\n", dir.path().string(), &file, &names, &why))
            << c.text;
        EXPECT_EQ(why.rfind(c.reason, 0), 0u) << c.text << " gave " << why;
    }
    // The same for map text. Region 3 in a visible line could still follow, so that mistake is
    // noticed after the whole text is read and has no inner line. The luminosity map is 2 by 2 and
    // needs four values but gets one.
    const struct {
        const char* text;
        const char* reason;
    } levels[] = {
        {"map\nregion 1 0 0 0\n", "line 1: t.txt: line 2: region needs four planes"},
        {"map\nregion 1 0 0 0 1 0 0 0 1 0 0 0 1 0 0 0\nvisible 3\n",
         "line 1: t.txt: a region lists a missing"},
        {"map\nplace x 0 0 0\n", "line 1: t.txt: line 2: place follows a region"},
        {"map\nluminosity 2 2 0 0 1 1 0\n", "line 1: t.txt: line 2: luminosity values"},
    };
    for (const auto& c : levels) {
        dir.Write("t.txt", c.text);
        std::vector<u8> file;
        std::string names, why;
        EXPECT_FALSE(mkwad::BuildFromManifest("map m t.txt\n", dir.path().string(), &file, &names, &why))
            << c.text;
        EXPECT_EQ(why.rfind(c.reason, 0), 0u) << c.text << " gave " << why;
    }
}

// The manifest's records for strats: skeletons and text fonts from text,
// the level's collision tree (handed to the section) and a strat model's
// (not), model records, and the skin deformer a skinned model names.
TEST(Mkwad, ManifestBuildsSkeletonsFontsTreesAndModelRecords) {
    ps2::testing::TempDir dir("mkwad");
    // Despite the name this is a single triangle.
    const std::string quad = "model\nmaterial\nv 0 0 0 0 0 1 2 3\nv 0 0 1 0 1 1 2 3\nv 1 0 0 1 0 1 2 3\n";
    dir.Write("quad.mesh", quad);
    // The second vertex names bone 1, so this mesh depends on more than one bone and needs a
    // deformer record.
    dir.Write("skinned.mesh",
              "model skin 0 1\nmaterial\nv 0 0 0 0 0 1 2 3\nv 0 1 0 0 1 1 2 3 bone 1\n"
              "v 1 0 0 1 0 1 2 3\n");
    // A bone line gives a name, the parent's index and an offset, with -1 as the root's parent. A
    // key line gives a time and then one X Y Z W quaternion per bone. The last key turns the arm
    // by 90 degrees about Y, since 0.7071 is the sine and cosine of 45.
    dir.Write("two.skel",
              "bone root -1 0 1 0\nbone arm 0 1 0 0\nanim 0 1\nkey 0 0 0 0 1 0 0 0 1\n"
              "anim 1 2\nkey 0 0 0 0 1 0 0 0 1\nkey 2 0 0 0 1 0 0.7071 0 0.7071\n");
    dir.Write("font.txt", std::string("cell 1 1\nglyph A 2\n#\n"));
    for (const bool section : {true, false}) {
        mkwad::Image img;
        std::map<std::string, u32> records;
        std::string names, why;
        // Works on the image before it becomes a file, so the list of places to relocate can be
        // inspected as well as the bytes.
        ASSERT_TRUE(mkwad::AddManifestRecords(img,
                                              std::string(section ? "collision" : "strattree") +
                                                  " t quad.mesh\nmodel q quad.mesh\nwrapper w q t\n",
                                              dir.path().string(), records, &names, &why))
            << why;
        // The section's collision object comes from the level's tree only.
        const bool handed =
            std::find(img.reloc.begin(), img.reloc.end(), mkwad::kRelocCollisionTree) != img.reloc.end();
        EXPECT_EQ(handed, section);
        // The model record: the model, then the tree.
        const u32 w = records.at("w");
        // Both words of the record are pointers. Each must be listed exactly once: unlisted it
        // would stay an offset after loading, and listed twice it would have the base added twice.
        EXPECT_EQ(std::count(img.reloc.begin(), img.reloc.end(), w), 1);
        EXPECT_EQ(std::count(img.reloc.begin(), img.reloc.end(), w + 4), 1);
        u32 words[2];
        std::memcpy(words, &img.bytes[w], 8);
        // Until the image is loaded, a pointer is stored as the offset of its target from the
        // image's start, which is the number the records map holds.
        EXPECT_EQ(words[0], records.at("q"));
        EXPECT_EQ(words[1], records.at("t"));
    }
    {
        mkwad::Image img;
        std::map<std::string, u32> records;
        std::string names, why;
        ASSERT_TRUE(
            mkwad::AddManifestRecords(img, "model s skinned.mesh\nskeleton k two.skel\ntextfont f font.txt\n",
                                      dir.path().string(), records, &names, &why))
            << why;
        // Records that the manifest did not name are made along with the others and take their
        // owner's name with an ending: .skin for the deformer and .texture for the font's picture.
        EXPECT_TRUE(records.count("s.skin"));
        EXPECT_TRUE(records.count("f.texture"));
        EXPECT_NE(names.find("s.skin "), std::string::npos);
        // The template: two bones, no movement bone, an animation table.
        const u32 k = records.at("k");
        i32 t[4];
        std::memcpy(t, &img.bytes[k], sizeof t);
        EXPECT_EQ(t[0], 2);
        EXPECT_EQ(t[3], -1);
        // The animation table is reached through the second word, so that word needs relocating.
        EXPECT_NE(std::find(img.reloc.begin(), img.reloc.end(), k + 4), img.reloc.end());
    }

    // A material's surface goes into the vertex words of its triangles in
    // the tree (the surface in the top half); without one they hold 0.
    for (const u32 surface : {0u, 3u, 0x105u}) {
        // 0x105 does not fit in a byte, so a surface number cut to its low eight bits would be
        // caught.
        dir.Write("floor.mesh", "model\nmaterial surface " + std::to_string(surface) +
                                    "\nv 0 0 0 0 0 1 2 3\nv 0 0 1 0 1 1 2 3\nv 1 0 0 1 0 1 2 3\n");
        mkwad::Image img;
        std::map<std::string, u32> records;
        std::string names, why;
        ASSERT_TRUE(mkwad::AddManifestRecords(img, "strattree t floor.mesh\n", dir.path().string(), records,
                                              &names, &why))
            << why;
        // The one triangle's three vertex words: the third completes it.
        int words = 0;
        // The scan does not know where the tree lies, so it looks at the last word of each 16-byte
        // group in the whole image.
        for (size_t at = 12; at + 4 <= img.bytes.size(); at += 16) {
            u32 w;
            std::memcpy(&w, &img.bytes[at], 4);
            // The low bits pick out words that look like vertex words: 0x80 set without 0x40, or
            // 0x40 set. Of these, the ones counted have the surface in the top half and bits 9 to
            // 15 clear.
            if ((w & 0xC0) == 0x80 || (w & 0x40)) {
                if (w >> 16 == surface && (w & 0xFE00) == 0) ++words;
            }
        }
        // Words outside the tree may happen to match too, so the test asks for at least three.
        EXPECT_GE(words, 3) << "surface " << surface;
    }

    // The file text is written as t.txt for each case, even for the first two, which do not read
    // it. quad.mesh from the start of the test is still there and is used by the second. Among the
    // limits tried are a key quaternion that is not of unit length, an animation of 0 seconds and
    // surface 65536, one more than 16 bits hold.
    const struct {
        const char* manifest;
        const char* file;
        const char* reason;
    } bad[] = {
        {"wrapper w nothing\n", "", "line 1: wrapper NAME MODEL"},
        {"model q quad.mesh\nwrapper w q nothing\n", "", "line 2: unknown record nothing"},
        {"skeleton k t.txt\n", "anim 0 1\n", "line 1: t.txt: a skeleton needs bones"},
        {"skeleton k t.txt\n", "bone a 0 0 0 0\n", "line 1: t.txt: line 1: the first bone is the root"},
        {"skeleton k t.txt\n", "bone a -1 0 0 0\nbone b 5 0 0 0\n", "line 1: t.txt: line 2: the first bone"},
        {"skeleton k t.txt\n", "bone a -1 0 0 0\nanim 0 1\nbone b 0 0 0 0\n",
         "line 1: t.txt: line 3: bones come before"},
        {"skeleton k t.txt\n", "bone a -1 0 0 0\nanim 0 1\nkey 2 0 0 0 1\n",
         "line 1: t.txt: line 3: key times"},
        {"skeleton k t.txt\n", "bone a -1 0 0 0\nanim 0 1\nkey 0 0 0 0\n", "line 1: t.txt: line 3: key TIME"},
        {"skeleton k t.txt\n", "bone a -1 0 0 0\nanim 0 1\nkey 0 0 0 0 2\n",
         "line 1: t.txt: line 3: key TIME"},
        {"skeleton k t.txt\n", "bone a -1 0 0 0\nanim 0 1\n", "line 1: t.txt: animation 0 has no keys"},
        {"skeleton k t.txt\n", "bone a -1 0 0 0\nanim 0 0\n", "line 1: t.txt: line 2: anim NAME SECONDS"},
        {"textfont f t.txt\n", "glyph A 2\n#\n", "line 1: font line 1: glyph before cell"},
        {"textfont f t.txt\n", "cell 2 1\nglyph A 2\n#\n", "line 1: font line 3: a row of 2"},
        {"textfont f t.txt\n", "cell 1 1\nglyph A 2\nx\n", "line 1: font line 3: texels are"},
        {"textfont f t.txt\n", "cell 1 1\nglyph A 2\n#\nglyph A 2\n#\n", "line 1: glyph line"},
        {"textfont f t.txt\n", "cell 1 1\n", "line 1: font line 1: no glyphs"},
        {"strattree t t.txt\n", "model\nmaterial\nv 0 0 0 0 0 1 2 3\n", "line 1: t.txt:"},
        {"strattree t t.txt\n", "model\nmaterial surface 65536\n",
         "line 1: t.txt: line 2: bad material option"},
    };
    for (const auto& c : bad) {
        dir.Write("t.txt", std::string(c.file));
        std::vector<u8> file;
        std::string names, why;
        EXPECT_FALSE(mkwad::BuildFromManifest(c.manifest, dir.path().string(), &file, &names, &why))
            << c.file;
        // Both texts go into the failure message, because many of the cases share the same
        // manifest.
        EXPECT_EQ(why.rfind(c.reason, 0), 0u) << c.manifest << c.file << " gave " << why;
    }
}

// The packer's member arguments: "[FOLDER/]NAME=FILE", with the names the
// game can find (1 to 31 characters) and files that exist.
TEST(GameArchiveMembers, ArgumentsSplitIntoFolderNameAndBytes) {
    ps2::testing::TempDir dir("gamedir");
    dir.Write("a.txt", std::string("abc"));
    const std::string file = (dir / "a.txt").string();
    std::vector<mkwad::GameMember> m;
    std::string error;
    // The folder is the part before the last slash of the name, so it may itself contain slashes.
    // The host path after the equals sign is not part of this split.
    ASSERT_TRUE(mkwad::ReadGameMembers({"cdgame.txt=" + file, "wads/deep/lvl.pss=" + file}, &m, &error))
        << error;
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].folder, "");
    EXPECT_EQ(m[0].name, "cdgame.txt");
    EXPECT_EQ(m[0].bytes, "abc");
    EXPECT_EQ(m[1].folder, "wads/deep");
    EXPECT_EQ(m[1].name, "lvl.pss");

    // These lie on the two sides of the limit, which is tried for the folder and for the name
    // separately. A leading slash is refused too, and not taken as a member without a folder.
    const std::string n31(31, 'n'), n32(32, 'n');
    struct Case {
        std::string arg;
        bool ok;
    } cases[] = {
        {n31 + "=" + file, true},
        {n31 + "/" + n31 + "=" + file, true},
        {n32 + "=" + file, false},
        {n32 + "/x=" + file, false},
        {"/x=" + file, false},
        {"x/=" + file, false},
        {"=" + file, false},
        {"x=", false},
        {"x", false},
        {"x=" + (dir / "none").string(), false},
    };
    for (const Case& c : cases) {
        std::vector<mkwad::GameMember> out;
        // The string is used for every case, so it is cleared to keep an earlier message from
        // showing up. The check below wants a message exactly when the argument is refused.
        error.clear();
        EXPECT_EQ(mkwad::ReadGameMembers({c.arg}, &out, &error), c.ok) << c.arg;
        EXPECT_EQ(error.empty(), c.ok) << c.arg;
    }
}

// The directory's entries are the game's 72-byte records; members start on
// sector boundaries, and the archive ends with a piece the game may read past
// its last member.
TEST(GameArchiveMembers, EntriesAndSectorPlacement) {
    // The packer has its own constants for the game's format. Tying them together here stops the
    // build when one side changes without the other.
    static_assert(mkwad::kDirEntryBytes == sizeof(WadDirEntry));
    static_assert(mkwad::kArchiveSector == kFileSectorSize);
    // The first member fills a sector exactly, so the second follows at 2048 with no gap. The
    // second is one byte long but moves the third on to 4096. The third is empty and still gets an
    // entry and an offset.
    const mkwad::GameArchive a =
        mkwad::BuildGameArchive({{"", "one", std::string(2048, '1')}, {"f", "two", "2"}, {"", "three", ""}});
    // Four bytes come before the entries, which is why the copy below starts at offset 4.
    ASSERT_EQ(a.dir.size(), 4 + 3 * sizeof(WadDirEntry));
    EXPECT_EQ(a.offsets, (std::vector<u32>{0, 2048, 4096}));
    // The empty third member adds nothing, so the tail begins right at its offset.
    EXPECT_EQ(a.wad.size(), 4096u + mkwad::kArchiveTailBytes);
    WadDirEntry e[3];
    std::memcpy(e, a.dir.data() + 4, sizeof e);
    EXPECT_STREQ(e[1].mName, "two");
    EXPECT_STREQ(e[1].mFolder, "f");
    EXPECT_EQ(e[1].mSize, 1u);
    EXPECT_EQ(e[1].mOffset, 2048u);
    EXPECT_EQ(e[2].mSize, 0u);
    EXPECT_EQ(a.wad[2048], '2');
}

// Named materials and variants: the named materials' records draw their
// active copies, every name has a record of the look it was given, and a
// copy of the model has overrides of its own.
TEST(Mkwad, NamedMaterialsAndVariantsGiveTheModelItsOverrides) {
    ps2::testing::TempDir dir("mkwad");
    const std::string strip = "v 0 0 0 0 0 1 2 3\nv 1 0 0 1 0 1 2 3\nv 0 1 0 0 1 1 2 3\n";
    // The first material has no name and must stay outside the overrides, the second is named
    // Skin, and Gold is a look that no strip of the mesh uses.
    dir.Write("m.mesh", "model\nmaterial colour 1 2 3 4\n" + strip +
                            "material name Skin colour 10 20 30 40 self 5 6 7 8 texture tex\n" + strip +
                            "variant Gold colour 200 150 100 128 alpha 2\n");
    std::vector<u8> file;
    std::string names, why;
    // The record called first keeps tex from being the first in the file, so a texture reference
    // that led to the start of the records would fail the comparison below.
    ASSERT_TRUE(mkwad::BuildFromManifest("composition first 8 8\ncomposition tex 64 64\nmodel m m.mesh\n",
                                         dir.path().string(), &file, &names, &why))
        << why;
    OnEE([&] {
        StartRenderer();
        LoadedWad wad(file);
        model* m = wad.At<model>(Offset(names, "m"));
        const TMaterialOverrides* o = m->Overrides();
        ASSERT_NE(o, nullptr);
        // One material can be overridden but two looks are stored, so the counts differ: Skin is
        // both, while Gold is just a look to switch to.
        EXPECT_EQ(o->mOverrideableCount, 1);
        EXPECT_EQ(o->mNameCount, 2);
        EXPECT_STREQ(o->Name(0).c_str(), "Skin");
        EXPECT_STREQ(o->Name(1).c_str(), "Gold");
        EXPECT_EQ(m->Begin()[0].Material()->ColourWord(), 1u | 2u << 8 | 3u << 16 | 4u << 24);
        // The strip draws through the active copy, so changing that copy changes how the model
        // looks while the stored materials keep their values.
        EXPECT_EQ(m->Begin()[1].Material(), o->Active(0));
        EXPECT_EQ(o->Active(0)->ColourWord(), 10u | 20u << 8 | 30u << 16 | 40u << 24);
        EXPECT_EQ(o->Active(0)->SelfIlluminationWord(), 5u | 6u << 8 | 7u << 16 | 8u << 24);
        EXPECT_EQ(o->Active(0)->Texture(), wad.At<TTextureBase>(Offset(names, "tex")));
        EXPECT_EQ(std::memcmp(o->Material(0), o->Active(0), sizeof(material)), 0);
        // Equal in content but separate in memory; if they were the same object, overriding the
        // active one would lose the original look.
        EXPECT_NE(o->Material(0), o->Active(0));
        EXPECT_EQ(o->Material(1)->ColourWord(), 200u | 150u << 8 | 100u << 16 | 128u << 24);
        EXPECT_EQ(o->Material(1)->mAlphaMode, 2);
        // The copy of the model lives in this buffer, so the buffer has to last until
        // DeleteSkinModel has run.
        std::vector<u8> heap(1 << 16);
        auto* mm = TDynamicMemoryManager::Create(heap.data(), u32(heap.size()));
        model* copy = GetSkinModel(mm, m, true);
        ASSERT_NE(copy, nullptr);
        // An address inside the copied block has to be moved along with it. If it still pointed at
        // the original, overriding one model would change the other.
        EXPECT_EQ(copy->Begin()[1].Material(), copy->Overrides()->Active(0));
        EXPECT_EQ(copy->Overrides()->Active(0)->Texture(), o->Active(0)->Texture());  // outside the block
        DeleteSkinModel(copy);
    });
    // The long name has 26 letters and 7 digits, 33 characters against the limit of 31.
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"variant A\nvariant A\n", "line 1: t.txt: the material name A is taken"},
        {"variant ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456\n", "line 1: t.txt: a material name has more than 31"},
        {"variant\n", "line 1: t.txt: line 6: variant NAME"},
        {"variant A lit\n", "line 1: t.txt: line 6: bad variant option lit"},
    };
    for (const auto& c : cases) {
        dir.Write("t.txt", "model\nmaterial name A\n" + strip + c.text);
        EXPECT_FALSE(mkwad::BuildFromManifest("model m t.txt\n", dir.path().string(), &file, &names, &why))
            << c.text;
        EXPECT_EQ(why.rfind(c.reason, 0), 0u) << c.text << " gave " << why;
    }
}

}  // namespace

}  // namespace mkwad_test
