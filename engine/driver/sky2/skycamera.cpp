#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "plcore/vxengine.h"
#include "base/align.h"
#include "ps2/gs_regs.h"
#include "ps2/kernel.h"
#include "skydevice.h"
#include "skydma.h"
#include "skyim2d.h"
#include "skytexcache.h"
#include "skylayout.h"
#include "vxcamera.h"
#include "vxraster.h"

namespace {

using namespace ps2::gs::reg;
namespace gs = ps2::gs;

// Where the frame-buffer rasters point: buffer 0's and 1's FRAME_1, the two
// display environments' DISPFB2.
struct FrameBufferRecord {
    VxRaster *raster;
    uint32_t wordAddress;
};
FrameBufferRecord fbRecords[4];

// Sets the FRAME_1 shadow from the camera's raster; false for a camera
// texture whose parent is not resident.
bool frameShadow(VxRaster *raster)
{
    VxSkyState &s = vxSkyState;
    if (raster->cType == vxRASTERTYPECAMERATEXTURE) {
        VxRaster *top = raster;
        while (top->parent != nullptr && top->parent != top) {
            top = top->parent;
        }
        VxSkyRasterExt *ext = _vxSkyRasterExt(top);
        if (!ext->locked) {
            return false;
        }
        const uint64_t tbp0 = gs::tex0::TBP0.Get(ext->tex0);
        const uint64_t tbw = gs::tex0::TBW.Get(ext->tex0);
        const uint64_t psm = gs::tex0::PSM.Get(ext->tex0);
        s.regs.frame1 = gs::Frame(uint32_t(tbp0 / 32), uint32_t(tbw), uint32_t(psm));
        return true;
    }
    s.regs.frame1 = (s.frameCounter & 1) ? vxSkyDisplay.draw0.ctx1.frame.data
                                         : vxSkyDisplay.draw1.ctx1.frame.data;
    return true;
}

uint64_t xyz(int32_t x, int32_t y) { return gs::Xyz(uint32_t(x) << 4, uint32_t(y) << 4, 0); }

struct V3 {
    float x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
V3 cross(V3 a, V3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

void setPlane(VxSkyClipPlane &p, V3 n, float d)
{
    p.normal[0] = n.x, p.normal[1] = n.y, p.normal[2] = n.z;
    p.distance = d;
    p.flags[0] = n.x >= 0.0f, p.flags[1] = n.y >= 0.0f, p.flags[2] = n.z >= 0.0f;
}

void copyPlane(VxSkyClipPlane &p, const VxFrustumPlane &f)
{
    p.normal[0] = f.plane.normal.x, p.normal[1] = f.plane.normal.y, p.normal[2] = f.plane.normal.z;
    p.distance = f.plane.distance;
    p.flags[0] = f.closestX, p.flags[1] = f.closestY, p.flags[2] = f.closestZ;
}

// Frustum corners moved out to the GS guard band, and the side planes
// through them.
void guardBand(VxCamera *camera, VxRaster *raster)
{
    VxSkyCameraClip *clip = _vxSkyCameraClip(camera);
    const float w2 = float(raster->width / 2), h2 = float(raster->height / 2);
    const float kx = ((2047.9375f - w2) / w2 - 1.0f) * 0.5f;
    const float ky = ((2047.9375f - h2) / h2 - 1.0f) * 0.5f;
    V3 c[8];
    for (int i = 0; i < 8; i++) {
        c[i] = {camera->frustumCorners[i].x, camera->frustumCorners[i].y,
                camera->frustumCorners[i].z};
    }
    V3 o[8];
    for (int q = 0; q < 8; q += 4) {
        const V3 e1 = (c[q + 1] - c[q + 2]) * ky;
        const V3 e2 = (c[q + 3] - c[q + 2]) * kx;
        o[q + 0] = c[q + 0] + e1 + e2;
        o[q + 1] = c[q + 1] + e1 - e2;
        o[q + 2] = c[q + 2] - e1 - e2;
        o[q + 3] = c[q + 3] - e1 + e2;
    }
    for (int i = 0; i < 8; i++) {
        clip->corners[i][0] = o[i].x, clip->corners[i][1] = o[i].y, clip->corners[i][2] = o[i].z;
    }
    // The core keeps the far plane first and the near plane second.
    copyPlane(clip->farPlane, camera->frustumPlanes[0]);
    copyPlane(clip->nearPlane, camera->frustumPlanes[1]);
    const V3 normals[4] = {
        cross(o[1] - o[5], o[6] - o[5]),
        cross(o[4] - o[5], o[1] - o[5]),
        cross(o[3] - o[7], o[4] - o[7]),
        cross(o[6] - o[7], o[3] - o[7]),
    };
    for (int i = 0; i < 4; i++) {
        V3 n = normals[i];
        const float len = std::sqrt(dot(n, n));
        if (len > 0.0f) {
            n = n * (1.0f / len);
        }
        setPlane(clip->sides[i], n, dot(n, i < 2 ? o[1] : o[3]));
    }
}

} // namespace

VxBool _vxSkyCameraBeginUpdate(void *, void *cameraArg, VxInt32)
{
    auto *camera = static_cast<VxCamera *>(cameraArg);
    VxRaster *raster = camera->frameBuffer;
    VxSkyState &s = vxSkyState;
    _vxSkyDMAKickIfIdle();
    s.cameraUpdate = true;
    if (raster == nullptr || !frameShadow(raster)) {
        return 0;
    }
    if (s.revalidateTexture) {
        _vxSkyTexCacheResendCurrent();
    }
    s.revalidateTexture = false;
    // Tag and nine registers.
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHGIF, 10)) {
        return 0;
    }
    uint64_t xy;
    if (raster->cType == vxRASTERTYPECAMERATEXTURE) {
        xy = gs::XyOffset(uint32_t(16 * (2048 - (raster->width >> 1))),
                          uint32_t(16 * (2048 - (raster->height >> 1))));
    } else {
        xy = _vxSkyDMAOffsetWithField(
            gs::XyOffset(uint32_t(s.regs.offsetX * 16), uint32_t(s.regs.offsetY * 16)));
    }
    s.regs.xyoffset1 = xy;
    const uint32_t x0 = uint32_t(raster->nOffsetX), y0 = uint32_t(raster->nOffsetY);
    const uint64_t scissor =
        gs::Scissor(x0, x0 + uint32_t(raster->width) - 1, y0, y0 + uint32_t(raster->height) - 1);
    _vxSkyDMAPutGifAD(9);
    _vxSkyDMAPutAD(XYOFFSET_1, xy);
    _vxSkyDMAPutAD(XYOFFSET_2, xy);
    _vxSkyDMAPutAD(SCISSOR_1, scissor);
    _vxSkyDMAPutAD(SCISSOR_2, scissor);
    _vxSkyDMAPutAD(TEST_1, s.regs.test1);
    _vxSkyDMAPutAD(TEST_2, s.regs.test1);
    _vxSkyDMAPutAD(DTHE, raster->depth < 24 ? 1 : 0);
    _vxSkyDMAPutAD(FRAME_1, s.regs.frame1);
    _vxSkyDMAPutAD(FRAME_2, s.regs.frame1);
    _vxSkyIm2DCameraSetup(camera);
    guardBand(camera, raster);
    return 1;
}

