// The PS2 object node "PS2All.csl": the one node of every PS2 atomic,
// world-sector and Im3D pipeline. Per object it runs the set-up callback,
// finishes and uploads the lights block with the object's VU1 constants,
// then walks the object's meshes and drives each mesh's material node
// (ps2allmat.h) through its callbacks. Everything travels in one render
// record on the body's stack; no clusters or packets are used.
//
// Also here: the lights block that VU1 lights vertices from, which the
// set-up callbacks fill (ps2alllight.cpp).
#pragma once

#include <cstddef>

#include "pipe/p2/vxpipeline.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxresource.h"
#include "ps2allmat.h"
#include "skyim2d.h"
#include "skystate.h"
#include "vpmaterial.h"
#include "vpmesh.h"

struct VxTexture;
struct VpAtomic;
struct VpLight;
struct VpWorldSector;

// VU1 quadword addresses of the object constants and the default lights
// block below them.
constexpr VxUInt32 vxPS2ALLOBJECTCONSTANTS = 1008;
constexpr VxUInt32 vxPS2ALLDEFAULTLIGHTSADDRESS = 976;
// Highest lights-block address: the block's end marker (4 quadwords above
// the address) must stay below the object constants.
constexpr VxUInt32 vxPS2ALLMAXLIGHTSADDRESS = vxPS2ALLOBJECTCONSTANTS - 5;

// Instance array of an object: one arena entry per mesh, in mesh order,
// null where the mesh has no instance. The entries follow the header.
struct VxPs2AllInstanceArray {
    VxUInt32 count;
    VxUInt32 pad;
};
static_assert(sizeof(VxPs2AllInstanceArray) == 8);
inline VxResEntry **VxPs2AllInstanceArrayEntries(VxPs2AllInstanceArray *array)
{
    return reinterpret_cast<VxResEntry **>(array + 1);
}

struct VxPs2AllNodeData;
struct VxPs2AllPipeData;

// Object set-up: nonzero to draw the object. transformSlot is the address
// of record->transformPointer.
typedef VxBool (*VxPs2AllObjectSetupCallback)(VxPs2AllPipeData *record, VxMatrix **transformSlot);
typedef VxBool (*VxPs2AllObjectFinalizeCallback)(VxPs2AllPipeData *record);

enum VxPs2AllCallbackType : VxUInt32 {
    vxPS2ALLCALLBACKOBJECTSETUP = 1,
    vxPS2ALLCALLBACKOBJECTFINALIZE = 2,
};

// Either callback, tagged with its kind (0 for null).
struct VxPs2AllCallback {
    VxUInt32 kind = 0;
    union {
        VxPs2AllObjectSetupCallback setup = nullptr;
        VxPs2AllObjectFinalizeCallback finalize;
    };
    constexpr VxPs2AllCallback(std::nullptr_t = nullptr) {}
    constexpr VxPs2AllCallback(VxPs2AllObjectSetupCallback f) : kind(f != nullptr ? 1 : 0), setup(f)
    {}
    constexpr VxPs2AllCallback(VxPs2AllObjectFinalizeCallback f)
        : kind(f != nullptr ? 2 : 0), finalize(f)
    {}
};

// The node's private data.
struct VxPs2AllNodeData {
    VxUInt8 settings[16]; // reserved for pipe builders; the node ignores them
    VxPs2AllObjectSetupCallback objectSetupCallback;
    VxPs2AllObjectFinalizeCallback objectFinalizeCallback;
    VxPipeline *materialPipeline; // null: each mesh's material decides
    VxUInt32 lightsBlockAddress;  // VU1 quadword address
    VxUInt32 lightsBlockSize;     // quadwords up to the object constants
    VxSkyQword *lightsTemplate;   // two quadwords inside templateRoom
    VxUInt8 templateRoom[48];
};

// Re-instance flags of an object and of a mesh.
constexpr VxUInt32 vxPS2ALLMESHACTIVE = 0x1;
constexpr VxUInt32 vxPS2ALLPARTS = 0x2;   // only the parts in bits 4 and up
constexpr VxUInt32 vxPS2ALLREFILL = 0x4;  // all data, same layout
constexpr VxUInt32 vxPS2ALLREBUILD = 0x8; // from scratch
constexpr VxUInt32 vxPS2ALLALLPARTS = 0x7FFF0;

