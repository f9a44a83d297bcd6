// Instancing of the PS2 world pipes: a mesh of an atomic or world sector
// becomes one ready-made VIF1 chain (its vertices cut into batches that fit
// a VU1 input buffer, each batch unpacked and started) held in one
// resource-arena entry and reused frame after frame. The bridge sends the
// per-mesh constants and calls the chain. Also the default set-ups of
// atomics and sectors and the instance-array extensions.
#pragma once

#include "ps2all.h"
#include "skydma.h"
#include "vpworld.h"

struct VpGeometry;
struct VxTexture;

// Plugin id of the instance-array extensions.
constexpr VxUInt32 vxID_PS2ALLINSTANCE = 0x50F;

// Plugin id of the native instance data of geometries and sectors.
constexpr VxUInt32 vxID_PS2ALLNATIVE = 0x510;

// Mesh-header flag of a mesh without indices (vertices 0..n-1).
constexpr VxUInt32 vxPS2ALLUNINDEXED = 0x100;

// Bytes in front of a chain: the instance data and alignment room.
constexpr VxUInt32 vxPS2ALLINSTANCEHEADROOM = 495;
constexpr VxUInt32 vxPS2ALLINSTANCESLACK = vxPS2ALLINSTANCEHEADROOM + 64;

// Where one cluster of a mesh goes: inline clusters sit in each batch of
// the chain (offset in quadwords from the batch start), reference clusters
// in one array after the chain (offset in quadwords from the chain).
struct VxPs2AllInstanceCluster {
    VxUInt8 present;  // required or placeholder
    VxUInt8 inlined;  // opaque: data inside the chain
    VxUInt8 position; // within the vertex
    VxUInt8 pad;
    VxUInt32 offset;
};

struct VxPs2AllInstanceData {
    VxSkyDMAUseCounter useCounter;
    VxUInt8 *chain;
    VxUInt32 numVertices;
    VxUInt32 instanceKey;
    VxUInt32 meshHeaderFlags;
    VxUInt32 verticesPerBatch;
    VxUInt32 numBatches;
    VxUInt32 batchesPerSegment;
    VxUInt32 startMorphTarget;
    VxUInt32 endMorphTarget;
    VxUInt32 numMorphTargets;
    VxUInt32 batchQwords; // a full batch's quadwords
    VxUInt32 overlap;
    struct {
        void *data;
        VxUInt32 size;
    } clusterData[vxPS2ALLMATNUMSLOTS];
    VxPs2AllInstanceCluster layout[vxPS2ALLMATNUMSLOTS];
};
// The chain starts at least this far into the data.
static_assert(sizeof(VxPs2AllInstanceData) <= vxPS2ALLINSTANCEHEADROOM - 63);

inline VxPs2AllInstanceData *VxPs2AllInstanceGetData(VxResEntry *entry)
{
    return static_cast<VxPs2AllInstanceData *>(VxResEntryGetData(entry));
}

// Instance arrays.
VxPs2AllInstanceArray **_vxPs2AllInstanceArrayReset(VxPs2AllInstanceArray **slot, VxUInt32 count);
// The array in the slot, made anew when missing or of another count; null
// when it cannot be made.
VxPs2AllInstanceArray *_vxPs2AllInstanceArrayEnsure(VxPs2AllInstanceArray **slot, VxUInt32 count);
void _vxPs2AllInstanceArrayDestroy(VxPs2AllInstanceArray *array);
void _vxPs2AllInstanceDestroy(VxResEntry *entry);
VxBool _vxPs2AllGeometryReleaseInstances(VpGeometry *geometry);
VxBool _vxPs2AllSectorReleaseInstances(VpWorldSector *sector);
// The array slots of the extensions (null before the attach).
VxPs2AllInstanceArray **_vxPs2AllGeometryArraySlot(VpGeometry *geometry);
VxPs2AllInstanceArray **_vxPs2AllAtomicArraySlot(VpAtomic *atomic);
VxPs2AllInstanceArray **_vxPs2AllSectorArraySlot(VpWorldSector *sector);
VxBool _vxPs2AllInstanceExtensionAttach();

// Instancing steps.
VxBool _vxPs2AllMatInstance(VxPs2AllPipeData *record);
VxUInt32 _vxPs2AllMatInstanceSize(VxPs2AllPipeData *record, VxUInt32 numVertices,
                                  VxPs2AllInstanceCluster *clusters, VxUInt32 *verticesPerBatch,
                                  VxUInt32 *batchesPerSegment, VxUInt32 *numBatches);
VxBool _vxPs2AllMatBuildInstanceChain(VxPs2AllPipeData *record);

// Where the vertices of an instance come from. With a stride, positions,
// first texture coordinates and colours are read `stride` bytes apart
// (interleaved vertices); without, from plain arrays.
struct VxPs2AllVertexSource {
    const VxV3d *positions = nullptr;
    const VxV3d *endPositions = nullptr;
    const VxV3d *normals = nullptr;
    const VxV3d *endNormals = nullptr;
    const VpVertexNormal *byteNormals = nullptr;
    const VxRGBA *prelight = nullptr;
    const VxTexCoords *uv1 = nullptr;
    const VxTexCoords *uv2 = nullptr;
    bool textured = false;
    VxUInt32 numVertices = 0;
    VxUInt32 stride = 0;
    template <typename T>
    const T &at(const T *base, VxUInt32 v) const
    {
        if (stride == 0) {
            return base[v];
        }
        return *reinterpret_cast<const T *>(reinterpret_cast<const VxUInt8 *>(base) +
                                            size_t(v) * stride);
    }
};
// Fills the parts named in record->meshFlags of the instance in the slot;
// 0 when the mesh names a vertex the source does not have.
VxBool _vxPs2AllMatFill(VxPs2AllPipeData *record, const VxPs2AllVertexSource &src);

