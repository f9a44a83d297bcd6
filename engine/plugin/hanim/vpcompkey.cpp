/*
 * Implements a keyframe scheme that keeps rotations and translations as 16-bit floats and expands
 * them into the standard interpolated key. The callbacks are gathered in one table and registered
 * with the animation system. Interpolation unpacks two stored keys; applying, blending and adding
 * work on its result and so forward to the standard scheme. Stored translations have meaning only
 * with the animation's custom data, whose scale and offset undo their normalisation. The stream
 * reader and writer share one packed record layout, and the size function must agree with both.
 */
#include "plugin/hanim/vpcompkey.h"

#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxpayload.h"

namespace {

VxUInt32 bitsOf(VxReal x)
{
    VxUInt32 b;
    std::memcpy(&b, &x, 4);
    return b;
}

VxReal realOf(VxUInt32 b)
{
    VxReal x;
    std::memcpy(&x, &b, 4);
    return x;
}

VtQuat expandQuat(const VxUInt16 *q)
{
    return VtQuat{{VpCompressedKeyDecompressFloat(q[0]), VpCompressedKeyDecompressFloat(q[1]),
                   VpCompressedKeyDecompressFloat(q[2])},
                  VpCompressedKeyDecompressFloat(q[3])};
}

// Stream form of one key: time, rotation, translation, previous-key
// offset, packed with no padding.
constexpr VxUInt32 recordTime = 0;
constexpr VxUInt32 recordQ = 4;
constexpr VxUInt32 recordT = 12;
constexpr VxUInt32 recordPrev = 18;
// The 22 bytes are 4 + 8 + 6 + 4; the key in memory is 24 because a pad follows its translation.
// The link at byte 18 is not four-byte aligned, so fields are moved with memcpy.
constexpr VxUInt32 recordBytes = 22;

} // namespace

// One sign bit, four exponent bits and eleven mantissa bits are widened to a 32-bit float. The
// exponent is rebiased by 112: 0x7800 has e = 15 and m = 0, which gives exponent 127 and the value
// 1.0.
VxReal VpCompressedKeyDecompressFloat(VxUInt16 value)
{
    const VxUInt32 sign = VxUInt32(value & 0x8000u) << 16;
    // This pattern is reserved for a signed zero; the general path would turn it into 2^-15.
    if ((value & 0x7FFFu) == 0) {
        return realOf(sign);
    }
    const VxUInt32 e = (value >> 11) & 0xFu;
    const VxUInt32 m = value & 0x7FFu;
    return realOf(sign | ((e + 112u) << 23) | (m << 12));
}

VxUInt16 VpCompressedKeyCompressFloat(VxReal value)
{
    VxUInt32 b = bitsOf(value);
    VxUInt32 e = (b >> 23) & 0xFFu;
    // Exponent 13 is the least for which e - 12 is still a normal exponent. The largest floats are
    // left alone because the addition would carry them into infinity.
    if ((b & 0xFFFu) >= 0x800u && e >= 13 && !(e >= 254 && (b & 0x7FF000u) == 0x7FF000u)) {
        // Half a unit of the kept mantissa, away from zero.
        value += realOf((b & 0x80000000u) | ((e - 12) << 23));
        // Rounding can carry into the exponent, so it is read again: 1.99999 becomes slightly more
        // than 2, exponent 128, and is clamped below.
        b = bitsOf(value);
    }
    b &= ~0xFFFu;
    e = (b >> 23) & 0xFFu;
    const VxUInt16 sign = VxUInt16((b >> 16) & 0x8000u);
    // Magnitudes of 2 and above saturate at 0x7FFF, about 1.9995.
    if (e > 127) {
        return VxUInt16(sign | 0x7FFFu);
    }
    // Below 2^-15 the four exponent bits cannot hold the value, and it becomes a signed zero.
    if (e <= 111) {
        return sign;
    }
    // For example 0.5 has exponent 126 and packs to 14 << 11 = 0x7000.
    return VxUInt16(sign | ((e - 112) << 11) | ((b >> 12) & 0x7FFu));
}

void VpCompressedKeyApply(VxMatrix *matrix, void *interpKey) { VpStdKeyApply(matrix, interpKey); }

void VpCompressedKeyBlend(void *out, void *a, void *b, VxReal weight)
{
    VpStdKeyBlend(out, a, b, weight);
}

void VpCompressedKeyAdd(void *out, void *a, void *b) { VpStdKeyAdd(out, a, b); }

void VpCompressedKeyInterpolate(void *out, void *key1, void *key2, VxReal time, void *customData)
{
    auto *o = static_cast<VpStdInterpKey *>(out);
    const auto *k1 = static_cast<const VpCompressedKeyFrame *>(key1);
    const auto *k2 = static_cast<const VpCompressedKeyFrame *>(key2);
    const auto *custom = static_cast<const VpCompressedKeyCustomData *>(customData);
    // The two keys must have different times, since their distance is the divisor.
    const VxReal u = (time - k1->header.time) / (k2->header.time - k1->header.time);

    const VxReal offset[3] = {custom->offset.x, custom->offset.y, custom->offset.z};
    const VxReal scale[3] = {custom->scale.x, custom->scale.y, custom->scale.z};
    VxReal t[3];
    for (int c = 0; c < 3; c++) {
        const VxReal a1 = VpCompressedKeyDecompressFloat(k1->t[c]);
        const VxReal a2 = VpCompressedKeyDecompressFloat(k2->t[c]);
        // Blending happens in normalised units, then scale and offset apply once: 0.25 and 0.75 at
        // u = 0.5 give 0.5, and with scale 8 and offset 1 the result is 5.
        t[c] = (a1 + u * (a2 - a1)) * scale[c] + offset[c];
    }
    o->t = {t[0], t[1], t[2]};

    const VtQuat q1 = expandQuat(k1->q);
    VtQuat q2 = expandQuat(k2->q);
    VxReal d =
        q1.imag.x * q2.imag.x + q1.imag.y * q2.imag.y + q1.imag.z * q2.imag.z + q1.real * q2.real;
    // A quaternion and its negative are the same rotation; flipping one makes the blend take the
    // shorter arc.
    if (d < 0.0f) {
        q2 = {{-q2.imag.x, -q2.imag.y, -q2.imag.z}, -q2.real};
        d = -d;
    }
    VxReal w1, w2;
    _vpStdKeySlerpWeights(d, u, &w1, &w2);
    o->q = {{w1 * q1.imag.x + w2 * q2.imag.x, w1 * q1.imag.y + w2 * q2.imag.y,
             w1 * q1.imag.z + w2 * q2.imag.z},
            w1 * q1.real + w2 * q2.real};
}

