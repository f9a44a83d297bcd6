#include "engine_up.h"

#include "objdevice.h"
#include "plcore/vxengine.h"
#include "plcore/vxmemory.h"
#include "plugin/collision/vpcollis.h"
#include "plugin/dmorph/vpdmorph.h"
#include "plugin/hanim/vpcompkey.h"
#include "plugin/hanim/vphanim.h"
#include "plugin/lightmap/vplightmap.h"
#include "plugin/lodatomic/vplodatm.h"
#include "plugin/matfx/vpmatfx.h"
#include "plugin/morph/vpmorph.h"
#include "plugin/patch/vppatch.h"
#include "plugin/skin/vpskin.h"
#include "plugin/userdata/vpusrdat.h"
#include "testsupport.h"
#include "tool/2d/vt2d.h"
#include "tool/anim/vtanim.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxraster.h"

#include <cstdio>
#include <cstdlib>

namespace enginefuzz {

namespace {

void must(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "engine fuzz set-up: %s failed\n", what);
        std::abort();
    }
}

// A fuzz tree brings the engine up with its free lists bypassed: every
// entry is then an allocation of its own, so an entry a reader loses is a
// block the counting memory and the leak sanitizer see, not a slot hidden in
// a block the free list keeps. The replay of the ordinary build keeps the
// free lists, as the engine runs them.
#ifdef ENGINE_FUZZ_BYPASS_FREE_LISTS
constexpr VxUInt32 initFlags = vxENGINEINITFREELISTS_BYPASS;
#else
constexpr VxUInt32 initFlags = 0;
#endif

} // namespace

void EngineUp()
{
    static bool up = false;
    if (up) {
        return;
    }
    up = true;
    vxtest::MemoryCounter::reset();
    vxtest::TestDevice::reset();
    _vxEngineSetDriver(&vxtest::testDriver);
    must(VxEngineInit(&vxtest::countingMemory, initFlags, 0), "VxEngineInit");
    must(VpWorldPluginAttach(), "world");
    must(VtAnimPluginAttach(), "animation toolkit");
    must(VpHierarchyPluginAttach(), "hierarchies");
    must(VpSkinPluginAttach(), "skin");
    must(VpMorphPluginAttach(), "morph");
    must(VpDMorphPluginAttach(), "delta morph");
    must(VpMatFxPluginAttach(), "material effects");
    must(VpLightmapPluginAttach(), "lightmap");
    must(VpUserDataPluginAttach(), "user data");
    must(VpLodAtomicPluginAttach(), "LOD atomics");
    must(VpCollisionPluginAttach(), "collision");
    must(VpPatchPluginAttach(), "patches");
    VxInt32 parameter = 1;
    must(VxEngineOpen(&parameter), "VxEngineOpen");
    must(VxEngineStart(), "VxEngineStart");
    must(VpCompressedKeySchemeRegister(), "compressed keys");
    vxtest::ObjDevice::reset();
    vxtest::ObjDevice::install();
    ourGlobals.fileInterface.exists = vxtest::fakeExists;
    VxImageRegisterFileFormat("rgb", vxtest::fakeRead, nullptr);
    VxCamera *camera = VxCameraCreate();
    VxCameraSetFrame(camera, VxFrameCreate());
    VxCameraSetRaster(camera, VxRasterCreate(640, 448, 32, vxRASTERTYPECAMERA));
    must(Vt2dOpen(camera), "Vt2dOpen");
    // One shape geometry built: the fill's scratch index buffer, kept from
    // build to build, is then in place before any input is read.
    Vt2dShape *shape = Vt2dShapeCreate();
    Vt2dBrush *brush = Vt2dBrushCreate();
    Vt2dPath *square = Vt2dPathCreate();
    Vt2dPathRect(square, 0, 0, 1, 1);
    Vt2dShapeAddNode(shape, vt2dSHAPENODE_FILLED, square, brush);
    Vt2dShapeEndEdit(shape);
    Vt2dShapeDestroy(shape);
    Vt2dBrushDestroy(brush);
    VxError e;
    VxErrorTake(&e);
}

VxStream *OpenInput(const uint8_t *data, size_t size)
{
    VxMemory m{const_cast<VxUInt8 *>(data), VxUInt32(size)};
    return VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
}

// Free lists keep their emptied blocks: they are given back first, so that
// only what a read really left behind is counted (with the free lists
// bypassed there are none). The 2D toolkit's table of
// character codes by glyph is scratch space kept, and grown, across fonts.
long LiveBlocks()
{
    VxFreeListPurgeAll();
    return vxtest::MemoryCounter::live() - (_vt2dState.extendedCodes != nullptr ? 1 : 0);
}

void CheckNoLeak(long before)
{
    VxError e;
    VxErrorTake(&e);
    if (LiveBlocks() != before) {
        std::fprintf(stderr, "the reader left %ld blocks behind\n", LiveBlocks() - before);
        std::abort();
    }
}

} // namespace enginefuzz
