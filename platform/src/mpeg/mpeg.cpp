// The MPEG library: a program-stream demultiplexer with per-stream
// callbacks, and MPEG-2 video decoding from the IPU's input by libavcodec
// (one thread, bit-exact), with the colour conversion and macroblock
// layouts of the IPU.
#include "ps2/mpeg.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include "../ipu/ipu_input.h"
#include "core/parts.h"
#include "ps2/console.h"
#include "ps2/dmac.h"

namespace {

using namespace ps2;

constexpr int kNumCb = 7;
constexpr int kNumStr = 5;
constexpr int kNoTime = -1;
// The IPU's decoding and colour conversion time per macroblock (a 640 x 448
// picture takes about 4.6 ms).
constexpr Tick kMacroblockTicks = 1'200;
// A no-data callback that brings nothing for this long ends the input.
constexpr Tick kStarvedTicks = kEeCyclesPerSecond;

struct Callback {
    sceMpegCallback fn = nullptr;
    void* any = nullptr;
};

struct Packet {
    std::vector<uint8_t> data;
    int64_t pts = AV_NOPTS_VALUE, dts = AV_NOPTS_VALUE;
};

struct Decoder {
    sceMpeg* mp = nullptr;
    AVCodecContext* ctx = nullptr;
    AVCodecParserContext* parser = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    Callback cb[kNumCb];
    Callback str[kNumStr][16];
    std::vector<uint8_t> carry;  // a packet the demultiplexer has only part of
    // Room for the data a call demultiplexes when it is not in one piece (a
    // carried packet before it, a ring's end in it), kept from call to call:
    // a program offers the same wrapped data again and again while the
    // video buffer is full.
    std::vector<uint8_t> joined, unwrapped;
    std::deque<Packet> queued;  // parsed pictures the decoder did not take yet
    uint64_t position = 0;      // IPU input bytes taken since create or reset
    uint64_t parsed = 0;
    uint64_t emitted = 0;        // input bytes of the pictures found so far
    uint64_t video_demuxed = 0;  // video bytes the program accepted from the demultiplexer
    bool input_ended = false;    // no more input will come
    bool drained = false;        // the decoder was told so
    bool ended = false;
    bool failed = false;
    bool holds_reference = false;
    bool program_end = false;  // the demultiplexer met a program end code
    bool starving = false;     // the last no-data call brought nothing
    Tick starved_since = 0;    // since then

    ~Decoder() { Close(); }
    void Close() {
        av_parser_close(parser);
        parser = nullptr;
        avcodec_free_context(&ctx);
        av_packet_free(&pkt);
        av_frame_free(&frame);
    }
    bool Open() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
        if (!codec) return false;
        ctx = avcodec_alloc_context3(codec);
        parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
        pkt = av_packet_alloc();
        frame = av_frame_alloc();
        if (!ctx || !parser || !pkt || !frame) return false;
        ctx->thread_count = 1;
        ctx->flags |= AV_CODEC_FLAG_BITEXACT;
        // Damaged slices are concealed and the picture reported (below);
        // stricter checks would also refuse the padding that follows the
        // last slice of a stream.
        ctx->err_recognition = 0;
        return avcodec_open2(ctx, codec, nullptr) == 0;
    }
};

struct MpegState {
    std::vector<std::unique_ptr<Decoder>> decoders;
};
MpegState* gMpeg = nullptr;

}  // namespace

void ps2::mpeg::ResetLibrary() {
    delete gMpeg;
    gMpeg = new MpegState;
}

