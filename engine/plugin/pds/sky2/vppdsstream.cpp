// The stream-selected pipes' set-ups, bridges and VU1 programs.
#include "vppdsstream.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "plcore/vxengine.h"
#include "ps2/gs_regs.h"
#include "ps2allinst.h"
#include "skydma.h"
#include "skystate.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vpmatfx.h"
#include "vppdsbridge.h"
#include "vppdsskin.h"
#include "vpskin.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxtexture.h"

namespace {

namespace reg = ps2::gs::reg;

// Masks for the record's switchBits. The lines bit picks program 1 of a pipe's pair, and the fog
// bit is shifted up into the GS PRIM value by fogBit.
constexpr VxUInt32 kSwitchFog = 0x01, kSwitchLines = 0x10;

void putReals(float a, float b, float c, float d) { _vpPdsPutReals(a, b, c, d); }

void putStored(const void *row)
{
    // The 16 bytes are copied as raw words, so floats and integers both reach the packet with
    // their bits unchanged.
    VxUInt32 w[4];
    std::memcpy(w, row, 16);
    _vxSkyDMAPut(w[0], w[1], w[2], w[3]);
}

// Steps 1-4 of the default atomic set-up, the camera's view matrix as the
// transform, the clip test and the primitive switch; no lights block.
bool setupSteps(VxPs2AllPipeData *record, VxMatrix **transformSlot)
{
    auto *atomic = static_cast<VpAtomic *>(record->object);
    VpGeometry *g = atomic->geometry;
    if (g == nullptr || g->mesh == nullptr) {
        return false;
    }
    // The mesh header goes into the record before the instance array is asked for, since that call
    // is handed the same record. Each failure up to here returns before a packet is opened.
    record->meshHeader = g->mesh;
    if (VxPs2AllAtomicGetInstanceArray(atomic, record) == nullptr) {
        return false;
    }
    VxPs2AllAtomicGetMorphData(atomic, record);
    VxPs2AllAtomicInstanceFlags(atomic, record);
    VxPs2AllAtomicClearDirty(atomic);
    // Only the view matrix goes into the slot, not object-to-camera: the VU1 programs move
    // vertices to world space themselves and also recover the eye from this matrix. Without a
    // current camera the slot keeps what it held.
    if (ourGlobals.currentCamera != nullptr) {
        **transformSlot = ourGlobals.currentCamera->viewMatrix;
    }
    VxInt32 clip = 1;
    VxPs2AllAtomicFrustumTest(atomic, &clip);
    VxPs2AllSetPrimitiveSwitch(record, clip);
    VxPs2AllAtomicGetModulate(atomic, record);
    // With the light count at none no lights block is uploaded; the programs compute their own
    // light.
    _vxPs2AllLights.count = vxPS2ALLLIGHTSNONE;
    return true;
}

// cnt 4 with the UNPACK to 991, then the atomic's world matrix.
void putLtm(const VpAtomic *atomic)
{
    // An atomic without a frame is drawn with the identity, so its vertices count as world
    // coordinates already. The whole step takes five quadwords, the tag and four rows, which
    // callers must include in their packet size.
    VxFrame *frame = VpAtomicGetFrame(atomic);
    VxMatrix identity;
    VxMatrixSetIdentity(&identity);
    const VxMatrix *m = frame != nullptr ? VxFrameGetLTM(frame) : &identity;
    _vxSkyDMAPut(ps2::dma::TagHead(ps2::dma::kCnt, 4), 0, ps2::vif::Stcycl(4, 4),
                 ps2::vif::Unpack(ps2::vif::kV4_32, 4, 0x3DF));
    putStored(&m->right);
    putStored(&m->up);
    putStored(&m->at);
    putReals(m->pos.x, m->pos.y, m->pos.z, 0);
}

} // namespace

VxBool VpPdsStreamAtomicSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot)
{
    // Five quadwords are exactly what putLtm writes. The set-up runs first, so a refused atomic
    // leaves no packet open.
    if (!setupSteps(record, transformSlot) || !_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, 5)) {
        return 0;
    }
    putLtm(static_cast<const VpAtomic *>(record->object));
    return 1;
}

VxBool VpPdsStreamSkinAtomicSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot)
{
    auto *atomic = static_cast<VpAtomic *>(record->object);
    // The skin is looked up before the shared steps, so an atomic without one is refused before
    // the record is touched.
    const VpSkin *skin = atomic->geometry != nullptr ? VpSkinOfGeometry(atomic->geometry) : nullptr;
    if (skin == nullptr || !setupSteps(record, transformSlot)) {
        return 0;
    }
    // At most 64 bones: more would not fit the upload's count.
    const VxMatrix *bones = _vpPdsSkinComputeBoneMatrices(atomic, skin);
    const VxUInt32 n = VxUInt32(VpSkinBoneCount(skin));
    // The size adds up as tag and vertex counts (2), tag and bones (1 + 4n), then putLtm (5),
    // which is 4n + 8. For 20 bones that is 88 quadwords.
    if (bones == nullptr || !_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, 4 * n + 8)) {
        return 0;
    }
    _vxSkyDMAPut(ps2::dma::TagHead(ps2::dma::kCnt, 1), 0, ps2::vif::Stcycl(4, 4),
                 ps2::vif::Unpack(ps2::vif::kV4_32, 1, 0x2D4));
    putStored(skin->vertexCounts);
    // Four rows a bone from 725 on: 64 bones fill 725 to 980, which stays below the environment
    // block at 982.
    _vxSkyDMAPut(ps2::dma::TagHead(ps2::dma::kCnt, 4 * n), 0, ps2::vif::Stcycl(4, 4),
                 ps2::vif::Unpack(ps2::vif::kV4_32, 4 * n, 0x2D5));
    // The bones are copied in one block straight into the packet, so the cursor has to be moved by
    // hand before putLtm appends its own tag behind them.
    std::memcpy(vxSkyDMA.writeCursor, bones, sizeof(VxMatrix) * n);
    vxSkyDMA.writeCursor += sizeof(VxMatrix) * n;
    putLtm(atomic);
    return 1;
}

void VpPdsStreamBridge(VxPs2AllPipeData *record)
{
    // The last argument is the index into the pipe's code table, 0 for triangles and 1 for lines.
    // It must match the order of the last dimension of kStreamCode.
    _vxPs2AllMatBridgeWith(record, 1, (record->switchBits & kSwitchLines) != 0 ? 1 : 0);
}

namespace {

const VpMatFxEffectSlot *effectSlot(const VxPs2AllPipeData *record)
{
    // A missing mesh, material or effect data each give null, which the callers take as a plain
    // draw. Only the first effect slot is used.
    const VpMaterial *material = record->mesh != nullptr ? record->mesh->material : nullptr;
    const VpMatFxMaterialData *data =
        material != nullptr ? _vpMatFxMaterialGetData(material) : nullptr;
    return data != nullptr ? &data->slots[0] : nullptr;
}

// The first five quadwords of both pass blocks: the effect's FOGCOL and
// TEX0_2 under one tag, then the base's FOGCOL and TEX0_1.
void putPassRegisters(const VpMatFxEffectSlot &slot, const VpPdsTwoTextures &t)
{
    // The order fixes what the VU1 program finds where. Counted from the block's start, 0 is this
    // tag, 1 and 2 are the effect's pair, 3 and 4 the base's pair, and the pass tag follows at 5.
    _vxSkyDMAPut64(ps2::gs::GifTag(1, false, ps2::gs::kGifPacked, 2),
                   ps2::gs::GifRegs({ps2::gs::kGifAd, ps2::gs::kGifAd}));
    _vxSkyDMAPut64(slot.word2, reg::FOGCOL);
    _vxSkyDMAPut64(t.tex0Effect, reg::TEX0_2);
    _vxSkyDMAPut64(vxSkyState.regs.fogcol, reg::FOGCOL);
    _vxSkyDMAPut64(t.tex0Base, reg::TEX0_1);
}

// The effect bridges: packet `size`, first cnt `cnt`, the VU block of NUM
// quadwords at `address` written by `block`.
template <typename Block>
void effectBridge(VxPs2AllPipeData *record, VxTexture *effect, VxUInt32 size, VxUInt32 cnt,
                  VxUInt32 num, VxUInt32 address, const VpMatFxEffectSlot &slot, Block block)
{
    // The size, cnt and num arguments must agree with what `block` writes: num is the five
    // quadwords of putPassRegisters plus those of the block. A wrong count would make the VIF read
    // later quadwords as vertex data or codes.
    VxPs2AllInstanceData *inst = _vxPs2AllBridgeInstance(record);
    if (inst == nullptr) {
        return;
    }
    // The textures are settled before the packet opens because their TEX0 values are written into
    // it.
    const VpPdsTwoTextures t = _vpPdsTwoTextureStep(record->texture, effect, false);
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, size)) {
        return;
    }
    // The cnt excludes this tag but includes the next quadword, which carries the VIF codes.
    _vxSkyDMAPut(ps2::dma::TagHead(ps2::dma::kCnt, cnt), 0, 0, 0);
    _vxSkyDMAPut(0, 0, ps2::vif::Stcycl(4, 4), ps2::vif::Unpack(ps2::vif::kV4_32, num, address));
    putPassRegisters(slot, t);
    block();
    _vpPdsPutContext2Block(slot.alphaWord, slot.word3, t);
    _vxPs2AllBridgeMeshConstants(record, 1);
    _vxPs2AllBridgeTextureRegisters();
    _vxPs2AllBridgeCalls(record, inst, (record->switchBits & kSwitchLines) != 0 ? 1 : 0);
    _vpPdsPutFogRestore();
}

