// The lightmap pipes' callbacks and VU1 programs.
#include "vppdslightmap.h"

#include <cstring>

#include "ps2/gs_regs.h"
#include "ps2allim3d.h"
#include "ps2allinst.h"
#include "skydma.h"
#include "skystate.h"
#include "skytexcache.h"
#include "plugin/lightmap/vplightmap.h"
#include "vpclump.h"
#include "vpmesh.h"
#include "vppdsbridge.h"
#include "vpworld.h"
#include "vxtexture.h"

namespace {

namespace reg = ps2::gs::reg;

constexpr VxUInt32 kAlphaBlend = ps2::gs::prim::ATTR.Put(ps2::gs::kPrimAbe);
constexpr VxUInt32 kLightmapSwitchFog = 0x01, kLightmapSwitchList = 0x04,
                   kLightmapSwitchLines = 0x10, kLightmapSwitchCulling = 0x20;
// ALPHA_1: Cs when the material is opaque, (Cs - Cd) x As + Cd below.
constexpr uint64_t kAlphaOpaque = ps2::gs::Alpha(2, 2, 2, 0, 0x80);
constexpr uint64_t kAlphaBlended = ps2::gs::Alpha(0, 1, 0, 1, 0x80);
// (0 - Cs) x Ad + Cd: the second pass darkens the frame by its colour times the alpha already in
// the frame. With Ad 0x80 (1.0), Cs 64 and Cd 200 the pixel becomes 136.
constexpr uint64_t kAlpha2 = ps2::gs::Alpha(2, 0, 1, 1, 0x80);
// Alpha GREATER 0, z GEQUAL; alpha NEVER keeping the frame, z GEQUAL.
constexpr uint64_t kTest1 =
    ps2::gs::Test(1, ps2::gs::kAtstGreater, 0, ps2::gs::kAfailKeep, 0, 0, 1, ps2::gs::kZtstGequal);
// Every fragment fails this alpha test, and FB_ONLY then writes the frame but not Z. GEQUAL lets
// the second pass through at the depth the first one wrote.
constexpr uint64_t kTest2 =
    ps2::gs::Test(1, ps2::gs::kAtstNever, 0, ps2::gs::kAfailFbOnly, 0, 0, 1, ps2::gs::kZtstGequal);
// 0x5000D reads as ATE 1, GREATER 6 << 1, ZTE 1 << 16 and GEQUAL 2 << 17.
static_assert(kAlphaOpaque == 0x000000800000002Aull && kAlphaBlended == 0x0000008000000044ull &&
              kAlpha2 == 0x0000008000000052ull && kTest1 == 0x5000D && kTest2 == 0x51001);

} // namespace

// A record without a mesh header counts as flags 0 and so as a list. The bridge builds its tags
// from the list bit, so that bit and gsPrimitive (3 triangles, 4 strip) have to be set together.
void _vpPdsLightmapPrimitiveSwitch(VxPs2AllPipeData *record)
{
    const VxUInt32 flags = record->meshHeader != nullptr ? record->meshHeader->flags : 0;
    const bool list = (flags & (vpMESHHEADERTRISTRIP | vpMESHHEADERPRIM6 | vpMESHHEADERPOLYLINE |
                                vpMESHHEADERLINELIST)) == 0;
    VxUInt8 bits = record->switchBits & ~VxUInt8(kLightmapSwitchList | kLightmapSwitchLines);
    if (list) {
        bits |= kLightmapSwitchList;
    }
    record->switchBits = bits;
    record->gsPrimitive = list ? 3 : 4;
}

VxBool VpPdsLightmapAtomicSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot)
{
    if (!VxPs2AllAtomicSetup(record, transformSlot)) {
        return 0;
    }
    // Runs after the general set-up, so that its list bit and primitive are the ones left in the
    // record.
    _vpPdsLightmapPrimitiveSwitch(record);
    return 1;
}

VxBool VpPdsLightmapSectorSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot)
{
    if (!VxPs2AllSectorSetup(record, transformSlot)) {
        return 0;
    }
    _vpPdsLightmapPrimitiveSwitch(record);
    return 1;
}

