// Particle tanks: the tank record on the atomic, flag normalisation, the
// generic storage layouts, the lock protocol and the render callback that
// drives the platform's callbacks.
#include "vpptank.h"

#include <cstring>

#include "base/align.h"
#include "plcore/vxengine.h"
#include "plcore/vxmemory.h"
#include "plcore/vxplugin.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vpmesh.h"
#include "vxdevice.h"

namespace {

// Both offsets stay at -1 until VpPTankPluginAttach has run. A negative atomicOffset means atomics
// have no tank slot, which creation and VpAtomicIsPTank test before touching one.
VxInt32 globalOffset = -1;
VxInt32 atomicOffset = -1;

// Returns a reference to the pointer stored inside the atomic, so callers can assign the slot as
// well as read it. It does no checking: atomicOffset must already be valid and the atomic
// non-null.
VpPTankData *&tankOf(const VpAtomic *atomic)
{
    return *VxPluginData<VpPTankData *>(const_cast<VpAtomic *>(atomic), atomicOffset);
}

// The nine properties in storage order with their generic element sizes.
struct PropertyInfo {
    VxUInt32 bit;
    VxInt32 size;
    VpPTankLockStruct VpPTankProperties::*slot;
};
// Table order is layout order: _vpPTankGenericAllocate walks it to place arrays or record fields,
// so reordering rows moves the data. Sizes are bytes per particle.
constexpr PropertyInfo kProperties[9] = {
    {vpPTANKDFLAGPOSITION, 12, &VpPTankProperties::position},
    {vpPTANKDFLAGMATRIX, 64, &VpPTankProperties::matrix},
    {vpPTANKDFLAGNORMAL, 12, &VpPTankProperties::normal},
    {vpPTANKDFLAGSIZE, 8, &VpPTankProperties::size},
    {vpPTANKDFLAGCOLOR, 4, &VpPTankProperties::colour},
    {vpPTANKDFLAGVTXCOLOR, 16, &VpPTankProperties::vtxColour},
    {vpPTANKDFLAG2DROTATE, 4, &VpPTankProperties::rotation},
    {vpPTANKDFLAGVTX2TEXCOORDS, 16, &VpPTankProperties::vtx2TexCoords},
    {vpPTANKDFLAGVTX4TEXCOORDS, 32, &VpPTankProperties::vtx4TexCoords},
};

// Property count and bits 0x1-0x100 rebuilt from the storage present.
void recountProperties(VpPTankProperties &p)
{
    VxInt32 count = 0;
    VxUInt32 bits = 0;
    for (const PropertyInfo &info : kProperties) {
        if ((p.*info.slot).data != nullptr) {
            count++;
            bits |= info.bit;
        }
    }
    p.numProperties = count;
    // Only the property bits are replaced; layout and constant-value bits in dataFlags survive.
    p.dataFlags = (p.dataFlags & ~vpPTANKDFLAGPROPERTIES) | bits;
}

void setConstantDefaults(VpPTankProperties &p)
{
    p.cCenter = {0.0f, 0.0f};
    p.cSize = {1.0f, 1.0f};
    p.cRotate = 0.0f;
    p.cColor = {0, 0, 0, 255};
    for (VxRGBA &c : p.cVtxColor) {
        c = {0, 0, 0, 255};
    }
    // The four corners go round the unit square, so by default a particle shows the whole texture.
    p.cUV[0] = {0.0f, 0.0f};
    p.cUV[1] = {0.0f, 1.0f};
    p.cUV[2] = {1.0f, 1.0f};
    p.cUV[3] = {1.0f, 0.0f};
    VxMatrixSetIdentity(&p.cMatrix);
    p.cMatrix.flags |= vxMATRIXINTERNALIDENTITY | vxMATRIXTYPEORTHONORMAL;
}

VpMaterial *firstMaterial(const VpAtomic *atomic)
{
    const VpGeometry *g = atomic->geometry;
    return g != nullptr && g->matList.numMaterials > 0 ? g->matList.materials[0] : nullptr;
}

void *_vpPTankAtomicConstructor(void *object, VxInt32, VxInt32)
{
    // A null slot is what marks an atomic as not being a tank.
    tankOf(static_cast<VpAtomic *>(object)) = nullptr;
    return object;
}

void *_vpPTankAtomicDestructor(void *object, VxInt32, VxInt32)
{
    // Also cleans up half-built tanks, because VpPTankCreateWithCallbacks destroys the atomic when
    // a later step fails. Hence the geometry, the material and the storage may each be absent
    // here.
    auto *atomic = static_cast<VpAtomic *>(object);
    VpPTankData *&tank = tankOf(atomic);
    if (tank == nullptr) {
        return object;
    }
    if (VpMaterial *m = firstMaterial(atomic)) {
        VpMaterialSetTexture(m, nullptr);
    }
    // The platform release runs while the particle storage still exists. The storage goes back
    // through _vxFree even when an alloc callback supplied it, so such a callback must return
    // memory that _vxFree accepts.
    if (tank->data != nullptr) {
        _vpPTankPlatformRelease(tank);
        _vxFree(tank->data);
    }
    _vxFree(tank);
    tank = nullptr;
    return object;
}

} // namespace

