// mkvxs OUT [options] TRACK...: writes one audio stream file.
//   TRACK: vag:FILE.wav, pcm:FILE.wav, mp2:FILE.wav (16-bit PCM WAV files)
//          or ac3:FILE:FRAMEBYTES:RATE (raw frames); each one sub-stream.
//          In place of FILE.wav: tone:HZ:SECONDS:RATE:CHANNELS[:SCALE], a
//          sine at SCALE of full scale (0 to 1; half unless given) on each
//          channel.
//   --name NAME          the stream's name
//   --segment NAME       a named segment (repeatable)
//   --block BYTES        bytes of each channel in a block (default 2048)
//   --interleave-flag    set the wave formats' interleave flag
//   --variant V          block-size-zero, interleave-zero, counts-past-header, short-block
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "mkvxs.h"

namespace {

// Replaces the contents of `out` rather than appending. Failure means the file could not be
// opened; an empty file gives true and an empty vector.
bool ReadFile(const std::string& path, mkvxs::Bytes* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// Returns 1 so that main can report and leave in one statement; the usage message leaves with 2
// instead.
int Fail(const std::string& why) {
    std::cerr << "mkvxs: " << why << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Asks for OUT and one more argument. A command line of options alone passes here and is
    // refused after the loop as having no tracks.
    if (argc < 3) {
        std::cerr << "usage: mkvxs OUT [--name N] [--segment N]... [--block BYTES] [--interleave-flag]"
                     " [--variant V] TRACK...\n";
        return 2;
    }
    mkvxs::Stream s;
    // `block` and `interleave_flag` are copied into a track when that track is parsed, so they
    // affect the tracks to their right. The name, segments and variant belong to the whole stream
    // and may stand anywhere.
    uint32_t block = 2048;
    bool interleave_flag = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but comes last matches no option test and falls through to
        // the track branch, which reports it as a bad track.
        const bool more = i + 1 < argc;
        if (a == "--name" && more) {
            s.name = argv[++i];
        } else if (a == "--segment" && more) {
            s.segments.push_back(mkvxs::Segment{argv[++i], {}, false, {}});
        } else if (a == "--block" && more) {
            // Base 0 lets the number be written as 2048 or 0x800; a leading 0 means octal.
            block = uint32_t(strtoul(argv[++i], nullptr, 0));
        } else if (a == "--interleave-flag") {
            interleave_flag = true;
        } else if (a == "--variant" && more) {
            const std::string v = argv[++i];
            if (v == "block-size-zero")
                s.variant = mkvxs::Variant::kBlockSizeZero;
            else if (v == "interleave-zero")
                s.variant = mkvxs::Variant::kInterleaveZero;
            else if (v == "counts-past-header")
                s.variant = mkvxs::Variant::kCountsPastHeader;
            else if (v == "short-block")
                s.variant = mkvxs::Variant::kShortBlock;
            else
                return Fail("unknown variant " + v);
        } else {
            // Cuts at the first colon only, since the rest may hold colons of its own: the tone
            // fields or the AC3 frame size and rate.
            const size_t colon = a.find(':');
            if (colon == std::string::npos) return Fail("bad track " + a);
            const std::string kind = a.substr(0, colon);
            std::string path = a.substr(colon + 1);
            mkvxs::SubStream u;
            u.bytes_per_channel = block;
            mkvxs::Bytes file;
            if (kind == "ac3") {
                // For "a.ac3:768:48000" c1 is 5 and c2 is 9, giving a frame size of 768 and a rate
                // of 48000. With no colon at all, c1 + 1 wraps to 0 and the second search finds
                // nothing either, so the check below refuses it.
                const size_t c1 = path.find(':'), c2 = path.find(':', c1 + 1);
                if (c1 == std::string::npos || c2 == std::string::npos) return Fail("bad track " + a);
                u.encoding = mkvxs::Encoding::kAc3;
                u.frame_size = uint32_t(strtoul(path.substr(c1 + 1, c2 - c1 - 1).c_str(), nullptr, 0));
                u.rate = uint32_t(strtoul(path.substr(c2 + 1).c_str(), nullptr, 0));
                // Overrides --block: a data block carries one whole frame of this track, and
                // BlockCount then counts frames.
                u.bytes_per_channel = u.frame_size;
                // Shortened last, because c1 and c2 index the full text.
                path = path.substr(0, c1);
                if (!ReadFile(path, &u.frames)) return Fail("cannot read " + path);
            } else {
                // VAG keeps interleave 0, which makes a channel's run its whole part of the block.
                // PCM and MP2 tracks alternate channels every 512 bytes.
                if (kind == "vag")
                    u.encoding = mkvxs::Encoding::kVag;
                else if (kind == "pcm")
                    u.encoding = mkvxs::Encoding::kPcm, u.interleave = 512;
                else if (kind == "mp2")
                    u.encoding = mkvxs::Encoding::kMp2, u.interleave = 512;
                else
                    return Fail("unknown track kind " + kind);
                std::string why;
                if (path.rfind("tone:", 0) == 0) {
                    double hz = 0, seconds = 0, scale = 0.5;
                    unsigned long rate = 0, channels = 0;
                    char extra = 0;
                    const char* tone = path.c_str() + 5;  // after "tone:"
                    // The trailing %c catches leftover text, so a count of exactly 4 means nothing
                    // follows the channel count. "440:2:48000:2" gives 4; "440:2:48000:2:0.25"
                    // gives 5, as the colon lands in `extra`, and goes on to the second pattern.
                    const bool plain =
                        sscanf(tone, "%lf:%lf:%lu:%lu%c", &hz, &seconds, &rate, &channels, &extra) == 4;
                    const bool scaled = !plain && sscanf(tone, "%lf:%lf:%lu:%lu:%lf%c", &hz, &seconds, &rate,
                                                         &channels, &scale, &extra) == 5;
                    // The limits bound the memory a tone takes: 600 seconds at 192000 Hz is 115.2
                    // million samples a channel. The scale test is negated so that a NaN is
                    // refused too.
                    if ((!plain && !scaled) || hz <= 0 || seconds <= 0 || seconds > 600 || rate == 0 ||
                        rate > 192000 || channels == 0 || channels > 8 || !(scale > 0 && scale <= 1))
                        return Fail("bad tone " + path);
                    u.rate = uint32_t(rate);
                    u.channels = mkvxs::Tone(hz, seconds, u.rate, channels, scale);
                } else {
                    if (!ReadFile(path, &file)) return Fail("cannot read " + path);
                    if (!mkvxs::ReadWav(file, &u.channels, &u.rate, &why)) return Fail(path + ": " + why);
                }
            }
            u.interleave_flag = interleave_flag;
            s.subs.push_back(std::move(u));
        }
    }
    if (s.subs.empty()) return Fail("no tracks");
    const mkvxs::Bytes bytes = mkvxs::Write({s});
    // Opened after all tracks have been read and encoded, so a bad argument leaves an existing
    // output file as it was. A failed open also makes the write fail, and the one check below
    // covers both.
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) return Fail(std::string("cannot write ") + argv[1]);
    return 0;
}
