/*
 * Sends the GIF's register writes and image data to the port last set, or to a built-in recorder
 * while none is set, which logs them with the path that sent them.
 */
#include <algorithm>

#include "core/parts.h"
#include "ps2/console.h"
#include "ps2/gif.h"

namespace ps2::gif {
namespace {
GsPort* g_port = nullptr;
GsRecorder g_recorder;

}  // namespace

void ResetRecorder() { g_recorder.Clear(); }

void GsRecorder::WriteReg(uint8_t reg, uint64_t value) {
    if (writes.size() >= limit) {
        ++dropped;
        return;
    }
    writes.push_back(GsWrite{uint8_t(ActivePath()), reg, value});
}

size_t GsRecorder::WriteImage(const uint64_t* data, size_t count) {
    // The inner min keeps the subtraction from wrapping once the log is full. With limit 10, 8
    // writes held and count 5, keep is 2 and 3 are dropped.
    const size_t keep = std::min(count, limit - std::min(limit, writes.size()));
    dropped += count - keep;
    const uint8_t path = uint8_t(ActivePath());
    for (size_t i = 0; i < keep; ++i) writes.push_back(GsWrite{path, kImageMark, data[i]});
    image.insert(image.end(), data, data + keep);
    // Dropped units count as taken too, so Feed does not log a refusal.
    return count;
}

size_t GsRecorder::ReadImage(uint64_t* out, size_t count) {
    size_t n = 0;
    while (n < count && readback_pos < readback.size()) out[n++] = readback[readback_pos++];
    return n;
}

void GsRecorder::Clear() {
    writes.clear();
    image.clear();
    readback.clear();
    readback_pos = 0;
    dropped = 0;
}

GsRecorder& Recorder() { return g_recorder; }

void SetGsPort(GsPort* port) { g_port = port; }
GsPort* CurrentGsPort() { return g_port ? g_port : &g_recorder; }

}  // namespace ps2::gif
