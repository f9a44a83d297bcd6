#include "vpworldpipes.h"

#include "vpworld.h"

namespace {

enum Kind { kAtomic = 0, kSector = 1, kMaterial = 2 };
constexpr int kBuiltIn = 3;

VxPipeline *setDefault(Kind kind, VxPipeline *pipeline)
{
    _VxPipelineModuleBlock *b = _vxPipelineModuleBlock();
    if (b == nullptr) {
        return nullptr;
    }
    if (pipeline == nullptr) {
        pipeline = b->defaultPipelines[kBuiltIn + kind];
    }
    b->defaultPipelines[kind] = pipeline;
    return pipeline;
}

} // namespace

VxPipeline *VpAtomicSetDefaultPipeline(VxPipeline *pipeline)
{
    return setDefault(kAtomic, pipeline);
}
VxPipeline *VpWorldSetDefaultSectorPipeline(VxPipeline *pipeline)
{
    return setDefault(kSector, pipeline);
}
VxPipeline *VpMaterialSetDefaultPipeline(VxPipeline *pipeline)
{
    return setDefault(kMaterial, pipeline);
}

VxBool _vpWorldPipelinesCreate()
{
    if (_vxPs2MaterialPipesCreate() && _vxPs2AtomicPipesCreate() && _vxPs2SectorPipesCreate() &&
        _vxPs2Im3DPipesOpen()) {
        return 1;
    }
    _vpWorldPipelinesDestroy();
    return 0;
}

void _vpWorldPipelinesDestroy()
{
    _vxPs2Im3DPipesClose();
    _vxPs2SectorPipesDestroy();
    _vxPs2AtomicPipesDestroy();
    _vxPs2MaterialPipesDestroy();
}

VxBool _vpWorldPipelinesPluginAttach() { return 1; }
