// Fuzz target: an engine object stream. The type of the input's first chunk
// picks the reader (clumps, atomics, geometry, materials, material lists,
// lights, cameras, frame lists, textures, texture dictionaries, images,
// worlds, animations, 2D paths, fonts, brushes, shapes, scenes and pick
// regions, patch meshes); clumps, atomics,
// geometry, materials, frames and worlds carry the plugins' extension
// streams (skin, morph, delta morph, material effects, lightmap, user data,
// LOD atomics, hierarchies, collision, patches). Whatever a read returns is
// destroyed again, and a read must leave no block behind.
#include "engine_up.h"
#include "fuzz_support.h"
#include "plcore/vxchunk.h"
#include "plugin/patch/vppatch.h"
#include "tool/2d/vt2d.h"
#include "tool/anim/vtanim.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vplight.h"
#include "vpmaterial.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vximage.h"
#include "vxobjstream.h"
#include "vxtexture.h"

#include <vector>

namespace {

constexpr VxUInt32 kAnimation = 0x1b;
constexpr VxUInt32 kPath = 0x1a1;

void readOne(VxStream *s, VxUInt32 type)
{
    switch (type) {
    case vxID_CLUMP:
        if (VpClump *c = VpClumpStreamRead(s)) VpClumpDestroy(c);
        break;
    case vxID_ATOMIC:
        if (VpAtomic *a = VpAtomicStreamRead(s)) {
            VxFrame *f = VpAtomicGetFrame(a);
            VpAtomicDestroy(a);
            if (f) VxFrameDestroyHierarchy(f);
        }
        break;
    case vxID_GEOMETRY:
        if (VpGeometry *g = VpGeometryStreamRead(s)) VpGeometryDestroy(g);
        break;
    case vxID_MATERIAL:
        if (VpMaterial *m = VpMaterialStreamRead(s)) VpMaterialDestroy(m);
        break;
    case vxID_MATLIST: {
        VpMaterialList list;
        VpMaterialListInit(&list);
        if (VpMaterialListStreamRead(s, &list)) VpMaterialListDeinit(&list);
        break;
    }
    case vxID_LIGHT:
        if (VpLight *l = VpLightStreamRead(s)) VpLightDestroy(l);
        break;
    case vxID_CAMERA:
        if (VxCamera *c = VxCameraStreamRead(s)) VxCameraDestroy(c);
        break;
    case vxID_FRAMELIST: {
        VxFrameList list{nullptr, 0};
        if (VxFrameListStreamRead(s, &list)) {
            // The roots are found before any hierarchy goes: a frame of a
            // destroyed hierarchy is asked nothing.
            std::vector<VxFrame *> roots;
            for (VxInt32 i = 0; i < list.numFrames; i++) {
                if (VxFrameGetRoot(list.frames[i]) == list.frames[i])
                    roots.push_back(list.frames[i]);
            }
            for (VxFrame *root : roots) VxFrameDestroyHierarchy(root);
            VxFrameListDeinitialize(&list);
        }
        break;
    }
    case vxID_TEXTURE:
        if (VxTexture *t = VxTextureStreamRead(s)) VxTextureDestroy(t);
        break;
    case vxID_TEXDICTIONARY:
        if (VxTexDictionary *d = VxTexDictionaryStreamRead(s)) VxTexDictionaryDestroy(d);
        break;
    case vxID_IMAGE:
        if (VxImage *i = VxImageStreamRead(s)) VxImageDestroy(i);
        break;
    case vxID_WORLD:
        if (VpWorld *w = VpWorldStreamRead(s)) VpWorldDestroy(w);
        break;
    case kAnimation:
        if (VtAnimAnimation *a = VtAnimAnimationStreamRead(s)) VtAnimAnimationDestroy(a);
        break;
    case kPath:
        if (Vt2dPath *p = Vt2dPathStreamRead(s)) Vt2dPathDestroy(p);
        break;
    case vt2dID_FONT:
        if (Vt2dFont *f = Vt2dFontStreamRead(s)) Vt2dFontDestroy(f);
        break;
    case vt2dID_BRUSH:
        if (Vt2dBrush *b = Vt2dBrushStreamRead(s)) Vt2dBrushDestroy(b);
        break;
    case vt2dID_SHAPE:
        if (Vt2dShape *o = Vt2dShapeStreamRead(s)) Vt2dShapeDestroy(o);
        break;
    case vt2dID_SCENE:
        if (Vt2dScene *o = Vt2dSceneStreamRead(s)) Vt2dSceneDestroy(o);
        break;
    case vt2dID_PICKREGION:
        if (Vt2dPickRegion *o = Vt2dPickRegionStreamRead(s)) Vt2dPickRegionDestroy(o);
        break;
    case vxID_PATCHMESH:
        if (VpPatchMesh *m = VpPatchMeshStreamRead(s)) VpPatchMeshDestroy(m);
        break;
    default: break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    enginefuzz::EngineUp();
    const long before = enginefuzz::LiveBlocks();
    if (size < 12) {
        return 0;
    }
    const VxUInt32 type = VxUInt32(data[0]) | VxUInt32(data[1]) << 8 | VxUInt32(data[2]) << 16 |
                          VxUInt32(data[3]) << 24;
    VxStream *s = enginefuzz::OpenInput(data, size);
    if (s == nullptr) {
        return 0;
    }
    // The patch mesh reader finds its own chunk.
    if (type == vxID_PATCHMESH) {
        readOne(s, type);
    }
    // Readers that expect their header taken first get it taken.
    if (type == vxID_ATOMIC || type == vxID_GEOMETRY || type == vxID_MATERIAL ||
        type == vxID_LIGHT || type == vxID_CAMERA || type == vxID_TEXTURE ||
        type == vxID_TEXDICTIONARY || type == vxID_IMAGE || type == vxID_WORLD ||
        type == kAnimation || type == kPath || type == vt2dID_FONT || type == vt2dID_BRUSH ||
        type == vt2dID_SHAPE || type == vt2dID_SCENE || type == vt2dID_PICKREGION ||
        type == vxID_CLUMP || type == vxID_MATLIST || type == vxID_FRAMELIST) {
        if (VxStreamFindChunk(s, type, nullptr, nullptr)) {
            readOne(s, type);
        }
    }
    VxStreamClose(s, nullptr);
    enginefuzz::CheckNoLeak(before);
    return 0;
}
