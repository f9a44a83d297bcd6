// Seed WADs for wad_fuzz, written by mkwad.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "wadfile.h"
#include "colltree.h"
#include "mkwad.h"
#include "scene.h"

namespace {

// Stores the word low byte first, so Put(image, 128, 3) writes the bytes 3, 0, 0, 0. There is no
// bounds check: o + 3 must lie inside the image.
void Put(std::vector<u8>& image, u32 o, u32 v) {
    for (int i = 0; i < 4; ++i) image[o + i] = u8(v >> (8 * i));
}

bool Write(const std::string& path, const std::vector<u8>& bytes) {
    return ps2::fuzz::WriteSeed(path, bytes.data(), bytes.size());
}

}  // namespace

// Takes the output directory as its one argument. Returns 2 on a wrong argument count, 1 when a
// seed could not be built or written, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string dir = argv[1];
    // Pointers and every special relocation word.
    std::vector<u8> image(256);
    // Word i holds i * 8, so the word at offset 20 holds 40. The relocation list below names the
    // offsets of these same sixteen words.
    for (u32 i = 0; i < 16; ++i) Put(image, i * 4, i * 8);
    Put(image, 128, 3);
    std::vector<u32> reloc;
    for (u32 i = 0; i < 16; ++i) reloc.push_back(i * 4);
    const u32 specials[][2] = {
        {kRelocTreeNodes, 128},      {kRelocPointerTable + 1, 132},
        {kRelocCollisionTree, 136},  {kRelocMap, 140},
        {kRelocStratWad, 144},       {kRelocSoundBank, 148},
        {kRelocSkip115, 0},          {kRelocSkip118, 7},
        {kRelocStratHeapSize, 4096},
    };
    for (const auto& s : specials) reloc.insert(reloc.end(), {s[0], s[1]});
    bool ok = Write(dir + "/specials.wad", mkwad::Build({image, reloc, {}, false, kWadVersion, {}}));
    // Runs, repeats and literals in an image larger than one piece, with sound data.
    std::vector<u8> big(70000);
    // Zero runs of 100 bytes start every 700 bytes. Between them the values repeat with a period
    // of 251: byte 100 is 3100 % 251 = 88.
    for (size_t i = 0; i < big.size(); ++i) big[i] = u8((i / 100) % 7 == 0 ? 0 : (i * 31) % 251);
    // The first two words and the last whole word of the 70000 bytes.
    std::vector<u32> few = {0, 4, 69996};
    // The call stands left of && so that this seed is still written when an earlier one failed.
    // The later steps follow the same order.
    ok = Write(dir + "/pieces.wad",
               mkwad::Build({big, few, std::vector<u8>(3000, 9), true, kWadVersion, {}})) &&
         ok;
    ok = Write(dir + "/empty.wad", mkwad::Build({{}, {}, {}, false, kWadVersion, {}})) && ok;
    // A collision tree of a few inner nodes and leaves.
    mkwad::Image trees;
    std::vector<mkwad::CollTriangle> tris;
    for (u32 i = 0; i < 40; ++i) {
        mkwad::CollTriangle t;
        // Coordinates are whole numbers from -11 to 11: for i = 3, v = 1, a = 2 the sum is 34, 34
        // % 23 is 11, and the result is 0.
        for (u32 v = 0; v < 3; ++v)
            for (u32 a = 0; a < 3; ++a) t.v[v][a] = float((i * 7 + v * 3 + a * 5) % 23) - 11.0f;
        t.edges = i & 0x3F;
        // 257 is 0x101, so both bytes of the surface equal i.
        t.surface = u16(i * 257);
        t.anticlockwise = i & 1;
        tris.push_back(t);
    }
    uint32_t tree = 0;
    std::string error;
    mkwad::CollTreeOptions options;
    options.leafTriangles = 4;
    ok = mkwad::AddCollisionTree(trees, tris, options, &tree, &error) && ok;
    mkwad::WadContents c = trees.Contents();
    c.version = kWadVersion;
    ok = Write(dir + "/colltree.wad", mkwad::Build(c)) && ok;
    // A map of two regions with map models, every kind of light (enough point
    // lights for an octree node) and a luminosity grid.
    mkwad::Image scene;
    mkwad::MeshModel tile;
    tile.integer = true;
    tile.materials.resize(2);
    tile.materials[1].transparent = tile.materials[1].projected = true;
    for (auto& m : tile.materials) m.strips = {{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}}};
    mkwad::ModelOffsets model;
    std::string why;
    // The model goes in before the map is described, because the regions below refer to it by the
    // offset returned here.
    ok = mkwad::AddModel(scene, tile, &model, &why) && ok;
    mkwad::MapDesc map;
    map.regions.resize(2);
    map.regions[0].visible = {0, 1};
    map.regions[0].neighbours = 1;
    map.regions[1].visible = {1};
    map.regions[0].models = {{model.model, 1, 2, 3, true}, {model.model, -1, 0, 0}};
    map.directional = {{{0, 1, 0}, {1, 1, 1}}};
    for (int i = 0; i < 6; ++i) map.points.push_back({{float(i), 0, 0}, {1, 0, 0}, 1, 4});
    map.spots = {{{0, 5, 0}, {0, -1, 0}, {1, 1, 1}, 1, 10, 0.9f, 0.5f}};
    map.luminosity = {2, 2, {1, 2, 3, 4}, 0, 0, 10, 10};
    u32 at = 0;
    ok = mkwad::AddMap(scene, map, &at, &why) && ok;
    mkwad::WadContents sc = scene.Contents();
    sc.version = kWadVersion;
    ok = Write(dir + "/map.wad", mkwad::Build(sc)) && ok;
    return ok ? 0 : 1;
}
