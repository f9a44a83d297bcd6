// The engine brought up once for a fuzz target: the test device with raster
// storage in main memory, the counting memory interface, the world library
// and every plugin attached, and the 2D toolkit open over a camera.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plcore/vxstream.h"

namespace enginefuzz {

// Brings the engine up on the first call; later calls do nothing.
void EngineUp();

// A read stream over the input (closed by the caller).
VxStream *OpenInput(const uint8_t *data, size_t size);

// Traps when the engine holds more blocks than `before`: a reader that
// refused its input left something behind.
void CheckNoLeak(long before);
long LiveBlocks();

} // namespace enginefuzz
