// mkwad: writes vandrak's WAD files. The body compressor, the file layout
// (header, compressed image and relocation table, sound data), and a data
// image builder that lays out the records the game loads in place:
// textures, palettes, mip-mapped textures, compositions and texture
// animation instances.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ps2/gs_regs.h"

namespace mkwad {

// ---- the file ----

// Compresses `data` with the WAD body codes: literal runs, byte runs and
// back-references of 2 to 2049 bytes.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& data);

struct WadContents {
    std::vector<uint8_t> image;   // the data image, pointers as offsets
    std::vector<uint32_t> reloc;  // relocation words
    std::vector<uint8_t> sound;   // sound data (may be empty)
    bool streamedAudio = false;   // also set by itself when `stream` holds any
    uint32_t version = 111;
    std::vector<uint8_t> stream;  // streamed audio, read from the disc as it plays (may be empty)
};

// Header, compressed image and relocation table, padding to 2048, sound data
// padded to 2048, streamed audio padded to 2048.
std::vector<uint8_t> Build(const WadContents& contents);

// ---- the data image ----

// Pointer-table words a record's class word is set from at load.
enum TableWord : uint32_t {
    kPaletteClass = 0,
    kTextureClass = 1,
    kTextureMipMappedClass = 2,
    kTextureNone = 3,
    kWhiteTexture = 5,
    kTextureAnimationInstanceClass = 6,
    kTextureCompositionClass = 7,
};
constexpr uint32_t kRelocPointerTable = 0x80000000;

class Image {
public:
    // Appends bytes at the next multiple of `align` (a power of two); returns
    // their offset.
    uint32_t Add(const void* data, size_t n, uint32_t align = 16);
    uint32_t Reserve(size_t n, uint32_t align = 16);
    void Put32(uint32_t at, uint32_t v);
    void Put16(uint32_t at, uint16_t v);
    void Put64(uint32_t at, uint64_t v);
    // The word at `at` holds the offset `target` and is relocated at load.
    void Pointer(uint32_t at, uint32_t target);
    // The word at `at` is set from the pointer table at load.
    void TableWord(uint32_t at, uint32_t index);
    WadContents Contents() const;

    std::vector<uint8_t> bytes;
    std::vector<uint32_t> reloc;
};

// ---- pictures and GS formats ----

// The formats a texture may take: psm::CT32, CT16, T8 and T4.
using Psm = ps2::gs::Psm;

// Pixels as R | G << 8 | B << 16 | A << 24 with the usual 0-255 alpha.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> rgba;
};

struct TextureDesc {
    Psm psm = ps2::gs::psm::CT32;
    Picture picture;
    uint32_t mipLevels = 1;  // 1-7; levels halve the picture
    bool flipped = false;    // stored transposed
};

// VRAM blocks of a w×h image of the mode; 0 when the mode has no table.
uint32_t VramBlocks(uint32_t psm, uint32_t width, uint32_t height);

// Adds a texture (and its palette for PSMT8/PSMT4: the picture's colours,
// at most 256 or 16) with its image packets; returns the record's offset.
// Sizes that are not powers of two from 1 to 1024, images too large for one
// packet, too many colours and other modes are refused: false and a reason.
bool AddTexture(Image& img, const TextureDesc& desc, uint32_t* offset, std::string* error);

struct Layer {
    uint32_t texture = 0;  // record offset
    float u = 0, v = 0, rotationRate = 0;
    uint8_t colour[4] = {0x80, 0x80, 0x80, 0x80};
    uint8_t alphaMode = 0, clamp = 0, uMode = 0, vMode = 0;
    float uFrequency = 0, vFrequency = 0, uOffset = 0, vOffset = 0, rotation = 0;
};
// Alpha modes above 5 are refused.
bool AddComposition(Image& img, uint32_t width, uint32_t height, const std::vector<Layer>& layers,
                    uint32_t* offset, std::string* error);
// An animation instance over the textures (at least one).
bool AddAnimation(Image& img, float startTime, const std::vector<uint32_t>& frames, uint32_t* offset,
                  std::string* error);

// ---- the manifest ----

// Reads a PNG (1 to 1024 pixels a side) into RGBA; false with a reason when
// it cannot.
bool ReadPng(const std::string& path, Picture* out, std::string* error);

// Builds a WAD from a manifest, one record a line ('#' starts a comment):
//   texture NAME CT32|CT16|T8|T4 FILE.png [mip N] [flipped]
//   composition NAME W H LAYER [LAYER ...]   with LAYER =
//     TEXTURE:u:v:rot:r:g:b:a:alpha:clamp:umode:vmode:ufreq:vfreq:uoff:voff:rot0
//   animation NAME START TEXTURE [TEXTURE ...]
//   font NAME FILE.png FILE.glyphs   (fontsheet.h; also names NAME.texture)
//   textfont NAME FILE               a font drawn in text (fontsheet.h; as font)
//   model NAME FILE.mesh    map NAME FILE.level   (text forms: scene.h)
//   collision NAME FILE.mesh   the level's collision tree, of the mesh's
//                              triangles (the section's: one a WAD)
//   strattree NAME FILE.mesh   a collision tree for a strat's model wrapper
//   skeleton NAME FILE.skel    a skeleton template with its animations
//   wrapper NAME MODEL [SKIN|TREE]   a strat's model record
// A model NAME that is skinned also names NAME.skin, its skin deformer.
// PNG and text paths are relative to `folder`. `names` receives "NAME OFFSET" lines.
bool BuildFromManifest(const std::string& manifest, const std::string& folder, std::vector<uint8_t>* wad,
                       std::string* names, std::string* error);
// The same records added to `img`; `records` holds the names known so far
// and receives the new ones.
bool AddManifestRecords(Image& img, const std::string& manifest, const std::string& folder,
                        std::map<std::string, uint32_t>& records, std::string* names, std::string* error);

}  // namespace mkwad
