// VRAM page table and the allocator over it.
#include "vram.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

VramPageTable gVramPages;

namespace {

// A split page with low marker 3 and a free high half is 1 + 3 * 4 = 13.
uint16_t MakeEntry(int kind, int low, int high) {
    return uint16_t((kind & 3) | (low & 0x7F) << 2 | (high & 0x7F) << 9);
}

void SetLow(int page, int marker) {
    uint16_t& e = gVramPages.entries[page];
    e = MakeEntry(PageKind(e), marker, PageHigh(e));
}

void SetHigh(int page, int marker) {
    uint16_t& e = gVramPages.entries[page];
    e = MakeEntry(PageKind(e), PageLow(e), marker);
}

// Walks pages upwards from `from`; a page that does not qualify breaks the
// current run.
template <typename Qualifies>
int Find(int from, int to, int count, uint16_t& hint, Qualifies ok) {
    from = std::max(from, 0);
    to = std::min(to, kVramPages);
    int run = 0, run_start = 0;
    for (int p = from; p < to; ++p) {
        if (!ok(gVramPages.entries[p])) {
            run = 0;
            continue;
        }
        if (run++ == 0) run_start = p;
        if (run >= count) {
            // Only a success moves the hint. If pages 4 to 7 are the first four in a row that
            // qualify, the result is 4 and the hint 8. The hint can reach 512, where the next
            // search from it finds nothing.
            hint = uint16_t(p + 1);
            return run_start;
        }
    }
    return kVramPages;
}

}  // namespace

void ResetPageTable() {
    std::fill(std::begin(gVramPages.entries), std::end(gVramPages.entries), 0);
    gVramPages.highHint = gVramPages.lowHint = gVramPages.wholeHint = 0;
}

void MarkPages(int kind, int first, int count, bool markLow, bool markHigh) {
    for (int i = 0; i < count; ++i) {
        int page = first + i;
        if (page < 0 || page >= kVramPages) continue;
        int marker = kRunInside;
        // A run of 250 pages gets 101 at its page 0 and page 100, then 50 at page 200. One of
        // exactly 200 gets 101 and then 100, since the last chunk states its own length.
        if (i % kRunChunk == 0) marker = count - i > kRunChunk ? kRunGoesOn : count - i;
        uint16_t& e = gVramPages.entries[page];
        // Sets the kind but keeps both markers, so marking one half of a split page leaves the
        // other half's run intact.
        e = MakeEntry(kind, PageLow(e), PageHigh(e));
        if (markLow) SetLow(page, marker);
        if (markHigh) SetHigh(page, marker);
    }
}

// Wholly free pages do not qualify, so VramAlloc can use high halves only on pages that a low-half
// run has already split.
int FindHighHalfPages(int from, int to, int count) {
    return Find(from, to, count, gVramPages.highHint,
                [](uint16_t e) { return PageKind(e) == kPageSplit && PageHigh(e) == 0; });
}

int FindLowHalfPages(int from, int to, int count) {
    return Find(from, to, count, gVramPages.lowHint,
                [](uint16_t e) { return PageKind(e) != kPageWhole && PageLow(e) == 0; });
}

// A whole page in use carries its marker in the low half, so a low marker of 0 is enough to tell
// that it is not taken.
int FindWholePages(int from, int to, int count) {
    return Find(from, to, count, gVramPages.wholeHint,
                [](uint16_t e) { return PageKind(e) != kPageSplit && PageLow(e) == 0; });
}

namespace {

int CeilDiv(int v, int d) { return (v + d - 1) / d; }

const char* PsmName(int psm) {
    switch (psm) {
    case ps2::gs::psm::CT32: return "PSMCT32";
    case ps2::gs::psm::CT24: return "PSMCT24";
    case ps2::gs::psm::CT16: return "PSMCT16";
    case ps2::gs::psm::T8: return "PSMT8";
    case ps2::gs::psm::T8H: return "PSMT8H";
    default: return "Unknown";
    }
}

// A search from the hint and, when that fails, from page 0.
int FindFromHint(int (*find)(int, int, int), int hint, int count) {
    // The second search runs to the end of the table rather than stopping at the hint, so it also
    // finds a run that lies across the hint.
    int page = find(hint, kVramPages, count);
    if (page == kVramPages) page = find(0, kVramPages, count);
    return page;
}

}  // namespace

VramBuffer VramAlloc(int width, int height, int kind) {
    int page = kVramPages;
    // Counted for pages of 64 x 32 texels: 640 x 448 needs 10 * 14 = 140. Cases with another page
    // shape count again.
    int pages = CeilDiv(width, 64) * CeilDiv(height, 32);
    uint8_t psm = kPsmNone;
    switch (kind) {
    case kVram8Bit:
        page = FindFromHint(FindHighHalfPages, gVramPages.highHint, pages);
        if (page != kVramPages) {
            MarkPages(kPageSplit, page, pages, false, true);
            psm = ps2::gs::psm::T8H;
            break;
        }
        // No room in high halves: plain 8-bit texels in whole pages.
        pages = CeilDiv(width, 128) * CeilDiv(height, 64);
        page = FindFromHint(FindWholePages, gVramPages.highHint, pages);
        if (page != kVramPages) MarkPages(kPageWhole, page, pages, true, false);
        psm = ps2::gs::psm::T8;
        break;
    case kVram16Bit:
        // Pages of 16-bit texels are twice as high, so 640 x 448 takes 10 * 7 = 70.
        pages = CeilDiv(width, 64) * CeilDiv(height, 64);
        page = FindFromHint(FindWholePages, gVramPages.wholeHint, pages);
        if (page != kVramPages) MarkPages(kPageWhole, page, pages, true, false);
        psm = ps2::gs::psm::CT16;
        break;
    case kVram24Bit:
        page = FindFromHint(FindLowHalfPages, gVramPages.lowHint, pages);
        if (page != kVramPages) MarkPages(kPageSplit, page, pages, true, false);
        psm = ps2::gs::psm::CT24;
        break;
    case kVram32Bit:
        page = FindFromHint(FindWholePages, gVramPages.wholeHint, pages);
        if (page != kVramPages) MarkPages(kPageWhole, page, pages, true, false);
        psm = ps2::gs::psm::CT32;
        break;
    default: break;
    }
    // A failed search leaves page at 512, and 512 * 32 = 16384 is kVramFailed. psm may still name
    // a format then, so only tbp tells success.
    VramBuffer r{uint16_t(page * kBlocksPerPage), psm, 0};
    printf("Alloc: size %3dx%3d %8s TBP %6d (page %4d) blocks %3d\n", width, height, PsmName(psm), r.tbp,
           page, pages);
    return r;
}

