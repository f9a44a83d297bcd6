/*
 * Compiles a text description into a stream of binary records, and lists the records of such a
 * stream. Compile splits each line into tokens and hands them to CompileLine, which reads any
 * files named there and has a Writer append one record. The Writer carries state from line to
 * line: the current group, and the bodies of earlier seeds, so a group or a seed must come before
 * the lines that rely on it. The record header holds no body length, so List works each length out
 * from the body itself. A change to what a Writer method puts out therefore needs the same change
 * in BodyLength or TgaLength.
 */
#include "mkres.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <memory>

#include "mkwad.h"
#include "util.h"
#include "vupacket.h"

namespace mkres {

namespace {

uint32_t Hash(const std::string& s) { return NameHash(s.c_str()); }

// Does no bounds check: the caller must have made sure that four bytes are there.
uint32_t Get32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

}  // namespace

// Holds for the named records written from now on. Comment and end records carry group 0, and Raw
// takes its own.
void Writer::SetGroup(const std::string& group) { group_ = group.empty() ? 0 : Hash(group); }

void Writer::Put(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
}

// Written byte by byte, lowest first, so the stream does not depend on the host's byte order;
// Get32 is the inverse.
void Writer::Put32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    Put(b, 4);
}

// Puts 16 bytes: name, group, two zero bytes, the code at offset 10, and a zero word. List reads
// the code from that offset.
void Writer::Header(uint32_t name, uint32_t group, uint16_t code) {
    Put32(name);
    Put32(group);
    uint8_t mid[4] = {0, 0, uint8_t(code), uint8_t(code >> 8)};
    Put(mid, 4);
    Put32(0);
}

// The terminating NUL is the only mark of where this body ends, so the text is cut at its first
// NUL; anything after it would be read as the next header.
void Writer::Comment(const std::string& text) {
    Header(0, 0, kComment);
    Put(text.c_str(), strlen(text.c_str()) + 1);
}

// The body is a 32-bit byte count and then the text, with no NUL after it.
void Writer::Text(const std::string& name, const std::string& text) {
    Header(Hash(name), group_, kText);
    Put32(uint32_t(text.size()));
    Put(text.data(), text.size());
}

void Writer::SchemeCode(const std::string& name, const std::string& source) {
    Header(Hash(name), group_, kSchemeCode);
    Put32(uint32_t(source.size()));
    Put(source.data(), source.size());
}

// No length is stored for the picture. A reader has to derive it from the TGA header, as TgaLength
// does, so the bytes must have the layout that Tga makes.
void Writer::Map(const std::string& name, int16_t mipFlag, const Bytes& tga) {
    Header(Hash(name), group_, kTexRes);
    const uint8_t flag[2] = {uint8_t(mipFlag), uint8_t(uint16_t(mipFlag) >> 8)};
    Put(flag, 2);
    Put(tga.data(), tga.size());
}

void Writer::MultiMap(const std::string& name, uint16_t mipFlag, const std::vector<Bytes>& tgas) {
    Header(Hash(name), group_, kMultiTex);
    // The count of frames takes 16 bits, then the mip flag takes 16 more; the TGAs follow back to
    // back.
    const uint8_t head[4] = {uint8_t(tgas.size()), uint8_t(tgas.size() >> 8), uint8_t(mipFlag),
                             uint8_t(mipFlag >> 8)};
    Put(head, 4);
    for (const Bytes& t : tgas) Put(t.data(), t.size());
}

bool ParseTgaKind(const std::string& s, TgaKind* kind) {
    static const std::pair<const char*, TgaKind> kNames[] = {{"rgb24", TgaKind::kTrue24},
                                                             {"rgba32", TgaKind::kTrue32},
                                                             {"indexed8", TgaKind::kMapped8},
                                                             {"grey8", TgaKind::kGrey8}};
    for (const auto& [name, k] : kNames)
        if (s == name) {
            *kind = k;
            return true;
        }
    return false;
}

// Pixels come packed with red in the lowest byte, then green, blue and alpha, top row first. The
// four kinds differ in depth, palette and footer, and TgaLength has to count the same parts.
bool Tga(TgaKind kind, uint32_t w, uint32_t h, const std::vector<uint32_t>& rgba, Bytes* out,
         std::string* error) {
    if (w == 0 || h == 0 || w > 0x7FFF || h > 0x7FFF || rgba.size() != size_t(w) * h) {
        *error = "bad picture size";
        return false;
    }
    // Both kinds have 8 bits a pixel; the colour map is what tells them apart later.
    const bool mapped = kind == TgaKind::kMapped8, grey = kind == TgaKind::kGrey8;
    const uint8_t depth = kind == TgaKind::kTrue24 ? 24 : kind == TgaKind::kTrue32 ? 32 : 8;
    std::vector<uint32_t> palette;
    std::vector<uint8_t> index;
    if (mapped) {
        index.reserve(rgba.size());
        for (uint32_t p : rgba) {
            // Alpha is masked off, so pixels that differ only in alpha share one palette entry.
            const uint32_t rgb = p & 0xFFFFFF;
            // The palette keeps the order in which colours first appear. Pixels 5, 9, 5 give the
            // palette {5, 9} and the indices 0, 1, 0.
            size_t i = 0;
            while (i < palette.size() && palette[i] != rgb) ++i;
            if (i == palette.size()) {
                // Checked before adding, so that an index still fits its byte.
                if (palette.size() == 256) {
                    *error = "more than 256 colours for a colour-mapped map";
                    return false;
                }
                palette.push_back(rgb);
            }
            index.push_back(uint8_t(i));
        }
    }
    Bytes& b = *out;
    b.assign(18, 0);
    b[1] = mapped ? 1 : 0;
    // TGA's image types: 1 is colour-mapped, 2 true colour, 3 greyscale, all uncompressed.
    b[2] = mapped ? 1 : grey ? 3 : 2;
    if (mapped) {
        b[5] = 0;  // colour-map length 256, 24-bit entries
        b[6] = 1;
        b[7] = 24;
    }
    b[12] = uint8_t(w);
    b[13] = uint8_t(w >> 8);
    b[14] = uint8_t(h);
    b[15] = uint8_t(h >> 8);
    b[16] = depth;
    // The low bits count the alpha bits. The origin bit stays clear, which in TGA means that the
    // bottom row comes first.
    b[17] = kind == TgaKind::kTrue32 ? 8 : 0;
    if (mapped) {
        // Padded with black to the full 256 entries, so the colour map takes 768 bytes however few
        // colours are used. TgaLength counts on that.
        palette.resize(256, 0);
        for (uint32_t c : palette) {
            // Entries are stored blue, green, red, as TGA has them.
            const uint8_t e[3] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
            b.insert(b.end(), e, e + 3);
        }
    }
    // Runs from the bottom row up to match the header's origin. The test comes before the
    // decrement, so the unsigned y stops after row 0 instead of wrapping.
    for (uint32_t y = h; y-- > 0;)
        for (uint32_t x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            const uint32_t p = rgba[i];
            if (mapped) {
                b.push_back(index[i]);
            } else if (grey) {
                // Takes the lowest byte, the red channel, as the grey level; the other channels
                // are not mixed in.
                b.push_back(uint8_t(p));
            } else {
                const uint8_t px[4] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)};
                // Copies three bytes for 24 bits and leaves alpha out, or all four for 32.
                b.insert(b.end(), px, px + depth / 8);
            }
        }
    // The TGA 2 footer: two zero offsets of 4 bytes each, then the 17 signature characters and
    // their NUL, 26 bytes in all. Grey maps go without it.
    if (!grey) {
        static const char kSignature[] = "TRUEVISION-XFILE.";
        b.insert(b.end(), 8, 0);
        b.insert(b.end(), kSignature, kSignature + sizeof kSignature);
    }
    return true;
}

