// The VU code managers: microcode blocks registered once and uploaded to
// their VU's micro memory on demand, never when already resident.
#pragma once
#include "Ps2/dmapacket.h"
#include "skin.h"
#include "types.h"

// One registered block: a VIF stream (NOP, MPG chunks) in the program image
// and its upload packet, a REF of the block (VIF FLUSHE first) and an END.
class VUCode {
public:
    static constexpr u32 kPacketBytes = 128;

    VUCode(unsigned int* start, unsigned int* end);
    ~VUCode();
    VUCode(const VUCode&) = delete;
    VUCode& operator=(const VUCode&) = delete;

    unsigned int* mStart;
    unsigned int* mEnd;
    TPacketBuffer* mPacket;
};

class VUCodeMgr : public SkinCodeManager {
public:
    static constexpr int kCapacity = 40;

    VUCodeMgr(int capacity, int channel);
    ~VUCodeMgr() override;
    VUCodeMgr(const VUCodeMgr&) = delete;
    VUCodeMgr& operator=(const VUCodeMgr&) = delete;

    // The block's id, or -1 (nothing registered) when the table is full.
    int AssignIdForMicroCode(unsigned int* start, unsigned int* end) override;
    // Uploads the block unless it is current; a negative or unknown id does
    // nothing. Waits for the upload to end.
    void SetMicroCode(int id) override;

    int mCapacity;
    int mChannel;  // 0 VIF0, 1 VIF1
    int mCurrent = -1;
    int mCount = 0;
    VUCode** mTable;
    int mReserved = 0;
};

// The two managers (channel 0 and 1, capacity 40), made at start-up; a new
// console gets new ones (its VU memories start empty).
extern VUCodeMgr* gVU0CodeMgr;
extern VUCodeMgr* gVU1CodeMgr;
void CreateVUCodeManagers();
