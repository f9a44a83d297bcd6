// The EE's interrupt controller (INTC) and the DMA controller's interrupt
// status (D_STAT), shared by the kernel and the devices that raise them.
#pragma once
#include <cstdint>

namespace ps2::ee {

// Raise an INTC cause (0-14) or a DMA channel's end (0-9).
void RaiseIntc(int cause);
void RaiseDmac(int channel);

// Register views (INTC_STAT, INTC_MASK, D_STAT as the hardware shows them).
uint32_t IntcStat();
uint32_t IntcMask();
void WriteIntcStat(uint32_t v);  // 1 bits acknowledge
void WriteIntcMask(uint32_t v);  // 1 bits reverse
uint32_t DmacStat();
void WriteDmacStat(uint32_t v);  // low bits acknowledge, high (mask) bits reverse

}  // namespace ps2::ee
