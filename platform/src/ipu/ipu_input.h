// The IPU's input queue: what DMA channel 4 brought and the decoder has not
// taken yet. Shared by the IPU device and the MPEG library.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ps2::ipu {

// Bytes waiting for the decoder, oldest first.
std::vector<uint8_t>& Input();
// Drops everything queued (an IPU reset).
void ClearInput();
// Bytes that came in through channel 4 since the console started.
uint64_t BytesReceived();

}  // namespace ps2::ipu
