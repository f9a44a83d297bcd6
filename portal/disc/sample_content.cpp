// Writes the sample disc's generated files for the menu into a folder:
//   appinfo.bin           the catalogue (from appinfo.txt)
//   <name>_legal.tga      each demo's legal notice, 640 x 448 24-bit
//   <name>.tga            each video item's advert, 640 x 448 24-bit
//   pics/<picture>.png    the pictures the resource descriptions and the
//                         movies name
//   dl/<file>             the download items' data
//   OBREX.MSH/.MSB        the sound bank (effects 0-5)
//   OBREX1.MIH/.MIB       the stereo music stream
// Pictures are drawn here from shapes, gradients and text set with
// FreeType from the given face; nothing is read but the catalogue and the
// face. (mkdisc writes the IOP image and the module descriptors.)
//
//   portal_sample_content APPINFO.TXT FACE.TTF OUTDIR
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mkappinfo.h"
#include "mssnd.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr uint32_t kRate = 48000;
constexpr double kPi = 3.14159265358979323846;

bool Save(const fs::path& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    return bool(out);
}
bool Save(const fs::path& path, const Bytes& b) { return Save(path, b.data(), b.size()); }

using mkappinfo::Record;

// ---- pictures -------------------------------------------------------------------

struct Rgb {
    uint8_t r, g, b;
};

Rgb Mix(Rgb a, Rgb b, float t) {
    auto m = [t](uint8_t x, uint8_t y) { return uint8_t(std::lround(float(x) + (float(y) - float(x)) * t)); };
    return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

// RGBA words, red lowest, top row first.
struct Canvas {
    int w, h;
    std::vector<uint32_t> px;
    Canvas(int width, int height) : w(width), h(height), px(size_t(width) * size_t(height), 0) {}

    // Blends colour c at coverage a (0 to 1) over the pixel; transparent
    // pixels take the colour with that alpha.
    void Blend(int x, int y, Rgb c, float a) {
        if (x < 0 || y < 0 || x >= w || y >= h || a <= 0) return;
        a = std::min(a, 1.0f);
        uint32_t& p = px[size_t(y) * size_t(w) + size_t(x)];
        const float da = float(p >> 24) / 255.0f;
        const Rgb d{uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16)};
        const float oa = a + da * (1 - a);
        const Rgb o = oa > 0 ? Mix(d, c, a / oa) : c;
        p = uint32_t(o.r) | uint32_t(o.g) << 8 | uint32_t(o.b) << 16 | uint32_t(std::lround(oa * 255)) << 24;
    }
    // A vertical gradient over the rows, opaque, in `steps` bands (0: smooth).
    void Gradient(Rgb top, Rgb bottom, int steps = 0) {
        for (int y = 0; y < h; ++y) {
            float t = float(y) / float(std::max(h - 1, 1));
            if (steps > 0) t = std::floor(t * float(steps)) / float(steps);
            const Rgb c = Mix(top, bottom, t);
            for (int x = 0; x < w; ++x)
                px[size_t(y) * size_t(w) + size_t(x)] = c.r | c.g << 8 | c.b << 16 | 0xFFu << 24;
        }
    }
    void Rect(int x0, int y0, int x1, int y1, Rgb c, float a = 1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) Blend(x, y, c, a);
    }
    // A ring (inner radius 0: a disc) with a one-pixel soft edge.
    void Ring(float cx, float cy, float outer, float inner, Rgb c, float a = 1) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float d = std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy);
                const float cover = std::clamp(outer - d + 0.5f, 0.0f, 1.0f) *
                                    (inner > 0 ? std::clamp(d - inner + 0.5f, 0.0f, 1.0f) : 1.0f);
                Blend(x, y, c, a * cover);
            }
    }
    // A filled convex polygon, corners in either order.
    void Polygon(const std::vector<std::pair<float, float>>& p, Rgb c, float a = 1) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float fx = float(x) + 0.5f, fy = float(y) + 0.5f;
                int sign = 0;
                bool in = true;
                for (size_t i = 0; i < p.size() && in; ++i) {
                    const auto& [ax, ay] = p[i];
                    const auto& [bx, by] = p[(i + 1) % p.size()];
                    const float cr = (bx - ax) * (fy - ay) - (by - ay) * (fx - ax);
                    const int s = cr > 0 ? 1 : cr < 0 ? -1 : 0;
                    if (s && sign && s != sign) in = false;
                    if (s) sign = s;
                }
                if (in) Blend(x, y, c, a);
            }
    }
    // A thick line segment.
    void Line(float x0, float y0, float x1, float y1, float width, Rgb c, float a = 1) {
        const float dx = x1 - x0, dy = y1 - y0, len = std::hypot(dx, dy);
        if (len <= 0) return;
        const float nx = -dy / len * width / 2, ny = dx / len * width / 2;
        Polygon({{x0 + nx, y0 + ny}, {x1 + nx, y1 + ny}, {x1 - nx, y1 - ny}, {x0 - nx, y0 - ny}}, c, a);
    }
};

