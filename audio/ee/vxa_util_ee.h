// The EE audio library's utility routines: positions in pointer lists, a
// free-list purge, a heap report, byte swapping, gain in millibels, an
// approximate vector length, and engine-stream chunks with the library's
// version stamp.
#pragma once
#include <cstdint>

#include "vxa_memory.h"

struct VxStream;

namespace ee {

// ---- pointer lists; positions count from the node added first
VxaLList* VxaLListRemoveData(VxaLList* list, void* data);
void VxaLListRemoveAt(VxaLList* list, int position);
int VxaLListFindData(VxaLList* list, void* data);
void* VxaLListGetData(VxaLList* list, int position);
VxaLListNode* VxaLListGetNode(VxaLList* list, int position);
int VxaLListGetCount(VxaLList* list);
VxaLListNode* VxaLListGetNewest(VxaLList* list);
// Nodes of any list of this link shape, newest first, for which `match`
// returns nonzero (all nodes without one).
int VxaListCountMatching(VxaLListNode* head, int (*match)(VxaLListNode* node, void* data), void* data);

// ---- free lists and heaps
// Frees the blocks with no entry in use (keeping the last block there is);
// returns the blocks freed times the entry size.
uint32_t VxaFreeListPurge(VxaFreeList* list);
struct VxaHeapInfo {
    uint32_t total;
    uint32_t overhead;
    uint32_t used;
    uint32_t free;
};
uint32_t VxaHeapGetInfo(const VxaHeap* heap, VxaHeapInfo* info);

// ---- byte order and numbers
void VxaReverseBytes(void* buffer, uint32_t length);
void VxaEndianSwap(void* buffer, uint32_t bytes, uint32_t wordSize);
int VxaGainToMillibels(float gain);
void VxaApproxLength(float* result, const float vector[3]);
// The square root of a positive `s` to 7 bits of mantissa (0 for 0).
float _vxaApproxSqrt(float s);

// ---- engine-stream chunks
constexpr uint32_t kVxaChunkStamp = 0x1400FFFF;  // version 0x35000, build 0xFFFF
constexpr uint32_t kVxaChunkOldest = 0x31000;
constexpr uint32_t kVxaChunkNewest = 0x35000;

struct VxaChunkHeader {
    uint32_t type;
    uint32_t length;
    uint32_t version;
    uint32_t build;
    uint32_t reserved;
};
enum : uint32_t { kVxaChunkEntryHeader = 1, kVxaChunkEntryData = 2 };
struct VxaChunkEntry {
    uint32_t kind;
    uint32_t length;
    uint32_t chunkType;
    const void* data;
};
// Called after each entry; returns the bytes it wrote itself, or -1 to fail.
using VxaChunkListCallback = int32_t (*)(VxStream* stream, const VxaChunkEntry* entry, uint32_t index,
                                         void* data);

void VxaChunkStampDecode(uint32_t stamp, uint32_t* version, uint32_t* build);
VxStream* VxaChunkHeaderRead(VxStream* stream, VxaChunkHeader* header);
VxStream* VxaChunkHeaderWrite(VxStream* stream, uint32_t type, uint32_t length);
// Skips chunks of other types up to the payload of the first of `type`; 0 at
// the end of the stream or for a version outside 0x31000..0x35000.
int VxaChunkFind(VxStream* stream, uint32_t type, uint32_t* length, uint32_t* version);
// Writes the headers and data of `entries`; a header of nonzero length
// followed at once by another header nests the entries that follow within
// that length.
VxStream* VxaChunkListWrite(VxStream* stream, const VxaChunkEntry* entries, uint32_t count, uint32_t limit,
                            uint32_t* written, uint32_t* consumed, VxaChunkListCallback callback, void* data);

}  // namespace ee
