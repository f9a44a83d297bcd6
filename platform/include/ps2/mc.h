// The memory-card library (libmc) over MCMAN and MCSERV on the IOP: the
// 8 MB cards in slot 0 of ports 0 and 1 (slots 1-3, behind a multitap, are
// empty).
//
// A card is a host folder: the session's card0 and card1. A missing folder
// is an empty slot; a folder holding the file ".ps2unformatted" is a card
// that needs formatting. The card's directories and files are the folder's
// (symbolic links and other special files in it are not part of the card).
// Host names starting with ".ps2" belong to the platform, and host names that
// break the card's rules (below) are not the card's: neither shows or counts.
//
// Every call below but sceMcInit, sceMcEnd and sceMcSync starts a command
// and returns at once: 0 when it was started, -1 when another command is
// still running (or the library is not initialised). The command runs on the
// virtual clock; sceMcSync gives its result, and only then are the outputs
// (info, directory records, read data) written and the card changed.
//
// Files are replaced whole. What is written to a file (opened with
// SCE_MC_TRUNC or not) stays with its descriptor until sceMcClose, whose
// completion replaces the host file at once (a hidden temporary, synced and
// renamed over it); until then the card holds the file as it was, and so it
// does when the session ends first. A new file's entry appears, empty, when
// it is opened. A descriptor opened for reading only reads the file as it
// was opened. Temporaries that a stopped host left behind are removed when
// sceMcGetInfo first sees the card.
//
// Capacity: 8000 free 1 KB clusters on a freshly formatted card. A file
// takes ceil(size / 1024) clusters; a directory takes one cluster for every
// two of its entries, "." and ".." included (the root's first cluster is not
// counted); a file open for writing counts with its size as written so far.
// A command that needs more clusters than are free fails with
// sceMcResFullDevice and changes nothing.
//
// Names: paths are absolute ("/DIR/FILE") or relative to the port's current
// directory (sceMcChdir), '/' separated; "." and ".." move inside the card
// and never above its root. A name is 1 to 31 bytes of printable ASCII
// without / \ : * ? " < > |, not starting with ".ps2"; a path is at most
// 1023 bytes; names are compared case-sensitively. Anything else fails with
// sceMcResNoEntry.
//
// Times in directory records are the console's clock (from
// 2003-01-01 00:00:00 at the start of the session, on the virtual clock):
// the card keeps them as host modification times of what the console wrote.
// Entries are listed ".", ".." and then by name.
#pragma once
#include <cstdint>

// Results (through sceMcSync) other than counts and descriptors.
enum {
    sceMcResSucceed = 0,
    sceMcResChangedCard = -1,  // sceMcGetInfo: another card, formatted
    sceMcResNoFormat = -2,     // unformatted card (sceMcGetInfo: another one)
    sceMcResFullDevice = -3,
    sceMcResNoEntry = -4,       // no such file or directory, bad name or descriptor
    sceMcResDeniedPermit = -5,  // wrong kind of entry, open file, wrong access, bad position
    sceMcResNotEmpty = -6,
    sceMcResUpLimitHandle = -7,
    sceMcResNoCard = -10,  // the slot is empty
};

// sceMcGetInfo card types.
enum { sceMcTypeNoCard = 0, sceMcTypePS1 = 1, sceMcTypePS2 = 2, sceMcTypePDA = 3 };

// sceMcSync: modes, answers and command codes.
enum { sceMcSyncWait = 0, sceMcSyncNoWait = 1 };
enum { sceMcExecRun = 0, sceMcExecFinish = 1, sceMcExecIdle = -1 };
enum {
    sceMcFuncNoCardInfo = 1,
    sceMcFuncNoOpen = 2,
    sceMcFuncNoClose = 3,
    sceMcFuncNoSeek = 4,
    sceMcFuncNoRead = 5,
    sceMcFuncNoWrite = 6,
    sceMcFuncNoMkdir = 11,
    sceMcFuncNoChDir = 12,
    sceMcFuncNoGetDir = 13,
    sceMcFuncNoDelete = 15,
    sceMcFuncNoFormat = 16,
};

// Entry attributes.
enum {
    sceMcFileAttrReadable = 0x0001,
    sceMcFileAttrWriteable = 0x0002,
    sceMcFileAttrExecutable = 0x0004,
    sceMcFileAttrFile = 0x0010,
    sceMcFileAttrSubdir = 0x0020,
    sceMcFileAttrClosed = 0x0080,
    sceMcFileAttrPS2 = 0x0400,
    sceMcFileAttrExists = 0x8000,
};

// sceMcOpen modes (as the file calls').
enum {
    SCE_MC_RDONLY = 0x0001,
    SCE_MC_WRONLY = 0x0002,
    SCE_MC_RDWR = 0x0003,
    SCE_MC_CREAT = 0x0200,
    SCE_MC_TRUNC = 0x0400,
};

struct sceMcStDateTime {
    uint8_t Resv2;
    uint8_t Sec;
    uint8_t Min;
    uint8_t Hour;
    uint8_t Day;
    uint8_t Month;
    uint16_t Year;
};
static_assert(sizeof(sceMcStDateTime) == 8);

struct sceMcTblGetDir {
    sceMcStDateTime _Create;
    sceMcStDateTime _Modify;
    uint32_t FileSizeByte;  // a directory: its number of entries
    uint16_t AttrFile;
    uint16_t Reserve1;
    uint32_t Reserve2;
    uint32_t PdaAplNo;
    unsigned char EntryName[32];
};
static_assert(sizeof(sceMcTblGetDir) == 64);
static_assert(__builtin_offsetof(sceMcTblGetDir, _Modify) == 8);
static_assert(__builtin_offsetof(sceMcTblGetDir, FileSizeByte) == 16);
static_assert(__builtin_offsetof(sceMcTblGetDir, AttrFile) == 20);
static_assert(__builtin_offsetof(sceMcTblGetDir, PdaAplNo) == 28);
static_assert(__builtin_offsetof(sceMcTblGetDir, EntryName) == 32);

// 0 (the library waits for MCSERV first).
int sceMcInit();
int sceMcEnd();
// Result: 0 the card known from the last call; sceMcResChangedCard or
// sceMcResNoFormat a card not seen before (formatted or not); sceMcResNoCard
// an empty slot. Outputs (any may be null): type, free clusters, 1 formatted.
int sceMcGetInfo(int port, int slot, int* type, int* free, int* format);
// Result: a descriptor (0 and up) or an error.
int sceMcOpen(int port, int slot, const char* name, int mode);
int sceMcClose(int fd);
// Results: bytes moved; the new position.
int sceMcRead(int fd, void* buff, int size);
int sceMcWrite(int fd, const void* buff, int size);
int sceMcSeek(int fd, int offset, int origin);  // origin 0 start, 1 current, 2 end
int sceMcMkdir(int port, int slot, const char* name);
// Result 0; `current` (1024 bytes, may be null) receives the directory
// before the change.
int sceMcChdir(int port, int slot, const char* dir, char* current);
// Entries of the directory that `name` names whose names match its last
// component ('*' any run, '?' one byte); `mode` 0 starts a listing, any
// other continues the last one. Result: the number of records written.
int sceMcGetDir(int port, int slot, const char* name, unsigned mode, int maxent, sceMcTblGetDir* table);
int sceMcFormat(int port, int slot);
// Deletes a file or an empty directory.
int sceMcDelete(int port, int slot, const char* name);
// The running or last command: sceMcExecFinish (its code and result given
// once), sceMcExecRun (no-wait mode, still running), sceMcExecIdle.
int sceMcSync(int mode, int* cmd, int* result);