// Works out how long the TGA at `at` should be from its header alone, and gives 0 when the header
// is incomplete or the depth is not one Tga writes. It does not check that the bytes are present;
// BodyLength does that with the result.
size_t TgaLength(const Bytes& b, size_t at) {
    if (b.size() < at + 18) return 0;
    const uint8_t* h = &b[at];
    const size_t w = size_t(h[12] | h[13] << 8), ht = size_t(h[14] | h[15] << 8);
    const uint8_t depth = h[16];
    if (depth != 8 && depth != 24 && depth != 32) return 0;
    // With 8 bits a pixel, only the colour-map type in byte 1 tells grey from indexed.
    const bool grey = depth == 8 && h[1] == 0;
    // For 64 x 32 pixels, rgba32 takes 18 + 8192 + 26 = 8236 bytes, indexed8 takes 18 + 768 + 2048
    // + 26 = 2860, and grey8 takes 18 + 2048 = 2066.
    return 18 + h[0] + (depth == 8 && !grey ? 768 : 0) + w * ht * (depth / 8) + (grey ? 0 : 26);
}

// The pairs are gathered in a block first because their total length goes before them. One pair
// a=bc becomes count 1, length 5, and the bytes a, NUL, b, c, NUL.
void Writer::PutPairs(const Pairs& pairs) {
    Bytes block;
    for (const auto& [k, v] : pairs) {
        block.insert(block.end(), k.begin(), k.end());
        block.push_back(0);
        block.insert(block.end(), v.begin(), v.end());
        block.push_back(0);
    }
    Put32(uint32_t(pairs.size()));
    Put32(uint32_t(block.size()));
    Put(block.data(), block.size());
}

void Writer::ParamSet(const std::string& name, const Pairs& pairs) {
    Header(Hash(name), group_, kParamSet);
    PutPairs(pairs);
}

void Writer::Download(const std::string& name, Pairs pairs, const std::vector<DownloadFile>& files,
                      bool included, uint32_t id) {
    Header(Hash(name), group_, kDownload);
    // The file names travel as extra parameters fname0, fname1 and so on, after the given pairs
    // and in the order of the files below. `pairs` is a copy, so the caller's list keeps its
    // contents.
    for (size_t i = 0; i < files.size(); ++i) pairs.emplace_back("fname" + std::to_string(i), files[i].name);
    PutPairs(pairs);
    Put32(uint32_t(files.size()));
    Put32(included ? 1 : 0);
    // The id is there only when the files are not included, so the list of files starts 8 or 12
    // bytes after the pairs.
    if (!included) Put32(id);
    for (const DownloadFile& f : files) {
        // An included file is its size followed by its contents; otherwise the size stands alone.
        Put32(included ? uint32_t(f.data.size()) : f.size);
        if (included) Put(f.data.data(), f.data.size());
    }
}

bool Writer::Font(const std::string& name, const FontDesc& font, std::string* error) {
    const uint32_t count = uint32_t(font.glyphs.size());
    // A character's index is one byte and the value `count` means no glyph, so 255 glyphs is the
    // most that leaves room for it.
    if (count > 255) {
        *error = "more than 255 glyphs";
        return false;
    }
    Bytes tga;
    // Made before the header is put out, so that a bad atlas leaves no half-written record in the
    // stream.
    if (!Tga(TgaKind::kGrey8, font.width, font.height, font.atlas, &tga, error)) return false;
    Header(Hash(name), group_, kFont);
    // The magic, six zero bytes, the two counts and the baseline make up 24 bytes. BodyLength
    // finds the glyph count at offset 12 and the pair count at 16.
    Put("(Font)", 6);
    const uint8_t unused[6] = {};
    Put(unused, sizeof unused);
    Put32(count);
    Put32(uint32_t(font.pairs.size()));
    auto putFloat = [this](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        Put32(u);
    };
    putFloat(font.baseline);
    uint8_t index[256];
    // Each of the 256 characters starts as having no glyph: with 95 glyphs the entry is 95, one
    // past the last.
    std::fill(std::begin(index), std::end(index), uint8_t(count));
    // If two glyphs claim one character, the later one wins here. CompileFont has already removed
    // such duplicates in favour of the first.
    for (uint32_t i = 0; i < count; ++i)
        for (uint8_t c : font.glyphs[i].codes) index[c] = uint8_t(i);
    Put(index, sizeof index);
    // Five floats, 20 bytes a glyph; the kerning entries below take 8 bytes each. BodyLength uses
    // both sizes.
    for (const FontGlyph& g : font.glyphs)
        for (float f : {g.uLeft, g.vTop, g.uRight, g.vBottom, g.advance}) putFloat(f);
    for (const FontKern& k : font.pairs) {
        const uint8_t head[4] = {k.first, k.second, 0, 0};
        Put(head, 4);
        putFloat(k.amount);
    }
    Put(tga.data(), tga.size());
    return true;
}

// The size stands at offset 10, after the magic and one word. The body is also kept under its name
// so that a later node line can embed it; a second seed of the same name replaces it there.
void Writer::Seed(const std::string& name, const Bytes& body) {
    Header(Hash(name), group_, kSeed);
    Put("(Seed)", 6);
    Put32(0);  // not interpreted
    Put32(uint32_t(body.size()));
    Put(body.data(), body.size());
    seeds_[name] = body;
}

