// Wave formats.
#include "vxa_wave_format.h"

#include <cstring>

namespace VXA_NAMESPACE {

// Reading a serialised format replaces its encoding with the address of an entry here, so the
// entries must stay in place while any such record is in use. The initialisers fill all
// kVxaWaveFormats places; changing one means changing the other.
const VxaUUID _vxaGwaveFormats[kVxaWaveFormats] = {
    vxaWAVEFORMAT_VAG,    vxaWAVEFORMAT_PCM, vxaWAVEFORMAT_FLOAT, vxaWAVEFORMAT_GCNADPCM,
    vxaWAVEFORMAT_XADPCM, vxaWAVEFORMAT_AC3, vxaWAVEFORMAT_WMA,   vxaWAVEFORMAT_MP3,
};

namespace {

constexpr uint32_t kRecord = sizeof(VxaWaveFormat);
constexpr uint32_t kUUIDSize = 16;
constexpr uint32_t kXadpcmMonoFrame = 36;
constexpr uint32_t kDefaultMp3BitRate = 128000;
constexpr uint32_t kDefaultRate = 48000;

// Compares identifiers by value, because a record's encoding may point to a definition's own
// identifier and not to the table. A record with no encoding matches nothing, so both size queries
// below return 0 for it.
bool Is(const VxaWaveFormat* f, const VxaUUID& id) {
    return f->encoding && VxaUUIDCompare(FromAddr<VxaUUID>(f->encoding), &id) == 0;
}

void Put32(uint8_t* p, uint32_t v, bool swap) {
    // On a little-endian processor 48000 (0x0000BB80) is stored as 00 00 BB 80. The memcpy lets p
    // have any alignment.
    if (swap) v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
}
uint32_t Get32(const uint8_t* p, bool swap) {
    uint32_t v;
    memcpy(&v, p, 4);
    return swap ? __builtin_bswap32(v) : v;
}

// The 28 bytes field by field, big-endian words.
void WriteSwapped(const VxaWaveFormat* f, uint8_t* b) {
    Put32(b + 0, f->rate, true);
    // Only the presence of an identifier is stored; its 16 bytes follow the record.
    Put32(b + 4, f->encoding ? 1 : 0, true);
    Put32(b + 8, f->dataSize, true);
    b[12] = f->bits;
    b[13] = f->channels;
    b[14] = b[15] = 0;
    Put32(b + 16, f->extra, true);
    Put32(b + 20, f->extraLength, true);
    b[24] = f->flags;
    b[25] = f->placement;
    b[26] = b[27] = 0;
}

void ReadSwapped(const uint8_t* b, VxaWaveFormat* f) {
    // Zeroing the record first clears the two padding fields, which are not read from the buffer.
    VxaWaveFormat r{};
    r.rate = Get32(b + 0, true);
    // This is still the stored presence mark, not an address; _vxaWaveFormatSerialize replaces it
    // after looking up the identifier.
    r.encoding = Get32(b + 4, true);
    r.dataSize = Get32(b + 8, true);
    r.bits = b[12];
    r.channels = b[13];
    r.extra = Get32(b + 16, true);
    r.extraLength = Get32(b + 20, true);
    r.flags = b[24];
    r.placement = b[25];
    *f = r;
}

}  // namespace

// Returns the table's own entry, not the caller's pointer, so the result outlives the buffer the
// identifier was read from. MP2 and MPG are not in the table and give null.
const VxaUUID* _vxaWaveFormatFindUUID(const VxaUUID* uuid) {
    for (const VxaUUID& id : _vxaGwaveFormats)
        if (VxaUUIDCompare(&id, uuid) == 0) return &id;
    return nullptr;
}

uint32_t VxaWaveFormatGetFrameSize(const VxaWaveFormat* f) {
    // The size is for one sample of one channel: 16 bits give 2 whatever the channel count.
    if (Is(f, vxaWAVEFORMAT_PCM)) return f->bits / 8u;
    if (Is(f, vxaWAVEFORMAT_VAG)) return 16;
    if (Is(f, vxaWAVEFORMAT_FLOAT)) return 4;
    if (Is(f, vxaWAVEFORMAT_GCNADPCM)) return 8;
    if (Is(f, vxaWAVEFORMAT_XADPCM)) return f->channels == 1 ? kXadpcmMonoFrame : 4;
    if (Is(f, vxaWAVEFORMAT_MP3)) {
        uint32_t bitRate = kDefaultMp3BitRate;
        // The first four bytes of the encoding data, when present, hold the bit rate in native
        // byte order.
        if (f->extra && f->extraLength >= 4) memcpy(&bitRate, FromAddr<void>(f->extra), 4);
        const uint32_t rate = f->rate ? f->rate : kDefaultRate;
        // 144 is 1152 samples divided by 8 bits per byte: 128000 * 144 / 48000 gives 384 bytes.
        // The product is taken in 64 bits so that a high bit rate cannot overflow, and the
        // fraction is dropped.
        return uint32_t(uint64_t(bitRate) * 144 / rate);
    }
    return 0;
}

// AC3, MP2 and MPG have a sample count here but a frame size of 0 above, so check both results
// before dividing by either.
uint32_t VxaWaveFormatGetSamplesPerAudioFrame(const VxaWaveFormat* f) {
    if (Is(f, vxaWAVEFORMAT_PCM) || Is(f, vxaWAVEFORMAT_FLOAT)) return 1;
    if (Is(f, vxaWAVEFORMAT_VAG)) return 28;
    if (Is(f, vxaWAVEFORMAT_AC3)) return 1536;
    if (Is(f, vxaWAVEFORMAT_GCNADPCM)) return 14;
    if (Is(f, vxaWAVEFORMAT_XADPCM)) return f->channels == 1 ? 64 : 64 / (kXadpcmMonoFrame / 4);
    if (Is(f, vxaWAVEFORMAT_MP3) || Is(f, vxaWAVEFORMAT_MP2)) return 1152;
    if (Is(f, vxaWAVEFORMAT_MPG)) return 384;
    return 0;
}

uint32_t _vxaWaveFormatGetSize(const VxaWaveFormat* f) {
    return kRecord + (f->encoding ? kUUIDSize : 0) + (f->extra ? f->extraLength : 0);
}

VxaWaveFormat* _vxaWaveFormatSerialize(VxaWaveFormat* f, uint8_t* buffer, uint32_t size, int toBuffer,
                                       int swap) {
    if (size < kRecord) return nullptr;
    if (toBuffer) {
        // Checked before anything is written, so a buffer that is too small is left untouched.
        if (_vxaWaveFormatGetSize(f) > size) return nullptr;
        if (swap) {
            WriteSwapped(f, buffer);
        } else {
            // The identifier's address means nothing in a file: only whether there is one.
            VxaWaveFormat stored = *f;
            stored.encoding = f->encoding ? 1 : 0;
            memcpy(buffer, &stored, kRecord);
        }
        uint32_t at = kRecord;
        if (f->encoding) {
            _vxaUUIDSerialize(FromAddr<VxaUUID>(f->encoding), buffer + at, swap);
            at += kUUIDSize;
        }
        if (f->extra) {
            memcpy(buffer + at, FromAddr<void>(f->extra), f->extraLength);
            // Writing also changes the caller's record, which is why f is not const.
            f->flags |= kVxaWaveFlagExtraWritten;
        }
        return f;
    }
    VxaWaveFormat r;
    if (swap)
        ReadSwapped(buffer, &r);
    else
        memcpy(&r, buffer, kRecord);
    // From here at never exceeds size, so size - at cannot wrap below zero.
    uint32_t at = kRecord;
    if (r.encoding) {
        if (size - at < kUUIDSize) return nullptr;
        uint8_t* u = buffer + at;
        if (swap) {
            // The identifier is converted back into its own place in the buffer, so the source is
            // copied out first. The buffer is changed by this: reading it again with swap set
            // would reverse the bytes once more.
            uint8_t tmp[kUUIDSize];
            memcpy(tmp, u, kUUIDSize);
            _vxaUUIDSerialize(reinterpret_cast<const VxaUUID*>(tmp), u, 1);
        }
        VxaUUID id;
        memcpy(&id, u, kUUIDSize);
        const VxaUUID* known = _vxaWaveFormatFindUUID(&id);
        if (!known) return nullptr;
        r.encoding = ToAddr(known);
        at += kUUIDSize;
    }
    if (r.extra) {
        if (r.extraLength > size - at) return nullptr;
        // The encoding data is not copied, so the buffer must live as long as the record. f itself
        // is assigned only after every check has passed and keeps its old contents on failure.
        r.extra = ToAddr(buffer + at);
    }
    *f = r;
    return f;
}

void _vxaWaveDefFormatCopyToWaveFormat(const VxaWaveDefFormat* d, VxaWaveFormat* f, int clear) {
    // Without clear, the rate, data size, encoding data and placement already in f are kept; the
    // flags are replaced either way.
    if (clear) *f = VxaWaveFormat{};
    f->bits = d->bits;
    // The record shares the definition's identifier, which must outlive it.
    f->encoding = d->encoding ? ToAddr(d->encoding) : 0;
    f->channels = d->channels;
    f->flags = uint8_t(d->flags & (kVxaWaveFlagCompared | kVxaWaveFlagCopied));
}

int VxaWaveDefFormatWaveFormatCompare(const VxaWaveDefFormat* d, const VxaWaveFormat* f) {
    if (d->channels != f->channels || d->bits != f->bits) return 0;
    // Tests that both have an encoding or both lack one, which makes the dereference of
    // f->encoding on the next line valid.
    if (!d->encoding != !f->encoding) return 0;
    if (d->encoding && VxaUUIDCompare(d->encoding, FromAddr<VxaUUID>(f->encoding)) != 0) return 0;
    if (f->rate < d->lowestRate || f->rate > d->highestRate) return 0;
    // Only the compared bit has to agree: flags 5 and 3 differ by 6, whose bit 0 is clear, so they
    // match.
    return ((d->flags ^ f->flags) & kVxaWaveFlagCompared) ? 0 : 1;
}

}  // namespace VXA_NAMESPACE