// Text set with one FreeType face.
class Typesetter {
public:
    explicit Typesetter(const std::string& path) {
        ok_ = !FT_Init_FreeType(&lib_) && !FT_New_Face(lib_, path.c_str(), 0, &face_);
    }
    ~Typesetter() {
        if (face_) FT_Done_Face(face_);
        if (lib_) FT_Done_FreeType(lib_);
    }
    Typesetter(const Typesetter&) = delete;
    Typesetter& operator=(const Typesetter&) = delete;
    bool Ok() const { return ok_; }

    int Width(const std::string& text, int pixels) { return Run(nullptr, text, pixels, 0, 0, {}, 0); }
    // Draws text with its pen line at y; `levels` > 0 rounds the ink's
    // coverage to that many steps (for pictures of few colours).
    void Draw(Canvas& c, const std::string& text, int pixels, int x, int y, Rgb colour, int levels = 0) {
        Run(&c, text, pixels, x, y, colour, levels);
    }
    void Centred(Canvas& c, const std::string& text, int pixels, int cx, int y, Rgb colour, int levels = 0) {
        Draw(c, text, pixels, cx - Width(text, pixels) / 2, y, colour, levels);
    }

private:
    int Run(Canvas* c, const std::string& text, int pixels, int x, int y, Rgb colour, int levels) {
        if (!ok_ || FT_Set_Pixel_Sizes(face_, 0, FT_UInt(pixels))) return 0;
        int pen = x;
        FT_UInt previous = 0;
        for (unsigned char ch : text) {
            const FT_UInt glyph = FT_Get_Char_Index(face_, ch);
            if (previous && glyph && FT_HAS_KERNING(face_)) {
                FT_Vector k{};
                if (!FT_Get_Kerning(face_, previous, glyph, FT_KERNING_DEFAULT, &k)) pen += int(k.x >> 6);
            }
            previous = glyph;
            if (FT_Load_Glyph(face_, glyph, FT_LOAD_RENDER)) continue;
            const FT_GlyphSlot g = face_->glyph;
            if (c) {
                const FT_Bitmap& b = g->bitmap;
                for (int row = 0; row < int(b.rows); ++row)
                    for (int col = 0; col < int(b.width); ++col) {
                        float a =
                            float(b.buffer[size_t(row) * size_t(std::abs(b.pitch)) + size_t(col)]) / 255.0f;
                        if (levels > 0) a = std::round(a * float(levels)) / float(levels);
                        c->Blend(pen + g->bitmap_left + col, y - g->bitmap_top + row, colour, a);
                    }
            }
            pen += int((g->advance.x + 32) >> 6);
        }
        return pen - x;
    }
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
    bool ok_ = false;
};

bool WritePng(const fs::path& path, const Canvas& c) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(c.w);
    image.height = png_uint_32(c.h);
    image.format = PNG_FORMAT_RGBA;
    // Words red lowest are the bytes R G B A on this little-endian host.
    return png_image_write_to_file(&image, path.c_str(), 0, c.px.data(), 0, nullptr) != 0;
}