int VramFree(uint32_t tbp, int psm) {
    // Only a page's first block can start a run; the failure value and
    // anything past it name no page at all.
    if (tbp % kBlocksPerPage != 0 || tbp >= kVramFailed) return kVramNotRunStart;
    const int first = int(tbp / kBlocksPerPage);

    const bool low_half = psm == ps2::gs::psm::CT24, high_half = psm == ps2::gs::psm::T8H;
    uint16_t& hint = low_half ? gVramPages.lowHint : high_half ? gVramPages.highHint : gVramPages.wholeHint;
    // The hint may drop before the run is checked, because it only sets where a search begins and
    // each page is still tested there.
    if (first < hint) hint = uint16_t(first);

    const int want_kind = low_half || high_half ? kPageSplit : kPageWhole;
    // Whole-page runs keep their marker in the low half, as VramAlloc writes it.
    auto marker = [&](int page) {
        uint16_t e = gVramPages.entries[page];
        return high_half ? PageHigh(e) : PageLow(e);
    };

    // Check the whole run before anything is cleared.
    int code = marker(first);
    // A run head holds 1 to 101: 0 is an unused half, and 127 a page inside a run.
    if (code == 0 || code > kRunGoesOn) return kVramNotRunStart;
    int end = first;  // the page after the run
    for (int chunk = first;;) {
        // A run of 250 is walked as 100, 100 and 50 pages: each 101 promises another chunk head
        // straight after its 100 pages.
        int len = code == kRunGoesOn ? kRunChunk : code;
        for (int i = 0; i < len; ++i) {
            int page = chunk + i;
            if (page >= kVramPages) return kVramBrokenRun;
            if (PageKind(gVramPages.entries[page]) != want_kind) return kVramWrongKind;
            if (i > 0 && marker(page) != kRunInside) return kVramBrokenRun;
        }
        end = chunk + len;
        if (code != kRunGoesOn) break;
        chunk = end;
        if (chunk >= kVramPages) return kVramBrokenRun;
        code = marker(chunk);
        if (code == 0 || code > kRunGoesOn) return kVramBrokenRun;
    }

    for (int page = first; page < end; ++page) {
        uint16_t& e = gVramPages.entries[page];
        if (want_kind == kPageWhole) {
            e = 0;
            continue;
        }
        // Only the freed half is cleared, and the page turns free once both are empty. Freeing a
        // CT24 run beneath a live T8H one leaves the page split, so the high half's run survives.
        int low = low_half ? 0 : PageLow(e), high = high_half ? 0 : PageHigh(e);
        e = MakeEntry(low == 0 && high == 0 ? kPageFree : kPageSplit, low, high);
    }
    return kVramFreeOk;
}

namespace {

void DumpHeader() {
    printf(
        "       0     1     2     3     4     5     6     7     "
        "8     9     a     b     c     d     e     f");
}

void DumpEntry(int page) {
    uint16_t e = gVramPages.entries[page];
    char letter = PageKind(e) == kPageWhole ? 'W' : PageKind(e) == kPageSplit ? 'S' : 'N';
    // Markers print in hexadecimal: 101 shows as 65 and 127 as 7f, so a whole-page run of over 100
    // pages starts with W6500.
    printf(" %c%.2x%.2x", letter, PageLow(e), PageHigh(e));
}

}  // namespace

void VramDump(int count) {
    count = std::clamp(count, 0, kVramPages);
    printf("VRAM Table dump:\n");
    DumpHeader();
    for (int page = 0; page < count; ++page) {
        if (page % 16 == 0) printf("\n%4x: ", page);
        DumpEntry(page);
    }
    printf("\n");
}

void VramDumpUsed() {
    printf("VRAM Used-only Table dump:\n");
    DumpHeader();
    for (int row = 0; row < kVramPages; row += 16) {
        bool used = false;
        for (int i = 0; i < 16; ++i) used |= PageKind(gVramPages.entries[row + i]) != kPageFree;
        if (!used) continue;
        printf("\n%4x: ", row);
        for (int i = 0; i < 16; ++i) DumpEntry(row + i);
    }
    printf("\n");
}

void VramUsage() {
    int high = 0, low = 0;
    for (uint16_t e : gVramPages.entries) {
        bool whole = PageKind(e) == kPageWhole;
        // A whole page counts in both halves: 128 whole pages and 128 with only the low half used
        // give 25% high and 50% low.
        high += whole || PageHigh(e) != 0;
        low += whole || PageLow(e) != 0;
    }
    printf("Vram use high8: %2.2f%%  low24: %2.2f%%\n", 100.0 * high / kVramPages, 100.0 * low / kVramPages);
}
