// Memory-card operations over the card library, one at a time and never
// blocking for long: each operation is a short series of library commands,
// advanced once per frame by Update when the previous command has finished.
// The outcome of each operation stays in a result table for the caller to
// poll. All operations work inside the game's directory
// "/" + region code + product code + directory key.
#pragma once
#include "ps2/mc.h"
#include "types.h"

enum ECardState {
    CARD_STATE_IDLE = 0,
    CARD_STATE_INFO = 1,  // checking the card before an operation
    CARD_STATE_FORMAT = 2,
    CARD_STATE_FIND_DIR = 3,
    CARD_STATE_CREATE_DIR = 4,
    CARD_STATE_COUNT_FILES = 5,
    CARD_STATE_LIST_DIRS = 6,
    CARD_STATE_DIR_SIZE = 7,
    CARD_STATE_FIND_FILE = 8,
    CARD_STATE_LOAD_FILE = 9,
    CARD_STATE_SAVE_FILE = 10,
    CARD_STATE_DELETE_FILE = 11,
    CARD_STATE_COUNT = 12,
};

enum EResult { RESULT_NONE = -1, RESULT_FAILURE = 0, RESULT_SUCCESS = 1 };

struct _CardFunctionResult {
    i32 mResult;  // EResult
    i32 mStep;    // step the operation reached
    i32 mError;   // the library's negative answer, or one of the core's own
};

struct _CardStatus {
    i32 mType;  // sceMcType*: 2 is a console memory card
    i32 mFreeKB;
    i32 mFormatted;  // 0: unformatted
};

class MemoryCardCore {
public:
    static constexpr int kMaxKeyLength = 9;
    static constexpr int kMaxNameLength = 32;
    static constexpr int kMaxFiles = 18;
    // Listings ask for one entry more than "." and ".." and the file limit
    // leave room for, so that a directory over the limit shows as one.
    static constexpr int kListEntries = kMaxFiles + 3;
    // The core's own errors.
    static constexpr int kErrorNoSpace = -3;
    static constexpr int kErrorNoDir = -4;
    static constexpr int kListPage = 16;

    MemoryCardCore();

    // The disc's region code (3 characters) and product code, in front of
    // every directory key.
    void SetCodes(const char* region, const char* product);

    // Starters: true when accepted (the core idle and the last check found a
    // console memory card); otherwise the core is reset and false returned.
    bool Format(int port, int slot);
    bool CreateDir(int port, int slot, const char* key);
    bool FindDir(int port, int slot, const char* key, bool* found, sceMcTblGetDir* table = nullptr);
    bool CountFiles(int port, int slot, const char* key, int* count);
    bool DirSize(int port, int slot, const char* key, int* sizeKB);
    // Lists up to `max` directories whose names start with region code,
    // product code and `key` into `table`; their number goes to `count`.
    bool ListDirs(int port, int slot, const char* key, sceMcTblGetDir* table, int max, int* count);
    bool FindFile(int port, int slot, const char* key, const char* name, int* size,
                  sceMcTblGetDir* entry = nullptr);
    bool SaveFile(int port, int slot, const char* key, const char* name, const char* data, u32 size);
    bool LoadFile(int port, int slot, const char* key, const char* name, char* data, u32 size);
    bool DeleteFile(int port, int slot, const char* key, const char* name);

    // Once per frame: the current operation, or -1 when the card check
    // before an operation failed. The card information goes to `status`.
    int Update(int port, int slot, _CardStatus* status);
    void GetFunctionResult(ECardState op, _CardFunctionResult* out) const;

    ECardState CurrentOperation() const { return mState; }

private:
    struct CardFnParams {
        int mPort, mSlot;
        bool* mpFound;
        int* mpFileSize;
        int* mpDirSize;
        int* mpFileCount;
        int* mpListCount;
        int mListMax;
        int mListRead;
        sceMcTblGetDir* mpTable;
        const char* mpSaveData;
        char* mpLoadData;
        u32 mDataSize;
        char mKey[kMaxNameLength + 1];
        char mName[kMaxNameLength + 1];
        void Reset();
    };

    bool Start(ECardState op, int port, int slot, const char* key, const char* name);
    void SetModuleState(ECardState op);
    void ExitModuleState(EResult result, int error);
    void CloseAfterTransfer(int shortError, int nextStep);
    bool IssueAndWait(int answer, int* result);
    bool LastCallFailed();
    void ExitAfterClose();
    void ResetModuleState();
    void ResetFunctionResultArray();
    // Runs one step of the current operation; `finished` when the command it
    // waits for has ended (its result in mLastResult).
    void Step(bool finished);
    // The directory path, with an optional suffix ("/*").
    void DirPath(char* out, int size, const char* suffix = "") const;
    // Checks the listing in mDirTable (mLastResult entries); false (with the
    // failure recorded) when the directory holds too many files.
    bool ListingWithinLimit();
    // Issues a command; false (with the failure recorded) when it was refused.
    bool Issue(int answer);

    sceMcTblGetDir mDirTable[kListEntries];
    sceMcTblGetDir mDirEntry;
    _CardFunctionResult mResults[CARD_STATE_COUNT];
    ECardState mState = CARD_STATE_IDLE;
    ECardState mPrevState = CARD_STATE_IDLE;
    int mRequested = -1;  // operation to run after the card check
    int mStep = 0;
    bool mWaiting = false;  // a command of the current operation is running
    bool mStepFailed = false;
    int mStepError = 0;
    int mCardType = -1, mFreeKB = 0, mFormatted = 0;
    int mLastResult = 0;
    char mRegion[4] = {};
    char mProduct[16] = {};
    CardFnParams mParams;
    int mFd = -1;
};
