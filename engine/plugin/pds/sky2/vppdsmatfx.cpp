// The material-effects pipes' bridges and VU1 programs.
#include "vppdsmatfx.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "plcore/vxengine.h"
#include "ps2/gs_regs.h"
#include "ps2allinst.h"
#include "skydma.h"
#include "skystate.h"
#include "vpclump.h"
#include "vpmatfx.h"
#include "vppdsbridge.h"
#include "vppdsskin.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxtexture.h"

namespace {

namespace reg = ps2::gs::reg;

// ALPHA_1 of the bump passes: (0 - Cs) x As + Cs, then Cs x As + Cd.
constexpr uint64_t kAlphaBumpBase = ps2::gs::Alpha(2, 0, 0, 0, 0x80);
constexpr uint64_t kAlphaBumpAdd = ps2::gs::Alpha(0, 2, 0, 1, 0x80);
static_assert(kAlphaBumpBase == 0x0000008000000002ull && kAlphaBumpAdd == 0x0000008000000048ull);
// A dual slot's FOGCOL that stands for the driver's FOGCOL image.
constexpr uint64_t kFogcolImage = 0x01000000u;
// The second pass draws Gouraud shaded, textured and blended in GS context 2, where the bridges
// put the effect texture and its registers.
constexpr VxUInt32 kSecondPassPrim = ps2::gs::prim::ATTR.Put(
    ps2::gs::kPrimIip | ps2::gs::kPrimTme | ps2::gs::kPrimAbe | ps2::gs::kPrimCtxt);
static_assert(kSecondPassPrim == 0x258);

void matFxPutReals(float a, float b, float c, float d) { _vpPdsPutReals(a, b, c, d); }

// The rows right, up and at of a matrix, `w` as the last word of at.
void putRows(const VxMatrix &m, float w)
{
    // The position row is left out because the program turns normals, not points, with these rows.
    // The environment pass reads `w` back as its coefficient.
    matFxPutReals(m.right.x, m.right.y, m.right.z, 0);
    matFxPutReals(m.up.x, m.up.y, m.up.z, 0);
    matFxPutReals(m.at.x, m.at.y, m.at.z, w);
}

// The first cnt of an effect packet and its VU block header.
void putHeader(VxUInt32 cnt, VxUInt32 num)
{
    // The cnt does not count its own quadword but does count the next one with the VIF codes, so
    // cnt is 1 + num + whatever follows the block up to the calls.
    _vxSkyDMAPut(ps2::dma::TagHead(ps2::dma::kCnt, cnt), 0, 0, 0);
    _vxSkyDMAPut(0, 0, ps2::vif::Stcycl(4, 4), ps2::vif::Unpack(ps2::vif::kV4_32, num, 956));
}

// The epilogue's cnt and DIRECT of its GIF tag and `pairs` A+D pairs.
void putEpilogue(VxUInt32 pairs)
{
    const VxUInt32 n = pairs + 1;
    _vxSkyDMAPut(ps2::dma::TagHead(ps2::dma::kCnt, n), 0, 0,
                 ps2::vif::Code(ps2::vif::kDirect, 0, n));
    _vpPdsPutAdTag(pairs);
}

VxUInt32 secondPassPrim(const VxPs2AllPipeData *record)
{
    // Bit 0 of the switch bits is fog and lands on FGE, bit 5. A fogged strip gives 4 | 0x258 |
    // 0x20 = 0x27C.
    return record->gsPrimitive | kSecondPassPrim | VxUInt32(record->switchBits & 1) << 5;
}

uint64_t fogcolOf(const VpMatFxEffectSlot &slot)
{
    // The marker sets bit 24, above FOGCOL's 24 colour bits, so it cannot be mistaken for a plain
    // colour.
    return slot.word2 == kFogcolImage ? vxSkyState.regs.fogcol : slot.word2;
}

// Null without a mesh, a material or effect data. The effect bridges use the result unchecked:
// VpPdsMatFxBridge picks them for types above 0, and such a type is reported just when the data
// exists.
const VpMatFxMaterialData *dataOf(const VxPs2AllPipeData *record)
{
    return record->mesh != nullptr && record->mesh->material != nullptr
               ? _vpMatFxMaterialGetData(record->mesh->material)
               : nullptr;
}

// The depth constants of the bump passes, kept until the far clip changes.
struct DepthConstants {
    // Differs from any usable far plane, so the first call with a camera computes the values.
    VxReal farClip = -1;
    VxReal recipRange = 0;
};
DepthConstants depth;

const DepthConstants &depthConstants()
{
    const VxCamera *camera = ourGlobals.currentCamera;
    if (camera != nullptr && camera->farPlane != depth.farClip) {
        depth.farClip = camera->farPlane;
        const VxReal range = camera->farPlane - camera->nearPlane;
        // Planes at 1 and 101 give 0.01; equal planes give 0 instead of a division by zero.
        depth.recipRange = range != 0 ? 1.0f / range : 0;
    }
    return depth;
}

// {bumpScale, 0, 1 / (far - near), far} and the two A+D blocks of the bump
// passes (the first also setting FOGCOL and TEX0_1 of `base` when given),
// then the bump frame's rows.
void putBumpBlock(const VxPs2AllPipeData *record, const VpMatFxBumpMapData &bump,
                  const VpPdsTwoTextures *base = nullptr)
{
    const VxSkyRenderRegisters &r = vxSkyState.regs;
    const DepthConstants &d = depthConstants();
    // The first word is the scale that bumpShift multiplies the turned normal by.
    matFxPutReals(bump.coefficient * bump.invBumpWidth, 0, d.recipRange, d.farClip);
    // When an environment pass follows, a batch ends with that pass's FOGCOL, so the next batch's
    // first block has to set it again. The two extra pairs push the frame's rows from kC + 7 to kC
    // + 9, and the two programs read them there.
    _vpPdsPutAdTag(base != nullptr ? 4 : 2);
    _vxSkyDMAPut64(kAlphaBumpBase, reg::ALPHA_1);
    // Masking to the depth fields leaves ATE at 0, so the bump passes draw without an alpha test.
    _vxSkyDMAPut64(r.test1 & vpPDSDEPTHTEST, reg::TEST_1);
    if (base != nullptr) {
        _vxSkyDMAPut64(r.fogcol, reg::FOGCOL);
        _vxSkyDMAPut64(base->tex0Base, reg::TEX0_1);
    }
    _vpPdsPutAdTag(2);
    _vxSkyDMAPut64(kAlphaBumpAdd, reg::ALPHA_1);
    _vxSkyDMAPut64(r.test1 & vpPDSDEPTHTEST, reg::TEST_1);
    VxMatrix m;
    _vpPdsMatFxFrameMatrix(bump.frame, &m, record);
    putRows(m, 0);
}

// The second-pass tag and the environment frame's rows with the
// coefficient and the coordinate scale and offset.
void putEnvPass(const VxPs2AllPipeData *record, const VpMatFxEnvMapData &env)
{
    _vpPdsPutPassTag(secondPassPrim(record));
    VxMatrix m;
    _vpPdsMatFxFrameMatrix(env.frame, &m, record);
    putRows(m, env.coefficient);
    // Scale 1 and 1, then the half and the offset that take a normal's -1 to 1 into texture
    // coordinates 0 to 1.
    matFxPutReals(1.0f, 1.0f, 0.5f, 0.5f);
}

// The A+D block of FOGCOL and TEX0 before a pass.
void putFogTex0(uint64_t fogcol, uint64_t tex0, VxUInt32 tex0Register)
{
    _vpPdsPutAdTag(2);
    _vxSkyDMAPut64(fogcol, reg::FOGCOL);
    _vxSkyDMAPut64(tex0, tex0Register);
}

// Type 4's seven quadwords: the second-pass tag, the first pass's TEX0 and
// FOGCOL, then the second pass's.
void putDualBlock(const VxPs2AllPipeData *record, const VpMatFxEffectSlot &dual,
                  const VpPdsTwoTextures &t)
{
    // Fills kC to kC + 6. The dual programs copy the tag from kC and kick the blocks at kC + 1 and
    // kC + 4, so the order here is fixed.
    _vpPdsPutPassTag(secondPassPrim(record));
    _vpPdsPutAdTag(2);
    _vxSkyDMAPut64(t.tex0Base, reg::TEX0_1);
    _vxSkyDMAPut64(vxSkyState.regs.fogcol, reg::FOGCOL);
    _vpPdsPutAdTag(2);
    _vxSkyDMAPut64(t.tex0Effect, reg::TEX0_2);
    _vxSkyDMAPut64(fogcolOf(dual), reg::FOGCOL);
}

// The world bridge's quadwords 1-15 and the calls.
void putWorldPart(VxPs2AllPipeData *record, VxPs2AllInstanceData *inst)
{
    // The calls come last, after the constants and registers the draw depends on.
    _vxPs2AllBridgeMeshConstants(record);
    _vxPs2AllBridgeTextureRegisters();
    _vxPs2AllBridgeCalls(record, inst);
}

const VxMatrix *orIdentity(const VxMatrix *m)
{
    // A null transform stands for identity, so a material may animate just one of its two
    // textures.
    static const VxMatrix identity = [] {
        VxMatrix i{};
        i.right.x = i.up.y = i.at.z = 1;
        return i;
    }();
    return m != nullptr ? m : &identity;
}

// Both passes' texture-coordinate transforms side by side.
void putUvMatrices(const VxMatrix *base, const VxMatrix *dual)
{
    base = orIdentity(base);
    dual = orIdentity(dual);
    // Words 0-1 carry the base and words 2-3 the dual, which is what the column argument of
    // transformUv (0 or 2) selects. The third row is the translation.
    matFxPutReals(base->right.x, base->right.y, dual->right.x, dual->right.y);
    matFxPutReals(base->up.x, base->up.y, dual->up.x, dual->up.y);
    matFxPutReals(base->pos.x, base->pos.y, dual->pos.x, dual->pos.y);
}

// One entry is enough for the meshes of one object drawn in a row. The key holds the object, the
// frame and the render frame, as the frames can move between renders.
struct FrameCache {
    const void *object = nullptr;
    VxFrame *frame = nullptr;
    VxUInt16 renderFrame = 0;
    bool valid = false;
    VxMatrix matrix{};
};
FrameCache frameCache;

} // namespace

