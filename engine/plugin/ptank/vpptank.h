// The particle tank plugin (0x12f): an atomic drawing up to a fixed number
// of camera-facing particles from per-particle property arrays or per-tank
// constants. The owner writes particles through locks each frame and sets
// how many are in use; at render time the changed data is instanced for
// the platform and drawn. Tanks are never streamed.
#pragma once

#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"
#include "vpclump.h"

struct VpMaterial;

constexpr VxUInt32 vpID_PTANKPLUGIN = 0x12f;

// Data flags: per-particle properties.
constexpr VxUInt32 vpPTANKDFLAGPOSITION = 0x00000001;
constexpr VxUInt32 vpPTANKDFLAGCOLOR = 0x00000002;
constexpr VxUInt32 vpPTANKDFLAGSIZE = 0x00000004;
constexpr VxUInt32 vpPTANKDFLAGMATRIX = 0x00000008;
constexpr VxUInt32 vpPTANKDFLAGNORMAL = 0x00000010;
constexpr VxUInt32 vpPTANKDFLAG2DROTATE = 0x00000020;
constexpr VxUInt32 vpPTANKDFLAGVTXCOLOR = 0x00000040;
constexpr VxUInt32 vpPTANKDFLAGVTX2TEXCOORDS = 0x00000080;
constexpr VxUInt32 vpPTANKDFLAGVTX4TEXCOORDS = 0x00000100;
constexpr VxUInt32 vpPTANKDFLAGPROPERTIES = 0x000001ff;
// Tank-wide flags.
constexpr VxUInt32 vpPTANKDFLAGCNSCOLOR = 0x00002000; // instance flags only
constexpr VxUInt32 vpPTANKDFLAGCNSSIZE = 0x00004000;  // instance flags only
constexpr VxUInt32 vpPTANKDFLAGCNSMATRIX = 0x00008000;
constexpr VxUInt32 vpPTANKDFLAGCNSNORMAL = 0x00010000; // kept; no constant behind it
constexpr VxUInt32 vpPTANKDFLAGCNS2DROTATE = 0x00020000;
constexpr VxUInt32 vpPTANKDFLAGCNSVTXCOLOR = 0x00040000;
constexpr VxUInt32 vpPTANKDFLAGCNSVTX2TEXCOORDS = 0x00080000;
constexpr VxUInt32 vpPTANKDFLAGCNSVTX4TEXCOORDS = 0x00100000;
constexpr VxUInt32 vpPTANKDFLAGUSECENTER = 0x01000000;
constexpr VxUInt32 vpPTANKDFLAGARRAY = 0x10000000;
constexpr VxUInt32 vpPTANKDFLAGSTRUCTURE = 0x20000000;

// Instance flags beyond the data-flag bits.
constexpr VxUInt32 vpPTANKIFLAGACTNUMCHG = 0x00800000;     // particles in use changed
constexpr VxUInt32 vpPTANKIFLAGALPHABLENDING = 0x10000000; // captured blend states changed
constexpr VxUInt32 vpPTANKLFLAGWRITE = 0x40000000;         // lock for writing
constexpr VxUInt32 vpPTANKIFLAGALL = 0xffffffff;

// Render states the tank captures at creation.
constexpr VxInt32 vpPTANKSRCBLENDSTATE = 10;
constexpr VxInt32 vpPTANKDSTBLENDSTATE = 11;
constexpr VxInt32 vpPTANKALPHASTATE = 12;

// A property's storage: element pointer and stride in bytes.
struct VpPTankLockStruct {
    VxUInt8 *data;
    VxInt32 stride;
};

// What every callback receives: the property storage and the constants.
struct VpPTankProperties {
    VxUInt32 unused;
    VpPTankLockStruct position, matrix, normal, size, colour, vtxColour, rotation, vtx2TexCoords,
        vtx4TexCoords;
    void *platform; // the platform's block, or null
    VxInt32 numProperties;
    VxInt32 stride; // of an interleaved record, 0 for separate arrays
    VxUInt32 dataFlags;
    VxInt32 srcBlend, dstBlend, vertexAlphaBlend;
    VxV2d cCenter;
    VxV2d cSize;
    VxReal cRotate;
    VxRGBA cColor;
    VxRGBA cVtxColor[4];
    VxTexCoords cUV[4];
    VxMatrix cMatrix;
};

struct VpPTankInstanceTarget;

typedef void *(*VpPTankAllocCallback)(VpPTankProperties *properties, VxInt32 maxParticles,
                                      VxUInt32 dataFlags, VxUInt32 platformFlags);
typedef VxBool (*VpPTankCreateCallback)(VpAtomic *atomic, VpPTankProperties *properties,
                                        VxInt32 maxParticles, VxUInt32 dataFlags,
                                        VxUInt32 platformFlags);
typedef VxBool (*VpPTankInstanceCallback)(VpAtomic *atomic, VpPTankProperties *properties,
                                          VxInt32 numParticles, VxUInt32 instanceFlags);
typedef VxBool (*VpPTankRenderCallback)(VpAtomic *atomic, VpPTankProperties *properties,
                                        VxInt32 numParticles);

