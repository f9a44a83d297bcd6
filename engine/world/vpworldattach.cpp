#include "vpworld.h"

#include "plcore/vxengine.h"
#include "vpmaterial.h"
#include "vpmesh.h"

VxBool VpWorldPluginAttach()
{
    VxBool ok = 1;
    if (VxEngineRegisterPlugin(vpMATERIALMODULEBLOCKSIZE, vpID_MATERIALMODULE,
                               _vpMaterialModuleOpen, _vpMaterialModuleClose) < 0) {
        ok = 0;
    }
    if (VxEngineRegisterPlugin(vpMESHMODULEBLOCKSIZE, vpID_MESHMODULE, _vpMeshModuleOpen,
                               _vpMeshModuleClose) < 0) {
        ok = 0;
    }
    return ok;
}
