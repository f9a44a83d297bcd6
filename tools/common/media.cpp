/*
 * Turns PNG and WAV bytes into plain arrays of pixels or samples, and writes pixels back out as
 * PNG. The readers that take a path load the whole file, hand its bytes to the parser that works
 * from memory, and put the path before that parser's reason. Each parser fills a local result and
 * moves it to the caller's only at its last step, so an early return changes nothing. The PNG
 * parser goes over the bytes twice, first for structure and size, then through libpng for the
 * pixels. Calls share no state.
 */
#include "tools/media.h"

#include <png.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "base/byte_reader.h"

namespace tools {

namespace {

// Returns false so that a caller can report and leave in one statement. why may be null.
bool Fail(std::string* why, const std::string& reason) {
    if (why) *why = reason;
    return false;
}

// The reader's reason, after the path.
bool FromFile(const std::string& path, std::string* why, bool ok, const std::string& reason) {
    if (!ok && why) *why = path + ": " + reason;
    return ok;
}

}  // namespace

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* why) {
    std::ifstream in(path, std::ios::binary);
    // An empty file opens and reads successfully; it is the parsers that refuse it, for lack of a
    // signature.
    if (!in) return Fail(why, path + ": cannot open");
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return Fail(why, path + ": cannot read");
    return true;
}

// ---- PNG ----

bool DecodePng(const uint8_t* data, size_t size, PngLayout layout, uint32_t maxSide, Png* out,
               std::string* why) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ByteReader file(data, size);
    const uint8_t* signature = file.Bytes(sizeof kSignature);
    if (!signature || std::memcmp(signature, kSignature, sizeof kSignature) != 0)
        return Fail(why, "not a PNG file");

    // The chunks, each within the file, from the header to the end chunk.
    uint32_t width = 0, height = 0;
    // Left only through the end chunk or a refusal. Every turn uses up at least the eight bytes of
    // a chunk's length and type, so the loop cannot run forever.
    for (bool first = true;; first = false) {
        uint32_t length = 0;
        const uint8_t* type = nullptr;
        if (!file.U32Be(&length) || !(type = file.Bytes(4)))
            return Fail(why, "the file ends before its end chunk");
        // The sum is made in 64 bits because length comes from the file: 0xFFFFFFFF + 4 would wrap
        // to 3 in 32 bits and pass.
        if (!file.Holds(uint64_t(length) + 4, 1)) return Fail(why, "a chunk runs past the end of the file");
        ByteReader body = file.Sub(length);
        file.Skip(4);  // the checksum, which libpng checks
        if (first) {
            // Requiring exactly 13 bytes is also what lets the two reads below go unchecked.
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return Fail(why, "no header chunk first");
            body.U32Be(&width);
            body.U32Be(&height);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
    }
    // This bounds the allocation further down: with maxSide 1024 an RGBA picture takes at most 4
    // MB.
    if (width == 0 || height == 0 || width > maxSide || height > maxSide)
        return Fail(why, "size " + std::to_string(width) + " x " + std::to_string(height) +
                             " out of range (1 to " + std::to_string(maxSide) + " pixels a side)");

    png_image image;
    std::memset(&image, 0, sizeof image);
    // libpng wants the structure zeroed and its version set before the first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) return Fail(why, image.message);
    // The buffer is sized from libpng's numbers but the limit was applied to the walk's, so the
    // two must agree for the limit to hold.
    if (image.width != width || image.height != height) {
        png_image_free(&image);
        return Fail(why, "libpng read another size");
    }
    // Must be set before PNG_IMAGE_SIZE, which works from the format: 5 x 3 pixels need 60 bytes
    // as RGBA and 45 as RGB.
    image.format = layout == PngLayout::kRgba ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    Png png;
    png.width = width;
    png.height = height;
    png.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, png.pixels.data(), 0, nullptr)) {
        const std::string reason = image.message;
        png_image_free(&image);
        return Fail(why, reason);
    }
    *out = std::move(png);
    return true;
}

bool ReadPng(const std::string& path, PngLayout layout, uint32_t maxSide, Png* out, std::string* why) {
    std::vector<uint8_t> bytes;
    // ReadFile has already put the path in its reason, so it is passed on as it is.
    if (!ReadFile(path, &bytes, why)) return false;
    std::string reason;
    // reason is passed by reference and read only inside FromFile, after the decoder has filled
    // it. Passed by value it could be copied while still empty.
    return FromFile(path, why, DecodePng(bytes.data(), bytes.size(), layout, maxSide, out, &reason), reason);
}