namespace {

Decoder* Find(sceMpeg* mp) {
    if (!mp || !gMpeg) return nullptr;
    for (auto& d : gMpeg->decoders)
        if (d->mp == mp && d.get() == mp->sys) return d.get();
    return nullptr;
}

// Reports an error through the program's callback; a fatal one also ends
// the decoder (every later call fails).
int Fail(Decoder* d, const char* message, bool fatal = false) {
    if (fatal) {
        d->failed = true;
        d->ended = true;
    }
    Logf("ps2", "MPEG: %s", message);
    if (d->cb[sceMpegCbError].fn) {
        sceMpegCbData data{};
        data.error.type = sceMpegCbError;
        data.error.errMessage = message;
        d->cb[sceMpegCbError].fn(d->mp, &data, d->cb[sceMpegCbError].any);
    }
    return -1;
}

// ------------------------------------------------------------ demultiplexer

int64_t ReadTimeStamp(const uint8_t* p) {
    return (int64_t(p[0] >> 1) & 7) << 30 | int64_t(p[1]) << 22 | int64_t(p[2] >> 1) << 15 |
           int64_t(p[3]) << 7 | int64_t(p[4] >> 1);
}

// Finds the payload of a PES packet of `n` bytes (start code included) and
// its time stamps; false for a header that does not fit the packet.
bool PesPayload(const uint8_t* p, size_t n, size_t* payload, int64_t* pts, int64_t* dts) {
    *pts = *dts = kNoTime;
    size_t i = 6;
    if (n >= 9 && (p[6] & 0xC0) == 0x80) {  // MPEG-2 header
        const size_t end = 9 + size_t(p[8]);
        if (end > n) return false;
        const int flags = p[7] >> 6;
        if (flags >= 2 && n >= 14) *pts = ReadTimeStamp(p + 9);
        if (flags == 3 && n >= 19) *dts = ReadTimeStamp(p + 14);
        *payload = end;
        return true;
    }
    while (i < n && p[i] == 0xFF && i < 6 + 16) ++i;  // MPEG-1 stuffing
    if (i < n && (p[i] & 0xC0) == 0x40) i += 2;       // buffer size
    if (i >= n) return false;
    if ((p[i] & 0xF0) == 0x20) {
        if (i + 5 > n) return false;
        *pts = ReadTimeStamp(p + i);
        i += 5;
    } else if ((p[i] & 0xF0) == 0x30) {
        if (i + 10 > n) return false;
        *pts = ReadTimeStamp(p + i);
        *dts = ReadTimeStamp(p + i + 5);
        i += 10;
    } else if (p[i] == 0x0F) {
        ++i;
    } else {
        return false;
    }
    *payload = i;
    return true;
}

// Hands one PES packet to its stream's callback: false when refused.
bool Deliver(Decoder* d, const uint8_t* p, size_t n) {
    const uint8_t id = p[3];
    size_t off = 0;
    int64_t pts, dts;
    if (!PesPayload(p, n, &off, &pts, &dts)) return true;  // malformed: dropped
    const Callback* cb = nullptr;
    if (id >= 0xE0 && id <= 0xEF) {
        cb = &d->str[sceMpegStrM2V][id - 0xE0];
    } else if (id == 0xBD && off < n) {
        const uint8_t sub = p[off];
        if (sub >= 0xA0 && sub <= 0xAF) {
            cb = &d->str[sceMpegStrPCM][sub - 0xA0];
            if (!cb->fn) cb = &d->str[sceMpegStrADPCM][sub - 0xA0];
        } else if (sub >= 0x80 && sub <= 0x9F) {
            cb = &d->str[sceMpegStrDATA][sub & 0xF];
        }
    }
    if (!cb || !cb->fn) return true;
    const bool video = id >= 0xE0;
    sceMpegCbData data{};
    data.str.type = sceMpegCbStr;
    data.str.header = p;
    data.str.data = p + off;
    data.str.len = uint32_t(n - off);
    data.str.pts = pts;
    data.str.dts = dts;
    if (cb->fn(d->mp, &data, cb->any) == 0) return false;
    if (video) d->video_demuxed += data.str.len;
    return true;
}

enum class Stop { kEnd, kPartial, kRefused };

// Parses packs and packets from `p`; *at is where it stopped.
Stop Parse(Decoder* d, const uint8_t* p, size_t n, size_t* at) {
    size_t i = 0;
    Stop why = Stop::kEnd;
    while (i < n) {
        if (n - i < 4) {
            // Maybe the start of a start code: kept for the next call.
            const bool maybe = p[i] == 0 && (i + 1 >= n || p[i + 1] == 0) && (i + 2 >= n || p[i + 2] == 1);
            if (maybe)
                why = Stop::kPartial;
            else
                i = n;
            break;
        }
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) {
            ++i;  // not at a start code: look for the next one
            continue;
        }
        const uint8_t id = p[i + 3];
        if (id == 0xB9) {  // program end
            d->program_end = true;
            i += 4;
            continue;
        }
        if (id == 0xBA) {  // pack header
            size_t len;
            if (n - i < 5) {
                why = Stop::kPartial;
                break;
            }
            if ((p[i + 4] & 0xC0) == 0x40) {
                if (n - i < 14) {
                    why = Stop::kPartial;
                    break;
                }
                len = 14 + (p[i + 13] & 7);
            } else {
                len = 12;
            }
            if (n - i < len) {
                why = Stop::kPartial;
                break;
            }
            i += len;
            continue;
        }
        if (id < 0xBB) {  // an elementary stream's start code out of place
            i += 4;
            continue;
        }
        if (n - i < 6) {
            why = Stop::kPartial;
            break;
        }
        const size_t len = 6 + (size_t(p[i + 4]) << 8 | p[i + 5]);
        if (n - i < len) {
            why = Stop::kPartial;
            break;
        }
        if (id != 0xBB && id != 0xBE && !Deliver(d, p + i, len)) {
            why = Stop::kRefused;
            break;
        }
        i += len;
    }
    *at = i;
    return why;
}

