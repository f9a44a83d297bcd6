// The world library's attach: registers its engine modules and the plugin
// data it keeps on its own object classes.
#pragma once

#include "plcore/vxtypes.h"

// Registers the world library with the engine; call between VxEngineInit
// and VxEngineOpen. Answers 1 when every registration succeeded.
VxBool VpWorldPluginAttach();
