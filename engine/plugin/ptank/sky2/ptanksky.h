// The PS2 side of the particle tanks: the default callbacks, the choice of
// a drawing path, the storage laid out with the PS2 strides behind a
// platform block, and the GS words (ALPHA, CLAMP, TEST) of a tank.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vppdsptank.h"
#include "vpptank.h"

struct VpMaterial;
struct VxPipeline;
struct VxResEntry;
struct VxTexture;

// Platform flags.
constexpr VxUInt32 vpPTANKSKYFLAGFLAG1 = 0x1;
constexpr VxUInt32 vpPTANKSKYFLAGDOUBLEBUFFER = 0x2;
constexpr VxUInt32 vpPTANKSKYFLAGQUADS = 0x4;
constexpr VxUInt32 vpPTANKSKYFLAGOWNBUFFERS = 0x8;
constexpr VxUInt32 vpPTANKSKYFLAGIMMEDIATE = 0x10;

// Data flags a drawing path accepts none of.
constexpr VxUInt32 vpPTANKSKYNOTBUFFERED = 0xeee1fe18;
constexpr VxUInt32 vpPTANKSKYNOTSPRITEA = 0xcff7ff78;
constexpr VxUInt32 vpPTANKSKYQUADSONLY = 0xcee17e10;

enum VpPTankSkyPath : VxUInt32 {
    vpPTANKSKYPATHIMMEDIATE = 1, // alternative table, immediate sprites
    vpPTANKSKYPATHBUFFERED = 2,  // buffered fast pipe
    vpPTANKSKYPATHSPRITEA = 3,
    vpPTANKSKYPATHQUADS = 4, // generic quad geometry
    vpPTANKSKYPATHSPRITEB = 5,
};

// The way a tank of these flags is drawn.
VpPTankSkyPath _vpPTankSkyChoosePath(VxUInt32 dataFlags, VxUInt32 platformFlags);

// The platform block in front of a tank's PS2 storage (its bytes; the
// storage follows them).
constexpr size_t vpPTANKSKYBLOCKBYTES = 400;
struct alignas(16) VpPTankSkyBlock {
    uint64_t alpha; // GS ALPHA
    uint64_t clamp; // GS CLAMP: 1 U clamp, 4 V clamp
    uint64_t test;  // GS TEST
    VxUInt32 flag1; // platform flag 0x1
    VxUInt32 path;  // VpPTankSkyPath
    VxUInt32 buffered, multiBuffer, currentBuffer, lastBuffer;
    VxInt32 recordSize; // interleaved records; 0 for arrays
    VxInt32 capacity;   // particles the storage holds
    // Sprite paths: per buffer, the instance data's clusters (path A:
    // colour, size, texture coordinates, position; path B: colour, corners,
    // texture coordinates), the resource they lie in and, while the other
    // buffer is the mesh's, that resource kept aside.
    struct Buffer {
        VxUInt8 *clusters[4];
        VxResEntry *entry;
        VxResEntry *parked;
    } buffers[2];
    VxUInt32 instancing; // the material pipe is instancing: no rotation
    // Buffered fast pipe: the layout row, the batches of the particle count
    // and of the buffers laid out, and per buffer its batch chains, its nine
    // property arrays (order of the tank's pairs), the instance flags it has
    // still to receive and whether it was ever sent.
    VxUInt32 row, particlesPerBatch, batches, capacityBatches;
    struct FastBuffer {
        VxUInt8 *chains;
        VxUInt8 *properties[9];
        VxUInt32 pending;
        VxUInt32 sent;
    } fast[2];
};

// The plugin's pipelines, built when the engine opens: sprite path A's
// material and atomic pipes (null when they could not be built).
struct VpPTankSkyPipes {
    VxPipeline *spriteMaterial, *spriteAtomic; // path A
    VxPipeline *cornerMaterial, *cornerAtomic; // path B
    VxPipeline *fast;                          // buffered batches ("PS2PTank.csl")
};
const VpPTankSkyPipes *_vpPTankSkyPipes();
VxBool _vpPTankSkyBuildSpritePipes(VpPTankSkyPipes *pipes);
// Gives the atomic the sprite geometry of path A or B (no vertices, one
// mesh of the particles or their corners), the pipes and the path's
// stages; false when it cannot.
VxBool _vpPTankSkySpriteCreate(VpAtomic *atomic, VpPTankProperties *properties, VxInt32 max,
                               VpPTankSkyPath path, const VpPTankSkyPipes *pipes);

// Gives the atomic a geometry with no vertices and one material drawn by
// `materialPipe`: one unindexed line-list mesh of `indexCount` elements;
// the atomic drawn by `atomicPipe`. False, the atomic unchanged, when it
// cannot.
VxBool _vpPTankSkyGeometryCreate(VpAtomic *atomic, VxUInt32 indexCount, VxPipeline *materialPipe,
                                 VxPipeline *atomicPipe);

