// The PS2 pipes as the world's defaults, and the attach of the PS2 world
// pipes.
#include <initializer_list>

#include "pipe/p2/vxim3d.h"
#include "plcore/vxerror.h"
#include "ps2allim3d.h"
#include "ps2allinst.h"
#include "vplightmap.h"
#include "vpmatfx.h"
#include "vppds.h"
#include "vpworld.h"
#include "vpworldpipes.h"

namespace {

// The values are slot numbers in defaultPipelines and must agree with Kind and kBuiltIn in
// vpworldpipes.cpp: current defaults in 0 to 2, built-in ones in 3 to 5.
enum Ps2Kind { kPs2Atomic = 0, kPs2Sector = 1, kPs2Material = 2 };
constexpr int kPs2BuiltIn = 3;

using Setter = VxPipeline *(*)(VxPipeline *);

// Looks the pipe up by id, records it as the built-in default and makes it current. A missing pipe
// posts an error but still returns 1, so the creation of the world pipelines goes on.
VxBool create(Ps2Kind kind, VxUInt32 id, Setter setter)
{
    VxPipeline *pipe = VpPdsPipeById(id);
    _VxPipelineModuleBlock *b = _vxPipelineModuleBlock();
    if (b != nullptr) {
        // Must come before the setter: given null, the setter falls back to this slot and would
        // otherwise pick up an earlier value.
        b->defaultPipelines[kPs2BuiltIn + kind] = pipe;
    }
    setter(pipe);
    if (pipe == nullptr) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_PIPEBUILD);
    }
    return 1;
}

// Reads the built-in slot, so the result does not change when the application sets another current
// default.
VxPipeline *builtIn(Ps2Kind kind)
{
    _VxPipelineModuleBlock *b = _vxPipelineModuleBlock();
    return b != nullptr ? b->defaultPipelines[kPs2BuiltIn + kind] : nullptr;
}

void releaseGeometry(VpGeometry *geometry) { _vxPs2AllGeometryReleaseInstances(geometry); }
void releaseSector(VpWorldSector *sector) { _vxPs2AllSectorReleaseInstances(sector); }

// Attached by address, so it has static storage and outlives the attach call.
const VpWorldPipelineHooks kHooks{_vpWorldPipelinesCreate, _vpWorldPipelinesDestroy, releaseSector};

} // namespace

VxBool _vxPs2MaterialPipesCreate()
{
    return create(kPs2Material, vpPDSWORLDMATERIALPIPE, VpMaterialSetDefaultPipeline);
}
VxBool _vxPs2AtomicPipesCreate()
{
    return create(kPs2Atomic, vpPDSWORLDATOMICPIPE, VpAtomicSetDefaultPipeline);
}
VxBool _vxPs2SectorPipesCreate()
{
    return create(kPs2Sector, vpPDSWORLDSECTORPIPE, VpWorldSetDefaultSectorPipeline);
}
// Null makes the setter return to the built-in pipe. The pipe itself is not destroyed here,
// because it was looked up and not created by this code.
void _vxPs2MaterialPipesDestroy() { VpMaterialSetDefaultPipeline(nullptr); }
void _vxPs2AtomicPipesDestroy() { VpAtomicSetDefaultPipeline(nullptr); }
void _vxPs2SectorPipesDestroy() { VpWorldSetDefaultSectorPipeline(nullptr); }
VxPipeline *VxPs2GetMaterialPipe() { return builtIn(kPs2Material); }
VxPipeline *VxPs2GetSectorPipe() { return builtIn(kPs2Sector); }
VxPipeline *VxPs2GetAtomicPipe() { return builtIn(kPs2Atomic); }

namespace {
// The one pipe created and owned here; the others are borrowed from VpPdsPipeById. Null before
// _vxPs2Im3DPipesOpen, after a failed build and after close.
VxPipeline *fastTransform = nullptr;

// Primitive types drawn by each Im3D object pipe.
constexpr VxInt32 kTriangleTypes[] = {vxPRIMTYPETRILIST, vxPRIMTYPETRIFAN, vxPRIMTYPETRISTRIP};
constexpr VxInt32 kLineTypes[] = {vxPRIMTYPELINELIST, vxPRIMTYPEPOLYLINE};
// Slots of the Im3D block's render pipelines by type (3, 5, 4, 1, 2, 6).
VxInt32 slotOf(VxInt32 type)
{
    switch (type) {
    case vxPRIMTYPETRILIST: return 0;
    case vxPRIMTYPETRIFAN: return 1;
    case vxPRIMTYPETRISTRIP: return 2;
    case vxPRIMTYPELINELIST: return 3;
    default: return 4;
    }
}
} // namespace

VxPipeline *VxPs2Im3DGetFastTransformPipeline() { return fastTransform; }

// Each primitive type reports the pipes it was given when they were
// installed: triangles the triangle pipes, lines the line pipes.
VxPipeline *VxPs2Im3DGetRenderPipeline(VxInt32 primType)
{
    const _VxIm3DModuleBlock *im3d = _vxIm3DModuleBlock();
    // Relies on the line list being the lowest type number and the triangle fan the highest.
    if (im3d == nullptr || primType < vxPRIMTYPELINELIST || primType > vxPRIMTYPETRIFAN) {
        return nullptr;
    }
    return im3d->defaultRenderPipelines[slotOf(primType)];
}

