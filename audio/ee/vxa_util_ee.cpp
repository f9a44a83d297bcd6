// The EE audio library's utility routines.
#include "vxa_util_ee.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "base/byte_reader.h"
#include "plcore/vxstream.h"

namespace ee {

// ---- pointer lists: `next` runs oldest first, `prev` newest first

VxaLListNode* VxaLListGetNode(VxaLList* list, int position) {
    // A negative position finds nothing, so the -1 of a failed VxaLListFindData can be passed
    // straight in.
    if (position < 0) return nullptr;
    VxaLListNode* n = list->next;
    for (; n != list && position > 0; --position) n = n->next;
    return n == list ? nullptr : n;
}

void* VxaLListGetData(VxaLList* list, int position) {
    VxaLListNode* n = VxaLListGetNode(list, position);
    return n ? n->data : nullptr;
}

int VxaLListFindData(VxaLList* list, void* data) {
    int position = 0;
    for (VxaLListNode* n = list->next; n != list; n = n->next, ++position) {
        if (n->data == data) return position;
    }
    return -1;
}

namespace {

// Joins the neighbours and returns the node to the shared node free list; the data it pointed to
// is left alone.
void Unlink(VxaLListNode* n) {
    n->prev->next = n->next;
    n->next->prev = n->prev;
    VxaFreeListFree(_vxaGfreeListLLNodes, n);
}

}  // namespace

// Removes the oldest node that holds the pointer; later duplicates stay, and null tells the caller
// there was none.
VxaLList* VxaLListRemoveData(VxaLList* list, void* data) {
    VxaLListNode* n = VxaLListGetNode(list, VxaLListFindData(list, data));
    if (!n) return nullptr;
    Unlink(n);
    return list;
}

void VxaLListRemoveAt(VxaLList* list, int position) {
    if (VxaLListNode* n = VxaLListGetNode(list, position)) Unlink(n);
}

int VxaLListGetCount(VxaLList* list) { return VxaListCountMatching(list, nullptr, nullptr); }

VxaLListNode* VxaLListGetNewest(VxaLList* list) { return list->prev; }

int VxaListCountMatching(VxaLListNode* head, int (*match)(VxaLListNode*, void*), void* data) {
    int count = 0;
    for (VxaLListNode* n = head->prev; n != head; n = n->prev) {
        if (!match || match(n, data)) ++count;
    }
    return count;
}

// ---- free lists and heaps

uint32_t VxaFreeListPurge(VxaFreeList* list) {
    // A block is {link, link, allocation map, ...}.
    auto unused = [list](const VxaLink32* block) {
        const auto* map = reinterpret_cast<const uint8_t*>(block + 1);
        for (uint32_t i = 0; i < list->bitmapBytes; ++i) {
            if (map[i]) return false;
        }
        return true;
    };
    uint32_t freed = 0;
    VxaLink32* head = &list->blocks;
    // Walk the blocks as they stood; survivors move to the front.
    VxaLink32* b = VxaLink32Next(head);
    while (b != head) {
        VxaLink32* next = VxaLink32Next(b);
        // Must be tested while the block is still linked. With two empty blocks the first is
        // freed, the second is then alone and stays.
        const bool alone = head->next == ToAddr(b) && head->prev == ToAddr(b);
        VxaLink32Remove(b);
        if (unused(b) && !alone) {
            _vxaFree(b);
            ++freed;
        } else {
            VxaLink32InsertAfter(head, b);
        }
        b = next;
    }
    return freed * list->entrySize;
}

uint32_t VxaHeapGetInfo(const VxaHeap* heap, VxaHeapInfo* info) {
    VxaHeapInfo r{28, 28, 0, 0};
    for (uint32_t a = heap->blocks.next; a != ToAddr(&heap->blocks); a = FromAddr<VxaLink32>(a)->next) {
        const auto* block = FromAddr<VxaHeapBlock>(a);
        r.total += heap->blockSize;
        r.overhead += 16;
        for (uint32_t c = block->firstChunk; c != block->end; c = FromAddr<VxaHeapChunk>(c)->next) {
            const auto* chunk = FromAddr<VxaHeapChunk>(c);
            r.overhead += sizeof(VxaHeapChunk);
            r.used += chunk->size;
            // Free space has no chunk of its own: it is the gap from the end of a chunk's data to
            // the next chunk, so chunks must lie in address order.
            r.free += chunk->next - (c + uint32_t(sizeof(VxaHeapChunk)) + chunk->size);
        }
    }
    *info = r;
    return r.total;
}

// ---- byte order and numbers

void VxaReverseBytes(void* buffer, uint32_t length) {
    auto* b = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < length / 2; ++i) std::swap(b[i], b[length - 1 - i]);
}

