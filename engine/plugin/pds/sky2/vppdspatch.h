// The patch pipe: patch atomics whose control points VU1 tessellates, as
// finely as the atomic's level-of-detail callback asks.
#pragma once

#include "ps2all.h"
#include "ps2allvu1.h"
#include "vppds.h"

constexpr VxUInt32 vpPDSPATCHMATERIALPIPE = 0x11016;
constexpr VxUInt32 vpPDSPATCHATOMICPIPE = 0x11015;

// VU1 memory of the patch programs (quadword addresses).
constexpr VxUInt32 vpPDSPATCHVU1CONSTANTS = 953; // {x^3, x^2, x, n}, x = 1 / (n - 1)
constexpr VxUInt32 vpPDSPATCHVU1CLIP = 954;      // the screen clip pair
constexpr VxUInt32 vpPDSPATCHVIFOFFSET = 256;
// The fewest subdivisions a patch is drawn with: a side of two points.
constexpr VxInt32 vpPDSPATCHMINSUBDIVISIONS = 2;

constexpr uint32_t vpPDSPATCHVU1IDBASE = 0x53B71500u;
constexpr VxUInt32 vpPDSPATCHNUMPROGRAMS = 2;
extern const void *const vpPdsPatchVuCode[vpPDSPATCHNUMPROGRAMS];

VxBool VpPdsPatchAtomicSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot);
