// vandrak's files on the disc. Every data file (WADs, "cdgame.txt", level
// lists) is a member of the archive GAME.WAD, found through the directory
// GAME.DIR. This module reads the directory once, gives a member's first
// sector, and reads text files synchronously, one at a time, straight from
// the disc.
#pragma once
#include <cstddef>

#include "types.h"

// GAME.DIR: a u32 entry count, then the entries.
struct WadDirEntry {
    char mName[32];    // zero-terminated within the field
    char mFolder[32];  // zero-terminated within the field
    u32 mSize;         // bytes
    u32 mOffset;       // byte offset of the member inside GAME.WAD (a multiple of 2048)
};
static_assert(sizeof(WadDirEntry) == 72);
static_assert(offsetof(WadDirEntry, mFolder) == 32);
static_assert(offsetof(WadDirEntry, mSize) == 64);
static_assert(offsetof(WadDirEntry, mOffset) == 68);

constexpr const char* kGameDirPath = "cdrom0:\\VANDR\\GAME.DIR";
constexpr const char* kGameWadPath = "\\VANDR\\GAME.WAD;1";
constexpr u32 kFileSectorSize = 2048;
constexpr u32 kFileBufferSize = 65536;

// Reads GAME.DIR and finds GAME.WAD, retrying each until the disc has it.
void InitFilesystem();

// First sector of a member ("folder/name" or "name"), 0 when absent.
u32 FileGetLSN(const char* path);

// The synchronous reader. Open gives 0, or -2 when the member is absent;
// with `must` an absent member ends the program with exit(1).
int Open(const char* path, bool must);
int Read(void* dst, int n);
// Reads one line into buf (which holds max + 1 bytes): up to and including
// its line feed, to the end of the file, or max bytes; terminated by a zero.
// Returns the bytes stored, 0 at the end of the file.
int ReadLine(char* buf, int max);
int Eof();
int Close();  // always -1

// The first or last occurrence of c, null if none; dbgstrrchr does not
// look at the first character.
const char* dbgstrchr(const char* s, char c);
const char* dbgstrrchr(const char* s, char c);

// The module's state, one instance for the program.
struct CFileSystem {
    static u32 mNumberOfEntries;
    static WadDirEntry* mTOC;
    static u32 mStartSec;           // first sector of GAME.WAD
    static i32 mFileHandle;         // -1 none open, 0 open, -2 failed open
    static char mIntFilename[128];  // the open file's name
    static u32 mCurrentSect;        // next sector to read
    static u8* bufptr;              // read position, null = buffer empty
    static u32 filesize;
    static u32 readsofar;
    static u32 eof;
    static u32 sFileBytesRead;
    static u32 sFileOpenTime;  // VTimer at the open
};
