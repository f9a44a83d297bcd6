// The menu renderer's VU1 microcode as this host runs it: an image of 553
// instruction pairs in three MPG chunks whose entry points (the start at 0,
// the loop resume after a stop, and each command handler the table at VU1
// 0x100 names) carry markers of host routines.
#pragma once
#include <cstdint>

#include "vupacket.h"

namespace vu1micro {

inline constexpr uint32_t kPairs = 553;
inline constexpr uint32_t kChunkPairs[3] = {256, 256, 41};
inline constexpr uint32_t kChunkAddr[3] = {0x000, 0x100, 0x200};
// Where MSCNT resumes after a command 5 that stops.
inline constexpr uint32_t kResumePair = 0x0D;
// Handler pair of each command.
inline constexpr uint32_t kHandler[Vu1CmdCount] = {
    0x1D9, 0x000, 0x0B1, 0x1C3, 0x1C9, 0x00C, 0x1B6, 0x1BD, 0x096, 0x17E, 0x05C, 0x18D, 0x0F5, 0x19C,
    0x125, 0x12F, 0x0CD, 0x13D, 0x15E, 0x021, 0x1D0, 0x1D9, 0x079, 0x082, 0x015, 0x019, 0x0E4,
};
// Routine id of the marker at a pair.
constexpr uint32_t RoutineId(uint32_t pair) { return 0x504D0000u | pair; }

// The two DMA chains LoadVu1Microcode sends (END packets).
const Qword* CodeChain();
uint32_t CodeChainQwords();
const Qword* TableChain();

// Clip flags of a clip-space position against its w (0 = inside).
uint32_t ClipFlags(float x, float y, float z, float w);

}  // namespace vu1micro
