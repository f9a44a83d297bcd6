/*
 * Runs one memory card operation at a time as a state machine over the asynchronous sceMc calls. A
 * public request such as SaveFile goes through Start, which stores it in mParams and enters
 * CARD_STATE_INFO; the caller must then keep calling Update, which polls the library, takes over
 * the request and drives Step. A completion seen by Update leaves its value in mLastResult for the
 * next step. ExitModuleState records the outcome in mResults and returns to idle, where Update
 * polls the card's type and free space. Buffers and result pointers are kept, not copied, so they
 * must stay valid until the operation ends.
 */
#include "Ps2/memorycardcore.h"

#include <cstdio>
#include <cstring>

#include "debugprint.h"

// Optional results are written only through non-null pointers, so clearing them here keeps a later
// operation from writing into an earlier caller's variables.
void MemoryCardCore::CardFnParams::Reset() {
    mPort = mSlot = -1;
    mpFound = nullptr;
    mpFileSize = mpDirSize = mpFileCount = mpListCount = nullptr;
    mListMax = mListRead = 0;
    mpTable = nullptr;
    mpSaveData = nullptr;
    mpLoadData = nullptr;
    mDataSize = 0;
    mKey[0] = mName[0] = 0;
}

MemoryCardCore::MemoryCardCore() {
    std::memset(mDirTable, 0, sizeof mDirTable);
    std::memset(&mDirEntry, 0, sizeof mDirEntry);
    mParams.Reset();
    ResetFunctionResultArray();
}

void MemoryCardCore::SetCodes(const char* region, const char* product) {
    snprintf(mRegion, sizeof mRegion, "%s", region ? region : "");
    snprintf(mProduct, sizeof mProduct, "%s", product ? product : "");
}

void MemoryCardCore::ResetFunctionResultArray() {
    for (auto& r : mResults) r = {RESULT_NONE, -1, 0};
}

// Clears the request and mParams but leaves mResults, so the outcome can still be read when the
// module is idle.
void MemoryCardCore::ResetModuleState() {
    mPrevState = mState;
    mState = CARD_STATE_IDLE;
    mRequested = -1;
    mStep = 0;
    mWaiting = false;
    mStepFailed = false;
    mStepError = 0;
    mParams.Reset();
}

void MemoryCardCore::SetModuleState(ECardState op) {
    mPrevState = mState;
    mState = op;
    mStep = 0;
    mWaiting = false;
    mStepFailed = false;
    mStepError = 0;
}

// After a file read or write: a failed or short transfer fails the
// operation (with `shortError` for a short one); the file is closed either
// way and the state goes on at `nextStep` once the close is issued.
void MemoryCardCore::CloseAfterTransfer(int shortError, int nextStep) {
    // The sign is tested first, since a negative error cast to u32 would only look like a wrong
    // length. With 4096 bytes asked for and 1000 moved, mStepError becomes shortError.
    if (mLastResult < 0 || u32(mLastResult) != mParams.mDataSize) {
        mStepFailed = true;
        mStepError = mLastResult < 0 ? mLastResult : shortError;
    }
    // When the close is refused, Issue has already ended the operation and set mStep to 0, so the
    // step must not be set then.
    if (Issue(sceMcClose(mFd))) mStep = nextStep;
    mFd = -1;
}

// Once the close has finished: the transfer's failure, else the close's.
void MemoryCardCore::ExitAfterClose() {
    if (mStepFailed)
        ExitModuleState(RESULT_FAILURE, mStepError);
    else if (mLastResult < 0)
        ExitModuleState(RESULT_FAILURE, mLastResult);
    else
        ExitModuleState(RESULT_SUCCESS, 0);
}

void MemoryCardCore::ExitModuleState(EResult result, int error) {
    // Stored before the reset, which changes mState and mStep; the stored mStep tells at which
    // step the operation ended.
    mResults[mState] = {result, mStep, error};
    ResetModuleState();
}

void MemoryCardCore::GetFunctionResult(ECardState op, _CardFunctionResult* out) const {
    if (op >= 0 && op < CARD_STATE_COUNT && out) *out = mResults[op];
}

void MemoryCardCore::DirPath(char* out, int size, const char* suffix) const {
    snprintf(out, size_t(size), "/%s%s%s%s", mRegion, mProduct, mParams.mKey, suffix);
}