int Demux(Decoder* d, const uint8_t* in, size_t size) {
    const size_t carried = d->carry.size();
    std::vector<uint8_t>& work = d->joined;
    const uint8_t* p = in;
    size_t n = size;
    if (carried) {
        work.assign(d->carry.begin(), d->carry.end());
        work.insert(work.end(), in, in + size);
        p = work.data();
        n = work.size();
    }
    size_t at = 0;
    switch (Parse(d, p, n, &at)) {
    case Stop::kEnd: d->carry.clear(); return int(size);
    case Stop::kPartial: d->carry.assign(p + at, p + n); return int(size);
    case Stop::kRefused:
        if (at >= carried) {
            d->carry.clear();
            return int(at - carried);
        }
        d->carry.assign(p + at, p + carried);
        return 0;
    }
    return 0;
}

// -------------------------------------------------------------- the decoder

// Queues a picture's data for the decoder with the time stamps the program
// gives for it.
void QueuePicture(Decoder* d, const uint8_t* data, int size) {
    Packet pk;
    pk.data.assign(data, data + size);
    if (d->cb[sceMpegCbTimeStamp].fn) {
        sceMpegCbData ts{};
        ts.ts.type = sceMpegCbTimeStamp;
        ts.ts.pts = ts.ts.dts = kNoTime;
        ts.ts.position = d->emitted;
        d->cb[sceMpegCbTimeStamp].fn(d->mp, &ts, d->cb[sceMpegCbTimeStamp].any);
        if (ts.ts.pts >= 0) pk.pts = ts.ts.pts;
        if (ts.ts.dts >= 0) pk.dts = ts.ts.dts;
    }
    d->emitted += uint64_t(size);
    d->queued.push_back(std::move(pk));
}

// Moves the IPU's input into the parser and queues the pictures it finds.
void ParseInput(Decoder* d) {
    auto& in = ipu::Input();
    // The decoder stops at a sequence end code: what follows (padding of
    // the last transfer) is dropped.
    bool end_code = false;
    for (size_t i = 0; i + 3 < in.size(); ++i) {
        if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1 && in[i + 3] == 0xB7) {
            in.resize(i + 4);
            end_code = true;
            break;
        }
    }
    // The last transfer of a stream is padded to whole quadwords: the IPU
    // stops after the picture's last macroblock and never reads the
    // padding, so it is cleared here.
    if (d->video_demuxed > 0 && d->position + in.size() > d->video_demuxed) {
        const uint64_t excess = d->position + in.size() - d->video_demuxed;
        if (excess < 16 && excess <= in.size()) std::fill(in.end() - long(excess), in.end(), 0);
    }
    size_t off = 0;
    while (off < in.size()) {
        uint8_t* out = nullptr;
        int out_size = 0;
        int used = av_parser_parse2(d->parser, d->ctx, &out, &out_size, in.data() + off, int(in.size() - off),
                                    AV_NOPTS_VALUE, AV_NOPTS_VALUE, int64_t(d->position + off));
        if (used <= 0 && out_size == 0) break;
        off += size_t(std::max(used, 0));
        if (out_size > 0) QueuePicture(d, out, out_size);
    }
    d->position += in.size();
    d->parsed += in.size();
    in.clear();
    if (end_code) d->input_ended = true;
}

