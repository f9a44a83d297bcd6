// VXA's hardware path: the routines the core and the command link call for
// the SPU2 interrupts, the DMA dispatcher and the VSd transfers.
#pragma once
#include "vxa_core.h"
#include "vxa_link.h"

namespace iop {

// The hooks of the hardware path, as the module installs them at start-up.
VxaLinkHooks VxaSPU2LinkHooks();
VxaCoreHooks VxaSPU2CoreHooks();
// Installs both sets (the module does it once, before its start).
void VxaInstallSPU2Hooks();

// Forgets the state of the hardware path (a fresh IOP).
void _vxaSPU2Reset();

}  // namespace iop
