// Waves and wave definitions: a wave is one sampled sound (its name, the
// format its data came in and the format the platform keeps it in); a wave
// definition is the storage policy that keeps the data (callbacks and the
// formats it accepts). Two definitions serve the EE: the memory wave
// definition (main memory) and the SPU2 wave storage (SPU2 memory, uploaded
// through the command link). Also the stream form of a wave: chunk 0x802
// holding the structure chunk 0x803 and the data chunk 0x804.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vxa_memory.h"
#include "vxa_object.h"
#include "vxa_wave_format.h"

struct VxStream;
class VxPayloadReader;

namespace ee {

struct VxaWave;

struct VxaWaveDef {
    VxaUniqueID id;
    int (*create)(VxaWave* wave, void* owner);
    void (*destroy)(VxaWave* wave);
    // Copies `size` bytes of platform-format data to `offset` of the platform
    // copy (the data may be patched in place and must live until the poll
    // reports the transfer done); the request for the poll, or null.
    void* (*write)(VxaWave* wave, uint32_t offset, void* data, uint32_t size);
    // Copies format->dataSize bytes of platform data from `offset`.
    int (*read)(VxaWave* wave, const VxaWaveFormat* format, uint32_t offset, void* buffer);
    int (*poll)(void* request);  // 1 while the transfer is in progress
    void (*defDestroy)(VxaWaveDef* def);
    uint32_t formatCount;  // 0 accepts every format
    const VxaWaveDefFormat** formats;
    uint32_t defaultFormat;
    VxaObjDef* parent;
    uint32_t extraSize;  // bytes of definition data after every wave
    VxaFreeList* wavePool;
    VxaLink link;  // in the list of wave definitions, newest first
    uint32_t flags;
};
constexpr uint32_t kVxaWaveDefOwnsFormats = 1;
constexpr uint32_t kVxaWaveDefFromPool = 2;

// The wave's three platform words.
enum : int { kVxaWaveStoredLength = 0, kVxaWaveStorage = 1, kVxaWaveStorageMode = 2 };

struct VxaWave {
    VxaUniqueID id;
    VxaWaveDef* def;
    VxaWaveFormat source;
    VxaWaveFormat platform;
    // The definition's: the platform data size, the platform data's address
    // (or storage handle), and a third word (the extra bytes' address when
    // the definition has extra bytes).
    uint32_t words[3];
    uint32_t flags;
    void* owner;
};
constexpr uint32_t kVxaWaveFromPool = 1;
constexpr uint32_t kVxaWavePositional = 2;
constexpr uint32_t kVxaWaveCallerRecord = 4;

// The format's `placement` bit: keep the data in EE memory.
constexpr uint8_t kVxaWaveKeepInEE = 1;

// ---- modules (entries 10 and 12 of the core's table)
int _vxaWaveDefModuleOpen();
int _vxaWaveDefModuleClose();
int _vxaWaveModuleOpen();
int _vxaWaveModuleClose();

// ---- wave definitions
VxaWaveDef* VxaWaveDefCreate(VxaObjDef* parent, VxaWaveDef* record);
int VxaWaveDefDestroy(VxaWaveDef* def);
int VxaWaveDefDestroyByUUID(const VxaUUID* uuid);
VxaWaveDef* VxaWaveDefFindByUUID(const VxaUUID* uuid);
void VxaWaveDefSetFormats(VxaWaveDef* def, const VxaWaveDefFormat** formats, uint32_t count);
VxaWaveDef* VxaWaveDefCopyFormats(VxaWaveDef* def, const VxaWaveDefFormat* const* formats, uint32_t count);
int VxaWaveDefSupportsFormat(const VxaWaveDef* def, const VxaWaveFormat* format);
void VxaWaveDefAssignID(VxaWaveDef* def, const VxaUUID* uuid, const char* name);
VxaWaveDef* VxaWaveDefCopyID(VxaWaveDef* def, const VxaUUID* uuid, const char* name);
// Wave definitions, newest first.
VxaLink* _vxaWaveDefList();
// The wave definitions whose parent is `def`, newest first: with a list,
// stores up to bytes / sizeof(pointer) of them and gives how many it
// stored; without, gives how many there are.
uint32_t VxaObjDefGetWaveDefs(const VxaObjDef* def, VxaWaveDef** list, uint32_t bytes);

// ---- waves
VxaWave* VxaWaveCreate(VxaWaveDef* def, void* owner, const VxaWaveFormat* source,
                       const VxaWaveFormat* platform, int positional, VxaWave* record);
VxaWave* VxaWaveCreateByDefUUID(const VxaUUID* uuid, void* owner, const VxaWaveFormat* source,
                                const VxaWaveFormat* platform, int positional, VxaWave* record);
void VxaWaveDestroy(VxaWave* wave);
VxaWave* VxaWaveClone(VxaWave* wave);
void VxaWaveAssignID(VxaWave* wave, const VxaUUID* uuid, const char* name);
VxaWave* VxaWaveCopyID(VxaWave* wave, const VxaUUID* uuid, const char* name);
// Source-format data converted to the platform format and written; null
// when it cannot be (the converted buffer lives until the transfer is done).
void* VxaWaveWriteData(VxaWave* wave, uint32_t offset, const void* data, uint32_t size);
// Platform data from the position matching `offset` in `format` (the
// platform format when null), converted into `buffer`.
VxaWave* VxaWaveReadData(VxaWave* wave, const VxaWaveFormat* format, uint32_t offset, void* buffer);
uint32_t VxaWaveGetDataSize(const VxaWave* wave, const VxaWaveFormat* format);
int VxaWavePoll(VxaWave* wave, void* request);
VxaWave* VxaWaveFindByName(const char* name);
VxaWave* VxaWaveFindByUUID(const VxaUUID* uuid);
void VxaWaveForAllOfDef(const VxaUUID* defUuid, int (*callback)(VxaWave* wave, void* data), void* data);
// Calls each routine in turn until one returns 0; 1 when all succeeded.
int _vxaRunAll(int (*const* routines)(), uint32_t count);

// ---- stream form
constexpr uint32_t kVxaChunkWave = 0x802;
constexpr uint32_t kVxaChunkWaveStruct = 0x803;
constexpr uint32_t kVxaChunkWaveData = 0x804;
// Structure flags.
constexpr uint32_t kVxaWaveHasUUID = 1, kVxaWaveHasName = 2, kVxaWaveHasDefUUID = 4,
                   kVxaWaveHasParentUUID = 8;
// Read flags.
enum : uint32_t {
    kVxaWaveReadPositional = 0x01,  // positional from kVxaWaveReadPositionalValue
    kVxaWaveReadPositionalValue = 0x02,
    kVxaWaveReadNoName = 0x04,
    kVxaWaveReadNoUUID = 0x08,
    kVxaWaveReadSwapped = 0x10,
    kVxaWaveReadKeepRate = 0x20,
};

// A wave read from a file gets a platform copy of at most this many times
// its source's bytes (and one SPU2 upload unit of rounding): four for 16-bit
// samples from 4-bit ones, two for two channels from one, and up to 32 for a
// rate above the source's. A file asking more is refused before the copy's
// storage is allocated.
constexpr uint32_t kVxaWaveMaxGrowth = 256;

uint32_t _vxaWaveStructGetSize(const VxaWave* wave, const VxaWaveFormat* source,
                               const VxaWaveFormat* platform);
uint32_t VxaWaveStreamGetSize(const VxaWave* wave, const VxaWaveFormat* source,
                              const VxaWaveFormat* platform);
// Writes the structure into `buffer` (`size` bytes); null when it does not fit.
const VxaWave* VxaWaveStructWrite(const VxaWave* wave, const VxaWaveFormat* source,
                                  const VxaWaveFormat* platform, uint8_t* buffer, uint32_t size, int swap);
// Creates a wave from `size` bytes of structure; null for one that does not
// hold together.
VxaWave* VxaWaveStructRead(uint8_t* structure, uint32_t size, VxaWaveDef* def, void* owner,
                           const VxaWaveFormat* platform, uint32_t flags);
VxaWave* VxaWaveStreamWrite(VxaWave* wave, VxStream* stream, const VxaWaveFormat* source,
                            const VxaWaveFormat* platform, int swap);
// The stream stands just inside a 0x802 chunk; the read stays inside what
// the reader `payload` allows.
VxaWave* _vxaWaveStreamReadPayload(VxPayloadReader* payload, VxaWaveDef* def, void* owner,
                                   const VxaWaveFormat* platform, uint32_t flags);
VxaWave* VxaWaveStreamRead(VxStream* stream, VxaWaveDef* def, void* owner, const VxaWaveFormat* platform,
                           uint32_t flags);

// ---- the memory wave definition
inline constexpr VxaUUID vxaEEWAVESTORAGEID{
    0xca5e5be6, 0xb366, 0x4739, {0x8f, 0xa5, 0xf3, 0xc8, 0xbd, 0xd5, 0xe5, 0x29}};
int _vxaEEWaveStorageRegister();
int _vxaEEWaveStorageUnregister();
VxaWaveDef* VxaEEWaveStorage();

// ---- the SPU2 wave storage
inline constexpr VxaUUID vxaSPU2WAVESTORAGEID{
    0x3a673c83, 0xc5e6, 0x4eae, {0xb0, 0x18, 0x63, 0xbb, 0x67, 0x88, 0xae, 0xed}};
// Storage modes of a wave.
enum : uint32_t { kVxaStoreMemoryDef = 0, kVxaStoreSPU2 = 1, kVxaStoreEECopy = 2, kVxaStoreEEPcmInput = 4 };
// Registered by the output class under its definition (`parent`).
VxaWaveDef* _vxaSPU2WaveStorageRegister(VxaObjDef* parent);
int _vxaSPU2WaveStorageUnregister();
VxaWaveDef* VxaSPU2WaveStorage();
VxaWave* VxaSPU2WaveCreate(void* owner, const VxaWaveFormat* source, const VxaWaveFormat* platform,
                           int positional);
void VxaSPU2WaveDestroy(VxaWave* wave);
const VxaWaveDefFormat* VxaSPU2WaveStorageDefaultFormat();
// The wave's length in samples as a hardware voice plays it.
uint32_t VxaSPU2WaveGetSampleLength(const VxaWave* wave);

// ---- the shared scratch buffer for piecewise transfers
extern uint8_t* _vxaGscratch;
extern uint32_t _vxaGscratchSize;

}  // namespace ee