VxInt32 _vpPdsMatFxEffectType(const VpMaterial *material)
{
    const VpMatFxMaterialData *data =
        material != nullptr ? _vpMatFxMaterialGetData(material) : nullptr;
    // The result indexes the bridge table and sets how many programs are skipped, so anything
    // outside the known types must become 0 here.
    if (data == nullptr || data->flags < 0 || data->flags >= VxInt32(vpPDSMATFXNUMTYPES)) {
        return 0; // a type from a file that no bridge knows draws plain
    }
    return data->flags;
}

// Gives the matrix from the object's space to that of `frame`, for turning normals. The record's
// object must be set, as its type word is read on a cache miss.
void _vpPdsMatFxFrameMatrix(VxFrame *frame, VxMatrix *out, const VxPs2AllPipeData *record)
{
    // No frame means the current camera's. It is filled in before the lookup, so null and the
    // camera's own frame share a cache entry.
    if (frame == nullptr && ourGlobals.currentCamera != nullptr) {
        frame = VxCameraGetFrame(ourGlobals.currentCamera);
    }
    FrameCache &c = frameCache;
    if (c.valid && c.object == record->object && c.frame == frame &&
        c.renderFrame == ourGlobals.renderFrame) {
        *out = c.matrix;
        return;
    }
    VxMatrix inverse;
    if (frame != nullptr) {
        VxMatrixInvert(&inverse, VxFrameGetLTM(frame));
    } else {
        VxMatrixSetIdentity(&inverse);
    }
    // A sector has no frame of its own, so the inverse alone serves. For an atomic the object goes
    // to world space first and then into the frame.
    const bool sector = *static_cast<const VxInt32 *>(record->object) == vpSECTORATOMIC;
    VxFrame *own =
        sector ? nullptr : VpAtomicGetFrame(static_cast<const VpAtomic *>(record->object));
    if (own != nullptr) {
        VxMatrixMultiply(&c.matrix, VxFrameGetLTM(own), &inverse);
    } else {
        c.matrix = inverse;
    }
    // Scale has to go: on an object scaled by 2 a unit normal would come out 2 long, and 2 x 0.5 +
    // 0.5 puts the environment coordinate at 1.5 instead of 1.
    if ((c.matrix.flags & vxMATRIXTYPEORTHONORMAL) != vxMATRIXTYPEORTHONORMAL) {
        VxMatrixOrthoNormalize(&c.matrix, &c.matrix);
    }
    c.object = record->object;
    c.frame = frame;
    c.renderFrame = ourGlobals.renderFrame;
    c.valid = true;
    *out = c.matrix;
}

