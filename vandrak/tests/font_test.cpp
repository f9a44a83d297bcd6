// Text printing through the renderer's 2D passes, with a font built by
// mkwad from a glyph sheet and a glyph list.
#include <gtest/gtest.h>

#include "font.h"
#include <fstream>
#include <iterator>
#include <sstream>

#include "fontfixture.h"
#include "ps2/gs.h"
#include "ps2/testing/temp_dir.h"
#include "testsupport.h"

namespace font_test {
namespace {

using namespace render_test;

class Text : public ::testing::Test {
protected:
    // The wide-screen flag and the printers are globals that outlive a test, so they are reset
    // before and after it.
    void SetUp() override { GameData.mWideScreen = 0; }
    void TearDown() override {
        GameData.mWideScreen = 0;
        CPrintCtrl::InitFont();
    }
    // Printer bound to the WAD's font on the normal layer.
    void Bind(LoadedWad& wad) {
        // InitFont comes first: it resets the state shared by the printers, and Init then binds
        // this one to the texture and glyph table at their offsets in the loaded WAD.
        CPrintCtrl::InitFont();
        Printer.Init(wad.At<TTextureBase>(font_.texture), wad.At<FONTINFO>(font_.table));
        Printer.mLayer = 0;
    }
    // Text is queued before the two 2D passes, which draw what is waiting on their layers. The
    // draw environment is noted inside the frame, since the renderer may have moved on to another
    // when RunFrame returns; callers need it to read the pixels back.
    const sceGsDrawEnv1* Frame(TRenderer* r, const std::function<void()>& queue) {
        const sceGsDrawEnv1* env = nullptr;
        RunFrame(r, [&] {
            env = r->mDrawEnv;
            queue();
            r->Draw2D();
            r->DrawFront2D();
        });
        return env;
    }
    FontWad font_;
};

TEST_F(Text, HelloShowsEachGlyphWhereTheTablePlacesIt) {
    OnEE([&] {
        TRenderer* r = StartRenderer();
        LoadedWad wad(font_.file);
        Bind(wad);
        // The same text is drawn with both settings of the flag, without a new Init between them.
        for (u32 wide : {0u, 1u}) {
            GameData.mWideScreen = wide;
            const sceGsDrawEnv1* env =
                Frame(r, [] { Printer.At(Str("HELLO"), 100, 40, 1.0f, 0x80, 0x80, 0x80, 0x80); });
            // 8 texels wide (6 in wide screen), 16 texels over 8 frame lines.
            const u32 advance = wide ? 7 : 10, width = wide ? 6 : 8;
            // Wide screen narrows by 3/4: the width 8 becomes 6, and the advance 10 becomes 7.5,
            // cut to 7 for each glyph. The last O therefore starts at 100 + 4 x 7 = 128.
            for (u32 i = 0; i < 5; ++i) {
                // The position in "HELOWRD", not in the text, so both L's give 2 and share their
                // colours.
                const int k = Glyph("HELLO"[i]);
                const u32 x0 = 100 + advance * i;
                EXPECT_EQ(FramePixel(env, x0 + 1, 41), TopColour(k) & 0xFFFFFF) << wide << " " << i;
                EXPECT_EQ(FramePixel(env, x0 + width - 2, 46), BottomColour(k) & 0xFFFFFF)
                    << wide << " " << i;
                EXPECT_EQ(FramePixel(env, x0 + width, 44), 0u) << wide << " " << i;
                EXPECT_EQ(FramePixel(env, x0 + 1, 49), 0u) << wide << " " << i;
                EXPECT_EQ(FramePixel(env, x0 + 1, 38), 0u) << wide << " " << i;
            }
        }
        // Drawn and gone: the next frame is empty.
        EXPECT_EQ(FramePixel(Frame(r, [] {}), 101, 41), 0u);
        // Drawing also gives the entries' space back: the next free byte is the start of the
        // buffer again.
        EXPECT_EQ(CPrintCtrl::mAvailable, CPrintCtrl::mBuffer);
    });
}

TEST_F(Text, TextsOfOneControlDrawInReverseOrderAndOnlyOnTheirLayer) {
    OnEE([&] {
        TRenderer* r = StartRenderer();
        LoadedWad wad(font_.file);
        Bind(wad);
        const sceGsDrawEnv1* env = Frame(r, [] {
            Printer.At(Str("H"), 100, 40, 1.0f, 0x80, 0x80, 0x80, 0x80);
            Printer.At(Str("E"), 100, 40, 1.0f, 0x80, 0x80, 0x80, 0x80);
        });
        // Both texts cover the same pixels, so the colour found is that of the one drawn last,
        // which is H, queued first.
        EXPECT_EQ(FramePixel(env, 102, 41), TopColour(Glyph('H')) & 0xFFFFFF);
        // The front layer is drawn by the front pass only.
        Printer.mLayer = 1;
        env = Frame(r, [&] {
            Printer.At(Str("O"), 100, 40, 1.0f, 0x80, 0x80, 0x80, 0x80);
            CPrintCtrl::Render(0);
            // A pass for layer 0 has to leave a text of layer 1 in the queue; the front pass at
            // the end of the frame still needs it.
            EXPECT_NE(Printer.mEntries, nullptr);
        });
        EXPECT_EQ(FramePixel(env, 102, 41), TopColour(Glyph('O')) & 0xFFFFFF);
    });
}

TEST_F(Text, AnEntryIsTakenOnlyWhenSmallerThanTheFreeSpace) {
    OnEE([&] {
        CaptureDebugText();
        StartRenderer();
        LoadedWad wad(font_.file);
        Bind(wad);
        // An entry takes 16 bytes, the text and its zero, rounded up to 4.
        const struct {
            size_t n;
            bool taken;
        } cases[] = {{8172, false}, {8168, true}};
        // 8,172 letters take 16 + 8,172 + 1 = 8,189 bytes, rounded up to 8,192. That equals the
        // whole buffer and is refused, since the size must be below the free space. 8,168 letters
        // take 8,185, rounded up to 8,188, and fit.
        for (const auto& c : cases) {
            CPrintCtrl::InitFont();
            const std::string s(c.n, 'L');
            Printer.At(Str(s.c_str()), 0, 0, 1.0f, 0x80, 0x80, 0x80, 0x80);
            EXPECT_EQ(CPrintCtrl::mAvailable - CPrintCtrl::mBuffer, c.taken ? 8188 : 0) << c.n;
        }
        // 16 + 1 + 1 = 18, rounded up to 20. The refused text must leave the buffer as it was and
        // appear in the log.
        Printer.At(Str("H"), 0, 0, 1.0f, 0x80, 0x80, 0x80, 0x80);  // 20 bytes, 4 free
        EXPECT_EQ(CPrintCtrl::mAvailable - CPrintCtrl::mBuffer, 8188);
        EXPECT_NE(CapturedDebugText().find("Print buffer out of memory - H\n"), std::string::npos);
        Printer.At(Str(""), 0, 0, 1.0f, 0x80, 0x80, 0x80, 0x80);
        EXPECT_EQ(CPrintCtrl::mAvailable - CPrintCtrl::mBuffer, 8188);
    });
}

TEST_F(Text, LengthAndTheChainOfControls) {
    OnEE([&] {
        StartRenderer();
        LoadedWad wad(font_.file);
        Bind(wad);
        // Without Init there is no glyph table to measure with, and the length is 0.
        CPrintCtrl unbound;
        EXPECT_EQ(unbound.Length(Str("HELLO"), 1.0f), 0);
        EXPECT_EQ(Printer.Length(Str(""), 1.0f), 0);
        // Five letters advance 10 each. In the check after this one, H counts half, 5, while the
        // control code and the E count 10 each; its literal is split because "\x01E" would be read
        // as the single character 0x1E.
        EXPECT_EQ(Printer.Length(Str("HELLO"), 1.0f), 50);
        // Below 1.0 until the first control character, then at least 1.0.
        EXPECT_EQ(Printer.Length(Str("H\x01"
                                     "E"),
                                 0.5f),
                  5 + 10 + 10);
        GameData.mWideScreen = 1;
        // 50 x 3/4 = 37.5 loses its fraction after the sum, so the result is not the 5 x 7 = 35
        // that the drawn advances add up to.
        EXPECT_EQ(Printer.Length(Str("HELLO"), 1.0f), 37);
        GameData.mWideScreen = 0;
        EXPECT_FLOAT_EQ(Printer.mLineHeight, 16.0f);
        // A second binding does not link the control again.
        Printer.Init(wad.At<TTextureBase>(font_.texture), wad.At<FONTINFO>(font_.table));
        LargePrinter.Init(wad.At<TTextureBase>(font_.texture), wad.At<FONTINFO>(font_.table));
        Printer.Init(wad.At<TTextureBase>(font_.texture), wad.At<FONTINFO>(font_.table));
        int n = 0;
        // The limit of 10 ends the walk if a control linked twice has turned the chain into a
        // ring.
        for (CPrintCtrl* c = CPrintCtrl::mFirstPrinter; c && n < 10; c = c->mNext) ++n;
        // Printer and LargePrinter; the unbound control had no Init and so is not in the chain.
        EXPECT_EQ(n, 2);
    });
}

// The sample disc's dialog font (mkwad from its drawn glyphs) printed one
// glyph at a time, on both fields (one drawn half a line up): each drawn row
// on its own frame line, each texel whole, nothing of a neighbouring glyph.
TEST_F(Text, TheSampleFontShowsEachGlyphAsDrawnOverBothFields) {
    std::ifstream in(VANDRAK_SAMPLE_FONT);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    struct Drawn {
        u8 code;
        std::vector<std::string> rows;
    };
    std::vector<Drawn> drawn;
    u32 cw = 0, ch = 0;
    {
        // A "cell" line gives the size of the glyphs, and a "glyph" line is followed by that many
        // rows. The cell line has to come first, since ch is 0 until then and no rows would be
        // taken.
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string kind, a;
            words >> kind >> a;
            if (kind == "cell") {
                cw = u32(std::stoul(a));
                words >> ch;
            } else if (kind == "glyph") {
                // A single character stands for itself and a longer word is a decimal code, so "7"
                // is the digit seven while "65" is the letter A.
                Drawn d{u8(a.size() == 1 ? u8(a[0]) : u8(std::stoul(a))), {}};
                for (u32 r = 0; r < ch && std::getline(lines, line); ++r) d.rows.push_back(line);
                drawn.push_back(d);
            }
        }
    }
    // An unreadable file would leave the list empty, and the loop below would then pass without
    // having looked at a glyph.
    ASSERT_GE(drawn.size(), 30u);
    mkwad::Image img;
    u32 texture = 0, table = 0;
    std::string why;
    ASSERT_TRUE(mkwad::AddTextFont(img, text, &texture, &table, &why)) << why;
    const std::vector<u8> file = mkwad::Build(img.Contents());
    OnEE([&] {
        TRenderer* r = StartRenderer();
        LoadedWad wad(file);
        CPrintCtrl::InitFont();
        Printer.Init(wad.At<TTextureBase>(texture), wad.At<FONTINFO>(table));
        Printer.mLayer = 0;
        for (const Drawn& d : drawn) {
            if (d.code == ' ') continue;
            // Indexed by mEvenField; a glyph is done once it has been compared on both fields.
            bool seen[2] = {false, false};
            // RunFrame draws two frames: one more frame between turns to the
            // other field.
            for (int frame = 0; frame < 3 && !(seen[0] && seen[1]); ++frame) {
                if (frame > 0) {
                    r->DrawBegin();
                    r->DrawEnd();
                }
                u32 even = 0;
                const char s[2] = {char(d.code), 0};
                const sceGsDrawEnv1* env = Frame(r, [&] {
                    // Read inside the frame, while the flag still belongs to the picture that is
                    // being drawn.
                    even = r->mEvenField;
                    Printer.At(Str(s), 100, 40, 1.0f, 0x80, 0x80, 0x80, 0x80);
                });
                if (seen[even]) continue;
                seen[even] = true;
                int wrong = 0;
                std::string picture;
                for (u32 line = 0; line < ch; ++line) {
                    const std::string& row = d.rows[line];
                    for (u32 x = 0; x < cw; ++x) {
                        const u32 v = FramePixel(env, 100 + x, 40 + line) & 0xFF;
                        // The low colour byte is sorted into three bands. A texel mixed with its
                        // neighbour lands in the middle one and shows as '+', which counts as
                        // wrong where the drawing has '#' or '.'.
                        const char c = v >= 0xE0 ? '#' : v <= 0x20 ? '.' : '+';
                        picture += c;
                        wrong += c != (row[x] == '#' ? '#' : row[x] == '.' ? '.' : '+');
                    }
                    picture += '\n';
                }
                EXPECT_EQ(wrong, 0) << "'" << char(d.code) << "', " << (even ? "even" : "odd") << " field:\n"
                                    << picture;
            }
            // Without this, a renderer that stays on one field would pass with half the comparison
            // made.
            EXPECT_TRUE(seen[0] && seen[1]) << "both fields";
        }
    });
}

TEST(FontTool, GlyphListsAreReadIntoTheTableOrRefused) {
    std::vector<u8> table;
    std::string why;
    ASSERT_TRUE(mkwad::ParseGlyphList("A 16 8 8 8 9 7\n32 0 0 0 0 4 0\n", 64, 32, &table, &why)) << why;
    FONTINFO g[256];
    // The table is the plain bytes of 256 FONTINFO records, indexed by character code.
    ASSERT_EQ(table.size(), sizeof g);
    std::memcpy(g, table.data(), sizeof g);
    // This is the advance, the sixth word of the line. The rectangle's own width of 8 appears just
    // in the edges: 16 + 8 + 0.5 = 24.5.
    EXPECT_EQ(g['A'].width, 9);
    EXPECT_EQ(g['A'].height, 7);
    // The rectangle's edges half a texel in, at texel centres.
    EXPECT_FLOAT_EQ(g['A'].left, 16.5f / 64);
    EXPECT_FLOAT_EQ(g['A'].top, 8.5f / 32);
    EXPECT_FLOAT_EQ(g['A'].right, 24.5f / 64);
    EXPECT_FLOAT_EQ(g['A'].bottom, 16.5f / 32);
    EXPECT_EQ(g[' '].width, 4);
    // A code that the list doesn't name keeps an advance of zero.
    EXPECT_EQ(g['B'].width, 0);
    // In order: past the right edge (60 + 8 > 64), past the bottom (30 + 8 > 32), a code above
    // 255, a word that is neither one character nor a number, a value too few, a value too many, a
    // negative position, and the same glyph twice.
    for (const char* bad :
         {"A 60 0 8 8 9 7", "A 0 30 8 8 9 7", "256 0 0 1 1 1 1", "AB 0 0 1 1 1 1", "A 0 0 1 1 1",
          "A 0 0 1 1 1 1 1", "A -1 0 1 1 1 1", "A 0 0 1 1 1 1\nA 0 0 1 1 1 1"}) {
        // Cleared before each case, so that the message of the case before can't count for this
        // one.
        why.clear();
        EXPECT_FALSE(mkwad::ParseGlyphList(bad, 64, 32, &table, &why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
}

TEST(FontTool, ManifestFontLineNamesTheTableAndItsTexture) {
    ps2::testing::TempDir dir("font");
    ps2::gs::Picture sheet;
    sheet.width = 32;
    sheet.height = 16;
    sheet.rgb.assign(32 * 16 * 3, 0);
    ASSERT_TRUE(ps2::gs::WritePng((dir / "sheet.png").string(), sheet));
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the file before the manifest is built.
    std::ofstream((dir / "big.glyphs").string()) << "A 8 0 8 16 9 16\n";
    std::vector<u8> file;
    std::string names, why;
    ASSERT_TRUE(
        mkwad::BuildFromManifest("font big sheet.png big.glyphs\n", dir.path().string(), &file, &names, &why))
        << why;
    EXPECT_NE(names.find("big "), std::string::npos) << names;
    EXPECT_NE(names.find("big.texture "), std::string::npos) << names;
    // The last case fails on a name: the font line makes a texture "big.texture" of its own, and
    // the line before it has already taken that name.
    for (const char* bad :
         {"font big sheet.png none.glyphs\n", "font big none.png big.glyphs\n", "font big sheet.png\n",
          "texture big.texture CT32 sheet.png\nfont big sheet.png big.glyphs\n"}) {
        why.clear();
        EXPECT_FALSE(mkwad::BuildFromManifest(bad, dir.path().string(), &file, &names, &why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
}

}  // namespace

}  // namespace font_test
