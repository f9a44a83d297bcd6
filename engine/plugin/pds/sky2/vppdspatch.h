// The patch pipe (0x11015 over material pipe 0x11016): VU1 tessellates each
// patch of the patch plugin's index block into an n x n grid of points, n
// the atomic's level of detail, and draws the grid's triangles.
#pragma once

#include "ps2all.h"
#include "ps2allvu1.h"
#include "vppds.h"

constexpr VxUInt32 vpPDSPATCHMATERIALPIPE = 0x11016;
constexpr VxUInt32 vpPDSPATCHATOMICPIPE = 0x11015;
constexpr VxUInt32 vpPDSPATCHVIFOFFSET = 256;
constexpr VxUInt32 vpPDSPATCHNUMPROGRAMS = 4; // culling, the driver's projection bit

// VU1 memory of the patch programs (quadword addresses).
constexpr uint32_t vpPDSPATCHVU1CONSTANTS = 953; // {x^3, x^2, x, n}, x = 1 / (n - 1)
constexpr uint32_t vpPDSPATCHVU1CLIP = 954;      // screen clip vectors, two
constexpr uint32_t vpPDSPATCHVU1SCRATCH = 512;   // expanded triangles, up to the output
constexpr uint32_t vpPDSPATCHVU1OUTPUT = 608;    // GIF packets, up to the constants
constexpr uint32_t vpPDSPATCHVU1IDBASE = 0x53B71400u;
// Grid points a patch edge takes at most.
constexpr VxInt32 vpPDSPATCHMAXLOD = 32;

// PS2All callback 1 of the patch pipe: the atomic set-up, then the
// subdivision constants and the screen clip vectors. 0 when the set-up
// fails or the constants cannot be sent.
VxBool VpPdsPatchAtomicSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot);
// The subdivision count the constants carry for a level: 2 to 32.
VxInt32 _vpPdsPatchSubdivision(VxInt32 level);

extern const void *const vpPdsPatchVuCode[vpPDSPATCHNUMPROGRAMS];