void VpPdsMatFxBumpBridge(VxPs2AllPipeData *record)
{
    const VpMatFxBumpMapData &bump = dataOf(record)->slots[0].bumpMap;
    // Fetched before any texture or packet work, so a null instance leaves the chain and the
    // register image untouched by this bridge.
    VxPs2AllInstanceData *inst = _vxPs2AllBridgeInstance(record);
    if (inst == nullptr) {
        return;
    }
    _vxPs2AllBridgeTextureStep(bump.bumpedTexture != nullptr ? bump.bumpedTexture
                                                             : record->texture);
    // 1 + 26 quadwords for the first cnt and 4 for the epilogue leave 2 for the calls.
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, 33)) {
        return;
    }
    // 26 is the code quadword, the 10 of the bump block and the world bridge's 15. The 10 are the
    // constants, two blocks of 3 and three rows.
    putHeader(26, 10);
    putBumpBlock(record, bump);
    putWorldPart(record, inst);
    // The program leaves the additive ALPHA_1 and a TEST_1 without alpha test on the GS, so both
    // go back to the driver's image.
    putEpilogue(2);
    _vxSkyDMAPut64(vxSkyState.regs.alpha1, reg::ALPHA_1);
    _vxSkyDMAPut64(vxSkyState.regs.test1, reg::TEST_1);
}

