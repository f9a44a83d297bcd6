/*
 * Loads bitmap fonts from a stream, turns label text into textured quads and exposes labels and
 * font settings to scripts. Font settings push their values on the renderer's stacks in Apply and
 * pop them in Restore. Label::Draw applies the node's settings first, then Layout reads the tops
 * of those stacks and writes the quads into the renderer's packet, and the children are drawn
 * before the settings are restored. FontFace also calls the font map's upload chain, and the
 * renderer's currentFont records which font was uploaded last so that it is not sent twice in a
 * row.
 */
#include "fonts.h"

#include <cstdio>
#include <cstring>

#include "binding.h"
#include "maps.h"
#include "stream.h"
#include "util.h"
#include "vupacket.h"

// Null means not yet registered; RegisterClass tests this and does its work once.
SchemeClass* Label::sClass = nullptr;
SchemeClass* FontFace::sClass = nullptr;
SchemeClass* FontColor::sClass = nullptr;
SchemeClass* FontScale::sClass = nullptr;

// ---- Font ----------------------------------------------------------------------

namespace {

// Six characters with no terminator, so the comparison must use sizeof and not a string function.
constexpr char kFontMagic[6] = {'(', 'F', 'o', 'n', 't', ')'};

// Built byte by byte, so neither alignment nor the host's byte order matters: 01 02 00 00 gives 1
// + 512 = 513.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// `count` entries of T as stored; only whole entries the data backs are
// kept. False when fewer came than counted.
template <typename T>
bool ReadEntries(StreamReader& in, uint32_t count, std::vector<T>* out) {
    std::vector<uint8_t> bytes;
    // The count comes from the data, so it is widened before the multiplication: 300000000 glyphs
    // of 20 bytes would overflow 32 bits.
    const bool whole = in.Block(uint64_t(count) * sizeof(T), &bytes);
    // The division rounds down: 50 bytes of 20-byte glyphs keep 2 entries and drop the last 10
    // bytes.
    out->resize(bytes.size() / sizeof(T));
    if (!out->empty()) std::memcpy(static_cast<void*>(out->data()), bytes.data(), out->size() * sizeof(T));
    return whole;
}

}  // namespace

Font::Font(Stream* stream) {
    StreamReader in(stream);
    // Each part follows the one before it in the stream, so a part that comes short ends the
    // reading; the members after it keep their empty defaults, which Glyph, CallMap and Layout all
    // accept.
    if (!in.Read(header_, kHeaderSize) || std::memcmp(header_, kFontMagic, sizeof kFontMagic) != 0) {
        printf("Bad Font\n");
        HexDump(header_, kHeaderSize, nullptr);
        return;
    }
    // The counts sit at offsets 12 and 16 and the baseline at 20, which ends the header at its 24
    // bytes.
    const uint32_t glyphs = Le32(header_ + 12), pairs = Le32(header_ + 16);
    std::memcpy(&baseline_, header_ + 20, 4);
    if (!in.Read(index_, kIndexSize) || !ReadEntries(in, glyphs, &glyphs_)) return;
    if (pairs > 0 && !ReadEntries(in, pairs, &pairs_)) return;
    fontMap_ = TexRes::Read(stream, 0);
}

Font::~Font() { delete fontMap_; }

// The index table may name glyphs the font does not have: those characters
// have none.
const FontGlyph* Font::Glyph(uint8_t c) const {
    // The table has 256 entries, so every uint8_t is a valid index into it; only the glyph number
    // found there needs the range check. With 90 glyphs, an entry of 255 gives null.
    const size_t i = index_[c];
    return i < glyphs_.size() ? &glyphs_[i] : nullptr;
}

float Font::Kerning(uint8_t first, uint8_t second) const {
    // Order matters, so a pair (A, V) does not match V followed by A. Layout spaces glyphs by the
    // renderer's KerningStack and does not consult these pairs.
    for (const FontKernPair& p : pairs_)
        if (p.first == first && p.second == second) return p.amount;
    return 0;
}

