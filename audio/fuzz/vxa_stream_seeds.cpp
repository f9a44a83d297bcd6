// Seed stream files for vxa_stream_fuzz, written by mkvxs: mono and stereo
// VAG, PCM, AC3 frames, two sub-streams, named segments with markers, two
// streams in one file, and the tool's broken variants.
#include <cstdio>
#include <string>

#include "mkvxs.h"

namespace {

// The result is that of fclose, since buffered bytes may reach the disk only when the file is
// closed.
bool Write(const std::string& path, const mkvxs::Bytes& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    fwrite(bytes.data(), 1, bytes.size(), f);
    return fclose(f) == 0;
}

// Gives each channel 600 samples of a ramp with its own step: channel 0 climbs by 97, channel 1 by
// 110. The cast wraps the ramp: in channel 0, sample 337 is 32689 and sample 338 is 32786 - 65536
// = -32750.
mkvxs::SubStream Track(mkvxs::Encoding e, size_t channels, uint32_t rate) {
    mkvxs::SubStream s;
    s.encoding = e;
    s.rate = rate;
    for (size_t c = 0; c < channels; ++c) {
        std::vector<int16_t> v(600);
        for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(i * (97 + c * 13));
        s.channels.push_back(v);
    }
    s.bytes_per_channel = e == mkvxs::Encoding::kVag ? 256 : 1024;
    if (e != mkvxs::Encoding::kVag) s.interleave = 512;
    // AC3 goes in as ready-made frame bytes, so the ramps are dropped and the block size set above
    // is replaced. The 200 bytes make three whole frames of 64 with 8 bytes over.
    if (e == mkvxs::Encoding::kAc3) {
        s.channels.clear();
        s.frame_size = 64;
        s.bytes_per_channel = 64;
        s.frames.assign(200, 0x0b);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    using mkvxs::Encoding;
    mkvxs::Stream mono, stereo, pcm, ac3, two, named;
    mono.subs = {Track(Encoding::kVag, 1, 48000)};
    stereo.subs = {Track(Encoding::kVag, 2, 44100)};
    pcm.subs = {Track(Encoding::kPcm, 2, 48000)};
    ac3.subs = {Track(Encoding::kAc3, 1, 48000)};
    two.subs = {Track(Encoding::kVag, 1, 48000), Track(Encoding::kVag, 1, 32000)};
    named.name = "NAMED";
    named.has_uuid = true;
    named.uuid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    named.segments = {{"A", {}, false, {{"M1", {}, false}, {"", {3}, true}}}, {"B", {5}, true, {}}};
    // Copies the two tracks, so two.subs must be filled before this line.
    named.subs = two.subs;
    bool ok = true;
    int n = 0;
    // Write stands before && ok, so one failed file does not keep the others from being written,
    // yet main still returns 1.
    for (const mkvxs::Stream& s : {mono, stereo, pcm, ac3, two, named})
        ok = Write(dir + "/stream" + std::to_string(n++), mkvxs::Write({s})) && ok;
    ok = Write(dir + "/streams2", mkvxs::Write({mono, named})) && ok;
    // Each variant starts from a fresh copy of the PCM stream; the number in the file name is the
    // enum value.
    for (mkvxs::Variant v : {mkvxs::Variant::kBlockSizeZero, mkvxs::Variant::kInterleaveZero,
                             mkvxs::Variant::kCountsPastHeader, mkvxs::Variant::kShortBlock}) {
        mkvxs::Stream bad = pcm;
        bad.variant = v;
        ok = Write(dir + "/variant" + std::to_string(int(v)), mkvxs::Write({bad})) && ok;
    }
    return ok ? 0 : 1;
}