void VpPdsMatFxEnvBridge(VxPs2AllPipeData *record)
{
    const VpMatFxEffectSlot &slot = dataOf(record)->slots[0];
    VxPs2AllInstanceData *inst = _vxPs2AllBridgeInstance(record);
    if (inst == nullptr) {
        return;
    }
    const VpPdsTwoTextures t = _vpPdsTwoTextureStep(record->texture, slot.envMap.texture, false);
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, 40)) {
        return;
    }
    // 34 is the code quadword, the block's 11, the 7 of the context 2 registers and the world
    // bridge's 15.
    putHeader(34, 11);
    // The effect's block stands first, at kC, and the base's at kC + 3. The program kicks the
    // first between the passes and the second at the end of the batch.
    putFogTex0(fogcolOf(slot), t.tex0Effect, reg::TEX0_2);
    putFogTex0(vxSkyState.regs.fogcol, t.tex0Base, reg::TEX0_1);
    putEnvPass(record, slot.envMap);
    _vpPdsPutContext2Block(slot.alphaWord, slot.word3, t);
    putWorldPart(record, inst);
    putEpilogue(1);
    _vxSkyDMAPut64(vxSkyState.regs.fogcol, reg::FOGCOL);
}

void VpPdsMatFxBumpEnvBridge(VxPs2AllPipeData *record)
{
    const VpMatFxMaterialData *data = dataOf(record);
    // With both effects the bump sits in slot 0 and the environment map in slot 1.
    const VpMatFxBumpMapData &bump = data->slots[0].bumpMap;
    const VpMatFxEffectSlot &env = data->slots[1];
    VxPs2AllInstanceData *inst = _vxPs2AllBridgeInstance(record);
    if (inst == nullptr) {
        return;
    }
    VxTexture *base = bump.bumpedTexture != nullptr ? bump.bumpedTexture : record->texture;
    const VpPdsTwoTextures t = _vpPdsTwoTextureStep(base, env.envMap.texture, false);
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, 51)) {
        return;
    }
    const VxSkyRenderRegisters &r = vxSkyState.regs;
    // 43 is 1 + 20 + 7 + 15. The 20 are the bump block with its longer first A+D block (12), the
    // FOGCOL and TEX0 block (3) and the environment pass (5).
    putHeader(43, 20);
    putBumpBlock(record, bump, &t);
    putFogTex0(fogcolOf(env), t.tex0Effect, reg::TEX0_2);
    putEnvPass(record, env.envMap);
    _vpPdsPutContext2Block(env.alphaWord, env.word3, t);
    putWorldPart(record, inst);
    // Three pairs here: the bump passes change ALPHA_1 and TEST_1, and the environment pass
    // changes FOGCOL.
    putEpilogue(3);
    _vxSkyDMAPut64(r.alpha1, reg::ALPHA_1);
    _vxSkyDMAPut64(r.test1, reg::TEST_1);
    _vxSkyDMAPut64(r.fogcol, reg::FOGCOL);
}