// The parser's last picture once the input ended.
void FlushParser(Decoder* d) {
    uint8_t* out = nullptr;
    int out_size = 0;
    av_parser_parse2(d->parser, d->ctx, &out, &out_size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                     int64_t(d->position));
    if (out_size > 0) QueuePicture(d, out, out_size);
}

// Asks the program for input; false when nothing came.
bool AskForData(Decoder* d) {
    if (!d->cb[sceMpegCbNodata].fn) return false;
    const uint64_t before = ipu::BytesReceived();
    const size_t queued = ipu::Input().size();
    sceMpegCbData data{};
    data.type = sceMpegCbNodata;
    d->cb[sceMpegCbNodata].fn(d->mp, &data, d->cb[sceMpegCbNodata].any);
    // The IPU takes the transfer while the program's background work runs.
    while (dma::Busy(4) && ConsoleRunning() && !InInterrupt()) {
        if (d->cb[sceMpegCbBackground].fn) {
            sceMpegCbData bg{};
            bg.type = sceMpegCbBackground;
            d->cb[sceMpegCbBackground].fn(d->mp, &bg, d->cb[sceMpegCbBackground].any);
        }
        SpinWait();
    }
    return ipu::BytesReceived() != before || ipu::Input().size() != queued;
}

void Describe(Decoder* d, const AVFrame* f) {
    sceMpeg* mp = d->mp;
    mp->width = f->width;
    mp->height = f->height;
    mp->pts = f->pts == AV_NOPTS_VALUE ? kNoTime : f->pts;
    mp->dts = f->pkt_dts == AV_NOPTS_VALUE ? kNoTime : f->pkt_dts;
    uint32_t flags = 0;
    if (d->parser->picture_structure == AV_PICTURE_STRUCTURE_TOP_FIELD ||
        d->parser->picture_structure == AV_PICTURE_STRUCTURE_BOTTOM_FIELD)
        flags |= sceMpegFlagFieldPicture;
    if (f->top_field_first) flags |= sceMpegFlagTopFirst;
    if (f->repeat_pict) flags |= sceMpegFlagRepeatFirst;
    if (!f->interlaced_frame) flags |= sceMpegFlagProgressive;
    if (f->key_frame) flags |= sceMpegFlagKeyFrame;
    mp->flags = flags;
    ++mp->frameCount;
}