void VxaEndianSwap(void* buffer, uint32_t bytes, uint32_t wordSize) {
    if (wordSize != 2 && wordSize != 4) return;
    auto* b = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i + wordSize <= bytes; i += wordSize) VxaReverseBytes(b + i, wordSize);
}

int VxaGainToMillibels(float gain) {
    // Covers zero and negative gains, which have no logarithm; the limit itself gives -5 x 2000 =
    // -10000, so the scale meets it without a jump.
    if (gain < 0.00001f) return -10000;
    // A gain of 0.5 gives -0.30103 x 2000 = -602.06, cut to -602; gains above 1 come out as 0.
    const int mb = int(double(float(std::log10(double(gain)))) * 2000.0);
    return mb > 0 ? 0 : mb;
}

namespace {

// Entry i: the 7 mantissa bits below the leading one of
// sqrt((1 + (i mod 128) / 128) x 2^(i div 128)).
struct SqrtTable {
    int16_t entry[256];
    SqrtTable() {
        for (int i = 0; i < 256; ++i) {
            // The argument runs from 1 to just under 4, so the root stays below 2 and its exponent
            // is constant; the mantissa is enough. Entry 128 is the root of 2, 1.41421, kept as
            // 0x35.
            const float root = std::sqrt((1.0f + float(i % 128) / 128.0f) * float(1 << (i / 128)));
            uint32_t bits;
            memcpy(&bits, &root, 4);
            entry[i] = int16_t(bits >> 16 & 0x7F);
        }
    }
};
const SqrtTable kSqrt;

}  // namespace

float _vxaApproxSqrt(float s) {
    // Zero has no leading one bit; the steps below would turn it into a small nonzero number.
    if (s == 0.0f) return 0.0f;
    uint32_t bits;
    memcpy(&bits, &s, 4);
    // The sign bit would be read as part of the exponent, so s must not be negative.
    const int32_t e = int32_t(bits >> 23) - 127;
    uint32_t m = bits & 0x7FFFFF;
    // An odd exponent leaves a factor of 2 over after halving; bit 23 moves the index to the upper
    // half of the table, which has that factor in it.
    if (e & 1) m |= 0x800000;
    // For s = 9 = 1.125 x 2^3 the index is 0x90, whose entry is 0x40 (1.5); the exponent 3 halves
    // to 1, giving 1.5 x 2 = 3.
    const uint32_t out = uint32_t(kSqrt.entry[m >> 16]) << 16 | uint32_t((e >> 1) + 127) << 23;
    float root;
    memcpy(&root, &out, 4);
    return root;
}

void VxaApproxLength(float* result, const float v[3]) {
    *result = _vxaApproxSqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
}

// ---- engine-stream chunks

void VxaChunkStampDecode(uint32_t stamp, uint32_t* version, uint32_t* build) {
    // 0x1400FFFF splits into 0x50 x 256 + 0x30000 = 0x35000, low bits 0 and build 0xFFFF. A stamp
    // of 0x310 takes the short form: version 0x31000, build 0.
    if (stamp > 0xFFFF) {
        *version = ((stamp >> 22) * 256 + 0x30000) | (stamp >> 16 & 0x3F);
        *build = stamp & 0xFFFF;
    } else {
        *version = stamp * 256;
        *build = 0;
    }
}

