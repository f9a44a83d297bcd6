// WAV output: RIFF header, 16-bit PCM, 2 channels, 48 kHz.
#include <cstring>

#include "ps2/console.h"
#include "spu2_internal.h"

namespace ps2::spu2 {

namespace {
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
}  // namespace

bool WavFile::Open(const char* path) {
    Close();
    f_ = fopen(path, "wb");
    if (!f_) {
        Logf("ps2", "cannot write sound output %s", path);
        return false;
    }
    frames_ = 0;
    UpdateHeader();
    return true;
}

void WavFile::Close() {
    if (!f_) return;
    UpdateHeader();
    fclose(f_);
    f_ = nullptr;
}

void WavFile::Append(const int16_t* frames, size_t count) {
    if (!f_ || !count) return;
    // Sound memory and the host are both little-endian.
    fwrite(frames, 4, count, f_);
    frames_ += count;
}

void WavFile::UpdateHeader() {
    if (!f_) return;
    uint64_t data = frames_ * 4;
    uint32_t data32 = data > 0xFFFFFFF0u - 36 ? 0xFFFFFFF0u - 36 : uint32_t(data);
    uint8_t h[44];
    memcpy(h, "RIFF", 4);
    Put32(h + 4, 36 + data32);
    memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, 1);          // PCM
    Put16(h + 22, 2);          // channels
    Put32(h + 24, 48000);      // sample rate
    Put32(h + 28, 48000 * 4);  // bytes per second
    Put16(h + 32, 4);          // bytes per frame
    Put16(h + 34, 16);         // bits per sample
    memcpy(h + 36, "data", 4);
    Put32(h + 40, data32);
    fseek(f_, 0, SEEK_SET);
    fwrite(h, 1, sizeof h, f_);
    fseek(f_, 0, SEEK_END);
    fflush(f_);
}

}  // namespace ps2::spu2