VxBool _vxSkyCameraEndUpdate(void *, void *cameraArg, VxInt32)
{
    auto *camera = static_cast<VxCamera *>(cameraArg);
    VxRaster *raster = camera->frameBuffer;
    if (raster != nullptr && raster->cType == vxRASTERTYPECAMERATEXTURE) {
        if (_vxSkyDMAPacketOpen(vxSKYDMAPATHGIF, 2)) {
            _vxSkyDMAPutGifAD(1);
            _vxSkyDMAPutAD(TEXFLUSH, 0);
        }
        constexpr uint32_t autoMips = (vxRASTERFORMATMIPMAP | vxRASTERFORMATAUTOMIPMAP) >> 8;
        if ((raster->cFormat & autoMips) == autoMips) {
            _vxSkyCameraTextureMakeMips(raster);
        }
    }
    vxSkyState.cameraUpdate = false;
    return 1;
}

namespace {

// Where a mip level of a resident texture lies: its first block and its
// buffer width. MIPTBP1/2 hold the levels' blocks relative to the base.
struct MipPlace {
    uint32_t tbp;
    uint32_t tbw;
};
MipPlace mipPlace(const VxSkyRasterExt *ext, uint32_t level)
{
    const uint32_t base = uint32_t(gs::tex0::TBP0.Get(ext->tex0));
    if (level == 0) {
        return {base, uint32_t(gs::tex0::TBW.Get(ext->tex0))};
    }
    const uint64_t m = level <= 3 ? ext->miptbp1 : ext->miptbp2;
    const uint32_t k = (level - 1) % 3;
    return {(base + uint32_t(gs::miptbp::TBP[k].Get(m))) & 0x3FFF,
            uint32_t(gs::miptbp::TBW[k].Get(m))};
}

// The pixel position, inside its page, of the block a level starts at.
void blockInPage(uint32_t psm, uint32_t block, uint32_t &x, uint32_t &y)
{
    const auto bit = [block](int k) { return (block >> k) & 1; };
    switch (psm) {
    case gs::psm::CT32:
    case gs::psm::CT24:
        x = 8 * (bit(0) + 2 * bit(2) + 4 * bit(4));
        y = 8 * (bit(1) + 2 * bit(3));
        break;
    case gs::psm::CT16S:
        x = 16 * (bit(1) + 2 * bit(4));
        y = 8 * (bit(0) + 2 * bit(3) + 4 * bit(2));
        break;
    default: x = y = 0; break;
    }
}

// Sprite strips a level is read in: 64 texels each.
uint32_t mipStrips(uint32_t width) { return (width + 63) / 64; }

// The far corner of a strip (1/16 pixel) and its UV (1/16 texel) on one
// axis, where UV runs at two texels a pixel. UV holds 1023.9375 texels at
// most: a strip that would end beyond that ends a fraction of a pixel
// early, at the same rate, still covering its last pixel.
struct StripEnd {
    uint32_t position;
    uint32_t uv;
};
StripEnd stripEnd(uint32_t position, uint32_t uv)
{
    const uint32_t most = uint32_t(gs::uv::U.Low());
    if (uv > most) {
        const uint32_t cut = (uv - most + 1) / 2;
        position -= cut;
        uv -= 2 * cut;
    }
    return {position, uv};
}

} // namespace

