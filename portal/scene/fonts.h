// Text: bitmap fonts (a glyph table over a greyscale map), labels that lay
// a string out as one textured quad per character, and the six settings
// that push the text state (font, colour, scale, kerning, leading, blank
// width) on the renderer's stacks around a node's children.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "elements.h"
#include "renderer.h"
#include "rendernode.h"
#include "resman.h"
#include "vecmath.h"

class TexRes;
class VuPacket;

// One glyph as stored: the texture coordinates of its corners and its
// width in glyph-height units.
struct FontGlyph {
    float uLeft, vTop, uRight, vBottom;
    float advance;
};
static_assert(sizeof(FontGlyph) == 20);
static_assert(offsetof(FontGlyph, advance) == 16);

struct FontKernPair {
    uint8_t first, second;
    uint8_t unused[2];
    float amount;
};
static_assert(sizeof(FontKernPair) == 8);
static_assert(offsetof(FontKernPair, amount) == 4);

class Font : public Resource {
public:
    static constexpr int kHeaderSize = 24;
    static constexpr int kIndexSize = 256;

    // The record body: header, index table, glyphs, kerning pairs, map. A
    // header without the magic is reported and ends the reading (no glyphs,
    // no map); counts the data do not back keep the whole entries that came.
    explicit Font(Stream* stream);
    ~Font() override;
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    uint16_t Type() const override { return kResFont; }

    // Null for a character whose index names no glyph of the font.
    const FontGlyph* Glyph(uint8_t c) const;
    // The amount of the first pair (first, second), 0 when none.
    float Kerning(uint8_t first, uint8_t second) const;
    float Baseline() const { return baseline_; }
    float Ascent() const { return 1 - baseline_; }
    int GlyphCount() const { return int(glyphs_.size()); }
    int PairCount() const { return int(pairs_.size()); }
    TexRes* Map() const { return fontMap_; }
    // -1 without a map.
    int UploadMap();
    // A call of the map's upload chain in the packet; nothing without a map.
    void CallMap(VuPacket* packet) const;

private:
    uint8_t header_[kHeaderSize] = {};
    uint8_t index_[kIndexSize] = {};
    float baseline_ = 0;
    std::vector<FontGlyph> glyphs_;
    std::vector<FontKernPair> pairs_;
    TexRes* fontMap_ = nullptr;
};

class Label : public RenderNode {
public:
    enum HAlign : int32_t { kAlignLeft = 0, kAlignRight = 1, kAlignCentre = 2 };
    enum VAlign : int32_t { kAlignMiddle = 2, kAlignTop = 3, kAlignBottom = 4, kAlignBaseline = 5 };

    Label(const char* text, const char* name = nullptr);
    // As the scene-object factory makes it: unnamed, no text, position
    // (0, 0, 0, 1).
    Label();
    const char* ClassName() const override { return "Label"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }
    void Draw(Renderer* r) override;

    void SetText(const char* text) { text_ = text ? text : ""; }
    const char* GetText() const { return text_.c_str(); }
    void SetLoc(float x, float y) { position = Vector(x, y, 0, 0); }

    int32_t hAlign = kAlignLeft;
    int32_t vAlign = kAlignBaseline;
    Vector position{0, 0, 0, 0};

    static void RegisterClass(SchemeContext* ctx);
    static SchemeClass* Class() { return sClass; }

private:
    // The text as quads, in the state on top of the renderer's stacks.
    void Layout(Renderer* r);

    std::string text_;
    static SchemeClass* sClass;
};

class FontFace : public Setting {
public:
    FontFace(Font* font, const char* name = nullptr) : Setting(name), font_(font) {}
    // The loaded font of that name; none when absent.
    FontFace(const char* fontName, const char* name);
    const char* ClassName() const override { return "FontFace"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }
    void Apply(Renderer* r) override;
    void Restore(Renderer* r) override { r->FontStack.Pop(); }
    void Set(const char* fontName);
    void SetFont(Font* font) { font_ = font; }
    Font* GetFont() const { return font_; }

    static void RegisterClass(SchemeContext* ctx);
    static SchemeClass* Class() { return sClass; }

private:
    Font* font_ = nullptr;
    static SchemeClass* sClass;
};

class FontColor : public Setting {
public:
    FontColor(const Vector& colour, const char* name = nullptr) : Setting(name), colour_(colour) {}
    FontColor(const char* name, float r, float g, float b, float a) : Setting(name), colour_(r, g, b, a) {}
    const char* ClassName() const override { return "FontColor"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }
    void Apply(Renderer* r) override { r->FontColorStack.Push(colour_); }
    void Restore(Renderer* r) override { r->FontColorStack.Pop(); }
    void Set(float r, float g, float b, float a) { colour_ = Vector(r, g, b, a); }
    const Vector& Colour() const { return colour_; }

    static void RegisterClass(SchemeContext* ctx);
    static SchemeClass* Class() { return sClass; }

private:
    Vector colour_;
    static SchemeClass* sClass;
};

// A relative scale multiplies into the one in force.
class FontScale : public Setting {
public:
    FontScale(const Vector& scale, const char* name = nullptr) : Setting(name), scale_(scale) {}
    FontScale(const char* name, float sx, float sy) : Setting(name), scale_(sx, sy, 1, 1) {}
    const char* ClassName() const override { return "FontScale"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }
    void Apply(Renderer* r) override;
    void Restore(Renderer* r) override { r->FontScaleStack.Pop(); }
    void Set(float sx, float sy) { scale_ = Vector(sx, sy, 1, 1); }
    const Vector& Scale() const { return scale_; }

    static void RegisterClass(SchemeContext* ctx);
    static SchemeClass* Class() { return sClass; }

private:
    Vector scale_;
    static SchemeClass* sClass;
};

// A font setting of one number, pushed on one of the renderer's stacks.
// Kind names the stack and the class's names.
template <typename Kind>
class FontNumber : public Setting {
public:
    FontNumber(const char* name, float value) : Setting(name), value_(value) {}
    const char* ClassName() const override { return Kind::kClassName; }
    SchemeClass* GetSchemeClass() const override { return sClass; }
    void Apply(Renderer* r) override { (r->*Kind::kStack).Push(value_); }
    void Restore(Renderer* r) override { (r->*Kind::kStack).Pop(); }
    void Set(float v) { value_ = v; }
    float Value() const { return value_; }

    static void RegisterClass(SchemeContext* ctx);
    static SchemeClass* Class() { return sClass; }

private:
    float value_;
    static inline SchemeClass* sClass = nullptr;
};

// Extra space before each glyph, in glyph-height units.
struct FontKerningKind {
    static constexpr auto kStack = &Renderer::KerningStack;
    static constexpr const char* kClassName = "FontKerning";
    static constexpr const char* kScriptName = "fontkerning%";
};
using FontKerning = FontNumber<FontKerningKind>;

// Extra space between lines, in glyph heights.
struct FontLeadingKind {
    static constexpr auto kStack = &Renderer::LeadingStack;
    static constexpr const char* kClassName = "FontLeading";
    static constexpr const char* kScriptName = "fontleading%";
};
using FontLeading = FontNumber<FontLeadingKind>;

// The width of a blank, in glyph-height units.
struct FontSpacingKind {
    static constexpr auto kStack = &Renderer::SpacingStack;
    static constexpr const char* kClassName = "FontSpacing";
    static constexpr const char* kScriptName = "fontspacing%";
};
using FontSpacing = FontNumber<FontSpacingKind>;
