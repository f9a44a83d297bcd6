/*
 * Registers blocks of VU microcode and uploads them by DMA on request. AssignIdForMicroCode builds
 * a block's DMA chain once and returns its table index; SetMicroCode sends that chain and records
 * the id in mCurrent, which lets a repeated request return at once. CreateVUCodeManagers has to
 * run before either global is used.
 */
#include "Ps2/vucodemgr.h"

#include <cstdlib>

#include "ps2/addr.h"
#include "ps2/dma_lib.h"
#include "ps2/dmac.h"
#include "ps2/kernel.h"

VUCodeMgr* gVU0CodeMgr = nullptr;
VUCodeMgr* gVU1CodeMgr = nullptr;

VUCode::VUCode(unsigned int* start, unsigned int* end)
    : mStart(start), mEnd(end), mPacket(new TPacketBuffer) {
    u8* buffer = static_cast<u8*>(std::aligned_alloc(16, kPacketBytes));
    mPacket->Init(buffer, kPacketBytes, "VUCode Mgr");
    // The tag counts 16-byte quadwords and the division rounds down, so the block must be a
    // multiple of 16 bytes long: 40 bytes would give 2.
    const u32 qwc = u32(reinterpret_cast<u8*>(end) - reinterpret_cast<u8*>(start)) / 16;
    mPacket->Tag(dmatag::kRef, qwc, ToAddr(start), vifcode::kFlushe, vifcode::kNop);
    mPacket->Tag(dmatag::kEnd, 0, 0);
    // Writes the data cache back to main memory, where the DMA controller reads the tags.
    FlushCache(0);
}

VUCode::~VUCode() {
    std::free(mPacket->mBase);
    delete mPacket;
}

VUCodeMgr::VUCodeMgr(int capacity, int channel)
    : mCapacity(capacity), mChannel(channel), mTable(new VUCode*[size_t(capacity)]()) {}

VUCodeMgr::~VUCodeMgr() {
    for (int i = 0; i < mCount; ++i) delete mTable[i];
    delete[] mTable;
}

int VUCodeMgr::AssignIdForMicroCode(unsigned int* start, unsigned int* end) {
    if (mCount >= mCapacity) return -1;
    mTable[mCount] = new VUCode(start, end);
    return mCount++;
}

void VUCodeMgr::SetMicroCode(int id) {
    if (id < 0 || id == mCurrent || id >= mCount) return;
    sceDmaChan* chan = sceDmaGetChan(mChannel);
    // TTE sends the tag's upper half too, which carries the FLUSHE code.
    chan->chcr |= D_CHCR_TTE;
    sceDmaSend(chan, mTable[id]->mPacket->mBase);
    mCurrent = id;
    sceDmaSync(chan, 0, 0);
}

void CreateVUCodeManagers() {
    delete gVU0CodeMgr;
    delete gVU1CodeMgr;
    gVU0CodeMgr = new VUCodeMgr(VUCodeMgr::kCapacity, 0);
    gVU1CodeMgr = new VUCodeMgr(VUCodeMgr::kCapacity, 1);
}
