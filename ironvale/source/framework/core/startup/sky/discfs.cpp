// The level file system over the disc.
#include "startup/sky/discfs.h"

#include <cstdio>
#include <cstring>

#include "base/align.h"
#include "plcore/vxengine.h"
#include "plcore/vxmemory.h"
#include "startup/sky/sky.h"

namespace {

// Swaps the engine's file functions for read-only ones that serve the level folder of the disc.
// Opening the module installs the function table and makes a pool of file records; FsOpen then
// turns a name into a start sector and a size. FsRead copies out of the shared ring while WaitFor
// and Fill request the pieces ahead of it. In a record, `position` is the reader's place, `loaded`
// the end of the data that has landed and `requestEnd` the end of the data asked for. `loaded`
// describes the ring only while `ringOwner` points to that record.
struct Located {
    const char* name;
    uint32_t size;
    uint32_t firstSector;
    bool found;
};

Located located[] = {
    {"SHELL.DAT", 0, 0, false},
    {"DESERT2.DAT", 0, 0, false},
    {"DESERT2.0", 0, 0, false},
    {"LMENU\\FONT1.PMI", 0, 0, false},
    {"LMENU\\SGLOWWD.PMI", 0, 0, false},
    {"LMENU\\LMENU.TXT", 0, 0, false},
    {nullptr, 0, 0, false},
};

struct ModuleData {
    VxFileInterface saved;
    VxFreeList* records;
};

int32_t moduleOffset = -1;
int openFiles = 0;
int moduleOpens = 0;
// The names are looked up at the first FsOpen, not at install.
bool locatedOnce = false;
char prefixCopy[256] = "";

// One ring for every file: the file whose data it holds owns it; another
// file that reads takes it over and fetches its own data again.
alignas(64) uint8_t ringMemory[kRingSize];
DiscFile* ringOwner = nullptr;

ModuleData& Module() { return *_vxEngineBlockAs<ModuleData>(moduleOffset); }

DiscFile* AsFile(void* handle) { return static_cast<DiscFile*>(handle); }

void WaitDriveReady() { sceCdDiskReady(0); }

// The disc's answer for a path: found, or absent (the drive ready, the disc
// in, the search failed), never waiting for a file that is not there.
bool SearchDisc(const char* path, sceCdlFILE* out) {
    // A failed search ends the loop at once when a disc is in. Without a disc it is repeated, up
    // to 256 searches in all.
    for (int tries = 0;; ++tries) {
        WaitDriveReady();
        if (sceCdSearchFile(out, path)) return true;
        if (sceCdGetDiskType() != SCECdNODISC || tries >= 255) return false;
    }
}

void LocateFiles() {
    for (Located* l = located; l->name; ++l) {
        char path[256];
        if (!DiscLevelPath(path, sizeof path, l->name)) continue;
        std::printf("outname %s\n", path);
        sceCdlFILE file;
        l->found = SearchDisc(path, &file);
        if (l->found) {
            l->size = file.size;
            l->firstSector = file.lsn;
        } else {
            std::printf("Error finding %s\n", path);
        }
    }
}

// Restarts the read-ahead at the 32 KB boundary at or below `at`, after any
// read in flight has landed (its data belongs to the old region).
void Restart(DiscFile* f, uint32_t at) {
    sceCdSync(0);
    // With the three marks equal, nothing counts as loaded or requested, so the next Fill reads
    // from here. For `at` 40000 they become 32768.
    f->loaded = f->requestStart = f->requestEnd = AlignDown(at, kPieceSize);
    ringOwner = f;
}

// Keeps the ring ahead of the position; 0 only at the end of the file.
int Fill(DiscFile* f) {
    if (ringOwner != f) Restart(f, f->position);
    if (sceCdSync(1)) {
        // The drive is still busy: count the part of the request that has landed so far.
        f->loaded = f->requestStart + sceCdGetReadPos();
        return 1;
    }
    f->loaded = f->requestEnd;
    int32_t piece = int32_t(kPieceSize);
    // The second test catches a request already past the end, where the unsigned difference would
    // wrap. The 2047 rounds the last piece up to whole sectors: size 70000 with `requestEnd` 65536
    // gives 6511, which is 3 sectors. `requestEnd` becomes 72047, and the next pass gets 0 and
    // reports the end.
    if (f->size - f->requestEnd < kPieceSize || f->requestEnd > f->size) {
        piece = int32_t(f->size) - int32_t(f->requestEnd) + 2047;
        if (piece <= 0) {
            std::printf("EOf problem\n:");
            return 0;
        }
    }
    // With 32 KB or more unread, another piece would overwrite bytes the reader still needs. At
    // position 10000 and `loaded` 65536 it holds back; at position 33000 the first half of the
    // ring is used up and can be refilled.
    if (f->loaded > f->position && f->loaded - f->position > kPieceSize - 1) return 1;
    f->requestStart = f->loaded;
    f->requestEnd = f->loaded + uint32_t(piece);
    while (!sceCdRead(f->firstSector + f->loaded / 2048, uint32_t(piece) / 2048,
                      f->ring + (f->loaded & (kRingSize - 1)), &f->mode))
        sceCdSync(0);
    sceCdDiskReady(1);
    return 1;
}

// Waits until the ring holds the file up to `end` (or the file has no more).
void WaitFor(DiscFile* f, uint32_t end) {
    // `end` may lie at most one piece past the position, or Fill would hold back and the loop
    // would not finish. The owner test is needed because another file may have overwritten the
    // ring while this record's `loaded` still looks far enough.
    while (f->loaded < end || ringOwner != f) {
        sceCdSync(0);
        if (!Fill(f)) return;
    }
}

// ---------------------------------------------------------------- the functions

VxBool FsExists(const char* name) {
    // This is a real open, so it takes the ring over and a file being read has to fetch its data
    // again.
    VxFileInterface* files = VxOsGetFileInterface();
    void* f = files->open(name, "r");
    if (f == nullptr) return 0;
    files->close(f);
    return 1;
}

void* FsOpen(const char* name, const char* mode) {
    // Read-only: a level file is never written.
    if (name == nullptr || (mode && std::strpbrk(mode, "wa+"))) return nullptr;
    auto* f = static_cast<DiscFile*>(VxFreeListAlloc(Module().records));
    if (f == nullptr) return nullptr;
    f->loaded = f->position = 0;
    f->openTime = f->lastTime = GetMilliseconds();
    if (!locatedOnce) {
        locatedOnce = true;
        LocateFiles();
    }
    WaitDriveReady();
    f->mode = sceCdRMode{5, SCECdSpinNom, SCECdSecS2048, 0};
    f->ring = ringMemory;
    // A name in the table saves the search on the disc. The comparison is case-sensitive, but a
    // name that misses still goes through DiscLevelPath, which upper-cases it.
    const Located* l = located;
    while (l->name && std::strcmp(l->name, name) != 0) ++l;
    if (l->name && l->found) {
        f->size = l->size;
        f->firstSector = l->firstSector;
    } else {
        char path[256];
        sceCdlFILE file;
        if (!DiscLevelPath(path, sizeof path, name) || !SearchDisc(path, &file)) {
            VxFreeListFree(Module().records, f);
            return nullptr;
        }
        f->size = file.size;
        f->firstSector = file.lsn;
    }
    Restart(f, 0);  // the file opened last reads first
    ++openFiles;
    return f;
}

int FsClose(void* handle) {
    if (handle == nullptr || openFiles == 0) return -1;
    // The read in flight must land before the record is freed, and the ring must not keep a
    // pointer to a freed record.
    if (ringOwner == handle) {
        sceCdSync(0);
        ringOwner = nullptr;
    }
    VxFreeListFree(Module().records, handle);
    --openFiles;
    return 0;
}

// The result counts bytes, not items: size 4 and count 10 give up to 40.
size_t FsRead(void* buffer, size_t size, size_t count, void* handle) {
    DiscFile* f = AsFile(handle);
    // Nothing is delivered past the end of the file.
    size_t length = size * count;
    if (f->position >= f->size) return 0;
    if (length > f->size - f->position) length = f->size - f->position;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < length) {
        // One piece at a time keeps within what WaitFor can promise.
        const uint32_t take = uint32_t(length - done < kPieceSize ? length - done : kPieceSize);
        WaitFor(f, f->position + take);
        const uint32_t at = f->position & (kRingSize - 1);
        // Split the copy where the ring wraps: at position 65000, a take of 1000 copies 536 bytes
        // from the ring's end and 464 from its start.
        const uint32_t first = take < kRingSize - at ? take : kRingSize - at;
        std::memcpy(out + done, f->ring + at, first);
        std::memcpy(out + done + first, f->ring, take - first);
        f->position += take;
        done += take;
    }
    return done;
}

