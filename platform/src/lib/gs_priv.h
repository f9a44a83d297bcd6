// How the graphics library reaches the GS's privileged registers: through
// the 64-bit register accessors unless a test puts a writer in their place.
#pragma once
#include <cstdint>

#include "ps2/gs_regs.h"

namespace ps2::gslib {
using PrivWriter = void (*)(uint32_t addr, uint64_t value);
// Returns the previous writer; null restores the accessors.
PrivWriter SetPrivWriter(PrivWriter w);
void WritePriv(uint32_t addr, uint64_t value);

namespace priv = ps2::gs::priv;
constexpr uint32_t kPmode = priv::PMODE, kSmode2 = priv::SMODE2, kDispfb1 = priv::DISPFB1,
                   kDisplay1 = priv::DISPLAY1, kDispfb2 = priv::DISPFB2, kDisplay2 = priv::DISPLAY2,
                   kBgcolor = priv::BGCOLOR, kCsr = priv::CSR, kImr = priv::IMR, kBusdir = priv::BUSDIR;
}  // namespace ps2::gslib
