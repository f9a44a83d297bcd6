// Opening a host path that must stay beneath a folder.
#pragma once
#include <cstdint>
#include <string>

namespace ps2 {

// openat2(root, rel, {flags, mode, resolve}) where `resolve` holds
// RESOLVE_BENEATH. Where openat2 is missing (older kernels, valgrind) the
// path is walked by hand instead: ".." refused, every component opened
// without following a symbolic link (a link is refused even where `resolve`
// would allow one beneath the folder). -1 and errno on failure.
int OpenBeneath(int root, const std::string& rel, uint64_t flags, uint64_t mode, uint64_t resolve);

}  // namespace ps2
