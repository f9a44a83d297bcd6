/*
 * Gets two textures into GS memory for a two-pass draw and writes the tags and register blocks
 * those passes share. A bridge runs the texture step before it opens its packet, then hands the
 * returned VpPdsTwoTextures to the block writers, which append to whatever packet is open. The
 * step also edits the driver's register image in vxSkyState.regs and the raster record in
 * _vxPs2AllBridge, so what the writers read from the image is the state after the step.
 */
#include "vppdsbridge.h"

#include <bit>

#include "ps2/gs_regs.h"
#include "ps2allinst.h"
#include "skydma.h"
#include "skystate.h"
#include "skytexcache.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace {

namespace reg = ps2::gs::reg;

constexpr VxUInt32 kTme = 0x10;

// A raster no bridge has set: the next world bridge sets its own again.
VxRaster *const kNoRaster = reinterpret_cast<VxRaster *>(uintptr_t(0xFFFFFFFFu));

bool resident(VxRaster *raster) { return _vxSkyRasterExt(raster)->cacheEntry != nullptr; }

uint64_t tex1Of(VxTexture *texture)
{
    uint64_t v = 0;
    _vxSkyRasterGetTex1(texture->raster, &v, VxInt32(texture->filterAddressing & 0xFF));
    return v;
}

} // namespace

// A nibble of 3 in the addressing field means clamp, and the bits land in CLAMP's WMS and WMT
// fields. With filterAddressing 0x1302 the U nibble is 3 and the V nibble 1, giving 1; 0x3302
// gives 5.
uint64_t _vpPdsClampBits(const VxTexture *texture)
{
    const VxUInt32 fa = texture->filterAddressing;
    return (((fa >> 8) & 0xF) == 3 ? 1 : 0) | (((fa >> 12) & 0xF) == 3 ? 4 : 0);
}

VpPdsTwoTextures _vpPdsTwoTextureStep(VxTexture *base, VxTexture *effect, bool keepBaseTex1)
{
    VxSkyRenderRegisters &r = vxSkyState.regs;
    VpPdsTwoTextures t;
    // Without a texture a slot's TEX1 falls back to the image's current value, so a caller can
    // send it unconditionally.
    t.tex1Base = r.tex11;
    t.tex1Effect = r.tex11;
    VxRaster *b = base != nullptr ? base->raster : nullptr;
    VxRaster *e = effect != nullptr ? effect->raster : nullptr;

    _vxPs2AllBridge.alphaTexture = 0;
    if (b != nullptr) {
        _vxSkyTexCachePreloadRaster(b);
        _vxPs2AllBridge.alphaTexture =
            (VxUInt32(VxRasterGetFormat(b)) & vxRASTERFORMATPIXELMASK) != 0x600; // not 888
    }
    if (e != nullptr) {
        _vxSkyTexCachePreloadRaster(e);
        _vxSkyTexCacheSetRaster(e, 1);
    }
    if (b != nullptr) {
        _vxSkyTexCacheSetRaster(b, 0);
    }
    // Setting one may have pushed the other out of the cache.
    if (e != nullptr && !resident(e)) {
        _vxSkyTexCacheSetRaster(e, 1);
    }
    // Checked after the effect, since setting that one again can push the base out in turn.
    if (b != nullptr && !resident(b)) {
        _vxSkyTexCacheSetRaster(b, 0);
    }

    if (b != nullptr) {
        r.primAttributes |= kTme;
        _vxPs2AllBridge.raster = b;
        t.tex0Base = _vxSkyRasterExt(b)->tex0;
        t.tex1Base = tex1Of(base);
        if (!keepBaseTex1) {
            r.tex11 = t.tex1Base;
        }
        // Just the two wrap modes are replaced; the bits above bit 3 stay as they were.
        r.clamp1 = (r.clamp1 & ~uint64_t(0xF)) | _vpPdsClampBits(base);
    } else {
        r.primAttributes &= ~uint64_t(kTme);
        _vxPs2AllBridge.raster = nullptr;
    }
    r.test1 |= 1;
    if (e != nullptr) {
        t.tex0Effect = _vxSkyRasterExt(e)->tex0;
        t.tex1Effect = tex1Of(effect);
        t.clampEffect = _vpPdsClampBits(effect);
    }
    if (b != nullptr && e != nullptr && b->depth < 9 && e->depth < 9) {
        _vxPs2AllBridge.raster = kNoRaster;
    }
    return t;
}

void _vpPdsPutReals(float a, float b, float c, float d)
{
    _vxSkyDMAPut(std::bit_cast<VxUInt32>(a), std::bit_cast<VxUInt32>(b), std::bit_cast<VxUInt32>(c),
                 std::bit_cast<VxUInt32>(d));
}

void _vpPdsPutAdTag(VxUInt32 n)
{
    _vxSkyDMAPut64(ps2::gs::GifTag(n, true, ps2::gs::kGifPacked, 1), ps2::gs::kGifAd);
}

void _vpPdsPutPassTag(VxUInt32 prim)
{
    // NLOOP 0 (the VU program sets it), PACKED ST RGBAQ XYZF2 with the PRIM.
    namespace gs = ps2::gs;
    _vxSkyDMAPut64(gs::GifTag(0, false, gs::kGifPacked, 3, true, prim),
                   gs::GifRegs({gs::reg::ST, gs::reg::RGBAQ, gs::reg::XYZF2}));
}

void _vpPdsPutContext2Block(uint64_t alpha, uint64_t testBits, const VpPdsTwoTextures &t)
{
    const VxSkyRenderRegisters &r = vxSkyState.regs;
    // Six quadwords follow the DIRECT: the GIF tag and its five pairs.
    _vxSkyDMAPut(0, 0, 0, ps2::vif::Code(ps2::vif::kDirect, 0, 6));
    _vpPdsPutAdTag(5);
    _vxSkyDMAPut64(alpha, reg::ALPHA_2);
    _vxSkyDMAPut64(t.clampEffect, reg::CLAMP_2);
    _vxSkyDMAPut64((r.test1 & vpPDSDEPTHTEST) | testBits, reg::TEST_2);
    _vxSkyDMAPut64(t.tex1Effect, reg::TEX1_2);
    _vxSkyDMAPut64(r.zbuf1, reg::ZBUF_2);
}

void _vpPdsPutFogRestore()
{
    // Takes three quadwords of the open packet: this one, then the GIF tag and its pair, which the
    // cnt and the DIRECT both count as 2.
    _vxSkyDMAPut(ps2::dma::TagHead(ps2::dma::kCnt, 2), 0, 0,
                 ps2::vif::Code(ps2::vif::kDirect, 0, 2));
    _vpPdsPutAdTag(1);
    _vxSkyDMAPut64(vxSkyState.regs.fogcol, reg::FOGCOL);
}
