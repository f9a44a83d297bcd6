// Test helpers for the GS: building GIF packets, feeding them to a GS, and
// comparing what it drew.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ps2/gif.h"
#include "ps2/gs.h"

namespace ps2::gs::testing {

// Register values: the packers of ps2/gs_regs.h (the formats, Psm, go
// straight into them).
using gs::Alpha;
using gs::Frame;
using gs::Prim;  // attr: IIP 1, TME 2, FGE 4, ABE 8, AA1 16, FST 32, CTXT 64, FIX 128
using gs::Rgbaq;
using gs::Scissor;
using gs::St;
using gs::Tex0;
using gs::Uv;  // 1/16 texel
using gs::XyOffset;
using gs::Xyz;  // XYZ2/XYZ3, 1/16 pixel
using gs::Xyzf;
using gs::Zbuf;
uint64_t TestReg(bool ate, uint32_t atst, uint32_t aref, uint32_t afail, bool date, bool datm, bool zte,
                 uint32_t ztst);

// A GIF packet under construction, in 64-bit units (two a quadword).
struct Packet {
    std::vector<uint64_t> data;
    // A PACKED tag of `nloop` loops over A+D, followed by the writes given.
    Packet& Ad(const std::vector<std::pair<uint8_t, uint64_t>>& writes);
    // IMAGE tags with these units (padded to whole quadwords; as many tags
    // as an image too long for one needs).
    Packet& Image(const std::vector<uint64_t>& units);
};

// A small GIF front end: PACKED (every register descriptor, A+D, NOP),
// REGLIST and IMAGE tags, to the port, until the data ends. Returns false
// on a tag that runs past the data.
bool Feed(gif::GsPort& port, const std::vector<uint64_t>& data);

// Uploads pixels (packed as the format's transfer takes them) into a
// rectangle of a buffer through BITBLTBUF/TRXPOS/TRXREG/TRXDIR and IMAGE.
void Upload(gif::GsPort& port, uint32_t bp_blocks, uint32_t bw, Psm psm, uint32_t x, uint32_t y, uint32_t w,
            uint32_t h, const std::vector<uint32_t>& pixels);

// Reads a rectangle of a buffer back through a local-to-host transfer
// (BITBLTBUF/TRXPOS/TRXREG/TRXDIR, then the port's image data): its
// 64-bit units as the format's transfer packs them.
std::vector<uint64_t> Download(gif::GsPort& port, uint32_t bp_blocks, uint32_t bw, Psm psm, uint32_t x,
                               uint32_t y, uint32_t w, uint32_t h);

// A buffer's rectangle as a picture (32/24/16-bit formats; alpha dropped).
Picture Snapshot(const LocalMemory& m, uint32_t bp_blocks, uint32_t bw, Psm psm, uint32_t w, uint32_t h);

// Compares a rectangle of a buffer with expected(x, y) (the stored pixel
// value) within `tol` per 8-bit channel; on a mismatch writes the buffer
// as `<name>.png` into the current folder and returns a description of
// the first bad pixels.
std::string CompareRegion(const LocalMemory& m, uint32_t bp_blocks, uint32_t bw, Psm psm, uint32_t x0,
                          uint32_t y0, uint32_t w, uint32_t h,
                          const std::function<uint32_t(uint32_t x, uint32_t y)>& expected, int tol,
                          const std::string& name);

// Draws with the rasterizer's specialised spans (true, the default) or with
// its general pixel path alone (false), to compare the two bit for bit.
void UseFastSpans(bool on);

// Copies a large primitive drawn again over the same contents with the same
// inputs from its kept pages (true, the default) or draws it again (false),
// to compare the two.
void ReuseRepeatedDraws(bool on);
// How many repeated primitives have been copied so far (process-wide).
uint64_t RepeatedDrawsCopied();
// How many drawn primitives have had their pages kept for repeats so far.
uint64_t RepeatedDrawsKept();
// How many primitives the repeats are looked for among (the least recently
// met goes first).
int RepeatedDrawsHeld();
// Keeps decoded copies of textures whose texels change (true, the
// default), so that a picture loaded again where it was finds its copy,
// or drops them (false), to compare the two.
void KeepDecodedCopies(bool on);
// How many decoded copies have been taken back so far (process-wide).
uint64_t DecodedCopiesTakenBack();
// Primitives queued for the drawing threads (Gs::SetDrawThreads) so far.
uint64_t PrimitivesQueued();
// Times the drawing threads' queue has been drawn while it held primitives
// (what waits for it: a read of memory it draws, a transfer over pages it
// reads, the read-out) so far.
uint64_t QueueDrains();
// Drawing threads made from now on hold back every worker until the queue
// is drawn (a flush): the submitting thread's bands then run ahead of the
// workers' by whole streams, so that a read missing its flush finds their
// rows not drawn yet.
void HoldDrawThreadsUntilSync(bool on);
// The rasterizer's eight-pixel spans: on where the processor has AVX2 (the
// default), or off (the one-pixel spans). UseFastSpans(false) turns them
// off too.
enum class VectorSpans { kBest, kOff };
void UseVectorSpans(VectorSpans v);
// Spans too short to make up for the eight-pixel spans' set-up go to the
// one-pixel spans (false, the default) or to the eight-pixel ones too
// (true), to test them on every length.
void VectorSpansForShortRuns(bool on);
// Pixels the eight-pixel spans have been given, over all GSs.
uint64_t VectorPixelsDrawn();
// Of those, the pixels given to the lean eight-pixel spans, compiled for
// the states drawn most (no fog, alpha test, dither, PABE or frame mask; no
// blend or (Cs - Cd) * As + Cd).
uint64_t LeanSpanPixelsDrawn();
// A triangle's rows too short for the eight-pixel spans go, up to eight at
// once, to the span drawing them across the lanes where there is one for
// the state (true, the default), or each to the one-pixel span (false); and
// the pixels that span has been given, over all GSs.
void UseRowsSpans(bool on);
uint64_t RowsSpanPixelsDrawn();
// Pixels of rows of one colour and one depth (a flat triangle's, a
// sprite's) that the lean untextured eight-pixel spans into 32- and 24-bit
// frames drew with their colour and depth worked out once for the row;
// exact where one thread draws.
uint64_t FlatRowPixelsDrawn();
// Pixels of sprites' column pairs read back from a 16-bit buffer into a
// 16-bit frame that the eight-pixel spans copied straight from the texels'
// words into the frame's (each pixel its texel's 16-bit value as it is);
// exact where one thread draws.
uint64_t HalfCopyPixelsDrawn();
// Of those, the pixels of textured rows whose texels the rows span sampled
// in its lanes (a decoded level with ST/Q) instead of taking each row's
// from the texture span.
uint64_t RowsSpanLaneTexelPixels();
// Whether, for every texture format, the texture spans' address tables
// (a column part plus a row part, plus the place in the block) give each
// texel's address: buffer widths even and odd, addresses wrapping.
bool TexTablesSplitAddresses();

// Writes host-to-local transfers of the formats of word pairs (CT32, CT24,
// Z32, Z24) a whole block row at a time with SSE4.1 where the processor has
// it (true, the default) or a pixel pair at a time (false), to compare the
// two bit for bit.
void UseFastTransfers(bool on);
// Of those, two rows of a column pair sent together are compared and
// stored with AVX2 where the processor has it (kBest, the default) or with
// SSE4.1 (kSse41), to test both.
enum class TransferVectors { kBest, kSse41 };
void UseTransferVectors(TransferVectors v);

// Reads the picture out at every V-blank (false) or skips a read-out whose
// registers and shown pages are as they were (true, the default), to
// compare the two.
void SkipUnchangedReadOuts(bool on);
// Reads the picture out on its fast paths (true, the default: whole block
// rows and vector blends where the processor has them) or one pixel at a
// time (false), to compare the two bit for bit.
void UseFastReadOut(bool on);

}  // namespace ps2::gs::testing
