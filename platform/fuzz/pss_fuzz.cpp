// Fuzz target: the ".pss" demultiplexer as the movie player feeds it. The
// first input byte picks how the stream is cut into calls and the size of
// a ring; the rest is the program stream, demultiplexed once in pieces (a
// stream callback refusing now and then, as a full buffer does, and the
// player handing the refused rest again) and once through a ring that wraps.
// Every packet handed over must lie inside its own packet.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "ps2/console.h"
#include "ps2/mpeg.h"
#include "ps2/testing.h"

namespace {

struct Sink {
    uint32_t calls = 0;
    uint8_t refuse_every = 0;
    uint64_t bytes = 0;
};

int Take(sceMpeg*, sceMpegCbData* d, void* any) {
    auto* s = static_cast<Sink*>(any);
    const uint8_t* h = d->str.header;
    const size_t packet = 6 + (size_t(h[4]) << 8 | h[5]);
    if (d->str.data < h || d->str.data + d->str.len > h + packet) abort();
    uint8_t sum = 0;  // every byte is read
    for (uint32_t i = 0; i < d->str.len; ++i) sum = uint8_t(sum + d->str.data[i]);
    s->bytes += sum;
    ++s->calls;
    return s->refuse_every && s->calls % s->refuse_every == 0 ? 0 : 1;
}

void AddCallbacks(sceMpeg* mp, Sink* sink) {
    for (int ch = 0; ch < 16; ++ch) {
        sceMpegAddStrCallback(mp, sceMpegStrM2V, ch, &Take, sink);
        sceMpegAddStrCallback(mp, ch % 2 ? sceMpegStrADPCM : sceMpegStrPCM, ch, &Take, sink);
        sceMpegAddStrCallback(mp, sceMpegStrDATA, ch, &Take, sink);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 256 * 1024) return 0;
    const uint8_t mode = data[0];
    std::vector<uint8_t> pss(data + 1, data + size);  // its own block: reads past it are seen
    ps2::testing::RunOnEE([&] {
        sceMpegInit();
        std::vector<uint8_t> work(SCE_MPEG_BUFFER_SIZE_MIN);
        sceMpeg mp{};
        if (!sceMpegCreate(&mp, work.data(), int(work.size()))) return;
        Sink sink;
        sink.refuse_every = mode & 7;
        AddCallbacks(&mp, &sink);
        size_t at = 0, step = size_t(mode >> 3) + 1;
        int stuck = 0;
        while (at < pss.size() && stuck < 4) {
            const size_t n = std::min(pss.size() - at, step);
            const int used = sceMpegDemuxPss(&mp, pss.data() + at, int(n));
            if (used < 0 || size_t(used) > n) abort();
            stuck = used == 0 ? stuck + 1 : 0;
            at += size_t(used);
            step = step * 3 % 4001 + 1;
        }

        // Through a ring: the stream copied in at an offset, so that it wraps.
        sceMpegReset(&mp);
        sink.refuse_every = 0;
        const size_t ring_size = std::max<size_t>(16, pss.size() / 2 + mode);
        std::vector<uint8_t> ring(ring_size);
        size_t pos = mode % ring_size;
        at = 0;
        while (at < pss.size()) {
            const size_t n = std::min(pss.size() - at, ring_size);
            for (size_t i = 0; i < n; ++i) ring[(pos + i) % ring_size] = pss[at + i];
            const int used = sceMpegDemuxPssRing(&mp, ring.data() + pos, int(n), ring.data(), int(ring_size));
            if (used <= 0) break;
            if (size_t(used) > n) abort();
            at += size_t(used);
            pos = (pos + size_t(used)) % ring_size;
        }
        sceMpegDelete(&mp);
    });
    return 0;
}
