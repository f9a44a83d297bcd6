// The EE disc library: drive set-up, file search and sector reads, as the
// console's disc library offers them to programs.
//
// One command runs at a time. sceCdRead and sceCdSeek start a command and
// return at once; it ends on the virtual clock after the drive's time (see
// the timing below), and a read's data lands in the caller's buffer when it
// ends. sceCdSync waits for or polls the end; sceCdGetError then tells how it
// went.
//
// Timing of the drive (the disc is a PS2 DVD):
//   every command          1 ms   (request to the drive and back)
//   seek                  50 ms   unless a read starts where the last one
//                                 ended, or on its last sector (still in the
//                                 drive's buffer)
//   transfer             2,000 sectors per second (4,096,000 bytes/s)
//   file search            a command, plus a seek and one sector unless the
//                          file's folder was the one searched last
#pragma once
#include <cstddef>

// A file found on the disc: its first sector, its size in bytes, its name
// with version ("DEMO1.DAT;1") and its recording date.
struct sceCdlFILE {
    unsigned int lsn;
    unsigned int size;
    char name[16];
    unsigned char date[8];
};
static_assert(sizeof(sceCdlFILE) == 32);
static_assert(offsetof(sceCdlFILE, lsn) == 0);
static_assert(offsetof(sceCdlFILE, size) == 4);
static_assert(offsetof(sceCdlFILE, name) == 8);
static_assert(offsetof(sceCdlFILE, date) == 24);

// How a read is done: retries, spindle speed and sector size.
struct sceCdRMode {
    unsigned char trycount;
    unsigned char spindlctrl;
    unsigned char datapattern;
    unsigned char pad;
};
static_assert(sizeof(sceCdRMode) == 4);
static_assert(offsetof(sceCdRMode, datapattern) == 2);

// sceCdInit modes.
enum {
    SCECdINIT = 0x00,  // initialise and wait until the drive is ready
    SCECdINoD = 0x01,  // initialise without waiting for a disc
    SCECdEXIT = 0x05,  // end the library
};

// sceCdMmode media.
enum {
    SCECdMmodeCd = 1,
    SCECdMmodeDvd = 2,
};

// sceCdRMode.spindlctrl.
enum {
    SCECdSpinMax = 0,
    SCECdSpinNom = 1,
    SCECdSpinX1 = 2,
    SCECdSpinX2 = 3,
    SCECdSpinX4 = 4,
    SCECdSpinX12 = 5,
    SCECdSpinNm2 = 10,
    SCECdSpin1p6 = 11,
    SCECdSpinMx = 20,
};

// sceCdRMode.datapattern. Only 2048-byte sectors are read from a DVD.
enum {
    SCECdSecS2048 = 0,
    SCECdSecS2328 = 1,
    SCECdSecS2340 = 2,
};

// sceCdDiskReady results.
enum {
    SCECdComplete = 0x02,
    SCECdNotReady = 0x06,
};

// sceCdGetError codes.
enum {
    SCECdErFAIL = -1,
    SCECdErNO = 0x00,
    SCECdErABRT = 0x01,
    SCECdErCMD = 0x10,
    SCECdErOPENS = 0x11,
    SCECdErNODISC = 0x12,
    SCECdErNORDY = 0x13,
    SCECdErCUD = 0x14,
    SCECdErIPI = 0x20,
    SCECdErILI = 0x21,
    SCECdErPRM = 0x22,
    SCECdErREAD = 0x30,
    SCECdErTRMOPN = 0x31,
    SCECdErEOM = 0x32,
};

// sceCdGetDiskType results.
enum {
    SCECdNODISC = 0x00,
    SCECdDETCT = 0x01,
    SCECdDETCTCD = 0x02,
    SCECdDETCTDVDS = 0x03,
    SCECdDETCTDVDD = 0x04,
    SCECdUNKNOWN = 0x05,
    SCECdPSCD = 0x10,
    SCECdPSCDDA = 0x11,
    SCECdPS2CD = 0x12,
    SCECdPS2CDDA = 0x13,
    SCECdPS2DVD = 0x14,
    SCECdCDDA = 0xFD,
    SCECdDVDV = 0xFE,
    SCECdIllgalMedia = 0xFF,
};

// The command a callback reports.
enum {
    SCECdFuncRead = 1,
    SCECdFuncSeek = 4,
};

// Returns 1 (0 for an unknown mode). SCECdINIT waits for a command in
// progress to end.
int sceCdInit(int mode);
// Sets the media the program expects; 1, or 0 for an unknown media.
int sceCdMmode(int media);
// SCECdComplete when a disc is in and the drive idle, else SCECdNotReady.
// Mode 0 first waits for a command in progress to end; mode 1 only asks.
int sceCdDiskReady(int mode);
int sceCdGetDiskType();
// Looks a file up ("\IRONVL\LEVELS\DEMO1.DAT;1": case does not matter, the
// version may be left out). 1 with *fp filled when found, 0 otherwise (also
// for a path that tries to leave the disc). Blocks the calling thread while
// the drive reads the folder.
int sceCdSearchFile(sceCdlFILE* fp, const char* name);
// Starts reading `sectors` sectors from `lsn` into `buf`: 1 when the command
// was accepted, 0 when the drive is busy or the library is not initialised.
// A read past the end of the disc ends with SCECdErREAD, the buffer
// untouched; a null mode reads with the defaults.
int sceCdRead(unsigned int lsn, unsigned int sectors, void* buf, sceCdRMode* mode);
// Starts moving the head to `lsn`: 1 accepted, 0 busy.
int sceCdSeek(unsigned int lsn);
// Mode 0 (or 16): waits until the command ends, returns 0. Mode 1 (or 17):
// 1 while a command runs, 0 once it ended.
int sceCdSync(int mode);
// Error code of the last command (SCECdErNO while one runs).
int sceCdGetError();
// Bytes of the current read in the buffer so far: 0 while it runs (its data
// lands at its end), all of them once it ended.
unsigned int sceCdGetReadPos();
// Installs a function called in interrupt context when a read or seek ends,
// with SCECdFuncRead or SCECdFuncSeek; returns the previous one.
using sceCdCBFunc = void (*)(int);
sceCdCBFunc sceCdCallback(sceCdCBFunc func);

namespace ps2::cdvd {
// The media sceCdMmode last set (SCECdMmodeDvd until a program sets one),
// for tests that check what a program asked for.
int LibraryMedia();
}  // namespace ps2::cdvd
