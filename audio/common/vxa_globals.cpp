/*
 * Defines the engine globals zero-filled, so every routine pointer starts null.
 */
#include "vxa_globals.h"

namespace VXA_NAMESPACE {

VxaEngineGlobals ourGlobals{};

}  // namespace VXA_NAMESPACE
