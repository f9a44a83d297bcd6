// Pieces the plugin bridges share: the step that sets a base texture in GS
// context 1 and an effect texture in context 2, and the register blocks of
// the second pass.
#pragma once

#include <cstdint>

#include "ps2/gs_regs.h"
#include "ps2all.h"

struct VxTexture;

// The GS register values of the two textures.
// TEST's depth-test fields (ZTE, ZTST): the passes keep the driver's.
constexpr uint64_t vpPDSDEPTHTEST = ps2::gs::test::ZTE.Mask() | ps2::gs::test::ZTST.Mask();
static_assert(vpPDSDEPTHTEST == 0x70000);

struct VpPdsTwoTextures {
    uint64_t tex0Base = 0, tex1Base = 0;
    uint64_t tex0Effect = 0, tex1Effect = 0, clampEffect = 0;
};

// Sets base B (context 1) and effect E (context 2), either may be null:
// preloads both, sets E then B in their contexts (again when the cache let
// one go), turns texturing on with B (off without), sets the alpha test
// bit, and marks the last raster invalid when both are palettised. B's
// TEX1 goes into the driver's image unless keepBaseTex1 (then only into
// the result).
VpPdsTwoTextures _vpPdsTwoTextureStep(VxTexture *base, VxTexture *effect, bool keepBaseTex1);

// The CLAMP bits of a texture's addressing: 1 for clamped U, 4 for V.
uint64_t _vpPdsClampBits(const VxTexture *texture);

// A quadword of four reals.
void _vpPdsPutReals(float a, float b, float c, float d);
// A GIF tag of n A+D pairs.
void _vpPdsPutAdTag(VxUInt32 n);
// The second pass's GIF tag: PRE with `prim` (attributes and type), PACKED,
// registers ST, RGBAQ, XYZF2.
void _vpPdsPutPassTag(VxUInt32 prim);
// The context-2 register block after a VU block: DIRECT 6 with ALPHA_2,
// CLAMP_2, TEST_2 (the image's tests with the slot's bits), TEX1_2, ZBUF_2.
void _vpPdsPutContext2Block(uint64_t alpha, uint64_t testBits, const VpPdsTwoTextures &t);
// The epilogue that puts FOGCOL back from the driver's image.
void _vpPdsPutFogRestore();
