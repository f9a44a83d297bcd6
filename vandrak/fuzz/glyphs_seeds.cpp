// Seed inputs for glyphs_fuzz: the sheet size bytes, then glyph lists as
// fonts are written: a fixed-width sheet of the printable characters and a
// short list with comments, codes and control glyphs.
#include <cstdio>
#include <string>

namespace {

bool Write(const std::string& dir, const char* name, unsigned char w, unsigned char h,
           const std::string& list) {
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (!f) return false;
    std::fputc(w, f);
    std::fputc(h, f);
    std::fwrite(list.data(), 1, list.size(), f);
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // 256 x 64: sixteen 16 x 16 cells a row, characters 32-95 (the space by its code).
    std::string sheet = "// printable characters\n";
    for (int c = 32; c < 96; ++c) {
        const int x = (c - 32) % 16 * 16, y = (c - 32) / 16 * 16;
        sheet += (c == 32 ? std::string("32") : std::string(1, char(c))) + " " + std::to_string(x) + " " +
                 std::to_string(y) + " 16 16 14 16\n";
    }
    const std::string small =
        "// a test font\nH 0 0 8 16 10 16\nE 8 0 8 16 10 16\n01 16 0 8 16 10 12\n\n160 0 0 0 0 6 0\n";
    return Write(argv[1], "sheet", 8, 6, sheet) && Write(argv[1], "small", 6, 5, small) ? 0 : 1;
}
