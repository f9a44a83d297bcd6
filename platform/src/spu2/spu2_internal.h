// Shared pieces of the SPU2 device.
#pragma once
#include <cstdint>
#include <cstdio>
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