void _vxSkyCameraTextureMakeMips(VxRaster *raster)
{
    VxSkyState &s = vxSkyState;
    const VxSkyRasterExt *ext = _vxSkyRasterExt(raster);
    const uint32_t levels = ext->mipLevelBits >> 2; // levels below the base
    // Only a texture locked in the texture cache has GS memory of its own
    // to draw the levels into.
    if (levels == 0 || !ext->locked) {
        return;
    }
    const uint32_t width = uint32_t(raster->width), height = uint32_t(raster->height);
    // Nine writes a level with one strip, four more for each further strip;
    // ten around the levels.
    uint32_t writes = 10;
    for (uint32_t i = 0; i < levels; i++) {
        writes += 9 + 4 * (mipStrips(width >> i) - 1);
    }
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHGIF, writes + 1)) {
        return;
    }
    _vxSkyDMAPut64(gs::GifTag(writes, true, gs::kGifPacked, 1, true,
                              uint32_t(gs::Prim(gs::kPrimSprite, gs::kPrimTme | gs::kPrimFst))),
                   gs::kGifAd);
    _vxSkyDMAPutAD(TEX1_1, gs::Tex1Filter(gs::kFilterLinear, gs::kFilterLinear));
    _vxSkyDMAPutAD(TEST_1, gs::Test(0, 0, 0, 0, 0, 0, 1, gs::kZtstAlways));
    _vxSkyDMAPutAD(ZBUF_1, gs::zbuf::ZMSK.Set(s.regs.zbuf1, 1));
    _vxSkyDMAPutAD(CLAMP_1, gs::Clamp(1, 1, 0, 0, 0, 0));
    _vxSkyDMAPutAD(XYOFFSET_1, 0);
    // Dithering would move the averages of a 16-bit texture off its colours,
    // further at each level.
    _vxSkyDMAPutAD(DTHE, 0);
    const uint32_t psm = uint32_t(gs::tex0::PSM.Get(ext->tex0));
    const uint32_t tw = uint32_t(gs::tex0::TW.Get(ext->tex0));
    const uint32_t th = uint32_t(gs::tex0::TH.Get(ext->tex0));
    for (uint32_t i = 0; i < levels; i++) {
        const uint32_t w = width >> i, h = height >> i;
        // Level i as the texture, sampled as it stands.
        const MipPlace from = mipPlace(ext, i);
        uint64_t tex0 = gs::tex0::TFX.Set(ext->tex0, gs::kTfxDecal);
        tex0 = gs::tex0::TBP0.Set(tex0, from.tbp);
        tex0 = gs::tex0::TBW.Set(tex0, from.tbw);
        tex0 = gs::tex0::TW.Set(tex0, tw - i);
        tex0 = gs::tex0::TH.Set(tex0, th - i);
        _vxSkyDMAPutAD(TEX0_1, tex0);
        // Level i + 1 as the frame, drawn at its place inside its first page.
        const MipPlace to = mipPlace(ext, i + 1);
        uint32_t x, y;
        blockInPage(psm, to.tbp & 31, x, y);
        _vxSkyDMAPutAD(FRAME_1, gs::Frame(to.tbp / 32, to.tbw, psm));
        _vxSkyDMAPutAD(SCISSOR_1, gs::Scissor(x, x + w / 2 - 1, y, y + h / 2 - 1));
        // Each pixel's UV falls between two texels on each axis, so the
        // bilinear filter averages the 2 x 2 texels it stands for.
        const uint32_t stripWidth = w < 64 ? w / 2 : 32;
        const StripEnd bottom = stripEnd(16 * (y + h / 2), 16 * (h + 1));
        for (uint32_t j = 0; j < mipStrips(w); j++) {
            const uint32_t left = x + 32 * j, u = 16 + 1024 * j;
            const StripEnd right = stripEnd(16 * (left + stripWidth), u + 16 * std::min(w, 64u));
            _vxSkyDMAPutAD(UV, gs::Uv(u, 16));
            _vxSkyDMAPutAD(XYZ2, gs::Xyz(16 * left, 16 * y, 0));
            _vxSkyDMAPutAD(UV, gs::Uv(right.uv, bottom.uv));
            _vxSkyDMAPutAD(XYZ2, gs::Xyz(right.position, bottom.position, 0));
        }
        // The level just drawn is the next pass's texture: the texture
        // cache is flushed and the frame moved off it.
        _vxSkyDMAPutAD(TEXFLUSH, 0);
        _vxSkyDMAPutAD(FRAME_1, gs::Frame(0, 1, 0));
    }
    _vxSkyDMAPutAD(DTHE, raster->depth < 24 ? 1 : 0);
    _vxSkyDMAPutAD(TEST_1, s.regs.test1);
    _vxSkyDMAPutAD(ZBUF_1, s.regs.zbuf1);
    _vxSkyDMAPutAD(CLAMP_1, s.regs.clamp1);
    // TEX0_1 and TEX1_1 no longer hold the bound texture's.
    s.revalidateTexture = true;
}