// A 640 x 448 24-bit TGA (rows bottom up, B G R) of the canvas.
Bytes Tga24(const Canvas& c) {
    Bytes t = {
        0,  0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(c.w), uint8_t(c.w >> 8), uint8_t(c.h), uint8_t(c.h >> 8),
        24, 0};
    for (int row = c.h - 1; row >= 0; --row)
        for (int x = 0; x < c.w; ++x) {
            const uint32_t p = c.px[size_t(row) * size_t(c.w) + size_t(x)];
            t.push_back(uint8_t(p >> 16));
            t.push_back(uint8_t(p >> 8));
            t.push_back(uint8_t(p));
        }
    return t;
}

// Each item's colours: the main one and a darker second.
struct Look {
    Rgb main, dark;
};
Look LookOf(size_t index) {
    static const Look kLooks[] = {{{90, 120, 170}, {20, 30, 60}},
                                  {{90, 180, 230}, {20, 50, 110}},
                                  {{210, 80, 50}, {70, 20, 10}},
                                  {{110, 190, 80}, {20, 60, 20}},
                                  {{170, 90, 200}, {50, 20, 70}}};
    return kLooks[index % (sizeof kLooks / sizeof kLooks[0])];
}

const Rgb kWhite{255, 255, 255}, kGrey{150, 150, 150}, kBlack{0, 0, 0};

// A full-screen notice: a banded gradient and centred lines, in few colours
// (a colour-mapped picture holds at most 256).
Canvas Notice(Typesetter& ts, int w, int h, Rgb top, Rgb bottom, Rgb ink,
              const std::vector<std::string>& lines) {
    Canvas c(w, h);
    c.Gradient(top, bottom, 32);
    int y = h / 2 - int(lines.size()) * 16;
    for (const std::string& l : lines) {
        ts.Centred(c, l, l == lines.front() ? 28 : 18, w / 2, y, ink, 3);
        y += l == lines.front() ? 48 : 30;
    }
    return c;
}

// A title card: gradient, a ring and a stripe behind the text.
Canvas Card(Typesetter& ts, int w, int h, const Look& look, const std::string& title,
            const std::string& sub) {
    Canvas c(w, h);
    c.Gradient(look.main, look.dark);
    c.Ring(float(w) * 0.75f, float(h) * 0.3f, float(h) * 0.28f, float(h) * 0.18f,
           Mix(look.main, kWhite, 0.5f), 0.8f);
    c.Rect(0, h * 5 / 8, w, h * 5 / 8 + std::max(2, h / 64), kWhite, 0.6f);
    ts.Centred(c, title, std::max(10, h / 8), w / 2, h / 2, kWhite);
    if (!sub.empty())
        ts.Centred(c, sub, std::max(8, h / 14), w / 2, h * 13 / 16, Mix(look.main, kWhite, 0.7f));
    return c;
}

// A word on a transparent ground, with a dark shadow.
Canvas Word(Typesetter& ts, int w, int h, const std::string& text, int pixels, Rgb ink) {
    Canvas c(w, h);
    const int x = (w - ts.Width(text, pixels)) / 2, y = h / 2 + pixels * 3 / 8;
    ts.Draw(c, text, pixels, x + 2, y + 2, kBlack);
    ts.Draw(c, text, pixels, x, y, ink);
    return c;
}

// The controller's button glyphs: a grey disc with the button's sign.
Canvas Button(const std::string& which) {
    Canvas c(32, 32);
    c.Ring(16, 16, 15, 0, {40, 40, 40});
    c.Ring(16, 16, 15, 13, kGrey);
    if (which == "x") {
        c.Line(10, 10, 22, 22, 3, {120, 150, 255});
        c.Line(22, 10, 10, 22, 3, {120, 150, 255});
    } else if (which == "triangle") {
        c.Polygon({{16, 8}, {24, 22}, {8, 22}}, {80, 220, 160});
        c.Polygon({{16, 12}, {20.5f, 19.5f}, {11.5f, 19.5f}}, {40, 40, 40});
    } else if (which == "circle") {
        c.Ring(16, 16, 8, 5.5f, {255, 100, 110});
    } else {
        c.Rect(10, 10, 22, 22, {240, 140, 210});
        c.Rect(13, 13, 19, 19, {40, 40, 40});
    }
    return c;
}

