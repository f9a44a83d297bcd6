/*
 * Small helpers over the engine's lights, clumps, atomics and frames, together with resource
 * lookup, string copies and colour conversion. Lookups in a packet go through EachPacketResource
 * or the system commands' own search, and changes to a whole clump are made by a walk over its
 * atomics. The projections share ToView and the main camera. CreateClumpFromResource is the long
 * path: it finds a resource, copies it, and gives the copy an owner, a frame and a place in the
 * main world.
 */
#include "utils.h"

#include <cstring>
#include <new>

#include "ResourceManager/resource.h"
#include "attribute.h"
#include "dynobjlighting/dynobjlighting.h"
#include "error/fatalerror.h"
#include "plugin/userdata/vpusrdat.h"
#include "pluginslots.h"
#include "syscommands.h"
#include "vpgeometry.h"
#include "vplight.h"
#include "vpmaterial.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxraster.h"
#include "vxssystem.h"

namespace {

constexpr const char* kFile = "MG/vxs_utils/utils";
constexpr const char* kSystemCommandsScope = "CSystemCommands";

VxFrame* ParentFrame(VxFrame* frame) { return static_cast<VxFrame*>(frame->object.parent); }

// The main camera's view transform of the point and its depth test.
bool ToView(VxV3d* view, const VxV3d* point) {
    // Without a main camera both projections answer 0 and leave their output untouched.
    if (!mainCamera) return false;
    VxV3dTransformPoints(view, point, 1, &mainCamera->viewMatrix);
    return view->z > mainCamera->nearPlane && view->z < mainCamera->farPlane;
}

// Calls `fn` on each loaded resource among the packet's resource ids whose
// type is `type`, in packet order, until it answers true.
template <typename Fn>
void* EachPacketResource(const VXS::CAttributePacket& packet, const char* type, Fn fn) {
    for (VXS::CAttributeIterator it(packet, kSystemCommandsScope); !it.IsFinished(); it.Next()) {
        if (!VXS::CSystemCommands::IsResourceId(it.GetCommand())) continue;
        const char* found = nullptr;
        void* data = VXS::FindResourceById(it.GetCommand().GetString(), &found, nullptr, nullptr);
        // `fn` is tested last, so it sees matching resources only and may count them.
        if (data && found && std::strcmp(found, type) == 0 && fn(data)) return data;
    }
    return nullptr;
}

// Installed as a render callback, this hides an atomic that stays in its clump and world.
VpAtomic* DrawNothing(VpAtomic* atomic) { return atomic; }

VxFrame* CountFrameProxyStrings(VxFrame* frame, void* data) {
    auto* count = static_cast<int32_t*>(data);
    // The arrays are numbered from 0 and the first null ends them. Each matching array adds its
    // first element, not its element count.
    for (VxInt32 i = 0;; ++i) {
        VpUserDataArray* a = VpUserDataFrameGetArray(frame, i);
        if (!a) break;
        if (a->data && a->name && a->numElements > 0 && std::strstr(a->name, ".NumProxyStrings"))
            *count += static_cast<const int32_t*>(a->data)[0];
    }
    VxFrameForAllChildren(frame, CountFrameProxyStrings, data);
    return frame;
}

}  // namespace

void RemoveAndDestroyLight(VpLight* light) {
    if (!light) return;
    DynObjLightingIncludeLight(light);
    if (VxFrame* frame = _vxObjectHasFrameGetFrame(light)) {
        // The light lets go of its frame before the frame is destroyed, so it is not left pointing
        // at freed memory while it is taken out of its world.
        _vxObjectHasFrameSetFrame(light, nullptr);
        VxFrameDestroy(frame);
    }
    if (VpWorld* world = VpLightGetWorld(light)) VpWorldRemoveLight(world, light);
    VpLightDestroy(light);
}

void RemoveAndDestroyClump(VpClump* clump) {
    if (!clump) return;
    // The world must drop the clump before the memory goes; a clump in no world is simply
    // destroyed.
    if (VpWorld* world = VpClumpGetWorld(clump)) VpWorldRemoveClump(world, clump);
    VpClumpDestroy(clump);
}

// Gives the resource itself, not a clone. A resource of another type under that name gives null.
VpClump* FindClumpResourceByName(const char* name) {
    const char* type = nullptr;
    void* data = VXS::FindResourceByName(name, nullptr, &type, nullptr);
    return data && type && std::strcmp(type, "vxID_CLUMP") == 0 ? static_cast<VpClump*>(data) : nullptr;
}

void* FindNthPacketResource(const VXS::CAttributePacket& packet, const char* type, int n) {
    // The lambda counts n down on each match: with n = 1 the first match sees 1 and is passed
    // over, the second sees 0 and is returned. A negative n finds nothing.
    return EachPacketResource(packet, type, [&n](void*) { return n-- == 0; });
}

