// The material-effects pipes: one bridge per effect type, each the world
// bridge with a second pass set up in VU1 memory from quadword 956 and the
// GS registers of context 2; VU1 draws both passes from one instance chain.
#pragma once

#include "ps2all.h"
#include "ps2allvu1.h"
#include "vppds.h"

struct VxFrame;

constexpr VxUInt32 vpPDSMATFXATOMICMATPIPE = 0x1100B;  // one texture-coordinate set
constexpr VxUInt32 vpPDSMATFXATOMICMAT2PIPE = 0x1100C; // two sets
constexpr VxUInt32 vpPDSMATFXATOMICPIPE = 0x1100D;
constexpr VxUInt32 vpPDSMATFXATOMIC2PIPE = 0x1100E;
constexpr VxUInt32 vpPDSMATFXSECTORPIPE = 0x1100F;
constexpr VxUInt32 vpPDSMATFXSECTOR2PIPE = 0x11010;
constexpr VxUInt32 vpPDSMATFXSKINMATPIPE = 0x11011;
constexpr VxUInt32 vpPDSMATFXSKINMAT2PIPE = 0x11012;
constexpr VxUInt32 vpPDSMATFXSKINPIPE = 0x11013;
constexpr VxUInt32 vpPDSMATFXSKIN2PIPE = 0x11014;

// VU1 memory of the effect programs (quadword addresses).
constexpr VxUInt32 vpPDSMATFXVU1CONSTANTS = 956; // the bridge's effect block
constexpr VxUInt32 vpPDSMATFXVIFOFFSET = 224;
constexpr VxUInt32 vpPDSMATFXSKINVIFOFFSET = 180;

// Four programs per effect type (bit 0 culling, bit 1 parallel), types 0-6.
constexpr VxUInt32 vpPDSMATFXNUMTYPES = 7;
constexpr VxUInt32 vpPDSMATFXNUMPROGRAMS = 4 * vpPDSMATFXNUMTYPES;
constexpr uint32_t vpPDSMATFXVU1IDBASE = 0x53B71400u;
// The code array of a pipe (0 one set, 1 two sets, 2 and 3 the same
// skinned); type 0 has the plain world or skin programs.
const void *const *_vpPdsMatFxVuCode(VxUInt32 variant);

// Callback 4 of the effect material pipes: the bridge of the mesh
// material's effect type, with that type's four programs.
void VpPdsMatFxBridge(VxPs2AllPipeData *record);
VxBool VpPdsMatFxPostMesh(VxPs2AllPipeData *record);
void VpPdsMatFxBumpBridge(VxPs2AllPipeData *record);
void VpPdsMatFxEnvBridge(VxPs2AllPipeData *record);
void VpPdsMatFxBumpEnvBridge(VxPs2AllPipeData *record);
void VpPdsMatFxDualBridge(VxPs2AllPipeData *record);
void VpPdsMatFxUvBridge(VxPs2AllPipeData *record);
void VpPdsMatFxUvDualBridge(VxPs2AllPipeData *record);

// The matrix that takes the drawn object's space into an effect frame's
// (null: the current camera's), orthonormal unless already marked so;
// kept until the object, the frame or the engine's frame changes.
void _vpPdsMatFxFrameMatrix(VxFrame *frame, VxMatrix *out, const VxPs2AllPipeData *record);
// The material's effect type as the pipes draw it: 0 without effect data
// or for a type they do not know.
VxInt32 _vpPdsMatFxEffectType(const VpMaterial *material);
