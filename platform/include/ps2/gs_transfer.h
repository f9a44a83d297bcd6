// GS image transfers, as the BITBLTBUF, TRXPOS, TRXREG and TRXDIR registers
// drive them: host to local memory (IMAGE data from the GIF), local memory
// to host (the GS FIFO read through BUSDIR), local to local (a rectangle
// copy, done as soon as TRXDIR is written).
#pragma once
#include <cstddef>
#include <cstdint>

#include "ps2/gs_mem.h"
#include "ps2/gs_regs.h"

namespace ps2::gs {

// Register addresses of the transfer registers (A+D / REGLIST numbering).
inline constexpr uint8_t kRegBitBltBuf = reg::BITBLTBUF;
inline constexpr uint8_t kRegTrxPos = reg::TRXPOS;
inline constexpr uint8_t kRegTrxReg = reg::TRXREG;
inline constexpr uint8_t kRegTrxDir = reg::TRXDIR;
inline constexpr uint8_t kRegHwReg = reg::HWREG;

// BITBLTBUF: source and destination buffers. SBP/DBP in blocks of 64 words,
// SBW/DBW in 64-pixel units, PSM codes as in Psm.
struct BitBltBuf {
    uint32_t sbp = 0;   // bits 0-13
    uint32_t sbw = 0;   // bits 16-21
    uint32_t spsm = 0;  // bits 24-29
    uint32_t dbp = 0;   // bits 32-45
    uint32_t dbw = 0;   // bits 48-53
    uint32_t dpsm = 0;  // bits 56-61

    static constexpr BitBltBuf Decode(uint64_t v) {
        using namespace bitbltbuf;
        return {uint32_t(SBP.Get(v)), uint32_t(SBW.Get(v)), uint32_t(SPSM.Get(v)),
                uint32_t(DBP.Get(v)), uint32_t(DBW.Get(v)), uint32_t(DPSM.Get(v))};
    }
    constexpr uint64_t Encode() const { return BitBltBufReg(sbp, sbw, spsm, dbp, dbw, dpsm); }
};

// TRXPOS: upper-left corners of source and destination rectangles, and the
// order of a local-to-local copy: DIR 0 from the upper left, 1 from the
// lower left, 2 from the upper right, 3 from the lower right.
struct TrxPos {
    uint32_t ssax = 0;  // bits 0-10
    uint32_t ssay = 0;  // bits 16-26
    uint32_t dsax = 0;  // bits 32-42
    uint32_t dsay = 0;  // bits 48-58
    uint32_t dir = 0;   // bits 59-60

    static constexpr TrxPos Decode(uint64_t v) {
        using namespace trxpos;
        return {uint32_t(SSAX.Get(v)), uint32_t(SSAY.Get(v)), uint32_t(DSAX.Get(v)), uint32_t(DSAY.Get(v)),
                uint32_t(DIR.Get(v))};
    }
    constexpr uint64_t Encode() const { return TrxPosReg(ssax, ssay, dsax, dsay, dir); }
};

// TRXREG: rectangle size in pixels.
struct TrxReg {
    uint32_t rrw = 0;  // bits 0-11
    uint32_t rrh = 0;  // bits 32-43

    static constexpr TrxReg Decode(uint64_t v) {
        return {uint32_t(trxreg::RRW.Get(v)), uint32_t(trxreg::RRH.Get(v))};
    }
    constexpr uint64_t Encode() const { return TrxRegReg(rrw, rrh); }
};

// TRXDIR (bits 0-1).
enum class TrxDir : uint8_t { HostToLocal = 0, LocalToHost = 1, LocalToLocal = 2, Off = 3 };

// The transfer side of the GS. Register writes latch the values; writing
// TRXDIR starts the transfer they describe.
class TransferUnit {
public:
    explicit TransferUnit(LocalMemory& mem) : mem_(mem) {}

    void WriteBitBltBuf(uint64_t v) { bitbltbuf_ = BitBltBuf::Decode(v); }
    void WriteTrxPos(uint64_t v) { trxpos_ = TrxPos::Decode(v); }
    void WriteTrxReg(uint64_t v) { trxreg_ = TrxReg::Decode(v); }
    void WriteTrxDir(uint64_t v);

    const BitBltBuf& bitbltbuf() const { return bitbltbuf_; }
    const TrxPos& trxpos() const { return trxpos_; }
    const TrxReg& trxreg() const { return trxreg_; }

    // The transfer in progress: HostToLocal or LocalToHost until its last
    // pixel has moved, Off otherwise (a local copy completes at once).
    TrxDir Active() const { return active_; }
    // Pixels of the rectangle not yet moved.
    uint64_t PixelsLeft() const { return left_; }

    // Host to local: image data, pixels packed in the destination format
    // (32, 24, 16, 8 or 4 bits each, 4-bit pixels low nibble first), in
    // 64-bit units as they arrive (a GIF quadword is two units, low half
    // first); any number of calls, a pixel may be cut between two. Returns the number of
    // units taken: all of them while the transfer runs, fewer when it
    // completes inside this data (the rest is not for the transfer).
    size_t WriteImage(const uint64_t* data, size_t count);
    // A write of HWREG: one unit of image data.
    void WriteHwReg(uint64_t v) { WriteImage(&v, 1); }
    // Host to local: `fn(ctx)` is called once before the next WriteImage or
    // WriteHwReg changes its first pixel, and not at all when it changes
    // none (the same picture sent again); it holds for that one call.
    void BeforeFirstChange(void (*fn)(void*), void* ctx) { before_change_ = fn, before_ctx_ = ctx; }
    // Local to host: fills up to count units with the rectangle's pixels
    // packed in the source format; the last unit is padded with zeros.
    // Returns the units written (0 when no transfer runs).
    size_t ReadImage(uint64_t* out, size_t count);

private:
    void CopyLocal();
    void Advance(uint32_t n);

    LocalMemory& mem_;
    BitBltBuf bitbltbuf_;
    TrxPos trxpos_;
    TrxReg trxreg_;
    TrxDir active_ = TrxDir::Off;
    Psm psm_ = Psm::CT32;  // format of the running transfer
    uint32_t bp_ = 0, bw_ = 0, sx_ = 0, sy_ = 0, w_ = 0;
    uint32_t cx_ = 0, cy_ = 0;  // cursor inside the rectangle
    uint64_t left_ = 0;
    uint8_t pend_[4] = {};  // bytes of a pixel cut by the end of a call
    uint32_t npend_ = 0;
    bool high_nibble_ = false;                // 4-bit: next pixel in the high half of the byte
    void (*before_change_)(void*) = nullptr;  // BeforeFirstChange, for the next call
    void* before_ctx_ = nullptr;
};

static_assert(BitBltBuf::Decode(0x3A2B'1234'1C05'2ABCull).Encode() == 0x3A2B'1234'1C05'2ABCull);
static_assert(TrxPos::Decode(0x1FFF'07FF'07FF'07FFull).Encode() == 0x1FFF'07FF'07FF'07FFull);
static_assert(TrxReg::Decode(0x0000'0FFF'0000'0FFFull).Encode() == 0x0000'0FFF'0000'0FFFull);

}  // namespace ps2::gs
