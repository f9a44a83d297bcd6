// The skin pipes: skinned atomics drawn with one matrix per bone uploaded
// before the object and each vertex's bone weights instanced as an extra
// cluster, blended on VU1.
#pragma once

#include "ps2all.h"
#include "ps2allvu1.h"
#include "vppds.h"

struct VpAtomic;
struct VpMesh;
struct VpSkin;

// The most bones these pipes draw: four quadwords a bone from 700 must end
// below the lights block.
constexpr VxInt32 vpPDSSKINMAXBONES = 64;

// VU1 memory of the skin programs (quadword addresses).
constexpr VxUInt32 vpPDSSKINVU1BONES = 700;  // four rows a bone
constexpr VxUInt32 vpPDSSKINVU1OUTPUT = 430; // GIF packets, up to the bones
constexpr VxUInt32 vpPDSSKINVIFOFFSET = 215;

// Routine ids of the skin programs (by code index, as the world programs).
constexpr uint32_t vpPDSSKINVU1IDBASE = 0x53B71100u;
extern const void *const vpPdsSkinVuCode[vxPS2ALLVU1NUMPROGRAMS];

VxBool VpPdsSkinAtomicSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot);
VxBool VpPdsSkinInstance(VxPs2AllPipeData *record, void **clusterData);
// Null (error posted) when the skin cannot be drawn by these pipes.
VxMatrix *_vpPdsSkinComputeBoneMatrices(VpAtomic *atomic, const VpSkin *skin);
void _vpPdsSkinInstanceWeights(const VpMesh *mesh, const VpSkin *skin, void *weights);
// The VIF packet of the bone matrices: cnt, then UNPACK of 4n quadwords
// to 700 and the matrices.
VxBool _vpPdsSkinUploadBones(const VxMatrix *bones, VxInt32 n);
// VU1: blends the positions and normals of the batch at TOP in place by
// the weights at `weights` in each vertex (a weight's low ten bits: its
// bone's rows past bones - 4) and at most 64 bones from `bones`.
void _vpPdsSkinBlendBatch(ps2::vu::Vu &vu, const VxPs2AllVu1Layout &layout, uint32_t weights,
                          uint32_t bones);
