// The soldier's animation table: each id's catalogue name (also the
// blender slot it fills), loop flag, body posture and collision shrinking,
// and the lookups over it.
#pragma once

#include <cstdint>

namespace VXS::enemy {

// The soldier's animations: ids 0 to 188.
constexpr int32_t kEnemyAnimationCount = 189;

enum EnemyPosture : int32_t {
    kPostureSpecial = 0,  // one-shot moves of no posture: slides, dives, hits, deaths
    kPostureStand = 1,
    kPostureCrouch = 2,
    kPostureCrouchCover = 3,
    kPostureWallCover = 4,
    kPostureDuck = 5,
    kPostureAttention = 6,
    kPostureFrontCoverLeft = 7,
    kPostureFrontCoverRight = 8,
    kPostureRope = 9,
};

// Animation ids the soldier code names.
enum EnemyAnim : int32_t {
    kAnimRun = 0,
    kAnimStance = 1,
    kAnimWalk = 2,
    kAnimRunBack = 3,
    kAnimRunLeft = 4,
    kAnimRunRight = 5,
    kAnimRunSlideToCrouch = 6,
    kAnimCrouchForward = 17,
    kAnimCrouchBackwards = 22,
    kAnimCrouchIdle = 25,
    kAnimCrouchLeft = 26,
    kAnimCrouchRight = 27,
};

struct EnemyAnimRow {
    int32_t animId;
    const char* name;
    int32_t loops;
    int32_t posture;
    float collisionScale;
    int32_t hugsCover;
};

// 189 rows and an end row with a null name.
extern const EnemyAnimRow EnemyAnimTable[kEnemyAnimationCount + 1];

// The row of an id; null outside 0 to 188.
const EnemyAnimRow* EnemyAnimRowOf(int32_t id);
// The id of a catalogue name, or -1 (the first row of a name shared by two).
int32_t EnemyAnimIdOf(const char* name);
int32_t GetAnimPosture(int32_t id);
// 1 for ids outside the table.
float GetAnimCollisionScale(int32_t id);
// 0.5 for the idles pressed against cover, else 1.
float GetAnimCoverCollisionFactor(int32_t id);

// One step of a change of posture.
enum class PostureStepKind : int32_t {
    kPlay,       // switch and wait for the animation's end
    kSettle,     // switch and wait for the cross-fade
    kSwitch,     // switch alone
    kWaitEnd,    // wait for the current animation's end
    kLeaveRope,  // the soldier lets go of its rope
};
struct PostureStep {
    PostureStepKind kind;
    int32_t anim;  // -1 for the steps that switch nothing
};
constexpr int32_t kMaxPostureSteps = 16;
// The in-between steps from the current animation to one of the posture
// of `target` (none within a posture, from or to posture 0, or to the
// rope); their number.
int32_t PostureTransitionSteps(int32_t current, int32_t target, PostureStep* out);

}  // namespace VXS::enemy