struct VpPTankCallbacks {
    VpPTankAllocCallback alloc;
    VpPTankCreateCallback create;
    VpPTankInstanceCallback instance;
    VpPTankRenderCallback render;
};

// Instancing stages, run in this order by the generic instance callback.
typedef void (*VpPTankStageBegin)(VpAtomic *atomic, VpPTankProperties *properties,
                                  VpPTankInstanceTarget *target, VxInt32 count,
                                  VxUInt32 instanceFlags);
typedef void (*VpPTankStagePosition)(VpPTankInstanceTarget *target, const VxV3d *right,
                                     const VxV3d *up, VxInt32 count, VpPTankProperties *properties);
typedef void (*VpPTankStage)(VpPTankInstanceTarget *target, VxInt32 count,
                             VpPTankProperties *properties);
typedef void (*VpPTankStageEnd)(VpPTankInstanceTarget *target, VpAtomic *atomic,
                                VpPTankProperties *properties, VxInt32 count,
                                VxUInt32 instanceFlags);

struct VpPTankStages {
    VpPTankStageBegin begin;
    VpPTankStagePosition position;
    VpPTankStage texCoords;
    VpPTankStage colour;
    VpPTankStage fourth; // normals or sizes, by platform
    VpPTankStageEnd end;
};

struct VpPTankData {
    VxInt32 maxPCount;
    VxInt32 pCount; // particles in use; nothing drawn while <= 0
    VxUInt32 unused1;
    void *data; // the storage block, freed with the tank
    VpAtomicRenderCallback savedRender;
    VpPTankCallbacks callbacks;
    VpPTankStages stages;
    VxUInt32 changeFlags;
    VxUInt32 instanceFlags;
    VxUInt32 platformFlags;
    VxUInt32 unused2[2];
    VpPTankProperties properties;
};

// The destination of an instancing pass: four present words (positions,
// texture coordinates, colours, fourth stage), their {pointer, stride}, and
// the camera-facing axes.
struct VpPTankInstanceTarget {
    VxUInt32 present[4];
    VpPTankLockStruct destination[4];
    VxV3d right, up;
};

VxBool VpPTankPluginAttach();
VpAtomic *VpPTankCreate(VxInt32 maxParticles, VxUInt32 dataFlags, VxUInt32 platformFlags);
VpAtomic *VpPTankCreateWithCallbacks(VxInt32 maxParticles, VxUInt32 dataFlags,
                                     VxUInt32 platformFlags, const VpPTankCallbacks *callbacks);
void VpPTankDestroy(VpAtomic *atomic);
VxBool VpAtomicIsPTank(const VpAtomic *atomic);
VpPTankData *VpPTankGetData(const VpAtomic *atomic);
// The property count, record stride and data flags, consecutive.
VxInt32 *VpPTankGetLayout(VpAtomic *atomic);
VxBool VpPTankLockProperty(VpAtomic *atomic, VpPTankLockStruct *out, VxUInt32 property,
                           VxUInt32 lockFlags);
VpAtomic *VpPTankUnlock(VpAtomic *atomic);
// Takes a reference on the material for as long as the tank uses it. Null
// when the geometry could not be locked or its meshes rebuilt (the tank
// names the material all the same).
VpAtomic *VpPTankSetMaterial(VpAtomic *atomic, VpMaterial *material);
VpMaterial *VpPTankGetMaterial(const VpAtomic *atomic);

VxUInt32 _vpPTankNormaliseFlags(VxUInt32 flags);
// Generic storage (no allocate callback): separate arrays or interleaved
// records; false when memory runs out.
VxBool _vpPTankGenericAllocate(VpPTankData *tank, VxInt32 maxParticles, VxUInt32 dataFlags);
VpAtomic *_vpPTankRenderCallback(VpAtomic *atomic);

// The platform's side, given by the platform layer (PS2: ptanksky.cpp).
const VpPTankCallbacks *_vpPTankPlatformDefaultCallbacks();
void *_vpPTankPlatformOpen(void *object, VxInt32 offset, VxInt32 size);
void *_vpPTankPlatformClose(void *object, VxInt32 offset, VxInt32 size);
// Lets the platform finish with the buffers it still reads before the
// tank's storage is freed.
void _vpPTankPlatformRelease(VpPTankData *tank);

// Generic quad instancing (ptank.cpp).
VxBool _vpPTankGenericInstance(VpAtomic *atomic, VpPTankProperties *properties, VxInt32 count,
                               VxUInt32 instanceFlags);
VxBool _vpPTankQuadCreate(VpAtomic *atomic, VxInt32 count, VxUInt32 dataFlags);
// The axes particles face (the constant matrix's, or the current camera's
// right negated and up, turned by the constant rotation) and the present
// words of the stages the instance flags call for.
void _vpPTankBeginTarget(const VpPTankProperties *properties, VpPTankInstanceTarget *target,
                         VxUInt32 instanceFlags);
void _vpPTankQuadStagesSelect(VpAtomic *atomic);
void VpPTankHideRange(VpAtomic *atomic, VxInt32 first, VxInt32 end);
VxBool _vpPTankQuadRender(VpAtomic *atomic, VpPTankProperties *properties, VxInt32 count);
constexpr VxReal vpPTANKPARKED = -666.0f;