// The render record of one object.
struct VxPs2AllPipeData {
    VxPs2AllNodeData *objectNodeData;
    VxPs2AllMatNodeData *matNodeData; // the current mesh's material node
    void *object;                     // atomic, world sector or Im3D state
    VpMeshHeader *meshHeader;
    VxPs2AllInstanceArray *instanceArray;
    VxUInt32 objectFlags;
    VxUInt32 instanceKey;
    VxReal morphFactor;
    VxUInt32 numMorphTargets;
    VxUInt32 extraClusters;
    VxUInt8 switchBits;  // 0 fog, 1 clip, 2 list, 3 driver, 4 lines, 5 culling
    VxUInt8 gsPrimitive; // 0xFF: not set
    VxUInt8 modulate;
    VxUInt8 codeIndex;
    VpMesh *mesh;
    VxResEntry **instanceSlot;
    VxUInt32 meshFlags;
    VxUInt32 meshHeaderFlags;
    const VpSurfaceProperties *surfaceProperties;
    VxTexture *texture;
    VxRGBA colour;
    VxMatrix transform;
    VxMatrix *transformPointer;
    VxPipeline *defaultMaterialPipeline;
};

// Instancing of one mesh; nonzero on success. The PS2 instancing installs
// itself here; without it meshes that need instances cannot be drawn.
typedef VxBool (*VxPs2AllInstanceFunction)(VxPs2AllPipeData *record);
extern VxPs2AllInstanceFunction _vxPs2AllMatInstanceFunction;

VxPipelineNodeDefinition *VxPs2AllNodeDefinition();
VxPipelineNode *VxPs2AllSetCallback(VxPipelineNode *node, VxPs2AllCallbackType which,
                                    VxPs2AllCallback callback);
VxPipelineNode *VxPs2AllSetMaterialPipeline(VxPipelineNode *node, VxPipeline *pipeline);
VxPipelineNode *VxPs2AllSetLightsBlockAddress(VxPipelineNode *node, VxUInt32 address);
VxBool _vxPs2AllPipelineNodeInit(VxPipelineNode *node);
VxBool _vxPs2AllNodeBody(VxPipelineNode *node, const VxPipelineNodeParam *param);

// Set-up steps offered to the set-up callbacks. Clip results: 1 the object
// reaches past a frustum plane and needs clipping, 2 it lies inside.
void VxPs2AllSetPrimitiveSwitch(VxPs2AllPipeData *record, VxInt32 clipResult);
void VxPs2AllAtomicGetMorphData(VpAtomic *atomic, VxPs2AllPipeData *record);
void VxPs2AllAtomicClearDirty(VpAtomic *atomic);
void VxPs2AllAtomicGetTransform(VpAtomic *atomic, VxMatrix **transformSlot);
void VxPs2AllAtomicFrustumTest(VpAtomic *atomic, VxInt32 *clipResult);
void VxPs2AllAtomicGetModulate(VpAtomic *atomic, VxPs2AllPipeData *record);
void VxPs2AllSectorGetTransform(VxMatrix **transformSlot);
void VxPs2AllSectorFrustumTest(VpWorldSector *sector, VxInt32 *clipResult);
void VxPs2AllSectorGetModulate(VxPs2AllPipeData *record);

// ---------------------------------------------------------------------------
// The lights block.

// Special quadword counts of the lights buffer.
constexpr VxInt32 vxPS2ALLLIGHTSNONE = -1;       // upload no lights block
constexpr VxInt32 vxPS2ALLLIGHTSMATRIXONLY = -5; // four matrix quadwords, no end marker
// Lights are appended until this many quadwords are written.
constexpr VxInt32 vxPS2ALLLIGHTSMAXQWORDS = 124;
constexpr VxUInt32 vxPS2ALLLIGHTSBUFFERQWORDS = 129; // header and 128 more

// The lights buffer of the object being drawn: quadword 0 is kept for the
// UNPACK header.
struct VxPs2AllLightsState {
    VxSkyQword buffer[vxPS2ALLLIGHTSBUFFERQWORDS];
    VxSkyQword *write;
    VxInt32 count;
    VxUInt32 limit; // quadwords the block may take, end marker included
};
extern VxPs2AllLightsState _vxPs2AllLights;

// Starts an empty lights block that may take `limit` quadwords in VU1.
void _vxPs2AllLightsReset(VxUInt32 limit);

// What the light callbacks work from.
struct VxPs2AllLightingData {
    const VpSurfaceProperties *surfaceProperties;
    VxMatrix matrix;
    VxReal scale;
    VxReal recipScale;
};

void _vxPs2AllAddLight(VpLight *light, const VxMatrix *matrix, VxReal scale, VxReal recipScale);
void VxPs2AllSetLightingMatrix(const VxMatrix *matrix, VxReal scale, VxReal recipScale);
void VxPs2AllAtomicLighting(VxPs2AllPipeData *record);
void VxPs2AllSectorLighting(VxPs2AllPipeData *record);
VpLight *_vxPs2AllGlobalLightCallback(VpLight *light, void *data);
VpLight *_vxPs2AllLocalLightCallback(VpLight *light, void *data);
VpLight *_vxPs2AllSectorLightCallback(VpLight *light, void *data);
