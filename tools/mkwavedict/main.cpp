// mkwavedict OUT [options] WAVE...: writes one wave dictionary chunk.
//   WAVE: NAME=FILE.wav (16-bit PCM WAV, mono or stereo) or
//         NAME=tone:HZ:SECONDS:RATE[:SCALE] (a sine at SCALE of full
//         scale, above 0 and at most 1, half unless given; 16-bit mono)
//   --name NAME       the dictionary's name
//   --big-endian      the dictionary's data in big-endian order
//   --platform P      vag (default) or pcm: the format the console keeps
//   --rate HZ         the VAG platform rate (default 48000)
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "mkvxs.h"
#include "mkwavedict.h"

namespace {

int Fail(const std::string& why) {
    std::cerr << "mkwavedict: " << why << "\n";
    return 1;
}

bool ReadWave(const std::string& name, const std::string& source, mkwavedict::Wave* w, std::string* why) {
    if (source.rfind("tone:", 0) == 0) {
        double hz = 0, seconds = 0, scale = 0.5;
        unsigned long rate = 0;
        char extra = 0;
        const char* tone = source.c_str() + 5;  // after "tone:"
        const bool plain = sscanf(tone, "%lf:%lf:%lu%c", &hz, &seconds, &rate, &extra) == 3;
        const bool scaled =
            !plain && sscanf(tone, "%lf:%lf:%lu:%lf%c", &hz, &seconds, &rate, &scale, &extra) == 4;
        if ((!plain && !scaled) || rate == 0 || seconds <= 0 || seconds > 600 || !(scale > 0 && scale <= 1)) {
            *why = "bad tone " + source;
            return false;
        }
        *w = mkwavedict::Tone(name, hz, seconds, uint32_t(rate), scale);
        return true;
    }
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        *why = "cannot read " + source;
        return false;
    }
    const mkvxs::Bytes file{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::vector<int16_t>> channels;
    if (!mkvxs::ReadWav(file, &channels, &w->rate, why)) return false;
    w->name = name;
    w->channels = uint32_t(channels.size());
    w->samples.clear();
    for (size_t i = 0; !channels.empty() && i < channels[0].size(); ++i)
        for (const auto& c : channels) w->samples.push_back(c[i]);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: mkwavedict OUT [--name N] [--big-endian] [--platform vag|pcm] [--rate HZ]"
                     " NAME=FILE.wav|NAME=tone:HZ:SECONDS:RATE...\n";
        return 2;
    }
    mkwavedict::Dictionary d;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--name" && more) {
            d.name = argv[++i];
        } else if (a == "--big-endian") {
            d.bigEndian = true;
        } else if (a == "--platform" && more) {
            const std::string p = argv[++i];
            if (p == "vag")
                d.platform = mkwavedict::Platform::kVag;
            else if (p == "pcm")
                d.platform = mkwavedict::Platform::kPcm;
            else
                return Fail("unknown platform " + p);
        } else if (a == "--rate" && more) {
            d.platformRate = uint32_t(strtoul(argv[++i], nullptr, 0));
        } else {
            const size_t eq = a.find('=');
            if (eq == std::string::npos || eq == 0) return Fail("bad wave " + a);
            mkwavedict::Wave w;
            std::string why;
            if (!ReadWave(a.substr(0, eq), a.substr(eq + 1), &w, &why)) return Fail(why);
            d.waves.push_back(std::move(w));
        }
    }
    mkwavedict::Bytes bytes;
    std::string why;
    if (!mkwavedict::Write(d, &bytes, &why)) return Fail(why);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) return Fail(std::string("cannot write ") + argv[1]);
    return 0;
}
