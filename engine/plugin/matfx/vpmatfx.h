// The material effects plugin: extra rendering passes per material (bump
// map, environment map, both, a dual texture, UV transforms), kept as an
// effect record with two slots in the material's extension, with the GS
// register words the effect pipelines use; a per-atomic and per-sector
// flag that switches them to the material effect pipelines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plcore/vxtypes.h"
#include "vpclump.h"
#include "vpmaterial.h"
#include "vpworld.h"

struct VxFrame;
struct VxMatrix;
struct VxTexture;
struct VxPipeline;

constexpr VxUInt32 vpID_MATERIALEFFECTSPLUGIN = 0x120;

enum VpMatFxMaterialFlags : VxInt32 {
    vpMATFXEFFECTNULL = 0,
    vpMATFXEFFECTBUMPMAP = 1,
    vpMATFXEFFECTENVMAP = 2,
    vpMATFXEFFECTBUMPENVMAP = 3,
    vpMATFXEFFECTDUAL = 4,
    vpMATFXEFFECTUVTRANSFORM = 5,
    vpMATFXEFFECTDUALUVTRANSFORM = 6,
};

// Register kinds of the platform values.
constexpr VxInt32 vpMATFXPLATFORMALPHA = 1;
constexpr VxInt32 vpMATFXPLATFORMWORD2 = 2;
constexpr VxInt32 vpMATFXPLATFORMWORD3 = 3;

struct VpMatFxBumpMapData {
    VxFrame *frame;
    VxTexture *bumpedTexture; // generated; a reference
    VxTexture *texture;       // the height texture given; a reference
    VxReal coefficient;       // stored negated
    VxReal invBumpWidth;
};

struct VpMatFxEnvMapData {
    VxFrame *frame; // orients the map
    VxTexture *texture;
    VxReal coefficient;
    VxInt32 useFrameBufferAlpha;
};

struct VpMatFxDualData {
    VxTexture *texture;
    VxInt32 srcBlendMode;
    VxInt32 dstBlendMode;
};

struct VpMatFxUVTransformData {
    const VxMatrix *baseTransform; // not owned
    const VxMatrix *dualTransform; // not owned
};

struct VpMatFxEffectSlot {
    union {
        VpMatFxBumpMapData bumpMap;
        VpMatFxEnvMapData envMap;
        VpMatFxDualData dual;
        VpMatFxUVTransformData uvTransform;
    };
    VxInt32 effectType; // the kind: 1, 2, 4 or 5; 0 unused
    // GS alpha register layout: A, B, C, D in bits 0-7, fixed alpha in 32-39.
    std::uint64_t alphaWord;
    std::uint64_t word2;
    std::uint64_t word3;
};
static_assert(sizeof(VpMatFxEffectSlot) == 64);
static_assert(offsetof(VpMatFxEffectSlot, effectType) == 32);
static_assert(offsetof(VpMatFxEffectSlot, alphaWord) == 40);

struct alignas(16) VpMatFxMaterialData {
    VpMatFxEffectSlot slots[2];
    VxInt32 flags; // the effect type
};
static_assert(sizeof(VpMatFxMaterialData) == 144);
static_assert(offsetof(VpMatFxMaterialData, flags) == 128);

// Looks a prebuilt pipeline up by its pipe id; installed by the platform
// pipelines. Without one no effect pipeline can be found.
typedef VxPipeline *(*VpMatFxPipeLookup)(VxUInt32 pipeId);
void _vpMatFxSetPipeLookup(VpMatFxPipeLookup lookup);

VxBool VpMatFxPluginAttach();
VxBool VpMatFxSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead);

VpMaterial *VpMatFxMaterialSetEffects(VpMaterial *material, VxInt32 type);
VxInt32 VpMatFxMaterialGetEffectType(const VpMaterial *material);
VpMatFxMaterialData *_vpMatFxMaterialGetData(const VpMaterial *material);

VpMaterial *VpMatFxMaterialSetupBumpMap(VpMaterial *material, VxTexture *texture, VxFrame *frame,
                                        VxReal coefficient);
VpMaterial *VpMatFxMaterialSetupEnvMap(VpMaterial *material, VxTexture *texture, VxFrame *frame,
                                       VxBool useFrameBufferAlpha, VxReal coefficient);