VxBool _vxSkyCameraClear(void *cameraArg, void *colourArg, VxInt32 flags)
{
    auto *camera = static_cast<VxCamera *>(cameraArg);
    const auto *colour = static_cast<const VxRGBA *>(colourArg);
    VxRaster *raster = camera->frameBuffer;
    VxSkyState &s = vxSkyState;
    _vxSkyDMAKickIfIdle();
    if (raster == nullptr || !frameShadow(raster)) {
        return 0;
    }
    const int32_t x0 = raster->nOffsetX, y0 = raster->nOffsetY;
    const int32_t x1 = x0 + raster->width, y1 = y0 + raster->height;
    const uint32_t strips = uint32_t((AlignUp(x1, 32) - AlignDown(x0, 32)) / 32);
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHGIF, 3 * strips + 11)) {
        return 0;
    }
    const bool clearColour = (flags & vxCAMERACLEARIMAGE) != 0;
    const bool clearZ = (flags & vxCAMERACLEARZ) != 0;
    _vxSkyDMAPutGifAD(3 * strips + 10);
    _vxSkyDMAPutAD(FRAME_1, gs::frame::FBMSK.Set(s.regs.frame1, clearColour ? 0 : 0xFFFFFFFF));
    _vxSkyDMAPutAD(ZBUF_1, gs::zbuf::ZMSK.Set(s.regs.zbuf1, clearZ ? 0 : 1));
    _vxSkyDMAPutAD(TEST_1, _vxSkyTestPassAll(s.regs.test1));
    _vxSkyDMAPutAD(XYOFFSET_1, 0);
    _vxSkyDMAPutAD(SCISSOR_1, 0x7FFF00007FFF0000ull); // no clipping
    _vxSkyDMAPutAD(PRIM, gs::Prim(gs::kPrimSprite));
    uint64_t rgba = 0;
    if (clearColour && colour != nullptr) {
        rgba = gs::Rgbaq(colour->red, colour->green, colour->blue,
                         uint32_t(float(colour->alpha) * 0.502f), 0.0f);
    }
    for (int32_t x = x0; x < x1; x = AlignDown(x, 32) + 32) {
        _vxSkyDMAPutAD(XYZ2, xyz(x, y0));
        _vxSkyDMAPutAD(RGBAQ, rgba);
        _vxSkyDMAPutAD(XYZ2, xyz(std::min(x1, AlignDown(x, 32) + 32), y1));
    }
    const uint64_t xy = _vxSkyDMAOffsetWithField(s.regs.xyoffset1);
    _vxSkyDMAPutAD(FRAME_1, s.regs.frame1);
    _vxSkyDMAPutAD(ZBUF_1, s.regs.zbuf1);
    _vxSkyDMAPutAD(XYOFFSET_1, xy);
    _vxSkyDMAPutAD(XYOFFSET_2, xy);
    return 1;
}

