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
// Blocks are placed by their sound-memory address, two to a place (a loop's
// first block comes with two histories, the key-on's and the loop's), so
// that voices walking a sample walk the cache in order too.
class DecodedBlocks {
public:
    // DecodeBlock of the block at sound-memory address `addr`, through the
    // cache.
    void Decode(uint32_t addr, const uint8_t* block, int32_t hist[2], int16_t out[28]);

private:
    // Zero bytes from a zero history decode to silence that leaves the
    // history zero: what an entry of zeros holds, so none needs marking.
    // The history after a block is its last two samples.
    struct Entry {
        uint64_t bytes[2];
        int32_t hist_in[2];
        int16_t samples[28];
    };
    struct Set {
        Entry way[2];
        uint8_t next = 0;  // the way the next miss replaces
    };
    static constexpr uint32_t kSets = 1024;
    std::unique_ptr<Set[]> sets_{new Set[kSets]()};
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
