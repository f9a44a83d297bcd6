// Turns regression inputs kept as hex text into the binary files the fuzz
// targets read: unhex OUTDIR FILE.hex ... writes OUTDIR/FILE for each.
//
// Format: pairs of hex digits, whitespace anywhere between pairs; '#' starts
// a comment to the end of the line; "*N" after a pair repeats that byte N
// times in all (decimal), so long runs stay short.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool Convert(const std::string& text, std::vector<unsigned char>& out) {
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '*' && !out.empty()) {
            size_t n = 0, j = i + 1;
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])))
                n = n * 10 + size_t(text[j++] - '0');
            if (j == i + 1 || n == 0 || n > (64u << 20)) return false;
            out.insert(out.end(), n - 1, out.back());
            i = j;
        } else {
            if (i + 1 >= text.size()) return false;
            int hi = Digit(c), lo = Digit(text[i + 1]);
            if (hi < 0 || lo < 0) return false;
            out.push_back(static_cast<unsigned char>(hi * 16 + lo));
            i += 2;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: unhex OUTDIR FILE.hex ...\n");
        return 2;
    }
    namespace fs = std::filesystem;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i]);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<unsigned char> bytes;
        if (!in || !Convert(text.str(), bytes)) {
            fprintf(stderr, "unhex: %s is not hex text\n", argv[i]);
            return 1;
        }
        fs::path out = fs::path(argv[1]) / fs::path(argv[i]).stem();
        std::ofstream(out, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    return 0;
}
