#include "skyblit.h"

#include <cstring>

#include "plcore/vxengine.h"
#include "plcore/vxmemory.h"
#include "base/align.h"
#include "ps2/kernel.h"
#include "skydevice.h"
#include "skydma.h"
#include "skylayout.h"
#include "skylock.h"
#include "skytexcache.h"
#include "vxraster.h"

VxSkyBlitState vxSkyBlit{};

namespace {

using namespace ps2::gs::reg;
namespace gs = ps2::gs;

uint64_t savedTex1 = 0;

void countUse(VxRaster *r)
{
    VxSkyRasterExt *ext = _vxSkyRasterExt(r);
    DIntr();
    ext->useCounter.pending++;
    EIntr();
    if (ext->useCounter.usesInPacket++ == 0) {
        _vxSkyDMAAddRelease(&ext->useCounter);
    }
}

uint32_t pow2AtLeast(uint32_t v) { return uint32_t(1) << (_vxSkyLog2(v - 1) + 1); }
uint32_t ceilDiv(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// 1555 <-> 8888 (alpha 0x80 opaque) as the blits use them.
uint32_t to32(uint16_t s)
{
    const uint32_t rgb = uint32_t(s & 0x1F) << 3 | uint32_t((s >> 5) & 0x1F) << 11 |
                         uint32_t((s >> 10) & 0x1F) << 19;
    return rgb | ((s & 0x8000) ? 0x80000000u : 0);
}
uint16_t to16(uint32_t s)
{
    return uint16_t(((s >> 3) & 0x1F) | ((s >> 11) & 0x1F) << 5 | ((s >> 19) & 0x1F) << 10);
}

uint32_t blend32(uint32_t s, uint32_t d)
{
    if (s > 0x7F000000u) {
        return s;
    }
    const uint32_t a = s >> 24;
    uint32_t out = 0;
    for (int k = 0; k < 3; k++) {
        const uint32_t sc = (s >> (8 * k)) & 0xFF, dc = (d >> (8 * k)) & 0xFF;
        out |= (((sc * a + dc * (128 - a)) >> 7) & 0xFF) << (8 * k);
    }
    const uint32_t da = d >> 24;
    return out | (((a * a + da * (128 - a)) >> 7) & 0xFF) << 24;
}
uint16_t blend16(uint32_t s, uint16_t d)
{
    const uint32_t a = s >> 24;
    if (a >= 128) {
        return uint16_t(to16(s) | 0x8000);
    }
    uint32_t out = 0;
    for (int k = 0; k < 3; k++) {
        const uint32_t sc = (s >> (8 * k)) & 0xFF, dc = (d >> (5 * k)) & 0x1F;
        out |= (((sc * a + dc * 8 * (128 - a)) >> 10) & 0x1F) << (5 * k);
    }
    const uint32_t dA = (d >> 15) & 1;
    return uint16_t(out | (((a * a + dA * 128 * (128 - a) + 8192) >> 14) & 1) << 15);
}

enum class Kind { plain, scaled, fast };

// The source value at (x, y): the texel or its palette entry, 16 or 32 bits.
struct SourceReader {
    const VxRaster *r;
    bool pal16;
    uint32_t read(int32_t x, int32_t y) const
    {
        const uint8_t *row = r->cpPixels + size_t(y) * uint32_t(r->stride);
        if (r->depth == 8 || r->depth == 4) {
            uint32_t i = r->depth == 8 ? row[x] : (row[x / 2] >> ((x & 1) * 4)) & 0xF;
            if (r->depth == 8) {
                i = (i & 0xE7) | ((i & 0x10) >> 1) | ((i & 0x08) << 1);
            }
            if (pal16) {
                uint16_t v;
                std::memcpy(&v, r->palette + 2 * i, 2);
                return v;
            }
            uint32_t v;
            std::memcpy(&v, r->palette + 4 * i, 4);
            return v;
        }
        if (r->depth == 16) {
            uint16_t v;
            std::memcpy(&v, row + 2 * x, 2);
            return v;
        }
        uint32_t v;
        std::memcpy(&v, row + 4 * x, 4);
        return v;
    }
};

VxBool cpuBlit(VxRaster *src, VxRaster *dst, VxRect s, VxRect d, Kind kind)
{
    if (dst->cpPixels == nullptr || src->cpPixels == nullptr) {
        return 0;
    }
    d.x -= dst->nOffsetX;
    d.y -= dst->nOffsetY;
    const int32_t dB = (dst->depth + 7) / 8, sB = (src->depth + 7) / 8;
    if ((dB != 2 && dB != 4) || (sB != 1 && sB != 2 && sB != 4)) {
        return 0;
    }
    const bool paletted = src->depth <= 8;
    if (paletted && src->palette == nullptr) {
        return 0;
    }
    bool locked = false;
    if (paletted && !(src->privateFlags & vxRASTERPIXELLOCKEDREAD)) {
        if (VxRasterLock(src, 0, vxRASTERLOCKREAD) == nullptr) {
            return 0;
        }
        locked = true;
    }
    const bool s16 = paletted ? ((src->cFormat & 0x0F) == 1) : src->depth == 16;
    const SourceReader reader{src, (src->cFormat & 0x0F) == 1};
    // Rows and columns are stepped with error terms; plain and fast blits
    // have equal sizes, so every step moves by one.
    int32_t ey = -d.h, sy = s.y;
    for (int32_t y = 0; y < d.h; y++) {
        uint8_t *row = dst->cpPixels + size_t(d.y + y) * uint32_t(dst->stride);
        int32_t ex = -d.w, sx = s.x;
        for (int32_t x = 0; x < d.w; x++) {
            const uint32_t v = reader.read(sx, sy);
            uint8_t *p = row + size_t(d.x + x) * uint32_t(dB);
            if (dB == 2) {
                uint16_t old;
                std::memcpy(&old, p, 2);
                uint16_t out;
                if (s16) {
                    out = (kind == Kind::fast || (v & 0x8000)) ? uint16_t(v) : old;
                } else if (kind == Kind::fast) {
                    out = uint16_t(to16(v) | (v > 0x3FFFFFFFu ? 0x8000 : 0));
                } else {
                    out = blend16(v, old);
                }
                std::memcpy(p, &out, 2);
            } else {
                uint32_t old;
                std::memcpy(&old, p, 4);
                uint32_t out;
                if (s16) {
                    out = (kind == Kind::fast || (v & 0x8000)) ? to32(uint16_t(v)) : old;
                } else {
                    out = kind == Kind::fast ? v : blend32(v, old);
                }
                std::memcpy(p, &out, 4);
            }
            for (ex += s.w; ex > 0; ex -= d.w) {
                sx++;
            }
        }
        for (ey += s.h; ey > 0; ey -= d.h) {
            sy++;
        }
    }
    if (locked) {
        VxRasterUnlock(src);
    }
    return 1;
}

VxBool gsBlit(VxRaster *src, const VxRect &s, const VxRect &d, Kind kind)
{
    _vxSkyRasterDrawBegin(2);
    const uint32_t dh = uint32_t(d.h), sh = uint32_t(s.h);
    uint64_t fixedY = uint64_t(uint32_t(d.y)) << 16;
    int32_t rowY = d.y;
    // Texels held in an arrangement can only be windowed on whole groups of
    // columns and pairs of bands: the window then starts that far earlier
    // and the texture coordinates skip the extra texels.
    const int32_t group = int32_t(_vxSkyArrangedGroup(src));
    const int32_t padX = group != 0 ? (src->nOffsetX + s.x) & (group - 1) : 0;
    // The window also ends on a whole group and a whole band where the
    // texture has them: the upload sends whole groups of two row pairs.
    const VxRaster *top = src->parent != nullptr ? src->parent : src;
    auto extend = [](int32_t size, int32_t unit, int32_t room) {
        const int32_t whole = AlignUp(size, unit);
        return whole < room ? whole : (size > room ? size : room);
    };
    const int32_t windowW =
        group != 0 ? extend(s.w + padX, group, top->width - (src->nOffsetX + s.x - padX)) : s.w;
    for (int32_t done = 0; done < s.h;) {
        const int32_t left = s.h - done;
        const int32_t rows = left > 64 ? 64 : left;
        const int32_t advance = left > 64 ? 63 : left;
        const int32_t padY = group != 0 ? (src->nOffsetY + s.y + done) & 7 : 0;
        VxRaster *view = vxSkyBlit.viewRasters[vxSkyBlit.nextView];
        _vxSkyTexCacheReleaseRaster(view);
        const int32_t windowH =
            group != 0 ? extend(rows + padY, 4, top->height - (src->nOffsetY + s.y + done - padY))
                       : rows;
        const VxRect band{s.x - padX, s.y + done - padY, windowW, windowH};
        if (VxRasterSubRaster(view, src, &band) == nullptr) {
            break;
        }
        _vxSkyRasterMakeTextureView(view);
        _vxSkyTexCacheSetRaster(view, 0);
        int32_t top, bottom;
        if (kind == Kind::scaled) {
            // 64-bit product: tall destinations would wrap a 32-bit one.
            top = int32_t(fixedY >> 16);
            fixedY += (uint64_t(uint32_t(advance)) << 16) * dh / sh;
            bottom = int32_t(fixedY >> 16);
        } else {
            top = rowY;
            bottom = rowY + rows;
            rowY += advance;
        }
        // One to one, pixel k samples the centre of texel k: the far
        // coordinates are those of the texel just past the band. Scaled, the
        // far texel centres map to the far edges and nothing is sampled
        // outside the band.
        const int32_t far = kind == Kind::scaled ? -8 : 8;
        _vxSkyRasterDrawSprite(d.x, top, d.x + d.w, bottom, padX * 16 + 8, padY * 16 + 8,
                               (padX + s.w) * 16 + far, (padY + rows) * 16 + far,
                               kind == Kind::fast ? 0 : 1);
        vxSkyBlit.nextView ^= 1;
        done += advance;
    }
    _vxSkyRasterDrawEnd();
    countUse(src);
    return 1;
}

VxBool render(VxRaster *src, VxRect d, Kind kind)
{
    VxRaster *target = vxSkyBlit.targetRaster;
    if (src == nullptr || target == nullptr) {
        return 0;
    }
    const uint32_t st = src->cType & vxRASTERTYPEMASK;
    if (st == vxRASTERTYPEZBUFFER || st == vxRASTERTYPECAMERA) {
        return 0;
    }
    const uint32_t tt = target->cType & vxRASTERTYPEMASK;
    if (tt != vxRASTERTYPENORMAL && tt != vxRASTERTYPETEXTURE && tt != vxRASTERTYPECAMERA) {
        return 0;
    }
    d.x += target->nOffsetX;
    d.y += target->nOffsetY;
    VxRect s{0, 0, src->width, src->height};
    const VxBool left =
        kind == Kind::scaled ? _vxSkyClipRectScaled(&s, &d) : _vxSkyClipRect(&s, &d);
    if (!left) {
        return 1;
    }
    if (tt == vxRASTERTYPECAMERA) {
        return gsBlit(src, s, d, kind);
    }
    return cpuBlit(src, target, s, d, kind);
}

} // namespace

void _vxSkyRasterDrawBegin(int32_t mode)
{
    VxSkyRenderRegisters &r = vxSkyState.regs;
    r.frame1 = (vxSkyState.frameCounter & 1) ? vxSkyDisplay.draw0.ctx1.frame.data
                                             : vxSkyDisplay.draw1.ctx1.frame.data;
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHGIF, 32)) {
        return;
    }
    _vxSkyDMAPutGifAD(6);
    if (mode == 2) {
        const VxRaster *t = vxSkyBlit.targetRaster;
        _vxSkyDMAPutAD(FRAME_1, gs::frame::FBMSK.Set(r.frame1, 0));
        _vxSkyDMAPutAD(ZBUF_1, gs::zbuf::ZMSK.Set(r.zbuf1, 1));
        _vxSkyDMAPutAD(TEST_1, _vxSkyTestPassAll(r.test1));
        _vxSkyDMAPutAD(DTHE, t != nullptr && t->depth < 24 ? 1 : 0);
    } else {
        _vxSkyDMAPutAD(ZBUF_1, gs::zbuf::ZMSK.Set(r.zbuf1, 0));
        _vxSkyDMAPutAD(FRAME_1, gs::frame::FBMSK.Set(r.frame1, 0xFFFFFFFF));
        _vxSkyDMAPutAD(TEST_1, _vxSkyTestPassAll(r.test1));
        _vxSkyDMAPutAD(DTHE, 0);
    }
    _vxSkyDMAPutAD(ALPHA_1, gs::Alpha(0, 1, 0, 1)); // (Cs - Cd) * As + Cd
    savedTex1 = r.tex11;
    // Bilinear both ways (MMIN 1: linear, no mip levels).
    r.tex11 = gs::tex1::MMIN.Set(gs::tex1::MMAG.Set(r.tex11, 1), 1);
    const VxRaster *t = vxSkyBlit.targetRaster;
    const uint32_t ox = t != nullptr ? uint32_t(t->nOffsetX & 0xFFF) : 0;
    const uint32_t oy = t != nullptr ? uint32_t(t->nOffsetY & 0xFFF) : 0;
    _vxSkyDMAPutAD(XYOFFSET_1, _vxSkyDMAOffsetWithField(gs::XyOffset(ox * 16, oy * 16)));
}

