// Seed streams for resman_fuzz: every record kind mkres writes, alone and
// together, as the menu's archive holds them.
#include <cstdio>
#include <string>
#include <vector>

#include "mkres.h"

namespace {

bool Save(const std::string& dir, const std::string& name, const mkres::Bytes& b) {
    FILE* f = fopen((dir + "/" + name).c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
    return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    const char* const descriptions[] = {
        "",
        "comment \"menu resources\"\n",
        "group menu\ntext title \"Demo Disc\"\n",
        "scheme init \"(define init-ran 1)\"\nscheme boot \"(display \\\"boot\\\")\"\n",
        "params settings title=\"Demo Disc\" mode=3\n",
        "download saves included dirname=BASINC file=icon.sys:\"ICON\" file=SAVE0:\"data\"\n",
        "download saves id=7 dirname=BASLUS-20999 file=icon.sys:1 file=SAVE0:1025\n",
        "seed root EventHandler h\n",
        "seed e Element el\nseed s Setting st\nseed v ElemVec vec\nseed n RenderNode node\n",
        "seed t Texture tex nomap\nseed g GsRegister x\nseed b BcRegister x\n",
        "fragment f square 0,0,0,0,0,1,1,1 10,0,0,1,0,1,1,1 0,10,0,0,1,1,1,1\n",
        "comment \"fixture\"\ngroup menu\nscheme init \"(define x 1)\"\nparams p a=x b=yz\n"
        "download d1 included dirname=D file=f:\"1\"\ndownload d2 id=7 dirname=E file=g:5\n"
        "seed s EventHandler h\ntext t \"\"\n",
    };
    int n = 0;
    for (const char* d : descriptions) {
        mkres::Bytes out;
        std::string error;
        if (!mkres::Compile(d, "", &out, &error)) {
            fprintf(stderr, "resman_seeds: %s\n", error.c_str());
            return 1;
        }
        if (!Save(dir, "seed" + std::to_string(n++) + ".res", out)) return 1;
    }
    // Maps of every kind the reader takes, with and without mip levels, and
    // the frames of a multi-map.
    {
        std::vector<uint32_t> px(16 * 8);
        for (size_t i = 0; i < px.size(); ++i) px[i] = uint32_t(i * 0x010305) | (i % 5 ? 0xFF000000u : 0u);
        mkres::Writer maps;
        std::vector<mkres::Bytes> frames;
        const mkres::TgaKind kinds[] = {mkres::TgaKind::kTrue24, mkres::TgaKind::kTrue32,
                                        mkres::TgaKind::kMapped8, mkres::TgaKind::kGrey8};
        int k = 0;
        for (mkres::TgaKind kind : kinds) {
            mkres::Bytes tga;
            std::string error;
            if (!mkres::Tga(kind, 16, 8, px, &tga, &error)) return 1;
            const std::string name = "map" + std::to_string(k++);
            maps.Map(name, 0, tga);
            maps.Map(name + "mip", 0x10, tga);
            frames.push_back(tga);
        }
        maps.MultiMap("frames", 0, {frames[1], frames[1]});
        // A scene on them: a render node with a texture, a keyframed and a
        // plain transform, and a node below with a transform of its own.
        const mkres::Bytes prs = mkres::PRSTransformRecord("move", 2, 2, 4, {{0, 0, 0, 0}, {2, 100, 0, 0}});
        const mkres::Bytes inner =
            mkres::RenderNodeRecord("inner",
                                    {mkres::SceneRecord("Element", "e"), mkres::SceneRecord("Sprt", ""),
                                     mkres::SceneRecord("Box", "")},
                                    {prs});
        maps.Seed("scene", mkres::RenderNodeRecord("root", {inner},
                                                   {mkres::SceneRecord("Texture", "tex", "map1"), prs,
                                                    mkres::SceneRecord("Transform", "tf"),
                                                    mkres::SceneRecord("GsRegister", "")}));
        maps.End();
        if (!Save(dir, "maps.res", maps.Out())) return 1;
    }
    // Fonts: two hand-made glyphs with a kerning pair, and a header the
    // reader refuses followed by a text.
    {
        std::string a;
        for (int r = 0; r < 4; ++r) a += "####\n";
        mkres::FontDesc font;
        std::string error;
        if (!mkres::CompileFont(
                "baseline 0.25\ncell 4 4\nglyph A 0.5\n" + a + "glyph V 0.5\n" + a + "kern A V -0.1\n", "",
                &font, &error))
            return 1;
        mkres::Writer fonts;
        if (!fonts.Font("two", font, &error)) return 1;
        fonts.Raw(1, 0, mkres::kFont, mkres::Bytes(24, 'x'));
        fonts.Text("after", "text");
        fonts.End();
        if (!Save(dir, "fonts.res", fonts.Out())) return 1;
    }
    // Records the reader refuses: a bad control code and a cut header.
    mkres::Writer w;
    w.Raw(1, 2, 0x00FF, {});
    if (!Save(dir, "badcode.res", w.Out())) return 1;
    mkres::Bytes cut(w.Out().begin(), w.Out().begin() + 5);
    return Save(dir, "cut.res", cut) ? 0 : 1;
}
