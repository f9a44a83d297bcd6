#include "vpworld.h"

#include "plcore/vxengine.h"
#include "vpmaterial.h"

VxBool VpWorldPluginAttach()
{
    VxBool ok = 1;
    if (VxEngineRegisterPlugin(vpMATERIALMODULEBLOCKSIZE, vpID_MATERIALMODULE,
                               _vpMaterialModuleOpen, _vpMaterialModuleClose) < 0) {
        ok = 0;
    }
    return ok;
}
