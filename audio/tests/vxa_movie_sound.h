// The sound processor driven by someone other than the engine, the way the
// intro movie player drives it while the engine's audio core is suspended.
#pragma once

namespace vxa_test {

// From the EE, through the remote sound library: master volumes of both
// cores, core 0's input volume and a looped block transfer on channel 0 of a
// 500 Hz tone for `seconds` of virtual time; then the input volume back to 0
// and the transfer stopped, as the player ends its sound.
void PlayMovieSound(double seconds);

}  // namespace vxa_test