VxUInt32 fogBit(const VxPs2AllPipeData *record)
{
    // Moves switch bit 0x01 to 0x20, the fog enable bit of the GS PRIM register.
    return VxUInt32(record->switchBits & kSwitchFog) << 5;
}

} // namespace

void VpPdsStreamDualBridge(VxPs2AllPipeData *record)
{
    const VpMatFxEffectSlot *slot = effectSlot(record);
    if (slot == nullptr) {
        VpPdsStreamBridge(record); // a material without effect data draws plain
        return;
    }
    VxTexture *effect = slot->dual.texture;
    // Five register quadwords and the pass tag make 6, filling 985 to 990. One more would
    // overwrite the world matrix at 991.
    effectBridge(record, effect, 35, 29, 6, vpPDSSTREAMVU1DUAL, *slot, [&] {
        // In PRIM terms 0x248 is context 2 (0x200), alpha blending (0x40) and Gouraud shading
        // (0x08). The texturing bit 0x10 is added only when the effect has a texture.
        _vpPdsPutPassTag(record->gsPrimitive | 0x248 | (effect != nullptr ? 0x10 : 0) |
                         fogBit(record));
    });
}

void VpPdsStreamEnvBridge(VxPs2AllPipeData *record)
{
    const VpMatFxEffectSlot *slot = effectSlot(record);
    if (slot == nullptr) {
        VpPdsStreamBridge(record);
        return;
    }
    const VpMatFxEnvMapData &env = slot->envMap;
    // Three rows more than the dual pass, so size, cnt and num are each 3 higher. The nine
    // quadwords start at 982 and also end at 990, just under the world matrix.
    effectBridge(record, env.texture, 38, 32, 9, vpPDSSTREAMVU1ENV, *slot, [&] {
        _vpPdsPutPassTag(record->gsPrimitive | 0x258 | fogBit(record));
        VxFrame *frame = env.frame;
        // The effect's own frame wins, then the current camera's, and with neither the identity
        // makes the map follow the world axes.
        if (frame == nullptr && ourGlobals.currentCamera != nullptr) {
            frame = VxCameraGetFrame(ourGlobals.currentCamera);
        }
        VxMatrix identity;
        VxMatrixSetIdentity(&identity);
        const VxMatrix *m = frame != nullptr ? VxFrameGetLTM(frame) : &identity;
        putStored(&m->right);
        // The unused fourth component of the up row carries the coefficient, which the program
        // reads back as up[3].
        putReals(m->up.x, m->up.y, m->up.z, env.coefficient);
        // Scale of u, scale of v, the common half scale and the offset, which together bring a
        // cosine from -1..1 into 0..1.
        putReals(1.0f, 1.0f, 0.5f, 0.5f);
    });
}

// ---------------------------------------------------------------------------
// VU1: each vertex is taken into world space by the object's matrix at 991
// and lit by a light at the eye (a quarter ambient, the rest by the cosine
// between the normal and the way to the eye, which is where the view
// matrix at 1008 maps to its origin); the colour replaces the normal
// in the batch and the world routine draws it unlit. The dual pass draws
// the second texture-coordinate set (the first when there is one) in
// context 2, the environment pass coordinates from the world normals
// through the environment frame's right and up rows, coloured by the
// coefficient.