// An item's slideshow picture n: its look turned a little, shapes and text.
Canvas ItemPicture(Typesetter& ts, const Record& r, const Look& look, int n) {
    Canvas c(128, 128);
    c.Gradient(n % 2 ? look.dark : look.main, n % 2 ? look.main : look.dark);
    for (int i = 0; i < 4; ++i)
        c.Ring(float(20 + 30 * i), float(100 - 18 * ((i + n) % 3)), float(10 + 4 * i), 0,
               Mix(look.main, kWhite, 0.25f * float(i)), 0.7f);
    c.Rect(0, 0, 128, 4, kWhite, 0.8f);
    c.Rect(0, 124, 128, 128, kWhite, 0.8f);
    ts.Centred(c, r.name, 15, 64, 40, kWhite);
    ts.Centred(c, std::to_string(n + 1), 30, 64, 80, Mix(look.main, kWhite, 0.6f));
    return c;
}

// A reflection: the picture's lower half upside down, fading out.
Canvas Reflection(const Canvas& pic) {
    Canvas c(pic.w, pic.h / 2);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            uint32_t p = pic.px[size_t(pic.h - 1 - y) * size_t(pic.w) + size_t(x)] & 0xFFFFFFu;
            const uint32_t a = uint32_t(160 * (c.h - y) / c.h);
            c.px[size_t(y) * size_t(c.w) + size_t(x)] = p | a << 24;
        }
    return c;
}

class Pictures {
public:
    explicit Pictures(const fs::path& dir) : dir_(dir) {}
    void Put(const std::string& name, const Canvas& c) { ok_ = ok_ && WritePng(dir_ / (name + ".png"), c); }
    bool Ok() const { return ok_; }

private:
    fs::path dir_;
    bool ok_ = true;
};

