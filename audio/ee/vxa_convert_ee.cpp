// Wave format conversion.
#include "vxa_convert_ee.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/align.h"
#include "vxa_memory.h"

namespace ee {

namespace {

// Converts wave data between PCM widths, signs, channel counts and rates, float and several 4-bit
// codecs by chaining converters from one table. Converters share a calling form: without an output
// buffer they report a size and a mapped offset, with one they write, and 0 means failure.
// _vxaWaveConvertFindPath picks the chain and keeps longer ones in a global cache. VxaWaveConvert
// runs the steps over two swapped buffers, calling each step for its size and then for its data,
// while _vxaWaveConvertQuery only asks for sizes and offsets.
constexpr uint32_t kAnyRate = 0xFFFFFFFFu;
constexpr uint32_t kVagRate = 192000;
constexpr uint32_t kUnsigned = 1;  // definition and format flag bit 0
constexpr uint32_t kFourBit = 2;   // definition flag of the 4-bit codecs
// Set in a format's flags when its extra block belongs to someone else, so that
// VxaWaveFormatFreeExtra drops the pointer without freeing. It has the value of kFourBit, but that
// one is a definition flag.
constexpr uint8_t kExtraNotOwned = 2;

// The unsigned flag is all that tells two PCM definitions of equal width and channel count apart.
constexpr VxaWaveDefFormat Pcm(int bits, int channels, bool isUnsigned) {
    return {&vxaWAVEFORMAT_PCM, uint8_t(bits), uint8_t(channels), 1, kAnyRate, isUnsigned ? kUnsigned : 0};
}

const VxaWaveDefFormat kU8Mono = Pcm(8, 1, true), kU8Stereo = Pcm(8, 2, true);
const VxaWaveDefFormat kS8Mono = Pcm(8, 1, false), kS8Stereo = Pcm(8, 2, false);
const VxaWaveDefFormat kU16Mono = Pcm(16, 1, true), kU16Stereo = Pcm(16, 2, true);
const VxaWaveDefFormat kS16Stereo = Pcm(16, 2, false);
const VxaWaveDefFormat kS16Quad = Pcm(16, 4, false), kS16Six = Pcm(16, 6, false);
const VxaWaveDefFormat kFloatMono{&vxaWAVEFORMAT_FLOAT, 32, 1, 1, kAnyRate, 0};
const VxaWaveDefFormat kVag2{&vxaWAVEFORMAT_VAG, 4, 2, 1, kVagRate, kFourBit};
const VxaWaveDefFormat kGc1{&vxaWAVEFORMAT_GCNADPCM, 4, 1, 1, kAnyRate, kFourBit};
const VxaWaveDefFormat kGc2{&vxaWAVEFORMAT_GCNADPCM, 4, 2, 1, kAnyRate, kFourBit};
const VxaWaveDefFormat kXa1{&vxaWAVEFORMAT_XADPCM, 4, 1, 1, kAnyRate, kFourBit};
const VxaWaveDefFormat kXa2{&vxaWAVEFORMAT_XADPCM, 4, 2, 1, kAnyRate, kFourBit};
const VxaWaveDefFormat kXa4{&vxaWAVEFORMAT_XADPCM, 4, 4, 1, kAnyRate, kFourBit};
const VxaWaveDefFormat kXa6{&vxaWAVEFORMAT_XADPCM, 4, 6, 1, kAnyRate, kFourBit};

// ---- small helpers

uint32_t Bytes(int bits) { return uint32_t(bits) / 8u; }

// Takes 64 bits so that callers can add rounding terms before the value is limited.
int32_t Clamp16(int64_t v) { return int32_t(std::clamp<int64_t>(v, -32768, 32767)); }

// Truncation toward zero of a float, kept inside 32 bits.
int32_t Trunc(float v) {
    // Only NaN differs from itself; it becomes 0, as converting it to an integer is undefined.
    if (!(v == v)) return 0;
    // 2147483520 is the largest float below 2^31; the next float up no longer fits an int32_t.
    if (v >= 2147483520.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}

// Any width other than 8 is read as 16 bits in host byte order. Unsigned samples keep their bias,
// so 8-bit silence reads as 128.
int32_t ReadSample(const uint8_t* p, int bits, bool isUnsigned) {
    if (bits == 8) return isUnsigned ? int32_t(p[0]) : int32_t(int8_t(p[0]));
    uint16_t v;
    memcpy(&v, p, 2);
    return isUnsigned ? int32_t(v) : int32_t(int16_t(v));
}

// Keeps just the low bits without limiting, so the caller must bring the value into range first.
void WriteSample(uint8_t* p, int bits, int32_t v) {
    if (bits == 8) {
        p[0] = uint8_t(v);
        return;
    }
    const uint16_t w = uint16_t(v);
    memcpy(p, &w, 2);
}

int16_t Get16(const uint8_t* p) {
    int16_t v;
    memcpy(&v, p, 2);
    return v;
}
void Put16(uint8_t* p, int32_t v) {
    const int16_t w = int16_t(v);
    memcpy(p, &w, 2);
}
// Goes through unsigned so that negative values split cleanly: -1664 is stored as F9 80.
void PutBE16(uint8_t* p, int32_t v) {
    p[0] = uint8_t(uint32_t(v) >> 8);
    p[1] = uint8_t(v);
}
void PutBE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
int16_t GetBE16(const uint8_t* p) { return int16_t(uint16_t(p[0] << 8 | p[1])); }
uint32_t GetBE32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool IsUnsigned(const VxaWaveFormat* f) { return f->flags & kUnsigned; }

// The destination size and the offset that corresponds to a source offset
// for the PCM converters.
uint32_t _vxaWaveConvertMapOffset(const VxaWaveFormat* src, uint32_t srcOffset, const VxaWaveFormat* dst,
                                  uint32_t* total) {
    // The destination sample size in bytes, at least 1 so that widths below 8 bits do not divide
    // by zero.
    const uint32_t s = std::max<uint32_t>(Bytes(dst->bits), 1);
    if (src->bits == 0 || src->channels == 0 || src->rate == 0) {
        *total = 0;
        return 0;
    }
    // Scales the size by the ratios of width, channels and rate: 1000 bytes of 16-bit mono going
    // from 22050 to 44100 give 2000.
    const float scaled = float(src->dataSize) * (float(dst->bits) / float(src->bits)) *
                         (float(dst->channels) / float(src->channels)) *
                         (float(dst->rate) / float(src->rate));
    // The limit is the largest float below 2^32. The sum stays in 64 bits because rounding up to a
    // whole sample could pass it.
    uint64_t t = scaled >= 4294967040.0f ? 0xFFFFFF00u : uint64_t(scaled);
    t = (t + s - 1) / s * s;
    *total = uint32_t(std::min<uint64_t>(t, 0xFFFFFF00u));
    if (src->dataSize == 0) return 0;
    // The offset keeps its relative place in the data and cannot pass the end.
    uint32_t offset =
        uint32_t(std::min<float>(float(srcOffset) * float(*total) / float(src->dataSize), float(*total)));
    // Moves an offset inside a sample back to that sample's start: 5 with 2-byte samples gives 2 *
    // ((5 - 1) / 2) = 4.
    if (offset % s) offset = s * ((offset - s / 2) / s);
    return offset;
}

void SetOffset(uint32_t* out, uint32_t v) {
    if (out) *out = v;
}

// ---- extra data

uint8_t* AllocExtra(VxaWaveFormat* f, uint32_t size) {
    // A block that is large enough is reused with its old contents, even one the format does not
    // own, so callers must write all they need. Otherwise the old block is released and a zeroed
    // one is allocated.
    if (f->extra && f->extraLength >= size) return FromAddr<uint8_t>(f->extra);
    VxaWaveFormatFreeExtra(f);
    auto* p = static_cast<uint8_t*>(_vxaMalloc(size));
    if (!p) return nullptr;
    memset(p, 0, size);
    f->extra = ToAddr(p);
    f->extraLength = size;
    // The new block belongs to this format, so the flag must go or the block would not be freed.
    f->flags &= uint8_t(~kExtraNotOwned);
    return p;
}

// A zeroed scratch block freed on scope exit.
class Scratch {
public:
    // Asks for at least one byte, so a null get() means a failed allocation and not an empty size.
    // Users must test it before writing.
    explicit Scratch(size_t bytes) : p_(static_cast<uint8_t*>(_vxaMalloc(bytes ? bytes : 1))) {
        if (p_) memset(p_, 0, bytes ? bytes : 1);
    }
    ~Scratch() { _vxaFree(p_); }
    // A copy would free the same block a second time.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    uint8_t* get() const { return p_; }

private:
    uint8_t* p_;
};

// ---- copy (equal rates, equal width)

uint32_t CopyBytes(const VxaWaveFormat* src, const uint8_t* data, uint32_t srcOffset, uint8_t* out,
                   uint32_t* dstOffset) {
    // Source and destination offsets are equal here. Bytes before the offset are left alone in the
    // output, yet the full size is returned.
    const uint32_t offset = std::min(srcOffset, src->dataSize);
    SetOffset(dstOffset, offset);
    if (out) memcpy(out + offset, data + offset, src->dataSize - offset);
    return src->dataSize;
}

// ---- resample

uint32_t Resample(const VxaWaveFormat* src, const uint8_t* data, uint32_t srcOffset, VxaWaveFormat* dst,
                  uint8_t* out, uint32_t* dstOffset) {
    // Changes the rate only; width and channel count must already match, which is why WidthSign
    // converts into a middle format before calling this.
    if ((src->bits != 8 && src->bits != 16) || src->bits != dst->bits || src->channels == 0 ||
        src->channels != dst->channels)
        return 0;
    if (src->rate == dst->rate) return CopyBytes(src, data, srcOffset, out, dstOffset);
    if (src->rate == 0 || dst->rate == 0) return 0;
    uint32_t total = 0;
    const uint32_t offset = _vxaWaveConvertMapOffset(src, srcOffset, dst, &total);
    SetOffset(dstOffset, offset);
    // Without a buffer the result counts from the offset on; at offset 0 it equals the total that
    // the writing call returns.
    if (!out) return total - offset;
    const int bits = src->bits;
    const uint32_t width = Bytes(bits), n = src->channels, frameBytes = width * n;
    const bool isUnsigned = IsUnsigned(src);
    uint32_t count = (total - offset) / width;
    // Drops a trailing partial frame, so the loop below writes whole frames.
    if (n >= 2) count -= count % n;
    const uint32_t start = std::min(srcOffset - srcOffset % frameBytes, src->dataSize);
    const uint32_t frames = (src->dataSize - start) / frameBytes;
    // Frames past the source repeat its last frame (none: silence).
    auto sample = [&](uint32_t k, uint32_t j) -> float {
        // Silence is the middle of the range for unsigned samples. Returning here also keeps
        // frames - 1 from wrapping.
        if (frames == 0) return isUnsigned ? float(bits == 8 ? 0x80 : 0x8000) : 0.0f;
        k = std::min(k, frames - 1);
        return float(ReadSample(data + start + k * frameBytes + j * width, bits, isUnsigned));
    };
    float prev[8];
    // The loop stops at 8 because prev has 8 slots; formats with more channels are turned down
    // right after it.
    for (uint32_t j = 0; j < n && j < 8; ++j) prev[j] = sample(0, j);
    if (n > 8) return 0;
    // Source frames per output frame: 0.5 when the rate doubles, 2 when it halves.
    const float step = float(src->rate) / float(dst->rate);
    float phase = 0.0f;
    uint32_t k = 0;
    uint8_t* o = out + offset;
    for (uint32_t i = 0; i < count / n; ++i) {
        // Blends the frame used for the previous output with the current one. With a step of 0.5
        // the outputs are s0, s0, s0, (s0 + s1) / 2, s1.
        const float frac = phase - std::trunc(phase);
        for (uint32_t j = 0; j < n; ++j) {
            const float cur = sample(k, j);
            WriteSample(o, bits, Trunc(cur * frac + prev[j] * (1.0f - frac)));
            o += width;
            prev[j] = cur;
        }
        phase += step;
        // A loop and not a single test, because a step above 1 can pass several source frames at
        // once. A phase of exactly 1 stays, and its fraction is 0.
        while (phase > 1.0f) {
            phase -= 1.0f;
            ++k;
        }
    }
    return total;
}

// ---- channel counts

uint32_t Channels(const VxaWaveFormat* src, const uint8_t* data, uint32_t srcOffset, VxaWaveFormat* dst,
                  uint8_t* out, uint32_t* dstOffset) {
    // Handles mono to stereo by doubling each sample and stereo to mono by averaging. The width
    // must not change.
    if ((src->bits != 8 && src->bits != 16) || src->bits != dst->bits) return 0;
    uint32_t total = 0;
    const uint32_t offset = _vxaWaveConvertMapOffset(src, srcOffset, dst, &total);
    SetOffset(dstOffset, offset);
    if (!out) return total;
    const int bits = src->bits;
    const uint32_t width = Bytes(bits);
    const bool isUnsigned = IsUnsigned(src);
    const uint32_t from = std::min(srcOffset - srcOffset % width, src->dataSize);
    const uint32_t room = total - offset;
    uint8_t* o = out + offset;
    if (src->channels == 1 && dst->channels == 2) {
        // Stops at the end of the source or of the room in the output, whichever comes first.
        for (uint32_t at = from, put = 0; at + width <= src->dataSize && put + 2 * width <= room;
             at += width, put += 2 * width) {
            memcpy(o + put, data + at, width);
            memcpy(o + put + width, data + at, width);
        }
    } else if (src->channels == 2 && dst->channels == 1) {
        for (uint32_t at = from, put = 0; at + 2 * width <= src->dataSize && put + width <= room;
             at += 2 * width, put += width) {
            const int32_t a = ReadSample(data + at, bits, isUnsigned);
            const int32_t b = ReadSample(data + at + width, bits, isUnsigned);
            // Signed sums are divided so that they round toward zero: -3 and 0 give -1, where a
            // shift would give -2.
            WriteSample(o + put, bits, isUnsigned ? (a + b) >> 1 : (a + b) / 2);
        }
    } else {
        // Other channel pairs are not mixed; as many bytes as both sides can hold are copied.
        memcpy(o, data + from, std::min(room, src->dataSize - from));
    }
    return total;
}

// ---- PCM width and sign

int32_t Widen(int32_t v, bool fromUnsigned, bool toUnsigned, int fromBits, int toBits) {
    // Scales in float and truncates. Unsigned 8-bit 0 becomes signed 16-bit (0 - 128) *
    // 255.9921875 = -32767, and 255 becomes unsigned 16-bit 65279.
    const float x = float(v);
    if (fromBits == 8 && toBits == 16) {
        if (fromUnsigned) return Trunc(toUnsigned ? x * 255.99609375f : (x - 128.0f) * 255.9921875f);
        return Trunc(toUnsigned ? (x + 128.0f) * 255.99609375f : x * 255.9921875f);
    }
    if (fromBits == 16 && toBits == 8) {
        if (fromUnsigned)
            return Trunc(toUnsigned ? x * (255.0f / 65536.0f) : (x - 32768.0f) * (127.0f / 32768.0f));
        return Trunc(toUnsigned ? (x + 32768.0f) * (127.0f / 32768.0f) : x * (127.0f / 32768.0f));
    }
    // Only the sign can differ from here on, so moving by half the range is enough: unsigned 8-bit
    // 200 becomes 72.
    const int32_t bias = fromBits == 8 ? 128 : 32768;
    if (fromUnsigned == toUnsigned) return v;
    return fromUnsigned ? v - bias : v + bias;
}

uint32_t WidthSign(const VxaWaveFormat* src, const uint8_t* data, uint32_t srcOffset, VxaWaveFormat* dst,
                   uint8_t* out, uint32_t* dstOffset) {
    // Changes width and sign first, at the source's rate, and lets Resample do the rate afterwards
    // if it differs.
    if ((src->bits != 8 && src->bits != 16) || (dst->bits != 8 && dst->bits != 16) ||
        src->channels != dst->channels)
        return 0;
    const bool fromU = IsUnsigned(src), toU = IsUnsigned(dst);
    // The converted data, in the source's rate.
    VxaWaveFormat mid = *dst;
    mid.rate = src->rate;
    // Held in 64 bits so that doubling a large size can be refused below instead of wrapping.
    uint64_t size = src->dataSize;
    uint32_t midOffset = srcOffset;
    // Size and offset scale together: 100 bytes at offset 10 going from 8 to 16 bits become 200
    // bytes at offset 20.
    if (dst->bits > src->bits) {
        size *= 2;
        midOffset *= 2;
    } else if (dst->bits < src->bits) {
        size /= 2;
        midOffset /= 2;
    }
    if (size > 0xFFFFFF00u) return 0;
    mid.dataSize = uint32_t(size);
    const bool resample = src->rate != dst->rate;
    if (!out) {
        if (!resample) {
            SetOffset(dstOffset, midOffset);
            return mid.dataSize;
        }
        // The null data is not read, since Resample returns its size before touching samples when
        // there is no output.
        return Resample(&mid, nullptr, midOffset, dst, nullptr, dstOffset);
    }
    // The scratch block carries the data between the two stages. Without a rate change the samples
    // go straight to out.
    Scratch temp(resample ? mid.dataSize : 0);
    if (resample && !temp.get()) return 0;
    uint8_t* target = resample ? temp.get() : out;
    const uint32_t inW = Bytes(src->bits), outW = Bytes(dst->bits);
    const uint32_t first = srcOffset / inW;
    // The index counts from the start of the data, so output lands at the position matching the
    // source offset; both buffers bound the loop.
    for (uint32_t i = first; (i + 1) * inW <= src->dataSize && (i + 1) * outW <= mid.dataSize; ++i) {
        const int32_t v = ReadSample(data + i * inW, src->bits, fromU);
        WriteSample(target + i * outW, dst->bits, Widen(v, fromU, toU, src->bits, dst->bits));
    }
    if (!resample) {
        SetOffset(dstOffset, midOffset);
        return mid.dataSize;
    }
    return Resample(&mid, temp.get(), midOffset, dst, out, dstOffset);
}

// ---- float

uint32_t Float(const VxaWaveFormat* src, const uint8_t* data, uint32_t srcOffset, VxaWaveFormat*,
               uint8_t* out, uint32_t* dstOffset) {
    // The source's encoding chooses the direction: float to 16-bit, or else 16-bit to float.
    const bool fromFloat = VxaWaveFormatIs(src, vxaWAVEFORMAT_FLOAT);
    if (fromFloat) {
        SetOffset(dstOffset, srcOffset / 2);
        if (out) {
            // Starts on a whole float. Halving the byte position keeps the sample index, as the
            // output samples are half as wide.
            for (uint32_t at = AlignDown(srcOffset, 4u); at + 4 <= src->dataSize; at += 4) {
                float f;
                memcpy(&f, data + at, 4);
                // Samples outside [-1, 1) are held at the ends of the 16-bit range.
                Put16(out + at / 2, Clamp16(Trunc(f * 32768.0f)));
            }
        }
        return src->dataSize / 2;
    }
    SetOffset(dstOffset, srcOffset * 2);
    if (out) {
        for (uint32_t at = srcOffset & ~1u; at + 2 <= src->dataSize; at += 2) {
            // Gives -1.0 for -32768 and just under 1.0 for 32767. Scaling back by 32768 restores
            // the exact value.
            const float f = float(Get16(data + at)) * (1.0f / 32768.0f);
            memcpy(out + at * 2, &f, 4);
        }
    }
    return src->dataSize * 2;
}

// Splits interleaved samples of `channels` channels into one block each.
void Separate(const uint8_t* data, uint32_t bytes, uint32_t channels, uint32_t width, uint8_t* out,
              uint32_t perChannel) {
    // A trailing partial frame is dropped. Channel c starts at c * perChannel, so the output needs
    // channels * perChannel bytes.
    const uint32_t frames = bytes / (width * channels);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
            memcpy(out + c * perChannel + f * width, data + (f * channels + c) * width, width);
}

// Interleaves per-channel blocks in units of `unit` bytes.
void Interleave(const uint8_t* blocks, uint32_t perChannel, uint32_t channels, uint32_t unit, uint8_t* out,
                uint32_t room) {
    // Writes unit 0 of every channel, then unit 1, and so on, ending at the first unit that no
    // longer fits.
    for (uint32_t u = 0; (u + 1) * unit <= perChannel; ++u)
        for (uint32_t c = 0; c < channels; ++c) {
            const uint32_t at = (u * channels + c) * unit;
            if (at + unit > room) return;
            memcpy(out + at, blocks + c * perChannel + u * unit, unit);
        }
}

// ---- VAG

constexpr float kVagFilters[5][2] = {
    {0.0f, 0.0f},
    {60.0f / 64.0f, 0.0f},
    {115.0f / 64.0f, -52.0f / 64.0f},
    {98.0f / 64.0f, -55.0f / 64.0f},
    {122.0f / 64.0f, -60.0f / 64.0f},
};
// The kVagFilters coefficients times 65536, such as 60 / 64 * 65536 = 61440. Both tables must
// change together, or decoding would drift away from what the encoder assumed.
constexpr int32_t kVagDecode[5][2] = {
    {0, 0}, {61440, 0}, {117760, -53248}, {100352, -56320}, {124928, -61440},
};

// Prediction history and rounding errors run on from block to block, so a channel must be encoded
// in order in one call.
void _vxaVagEncodeChannel(const int16_t* samples, uint32_t count, uint8_t* out, uint32_t room) {
    float history[2] = {0, 0}, errors[2] = {0, 0};
    int16_t block[kVxaVagBlockSamples];
    for (uint32_t at = 0, i = 0; at + kVxaVagBlock <= room; at += kVxaVagBlock, i += kVxaVagBlockSamples) {
        // A short last block is filled up with zero samples.
        for (uint32_t j = 0; j < kVxaVagBlockSamples; ++j) block[j] = i + j < count ? samples[i + j] : 0;
        _vxaVagEncodeBlock(block, history, errors, out + at);
        // Set after the block is encoded, because _vxaVagEncodeBlock clears all 16 bytes.
        out[at + 1] = 2;
    }
}

uint32_t Vag(const VxaWaveFormat* src, const uint8_t* data, uint32_t srcOffset, VxaWaveFormat* dst,
             uint8_t* out, uint32_t* dstOffset) {
    const bool encode = VxaWaveFormatIs(src, vxaWAVEFORMAT_PCM) && VxaWaveFormatIs(dst, vxaWAVEFORMAT_VAG);
    if (encode) {
        const uint32_t channels = src->channels;
        if (channels == 0 || src->bits != 16) return 0;
        // 28 samples of 2 bytes become one 16-byte block, a ratio of 2 / 7, rounded up to whole
        // blocks: 100 bytes give 28, then 32. The product is taken in 64 bits so that it cannot
        // overflow.
        const uint32_t offset = AlignUp(uint32_t(uint64_t(srcOffset) * 2 / 7), 16u);
        SetOffset(dstOffset, offset);
        const uint32_t h = src->dataSize / channels;
        const uint32_t m = AlignUp(uint32_t(uint64_t(h) * 2 / 7), 16u);
        const uint32_t total = m * channels;
        if (!out) return total;
        // From the source offset on: that part's samples, per channel.
        const uint32_t from = std::min(srcOffset - srcOffset % (2 * channels), src->dataSize);
        const uint32_t restH = (src->dataSize - from) / channels;
        // Limited both by what the remaining samples need and by the room left behind the offset.
        const uint32_t restM =
            std::min<uint32_t>(AlignUp(uint32_t(uint64_t(restH) * 2 / 7), 16u),
                               AlignDown((total - std::min(offset, total)) / channels, 16u));
        // One channel needs no splitting and is encoded directly into the output.
        if (channels == 1) {
            std::vector<int16_t> samples(restH / 2);
            if (!samples.empty()) memcpy(samples.data(), data + from, samples.size() * 2);
            _vxaVagEncodeChannel(samples.data(), uint32_t(samples.size()), out + offset, restM);
            return total;
        }
        Scratch split(size_t(restH) * channels);
        Scratch blocks(size_t(restM) * channels);
        if (!split.get() || !blocks.get()) return 0;
        // More channels are split, encoded one by one with their own history, and then woven
        // together one 16-byte block at a time.
        Separate(data + from, src->dataSize - from, channels, 2, split.get(), restH);
        for (uint32_t c = 0; c < channels; ++c) {
            std::vector<int16_t> samples(restH / 2);
            if (!samples.empty()) memcpy(samples.data(), split.get() + c * restH, samples.size() * 2);
            _vxaVagEncodeChannel(samples.data(), uint32_t(samples.size()), blocks.get() + c * restM, restM);
        }
        Interleave(blocks.get(), restM, channels, kVxaVagBlock, out + offset, total - offset);
        return total;
    }
    if (!VxaWaveFormatIs(src, vxaWAVEFORMAT_VAG)) return 0;
    // The reverse ratio: each 16-byte block yields 56 bytes.
    const uint32_t offset = uint32_t(uint64_t(srcOffset) * 7 / 2);
    const uint32_t total = uint32_t(uint64_t(src->dataSize) * 7 / 2);
    SetOffset(dstOffset, offset);
    if (!out) return total;
    // Clears the output so that any part no block reaches is silence.
    if (offset < total) memset(out + offset, 0, total - offset);
    int32_t history[2] = {0, 0};
    int16_t samples[kVxaVagBlockSamples];
    const uint32_t first = srcOffset / kVxaVagBlock;
    for (uint32_t b = first; (b + 1) * kVxaVagBlock <= src->dataSize; ++b) {
        _vxaVagDecodeBlock(data + b * kVxaVagBlock, history, samples);
        // Blocks are placed relative to the first one decoded, which lands at the mapped offset.
        const uint32_t put = offset + (b - first) * kVxaVagBlockSamples * 2;
        if (put + sizeof samples > total) break;
        memcpy(out + put, samples, sizeof samples);
    }
    return total;
}

// ---- GameCube ADPCM

constexpr int16_t kGcPairs[8][2] = {
    {0, 0},        {1920, 0},     {3680, -1664}, {3136, -1760},
    {3904, -1920}, {2632, -1696}, {3976, -1968}, {3560, -1552},
};

// All fields are big-endian whatever the host. The decoder in Gc reads back the count and the two
// start samples but takes its coefficients from kGcPairs, so the stored pairs must stay equal to
// that table.
void GcWriteHeader(uint8_t* h, uint32_t count, int16_t first, int16_t second) {
    memset(h, 0, kVxaGcHeader);
    PutBE32(h + 0, count);
    // Every 14 samples count as 16, with the remainder added and the sum made even: 30 samples
    // give 2 * 16 + 2 = 34.
    PutBE32(h + 4, AlignUp((count / 14) * 16 + count % 14, 2u));
    for (int i = 0; i < 8; ++i) {
        PutBE16(h + 28 + 4 * i, kGcPairs[i][0]);
        PutBE16(h + 30 + 4 * i, kGcPairs[i][1]);
    }
    PutBE16(h + 64, first);
    PutBE16(h + 66, second);
}

// The first two samples travel in the header alone, so coding starts at the third. One pass picks
// each frame's predictor pair, a second one quantises the residuals.
void GcEncodeChannel(const int16_t* s, uint32_t count, uint8_t* out, uint32_t room) {
    const uint32_t coded = count > 2 ? count - 2 : 0;
    // 30 samples leave 28 to code, which is 2 frames; the room in the output caps the number.
    const uint32_t frames = std::min((coded + 13) / 14, room / kVxaGcFrame);
    auto x = [&](uint32_t i) -> float { return i + 2 < count ? float(s[i + 2]) : 0.0f; };
    const float first = count > 0 ? float(s[0]) : 0.0f, second = count > 1 ? float(s[1]) : 0.0f;
    std::vector<uint8_t> pairs(frames);
    // Pass 1: the pair of each frame.
    float h1 = second / 32768.0f, h2 = first / 32768.0f;
    for (uint32_t f = 0; f < frames; ++f) {
        float best = 0;
        int chosen = 0;
        for (int p = 0; p < 8; ++p) {
            const float c1 = kGcPairs[p][0] / 2048.0f, c2 = kGcPairs[p][1] / 2048.0f;
            float a1 = h1, a2 = h2, worst = 0;
            for (uint32_t i = 0; i < kVxaGcFrameSamples; ++i) {
                const float v = x(f * 14 + i) / 32768.0f;
                // A pair is judged by its largest prediction error over the frame, measured on the
                // original samples.
                worst = std::max(worst, std::fabs(v - (c1 * a1 + c2 * a2)));
                a2 = a1;
                a1 = v;
            }
            // With <=, a tie goes to the later pair.
            if (p == 0 || worst <= best) {
                best = worst;
                chosen = p;
            }
        }
        pairs[f] = uint8_t(chosen);
        // The frame's last two samples become the history of the next one, newest first.
        h1 = x(f * 14 + 13) / 32768.0f;
        h2 = x(f * 14 + 12) / 32768.0f;
    }
    // Pass 2: scale and nibbles.
    h1 = second / 32768.0f;
    h2 = first / 32768.0f;
    float e1 = 0, e2 = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        const int p = pairs[f];
        const float c1 = kGcPairs[p][0] / 2048.0f, c2 = kGcPairs[p][1] / 2048.0f;
        float r[kVxaGcFrameSamples];
        float a1 = h1, a2 = h2, worst = 0;
        for (uint32_t i = 0; i < kVxaGcFrameSamples; ++i) {
            const float v = x(f * 14 + i) / 32768.0f;
            // Residuals are computed from the original samples too; what quantising adds is
            // handled separately through e1 and e2.
            r[i] = (v - (c1 * a1 + c2 * a2)) * 32767.0f;
            worst = std::max(worst, std::fabs(r[i]));
            a2 = a1;
            a1 = v;
        }
        h1 = a1;
        h2 = a2;
        const int32_t m = Clamp16(Trunc(worst));
        // Looks for the smallest range whose nibble can hold the peak. A peak of 5000 fails at 12
        // and 11, then 5000 + 512 has bit 0x1000 set, so the scale is 10.
        int scale = 0;
        if ((m + 0x800) & 0x4000) {
            scale = 12;
        } else {
            for (int sc = 11; sc >= 0; --sc) {
                const int32_t mask = 0x4000 >> (12 - sc);
                if ((m + (mask >> 3)) & mask) {
                    scale = sc;
                    break;
                }
            }
        }
        uint8_t* frame = out + f * kVxaGcFrame;
        memset(frame, 0, kVxaGcFrame);
        frame[0] = uint8_t(p << 4 | scale);
        for (uint32_t i = 0; i < kVxaGcFrameSamples; ++i) {
            // Takes the predicted effect of the last two rounding errors off the residual, so that
            // they do not build up in the decoder.
            const float v = r[i] - (c1 * e1 + c2 * e2);
            // Rounds to the nearest multiple of 4096 and clamps, leaving a nibble from -8 to 7. A
            // value of 5000 at scale 10 becomes 20000, then 20480: nibble 5, decoded as 5120.
            const int32_t q = Clamp16((int64_t(Trunc(v * float(1 << (12 - scale)))) + 2048) & ~int64_t(4095));
            const uint8_t nibble = uint8_t((q >> 12) & 15);
            // The first sample of each pair takes the high nibble, the reverse of the VAG order.
            frame[1 + i / 2] |= (i & 1) ? nibble : uint8_t(nibble << 4);
            e2 = e1;
            e1 = float(q >> (12 - scale)) - v;
        }
    }
}

// The formats pick one of three jobs: encoding 16-bit PCM, recoding VAG blocks without decoding
// them, or decoding to PCM.
uint32_t Gc(const VxaWaveFormat* src, const uint8_t* data, uint32_t srcOffset, VxaWaveFormat* dst,
            uint8_t* out, uint32_t* dstOffset) {
    if (VxaWaveFormatIs(src, vxaWAVEFORMAT_PCM) && VxaWaveFormatIs(dst, vxaWAVEFORMAT_GCNADPCM)) {
        const uint32_t channels = src->channels;
        if (channels == 0 || src->bits != 16) return 0;
        SetOffset(dstOffset, ((srcOffset / 2 + 13) / 14) * 8);
        const uint32_t perChannel = src->dataSize / channels;
        // Sized from all samples although two of them go to the header, so a frame can be left
        // over; it stays zero from the scratch block.
        const uint32_t h = ((perChannel / 2 + 13) / 14) * 8;
        const uint32_t total = h * channels;
        if (!out) return total;
        // The coefficients and start samples go into the destination's extra data, which the
        // decoder needs later.
        uint8_t* header = AllocExtra(dst, kVxaGcHeader);
        if (!header) return 0;
        Scratch split(size_t(perChannel) * channels), blocks(size_t(h) * channels);
        if (!split.get() || !blocks.get()) return 0;
        Separate(data, src->dataSize, channels, 2, split.get(), perChannel);
        for (uint32_t c = 0; c < channels; ++c) {
            std::vector<int16_t> s(perChannel / 2);
            if (!s.empty()) memcpy(s.data(), split.get() + c * perChannel, s.size() * 2);
            const uint32_t n = uint32_t(s.size());
            GcWriteHeader(header, n, n > 0 ? s[0] : 0, n > 1 ? s[1] : 0);
            GcEncodeChannel(s.data(), n, blocks.get() + c * h, h);
        }
        Interleave(blocks.get(), h, channels, kVxaGcFrame, out, total);
        return total;
    }
    if (VxaWaveFormatIs(src, vxaWAVEFORMAT_VAG)) {
        // VAG blocks become pairs of frames with the same filter and step.
        const uint32_t total = src->dataSize * std::max<uint32_t>(src->channels, 1);
        SetOffset(dstOffset, srcOffset);
        if (!out) return total;
        uint8_t* header = AllocExtra(dst, kVxaGcHeader);
        if (!header) return 0;
        // 16 bytes hold 28 samples, hence 7 / 4. The start samples are 0, matching the zero
        // history a VAG stream begins with.
        GcWriteHeader(header, uint32_t(uint64_t(src->dataSize) * 7 / 4), 0, 0);
        for (uint32_t b = 0; (b + 1) * kVxaVagBlock <= src->dataSize && (b + 1) * 16 <= total; ++b) {
            const uint8_t* v = data + b * kVxaVagBlock;
            uint8_t* g = out + b * 16;
            // The filter number carries over because the first five kGcPairs equal the VAG filters
            // at 2048 to one. The step is turned round, as VAG shifts down and this codec scales
            // up: 0x23 becomes 0x29.
            const uint8_t head = uint8_t((v[0] & 0xF0) | ((12 - (v[0] & 15)) & 15));
            g[0] = g[8] = head;
            for (int i = 0; i < 7; ++i) {
                // Swaps the nibbles, since the two codecs store a pair of samples in opposite
                // order: 0x21 becomes 0x12.
                g[1 + i] = uint8_t(v[2 + i] << 4 | v[2 + i] >> 4);
                g[9 + i] = uint8_t(v[9 + i] << 4 | v[9 + i] >> 4);
            }
        }
        return total;
    }
    if (!VxaWaveFormatIs(src, vxaWAVEFORMAT_GCNADPCM)) return 0;
    SetOffset(dstOffset, srcOffset / 8 * 28);
    const bool hasHeader = src->extra && src->extraLength >= kVxaGcHeader;
    // Without a header the size can still be estimated from the frames, but decoding fails, as the
    // start samples are not known.
    if (!hasHeader) return out ? 0 : (src->dataSize / 8 * 28) / 2 * 2;
    const uint8_t* header = FromAddr<uint8_t>(src->extra);
    // No more samples than the header's two and the frames the data holds.
    const uint32_t count =
        uint32_t(std::min<uint64_t>(GetBE32(header), 2 + uint64_t(src->dataSize / 8) * 14));
    if (!out) return 2 * count;
    // Samples the data does not reach stay silent.
    memset(out, 0, 2 * size_t(count));
    // s2 is the older sample and s1 the newer one; both are written out as they are before the
    // frames start.
    int32_t s2 = count > 0 ? GetBE16(header + 64) : 0, s1 = count > 1 ? GetBE16(header + 66) : s2;
    if (count > 0) Put16(out, s2);
    if (count > 1) Put16(out + 2, s1);
    uint32_t put = 2;
    const uint32_t frames = count >= 2 ? (count - 2 + 13) / 14 : 0;
    for (uint32_t f = 0; f < frames && (f + 1) * kVxaGcFrame <= src->dataSize; ++f) {
        const uint8_t* frame = data + f * kVxaGcFrame;
        const int p = frame[0] >> 4 & 7, scale = frame[0] & 15;
        for (uint32_t i = 0; i < kVxaGcFrameSamples && put < count; ++i, ++put) {
            int32_t nibble = (i & 1) ? frame[1 + i / 2] & 15 : frame[1 + i / 2] >> 4;
            if (nibble >= 8) nibble -= 16;
            // Coefficients are scaled by 2048, hence the shift by 11. With pair 1, s1 = 1000,
            // nibble 5 and scale 10 the sample is 937 + 5120 = 6057.
            const int32_t v = Clamp16(((int32_t(kGcPairs[p][0]) * s1) >> 11) + nibble * (1 << scale) +
                                      ((int32_t(kGcPairs[p][1]) * s2) >> 11));
            Put16(out + 2 * put, v);
            s2 = s1;
            s1 = v;
        }
    }
    return 2 * count;
}

// ---- IMA (XADPCM)

constexpr int16_t kImaSteps[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};
// Indexed by a nibble without its sign bit: small codes shrink the step by one place, large ones
// grow it by up to eight.
constexpr int kImaIndex[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// A block stores its first sample and step index in a 4-byte head and the other 63 samples as
// nibbles, so each block can be decoded alone.
void ImaEncodeChannel(const int16_t* s, uint32_t count, uint8_t* out, uint32_t blocks) {
    int index = 0;
    for (uint32_t b = 0; b < blocks; ++b) {
        uint8_t* block = out + b * kVxaImaBlock;
        memset(block, 0, kVxaImaBlock);
        auto x = [&](uint32_t i) -> int32_t {
            const uint32_t at = b * kVxaImaBlockSamples + i;
            return at < count ? s[at] : 0;
        };
        // Restarting from the true sample keeps rounding errors from crossing into the next block;
        // the step index does carry over.
        int32_t predictor = x(0);
        Put16(block, predictor);
        block[2] = uint8_t(index);
        for (uint32_t i = 1; i < kVxaImaBlockSamples; ++i) {
            const int32_t step = kImaSteps[index];
            const int32_t value = x(i);
            int32_t d = value - predictor;
            uint8_t nibble = 0;
            if (d < 0) {
                nibble = 8;
                d = -d;
            }
            int32_t m = d;
            // Builds the code from the step, its half and its quarter, leaving in m what they do
            // not cover. At step 7 a difference of 10 takes 7 and 3, giving nibble 6 and a
            // remainder of 0.
            if (m >= step) {
                nibble |= 4;
                m -= step;
            }
            if (m >= step >> 1) {
                nibble |= 2;
                m -= step >> 1;
            }
            if (m >= step >> 2) {
                nibble |= 1;
                m -= step >> 2;
            }
            // Works out the value the decoder will reach, from the true sample and the uncovered
            // remainder. Predicting from it and not from the true sample keeps both sides in step.
            predictor = Clamp16((nibble & 8) ? value + m - (step >> 3) : value + (step >> 3) - m);
            index = std::clamp(index + kImaIndex[nibble & 7], 0, 88);
            // The earlier sample of a pair goes into the low nibble, as the decoder expects.
            block[4 + (i - 1) / 2] |= ((i - 1) & 1) ? uint8_t(nibble << 4) : nibble;
        }
    }
}

uint32_t Ima(const VxaWaveFormat* src, const uint8_t* data, uint32_t srcOffset, VxaWaveFormat* dst,
             uint8_t* out, uint32_t* dstOffset) {
    if (VxaWaveFormatIs(src, vxaWAVEFORMAT_PCM) && VxaWaveFormatIs(dst, vxaWAVEFORMAT_XADPCM)) {
        const uint32_t channels = src->channels;
        if (channels == 0 || src->bits != 16) return 0;
        // Rounded up to whole blocks of 64 samples.
        const uint32_t offset = ((srcOffset / 2 + 63) >> 6) * kVxaImaBlock;
        SetOffset(dstOffset, offset);
        const uint32_t perChannel = src->dataSize / channels;
        // 100 samples per channel need (100 + 63) >> 6 = 2 blocks; the encoder fills the second
        // one up with zeros.
        const uint32_t blocks = (perChannel / 2 + 63) >> 6;
        const uint32_t total = blocks * kVxaImaBlock * channels;
        if (!out) return total - std::min(offset, total);
        Scratch split(size_t(perChannel) * channels), coded(size_t(blocks) * kVxaImaBlock * channels);
        if (!split.get() || !coded.get()) return 0;
        Separate(data, src->dataSize, channels, 2, split.get(), perChannel);
        for (uint32_t c = 0; c < channels; ++c) {
            std::vector<int16_t> s(perChannel / 2);
            if (!s.empty()) memcpy(s.data(), split.get() + c * perChannel, s.size() * 2);
            ImaEncodeChannel(s.data(), uint32_t(s.size()), coded.get() + c * blocks * kVxaImaBlock, blocks);
        }
        if (channels == 1) {
            memcpy(out, coded.get(), total);
        } else {
            // Per block: each channel's header, then 8-sample groups in turn.
            uint8_t* o = out;
            for (uint32_t b = 0; b < blocks; ++b)
                for (uint32_t u = 0; u < kVxaImaBlock / 4; ++u)
                    for (uint32_t c = 0; c < channels; ++c) {
                        // Channel c's blocks lie together in the coded buffer, starting at c *
                        // blocks, so this picks word u of its block b.
                        memcpy(o, coded.get() + (c * blocks + b) * kVxaImaBlock + 4 * u, 4);
                        o += 4;
                    }
        }
        return total - std::min(offset, total);
    }
    if (!VxaWaveFormatIs(src, vxaWAVEFORMAT_XADPCM)) return 0;
    // One block decodes to 64 samples of 2 bytes; a partial last block is ignored.
    const uint32_t offset = srcOffset / kVxaImaBlock * 128;
    const uint32_t total = src->dataSize / kVxaImaBlock * 128;
    SetOffset(dstOffset, offset);
    if (!out) return total - std::min(offset, total);
    uint8_t* o = out + offset;
    for (uint32_t b = srcOffset / kVxaImaBlock; (b + 1) * kVxaImaBlock <= src->dataSize; ++b) {
        const uint8_t* block = data + b * kVxaImaBlock;
        int index = block[2];
        // The step table ends at 88, so a larger stored index would read past it; the whole
        // conversion fails instead.
        if (index > 88) return 0;
        int32_t predictor = Get16(block);
        Put16(o, predictor);
        o += 2;
        for (uint32_t i = 1; i < kVxaImaBlockSamples; ++i) {
            const uint8_t byte = block[4 + (i - 1) / 2];
            const uint8_t nibble = ((i - 1) & 1) ? byte >> 4 : byte & 15;
            const int32_t step = kImaSteps[index];
            // Starts with an eighth of the step, so even code 0 moves the predictor. The encoder
            // counts the same eighth.
            int32_t d = step >> 3;
            if (nibble & 4) d += step;
            if (nibble & 2) d += step >> 1;
            if (nibble & 1) d += step >> 2;
            predictor = Clamp16((nibble & 8) ? predictor - d : predictor + d);
            index = std::clamp(index + kImaIndex[nibble & 7], 0, 88);
            Put16(o, predictor);
            o += 2;
        }
    }
    return total - std::min(offset, total);
}

// ---- chains

void FormatOf(const VxaWaveDefFormat* d, uint32_t rate, VxaWaveFormat* f) {
    _vxaWaveDefFormatCopyToWaveFormat(d, f, 1);
    // Definitions can leave the rate open, so the actual one is filled in afterwards.
    f->rate = rate;
}

// Returns the pointer held in the table, because the path search compares definitions by address
// and not by content.
const VxaWaveDefFormat* FirstSource(const VxaWaveFormat* f) {
    for (const VxaWaveConverter& c : _vxaGwaveConverters)
        if (VxaWaveDefFormatWaveFormatCompare(c.from, f)) return c.from;
    return nullptr;
}
const VxaWaveDefFormat* FirstDestination(const VxaWaveFormat* f) {
    for (const VxaWaveConverter& c : _vxaGwaveConverters)
        if (VxaWaveDefFormatWaveFormatCompare(c.to, f)) return c.to;
    return nullptr;
}

// Gives the number of steps written to path, or 0 when either format is not in the table or no
// chain joins them. path must have kVxaConvertMaxChain slots.
int FindChain(const VxaWaveFormat* src, const VxaWaveFormat* dst, const VxaWaveConverter** path) {
    const VxaWaveDefFormat* from = FirstSource(src);
    const VxaWaveDefFormat* to = FirstDestination(dst);
    if (!from || !to) return 0;
    const VxaWaveConverter* work[kVxaConvertMaxChain] = {};
    return _vxaWaveConvertFindPath(from, src->rate, to, dst->rate, path, work, kVxaConvertMaxChain, 0, -1);
}

// The format a step produces.
VxaWaveFormat StepFormat(const VxaWaveConverter* c, const VxaWaveFormat* current, const VxaWaveFormat* dst) {
    VxaWaveFormat f;
    // Just one kind of converter may move to the destination's rate; all others pass the current
    // rate on.
    FormatOf(c->to, (c->flags & kVxaConverterChangesRate) ? dst->rate : current->rate, &f);
    // The destination's extra block is lent to the step and marked as not owned, so cleaning up a
    // step cannot free it.
    f.extra = dst->extra;
    f.extraLength = dst->extraLength;
    f.flags |= kExtraNotOwned;
    return f;
}

uint32_t _vxaWaveConvertQuery(const VxaWaveFormat* src, const uint8_t* data, const VxaWaveFormat* dst,
                              uint32_t srcOffset, uint32_t* dstOffset) {
    // Equal formats need no chain, so size and offset pass through.
    if (VxaWaveFormatCompare(src, dst)) {
        SetOffset(dstOffset, srcOffset);
        return src->dataSize;
    }
    const VxaWaveConverter* path[kVxaConvertMaxChain] = {};
    const int count = FindChain(src, dst, path);
    if (count <= 0) return 0;
    VxaWaveFormat current = *src;
    uint32_t offset = srcOffset, size = 0;
    for (int i = 0; i < count; ++i) {
        VxaWaveFormat next = StepFormat(path[i], &current, dst);
        uint32_t nextOffset = 0;
        // Feeds each step the size and offset the step before it reported, without converting
        // anything. The data pointer is the original source at every step, so it must not be read
        // as that step's input.
        size = path[i]->convert(&current, data, offset, &next, nullptr, &nextOffset);
        if (next.extra != dst->extra && !(next.flags & kExtraNotOwned)) VxaWaveFormatFreeExtra(&next);
        if (size == 0) return 0;
        next.dataSize = size;
        current = next;
        offset = nextOffset;
    }
    SetOffset(dstOffset, offset);
    return size;
}

}  // namespace

const VxaWaveDefFormat kVxaDefVag1{&vxaWAVEFORMAT_VAG, 4, 1, 1, kVagRate, kFourBit};
const VxaWaveDefFormat kVxaDefPcmS16Mono = Pcm(16, 1, false);

namespace {
const VxaWaveDefFormat& kS16Mono = kVxaDefPcmS16Mono;
const VxaWaveDefFormat& kVag1 = kVxaDefVag1;
}  // namespace

// Order matters: lookups and the path search scan from the top and the first direct match wins.
// Entries from a definition to itself with the rate flag are the resamplers; the others keep the
// rate, so going from 16-bit mono at 22050 to float at 44100 takes two steps.
const VxaWaveConverter _vxaGwaveConverters[kVxaWaveConverters] = {
    {&kVag1, &kGc1, 0, &Gc},
    {&kU8Mono, &kU8Mono, kVxaConverterChangesRate, &Resample},
    {&kU8Mono, &kS8Mono, 0, &WidthSign},
    {&kU8Mono, &kU16Mono, 0, &WidthSign},
    {&kU8Mono, &kS16Mono, 0, &WidthSign},
    {&kU8Mono, &kU8Stereo, 0, &Channels},
    {&kU8Stereo, &kU8Mono, 0, &Channels},
    {&kU8Stereo, &kU8Stereo, kVxaConverterChangesRate, &Resample},
    {&kS8Mono, &kS8Mono, kVxaConverterChangesRate, &Resample},
    {&kS8Mono, &kU8Mono, 0, &WidthSign},
    {&kS8Mono, &kS16Mono, 0, &WidthSign},
    {&kS8Mono, &kU16Mono, 0, &WidthSign},
    {&kS8Mono, &kS8Stereo, 0, &Channels},
    {&kS8Stereo, &kS8Mono, 0, &Channels},
    {&kS8Stereo, &kS8Stereo, kVxaConverterChangesRate, &Resample},
    {&kU16Mono, &kU16Mono, kVxaConverterChangesRate, &Resample},
    {&kU16Mono, &kS16Mono, 0, &WidthSign},
    {&kU16Mono, &kU8Mono, 0, &WidthSign},
    {&kU16Mono, &kS8Mono, 0, &WidthSign},
    {&kU16Mono, &kU16Stereo, 0, &Channels},
    {&kU16Stereo, &kU16Mono, 0, &Channels},
    {&kU16Stereo, &kU16Stereo, kVxaConverterChangesRate, &Resample},
    {&kS16Mono, &kS16Mono, kVxaConverterChangesRate, &Resample},
    {&kS16Mono, &kU16Mono, 0, &WidthSign},
    {&kS16Mono, &kS8Mono, 0, &WidthSign},
    {&kS16Mono, &kU8Mono, 0, &WidthSign},
    {&kS16Mono, &kFloatMono, 0, &Float},
    {&kFloatMono, &kS16Mono, 0, &Float},
    {&kS16Mono, &kVag1, 0, &Vag},
    {&kVag1, &kS16Mono, 0, &Vag},
    {&kVag1, &kVag1, 0, &Vag},
    {&kS16Mono, &kS16Stereo, 0, &Channels},
    {&kS16Stereo, &kS16Mono, 0, &Channels},
    {&kS16Stereo, &kS16Stereo, kVxaConverterChangesRate, &Resample},
    {&kS16Stereo, &kVag2, 0, &Vag},
    {&kS16Mono, &kGc1, 0, &Gc},
    {&kGc1, &kS16Mono, 0, &Gc},
    {&kS16Stereo, &kGc2, 0, &Gc},
    {&kS16Quad, &kS16Quad, kVxaConverterChangesRate, &Resample},
    {&kS16Six, &kS16Six, kVxaConverterChangesRate, &Resample},
    {&kS16Mono, &kXa1, 0, &Ima},
    {&kS16Stereo, &kXa2, 0, &Ima},
    {&kXa1, &kS16Mono, 0, &Ima},
    {&kXa1, &kXa1, 0, &Ima},
    {&kS16Quad, &kXa4, 0, &Ima},
    {&kS16Six, &kXa6, 0, &Ima},
};

// Chains found earlier, keyed by both formats with their rates; a count of 0 marks a free entry.
VxaWaveConvertCacheEntry _vxaGconvertCache[kVxaConvertCacheEntries];
// The slot overwritten next. It runs round, so the oldest entry goes first.
uint32_t _vxaGconvertCacheNext = 0;

void _vxaWaveConvertCacheReset() {
    for (VxaWaveConvertCacheEntry& e : _vxaGconvertCache) e = VxaWaveConvertCacheEntry{};
    _vxaGconvertCacheNext = 0;
}

// Compares the identifier's contents, not its address; a format without an encoding matches
// nothing.
bool VxaWaveFormatIs(const VxaWaveFormat* f, const VxaUUID& encoding) {
    return f->encoding && VxaUUIDCompare(FromAddr<VxaUUID>(f->encoding), &encoding) == 0;
}

// Returns 1 for equal formats, the opposite of VxaUUIDCompare, which gives 0. Data size and extra
// data are not looked at, and the ownership bit is masked out because it says nothing about the
// samples.
int VxaWaveFormatCompare(const VxaWaveFormat* a, const VxaWaveFormat* b) {
    const VxaUUID* ia = a->encoding ? FromAddr<VxaUUID>(a->encoding) : nullptr;
    const VxaUUID* ib = b->encoding ? FromAddr<VxaUUID>(b->encoding) : nullptr;
    if (!ia != !ib || (ia && VxaUUIDCompare(ia, ib) != 0)) return 0;
    return a->rate == b->rate && a->bits == b->bits && a->channels == b->channels &&
                   ((a->flags ^ b->flags) & ~kExtraNotOwned) == 0
               ? 1
               : 0;
}

// Clears the fields in either case, so a second call does nothing.
void VxaWaveFormatFreeExtra(VxaWaveFormat* f) {
    if (f->extra && !(f->flags & kExtraNotOwned)) _vxaFree(FromAddr<void>(f->extra));
    f->extra = 0;
    f->extraLength = 0;
}

uint32_t VxaWaveFormatGetSampleCount(const VxaWaveFormat* f, uint32_t bytes) {
    const uint32_t frame = VxaWaveFormatGetFrameSize(f);
    if (frame == 0) return 0;
    uint32_t samples;
    if (VxaWaveFormatIs(f, vxaWAVEFORMAT_XADPCM) && f->channels == 2) {
        float perFrame;
        const uint32_t bits = 0x40E38E39;
        memcpy(&perFrame, &bits, 4);
        samples = uint32_t(perFrame * float(bytes / frame));
    } else {
        samples = bytes / frame * VxaWaveFormatGetSamplesPerAudioFrame(f);
    }
    // Formats with the copied flag keep the undivided count. The channel test avoids a division by
    // zero.
    if (!(f->flags & kVxaWaveFlagCopied) && f->channels) samples /= f->channels;
    return samples;
}

// Points at static data, which the caller must not free; null for any other encoding.
const void* VxaWaveFormatGetVagExtra(const VxaWaveFormat* f) {
    alignas(16) static const uint16_t kVagExtra[8] = {512, 0, 0, 0, 0, 0, 0, 0};
    return VxaWaveFormatIs(f, vxaWAVEFORMAT_VAG) ? kVagExtra : nullptr;
}

// Tries the five filters on the samples, keeps the one with the smallest peak residual, picks a
// shift for that peak and quantises. history and errors are updated for the channel's next block.
void _vxaVagEncodeBlock(const int16_t in[28], float history[2], float errors[2], uint8_t out[16]) {
    float x[kVxaVagBlockSamples];
    for (uint32_t i = 0; i < kVxaVagBlockSamples; ++i)
        x[i] = float(std::clamp<int32_t>(in[i], -30720, 30719));
    float residuals[5][kVxaVagBlockSamples];
    float worst[5];
    int filter = 0;
    for (int f = 0; f < 5; ++f) {
        float s1 = history[0], s2 = history[1], m = 0;
        for (uint32_t i = 0; i < kVxaVagBlockSamples; ++i) {
            const float r = x[i] - (kVagFilters[f][0] * s1 + kVagFilters[f][1] * s2);
            residuals[f][i] = r;
            m = std::max(m, std::fabs(r));
            s2 = s1;
            s1 = x[i];
        }
        worst[f] = m;
        // When no sample exceeds 7, the plain filter with shift 12 stores whole values exactly in
        // a nibble, so the others are not tried.
        if (f == 0 && m <= 7.0f) break;
        // A strict comparison, so a tie goes to the lower filter.
        if (m < worst[filter]) filter = f;
    }
    history[0] = x[27];
    history[1] = x[26];
    const int32_t m = Clamp16(Trunc(worst[filter]));
    // Shift 12 is left when the peak reaches none of the ranges below.
    int shift = 12;
    for (int i = 0; i < 12; ++i) {
        const int32_t mask = 0x4000 >> i;
        // Adding an eighth of the mask moves to the next range early, near the point where
        // rounding would need a nibble of 8. A peak of 5000 passes first at 0x1000, so the shift
        // is 2 and the value is coded as 5.
        if ((m + (mask >> 3)) & mask) {
            shift = i;
            break;
        }
    }
    memset(out, 0, kVxaVagBlock);
    out[0] = uint8_t(filter << 4 | shift);
    const float c1 = kVagFilters[filter][0], c2 = kVagFilters[filter][1];
    for (uint32_t i = 0; i < kVxaVagBlockSamples; ++i) {
        const float v = residuals[filter][i] - (c1 * errors[0] + c2 * errors[1]);
        const int32_t q = Clamp16((int64_t(Trunc(v * float(1 << shift))) + 2048) & ~int64_t(4095));
        const uint8_t nibble = uint8_t((q >> 12) & 15);
        out[2 + i / 2] |= (i & 1) ? uint8_t(nibble << 4) : nibble;
        // Remembers how far the coded value missed, so that the next two samples can make up for
        // it.
        errors[1] = errors[0];
        errors[0] = float(q >> shift) - v;
    }
}

// The caller keeps history between blocks, newest sample first, and must pass a channel's blocks
// in order.
void _vxaVagDecodeBlock(const uint8_t block[16], int32_t history[2], int16_t out[28]) {
    int filter = block[0] >> 4;
    const int shift = block[0] & 15;
    // Filters past the table have no coefficients: they predict nothing.
    if (filter >= 5) filter = 0;
    for (uint32_t i = 0; i < kVxaVagBlockSamples; ++i) {
        int32_t nibble = (i & 1) ? block[2 + i / 2] >> 4 : block[2 + i / 2] & 15;
        // Extends the sign of the 4-bit code: 15 becomes -1.
        if (nibble >= 8) nibble -= 16;
        // Works in 16.16 fixed point to match kVagDecode, so the nibble is placed 16 bits higher:
        // 5 with shift 2 is 5 << 26, which comes out as 5120.
        const int64_t sum = int64_t(kVagDecode[filter][0]) * history[0] +
                            int64_t(kVagDecode[filter][1]) * history[1] +
                            int64_t(nibble) * (int64_t(1) << (28 - shift));
        // Keeps the low 16 bits, so a sum beyond the sample range wraps and is not held at the
        // limit.
        const int16_t sample = int16_t(uint16_t(uint64_t(sum >> 16)));
        out[i] = sample;
        history[1] = history[0];
        history[0] = sample;
    }
}

int _vxaWaveConvertFindPath(const VxaWaveDefFormat* from, uint32_t fromRate, const VxaWaveDefFormat* to,
                            uint32_t toRate, const VxaWaveConverter** path, const VxaWaveConverter** work,
                            int maxDepth, int depth, int best) {
    // Searches depth first for a short chain. The top level returns the number of steps, deeper
    // levels return the index of the last step, and 0 means nothing was found.
    if (depth == maxDepth) return 0;
    VxaWaveFormat a{}, b{};
    if (depth == 0) {
        FormatOf(from, fromRate, &a);
        FormatOf(to, toRate, &b);
        // Looked up at the top level alone, since inner levels search from definitions in the
        // middle of a chain.
        for (const VxaWaveConvertCacheEntry& e : _vxaGconvertCache) {
            if (e.count && VxaWaveFormatCompare(&e.from, &a) && VxaWaveFormatCompare(&e.to, &b)) {
                for (uint32_t i = 0; i < e.count; ++i) path[i] = e.chain[i];
                return int(e.count);
            }
        }
        // A single converter that does the whole job is returned at once and not cached.
        for (const VxaWaveConverter& c : _vxaGwaveConverters) {
            if (c.from == from && c.to == to &&
                (fromRate == toRate || (c.flags & kVxaConverterChangesRate))) {
                path[0] = &c;
                return 1;
            }
        }
    }
    for (const VxaWaveConverter& c : _vxaGwaveConverters) {
        if (c.from != from) continue;
        // A converter is used at most once in a chain, which keeps the search from going in
        // circles, such as mono to stereo and back.
        if (depth > 0 && std::find(work, work + depth, &c) != work + depth) continue;
        const bool changesRate = c.flags & kVxaConverterChangesRate;
        work[depth] = &c;
        // Reaching the right definition is not enough: the rate must already match or be changed
        // by this very step.
        if (c.to == to && (fromRate == toRate || changesRate)) {
            for (int i = 0; i <= depth; ++i) path[i] = work[i];
            return depth == 0 ? 1 : depth;
        }
        // A chain ending at this depth is already known, so going deeper could not make a shorter
        // one.
        if (depth == best) return 0;
        const int found = _vxaWaveConvertFindPath(c.to, changesRate ? toRate : fromRate, to, toRate, path,
                                                  work, maxDepth, depth + 1, best);
        if (found) best = found;
    }
    if (best == -1) return 0;
    // Inner levels hand back the best index so far, which may be the one they were given; path
    // then still holds that chain.
    if (depth > 0) return best;
    VxaWaveConvertCacheEntry& e = _vxaGconvertCache[_vxaGconvertCacheNext];
    e.from = a;
    e.to = b;
    // best is the index of the last step, so the count is one more.
    e.count = uint32_t(best + 1);
    for (int i = 0; i <= best; ++i) e.chain[i] = path[i];
    _vxaGconvertCacheNext = (_vxaGconvertCacheNext + 1) % kVxaConvertCacheEntries;
    return best + 1;
}

// Returns the bytes produced, or 0 on failure. out must hold what VxaWaveConvertGetSize reports;
// when it is null the chain still runs but nothing is copied out.
uint32_t VxaWaveConvert(const VxaWaveFormat* src, const uint8_t* data, uint32_t, VxaWaveFormat* dst,
                        uint8_t* out) {
    if (VxaWaveFormatCompare(src, dst)) {
        if (out && src->dataSize) memcpy(out, data, src->dataSize);
        return src->dataSize;
    }
    const VxaWaveConverter* path[kVxaConvertMaxChain] = {};
    const int count = FindChain(src, dst, path);
    if (count <= 0) return 0;
    // The source is copied because this buffer later takes the output of a step, and the caller's
    // data must not be written to.
    uint8_t* work = static_cast<uint8_t*>(_vxaMalloc(src->dataSize ? src->dataSize : 1));
    if (!work) return 0;
    if (src->dataSize) memcpy(work, data, src->dataSize);
    uint32_t workSize = src->dataSize;
    uint8_t* next = nullptr;
    uint32_t nextCapacity = 0;
    VxaWaveFormat current = *src;
    uint32_t size = 0;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        VxaWaveFormat step = StepFormat(path[i], &current, dst);
        const VxaWaveFormat* from = &current;
        size = path[i]->convert(from, work, 0, &step, nullptr, nullptr);
        if (size == 0) {
            ok = false;
        } else {
            // The old contents are not needed, so a buffer that is too small is replaced and not
            // grown.
            if (nextCapacity < size) {
                _vxaFree(next);
                next = static_cast<uint8_t*>(_vxaMalloc(size));
                nextCapacity = next ? size : 0;
            }
            if (!next) {
                ok = false;
            } else {
                // Converters may leave a tail unwritten, for example after a partial block, and
                // the buffer can hold an earlier step's data.
                memset(next, 0, nextCapacity);
                // The writing call must report the size that was asked for before, or the buffer
                // was measured wrongly and the conversion fails.
                if (path[i]->convert(from, work, 0, &step, next, nullptr) != size) ok = false;
            }
        }
        const bool last = i == count - 1;
        if (ok && last) {
            // The last step allocated its own extra data, so the block and its ownership bit move
            // to dst after dst's old block is released.
            if (step.extra != dst->extra) {
                VxaWaveFormatFreeExtra(dst);
                dst->extra = step.extra;
                dst->extraLength = step.extraLength;
                dst->flags = uint8_t((dst->flags & ~kExtraNotOwned) | (step.flags & kExtraNotOwned));
            }
        } else if (step.extra != dst->extra && !(step.flags & kExtraNotOwned)) {
            VxaWaveFormatFreeExtra(&step);  // made by an intermediate step
        }
        if (!ok) break;
        // This step's output becomes the next step's input. The capacities are swapped along with
        // the buffers so that each stays with its own block.
        std::swap(work, next);
        std::swap(workSize, nextCapacity);
        step.dataSize = size;
        current = step;
    }
    if (ok && out) memcpy(out, work, size);
    // Reached on success and failure alike, so both buffers are released whichever step ended the
    // loop.
    _vxaFree(work);
    _vxaFree(next);
    return ok ? size : 0;
}

uint32_t VxaWaveConvertGetSize(const VxaWaveFormat* src, const uint8_t* data, const VxaWaveFormat* dst) {
    return _vxaWaveConvertQuery(src, data, dst, 0, nullptr);
}

uint32_t VxaWaveConvertGetOffset(const VxaWaveFormat* src, const uint8_t* data, uint32_t srcOffset,
                                 const VxaWaveFormat* dst) {
    uint32_t offset = 0;
    // 0 stands both for a failed query and for an offset that really maps to 0.
    return _vxaWaveConvertQuery(src, data, dst, srcOffset, &offset) ? offset : 0;
}

// Searches for a chain without running it, so a 1 says nothing about whether the data itself will
// decode.
int VxaWaveCanConvert(const VxaWaveFormat* a, const VxaWaveFormat* b) {
    if (VxaWaveFormatCompare(a, b)) return 1;
    const VxaWaveConverter* path[kVxaConvertMaxChain] = {};
    return FindChain(a, b, path) > 0 ? 1 : 0;
}

}  // namespace ee