// Decodes the next picture into d->frame: 1, 0 at the end, -1 on an error.
int NextFrame(Decoder* d) {
    if (d->ended) return 0;
    for (;;) {
        while (!d->queued.empty()) {
            Packet& pk = d->queued.front();
            int r;
            if (pk.data.empty()) {
                r = avcodec_send_packet(d->ctx, nullptr);  // drains the decoder
            } else {
                if (av_new_packet(d->pkt, int(pk.data.size())) < 0) return Fail(d, "out of memory", true);
                memcpy(d->pkt->data, pk.data.data(), pk.data.size());
                d->pkt->pts = pk.pts;
                d->pkt->dts = pk.dts;
                r = avcodec_send_packet(d->ctx, d->pkt);
                av_packet_unref(d->pkt);
            }
            if (r == AVERROR(EAGAIN)) break;
            d->queued.pop_front();
            if (r < 0 && r != AVERROR_INVALIDDATA) return Fail(d, "decoder failure", true);
        }
        const int r = avcodec_receive_frame(d->ctx, d->frame);
        if (r == 0) {
            if (d->frame->format != AV_PIX_FMT_YUV420P && d->frame->format != AV_PIX_FMT_YUV422P &&
                d->frame->format != AV_PIX_FMT_YUV444P)
                return Fail(d, "unsupported chroma format", true);
            d->holds_reference = true;
            Describe(d, d->frame);
            return 1;
        }
        if (r == AVERROR_EOF) {
            d->ended = true;
            d->holds_reference = false;
            if (d->mp->frameCount == 0) return Fail(d, "no picture in the stream", true);
            return 0;
        }
        if (r != AVERROR(EAGAIN)) return Fail(d, "decoder failure", true);
        if (!d->queued.empty()) continue;

        if (!ipu::Input().empty()) {
            ParseInput(d);
            continue;
        }
        if (d->input_ended) {
            if (d->drained) return Fail(d, "decoder stalled", true);
            FlushParser(d);
            d->queued.push_back(Packet{});  // an empty packet drains the decoder
            d->drained = true;
            continue;
        }
        if (AskForData(d) || !ipu::Input().empty()) {
            d->starving = false;
            continue;
        }
        // Nothing came. The input has ended once the demultiplexer met the
        // program's end and the IPU got all its video; otherwise the
        // program may still be reading (another thread, the disc): ask
        // again, and give up only after a long time without data.
        if (!d->cb[sceMpegCbNodata].fn || (d->program_end && d->position >= d->video_demuxed)) {
            d->input_ended = true;
            continue;
        }
        if (!d->starving) {
            d->starving = true;
            d->starved_since = Now();
        }
        if (Now() - d->starved_since >= kStarvedTicks || !ConsoleRunning() || InInterrupt()) {
            Logf("ps2", "MPEG: no video data for %.1f s: the input has ended",
                 Seconds(Now() - d->starved_since));
            d->input_ended = true;
            continue;
        }
        SpinWait();
    }
}

inline uint8_t Clamp(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The picture's sample at (x, y) of plane `c`, edges repeated.
struct Planes {
    const AVFrame* f;
    int sx, sy;  // chroma subsampling shifts
    int W, H;
    uint8_t Y(int x, int y) const {
        x = std::min(x, W - 1);
        y = std::min(y, H - 1);
        return f->data[0][ptrdiff_t(y) * f->linesize[0] + x];
    }
    uint8_t C(int plane, int x, int y) const {
        const int cw = (W + (1 << sx) - 1) >> sx, ch = (H + (1 << sy) - 1) >> sy;
        x = std::min(x >> sx, cw - 1);
        y = std::min(y >> sy, ch - 1);
        return f->data[plane][ptrdiff_t(y) * f->linesize[plane] + x];
    }
};

Planes PlanesOf(const AVFrame* f) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    return Planes{f, desc->log2_chroma_w, desc->log2_chroma_h, f->width, f->height};
}

int Macroblocks(const AVFrame* f) { return ((f->width + 15) / 16) * ((f->height + 15) / 16); }

void ToRgb32(const AVFrame* f, sceIpuRGB32* out) {
    const Planes pl = PlanesOf(f);
    const int mbw = (f->width + 15) / 16, mbh = (f->height + 15) / 16;
    const int cw = (pl.W + (1 << pl.sx) - 1) >> pl.sx, ch = (pl.H + (1 << pl.sy) - 1) >> pl.sy;
    for (int my = 0; my < mbh; ++my) {
        for (int mx = 0; mx < mbw; ++mx) {
            // Sample columns of this macroblock, edges repeated.
            int lx[16], cx[16];
            for (int x = 0; x < 16; ++x) {
                const int px = std::min(mx * 16 + x, pl.W - 1);
                lx[x] = px;
                cx[x] = std::min(px >> pl.sx, cw - 1);
            }
            sceIpuRGB32& mb = out[my * mbw + mx];
            for (int y = 0; y < 16; ++y) {
                const int py = std::min(my * 16 + y, pl.H - 1);
                const int cy = std::min(py >> pl.sy, ch - 1);
                const uint8_t* yr = f->data[0] + ptrdiff_t(py) * f->linesize[0];
                const uint8_t* cbr = f->data[1] + ptrdiff_t(cy) * f->linesize[1];
                const uint8_t* crr = f->data[2] + ptrdiff_t(cy) * f->linesize[2];
                uint32_t* row = mb.c[y];
                for (int x = 0; x < 16; ++x) {
                    const int c = 298 * (int(yr[lx[x]]) - 16) + 128;
                    const int cb = int(cbr[cx[x]]) - 128, cr = int(crr[cx[x]]) - 128;
                    const uint8_t r = Clamp((c + 409 * cr) >> 8);
                    const uint8_t gr = Clamp((c - 100 * cb - 208 * cr) >> 8);
                    const uint8_t b = Clamp((c + 516 * cb) >> 8);
                    row[x] = uint32_t(r) | uint32_t(gr) << 8 | uint32_t(b) << 16 | 0x80u << 24;
                }
            }
        }
    }
}