namespace {

// Serves both dual types. A null `transform` leaves out the three matrix rows and must go with the
// plain dual program, since the other one reads them at kC + 7.
void dualBridge(VxPs2AllPipeData *record, const VpMatFxEffectSlot &dual,
                const VpMatFxUVTransformData *transform)
{
    VxPs2AllInstanceData *inst = _vxPs2AllBridgeInstance(record);
    if (inst == nullptr) {
        return;
    }
    const VpPdsTwoTextures t = _vpPdsTwoTextureStep(record->texture, dual.dual.texture, false);
    // 7 for the dual block, and 3 more for the matrix rows; the cnt of 23 + num adds the code
    // quadword, the context 2 block's 7 and the world bridge's 15.
    const VxUInt32 num = transform != nullptr ? 10 : 7;
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, 29 + num)) {
        return;
    }
    putHeader(23 + num, num);
    putDualBlock(record, dual, t);
    if (transform != nullptr) {
        putUvMatrices(transform->baseTransform, transform->dualTransform);
    }
    _vpPdsPutContext2Block(dual.alphaWord, dual.word3, t);
    putWorldPart(record, inst);
    putEpilogue(1);
    _vxSkyDMAPut64(vxSkyState.regs.fogcol, reg::FOGCOL);
}

} // namespace

void VpPdsMatFxDualBridge(VxPs2AllPipeData *record)
{
    dualBridge(record, dataOf(record)->slots[0], nullptr);
}

void VpPdsMatFxUvDualBridge(VxPs2AllPipeData *record)
{
    const VpMatFxMaterialData *data = dataOf(record);
    // Slot 0 holds the transforms here, so the dual texture moves to slot 1.
    dualBridge(record, data->slots[1], &data->slots[0].uvTransform);
}

void VpPdsMatFxUvBridge(VxPs2AllPipeData *record)
{
    const VxMatrix *base = orIdentity(dataOf(record)->slots[0].uvTransform.baseTransform);
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, 4)) {
        return;
    }
    // The rows go up in a transfer of their own ahead of the plain bridge, which then does the
    // whole draw. Without a packet for them nothing is drawn.
    _vxSkyDMAPut(ps2::dma::TagHead(ps2::dma::kCnt, 3), 0, ps2::vif::Stcycl(4, 4),
                 ps2::vif::Unpack(ps2::vif::kV4_32, 3, 956));
    matFxPutReals(base->right.x, base->right.y, 0, 0);
    matFxPutReals(base->up.x, base->up.y, 0, 0);
    matFxPutReals(base->pos.x, base->pos.y, 0, 0);
    VxPs2AllMatBridge(record);
}

void VpPdsMatFxBridge(VxPs2AllPipeData *record)
{
    // The order must follow the effect type numbers, 0 being the plain bridge.
    static constexpr VxPs2AllMatBridgeCallback kBridges[vpPDSMATFXNUMTYPES] = {
        VxPs2AllMatBridge,    VpPdsMatFxBumpBridge, VpPdsMatFxEnvBridge,    VpPdsMatFxBumpEnvBridge,
        VpPdsMatFxDualBridge, VpPdsMatFxUvBridge,   VpPdsMatFxUvDualBridge,
    };
    const VxInt32 type =
        _vpPdsMatFxEffectType(record->mesh != nullptr ? record->mesh->material : nullptr);
    // The type's four programs stand first for the duration of the bridge.
    VxPs2AllMatNodeData *m = record->matNodeData;
    const void *const *code = m->vuCode;
    const VxUInt32 count = m->vuCodeCount;
    const VxUInt32 skip = 4 * VxUInt32(type);
    // Type 2 skips 8 entries, so the bridge's program numbers 0-3 select entries 8-11. The test
    // keeps the unsigned count from wrapping below zero.
    if (code != nullptr && count >= skip) {
        m->vuCode = code + skip;
        m->vuCodeCount = count - skip;
    }
    kBridges[type](record);
    // Put back after the draw; otherwise a second type 2 material would skip another 8 and start
    // at entry 16.
    m->vuCode = code;
    m->vuCodeCount = count;
}

VxBool VpPdsMatFxPostMesh(VxPs2AllPipeData *) { return 1; }

// ---------------------------------------------------------------------------
// VU1: the world routine draws the batch once per pass. Between passes a
// program rewrites the batch's texture coordinates (and for the
// environment pass its colours) in place and sends the A+D block the next
// pass needs; the bridge's GIF tag at 1018 is put back at the end. The GIF
// packets are built below the effect block.