void _vxSkyRasterDrawSprite(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t tu0,
                            int32_t tv0, int32_t tu1, int32_t tv1, int32_t blend)
{
    auto xyz = [](int32_t x, int32_t y) { return gs::Xyz(uint32_t(x) << 4, uint32_t(y) << 4, 0); };
    auto uv = [](int32_t u, int32_t v) { return gs::Uv(uint32_t(u), uint32_t(v)); };
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHGIF, 32)) {
        return;
    }
    _vxSkyDMAPutGifAD(6);
    _vxSkyDMAPutAD(
        PRIM, gs::Prim(gs::kPrimSprite, gs::kPrimTme | gs::kPrimFst | (blend ? gs::kPrimAbe : 0)));
    _vxSkyDMAPutAD(UV, uv(tu0, tv0));
    _vxSkyDMAPutAD(XYZ2, xyz(x0, y0));
    _vxSkyDMAPutAD(RGBAQ, gs::rgbaq::RGBA.Put(0x80FFFFFF)); // white, alpha 1.0, Q 0
    _vxSkyDMAPutAD(UV, uv(tu1, tv1));
    _vxSkyDMAPutAD(XYZ2, xyz(x1, y1));
}

void _vxSkyRasterDrawEnd()
{
    VxSkyRenderRegisters &r = vxSkyState.regs;
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHGIF, 32)) {
        return;
    }
    _vxSkyDMAPutGifAD(5);
    _vxSkyDMAPutAD(FRAME_1, r.frame1);
    _vxSkyDMAPutAD(ZBUF_1, r.zbuf1);
    _vxSkyDMAPutAD(ALPHA_1, r.alpha1);
    r.tex11 = (r.tex11 & ~ps2::gs::kTex1FilterMask) | (savedTex1 & ps2::gs::kTex1FilterMask);
    const uint64_t xy = _vxSkyDMAOffsetWithField(r.xyoffset1);
    _vxSkyDMAPutAD(XYOFFSET_1, xy);
    _vxSkyDMAPutAD(XYOFFSET_2, xy);
    r.textureRaster = nullptr;
}

