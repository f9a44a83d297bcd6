// The world bridge (per-mesh constants, texture state, program and chain
// calls) and the default set-ups of atomics and world sectors.
#include <cstring>

#include "plcore/vxengine.h"
#include "ps2/addr.h"
#include "ps2/dmac.h"
#include "ps2/gs_regs.h"
#include "ps2/kernel.h"
#include "ps2/vif.h"
#include "ps2allim3d.h"
#include "ps2allinst.h"
#include "skydevice.h"
#include "skytexcache.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "vxraster.h"
#include "vxtexture.h"

VxPs2AllBridgeState _vxPs2AllBridge{};

void _vxPs2AllBridgeReset() { _vxPs2AllBridge = {}; }

namespace {

namespace dma = ps2::dma;
namespace gs = ps2::gs;
namespace vif = ps2::vif;
using namespace gs::reg;

// PRIM attribute bits as the render registers keep them.
constexpr uint64_t kTme = gs::prim::ATTR.Put(gs::kPrimTme);
constexpr uint64_t kAlphaBlend = gs::prim::ATTR.Put(gs::kPrimAbe);

VxUInt32 bits(float f)
{
    VxUInt32 u;
    std::memcpy(&u, &f, 4);
    return u;
}

void putRow(const float *f) { _vxSkyDMAPut(bits(f[0]), bits(f[1]), bits(f[2]), bits(f[3])); }
void putAd(uint64_t value, VxUInt32 reg) { _vxSkyDMAPut64(value, reg); }

// TEX1's MMAG and MMIN for a texture filter mode (1-6; 0 for another).
uint64_t tex1FilterBits(VxUInt32 filter)
{
    namespace gs = ps2::gs;
    switch (filter) {
    case 2: return gs::Tex1Filter(gs::kFilterLinear, gs::kFilterLinear);
    case 3: return gs::Tex1Filter(gs::kFilterNearest, gs::kFilterNearestMipNearest);
    case 4: return gs::Tex1Filter(gs::kFilterLinear, gs::kFilterLinearMipNearest);
    case 5: return gs::Tex1Filter(gs::kFilterNearest, gs::kFilterNearestMipLinear);
    case 6: return gs::Tex1Filter(gs::kFilterLinear, gs::kFilterLinearMipLinear);
    default: return 0;
    }
}

} // namespace

// The texture state of a mesh; keeps the driver's shadows.
void _vxPs2AllBridgeTextureStep(VxTexture *texture)
{
    VxSkyRenderRegisters &r = vxSkyState.regs;
    VxRaster *raster = texture != nullptr ? texture->raster : nullptr;
    if (raster != nullptr) {
        _vxSkyTexCachePreloadRaster(raster);
    }
    // The driver's texture raster is shared with immediate-mode drawing,
    // which sets it through the render state: the bridge's shadow holds only
    // while the driver still has the raster the bridge gave it.
    if (raster != _vxPs2AllBridge.raster || raster != r.textureRaster) {
        _vxPs2AllBridge.raster = raster;
        r.textureRaster = raster;
        if (raster != nullptr) {
            const VxUInt32 format = VxUInt32(VxRasterGetFormat(raster)) & vxRASTERFORMATPIXELMASK;
            _vxPs2AllBridge.alphaTexture = format == 0x100 || format == 0x500;
            r.primAttributes |= kTme;
            _vxSkyTexCacheSetRaster(raster, 0);
        } else {
            _vxPs2AllBridge.alphaTexture = 0;
            r.primAttributes &= ~kTme;
        }
    }
    if (texture != nullptr) {
        const VxUInt32 fa = texture->filterAddressing;
        r.tex11 = (r.tex11 & ~gs::kTex1FilterMask) | tex1FilterBits(fa & 0xFF);
        const VxUInt32 clamp = (((fa >> 8) & 0xF) == 3 ? 1 : 0) | (((fa >> 12) & 0xF) == 3 ? 4 : 0);
        r.clamp1 = (r.clamp1 & ~uint64_t(0xF)) | clamp;
        r.test1 = (r.test1 & ~uint64_t(1)) | _vxPs2AllBridge.alphaTexture;
    }
}