bool MemoryCardCore::Start(ECardState op, int port, int slot, const char* key, const char* name) {
    // mCardType comes from the idle polling, so Update has to have seen a PS2 card before a
    // request is taken. Ask only when idle: a refused request goes through ResetModuleState, which
    // also drops an operation in progress.
    if (mState != CARD_STATE_IDLE || mRequested != -1 || mCardType != sceMcTypePS2) {
        ResetModuleState();
        return false;
    }
    const size_t keyLen = key ? strlen(key) : 0;
    const size_t nameLen = name ? strlen(name) : 0;
    if (keyLen > size_t(kMaxKeyLength)) {
        printfRedirector("Dir name extension is %d characters; must be no more than %d characters\n",
                         int(keyLen), kMaxKeyLength);
        ResetModuleState();
        return false;
    }
    if (nameLen > size_t(kMaxNameLength)) {
        printfRedirector("File name extension is %d characters; must be no more than %d characters\n",
                         int(nameLen), kMaxNameLength);
        ResetModuleState();
        return false;
    }
    ResetFunctionResultArray();
    mParams.Reset();
    mParams.mPort = port;
    mParams.mSlot = slot;
    snprintf(mParams.mKey, sizeof mParams.mKey, "%s", key ? key : "");
    snprintf(mParams.mName, sizeof mParams.mName, "%s", name ? name : "");
    // The info state comes first because a query from the idle polling may still be running; the
    // operation starts once it has ended.
    SetModuleState(CARD_STATE_INFO);
    mRequested = op;
    return true;
}

bool MemoryCardCore::Format(int port, int slot) {
    return Start(CARD_STATE_FORMAT, port, slot, nullptr, nullptr);
}

bool MemoryCardCore::CreateDir(int port, int slot, const char* key) {
    return Start(CARD_STATE_CREATE_DIR, port, slot, key, nullptr);
}

bool MemoryCardCore::FindDir(int port, int slot, const char* key, bool* found, sceMcTblGetDir* table) {
    // Start clears mParams, so the pointers are stored after it. Step cannot miss them, as it
    // first runs in a later Update.
    if (!Start(CARD_STATE_FIND_DIR, port, slot, key, nullptr)) return false;
    mParams.mpFound = found;
    mParams.mpTable = table;
    return true;
}

bool MemoryCardCore::CountFiles(int port, int slot, const char* key, int* count) {
    if (!Start(CARD_STATE_COUNT_FILES, port, slot, key, nullptr)) return false;
    mParams.mpFileCount = count;
    return true;
}

bool MemoryCardCore::DirSize(int port, int slot, const char* key, int* sizeKB) {
    if (!Start(CARD_STATE_DIR_SIZE, port, slot, key, nullptr)) return false;
    mParams.mpDirSize = sizeKB;
    return true;
}

bool MemoryCardCore::ListDirs(int port, int slot, const char* key, sceMcTblGetDir* table, int max,
                              int* count) {
    if (!table || max <= 0) {
        ResetModuleState();
        return false;
    }
    if (!Start(CARD_STATE_LIST_DIRS, port, slot, key, nullptr)) return false;
    mParams.mpTable = table;
    mParams.mListMax = max;
    mParams.mpListCount = count;
    return true;
}

bool MemoryCardCore::FindFile(int port, int slot, const char* key, const char* name, int* size,
                              sceMcTblGetDir* entry) {
    if (!Start(CARD_STATE_FIND_FILE, port, slot, key, name)) return false;
    mParams.mpFileSize = size;
    mParams.mpTable = entry;
    return true;
}

bool MemoryCardCore::SaveFile(int port, int slot, const char* key, const char* name, const char* data,
                              u32 size) {
    if (!Start(CARD_STATE_SAVE_FILE, port, slot, key, name)) return false;
    mParams.mpSaveData = data;
    mParams.mDataSize = size;
    return true;
}

bool MemoryCardCore::LoadFile(int port, int slot, const char* key, const char* name, char* data, u32 size) {
    if (!Start(CARD_STATE_LOAD_FILE, port, slot, key, name)) return false;
    mParams.mpLoadData = data;
    mParams.mDataSize = size;
    return true;
}

bool MemoryCardCore::DeleteFile(int port, int slot, const char* key, const char* name) {
    return Start(CARD_STATE_DELETE_FILE, port, slot, key, name);
}

