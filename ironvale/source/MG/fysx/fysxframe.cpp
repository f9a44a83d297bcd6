// The physics steps of the current frame. The manager sets it each tick;
// the particle fill, which the framework's effect step runs, reads it, so
// it lives with the framework: a program without the physics objects still
// links (and its particles see the initial value).
#include "fysx/fysxobject.h"

namespace VXS::fysx {

uint32_t FysxStepsThisFrame = 1;

}  // namespace VXS::fysx
