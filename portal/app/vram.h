// The GS's 4 MB of local memory as 512 pages of 8 KB (page n starts at GS
// block address n x 32), with a table of who uses each page.
//
// A page is free, whole (one user), or split: the low 24 bits of every
// 32-bit word (the colour of 24-bit data) and the high 8 bits (8-bit
// textures stored as PSMT8H) have separate users. Each half of an entry
// holds a run marker: the first page of a run holds the run's length (or
// 101 when the run goes on past 100 pages: runs are written as chunks of
// 100), every other page of the run 127, and 0 means that half is free.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ps2/gs_regs.h"

constexpr int kVramPages = 512;
constexpr int kBlocksPerPage = 32;

// Page kinds (bits 0-1 of an entry).
constexpr int kPageFree = 0;
constexpr int kPageSplit = 1;
constexpr int kPageWhole = 2;

// Entry: bits 0-1 kind, 2-8 low-half run marker, 9-15 high-half run marker.
constexpr int PageKind(uint16_t e) { return e & 3; }
constexpr int PageLow(uint16_t e) { return (e >> 2) & 0x7F; }
constexpr int PageHigh(uint16_t e) { return (e >> 9) & 0x7F; }

// Run markers.
constexpr int kRunChunk = 100;   // pages per chunk of a long run
constexpr int kRunGoesOn = 101;  // first page of a chunk that is not the last
constexpr int kRunInside = 127;  // every page of a run but its first

struct VramPageTable {
    uint16_t entries[kVramPages];
    // Where the next search of each kind starts (the allocator's use).
    uint16_t highHint, lowHint, wholeHint;
};
extern VramPageTable gVramPages;

// All pages free, all hints 0.
void ResetPageTable();
// Writes a run of `count` pages from `first` into the low and/or high
// markers and sets the kind of every page of the run.
void MarkPages(int kind, int first, int count, bool markLow, bool markHigh);
// First page of `count` consecutive pages in [from, to) that qualify, or
// kVramPages. On success the search's hint becomes the page after the run.
//   high half: split pages whose high half is free;
//   low half:  pages that are not whole, with a free low half;
//   whole:     pages that are not split, with a free low half.
int FindHighHalfPages(int from, int to, int count);
int FindLowHalfPages(int from, int to, int count);
int FindWholePages(int from, int to, int count);

// ---- the allocator

// The allocator hands out GS pixel storage modes (ps2::gs::psm::CT32, CT24,
// CT16, T8, T8H), or this for an allocation kind it does not know.
constexpr uint8_t kPsmNone = 0xFF;

// Allocation kinds.
constexpr int kVram8Bit = 1;   // PSMT8H in high halves, else PSMT8 in whole pages
constexpr int kVram16Bit = 2;  // PSMCT16
constexpr int kVram24Bit = 3;  // PSMCT24 in low halves
constexpr int kVram32Bit = 4;  // PSMCT32

// A 32-bit value: GS block address and pixel storage mode.
struct VramBuffer {
    uint16_t tbp;  // GS block address (page x 32); kVramFailed when nothing fitted
    uint8_t psm;
    uint8_t unused;
};
static_assert(sizeof(VramBuffer) == 4);
static_assert(offsetof(VramBuffer, tbp) == 0);
static_assert(offsetof(VramBuffer, psm) == 2);

constexpr uint16_t kVramFailed = kVramPages * kBlocksPerPage;  // 16384

VramBuffer VramAlloc(int width, int height, int kind);

// Results of VramFree.
constexpr int kVramFreeOk = 0;
constexpr int kVramNotRunStart = 1;  // the page is not the first page of a run
constexpr int kVramWrongKind = 2;    // a page of the run has the wrong kind
constexpr int kVramBrokenRun = 3;    // the run's markers do not hold together
// Frees the run at `tbp`: psm PSMCT24 a low-half run, PSMT8H a high-half
// run, any other a whole-page run. The table changes only when the result
// is 0; the search hint of that kind is lowered to the page in any case.
int VramFree(uint32_t tbp, int psm);

// Development dumps on the debug output.
void VramDump(int count = kVramPages);  // the first `count` entries
void VramDumpUsed();                    // rows of 16 entries with a used page
void VramUsage();                       // share of pages used, per half