int ProjectToScreen(VxV3d* out, const VxV3d* point) {
    VxV3d v;
    if (!ToView(&v, point)) return 0;
    const VxRaster* r = mainCamera->frameBuffer;
    const float width = r ? float(r->width) : 0.0f, height = r ? float(r->height) : 0.0f;
    const float x0 = r ? float(r->nOffsetX) : 0.0f, y0 = r ? float(r->nOffsetY) : 0.0f;
    // Dividing by depth gives a fraction of the view window, which the raster's size turns into
    // pixels: x = 5 at z = 10 on a raster 640 wide with no offset is pixel 320. Without a raster x
    // and y are 0.
    out->x = v.x / v.z * width + x0;
    out->y = v.y / v.z * height + y0;
    out->z = v.z;
    return 1;
}

int ProjectToViewWindow(VxV3d* out, const VxV3d* point) {
    VxV3d v;
    if (!ToView(&v, point)) return 0;
    out->x = v.x / v.z;
    out->y = v.y / v.z;
    out->z = v.z;
    return 1;
}

VxTexture* GetClumpFirstTexture(VpClump* clump) {
    VxTexture* texture = nullptr;
    EachAtomic(clump, [&texture](VpAtomic* a) {
        // Only an atomic's first material is looked at. If that has no texture, `texture` stays
        // null and the next atomic gets its turn.
        if (texture || !a->geometry || a->geometry->matList.numMaterials == 0) return;
        if (VpMaterial* m = a->geometry->matList.materials[0]) texture = m->texture;
    });
    return texture;
}

VpAtomic* GetClumpFirstAtomic(VpClump* clump) {
    VpAtomic* first = nullptr;
    EachAtomic(clump, [&first](VpAtomic* a) {
        // The walk goes on to the end, so the test keeps later atomics from replacing the first.
        if (!first) first = a;
    });
    return first;
}

void TransformClump(VpClump* clump, const VxMatrix* matrix) {
    EachAtomic(clump, [matrix](VpAtomic* a) {
        if (VxFrame* frame = VpAtomicGetFrame(a)) {
            // The frame's position moves as a point while its axes stay as they are; the matrix is
            // applied to the vertices themselves below. That changes the geometry for everything
            // that uses it.
            VxV3dTransformPoints(&frame->modelling.pos, &frame->modelling.pos, 1, matrix);
            VxFrameMarkDirty(frame);
        }
        if (a->geometry) VpGeometryTransform(a->geometry, matrix);
    });
}

void ScaleClump(VpClump* clump, float factor) {
    VxMatrix scale{};
    // The other elements are zero, so there is no translation and positions scale about the
    // origin: factor 2 takes a frame at (1, 0, 3) to (2, 0, 6).
    scale.right.x = scale.up.y = scale.at.z = factor;
    TransformClump(clump, &scale);
}

void SetFrameWorldMatrix(VxFrame* frame, VxMatrix* matrix) {
    if (VxFrame* parent = ParentFrame(frame)) {
        VxMatrix inverse;
        VxMatrixInvert(&inverse, VxFrameGetLTM(parent));
        // A world matrix is the local one followed by the parent's, so appending the parent's
        // inverse leaves the local one. With an unrotated parent at x = 10, a wanted x of 12
        // becomes a local x of 2.
        VxMatrixTransform(matrix, &inverse, vxCOMBINEPOSTCONCAT);
    }
    VxFrameTransform(frame, matrix, vxCOMBINEREPLACE);
}

void SetObjectWorldMatrix(VpAtomic* atomic, VxMatrix* matrix) {
    // Without a frame nothing happens, and `matrix` is not overwritten either.
    if (VxFrame* frame = VpAtomicGetFrame(atomic)) SetFrameWorldMatrix(frame, matrix);
}

void SetObjectWorldMatrix(VpClump* clump, VxMatrix* matrix) {
    if (VxFrame* frame = VpClumpGetFrame(clump)) SetFrameWorldMatrix(frame, matrix);
}

void HideAtomic(VpAtomic* atomic) { VpAtomicSetRenderCallback(atomic, DrawNothing); }

void SetAtomicRenderCallback(VpAtomic* atomic, VpAtomicRenderCallback callback) {
    VpAtomicSetRenderCallback(atomic, callback);
}

void HideClump(VpClump* clump) { SetClumpRenderCallback(clump, DrawNothing); }

void SetClumpRenderCallback(VpClump* clump, VpAtomicRenderCallback callback) {
    EachAtomic(clump, [callback](VpAtomic* a) { VpAtomicSetRenderCallback(a, callback); });
}

int32_t CountProxyStrings(VpClump* clump) {
    int32_t count = 0;
    VxFrame* frame = clump ? VpClumpGetFrame(clump) : nullptr;
    // Counting starts at the root of the whole frame tree, so frames above the clump's own are
    // included.
    if (frame) CountFrameProxyStrings(VxFrameGetRoot(frame), &count);
    return count;
}

void DebugShowMatrix(const VxMatrix*) {}
void DebugShowCollision() {}
void DebugShowSphere(float) {}

