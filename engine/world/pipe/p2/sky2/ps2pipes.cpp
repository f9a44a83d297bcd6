// The PS2 pipes as the world's defaults, and the attach of the PS2 world
// pipes.
#include "plcore/vxerror.h"
#include "ps2allinst.h"
#include "vplightmap.h"
#include "vpmatfx.h"
#include "vppds.h"
#include "vpworld.h"
#include "vpworldpipes.h"

namespace {

enum Kind { kAtomic = 0, kSector = 1, kMaterial = 2 };
constexpr int kBuiltIn = 3;

using Setter = VxPipeline *(*)(VxPipeline *);

VxBool create(Kind kind, VxUInt32 id, Setter setter)
{
    VxPipeline *pipe = VpPdsPipeById(id);
    _VxPipelineModuleBlock *b = _vxPipelineModuleBlock();
    if (b != nullptr) {
        b->defaultPipelines[kBuiltIn + kind] = pipe;
    }
    setter(pipe);
    if (pipe == nullptr) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_PIPEBUILD);
    }
    return 1;
}

VxPipeline *builtIn(Kind kind)
{
    _VxPipelineModuleBlock *b = _vxPipelineModuleBlock();
    return b != nullptr ? b->defaultPipelines[kBuiltIn + kind] : nullptr;
}

void releaseGeometry(VpGeometry *geometry) { _vxPs2AllGeometryReleaseInstances(geometry); }
void releaseSector(VpWorldSector *sector) { _vxPs2AllSectorReleaseInstances(sector); }

const VpWorldPipelineHooks kHooks{_vpWorldPipelinesCreate, _vpWorldPipelinesDestroy, releaseSector};

} // namespace

VxBool _vxPs2MaterialPipesCreate()
{
    return create(kMaterial, vpPDSWORLDMATERIALPIPE, VpMaterialSetDefaultPipeline);
}
VxBool _vxPs2AtomicPipesCreate()
{
    return create(kAtomic, vpPDSWORLDATOMICPIPE, VpAtomicSetDefaultPipeline);
}
VxBool _vxPs2SectorPipesCreate()
{
    return create(kSector, vpPDSWORLDSECTORPIPE, VpWorldSetDefaultSectorPipeline);
}
void _vxPs2MaterialPipesDestroy() { VpMaterialSetDefaultPipeline(nullptr); }
void _vxPs2AtomicPipesDestroy() { VpAtomicSetDefaultPipeline(nullptr); }
void _vxPs2SectorPipesDestroy() { VpWorldSetDefaultSectorPipeline(nullptr); }
VxPipeline *VxPs2GetMaterialPipe() { return builtIn(kMaterial); }
VxPipeline *VxPs2GetSectorPipe() { return builtIn(kSector); }
VxPipeline *VxPs2GetAtomicPipe() { return builtIn(kAtomic); }

VxBool VxPs2WorldPipesAttach()
{
    if (!_vxPs2AllInstanceExtensionAttach() || !_vxPs2AllNativeExtensionAttach()) {
        return 0;
    }
    _vxPs2AllMatInstanceFunction = _vxPs2AllMatInstance;
    _vpAtomicSetGeometryInstanceRelease(releaseGeometry);
    _vpWorldSetPipelineHooks(&kHooks);
    _vpMatFxSetPipeLookup(VpPdsPipeById);
    _vpLightmapSetPipeLookup(VpPdsPipeById);
    return _vpWorldPipelinesPluginAttach();
}