// Quadwords 1-10 of a bridge: GIF tag, colour scale, surface properties and
// morph factor, clip vectors and switch word, each after its unpack.
void _vxPs2AllBridgeMeshConstants(VxPs2AllPipeData *record, VxBool guardBandOnly)
{
    VxSkyRenderRegisters &r = vxSkyState.regs;
    const VxRGBA c = record->colour;
    if (c.alpha != 255 || _vxPs2AllBridge.alphaTexture) {
        r.primAttributes |= kAlphaBlend;
    }
    const bool tme = (r.primAttributes & kTme) != 0;
    const uint64_t prim = (r.primAttributes | record->gsPrimitive) & 0x7FF;
    const VxSkyQword &tag = vxSkyIm2D.gifTag;
    const uint64_t tag64 = gs::giftag::PRIM.Put(prim) |
                           ((uint64_t(tag.w[1]) << 32 | tag.w[0]) & ~gs::giftag::PRIM.Put(0x7FF));
    const float f = tme ? 0.00197001174f : 1.0f / 255.0f;
    const float a = 0.00197001174f;
    const float k = 255.000015f;
    const VpSurfaceProperties *sp = record->surfaceProperties;
    const float s0 = sp != nullptr ? sp->ambient : 1.0f;
    const float s1 = sp != nullptr ? sp->specular : 1.0f;
    const float s2 = sp != nullptr ? sp->diffuse : 1.0f;

    // Clip pair and switch word. The guard-band-only bridges also clear the
    // driver's cull word.
    const bool screen = r.clipScreen != 0, guard = r.clipGuardBand != 0;
    VxUInt32 sw = record->switchBits & 7;
    const bool list = (sw & 4) != 0;
    const bool useScreen =
        !guardBandOnly && ((screen && (!list || guard)) || (!screen && guard && list));
    if (useScreen) {
        sw |= 8;
    }
    const float *clipX = useScreen ? vxSkyIm2D.screenX : vxSkyIm2D.guardX;
    const float *clipY = useScreen ? vxSkyIm2D.screenY : vxSkyIm2D.guardY;
    if (guardBandOnly) {
        r.cullWord = 0;
    }
    const VxUInt32 cull = r.cullWord;

    _vxSkyDMAPut(0, 0, vif::Stcycl(4, 4), vif::Unpack(vif::kV4_32, 1, 0x3FA));
    _vxSkyDMAPut(VxUInt32(tag64), VxUInt32(tag64 >> 32), tag.w[2], tag.w[3]);
    _vxSkyDMAPut(0, 0, vif::Stcycl(4, 4), vif::Unpack(vif::kV4_32, 1, 0x3FB));
    _vxSkyDMAPut(bits(float(c.red) * f), bits(float(c.green) * f), bits(float(c.blue) * f),
                 bits(float(c.alpha) * a));
    _vxSkyDMAPut(0, 0, vif::Stcycl(4, 4), vif::Unpack(vif::kV4_32, 1, 0x3FC));
    _vxSkyDMAPut(bits(s0 * k), bits(s1 * k), bits(s2 * k), bits(record->morphFactor));
    _vxSkyDMAPut(0, 0, vif::Stcycl(4, 4), vif::Unpack(vif::kV4_32, 3, 0x3FD));
    putRow(clipX);
    putRow(clipY);
    _vxSkyDMAPut(sw, 0, cull, _vxPs2AllBridge.extraWord);
}

void _vxPs2AllBridgeTextureRegisters()
{
    const VxSkyRenderRegisters &r = vxSkyState.regs;
    _vxSkyDMAPut(0, 0, 0, vif::Code(vif::kDirect, 0, 4));
    _vxSkyDMAPut64(gs::GifTag(3, true, gs::kGifPacked, 1), gs::kGifAd);
    putAd(r.test1, TEST_1);
    putAd(r.tex11, TEX1_1);
    putAd(r.clamp1, CLAMP_1);
}

// The program's upload when it changes, the call of the instance chain and
// the use of the instance counted. A codeIndex below 0 takes the program
// from the switch bits.
void _vxPs2AllBridgeCalls(VxPs2AllPipeData *record, VxPs2AllInstanceData *inst, VxInt32 codeIndex)
{
    VxPs2AllMatNodeData *m = record->matNodeData;
    // Program: bit 0 culling, bit 1 the driver's bit, bit 2 lines.
    record->codeIndex =
        codeIndex >= 0
            ? VxUInt8(codeIndex)
            : VxUInt8(((record->switchBits & 0x18) >> 2) | ((record->switchBits & 0x20) >> 5));
    if (m->vuCode != nullptr && record->codeIndex < m->vuCodeCount &&
        m->vuCode[record->codeIndex] != vxSkyVU1ProgramLoaded) {
        vxSkyVU1ProgramLoaded = m->vuCode[record->codeIndex];
        _vxSkyDMAPut(dma::TagHead(dma::kCall, 0), ToAddr(vxSkyVU1ProgramLoaded), 0, 0);
    }
    _vxSkyDMAPut(dma::TagHead(dma::kCall, 0), ToAddr(inst->chain), vif::Code(vif::kBase),
                 vif::Code(vif::kOffset, 0, m->vifOffset));
    const int wasEnabled = DIntr();
    inst->useCounter.pending++;
    if (wasEnabled) {
        EIntr();
    }
    if (++inst->useCounter.usesInPacket == 1) {
        _vxSkyDMAAddRelease(&inst->useCounter);
    }
}