size_t FsWrite(const void*, size_t, size_t, void*) { return 0; }

int FsSeek(void* handle, long offset, int whence) {
    DiscFile* f = AsFile(handle);
    int64_t target;
    switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = int64_t(f->position) + offset; break;
    case SEEK_END: target = int64_t(f->size) - offset; break;
    default: return -1;
    }
    // The end of the file itself is a valid target.
    if (target > int64_t(f->size) || target < 0) {
        std::printf("Error in stream, offset for seek is %d\n", int(offset));
        return -1;
    }
    const uint32_t t = uint32_t(target);
    if (ringOwner != f) {
        Restart(f, t);
        // Fill measures the read-ahead from the position. Putting it at `loaded` for the moment
        // makes the ring look empty, so the read starts now; the true target is set afterwards.
        f->position = f->loaded;
        Fill(f);
        f->position = t;
        return 0;
    }
    // A target less than one piece past the loaded data is reached by reading on, without a
    // restart. Setting the position to `loaded` gives up the unread bytes, so Fill has room.
    if (t > f->loaded && t - f->loaded <= kPieceSize - 1) {
        std::printf("Must  seek on forward a little %d %d %d\n", int(t), int(f->loaded), int(f->position));
        f->position = f->loaded;
        WaitFor(f, t);
        f->position = t;
        return 0;
    }
    // The target is already in the ring. A target behind the position goes to the restart below.
    if (t <= f->loaded && t >= f->position) {
        f->position = t;
        return 0;
    }
    std::printf("Must actually seek on CD %d %d %d\n", int(t), int(f->loaded), int(f->position));
    Restart(f, t);
    f->position = f->loaded;
    Fill(f);
    f->position = t;
    return 0;
}