VxUInt32 _vpPTankNormaliseFlags(VxUInt32 f)
{
    // Tests read the original f while edits go to out, so no rule sees another's result. For
    // example, MATRIX | CNSMATRIX | SIZE loses CNSMATRIX to the pair rule and SIZE to the matrix
    // rule, then gains ARRAY, giving MATRIX | ARRAY. An input of 0 becomes POSITION | ARRAY.
    VxUInt32 out = f;
    constexpr VxUInt32 pairs[5][2] = {{vpPTANKDFLAGMATRIX, vpPTANKDFLAGCNSMATRIX},
                                      {vpPTANKDFLAG2DROTATE, vpPTANKDFLAGCNS2DROTATE},
                                      {vpPTANKDFLAGVTXCOLOR, vpPTANKDFLAGCNSVTXCOLOR},
                                      {vpPTANKDFLAGVTX2TEXCOORDS, vpPTANKDFLAGCNSVTX2TEXCOORDS},
                                      {vpPTANKDFLAGVTX4TEXCOORDS, vpPTANKDFLAGCNSVTX4TEXCOORDS}};
    for (const auto &p : pairs) {
        // Per-particle data wins over the constant of the same kind.
        if ((f & p[0]) != 0 && (f & p[1]) != 0) {
            out &= ~p[1];
        }
    }
    if ((f & vpPTANKDFLAGMATRIX) != 0) {
        out &= ~(vpPTANKDFLAGPOSITION | vpPTANKDFLAGSIZE | vpPTANKDFLAG2DROTATE);
    } else {
        out |= vpPTANKDFLAGPOSITION;
    }
    if ((f & (vpPTANKDFLAGARRAY | vpPTANKDFLAGSTRUCTURE)) == 0) {
        out |= vpPTANKDFLAGARRAY;
    }
    return out;
}

VxBool _vpPTankGenericAllocate(VpPTankData *tank, VxInt32 max, VxUInt32 flags)
{
    // Makes one block for all properties. With max 100 and position, size and colour, a particle
    // takes 12 + 8 + 4 = 24 bytes and the block 2416. As arrays they start at 0, 1200 and 2000
    // from the aligned base; as records they sit at offsets 0, 12 and 20 with stride 24. If both
    // layout flags are set, records win.
    VpPTankProperties &p = tank->properties;
    const bool records = (flags & vpPTANKDFLAGSTRUCTURE) != 0;
    VxInt32 recordSize = 0;
    // The spare 16 bytes cover the up to 15 lost when the start is aligned below.
    size_t bytes = 16;
    for (const PropertyInfo &info : kProperties) {
        if ((flags & info.bit) != 0) {
            recordSize += info.size;
            bytes += size_t(max) * size_t(info.size);
        }
    }
    // Records holding a matrix are padded so that each one starts on a 16-byte boundary: matrix
    // plus colour is 68 bytes, rounded to 80. The total is recomputed because the sum above left
    // out the padding.
    if (records && (flags & vpPTANKDFLAGMATRIX) != 0) {
        recordSize = AlignUp(recordSize, 16);
        bytes = size_t(max) * size_t(recordSize) + 16;
    }
    void *block = _vxMalloc(bytes);
    if (block == nullptr) {
        return 0;
    }
    std::memset(block, 0, bytes);
    // The unaligned address is kept, since that is the one to be freed.
    tank->data = block;
    VxUInt8 *at = AlignUp(static_cast<VxUInt8 *>(block), 16);
    VxInt32 offset = 0;
    for (const PropertyInfo &info : kProperties) {
        VpPTankLockStruct &slot = p.*info.slot;
        if ((flags & info.bit) == 0) {
            // Absent properties need a null slot, because recountProperties decides presence by
            // the data pointer.
            slot = {nullptr, 0};
            continue;
        }
        if (records) {
            slot = {at + offset, recordSize};
            offset += info.size;
        } else {
            slot = {at, info.size};
            at += size_t(max) * size_t(info.size);
        }
    }
    // A non-zero stride tells VpPTankLockProperty that the storage is records.
    p.stride = records ? recordSize : 0;
    p.platform = nullptr;
    p.dataFlags = flags;
    recountProperties(p);
    return 1;
}