VxPs2AllInstanceData *_vxPs2AllBridgeInstance(VxPs2AllPipeData *record)
{
    VxResEntry *entry = record->instanceSlot != nullptr ? *record->instanceSlot : nullptr;
    return entry != nullptr ? VxPs2AllInstanceGetData(entry) : nullptr;
}

void VxPs2AllMatBridge(VxPs2AllPipeData *record) { _vxPs2AllMatBridgeWith(record, 0, -1); }

void _vxPs2AllMatBridgeWith(VxPs2AllPipeData *record, VxBool guardBandOnly, VxInt32 codeIndex)
{
    VxPs2AllInstanceData *inst = _vxPs2AllBridgeInstance(record);
    if (inst == nullptr) {
        return;
    }
    _vxPs2AllBridgeTextureStep(record->texture);
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, 18)) {
        return; // no room in the chain buffer: the mesh is not drawn
    }
    const VxSkyRenderRegisters &r = vxSkyState.regs;
    _vxSkyDMAPut(dma::TagHead(dma::kCnt, 15), 0, 0, 0);
    _vxPs2AllBridgeMeshConstants(record, guardBandOnly);
    if (record->texture != nullptr) {
        _vxPs2AllBridgeTextureRegisters();
    } else {
        _vxSkyDMAPut(0, 0, 0, 0);
        _vxSkyDMAPut(0, 0, 0, 0);
        _vxSkyDMAPut(0, 0, 0, vif::Code(vif::kDirect, 0, 2));
        _vxSkyDMAPut64(gs::GifTag(1, true, gs::kGifPacked, 1), gs::kGifAd);
        putAd(r.test1, TEST_1);
    }
    _vxPs2AllBridgeCalls(record, inst, codeIndex);
}

void VxPs2AllMatIm3DBridge(VxPs2AllPipeData *record) { _vxPs2AllMatIm3DBridgeProgram(record, -1); }

void _vxPs2AllMatIm3DBridgeProgram(VxPs2AllPipeData *record, VxInt32 codeIndex)
{
    VxPs2AllInstanceData *inst = _vxPs2AllBridgeInstance(record);
    if (inst == nullptr || !_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, 13)) {
        return;
    }
    _vxSkyDMAPut(dma::TagHead(dma::kCnt, 10), 0, 0, 0);
    _vxPs2AllBridgeMeshConstants(record);
    _vxPs2AllBridgeCalls(record, inst, codeIndex);
}

// ---------------------------------------------------------------------------
// Set-ups.

namespace {

VxPs2AllInstanceData *firstInstance(VxPs2AllPipeData *record)
{
    VxPs2AllInstanceArray *a = record->instanceArray;
    if (a == nullptr || a->count == 0) {
        return nullptr;
    }
    VxResEntry *e = VxPs2AllInstanceArrayEntries(a)[0];
    return e != nullptr ? VxPs2AllInstanceGetData(e) : nullptr;
}

} // namespace

VxPs2AllInstanceArray *VxPs2AllAtomicGetInstanceArray(VpAtomic *atomic, VxPs2AllPipeData *record)
{
    VpGeometry *g = atomic->geometry;
    VxPs2AllInstanceArray **slot =
        g->numMorphTargets == 1 ? _vxPs2AllGeometryArraySlot(g) : _vxPs2AllAtomicArraySlot(atomic);
    record->instanceArray =
        _vxPs2AllInstanceArrayEnsure(slot, g->mesh != nullptr ? g->mesh->meshCount : 0);
    return record->instanceArray;
}