namespace {

// The values index the variant, upload and code tables and are shifted into the program ids, so
// they can't be renumbered alone.
enum Family : VxUInt32 { kPlain = 0, kDual = 1, kEnv = 2 };

// Bounds the static normal and coordinate arrays of streamProgram; longer batches are cut to it.
constexpr uint32_t kMaxVertices = 256;
constexpr float kAmbient = 0.25f;

// The stride is in quadwords: position, texture coordinates and normal, with a fourth for skinned
// batches. With two sets, the second one sits in the last two floats of the coordinate quadword.
struct StreamVariant {
    uint32_t stride;
    bool twoSets;
    bool skinned;
};
// Material pipes by family, plain then skinned (their cluster layouts).
constexpr StreamVariant kStreamVariants[2][3] = {
    {{3, false, false}, {3, true, false}, {3, false, false}},
    {{4, false, true}, {4, true, true}, {4, false, true}},
};

void rowTransform(const float *m, const float v[3], float out[3], bool point)
{
    // Row vector times matrix, with the translation added for points only: moved by (5, 0, 0), the
    // point (1, 2, 3) becomes (6, 2, 3) while a direction stays as it is. The output must not be
    // the input, since each result uses all three components.
    for (int k = 0; k < 3; k++) {
        out[k] = v[0] * m[k] + v[1] * m[4 + k] + v[2] * m[8 + k] + (point ? m[12 + k] : 0);
    }
}

void unit(float v[3])
{
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector is left alone instead of divided by zero. In the lighting it then gives a
    // cosine of 0, which leaves just the ambient part.
    for (int k = 0; l > 0 && k < 3; k++) {
        v[k] /= l;
    }
}

// A GIF packet of the two A+D pairs at `pairs`, built at `scratch` and sent.
void kickPairs(ps2::vu::Vu &vu, uint32_t scratch, uint32_t pairs)
{
    // This tag has end-of-packet set, because XGKICK keeps reading until it meets one. The value
    // 0xEE below names two A+D registers, and three quadwords at `scratch` are overwritten.
    const uint64_t tag = ps2::gs::GifTag(1, true, ps2::gs::kGifPacked, 2);
    uint32_t *t = vu.W(scratch);
    t[0] = uint32_t(tag), t[1] = uint32_t(tag >> 32), t[2] = 0xEE, t[3] = 0;
    std::memcpy(vu.W(scratch + 1), vu.W(pairs), 32);
    vu.XgKick(scratch);
}

// The world point that the view matrix (rows, row vectors) maps to 0.
void eyeOf(const float *m, float eye[3])
{
    const float a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6];
    const float g = m[8], h = m[9], k = m[10];
    const float det = a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
    // A singular matrix has no such point, so the world origin stands in for the eye.
    if (det == 0) {
        eye[0] = eye[1] = eye[2] = 0;
        return;
    }
    // -t times the inverse of the 3 x 3 part.
    const float inv[9] = {(e * k - f * h) / det, (c * h - b * k) / det, (b * f - c * e) / det,
                          (f * g - d * k) / det, (a * k - c * g) / det, (c * d - a * f) / det,
                          (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
    // The full inverse is used rather than a transpose, so a view matrix with scaled or skewed
    // axes works too. With an identity 3 x 3 part and a translation of (0, 0, 10) the eye comes
    // out at (0, 0, -10).
    const float t[3] = {-m[12], -m[13], -m[14]};
    for (int j = 0; j < 3; j++) {
        eye[j] = t[0] * inv[j] + t[1] * inv[3 + j] + t[2] * inv[6 + j];
    }
}

// Lights the batch in place, draws the base pass, then for the dual and environment families
// rewrites coordinates or colours in the same batch and draws it again in context 2.
template <VxUInt32 F, bool Skinned, uint32_t Bits>
void streamProgram(ps2::vu::Vu &vu)
{
    const StreamVariant &sv = kStreamVariants[Skinned][F];
    const VxPs2AllVu1Layout lit{sv.stride, 0, 1, -1, 2};
    // Blending has to come first, as it works on object-space positions and normals, and the loop
    // below replaces both.
    if (Skinned) {
        _vpPdsSkinBlendBatch(vu, lit, 3, vpPDSSTREAMVU1BONES);
    }
    const uint32_t top = vu.Xtop(), count = std::min<uint32_t>(vu.Xitop(), kMaxVertices);
    const float *ltm = vu.F(vpPDSSTREAMVU1LTM);
    float eye[3];
    eyeOf(vu.F(vxPS2ALLVU1MATRIX), eye);
    // Kept outside the batch because the normals are overwritten by colours, and the later passes
    // still need the original normals and both coordinate sets.
    static float normals[kMaxVertices][3];
    static float uv[kMaxVertices][4];
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t base = top + i * sv.stride;
        float *p = vu.F(base);
        float world[3];
        // The world position replaces the object one in the batch and serves every pass; the
        // fourth component is not touched.
        rowTransform(ltm, p, world, true);
        std::memcpy(p, world, 12);
        // Normals are held as integers. Their scale doesn't matter, since the transformed normal
        // is brought to unit length.
        const auto *w = reinterpret_cast<const int32_t *>(vu.W(base + 2));
        float n[3] = {float(w[0]), float(w[1]), float(w[2])}, nw[3];
        rowTransform(ltm, n, nw, false);
        unit(nw);
        std::memcpy(normals[i], nw, 12);
        float toEye[3] = {eye[0] - world[0], eye[1] - world[1], eye[2] - world[2]};
        unit(toEye);
        const float cosine = nw[0] * toEye[0] + nw[1] * toEye[1] + nw[2] * toEye[2];
        // A surface facing the eye gets 0.25 + 0.75 = 1, so 255; one turned away gets 0.25, which
        // rounds to 64.
        const float light = kAmbient + (1 - kAmbient) * std::max(0.0f, cosine);
        uint32_t *c = vu.W(base + 2);
        c[0] = c[1] = c[2] = uint32_t(std::lround(std::min(255.0f, 255.0f * light)));
        c[3] = 0xFF;
        std::memcpy(uv[i], vu.F(base + 1), 16);
    }
    // Same quadwords, but offset 2 is now declared as colour and no normal is given.
    const VxPs2AllVu1Layout drawn{sv.stride, 0, 1, 2, -1};
    // The second pass puts its own GIF tag over this one, so the base tag is saved here and put
    // back at the end for the next batch.
    uint32_t tag[4];
    std::memcpy(tag, vu.W(vxPS2ALLVU1GIFTAG), 16);
    _vxPs2AllVu1Draw(vu, drawn, Bits);
    if (F == kDual) {
        for (uint32_t i = 0; sv.twoSets && i < count; i++) {
            float *t = vu.F(top + i * sv.stride + 1);
            t[0] = uv[i][2], t[1] = uv[i][3];
        }
        // Sets the effect's fog colour and context 2 texture before the draw. FOGCOL is shared by
        // both contexts, so the base pair has to be sent again afterwards or the next base pass
        // would fog in the effect's colour.
        kickPairs(vu, vxPS2ALLVU1OUTPUT, vpPDSSTREAMVU1DUAL + 1);
        std::memcpy(vu.W(vxPS2ALLVU1GIFTAG), vu.W(vpPDSSTREAMVU1DUAL + 5), 16);
        _vxPs2AllVu1Draw(vu, drawn, Bits);
        kickPairs(vu, vxPS2ALLVU1OUTPUT, vpPDSSTREAMVU1DUAL + 3);
    } else if (F == kEnv) {
        const uint32_t b = vpPDSSTREAMVU1ENV;
        const float *right = vu.F(b + 6), *up = vu.F(b + 7), *s = vu.F(b + 8);
        // A coefficient of 0.5 gives 64 and 1 gives 128, which is unity for GS texture modulation;
        // 2 is clamped to 255.
        const uint32_t grey = uint32_t(std::clamp(up[3] * 128.0f, 0.0f, 255.0f));
        for (uint32_t i = 0; i < count; i++) {
            const float *n = normals[i];
            float *t = vu.F(top + i * sv.stride + 1);
            // A normal along the right row gives 1 * 0.5 + 0.5 = 1 and the opposite one 0. The v
            // coordinate is negated, so a normal along up lands at 0.
            t[0] = (n[0] * right[0] + n[1] * right[1] + n[2] * right[2]) * s[0] * s[2] + s[3];
            t[1] = -(n[0] * up[0] + n[1] * up[1] + n[2] * up[2]) * s[1] * s[2] + s[3];
            // The lit colours are lost here, which is why this loop must follow the base draw.
            uint32_t *c = vu.W(top + i * sv.stride + 2);
            c[0] = c[1] = c[2] = grey;
            c[3] = 0x80;
        }
        kickPairs(vu, vxPS2ALLVU1OUTPUT, b + 1);
        std::memcpy(vu.W(vxPS2ALLVU1GIFTAG), vu.W(b + 5), 16);
        _vxPs2AllVu1Draw(vu, drawn, Bits);
        kickPairs(vu, vxPS2ALLVU1OUTPUT, b + 3);
    }
    std::memcpy(vu.W(vxPS2ALLVU1GIFTAG), tag, 16);
}

constexpr uint32_t streamId(VxUInt32 family, bool skinned, uint32_t bits)
{
    // Bit 0 is lines, bit 2 skinning and the family starts at bit 3: environment, skinned, lines
    // gives 16 + 4 + 1 = 0x15 on top of the base. Registrations and uploads must both build their
    // ids here to meet.
    return vpPDSSTREAMVU1IDBASE | family << 3 | (skinned ? 4u : 0u) | bits;
}

#define STREAM_PROGRAMS(F, S)                                                     \
    {streamId(F, S, 0), &streamProgram<F, S, 0>, "stream"},                       \
    {                                                                             \
        streamId(F, S, 1), &streamProgram<F, S, vxPS2ALLVU1LINES>, "stream lines" \
    }

// Ties each id to its host function. The id takes 1 for lines, while the template takes the world
// routine's own lines flag.
const ps2::vu::MicroprogramRegistration kStreamRegistrations[] = {
    STREAM_PROGRAMS(kPlain, false), STREAM_PROGRAMS(kDual, false), STREAM_PROGRAMS(kEnv, false),
    STREAM_PROGRAMS(kPlain, true),  STREAM_PROGRAMS(kDual, true),  STREAM_PROGRAMS(kEnv, true),
};
#undef STREAM_PROGRAMS

// Indexed by skinning, family, then lines, in step with the arguments of streamId. They need
// static storage because kStreamCode holds their addresses.
constexpr VxPs2AllVu1Upload kStreamUploads[2][3][vpPDSSTREAMNUMPROGRAMS] = {
    {{_vxPs2AllVu1MakeUpload(streamId(kPlain, false, 0)),
      _vxPs2AllVu1MakeUpload(streamId(kPlain, false, 1))},
     {_vxPs2AllVu1MakeUpload(streamId(kDual, false, 0)),
      _vxPs2AllVu1MakeUpload(streamId(kDual, false, 1))},
     {_vxPs2AllVu1MakeUpload(streamId(kEnv, false, 0)),
      _vxPs2AllVu1MakeUpload(streamId(kEnv, false, 1))}},
    {{_vxPs2AllVu1MakeUpload(streamId(kPlain, true, 0)),
      _vxPs2AllVu1MakeUpload(streamId(kPlain, true, 1))},
     {_vxPs2AllVu1MakeUpload(streamId(kDual, true, 0)),
      _vxPs2AllVu1MakeUpload(streamId(kDual, true, 1))},
     {_vxPs2AllVu1MakeUpload(streamId(kEnv, true, 0)),
      _vxPs2AllVu1MakeUpload(streamId(kEnv, true, 1))}},
};

const void *const kStreamCode[2][3][vpPDSSTREAMNUMPROGRAMS] = {
    {{&kStreamUploads[0][0][0], &kStreamUploads[0][0][1]},
     {&kStreamUploads[0][1][0], &kStreamUploads[0][1][1]},
     {&kStreamUploads[0][2][0], &kStreamUploads[0][2][1]}},
    {{&kStreamUploads[1][0][0], &kStreamUploads[1][0][1]},
     {&kStreamUploads[1][1][0], &kStreamUploads[1][1][1]},
     {&kStreamUploads[1][2][0], &kStreamUploads[1][2][1]}},
};

} // namespace

const void *const *_vpPdsStreamVuCode(VxUInt32 family, bool skinned)
{
    // The family is not checked and must be 0 to 2. The result points at vpPDSSTREAMNUMPROGRAMS
    // entries that live as long as the program.
    return kStreamCode[skinned ? 1 : 0][family];
}
