/*
 * Finds archive members in a directory held in memory and serves one open member at a time through
 * a 64 KB buffer filled by blocking disc reads. InitFilesystem has to run first, because Lookup
 * searches the mTOC it loads and both FileGetLSN and Open add its mStartSec. Open positions the
 * disc and empties the buffer; the first Read fills it through Refill, and ReadLine takes its
 * bytes from Read. Position, size and buffer are shared statics, so a second Open discards the
 * state of the first.
 */
#include "Ps2/filesystem.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "debugprint.h"
#include "main.h"
#include "ps2/cdvd.h"
#include "ps2/fileio.h"

u32 CFileSystem::mNumberOfEntries = 0;
WadDirEntry* CFileSystem::mTOC = nullptr;
u32 CFileSystem::mStartSec = 0;
i32 CFileSystem::mFileHandle = -1;
char CFileSystem::mIntFilename[128];
u32 CFileSystem::mCurrentSect = 0;
u8* CFileSystem::bufptr = nullptr;
u32 CFileSystem::filesize = 0;
u32 CFileSystem::readsofar = 0;
u32 CFileSystem::eof = 0;
u32 CFileSystem::sFileBytesRead = 0;
u32 CFileSystem::sFileOpenTime = 0;

namespace {

using FS = CFileSystem;

sceCdRMode gReadMode;
// Aligned to 64 bytes, the EE's cache line, so that the disc DMA shares no line with other data.
alignas(64) u8 gReadBuffer[kFileBufferSize];

// A name field of the directory equals `s` without regard to case. The
// field need not hold a terminating zero.
bool FieldEquals(const char* field, size_t fieldSize, const char* s) {
    size_t n = strnlen(field, fieldSize);
    // The lengths are compared first: asked for "LEVEL10", strncasecmp alone would accept a field
    // holding "LEVEL1", since it looks at only 6 characters.
    return std::strlen(s) == n && strncasecmp(field, s, n) == 0;
}

// The first entry the path names: "folder/name" matches folder and name,
// "name" the name in any folder.
const WadDirEntry* Lookup(const char* path) {
    char name[32];
    char folder[33];
    const char* slash = dbgstrrchr(path, '/');
    // dbgstrrchr skips the first character, so a leading slash is found here; "/NAME" then gives
    // an empty folder and matches only entries whose folder field is empty.
    if (!slash && path[0] == '/') slash = path;
    if (slash) {
        size_t n = std::min<size_t>(size_t(slash - path), sizeof folder - 1);
        std::memcpy(folder, path, n);
        folder[n] = 0;
        std::snprintf(name, sizeof name, "%s", slash + 1);
    } else {
        std::snprintf(name, sizeof name, "%s", path);
    }
    for (u32 i = 0; i < FS::mNumberOfEntries; ++i) {
        const WadDirEntry& e = FS::mTOC[i];
        if (!FieldEquals(e.mName, sizeof e.mName, name)) continue;
        if (slash && !FieldEquals(e.mFolder, sizeof e.mFolder, folder)) continue;
        return &e;
    }
    return nullptr;
}

// Bytes of the member each refill stands for, and the sectors it reads.
u32 ChunkSize() {
    u32 chunk = std::min(FS::filesize, kFileBufferSize);
    // An empty member still reads a sector, or a read would never advance.
    return chunk ? chunk : kFileSectorSize;
}

void Refill() {
    // Rounded up to whole sectors: a member of 5000 bytes reads 3, and one above 64 KB reads 32 at
    // each refill.
    u32 sectors = (ChunkSize() + kFileSectorSize - 1) / kFileSectorSize;
    while (!sceCdRead(FS::mCurrentSect, sectors, gReadBuffer, &gReadMode)) {}
    FS::mCurrentSect += sectors;
    sceCdSync(0);
    FS::bufptr = gReadBuffer;
}

}  // namespace