VxPipeline *VxPs2Im3DGetMaterialPipeline(VxInt32 primType)
{
    const _VxIm3DModuleBlock *im3d = _vxIm3DModuleBlock();
    if (im3d == nullptr || primType < vxPRIMTYPELINELIST || primType > vxPRIMTYPETRIFAN) {
        return nullptr;
    }
    const bool lines = primType == vxPRIMTYPELINELIST || primType == vxPRIMTYPEPOLYLINE;
    return im3d->platformPipes[lines ? 1 : 0];
}

// Returns 1 on every path, even without an Im3D block or when the transform pipe fails to build,
// so it does not trigger the rollback in _vpWorldPipelinesCreate.
VxBool _vxPs2Im3DPipesOpen()
{
    _VxIm3DModuleBlock *im3d = _vxIm3DModuleBlock();
    if (im3d == nullptr) {
        return 1;
    }
    VxPipeline *p = VxPipelineCreate();
    // The chain stops at the first failing step, so the fragment is added only to a locked
    // pipeline; a partly built one is destroyed below.
    const bool built = p != nullptr && VxPipelineLock(p) != nullptr &&
                       VxPipelineAddFragment(p, nullptr, VxPs2Im3DFastTransformNodeDefinition(),
                                             nullptr) != nullptr &&
                       VxPipelineUnlock(p) != nullptr;
    if (!built) {
        if (p != nullptr) {
            VxPipelineDestroy(p);
        }
        _vxErrorPost(vxMODULE_WORLD, VX_E_PIPEBUILD);
    }
    fastTransform = built ? p : nullptr;
    VxPipeline *triangles = VpPdsPipeById(vpPDSIM3DTRIANGLEPIPE);
    VxPipeline *lines = VpPdsPipeById(vpPDSIM3DLINEPIPE);
    // Fills the module's defaults first, then makes the same pipes current through the setters.
    im3d->defaultTransformPipeline = fastTransform;
    for (VxInt32 t : kTriangleTypes) {
        im3d->defaultRenderPipelines[slotOf(t)] = triangles;
    }
    for (VxInt32 t : kLineTypes) {
        im3d->defaultRenderPipelines[slotOf(t)] = lines;
    }
    im3d->platformPipes[0] = VpPdsPipeById(vpPDSIM3DTRIANGLEMATPIPE);
    im3d->platformPipes[1] = VpPdsPipeById(vpPDSIM3DLINEMATPIPE);
    // Without a pipe of its own the current transform pipeline stays as it was, while the render
    // pipelines are set even if their lookup gave null.
    if (fastTransform != nullptr) {
        VxIm3DSetTransformPipeline(fastTransform);
    }
    for (VxInt32 t : kTriangleTypes) {
        VxIm3DSetRenderPipeline(triangles, t);
    }
    for (VxInt32 t : kLineTypes) {
        VxIm3DSetRenderPipeline(lines, t);
    }
    return 1;
}

// Drops the Im3D module's references before destroying the transform pipe, so the module is not
// left pointing at a freed pipeline. It may also run during a rollback, before anything was
// opened.
void _vxPs2Im3DPipesClose()
{
    _VxIm3DModuleBlock *im3d = _vxIm3DModuleBlock();
    if (im3d != nullptr) {
        // The pipes go with the prebuilt-pipes plugin: nothing keeps them.
        im3d->defaultTransformPipeline = nullptr;
        for (VxPipeline *&p : im3d->defaultRenderPipelines) {
            p = nullptr;
        }
        im3d->platformPipes[0] = im3d->platformPipes[1] = nullptr;
        for (VxInt32 t : {vxPRIMTYPEPOLYLINE, vxPRIMTYPELINELIST, vxPRIMTYPETRISTRIP,
                          vxPRIMTYPETRIFAN, vxPRIMTYPETRILIST}) {
            VxIm3DSetRenderPipeline(nullptr, t);
        }
        VxIm3DSetTransformPipeline(nullptr);
    }
    // Outside the block check so that the pipe is freed even when the Im3D block is gone; clearing
    // the pointer keeps a second close from freeing it twice.
    if (fastTransform != nullptr) {
        VxPipelineDestroy(fastTransform);
        fastTransform = nullptr;
    }
}

// The two extensions come first; if either fails, 0 is returned and none of the hooks below is
// set.
VxBool VxPs2WorldPipesAttach()
{
    if (!_vxPs2AllInstanceExtensionAttach() || !_vxPs2AllNativeExtensionAttach()) {
        return 0;
    }
    _vxPs2AllMatInstanceFunction = _vxPs2AllMatInstance;
    _vpAtomicSetGeometryInstanceRelease(releaseGeometry);
    _vpWorldSetPipelineHooks(&kHooks);
    // The plugins receive the lookup function and not the pipes, because the pipes are not built
    // until the world module opens.
    _vpMatFxSetPipeLookup(VpPdsPipeById);
    _vpLightmapSetPipeLookup(VpPdsPipeById);
    return _vpWorldPipelinesPluginAttach();
}
