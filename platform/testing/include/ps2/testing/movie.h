// MakeMovie: small MPEG-2 program streams made by libavcodec's encoder and
// libavformat's "vob" muxer, for the movie tests and benchmarks (which link
// ps2_testing_movie for the libraries); EncodeMovie, what it is made with,
// for movies of any pictures and sound (the sample disc's movie tool).
//
// Picture i is flat grey of luma Luma(i) with a red 32 x 32 square in the
// top left corner. With audio, private stream 1 packets (sub-stream 0xA0,
// a 4-byte sub-stream header, then the data) carry a 40-byte "SShd"/"SSbd"
// header followed by `audio_bytes` bytes of samples, put in front of the
// muxer's packs. The stream ends with a program end code.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace ps2::testing::movie {

inline int Luma(int i) { return 40 + (i * 12) % 180; }
constexpr int kRedY = 81, kRedCb = 90, kRedCr = 240;

inline uint8_t AudioByte(size_t i) { return uint8_t((i * 7 + (i >> 9)) & 0xFF); }

inline std::vector<uint8_t> AudioHeader(uint32_t data_size) {
    std::vector<uint8_t> h(40, 0);
    auto put = [&](size_t at, uint32_t v) { memcpy(&h[at], &v, 4); };
    memcpy(&h[0], "SShd", 4);
    put(4, 24);      // header size
    put(8, 1);       // PCM little-endian
    put(12, 48000);  // rate
    put(16, 2);      // channels
    put(20, 512);    // interleave
    put(24, 0);
    put(28, 0xFFFFFFFF);
    memcpy(&h[32], "SSbd", 4);
    put(36, data_size);
    return h;
}

namespace detail {
inline int WriteOut(void* opaque, uint8_t* buf, int size) {
    auto* v = static_cast<std::vector<uint8_t>*>(opaque);
    v->insert(v->end(), buf, buf + size);
    return size;
}
inline void Check(int r, const char* what) {
    if (r < 0) throw std::runtime_error(what);
}
}  // namespace detail

// A movie of `frames` pictures at `rate` a second (25 unless told), w x h, each drawn into a
// YUV 4:2:0 frame by fill(i, frame), quantised between 2 and `qmax`; with
// `audio` (the private stream's payload: header and samples) in packets of
// private stream 1 in front of every pack but the first, the rest after
// the last pack; packets of up to 2000 bytes, or with `spread` an even
// share of the audio a pack (so that sound and pictures arrive together).
// The stream ends with a program end code.
inline std::vector<uint8_t> EncodeMovie(int w, int h, int frames,
                                        const std::function<void(int, AVFrame*)>& fill,
                                        const std::vector<uint8_t>& audio = {}, int qmax = 2,
                                        bool interlaced = false, bool spread = false,
                                        AVRational rate = AVRational{25, 1}) {
    using namespace detail;
    av_log_set_level(AV_LOG_QUIET);
    std::vector<uint8_t> ps;
    AVFormatContext* fmt = nullptr;
    Check(avformat_alloc_output_context2(&fmt, nullptr, "vob", nullptr), "muxer");
    fmt->flags |= AVFMT_FLAG_BITEXACT;
    const int iosize = 4096;
    auto* iobuf = static_cast<uint8_t*>(av_malloc(iosize));
    fmt->pb = avio_alloc_context(iobuf, iosize, 1, &ps, nullptr, &WriteOut, nullptr);

    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->width = w;
    enc->height = h;
    enc->time_base = AVRational{rate.den, rate.num};
    enc->framerate = rate;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->gop_size = 6;
    enc->max_b_frames = 2;
    enc->bit_rate = 4'000'000;
    enc->rc_max_rate = 8'000'000;
    enc->rc_buffer_size = 1'835'008;
    enc->qmin = 2;
    enc->qmax = qmax;
    enc->thread_count = 1;
    enc->flags |= AV_CODEC_FLAG_BITEXACT;
    if (interlaced) enc->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Check(avcodec_open2(enc, codec, nullptr), "encoder");
    AVStream* st = avformat_new_stream(fmt, nullptr);
    Check(avcodec_parameters_from_context(st->codecpar, enc), "parameters");
    st->time_base = enc->time_base;
    Check(avformat_write_header(fmt, nullptr), "header");

    AVFrame* f = av_frame_alloc();
    f->format = enc->pix_fmt;
    f->width = w;
    f->height = h;
    Check(av_frame_get_buffer(f, 0), "frame");
    AVPacket* pkt = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(enc, pkt) == 0) {
            av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
            pkt->stream_index = st->index;
            Check(av_interleaved_write_frame(fmt, pkt), "write");
        }
    };
    for (int i = 0; i < frames; ++i) {
        Check(av_frame_make_writable(f), "writable");
        fill(i, f);
        f->pts = i;
        f->interlaced_frame = interlaced;
        f->top_field_first = interlaced;
        Check(avcodec_send_frame(enc, f), "encode");
        drain();
    }
    Check(avcodec_send_frame(enc, nullptr), "flush");
    drain();
    Check(av_write_trailer(fmt), "trailer");
    avio_flush(fmt->pb);
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&enc);
    av_freep(&fmt->pb->buffer);
    avio_context_free(&fmt->pb);
    avformat_free_context(fmt);
    const uint8_t program_end[] = {0, 0, 1, 0xB9};
    ps.insert(ps.end(), program_end, program_end + 4);
    if (audio.empty()) return ps;

    auto is_pack = [&ps](size_t i) {
        return i + 3 < ps.size() && ps[i] == 0 && ps[i + 1] == 0 && ps[i + 2] == 1 && ps[i + 3] == 0xBA;
    };
    size_t packs = 0;
    for (size_t i = 0; i < ps.size(); ++i) packs += is_pack(i);
    const size_t share = spread && packs > 1 ? (audio.size() + packs - 2) / (packs - 1) : 2000;
    size_t sent = 0;
    auto audio_packet = [&](std::vector<uint8_t>& out) {
        const size_t n = std::min<size_t>({2000, share, audio.size() - sent});
        const size_t len = 3 + 4 + n;  // PES header extension, sub-stream header, data
        const uint8_t head[] = {0,    0, 1, 0xBD, uint8_t(len >> 8), uint8_t(len), 0x81, 0x00, 0x00,
                                0xA0, 0, 0, 0};
        out.insert(out.end(), head, head + sizeof head);
        out.insert(out.end(), audio.begin() + long(sent), audio.begin() + long(sent + n));
        sent += n;
    };
    std::vector<uint8_t> out;
    out.reserve(ps.size() + audio.size() * 2);
    for (size_t i = 0; i < ps.size(); ++i) {
        if (is_pack(i) && i > 0 && sent < audio.size()) audio_packet(out);
        out.push_back(ps[i]);
    }
    // Before the program end code when there is one.
    std::vector<uint8_t> end;
    if (out.size() >= 4 && out[out.size() - 1] == 0xB9 && out[out.size() - 2] == 1) {
        end.assign(out.end() - 4, out.end());
        out.resize(out.size() - 4);
    }
    while (sent < audio.size()) audio_packet(out);
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