VpClump* CreateClumpFromResource(const VXS::CAttributePacket& packet, VXS::CEventHandler* owner) {
    VpClump* clump = nullptr;
    // An atomic wins when the packet has both kinds. The code after each FatalError uses the
    // pointer it tested, so it relies on that call not returning.
    if (auto* atomic =
            static_cast<VpAtomic*>(VXS::CSystemCommands::FindResourceByType(packet, "vxID_ATOMIC"))) {
        clump = VpClumpCreate();
        if (!clump) FatalError(kFile, 709, "VpClumpCreate failed");
        VpAtomic* clone = VpAtomicClone(atomic);
        if (!clone) FatalError(kFile, 711, "VpAtomicClone failed");
        VxFrame* frame = VxFrameCreate();
        if (!frame) FatalError(kFile, 715, "VxFrameCreate failed");
        VxFrameSetIdentity(frame);
        // The clone and the clump share this one frame, so moving the clump moves the atomic.
        VpAtomicSetFrame(clone, frame);
        VpClumpAddAtomic(clump, clone);
        VpClumpSetFrame(clump, frame);
    } else if (auto* source =
                   static_cast<VpClump*>(VXS::CSystemCommands::FindResourceByType(packet, "vxID_CLUMP"))) {
        clump = VpClumpClone(source);
    } else {
        FatalError(kFile, 727, "Can't find atomic or clump in this resource!");
    }
    // Reached with null when cloning the source clump failed.
    if (!clump) FatalError(kFile, 727, "Can't find atomic or clump in this resource!");
    if (owner) SetClumpOwner(clump, owner);
    if (!VpClumpGetFrame(clump)) {
        VxFrame* frame = VxFrameCreate();
        if (!frame) FatalError(kFile, 743, "VxFrameCreate failed");
        VxFrameSetIdentity(frame);
        VpClumpSetFrame(clump, frame);
    }
    if (worldSlots[0]) VpWorldAddClump(worldSlots[0], clump);
    return clump;
}

// The clone of the packet's first clump gets no owner and is put in no world; that is left to the
// caller.
VpClump* ClonePacketClump(const VXS::CAttributePacket& packet) {
    void* found = EachPacketResource(packet, "vxID_CLUMP", [](void*) { return true; });
    return found ? VpClumpClone(static_cast<VpClump*>(found)) : nullptr;
}

void ReplaceString(char** slot, const char* text) {
    // The old text goes first, so `text` must not point into it. Clearing the slot keeps it from
    // holding a freed pointer if the allocation below throws.
    if (*slot) ::operator delete(*slot);
    *slot = nullptr;
    if (!text) return;
    const size_t n = std::strlen(text) + 1;
    *slot = static_cast<char*>(::operator new(n));
    std::memcpy(*slot, text, n);
}

float RgbToHsv(float r, float g, float b, float* h, float* s, float* v) {
    const float largest = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const float smallest = r < g ? (r < b ? r : b) : (g < b ? g : b);
    *v = largest;
    // Black has no saturation to compute, and dividing by `largest` would divide by zero.
    if (largest == 0.0f) {
        *s = 0.0f;
        *h = -1.0f;
        return -1.0f;
    }
    const float d = largest - smallest;
    *s = d / largest;
    if (d == 0.0f) {
        *h = 0.0f;  // a grey: no hue
        return *h;
    }
    float hue;
    // Each channel owns a 120 degree stretch centred on 0, 120 or 240, and the other two channels
    // shift the hue within it.
    if (r == largest)
        hue = (g - b) / d;
    else if (g == largest)
        hue = 2.0f + (b - r) / d;
    else
        hue = 4.0f + (r - g) / d;
    hue *= 60.0f;
    // Reds leaning to blue come out negative: (1, 0, 0.5) gives -0.5, then -30 degrees, and ends
    // at 330.
    if (hue < 0.0f) hue += 360.0f;
    *h = hue;
    return hue;
}

void HsvToRgb(float h, float s, float v, float* r, float* g, float* b) {
    // The hue is not used for greys, so the -1 that RgbToHsv gives black does no harm here.
    if (s == 0.0f) {
        *r = *g = *b = v;
        return;
    }
    const float sector = h / 60.0f;
    // The whole part picks one of six 60 degree sectors and `f` is the way through it. Hue 330
    // with s = v = 1 gives sector 5, f = 0.5, p = 0 and q = 0.5, hence (1, 0, 0.5) from the
    // default case.
    const int i = int(sector);
    const float f = sector - float(i);
    const float p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
    switch (i) {
    case 0: *r = v, *g = t, *b = p; break;
    case 1: *r = q, *g = v, *b = p; break;
    case 2: *r = p, *g = v, *b = t; break;
    case 3: *r = p, *g = q, *b = v; break;
    case 4: *r = t, *g = p, *b = v; break;
    default: *r = v, *g = p, *b = q; break;
    }
}
