/*
 * Holds the driver's render state as shadow copies of GS registers in vxSkyState.regs. Setters
 * change the shadow and, for settings with a register of their own, send it in a small GIF packet;
 * PRIM attributes are just recorded. Getters decode the shadow and never read the hardware, so
 * shadow and sent value have to change together. The file also builds the fog tables as VIF chains
 * and keeps the mipmap K and L values and the object clip flags.
 */
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "ps2/gs_regs.h"
#include "skydevice.h"
#include "skydma.h"
#include "skytexcache.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace {

using namespace ps2::gs::reg;

namespace gs = ps2::gs;
// PRIM attribute bits as they sit in the register.
constexpr uint64_t kTme = gs::prim::ATTR.Put(gs::kPrimTme), kFge = gs::prim::ATTR.Put(gs::kPrimFge),
                   kAbe = gs::prim::ATTR.Put(gs::kPrimAbe), kIip = gs::prim::ATTR.Put(gs::kPrimIip),
                   kFst = gs::prim::ATTR.Put(gs::kPrimFst);
constexpr uint64_t kZmsk = gs::zbuf::ZMSK.Mask();
// The depth test in TEST: on with GEQUAL, or on and always passing.
constexpr uint64_t kZTestBits = gs::test::ZTE.Mask() | gs::test::ZTST.Mask();
constexpr uint64_t kZTestGequal = gs::Test(0, 0, 0, 0, 0, 0, 1, SCE_GS_ZGEQUAL);
constexpr uint64_t kZTestAlways = gs::Test(0, 0, 0, 0, 0, 0, 1, SCE_GS_ZALWAYS);
constexpr uint64_t kDimxStandard = 0x6071243571603524ull;
constexpr uint64_t kDimxAlternative = 0x1212303012123030ull;

// ALPHA_1 by destination (row) and source (column) blend index; -1 where
// the GS has no such equation.
constexpr int64_t kBlendTable[6][6] = {
    {0x8A, 0x0A, 0x88, 0x02, 0x98, 0x12}, {0x4A, 0x68, 0x48, -1, 0x58, -1},
    {0x89, 0x09, -1, 0x01, -1, -1},       {0x46, -1, 0x44, -1, -1, -1},
    {0x99, 0x19, -1, -1, -1, 0x11},       {0x56, -1, -1, -1, 0x54, -1},
};
// The position in this list is the blend index used in kBlendTable and stored in srcBlend and
// dstBlend; value 5, for example, has index 2. Values missing here are refused.
constexpr int32_t kBlendValues[6] = {1, 2, 5, 6, 7, 8};

// The four fog packets: VIF1 chains unpacking 96 table entries to VU1.
alignas(16) uint32_t VxSkyFogTable[4][56];

VxSkyRenderRegisters &R() { return vxSkyState.regs; }

// One register in its own small GIF packet.
void sendRegisters(std::initializer_list<std::pair<uint32_t, uint64_t>> regs)
{
    // The extra quadword is for the GIF tag. If no packet can be opened, the registers are not
    // sent, although the shadow has already changed.
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHGIF, uint32_t(regs.size() + 1))) {
        return;
    }
    _vxSkyDMAPutGifAD(uint32_t(regs.size()));
    for (const auto &r : regs) {
        _vxSkyDMAPutAD(r.first, r.second);
    }
}

int32_t blendIndex(int32_t value)
{
    for (int32_t i = 0; i < 6; i++) {
        if (kBlendValues[i] == value) {
            return i;
        }
    }
    return -1;
}

int64_t blendEntry(uint32_t src, uint32_t dst)
{
    int64_t v = kBlendTable[dst][src];
    // Entry 0x68 multiplies the source by FIX and adds the destination. FIX 0x80 stands for 1.0,
    // so the sum is plain source plus destination.
    if (v >= 0 && src == 1 && dst == 1) {
        v |= int64_t(gs::alpha::FIX.Put(0x80));
    }
    return v;
}

void updateAlphaTest()
{
    VxSkyRenderRegisters &r = R();
    // Blending is needed if either the vertices or the texture carry alpha, so both flags are kept
    // apart and combined here.
    r.primAttributes = (r.primAttributes & ~kAbe) | ((r.vertexAlpha || r.textureAlpha) ? kAbe : 0);
    // Bit 0 of TEST turns the alpha test on; it follows the texture alone, and the register is
    // sent just when the bit changes.
    const uint64_t test = (r.test1 & ~uint64_t(1)) | (r.textureAlpha ? 1 : 0);
    if (test != r.test1) {
        r.test1 = test;
        sendRegisters({{TEST_1, test}});
    }
}

