// Seed inputs for texture_fuzz: data images of texture records written by
// mkwad's image builder, each as its image size, the image and its
// relocation table.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "mkwad.h"

namespace {

// Steps the colour along the diagonals, so a picture has at most `colours` distinct values;
// `colours` must not be 0, as it divides. From step 5 the product outgrows 24 bits (6 * 0x3F1F5F =
// 0x17ABC3A), but the OR with 0xFF000000 absorbs the carry, so the top byte stays 0xFF and the
// rest becomes 0x7ABC3A.
mkwad::Picture Checker(uint32_t w, uint32_t h, uint32_t colours) {
    mkwad::Picture p;
    p.width = w;
    p.height = h;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) p.rgba.push_back(0xFF000000u | ((x + y) % colours) * 0x3F1F5Fu);
    return p;
}

// No count precedes the relocation words: the target takes whatever is left after the image, four
// bytes to a word.
bool Write(const std::string& path, const mkwad::Image& img) {
    const mkwad::WadContents c = img.Contents();
    std::vector<uint8_t> out(4);
    const uint32_t n = uint32_t(c.image.size());
    std::memcpy(out.data(), &n, 4);
    out.insert(out.end(), c.image.begin(), c.image.end());
    for (uint32_t w : c.reloc)
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
    return ps2::fuzz::WriteSeed(path, out.data(), out.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    std::string why;
    bool ok = true;
    // One texture of each mode, one mip-mapped and flipped.
    const struct {
        mkwad::Psm psm;
        uint32_t w, h, colours, mips;
        bool flipped;
    } cases[] = {{ps2::gs::psm::CT32, 16, 8, 5, 1, false},
                 {ps2::gs::psm::CT16, 8, 8, 3, 1, true},
                 {ps2::gs::psm::T8, 32, 32, 7, 3, false},
                 {ps2::gs::psm::T4, 16, 16, 4, 1, false}};
    std::vector<uint32_t> textures;
    mkwad::Image all;
    for (const auto& c : cases) {
        mkwad::Image one;
        mkwad::TextureDesc d;
        d.psm = c.psm;
        d.picture = Checker(c.w, c.h, c.colours);
        d.mipLevels = c.mips;
        d.flipped = c.flipped;
        uint32_t at = 0;
        // The call stands left of && so that it runs even after an earlier failure; the flag keeps
        // that failure for the exit code.
        ok = mkwad::AddTexture(one, d, &at, &why) && ok;
        ok = Write(dir + "/texture" + std::to_string(textures.size()), one) && ok;
        // An offset holds only within its own image, so the texture is added again to the shared
        // one, and this second offset is the one kept for the layers and frames below.
        ok = mkwad::AddTexture(all, d, &at, &why) && ok;
        textures.push_back(at);
    }
    // Compositions of two layers (every coordinate mode) and a flip-book
    // over the textures.
    std::vector<mkwad::Layer> layers(2);
    layers[0].texture = textures[0];
    layers[0].u = 0.5f;
    layers[0].rotationRate = 1.0f;
    layers[1].texture = textures[2];
    layers[1].uMode = 1;
    layers[1].vMode = 2;
    layers[1].alphaMode = 2;
    layers[1].uFrequency = layers[1].vFrequency = 3.0f;
    uint32_t at = 0;
    ok = mkwad::AddComposition(all, 64, 64, layers, &at, &why) && ok;
    ok = mkwad::AddAnimation(all, 0.5f, textures, &at, &why) && ok;
    ok = Write(dir + "/records", all) && ok;
    return ok ? 0 : 1;
}
