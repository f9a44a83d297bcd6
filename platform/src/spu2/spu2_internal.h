// Shared pieces of the SPU2 device.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace ps2::spu2 {

struct InterpTable {
    int32_t w[512];
    // Per phase (0-255), the weights of the oldest to the newest sample.
    struct Quad {
        int16_t w0, w1, w2, w3;
    } quad[256];
};
const InterpTable& Interp();

// Decoded ADPCM blocks kept by their 16 bytes and the history they start
// from: a looping or repeated sample decodes each block once. The same
// bytes and history give the same samples, so what is heard never changes.
class DecodedBlocks {
public:
    // DecodeBlock, through the cache.
    void Decode(const uint8_t* block, int32_t hist[2], int16_t out[28]);

private:
    struct Entry {
        uint64_t bytes[2];
        int32_t hist_in[2], hist_out[2];
        int16_t samples[28];
        bool used;
    };
    static constexpr uint32_t kEntries = 2048;  // direct-mapped
    std::unique_ptr<Entry[]> entries_{new Entry[kEntries]()};
};

// A 16-bit stereo 48 kHz WAV file whose header is rewritten on request.
class WavFile {
public:
    ~WavFile() { Close(); }
    bool Open(const char* path);
    bool Open(const std::string& path) { return Open(path.c_str()); }
    void Close();
    bool is_open() const { return f_ != nullptr; }
    void Append(const int16_t* frames, size_t count);
    void UpdateHeader();

private:
    FILE* f_ = nullptr;
    uint64_t frames_ = 0;
};

}  // namespace ps2::spu2
