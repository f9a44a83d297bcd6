// The sample's HUD textures as mklevel writes them: the font atlases
// rendered from the font face hold a glyph in every cell the font uses and
// nothing elsewhere, the textures the elements name are all there, and the
// scope's clump is drawn by the scope overlay.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "MG/hud/SniperScope.h"
#include "MG/hud/hudfontlayout.h"
#include "ResourceManager/resource.h"
#include "engineres.h"
#include "framework_run.h"
#include "hud_capture.h"
#include "resource_load.h"
#include "startup/sky/sky.h"
#include "vpclump.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace hudtex_test {
namespace {

using namespace VXS::MG::HUD;

// The resources are written on the first call and kept for the whole run, so both tests read the
// same bytes. A failed write is reported once, as a non-fatal failure in the test that called
// first, and the map is kept as it stands. Callers therefore check count() before at(), which
// throws on a missing key.
const std::map<std::string, mklevel::Bytes>& Made() {
    static const std::map<std::string, mklevel::Bytes> made = [] {
        std::map<std::string, mklevel::Bytes> m;
        std::string error;
        EXPECT_TRUE(mklevel::WriteEngineResources({"hudtex", "scope"}, m, error)) << error;
        return m;
    }();
    return made;
}

// Whether any pixel of cell `cell` (64 pixels square, `columns` a row) is
// not fully transparent.
bool CellInked(VxTexture* t, int columns, int cell) {
    VxRaster* r = t->raster;
    const VxUInt8* p = VxRasterLock(r, 0, vxRASTERLOCKREAD);
    // A raster that cannot be locked reads as an empty cell.
    if (!p) return false;
    bool inked = false;
    // Cells are numbered along each row, then down: cell 10 of 8 columns starts at x 128, y 64.
    const int x0 = (cell % columns) * 64, y0 = (cell / columns) * 64;
    // Rows are stepped by stride, which may be more than the width in bytes, and alpha is the
    // fourth byte of a pixel. The first inked pixel ends both loops through their conditions, not
    // a return, so the unlock is still reached.
    for (int y = y0; y < y0 + 64 && !inked; ++y)
        for (int x = x0; x < x0 + 64 && !inked; ++x)
            inked = p[size_t(y) * r->stride + 4 * size_t(x) + 3] != 0;
    VxRasterUnlock(r);
    return inked;
}

TEST(HudTextures, TheAtlasesHoldTheFontsGlyphsWhereTheFontLooks) {
    ASSERT_TRUE(Made().count("hudtex"));
    WithFramework([] {
        VxTexDictionarySetCurrent(nullptr);
        ASSERT_NE(LoadBytes("HUD_TEX", "vxID_TEXDICTIONARY", Made().at("hudtex")), nullptr);
        VxTexture* letters = VxTextureRead(kFontLetterTexture, nullptr);
        VxTexture* punctuation = VxTextureRead(kFontPunctuationTexture, nullptr);
        ASSERT_TRUE(letters && punctuation);
        // The widths confirm the 8 and 4 columns passed to CellInked; with others, a cell number
        // would pick the wrong pixels.
        EXPECT_EQ(letters->raster->width, 8 * 64);
        EXPECT_EQ(punctuation->raster->width, 4 * 64);
        struct Case {
            char c;
            bool letterAtlas;
        } cases[] = {{'A', true}, {'a', true}, {'Z', true},  {'z', true},  {'0', true},  {'9', true},
                     {'.', true}, {'!', true}, {',', false}, {':', false}, {'_', false}, {'/', false}};
        for (const Case& c : cases) {
            const int cell = c.letterAtlas ? HudFontLetterCell(c.c) : HudFontPunctuationCell(c.c);
            // A negative cell must stop here: -1 would give x0 = -64 and read outside the raster.
            ASSERT_GE(cell, 0) << c.c;
            EXPECT_TRUE(CellInked(c.letterAtlas ? letters : punctuation, c.letterAtlas ? 8 : 4, cell)) << c.c;
        }
        // Cell 12 of 4 columns is x 0 to 63, y 192 to 255.
        EXPECT_FALSE(CellInked(punctuation, 4, 12)) << "the unused cell";
        for (const char* n : {"PSX_Butn", "hudframe", "hudlayer1", "hudglow", "hudlayer3", "hudrifle",
                              "hudgrenade", "hudcross", "hudcentre", "hudbar", "hudpip", "hudline",
                              "hudslide", "hudwordglow", "hudwhite", "endfade"}) {
            VxTexture* t = VxTextureRead(n, nullptr);
            EXPECT_NE(t, nullptr) << n;
            if (t) VxTextureDestroy(t);
        }
        VxTextureDestroy(letters);
        VxTextureDestroy(punctuation);
        FreeAllResources();
    });
}

TEST(HudTextures, TheScopeClumpIsDrawnByTheScopeOverlay) {
    ASSERT_TRUE(Made().count("scope"));
    WithFramework([] {
        VxTexDictionarySetCurrent(nullptr);
        auto* clump = static_cast<VpClump*>(LoadBytes("SCOPE", "vxID_CLUMP", Made().at("scope")));
        ASSERT_NE(clump, nullptr);
        CSniperScope s;
        s.clump = clump;
        // One vertex is enough to pass; where it lands is not checked.
        EXPECT_FALSE(hudtest::Drawn([&] { s.DrawScope(mainCamera); }, false).empty());
        FreeAllResources();
    });
}

}  // namespace
}  // namespace hudtex_test