bool WritePictures(Typesetter& ts, const std::vector<Record>& records, const fs::path& out) {
    fs::create_directories(out / "pics");
    Pictures p(out / "pics");

    // The loading screen's pictures: three full-screen notices, the
    // background of a return without a picture of its own, the pulsing pair.
    p.Put("legal0", Notice(ts, 512, 448, {10, 20, 60}, {40, 70, 140}, kWhite,
                           {"OBREX SAMPLE DISC", "Every picture, sound and program",
                            "on this disc was made by", "the project's own tools."}));
    p.Put("legal1", Notice(ts, 512, 448, {60, 10, 10}, {150, 60, 30}, {255, 230, 160},
                           {"HEALTH NOTICE", "Take a break of 15 minutes", "after every hour of play.",
                            "Play in a well lit room."}));
    p.Put("esrb", Notice(ts, 512, 448, {0, 0, 0}, {30, 90, 40}, {200, 255, 200},
                         {"CONTENT RATING", "Demonstration software", "for all ages"}));
    p.Put("loadingbg", Card(ts, 256, 256, {{60, 60, 80}, {10, 10, 20}}, "OBREX", "loading"));
    p.Put("load0", Word(ts, 128, 32, "LOADING", 20, {255, 220, 120}));
    p.Put("load1", Word(ts, 128, 32, "PLEASE WAIT", 16, {140, 200, 255}));

    // The HUD: title, bar, action labels, glyph, arrows, face backing.
    p.Put("obrex", Word(ts, 256, 32, "OBREX", 26, {230, 230, 255}));
    Canvas bar(64, 8);
    bar.Gradient({70, 90, 170}, {25, 35, 90});
    p.Put("bar", bar);
    p.Put("playdemo", Word(ts, 128, 32, "PLAY DEMO", 18, kWhite));
    p.Put("playvideo", Word(ts, 128, 32, "PLAY VIDEO", 18, kWhite));
    p.Put("download", Word(ts, 128, 32, "DOWNLOAD", 18, kWhite));
    p.Put("x_bar", Button("x"));
    for (const char* b : {"x", "triangle", "circle", "square"}) p.Put(b, Button(b));
    for (int side = 0; side < 2; ++side) {
        Canvas a(64, 32);
        for (int i = 0; i < 3; ++i) {
            const float x = float(10 + 16 * i);
            if (side == 0)
                a.Polygon({{x + 12, 4}, {x, 16}, {x + 12, 28}}, {255, 200, 80}, 0.4f + 0.3f * float(2 - i));
            else
                a.Polygon({{x, 4}, {x + 12, 16}, {x, 28}}, {255, 200, 80}, 0.4f + 0.3f * float(i));
        }
        p.Put(side == 0 ? "arrowsLt" : "arrowsRt", a);
    }
    Canvas backing(128, 64);
    backing.Rect(0, 0, 128, 64, {10, 10, 30}, 0.7f);
    backing.Rect(0, 0, 128, 2, kGrey);
    p.Put("backing", backing);
    Canvas star(16, 16);
    star.Ring(8, 8, 7, 0, kWhite, 0.35f);
    star.Ring(8, 8, 3, 0, kWhite);
    p.Put("starmap", star);

    // The movies' pictures: the bright intro and the video item's trailer.
    Canvas intro(640, 448);
    intro.Gradient({255, 250, 210}, {255, 190, 60});
    intro.Ring(320, 200, 150, 120, {255, 120, 40});
    ts.Centred(intro, "OBREX", 96, 320, 236, {120, 40, 10});
    ts.Centred(intro, "sample disc", 32, 320, 380, {150, 70, 20});
    p.Put("intro", intro);
    p.Put("trailer", Card(ts, 640, 448, LookOf(1), "TRAILER", "coming soon"));

    // Per item: slideshow pictures with a reflection for the first, face,
    // logo, and the return picture of the demos.
    for (size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        const Look look = LookOf(i);
        for (int n = 0; n < 2; ++n) {
            char name[40];
            snprintf(name, sizeof name, "%s_%02d", r.name.c_str(), n);
            const Canvas pic = ItemPicture(ts, r, look, n);
            p.Put(name, pic);
            if (n == 0) p.Put(std::string(name) + "R", Reflection(pic));
        }
        Canvas face(64, 64);
        face.Gradient(look.main, look.dark);
        face.Ring(32, 26, 14, 0, Mix(look.main, kWhite, 0.6f));
        face.Ring(32, 70, 26, 0, Mix(look.main, kWhite, 0.4f));
        p.Put("face_" + r.name, face);
        Canvas logo = Word(ts, 256, 64, r.name, 34, Mix(look.main, kWhite, 0.3f));
        logo.Rect(16, 52, 240, 55, look.main);
        p.Put("logo_" + r.name, logo);
        if (r.type == 1) p.Put("return_" + r.name, Card(ts, 256, 256, look, r.name, "returning to the menu"));
    }
    return p.Ok();
}

// ---- archive pictures and data -------------------------------------------------

// A 640 x 448 notice for the archive: a demo's legal text or a video item's advert.
Canvas Screen(Typesetter& ts, const Look& look, const std::string& title,
              const std::vector<std::string>& lines) {
    Canvas c(640, 448);
    c.Gradient(look.dark, kBlack);
    c.Ring(540, 90, 70, 50, look.main, 0.7f);
    ts.Centred(c, title, 40, 320, 150, kWhite);
    int y = 230;
    for (const std::string& l : lines) {
        ts.Centred(c, l, 20, 320, y, Mix(look.main, kWhite, 0.6f));
        y += 32;
    }
    return c;
}

// The download items' data: bytes of a fixed pattern a file, sized as the
// resource description states.
struct DownloadData {
    const char* file;
    uint32_t size;
    uint32_t seed;
};
const DownloadData kDownloads[] = {
    {"brakka4_0.bin", 3000, 11}, {"brakka4_1.bin", 700, 12}, {"torvik_0.bin", 1500, 21}};

Bytes Pattern(uint32_t size, uint32_t seed) {
    Bytes b(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& v : b) {
        x = x * 1664525u + 1013904223u;
        v = uint8_t(x >> 24);
    }
    return b;
}

// ---- sound ----------------------------------------------------------------------

