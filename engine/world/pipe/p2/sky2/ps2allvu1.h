// The VU1 programs of the PS2 world pipes (see VU1.md beside this file):
// eight programs by code index for the world and Im3D material pipes, and
// the parameterised routine they share with the plugin pipes.
#pragma once

#include <cstdint>

#include "ps2/dmac.h"
#include "ps2/vif.h"
#include "ps2/vu.h"

// Code index bits: back-face culling, parallel projection, lines.
constexpr uint32_t vxPS2ALLVU1CULL = 0x1;
constexpr uint32_t vxPS2ALLVU1PARALLEL = 0x2;
constexpr uint32_t vxPS2ALLVU1LINES = 0x4;
constexpr uint32_t vxPS2ALLVU1NUMPROGRAMS = 8;

// Routine ids of the world programs (by code index).
constexpr uint32_t vxPS2ALLVU1IDBASE = 0x53B71000u;

// VU1 memory the programs read and write (quadword addresses).
constexpr uint32_t vxPS2ALLVU1LIGHTS = 976;  // lighting matrix, then records
constexpr uint32_t vxPS2ALLVU1MATRIX = 1008; // object to camera, 4 rows
constexpr uint32_t vxPS2ALLVU1CAMERA = 1014; // fog, size, z shift, centre
constexpr uint32_t vxPS2ALLVU1GIFTAG = 1018; // GIF tag with the PRIM field
constexpr uint32_t vxPS2ALLVU1COLOURSCALE = 1019;
constexpr uint32_t vxPS2ALLVU1SURFACE = 1020; // ambient, specular, diffuse x 255, morph
constexpr uint32_t vxPS2ALLVU1CLIP = 1021;    // two clip vectors
constexpr uint32_t vxPS2ALLVU1SWITCH = 1023;  // switch, 0, cull word, extra
constexpr uint32_t vxPS2ALLVU1OUTPUT = 552;   // GIF packets, up to the lights
constexpr uint32_t vxPS2ALLVU1OUTPUTEND = 976;

// Where a vertex's clusters sit within its stride (-1 for absent ones) and
// the VU1 memory the GIF packets are built in.
struct VxPs2AllVu1Layout {
    uint32_t stride;
    int32_t xyz, uv, rgba, normal;
    uint32_t output = vxPS2ALLVU1OUTPUT;
    uint32_t outputEnd = vxPS2ALLVU1OUTPUTEND;
};

// Transforms, clips, lights and kicks the batch at TOP (ITOP vertices) with
// the given layout and program bits.
void _vxPs2AllVu1Draw(ps2::vu::Vu &vu, const VxPs2AllVu1Layout &layout, uint32_t programBits);

// A program upload: a ret tag whose VIF half holds NOP and MPG of two
// instruction pairs at 0, the marker of routine `id` and a NOP pair.
struct alignas(16) VxPs2AllVu1Upload {
    uint32_t words[8];
};
constexpr VxPs2AllVu1Upload _vxPs2AllVu1MakeUpload(uint32_t id)
{
    const ps2::vu::InstrPair marker = ps2::vu::MarkerPair(id);
    const ps2::vu::InstrPair nop = ps2::vu::NopPair();
    return VxPs2AllVu1Upload{{ps2::dma::TagHead(ps2::dma::kRet, 1), 0,
                              ps2::vif::Code(ps2::vif::kNop), ps2::vif::Code(ps2::vif::kMpg, 2, 0),
                              marker.lower, marker.upper, nop.lower, nop.upper}};
}

// The program uploads of the world and Im3D material pipes, by code index.
extern const void *const vxPs2AllWorldVuCode[vxPS2ALLVU1NUMPROGRAMS];
