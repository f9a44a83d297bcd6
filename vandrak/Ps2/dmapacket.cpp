#include "Ps2/dmapacket.h"

#include "debugprint.h"
#include "ps2/addr.h"

void TPacketBuffer::Init(u8* base, u32 size, const char* name) {
    mBase = mBase2 = base;
    mEnd = base + size;
    mName = name;
    mLogged = false;
    Reset();
}

void TPacketBuffer::Reset() {
    mWrite = mBase;
    mOpenTag = nullptr;
    mFull = false;
}

bool TPacketBuffer::Room(u32 bytes) {
    if (mFull) return false;
    if (u32(mEnd - mWrite) >= bytes + kReserve) return true;
    mFull = true;
    if (!mLogged) {
        printfRedirector("%s: packet buffer full; the rest of the frame is left out\n", mName);
        mLogged = true;
    }
    // Drop what the open tag holds so far: the chain stays whole.
    if (mOpenTag) {
        mWrite = reinterpret_cast<u8*>(mOpenTag);
        mOpenTag = nullptr;
    }
    return false;
}

void TPacketBuffer::OpenCnt(u32 vif0) {
    if (!Room(16)) return;
    std::memset(mWrite, 0, 16);
    mOpenTag = reinterpret_cast<u32*>(mWrite);
    mOpenTag[0] = dmatag::kCnt;
    mOpenTag[2] = vif0;
    mWrite += 12;
}

void TPacketBuffer::Close() {
    if (!mOpenTag) return;
    // A tag that holds only its VIF words (or ends inside a quadword) is
    // filled out with VIF NOPs.
    u8* tag = reinterpret_cast<u8*>(mOpenTag);
    if (mWrite < tag + 16) mWrite = tag + 16;
    while ((mWrite - tag) % 16) {
        std::memset(mWrite, 0, 4);
        mWrite += 4;
    }
    const u32 qwc = u32(mWrite - reinterpret_cast<u8*>(mOpenTag) - 16) / 16;
    mOpenTag[0] = (mOpenTag[0] & 0xFFFF0000u) | (qwc & 0xFFFF);
    mOpenTag = nullptr;
}

void TPacketBuffer::Tag(u32 id, u32 qwc, u32 addr, u32 vif0, u32 vif1) {
    const bool end = id == dmatag::kEnd;
    if (end ? mFull || u32(mEnd - mWrite) < 16 : !Room(16)) {
        if (!end) return;
        // The END tag always fits: the reserve is kept for it.
        if (u32(mEnd - mWrite) < 16) return;
    }
    const u32 words[4] = {id | (qwc & 0xFFFF), addr, vif0, vif1};
    std::memcpy(mWrite, words, 16);
    mWrite += 16;
}

void TPacketBuffer::AdHeader(u32 n) {
    Put32(vifcode::Direct(n + 1));
    PutQ(kAdGifTag | n, ps2::gs::kGifAd);
}

void TPacketBuffer::AdBlock(const u64* pairs, u32 n) {
    OpenCnt();
    AdHeader(n);
    for (u32 i = 0; i < n; ++i) Ad(pairs[2 * i], pairs[2 * i + 1]);
    Close();
}
