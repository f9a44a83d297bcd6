/*
 * Keeps the save state and hands out variable and flag indices to WADs. GenVar and GenFlag first
 * make the WAD current, which finds or adds its table entry, and then Claim takes the next index
 * from that entry's range. Ranges are laid end to end in the order WADs are first seen, so a WAD
 * that claims in the same order on each visit gets the same indices.
 */
#include "persistentdata.h"

#include <cstring>
#include <strings.h>

namespace {

// Copies a WAD name as the save keeps it: at most 11 characters and a NUL.
void CopyName(char (&dst)[CPersistentData::kNameSize], const char* src) {
    // Clearing first and copying one byte less than the array leaves a NUL at the end even when
    // strncpy fills its limit; a null name is stored as empty.
    std::memset(dst, 0, sizeof dst);
    if (src) std::strncpy(dst, src, sizeof dst - 1);
}

// The name of a WAD, cut to what the table can hold, so that a long name
// still finds its own entry.
bool SameName(const char (&stored)[CPersistentData::kNameSize], const char* wad) {
    char name[CPersistentData::kNameSize];
    CopyName(name, wad);
    char kept[CPersistentData::kNameSize];
    std::memcpy(kept, stored, sizeof kept);
    // A stored name may fill all 12 bytes without a NUL, so the comparison works on a copy that is
    // forced to end.
    kept[sizeof kept - 1] = 0;
    return strcasecmp(kept, name) == 0;
}

}  // namespace

CPersistentData::CPersistentData() {
    // Padding is cleared along with the fields, since the whole object is saved as bytes.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    mVibration = 1;
    ResetData();
}

void CPersistentData::ResetData() {
    mSetting[0] = 8.0f;
    mSetting[1] = 8.0f;
    std::memset(mVars, 0, sizeof mVars);
    std::memset(mFlags, 0, sizeof mFlags);
    ResetDynamicData();
}

void CPersistentData::ResetDynamicData() {
    std::memset(mWadTable, 0, sizeof mWadTable);
    mWadCount = 0;
    mNextFreeVar = kFirstClaimed;
    mNextFreeFlag = kFirstClaimed;
    mCurrentWad = -1;
    mCurrentNextVar = kFirstClaimed;
    mCurrentNextFlag = kFirstClaimed;
    mResetStamp = 0;
}

void CPersistentData::RestoreData(const CPersistentData& other) {
    if (&other == this) return;
    const u8 vibration = mVibration;
    const i32 x = mDisplayOffsetX, y = mDisplayOffsetY;
    std::memcpy(static_cast<void*>(this), &other, sizeof *this);
    mVibration = vibration;
    mDisplayOffsetX = x;
    mDisplayOffsetY = y;
}

void CPersistentData::SetFlag(int n, bool on) {
    if (n < 0 || n >= kNumFlags) return;
    if (on)
        mFlags[n >> 3] |= u8(1u << (n & 7));
    else
        mFlags[n >> 3] &= u8(~(1u << (n & 7)));
}

void CPersistentData::SetStartWad(const char* name) { CopyName(mStartWad, name); }
void CPersistentData::SetHubWad(const char* name) { CopyName(mHubWad, name); }
void CPersistentData::SetSharedWad(const char* name) { CopyName(mSharedWad, name); }

int CPersistentData::TableCount() const { return mWadCount > kMaxWads ? kMaxWads : mWadCount; }

bool CPersistentData::HasCurrent() const { return mCurrentWad >= 0 && mCurrentWad < TableCount(); }

void CPersistentData::SetCurrentWad(const char* wad, int stamp) {
    if (!HasCurrent() || !SameName(mWadTable[mCurrentWad].mName, wad)) {
        mResetStamp = stamp;
        const int count = TableCount();
        for (int i = 0; i < count; ++i) {
            if (SameName(mWadTable[i].mName, wad)) {
                mCurrentWad = i16(i);
                // A known WAD starts claiming again from its first index, which repeats its
                // earlier results.
                mCurrentNextVar = mWadTable[i].mFirstVar;
                mCurrentNextFlag = mWadTable[i].mFirstFlag;
                return;
            }
        }
        if (count >= kMaxWads) {
            // The table is full: this WAD gets no range of its own.
            mCurrentWad = -1;
            return;
        }
        WadEntry& e = mWadTable[count];
        CopyName(e.mName, wad);
        // A new range opens at the high-water mark: if the first WAD claimed variables 256 to 258,
        // the second starts at 259.
        e.mFirstVar = mNextFreeVar;
        e.mFirstFlag = mNextFreeFlag;
        mWadCount = u16(count + 1);
        mCurrentWad = i16(count);
        mCurrentNextVar = e.mFirstVar;
        mCurrentNextFlag = e.mFirstFlag;
        return;
    }
    // Claims stamped within 4 of the last reset continue the sequence; others restart it. After a
    // reset at 100, stamps 100 to 103 carry on, while 99 or 104 begins again at the first index.
    if (stamp < mResetStamp || stamp >= mResetStamp + 4) {
        const WadEntry& e = mWadTable[mCurrentWad];
        mCurrentNextVar = e.mFirstVar;
        mCurrentNextFlag = e.mFirstFlag;
        mResetStamp = stamp;
    }
}

int CPersistentData::Claim(u16 WadEntry::*first, u16& next, u16& mark, int limit) {
    if (!HasCurrent()) return 0;
    // The next entry's first index closes this range, so only the last WAD in the table can still
    // grow.
    if (mCurrentWad + 1 < TableCount() && next >= mWadTable[mCurrentWad + 1].*first) return 0;
    const int v = next;
    next = u16(next + 1);
    // The mark rises only for indices not handed out before; repeated claims leave it alone.
    if (next > mark) mark = next;
    return mark <= limit ? v : 0;
}

int CPersistentData::GenVar(const char* wad, int stamp) {
    SetCurrentWad(wad, stamp);
    return Claim(&WadEntry::mFirstVar, mCurrentNextVar, mNextFreeVar, kNumVars);
}

int CPersistentData::GenFlag(const char* wad, int stamp) {
    SetCurrentWad(wad, stamp);
    return Claim(&WadEntry::mFirstFlag, mCurrentNextFlag, mNextFreeFlag, kNumFlags);
}
