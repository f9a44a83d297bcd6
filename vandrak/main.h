// Program-wide services of vandrak's start-up module.
#pragma once

// The fatal-error signal: the screen border alternates `colour` (0xBBGGRR)
// and black for ever. 0xFF00FF: operator new failed; 0xFFFF00: operator
// new[] failed; 0xFF: the level heap is exhausted.
[[noreturn]] void FlashBorder(int colour);
