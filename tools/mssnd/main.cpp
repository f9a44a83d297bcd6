// mssnd: makes MultiStream sound files from 16-bit PCM WAV files.
//
//   mssnd bank <out-base> <a.wav> [<b.wav> ...]
//       <out-base>.msh and <out-base>.msb: one sample per file, in order
//       (stereo files are mixed to mono), each at its file's rate.
//   mssnd stream <out-base> <music.wav> [<track-size>]
//       <out-base>.mih and <out-base>.mib: a mono or stereo stream, chunks
//       of <track-size> bytes (a multiple of 16; default 16384).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mssnd.h"
#include "tools/media.h"

namespace {

struct Wav {
    uint32_t rate = 0;
    std::vector<std::vector<int16_t>> channels;
};

// A mono or stereo 16-bit PCM WAV file; false with the reason.
bool ReadWav(const char* path, Wav* w, std::string* why) {
    tools::Wav wav;
    if (!tools::ReadWav(path, &wav, why)) return false;
    if (wav.channels > 2) {
        *why = std::string(path) + ": " + std::to_string(wav.channels) + " channels (mono or stereo only)";
        return false;
    }
    const size_t frames = wav.Frames();
    w->rate = wav.rate;
    w->channels.assign(wav.channels, std::vector<int16_t>(frames));
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < wav.channels; ++c) w->channels[c][i] = wav.samples[i * wav.channels + c];
    return true;
}

bool Save(const std::string& path, const mssnd::Bytes& b) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return bool(out);
}

int Usage() {
    std::fprintf(stderr,
                 "usage: mssnd bank <out-base> <a.wav> [<b.wav> ...]\n"
                 "       mssnd stream <out-base> <music.wav> [<track-size>]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return Usage();
    std::string mode = argv[1], base = argv[2];
    if (mode == "bank") {
        std::vector<mssnd::Sample> samples;
        for (int i = 3; i < argc; ++i) {
            Wav w;
            std::string why;
            if (!ReadWav(argv[i], &w, &why)) {
                std::fprintf(stderr, "mssnd: %s\n", why.c_str());
                return 1;
            }
            mssnd::Sample s;
            s.rate = w.rate;
            s.pcm = w.channels[0];
            if (w.channels.size() == 2)
                for (size_t k = 0; k < s.pcm.size(); ++k)
                    s.pcm[k] = int16_t((int(w.channels[0][k]) + w.channels[1][k]) / 2);
            samples.push_back(std::move(s));
        }
        mssnd::Bank bank = mssnd::WriteBank(samples);
        return Save(base + ".msh", bank.msh) && Save(base + ".msb", bank.msb) ? 0 : 1;
    }
    if (mode == "stream") {
        Wav w;
        std::string why;
        if (!ReadWav(argv[3], &w, &why)) {
            std::fprintf(stderr, "mssnd: %s\n", why.c_str());
            return 1;
        }
        long track = argc > 4 ? std::strtol(argv[4], nullptr, 0) : 16384;
        if (track < 16 || track % 16 || track > 0x40000) {
            std::fprintf(stderr, "mssnd: track size must be a multiple of 16 up to 0x40000\n");
            return 1;
        }
        mssnd::Stream st = mssnd::WriteStream(w.channels, w.rate, uint32_t(track));
        return Save(base + ".mih", st.mih) && Save(base + ".mib", st.mib) ? 0 : 1;
    }
    return Usage();
}
