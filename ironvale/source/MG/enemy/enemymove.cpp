// The soldier's movement: steps towards a point, turning, the two-leg
// approach to a point, and the collision step that keeps it on the ground.
#include <algorithm>
#include <cmath>

#include "animblend/animblend.h"
#include "enemy/enemy1.h"
#include "enemy/enemyanimtable.h"
#include "enemy/enemycombat.h"
#include "enemy/ranks.h"
#include "error/fatalerror.h"
#include "fysx/rope.h"
#include "fysx/worldcollision.h"
#include "maths/mgmaths.h"
#include "vpworld.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace VXS::enemy {

// A name's place in this list is its joint index: EnemyJointKey hashes by it, JointIndexOfKey
// returns it, and MoveStep picks its three probe joints by it. Reordering the names therefore
// changes what those indices mean.
const char* const kEnemyJointNames[kEnemyJointCount] = {
    "joint_Hips",
    "joint_LeftThigh",
    "joint_LeftLowerLeg",
    "joint_LeftPivotEnd",
    "joint_LeftFoot",
    "joint_LeftToe",
    "joint_LeftToeEnd",
    "joint_Spine1",
    "joint_Spine2",
    "joint_Spine3",
    "joint_Neck",
    "joint_Head",
    "joint_HeadEnd",
    "joint_LeftShoulder",
    "joint_LeftUpperArm",
    "joint_LeftForearm1",
    "joint_LeftForearm2",
    "joint_LeftHand",
    "joint_Lefthandparented",
    "joint_RightShoulder",
    "joint_RightUpperArm",
    "joint_RightForearm1",
    "joint_RightForearm2",
    "joint_RightHand",
    "joint_RightFingers",
    "joint_RightThigh",
    "joint_RightLowerLeg",
    "joint_RightPivotEnd",
    "joint_RightFoot",
    "joint_RightToe",
    "joint_RightToeEnd",
};

namespace {

constexpr const char* kMoveFile = "enemymove";
constexpr float kTwoPi = 6.28318531f;
// A direction shorter than this on both level axes has no heading.
constexpr float kNoDirection = 0.1f;
// About 18 degrees, in radians.
constexpr float kFacingTolerance = 0.31415927f;
constexpr float kFaceRate = 0.1f;
// The route legs: a waypoint nearer than 3.3 units is reached.
constexpr float kWaypointReachedSq = 10.890001f;
constexpr float kWaypointSideWeight = 0.1f;
constexpr float kMoveGiveUpTime = 1.0f;
constexpr float kCrouchedStep = 0.3f;
// Ground: standing within 0.5 of it; steps up to 5; ledges down to 20;
// slopes steeper than a normal's y of 0.7 slide.
constexpr float kStandingGap = 0.5f;
constexpr float kMaxStepUp = 5.0f;
constexpr float kMaxLedgeDrop = 20.0f;
constexpr float kFallingGap = 10.0f;
constexpr float kSlideNormalY = 0.7f;
constexpr float kSlideGravity = 98.0f;
constexpr float kLandingFallTime = 0.25f;
constexpr int32_t kLandingReactionAnim = 155;
constexpr int32_t kDiveSplatAnim = 123;
constexpr float kDiveSplatLift = 7.6499996f;
constexpr float kGroundProbeLift = 15.0f;
constexpr float kSweepRadiusScale = 1.5f;
constexpr float kChestPushMaxY = 0.1f;
constexpr float kSweepRiseLimit = 0.01f;
constexpr float kDeflectScale = 0.2f;
// Rope: the lean looks 0.3 along the rope; the soldier hangs 9 below.
constexpr float kRopeLeanLookBack = 0.3f;
constexpr float kRopeLeanScale = 0.3f;
constexpr float kRopeHang = 9.0f;
constexpr float kRopeHoldFrom = 0.1f;
constexpr float kRopeLeanDecay = 0.9f;
constexpr float kRopeLeanZero = 0.01f;
// Without a figure the probes stand at the standing pose's joint heights.
constexpr float kRestProbeHeights[3] = {10.0f, 14.5f, 17.5f};
constexpr int32_t kProbeJoints[3] = {kJointHips, kJointSpine3, kJointHead};

bool IsZero(const VxV3d& v) { return v.x == 0 && v.y == 0 && v.z == 0; }

// The hit reaction in the soldier's coroutine; the reaction's hold on the
// script ends with it.
void ReactionThread(DsThreadArgs* args) {
    // The thread's first argument carries the soldier. The hold is released only after HitReaction
    // returns, and ending the thread comes last because the soldier's fields are still being
    // written before it.
    auto* soldier = static_cast<Cenemy1*>(args->first);
    soldier->HitReaction();
    soldier->scriptHold = 0;
    DsThreadEnd(&soldier->behavior.thread);
}

}  // namespace

