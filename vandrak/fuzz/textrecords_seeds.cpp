// Seed inputs for textrecords_fuzz: the kind byte (0 skeleton, 1 font), then
// text as the sample level's sources are written.
#include <cstdio>
#include <string>

namespace {

// The kind goes in as a raw byte, not a digit, since the target tests its lowest bit; fclose's
// result also catches a failed flush.
bool Write(const std::string& dir, const char* name, char kind, const std::string& text) {
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (!f) return false;
    std::fputc(kind, f);
    std::fwrite(text.data(), 1, text.size(), f);
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // Each key has its own first number, then four for each of the three bones, 12 in all.
    const std::string skeleton =
        "# hips and two legs\nbone hips -1 0 0.9 0\nbone left 0 -0.2 0 0\nbone right 0 0.2 0 0\n"
        "anim 0 1\nkey 0  0 0 0 1  0 0 0 1  0 0 0 1\n"
        "anim 1 0.8\nkey 0  0 0 0 1  0.26 0 0 0.97  -0.26 0 0 0.97\n"
        "key 0.4  0 0 0 1  -0.26 0 0 0.97  0.26 0 0 0.97\n";
    // Each glyph has three rows of four characters, the full cell, even glyph 200, whose own
    // number is 2.
    const std::string font =
        "// two glyphs\ncell 4 3\nglyph 32 4\n....\n....\n....\nglyph A 4\n.##.\n#..#\n####\n"
        "glyph 200 2\n+#..\n#+..\n....\n";
    return Write(argv[1], "skeleton", 0, skeleton) && Write(argv[1], "font", 1, font) ? 0 : 1;
}
