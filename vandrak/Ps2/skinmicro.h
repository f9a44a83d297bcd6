// The skinning microprogram of VU0 and its microcode block.
//
// The block between Skin_DMA_Start and Skin_DMA_End is a VIF stream (NOP,
// MPG) that uploads 59 instructions to VU0 micro memory address 0: the entry
// SkinUpdate3 at pair 0 and the loop entry SkinUpdate3Loop at pair
// kSkinUpdate3LoopPair.
//
// Registers between the EE and the program:
//   vi1-vi3  quadword addresses of the next vertex's matrices A, B, C
//   vi4      vertices left in the chunk; drops by 2 each pass
//   vf1-vf12 the current matrices A, B, C (four rows each)
//   vf13-vf16 in: two source vertices (two quadwords each, raw)
//   vf17-vf20 out: position (x, y, z) and normal (three integers, ftoi4)
//            of each of the two vertices
// SkinUpdate3 loads the matrices vi1-vi3 address and runs one pass;
// SkinUpdate3Loop runs one pass with the matrices loaded before. A pass
// transforms each of its two vertices with the current matrices and then
// loads the matrices that vertex addresses for the next one.
#pragma once
#include "types.h"

extern unsigned int* const Skin_DMA_Start;
extern unsigned int* const Skin_DMA_End;

constexpr u32 kSkinMicrocodeInstructions = 59;
constexpr u32 kSkinUpdate3Pair = 0;
constexpr u32 kSkinUpdate3LoopPair = 8;
constexpr u32 kSkinUpdate3Id = 0x534B4E33;      // "3NKS"
constexpr u32 kSkinUpdate3LoopId = 0x534B4E4C;  // "LNKS"

constexpr int kSkinVfMatrices = 1;
constexpr int kSkinVfIn = 13;
constexpr int kSkinVfOut = 17;