// The immediate tanks of platform flag 0x10 (ptankimm.cpp): their callback
// table, {allocate, create, none, render}. Their storage is a 16-byte
// header on the first 16-byte boundary, then a 64-byte record a particle
// (`VpPdsPTankRecord`) and, with per-particle colour, 4 bytes a particle.
const VpPTankCallbacks *_vpPTankSkyImmediateCallbacks();
struct VpPTankSkyImmediateHeader {
    VxUInt32 first; // the camera-space record's first word
    VxUInt32 value;
    VxUInt32 flags;
    VxUInt32 reserved;
};
static_assert(sizeof(VpPTankSkyImmediateHeader) == 16);
// Pure field accessors of an immediate tank's header (0 or false for
// another tank), and its reset, which always succeeds.
VxUInt32 VpPTankSkyImmediateGetFirst(VpAtomic *atomic);
VxBool VpPTankSkyImmediateSetFirst(VpAtomic *atomic, VxUInt32 word);
VxUInt32 VpPTankSkyImmediateGetValue(VpAtomic *atomic);
VxBool VpPTankSkyImmediateSetValue(VpAtomic *atomic, VxUInt32 value);
VxUInt32 VpPTankSkyImmediateGetFlags(VpAtomic *atomic);
VxBool VpPTankSkyImmediateSetFlags(VpAtomic *atomic, VxUInt32 flags);
VxBool VpPTankSkyImmediateReset(VpAtomic *atomic);

// The resource slot of the sprite mesh's instance data, or null before the
// material pipe first ran.
VxResEntry **_vpPTankSkyMeshSlot(VpAtomic *atomic);

// The tank's block, or null for a tank without one (immediate tanks).
VpPTankSkyBlock *_vpPTankSkyBlock(VpAtomic *atomic);

// ALPHA of a source and destination blend; false (the register kept) for a
// combination the GS cannot blend.
bool _vpPTankSkyAlphaOf(VxInt32 srcBlend, VxInt32 dstBlend, uint64_t *alpha);
// CLAMP of a texture's filter/address word; false for an address mode
// other than wrap or clamp.
bool _vpPTankSkyClampOf(VxUInt32 filterAddressing, uint64_t *clamp);

// The CLAMP and TEST words of a tank drawing with this texture (or none):
// CLAMP from its address modes, TEST's alpha test off for rasters without
// alpha (format nibble 6) and on otherwise, its depth test (bits 16-18)
// the driver's `test1`. False, the words kept, when CLAMP cannot be had.
bool _vpPTankSkyGsSetup(VpPTankSkyBlock *block, const VxTexture *texture, uint64_t driverTest);

// The GS set-up of the sprite paths' material pipes: the mesh constants,
// then the tank's ALPHA (the driver's while the tank's own blend states are
// off), TEST, TEX1 and CLAMP as one A+D block, then the program and the
// instance chain. A mesh whose texture CLAMP cannot express is not drawn.
struct VxPs2AllPipeData;
void _vpPTankSkyBridge(VxPs2AllPipeData *record);

// The GS set-up of a tank's draw into the open packet: the mesh constants
// of the record, the tank's ALPHA (the driver's while the tank's own blend
// states are off), TEST, TEX1 and CLAMP, with room for `extra` quadwords
// after them. False, nothing written, when the texture's address modes
// have no CLAMP or the packet cannot be had.
bool _vpPTankSkySendSetup(VxPs2AllPipeData *record, VpPTankSkyBlock *block, VxUInt32 extra);

// The buffered fast pipe (ptankfast.cpp). Layout of a tank of these data
// flags: its row, particles per batch and the bytes of one buffer of n
// particles.
VxUInt32 _vpPTankFastRowOf(VxUInt32 dataFlags);
VxUInt32 _vpPTankFastParticlesPerBatch(VxUInt32 row);
size_t _vpPTankFastBufferBytes(VxUInt32 dataFlags, VxInt32 particles);
// Fills the strides and property count of a buffered tank and its block's
// batch layout for `max` particles (no buffers yet).
void _vpPTankFastPrepare(VpPTankSkyBlock *block, VpPTankProperties *properties, VxInt32 max);
// Lays the buffers out in `memory` (16-byte aligned, the tank's instance
// data size) and points the tank's properties at the buffer written next.
VxBool _vpPTankFastLayBuffers(VpAtomic *atomic, void *memory);
// The instance callback of buffered tanks: rotates the buffers and writes
// the changed constants into every batch of the current one.
VxBool _vpPTankFastUpdate(VpAtomic *atomic, VpPTankProperties *properties, VxInt32 count,
                          VxUInt32 instanceFlags);
// Pipeline 0: one node "PS2PTank.csl" sending the current buffer's batches.
VxPipeline *_vpPTankFastPipeCreate();
// Gives a buffered tank its geometry, material, pipeline and instance
// callback and, with `layOut`, its buffers in the block's storage.
VxBool _vpPTankFastCreate(VpAtomic *atomic, VpPTankProperties *properties, VxInt32 max,
                          bool layOut);