void ToRaw8(const AVFrame* f, sceIpuRAW8* out) {
    const Planes pl = PlanesOf(f);
    const int mbw = (f->width + 15) / 16, mbh = (f->height + 15) / 16;
    for (int my = 0; my < mbh; ++my) {
        for (int mx = 0; mx < mbw; ++mx) {
            sceIpuRAW8& mb = out[my * mbw + mx];
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) mb.y[y][x] = pl.Y(mx * 16 + x, my * 16 + y);
            // 4:2:0 chroma: one sample per 2 x 2 pixels (others subsampled).
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    mb.cb[y][x] = pl.C(1, mx * 16 + 2 * x, my * 16 + 2 * y);
                    mb.cr[y][x] = pl.C(2, mx * 16 + 2 * x, my * 16 + 2 * y);
                }
            }
        }
    }
}

template <typename Out, void (*Convert)(const AVFrame*, Out*)>
int GetPicture(sceMpeg* mp, Out* out, int mbcount) {
    Decoder* d = Find(mp);
    if (!d) return -1;
    if (d->failed) return -1;
    if (!out) return Fail(d, "no picture buffer");
    const int r = NextFrame(d);
    if (r <= 0) return r;
    const int mbs = Macroblocks(d->frame);
    if (mbs > mbcount) {
        av_frame_unref(d->frame);
        return Fail(d, "picture larger than the buffer");  // dropped
    }
    const bool damaged = d->frame->decode_error_flags != 0;
    Convert(d->frame, out);
    av_frame_unref(d->frame);
    // The program waits for the IPU, running its background callback.
    const Tick done = Now() + Tick(mbs) * kMacroblockTicks;
    while (Now() < done && ConsoleRunning() && !InInterrupt()) {
        if (d->cb[sceMpegCbBackground].fn) {
            sceMpegCbData bg{};
            bg.type = sceMpegCbBackground;
            d->cb[sceMpegCbBackground].fn(d->mp, &bg, d->cb[sceMpegCbBackground].any);
        }
        SpinUntil(done);
    }
    // A damaged picture is delivered as concealed; decoding goes on.
    if (damaged) return Fail(d, "picture decode error");
    return mbs;
}

}  // namespace

