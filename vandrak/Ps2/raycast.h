// The ray microprogram of VU0 and its microcode block (register interface
// and strip format in Ps2/collide.h).
#pragma once

extern unsigned int* const Setup_Ray_DMA_Start;
extern unsigned int* const Setup_Ray_DMA_End;
