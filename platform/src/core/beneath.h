// Opening a host path that must stay beneath a folder.
#pragma once
#include <cstdint>
#include <string>

namespace ps2 {

// openat2(root, rel, {flags, mode, resolve}) where `resolve` holds
// RESOLVE_BENEATH. Where openat2 is missing (older kernels, valgrind) the
// path is walked by hand instead: ".." refused, every component opened
// without following a symbolic link (a link is refused even where `resolve`
// would allow one beneath the folder). -1 and errno on failure. Both ways
// refuse a way out with the same errno: EXDEV for ".." or an absolute path,
// and for a link where the kernel would follow one (it cannot tell where
// the link leads); ELOOP for a link under RESOLVE_NO_SYMLINKS, or for the
// last component under O_NOFOLLOW.
int OpenBeneath(int root, const std::string& rel, uint64_t flags, uint64_t mode, uint64_t resolve);

// Tests: true makes OpenBeneath walk by hand even where openat2 is there.
void ForceBeneathWalk(bool on);

}  // namespace ps2