int sceMpegInit() {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

sceMpeg* sceMpegCreate(sceMpeg* mp, uint8_t* work_area, int work_area_size) {
    if (!mp || !work_area || work_area_size < SCE_MPEG_BUFFER_SIZE_MIN || !gMpeg) return nullptr;
    if (Find(mp)) sceMpegDelete(mp);
    auto d = std::make_unique<Decoder>();
    d->mp = mp;
    if (!d->Open()) {
        Logf("ps2", "MPEG: the decoder could not be opened");
        return nullptr;
    }
    memset(mp, 0, sizeof *mp);
    mp->pts = mp->dts = kNoTime;
    mp->sys = d.get();
    gMpeg->decoders.push_back(std::move(d));
    return mp;
}

int sceMpegDelete(sceMpeg* mp) {
    Decoder* d = Find(mp);
    if (!d) return -1;
    auto& v = gMpeg->decoders;
    v.erase(std::remove_if(v.begin(), v.end(), [d](const auto& p) { return p.get() == d; }), v.end());
    mp->sys = nullptr;
    return 0;
}

int sceMpegReset(sceMpeg* mp) {
    Decoder* d = Find(mp);
    if (!d) return -1;
    Callback cb[kNumCb], str[kNumStr][16];
    std::copy(std::begin(d->cb), std::end(d->cb), cb);
    for (int i = 0; i < kNumStr; ++i) std::copy(std::begin(d->str[i]), std::end(d->str[i]), str[i]);
    d->Close();
    d->carry.clear();
    d->queued.clear();
    d->position = d->parsed = d->emitted = d->video_demuxed = 0;
    d->input_ended = d->drained = d->ended = d->failed = d->holds_reference = d->program_end = false;
    d->starving = false;
    ipu::ClearInput();
    if (!d->Open()) return -1;
    std::copy(std::begin(cb), std::end(cb), d->cb);
    for (int i = 0; i < kNumStr; ++i) std::copy(std::begin(str[i]), std::end(str[i]), d->str[i]);
    mp->width = mp->height = mp->frameCount = 0;
    mp->pts = mp->dts = kNoTime;
    mp->flags = 0;
    return 0;
}

sceMpegCallback sceMpegAddCallback(sceMpeg* mp, sceMpegCbType type, sceMpegCallback cb, void* anyData) {
    Decoder* d = Find(mp);
    if (!d || type < 0 || type >= kNumCb || type == sceMpegCbStr) return nullptr;
    sceMpegCallback old = d->cb[type].fn;
    d->cb[type] = Callback{cb, anyData};
    return old;
}

sceMpegCallback sceMpegAddStrCallback(sceMpeg* mp, sceMpegStrType strType, int ch, sceMpegCallback cb,
                                      void* anyData) {
    Decoder* d = Find(mp);
    if (!d || strType < 0 || strType >= kNumStr || ch < 0 || ch > 15) return nullptr;
    sceMpegCallback old = d->str[strType][ch].fn;
    d->str[strType][ch] = Callback{cb, anyData};
    return old;
}

int sceMpegAddBs(sceMpeg* mp, const uint8_t* bs, int size) {
    if (!Find(mp) || !bs || size < 0) return -1;
    ipu::Input().insert(ipu::Input().end(), bs, bs + size);
    return 0;
}

int sceMpegDemuxPss(sceMpeg* mp, const uint8_t* pss, int size) {
    Decoder* d = Find(mp);
    if (!d || !pss || size <= 0) return 0;
    return Demux(d, pss, size_t(size));
}

int sceMpegDemuxPssRing(sceMpeg* mp, const uint8_t* pss, int size, const uint8_t* buf, int bufsize) {
    Decoder* d = Find(mp);
    if (!d || !pss || !buf || size <= 0 || bufsize <= 0 || pss < buf || pss >= buf + bufsize) return 0;
    size = std::min(size, bufsize);
    const size_t first = std::min<size_t>(size_t(size), size_t(buf + bufsize - pss));
    if (first == size_t(size)) return Demux(d, pss, first);
    std::vector<uint8_t>& linear = d->unwrapped;
    linear.assign(pss, pss + first);
    linear.insert(linear.end(), buf, buf + (size - first));
    return Demux(d, linear.data(), linear.size());
}

int sceMpegGetPicture(sceMpeg* mp, sceIpuRGB32* rgb32, int mbcount) {
    return GetPicture<sceIpuRGB32, &ToRgb32>(mp, rgb32, mbcount);
}

int sceMpegGetPictureRAW8(sceMpeg* mp, sceIpuRAW8* raw8, int mbcount) {
    return GetPicture<sceIpuRAW8, &ToRaw8>(mp, raw8, mbcount);
}

int sceMpegIsEnd(sceMpeg* mp) {
    Decoder* d = Find(mp);
    return d && d->ended ? 1 : 0;
}

int sceMpegIsRefBuffEmpty(sceMpeg* mp) {
    Decoder* d = Find(mp);
    return !d || !d->holds_reference ? 1 : 0;
}
