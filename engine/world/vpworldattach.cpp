/*
 * Registers the modules and class extensions of the world library with the engine, before any of
 * them is opened. Every step runs even after an earlier one has failed: a failure only clears ok,
 * so the caller gets one combined answer, and a zero leaves the steps that succeeded registered. A
 * negative result from VxEngineRegisterPlugin counts as failure, whereas the attach helpers answer
 * with a truth value.
 */
#include "plcore/vxengine.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vplight.h"
#include "vpmaterial.h"
#include "vpmesh.h"
#include "vpworld.h"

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
    // The clump, light and sector modules are registered ahead of the world-object module, whose
    // close must run before theirs.
    if (!_vpClumpModuleAttach()) {
        ok = 0;
    }
    if (!_vpLightPluginAttach()) {
        ok = 0;
    }
    if (VxEngineRegisterPlugin(0, vpID_SECTORMODULE, _vpSectorModuleOpen, _vpSectorModuleClose) <
        0) {
        ok = 0;
    }
    if (VxEngineRegisterPlugin(vpWORLDMODULEBLOCKSIZE, vpID_WORLDMODULE, _vpWorldModuleOpen,
                               _vpWorldModuleClose) < 0) {
        ok = 0;
    }
    if (VxEngineRegisterPlugin(0, vpID_WORLDSTREAMMODULE, _vpWorldStreamModuleOpen,
                               _vpWorldStreamModuleClose) < 0) {
        ok = 0;
    }
    // World blocks on the object classes, mesh chunks and pipeline selection.
    if (!_vpWorldObjectPluginAttach()) {
        ok = 0;
    }
    // Lights and cameras know the clump that holds them.
    if (!_vpClumpLinkPluginAttach()) {
        ok = 0;
    }
    return ok;
}
