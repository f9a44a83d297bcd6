// Writes the sample disc's generated files for the menu into a folder:
// the catalogue item (from appinfo.txt), each demo's legal picture
// ("<name>_legal.tga", a 640 x 448 24-bit TGA of one colour per demo), and
// the sound bank and music made with the sound writer. (mkdisc writes the
// IOP image and the module descriptors.)
//
//   portal_sample_content APPINFO.TXT OUTDIR
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

void PutU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void PutField(Bytes& b, const std::string& s, size_t size) {
    for (size_t i = 0; i < size; ++i) b.push_back(i < s.size() ? uint8_t(s[i]) : 0);
}

// The catalogue: 236-byte records ended by one of type 0; `names` gets the
// records' names.
bool Catalogue(const char* path, Bytes* out, std::vector<std::string>* names, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read the catalogue description";
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string name, program;
        uint32_t type, toInactive, toGameplay, volume, sector;
        if (!(words >> name >> program >> type >> toInactive >> toGameplay >> volume >> sector) ||
            name.size() > 16 || program.size() >= 192 || type == 0) {
            *error = "bad record on line " + std::to_string(number);
            return false;
        }
        names->push_back(name);
        PutField(*out, name, 16);
        PutField(*out, program, 192);
        for (uint32_t v : {type, 0u, toInactive, toGameplay, volume, sector, 0u}) PutU32(*out, v);
    }
    out->insert(out->end(), 236, 0);
    return true;
}

// A 640 x 448 24-bit TGA (rows bottom up, B G R) of one colour, darker
// towards the bottom.
Bytes LegalPicture(uint8_t r, uint8_t g, uint8_t b) {
    constexpr int kW = 640, kH = 448;
    Bytes t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, kW & 0xFF, kW >> 8, kH & 0xFF, kH >> 8, 24, 0};
    for (int row = 0; row < kH; ++row) {
        const int shade = 128 + 127 * row / kH;  // row 0 is the bottom
        for (int x = 0; x < kW; ++x) {
            t.push_back(uint8_t(b * shade / 255));
            t.push_back(uint8_t(g * shade / 255));
            t.push_back(uint8_t(r * shade / 255));
        }
    }
    return t;
}

std::vector<int16_t> Tone(double hz, double seconds, double level) {
    std::vector<int16_t> pcm(size_t(seconds * kRate));
    for (size_t i = 0; i < pcm.size(); ++i) {
        double fade = 1.0 - double(i) / double(pcm.size());
        pcm[i] = int16_t(level * fade * 32767.0 * std::sin(2 * kPi * hz * double(i) / kRate));
    }
    return pcm;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: portal_sample_content APPINFO.TXT OUTDIR\n");
        return 2;
    }
    fs::path dir = argv[2];
    fs::create_directories(dir);
    Bytes catalogue;
    std::vector<std::string> names;
    std::string error;
    if (!Catalogue(argv[1], &catalogue, &names, &error)) {
        fprintf(stderr, "portal_sample_content: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    bool ok = Save(dir / "appinfo.bin", catalogue);
    const uint8_t colours[][3] = {{40, 60, 160}, {150, 50, 40}, {40, 140, 60}};
    for (size_t i = 0; i < names.size(); ++i) {
        const uint8_t* c = colours[i % 3];
        ok = ok && Save(dir / (names[i] + "_legal.tga"), LegalPicture(c[0], c[1], c[2]));
    }

    // Effects: a few short blips; music: two seconds of a slow chord, stereo.
    std::vector<mssnd::Sample> effects;
    for (double hz : {440.0, 660.0, 880.0, 550.0, 330.0}) effects.push_back({Tone(hz, 0.1, 0.5), kRate});
    mssnd::Bank bank = mssnd::WriteBank(effects);
    ok = ok && Save(dir / "OBREX.MSH", bank.msh) && Save(dir / "OBREX.MSB", bank.msb);
    std::vector<int16_t> left = Tone(220.0, 2.0, 0.3), right = Tone(277.0, 2.0, 0.3);
    mssnd::Stream music = mssnd::WriteStream({left, right}, kRate, 16384);
    ok = ok && Save(dir / "OBREX1.MIH", music.mih) && Save(dir / "OBREX1.MIB", music.mib);
    if (!ok) {
        fprintf(stderr, "portal_sample_content: cannot write into %s\n", argv[2]);
        return 1;
    }
    return 0;
}