// TEX1's MMAG and MMIN for a texture filter mode (1-6); all ones for
// another value.
uint64_t filterBits(int32_t value)
{
    switch (value) {
    case 1: return gs::Tex1Filter(gs::kFilterNearest, gs::kFilterNearest);
    case 2: return gs::Tex1Filter(gs::kFilterLinear, gs::kFilterLinear);
    case 3: return gs::Tex1Filter(gs::kFilterNearest, gs::kFilterNearestMipNearest);
    case 4: return gs::Tex1Filter(gs::kFilterLinear, gs::kFilterLinearMipNearest);
    case 5: return gs::Tex1Filter(gs::kFilterNearest, gs::kFilterNearestMipLinear);
    case 6: return gs::Tex1Filter(gs::kFilterLinear, gs::kFilterLinearMipLinear);
    default: return ~uint64_t(0);
    }
}

} // namespace

VxBool _vxSkySetRenderState(VxInt32 state, void *valueArg)
{
    VxSkyRenderRegisters &r = R();
    const auto value = int32_t(reinterpret_cast<intptr_t>(valueArg));
    switch (state) {
    case vxRENDERSTATETEXTURERASTER: {
        auto *raster = static_cast<VxRaster *>(valueArg);
        r.textureRaster = raster;
        if (raster != nullptr) {
            _vxSkyTexCachePreloadRaster(raster);
            _vxSkyTexCacheSetRaster(raster, 0);
            r.primAttributes |= kTme;
            // Format code 6 is the 24-bit one, which has no alpha; other textures count as having
            // it.
            r.textureAlpha = ((VxRasterGetFormat(raster) >> 8) & 0xF) != 6 ? 1 : 0;
        } else {
            r.primAttributes &= ~kTme;
            r.textureAlpha = 0;
        }
        updateAlphaTest();
        return 1;
    }
    case vxRENDERSTATETEXTUREADDRESS:
        if (value != 1 && value != 3) {
            return 0;
        }
        // Address mode 1 repeats, which is 0 on both axes, and mode 3 clamps, which is 1 on both.
        r.clamp1 = value == 1 ? 0 : gs::Clamp(1, 1, 0, 0, 0, 0);
        sendRegisters({{CLAMP_1, r.clamp1}});
        return 1;
    case vxRENDERSTATETEXTUREADDRESSU:
    case vxRENDERSTATETEXTUREADDRESSV: {
        if (value != 1 && value != 3) {
            return 0;
        }
        const gs::Field wrap =
            state == vxRENDERSTATETEXTUREADDRESSU ? gs::clamp::WMS : gs::clamp::WMT;
        // Replaces one axis and keeps the other, unlike the combined state above.
        r.clamp1 = wrap.Set(r.clamp1, value == 3 ? 1 : 0);
        sendRegisters({{CLAMP_1, r.clamp1}});
        return 1;
    }
    case vxRENDERSTATETEXTUREPERSPECTIVE:
        // Perspective correction cannot be turned off; a cleared FST bit selects STQ coordinates.
        if (value == 0) {
            return 0;
        }
        r.primAttributes &= ~kFst;
        return 1;
    case vxRENDERSTATEZTESTENABLE:
        // Turning the test off selects one that always passes, so the enable bit in TEST stays set
        // in both cases.
        r.test1 = (r.test1 & ~kZTestBits) | (value != 0 ? kZTestGequal : kZTestAlways);
        sendRegisters({{TEST_1, r.test1}});
        return 1;
    case vxRENDERSTATESHADEMODE:
        if (value != 1 && value != 2) {
            return 0;
        }
        r.primAttributes = (r.primAttributes & ~kIip) | (value == 2 ? kIip : 0);
        return 1;
    case vxRENDERSTATEZWRITEENABLE:
        if (value != 0) {
            r.zbuf1 &= ~kZmsk;
            // 0x10000 is the depth test's enable bit. If it is clear, an always-passing test is
            // put in along with the writes; a test that is already on is kept.
            if ((r.test1 & 0x10000) == 0) {
                r.test1 = (r.test1 & ~kZTestBits) | kZTestAlways;
            }
        } else {
            r.zbuf1 |= kZmsk;
        }
        sendRegisters({{ZBUF_1, r.zbuf1}, {TEST_1, r.test1}});
        return 1;
    case vxRENDERSTATETEXTUREFILTER: {
        const uint64_t bits = filterBits(value);
        if (bits == ~uint64_t(0)) {
            return 0;
        }
        r.tex11 = (r.tex11 & ~gs::kTex1FilterMask) | bits;
        sendRegisters({{TEX1_1, r.tex11}});
        return 1;
    }
    case vxRENDERSTATESRCBLEND:
    case vxRENDERSTATEDESTBLEND: {
        const int32_t index = blendIndex(value);
        if (index < 0) {
            return 0;
        }
        (state == vxRENDERSTATESRCBLEND ? r.srcBlend : r.dstBlend) = uint32_t(index);
        const int64_t entry = blendEntry(r.srcBlend, r.dstBlend);
        // A pair without an equation leaves -1 in the shadow, sends nothing and returns 0, but the
        // new index is kept so that the other factor can complete the pair. Going from 5 and 6 to
        // 2 and 2, the source call fails and the destination call then sends the sum.
        r.alpha1 = uint64_t(entry);
        if (entry < 0) {
            return 0;
        }
        sendRegisters({{ALPHA_1, r.alpha1}});
        return 1;
    }
    case vxRENDERSTATEVERTEXALPHAENABLE:
        r.vertexAlpha = value != 0 ? 1 : 0;
        // Vertex alpha affects blending but not the alpha test, so no register has to be sent.
        r.primAttributes =
            (r.primAttributes & ~kAbe) | ((r.vertexAlpha || r.textureAlpha) ? kAbe : 0);
        return 1;
    case vxRENDERSTATEFOGENABLE:
        if (value != 0) {
            r.primAttributes |= kFge;
            r.flags |= 1;
        } else {
            r.primAttributes &= ~kFge;
            r.flags &= uint8_t(~1u);
        }
        return 1;
    case vxRENDERSTATEFOGCOLOUR: {
        const auto v = uint32_t(value);
        // Takes red from bits 16 to 23, green from 8 to 15 and blue from the low byte. The top
        // byte is dropped, and the getter returns it as 0xFF.
        r.fogcol = gs::FogCol((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
        sendRegisters({{FOGCOL, r.fogcol}});
        return 1;
    }
    case vxRENDERSTATEFOGTYPE:
        // Type 1 is the one that can be selected here, though the getter recognises three tables.
        if (value != 1) {
            return 0;
        }
        r.fogTable = VxSkyFogTable[0];
        return 1;
    case vxRENDERSTATECULLMODE:
        r.cullMode = uint32_t(value);
        // Mode 1 clears both settings, mode 2 sets the flag bit alone, and mode 3 sets the flag
        // bit and the word. Other values are stored and act like mode 2.
        r.cullWord = value == 3 ? 0x20 : 0;
        r.flags = uint8_t(value == 1 ? (r.flags & ~0x20u) : (r.flags | 0x20u));
        return 1;
    default: return 0;
    }
}

VxBool _vxSkyGetRenderState(VxInt32 state, void *out)
{
    const VxSkyRenderRegisters &r = R();
    auto *v = static_cast<int32_t *>(out);
    switch (state) {
    case vxRENDERSTATETEXTURERASTER: *static_cast<VxRaster **>(out) = r.textureRaster; return 1;
    case vxRENDERSTATETEXTUREADDRESS: {
        // Reports 0 if the two axes differ, as no single mode describes them.
        const uint64_t u = gs::clamp::WMS.Get(r.clamp1), w = gs::clamp::WMT.Get(r.clamp1);
        *v = (u == 0 && w == 0) ? 1 : (u == 1 && w == 1) ? 3 : 0;
        return 1;
    }
    case vxRENDERSTATETEXTUREADDRESSU: *v = (r.clamp1 & 1) ? 3 : 1; return 1;
    case vxRENDERSTATETEXTUREADDRESSV: *v = (r.clamp1 & 4) ? 3 : 1; return 1;
    case vxRENDERSTATETEXTUREPERSPECTIVE: *v = (r.primAttributes & kFst) ? 0 : 1; return 1;
    case vxRENDERSTATEZTESTENABLE: *v = (r.test1 & kZTestBits) == kZTestGequal ? 1 : 0; return 1;
    case vxRENDERSTATESHADEMODE: *v = (r.primAttributes & kIip) ? 2 : 1; return 1;
    case vxRENDERSTATEZWRITEENABLE: *v = (r.zbuf1 & kZmsk) ? 0 : 1; return 1;
    case vxRENDERSTATETEXTUREFILTER:
        // Finds the mode by encoding the six candidates and comparing them with the shadow, so it
        // cannot drift from the setter. Without a match the output is left untouched.
        for (int32_t f = 1; f <= 6; f++) {
            if (filterBits(f) == (r.tex11 & gs::kTex1FilterMask)) {
                *v = f;
                return 1;
            }
        }
        return 0;
    case vxRENDERSTATESRCBLEND:
    case vxRENDERSTATEDESTBLEND: {
        // ALPHA may have been set directly through VxSkySetRenderState, or the pair may have no
        // equation. In both cases the stored indices do not describe the register, and the query
        // fails.
        if (int64_t(r.alpha1) == -1 || int64_t(r.alpha1) != blendEntry(r.srcBlend, r.dstBlend)) {
            return 0;
        }
        *v = kBlendValues[state == vxRENDERSTATESRCBLEND ? r.srcBlend : r.dstBlend];
        return 1;
    }
    case vxRENDERSTATEVERTEXALPHAENABLE: *v = int32_t(r.vertexAlpha); return 1;
    case vxRENDERSTATEFOGENABLE: *v = (r.primAttributes & kFge) ? 1 : 0; return 1;
    case vxRENDERSTATEFOGCOLOUR:
        *v = int32_t(0xFF000000u | uint32_t(gs::fogcol::FCR.Get(r.fogcol)) << 16 |
                     uint32_t(gs::fogcol::FCG.Get(r.fogcol)) << 8 |
                     uint32_t(gs::fogcol::FCB.Get(r.fogcol)));
        return 1;
    case vxRENDERSTATEFOGTYPE:
        *v = r.fogTable == VxSkyFogTable[0]   ? 1
             : r.fogTable == VxSkyFogTable[1] ? 2
             : r.fogTable == VxSkyFogTable[2] ? 3
                                              : 0;
        return 1;
    case vxRENDERSTATECULLMODE: *v = int32_t(r.cullMode); return 1;
    default: return 0;
    }
}

// For codes 4 and 5 value is the address of a 4-byte setting, and null is refused; for the others
// it is the setting itself.
VxBool VxSkySetRenderState(int32_t code, uintptr_t value)
{
    VxSkyRenderRegisters &r = R();
    switch (code) {
    case 1: {
        if (!vxSkyState.started) {
            return 0;
        }
        uint64_t dimx;
        if (value == 0) {
            dimx = 0, r.dither = 0;
        } else if (value == 0x55555555u) {
            dimx = kDimxAlternative, r.dither = 0x55555555u;
        } else {
            // Any other nonzero value selects the standard matrix and reads back as 1.
            dimx = kDimxStandard, r.dither = 1;
        }
        sendRegisters({{DIMX, dimx}});
        return 1;
    }
    case 2:
        // A, B, C and D from the low byte, FIX from the high one.
        r.alpha1 = (value & 0xFF) | gs::alpha::FIX.Put((value >> 24) & 0xFF);
        sendRegisters({{ALPHA_1, r.alpha1}});
        return 1;
    case 3:
        // The low 16 bits hold the alpha and destination alpha tests; the depth test above them is
        // kept. A later texture change may rewrite bit 0 through updateAlphaTest.
        r.test1 = (r.test1 & ~uint64_t(0xFFFF)) | (value & 0xFFFF);
        sendRegisters({{TEST_1, r.test1}});
        return 1;
    case 4:
        if (value == 0) {
            return 0;
        }
        // An explicit fog end clears the flag; while the flag is set, the getter reports 0 instead
        // of the stored value.
        r.fogEndFlag = 0;
        std::memcpy(&r.fogEnd, reinterpret_cast<const void *>(value), 4);
        return 1;
    case 5: {
        if (value == 0) {
            return 0;
        }
        uint32_t levels;
        std::memcpy(&levels, reinterpret_cast<const void *>(value), 4);
        if (levels < 1 || levels > 7) {
            return 0;
        }
        // Seven levels are the base and the six that the two MIPTBP registers describe. Textures
        // created afterwards use the new limit.
        r.maxMipLevels = levels;
        return 1;
    }
    default: return 0;
    }
}

VxBool VxSkyGetRenderState(int32_t code, void *out)
{
    const VxSkyRenderRegisters &r = R();
    auto *v = static_cast<uint32_t *>(out);
    switch (code) {
    // A 32-bit display reports no dithering, whatever is stored.
    case 1:
        *v = (vxSkyState.started && vxSkyState.video.displayMode.depth != 32) ? r.dither : 0;
        return 1;
    // Packs FIX into the top byte, the reverse of the setter: 0x80000068 stands for equation 0x68
    // with FIX 0x80.
    case 2: *v = uint32_t(gs::alpha::FIX.Get(r.alpha1) << 24 | (r.alpha1 & 0xFF)); return 1;
    case 3: *v = uint32_t(r.test1); return 1;
    case 4:
        if (r.fogEndFlag) {
            *v = 0;
        } else {
            std::memcpy(out, &r.fogEnd, 4);
        }
        return 1;
    case 5: *v = r.maxMipLevels; return 1;
    default: return 0;
    }
}

void _vxSkySendInitialRegisters()
{
    VxSkyRenderRegisters &r = R();
    // Indices 2 and 3 are the public values 5 and 6, and kBlendTable[3][2] is 0x44. The three
    // settings have to agree, or the blend getters fail.
    r.srcBlend = 2;
    r.dstBlend = 3;
    r.alpha1 = 0x44;
    r.dither = 1;
    // Bit 3 of PRIM is Gouraud shading, so the shade mode starts out as 2.
    r.primAttributes = 8;
    r.cullMode = 1;
    r.cullWord = 0;
    r.vertexAlpha = 0;
    r.textureAlpha = 0;
    r.textureRaster = nullptr;
    r.clamp1 = 0;
    // The values sent must match the shadow fields set above. TEXA makes a 16-bit texel's alpha
    // bit 0 or 0x80, which is 1.0 to the GS.
    sendRegisters({{ALPHA_1, 0x44},
                   {CLAMP_1, 0},
                   {PABE, 0},
                   {TEXA, gs::Texa(0, 0, 0x80)},
                   {DIMX, kDimxStandard},
                   {COLCLAMP, 1}});
    _vxSkySetRenderState(6, reinterpret_cast<void *>(intptr_t(1)));
    _vxSkySetRenderState(8, reinterpret_cast<void *>(intptr_t(1)));
}

void _vxSkyBuildFogTables()
{
    for (int t = 0; t < 4; t++) {
        uint32_t *p = VxSkyFogTable[t];
        std::memset(p, 0, sizeof(VxSkyFogTable[t]));
        namespace vif = ps2::vif;
        // A table is 56 words or 14 quadwords: this tag and the 13 it transfers.
        p[0] = ps2::dma::TagHead(ps2::dma::kEnd, 13, true);
        p[2] = vif::Stcycl(2, 1);
        p[3] = vif::Code(vif::kStmod);
        p[4] = vif::Code(vif::kStmask);
        p[5] = 0x3F3F3F3F; // the mask
        p[6] = vif::Unpack(vif::kS16, 0x30, 1, true, true);
        // The first unpack's 48 entries of 2 bytes fill words 7 to 30, so the second code is word
        // 31 and its data takes words 32 to 55, the end of the table.
        p[31] = vif::Unpack(vif::kS16, 0x30, 0x202, true, true); // last word of quadword 7
        auto *first = reinterpret_cast<uint16_t *>(p + 7);
        auto *second = reinterpret_cast<uint16_t *>(p + 32);
        for (int d = 0; d < 96; d++) {
            // i runs down from 95 to 0, so fog values rise through the table: the linear one goes
            // from 0 at entry 0 to 255 at entry 95.
            const float i = float(95 - d);
            float f = 0.0f;
            if (t == 0) {
                f = 255.0f - 2.6842f * i;
            } else if (t == 1) {
                // The factor is 1/95, so the exponent runs from 1 down to 0; the squared curve
                // below uses 1/95^2 for the same ends. Table 3 has no formula and stays 0.
                f = 255.0f / std::pow(256.0f, 0.010526316f * i);
            } else if (t == 2) {
                f = 255.0f / std::pow(256.0f, 0.00011080333f * i * i);
            }
            // The whole part is shifted up by four bits, so 255 becomes 4080. Even entries then go
            // to the first unpack and odd ones to the second.
            const auto entry = uint16_t(16 * int32_t(f));
            (d % 2 == 0 ? first : second)[d / 2] = entry;
        }
    }
    R().fogTable = VxSkyFogTable[0];
}

// The index wraps at four, so it cannot leave the array.
const uint32_t *_vxSkyFogTable(int which) { return VxSkyFogTable[which & 3]; }

// ---------------------------------------------------------------------------
// Mipmap K and L, clip settings.

namespace {

uint16_t kBits(float k)
{
    // K is a signed 12-bit number with four fraction bits: 1.5 becomes 24, and -1.5 becomes -24,
    // stored as 0xFE8. Values beyond -128 and 127.9375 are clamped, so they cannot wrap to the
    // other sign.
    float scaled = std::trunc(k * 16.0f);
    scaled = std::fmax(-2048.0f, std::fmin(2047.0f, scaled));
    return uint16_t(int32_t(scaled) & 0xFFF);
}
float kValue(uint16_t kl)
{
    int32_t k = kl & 0xFFF;
    // Bit 11 is the sign: 0xFE8 is 4072, less 4096 gives -24, and so -1.5.
    if (k & 0x800) {
        k -= 0x1000;
    }
    return float(k) / 16.0f;
}

} // namespace

VxBool VxSkySetDefaultMipmapK(float k)
{
    // K takes the low 12 bits and L bits 12 and 13, so each setter masks out its own part and
    // keeps the other's.
    R().defaultMipKL = uint16_t((R().defaultMipKL & 0x3000) | kBits(k));
    return 1;
}
VxBool VxSkySetDefaultMipmapL(uint32_t l)
{
    // L has two bits; larger values become 3 and do not spill into the bits above.
    R().defaultMipKL = uint16_t((R().defaultMipKL & 0xFFF) | (std::min(l, 3u) << 12));
    return 1;
}
float VxSkyGetDefaultMipmapK() { return kValue(R().defaultMipKL); }
uint32_t VxSkyGetDefaultMipmapL() { return (R().defaultMipKL >> 12) & 3; }

// Changes this texture's raster alone and leaves the defaults as they are. Returns null if the
// texture has no raster.
VxTexture *VxSkyTextureSetMipmapK(VxTexture *texture, float k)
{
    if (texture->raster == nullptr) {
        return nullptr;
    }
    VxSkyRasterExt *ext = _vxSkyRasterExt(texture->raster);
    ext->mipKL = uint16_t((ext->mipKL & 0x3000) | kBits(k));
    return texture;
}
VxTexture *VxSkyTextureSetMipmapL(VxTexture *texture, uint32_t l)
{
    if (texture->raster == nullptr) {
        return nullptr;
    }
    VxSkyRasterExt *ext = _vxSkyRasterExt(texture->raster);
    ext->mipKL = uint16_t((ext->mipKL & 0xFFF) | (std::min(l, 3u) << 12));
    return texture;
}
float VxSkyTextureGetMipmapK(VxTexture *texture)
{
    // Without a raster the result is 0, which cannot be told apart from a stored K of 0.
    return texture->raster != nullptr ? kValue(_vxSkyRasterExt(texture->raster)->mipKL) : 0.0f;
}
uint32_t VxSkyTextureGetMipmapL(VxTexture *texture)
{
    return texture->raster != nullptr ? (_vxSkyRasterExt(texture->raster)->mipKL >> 12) & 3 : 0;
}

VxBool VxSkySetObjectClipScreen(uint32_t flag)
{
    // The flag is stored as given and sends nothing to the GS.
    R().clipScreen = flag;
    return 1;
}
VxBool VxSkySetObjectClipGuardBand(uint32_t flag)
{
    R().clipGuardBand = flag;
    return 1;
}
uint32_t VxSkyGetObjectClipScreen() { return R().clipScreen; }
uint32_t VxSkyGetObjectClipGuardBand() { return R().clipGuardBand; }
