// The hero's motion over its own fields: the stick read, the integrator,
// the move steps of the open, dive and roll states, the shadow level, the
// start placement and the dive input's tracking.
#include <cmath>

#include "animblend/animblend.h"
#include "dynobjlighting/dynobjlighting.h"
#include "hero/hero.h"
#include "hero/herolocomotion.h"
#include "hero/heromotion.h"
#include "hero/heroprobe.h"
#include "prefs/userpreference.h"

namespace VXS::hero {

namespace {

// The move step on the hero's fields; the ground's surface sets the
// shadow level. The hero keeps the move's gap in airGap through its caller.
float HeroMoveWith(hero* h, HeroMoveKind kind) {
    VxMatrix* root = h->HeroRootMatrix();
    if (root == nullptr) return 0;
    HeroMoveBody b{};
    b.root = *root;
    b.velocity = h->velocity;
    b.accel = h->accel;
    b.dragXZ = h->dragXZ;
    b.dragY = h->dragY;
    b.airGap = h->airGap;
    b.yaw = h->yaw;
    b.aimYaw = h->aimYaw;
    b.probeOffset = h->probeOffset;
    b.sideOffset = h->sideOffset;
    b.frameDt = h->frameDt;
    b.frameScale = h->frameScale;
    const float gap = HeroMoveStep(&b, kind);
    *root = b.root;
    h->velocity = b.velocity;
    h->accel = b.accel;
    h->probeOffset = b.probeOffset;
    HeroSetShadowLevel(h, b.ground.flags);
    return gap;
}

}  // namespace

int32_t HeroReadStick(hero* h, VxV3d* dir, float* angle) {
    // The movement stick is the left stick with the controller's radial
    // dead zone; the shaped pair is for aiming.
    return HeroStickCode(h->padRecord.leftRadial[0], h->padRecord.leftRadial[1], HeroStickDeadZone(h->state),
                         dir, angle);
}

void HeroIntegrateMotion(VxV3d* out, hero* h) {
    if (h->airGap > 0) h->accel.y = kHeroGravity;
    *out = HeroIntegrateSteps(&h->velocity, h->accel, h->dragXZ, h->dragY, h->frameDt);
}

float HeroMoveAndCollide(hero* h) { return HeroMoveWith(h, HeroMoveKind::kWalk); }
float HeroDiveMove(hero* h) { return HeroMoveWith(h, HeroMoveKind::kDive); }
float HeroDiveRollMove(hero* h) { return HeroMoveWith(h, HeroMoveKind::kDiveRoll); }

void HeroSweepMove(VxV3d* out, hero*, const HeroProbe* probe, const VxV3d* displacement) {
    *out = HeroSweepClip(probe->pos, *displacement);
}

void HeroSetShadowLevel(hero* h, uint16_t surfaceFlags) {
    DynObjLightingMakeData(h->lightData, HeroShadowLevelOf(surfaceFlags), nullptr);
}

void HeroSetStartMatrix(hero* h, const VxMatrix* matrix) {
    VxMatrix* root = h->HeroRootMatrix();
    if (root == nullptr) return;
    const VxMatrix m = *matrix;  // the caller may pass the root's own matrix
    *root = m;
    const float lift = HeroFindGroundHeight(root, kHeroGroundRadius, kHeroGroundBelow, kHeroGroundAbove);
    root->pos = {root->pos.x + lift * m.up.x, root->pos.y + lift * m.up.y, root->pos.z + lift * m.up.z};
    if (h->animBlender) h->animBlender->Update(nullptr, nullptr, 0);
    h->HeroCommitRootFrame();
    h->yaw = h->aimYaw = std::atan2(m.at.x, m.at.z);
    const VxV3d target{root->pos.x + 1000 * m.at.x, root->pos.y + 1000 * m.at.y, root->pos.z + 1000 * m.at.z};
    h->aimTarget[0] = h->aimTarget[1] = target;
}

void HeroTrackDivePressure(hero* h) {
    HeroDivePressure d{h->diveCharge.diveStrength, h->diveCharge.diveTrackTime, h->diveCharge.divePending};
    const uint16_t mask = VXS::UserPreference::controlSlots[4];
    HeroTrackDivePressureStep(&d, h->HeroControlHeld(4), h->HeroButtonPressure(mask), h->frameDt);
    h->diveCharge.diveStrength = d.strength;
    h->diveCharge.diveTrackTime = d.trackTime;
    h->diveCharge.divePending = d.pending;
}

int32_t HeroGetStickDirCode(hero* h) { return h->stickDirCode; }

}  // namespace VXS::hero
