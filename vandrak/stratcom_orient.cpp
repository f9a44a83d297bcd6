// Orientation commands: turning and tilting, turning step by step toward a
// target, the quaternion mode and the quaternion setters.
#include <cmath>
#include <cstdlib>

#include "gamedata.h"
#include "stratangle.h"
#include "stratcom.h"
#include "stratmgr.h"
#include "stratregion.h"

using MathLib::Quat;
using MathLib::Vec3f;
using MathLib::Vec4f;

namespace {

constexpr float kOrientTwoPi = MathLib::gPI + MathLib::gPI;

// Sine and cosine of half an angle in 1/4096 of a turn, from the table.
void HalfSinCos(float a, float* s, float* c) {
    // The factors cancel to a itself: halving the angle makes up for the table having two entries
    // per angle unit. A half turn, 2048, reads entry 2048 and gives sine 1 and cosine 0. The index
    // repeats after two turns, as half angles do.
    const int i =
        MathLib::FloatToInt(a * (1.0f / 4096.0f) * kOrientTwoPi * 0.5f * (8192.0f / kOrientTwoPi)) & 0x1FFF;
    *s = MathLib::Sine_Table[i];
    *c = MathLib::Sine_Table[(i + 2048) & 0x1FFF];
}

// The Hamilton product p * q, with components in the order x, y, z, w. It is not commutative, so
// callers have to mind which side they put a new rotation on.
Quat Mul(const Quat& p, const Quat& q) {
    return {p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y, p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x,
            p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w, p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z};
}

// Divides by the length, so q must not be all zero.
Quat Normalised(const Quat& q) { return q * (1.0f / std::sqrt(q.Dot(q))); }

// The rotation by a about one of the strat's own axes.
Quat AxisQuat(int axis, float a) {
    float s, c;
    HalfSinCos(a, &s, &c);
    Quat r(0, 0, 0, c);
    r[axis] = s;
    return r;
}

// Changes whichever orientation the mode flag selects and leaves the other one as it was. fmod
// keeps the sign, so angles stay between -4096 and 4096: 4000 + 200 gives 104, while 10 - 50 stays
// at -40.
void Turn(CStrat* s, int axis, float b) {
    if (s->mStratFlags & CStrat::kUseQuat)
        s->mPos.quat = Mul(s->mPos.quat, AxisQuat(axis, b));
    else
        s->mPos.ang[axis] = std::fmod(s->mPos.ang[axis] + b, 4096.0f);
}

Vec3f OrientPos(const CStrat* s) { return Vec3f(s->mPos.pos.x, s->mPos.pos.y, s->mPos.pos.z); }

// One step toward the target: the wanted angle is worked out afresh from the present position on
// each call. It writes the angles even in quaternion mode.
void TurnToX(CStrat* s, const Vec3f& t, float speed) {
    s->mPos.ang[0] = TurnToAngle(s->mPos.ang[0], VectorAngX(OrientPos(s), t), speed);
}
void TurnToY(CStrat* s, const Vec3f& t, float speed) {
    s->mPos.ang[1] = TurnToAngle(s->mPos.ang[1], VectorAngY(OrientPos(s), t), speed);
}

// The aiming commands leave the strat as it is without their target.
CStrat* Player() { return GameData.mStratMgr ? GameData.mStratMgr->Player() : nullptr; }

}  // namespace

void mrl_TurnLeft(CStrat* s, const MurlVar* a) { Turn(s, 1, -a[0].f); }
void mrl_TurnRight(CStrat* s, const MurlVar* a) { Turn(s, 1, a[0].f); }
void mrl_TiltBackward(CStrat* s, const MurlVar* a) { Turn(s, 0, -a[0].f); }
void mrl_TiltForward(CStrat* s, const MurlVar* a) { Turn(s, 0, a[0].f); }
void mrl_TiltLeft(CStrat* s, const MurlVar* a) { Turn(s, 2, -a[0].f); }
void mrl_TiltRight(CStrat* s, const MurlVar* a) { Turn(s, 2, a[0].f); }

void mrl_TurnToX(CStrat* s, const MurlVar* a) { TurnToX(s, Vec3f(a[0].f, a[1].f, a[2].f), a[3].f); }
void mrl_TurnToY(CStrat* s, const MurlVar* a) { TurnToY(s, Vec3f(a[0].f, a[1].f, a[2].f), a[3].f); }
void mrl_TurnToXY(CStrat* s, const MurlVar* a) {
    // The order of the two doesn't matter: each changes its own angle and neither moves the strat.
    // They share the speed in a[3].
    mrl_TurnToX(s, a);
    mrl_TurnToY(s, a);
}
void mrl_WPTurnToX(CStrat* s, const MurlVar* a) {
    if (s->mWayPoint) TurnToX(s, s->mWayPoint->mPos, a[0].f);
}
void mrl_WPTurnToY(CStrat* s, const MurlVar* a) {
    if (s->mWayPoint) TurnToY(s, s->mWayPoint->mPos, a[0].f);
}
void mrl_WPTurnToXY(CStrat* s, const MurlVar* a) {
    mrl_WPTurnToX(s, a);
    mrl_WPTurnToY(s, a);
}
void mrl_TurnToPlayerX(CStrat* s, const MurlVar* a) {
    if (CStrat* p = Player()) TurnToX(s, OrientPos(p), a[0].f);
}
void mrl_TurnToPlayerY(CStrat* s, const MurlVar* a) {
    if (CStrat* p = Player()) TurnToY(s, OrientPos(p), a[0].f);
}
void mrl_TurnToPlayerXY(CStrat* s, const MurlVar* a) {
    mrl_TurnToPlayerX(s, a);
    mrl_TurnToPlayerY(s, a);
}
void mrl_TurnFromPlayerY(CStrat* s, const MurlVar* a) {
    if (CStrat* p = Player())
        s->mPos.ang[1] =
            TurnToAngle(s->mPos.ang[1], VectorAngY(OrientPos(s), OrientPos(p)) + 2048.0f, a[0].f);
}
void mrl_TurnToStratY(CStrat* s, const MurlVar* a) {
    if (a[0].u) TurnToY(s, OrientPos(FromAddr<CStrat>(a[0].u)), a[1].f);
}
void mrl_TurnToAngle(CStrat* s, const MurlVar* a) {
    s->mPos.ang[1] = TurnToAngle(s->mPos.ang[1], a[0].f, a[1].f);
}
void mrl_TurnToXAngle(CStrat* s, const MurlVar* a) {
    s->mPos.ang[0] = TurnToAngle(s->mPos.ang[0], a[0].f, a[1].f);
}

