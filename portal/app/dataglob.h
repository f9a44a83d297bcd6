// The packed data archive "data/menu.ff": a table of contents in sector 0
// and named items, each stored whole in 2048-byte sectors. It is read
// through the streaming sound library (file slot 3, stream channel 3),
// whose IOP module owns the disc while the menu runs.
//
// File format (little-endian): u32 item count at byte 0, then one
// DataGlobEntry per item from byte 4; the table must fit in sector 0 (at
// most 51 items). Items are sector aligned; a reader gets whole sectors.
#pragma once
#include <cstddef>
#include <cstdint>

struct DataGlobEntry {
    char name[32];         // NUL-padded; compared over all 32 bytes, case-sensitive
    uint32_t sizeSectors;  // item size in sectors
    uint32_t firstSector;  // from the start of the file
};
static_assert(sizeof(DataGlobEntry) == 40);
static_assert(offsetof(DataGlobEntry, name) == 0);
static_assert(offsetof(DataGlobEntry, sizeSectors) == 32);
static_assert(offsetof(DataGlobEntry, firstSector) == 36);

// The mounted archive (one at a time). All operations act on it.
struct DataGlob {
    static constexpr uint32_t kSectorSize = 2048;
    static constexpr int kFileSlot = 3;
    static constexpr int kStreamChannel = 3;
    static constexpr int kStreamBuffer = 0x2000;  // bytes of the channel's IOP buffer
    static constexpr uint32_t kCountBytes = 4;    // the count word before the entries
    static constexpr uint32_t kMaxEntries = (kSectorSize - kCountBytes) / sizeof(DataGlobEntry);

    uint32_t sectorSize = kSectorSize;
    uint32_t archiveBytes = 0;  // size of the file
    int fileSlot = kFileSlot;
    int streamChannel = kStreamChannel;
    uint32_t entryCount = 0;
    uint64_t readPosition = 0;         // bytes, for sequential reads
    DataGlobEntry* entries = nullptr;  // inside the table buffer
    void* table = nullptr;             // the sector-0 buffer (owned)

    // Mounts the archive at `path` (a full disc or host path). Stops the
    // program with exit(1) when the sound manager does not exist yet, when
    // the table cannot be read, or when it does not fit in sector 0.
    static void Mount(const char* path);
    // Stops the channel, frees its IOP buffer and the file slot, frees the table.
    static void Unmount();

    // 1 when the archive holds an item of that name, else 0.
    static int HasItem(const char* name);
    // sizeSectors x 2048, or 0 when absent.
    static uint64_t ItemSize(const char* name);
    // The item's first sector, or -1 when absent.
    static int32_t ItemFirstSector(const char* name);
    // Reads sectorCount whole sectors from firstSector (cut at the end of
    // the file) into `dest` and leaves the read position after them. The
    // bytes read: 0 past the end of the file or when the transfer failed.
    static int32_t ReadSectorsAt(void* dest, uint32_t firstSector, int sectorCount);
    // The same from the read position.
    static int32_t ReadNextSectors(void* dest, int sectorCount);

    static DataGlob& Mounted();
};

// A new 64-byte aligned block holding the whole item (the caller frees it
// with free), or null when the item is absent, the block cannot be
// allocated or the read fails. The last sector may be short at the end of
// the file; the rest of the block is then left as allocated.
void* dgItem(const char* name);

// The same operations under the names the scene engine's streams use.
inline int32_t dgFindItem(const char* name) { return DataGlob::ItemFirstSector(name); }
inline int32_t dgOpenItem(void* buffer, uint32_t firstSector, int sectors) {
    return DataGlob::ReadSectorsAt(buffer, firstSector, sectors);
}
inline int32_t dgReadNext(void* buffer, int sectors) { return DataGlob::ReadNextSectors(buffer, sectors); }
