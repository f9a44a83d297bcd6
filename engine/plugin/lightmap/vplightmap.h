// The lightmap plugin: a lightmap texture on world sectors and atomics,
// per-material lightmap settings and a per-world value, kept in the
// objects' extensions and extension chunks. A sector or atomic read with a
// lightmap takes the lightmap pipeline; a lightmap that can be found
// nowhere is replaced by a checkerboard of the recorded size.
#pragma once

#include <cstddef>

#include "plcore/vxtypes.h"
#include "vpclump.h"
#include "vpworld.h"

struct VxTexture;
struct VxPipeline;

constexpr VxUInt32 vpID_LIGHTMAPPLUGIN = 0x114;
// Largest lightmap side a placeholder is made for (the GS's largest
// texture side).
constexpr VxInt32 vpLIGHTMAPMAXSIZE = 1024;

// Shared, reference-counted bits, one per texel; the bits follow the
// record in the same block.
struct VpLightmapTexelBitmap {
    VxInt32 refCount;
    VxUInt8 *bits;
};

// The extension of atomics and world sectors.
struct VpLightmapData {
    VxUInt32 flags;                // non-zero: the object has lightmap data to write
    VxUInt32 value;                // kept with the data
    VxInt32 size;                  // side of the lightmap texture in texels
    VxTexture *texture;            // a reference, or null
    VpLightmapTexelBitmap *bitmap; // a reference, or null
};

// The extension of materials; the plugin keeps the fields without reading
// them.
struct VpLightmapMaterialData {
    VxUInt32 flags; // written only when non-zero
    VxReal real0;
    VxRGBA colour;
    VxReal real1;
    VxReal real2;
};
static_assert(sizeof(VpLightmapMaterialData) == 20);
static_assert(offsetof(VpLightmapMaterialData, colour) == 8);

// The extension of worlds.
struct VpLightmapWorldData {
    VxUInt32 flags; // bit 0: the value came from a stream
    VxUInt32 value;
};
constexpr VxUInt32 vpLIGHTMAPWORLDFROMSTREAM = 0x1;

// The data of the inner chunk of an atomic or sector.
struct VpLightmapChunkInfo {
    VxUInt32 flags;
    VxUInt32 value;
    VxInt32 size;
    char name[32]; // zero-terminated, empty without a texture
};
static_assert(sizeof(VpLightmapChunkInfo) == 44);
static_assert(offsetof(VpLightmapChunkInfo, name) == 12);

// Looks a prebuilt pipeline up by its pipe id; installed by the platform
// pipelines.
typedef VxPipeline *(*VpLightmapPipeLookup)(VxUInt32 pipeId);
void _vpLightmapSetPipeLookup(VpLightmapPipeLookup lookup);

VxBool VpLightmapPluginAttach();

VpLightmapTexelBitmap *VpLightmapTexelBitmapCreate(VxInt32 width, VxInt32 height);
VxBool VpLightmapTexelBitmapRelease(VpLightmapTexelBitmap *bitmap);

VxTexture *VpLightmapAtomicGetTexture(const VpAtomic *atomic);
VxTexture *VpLightmapSectorGetTexture(const VpWorldSector *sector);
// Take over the caller's reference; null (nothing changed) unless the
// raster is square with a power-of-two side.
VpAtomic *VpLightmapAtomicSetTexture(VpAtomic *atomic, VxTexture *texture);
VpWorldSector *VpLightmapSectorSetTexture(VpWorldSector *sector, VxTexture *texture);

// The lightmap of a sector or atomic as the pipes draw it, or null.
inline VxTexture *VpLightmapSectorGetLightmap(const VpWorldSector *sector)
{
    return VpLightmapSectorGetTexture(sector);
}
inline VxTexture *VpLightmapAtomicGetLightmap(const VpAtomic *atomic)
{
    return VpLightmapAtomicGetTexture(atomic);
}
// A white texture made while the plugin is open (null otherwise): the
// base of lightmapped meshes without a texture of their own.
VxTexture *VpLightmapFallbackTexture();

VxBool VpLightmapSetWorldStyle(VxUInt32 styleFlags, VpWorld *world);
VxUInt32 VpLightmapGetWorldStyle();
VxInt32 VpLightmapCountWorldTextures(VpWorld *world);
VxUInt32 VpLightmapGetRasterFormat();
VxBool VpLightmapSetRasterFormat(VxUInt32 flags);
VxPipeline *VpLightmapGetAtomicPipeline();
VxPipeline *VpLightmapGetSectorPipeline();

VpLightmapData *_vpLightmapAtomicGetData(const VpAtomic *atomic);
VpLightmapData *_vpLightmapSectorGetData(const VpWorldSector *sector);
VpLightmapMaterialData *_vpLightmapMaterialGetData(const VpMaterial *material);
VpLightmapWorldData *_vpLightmapWorldGetData(const VpWorld *world);