// Hashes are computed on first use and kept. Zero marks a slot not yet filled and is also the
// answer for an index out of range, so a caller can't tell a bad index by anything but 0.
uint32_t EnemyJointKey(int32_t index) {
    static uint32_t keys[kEnemyJointCount] = {};
    if (index < 0 || index >= kEnemyJointCount) return 0;
    if (!keys[index]) keys[index] = Crc32String(kEnemyJointNames[index]);
    return keys[index];
}

int32_t JointIndexOfKey(uint32_t key) {
    for (int32_t i = 0; i < kEnemyJointCount; ++i)
        if (EnemyJointKey(i) == key) return i;
    return -1;
}

// Brings an angle into -pi to pi by whole turns, both ends included: 3.5 becomes 3.5 - 6.283 =
// -2.783. Differences of headings go through here so that a turn takes the short way round.
float WrapAngle(float a) {
    while (a > kPi) a -= kTwoPi;
    while (a < -kPi) a += kTwoPi;
    return a;
}

// The direction is not normalised, so the distance moved is amount times its level length. Height
// stays as it was.
void AdvanceXZ(const VxV3d* direction, VxV3d* point, float amount) {
    point->x += direction->x * amount;
    point->z += direction->z * amount;
}

// Positive when a is above b. The level distance is never negative, so the result stays within a
// quarter turn either way: a 3 above b and 3 away from it gives pi/4.
float PitchBetween(const VxV3d* a, const VxV3d* b) {
    const float dx = a->x - b->x, dz = a->z - b->z, dy = a->y - b->y;
    const float level = std::sqrt(dx * dx + dz * dz);
    if (dy == 0 && level == 0) return 0;
    return std::atan2(dy, level);
}

void DeflectVelocity(VxV3d* velocity, const VxV3d* push) {
    const float length = std::sqrt(push->x * push->x + push->y * push->y + push->z * push->z);
    if (length == 0) return;
    const float speed =
        std::sqrt(velocity->x * velocity->x + velocity->y * velocity->y + velocity->z * velocity->z);
    // Dividing by the push's length leaves only its direction, so a deep push deflects no more
    // than a shallow one. With speed 10 and a push of (2, 0, 0), k is 0.2 * 10 / 2 = 1 and x gains
    // 2, a fifth of the speed. The push's y counts in the length but is not applied, so a steep
    // push deflects less.
    const float k = kDeflectScale * speed / length;
    velocity->x += push->x * k;
    velocity->z += push->z * k;
}

// ---------------------------------------------------------------- steps

int32_t Cenemy1::StepTowards(const VxV3d* target, const VxV3d* current, float speed) {
    VxV3d d = Sub(*target, *current);
    d.y = 0;
    if (crouched) speed *= kCrouchedStep;
    // Off the ground no step is taken, yet the answer is 1, the same as for arrival. A caller
    // can't read 1 as proof that the target was reached.
    if (!behavior.onGround) return 1;
    const float q = d.x * d.x + d.z * d.z;
    // Farther away than one step: move exactly speed along the level direction. For d = (3, 0, 4)
    // and speed 2, q is 25, k is 2 / 5 = 0.4, and moveDelta gains (1.2, 1.6). The step is added,
    // so several calls before moveDelta is used up accumulate.
    if (speed * speed < q) {
        const float length = std::sqrt(q);
        const float k = length > 0 ? speed / length : speed;
        behavior.moveDelta.x += d.x * k;
        behavior.moveDelta.z += d.z * k;
        return 0;
    }
    // Within one step only half the remaining distance is added, which avoids overshooting, and
    // the move counts as arrived.
    behavior.moveDelta.x += d.x * 0.5f;
    behavior.moveDelta.z += d.z * 0.5f;
    return 1;
}

