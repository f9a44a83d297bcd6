// The development station's folder behind host0: (platform side).
#pragma once
#include <string>

namespace ps2 {

// Sets the folder that host0: names; false when `dir` is not a folder. An
// empty `dir` removes it (host0: calls then fail). Kept across consoles, like
// the disc.
bool SetHostRoot(const std::string& dir);
const std::string& HostRoot();

}  // namespace ps2
