/*
 * Holds the 3D listener's pose and raises a change bit only when a setter brings a different
 * value.
 */
#include "SndDriver.h"

namespace Ruvo {

namespace {
bool Differs(const MathLib::Vec3f& a, const MathLib::Vec3f& b) {
    return a.x != b.x || a.y != b.y || a.z != b.z;
}
}  // namespace

void CSndDriver3D::SetPosition(const MathLib::Vec3f& p) {
    if (!Differs(p, position)) return;
    position = p;
    changes |= ePosition;
}

void CSndDriver3D::SetVelocity(const MathLib::Vec3f& v) {
    if (!Differs(v, velocity)) return;
    velocity = v;
    changes |= eVelocity;
}

void CSndDriver3D::SetOrientation(const MathLib::Vec3f& u, const MathLib::Vec3f& f) {
    if (!Differs(u, up) && !Differs(f, forwards)) return;
    up = u;
    forwards = f;
    changes |= eOrientation;
}

void CSndDriver3D::Tick() {
    // Position or orientation changes clear every bit, velocity's included; a velocity change
    // alone stays flagged, so Changes has to be read before Tick.
    if (changes & (ePosition | eOrientation)) changes = 0;
}

}  // namespace Ruvo