void Cenemy1::TurnTowardsDirection(const VxV3d* direction) {
    if (std::fabs(direction->x) <= kNoDirection && std::fabs(direction->z) <= kNoDirection) return;
    // Turns by half the remaining angle, but by no more than pi radians per unit of frameTime.
    // With a frame of 0.02 the limit is 0.063, so a difference of 1 radian is cut from 0.5 to
    // 0.063. Heading 0 looks along +z, hence atan2(x, z).
    const float limit = kPi * frameTime;
    const float diff = std::clamp(WrapAngle(std::atan2(direction->x, direction->z) - behavior.heading) * 0.5f,
                                  -limit, limit);
    behavior.heading = WrapAngle(behavior.heading + diff);
}

int32_t Cenemy1::FaceDirection(const VxV3d* direction, float gain) {
    // With no usable direction the answer is "facing", so a caller that repeats until 1 doesn't
    // wait forever.
    if (std::fabs(direction->x) <= kNoDirection && std::fabs(direction->z) <= kNoDirection) return 1;
    const float diff = WrapAngle(std::atan2(direction->x, direction->z) - behavior.heading);
    // Turns by a tenth of the difference times gain on each call, without regard to frame time.
    // The result below judges the difference before this turn: 1.0 radian with gain 1 turns 0.1
    // and returns 0, while 0.3 turns 0.03 and returns 1.
    behavior.heading = WrapAngle(behavior.heading + diff * kFaceRate * gain);
    ApplyHeading();
    return std::fabs(diff) < kFacingTolerance ? 1 : 0;
}

void Cenemy1::AddHeading(float delta) { behavior.heading = WrapAngle(behavior.heading + delta); }

bool Cenemy1::AdvanceMove(const VxV3d* position, VXS::strategy::BehaviorContext* context, VxV3d* out) {
    // Checked before either leg. Giving up clears the status, so later calls return false until a
    // move is set up again. The output point is written only when the result is true.
    if (context->moveTime > kMoveGiveUpTime) {
        context->moveTime = 0;
        context->moveStatus = 0;
        return false;
    }
    switch (context->moveStatus) {
    case 1: {
        const float dx = context->waypoint.x - position->x, dz = context->waypoint.z - position->z;
        // On the first leg the z distance counts for a tenth of its square: 10 units off along z
        // alone gives q = 10, which is under 10.89 and so reached, while 10 units off along x
        // gives 100 and is not.
        const float q = std::max(dx * dx + kWaypointSideWeight * dz * dz, 1.0f);
        if (q < kWaypointReachedSq) {
            // The second leg starts in the same call, with its clock at zero, so the caller gets
            // the next point without an idle frame.
            context->moveStatus = 2;
            context->moveTime = 0;
            *out = context->nextWaypoint;
            return true;
        }
        // The clock runs slower the farther away the waypoint is: a frame of 0.02 adds 0.0002 at q
        // = 100 but 0.001 at q = 20. Giving up is thus mainly a matter of hanging about near the
        // point.
        context->moveTime += frameTime / q;
        *out = context->waypoint;
        return true;
    }
    case 2: {
        const float dx = context->nextWaypoint.x - position->x, dz = context->nextWaypoint.z - position->z;
        if (dx * dx + dz * dz < kWaypointReachedSq) {
            context->moveStatus = 0;
            context->moveTime = 0;
            return false;
        }
        // Here plain time counts, so the second leg is dropped once it has lasted more than
        // kMoveGiveUpTime, whatever the distance.
        context->moveTime += frameTime;
        *out = context->nextWaypoint;
        return true;
    }
    default: return false;
    }
}

// ------------------------------------------------------------ collision

bool Cenemy1::JointWorldPosition(int32_t index, VxV3d* out) {
    // On failure the output is left alone and the caller must supply a position, as MoveStep does
    // with its rest heights.
    if (!graphics || !graphics->blender) return false;
    VxFrame* frame = graphics->blender->FrameOfNode(int(EnemyJointKey(index)));
    if (!frame) return false;
    *out = VxFrameGetLTM(frame)->pos;
    return true;
}

