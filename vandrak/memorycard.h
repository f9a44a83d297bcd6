// Memory-card saves: three save slots in one file on the card in port 0,
// slot 0, written and read back one step per frame over MemoryCardCore and
// guarded by a CRC-32. Progress and errors reach the strat scripts as a
// status number.
#pragma once
#include <cstddef>

#include "Ps2/memorycardcore.h"
#include "persistentdata.h"
#include "types.h"

class Checksum {
public:
    // Reflected CRC-32 (polynomial 0xEDB88320) from a zero register with no
    // final inversion. A non-empty input whose CRC is 0 gives 1; an empty
    // input gives 0.
    static u32 GenerateCRC32(const u8* data, int length);
    static const u32 mCRC32Table[256];
};

// The card's icon description record ("icon.sys").
struct IconSys {
    char mMagic[4];  // "PS2D"
    u16 mReserved0;
    u16 mTitleLineBreak;  // byte offset of the title's second line
    u32 mReserved1;
    u32 mBackgroundAlpha;
    i32 mBackgroundColour[4][4];
    float mLightDir[3][4];
    float mLightColour[3][4];
    float mAmbient[4];
    char mTitle[68];  // Shift-JIS
    char mListIcon[64];
    char mCopyIcon[64];
    char mDeleteIcon[64];
    u8 mReserved2[512];
};
static_assert(sizeof(IconSys) == 964);
static_assert(offsetof(IconSys, mTitleLineBreak) == 6);
static_assert(offsetof(IconSys, mBackgroundAlpha) == 12);
static_assert(offsetof(IconSys, mBackgroundColour) == 16);
static_assert(offsetof(IconSys, mLightDir) == 80);
static_assert(offsetof(IconSys, mLightColour) == 128);
static_assert(offsetof(IconSys, mAmbient) == 176);
static_assert(offsetof(IconSys, mTitle) == 192);
static_assert(offsetof(IconSys, mListIcon) == 260);
static_assert(offsetof(IconSys, mCopyIcon) == 324);
static_assert(offsetof(IconSys, mDeleteIcon) == 388);
static_assert(offsetof(IconSys, mReserved2) == 452);

// The save file: three save-data images, the used-slot mask and the CRC of
// everything before it.
constexpr int kSaveSlots = 3;
constexpr u32 kSaveSlotSize = sizeof(CPersistentData);
constexpr u32 kSaveMaskOffset = kSaveSlots * kSaveSlotSize;
constexpr u32 kSaveCrcOffset = kSaveMaskOffset + 4;
constexpr u32 kSaveFileSize = kSaveCrcOffset + 4;
static_assert(kSaveMaskOffset == 20184 && kSaveFileSize == 20192);

enum EMemCardState {
    MEMCARD_NONE = -1,
    MEMCARD_IDLE = 0,
    MEMCARD_FORMAT = 1,
    MEMCARD_CHECK_DIR = 2,     // check the directory before a save
    MEMCARD_SAVE_PRELOAD = 3,  // read the existing file to keep its other slots
    MEMCARD_SAVE = 4,
    MEMCARD_LOAD = 5,
};

class MemoryCardInterface {
public:
    enum EError {
        ERROR_NONE = -1,
        ERROR_FAILED = 0,
        ERROR_CORRUPT = 1,
        ERROR_FORMAT = 2,
        ERROR_NO_SPACE = 3,
        ERROR_NO_FILE = 5,
        ERROR_EMPTY_SLOT = 6,
    };
    static constexpr int kIconFiles = 3;
    static constexpr int kFormatTimeout = 300;
    static const char* const DIRECTORY_EXTENSION;
    static const char* const FILE_NAME_ICON_MESHES[kIconFiles];

    // Attaching the card layer. The image must be kSaveFileSize bytes.
    static void SetCore(MemoryCardCore* core) { mpCore = core; }
    static void SetCardMounted(bool mounted) { mCardMounted = mounted ? 1 : 0; }
    static void SetSaveData(CPersistentData* current) { mpSaveData = current; }
    static bool SetUserData(u8* image, u32 size, const char* filename);
    static void SetIconFile(int i, const u8* data, u32 size);
    static void SetTotalSaveSize(int kb) { mTotalSaveSize = kb; }
    static void SetSaveSlot(int n);
    // Back to a detached, idle interface.
    static void Reset();

    static void Update();
    static bool SetNextState(EMemCardState next);
    static void ResetState();
    static void MarkComplete();
    static void WriteSaveSlot(int n);
    static void ReadSaveSlot(int n);
    // The status number for scripts; reading it clears a pending error.
    static void MemcardStatus(i32* out);

    static MemoryCardCore* mpCore;
    static int mCardMounted;
    static EMemCardState mState, mNextState, mPrevState;
    static int mSubState;
    static EMemCardState mLastCompleted;
    static u32 mCompletedCtr[6];
    static i32 mError;
    static _CardStatus mCardStatus;
    static int mSaveSlot;
    static bool mDirFound;
    static int mNumIconsSaved;
    static int mFindFileDataSize;
    static int mIconSysDataSize;
    static int mTotalSaveSize;
    static u32 mChecksum;
    static int mTimeout;
    static CPersistentData* mpSaveData;
    static u8* mpUserData;
    static u32 mUserDataSize;
    static char mUserDataFilename[32];
    static const u8* mpIconFileData[kIconFiles];
    static u32 mpIconFileSize[kIconFiles];
    static IconSys mIconSys;

private:
    static void Fail(EError error);
    // The result of the core's `op`: 1 success, 0 failure, -1 none yet.
    static int Result(ECardState op);
    // True once the card operation has succeeded; a failed one fails the
    // whole operation with `onFailure`, one still running gives false.
    static bool Succeeded(ECardState op, EError onFailure = ERROR_FAILED);
    static void UpdateFormat();
    static void UpdateCheckDir();
    static void UpdateSavePreload();
    static void UpdateSave();
    static void UpdateLoad();
    static void StartFreshImage();
};