VxStream* VxaChunkHeaderRead(VxStream* stream, VxaChunkHeader* header) {
    uint8_t raw[12];
    if (VxStreamRead(stream, raw, sizeof raw) != sizeof raw) return nullptr;
    ByteReader r(raw, sizeof raw);
    uint32_t type = 0, length = 0, stamp = 0;
    if (!r.U32(&type) || !r.U32(&length) || !r.U32(&stamp)) return nullptr;
    header->type = type;
    header->length = length;
    header->reserved = 0;
    VxaChunkStampDecode(stamp, &header->version, &header->build);
    return stream;
}

VxStream* VxaChunkHeaderWrite(VxStream* stream, uint32_t type, uint32_t length) {
    uint8_t raw[12];
    const uint32_t w[3] = {type, length, kVxaChunkStamp};
    for (int i = 0; i < 12; ++i) raw[i] = uint8_t(w[i / 4] >> (8 * (i % 4)));
    return VxStreamWrite(stream, raw, sizeof raw);
}

int VxaChunkFind(VxStream* stream, uint32_t type, uint32_t* length, uint32_t* version) {
    VxaChunkHeader h;
    for (;;) {
        if (!VxaChunkHeaderRead(stream, &h)) return 0;
        if (h.type == type) break;
        // The length leaves out the 12 header bytes, already read, so this lands on the next
        // header.
        if (!VxStreamSkip(stream, h.length)) return 0;
    }
    // The first chunk of the type decides: with a version out of range the search ends here, and
    // length and version are left untouched.
    if (h.version < kVxaChunkOldest || h.version > kVxaChunkNewest) return 0;
    if (length) *length = h.length;
    if (version) *version = h.version;
    return 1;
}

VxStream* VxaChunkListWrite(VxStream* stream, const VxaChunkEntry* entries, uint32_t count, uint32_t limit,
                            uint32_t* written, uint32_t* consumed, VxaChunkListCallback callback,
                            void* data) {
    if (written) *written = 0;
    if (consumed) *consumed = 0;
    uint32_t total = 0, payload = 0, lastLength = 0, i = 0;
    bool afterHeader = false;
    while (i < count) {
        const VxaChunkEntry& e = entries[i];
        if (e.kind == kVxaChunkEntryHeader && afterHeader && lastLength > 0 && payload == 0) {
            // The entries from here fill that header's chunk.
            uint32_t inner = 0, used = 0;
            // The header's length becomes the limit. Take a header of length 32 followed by a
            // header of length 20 and its 20 bytes: 12 + 20 reaches 32, so the inner call returns
            // having used two entries.
            if (!VxaChunkListWrite(stream, entries + i, count - i, lastLength, &inner, &used, callback, data))
                return nullptr;
            total += inner;
            payload += inner;
            i += used;
            afterHeader = false;
            if (used == 0) break;
        } else {
            if (e.kind == kVxaChunkEntryHeader) {
                if (!VxaChunkHeaderWrite(stream, e.chunkType, e.length)) return nullptr;
                total += 12;
                payload = 0;
                lastLength = e.length;
            } else if (e.kind == kVxaChunkEntryData) {
                if (e.length && !VxStreamWrite(stream, e.data, e.length)) return nullptr;
                total += e.length;
                payload += e.length;
            }
            afterHeader = e.kind == kVxaChunkEntryHeader;
            if (callback) {
                const int32_t extra = callback(stream, &e, i, data);
                if (extra == -1) return nullptr;
                total += uint32_t(extra);
                payload += uint32_t(extra);
            }
            ++i;
        }
        // A limit of 0 means none. The test is for equality, so the entry lengths must add up to
        // the limit exactly for the writing to stop there.
        if (limit > 0 && total == limit) break;
    }
    if (written) *written = total;
    if (consumed) *consumed = i;
    return stream;
}

}  // namespace ee