std::vector<int16_t> Tone(double hz, double seconds, double level, double sweep = 0) {
    std::vector<int16_t> pcm(size_t(seconds * kRate));
    double phase = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double t = double(i) / double(pcm.size());
        phase += 2 * kPi * hz * (1 + sweep * t) / kRate;
        pcm[i] = int16_t(level * (1.0 - t) * 32767.0 * std::sin(phase));
    }
    return pcm;
}

// Music: a four-bar arpeggio over a held chord, one voice a channel.
std::vector<int16_t> Music(const std::vector<double>& notes, double hold, double seconds) {
    std::vector<int16_t> pcm(size_t(seconds * kRate));
    const size_t step = size_t(0.25 * kRate);
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double t = double(i) / kRate;
        const double note = notes[(i / step) % notes.size()];
        const double env = 1.0 - double(i % step) / double(step);
        const double v = 0.36 * env * std::sin(2 * kPi * note * t) + 0.19 * std::sin(2 * kPi * hold * t);
        pcm[i] = int16_t(v * 32767.0);
    }
    return pcm;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: portal_sample_content APPINFO.TXT FACE.TTF OUTDIR\n");
        return 2;
    }
    fs::path dir = argv[3];
    fs::create_directories(dir / "dl");
    Bytes catalogue;
    std::vector<Record> records;
    std::string error;
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    if (!in.good() && !in.eof()) error = "cannot read the catalogue";
    if (!error.empty() || !mkappinfo::Compile(text, &catalogue, &records, &error)) {
        fprintf(stderr, "portal_sample_content: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    Typesetter ts(argv[2]);
    if (!ts.Ok()) {
        fprintf(stderr, "portal_sample_content: cannot open the face %s\n", argv[2]);
        return 1;
    }
    bool ok = Save(dir / "appinfo.bin", catalogue) && WritePictures(ts, records, dir);
    for (size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        if (r.type == 1)
            ok = ok && Save(dir / (r.name + "_legal.tga"),
                            Tga24(Screen(ts, LookOf(i), r.name,
                                         {"Demonstration version.", "Made for this disc.",
                                          "Press nothing: it starts by itself."})));
        else if (r.type == 2)
            ok = ok && Save(dir / (r.name + ".tga"),
                            Tga24(Screen(ts, LookOf(i), r.name, {"Coming soon.", "Press X to go back."})));
    }
    for (const DownloadData& d : kDownloads) ok = ok && Save(dir / "dl" / d.file, Pattern(d.size, d.seed));

    // Effects 0-5: move, transition start, select, spare, back, transition end;
    // each fading from half scale (about -14 dBFS RMS while it sounds), the
    // music at about -20 dBFS RMS, so that the two together never clip.
    std::vector<mssnd::Sample> effects;
    effects.push_back({Tone(880.0, 0.12, 0.5), kRate});
    effects.push_back({Tone(220.0, 0.5, 0.5, 2.0), kRate});
    effects.push_back({Tone(660.0, 0.25, 0.5, 0.5), kRate});
    effects.push_back({Tone(550.0, 0.1, 0.5), kRate});
    effects.push_back({Tone(440.0, 0.2, 0.5, -0.4), kRate});
    effects.push_back({Tone(330.0, 0.15, 0.5), kRate});
    mssnd::Bank bank = mssnd::WriteBank(effects);
    ok = ok && Save(dir / "OBREX.MSH", bank.msh) && Save(dir / "OBREX.MSB", bank.msb);
    std::vector<int16_t> left = Music({220.0, 277.2, 329.6, 440.0}, 110.0, 4.0),
                         right = Music({329.6, 440.0, 554.4, 659.3}, 164.8, 4.0);
    mssnd::Stream music = mssnd::WriteStream({left, right}, kRate, 16384);
    ok = ok && Save(dir / "OBREX1.MIH", music.mih) && Save(dir / "OBREX1.MIB", music.mib);
    if (!ok) {
        fprintf(stderr, "portal_sample_content: cannot write into %s\n", argv[3]);
        return 1;
    }
    return 0;
}