int Font::UploadMap() { return fontMap_ ? fontMap_->Upload() : -1; }

void Font::CallMap(VuPacket* packet) const {
    if (fontMap_) packet->Call(fontMap_->UploadChain(), false);
}

RESMAN_DEFINE_TYPED(Font, Font, kResFont, RM_End)

// ---- Label ---------------------------------------------------------------------

Label::Label(const char* text, const char* name) : RenderNode(name) { SetText(text); }

// The w of 1 differs from the 0 that SetLoc stores, but Layout reads only x and y.
Label::Label() : RenderNode(static_cast<const char*>(nullptr)), position(0, 0, 0, 1) {}

void Label::Draw(Renderer* r) {
    // Settings go first because Layout takes font, colour and spacing from the stacks; the
    // children are drawn under the same settings, over the text.
    ApplySettings(r);
    Layout(r);
    ElemVec::Draw(r);
    RestoreSettings(r);
}

void Label::Layout(Renderer* r) {
    const Font* font = r->SelectFont();
    // A font whose header was rejected has no glyphs and leaves here, before anything is written
    // to the packet.
    if (!font || font->GlyphCount() == 0 || text_.empty()) return;
    const float k = r->KerningStack.Top(), s = r->SpacingStack.Top(), l = r->LeadingStack.Top();
    const float sx = r->FontScaleStack.Top().x, sy = r->FontScaleStack.Top().y;
    // Baseline and ascent add up to 1, the glyph height, so each quad is exactly sy high.
    const float below = font->Baseline(), above = font->Ascent();

    int lines = 1;
    for (char c : text_) lines += c == '\n';
    // Leading counts only between lines: 3 lines with l = 0.5 and sy = 10 give (3 + 2 * 0.5) * 10
    // = 40. A trailing newline counts as one more, empty line.
    const float block = (float(lines) + float(lines - 1) * l) * sy;
    float y = position.y;
    // y is the baseline of the first line and grows downward. With ascent 0.75 and sy = 20, top
    // alignment lowers it by 15, which puts the top of the glyphs at position.y.
    if (vAlign == kAlignTop) y += above * sy;
    if (vAlign == kAlignMiddle) y = position.y - block / 2;
    if (vAlign == kAlignBottom) y = position.y - block;

    VuPacket* p = r->Packet();
    p->SetTextColor(r->FontColorStack.Top());
    const char* line = text_.c_str();
    for (;;) {
        const char* end = line;
        while (*end && *end != '\n') ++end;
        float x = position.x;
        // Left-aligned lines start at position.x and need no measuring. This pass must skip the
        // same characters as the drawing pass below, or the line shifts.
        if (hAlign == kAlignRight || hAlign == kAlignCentre) {
            float width = 0;
            bool inked = false;
            for (const char* c = line; c < end; ++c) {
                if (*c == '\r') continue;
                if (*c == ' ') {
                    width += s + k;
                    continue;
                }
                const FontGlyph* g = font->Glyph(uint8_t(*c));
                if (!g) continue;
                width += g->advance + (inked ? k : 0);
                inked = true;
            }
            // The width was summed in glyph-height units and is scaled once here. A width of 40 at
            // position.x = 100 starts the line at 60 when right-aligned and at 80 when centred.
            width *= sx;
            x -= hAlign == kAlignRight ? width : width / 2;
        }
        const float top = y - above * sy, bottom = y + below * sy;
        for (const char* c = line; c < end; ++c) {
            if (*c == '\r') continue;
            if (*c == ' ') {
                x += (s + k) * sx;
                continue;
            }
            const FontGlyph* g = font->Glyph(uint8_t(*c));
            if (!g) continue;
            // The pen moves to the glyph's centre, the corners lie half a width to each side, and
            // the second half is added after drawing. From x = 100 with advance 0.5, k = 0.1 and
            // sx = 20, the centre is 107, the corners are 102 and 112, and x ends at 112.
            x += (g->advance / 2 + k) * sx;
            const float half = g->advance * sx / 2;
            // Corner order is top left, top right, bottom left, bottom right, matching the vertex
            // slots 0 to 3 loaded below.
            const float st[4][2] = {
                {g->uLeft, g->vTop}, {g->uRight, g->vTop}, {g->uLeft, g->vBottom}, {g->uRight, g->vBottom}};
            p->LoadTextVertex(x - half, top, st[0], 0);
            p->LoadTextVertex(x + half, top, st[1], 1);
            p->LoadTextVertex(x - half, bottom, st[2], 2);
            p->LoadTextVertex(x + half, bottom, st[3], 3);
            // The two triangles share the edge from 1 to 2 and together cover the quad.
            p->DrawTexturedTriangle(0, 1, 2);
            p->DrawTexturedTriangle(1, 2, 3);
            x += g->advance / 2 * sx;
        }
        y += (1 + l) * sy;
        // Tested after the line is drawn, so a last line without a newline still appears.
        if (!*end) break;
        line = end + 1;
    }
    p->EndBatch();
}