// answer is the return value of an sceMc call the caller has just made. After false the module is
// idle again, so the caller must leave the step alone.
bool MemoryCardCore::Issue(int answer) {
    if (answer < 0) {
        ExitModuleState(RESULT_FAILURE, answer);
        return false;
    }
    mWaiting = true;
    return true;
}

// True (and the operation failed) when the call that just finished ended
// with an error.
bool MemoryCardCore::LastCallFailed() {
    if (mLastResult >= 0) return false;
    ExitModuleState(RESULT_FAILURE, mLastResult);
    return true;
}

// Issues a call and waits for it; false (the operation failed) when it
// cannot be issued or ends with an error, else its result in *result.
bool MemoryCardCore::IssueAndWait(int answer, int* result) {
    if (!Issue(answer)) return false;
    int cmd = 0;
    // Blocks until the card answers. The completion is consumed here and Update will not see it,
    // so mWaiting is cleared by hand and the value goes to *result, not to mLastResult.
    sceMcSync(sceMcSyncWait, &cmd, result);
    mWaiting = false;
    if (*result < 0) {
        ExitModuleState(RESULT_FAILURE, *result);
        return false;
    }
    return true;
}

bool MemoryCardCore::ListingWithinLimit() {
    const int files = mLastResult - 2;
    if (files > kMaxFiles) {
        char path[64];
        DirPath(path, sizeof path);
        printfRedirector("Memory Card MemoryCardCore::FindFile:\n");
        printfRedirector("Dir %s contains %d files; limit is %d files\n", path, files, kMaxFiles);
        ExitModuleState(RESULT_FAILURE, 0);
        return false;
    }
    return true;
}

// Returns the state the call began with, so an operation that ends during this call is still
// reported once and idle comes with the next. The call that starts an operation returns that
// operation, and -1 means no PS2 card was found when it was due to begin.
int MemoryCardCore::Update(int port, int slot, _CardStatus* status) {
    int cmd = 0, result = 0;
    const int sync = sceMcSync(sceMcSyncNoWait, &cmd, &result);
    const bool running = sync == sceMcExecRun;
    bool finished = false;
    if (sync == sceMcExecFinish) {
        mLastResult = result;
        if (cmd == sceMcFuncNoCardInfo && result == sceMcResNoCard) mCardType = sceMcTypeNoCard;
        // mWaiting separates the calls of an operation from the idle info query, whose completion
        // must not advance a step. finished is true only in the Update that sees the end.
        if (mWaiting) {
            mWaiting = false;
            finished = true;
        }
    }

    int answer = mState;
    switch (mState) {
    case CARD_STATE_IDLE:
        if (mRequested == -1 && !running) sceMcGetInfo(port, slot, &mCardType, &mFreeKB, &mFormatted);
        break;
    case CARD_STATE_INFO:
        // The library runs one call at a time, and the query still running also refreshes
        // mCardType, which is tested next.
        if (running) break;
        if (mCardType != sceMcTypePS2) {
            ResetModuleState();
            answer = -1;
            break;
        }
        SetModuleState(ECardState(mRequested));
        mRequested = -1;
        answer = mState;
        Step(false);
        break;
    default:
        if (!mWaiting) Step(finished);
        break;
    }

    if (status) *status = {mCardType, mFreeKB, mFormatted};
    return answer;
}