void InitFilesystem() {
    printfRedirector("InitFilesystem\n");
    gReadMode = sceCdRMode{0, 1, 0, 0};

    int fd;
    while ((fd = sceOpen(kGameDirPath, SCE_RDONLY)) < 0) {}
    u32 count = 0;
    if (sceRead(fd, &count, 4) != 4) count = 0;
    // A count the file cannot hold is cut to the entries it does hold.
    int end = sceLseek(fd, 0, SCE_SEEK_END);
    sceLseek(fd, 4, SCE_SEEK_SET);
    // The test keeps the unsigned subtraction from wrapping on a short file. With 724 bytes, room
    // is 720 / 72 = 10, so a count of 12 becomes 10.
    u32 room = end > 4 ? u32(end - 4) / sizeof(WadDirEntry) : 0;
    count = std::min(count, room);
    printfRedirector(" Files %d\n", int(count));

    delete[] FS::mTOC;
    FS::mTOC = new WadDirEntry[count];
    int got = count ? sceRead(fd, FS::mTOC, int(count * sizeof(WadDirEntry))) : 0;
    // Only whole entries that arrived are counted, so a short read leaves no unread entry visible
    // to Lookup.
    FS::mNumberOfEntries = got > 0 ? u32(got) / sizeof(WadDirEntry) : 0;
    sceClose(fd);

    sceCdlFILE wad;
    while (sceCdSearchFile(&wad, kGameWadPath) != 1) {}
    FS::mStartSec = wad.lsn;

    FS::mFileHandle = -1;
    FS::bufptr = nullptr;
}

u32 FileGetLSN(const char* path) {
    const WadDirEntry* e = Lookup(path);
    if (!e) {
        printfRedirector("File not found %s\n", path);
        return 0;
    }
    printfRedirector("File Found %s\n", path);
    return FS::mStartSec + e->mOffset / kFileSectorSize;
}

int Open(const char* path, bool must) {
    FS::sFileBytesRead = 0;
    FS::sFileOpenTime = VTimer;
    if (FS::mFileHandle == 0)
        printfRedirector("Error previous file (%s) not closed, trying to open %s\n", FS::mIntFilename, path);
    std::snprintf(FS::mIntFilename, sizeof FS::mIntFilename, "%s", path);
    const WadDirEntry* e = Lookup(path);
    if (!e) {
        printfRedirector("File not found %s\n", path);
        FS::mFileHandle = -2;
    } else {
        FS::mCurrentSect = FS::mStartSec + e->mOffset / kFileSectorSize;
        while (!sceCdSeek(FS::mCurrentSect)) {}
        sceCdSync(0);
        FS::mFileHandle = 0;
        FS::filesize = e->mSize;
    }
    // A null bufptr makes the next Read refill; otherwise it would go on with bytes of the
    // previous member.
    FS::bufptr = nullptr;
    FS::readsofar = 0;
    FS::eof = 0;
    if (must && FS::mFileHandle < 0) {
        printfRedirector("Failed to open file \"%s\"\n", path);
        std::exit(1);
    }
    return FS::mFileHandle;
}

int Read(void* dst, int n) {
    if (n <= 0) return 0;
    u8* out = static_cast<u8*>(dst);
    const u32 total = u32(n);
    u32 want = total;
    if (!FS::bufptr) Refill();
    u32 left = ChunkSize() - u32(FS::bufptr - gReadBuffer);
    // Equality refills too, so bufptr never rests at the buffer's end and left is never 0. Reading
    // all 5000 bytes of a member copies them, then fetches the next 3 sectors at once.
    while (want >= left) {
        std::memcpy(out, FS::bufptr, left);
        out += left;
        want -= left;
        Refill();
        left = ChunkSize();
    }
    std::memcpy(out, FS::bufptr, want);
    FS::bufptr += want;
    FS::readsofar += total;
    FS::sFileBytesRead += total;
    if (FS::readsofar >= FS::filesize) FS::eof = 1;
    return n;
}

int ReadLine(char* buf, int max) {
    int kept = 0;
    while (kept < max) {
        // Nothing of the file is left (an empty file ends here at once).
        if (FS::readsofar >= FS::filesize) {
            FS::eof = 1;
            break;
        }
        char c;
        // Read sets eof with the last byte, so Eof() is already 1 when the final line is returned,
        // one call before ReadLine gives 0.
        Read(&c, 1);
        buf[kept++] = c;
        if (c == '\n') break;
    }
    buf[kept] = 0;
    return kept;
}

int Eof() { return int(FS::eof); }

int Close() {
    FS::mFileHandle = -1;
    return -1;
}

const char* dbgstrchr(const char* s, char c) {
    for (; *s; ++s)
        if (*s == c) return s;
    return nullptr;
}

const char* dbgstrrchr(const char* s, char c) {
    for (size_t i = std::strlen(s); i > 1; --i)
        if (s[i - 1] == c) return s + i - 1;
    return nullptr;
}