// Picture i is flat grey of luma Luma(i) with the red square; `textured`
// fills the grey with a moving pattern (for decoding speed); `interlaced`
// codes interlaced frames, top field first; the audio is AudioByte(i).
inline std::vector<uint8_t> MakeMovie(int w, int h, int frames, size_t audio_bytes = 0, bool textured = false,
                                      bool interlaced = false) {
    auto fill = [w, h, textured](int i, AVFrame* f) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f->data[0][y * f->linesize[0] + x] =
                    uint8_t(x < 32 && y < 32 ? kRedY
                            : textured       ? 16 + (((x + 3 * i) ^ (y * 5 + i)) * 37 & 0xFF) * 219 / 255
                                             : Luma(i));
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                const bool red = x < 16 && y < 16;
                f->data[1][y * f->linesize[1] + x] = uint8_t(red ? kRedCb : 128);
                f->data[2][y * f->linesize[2] + x] = uint8_t(red ? kRedCr : 128);
            }
    };
    std::vector<uint8_t> audio;
    if (audio_bytes) {
        audio = AudioHeader(uint32_t(audio_bytes));
        for (size_t i = 0; i < audio_bytes; ++i) audio.push_back(AudioByte(i));
    }
    return EncodeMovie(w, h, frames, fill, audio, textured ? 8 : 2, interlaced);
}

// 16-bit stereo PCM at 48 kHz as the movies carry it: per 256 samples a
// block of the left channel, then one of the right; a sine of `hz` at 0.4
// of full scale on both, `seconds` long (whole blocks).
inline std::vector<uint8_t> TonePcm(double seconds, double hz) {
    constexpr int kRate = 48000, kBlock = 256;
    const size_t blocks = size_t(seconds * kRate) / kBlock;
    std::vector<uint8_t> pcm;
    pcm.reserve(blocks * kBlock * 4);
    for (size_t b = 0; b < blocks; ++b)
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < kBlock; ++i) {
                const double t = double(b * kBlock + size_t(i)) / kRate;
                const auto v =
                    int16_t(std::lround(0.4 * 32767 * std::sin(2 * 3.14159265358979323846 * hz * t)));
                pcm.push_back(uint8_t(v));
                pcm.push_back(uint8_t(uint16_t(v) >> 8));
            }
    return pcm;
}

// The moving square: a red kSquare x kSquare square on black that crosses
// the picture from its left edge to its right edge at mid-height, picture 0
// to picture frames - 1.
constexpr int kSquare = 32;
inline void SquareAt(int i, int frames, int w, int h, int* x, int* y) {
    *x = frames > 1 ? (w - kSquare) * i / (frames - 1) : 0;
    *y = (h - kSquare) / 2;
}

// A movie of the moving square, `rate` pictures a second, with a tone of
// `hz` for its whole length (`hz` 0: no sound).
inline std::vector<uint8_t> MakeSquareMovie(int w, int h, int frames, double hz,
                                            AVRational rate = AVRational{25, 1}) {
    auto fill = [w, h, frames](int i, AVFrame* f) {
        int sx, sy;
        SquareAt(i, frames, w, h, &sx, &sy);
        auto inside = [&](int x, int y) {
            return x >= sx && x < sx + kSquare && y >= sy && y < sy + kSquare;
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f->data[0][y * f->linesize[0] + x] = uint8_t(inside(x, y) ? kRedY : 16);
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                const bool red = inside(2 * x, 2 * y);
                f->data[1][y * f->linesize[1] + x] = uint8_t(red ? kRedCb : 128);
                f->data[2][y * f->linesize[2] + x] = uint8_t(red ? kRedCr : 128);
            }
    };
    std::vector<uint8_t> audio;
    if (hz > 0) {
        const std::vector<uint8_t> pcm = TonePcm(double(frames) * rate.den / rate.num, hz);
        audio = AudioHeader(uint32_t(pcm.size()));
        audio.insert(audio.end(), pcm.begin(), pcm.end());
    }
    return EncodeMovie(w, h, frames, fill, audio, 8, false, true, rate);
}

}  // namespace ps2::testing::movie
