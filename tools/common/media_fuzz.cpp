// The tools' picture and sound reader on any bytes: the first byte chooses
// PNG (as RGB or RGBA) or WAV, the rest is the file.
#include <cstddef>
#include <cstdint>

#include "tools/media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t choice = data[0] % 3;
    ++data;
    --size;
    if (choice == 2) {
        tools::Wav wav;
        tools::ParseWav(data, size, &wav);
    } else {
        tools::Png png;
        // A small largest side keeps each input's pixels within a few MB.
        tools::DecodePng(data, size, choice ? tools::PngLayout::kRgba : tools::PngLayout::kRgb, 1024, &png);
    }
    return 0;
}
