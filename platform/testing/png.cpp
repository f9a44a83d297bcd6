#include "ps2/testing/png.h"

#include <png.h>

#include <cstring>

namespace ps2::testing {

bool ReadPng(const std::string& path, gs::Picture* picture, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = path + ": " + why;
        return false;
    };
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return fail(image.message);
    if (image.width == 0 || image.height == 0 || image.width > kMaxPngSide || image.height > kMaxPngSide) {
        png_image_free(&image);
        return fail("size " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                    " out of range");
    }
    image.format = PNG_FORMAT_RGB;
    gs::Picture pic;
    pic.width = image.width;
    pic.height = image.height;
    pic.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pic.rgb.data(), 0, nullptr)) {
        const std::string why = image.message;
        png_image_free(&image);
        return fail(why);
    }
    *picture = std::move(pic);
    return true;
}

}  // namespace ps2::testing