namespace {

constexpr uint32_t kC = vpPDSMATFXVU1CONSTANTS;
// Size of the saved coordinate array in Batch, which also caps the vertex count.
constexpr uint32_t kMatFxMaxVertices = 256;

struct Variant {
    VxPs2AllVu1Layout layout;
    bool twoSets;
    bool skinned;
};
// Bit 0 of the index means two coordinate sets and bit 1 skinned. Skinned vertices are five
// quadwords long, and their output stops at the bones instead of the effect block.
constexpr Variant kVariants[4] = {
    {{4, 0, 1, 2, 3, vxPS2ALLVU1OUTPUT, kC}, false, false},
    {{4, 0, 1, 2, 3, vxPS2ALLVU1OUTPUT, kC}, true, false},
    {{5, 0, 1, 2, 3, vpPDSSKINVU1OUTPUT, vpPDSSKINVU1BONES}, false, true},
    {{5, 0, 1, 2, 3, vpPDSSKINVU1OUTPUT, vpPDSSKINVU1BONES}, true, true},
};

// One batch in VU memory during its passes. Each pass writes its coordinates over the vertices but
// computes them from the saved copy, so passes do not build on one another. The batch's colours
// are not saved, so the environment pass, which overwrites them, has to come last.
struct Batch {
    ps2::vu::Vu &vu;
    const Variant &v;
    uint32_t bits;
    uint32_t top, count;
    float uv[kMatFxMaxVertices][4]; // the coordinates as instanced