// The bridge sends its own ALPHA_1 and TEST_1, and a batch ends with FOGCOL 0, so all three are
// sent again from the driver's image. The four quadwords are the tag and its three pairs.
VxBool VpPdsLightmapFinalize(VxPs2AllPipeData *)
{
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHGIF, 4)) {
        return 0;
    }
    const VxSkyRenderRegisters &r = vxSkyState.regs;
    _vxSkyDMAPut64(ps2::gs::GifTag(3, true, ps2::gs::kGifPacked, 1), ps2::gs::kGifAd);
    _vxSkyDMAPut64(r.alpha1, reg::ALPHA_1);
    _vxSkyDMAPut64(r.test1, reg::TEST_1);
    _vxSkyDMAPut64(r.fogcol, reg::FOGCOL);
    return 1;
}

VxBool VpPdsLightmapPostMesh(VxPs2AllPipeData *) { return 1; }

void VpPdsLightmapBridge(VxPs2AllPipeData *record)
{
    VxSkyRenderRegisters &r = vxSkyState.regs;
    const VxUInt32 prim = (record->switchBits & kLightmapSwitchList) != 0 ? 3 : 4;
    const VxUInt32 fog = record->switchBits & kLightmapSwitchFog;

    // The base (context 1) and the lightmap (context 2).
    const VxUInt32 style = VpLightmapGetWorldStyle();
    // The first pass's tag has TME set whatever the material, so a material without a texture, or
    // a style with bit 0 clear, takes the fallback.
    VxTexture *base = (style & 1) != 0 ? record->texture : nullptr;
    if (base == nullptr) {
        base = VpLightmapFallbackTexture();
    }
    _vxPs2AllBridge.extraWord = (style & 2) != 0 ? 1 : 0;
    // Sectors and atomics both begin with a type word, which decides the cast.
    const auto *object = static_cast<const VxInt32 *>(record->object);
    VxTexture *lightmap =
        *object == vpSECTORATOMIC
            ? VpLightmapSectorGetLightmap(static_cast<const VpWorldSector *>(record->object))
            : VpLightmapAtomicGetLightmap(static_cast<const VpAtomic *>(record->object));
    // The last argument keeps the base's TEX1 out of the driver's image; it goes straight to
    // TEX1_1 below.
    const VpPdsTwoTextures t = _vpPdsTwoTextureStep(base, lightmap, true);
    r.primAttributes |= kAlphaBlend;

    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, 20)) {
        return;
    }
    // The 18 are the 8 quadwords unpacked to 968-975, the one holding the DIRECT code and its 9 of
    // data. The order of the 8 must match the tag and A+D addresses the program uses.
    _vxSkyDMAPut(ps2::dma::TagHead(ps2::dma::kCnt, 18), 0, ps2::vif::Stcycl(4, 4),
                 ps2::vif::Unpack(ps2::vif::kV4_32, 8, 0x3C8));
    // 0x50 is TME and ABE, and the fog switch moves to FGE at bit 5, so a fogged list gives 0x73.
    // The second tag's 0x258 adds IIP and the context 2 bit.
    _vpPdsPutPassTag(prim | 0x50 | fog << 5);
    _vpPdsPutPassTag(prim | 0x258 | fog << 5);
    _vpPdsPutAdTag(2);
    _vxSkyDMAPut64(r.fogcol, reg::FOGCOL);
    _vxSkyDMAPut64(t.tex0Base, reg::TEX0_1);
    _vpPdsPutAdTag(2);
    // Fog pulls the second pass's colour towards FOGCOL. With black, a fully fogged pixel
    // subtracts nothing and the fog colour laid down by the first pass stays.
    _vxSkyDMAPut64(0, reg::FOGCOL);
    _vxSkyDMAPut64(t.tex0Effect, reg::TEX0_2);
    _vxSkyDMAPut(0, 0, 0, ps2::vif::Code(ps2::vif::kDirect, 0, 9));
    _vpPdsPutAdTag(8);
    _vxSkyDMAPut64(record->colour.alpha < 255 ? kAlphaBlended : kAlphaOpaque, reg::ALPHA_1);
    _vxSkyDMAPut64(r.clamp1, reg::CLAMP_1);
    _vxSkyDMAPut64(kTest1, reg::TEST_1);
    _vxSkyDMAPut64(t.tex1Base, reg::TEX1_1);
    _vxSkyDMAPut64(kAlpha2, reg::ALPHA_2);
    _vxSkyDMAPut64(t.clampEffect, reg::CLAMP_2);
    _vxSkyDMAPut64(kTest2, reg::TEST_2);
    _vxSkyDMAPut64(t.tex1Effect, reg::TEX1_2);

    // The per-mesh constants, the program (0, 1 with culling) and the chain.
    _vxPs2AllMatIm3DBridgeProgram(record,
                                  (record->switchBits & kLightmapSwitchCulling) != 0 ? 1 : 0);
}

