/*
 * Turns pairs of keyframes into one interpolated rotation and translation, combines such results,
 * and writes the outcome into a matrix. VpStdKeyInterpolate makes an interpolated key from two
 * keyframes; VpStdKeyBlend and VpStdKeyAdd combine interpolated keys, and VpStdKeyApply converts
 * one to a matrix. Interpolation and blending share one slerp path, which may negate the second
 * input's quaternion, so that input must be writable. The stream functions store keys as fixed
 * 36-byte records.
 */
#include <cmath>
#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxpayload.h"
#include "plugin/hanim/vphanim.h"

namespace {

// Coefficients of the odd powers from x^3 to x^13, close to the Taylor series of sine. They serve
// the small angles used here: with d >= 0, theta stays between 0 and pi/2.
constexpr VxReal S1 = -1.0f / 6.0f;
constexpr VxReal S2 = 1.0f / 120.0f;
constexpr VxReal S3 = -1.0f / 5040.0f;
constexpr VxReal S4 = 2.75573143e-06f;
constexpr VxReal S5 = -2.50507597e-08f;
constexpr VxReal S6 = 1.58969102e-10f;

VxReal quatDot(const VtQuat &a, const VtQuat &b)
{
    return a.imag.x * b.imag.x + a.imag.y * b.imag.y + a.imag.z * b.imag.z + a.real * b.real;
}

void negate(VtQuat &q)
{
    q.imag.x = -q.imag.x;
    q.imag.y = -q.imag.y;
    q.imag.z = -q.imag.z;
    q.real = -q.real;
}

// Each component is read before it is written, so out may be a or b.
void mix(VtQuat &out, const VtQuat &a, VxReal w1, const VtQuat &b, VxReal w2)
{
    out.imag.x = w1 * a.imag.x + w2 * b.imag.x;
    out.imag.y = w1 * a.imag.y + w2 * b.imag.y;
    out.imag.z = w1 * a.imag.z + w2 * b.imag.z;
    out.real = w1 * a.real + w2 * b.real;
}

// Takes the short way: b's quaternion is turned round in place when the
// two point apart.
void slerpInPlace(VtQuat &out, const VtQuat &a, VtQuat &b, VxReal u)
{
    VxReal d = quatDot(a, b);
    // A quaternion and its negative are the same rotation. With d = -0.8, b is negated and d
    // becomes 0.8, which also meets the d >= 0 condition of the weights.
    if (d < 0.0f) {
        negate(b);
        d = -d;
    }
    VxReal w1, w2;
    _vpStdKeySlerpWeights(d, u, &w1, &w2);
    mix(out, a, w1, b, w2);
}

} // namespace

VxReal _vpStdKeySin(VxReal x)
{
    const VxReal x2 = x * x;
    return x + x * x2 * (S1 + x2 * (S2 + x2 * (S3 + x2 * (S4 + x2 * (S5 + x2 * S6)))));
}

void _vpStdKeySlerpWeights(VxReal d, VxReal u, VxReal *w1, VxReal *w2)
{
    *w1 = 1.0f - u;
    *w2 = u;
    // Near d = 1 the sine of theta nears zero and the division loses precision, so the linear
    // weights stay. For d = 0.5 and u = 0.5, theta is about 1.047 and both weights are about
    // 0.577.
    if (d < 0.999f) {
        const VxReal theta = std::acos(d);
        const VxReal s = _vpStdKeySin(theta);
        *w1 = _vpStdKeySin(*w1 * theta) / s;
        *w2 = _vpStdKeySin(*w2 * theta) / s;
    }
}

void _vpQuatMultiply(VtQuat *out, const VtQuat *a, const VtQuat *b)
{
    const VxV3d &av = a->imag;
    const VxV3d &bv = b->imag;
    VtQuat r;
    r.imag.x = av.y * bv.z - av.z * bv.y + a->real * bv.x + b->real * av.x;
    r.imag.y = av.z * bv.x - av.x * bv.z + a->real * bv.y + b->real * av.y;
    r.imag.z = av.x * bv.y - av.y * bv.x + a->real * bv.z + b->real * av.z;
    r.real = a->real * b->real - (av.x * bv.x + av.y * bv.y + av.z * bv.z);
    *out = r;
}

void VpStdKeyApply(VxMatrix *matrix, void *interpKey)
{
    const auto *key = static_cast<const VpStdInterpKey *>(interpKey);
    const VxReal x = key->q.imag.x, y = key->q.imag.y, z = key->q.imag.z, w = key->q.real;
    // The formula expects a unit quaternion. A quarter turn about z (z = w = 0.7071) gives right =
    // (0, 1, 0) and up = (-1, 0, 0).
    matrix->right = {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (z * x - w * y)};
    matrix->up = {2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x)};
    matrix->at = {2.0f * (z * x + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y)};
    matrix->pos = key->t;
    matrix->flags = vxMATRIXTYPEORTHONORMAL;
    matrix->pad1 = matrix->pad2 = matrix->pad3 = 0;
}