// Default material callbacks of the world pipes.
void VxPs2AllMatInstanceTest(VxPs2AllPipeData *record);
void VxPs2AllMatInstanceTestCount(VxPs2AllPipeData *record);
void VxPs2AllMatInstanceTestFlags(VxPs2AllPipeData *record);
VxResEntry *VxPs2AllMatResEntryAlloc(VxPs2AllPipeData *record, VxResEntry **slot, VxInt32 size,
                                     VxResEntryDestroyNotify destroy);
VxResEntry *VxPs2AllAtomicResEntryAlloc(VxPs2AllPipeData *record, VxResEntry **slot, VxInt32 size,
                                        VxResEntryDestroyNotify destroy);
VxResEntry *VxPs2AllSectorResEntryAlloc(VxPs2AllPipeData *record, VxResEntry **slot, VxInt32 size,
                                        VxResEntryDestroyNotify destroy);
VxBool VxPs2AllMatInstanceWorld(VxPs2AllPipeData *record, void **clusterData);
VxBool VxPs2AllAtomicInstance(VxPs2AllPipeData *record, void **clusterData);
VxBool VxPs2AllSectorInstance(VxPs2AllPipeData *record, void **clusterData);
void VxPs2AllMatBridge(VxPs2AllPipeData *record);

// Driver-wide state of the bridges: the raster they set last and a word
// every bridge sends (set by the lightmap bridge).
struct VxPs2AllBridgeState {
    VxRaster *raster;
    VxUInt32 alphaTexture;
    VxUInt32 extraWord;
};
extern VxPs2AllBridgeState _vxPs2AllBridge;
void _vxPs2AllBridgeReset();

// The world bridge with the clip pair and cull word of guardBandOnly (see
// below) and a fixed program (codeIndex below 0: from the switch bits).
void _vxPs2AllMatBridgeWith(VxPs2AllPipeData *record, VxBool guardBandOnly, VxInt32 codeIndex);

// Pieces of the world bridge for the plugin bridges built on it.
// The instance of the mesh being drawn, or null.
VxPs2AllInstanceData *_vxPs2AllBridgeInstance(VxPs2AllPipeData *record);
// The one-texture step: preloads and sets the texture in context 1 when it
// changes, updates TEX1, CLAMP and TEST of the driver's images.
void _vxPs2AllBridgeTextureStep(VxTexture *texture);
// Quadwords 1-10: GIF tag to 1018, colour scale, surface properties and
// morph factor, clip pair and switch quadword to 1019-1023. guardBandOnly:
// always the guard-band pair, no screen bit, and the cull word cleared.
void _vxPs2AllBridgeMeshConstants(VxPs2AllPipeData *record, VxBool guardBandOnly = 0);
// Quadwords 11-15: DIRECT of TEST_1, TEX1_1 and CLAMP_1 from the images.
void _vxPs2AllBridgeTextureRegisters();
// The program's upload when it changes (codeIndex below 0: from the switch
// bits), the chain call and the use of the instance counted.
void _vxPs2AllBridgeCalls(VxPs2AllPipeData *record, VxPs2AllInstanceData *inst,
                          VxInt32 codeIndex = -1);

// Default set-ups and their steps.
VxBool VxPs2AllAtomicSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot);
VxBool VxPs2AllSectorSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot);
VxPs2AllInstanceArray *VxPs2AllAtomicGetInstanceArray(VpAtomic *atomic, VxPs2AllPipeData *record);
void VxPs2AllAtomicInstanceFlags(VpAtomic *atomic, VxPs2AllPipeData *record);
VxPs2AllInstanceArray *VxPs2AllSectorGetInstanceArray(VpWorldSector *sector,
                                                      VxPs2AllPipeData *record);
void VxPs2AllSectorInstanceFlags(VxPs2AllPipeData *record);

// Native data (plugin 0x510): the chains of native owners in the stream.
VxStream *_vxPs2AllGeometryNativeWrite(VxStream *stream, VxInt32 length, const void *geometry,
                                       VxInt32 offset, VxInt32 size);
VxStream *_vxPs2AllGeometryNativeRead(VxStream *stream, VxInt32 length, void *geometry,
                                      VxInt32 offset, VxInt32 size);
VxInt32 _vxPs2AllGeometryNativeSize(const void *geometry, VxInt32 offset, VxInt32 size);
VxStream *_vxPs2AllSectorNativeWrite(VxStream *stream, VxInt32 length, const void *sector,
                                     VxInt32 offset, VxInt32 size);
VxStream *_vxPs2AllSectorNativeRead(VxStream *stream, VxInt32 length, void *sector, VxInt32 offset,
                                    VxInt32 size);
VxInt32 _vxPs2AllSectorNativeSize(const void *sector, VxInt32 offset, VxInt32 size);
VxBool _vxPs2AllNativeExtensionAttach();