VxBool _vxSkyRasterClearRect(void *, void *rectArg, VxInt32 pixelArg)
{
    VxRaster *t = vxSkyBlit.targetRaster;
    const auto *rect = static_cast<const VxRect *>(rectArg);
    if (t == nullptr || rect == nullptr) {
        return 0;
    }
    const uint32_t p = uint32_t(pixelArg);
    const uint32_t type = t->cType & vxRASTERTYPEMASK;
    if (type == vxRASTERTYPEZBUFFER || type == vxRASTERTYPECAMERA) {
        _vxSkyRasterDrawBegin(int32_t(type));
        uint64_t colour = p;
        if ((t->cFormat & 0x0F) == 1) {
            colour = uint64_t(p & 0x1F) << 3 | uint64_t((p >> 5) & 0x1F) << 11 |
                     uint64_t((p >> 10) & 0x1F) << 19 | ((p & 0x8000) ? 0x80000000ull : 0);
        }
        auto xyz = [p](int32_t x, int32_t y) {
            return gs::Xyz(uint32_t(x) << 4, uint32_t(y) << 4, p);
        };
        if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHGIF, 32)) {
            return 0;
        }
        _vxSkyDMAPutGifAD(4);
        _vxSkyDMAPutAD(PRIM, 6);
        _vxSkyDMAPutAD(XYZ2, xyz(rect->x, rect->y));
        _vxSkyDMAPutAD(RGBAQ, colour);
        _vxSkyDMAPutAD(XYZ2, xyz(rect->x + rect->w, rect->y + rect->h));
        _vxSkyRasterDrawEnd();
        return 1;
    }
    if (type != vxRASTERTYPENORMAL && type != vxRASTERTYPETEXTURE) {
        return 0;
    }
    // CPU clear, kept inside the locked pixels.
    const int32_t b = (t->depth + 7) / 8;
    if (t->cpPixels == nullptr || (b != 2 && b != 4)) {
        return 0;
    }
    int32_t x0 = rect->x < 0 ? 0 : rect->x, y0 = rect->y < 0 ? 0 : rect->y;
    int32_t x1 = rect->x + rect->w, y1 = rect->y + rect->h;
    x1 = x1 > t->width ? t->width : x1;
    y1 = y1 > t->height ? t->height : y1;
    for (int32_t y = y0; y < y1; y++) {
        uint8_t *row = t->cpPixels + size_t(y) * uint32_t(t->stride);
        for (int32_t x = x0; x < x1; x++) {
            if (b == 4) {
                std::memcpy(row + 4 * size_t(x), &p, 4);
            } else {
                const uint16_t v = uint16_t(p);
                std::memcpy(row + 2 * size_t(x), &v, 2);
            }
        }
    }
    return 1;
}