void VpStdKeyInterpolate(void *out, void *key1, void *key2, VxReal time, void *)
{
    auto *o = static_cast<VpStdInterpKey *>(out);
    const auto *k1 = static_cast<const VpStdKeyFrame *>(key1);
    auto *k2 = static_cast<VpStdKeyFrame *>(key2);
    // The keys must have different times. Times 1.0 and 2.0 with time 1.25 give u = 0.25; u is not
    // clamped.
    const VxReal u = (time - k1->header.time) / (k2->header.time - k1->header.time);
    o->t.x = k1->t.x + u * (k2->t.x - k1->t.x);
    o->t.y = k1->t.y + u * (k2->t.y - k1->t.y);
    o->t.z = k1->t.z + u * (k2->t.z - k1->t.z);
    slerpInPlace(o->q, k1->q, k2->q, u);
}

void VpStdKeyBlend(void *out, void *a, void *b, VxReal weight)
{
    auto *o = static_cast<VpStdInterpKey *>(out);
    const auto *ka = static_cast<const VpStdInterpKey *>(a);
    auto *kb = static_cast<VpStdInterpKey *>(b);
    // Copies let out be the same key as a or b.
    const VxV3d ta = ka->t, tb = kb->t;
    const VtQuat qa = ka->q;
    o->t.x = ta.x + weight * (tb.x - ta.x);
    o->t.y = ta.y + weight * (tb.y - ta.y);
    o->t.z = ta.z + weight * (tb.z - ta.z);
    slerpInPlace(o->q, qa, kb->q, weight);
}

void VpStdKeyAdd(void *out, void *a, void *b)
{
    auto *o = static_cast<VpStdInterpKey *>(out);
    const auto *ka = static_cast<const VpStdInterpKey *>(a);
    const auto *kb = static_cast<const VpStdInterpKey *>(b);
    // Translations are summed as they are; a's rotation does not turn b's offset.
    const VxV3d t{ka->t.x + kb->t.x, ka->t.y + kb->t.y, ka->t.z + kb->t.z};
    _vpQuatMultiply(&o->q, &ka->q, &kb->q);
    o->t = t;
}

void VpStdKeyMulRecip(void *key, void *reference)
{
    auto *k = static_cast<VpStdKeyFrame *>(key);
    const auto *r = static_cast<const VpStdInterpKey *>(reference);
    const VxReal n = quatDot(r->q, r->q);
    VtQuat inverse{{0.0f, 0.0f, 0.0f}, 0.0f};
    // The inverse is the conjugate over the squared length. A zero quaternion has none, so the
    // key's rotation becomes zero instead of dividing by zero.
    if (n > 0.0f) {
        inverse = {{-r->q.imag.x / n, -r->q.imag.y / n, -r->q.imag.z / n}, r->q.real / n};
    }
    // The inverse goes on the left, so VpStdKeyAdd with the reference as its first input restores
    // the key.
    _vpQuatMultiply(&k->q, &inverse, &k->q);
    k->t.x -= r->t.x;
    k->t.y -= r->t.y;
    k->t.z -= r->t.z;
}

VtAnimAnimation *VpStdKeyStreamRead(VxStream *stream, VtAnimAnimation *animation)
{
    VxPayloadReader in(stream, VxUInt32(VpStdKeyStreamGetSize(animation)));
    for (VxInt32 i = 0; i < animation->numKeys; i++) {
        auto *key = reinterpret_cast<VpStdKeyFrame *>(VtAnimAnimationKey(animation, i));
        VxUInt32 offset = 0;
        // Time, rotation and translation lie together behind the link.
        if (!in.Reals(&key->header.time, 8) || !in.UInt32s(&offset, 1)) {
            return nullptr;
        }
        key->header.prevKey = _vtAnimKeyLinkFromStream(animation, offset);
    }
    return animation;
}

VxBool VpStdKeyStreamWrite(const VtAnimAnimation *animation, VxStream *stream)
{
    for (VxInt32 i = 0; i < animation->numKeys; i++) {
        const auto *key = reinterpret_cast<const VpStdKeyFrame *>(VtAnimAnimationKey(animation, i));
        const VxInt32 offset = VxInt32(key->header.prevKey);
        // The 32 bytes from time on cover time, q and t. The link follows them, although it comes
        // first in memory, and the reader expects this order.
        if (VxStreamWriteReal(stream, &key->header.time, 32) == nullptr ||
            VxStreamWriteInt32(stream, &offset, 4) == nullptr) {
            return 0;
        }
    }
    return 1;
}

VxInt32 VpStdKeyStreamGetSize(const VtAnimAnimation *animation) { return 36 * animation->numKeys; }
