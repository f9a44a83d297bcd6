// The game's save state: player settings, the names of the start, hub and
// shared WADs, the save variables and flags, and the table that gives each
// WAD's strats the same variable and flag indices every time it is entered.
// The memory card stores the object byte for byte.
#pragma once
#include <cstddef>

#include "types.h"

class CPersistentData {
public:
    static constexpr int kNumVars = 1024;
    static constexpr int kNumFlags = 4096;
    static constexpr int kFirstClaimed = 256;  // below: fixed indices scripts use directly
    static constexpr int kMaxWads = 128;
    static constexpr int kNameSize = 12;

    struct WadEntry {
        char mName[kNameSize];
        u16 mFirstVar;
        u16 mFirstFlag;
    };

    CPersistentData();

    void ResetData();
    void ResetDynamicData();
    // Takes the game progress of `other`; keeps this object's settings.
    void RestoreData(const CPersistentData& other);

    // Claims the next variable or flag of the WAD's range; 0 when none is left.
    int GenVar(const char* wad, int stamp);
    int GenFlag(const char* wad, int stamp);

    // Indices outside the arrays are ignored (reads give 0).
    void SetVar(int n, int v) {
        if (n >= 0 && n < kNumVars) mVars[n] = v;
    }
    int GetVar(int n) const { return n >= 0 && n < kNumVars ? mVars[n] : 0; }
    void SetFlag(int n, bool on);
    int GetFlag(int n) const { return n >= 0 && n < kNumFlags ? (mFlags[n >> 3] >> (n & 7)) & 1 : 0; }

    void SetStartWad(const char* name);
    void SetHubWad(const char* name);
    void SetSharedWad(const char* name);
    const char* StartWad() const { return mStartWad; }
    const char* HubWad() const { return mHubWad; }
    const char* SharedWad() const { return mSharedWad; }

    void SetCurrentWad(const char* wad, int stamp);

private:
    // Entries of the WAD table in use, and whether a valid one is current
    // (a save read from a card is not trusted to keep them in range).
    int TableCount() const;
    bool HasCurrent() const;
    int Claim(u16 WadEntry::*first, u16& next, u16& mark, int limit);

public:
    // Player settings.
    u8 mVibration;
    u8 mPad0[3];
    i32 mDisplayOffsetX;
    i32 mDisplayOffsetY;
    // Game progress from here on.
    float mSetting[2];
    char mStartWad[kNameSize];
    char mHubWad[kNameSize];
    char mSharedWad[kNameSize];
    i32 mVars[kNumVars];
    u8 mFlags[kNumFlags / 8];
    WadEntry mWadTable[kMaxWads];
    i32 mResetStamp;
    u16 mWadCount;
    u16 mNextFreeVar;
    u16 mNextFreeFlag;
    i16 mCurrentWad;
    u16 mCurrentNextVar;
    u16 mCurrentNextFlag;
};

// The card keeps this image: its layout is fixed.
static_assert(sizeof(CPersistentData::WadEntry) == 16);
static_assert(sizeof(CPersistentData) == 6728);
static_assert(offsetof(CPersistentData, mDisplayOffsetX) == 4);
static_assert(offsetof(CPersistentData, mDisplayOffsetY) == 8);
static_assert(offsetof(CPersistentData, mSetting) == 12);
static_assert(offsetof(CPersistentData, mStartWad) == 20);
static_assert(offsetof(CPersistentData, mHubWad) == 32);
static_assert(offsetof(CPersistentData, mSharedWad) == 44);
static_assert(offsetof(CPersistentData, mVars) == 56);
static_assert(offsetof(CPersistentData, mFlags) == 4152);
static_assert(offsetof(CPersistentData, mWadTable) == 4664);
static_assert(offsetof(CPersistentData, mResetStamp) == 6712);
static_assert(offsetof(CPersistentData, mWadCount) == 6716);
static_assert(offsetof(CPersistentData, mNextFreeVar) == 6718);
static_assert(offsetof(CPersistentData, mNextFreeFlag) == 6720);
static_assert(offsetof(CPersistentData, mCurrentWad) == 6722);
static_assert(offsetof(CPersistentData, mCurrentNextVar) == 6724);
static_assert(offsetof(CPersistentData, mCurrentNextFlag) == 6726);