VxBool _vxSkyClipRect(VxRect *s, VxRect *d)
{
    const VxRect &c = vxSkyBlit.targetRect;
    if (!(d->x + d->w > c.x && d->y + d->h > c.y && d->x < c.x + c.w && d->y < c.y + c.h)) {
        return 0;
    }
    if (d->x < c.x) {
        const int32_t k = c.x - d->x;
        d->w -= k, s->x += k, d->x = c.x;
    }
    if (d->x + d->w > c.x + c.w) {
        d->w = c.x + c.w - d->x;
    }
    if (d->y < c.y) {
        const int32_t k = c.y - d->y;
        d->h -= k, s->y += k, d->y = c.y;
    }
    if (d->y + d->h > c.y + c.h) {
        d->h = c.y + c.h - d->y;
    }
    if (d->w > 0 && d->h > 0) {
        s->w = d->w, s->h = d->h;
        return 1;
    }
    return 0;
}

VxBool _vxSkyClipRectScaled(VxRect *s, VxRect *d)
{
    const VxRect &c = vxSkyBlit.targetRect;
    if (!(d->x + d->w > c.x && d->y + d->h > c.y && d->x < c.x + c.w && d->y < c.y + c.h)) {
        return 0;
    }
    if (d->x < c.x) {
        const int32_t k = c.x - d->x, t = int32_t(int64_t(k) * s->w / d->w);
        d->w -= k, s->w -= t, d->x = c.x, s->x += t;
    }
    if (d->x + d->w > c.x + c.w) {
        const int32_t e = d->x + d->w - (c.x + c.w), t = int32_t(int64_t(e) * s->w / d->w);
        d->w -= e, s->w -= t;
    }
    if (d->y < c.y) {
        const int32_t k = c.y - d->y, t = int32_t(int64_t(k) * s->h / d->h);
        d->h -= k, s->h -= t, d->y = c.y, s->y += t;
    }
    if (d->y + d->h > c.y + c.h) {
        const int32_t e = d->y + d->h - (c.y + c.h), t = int32_t(int64_t(e) * s->h / d->h);
        d->h -= e, s->h -= t;
    }
    return d->w > 0 && d->h > 0 && s->w > 0 && s->h > 0;
}