void VxPs2AllAtomicInstanceFlags(VpAtomic *atomic, VxPs2AllPipeData *record)
{
    VpGeometry *g = atomic->geometry;
    if ((g->flags & vpGEOMETRYNATIVE) != 0) {
        return;
    }
    record->instanceKey = VxUInt32(g->mesh != nullptr ? g->mesh->serialNumber : 0) |
                          (g->flags & 0x9F) << 16 | (VxUInt32(g->numMorphTargets) & 0xFF) << 24;
    record->objectFlags &= ~1u;
    VxPs2AllInstanceData *first = firstInstance(record);
    if (first != nullptr && first->instanceKey != record->instanceKey) {
        record->objectFlags |= (first->instanceKey >> 16) == (record->instanceKey >> 16)
                                   ? vxPS2ALLREFILL
                                   : vxPS2ALLREBUILD;
    }
    if (g->lockFlags != 0) {
        if ((g->lockFlags & 1) != 0) {
            record->objectFlags |= vxPS2ALLREBUILD;
        } else {
            record->objectFlags |= vxPS2ALLPARTS | VxUInt32(g->lockFlags) << 3;
        }
    }
    if ((atomic->interpolator.flags & vpINTERPOLATORDIRTYINSTANCE) != 0 && first != nullptr &&
        (first->startMorphTarget != VxUInt32(atomic->interpolator.startMorphTarget) ||
         first->endMorphTarget != VxUInt32(atomic->interpolator.endMorphTarget))) {
        record->objectFlags |= vxPS2ALLREFILL;
    }
}

VxBool VxPs2AllAtomicSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot)
{
    auto *atomic = static_cast<VpAtomic *>(record->object);
    VpGeometry *g = atomic->geometry;
    if (g == nullptr || g->mesh == nullptr) {
        return 0;
    }
    record->meshHeader = g->mesh;
    if (VxPs2AllAtomicGetInstanceArray(atomic, record) == nullptr) {
        return 0;
    }
    VxPs2AllAtomicGetMorphData(atomic, record);
    VxPs2AllAtomicInstanceFlags(atomic, record);
    VxPs2AllAtomicClearDirty(atomic);
    VxPs2AllAtomicGetTransform(atomic, transformSlot);
    VxInt32 clip = 1;
    VxPs2AllAtomicFrustumTest(atomic, &clip);
    VxPs2AllSetPrimitiveSwitch(record, clip);
    VxPs2AllAtomicGetModulate(atomic, record);
    if ((g->flags & vpGEOMETRYLIGHT) != 0) {
        VxPs2AllAtomicLighting(record);
    }
    return 1;
}

VxPs2AllInstanceArray *VxPs2AllSectorGetInstanceArray(VpWorldSector *sector,
                                                      VxPs2AllPipeData *record)
{
    record->instanceArray = _vxPs2AllInstanceArrayEnsure(
        _vxPs2AllSectorArraySlot(sector),
        sector->meshHeader != nullptr ? sector->meshHeader->meshCount : 0);
    return record->instanceArray;
}

void VxPs2AllSectorInstanceFlags(VxPs2AllPipeData *record)
{
    const VpWorld *world = ourGlobals.currentWorld;
    const VxUInt32 flags = world != nullptr ? world->flags : 0;
    if ((flags & vpWORLDNATIVE) != 0) {
        return;
    }
    record->instanceKey = VxUInt32(record->meshHeader->serialNumber) | (flags & 0x9D) << 16;
    record->objectFlags &= ~1u;
    VxPs2AllInstanceData *first = firstInstance(record);
    if (first != nullptr && first->instanceKey != record->instanceKey) {
        record->objectFlags |=
            ((first->instanceKey >> 16) & 0xFF) == ((record->instanceKey >> 16) & 0xFF)
                ? vxPS2ALLREFILL
                : vxPS2ALLREBUILD;
    }
}

VxBool VxPs2AllSectorSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot)
{
    auto *sector = static_cast<VpWorldSector *>(record->object);
    if (sector->meshHeader == nullptr) {
        return 0;
    }
    record->meshHeader = sector->meshHeader;
    if (VxPs2AllSectorGetInstanceArray(sector, record) == nullptr) {
        return 0;
    }
    VxPs2AllSectorInstanceFlags(record);
    VxPs2AllSectorGetTransform(transformSlot);
    VxInt32 clip = 1;
    VxPs2AllSectorFrustumTest(sector, &clip);
    VxPs2AllSetPrimitiveSwitch(record, clip);
    VxPs2AllSectorGetModulate(record);
    const VpWorld *world = ourGlobals.currentWorld;
    if (world != nullptr && (world->flags & vpGEOMETRYLIGHT) != 0) {
        VxPs2AllSectorLighting(record);
    }
    return 1;
}