VxBool _vxSkyRasterShowRaster(void *, void *, VxInt32)
{
    VxSkyState &s = vxSkyState;
    const uint32_t f = s.frameCounter;
    s.frameCounter = f + 1;
    _vxSkyDMAQueueFlip(&vxSkyDisplay, f & 0xFF);
    _vxSkySwapFrameBufferRasters();
    if (s.video.drawMode.flags & 0x100) {
        s.revalidateTexture = true;
    }
    return 1;
}

void _vxSkySwapFrameBufferRasters()
{
    const bool odd = (vxSkyState.frameCounter & 1) != 0;
    const struct {
        VxRaster *raster;
        FrameBufferRecord *record;
    } moves[2] = {
        {vxSkyState.frontRaster, &fbRecords[odd ? 2 : 3]},
        {vxSkyState.backRaster, &fbRecords[odd ? 0 : 1]},
    };
    for (const auto &mv : moves) {
        if (mv.raster == nullptr) {
            continue;
        }
        VxSkyRasterExt *ext = _vxSkyRasterExt(mv.raster);
        if (ext->cacheEntry != nullptr) {
            static_cast<FrameBufferRecord *>(ext->cacheEntry)->raster = nullptr;
        }
        const uint64_t block = mv.record->wordAddress / 64;
        ext->tex0 = gs::tex0::TBP0.Set(ext->tex0, block);
        ext->tex0 = gs::tex0::CBP.Set(ext->tex0, block + ext->clutOffset);
        mv.record->raster = mv.raster;
        ext->cacheEntry = mv.record;
    }
}

