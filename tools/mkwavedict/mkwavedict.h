// Writes wave dictionaries: one engine chunk 0x809 (the dictionary header
// 0x80A and the wave list 0x80C of 0x802 waves), made by the EE audio
// library's own writer from 16-bit PCM sounds, in either byte order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace mkwavedict {

using Bytes = std::vector<uint8_t>;

struct Wave {
    std::string name;
    uint32_t rate = 22050;
    uint32_t channels = 1;
    std::vector<int16_t> samples;  // interleaved
};

// The format the platform is to keep the waves in.
enum class Platform { kVag, kPcm };

struct Dictionary {
    std::string name;  // none when empty
    std::vector<Wave> waves;
    bool bigEndian = false;
    Platform platform = Platform::kVag;
    uint32_t platformRate = 48000;  // VAG only; 0 keeps each wave's rate
};

// The dictionary chunk; false with a reason.
bool Write(const Dictionary& dictionary, Bytes* out, std::string* why);

// `seconds` of a sine tone of `hz` at `scale` of full scale (half unless
// given), 16-bit mono.
Wave Tone(const std::string& name, double hz, double seconds, uint32_t rate, double scale = 0.5);

}  // namespace mkwavedict