VxBool _vxSkyRasterSetContext(void *, void *rasterArg, VxInt32)
{
    auto *r = static_cast<VxRaster *>(rasterArg);
    vxSkyBlit.targetRaster = r;
    if (r != nullptr) {
        vxSkyBlit.targetRect = {r->nOffsetX, r->nOffsetY, r->width, r->height};
    }
    return 1;
}

VxBool _vxSkyRasterClear(void *, void *, VxInt32 pixel)
{
    if (vxSkyBlit.targetRaster == nullptr) {
        return 0;
    }
    VxRect rect{0, 0, vxSkyBlit.targetRaster->width, vxSkyBlit.targetRaster->height};
    return _vxSkyRasterClearRect(nullptr, &rect, pixel);
}

VxBool _vxSkyRasterRender(void *raster, void *position, VxInt32)
{
    const auto *p = static_cast<const VxInt32 *>(position);
    auto *r = static_cast<VxRaster *>(raster);
    return render(r, {p[0], p[1], r->width, r->height}, Kind::plain);
}
VxBool _vxSkyRasterRenderFast(void *raster, void *position, VxInt32)
{
    const auto *p = static_cast<const VxInt32 *>(position);
    auto *r = static_cast<VxRaster *>(raster);
    return render(r, {p[0], p[1], r->width, r->height}, Kind::fast);
}
VxBool _vxSkyRasterRenderScaled(void *raster, void *rect, VxInt32)
{
    return render(static_cast<VxRaster *>(raster), *static_cast<const VxRect *>(rect),
                  Kind::scaled);
}