bool WritePng(const std::string& path, PngLayout layout, const Png& picture, std::string* why) {
    const size_t channels = layout == PngLayout::kRgba ? 4 : 3;
    // libpng is given no buffer length and reads as many bytes as the size and format imply, so
    // the count must match exactly. A 3 x 2 picture as RGBA needs 24 bytes; 18 are refused.
    // Widening the first factor keeps the product out of 32 bits.
    if (picture.width == 0 || picture.height == 0 ||
        picture.pixels.size() != size_t(picture.width) * picture.height * channels)
        return Fail(why, path + ": the picture's size and pixels disagree");
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = layout == PngLayout::kRgba ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, picture.pixels.data(), 0, nullptr))
        return Fail(why, path + ": " + image.message);
    return true;
}

// ---- WAV ----

bool ParseWav(const uint8_t* data, size_t size, Wav* out, std::string* why) {
    ByteReader file(data, size);
    const uint8_t* riff = file.Bytes(4);
    uint32_t riffSize = 0;
    const uint8_t* wave = nullptr;
    if (!riff || std::memcmp(riff, "RIFF", 4) != 0 || !file.U32(&riffSize) || !(wave = file.Bytes(4)) ||
        std::memcmp(wave, "WAVE", 4) != 0)
        return Fail(why, "not a RIFF WAVE file");
    // The RIFF chunk's size counts "WAVE".
    if (riffSize > size - 8) return Fail(why, "the RIFF chunk runs past the end of the file");
    // A size below 4 leaves no chunks at all, and the file is then refused for having no format
    // chunk.
    ByteReader chunks = file.Sub(riffSize >= 4 ? riffSize - 4 : 0);

    Wav w;
    bool haveFormat = false;
    while (chunks.Left() > 0) {
        // With eight bytes known to be there, the id and length reads need no checks.
        if (chunks.Left() < 8) return Fail(why, "a chunk header runs past the RIFF chunk");
        const uint8_t* id = chunks.Bytes(4);
        uint32_t length = 0;
        chunks.U32(&length);
        if (!chunks.Holds(length, 1)) return Fail(why, "a chunk runs past the RIFF chunk");
        // Moves chunks past the whole body, however much of it is read. Extra fields in a format
        // chunk longer than 16 bytes are ignored this way.
        ByteReader body = chunks.Sub(length);
        if (std::memcmp(id, "fmt ", 4) == 0) {
            if (length < 16) return Fail(why, "short format chunk");
            uint16_t format = 0, channels = 0, align = 0, bits = 0;
            uint32_t rate = 0, byteRate = 0;
            body.U16(&format);
            body.U16(&channels);
            body.U32(&rate);
            body.U32(&byteRate);
            body.U16(&align);
            body.U16(&bits);
            if (format != 1 || bits != 16) return Fail(why, "not 16-bit PCM");
            // A frame is two bytes for each channel, so stereo needs align 4. The product is an
            // int and does not wrap at 16 bits.
            if (channels == 0 || align != channels * 2) return Fail(why, "bad channel count or frame size");
            w.channels = channels;
            w.rate = rate;
            haveFormat = true;
        } else if (std::memcmp(id, "data", 4) == 0) {
            if (!haveFormat) return Fail(why, "data before the format chunk");
            // The format check above guarantees at least one channel, so the divisor is never
            // zero. Stereo data of 10 bytes is refused; data of length 0 is accepted and gives no
            // samples.
            if (length % (2u * w.channels) != 0) return Fail(why, "data is not whole frames");
            w.samples.resize(length / 2);
            for (int16_t& s : w.samples) {
                uint16_t v = 0;
                body.U16(&v);
                // The bits are read unsigned and then taken as signed: 0xFFFF becomes -1.
                s = int16_t(v);
            }
            *out = std::move(w);
            // The first data chunk ends the parse, and whatever follows it is not looked at.
            return true;
        }
        if (length & 1) chunks.Skip(1);  // chunks are padded to even sizes
    }
    return Fail(why, haveFormat ? "no data chunk" : "no format chunk");
}

bool ReadWav(const std::string& path, Wav* out, std::string* why) {
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, &bytes, why)) return false;
    std::string reason;
    return FromFile(path, why, ParseWav(bytes.data(), bytes.size(), out, &reason), reason);
}

}  // namespace tools
