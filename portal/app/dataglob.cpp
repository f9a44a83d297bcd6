// The packed data archive, read through the streaming sound library.
#include "dataglob.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ps2/addr.h"
#include "ps2/multistream.h"
#include "soundman.h"

namespace {

DataGlob g_glob;

constexpr size_t kAlign = 64;
constexpr uint64_t kEeMemory = 32u << 20;  // no block of the console's is larger

void* AllocAligned(uint64_t bytes) {
    if (bytes > kEeMemory) return nullptr;
    void* p = nullptr;
    // Never ask for zero bytes: a zero-sector item still gets a block.
    if (posix_memalign(&p, kAlign, bytes ? size_t(bytes) : kAlign) != 0) return nullptr;
    return p;
}

const DataGlobEntry* Find(const char* name) {
    for (uint32_t i = 0; i < g_glob.entryCount; ++i)
        if (strncmp(g_glob.entries[i].name, name, sizeof g_glob.entries[i].name) == 0)
            return &g_glob.entries[i];
    return nullptr;
}

// Bytes of `sectors` sectors from byte `offset` that the file holds.
uint32_t BytesAt(uint64_t offset, uint64_t sectors) {
    if (offset >= g_glob.archiveBytes) return 0;
    uint64_t left = g_glob.archiveBytes - offset;
    uint64_t count = sectors * DataGlob::kSectorSize;
    return uint32_t(count < left ? count : left);
}

// One transfer of `count` bytes at `offset` into EE memory on the archive's
// channel; waits for it. The bytes transferred, or -1. Callers pass only
// offsets inside the file, so the offset fits the library's 32 bits.
int Transfer(void* dest, uint64_t offset, uint32_t count) {
    SOUND_SetFileRange(g_glob.streamChannel, uint32_t(offset), count);
    SOUND_SetEEDestination(g_glob.streamChannel, dest);
    SOUND_StartTransfer(g_glob.streamChannel, g_glob.fileSlot, SOUND_TO_EE);
    return SOUND_WaitforFileToLoad(g_glob.streamChannel);
}

// Reads at the read position and advances it by the bytes read.
int32_t ReadAtPosition(void* dest, int sectors) {
    if (sectors <= 0) return 0;
    uint32_t count = BytesAt(g_glob.readPosition, uint64_t(sectors));
    if (count == 0) return 0;
    int got = Transfer(dest, g_glob.readPosition, count);
    if (got <= 0) return 0;
    g_glob.readPosition += uint32_t(got);
    return got;
}

[[noreturn]] void Fail(const char* what, const char* path) {
    printf("DataGlob: %s %s\n", what, path);
    exit(1);
}

}  // namespace

DataGlob& DataGlob::Mounted() { return g_glob; }

void DataGlob::Mount(const char* path) {
    if (!gSoundMan) {
        printf("SoundMan must be inited b4 DG!\n");
        exit(1);
    }

    DataGlob& g = g_glob;
    g = DataGlob{};
    SOUND_OpenFile(path, g.fileSlot);
    SOUND_AllocateStreamBuffer(g.streamChannel, kStreamBuffer, 0);
    SoundFileInfo info{};
    if (SOUND_GetFileInfo(g.fileSlot, &info) != 0) Fail("cannot open", path);
    g.archiveBytes = info.size;

    g.table = AllocAligned(kSectorSize);
    if (!g.table) Fail("no memory for the table of", path);
    // A file shorter than a sector leaves the rest of the table zero.
    memset(g.table, 0, kSectorSize);
    if (Transfer(g.table, 0, kSectorSize) < int(kCountBytes)) Fail("cannot read the table of", path);

    uint32_t count;
    memcpy(&count, g.table, sizeof count);
    if (uint64_t(count) * sizeof(DataGlobEntry) + kCountBytes > kSectorSize) {
        printf("DataGlob TOC overflowed the statically sized buffer\n");
        exit(1);
    }
    g.entryCount = count;
    g.entries = reinterpret_cast<DataGlobEntry*>(static_cast<char*>(g.table) + kCountBytes);
    printf("mounted %d entries from %s at %x\n", int(count), path, ToAddr(g.entries));
}

void DataGlob::Unmount() {
    DataGlob& g = g_glob;
    printf("dg stoping\n");
    SOUND_StopStream(g.streamChannel);
    printf("dg closing stream buffer\n");
    SOUND_CloseStreamBuffer(g.streamChannel);
    printf("dg freeing file id %d\n", g.fileSlot);
    SOUND_CloseFile(g.fileSlot);
    SOUND_FlushIOPCommand();
    printf("freeing toc\n");
    free(g.table);
    g = DataGlob{};
    printf("dg gone\n");
}

int DataGlob::HasItem(const char* name) { return Find(name) ? 1 : 0; }

uint64_t DataGlob::ItemSize(const char* name) {
    const DataGlobEntry* e = Find(name);
    return e ? uint64_t(e->sizeSectors) * kSectorSize : 0;
}

int32_t DataGlob::ItemFirstSector(const char* name) {
    const DataGlobEntry* e = Find(name);
    return e ? int32_t(e->firstSector) : -1;
}

int32_t DataGlob::ReadSectorsAt(void* dest, uint32_t firstSector, int sectorCount) {
    g_glob.readPosition = uint64_t(firstSector) * kSectorSize;
    return ReadAtPosition(dest, sectorCount);
}

int32_t DataGlob::ReadNextSectors(void* dest, int sectorCount) { return ReadAtPosition(dest, sectorCount); }

void* dgItem(const char* name) {
    printf("dgItem %s\n", name);
    const DataGlobEntry* e = Find(name);
    if (!e) return nullptr;
    const uint64_t bytes = uint64_t(e->sizeSectors) * DataGlob::kSectorSize;
    void* block = AllocAligned(bytes);
    if (!block) {
        printf("Failed malloc loading %s\n", name);
        return nullptr;
    }
    const uint64_t offset = uint64_t(e->firstSector) * DataGlob::kSectorSize;
    const uint32_t count = BytesAt(offset, e->sizeSectors);
    printf("dgItem: Offset %d, Size %d, loc %d ss %d\n", int(offset), int(count), int(e->firstSector),
           int(e->sizeSectors));
    if (count > 0 && Transfer(block, offset, count) != int(count)) {
        printf("dgItem: read of %s failed\n", name);
        free(block);
        return nullptr;
    }
    return block;
}