// Null when no such seed has been written. The pointer leads into the Writer's own copy, so take a
// copy before writing another seed.
const Bytes* Writer::SeedBody(const std::string& name) const {
    auto it = seeds_.find(name);
    return it == seeds_.end() ? nullptr : &it->second;
}

// Takes the hashes and the code as they are and writes no length, so the body must show its own
// end to a reader.
void Writer::Raw(uint32_t name, uint32_t group, uint16_t code, const Bytes& body) {
    Header(name, group, code);
    Put(body.data(), body.size());
}

void Writer::End() { Header(0, 0, kEnd); }

namespace {

void Put32To(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Copies the bit pattern, since a plain conversion to uint32_t would round the value to a whole
// number.
void PutFloatTo(Bytes& b, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    Put32To(b, u);
}

// The class tag and the object's name: at most 23 characters and the NUL.
Bytes NamedRecord(const std::string& className, const std::string& objectName) {
    Bytes b;
    Put32To(b, Hash(className));
    // Longer names are cut without an error, so two names that agree in their first 23 characters
    // come out the same.
    std::string n = objectName.substr(0, 23);
    b.insert(b.end(), n.begin(), n.end());
    b.push_back(0);
    return b;
}

}  // namespace

// Builds the smallest record of a class: no children, identity matrix and so on. `arg` matters
// only to Texture. An empty result means the class is not handled here, and CompileLine turns that
// into an error; PRSTransform and Fragment are among those, having functions of their own.
Bytes SceneRecord(const std::string& className, const std::string& objectName, const std::string& arg) {
    if (className == "EventHandler" || className == "Setting" || className == "Element") {
        return NamedRecord(className, objectName);
    }
    if (className == "ElemVec") {
        Bytes b = NamedRecord(className, objectName);
        Put32To(b, 0);  // no children
        return b;
    }
    if (className == "RenderNode") return RenderNodeRecord(objectName, {}, {});
    if (className == "Transform") {
        // The identity as its local matrix.
        Bytes b = NamedRecord(className, objectName);
        // Elements 0, 5, 10 and 15 are the diagonal of the 4 x 4 matrix.
        for (int i = 0; i < 16; ++i) PutFloatTo(b, i % 5 == 0 ? 1.0f : 0.0f);
        return b;
    }
    if (className == "Texture") {
        // The map's name hash.
        Bytes b = NamedRecord(className, objectName);
        Put32To(b, Hash(arg));
        return b;
    }
    // Their records are the class tag alone.
    if (className == "GsRegister" || className == "BcRegister" || className == "Sprt" || className == "Box") {
        Bytes b;
        Put32To(b, Hash(className));
        return b;
    }
    return {};
}

Bytes PRSTransformRecord(const std::string& objectName, float duration, int8_t beforeMode, int8_t afterMode,
                         const std::vector<PositionKey>& keys) {
    Bytes b = NamedRecord("PRSTransform", objectName);
    PutFloatTo(b, duration);
    b.push_back(uint8_t(beforeMode));
    b.push_back(uint8_t(afterMode));
    // Two zero bytes bring the two modes up to a full 32-bit word.
    b.push_back(0);
    b.push_back(0);
    Put32To(b, uint32_t(keys.size()));
    for (const PositionKey& k : keys) {
        // value, time, in tangent and step, out tangent and step
        for (float f : {k.x, k.y, k.z, k.time}) PutFloatTo(b, f);
        // Tangents and steps are all zero, which makes a key 16 + 32 = 48 bytes.
        for (int i = 0; i < 8; ++i) Put32To(b, 0);
    }
    Put32To(b, 0);  // rotation keys
    Put32To(b, 0);  // scale keys
    return b;
}

// Each list is a count followed by its records back to back, children before settings. The records
// have no length between them, so each must be complete and of a class whose size the reader can
// tell.
Bytes RenderNodeRecord(const std::string& objectName, const std::vector<Bytes>& children,
                       const std::vector<Bytes>& settings) {
    Bytes b = NamedRecord("RenderNode", objectName);
    for (const std::vector<Bytes>* list : {&children, &settings}) {
        Put32To(b, uint32_t(list->size()));
        for (const Bytes& r : *list) b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

Bytes FragmentRecord(const std::string& objectName, const std::vector<FragmentVertex>& vertices) {
    // Vertices beyond the last whole triangle are left out; the fragment directive refuses such a
    // count beforehand.
    const size_t triangles = vertices.size() / 3;
    VuPacket p(uint32_t(16 + triangles * 8 * 2));
    p.BeginFragment();
    for (size_t t = 0; t < triangles; ++t) {
        // Each triangle loads its three vertices into slots 0 to 2 again and draws from them, so
        // the draw must come before the next triangle's loads.
        for (int v = 0; v < 3; ++v) {
            const FragmentVertex& fv = vertices[3 * t + size_t(v)];
            const float pos[3] = {fv.x, fv.y, fv.z}, rgb[3] = {fv.r, fv.g, fv.b}, st[2] = {fv.s, fv.t};
            p.LoadVertexST(pos, rgb, st, v);
        }
        p.DrawTexturedTriangle(0, 1, 2);
    }
    p.End(ps2::dma::kRet, true);
    Bytes b = NamedRecord("Fragment", objectName);
    // Used() counts units of 16 bytes. It is read after End, so that whatever End adds is
    // included.
    const uint32_t bytes = p.Used() * 16;
    Put32To(b, bytes);
    const auto* data = reinterpret_cast<const uint8_t*>(p.Buffer());
    b.insert(b.end(), data, data + bytes);
    return b;
}

// ---- the text description -----------------------------------------------------
//
// One directive per line; '#' starts a comment line. Tokens are separated by
// blanks; a double-quoted part of a token may hold blanks and the escapes
// \n \t \" \\. A value "@path" is the contents of that file.
//
//   group NAME                       group of the records that follow
//   comment TEXT                     a comment record
//   text NAME VALUE                  Text
//   scheme NAME VALUE                SchemeCode (usually @file.scm)
//   params NAME KEY=VALUE...         ParamSet
//   download NAME included KEY=VALUE... file=CARDNAME:VALUE...
//   download NAME id=N KEY=VALUE... file=CARDNAME:SIZE...
//   seed NAME CLASS OBJECTNAME       Seed of one scene object
//   fragment NAME OBJECTNAME V...    Seed of a Fragment of textured triangles;
//                                    each V is x,y,z,s,t,r,g,b, three a triangle
//   node NAME OBJECTNAME ITEM...     Seed of a RenderNode; each ITEM is
//                                    child=X or setting=X with X a scene
//                                    record CLASS:OBJECTNAME[:ARG] (as seed)
//                                    or @SEED, the root of an earlier seed
//   font NAME VALUE                  Font from a glyph-atlas description
//                                    (usually @file.font; see CompileFont)
//   map NAME KIND @FILE.png [mip K]  TexRes from a PNG, stored as a TGA of
//                                    KIND rgb24, rgba32, indexed8 or grey8
//   multimap NAME KIND K @A.png ...  MultiTex: frames of one kind, mip flag K
//
// The end record follows the last directive.

namespace {

// Splits at blanks outside quotes. A quoted part may begin in the middle of a token, so KEY="a b"
// is the single token KEY=a b. The quotes themselves are dropped, and later code cannot tell that
// they were there.
bool Tokenize(const std::string& line, std::vector<std::string>* out, std::string* error) {
    out->clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        if (i >= line.size()) break;
        std::string tok;
        bool any = false;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            if (line[i] != '"') {
                // Outside quotes a backslash is an ordinary character.
                tok += line[i++];
                any = true;
                continue;
            }
            ++i;
            // An opening quote counts as content, so "" gives an empty token rather than none.
            any = true;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < line.size()) {
                    char e = line[i++];
                    // Any character other than n or t stands for itself after a backslash, which
                    // covers \" and \\.
                    tok += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                } else {
                    tok += c;
                }
            }
            if (!closed) {
                *error = "unterminated quote";
                return false;
            }
        }
        if (any) out->push_back(tok);
    }
    return true;
}