VxBool VpPTankPluginAttach()
{
    // If this fails, atomicOffset stays negative and tank creation keeps returning null.
    globalOffset =
        VxEngineRegisterPlugin(4, vpID_PTANKPLUGIN, _vpPTankPlatformOpen, _vpPTankPlatformClose);
    if (globalOffset < 0) {
        return 0;
    }
    atomicOffset =
        VpAtomicAddExtension(VxInt32(sizeof(VpPTankData *)), vpID_PTANKPLUGIN,
                             _vpPTankAtomicConstructor, _vpPTankAtomicDestructor, nullptr);
    return atomicOffset >= 0;
}

VpAtomic *VpPTankCreate(VxInt32 maxParticles, VxUInt32 dataFlags, VxUInt32 platformFlags)
{
    // Only this entry point normalises the flags; VpPTankCreateWithCallbacks uses them exactly as
    // given.
    return VpPTankCreateWithCallbacks(maxParticles, _vpPTankNormaliseFlags(dataFlags),
                                      platformFlags, _vpPTankPlatformDefaultCallbacks());
}

VpAtomic *VpPTankCreateWithCallbacks(VxInt32 max, VxUInt32 flags, VxUInt32 platformFlags,
                                     const VpPTankCallbacks *callbacks)
{
    if (max <= 0 || callbacks == nullptr || atomicOffset < 0) {
        return nullptr;
    }
    VpAtomic *atomic = VpAtomicCreate();
    if (atomic == nullptr) {
        return nullptr;
    }
    auto *tank = static_cast<VpPTankData *>(_vxMalloc(sizeof(VpPTankData)));
    if (tank == nullptr) {
        VpAtomicDestroy(atomic);
        return nullptr;
    }
    // Zeroing leaves data null, which the destructor relies on after a failed allocation, and
    // pCount 0, so nothing is drawn until a count is set.
    std::memset(static_cast<void *>(tank), 0, sizeof(VpPTankData));
    // Must be read before the callback is replaced, or the tank would save its own callback and
    // recurse when rendering.
    tank->savedRender = atomic->renderCallBack;
    VpAtomicSetRenderCallback(atomic, _vpPTankRenderCallback);
    // From here on the atomic owns the tank, and destroying the atomic frees both.
    tankOf(atomic) = tank;
    tank->maxPCount = max;
    // Everything counts as changed, so the first instance call handles all properties.
    tank->instanceFlags = vpPTANKIFLAGALL;
    tank->platformFlags = platformFlags;
    tank->callbacks = *callbacks;
    tank->properties.dataFlags = flags;

    bool ok;
    if (tank->callbacks.alloc != nullptr) {
        tank->data = tank->callbacks.alloc(&tank->properties, max, flags, platformFlags);
        ok = tank->data != nullptr;
    } else {
        ok = _vpPTankGenericAllocate(tank, max, flags) != 0;
    }
    // The create callback is mandatory, must return exactly 1, and is not called when storage
    // failed.
    ok = ok && tank->callbacks.create != nullptr &&
         tank->callbacks.create(atomic, &tank->properties, max, flags, platformFlags) == 1;
    // The create callback must have given the atomic a geometry with a
    // material.
    VpMaterial *material = ok ? firstMaterial(atomic) : nullptr;
    if (material == nullptr) {
        VpAtomicDestroy(atomic);
        return nullptr;
    }
    VpMaterialSetTexture(material, nullptr);
    // Runs after the create callback, so constants that callback wrote are overwritten.
    setConstantDefaults(tank->properties);
    // Blend settings start from the render states in force at creation time.
    VxRenderStateGet(vpPTANKSRCBLENDSTATE, &tank->properties.srcBlend);
    VxRenderStateGet(vpPTANKDSTBLENDSTATE, &tank->properties.dstBlend);
    VxRenderStateGet(vpPTANKALPHASTATE, &tank->properties.vertexAlphaBlend);
    return atomic;
}

void VpPTankDestroy(VpAtomic *atomic) { VpAtomicDestroy(atomic); }

VxBool VpAtomicIsPTank(const VpAtomic *atomic)
{
    // The offset is tested before the slot is read, as tankOf would otherwise index with -1.
    return atomic != nullptr && atomicOffset >= 0 && tankOf(atomic) != nullptr;
}

VpPTankData *VpPTankGetData(const VpAtomic *atomic)
{
    return VpAtomicIsPTank(atomic) ? tankOf(atomic) : nullptr;
}

// Points into the live tank rather than at a copy, so it is valid only while the atomic exists.
// The atomic must be a tank.
VxInt32 *VpPTankGetLayout(VpAtomic *atomic) { return &tankOf(atomic)->properties.numProperties; }

