// Fonts, labels and font settings: font records as mkres writes them and as
// bad data brings them, the label layout in the packet and on screen, the
// font settings' stacks, their script classes and the scene-object factory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fonts.h"
#include "gssettings.h"
#include "maps.h"
#include "mkres.h"
#include "picture_support.h"
#include "ps2/testing.h"
#include "ps2/testing/log.h"
#include "renderer.h"
#include "resman.h"
#include "resources.h"
#include "sceneobjects.h"
#include "script_support.h"
#include "sprites.h"
#include "stream.h"
#include "util.h"

namespace fonts_test {
namespace {

using portaltest::Picture;
using portaltest::QuadrantMap;
using portaltest::Rgb;
using portaltest::Scripts;
using ps2::testing::StdoutCapture;

// Two glyphs of advance 0.5 in cells of 8 x 16 texels: A all ink, B ink in
// its top half only; a quarter of the cell lies below the pen line.
std::string TwoGlyphs() {
    std::string a, b;
    for (int r = 0; r < 16; ++r) {
        a += "########\n";
        b += r < 8 ? "########\n" : "........\n";
    }
    return "baseline 0.25\ncell 8 16\nglyph A 0.5\n" + a + "glyph B 0.5\n" + b + "kern A B 0.05\n";
}

mkres::Bytes FontStream(const std::string& name, const std::string& description) {
    mkres::FontDesc font;
    std::string error;
    EXPECT_TRUE(mkres::CompileFont(description, "", &font, &error)) << error;
    mkres::Writer w;
    EXPECT_TRUE(w.Font(name, font, &error)) << error;
    w.End();
    return w.Out();
}

// Reads a stream into the manager: the count of resources read.
int Load(ResMan* rm, const mkres::Bytes& stream) {
    MemStream s(stream.data(), uint32_t(stream.size()));
    StdoutCapture quiet;
    return rm->Read(&s);
}

// A console with graphics, microcode, a resource manager holding the
// two-glyph font "two" and a renderer.
template <typename Body>
void OnConsole(const Body& body) {
    ps2::testing::OnEE([&] {
        ResetPageTable();
        InitGraphics(640, 448);
        LoadVu1Microcode();
        ResMan rm(ResourceFactory, 16);
        ASSERT_EQ(Load(&rm, FontStream("two", TwoGlyphs())), 1);
        Renderer r(0x1000);
        body(rm, r);
    });
}

// The text vertices written to the packet from quadword `from` on.
struct TextVertex {
    float x, y, s, t;
    int slot;
};
std::vector<TextVertex> TextVertices(VuPacket* p, uint32_t from) {
    std::vector<TextVertex> out;
    for (uint32_t i = from; i < p->Used(); ++i) {
        const Qword& q = p->Buffer()[i];
        float f[4];
        std::memcpy(f, q.w, 16);
        // Tags and block headers carry VIF codes in word 3, never a
        // texture coordinate.
        if ((q.w[0] & 0xFF) != Vu1CmdTextVertex || !(f[3] >= 0 && f[3] <= 1) || (q.w[1] & 0xFF) > 24)
            continue;
        out.push_back({f[0], f[1], f[2], f[3], int(q.w[1] & 0xFF) / 8});
    }
    return out;
}

// Calls of a chain from the packet.
int CallsOf(VuPacket* p, uint32_t chain) {
    int n = 0;
    for (uint32_t i = 0; i < p->Used(); ++i) {
        const Qword& q = p->Buffer()[i];
        n += q.w[0] == ps2::dma::TagHead(ps2::dma::kCall, 0) && q.w[1] == chain;
    }
    return n;
}

// ---- fonts ---------------------------------------------------------------------

TEST(MenuFonts, RecordsAsMkresWritesThem) {
    ps2::testing::OnEE([] {
        ResetPageTable();
        ResMan rm(ResourceFactory, 16);
        ASSERT_EQ(Load(&rm, FontStream("two", TwoGlyphs())), 1);
        Font* f = rm.GetFont("two");
        ASSERT_TRUE(f);
        EXPECT_EQ(f->GlyphCount(), 2);
        EXPECT_EQ(f->PairCount(), 1);
        EXPECT_FLOAT_EQ(f->Baseline(), 0.25f);
        EXPECT_FLOAT_EQ(f->Ascent(), 0.75f);
        const FontGlyph* a = f->Glyph('A');
        const FontGlyph* b = f->Glyph('B');
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->advance, 0.5f);
        // Packed side by side with a texel between them on a 32 x 16 atlas.
        EXPECT_EQ(a->uLeft, 0.0f);
        EXPECT_EQ(a->uRight, 8.0f / 32);
        EXPECT_EQ(b->uLeft, 9.0f / 32);
        EXPECT_EQ(b->vBottom, 1.0f);
        EXPECT_FLOAT_EQ(f->Kerning('A', 'B'), 0.05f);
        EXPECT_EQ(f->Kerning('B', 'A'), 0.0f);
        // Characters the font does not list name no glyph.
        EXPECT_EQ(f->Glyph('C'), nullptr);
        EXPECT_EQ(f->Glyph(0xFF), nullptr);
        ASSERT_TRUE(f->Map());
        EXPECT_EQ(f->Map()->Width(), 32);
        // A greyscale map lives in the font buffer.
        EXPECT_EQ(f->Map()->GetReg(), uint64_t(32) << 14 | uint64_t(16) << 34);
        EXPECT_EQ(f->UploadMap(), 0);
        // Found as a font only.
        EXPECT_EQ(rm.GetTexRes("two"), nullptr);
        EXPECT_EQ(rm.Find(NameHash("two"), kResFont, RM_End), f);
    });
}

// A font body whose header says G glyphs and K pairs over `glyphBytes`
// bytes of glyph data and nothing else.
mkres::Bytes FontBody(uint32_t g, uint32_t k, size_t glyphBytes, uint8_t indexFill) {
    mkres::Bytes b = {'(', 'F', 'o', 'n', 't', ')', 0, 0, 0, 0, 0, 0};
    for (uint32_t v : {g, k, 0u})
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    b.insert(b.end(), 256, indexFill);
    const float advance = 0.5f;
    for (size_t i = 0; i < glyphBytes; ++i)
        b.push_back(i % 20 >= 16 ? reinterpret_cast<const uint8_t*>(&advance)[i % 4] : 0);
    return b;
}

TEST(MenuFonts, BadDataIsRefusedWithinTheRecord) {
    ps2::testing::OnEE([] {
        ResetPageTable();
        ResMan rm(ResourceFactory, 16);
        // A bad magic: reported with its header; the reader goes on after
        // 24 bytes with the next record.
        mkres::Writer w;
        mkres::Bytes bad(24, 0x41);
        w.Raw(NameHash("bad"), 0, kResFont, bad);
        w.Text("after", "still read");
        w.End();
        MemStream s(w.Out().data(), uint32_t(w.Out().size()));
        StdoutCapture out;
        EXPECT_EQ(rm.Read(&s), 2);
        EXPECT_EQ(out.Text().rfind("Bad Font\n", 0), 0u) << out.Text();
        EXPECT_GT(out.Text().size(), std::string("Bad Font\n").size());  // the header dump
        Font* f = rm.GetFont("bad");
        ASSERT_TRUE(f);
        EXPECT_EQ(f->GlyphCount(), 0);
        EXPECT_EQ(f->Map(), nullptr);
        EXPECT_EQ(f->Glyph('A'), nullptr);
        EXPECT_EQ(f->UploadMap(), -1);
        ASSERT_TRUE(rm.GetText("after"));
        EXPECT_STREQ(rm.GetText("after")->Get(), "still read");
    });
    // Counts the data do not back keep the whole glyphs that came, read
    // nothing past the body and leave the font without a map; an index at
    // or past the glyph count names no glyph.
    struct Case {
        const char* what;
        uint32_t g, k;
        size_t glyphBytes;
        uint8_t index;
        int glyphs;
        bool glyphA;
    } cases[] = {
        {"four billion glyphs", 0xFFFFFFFFu, 0, 50, 1, 2, true},
        {"glyphs cut short", 3, 0, 45, 0, 2, true},
        {"pairs the data lacks", 1, 0x20000000u, 20, 0, 1, true},
        {"index past the glyphs", 2, 0, 40, 2, 2, false},
        {"index far past the glyphs", 2, 0, 40, 200, 2, false},
    };
    // The dumps of what is refused print console addresses: on a console.
    ps2::testing::OnEE([&] {
        for (const Case& c : cases) {
            const mkres::Bytes body = FontBody(c.g, c.k, c.glyphBytes, c.index);
            MemStream s(body.data(), uint32_t(body.size()));
            std::unique_ptr<Font> f;
            {
                StdoutCapture quiet;
                f = std::make_unique<Font>(&s);
            }
            EXPECT_EQ(f->GlyphCount(), c.glyphs) << c.what;
            EXPECT_EQ(f->Glyph('A') != nullptr, c.glyphA) << c.what;
            EXPECT_EQ(f->Map(), nullptr) << c.what;
        }
    });
}

// ---- labels --------------------------------------------------------------------

// A label's quads: left and right edge, top and bottom of each glyph.
struct Quad {
    float left, right, top, bottom;
};
std::vector<Quad> Quads(const std::vector<TextVertex>& v) {
    std::vector<Quad> out;
    for (size_t i = 0; i + 3 < v.size(); i += 4) out.push_back({v[i].x, v[i + 1].x, v[i].y, v[i + 2].y});
    return out;
}

TEST(MenuLabels, LayoutInThePacket) {
    // Defaults: scale 20, kerning 0.1, leading 0.2, spacing 0.2; a glyph of
    // advance 0.5 is 10 wide and 20 high, 15 of them above the pen line.
    struct Case {
        const char* what;
        const char* text;
        int hAlign, vAlign;
        std::vector<Quad> quads;
    } cases[] = {
        {"one glyph centred at 107", "A", 0, 5, {{102, 112, 185, 205}}},
        {"a second line 24 lower", "A\nA", 0, 5, {{102, 112, 185, 205}, {102, 112, 209, 229}}},
        {"right-aligned: the line starts at x - 22", "AB", 1, 5, {{80, 90, 185, 205}, {92, 102, 185, 205}}},
        {"centred on x", "AB", 2, 5, {{91, 101, 185, 205}, {103, 113, 185, 205}}},
        {"a blank moves by 6", "A A", 0, 5, {{102, 112, 185, 205}, {120, 130, 185, 205}}},
        {"carriage returns and unknown characters draw nothing", "\rAC", 0, 5, {{102, 112, 185, 205}}},
        {"top at y", "A", 0, 3, {{102, 112, 200, 220}}},
        {"two lines raised by half their block", "A\nA", 0, 2, {{102, 112, 163, 183}, {102, 112, 187, 207}}},
        {"two lines raised by their block", "A\nA", 0, 4, {{102, 112, 141, 161}, {102, 112, 165, 185}}},
    };
    OnConsole([&](ResMan&, Renderer& r) {
        for (const Case& c : cases) {
            Label l(c.text, "l");
            l.AddSetting(new FontFace("two", nullptr));
            l.SetLoc(100, 200);
            l.hAlign = c.hAlign;
            l.vAlign = c.vAlign;
            const uint32_t from = r.Packet()->Used();
            l.Draw(&r);
            const std::vector<TextVertex> v = TextVertices(r.Packet(), from);
            const std::vector<Quad> q = Quads(v);
            ASSERT_EQ(q.size(), c.quads.size()) << c.what;
            for (size_t i = 0; i < q.size(); ++i) {
                EXPECT_NEAR(q[i].left, c.quads[i].left, 0.01) << c.what << " " << i;
                EXPECT_NEAR(q[i].right, c.quads[i].right, 0.01) << c.what << " " << i;
                EXPECT_NEAR(q[i].top, c.quads[i].top, 0.01) << c.what << " " << i;
                EXPECT_NEAR(q[i].bottom, c.quads[i].bottom, 0.01) << c.what << " " << i;
                EXPECT_EQ(v[4 * i + 3].slot, 3);
            }
            // The glyph's corners carry its texture coordinates.
            if (!v.empty()) {
                EXPECT_EQ(v[0].s, 0.0f);
                EXPECT_EQ(v[3].s, 0.25f);
                EXPECT_EQ(v[3].t, 1.0f);
            }
        }
    });
}

TEST(MenuLabels, NoFontNoGlyphsAndEmptyText) {
    OnConsole([](ResMan&, Renderer& r) {
        // An unknown font pushes none: nothing drawn, the settings still
        // nest and the children still draw.
        struct Kid : Element {
            int draws = 0;
            void Draw(Renderer*) override { ++draws; }
        };
        for (const char* text : {"AB", ""}) {
            Label l(text, "l");
            auto* face =
                static_cast<FontFace*>(l.AddSetting(new FontFace(*text ? "nofont" : "two", nullptr)));
            EXPECT_EQ(face->GetFont() == nullptr, *text != 0);
            l.AddSetting(new FontKerning(nullptr, 1));
            auto* kid = static_cast<Kid*>(l.Add(new Kid));
            face->Apply(&r);
            EXPECT_EQ(r.FontStack.Top(), face->GetFont());
            face->Restore(&r);
            const uint32_t from = r.Packet()->Used();
            l.Draw(&r);
            EXPECT_TRUE(TextVertices(r.Packet(), from).empty()) << text;
            EXPECT_EQ(kid->draws, 1);
            EXPECT_EQ(r.FontStack.Size(), 1u);
            EXPECT_EQ(r.KerningStack.Size(), 1u);
        }
        // A font without glyphs draws no characters either.
        mkres::Bytes bad(24, 0);
        MemStream s(bad.data(), uint32_t(bad.size()));
        std::unique_ptr<Font> empty;
        {
            StdoutCapture quiet;
            empty = std::make_unique<Font>(&s);
        }
        Label l("A", "l");
        l.AddSetting(new FontFace(empty.get()));
        const uint32_t from = r.Packet()->Used();
        l.Draw(&r);
        EXPECT_TRUE(TextVertices(r.Packet(), from).empty());
    });
}

TEST(MenuLabels, FontUploadsOnlyOnAChangeAndAgainAfterATexture) {
    OnConsole([](ResMan& rm, Renderer& r) {
        Font* font = rm.GetFont("two");
        const uint32_t chain = font->Map()->UploadChain();
        std::unique_ptr<TexRes> map = QuadrantMap();
        // Two labels with the same font upload it once; a texture between
        // them makes the second upload it again.
        RenderNode root("root");
        root.AddSetting(new FontFace(font));
        root.Add(new Label("A", "first"));
        root.Add(new Label("B", "second"));
        root.Draw(&r);
        EXPECT_EQ(CallsOf(r.Packet(), chain), 1);
        auto* textured = static_cast<RenderNode*>(root.Add(new RenderNode("textured")));
        textured->AddSetting(new Texture(map.get()));
        root.Add(new Label("A", "third"));
        root.Draw(&r);
        EXPECT_EQ(CallsOf(r.Packet(), chain), 2);
        EXPECT_EQ(r.currentFont, font);
        // The renderer selects the font labels draw with the same way.
        r.currentFont = nullptr;
        r.FontStack.Push(font);
        EXPECT_EQ(r.SelectFont(), font);
        EXPECT_EQ(r.SelectFont(), font);
        EXPECT_EQ(CallsOf(r.Packet(), chain), 3);
        r.FontStack.Pop();
    });
}

TEST(MenuFontSettings, StacksRelativeScaleAndScriptClasses) {
    OnConsole([](ResMan& rm, Renderer& r) {
        // A relative scale multiplies into the one in force.
        FontScale outer(nullptr, 2, 2), inner(nullptr, 10, 5);
        inner.SetFlag(SchemeObj::FLAG_RELATIVE);
        outer.Apply(&r);
        inner.Apply(&r);
        EXPECT_EQ(r.FontScaleStack.Top().x, 20.0f);
        EXPECT_EQ(r.FontScaleStack.Top().y, 10.0f);
        inner.Restore(&r);
        outer.Restore(&r);
        EXPECT_EQ(r.FontScaleStack.Top().x, 20.0f);  // the frame default
        EXPECT_EQ(r.FontScaleStack.Size(), 1u);

        for (auto reg : {&FontFace::RegisterClass, &FontColor::RegisterClass, &FontScale::RegisterClass,
                         &FontKerning::RegisterClass, &FontLeading::RegisterClass,
                         &FontSpacing::RegisterClass, &Label::RegisterClass})
            reg(Scripts::Context());
        int rc = 0;
        Scripts::Run(
            "(define lb (eval '(new \"AB\" \"lb\") label%)) (eval '(setloc 40 50) lb)"
            "(define face (eval '(new \"two\") fontface%)) (define none (eval '(new \"nofont\") fontface%))"
            "(define col3 (eval '(new 0.5 0.25 1) fontcolor%)) (define col4 (eval '(new 1 1 1 0.5 \"c\") "
            "fontcolor%))"
            "(define sc (eval '(new 3 4) fontscale%)) (define k (eval '(new 0.5) fontkerning%))"
            "(define ld (eval '(new 0.75) fontleading%)) (define sp (eval '(new 1.5 \"sp\") fontspacing%))",
            &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(Scripts::Run("(write (eval '(gettext) lb))"), "\"AB\"");
        Scripts::Run("(eval '(set \"\") lb)");
        EXPECT_EQ(Scripts::Run("(write (eval '(gettext) lb))"), "\"\"");
        auto* lb = dynamic_cast<Label*>(Scripts::Object("lb"));
        ASSERT_TRUE(lb);
        EXPECT_EQ(lb->position.x, 40.0f);
        EXPECT_EQ(lb->position.w, 0.0f);
        EXPECT_EQ(lb->vAlign, Label::kAlignBaseline);
        EXPECT_EQ(static_cast<FontFace*>(Scripts::Object("face"))->GetFont(), rm.GetFont("two"));
        EXPECT_EQ(static_cast<FontFace*>(Scripts::Object("none"))->GetFont(), nullptr);
        Scripts::Run("(eval '(set \"two\") none)");
        EXPECT_EQ(static_cast<FontFace*>(Scripts::Object("none"))->GetFont(), rm.GetFont("two"));
        // Three arguments: alpha 1.
        EXPECT_EQ(static_cast<FontColor*>(Scripts::Object("col3"))->Colour().w, 1.0f);
        EXPECT_EQ(static_cast<FontColor*>(Scripts::Object("col4"))->Colour().w, 0.5f);
        Scripts::Run("(eval '(set 0 0 0 0.25) col4) (eval '(set 6 7) sc) (eval '(set 0.3) k)");
        EXPECT_EQ(static_cast<FontColor*>(Scripts::Object("col4"))->Colour().w, 0.25f);
        EXPECT_EQ(static_cast<FontScale*>(Scripts::Object("sc"))->Scale().y, 7.0f);
        EXPECT_FLOAT_EQ(static_cast<FontKerning*>(Scripts::Object("k"))->Value(), 0.3f);
        // Each pushes and pops its own stack.
        struct {
            const char* name;
            size_t (*depth)(Renderer&);
        } pushes[] = {
            {"face", [](Renderer& rr) { return rr.FontStack.Size(); }},
            {"col4", [](Renderer& rr) { return rr.FontColorStack.Size(); }},
            {"sc", [](Renderer& rr) { return rr.FontScaleStack.Size(); }},
            {"k", [](Renderer& rr) { return rr.KerningStack.Size(); }},
            {"ld", [](Renderer& rr) { return rr.LeadingStack.Size(); }},
            {"sp", [](Renderer& rr) { return rr.SpacingStack.Size(); }},
        };
        for (const auto& p : pushes) {
            auto* s = dynamic_cast<Setting*>(Scripts::Object(p.name));
            ASSERT_TRUE(s) << p.name;
            s->Apply(&r);
            EXPECT_EQ(p.depth(r), 2u) << p.name;
            s->Restore(&r);
            EXPECT_EQ(p.depth(r), 1u) << p.name;
        }
        EXPECT_FLOAT_EQ(r.LeadingStack.Top(), 0.2f);
        for (const char* g : {"lb", "face", "none", "col3", "col4", "sc", "k", "ld", "sp"})
            Scripts::Unbind(g);
    });
}

// ---- the factory ----------------------------------------------------------------

TEST(SceneFactory, LabelAndSpriteReadNothing) {
    for (auto [name, tag] : {std::pair{"Label", kTagLabel}, {"Sprite", kTagSprite}}) {
        EXPECT_EQ(NameHash(name), tag) << name;
        const uint8_t bytes[4] = {1, 2, 3, 4};
        MemStream s(bytes, sizeof bytes);
        std::unique_ptr<SchemeObj> o(CreateSceneObject(&s, tag));
        ASSERT_TRUE(o) << name;
        EXPECT_STREQ(o->ClassName(), name);
        uint8_t next = 0;
        EXPECT_EQ(s.Read(&next, 1), 1u);
        EXPECT_EQ(next, 1) << name;  // nothing was read
    }
    MemStream none(nullptr, 0);
    std::unique_ptr<SchemeObj> o(CreateSceneObject(&none, kTagLabel));
    auto* l = static_cast<Label*>(o.get());
    EXPECT_STREQ(l->GetText(), "");
    EXPECT_EQ(l->position.w, 1.0f);
    EXPECT_EQ(l->hAlign, 0);
    EXPECT_EQ(l->vAlign, 5);
    std::unique_ptr<SchemeObj> sp(CreateSceneObject(&none, kTagSprite));
    EXPECT_EQ(static_cast<Sprite*>(sp.get())->GetSprt()->Width(), 0.0f);
    EXPECT_EQ(CreateSceneObject(&none, NameHash("Camera")), nullptr);
}

TEST(SceneFactory, KnowsTheFifteenClasses) {
    ps2::testing::OnEE([] {
        for (const char* name :
             {"EventHandler", "Element", "ElemVec", "Fragment", "RenderNode", "Setting", "Texture",
              "Transform", "PRSTransform", "GsRegister", "BcRegister", "Sprt", "Box", "Sprite", "Label"}) {
            MemStream empty(nullptr, 0);
            std::unique_ptr<SchemeObj> o;
            {
                StdoutCapture quiet;
                o.reset(CreateSceneObject(&empty, NameHash(name)));
            }
            ASSERT_TRUE(o) << name;
            EXPECT_STREQ(o->ClassName(), name);
        }
    });
}

// ---- on screen -------------------------------------------------------------------

TEST(RendererPicture, ScriptLabelsOnTheTwoGlyphFont) {
    Picture(
        [](Renderer& r) {
            ASSERT_EQ(Load(ResMan::Instance(), FontStream("two", TwoGlyphs())), 1);
            Label::RegisterClass(Scripts::Context());
            FontFace::RegisterClass(Scripts::Context());
            Scripts::Run(
                "(define face (eval '(new \"two\") fontface%))"
                "(define left (eval '(new \"A\nA\" \"left\") label%)) (eval '(setloc 100 200) left)"
                "(eval '(addsetting face) left)"
                "(define right (eval '(new \"AB\" \"right\") label%)) (eval '(setloc 300 200) right)");
            auto* left = dynamic_cast<Label*>(Scripts::Object("left"));
            auto* right = dynamic_cast<Label*>(Scripts::Object("right"));
            ASSERT_TRUE(left && right);
            right->hAlign = Label::kAlignRight;
            right->AddSetting(new FontFace("two", nullptr));
            left->Draw(&r);
            right->Draw(&r);
            Scripts::Unbind("left");
            Scripts::Unbind("right");
            Scripts::Unbind("face");
        },
        [](uint32_t tbp) {
            // Design y times 448/480: the first line's glyph 185-205 is
            // 173-191 on screen, the second's 209-229 is 195-214.
            EXPECT_NE(Rgb(tbp, 107, 182), 0u);
            EXPECT_NE(Rgb(tbp, 107, 205), 0u);
            EXPECT_EQ(Rgb(tbp, 107, 193), 0u);  // between the lines
            EXPECT_EQ(Rgb(tbp, 99, 182), 0u);
            EXPECT_EQ(Rgb(tbp, 115, 182), 0u);
            // Right-aligned at 300: A over 280-290, B over 292-302 with ink
            // in its top half only.
            EXPECT_NE(Rgb(tbp, 285, 182), 0u);
            EXPECT_NE(Rgb(tbp, 297, 176), 0u);
            EXPECT_EQ(Rgb(tbp, 297, 188), 0u);
            EXPECT_EQ(Rgb(tbp, 277, 182), 0u);
            EXPECT_EQ(Rgb(tbp, 305, 182), 0u);
        });
}

// ---- mkres -----------------------------------------------------------------------

TEST(MkresFonts, DescriptionErrorsAndTheListing) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"glyph A 0.5\n#\n", "glyph before cell"},
        {"cell 2 2\nglyph A 0.5\n##\n", "the glyph's rows end early"},
        {"cell 2 1\nglyph A 0.5\n#x\n", "texels are"},
        {"cell 2 1\nglyph A 0.5\n###\n", "a row of 2 texels expected"},
        {"cell 0 1\n", "cell W H"},
        {"baseline\n", "baseline R"},
        {"kern A\n", "kern CHAR CHAR AMOUNT"},
        {"cell 1 1\nglyph 300 0.5\n#\n", "glyph CHAR ADVANCE"},
        {"ttf /nonexistent.ttf 16\n", "cannot open"},
        {"ttf /nonexistent.ttf 16 \"\xE2\x82\xAC\"\n", "beyond U+00FF"},
        {"ttf /nonexistent.ttf 0x16\n", "ttf PATH PIXELS"},
        {"", "no glyphs"},
        {"bold\n", "unknown directive"},
    };
    for (const Case& c : cases) {
        mkres::FontDesc font;
        std::string error;
        EXPECT_FALSE(mkres::CompileFont(c.text, "", &font, &error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // Too many glyphs for the atlas.
    std::string many = "cell 128 128\n";
    for (int g = 0; g < 5; ++g) {
        many += "glyph " + std::to_string(65 + g) + " 1\n";
        for (int r = 0; r < 128; ++r) many += std::string(128, '.') + "\n";
    }
    mkres::FontDesc font;
    std::string error;
    EXPECT_FALSE(mkres::CompileFont(many, "", &font, &error));
    EXPECT_NE(error.find("256 x 256"), std::string::npos) << error;

    // A character listed twice keeps its first glyph; the second is dropped.
    ASSERT_TRUE(
        mkres::CompileFont("cell 1 1\nglyph A 0.5\n#\nglyph A 0.25\n.\nglyph B 1\n#\n", "", &font, &error))
        << error;
    ASSERT_EQ(font.glyphs.size(), 2u);
    EXPECT_EQ(font.glyphs[0].advance, 0.5f);
    EXPECT_EQ(font.glyphs[1].codes, std::vector<uint8_t>{'B'});

    // The listing knows a font record's length, good or bad.
    mkres::Bytes stream = FontStream("two", TwoGlyphs());
    std::string listing;
    ASSERT_TRUE(mkres::List(stream, &listing, &error)) << error;
    EXPECT_NE(listing.find("0x0104 font"), std::string::npos) << listing;
    EXPECT_NE(listing.find("end"), std::string::npos) << listing;
    stream.resize(stream.size() - 40);
    EXPECT_FALSE(mkres::List(stream, &listing, &error));
}

TEST(MkresFonts, TakesLatin1CharactersAndTheFacesKerning) {
    const std::string face = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    mkres::FontDesc font;
    std::string error;
    // UTF-8 in the description: the registered sign is the byte 0xAE.
    ASSERT_TRUE(mkres::CompileFont("ttf " + face + " 24 \"AVT.o\xC2\xAE\"\n", "", &font, &error)) << error;
    ASSERT_EQ(font.glyphs.size(), 6u);
    EXPECT_EQ(font.glyphs.back().codes, std::vector<uint8_t>{0xAE});
    // The face's pairs, in line-height units: "AV" and "T." close up.
    auto kern = [&](char a, char b) {
        for (const mkres::FontKern& k : font.pairs)
            if (k.first == uint8_t(a) && k.second == uint8_t(b)) return k.amount;
        return 0.0f;
    };
    EXPECT_LT(kern('A', 'V'), 0.0f);
    EXPECT_GT(kern('A', 'V'), -0.5f);
    EXPECT_LT(kern('T', '.'), 0.0f);
    for (const mkres::FontKern& k : font.pairs) EXPECT_NE(k.amount, 0.0f);

    // Drawn narrower: the same line height, smaller advances.
    mkres::FontDesc narrow;
    ASSERT_TRUE(mkres::CompileFont("ttf " + face + " 20x24 AVT.o\n", "", &narrow, &error)) << error;
    ASSERT_EQ(narrow.glyphs.size(), 5u);
    EXPECT_LT(narrow.glyphs[0].advance, 0.9f * font.glyphs[0].advance);
    EXPECT_GT(narrow.glyphs[0].advance, 0.75f * font.glyphs[0].advance);
    EXPECT_FLOAT_EQ(narrow.baseline, font.baseline);
}

TEST(MkresFonts, RendersAFaceOfTheDistribution) {
    const char* face = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    mkres::FontDesc font;
    std::string error;
    ASSERT_TRUE(mkres::CompileFont(std::string("ttf ") + face + " 24\n", "", &font, &error)) << error;
    // Every printable ASCII character, the atlas within the font buffer.
    EXPECT_EQ(font.glyphs.size(), 95u);
    EXPECT_LE(font.width, 256u);
    EXPECT_LE(font.height, 256u);
    EXPECT_GT(font.baseline, 0.1f);
    EXPECT_LT(font.baseline, 0.4f);
    // 'W' is wider than 'i'; 'A' has ink inside its cell, ' ' none.
    auto glyphOf = [&](char c) -> const mkres::FontGlyph* {
        for (const mkres::FontGlyph& g : font.glyphs)
            if (!g.codes.empty() && g.codes[0] == uint8_t(c)) return &g;
        return nullptr;
    };
    ASSERT_TRUE(glyphOf('W') && glyphOf('i') && glyphOf('A') && glyphOf(' '));
    EXPECT_GT(glyphOf('W')->advance, 2 * glyphOf('i')->advance);
    auto ink = [&](const mkres::FontGlyph* g) {
        uint32_t sum = 0;
        for (uint32_t y = uint32_t(g->vTop * float(font.height));
             y < uint32_t(g->vBottom * float(font.height)); ++y)
            for (uint32_t x = uint32_t(g->uLeft * float(font.width));
                 x < uint32_t(g->uRight * float(font.width)); ++x)
                sum += font.atlas[size_t(y) * font.width + x] & 0xFF;
        return sum;
    };
    EXPECT_GT(ink(glyphOf('A')), 1000u);
    EXPECT_EQ(ink(glyphOf(' ')), 0u);
    // The reader takes what the writer made.
    ps2::testing::OnEE([&] {
        ResetPageTable();
        ResMan rm(ResourceFactory, 16);
        mkres::Writer w;
        ASSERT_TRUE(w.Font("sans", font, &error)) << error;
        w.End();
        ASSERT_EQ(Load(&rm, w.Out()), 1);
        Font* f = rm.GetFont("sans");
        ASSERT_TRUE(f && f->Map());
        EXPECT_EQ(f->GlyphCount(), 95);
        ASSERT_TRUE(f->Glyph('W'));
        EXPECT_EQ(f->Glyph('W')->advance, glyphOf('W')->advance);
        EXPECT_EQ(f->Glyph('\t'), nullptr);
    });
}

}  // namespace

}  // namespace fonts_test