// Returns 1 when the step stands and 0 when it is refused, with pos put back to previous. The
// returns before the ground probe leave outHeight unwritten. The order matters: pushes move pos
// first, and the ground is then searched below the corrected place.
int32_t Cenemy1::MoveStep(VxV3d* pos, VpWorld* world, const VxV3d* previous, const VxV3d* velocity,
                          float* outHeight, float radius, float fraction) {
    VXS::strategy::BehaviorContext& c = behavior;
    // 1. Down a rope the rope places the soldier.
    if (c.rope) {
        VxV3d p;
        c.rope->PointAtParam(&p, c.ropeParam);
        c.velocity = {0, 0, 0};
        if (c.ropeParam > kRopeHoldFrom) {
            c.rope->AttachAtParam(enemyRanking::GetRankWeight(rank), c.ropeParam);
            VxV3d q;
            c.rope->PointAtParam(&q, c.ropeParam - kRopeLeanLookBack);
            // The lean is the slope of the rope between the two points, scaled down: straight down
            // gives 1.571 * 0.3 = 0.471. A level stretch keeps the last lean.
            if (q.y != p.y) {
                const float dx = q.x - p.x, dz = q.z - p.z;
                ropeLean = std::atan2(q.y - p.y, std::sqrt(dx * dx + dz * dz)) * kRopeLeanScale;
            }
        }
        *pos = {p.x, p.y - kRopeHang, p.z};
        return 1;
    }
    // 2.
    ropeLean *= kRopeLeanDecay;
    // The lean shrinks by a tenth per call, so it would never quite reach zero by itself; from
    // 0.471 this cut-off ends it after 37 calls.
    if (std::fabs(ropeLean) < kRopeLeanZero) ropeLean = 0;
    // 3.
    if (!groundFollow) {
        c.onGround = 1;
        return 1;
    }
    if (!graphics) FatalError(kMoveFile, __LINE__, "NO graphics!");
    // 4. Inside the world's box.
    if (world) {
        pos->x = std::clamp(pos->x, world->boundingBox.inf.x, world->boundingBox.sup.x);
        pos->z = std::clamp(pos->z, world->boundingBox.inf.z, world->boundingBox.sup.z);
    }
    // 5. The probes; within a sub-step, part of the way from the last ones.
    VxV3d probe[3];
    const VxV3d* stored[3] = {&probeHips, &probeChest, &probeHead};
    for (int i = 0; i < 3; ++i) {
        if (!JointWorldPosition(kProbeJoints[i], &probe[i]))
            probe[i] = {pos->x, pos->y + kRestProbeHeights[i], pos->z};
        // For a fraction of 0.25, a hip probe last at x = 10 and now at 14 is tested at 11.
        // Without stored probes the full position is used.
        if (fraction < 1 && probesValid) {
            const VxV3d d = Sub(probe[i], *stored[i]);
            probe[i] = {stored[i]->x + fraction * d.x, stored[i]->y + fraction * d.y,
                        stored[i]->z + fraction * d.z};
        }
    }
    // 6, 7.
    const int32_t anim = CurrentAnim();
    float r1 = radius * GetAnimCoverCollisionFactor(anim);
    // The hips' radius is taken before the widening below, so sweeping enlarges only the chest and
    // head spheres: with radius 4 and both factors 1, r0 stays 4 and r1 becomes 6.
    const float r0 = r1 * GetAnimCollisionScale(anim);
    if (sweepProbes) r1 *= kSweepRadiusScale;
    if (anim == kDiveSplatAnim)
        for (VxV3d& p : probe) p.y += kDiveSplatLift;
    const auto reject = [&] {
        *pos = *previous;
        return 0;
    };
    // 8. A body moved by its animation sweeps its probes.
    if (probesValid && sweepProbes) {
        // Each line runs from the last accepted probe to the new one, so a fast animation can't
        // carry the body through a thin wall between two frames. A chest that went from x = 0 to 5
        // and was clipped at 3 gives a correction of -2 for the body and all three probes. A head
        // hit only stops the velocity.
        for (int i = 0; i < 3; ++i) {
            VxV3d end = probe[i];
            if (!fysx::ClipLineToScene(stored[i], &end)) continue;
            c.velocity = {0, 0, 0};
            const VxV3d correction = i < 2 ? Sub(end, probe[i]) : VxV3d{0, 0, 0};
            if (correction.y > kSweepRiseLimit) return reject();
            *pos = Add(*pos, correction);
            for (VxV3d& p : probe) p = Add(p, correction);
        }
    }
    // 9-11. The hips, the chest and (lying) the head out of the scene.
    VxV3d step = *velocity;
    // The hips probe is handed over by pointer, so the code below shifts only the other two. The
    // velocity is copied afresh before each sphere because the resolver gets a writable pointer to
    // it.
    const VxV3d hipsPush = *fysx::ResolveSphereCollision(&probe[0], &step, r0);
    if (!IsZero(hipsPush)) {
        *pos = Add(*pos, hipsPush);
        probe[1] = Add(probe[1], hipsPush);
        probe[2] = Add(probe[2], hipsPush);
        DeflectVelocity(&c.velocity, &hipsPush);
    }
    // A copy is tested, since a push that lifts by 0.1 or more is ignored and must then leave the
    // real probe where it was.
    VxV3d chest = probe[1];
    step = *velocity;
    const VxV3d chestPush = *fysx::ResolveSphereCollision(&chest, &step, r1);
    if (!IsZero(chestPush) && chestPush.y < kChestPushMaxY) {
        *pos = Add(*pos, chestPush);
        for (VxV3d& p : probe) p = Add(p, chestPush);
        DeflectVelocity(&c.velocity, &chestPush);
    }
    if (activity > kEnemyInactive && activity != kEnemyWaitingForGraphics) {
        step = *velocity;
        const VxV3d headPush = *fysx::ResolveSphereCollision(&probe[2], &step, r1);
        if (!IsZero(headPush)) {
            *pos = Add(*pos, headPush);
            probe[0] = Add(probe[0], headPush);
            probe[1] = Add(probe[1], headPush);
            DeflectVelocity(&c.velocity, &headPush);
        }
    }
    // 12. The ground below.
    const VxV3d top{pos->x, pos->y + kGroundProbeLift, pos->z};
    VxV3d ground{pos->x, world ? world->boundingBox.inf.y : pos->y - 1e6f, pos->z};
    if (!fysx::ClipLineToScene(&top, &ground)) {
        *outHeight = kNoGroundHeight;
        return reject();
    }
    // The hit record is shared, so the normal has to be read before another collision query is
    // made.
    const VxV3d normal = fysx::CollisionHit.triangle.normal;
    // Negative when the ground lies above the feet, which the raised start of the probe allows.
    // Feet at 10 and ground at 12 give -2, which counts as standing and lifts the soldier to 12.
    const float h = pos->y - ground.y;
    *outHeight = h;
    if (h < kStandingGap) {
        c.onGround = 1;
        *pos = ground;
        const float rise = pos->y - previous->y;
        if (rise > kMaxStepUp) return reject();
        // While probes are swept, a step that rises more than it advances, steeper than 45
        // degrees, is refused.
        if (sweepProbes && rise > 0.001f) {
            const float dx = pos->x - previous->x, dz = pos->z - previous->z;
            if (rise > std::sqrt(dx * dx + dz * dz)) return reject();
        }
        if (normal.y < kSlideNormalY && !c.rope) {
            SyncPosition();
            // Overrides the grounding set above, so StepTowards adds no steps while the soldier
            // slides. With a frame of 0.02, k is 98 * 0.0004 = 0.0392.
            c.onGround = 0;
            const float k = kSlideGravity * frameTime * frameTime;
            c.velocity.x += k * normal.x;
            c.velocity.z += k * normal.z;
        } else if (fallTime > kLandingFallTime) {
            SyncPosition();
            reactionAnim = kLandingReactionAnim;
            RestartBehaviorThread(ReactionThread, this);
            fallTime = 0;
        }
    } else {
        // onGround still holds the last step's result. A walking soldier is thus stopped at a drop
        // of 25, while one already in the air falls on. A drop of 12 is accepted and starts the
        // fall clock.
        if (c.onGround && h > kMaxLedgeDrop) return reject();
        if (h > kFallingGap) {
            fallTime += frameTime;
            SyncPosition();
        }
        c.onGround = 0;
    }
    // 13.
    probeHips = probe[0];
    probeChest = probe[1];
    probeHead = probe[2];
    probesValid = 1;
    return 1;
}

}  // namespace VXS::enemy