// Selects which orientation Turn and mrl_SetRndRotation work on. Nothing is converted here between
// angles and quaternion, and the dirty flag goes up whichever way the mode is set.
void mrl_QuatRotation(CStrat* s, const MurlVar* a) {
    if (a[0].i)
        s->mStratFlags |= CStrat::kUseQuat;
    else
        s->mStratFlags &= ~CStrat::kUseQuat;
    s->mStratFlags |= CStrat::kDirtyOrientation;
}
// Replaces the whole quaternion instead of adding to it, so after setting X and then Y only the Y
// rotation is left. The mode flag is not touched.
void mrl_SetXRot(CStrat* s, const MurlVar* a) { s->mPos.quat = AxisQuat(0, a[0].f); }
void mrl_SetYRot(CStrat* s, const MurlVar* a) { s->mPos.quat = AxisQuat(1, a[0].f); }
void mrl_SetZRot(CStrat* s, const MurlVar* a) { s->mPos.quat = AxisQuat(2, a[0].f); }

// A look direction along the world up (or down) axis gives no sideways
// axis: the orientation is left as it is.
void mrl_SetAxisRot(CStrat* s, const MurlVar* a) {
    const Vec4f d(a[0].f, a[1].f, a[2].f, 1.0f);
    const float roll = a[3].f * kOrientTwoPi / 4096.0f;
    const Vec4f z = d * (1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z + d.w * d.w));
    Vec4f x(z.z, 0.0f, -z.x, 0.0f);  // (0, 1, 0) x z
    const float xl = std::sqrt(x.x * x.x + x.z * x.z);
    // Written as a negated comparison so that a NaN length, from a NaN direction, also leaves here
    // before the division.
    if (!(xl > 0.0f)) return;
    x = x * (1.0f / xl);
    Vec4f y(z.y * x.z - z.z * x.y, z.z * x.x - z.x * x.z, z.x * x.y - z.y * x.x, 0.0f);
    // Roll is in radians by now, and this factor turns it into a table index: 1024 script units
    // end up at entry 2048.
    const int i = MathLib::FloatToInt(roll * (8192.0f / kOrientTwoPi)) & 0x1FFF;
    const float sr = MathLib::Sine_Table[i], cr = MathLib::Sine_Table[(i + 2048) & 0x1FFF];
    // Rolls the sideways and up axes about the look direction. At a quarter turn sr is 1 and cr is
    // 0, so x becomes y and y becomes -x.
    const Vec4f rx = x * cr + y * sr, ry = x * -sr + y * cr;
    const MathLib::Matrix m(rx, ry, z, Vec4f(0, 0, 0, 1));
    s->mPos.quat = Normalised(Quat(m));
}

// Builds a rotation of a[3] about the axis in a[0] to a[2] and puts it on the left of the current
// quaternion, the opposite side to Turn. The axis should have unit length: normalising r
// afterwards fixes its length but not its angle, and an axis of length 2 would make a quarter turn
// about 127 degrees. The final normalising keeps rounding errors from building up over repeated
// calls.
void mrl_ApplyAxisRot(CStrat* s, const MurlVar* a) {
    float sn, c;
    HalfSinCos(a[3].f, &sn, &c);
    const Quat r = Normalised(Quat(a[0].f * sn, a[1].f * sn, a[2].f * sn, c));
    s->mPos.quat = Normalised(Mul(r, s->mPos.quat));
}

void mrl_SetRndRotation(CStrat* s, const MurlVar*) {
    if (!(s->mStratFlags & CStrat::kUseQuat)) {
        // The mask gives whole units from 0 to 4095, one full turn.
        for (float& r : s->mPos.ang) r = float(std::rand() & 0xFFF);
        return;
    }
    // The three draws go into variables first because C++ leaves the order in which arguments are
    // evaluated open; this way the order of draws is x, y, z on any compiler.
    const float ax = float(std::rand() & 0xFFF);
    const float by = float(std::rand() & 0xFFF);
    const float cz = float(std::rand() & 0xFFF);
    s->mPos.quat = Normalised(Mul(Mul(AxisQuat(2, cz), AxisQuat(1, by)), AxisQuat(0, ax)));
}
