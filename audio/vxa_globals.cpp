#include "vxa_globals.h"

namespace iop {

VxaEngineGlobals ourGlobals{};

}  // namespace iop
