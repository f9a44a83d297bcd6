// Writes the sample disc's generated files for the menu into a folder:
// the catalogue item (from appinfo.txt), the IOP image and module
// descriptors, and the sound bank and music made with the sound writer.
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
bool Save(const fs::path& path, const std::string& s) { return Save(path, s.data(), s.size()); }

void PutU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void PutField(Bytes& b, const std::string& s, size_t size) {
    for (size_t i = 0; i < size; ++i) b.push_back(i < s.size() ? uint8_t(s[i]) : 0);
}

// The catalogue: 236-byte records ended by one of type 0.
bool Catalogue(const char* path, Bytes* out, std::string* error) {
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
        PutField(*out, name, 16);
        PutField(*out, program, 192);
        for (uint32_t v : {type, 0u, toInactive, toGameplay, volume, sector, 0u}) PutU32(*out, v);
    }
    out->insert(out->end(), 236, 0);
    return true;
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
    std::string error;
    if (!Catalogue(argv[1], &catalogue, &error)) {
        fprintf(stderr, "portal_sample_content: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    bool ok = Save(dir / "appinfo.bin", catalogue);

    ok = ok && Save(dir / "IOPRP270.IMG", std::string("IOP replacement image of the sample disc\n"));
    for (const char* m : {"SIO2MAN", "MCMAN", "MCSERV", "PADMAN", "LIBSD", "SDRDRV", "CDVDSTM", "STREAM"})
        ok = ok && Save(dir / (std::string(m) + ".IRX"), "PS2IRX " + std::string(m) + "\n");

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
