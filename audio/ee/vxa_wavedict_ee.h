// Wave dictionaries: named collections of waves, read and written as engine
// stream chunks (0x809 holding the header 0x80A and the wave list 0x80C of
// 0x802 wave chunks). A wave may sit in several dictionaries and lives until
// the last one lets it go. One dictionary, the default, exists while the
// module is open; waves created join the current dictionary.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vxa_memory.h"
#include "vxa_object.h"

struct VxStream;

namespace ee {

struct VxaWave;
struct VxaWaveDef;
struct VxaWaveFormat;

struct VxaWaveDict {
    VxaUniqueID id;
    VxaLList waves;  // oldest first
    uint8_t reserved[3];
    uint8_t flags;
    VxaLink link;  // in the list of dictionaries, newest first
};
constexpr uint8_t kVxaWaveDictFromPool = 1;
constexpr uint8_t kVxaWaveDictPacked = 2;
constexpr uint8_t kVxaWaveDictCallerRecord = 4;
constexpr uint8_t kVxaWaveDictSwapped = 8;

constexpr uint32_t kVxaChunkWaveDict = 0x809;
constexpr uint32_t kVxaChunkWaveDictHeader = 0x80A;
constexpr uint32_t kVxaChunkWaveList = 0x80C;

// The stored header: the record as it lies in memory on the console (36
// bytes), then the identifier (when present) and the name (when present).
struct VxaWaveDictImage {
    uint32_t hasUuid;  // nonzero: an identifier follows
    uint32_t hasName;  // nonzero: a name follows
    uint32_t idFlags;
    uint32_t waves[3];
    uint8_t reserved[3];
    uint8_t flags;
    uint32_t link[2];
};
static_assert(sizeof(VxaWaveDictImage) == 36);
static_assert(offsetof(VxaWaveDictImage, flags) == 27);
// Read flag: the data is in the opposite byte order.
constexpr uint32_t kVxaWaveDictReadSwapped = 0x10;

int _vxaWaveDictModuleOpen();
int _vxaWaveDictModuleClose();

VxaWaveDict* VxaWaveDictCreate(VxaWaveDict* record);
int VxaWaveDictDestroy(VxaWaveDict* dict);
void VxaWaveDictAssignID(VxaWaveDict* dict, const VxaUUID* uuid, const char* name);
VxaWaveDict* VxaWaveDictCopyID(VxaWaveDict* dict, const VxaUUID* uuid, const char* name);
VxaWaveDict* VxaWaveDictGetByIndex(int index);
int VxaWaveDictGetCount();
VxaWaveDict* VxaWaveDictFindByName(const char* name);
VxaWaveDict* VxaWaveDictFindByUUID(const VxaUUID* uuid);
VxaWaveDict* VxaWaveDictGetDefault();
VxaWaveDict* VxaWaveDictGetCurrent();
VxaWaveDict* VxaWaveDictSetCurrent(VxaWaveDict* dict);
VxaWaveDef* VxaWaveDictIsWaveDefUsed(VxaWaveDef* def);

VxaWaveDict* VxaWaveDictAddWave(VxaWaveDict* dict, VxaWave* wave);
VxaWaveDict* VxaWaveDictRemoveWave(VxaWaveDict* dict, VxaWave* wave);
void VxaWaveDictRemoveWaveFromAll(VxaWave* wave);
void VxaWaveDictUnlinkWave(VxaWave* wave);
void VxaWaveDictReplaceWave(VxaWave* oldWave, VxaWave* newWave);
VxaWaveDict* VxaWaveDictContainsWave(VxaWaveDict* dict, VxaWave* wave);
VxaWave* VxaWaveDictFindWaveByName(VxaWaveDict* dict, const char* name);
VxaWave* VxaWaveDictFindWaveByUUID(VxaWaveDict* dict, const VxaUUID* uuid);
VxaWave* VxaWaveDictGetWave(VxaWaveDict* dict, int index);
int VxaWaveDictGetWaveIndex(VxaWaveDict* dict, VxaWave* wave);
int VxaWaveDictGetWaveCount(VxaWaveDict* dict);
void VxaWaveDictForAllWaves(VxaWaveDict* dict, int (*callback)(VxaWave* wave, void* data), void* data);
// True when some dictionary of the list holds the wave.
bool _vxaWaveDictHeld(VxaWave* wave);
// Dictionaries, newest first.
VxaLink* _vxaWaveDictList();

// The stream stands just after the 0x809 chunk's header.
// `owner`, `def` and `platform` go to the wave reader for every wave.
VxaWaveDict* VxaWaveDictStreamRead(VxaWaveDict* record, VxStream* stream, void* owner, VxaWaveDef* def,
                                   const VxaWaveFormat* platform, uint32_t flags);
// `source` and `platform` (null: each wave's own) go to the wave writer.
VxaWaveDict* VxaWaveDictStreamWrite(VxaWaveDict* dict, VxStream* stream, const VxaWaveFormat* source,
                                    const VxaWaveFormat* platform, int swap);
uint32_t VxaWaveDictStreamGetSize(VxaWaveDict* dict, const VxaWaveFormat* source,
                                  const VxaWaveFormat* platform);
// The stored header's size: the record, the identifier and the padded name.
uint32_t _vxaWaveDictPackedSize(const VxaWaveDict* dict);
// A packed copy of `dict` in one block: the record, then its stored header
// (`VxaWaveDictImage`, the identifier at offset 36 in the byte order `swap`
// asks for, the name after it), identifier and name referring into the
// block. A packed dictionary is returned as it is. The copy takes the waves,
// the place of the default (and, with `release`, of the current)
// dictionary, and the front of the list; with `release` the original is
// unlinked and freed, otherwise it stays, empty. Null when out of memory.
VxaWaveDict* _vxaWaveDictPack(VxaWaveDict* dict, int release, int swap);
// The stored header that follows a packed dictionary's record.
const uint8_t* _vxaWaveDictPackedImage(const VxaWaveDict* dict);

}  // namespace ee