namespace {

Label* LabelOf(ArgSlot* a) { return static_cast<Label*>(a[0].o); }

}  // namespace

void Label::RegisterClass(SchemeContext* ctx) {
    if (sClass) return;
    RenderNode::RegisterClass(ctx);
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, RenderNode::Class(), "label%");
    sClass = cls;
    RegisterSchemeMethod(cls, "new", [](SchemeContext*, ArgSlot* a) { a[0].o = new Label(a[0].s, a[1].s); },
                         ArgDef::MakeObject(cls), {ArgDef::String, ArgDef::MakeString(nullptr)});
    RegisterSchemeMethod(cls, "setloc",
                         [](SchemeContext*, ArgSlot* a) { LabelOf(a)->SetLoc(a[1].f, a[2].f); }, ArgDef::None,
                         {ArgDef::This, ArgDef::Real, ArgDef::Real});
    RegisterSchemeMethod(cls, "set", [](SchemeContext*, ArgSlot* a) { LabelOf(a)->SetText(a[1].s); },
                         ArgDef::None, {ArgDef::This, ArgDef::String});
    // Slot 0 brings the label in and takes the result out. The pointer refers to the label's own
    // string and goes stale when the text is next set.
    RegisterSchemeMethod(cls, "gettext", [](SchemeContext*, ArgSlot* a) { a[0].s = LabelOf(a)->GetText(); },
                         ArgDef::String, {ArgDef::This});
}

// ---- font settings -------------------------------------------------------------

namespace {

Font* FindFont(const char* name) {
    ResMan* rm = ResMan::Instance();
    return rm && name ? rm->GetFont(NameHash(name)) : nullptr;
}

// Registers a setting class under "setting%"; false when it already is.
bool NewSettingClass(SchemeContext* ctx, SchemeClass** out, const char* name) {
    if (*out) return false;
    Setting::RegisterClass(ctx);
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, Setting::Class(), name);
    *out = cls;
    return true;
}

}  // namespace

// The name is looked up once, here; a font loaded later under that name is not picked up until Set
// is called.
FontFace::FontFace(const char* fontName, const char* name) : Setting(name), font_(FindFont(fontName)) {}

void FontFace::Set(const char* fontName) { font_ = FindFont(fontName); }

void FontFace::Apply(Renderer* r) {
    // Pushed even when null, so that the pop in Restore always has its match.
    r->FontStack.Push(font_);
    // A font already uploaded is not sent again. Texture::Apply clears currentFont because its
    // upload overwrites the font's area.
    if (!font_ || font_ == r->currentFont) return;
    r->currentFont = font_;
    font_->CallMap(r->Packet());
}

