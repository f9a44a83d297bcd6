// Writes the menu's resource streams: records of a 16-byte header {u32 name
// hash, u32 group hash, u8 flags, u8 spare, u16 code, u32 unused} and the
// body the record's type reads, ended by the end record. Names and groups
// are stored as the menu's NameHash values. All integers little-endian.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mkres {

using Bytes = std::vector<uint8_t>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr uint16_t kTexRes = 0x100;
constexpr uint16_t kMultiTex = 0x101;
constexpr uint16_t kFont = 0x104;
constexpr uint16_t kText = 0x105;
constexpr uint16_t kParamSet = 0x106;
constexpr uint16_t kDownload = 0x107;
constexpr uint16_t kSchemeCode = 0x109;
constexpr uint16_t kSeed = 0x10A;
constexpr uint16_t kComment = 0xF001;
constexpr uint16_t kEnd = 0xF002;
constexpr uint32_t kHeaderSize = 16;
constexpr uint32_t kSeedHeaderSize = 14;

// The TGA kinds the menu's map reader takes.
enum class TgaKind { kTrue24, kTrue32, kMapped8, kGrey8 };
bool ParseTgaKind(const std::string& s, TgaKind* kind);
// An uncompressed TGA of w x h pixels given as RGBA words (red lowest), top
// row first; stored bottom row first. Colour-mapped images carry a
// 256-entry palette of the distinct colours (more than 256 fail) and, like
// truecolour ones, the 26-byte TGA 2.0 footer; greyscale images take the
// red channel and have no footer. False with *error when it cannot.
bool Tga(TgaKind kind, uint32_t w, uint32_t h, const std::vector<uint32_t>& rgba, Bytes* out,
         std::string* error);
// Bytes of the TGA at `at` (header fields read, data not), or 0 when the
// header is cut short or the depth is not one the reader takes.
size_t TgaLength(const Bytes& b, size_t at);

// A font: glyph rectangles on a greyscale atlas. Glyph i draws the
// characters whose index entry is i; characters no glyph lists get the
// index G (the glyph count), which names no glyph, and draw nothing.
struct FontGlyph {
    std::vector<uint8_t> codes;          // the characters it draws
    float uLeft, vTop, uRight, vBottom;  // texture coordinates of its corners
    float advance;                       // width in glyph-height units
};
struct FontKern {
    uint8_t first, second;
    float amount;
};
struct FontDesc {
    float baseline = 0;  // the part of a glyph's quad below the pen line
    std::vector<FontGlyph> glyphs;
    std::vector<FontKern> pairs;
    uint32_t width = 0, height = 0;  // the atlas, grey levels in the low byte
    std::vector<uint32_t> atlas;
};

// Compiles a glyph-atlas description into a font. One directive a line,
// '#' starts a comment line:
//   baseline R               the part of the glyph cell below the pen line
//   cell W H                 the size of a drawn glyph's cell in texels
//   glyph CHAR ADVANCE       a drawn glyph (CHAR the character itself, or
//                            its code when longer than one byte); its H rows
//                            of W characters follow: '.' blank, '#' full
//                            ink, '+' half ink
//   kern CHAR CHAR AMOUNT    a kerning pair
//   ttf PATH PIXELS [CHARS]  glyphs rendered from a TrueType or OpenType
//                            file (a relative PATH from baseDir) at PIXELS
//                            per em (WxH: W wide and H high, for a narrower
//                            or wider face), for CHARS (default the printable ASCII
//                            characters, UTF-8 up to U+00FF); its cell
//                            height is the face's line height, it sets the
//                            baseline from the face and adds the face's
//                            kerning pairs between those characters
// Glyphs are packed in rows into an atlas of power-of-two sides (at most
// 256 wide); more than fit fail.
bool CompileFont(const std::string& text, const std::string& baseDir, FontDesc* out, std::string* error);

struct DownloadFile {
    std::string name;  // the card file name (pair "fname<i>")
    uint32_t size = 0;
    Bytes data;  // written only when the data are included
};

class Writer {
public:
    // The group of the records that follow ("" = group hash 0).
    void SetGroup(const std::string& group);
    void Header(uint32_t name, uint32_t group, uint16_t code);
    void Comment(const std::string& text);
    void Text(const std::string& name, const std::string& text);
    void SchemeCode(const std::string& name, const std::string& source);
    void ParamSet(const std::string& name, const Pairs& pairs);
    // The pairs get "fname<i>" for every file after the given ones; with
    // included false the files are named by `id` and only their sizes stored.
    void Download(const std::string& name, Pairs pairs, const std::vector<DownloadFile>& files, bool included,
                  uint32_t id);
    // A map: the s16 mip flag, then the TGA.
    void Map(const std::string& name, int16_t mipFlag, const Bytes& tga);
    // Frames of one map: u16 count, u16 mip flag, then the TGAs.
    void MultiMap(const std::string& name, uint16_t mipFlag, const std::vector<Bytes>& tgas);
    // The "(Font)" header, index table, glyphs, pairs and greyscale map.
    bool Font(const std::string& name, const FontDesc& font, std::string* error);
    // body: the root's class tag, then its record.
    void Seed(const std::string& name, const Bytes& body);
    // The body of the last seed written under that name, or null.
    const Bytes* SeedBody(const std::string& name) const;
    // Any record: header and body as given.
    void Raw(uint32_t name, uint32_t group, uint16_t code, const Bytes& body);
    void End();
    const Bytes& Out() const { return out_; }

private:
    void Put32(uint32_t v);
    void Put(const void* p, size_t n);
    void PutPairs(const Pairs& pairs);
    uint32_t group_ = 0;
    Bytes out_;
    std::map<std::string, Bytes> seeds_;
};

// Scene records: the class tag and the stored form of an object of that
// class with that name (EventHandler, Setting, Element, ElemVec and
// RenderNode with no children or settings, Transform with the identity,
// Texture on the map named by arg,
// and the tag-only GsRegister, BcRegister, Sprt and Box). Empty for a class the tool
// does not know.
Bytes SceneRecord(const std::string& className, const std::string& objectName, const std::string& arg = "");

// A textured, coloured vertex of a fragment (design coordinates).
struct FragmentVertex {
    float x, y, z, s, t, r, g, b;
};
// A Fragment record: its name and a DMA chain drawing the triangles (three
// vertices each) as VU1 command blocks, ending in a RET tag.
Bytes FragmentRecord(const std::string& objectName, const std::vector<FragmentVertex>& vertices);

// A position key of a keyframed transform: zero tangents, no steps.
struct PositionKey {
    float time, x, y, z;
};
// A PRSTransform record: name, duration, before-start and after-end modes,
// the position keys (48 bytes each), no rotation or scale keys.
Bytes PRSTransformRecord(const std::string& objectName, float duration, int8_t beforeMode, int8_t afterMode,
                         const std::vector<PositionKey>& keys);
// A RenderNode record holding the given child records and setting records
// (each with its class tag).
Bytes RenderNodeRecord(const std::string& objectName, const std::vector<Bytes>& children,
                       const std::vector<Bytes>& settings);

// The text description compiled into a stream (end record included).
// Paths after '@' are relative to baseDir. False with *error (line number
// first) on a bad line or an unreadable file.
bool Compile(const std::string& text, const std::string& baseDir, Bytes* out, std::string* error);

// One line per record of a stream. False with *error when a record is cut
// short or has a type whose length the tool cannot tell.
bool List(const Bytes& stream, std::string* listing, std::string* error);

}  // namespace mkres