// Tank-level operations. The pointer the owner writes a property through
// next (immediate tanks: a write lock; buffered: the buffer before the
// current one; otherwise the property's storage).
VxUInt8 *VpPTankSkyGetWritePointer(VpAtomic *atomic, VxUInt32 property);
// Bytes of the tank's instance data: buffered, every buffer's batches;
// otherwise its property storage.
VxUInt32 VpPTankSkyGetInstanceDataSize(VpAtomic *atomic);
// Makes n the tank's capacity; a buffered tank recomputes its batches.
// False, nothing changed, for n below 0 or past the buffers laid out.
VxBool VpPTankSkySetParticleCount(VpAtomic *atomic, VxInt32 n);
// Buffered tanks created with platform flag 0x8: lays the buffers out in
// the caller's memory (16-byte aligned, the instance data size). False for
// another tank or a misaligned block.
VxBool VpPTankSkySetBuffers(VpAtomic *atomic, void *memory);

// The bounding sphere of the particles in use, sprites' sizes included
// (the sprite geometries have no vertices to bound).
void _vpPTankSkyFollowParticles(VpAtomic *atomic, const VpPTankProperties *properties,
                                VxInt32 inUse);

// GS values of a tank: kind 1 ALPHA as {A, B, C, D in the low byte, FIX in
// the top byte}, kind 2 the low 16 bits of TEST.
constexpr VxInt32 vpPTANKSKYGSALPHA = 1;
constexpr VxInt32 vpPTANKSKYGSTEST = 2;
VxBool VpPTankSkySetGSValue(VpAtomic *atomic, VxInt32 kind, VxUInt32 value);
VxBool VpPTankSkyGetGSValue(VpAtomic *atomic, VxInt32 kind, VxUInt32 *value);

// Whole runs of the sprite stages: fills of a run of `bytes` with copies of
// a 4-byte value or an 8-, 16- or 32-byte pattern, and a copy. Whole
// quadwords pass through the scratchpad on DMA channels 8 and 9 (the data
// cache written back and both channels idle first), the last bytes are
// written by the processor; nothing past the run is written. A run off a
// quadword boundary is written by the processor alone. The caller sees that
// the scratchpad holds nothing else meanwhile.
void _vpPTankRunFill4(void *destination, VxUInt32 bytes, VxUInt32 value);
void _vpPTankRunFill8(void *destination, VxUInt32 bytes, const void *pattern);
void _vpPTankRunFill16(void *destination, VxUInt32 bytes, const void *pattern);
void _vpPTankRunFill32(void *destination, VxUInt32 bytes, const void *pattern);
void _vpPTankRunCopy(void *destination, const void *source, VxUInt32 bytes);

// VU1 uploads of the immediate particle path and of instance batching.
struct VxFrame;

// One instance of an object at a frame: the frame's right, up and at rows
// and position (its fourth word the clip flag: 1 when the object crosses a
// clip plane), then the rows' dot products with a given vector.
struct VpPTankInstanceRecord {
    VxV3d right;
    VxUInt32 pad0;
    VxV3d up;
    VxUInt32 pad1;
    VxV3d at;
    VxUInt32 pad2;
    VxV3d pos;
    VxUInt32 clip;
    VxReal dots[3];
    VxUInt32 pad3;
};
static_assert(sizeof(VpPTankInstanceRecord) == 80);
static_assert(offsetof(VpPTankInstanceRecord, clip) == 60);
static_assert(offsetof(VpPTankInstanceRecord, dots) == 64);

// Records a batch holds at most, and where they go in VU1 memory.
constexpr VxInt32 vpPTANKINSTANCEBATCH = 48;
constexpr VxInt32 vpPTANKMAXUPLOADRECORDS = 50;
constexpr VxUInt32 vpPTANKVU1RECORDS = 0x2ff;
constexpr VxUInt32 vpPTANKVU1PARAMETERS = 0x2fd;

// Sends n records (at most 50) to VU1 behind a quadword holding n; false
// when the packet cannot be had or n is out of range.
VxBool _vpPTankUploadRecords(const VpPTankInstanceRecord *records, VxInt32 n);
// Sends the two 16-byte parameter blocks and the current camera's at row;
// false when the packet cannot be had.
VxBool _vpPTankUploadParameters(const void *first, const void *second);
// Draws the atomic once at each frame whose world bounding sphere meets
// the current camera's frustum, the records going up in batches of 48 and
// the atomic's pipeline run once a batch. The atomic, or null when an upload
// or a pipeline run failed.
VpAtomic *VpAtomicDrawInstances(VpAtomic *atomic, VxFrame *const *frames, VxInt32 count,
                                const VxV3d *vector);
