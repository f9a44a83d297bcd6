// The dive-air pose: the body, laid out flat by the animation, turns about
// the vertical so that its root-to-head line follows the dive. Only the
// root's key turns; the captured pose stays as it was for the steps after.
#include <cmath>

#include "animblend/heroposectl.h"
#include "animblend/heroposemath.h"

namespace VXS::MG {

using namespace posemath;

void HeroDiveAirPose(HeroPoseHero* hero) {
    HeroPoseRig& rig = hero->rig;
    HeroPoseBone* root = &rig.bones[kPoseRoot];
    const VxV3d& head = rig.bones[kPoseHead].matrix.pos;
    const VxV3d b = Normalised({head.x - root->matrix.pos.x, 0, head.z - root->matrix.pos.z});
    const VxV3d& g = hero->diveDir;
    float angle = ClampedAcos(b.x * g.x + b.z * g.z);
    if (b.x * g.z - b.z * g.x > 0) angle = -angle;
    const VxV3d l = PoseUnrotateVector(root->matrix, PoseWorldUp);
    if (Length(l) > 0 && angle != 0) VtQuatRotate(&root->adjustRotation, &l, angle * kPoseDegrees, 2);
}

}  // namespace VXS::MG