    Batch(ps2::vu::Vu &u, const Variant &var, uint32_t b)
        : vu(u),
          v(var),
          bits(b),
          top(u.Xtop()),
          count(std::min<uint32_t>(u.Xitop(), kMatFxMaxVertices))
    {
        // Copies all four words, both sets, before any pass changes them.
        for (uint32_t i = 0; i < count; i++) {
            std::memcpy(uv[i], vu.F(at(i) + uint32_t(v.layout.uv)), 16);
        }
    }
    uint32_t at(uint32_t i) const { return top + i * v.layout.stride; }
    float *uvOf(uint32_t i) { return vu.F(at(i) + uint32_t(v.layout.uv)); }
    // Object-space normal of vertex i, unit length.
    void normal(uint32_t i, float n[3])
    {
        // Normals are stored as integers. Dividing by the length removes their scale: (0, 0, 127)
        // becomes (0, 0, 1).
        const auto *w = reinterpret_cast<const int32_t *>(vu.W(at(i) + uint32_t(v.layout.normal)));
        n[0] = float(w[0]), n[1] = float(w[1]), n[2] = float(w[2]);
        const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A zero normal stays zero instead of being divided by zero.
        for (int k = 0; l > 0 && k < 3; k++) {
            n[k] /= l;
        }
    }
    // The first set (second: the other set when the pipe has two).
    void setUv(bool second)
    {
        for (uint32_t i = 0; i < count; i++) {
            float *t = uvOf(i);
            // A pipe with one set gives the second texture the first set's coordinates.
            const int s = second && v.twoSets ? 2 : 0;
            t[0] = uv[i][s], t[1] = uv[i][s + 1];
        }
    }
    // The coordinates through the 2 x 3 transform in columns c, c + 1 of
    // the three rows from `rows`.
    void transformUv(uint32_t rows, int c, bool second)
    {
        const float *r0 = vu.F(rows), *r1 = vu.F(rows + 1), *r2 = vu.F(rows + 2);
        for (uint32_t i = 0; i < count; i++) {
            float *t = uvOf(i);
            const int s = second && v.twoSets ? 2 : 0;
            const float u = uv[i][s], w = uv[i][s + 1];
            // With rows (2, 0), (0, 2) and translation (0.1, 0), the pair (0.5, 0.25) becomes
            // (1.1, 0.5).
            t[0] = u * r0[c] + w * r1[c] + r2[c];
            t[1] = u * r0[c + 1] + w * r1[c + 1] + r2[c + 1];
        }
    }
    void draw(uint32_t tagAddress = 0)
    {
        // 0 keeps the tag already in place. A copied tag stays for later draws until effectProgram
        // puts the bridge's back.
        if (tagAddress != 0) {
            std::memcpy(vu.W(vxPS2ALLVU1GIFTAG), vu.W(tagAddress), 16);
        }
        _vxPs2AllVu1Draw(vu, v.layout, bits);
    }
    void kick(uint32_t address) { vu.XgKick(address); }
    // The bump pass: coordinates moved by the normal as the bump frame
    // sees it, times the bump scale.
    void bumpShift(uint32_t constants, uint32_t rows)
    {
        const float scale = vu.F(constants)[0];
        const float *r0 = vu.F(rows), *r1 = vu.F(rows + 1), *r2 = vu.F(rows + 2);
        for (uint32_t i = 0; i < count; i++) {
            float n[3];
            normal(i, n);
            float *t = uvOf(i);
            // Works from the first set. With scale 0.01 and a turned normal whose x is 0.5, a u of
            // 0.25 moves to 0.255.
            t[0] = uv[i][0] + scale * (n[0] * r0[0] + n[1] * r1[0] + n[2] * r2[0]);
            t[1] = uv[i][1] + scale * (n[0] * r0[1] + n[1] * r1[1] + n[2] * r2[1]);
        }
    }
    // The environment pass: coordinates from the normal through the frame's
    // rows, scaled and offset; colour the coefficient, unlit.
    void envPass(uint32_t rows, uint32_t tagAddress)
    {
        const float *r0 = vu.F(rows), *r1 = vu.F(rows + 1), *r2 = vu.F(rows + 2);
        const float *s = vu.F(rows + 3);
        const float coefficient = r2[3];
        // 0x80 is 1.0 for the GS, so a coefficient of 0.5 gives 64. The clamp holds 2.0, which
        // would be 256, at 255.
        const uint32_t grey = uint32_t(std::clamp(coefficient * 128.0f, 0.0f, 255.0f));
        for (uint32_t i = 0; i < count; i++) {
            float n[3];
            normal(i, n);
            float *t = uvOf(i);
            const float x = n[0] * r0[0] + n[1] * r1[0] + n[2] * r2[0];
            const float y = n[0] * r0[1] + n[1] * r1[1] + n[2] * r2[1];
            // A turned x of 1 gives u 1 and -1 gives 0. For v the sign is flipped, so a y of 1
            // gives 0, the other end of the texture.
            t[0] = x * s[0] * s[2] + s[3];
            t[1] = -y * s[1] * s[2] + s[3];
            uint32_t *c = vu.W(at(i) + uint32_t(v.layout.rgba));
            c[0] = c[1] = c[2] = grey;
            c[3] = 0x80;
        }
        float scale[4];
        // The colour scale is set to one for this draw so that it does not multiply the grey, and
        // is restored because the next batch reads the same constants.
        std::memcpy(scale, vu.F(vxPS2ALLVU1COLOURSCALE), 16);
        const float one[4] = {1, 1, 1, 1};
        std::memcpy(vu.F(vxPS2ALLVU1COLOURSCALE), one, 16);
        VxPs2AllVu1Layout unlit = v.layout;
        // A normal offset of -1 turns lighting off, in a copy, since the variant's layout is
        // constant.
        unlit.normal = -1;
        std::memcpy(vu.W(vxPS2ALLVU1GIFTAG), vu.W(tagAddress), 16);
        _vxPs2AllVu1Draw(vu, unlit, bits);
        std::memcpy(vu.F(vxPS2ALLVU1COLOURSCALE), scale, 16);
    }
};

template <uint32_t V, uint32_t Type, uint32_t Bits>
void effectProgram(ps2::vu::Vu &vu)
{
    const Variant &v = kVariants[V];
    if (v.skinned) {
        // Blending comes before the batch is captured and before any pass reads the normals.
        _vpPdsSkinBlendBatch(vu, v.layout, 4, vpPDSSKINVU1BONES);
    }
    uint32_t tag[4];
    // Passes overwrite this quadword; the copy goes back at the end so that the next batch starts
    // with the bridge's tag.
    std::memcpy(tag, vu.W(vxPS2ALLVU1GIFTAG), 16);
    Batch b(vu, v, Bits);
    switch (Type) {
    case vpMATFXEFFECTBUMPMAP:
        // The first draw leaves Cs x (1 - As) and the second adds Cs x As from the shifted
        // coordinates. Where the two alphas agree the sum is plain Cs: at 100 and 0.5, 50 + 50. A
        // shifted alpha of 0.75 gives 50 + 75, a lighter edge.
        b.kick(kC + 1);
        b.draw();
        b.bumpShift(kC, kC + 7);
        b.kick(kC + 4);
        b.draw();
        break;
    case vpMATFXEFFECTENVMAP:
        b.draw();
        b.kick(kC);
        b.envPass(kC + 7, kC + 6);
        // The first draw of a batch has no block of its own, so FOGCOL and TEX0_1 are returned
        // here to what the next batch's base pass needs.
        b.kick(kC + 3);
        break;
    case vpMATFXEFFECTBUMPENVMAP:
        // Here the base's FOGCOL and TEX0_1 are in the block at the start of the batch, so nothing
        // is kicked after the environment pass.
        b.kick(kC + 1);
        b.draw();
        b.bumpShift(kC, kC + 9);
        b.kick(kC + 6);
        b.draw();
        b.kick(kC + 12);
        b.envPass(kC + 16, kC + 15);
        break;
    case vpMATFXEFFECTDUAL:
        b.draw();
        b.setUv(true);
        b.kick(kC + 4);
        b.draw(kC);
        // Sets the base pass's registers again for the next batch, which opens with a draw.
        b.kick(kC + 1);
        break;
    case vpMATFXEFFECTUVTRANSFORM:
        b.transformUv(kC, 0, false);
        b.draw();
        break;
    case vpMATFXEFFECTDUALUVTRANSFORM:
        b.transformUv(kC + 7, 0, false);
        b.draw();
        // Starts from the saved coordinates, so the base's transform does not carry over into the
        // dual's.
        b.transformUv(kC + 7, 2, true);
        b.kick(kC + 4);
        b.draw(kC);
        b.kick(kC + 1);
        break;
    default: b.draw(); break;
    }
    std::memcpy(vu.W(vxPS2ALLVU1GIFTAG), tag, 16);
}

constexpr uint32_t idOf(uint32_t v, uint32_t type, uint32_t bits)
{
    // Two bits of draw options, three of type, then the variant: variant 3, type 6, options 3 adds
    // 0x7B. The base has to leave these seven bits clear or ids would collide.
    return vpPDSMATFXVU1IDBASE | v << 5 | type << 2 | bits;
}

// Types 1-6 of each variant; type 0 is the plain program of the variant.
constexpr uint32_t kEffectPrograms = 4 * (vpPDSMATFXNUMTYPES - 1);

template <uint32_t V, size_t... I>
constexpr std::array<VxPs2AllVu1Upload, kEffectPrograms> uploads(std::index_sequence<I...>)
{
    return {_vxPs2AllVu1MakeUpload(idOf(V, 1 + I / 4, I % 4))...};
}

template <uint32_t V>
constexpr auto kMatFxUploads = uploads<V>(std::make_index_sequence<kEffectPrograms>());

template <uint32_t V, size_t... I>
std::array<ps2::vu::MicroprogramRegistration, kEffectPrograms> registrations(
    std::index_sequence<I...>)
{
    return {ps2::vu::MicroprogramRegistration(
        idOf(V, 1 + I / 4, I % 4), &effectProgram<V, 1 + I / 4, I % 4>, "material effects")...};
}

const auto kRegistrations0 = registrations<0>(std::make_index_sequence<kEffectPrograms>());
const auto kRegistrations1 = registrations<1>(std::make_index_sequence<kEffectPrograms>());
const auto kRegistrations2 = registrations<2>(std::make_index_sequence<kEffectPrograms>());
const auto kRegistrations3 = registrations<3>(std::make_index_sequence<kEffectPrograms>());

using CodeArray = std::array<const void *, vpPDSMATFXNUMPROGRAMS>;

template <uint32_t V>
CodeArray codeArray()
{
    CodeArray a{};
    const void *const *plain = kVariants[V].skinned ? vpPdsSkinVuCode : vxPs2AllWorldVuCode;
    // The plain programs take entries 0-3, as the types that follow start at 1. Type t then begins
    // at entry 4 x t, the offset VpPdsMatFxBridge skips to.
    for (uint32_t i = 0; i < 4; i++) {
        a[i] = plain[i];
    }
    for (uint32_t i = 0; i < kEffectPrograms; i++) {
        a[4 + i] = &kMatFxUploads<V>[i];
    }
    return a;
}

const CodeArray kMatFxCode[4] = {codeArray<0>(), codeArray<1>(), codeArray<2>(), codeArray<3>()};

} // namespace

// The variant must be 0-3 and is not checked. The array is static, so the pointer may be kept in a
// pipe's node data.
const void *const *_vpPdsMatFxVuCode(VxUInt32 variant) { return kMatFxCode[variant].data(); }