VxBool VpPTankLockProperty(VpAtomic *atomic, VpPTankLockStruct *out, VxUInt32 property,
                           VxUInt32 lockFlags)
{
    // The atomic must be a tank, and property must be exactly one bit: a combined mask matches no
    // table row and fails with a null result.
    VpPTankData *tank = tankOf(atomic);
    VpPTankProperties &p = tank->properties;
    const PropertyInfo *info = nullptr;
    for (const PropertyInfo &k : kProperties) {
        if (k.bit == property) {
            info = &k;
        }
    }
    if (info == nullptr || (p.dataFlags & property) == 0) {
        *out = {nullptr, 0};
        return 0;
    }
    *out = p.*info->slot;
    if (p.stride != 0) {
        out->stride = p.stride;
    }
    // Write locks gather in changeFlags until VpPTankUnlock; read locks leave no mark.
    if (out->data != nullptr && (lockFlags & vpPTANKLFLAGWRITE) != 0) {
        tank->changeFlags |= lockFlags | property;
    }
    return 1;
}

VpAtomic *VpPTankUnlock(VpAtomic *atomic)
{
    VpPTankData *tank = tankOf(atomic);
    // One unlock publishes all write locks taken since the last one. The bits are OR-ed in so that
    // changes not yet instanced are kept.
    tank->instanceFlags |= tank->changeFlags;
    tank->changeFlags = 0;
    return atomic;
}

VpMaterial *VpPTankGetMaterial(const VpAtomic *atomic) { return firstMaterial(atomic); }

VpAtomic *VpPTankSetMaterial(VpAtomic *atomic, VpMaterial *material)
{
    VpGeometry *g = atomic->geometry;
    if (g == nullptr || material == nullptr) {
        return nullptr;
    }
    VpMaterial *old = firstMaterial(atomic);
    // Returning early leaves the reference counts untouched when the material is already set.
    if (old == material) {
        return atomic;
    }
    // The new material takes over the pipeline of the one it replaces, so the tank keeps drawing
    // through it.
    if (old != nullptr) {
        material->pipeline = old->pipeline;
    }
    // The list's slot holds a reference: taken on the new material, given
    // back on the old one once nothing of the geometry names it.
    if (g->matList.numMaterials > 0) {
        material->refCount++;
        g->matList.materials[0] = material;
    } else if (VpMaterialListAppend(&g->matList, material) < 0) {
        return nullptr;
    }
    // A geometry that cannot be locked or rebuilt is reported; the list
    // names the new material either way.
    bool edited = true;
    if (g->numTriangles > 0) {
        edited = VpGeometryLock(g, vpGEOMETRYLOCKTRIANGLES) != nullptr;
        if (edited) {
            for (VxInt32 i = 0; i < g->numTriangles; i++) {
                VpGeometryTriangleSetMaterial(g, &g->triangles[i], material);
            }
            edited = VpGeometryBuildMeshes(g) != nullptr;
        }
    } else if (g->mesh != nullptr) {
        // The sprite geometries keep a mesh header of their own: it stays
        // over the lock and names the new material.
        VpMeshHeader *header = g->mesh;
        g->mesh = nullptr;
        edited = VpGeometryLock(g, vpGEOMETRYLOCKTRIANGLES) != nullptr;
        // Put back even if the lock failed, so the header is not lost.
        g->mesh = header;
        VpMesh *mesh = VpMeshHeaderGetMeshes(header);
        for (VxUInt32 i = 0; i < header->meshCount; i++) {
            if (mesh[i].material == old) {
                mesh[i].material = material;
            }
        }
        edited = edited && VpGeometryBuildMeshes(g) != nullptr;
    }
    // Comes last because the mesh loop above still compares against old.
    if (old != nullptr) {
        VpMaterialDestroy(old);
    }
    return edited ? atomic : nullptr;
}

VpAtomic *_vpPTankRenderCallback(VpAtomic *atomic)
{
    VpPTankData *tank = tankOf(atomic);
    // With no particles, pending instance flags are kept for the first frame that has some.
    if (tank == nullptr || tank->pCount <= 0) {
        return atomic;
    }
    if (tank->callbacks.instance != nullptr) {
        // Called on each render with particles, even with no flags set. Clearing the flags
        // afterwards means the next call reports only newer changes.
        tank->callbacks.instance(atomic, &tank->properties, tank->pCount, tank->instanceFlags);
        tank->instanceFlags = 0;
    }
    // Starts at 1 so that a tank without a render callback falls through to the atomic's saved
    // one. A render callback returning anything else suppresses it.
    VxBool r = 1;
    if (tank->callbacks.render != nullptr) {
        r = tank->callbacks.render(atomic, &tank->properties, tank->pCount);
    }
    if (r == 1 && tank->savedRender != nullptr) {
        tank->savedRender(atomic);
    }
    return atomic;
}
