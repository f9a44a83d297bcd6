#include "vpworld.h"

#include "plcore/vxengine.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vplight.h"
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
    if (VxEngineRegisterPlugin(vpGEOMETRYMODULEBLOCKSIZE, vpID_GEOMETRYMODULE,
                               _vpGeometryModuleOpen, _vpGeometryModuleClose) < 0) {
        ok = 0;
    }
    if (!_vpClumpModuleAttach()) {
        ok = 0;
    }
    if (!_vpLightPluginAttach()) {
        ok = 0;
    }
    // Geometries carry their mesh header in their extension chunk.
    if (VpGeometryAddExtension(0, vpID_BINMESHPLUGIN, nullptr, nullptr, nullptr) < 0 ||
        VpGeometryAddExtensionStream(vpID_BINMESHPLUGIN, _vpGeometryMeshRead,
                                     _vpGeometryMeshWrite, _vpGeometryMeshGetSize) < 0) {
        ok = 0;
    }
    // Lights and cameras know the clump that holds them.
    if (!_vpClumpLinkPluginAttach()) {
        ok = 0;
    }
    return ok;
}
