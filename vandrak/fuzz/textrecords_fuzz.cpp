// Fuzz target: mkwad's text records, a skeleton with its animations or a
// font drawn in text (the first byte chooses); an accepted text must build
// its records inside the image, and a refused one must say why.
#include <cstdlib>
#include <string>

#include "dozu.h"
#include "fontsheet.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    mkwad::Image img;
    std::string why;
    uint32_t at = 0, texture = 0;
    const bool ok = data[0] & 1 ? mkwad::AddTextFont(img, text, &texture, &at, &why)
                                : mkwad::AddSkeletonText(img, text, &at, &why);
    if (!ok) {
        if (why.empty()) std::abort();
        return 0;
    }
    if (at >= img.bytes.size() || texture >= img.bytes.size()) std::abort();
    if (data[0] & 1 && at + mkwad::kFontTableBytes > img.bytes.size()) std::abort();
    return 0;
}
