// Support for fuzz targets (see ps2_add_fuzz in the root CMakeLists.txt).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace ps2::fuzz {

// Runs `body`; false when the code under test ended the program with exit()
// (the way several readers refuse a bad file), true when it returned. Only
// readers whose refusal leaves nothing behind on the skipped frames may be
// run this way: nothing on them is destroyed or freed.
bool SurvivesExit(const std::function<void()>& body);

// Writes one seed input (a seed program's output) to `path`; false when it
// cannot be written whole.
bool WriteSeed(const std::string& path, const void* data, size_t size);

// Reads little-endian words from the fuzzer's input, giving zeros past its end.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t Word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(Byte()) << (8 * i);
        return v;
    }
    size_t Left() const { return size_ - pos_; }
    const uint8_t* Here() const { return data_ + pos_; }
    void Skip(size_t n) { pos_ += n < Left() ? n : Left(); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace ps2::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