namespace {

VxRaster *frameBufferRaster(const VxVideoMode &mode, uint64_t frameOrDispfb, bool fromFrame)
{
    VxRaster *r = VxRasterCreate(mode.width, mode.height, mode.depth,
                                 vxRASTERTYPECAMERATEXTURE | vxRASTERDONTALLOCATE | mode.format);
    if (r == nullptr) {
        return nullptr;
    }
    // Sampled as a texture, whose sides are powers of two: the raster
    // covers the buffer rounded up.
    const uint64_t tw = uint64_t(_vxSkyLog2(uint32_t(mode.width - 1)) + 1);
    const uint64_t th = uint64_t(_vxSkyLog2(uint32_t(mode.height - 1)) + 1);
    r->width = r->originalWidth = VxInt32(1) << tw;
    r->height = r->originalHeight = VxInt32(1) << th;
    VxSkyRasterExt *ext = _vxSkyRasterExt(r);
    const uint64_t fbw =
        fromFrame ? gs::frame::FBW.Get(frameOrDispfb) : gs::dispfb::FBW.Get(frameOrDispfb);
    const uint64_t psm =
        fromFrame ? gs::frame::PSM.Get(frameOrDispfb) : gs::dispfb::PSM.Get(frameOrDispfb);
    using namespace gs::tex0;
    ext->tex0 = TH.Set(TW.Set(PSM.Set(TBW.Set(ext->tex0, fbw), psm), tw), th);
    ext->locked = 1;
    ext->mipLevelBits = 0;
    ext->cacheEntry = nullptr;
    return r;
}

// The raster over the buffer the next frame draws into: display-mode sizes,
// buffer width and pixel format from the FRAME_1 shadow.
VxRaster *_vxSkyCreateBackRaster()
{
    return frameBufferRaster(vxSkyState.video.displayMode, vxSkyState.regs.frame1, true);
}

// The raster over the buffer last queued for display: draw-mode sizes, buffer
// width from buffer 0's DISPFB2.
VxRaster *_vxSkyCreateFrontRaster()
{
    return frameBufferRaster(vxSkyState.video.drawMode, vxSkyDisplay.dispEven[0].dispfb, false);
}

} // namespace

VxBool _vxSkyCreateFrameBufferRasters()
{
    VxSkyState &s = vxSkyState;
    if (!s.started) {
        return 0;
    }
    auto frameWords = [](uint64_t frame) { return uint32_t(gs::frame::FBP.Get(frame)) * 2048; };
    auto dispWords = [](uint64_t dispfb) { return uint32_t(gs::dispfb::FBP.Get(dispfb)) * 2048; };
    fbRecords[0] = {nullptr, frameWords(vxSkyDisplay.draw0.ctx1.frame.data)};
    fbRecords[1] = {nullptr, frameWords(vxSkyDisplay.draw1.ctx1.frame.data)};
    fbRecords[2] = {nullptr, dispWords(vxSkyDisplay.dispEven[0].dispfb)};
    fbRecords[3] = {nullptr, dispWords(vxSkyDisplay.dispEven[1].dispfb)};
    s.backRaster = _vxSkyCreateBackRaster();
    s.frontRaster = _vxSkyCreateFrontRaster();
    if (s.backRaster == nullptr || s.frontRaster == nullptr) {
        _vxSkyDestroyFrameBufferRasters();
        return 0;
    }
    _vxSkySwapFrameBufferRasters();
    return 1;
}

void _vxSkyDestroyFrameBufferRasters()
{
    VxSkyState &s = vxSkyState;
    for (VxRaster **r : {&s.frontRaster, &s.backRaster}) {
        if (*r != nullptr) {
            VxRasterDestroy(*r);
            *r = nullptr;
        }
    }
    for (FrameBufferRecord &rec : fbRecords) {
        rec.raster = nullptr;
    }
}

VxRaster *VxSkyGetFrontBufferRaster() { return vxSkyState.frontRaster; }
VxRaster *VxSkyGetBackBufferRaster() { return vxSkyState.backRaster; }
