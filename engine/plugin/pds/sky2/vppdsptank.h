// The immediate particle pipes: a particle tank drawn straight from its
// 64-byte particle records (and, with per-particle colour, its colour
// array). The tank's render hands the records and its GS words to the
// pipes through the draw state below and runs the atomic pipe; VU1 turns
// every record into a sprite facing the camera.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ps2all.h"
#include "ps2allvu1.h"
#include "vppds.h"

constexpr VxUInt32 vpPDSPTANKMATPIPE = 0x50015;
constexpr VxUInt32 vpPDSPTANKPIPE = 0x50016;
constexpr VxUInt32 vpPDSPTANKCOLOURMATPIPE = 0x50017;
constexpr VxUInt32 vpPDSPTANKCOLOURPIPE = 0x50018;

// A particle record as the pipes read it: position, {width, height,
// rotation}, the texture rectangle and the colour as four words 0-255 (the
// last quadword is not read by the colour pipes, which take the colour
// array's 4 bytes instead).
struct alignas(16) VpPdsPTankRecord {
    VxReal x, y, z;
    VxUInt32 pad0;
    VxReal width, height, rotation;
    VxUInt32 pad1;
    VxReal u0, v0, u1, v1;
    VxUInt32 colour[4];
};
static_assert(sizeof(VpPdsPTankRecord) == 64);
static_assert(offsetof(VpPdsPTankRecord, width) == 16);
static_assert(offsetof(VpPdsPTankRecord, u0) == 32);
static_assert(offsetof(VpPdsPTankRecord, colour) == 48);

// What the next run of the pipes draws: `count` records, their colours
// (the colour pipes only) and the four GS registers (value, register
// address) written ahead of the program: ALPHA, TEST, TEX1 and CLAMP.
struct VpPdsPTankDraw {
    const VpPdsPTankRecord *records;
    const VxUInt32 *colours;
    VxUInt32 count;
    uint64_t gs[4][2];
};
VpPdsPTankDraw *_vpPdsPTankDrawState();

// The object callback of the atomic pipes: the standard atomic set-up, and
// the records written into the instance data at every draw.
VxBool _vpPdsPTankObjectCallback(VxPs2AllPipeData *record, VxMatrix **transformSlot);
// The bridge of the material pipes: the texture made resident, the mesh
// constants and the four GS registers of the draw state, then the program
// and the instance data.
void _vpPdsPTankBridgeCallback(VxPs2AllPipeData *record);

// The mesh constants and four GS registers (value, address) as one A+D
// block into a packet opened for them and `extra` quadwords more, the
// texture made resident first. False, nothing written, when the packet
// cannot be had.
bool _vpPdsSendGsSetup(VxPs2AllPipeData *record, const uint64_t (*regs)[2], VxUInt32 extra);

// Object-space unit vectors that the object matrix (rows, the transform of
// a row vector) takes onto its output's x and y axes.
void _vpPTankSkyScreenAxes(const float *matrix, float *x, float *y);

// A sprite facing the camera into the VU1 program's triangle list: corners
// pos -/+ half the width along `right` and -/+ half the height along `up`
// (0: -,-; 1: +,-; 2: +,+; 3: -,+), each with its texture coordinates and
// colour (four words 0-255), as triangles (2, 1, 0) and (3, 2, 0).
struct VpPdsTriangleExpander;
void _vpPTankSkyDrawSprite(VpPdsTriangleExpander &out, const float *pos, const float *size,
                           const float *right, const float *up, const float *us, const float *vs,
                           const uint32_t *const *colours);

// The four pipes' registrations, made with the plugin pipe table.
const VpPdsPipeEntry *_vpPdsPTankPipeTable(VxInt32 *count);