VpMaterial *VpMatFxMaterialSetupDualTexture(VpMaterial *material, VxTexture *texture,
                                            VxInt32 srcBlendMode, VxInt32 dstBlendMode);

// Bump map. Setting the texture builds (or finds by name in the current
// dictionary) the bump map from the material's texture and the height
// texture.
VpMaterial *VpMatFxMaterialSetBumpMapTexture(VpMaterial *material, VxTexture *texture);
VpMaterial *VpMatFxMaterialSetBumpMapFrame(VpMaterial *material, VxFrame *frame);
VpMaterial *VpMatFxMaterialSetBumpMapCoefficient(VpMaterial *material, VxReal coefficient);
VxTexture *VpMatFxMaterialGetBumpMapTexture(const VpMaterial *material);
VxTexture *VpMatFxMaterialGetBumpMapBumpedTexture(const VpMaterial *material);
VxFrame *VpMatFxMaterialGetBumpMapFrame(const VpMaterial *material);
VxReal VpMatFxMaterialGetBumpMapCoefficient(const VpMaterial *material);
// Builds a bump map texture; the material texture may be null.
VxTexture *_vpMatFxCreateBumpMapTexture(VxTexture *materialTexture, VxTexture *sourceTexture);

// Environment map.
VpMaterial *VpMatFxMaterialSetEnvMapTexture(VpMaterial *material, VxTexture *texture);
VpMaterial *VpMatFxMaterialSetEnvMapFrame(VpMaterial *material, VxFrame *frame);
VpMaterial *VpMatFxMaterialSetEnvMapFrameBufferAlpha(VpMaterial *material, VxBool useFBAlpha);
VpMaterial *VpMatFxMaterialSetEnvMapCoefficient(VpMaterial *material, VxReal coefficient);
VxTexture *VpMatFxMaterialGetEnvMapTexture(const VpMaterial *material);
VxFrame *VpMatFxMaterialGetEnvMapFrame(const VpMaterial *material);
VxBool VpMatFxMaterialGetEnvMapFrameBufferAlpha(const VpMaterial *material);
VxReal VpMatFxMaterialGetEnvMapCoefficient(const VpMaterial *material);

// Dual texture.
VpMaterial *VpMatFxMaterialSetDualTexture(VpMaterial *material, VxTexture *texture);
VpMaterial *VpMatFxMaterialSetDualBlendModes(VpMaterial *material, VxInt32 srcBlendMode,
                                             VxInt32 dstBlendMode);
VxTexture *VpMatFxMaterialGetDualTexture(const VpMaterial *material);
const VpMaterial *VpMatFxMaterialGetDualBlendModes(const VpMaterial *material,
                                                   VxInt32 *srcBlendMode, VxInt32 *dstBlendMode);

// UV transform.
VpMaterial *VpMatFxMaterialSetUVTransformMatrices(VpMaterial *material, const VxMatrix *base,
                                                  const VxMatrix *dual);
const VpMaterial *VpMatFxMaterialGetUVTransformMatrices(const VpMaterial *material,
                                                        const VxMatrix **base,
                                                        const VxMatrix **dual);

// The register words of an effect's slot.
VxBool VpMatFxMaterialSetPlatformValue(VpMaterial *material, VxInt32 effectKind,
                                       VxInt32 registerKind, VxUInt32 value);
VxBool VpMatFxMaterialGetPlatformValue(const VpMaterial *material, VxInt32 effectKind,
                                       VxInt32 registerKind, VxUInt32 *value);
// The alpha word a pair of blend modes gives a dual pass.
std::uint64_t _vpMatFxDualAlphaWord(VxInt32 srcBlendMode, VxInt32 dstBlendMode);

VpAtomic *VpMatFxAtomicEnableEffects(VpAtomic *atomic);
VxBool VpMatFxAtomicQueryEffects(const VpAtomic *atomic);
VpWorldSector *VpMatFxWorldSectorEnableEffects(VpWorldSector *sector);
VxBool VpMatFxWorldSectorQueryEffects(const VpWorldSector *sector);

// Index 1-6: atomic one and two UV sets, sector one and two UV sets, and
// the two further atomic pipes.
VxPipeline *VpMatFxGetPipeline(VxInt32 index);