bool ReadFile(const std::string& path, Bytes* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// A value: "@path" reads the file.
bool Value(const std::string& tok, const std::string& baseDir, Bytes* out, std::string* error) {
    // Quoting does not protect a leading '@', as Tokenize has already removed the quotes. Relative
    // paths start at baseDir and absolute ones stay as they are.
    if (!tok.empty() && tok[0] == '@') {
        std::string path = tok.substr(1);
        if (!path.empty() && path[0] != '/' && !baseDir.empty()) path = baseDir + "/" + path;
        if (!ReadFile(path, out)) {
            *error = "cannot read " + path;
            return false;
        }
        return true;
    }
    out->assign(tok.begin(), tok.end());
    return true;
}

// Base 0 takes decimal, 0x hexadecimal and octal with a leading 0, so 010 is 8. The whole token
// must be a number that fits 32 bits; on failure *v is left alone.
bool ParseNumber(const std::string& s, uint32_t* v) {
    if (s.empty()) return false;
    char* end = nullptr;
    unsigned long long n = strtoull(s.c_str(), &end, 0);
    if (*end || n > 0xFFFFFFFFull) return false;
    *v = uint32_t(n);
    return true;
}

// Writes one record for one line, or none for group. t[0] must exist, which Compile ensures by
// skipping blank lines. Arguments are checked before the Writer is called, so a refused line adds
// nothing to the stream.
bool CompileLine(Writer& w, const std::vector<std::string>& t, const std::string& baseDir,
                 std::string* error) {
    const std::string& d = t[0];
    // n counts the directive itself, so need(3) asks for two arguments.
    auto need = [&](size_t n) {
        if (t.size() >= n) return true;
        *error = d + ": missing arguments";
        return false;
    };
    Bytes v;
    if (d == "group") {
        if (!need(2)) return false;
        w.SetGroup(t[1]);
    } else if (d == "comment") {
        if (!need(2)) return false;
        // Only one token is taken, so a text with blanks needs quotes.
        if (!Value(t[1], baseDir, &v, error)) return false;
        w.Comment(std::string(v.begin(), v.end()));
    } else if (d == "text" || d == "scheme") {
        if (!need(3)) return false;
        if (!Value(t[2], baseDir, &v, error)) return false;
        std::string s(v.begin(), v.end());
        if (d == "text")
            w.Text(t[1], s);
        else
            w.SchemeCode(t[1], s);
    } else if (d == "params") {
        if (!need(2)) return false;
        Pairs pairs;
        for (size_t i = 2; i < t.size(); ++i) {
            // Splits at the first '=', so the value may hold more of them.
            size_t eq = t[i].find('=');
            if (eq == std::string::npos) {
                *error = "params: expected KEY=VALUE, got " + t[i];
                return false;
            }
            if (!Value(t[i].substr(eq + 1), baseDir, &v, error)) return false;
            pairs.emplace_back(t[i].substr(0, eq), std::string(v.begin(), v.end()));
        }
        w.ParamSet(t[1], pairs);
    } else if (d == "download") {
        if (!need(3)) return false;
        bool included = t[2] == "included";
        uint32_t id = 0;
        if (!included && (t[2].compare(0, 3, "id=") != 0 || !ParseNumber(t[2].substr(3), &id))) {
            *error = "download: expected included or id=N";
            return false;
        }
        Pairs pairs;
        std::vector<DownloadFile> files;
        for (size_t i = 3; i < t.size(); ++i) {
            size_t eq = t[i].find('=');
            if (eq == std::string::npos) {
                *error = "download: expected KEY=VALUE, got " + t[i];
                return false;
            }
            std::string key = t[i].substr(0, eq), val = t[i].substr(eq + 1);
            // `file` is reserved for the files; every other key is a parameter. The two may be
            // mixed, and each kind keeps its order.
            if (key != "file") {
                if (!Value(val, baseDir, &v, error)) return false;
                pairs.emplace_back(key, std::string(v.begin(), v.end()));
                continue;
            }
            // The first colon ends the card name, so a VALUE may contain colons but the name
            // cannot.
            size_t colon = val.find(':');
            if (colon == std::string::npos) {
                *error = "download: expected file=CARDNAME:" + std::string(included ? "VALUE" : "SIZE");
                return false;
            }
            DownloadFile f;
            f.name = val.substr(0, colon);
            if (included) {
                if (!Value(val.substr(colon + 1), baseDir, &f.data, error)) return false;
                f.size = uint32_t(f.data.size());
            } else if (!ParseNumber(val.substr(colon + 1), &f.size)) {
                *error = "download: bad file size in " + val;
                return false;
            }
            files.push_back(std::move(f));
        }
        w.Download(t[1], pairs, files, included, id);
    } else if (d == "map" || d == "multimap") {
        if (!need(d == "map" ? 4 : 5)) return false;
        TgaKind kind;
        if (!ParseTgaKind(t[2], &kind)) {
            *error = d + ": unknown kind " + t[2];
            return false;
        }
        uint32_t mip = 0;
        size_t first = 3;
        // first++ runs only for multimap, whose flag stands at t[3] and whose pictures start at
        // t[4]. A map has its one picture at t[3].
        if (d == "multimap" && !ParseNumber(t[first++], &mip)) {
            *error = "multimap: bad mip flag";
            return false;
        }
        if (d == "map" && t.size() >= 6 && t[4] == "mip" && !ParseNumber(t[5], &mip)) {
            *error = "map: bad mip flag";
            return false;
        }
        std::vector<Bytes> tgas;
        for (size_t i = first; i < (d == "map" ? first + 1 : t.size()); ++i) {
            // The '@' is optional here, since the argument is a file in either case.
            std::string path = t[i].substr(t[i].empty() || t[i][0] != '@' ? 0 : 1);
            if (!path.empty() && path[0] != '/' && !baseDir.empty()) path = baseDir + "/" + path;
            mkwad::Picture pic;
            std::string why;
            if (!mkwad::ReadPng(path, &pic, &why)) {
                *error = d + ": " + path + ": " + why;
                return false;
            }
            Bytes tga;
            if (!Tga(kind, pic.width, pic.height, pic.rgba, &tga, &why)) {
                *error = d + ": " + path + ": " + why;
                return false;
            }
            tgas.push_back(std::move(tga));
        }
        if (d == "map")
            w.Map(t[1], int16_t(mip), tgas[0]);
        else
            w.MultiMap(t[1], uint16_t(mip), tgas);
    } else if (d == "fragment") {
        // Six tokens are the directive, two names and one triangle. Beyond that the vertices must
        // come in threes, so 9 tokens make two triangles.
        if (!need(6) || (t.size() - 3) % 3 != 0) {
            *error = "fragment: expected NAME OBJECTNAME and three vertices a triangle";
            return false;
        }
        std::vector<FragmentVertex> vertices;
        for (size_t i = 3; i < t.size(); ++i) {
            FragmentVertex v;
            if (sscanf(t[i].c_str(), "%f,%f,%f,%f,%f,%f,%f,%f", &v.x, &v.y, &v.z, &v.s, &v.t, &v.r, &v.g,
                       &v.b) != 8) {
                *error = "fragment: bad vertex " + t[i];
                return false;
            }
            vertices.push_back(v);
        }
        w.Seed(t[1], FragmentRecord(t[2], vertices));
    } else if (d == "font") {
        if (!need(3)) return false;
        if (!Value(t[2], baseDir, &v, error)) return false;
        // The description's own folder is where its paths start.
        std::string dir = baseDir;
        // For @fonts/a.font with the base folder menu, the path is menu/fonts/a.font and dir
        // becomes menu/fonts. A value given in the line itself keeps baseDir.
        if (t[2].size() > 1 && t[2][0] == '@') {
            std::string path = t[2].substr(1);
            if (path[0] != '/' && !baseDir.empty()) path = baseDir + "/" + path;
            const size_t slash = path.rfind('/');
            dir = slash == std::string::npos ? "" : path.substr(0, slash);
        }
        FontDesc font;
        if (!CompileFont(std::string(v.begin(), v.end()), dir, &font, error) || !w.Font(t[1], font, error))
            return false;
    } else if (d == "node") {
        // A node without items is allowed and gets two empty lists.
        if (!need(3)) return false;
        std::vector<Bytes> children, settings;
        for (size_t i = 3; i < t.size(); ++i) {
            const size_t eq = t[i].find('=');
            // An item without '=' gets an empty key and so fails the test below.
            const std::string key = t[i].substr(0, eq == std::string::npos ? 0 : eq);
            const std::string val = eq == std::string::npos ? "" : t[i].substr(eq + 1);
            if (key != "child" && key != "setting") {
                *error = "node: expected child=... or setting=..., got " + t[i];
                return false;
            }
            Bytes body;
            if (!val.empty() && val[0] == '@') {
                const Bytes* earlier = w.SeedBody(val.substr(1));
                if (!earlier) {
                    *error = "node: no seed " + val.substr(1) + " before this line";
                    return false;
                }
                // Copied, because body is moved into a list further down and the Writer's own seed
                // must stay usable for other nodes.
                body = *earlier;
            } else {
                std::vector<std::string> parts;
                // Splits at each colon and keeps empty parts: Texture:tex:logo gives three parts.
                for (size_t at = 0;;) {
                    const size_t colon = val.find(':', at);
                    parts.push_back(
                        val.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
                    if (colon == std::string::npos) break;
                    at = colon + 1;
                }
                // A wrong number of parts leaves body empty, so it ends in the same error as an
                // unknown class.
                if (parts.size() >= 2 && parts.size() <= 3)
                    body = SceneRecord(parts[0], parts[1], parts.size() == 3 ? parts[2] : "");
                if (body.empty()) {
                    *error = "node: expected CLASS:OBJECTNAME[:ARG] or @SEED, got " + val;
                    return false;
                }
            }
            (key == "child" ? children : settings).push_back(std::move(body));
        }
        w.Seed(t[1], RenderNodeRecord(t[2], children, settings));
    } else if (d == "seed") {
        if (!need(4)) return false;
        Bytes body = SceneRecord(t[2], t[3], t.size() > 4 ? t[4] : "");
        if (body.empty()) {
            *error = "seed: unknown class " + t[2];
            return false;
        }
        w.Seed(t[1], body);
    } else {
        *error = "unknown directive " + d;
        return false;
    }
    return true;
}

}  // namespace

// ---- fonts --------------------------------------------------------------------

namespace {

// A glyph's picture before packing: w x h grey levels, top row first.
struct GlyphPicture {
    // The characters that draw this glyph.
    std::vector<uint8_t> codes;
    // In units of the line height, not in texels: RenderFace divides by it, and a glyph line gives
    // the value directly.
    float advance = 0;
    uint32_t w = 0, h = 0;
    // One byte a texel, w * h in all, 0 for blank and 255 for full ink.
    std::vector<uint8_t> grey;
};

bool ParseChar(const std::string& tok, uint8_t* c) {
    uint32_t v = 0;
    // A single character means itself even when it is a digit: 5 is the character '5', while 65 is
    // 'A' and 0x05 is code 5.
    if (tok.size() == 1) {
        *c = uint8_t(tok[0]);
        return true;
    }
    if (!ParseNumber(tok, &v) || v > 255) return false;
    *c = uint8_t(v);
    return true;
}

bool ParseFloat(const std::string& tok, float* f) {
    char* end = nullptr;
    *f = strtof(tok.c_str(), &end);
    // The whole token must be used up, and infinities and NaN are refused. *f has already been
    // overwritten by then.
    return !tok.empty() && !*end && std::isfinite(*f);
}

struct FtLibrary {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    // The face goes first: FT_Done_FreeType also destroys the library's faces, so the other order
    // would release the face twice. The null tests cover a setup that failed halfway.
    ~FtLibrary() {
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
};

// The single-byte characters of a UTF-8 text (code points up to 255);
// false on anything else.
bool Latin1(const std::string& utf8, std::string* out) {
    out->clear();
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = uint8_t(utf8[i]);
        // Code points from U+0080 to U+00FF are two bytes in UTF-8, led by 0xC2 or 0xC3. 0xC3 0xA9
        // gives 3 << 6 | 0x29 = 0xE9.
        if (c < 0x80) {
            *out += char(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size() && (uint8_t(utf8[i + 1]) & 0xC0) == 0x80) {
            *out += char(((c & 0x03) << 6) | (uint8_t(utf8[++i]) & 0x3F));
        } else {
            return false;
        }
    }
    return true;
}

// The characters rendered from a face: cells one line high and one advance
// wide, the pen line at the face's descent above the cell's bottom; the
// face's kerning between them goes to `pairs` in line-height units.
bool RenderFace(const std::string& path, uint32_t width, uint32_t pixels, const std::string& chars,
                std::vector<GlyphPicture>* out, std::vector<FontKern>* pairs, float* baseline,
                std::string* error) {
    FtLibrary ft;
    if (FT_Init_FreeType(&ft.lib) || FT_New_Face(ft.lib, path.c_str(), 0, &ft.face)) {
        *error = "ttf: cannot open " + path;
        return false;
    }
    // To FreeType a width of 0 means the same as the height, which is how a plain PIXELS arrives
    // here.
    if (pixels == 0 || pixels > 256 || width > 256 || FT_Set_Pixel_Sizes(ft.face, width, pixels)) {
        *error = "ttf: bad size";
        return false;
    }
    const FT_Size_Metrics& m = ft.face->size->metrics;
    // FreeType's metrics are in 64ths of a pixel, with the descender negative below the pen line.
    // An ascender of 1856 and a descender of -448 give 29 and 7, so a line of 36 rows and a
    // baseline of 7/36.
    const int ascent = int(m.ascender >> 6), descent = int(-(m.descender >> 6));
    const int line = ascent + descent;
    // Later steps divide by `line` and use it as the cell height.
    if (ascent <= 0 || descent < 0 || line <= 0) {
        *error = "ttf: the face has no line height";
        return false;
    }
    *baseline = float(descent) / float(line);
    // Unsigned, so that characters above 127 reach FreeType as 128 to 255 and not as negative
    // numbers turned into huge codes.
    for (unsigned char c : chars) {
        if (FT_Load_Char(ft.face, c, FT_LOAD_RENDER)) {
            *error = "ttf: cannot render character " + std::to_string(c);
            return false;
        }
        const FT_GlyphSlot g = ft.face->glyph;
        // Rounded to the nearest pixel: 650 64ths give 10 and 680 give 11.
        const int advance = int((g->advance.x + 32) >> 6);
        // A character without a forward advance would make an empty cell, so it gets no glyph.
        if (advance <= 0) continue;
        GlyphPicture pic;
        pic.codes = {uint8_t(c)};
        pic.w = uint32_t(advance);
        pic.h = uint32_t(line);
        pic.advance = float(advance) / float(line);
        pic.grey.assign(size_t(pic.w) * pic.h, 0);
        const FT_Bitmap& b = g->bitmap;
        for (int y = 0; y < int(b.rows); ++y)
            for (int x = 0; x < int(b.width); ++x) {
                // bitmap_top counts upwards from the pen line, and the cell's rows count down from
                // the ascent. With an ascent of 29 and a top of 20, the bitmap starts at row 9.
                const int cx = g->bitmap_left + x, cy = ascent - g->bitmap_top + y;
                // Ink that reaches beyond the cell, as slanted letters may have, is cut off.
                if (cx < 0 || cy < 0 || cx >= int(pic.w) || cy >= int(pic.h)) continue;
                // Rows are stepped by the pitch, which may be larger than the width.
                const uint8_t v = b.buffer[size_t(y) * size_t(std::abs(b.pitch)) + size_t(x)];
                pic.grey[size_t(cy) * pic.w + size_t(cx)] = v;
            }
        out->push_back(std::move(pic));
    }
    if (!FT_HAS_KERNING(ft.face)) return true;
    // Tries each ordered pair, since kerning of AV and VA can differ; the 95 default characters
    // make 9025 tries.
    for (unsigned char a : chars)
        for (unsigned char b : chars) {
            FT_Vector k{};
            const FT_UInt ga = FT_Get_Char_Index(ft.face, a), gb = FT_Get_Char_Index(ft.face, b);
            // Index 0 means that the face lacks the character. Zero kerning is left out to keep
            // the table short.
            if (!ga || !gb || FT_Get_Kerning(ft.face, ga, gb, FT_KERNING_DEFAULT, &k) || k.x == 0) continue;
            pairs->push_back({a, b, float(k.x) / 64.0f / float(line)});
        }
    return true;
}

// The smallest power of two not below n: 97 gives 128, while 0 and 1 give 1.
uint32_t PowerOfTwo(uint32_t n) {
    uint32_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// Shelf packing with a blank texel between glyphs (so that filtering never
// reaches a neighbour).
bool Pack(std::vector<GlyphPicture>& pics, FontDesc* font, std::string* error) {
    constexpr uint32_t kMaxSide = 256, kGap = 1;
    uint32_t total = 0;
    for (const GlyphPicture& p : pics) total += p.w + kGap;
    // Wide enough for all glyphs in one row, if that is within 256: ten glyphs of 9 texels need
    // 100 with their gaps and get 128.
    const uint32_t width = std::min(kMaxSide, PowerOfTwo(std::max(total, 1u)));
    struct Place {
        uint32_t x, y;
    };
    std::vector<Place> at;
    uint32_t x = 0, y = 0, row = 0;
    for (const GlyphPicture& p : pics) {
        if (p.w > width || p.h > kMaxSide) {
            *error = "a glyph larger than the atlas";
            return false;
        }
        // Starts a new shelf below the tallest glyph of the current one. The glyphs keep their
        // order and are not sorted by height.
        if (x + p.w > width) {
            x = 0;
            y += row + kGap;
            row = 0;
        }
        at.push_back({x, y});
        x += p.w + kGap;
        // The shelf's height must follow its tallest glyph, as cells may differ in size.
        row = std::max(row, p.h);
    }
    // y + row is the bottom of the last shelf. Three shelves of 36 rows end at 74 + 36 = 110,
    // which gives 128.
    const uint32_t height = PowerOfTwo(std::max(y + row, 1u));
    if (height > kMaxSide) {
        *error = "the glyphs do not fit a 256 x 256 atlas";
        return false;
    }
    font->width = width;
    font->height = height;
    font->atlas.assign(size_t(width) * height, 0);
    font->glyphs.clear();
    for (size_t i = 0; i < pics.size(); ++i) {
        const GlyphPicture& p = pics[i];
        // The grey level lands in the low byte of each atlas pixel, which is the byte Tga stores
        // for a grey map.
        for (uint32_t r = 0; r < p.h; ++r)
            for (uint32_t c = 0; c < p.w; ++c)
                font->atlas[size_t(at[i].y + r) * width + at[i].x + c] = p.grey[size_t(r) * p.w + c];
        // Edges as fractions of the atlas, with right and bottom just past the last texel: 9
        // texels at x = 10 in a width of 128 run from 10/128 to 19/128.
        font->glyphs.push_back({p.codes, float(at[i].x) / float(width), float(at[i].y) / float(height),
                                float(at[i].x + p.w) / float(width), float(at[i].y + p.h) / float(height),
                                p.advance});
    }
    return true;
}

}  // namespace

// Gathers glyph pictures from drawn cells and from faces alike, removes repeated characters and
// packs what is left. *out is set only on success.
bool CompileFont(const std::string& text, const std::string& baseDir, FontDesc* out, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    std::vector<std::string> t;
    std::vector<GlyphPicture> pics;
    uint32_t cellW = 0, cellH = 0;
    FontDesc font;
    auto fail = [&](const std::string& why) {
        *error = "font line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        std::string why;
        if (!Tokenize(line, &t, &why)) return fail(why);
        // A '#' starts a comment only at the head of a directive line; rows of texels are read
        // separately below.
        if (t.empty() || t[0][0] == '#') continue;
        const std::string& d = t[0];
        if (d == "baseline") {
            if (t.size() != 2 || !ParseFloat(t[1], &font.baseline)) return fail("baseline R");
        } else if (d == "cell") {
            if (t.size() != 3 || !ParseNumber(t[1], &cellW) || !ParseNumber(t[2], &cellH) || !cellW ||
                !cellH || cellW > 256 || cellH > 256)
                return fail("cell W H (1-256)");
        } else if (d == "glyph") {
            GlyphPicture p;
            uint8_t c = 0;
            if (t.size() != 3 || !ParseChar(t[1], &c) || !ParseFloat(t[2], &p.advance))
                return fail("glyph CHAR ADVANCE");
            // The cell size holds until the next cell line, and each glyph keeps the size it was
            // read with.
            if (!cellW) return fail("glyph before cell");
            p.codes = {c};
            p.w = cellW;
            p.h = cellH;
            // The rows are taken straight from the input without Tokenize, because '#' is ink
            // here. Each one counts as a line, so that errors name the right one.
            for (uint32_t r = 0; r < cellH; ++r) {
                ++number;
                if (!std::getline(in, line)) return fail("the glyph's rows end early");
                while (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.size() != cellW)
                    return fail("a row of " + std::to_string(cellW) + " texels expected");
                for (char ch : line) {
                    if (ch != '.' && ch != '#' && ch != '+') return fail("texels are '.', '+' or '#'");
                    p.grey.push_back(ch == '#' ? 255 : ch == '+' ? 128 : 0);
                }
            }
            pics.push_back(std::move(p));
        } else if (d == "kern") {
            FontKern k{};
            if (t.size() != 4 || !ParseChar(t[1], &k.first) || !ParseChar(t[2], &k.second) ||
                !ParseFloat(t[3], &k.amount))
                return fail("kern CHAR CHAR AMOUNT");
            font.pairs.push_back(k);
        } else if (d == "ttf") {
            // PIXELS, or WIDTHxPIXELS for a face drawn narrower or wider.
            uint32_t pixels = 0, width = 0;
            // 12x24 asks for a face 12 wide and 24 high, while a plain 24 leaves width at 0. A
            // written 0x24 has its zero width refused.
            const size_t x = t.size() >= 3 ? t[2].find('x') : std::string::npos;
            if (t.size() < 3 || t.size() > 4 ||
                (x == std::string::npos ? !ParseNumber(t[2], &pixels)
                                        : !ParseNumber(t[2].substr(0, x), &width) || width == 0 ||
                                              !ParseNumber(t[2].substr(x + 1), &pixels)))
                return fail("ttf PATH PIXELS [CHARS]");
            std::string chars;
            if (t.size() == 4 && !Latin1(t[3], &chars)) return fail("ttf: CHARS beyond U+00FF");
            // Without CHARS, the printable ASCII characters from 32 to 126 are rendered.
            if (chars.empty())
                for (char c = ' '; c <= '~'; ++c) chars += c;
            std::string path = t[1];
            if (!path.empty() && path[0] != '/' && !baseDir.empty()) path = baseDir + "/" + path;
            // This also sets the font's baseline, so of several ttf and baseline lines the last
            // one counts.
            if (!RenderFace(path, width, pixels, chars, &pics, &font.pairs, &font.baseline, &why))
                return fail(why);
        } else {
            return fail("unknown directive " + d);
        }
    }
    // A character listed twice draws the first glyph given for it; a glyph
    // left without characters is dropped.
    std::vector<bool> seen(256, false);
    // Runs in the order of the description, so a hand-drawn glyph placed before a ttf line
    // replaces the face's own.
    for (GlyphPicture& p : pics) {
        std::vector<uint8_t> codes;
        for (uint8_t c : p.codes)
            if (!seen[c]) {
                seen[c] = true;
                codes.push_back(c);
            }
        p.codes = codes;
    }
    pics.erase(
        std::remove_if(pics.begin(), pics.end(), [](const GlyphPicture& p) { return p.codes.empty(); }),
        pics.end());
    if (pics.empty()) return fail("no glyphs");
    // The limit that Writer::Font has, checked here so that it comes before the packing.
    if (pics.size() > 255) return fail("more than 255 glyphs");
    if (!Pack(pics, &font, error)) return false;
    *out = std::move(font);
    return true;
}

// Stops at the first bad line and names it. *out is assigned only at the end, so a failure leaves
// it as it was.
bool Compile(const std::string& text, const std::string& baseDir, Bytes* out, std::string* error) {
    Writer w;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    std::vector<std::string> tokens;
    while (std::getline(in, line)) {
        ++number;
        std::string why;
        // Blank lines and comments pass through without a record; the tests run in this order so
        // that tokens[0] is read only when it exists.
        if (!Tokenize(line, &tokens, &why) ||
            (!tokens.empty() && tokens[0][0] != '#' && !CompileLine(w, tokens, baseDir, &why))) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    // List reads on until it meets this record, so a stream without it would not list cleanly.
    w.End();
    *out = w.Out();
    return true;
}

// ---- listing ------------------------------------------------------------------

namespace {

// Null for an unknown code. List asks only after BodyLength has accepted the code, so a new type
// must be added to both switches.
const char* TypeName(uint16_t code) {
    switch (code) {
    case kTexRes: return "map";
    case kMultiTex: return "multimap";
    case kFont: return "font";
    case kText: return "text";
    case kParamSet: return "params";
    case kDownload: return "download";
    case kSchemeCode: return "scheme";
    case kSeed: return "seed";
    case kComment: return "comment";
    case kEnd: return "end";
    default: return nullptr;
    }
}

// Length of the body at `at` of a record of that code, or 0 with *error.
bool BodyLength(const Bytes& b, size_t at, uint16_t code, size_t* len, std::string* error) {
    auto need = [&](size_t n) {
        // Subtracting keeps a huge n from overflowing, as at + n might. It relies on `at` being
        // within the data, which List has checked.
        if (b.size() - at >= n) return true;
        *error = "record cut short";
        return false;
    };
    switch (code) {
    case kTexRes: {
        // The TGA follows the two bytes of the mip flag.
        const size_t n = TgaLength(b, at + 2);
        if (!n || !need(2 + n)) {
            if (!n) *error = "record cut short";
            return false;
        }
        *len = 2 + n;
        break;
    }
    case kMultiTex: {
        if (!need(4)) return false;
        size_t n = 4;
        for (uint32_t i = 0, count = uint32_t(b[at] | b[at + 1] << 8); i < count; ++i) {
            // Each frame's length must be known and checked before the next one can be found.
            const size_t one = TgaLength(b, at + n);
            if (!one || !need(n + one)) {
                if (!one) *error = "record cut short";
                return false;
            }
            n += one;
        }
        *len = n;
        break;
    }
    case kFont: {
        // A header without the magic is all the reader takes.
        if (!need(24)) return false;
        if (std::memcmp(&b[at], "(Font)", 6) != 0) {
            *len = 24;
            break;
        }
        // 64 bits wide, so that large counts from a damaged stream cannot wrap the sum below into
        // a small table size.
        const uint64_t glyphs = Get32(b, at + 12), pairs = Get32(b, at + 16);
        const uint64_t table = 24 + 256 + 20 * glyphs + 8 * pairs;
        // The table must lie within the data before TgaLength looks behind it.
        const size_t map = table <= b.size() - at ? TgaLength(b, at + size_t(table)) : 0;
        if (!map) {
            *error = "record cut short";
            return false;
        }
        *len = size_t(table) + map;
        break;
    }
    case kText:
    case kSchemeCode:
        if (!need(4)) return false;
        *len = 4 + size_t(Get32(b, at));
        break;
    case kParamSet:
    case kDownload: {
        if (!need(8)) return false;
        size_t n = 8 + size_t(Get32(b, at + 4));
        if (code == kDownload) {
            if (!need(n + 8)) return false;
            uint32_t files = Get32(b, at + n);
            bool included = Get32(b, at + n + 4) != 0;
            // The count and the flag, and the id when the files are not included, as Download
            // writes them.
            n += included ? 8 : 12;
            for (uint32_t i = 0; i < files; ++i) {
                // Checked for each file, so a wildly large count ends at the end of the data.
                if (!need(n + 4)) return false;
                uint32_t size = Get32(b, at + n);
                n += 4 + (included ? size_t(size) : 0);
            }
        }
        *len = n;
        break;
    }
    case kSeed:
        if (!need(kSeedHeaderSize)) return false;
        *len = kSeedHeaderSize + size_t(Get32(b, at + 10));
        break;
    case kComment: {
        // The length includes the NUL, so the next header starts right behind it.
        const void* nul = memchr(b.data() + at, 0, b.size() - at);
        if (!nul) {
            *error = "comment without its end";
            return false;
        }
        *len = size_t(static_cast<const uint8_t*>(nul) - (b.data() + at)) + 1;
        break;
    }
    case kEnd: *len = 0; break;
    default: {
        char buf[80];
        // An unknown type ends the listing: without a length there is no way to find the next
        // header.
        snprintf(buf, sizeof buf, "type 0x%04X has no length the tool knows", code);
        *error = buf;
        return false;
    }
    }
    // The one check that the whole body is there, for the cases above that only work out a length.
    return need(*len);
}

}  // namespace

// Walks the records up to the end record and ignores bytes behind it. Lines are added as it goes,
// so after an error `listing` still holds the records before it, and mkres prints those too.
bool List(const Bytes& b, std::string* listing, std::string* error) {
    size_t at = 0;
    int index = 0;
    char line[256];
    for (;; ++index) {
        // Also where a stream that stops without an end record is caught.
        if (b.size() - at < kHeaderSize) {
            *error = "record " + std::to_string(index) + ": header cut short";
            return false;
        }
        uint32_t name = Get32(b, at), group = Get32(b, at + 4);
        uint16_t code = uint16_t(b[at + 10] | b[at + 11] << 8);
        size_t len = 0;
        std::string why;
        if (!BodyLength(b, at + kHeaderSize, code, &len, &why)) {
            *error = "record " + std::to_string(index) + ": " + why;
            return false;
        }
        if (code == kComment) {
            // At most 160 characters of the comment are shown, which keeps the line within its
            // buffer.
            snprintf(line, sizeof line, "%3d 0x%04X comment \"%.160s\"\n", index, code,
                     reinterpret_cast<const char*>(b.data() + at + kHeaderSize));
        } else if (code == kEnd) {
            snprintf(line, sizeof line, "%3d 0x%04X end\n", index, code);
        } else {
            snprintf(line, sizeof line, "%3d 0x%04X %-8s name 0x%08x group 0x%08x %zu bytes\n", index, code,
                     TypeName(code), name, group, len);
        }
        *listing += line;
        at += kHeaderSize + len;
        if (code == kEnd) return true;
    }
}

}  // namespace mkres
