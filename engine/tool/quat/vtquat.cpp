/*
 * Builds, combines and applies rotations held as quaternions with a vector part and a real part.
 * Angles cross the interface in degrees and are halved on the way in and doubled on the way out.
 * VtQuatRotate builds on VtQuatMultiply, and its combine order follows from how
 * VtQuatRotateVectors applies a product: the right-hand factor acts first.
 */
#include "tool/quat/vtquat.h"

#include <cmath>

#include "plcore/vxerror.h"

namespace {
constexpr VxReal quatPi = 3.14159265358979323846f;

inline VxReal quatDot(const VxV3d &a, const VxV3d &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline VxV3d quatCross(const VxV3d &a, const VxV3d &b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
} // namespace

// The product is completed in r before it is stored, so result may be p or q. VtQuatRotate relies
// on this.
VtQuat *VtQuatMultiply(VtQuat *result, const VtQuat *p, const VtQuat *q)
{
    VxV3d c = quatCross(p->imag, q->imag);
    VtQuat r;
    r.real = p->real * q->real - quatDot(p->imag, q->imag);
    r.imag = {p->real * q->imag.x + q->real * p->imag.x + c.x,
              p->real * q->imag.y + q->real * p->imag.y + c.y,
              p->real * q->imag.z + q->real * p->imag.z + c.z};
    *result = r;
    return result;
}

VtQuat *VtQuatRotate(VtQuat *quat, const VxV3d *axis, VxReal angleDegrees, VxInt32 combine)
{
    if (quat == nullptr || axis == nullptr) {
        _vxErrorPost(vxMODULE_QUAT, VX_E_BADARG);
        return nullptr;
    }
    if (combine < vxCOMBINEREPLACE || combine > vxCOMBINEPOSTCONCAT) {
        _vxErrorPost(vxMODULE_QUAT, VxErrorCodeMake(VX_E_COMBINATION, "Invalid combination type"));
        return nullptr;
    }
    // Degrees to half the angle in radians: 90 becomes about 0.785, whose sine and cosine are both
    // 0.7071.
    VxReal half = angleDegrees * (quatPi / 360.0f);
    VxV3d unitAxis;
    VxV3dNormalize(&unitAxis, axis);
    VxReal s = std::sin(half);
    VtQuat r{{unitAxis.x * s, unitAxis.y * s, unitAxis.z * s}, std::cos(half)};
    switch (combine) {
    case vxCOMBINEREPLACE: *quat = r; break;
    // With r on the right the new rotation acts before the one already in quat; the default case
    // makes it act after.
    case vxCOMBINEPRECONCAT: VtQuatMultiply(quat, quat, &r); break;
    default: VtQuatMultiply(quat, &r, quat); break;
    }
    return quat;
}

// Expands quat * p * conjugate(quat). The quaternion must have length 1, or vectors are also
// scaled by its squared length. Each input is copied first, so out may equal in. A quarter turn
// about z takes (1, 0, 0) to (0, 1, 0).
VxV3d *VtQuatRotateVectors(VxV3d *out, const VxV3d *in, VxInt32 count, const VtQuat *quat)
{
    const VxV3d &v = quat->imag;
    VxReal w = quat->real;
    VxReal a = w * w - quatDot(v, v);
    for (VxInt32 k = 0; k < count; k++) {
        VxV3d p = in[k];
        VxReal b = 2.0f * quatDot(v, p);
        VxV3d c = quatCross(v, p);
        out[k] = {a * p.x + b * v.x + 2.0f * w * c.x, a * p.y + b * v.y + 2.0f * w * c.y,
                  a * p.z + b * v.z + 2.0f * w * c.z};
    }
    return out;
}

// Expects a pure rotation in right, up and at. Null arguments answer 0 without posting an error.
VxBool VtQuatFromMatrix(VtQuat *quat, const VxMatrix *m)
{
    if (quat == nullptr || m == nullptr) {
        return 0;
    }
    VxReal trace = m->right.x + m->up.y + m->at.z;
    // Here trace + 1 is four times the squared real part, so r exceeds 1 and dividing by it is
    // harmless.
    if (trace > 0.0f) {
        VxReal r = std::sqrt(trace + 1.0f);
        VxReal f = 0.5f / r;
        quat->real = r * 0.5f;
        quat->imag = {(m->up.z - m->at.y) * f, (m->at.x - m->right.z) * f,
                      (m->right.y - m->up.x) * f};
        return 1;
    }
    // Otherwise the largest diagonal element picks the component to take by root, which keeps r
    // away from 0. A half turn about x has the diagonal (1, -1, -1), so r is 2 and imag.x is 1.
    int lead = m->right.x > m->up.y ? (m->right.x > m->at.z ? 0 : 2) : (m->up.y > m->at.z ? 1 : 2);
    if (lead == 0) {
        VxReal r = std::sqrt(m->right.x - m->up.y - m->at.z + 1.0f);
        VxReal f = 0.5f / r;
        quat->imag.x = r * 0.5f;
        quat->real = (m->up.z - m->at.y) * f;
        quat->imag.y = (m->right.y + m->up.x) * f;
        quat->imag.z = (m->right.z + m->at.x) * f;
    } else if (lead == 1) {
        VxReal r = std::sqrt(m->up.y - m->at.z - m->right.x + 1.0f);
        VxReal f = 0.5f / r;
        quat->imag.y = r * 0.5f;
        quat->real = (m->at.x - m->right.z) * f;
        quat->imag.z = (m->up.z + m->at.y) * f;
        quat->imag.x = (m->right.y + m->up.x) * f;
    } else {
        VxReal r = std::sqrt(m->at.z - m->right.x - m->up.y + 1.0f);
        VxReal f = 0.5f / r;
        quat->imag.z = r * 0.5f;
        quat->real = (m->right.y - m->up.x) * f;
        quat->imag.x = (m->right.z + m->at.x) * f;
        quat->imag.y = (m->up.z + m->at.y) * f;
    }
    return 1;
}

const VtQuat *VtQuatGetAxisAngle(const VtQuat *quat, VxV3d *axis, VxReal *angle)
{
    if (quat == nullptr || axis == nullptr || angle == nullptr) {
        _vxErrorPost(vxMODULE_QUAT, VX_E_BADARG);
        return nullptr;
    }
    const VxV3d &v = quat->imag;
    VxReal l = std::sqrt(quatDot(v, v));
    // atan2 needs only the ratio, so quat need not have length 1.
    VxReal half = std::atan2(l, quat->real);
    VxReal f = l > 0.0f ? 1.0f / l : 0.0f;
    // Keeps the angle within 0 to 180 by reversing the axis: 270 degrees about z comes out as 90
    // about -z. With no vector part, both axis and angle are 0.
    if (half > quatPi / 2.0f) {
        *axis = {-v.x * f, -v.y * f, -v.z * f};
        *angle = (quatPi - half) * (360.0f / quatPi);
    } else {
        *axis = {v.x * f, v.y * f, v.z * f};
        *angle = half * (360.0f / quatPi);
    }
    return quat;
}

VxReal VtQuatLength(const VtQuat *q)
{
    return std::sqrt(quatDot(q->imag, q->imag) + q->real * q->real);
}