void VpCompressedKeyMulRecip(void *key, void *reference)
{
    auto *k = static_cast<VpCompressedKeyFrame *>(key);
    const auto *r = static_cast<const VpCompressedKeyFrame *>(reference);
    const VtQuat rq = expandQuat(r->q);
    const VxReal n =
        rq.imag.x * rq.imag.x + rq.imag.y * rq.imag.y + rq.imag.z * rq.imag.z + rq.real * rq.real;
    VtQuat inverse{{0.0f, 0.0f, 0.0f}, 0.0f};
    // The inverse is the conjugate over the squared length. A zero reference keeps the zero
    // inverse and avoids the division.
    if (n > 0.0f) {
        inverse = {{-rq.imag.x / n, -rq.imag.y / n, -rq.imag.z / n}, rq.real / n};
    }
    const VtQuat kq = expandQuat(k->q);
    VtQuat q;
    _vpQuatMultiply(&q, &inverse, &kq);
    k->q[0] = VpCompressedKeyCompressFloat(q.imag.x);
    k->q[1] = VpCompressedKeyCompressFloat(q.imag.y);
    k->q[2] = VpCompressedKeyCompressFloat(q.imag.z);
    k->q[3] = VpCompressedKeyCompressFloat(q.real);
    for (int c = 0; c < 3; c++) {
        // The difference is taken in normalised units and rounded again to 16 bits.
        k->t[c] = VpCompressedKeyCompressFloat(VpCompressedKeyDecompressFloat(k->t[c]) -
                                               VpCompressedKeyDecompressFloat(r->t[c]));
    }
}

VtAnimAnimation *VpCompressedKeyStreamRead(VxStream *stream, VtAnimAnimation *animation)
{
    // The animation must already have its key count, key storage and custom data block, as the
    // expected size and the destinations come from them.
    VxPayloadReader in(stream, VxUInt32(VpCompressedKeyStreamGetSize(animation)));
    for (VxInt32 i = 0; i < animation->numKeys; i++) {
        auto *key = reinterpret_cast<VpCompressedKeyFrame *>(VtAnimAnimationKey(animation, i));
        VxUInt8 record[recordBytes];
        if (!in.Take(&record)) {
            return nullptr;
        }
        VxUInt32 offset;
        std::memcpy(&offset, record + recordPrev, 4);
        std::memcpy(&key->header.time, record + recordTime, 4);
        std::memcpy(key->q, record + recordQ, sizeof(key->q));
        std::memcpy(key->t, record + recordT, sizeof(key->t));
        key->pad = 0;
        // The stream holds an offset, which is turned into this animation's own link form.
        key->header.prevKey = _vtAnimKeyLinkFromStream(animation, offset);
    }
    if (!in.Read(animation->customData, sizeof(VpCompressedKeyCustomData))) {
        return nullptr;
    }
    return animation;
}

VxBool VpCompressedKeyStreamWrite(const VtAnimAnimation *animation, VxStream *stream)
{
    for (VxInt32 i = 0; i < animation->numKeys; i++) {
        const auto *key =
            reinterpret_cast<const VpCompressedKeyFrame *>(VtAnimAnimationKey(animation, i));
        VxUInt8 record[recordBytes];
        std::memcpy(record + recordTime, &key->header.time, 4);
        std::memcpy(record + recordQ, key->q, sizeof(key->q));
        std::memcpy(record + recordT, key->t, sizeof(key->t));
        std::memcpy(record + recordPrev, &key->header.prevKey, 4);
        if (VxStreamWrite(stream, record, recordBytes) == nullptr) {
            return 0;
        }
    }
    return VxStreamWriteReal(stream, static_cast<const VxReal *>(animation->customData),
                             sizeof(VpCompressedKeyCustomData)) != nullptr;
}

VxInt32 VpCompressedKeyStreamGetSize(const VtAnimAnimation *animation)
{
    // Ten keys take 10 * 22 + 24 = 244 bytes.
    return 22 * animation->numKeys + VxInt32(sizeof(VpCompressedKeyCustomData));
}

VxBool VpCompressedKeySchemeRegister()
{
    // The table is filled by position, so the order must follow VtAnimScheme.
    const VtAnimScheme scheme = {
        vpCOMPRESSEDKEYTYPEID,      sizeof(VpStdInterpKey),       sizeof(VpCompressedKeyFrame),
        VpCompressedKeyApply,       VpCompressedKeyBlend,         VpCompressedKeyInterpolate,
        VpCompressedKeyAdd,         VpCompressedKeyMulRecip,      VpCompressedKeyStreamRead,
        VpCompressedKeyStreamWrite, VpCompressedKeyStreamGetSize, sizeof(VpCompressedKeyCustomData),
    };
    return VtAnimRegisterScheme(&scheme);
}