VxBool _vxSkyBlitOpen()
{
    vxSkyBlit.targetRaster = nullptr;
    vxSkyBlit.nextView = 0;
    vxSkyBlit.viewRasters[0] = VxRasterCreate(0, 0, 0, vxRASTERDONTALLOCATE);
    vxSkyBlit.viewRasters[1] = VxRasterCreate(0, 0, 0, vxRASTERDONTALLOCATE);
    if (vxSkyBlit.viewRasters[1] == nullptr) {
        if (vxSkyBlit.viewRasters[0] != nullptr) {
            VxRasterDestroy(vxSkyBlit.viewRasters[0]);
        }
        vxSkyBlit.viewRasters[0] = nullptr;
        return 0;
    }
    return vxSkyBlit.viewRasters[0] != nullptr;
}

void _vxSkyBlitClose()
{
    for (VxRaster *&v : vxSkyBlit.viewRasters) {
        if (v != nullptr) {
            VxRasterDestroy(v);
            v = nullptr;
        }
    }
    vxSkyBlit.targetRaster = nullptr;
}

void _vxSkyRasterMakeTextureView(VxRaster *r)
{
    VxSkyRasterExt *ext = _vxSkyRasterExt(r);
    const uint32_t w = uint32_t(r->width), h = uint32_t(r->height), d = uint32_t(r->depth);
    const uint32_t W = pow2AtLeast(w < 1 ? 1 : w), H = pow2AtLeast(h < 1 ? 1 : h);
    _vxSkyTexCacheFreeChains(ext);
    uint64_t tbw = W < 64 ? 1 : W / 64;
    if (_vxSkyArrangedGroup(r) != 0 && tbw < 2) {
        // Sent as colour with half this width: a width of one would leave
        // the upload a buffer width of 0 and fold its rows onto one page.
        tbw = 2;
    }
    // Pixel format, and for the formats with alpha: TCC on, decal and CBP 1;
    // for the paletted ones the CLUT format and CLD 1.
    struct Format {
        uint32_t psm, alphaDecal, cpsm, cld;
    };
    Format f{0, 0, 0, 0};
    switch (r->cFormat & ~0x90) {
    case 0x01: f = {SCE_GS_PSMCT16S, 1, 0, 0}; break;
    case 0x05: f = {SCE_GS_PSMCT32, 1, 0, 0}; break;
    case 0x06: f = {SCE_GS_PSMCT24, 0, 0, 0}; break;
    case 0x21: f = {gs::psm::T8, 1, SCE_GS_PSMCT16S, 1}; break;
    case 0x25: f = {gs::psm::T8, 1, SCE_GS_PSMCT32, 1}; break;
    case 0x41: f = {gs::psm::T4, 1, SCE_GS_PSMCT16S, 1}; break;
    case 0x45: f = {gs::psm::T4, 1, SCE_GS_PSMCT32, 1}; break;
    default: break;
    }
    ext->tex0 =
        gs::Tex0(0, uint32_t(tbw), f.psm, uint32_t(_vxSkyLog2(W)), uint32_t(_vxSkyLog2(H)),
                 f.alphaDecal, f.alphaDecal ? gs::kTfxDecal : 0, f.alphaDecal, f.cpsm, 0, 0, f.cld);
    ext->mipKL = 0;
    ext->mipLevelBits = 0;
    ext->miptbp1 = ext->miptbp2 =
        gs::miptbp::TBW[0].Put(1) | gs::miptbp::TBW[1].Put(1) | gs::miptbp::TBW[2].Put(1);
    ext->pixelBytes = W * H * ((d + 7) / 8);
    // The view is uploaded from the source's memory, never from a packet.
    ext->uploadFlags &= uint8_t(~1u);
    ext->keepChains = 0;
    if (d > 16) {
        ext->paletteBytes = 0;
        ext->texWords = ceilDiv(w, 64) * ceilDiv(h, 32) * 2048;
    } else if (d == 16) {
        ext->paletteBytes = 0;
        ext->texWords = ceilDiv(w, 64) * ceilDiv(h, 64) * 2048;
    } else {
        const uint32_t pages = ceilDiv(w, 128) * ceilDiv(h, d == 8 ? 64 : 128);
        ext->paletteBytes = 1;
        ext->texWords = pages * 2048 + 4096;
        ext->clutOffset = (pages * 2048 + 2048) / 64;
    }
}
