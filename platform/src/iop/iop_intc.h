// The IOP's memory and interrupt lines as its devices see them.
#pragma once

namespace ps2::iopk {

// The IOP's 2 MB of memory.
extern unsigned char g_iop_ram[2 * 1024 * 1024];

// Raises IOP interrupt line `intr` (0-47, see iop::IOP_IRQ_*).
void RaiseIntr(int intr);

}  // namespace ps2::iopk
