// Readers of the pictures and sounds the tools take in (and the test kit's
// readers of a session's frames and sound): PNG pictures and 16-bit PCM WAV
// sounds. Both walk the file's chunks with a bounded reader first, so a file
// cut short or with a chunk longer than what is left is refused before any
// pixel or sample is read; a PNG is then decoded by libpng from memory.
//
//   tools::Png picture;
//   std::string why;
//   if (!tools::ReadPng(path, tools::PngLayout::kRgba, 1024, &picture, &why)) return Fail(why);
//
// A refused file leaves *out untouched and says why in *why (beginning with
// the path for the readers of a file).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// The whole of a file; false (with the reason) when it cannot be read.
bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* why = nullptr);

// ---- PNG ----

// How the pixels come out: 8-bit channels, rows top to bottom, no padding.
enum class PngLayout { kRgb, kRgba };

struct Png {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // width * height * 3 (kRgb) or 4 (kRgba) bytes
};

// The largest side a reader takes unless it asks for less.
inline constexpr uint32_t kMaxPngSide = 8192;

// Any colour type and depth is converted to `layout` (alpha dropped for
// kRgb, opaque for kRgba when the file has none). A picture wider or taller
// than `maxSide` is refused before anything is allocated for it.
bool DecodePng(const uint8_t* data, size_t size, PngLayout layout, uint32_t maxSide, Png* out,
               std::string* why = nullptr);
bool ReadPng(const std::string& path, PngLayout layout, uint32_t maxSide, Png* out,
             std::string* why = nullptr);
// Writes `picture` (laid out as `layout` says) as an 8-bit PNG: how the
// sample discs' generated pictures reach the tools that read PNG.
bool WritePng(const std::string& path, PngLayout layout, const Png& picture, std::string* why = nullptr);

// ---- WAV ----

struct Wav {
    uint32_t rate = 0;
    uint16_t channels = 0;
    std::vector<int16_t> samples;  // interleaved, channels to a frame
    size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

// RIFF "WAVE" with a "fmt " chunk of 16-bit PCM (one or more channels)
// before a "data" chunk of whole frames; chunks are padded to even sizes and
// others are skipped. The RIFF chunk must lie within the file (a header
// never completed is refused) and every chunk within the RIFF chunk.
bool ParseWav(const uint8_t* data, size_t size, Wav* out, std::string* why = nullptr);
bool ReadWav(const std::string& path, Wav* out, std::string* why = nullptr);

}  // namespace tools
