/*
 * Reads a PNG as RGB through the tools' reader and moves its pixels into a gs::Picture.
 */
#include "ps2/testing/png.h"

#include "tools/media.h"

namespace ps2::testing {

bool ReadPng(const std::string& path, gs::Picture* picture, std::string* error) {
    tools::Png png;
    // A refused file returns here, leaving *picture untouched.
    if (!tools::ReadPng(path, tools::PngLayout::kRgb, kMaxPngSide, &png, error)) return false;
    gs::Picture pic;
    pic.width = png.width;
    pic.height = png.height;
    pic.rgb = std::move(png.pixels);
    *picture = std::move(pic);
    return true;
}

}  // namespace ps2::testing