// ---------------------------------------------------------------------------
// VU1: the batch drawn by the world routine twice, first with the first
// texture-coordinate set and the tag at 968 after the A+D block at 970,
// then with the second set and the tag at 969 after the block at 973.

namespace {

// The output area ends at 968, where the two pass tags begin; packets reaching past it would
// overwrite them.
constexpr VxPs2AllVu1Layout kLightmapLayout{
    4, 0, 1, 2, 3, vxPS2ALLVU1OUTPUT, vpPDSLIGHTMAPVU1OUTPUTEND};

template <uint32_t Bits>
void lightmapProgram(ps2::vu::Vu &vu)
{
    const uint32_t top = vu.Xtop(), count = vu.Xitop();
    // The tag is loaded afresh for each batch because the batch before left the second pass's tag
    // here. The A+D block is kicked ahead of the draw so that the GS has the registers before the
    // vertices arrive.
    std::memcpy(vu.W(vxPS2ALLVU1GIFTAG), vu.W(vpPDSLIGHTMAPVU1TAG1), 16);
    vu.XgKick(vpPDSLIGHTMAPVU1AD1);
    _vxPs2AllVu1Draw(vu, kLightmapLayout, Bits);
    for (uint32_t i = 0; i < count; i++) {
        uint32_t *uv = vu.W(top + i * kLightmapLayout.stride + uint32_t(kLightmapLayout.uv));
        // Overwrites the first set in place, which the first draw no longer needs.
        uv[0] = uv[2];
        uv[1] = uv[3];
    }
    std::memcpy(vu.W(vxPS2ALLVU1GIFTAG), vu.W(vpPDSLIGHTMAPVU1TAG2), 16);
    vu.XgKick(vpPDSLIGHTMAPVU1AD2);
    _vxPs2AllVu1Draw(vu, kLightmapLayout, Bits);
}

// Indexed by the program number the bridge passes, 0 or 1 with culling. Each id must equal the one
// registered below for the same program.
constexpr VxPs2AllVu1Upload kLightmapUploads[vpPDSLIGHTMAPNUMPROGRAMS] = {
    _vxPs2AllVu1MakeUpload(vpPDSLIGHTMAPVU1IDBASE | 0),
    _vxPs2AllVu1MakeUpload(vpPDSLIGHTMAPVU1IDBASE | vxPS2ALLVU1CULL),
};

const ps2::vu::MicroprogramRegistration kLightmapRegistrations[vpPDSLIGHTMAPNUMPROGRAMS] = {
    {vpPDSLIGHTMAPVU1IDBASE | 0, &lightmapProgram<0>, "lightmap"},
    {vpPDSLIGHTMAPVU1IDBASE | vxPS2ALLVU1CULL, &lightmapProgram<vxPS2ALLVU1CULL>, "lightmap cull"},
};

} // namespace

const void *const vpPdsLightmapVuCode[vpPDSLIGHTMAPNUMPROGRAMS] = {&kLightmapUploads[0],
                                                                   &kLightmapUploads[1]};