void FontFace::RegisterClass(SchemeContext* ctx) {
    if (!NewSettingClass(ctx, &sClass, "fontface%")) return;
    RegisterSchemeMethod(sClass, "new",
                         [](SchemeContext*, ArgSlot* a) { a[0].o = new FontFace(a[0].s, a[1].s); },
                         ArgDef::MakeObject(sClass), {ArgDef::String, ArgDef::MakeString(nullptr)});
    RegisterSchemeMethod(sClass, "set",
                         [](SchemeContext*, ArgSlot* a) { static_cast<FontFace*>(a[0].o)->Set(a[1].s); },
                         ArgDef::None, {ArgDef::This, ArgDef::String});
}

void FontColor::RegisterClass(SchemeContext* ctx) {
    if (!NewSettingClass(ctx, &sClass, "fontcolor%")) return;
    const ArgDef R = ArgDef::Real;
    // Scripts give the colour first and the name last, while the constructor takes the name first;
    // alpha may be left out and is then 1.
    RegisterSchemeMethod(
        sClass, "new",
        [](SchemeContext*, ArgSlot* a) { a[0].o = new FontColor(a[4].s, a[0].f, a[1].f, a[2].f, a[3].f); },
        ArgDef::MakeObject(sClass), {R, R, R, ArgDef::MakeReal(1.0f), ArgDef::MakeString(nullptr)});
    RegisterSchemeMethod(sClass, "set",
                         [](SchemeContext*, ArgSlot* a) {
                             static_cast<FontColor*>(a[0].o)->Set(a[1].f, a[2].f, a[3].f, a[4].f);
                         },
                         ArgDef::None, {ArgDef::This, R, R, R, R});
}

void FontScale::Apply(Renderer* r) {
    // Works on a copy, so a relative scale does not build up from one draw to the next: 2 inside a
    // scale of 0.5 pushes 1 each time.
    Vector v = scale_;
    if (GetFlag(FLAG_RELATIVE)) {
        const Vector& t = r->FontScaleStack.Top();
        v = Vector(v.x * t.x, v.y * t.y, v.z * t.z, v.w * t.w);
    }
    r->FontScaleStack.Push(v);
}

void FontScale::RegisterClass(SchemeContext* ctx) {
    if (!NewSettingClass(ctx, &sClass, "fontscale%")) return;
    const ArgDef R = ArgDef::Real;
    RegisterSchemeMethod(sClass, "new",
                         [](SchemeContext*, ArgSlot* a) { a[0].o = new FontScale(a[2].s, a[0].f, a[1].f); },
                         ArgDef::MakeObject(sClass), {R, R, ArgDef::MakeString(nullptr)});
    RegisterSchemeMethod(
        sClass, "set",
        [](SchemeContext*, ArgSlot* a) { static_cast<FontScale*>(a[0].o)->Set(a[1].f, a[2].f); },
        ArgDef::None, {ArgDef::This, R, R});
}

template <typename Kind>
void FontNumber<Kind>::RegisterClass(SchemeContext* ctx) {
    // Each Kind has its own sClass, so the kinds register separately.
    if (!NewSettingClass(ctx, &sClass, Kind::kScriptName)) return;
    RegisterSchemeMethod(sClass, "new",
                         [](SchemeContext*, ArgSlot* a) { a[0].o = new FontNumber(a[1].s, a[0].f); },
                         ArgDef::MakeObject(sClass), {ArgDef::Real, ArgDef::MakeString(nullptr)});
    RegisterSchemeMethod(sClass, "set",
                         [](SchemeContext*, ArgSlot* a) { static_cast<FontNumber*>(a[0].o)->Set(a[1].f); },
                         ArgDef::None, {ArgDef::This, ArgDef::Real});
}

// The body of RegisterClass is visible only here, so each kind used elsewhere needs its
// instantiation in this list.
template class FontNumber<FontKerningKind>;
template class FontNumber<FontLeadingKind>;
template class FontNumber<FontSpacingKind>;
