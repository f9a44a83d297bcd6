/*
 * Runs memory card formatting, saving and loading as a state machine on static data, advanced one
 * step by each Update call. SetNextState queues a request, Update takes it up when idle, and each
 * step starts one card operation and then polls its result on later calls. A save passes through a
 * directory check, a preload of the existing file when there is one, and the write; each stage
 * queues the next through mNextState and drops back to idle. Failures end in Fail, and
 * MemcardStatus turns state and error into one number for the caller.
 */
#include "memorycard.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "debugprint.h"

namespace {

// Entry i is the byte i after eight shifts of the reflected CRC-32 polynomial. For 128, seven
// plain shifts leave 1, and the eighth gives the polynomial itself.
constexpr std::array<u32, 256> MakeCrcTable() {
    std::array<u32, 256> t{};
    for (u32 i = 0; i < 256; ++i) {
        u32 c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<u32, 256> kCrcTable = MakeCrcTable();

constexpr int kCardPort = 0;
constexpr int kCardSlot = 0;
const char* const kIconSysName = "icon.sys";

// Copying the bytes allows any alignment; the word is read in the machine's own byte order.
u32 LoadWord(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

void StoreWord(u8* p, u32 v) { std::memcpy(p, &v, 4); }

}  // namespace

// Each ROW16 expands to sixteen consecutive entries of kCrcTable, so the sixteen starting indices
// cover 0 to 255.
const u32 Checksum::mCRC32Table[256] = {
#define ROW(i) kCrcTable[i], kCrcTable[i + 1], kCrcTable[i + 2], kCrcTable[i + 3]
#define ROW16(i) ROW(i), ROW(i + 4), ROW(i + 8), ROW(i + 12)
    ROW16(0),   ROW16(16),  ROW16(32),  ROW16(48),  ROW16(64),  ROW16(80),  ROW16(96),  ROW16(112),
    ROW16(128), ROW16(144), ROW16(160), ROW16(176), ROW16(192), ROW16(208), ROW16(224), ROW16(240),
#undef ROW16
#undef ROW
};

u32 Checksum::GenerateCRC32(const u8* data, int length) {
    if (!data || length <= 0) return 0;
    // Starts at 0 and has no final inversion, so the results differ from the usual CRC-32. Leading
    // zero bytes leave the value at 0.
    u32 crc = 0;
    for (int i = 0; i < length; ++i) crc = mCRC32Table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    // Zero is kept for missing data. An image of zero bytes therefore gives 1.
    return crc == 0 ? 1 : crc;
}

const char* const MemoryCardInterface::DIRECTORY_EXTENSION = "vandr";
const char* const MemoryCardInterface::FILE_NAME_ICON_MESHES[kIconFiles] = {"list.ico", "copy.ico",
                                                                            "del.ico"};

MemoryCardCore* MemoryCardInterface::mpCore = nullptr;
int MemoryCardInterface::mCardMounted = 0;
EMemCardState MemoryCardInterface::mState = MEMCARD_IDLE;
// MEMCARD_NONE means that no request is waiting, which is what lets SetNextState accept one.
EMemCardState MemoryCardInterface::mNextState = MEMCARD_NONE;
EMemCardState MemoryCardInterface::mPrevState = MEMCARD_IDLE;
int MemoryCardInterface::mSubState = 0;
EMemCardState MemoryCardInterface::mLastCompleted = MEMCARD_NONE;
u32 MemoryCardInterface::mCompletedCtr[6] = {};
i32 MemoryCardInterface::mError = MemoryCardInterface::ERROR_NONE;
_CardStatus MemoryCardInterface::mCardStatus = {};
int MemoryCardInterface::mSaveSlot = 0;
bool MemoryCardInterface::mDirFound = false;
int MemoryCardInterface::mNumIconsSaved = 0;
int MemoryCardInterface::mFindFileDataSize = 0;
int MemoryCardInterface::mIconSysDataSize = 0;
int MemoryCardInterface::mTotalSaveSize = 0;
u32 MemoryCardInterface::mChecksum = 0;
int MemoryCardInterface::mTimeout = 0;
CPersistentData* MemoryCardInterface::mpSaveData = nullptr;
u8* MemoryCardInterface::mpUserData = nullptr;
u32 MemoryCardInterface::mUserDataSize = 0;
char MemoryCardInterface::mUserDataFilename[32] = {};
const u8* MemoryCardInterface::mpIconFileData[kIconFiles] = {};
u32 MemoryCardInterface::mpIconFileSize[kIconFiles] = {};
IconSys MemoryCardInterface::mIconSys = {};

bool MemoryCardInterface::SetUserData(u8* image, u32 size, const char* filename) {
    // The slots, mask and CRC sit at fixed offsets: a smaller image cannot
    // hold them.
    if (image && size < kSaveFileSize) return false;
    // Only the pointer is kept: the buffer must stay alive while saves and loads use it. A null
    // image clears the setting and its size.
    mpUserData = image;
    mUserDataSize = image ? size : 0;
    // Names longer than 31 characters are cut, and a null name becomes an empty one.
    snprintf(mUserDataFilename, sizeof mUserDataFilename, "%s", filename ? filename : "");
    return true;
}

// Keeps the pointer without copying, so the icon data must still be there when UpdateSave writes
// it. An index out of range is ignored.
void MemoryCardInterface::SetIconFile(int i, const u8* data, u32 size) {
    if (i < 0 || i >= kIconFiles) return;
    mpIconFileData[i] = data;
    mpIconFileSize[i] = size;
}

void MemoryCardInterface::SetSaveSlot(int n) {
    if (n >= 0 && n < kSaveSlots) mSaveSlot = n;
}

// Forgets the borrowed pointers without freeing them. With mpCore null, Update does nothing until
// a core is set again.
void MemoryCardInterface::Reset() {
    mpCore = nullptr;
    mCardMounted = 0;
    mState = MEMCARD_IDLE;
    mNextState = MEMCARD_NONE;
    mPrevState = MEMCARD_IDLE;
    mSubState = 0;
    mLastCompleted = MEMCARD_NONE;
    std::memset(mCompletedCtr, 0, sizeof mCompletedCtr);
    mError = ERROR_NONE;
    mCardStatus = {};
    mSaveSlot = 0;
    mDirFound = false;
    mNumIconsSaved = mFindFileDataSize = mIconSysDataSize = mTotalSaveSize = 0;
    mChecksum = 0;
    mTimeout = 0;
    mpSaveData = nullptr;
    mpUserData = nullptr;
    mUserDataSize = 0;
    mUserDataFilename[0] = 0;
    for (int i = 0; i < kIconFiles; ++i) {
        mpIconFileData[i] = nullptr;
        mpIconFileSize[i] = 0;
    }
    std::memset(&mIconSys, 0, sizeof mIconSys);
}

bool MemoryCardInterface::SetNextState(EMemCardState next) {
    // One request can wait at a time; a second is refused until Update has taken the first.
    if (mNextState != MEMCARD_NONE) return false;
    mNextState = next;
    printfRedirector("MemoryCardInterface::SetNextState: mNextState = %d\n", int(next));
    return true;
}

// Leaves mNextState alone. The chained stages depend on this: they queue their successor and then
// come here.
void MemoryCardInterface::ResetState() {
    mPrevState = mState;
    mState = MEMCARD_IDLE;
    mSubState = 0;
}

// Call before ResetState, which replaces the mState counted here.
void MemoryCardInterface::MarkComplete() {
    mLastCompleted = mState;
    if (mState >= 0 && mState < 6) ++mCompletedCtr[mState];
}

// Copies the live save data into slot n of the image in memory and makes n the current slot.
// Nothing reaches the card until UpdateSave. A bad slot or a missing buffer makes this a no-op.
void MemoryCardInterface::WriteSaveSlot(int n) {
    if (n < 0 || n >= kSaveSlots || !mpUserData || !mpSaveData) return;
    std::memcpy(mpUserData + n * kSaveSlotSize, static_cast<const void*>(mpSaveData), kSaveSlotSize);
    mSaveSlot = n;
}

// The reverse copy, overwriting the live save data.
void MemoryCardInterface::ReadSaveSlot(int n) {
    if (n < 0 || n >= kSaveSlots || !mpUserData || !mpSaveData) return;
    std::memcpy(static_cast<void*>(mpSaveData), mpUserData + n * kSaveSlotSize, kSaveSlotSize);
    mSaveSlot = n;
}

// The error is held until MemcardStatus collects it, even though the machine is already idle
// again.
void MemoryCardInterface::Fail(EError error) {
    mError = error;
    ResetState();
}

int MemoryCardInterface::Result(ECardState op) {
    // Starting from RESULT_NONE makes an operation without an answer read as still running.
    _CardFunctionResult r{RESULT_NONE, -1, 0};
    mpCore->GetFunctionResult(op, &r);
    return r.mResult;
}

// False covers both failure and still running. Callers just return on it: after a failure Fail has
// already reset the state, and otherwise the same step polls again on the next Update.
bool MemoryCardInterface::Succeeded(ECardState op, EError onFailure) {
    const int r = Result(op);
    if (r == RESULT_FAILURE) Fail(onFailure);
    return r == RESULT_SUCCESS;
}

void MemoryCardInterface::StartFreshImage() {
    // Clear first, then copy: the other order would wipe the slot just written. The zeroed mask
    // marks every slot as empty until UpdateSave sets a bit.
    std::memset(mpUserData, 0, mUserDataSize);
    WriteSaveSlot(mSaveSlot);
}

void MemoryCardInterface::Update() {
    if (!mpCore || !mCardMounted) return;
    // Refreshed before the step runs, so the type, format and free space tests below see the
    // latest card status.
    mpCore->Update(kCardPort, kCardSlot, &mCardStatus);
    // Saves and loads need the save image and the save data to work on.
    if (mState > MEMCARD_FORMAT && (!mpUserData || !mpSaveData)) return Fail(ERROR_FAILED);
    switch (mState) {
    case MEMCARD_IDLE:
        // Only the state changes here; the first step of the new operation runs on the next
        // Update.
        if (mNextState != MEMCARD_NONE) {
            mPrevState = mState;
            mState = mNextState;
            mNextState = MEMCARD_NONE;
            mSubState = 0;
            printfRedirector("MemoryCardInterface::State Set to Idle\n");
        }
        break;
    case MEMCARD_FORMAT: UpdateFormat(); break;
    case MEMCARD_CHECK_DIR: UpdateCheckDir(); break;
    case MEMCARD_SAVE_PRELOAD: UpdateSavePreload(); break;
    case MEMCARD_SAVE: UpdateSave(); break;
    case MEMCARD_LOAD: UpdateLoad(); break;
    default: ResetState(); break;
    }
}

void MemoryCardInterface::UpdateFormat() {
    switch (mSubState) {
    case 0:
        if (!mpCore->Format(kCardPort, kCardSlot)) return Fail(ERROR_FORMAT);
        mSubState = 1;
        break;
    case 1: {
        if (!Succeeded(CARD_STATE_FORMAT, ERROR_FORMAT)) return;
        // Counted once the core reports success. The wait that follows can still end in an error.
        MarkComplete();
        // Counted in Update calls and lowered before each look at the card: a value of 3 would
        // allow two looks and fail on the third call.
        mTimeout = kFormatTimeout;
        mSubState = 2;
        break;
    }
    case 2:
        // Wait for the card information to show the card formatted.
        if (--mTimeout <= 0) return Fail(ERROR_FORMAT);
        // A card that is removed or swapped for another type ends the wait at once.
        if (mCardStatus.mType != sceMcTypePS2) return Fail(ERROR_FORMAT);
        if (mCardStatus.mFormatted) ResetState();
        break;
    }
}

void MemoryCardInterface::UpdateCheckDir() {
    switch (mSubState) {
    case 0:
        // The core gets the address of mDirFound, so the flag is read only after the operation has
        // succeeded.
        if (!mpCore->FindDir(kCardPort, kCardSlot, DIRECTORY_EXTENSION, &mDirFound))
            return Fail(ERROR_FAILED);
        mSubState = 1;
        break;
    case 1: {
        const int r = Result(CARD_STATE_FIND_DIR);
        if (r == RESULT_FAILURE) return Fail(ERROR_FAILED);
        if (r == RESULT_SUCCESS) mSubState = 2;
        break;
    }
    case 2:
        if (mDirFound) {
            // The file may hold other slots: read it before writing ours.
            MarkComplete();
            mNextState = MEMCARD_SAVE_PRELOAD;
            ResetState();
            return;
        }
        // Only a new directory is tested for space. With 300 KB free and 350 KB required the save
        // stops here; an exact fit passes.
        if (mCardStatus.mFreeKB < mTotalSaveSize) {
            printfRedirector("Insufficient space: %dkb free, %dkb required.\n", mCardStatus.mFreeKB,
                             mTotalSaveSize);
            return Fail(ERROR_NO_SPACE);
        }
        if (!mpCore->CreateDir(kCardPort, kCardSlot, DIRECTORY_EXTENSION)) return Fail(ERROR_FAILED);
        mSubState = 3;
        break;
    case 3: {
        if (!Succeeded(CARD_STATE_CREATE_DIR)) return;
        MarkComplete();
        // A new directory has no earlier file to merge, so the image starts blank apart from the
        // current slot.
        StartFreshImage();
        mNextState = MEMCARD_SAVE;
        ResetState();
        break;
    }
    }
}

void MemoryCardInterface::UpdateSavePreload() {
    switch (mSubState) {
    case 0:
        // Without "icon.sys" a save cut short shows as corrupt, not as valid.
        if (!mpCore->DeleteFile(kCardPort, kCardSlot, DIRECTORY_EXTENSION, kIconSysName))
            return Fail(ERROR_FAILED);
        mSubState = 1;
        break;
    case 1:
        // Failure counts as finished too, so a directory that has no "icon.sys" does not stop the
        // save.
        if (Result(CARD_STATE_DELETE_FILE) == RESULT_NONE) return;
        if (!mpCore->FindFile(kCardPort, kCardSlot, DIRECTORY_EXTENSION, mUserDataFilename,
                              &mFindFileDataSize))
            return Fail(ERROR_FAILED);
        mSubState = 2;
        break;
    case 2: {
        if (!Succeeded(CARD_STATE_FIND_FILE)) return;
        if (mFindFileDataSize <= 0) {
            // The directory is there but the file is not (an earlier save
            // stopped before writing it): start a new file.
            printfRedirector("File %s not found\n", mUserDataFilename);
            MarkComplete();
            StartFreshImage();
            mNextState = MEMCARD_SAVE;
            ResetState();
            return;
        }
        // The load below fills mUserDataSize bytes of the image, so a file of any other size is
        // refused first.
        if (u32(mFindFileDataSize) != mUserDataSize) return Fail(ERROR_FAILED);
        if (!mpCore->LoadFile(kCardPort, kCardSlot, DIRECTORY_EXTENSION, mUserDataFilename,
                              reinterpret_cast<char*>(mpUserData), mUserDataSize))
            return Fail(ERROR_FAILED);
        mSubState = 3;
        break;
    }
    case 3: {
        if (!Succeeded(CARD_STATE_LOAD_FILE)) return;
        // Must follow the load, which replaces the whole image. The other slots keep what the card
        // held and only the current one gets the live data.
        WriteSaveSlot(mSaveSlot);
        mNextState = MEMCARD_SAVE;
        MarkComplete();
        ResetState();
        break;
    }
    }
}

void MemoryCardInterface::UpdateSave() {
    switch (mSubState) {
    case 0: {
        u8* mask = mpUserData + kSaveMaskOffset;
        // Adds the current slot and keeps the others: with slots 0 and 2 in use the mask is 5.
        // This comes before the CRC so that the checksum includes the new bit.
        StoreWord(mask, LoadWord(mask) | (1u << mSaveSlot));
        // Covers everything except the last word, where the CRC itself is stored.
        mChecksum = Checksum::GenerateCRC32(mpUserData, int(mUserDataSize - 4));
        StoreWord(mpUserData + mUserDataSize - 4, mChecksum);
        if (!mpCore->SaveFile(kCardPort, kCardSlot, DIRECTORY_EXTENSION, mUserDataFilename,
                              reinterpret_cast<const char*>(mpUserData), mUserDataSize))
            return Fail(ERROR_FAILED);
        mNumIconsSaved = 0;
        mSubState = 1;
        break;
    }
    // This step repeats: each finished file starts the next one, first the icons and then
    // "icon.sys".
    case 1: {
        if (!Succeeded(CARD_STATE_SAVE_FILE)) return;
        // "icon.sys" goes last, after the data and icons have succeeded, so its presence marks a
        // finished save for UpdateLoad.
        if (mNumIconsSaved == kIconFiles) {
            if (!mpCore->SaveFile(kCardPort, kCardSlot, DIRECTORY_EXTENSION, kIconSysName,
                                  reinterpret_cast<const char*>(&mIconSys), sizeof mIconSys))
                return Fail(ERROR_FAILED);
            mSubState = 2;
            return;
        }
        // The state stays at 1, so the next success returns here with the following icon.
        const int i = mNumIconsSaved++;
        if (!mpCore->SaveFile(kCardPort, kCardSlot, DIRECTORY_EXTENSION, FILE_NAME_ICON_MESHES[i],
                              reinterpret_cast<const char*>(mpIconFileData[i]), mpIconFileSize[i]))
            return Fail(ERROR_FAILED);
        break;
    }
    case 2: {
        if (!Succeeded(CARD_STATE_SAVE_FILE)) return;
        MarkComplete();
        ResetState();
        break;
    }
    }
}

void MemoryCardInterface::UpdateLoad() {
    switch (mSubState) {
    case 0:
        if (!mpCore->FindFile(kCardPort, kCardSlot, DIRECTORY_EXTENSION, mUserDataFilename,
                              &mFindFileDataSize))
            return Fail(ERROR_FAILED);
        mSubState = 1;
        break;
    case 1: {
        if (!Succeeded(CARD_STATE_FIND_FILE)) return;
        if (mFindFileDataSize <= 0) {
            printfRedirector("File %s not found\n", mUserDataFilename);
            return Fail(ERROR_NO_FILE);
        }
        // Checked before loading, so the read matches the image buffer exactly.
        if (u32(mFindFileDataSize) != mUserDataSize) return Fail(ERROR_CORRUPT);
        if (!mpCore->FindFile(kCardPort, kCardSlot, DIRECTORY_EXTENSION, kIconSysName, &mIconSysDataSize))
            return Fail(ERROR_FAILED);
        mSubState = 2;
        break;
    }
    case 2: {
        if (!Succeeded(CARD_STATE_FIND_FILE)) return;
        // A save removes this file first and writes it last, so a missing or odd-sized one points
        // to a save cut short.
        if (mIconSysDataSize != int(sizeof(IconSys))) {
            printfRedirector("icon.sys not found or wrong size -- Assume corrupt save\n");
            return Fail(ERROR_CORRUPT);
        }
        if (!mpCore->LoadFile(kCardPort, kCardSlot, DIRECTORY_EXTENSION, mUserDataFilename,
                              reinterpret_cast<char*>(mpUserData), mUserDataSize))
            return Fail(ERROR_FAILED);
        mSubState = 3;
        break;
    }
    case 3: {
        if (!Succeeded(CARD_STATE_LOAD_FILE, ERROR_CORRUPT)) return;
        // The same range as in UpdateSave, compared with the word stored after it.
        const u32 crc = Checksum::GenerateCRC32(mpUserData, int(mUserDataSize - 4));
        if (crc != LoadWord(mpUserData + mUserDataSize - 4)) return Fail(ERROR_CORRUPT);
        // Tested after the CRC, once the mask is known to be intact. Mask 5 has slots 0 and 2, so
        // slot 1 gives 5 & 2 = 0 and is reported as empty.
        if (!(LoadWord(mpUserData + kSaveMaskOffset) & (1u << mSaveSlot))) return Fail(ERROR_EMPTY_SLOT);
        // The live save data changes only here, so a load that fails earlier leaves it as it was.
        ReadSaveSlot(mSaveSlot);
        MarkComplete();
        ResetState();
        break;
    }
    }
}

void MemoryCardInterface::MemcardStatus(i32* out) {
    *out = 0;
    // Without a PS2 card the status is 0, and a waiting error is kept for a later call.
    if (mCardStatus.mType != sceMcTypePS2) return;
    int status;
    bool final = false;
    if (mError != ERROR_NONE) {
        static const int kErrorStatus[] = {7, 8, 6, 9, 12, 10, 11};
        const int e = mError;
        // Reading an error clears it, so each one is seen by a single call.
        mError = ERROR_NONE;
        // Errors 0 to 6 index the table, so error 2 gives 6; values outside it give 7.
        status = (e >= 0 && e <= 6) ? kErrorStatus[e] : 7;
        final = e == ERROR_FORMAT;
    } else {
        // When idle, a queued request is shown as if already running, so the status does not drop
        // to 0 between the stages of a save.
        const EMemCardState s = mState == MEMCARD_IDLE ? mNextState : mState;
        switch (s) {
        case MEMCARD_NONE: status = 0; break;
        case MEMCARD_IDLE: status = 2; break;
        case MEMCARD_FORMAT:
            status = 3;
            // A card being formatted is not formatted yet; final keeps the test below from
            // replacing this status with 1. Format errors set it for the same reason.
            final = true;
            break;
        case MEMCARD_LOAD: status = 5; break;
        // The directory check, the preload and the write share one status, so a save looks like a
        // single operation.
        default: status = 4; break;
        }
    }
    if (!final && !mCardStatus.mFormatted) status = 1;
    *out = status;
}
