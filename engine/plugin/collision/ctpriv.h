// Shared by the collision plugin's files.
#pragma once

#include "vpcollis.h"

namespace vpcollis {

// The atomics query's stamp counter (engine data) and an atomic's stamp.
VxUInt32 *queryStamp();
VxUInt32 *atomicStamp(VpAtomic *atomic);

inline VxReal component(const VxV3d &v, VxInt32 axis) { return (&v.x)[axis / 4]; }
inline VxReal &component(VxV3d &v, VxInt32 axis) { return (&v.x)[axis / 4]; }

} // namespace vpcollis