// Reads up to n - 1 bytes in one go, keeps the first line with "\r\n" turned into "\n", and seeks
// back over the rest. "AB\r\nCD" reads 6 bytes and uses 4, so it seeks back 2. Without a line end,
// the whole read is returned.
char* FsGets(char* buffer, int n, void* handle) {
    std::printf("skyFgets\n");
    if (n <= 1) return nullptr;
    const size_t got = FsRead(buffer, 1, size_t(n - 1), handle);
    if (got == 0) return nullptr;
    size_t len = got, removed = 0;
    for (size_t i = 0; i < len; ++i) {
        if (buffer[i] == '\r' && i + 1 < len && buffer[i + 1] == '\n') {
            std::memmove(buffer + i, buffer + i + 1, len - i - 1);
            --len;
            ++removed;
        }
        if (buffer[i] == '\n') {
            buffer[i + 1] = '\0';
            // The next read starts right after this line end.
            FsSeek(handle, -long(got - (i + 1 + removed)), SEEK_CUR);
            return buffer;
        }
    }
    buffer[len] = '\0';
    return buffer;
}

int FsPuts(const char*, void*) { return 0; }
int FsEof(void* handle) { return AsFile(handle)->position >= AsFile(handle)->size; }
int FsFlush(void*) { return 0; }
long FsTell(void* handle) { return handle ? long(AsFile(handle)->position) : -1; }

void* ModuleOpen(void* globals, VxInt32 offset, VxInt32) {
    auto* m = static_cast<ModuleData*>(_vxEngineBlock(globals, offset));
    m->records = VxFreeListCreate(sizeof(DiscFile), 5, 0);
    // Fails before the function table is touched, so the former functions stay in place.
    if (m->records == nullptr) return nullptr;
    VxFileInterface& files = static_cast<VxEngineGlobals*>(globals)->fileInterface;
    m->saved = files;
    files = VxFileInterface{FsExists, FsOpen, FsClose, FsRead,  FsWrite, FsGets,
                            FsPuts,   FsEof,  FsSeek,  FsFlush, FsTell};
    ++moduleOpens;
    return globals;
}

void* ModuleClose(void* globals, VxInt32 offset, VxInt32) {
    auto* m = static_cast<ModuleData*>(_vxEngineBlock(globals, offset));
    // The former functions return before the records go. Handles still open are invalid from here
    // on.
    static_cast<VxEngineGlobals*>(globals)->fileInterface = m->saved;
    if (m->records) VxFreeListDestroy(m->records);
    m->records = nullptr;
    ringOwner = nullptr;
    openFiles = 0;
    --moduleOpens;
    return globals;
}

}  // namespace

bool DiscLevelPath(char* out, int size, const char* name) {
    // snprintf returns the length without the terminator, so a result equal to `size` is already
    // too long.
    const int n = std::snprintf(out, size_t(size), "\\IRONVL\\LEVELS\\%s;1", name);
    if (n < 0 || n >= size) return false;
    for (char* p = out; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = char(*p - 32);
    return true;
}

// Must run after VxEngineInit and before VxEngineOpen, as FrameworkStart does. A negative offset
// means the registration failed.
bool InstallDiscFileSystem(const char* prefix) {
    openFiles = 0;
    moduleOffset = VxEngineRegisterPlugin(sizeof(ModuleData), kDiscFsModuleId, ModuleOpen, ModuleClose);
    if (moduleOffset < 0) return false;
    std::snprintf(prefixCopy, sizeof prefixCopy, "%s", prefix ? prefix : "");
    return true;
}

bool InstallDiscFileSystemDefault() { return InstallDiscFileSystem(nullptr); }

// '+' is tested first and so decides the low bits: "w" gives 0x602, "a+" gives 0x203. `mode` must
// not be null.
uint32_t OpenModeToFlags(const char* mode) {
    uint32_t flags;
    if (std::strchr(mode, '+'))
        flags = 3;
    else if (std::strchr(mode, 'r'))
        flags = 1;
    else if (std::strchr(mode, 'w') || std::strchr(mode, 'a'))
        flags = 2;
    else
        return 0;
    if (std::strchr(mode, 'w')) flags += 0x600;
    if (std::strchr(mode, 'a')) flags += 0x200;
    if (std::strchr(mode, 'n')) flags += 0x8000;
    if (std::strchr(mode, 'd')) flags += 0x20000000;
    return flags;
}

int DiscFsOpenFiles() { return openFiles; }

// Keeps the names but clears the results, so the next FsOpen searches the disc again.
void DiscFsForgetLocatedFiles() {
    locatedOnce = false;
    for (Located* l = located; l->name; ++l) *l = Located{l->name, 0, 0, false};
}