// Step 0 issues the first call; a higher step handles the result of the call before it and may
// issue the next. Those steps need finished to be true, as only then is mLastResult the value of
// that call. An exit resets mState and mStep, so a branch must do no more work after it.
void MemoryCardCore::Step(bool finished) {
    const int port = mParams.mPort, slot = mParams.mSlot;
    char path[64];
    DirPath(path, sizeof path);
    char listing[64];
    DirPath(listing, sizeof listing, "/*");

    switch (mState) {
    case CARD_STATE_FORMAT:
        if (mStep == 0) {
            if (Issue(sceMcFormat(port, slot))) mStep = 1;
        } else if (finished) {
            ExitModuleState(mLastResult < 0 ? RESULT_FAILURE : RESULT_SUCCESS,
                            mLastResult < 0 ? mLastResult : 0);
        }
        break;

    case CARD_STATE_FIND_DIR:
        if (mStep == 0) {
            sceMcTblGetDir* table = mParams.mpTable ? mParams.mpTable : &mDirEntry;
            if (Issue(sceMcGetDir(port, slot, path, 0, 1, table))) mStep = 1;
        } else if (finished) {
            if (mParams.mpFound) *mParams.mpFound = mLastResult >= 1;
            ExitModuleState(RESULT_SUCCESS, 0);
        }
        break;

    case CARD_STATE_CREATE_DIR:
        if (mStep == 0) {
            // mFreeKB is from the last info query; with 1 KB free the operation ends here and the
            // card is not written.
            if (mFreeKB < 2) {
                ExitModuleState(RESULT_FAILURE, kErrorNoSpace);
                break;
            }
            if (Issue(sceMcMkdir(port, slot, path))) mStep = 1;
        } else if (finished) {
            ExitModuleState(mLastResult < 0 ? RESULT_FAILURE : RESULT_SUCCESS,
                            mLastResult < 0 ? mLastResult : 0);
        }
        break;

    case CARD_STATE_COUNT_FILES:
        if (mStep == 0) {
            if (Issue(sceMcGetDir(port, slot, listing, 0, kListEntries, mDirTable))) mStep = 1;
        } else if (finished) {
            if (LastCallFailed()) break;
            if (mParams.mpFileCount) *mParams.mpFileCount = mLastResult - 2;
            ExitModuleState(RESULT_SUCCESS, 0);
        }
        break;

    case CARD_STATE_LIST_DIRS: {
        // Counted page by page, then listed in one call into the caller's table.
        char pattern[64];
        // No slash before the star: this matches directories whose names begin with the key, while
        // listing looks inside one directory.
        DirPath(pattern, sizeof pattern, "*");
        const int want = mParams.mListMax - mParams.mListRead;
        // Computed before mListRead grows, so in step 1 page is the size that was asked of the
        // call just finished.
        const int page = want < kListPage ? want : kListPage;
        if (mStep == 0) {
            if (Issue(sceMcGetDir(port, slot, pattern, 0, page, mDirTable))) mStep = 1;
        } else if (mStep == 1 && finished) {
            if (LastCallFailed()) break;
            mParams.mListRead += mLastResult;
            // A full page may have more behind it; a shorter one is the last. With a limit of 25
            // and pages of 10, for example, the calls ask for 10, 10 and 5. Mode 1 goes on where
            // the previous call stopped, and the step stays 1.
            if (mLastResult == page && mParams.mListRead < mParams.mListMax) {
                const int next = mParams.mListMax - mParams.mListRead;
                Issue(sceMcGetDir(port, slot, pattern, 1, next < kListPage ? next : kListPage, mDirTable));
            } else if (mParams.mListRead == 0) {
                if (mParams.mpListCount) *mParams.mpListCount = 0;
                ExitModuleState(RESULT_SUCCESS, 0);
            } else if (Issue(sceMcGetDir(port, slot, pattern, 0, mParams.mListRead, mParams.mpTable))) {
                // The call just issued starts over with mode 0 and asks for the counted entries,
                // at most mListMax, so it cannot overrun a table of that size.
                mStep = 2;
            }
        } else if (mStep == 2 && finished) {
            if (LastCallFailed()) break;
            if (mParams.mpListCount) *mParams.mpListCount = mLastResult;
            ExitModuleState(RESULT_SUCCESS, 0);
        }
        break;
    }

    case CARD_STATE_DIR_SIZE:
        if (mStep == 0) {
            if (Issue(sceMcGetDir(port, slot, listing, 0, kListEntries, mDirTable))) mStep = 1;
        } else if (finished) {
            if (mLastResult < 0) {
                if (mParams.mpDirSize) *mParams.mpDirSize = -1;
                ExitModuleState(RESULT_FAILURE, mLastResult);
                break;
            }
            if (!ListingWithinLimit()) break;
            const int entries = mLastResult;
            int kb = 0;
            for (int i = 0; i < entries && i < kListEntries; ++i)
                kb += int((mDirTable[i].FileSizeByte + 1023) / 1024);
            // Each file was rounded up to 1 KB; the entries add 1 KB for every two, rounded up,
            // plus 1. Files of 1500 and 1024 bytes give 3, and their 4 entries, counting the two
            // dot entries, add 3 more.
            kb += (entries - 1) / 2 + 2;
            if (mParams.mpDirSize) *mParams.mpDirSize = kb;
            ExitModuleState(RESULT_SUCCESS, 0);
        }
        break;

    case CARD_STATE_FIND_FILE:
        if (mStep == 0) {
            if (Issue(sceMcGetDir(port, slot, listing, 0, kListEntries, mDirTable))) mStep = 1;
        } else if (finished) {
            if (LastCallFailed()) break;
            if (!ListingWithinLimit()) break;
            int size = 0;
            for (int i = 0; i < mLastResult && i < kListEntries; ++i) {
                const sceMcTblGetDir& e = mDirTable[i];
                // EntryName may fill its field without a zero, so the comparison is limited to the
                // field. Case matters here.
                if (strncmp(reinterpret_cast<const char*>(e.EntryName), mParams.mName, sizeof e.EntryName) !=
                    0)
                    continue;
                size = int(e.FileSizeByte);
                if (mParams.mpTable) *mParams.mpTable = e;
                break;
            }
            // A name that is not found is also a success, with size 0 and the caller's entry left
            // unchanged.
            if (mParams.mpFileSize) *mParams.mpFileSize = size;
            ExitModuleState(RESULT_SUCCESS, 0);
        }
        break;

    case CARD_STATE_SAVE_FILE:
        switch (mStep) {
        case 0:
            if (Issue(sceMcGetDir(port, slot, path, 0, 1, &mDirEntry))) mStep = 1;
            break;
        case 1:
            if (!finished) break;
            if (mLastResult < 1) {
                printfRedirector("Error: Dir '%s%s%s' not found\n", mRegion, mProduct, mParams.mKey);
                ExitModuleState(RESULT_FAILURE, kErrorNoDir);
                break;
            }
            if (Issue(sceMcGetDir(port, slot, listing, 0, kListEntries, mDirTable))) mStep = 2;
            break;
        case 2:
            if (!finished) break;
            if (LastCallFailed()) break;
            if (!ListingWithinLimit()) break;
            if (Issue(sceMcChdir(port, slot, path, nullptr))) mStep = 3;
            break;
        case 3:
            if (!finished) break;
            if (LastCallFailed()) break;
            if (Issue(sceMcOpen(port, slot, mParams.mName, SCE_MC_CREAT | SCE_MC_WRONLY))) mStep = 4;
            break;
        case 4:
            if (!finished) break;
            if (LastCallFailed()) break;
            // Saved now because the next completion overwrites mLastResult.
            mFd = mLastResult;
            if (Issue(sceMcWrite(mFd, mParams.mpSaveData, int(mParams.mDataSize)))) mStep = 5;
            break;
        case 5:
            if (!finished) break;
            // A short write is a failed save; the file is closed either way.
            CloseAfterTransfer(int(sceMcResFullDevice), 6);
            break;
        case 6:
            if (!finished) break;
            ExitAfterClose();
            break;
        }
        break;

    case CARD_STATE_LOAD_FILE:
        switch (mStep) {
        case 0: {
            // These two calls block inside Update; only the read and the close run in the
            // background. A failure of either has already ended the operation, so leaving the
            // switch is enough.
            int result = 0;
            if (!IssueAndWait(sceMcChdir(port, slot, path, nullptr), &result) ||
                !IssueAndWait(sceMcOpen(port, slot, mParams.mName, SCE_MC_RDONLY), &result))
                break;
            mFd = result;
            if (Issue(sceMcRead(mFd, mParams.mpLoadData, int(mParams.mDataSize)))) mStep = 1;
            break;
        }
        case 1:
            if (!finished) break;
            // A file shorter than asked for is a failed load.
            CloseAfterTransfer(int(sceMcResNoEntry), 2);
            break;
        case 2:
            if (!finished) break;
            ExitAfterClose();
            break;
        }
        break;

    case CARD_STATE_DELETE_FILE: {
        // Both calls are waited for, so a deletion starts and ends within a single Update.
        int result = 0;
        if (IssueAndWait(sceMcChdir(port, slot, path, nullptr), &result) &&
            IssueAndWait(sceMcDelete(port, slot, mParams.mName), &result))
            ExitModuleState(RESULT_SUCCESS, 0);
        break;
    }

    default: ExitModuleState(RESULT_FAILURE, 0); break;
    }
}
