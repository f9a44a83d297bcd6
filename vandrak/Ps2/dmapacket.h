// A DMA packet buffer and the tag conventions every drawer of vandrak uses.
//
// A drawer opens a CNT tag whose first VIF word is FLUSHA, writes A+D blocks
// (VIF DIRECT, the A+D GIF tag with NLOOP n, n {data, register} quadwords)
// or other GIF and VIF data, and closes the tag by patching its quadword
// count. Uploads go by REF tags, prebuilt chains by CALL and RET; a frame
// ends with an END tag.
//
// A buffer never writes past its end: the first write that would reach into
// the last kReserve bytes (kept for the frame's END tag) drops the open tag's
// contents, logs once, and every further write is dropped until Reset. The
// chain stays well formed, the frame just loses its last drawers.
#pragma once
#include <cstring>

#include "ps2/gs_regs.h"
#include "types.h"

namespace dmatag {
constexpr u32 kCnt = 0x10000000, kRef = 0x30000000, kCall = 0x50000000, kRet = 0x60000000, kEnd = 0x70000000;
}
namespace vifcode {
constexpr u32 kNop = 0x00000000, kFlushe = 0x10000000, kFlusha = 0x13000000;
constexpr u32 Direct(u32 qwc) { return 0x50000000 | (qwc & 0xFFFF); }
}  // namespace vifcode

struct TPacketBuffer {
    static constexpr u32 kReserve = 64;

    u8* mWrite = nullptr;
    u8* mBase = nullptr;
    u32* mOpenTag = nullptr;  // null: none
    u8* mBase2 = nullptr;
    const char* mName = "";
    u8* mEnd = nullptr;
    bool mFull = false;    // writes are being dropped
    bool mLogged = false;  // the overflow was logged (once per buffer)

    void Init(u8* base, u32 size, const char* name);
    // Write pointer := base, no open tag, writes accepted again.
    void Reset();

    // Room for `bytes` more below the reserve; on no room the buffer turns
    // full (see above) and answers false.
    bool Room(u32 bytes);
    void Put32(u32 v) {
        if (Room(4)) {
            std::memcpy(mWrite, &v, 4);
            mWrite += 4;
        }
    }
    void Put64(u64 v) {
        if (Room(8)) {
            std::memcpy(mWrite, &v, 8);
            mWrite += 8;
        }
    }
    void PutQ(u64 lo, u64 hi) {
        if (Room(16)) {
            std::memcpy(mWrite, &lo, 8);
            std::memcpy(mWrite + 8, &hi, 8);
            mWrite += 16;
        }
    }
    void PutBytes(const void* p, u32 n) {
        if (Room(n)) {
            std::memcpy(mWrite, p, n);
            mWrite += n;
        }
    }

    // Opens a CNT tag; its first VIF word is `vif0` (FLUSHA unless told).
    // The caller writes the second VIF word next.
    void OpenCnt(u32 vif0 = vifcode::kFlusha);
    // QWC of the open tag := the quadwords written after it.
    void Close();
    // A tag of its own kind (REF, CALL, END …) with two VIF words, outside
    // any open tag. END is written into the reserve when need be.
    void Tag(u32 id, u32 qwc, u32 addr, u32 vif0 = 0, u32 vif1 = 0);
    // VIF DIRECT and the A+D GIF tag of `n` registers; the n {data, reg}
    // pairs follow.
    void AdHeader(u32 n);
    void Ad(u64 data, u64 reg) { PutQ(data, reg); }
    // A whole tag holding one A+D block.
    void AdBlock(const u64* pairs, u32 n);

    u32 Used() const { return u32(mWrite - mBase); }
};

// The A+D GIF tag template: NLOOP 0, EOP 1, PACKED, NREG 1, A+D.
constexpr u64 kAdGifTag = ps2::gs::GifTag(0, true, ps2::gs::kGifPacked, 1);
