// The lightmap pipes: lightmapped atomics and world sectors drawn twice per
// batch, the base texture in GS context 1, then the object's lightmap in
// context 2 blended over it.
#pragma once

#include "ps2all.h"
#include "ps2allvu1.h"
#include "vppds.h"

constexpr VxUInt32 vpPDSLIGHTMAPMATERIALPIPE = 0x11003;
constexpr VxUInt32 vpPDSLIGHTMAPATOMICPIPE = 0x11004;
constexpr VxUInt32 vpPDSLIGHTMAPSECTORPIPE = 0x11005;

// VU1 memory of the lightmap programs (quadword addresses).
constexpr VxUInt32 vpPDSLIGHTMAPVU1TAG1 = 968; // first-pass GIF tag
constexpr VxUInt32 vpPDSLIGHTMAPVU1TAG2 = 969; // second-pass GIF tag
constexpr VxUInt32 vpPDSLIGHTMAPVU1AD1 = 970;  // A+D block before the first pass
constexpr VxUInt32 vpPDSLIGHTMAPVU1AD2 = 973;  // A+D block before the second pass
constexpr VxUInt32 vpPDSLIGHTMAPVU1OUTPUTEND = 968;
constexpr VxUInt32 vpPDSLIGHTMAPVIFOFFSET = 224;

// Routine ids of the two programs (0, 1 with culling).
constexpr uint32_t vpPDSLIGHTMAPVU1IDBASE = 0x53B71300u;
constexpr VxUInt32 vpPDSLIGHTMAPNUMPROGRAMS = 2;
extern const void *const vpPdsLightmapVuCode[vpPDSLIGHTMAPNUMPROGRAMS];

VxBool VpPdsLightmapAtomicSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot);
VxBool VpPdsLightmapSectorSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot);
VxBool VpPdsLightmapFinalize(VxPs2AllPipeData *record);
void VpPdsLightmapBridge(VxPs2AllPipeData *record);
// The post-mesh callback the lightmap material descriptor names; the pipe
// does not install it.
VxBool VpPdsLightmapPostMesh(VxPs2AllPipeData *record);
// The primitive switch of both set-ups: triangle lists keep their list bit,
// everything else goes as strips.
void _vpPdsLightmapPrimitiveSwitch(VxPs2AllPipeData *record);
