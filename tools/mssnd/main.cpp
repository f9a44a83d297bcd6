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

namespace {

struct Wav {
    uint32_t rate = 0;
    std::vector<std::vector<int16_t>> channels;
};

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

bool ReadWav(const char* path, Wav* w) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4))
        return false;
    int nch = 0, bits = 0;
    for (size_t at = 12; at + 8 <= b.size();) {
        uint32_t size = U32(&b[at + 4]);
        const uint8_t* body = &b[at + 8];
        if (at + 8 + size > b.size()) return false;
        if (!std::memcmp(&b[at], "fmt ", 4) && size >= 16) {
            if (U16(body) != 1) return false;  // PCM only
            nch = U16(body + 2);
            w->rate = U32(body + 4);
            bits = U16(body + 14);
        } else if (!std::memcmp(&b[at], "data", 4)) {
            if (bits != 16 || nch < 1 || nch > 2) return false;
            size_t frames = size / (2 * size_t(nch));
            w->channels.assign(size_t(nch), std::vector<int16_t>(frames));
            for (size_t i = 0; i < frames; ++i)
                for (int c = 0; c < nch; ++c)
                    w->channels[size_t(c)][i] = int16_t(U16(body + 2 * (i * size_t(nch) + size_t(c))));
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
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
            if (!ReadWav(argv[i], &w)) {
                std::fprintf(stderr, "mssnd: %s is not a 16-bit PCM WAV file\n", argv[i]);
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
        if (!ReadWav(argv[3], &w)) {
            std::fprintf(stderr, "mssnd: %s is not a 16-bit PCM WAV file\n", argv[3]);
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
