// The renderer's VU1 program set: one 16 KB image that fills VU1 micro
// memory, uploaded in every frame's chain, and the programs at its entries.
//
// The image (Setup_DMA_Start .. Setup_DMA_End) is a VIF stream: eight
// chunks of a VIF NOP and a VIF MPG (256 instructions each, the last 236)
// loaded at 0x0000, 0x0800 … 0x3800, then the VIF set-up of the object data
// (STMASK, STROW and STCOL of 1.0, BASE 2, OFFSET 0x1D5).
//
// Entries 0-113 come in groups of four: p (unclipped, with set-up), p + 2
// (clipped, with set-up), p + 4 and p + 6 (data only). Pair 114 holds a
// pass-through program. The EE side (objects, map, particles, shadows)
// depends only on the entries, the data layout below and the results.
#pragma once
#include "types.h"

extern unsigned int* const Setup_DMA_Start;
extern unsigned int* const Setup_DMA_End;

constexpr u32 kRenderImageBytes = 16352;

// VU1 data memory (quadword addresses).
constexpr u32 kVu1MaterialColour = 0;
constexpr u32 kVu1SelfIllumination = 1;
constexpr u32 kVu1Base = 2;
constexpr u32 kVu1Offset = 0x1D5;
constexpr u32 kVu1ClipBufferA = 0x3AA;
constexpr u32 kVu1ClipBufferB = 0x3D5;
constexpr u32 kVu1Workspace = 0x3F0;
constexpr u32 kVu1JumpVector = 0x3FA;
constexpr u32 kVu1WorldToScreen = 0x3FB;
// Within an input buffer (relative to TOPS).
constexpr u32 kVu1ObjectMatrix = 4;
constexpr u32 kVu1Lights = 8;
constexpr u32 kVu1LightColours = 12;
constexpr u32 kVu1Output = 0xE9;

// Entries.
enum : u32 {
    kDrawNone = 0,
    kDrawXyzStfRgb = 8,
    kDrawXyzStfRgb2 = 16,
    kDrawLit = 24,
    kDrawParticle = 40,
    kDrawIxyz = 42,
    kDrawIxyzShadow = 58,
    kDrawIxyzBackFace = 66,
    kDrawXyzShadow = 74,
    kDrawXyzBackFace = 90,
    kDrawLitBackFace = 98,
    kDrawXyzFrontFace = 106,
    kDrawPassThrough = 114,
    kDrawEntryCount = 114,
};
// The offsets of a group's entries.
constexpr u32 kDrawClipped = 2;
constexpr u32 kDrawDataOnly = 4;

// Back-face switch values of the jump vector's x.
constexpr u32 kDrawCullBackFaces = 0x8000;
