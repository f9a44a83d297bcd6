// The soldier's pose: the animation playing, the waits on it, and the
// in-between animations of a change of posture.
#include <initializer_list>

#include "animblend/animblend.h"
#include "enemy/enemy1.h"
#include "enemy/enemyanimtable.h"
#include "error/fatalerror.h"
#include "multitask/dsthread.h"
#include "plugin/hanim/vphanim.h"
#include "tool/anim/vtanim.h"

namespace VXS::enemy {

namespace {

constexpr const char* kPoseFile = "enemypose";

// Sequences name animations by their table names, so a renamed table entry must be renamed here
// too.
int32_t A(const char* name) { return EnemyAnimIdOf(name); }

// Builds a list of steps.
struct Steps {
    // The caller owns the array, which must hold kMaxPostureSteps entries.
    PostureStep* out;
    int32_t count = 0;
    void Add(PostureStepKind kind, int32_t anim) {
        // Steps beyond the limit are dropped without a sign, which would cut a sequence short. The
        // longest path in the table, from front cover to wall cover, needs 3 + 3 + 4 = 10 steps.
        if (count < kMaxPostureSteps) out[count++] = {kind, anim};
    }
    // The three kinds differ in how long ChangePosture waits: Play until the animation is nearly
    // over, Settle until it is blended in, Switch not at all.
    void Play(const char* name) { Add(PostureStepKind::kPlay, A(name)); }
    void Settle(const char* name) { Add(PostureStepKind::kSettle, A(name)); }
    void Switch(const char* name) { Add(PostureStepKind::kSwitch, A(name)); }
};

// The elementary sequences.
enum Sequence {
    // The transition table refers to these by name, so their order carries no meaning. kToDuck
    // serves crouch, crouch cover and wall cover alike.
    kStandToCrouch,
    kStandToCrouchCover,
    kStandToWallCover,
    kStandToDuck,
    kStandToAttention,
    kCrouchToStand,
    kCrouchToCrouchCover,
    kCrouchToWallCover,
    kToDuck,
    kCrouchCoverToStand,
    kCrouchCoverToCrouch,
    kCrouchCoverToWallCover,
    kWallCoverToStand,
    kWallCoverToCrouch,
    kWallCoverToCrouchCover,
    kDuckToStand,
    kDuckToCrouch,
    kDuckToCrouchCover,
    kDuckToWallCover,
    kAttentionToStand,
    kAttentionToFrontLeft,
    kAttentionToFrontRight,
    kFrontLeftToAttention,
    kFrontRightToAttention,
    kRopeToStand,
};

bool IsRunStart(int32_t anim) { return anim == kAnimRun || anim == kAnimRunLeft || anim == kAnimRunRight; }

// Here `from` is an animation id, not a posture. It stays the animation the whole change began
// with, even for the second and third sequence of a chain, and only decides whether a run start
// slides into the crouch.
void AddSequence(Steps& s, Sequence q, int32_t from) {
    switch (q) {
    case kStandToCrouch:
        s.Play(IsRunStart(from) ? "V008_run_slide2crouch" : "V027_s_shoot2c_forward");
        s.Settle("V034_c_idle");
        break;
    case kStandToCrouchCover:
        if (IsRunStart(from)) {
            s.Play("V008_run_slide2crouch");
            // After the slide the soldier is crouched, so the crouch's own way into cover finishes
            // the job.
            AddSequence(s, kCrouchToCrouchCover, from);
        } else {
            s.Play("V110_s2cc_left");
            s.Settle("V038_crouch_COVER_idle");
        }
        break;
    case kStandToWallCover:
        s.Switch("V080_s2sc");
        // No animation is started between the two waits, so the second one applies to whatever the
        // blender is playing when the first is over.
        s.Add(PostureStepKind::kWaitEnd, -1);
        s.Add(PostureStepKind::kWaitEnd, -1);
        s.Settle("V010_sc_wall_idle");
        break;
    case kStandToDuck:
        if (IsRunStart(from)) s.Play("V008_run_slide2crouch");
        AddSequence(s, kToDuck, from);
        break;
    case kStandToAttention:
        s.Play("V140_s2attn");
        s.Settle("V141_attn_idle");
        break;
    case kCrouchToStand:
        s.Play("V026_c_forward2s_shoot");
        // Ends without a wait, so the next sequence or the final target animation takes over at
        // once instead of holding the stance first.
        s.Switch("V002_stance");
        break;
    case kCrouchToCrouchCover:
        s.Play("V037_c_forward2crouch_COVER");
        s.Settle("V038_crouch_COVER_idle");
        break;
    case kCrouchToWallCover:
        s.Play("V026_c_forward2s_shoot");
        s.Play("V009_run2sc");
        s.Settle("V010_sc_wall_idle");
        break;
    case kToDuck:
        s.Play("V125_crouch2duck_idle");
        s.Settle("V126_duck_idle");
        break;
    case kCrouchCoverToStand:
        s.Play("V112_cc_left2stance");
        s.Settle("V002_stance");
        break;
    case kCrouchCoverToCrouch:
        s.Settle("V038_crouch_COVER_idle");
        s.Settle("V034_c_idle");
        break;
    case kCrouchCoverToWallCover:
        s.Play("V084_cc2sc");
        s.Settle("V010_sc_wall_idle");
        break;
    case kWallCoverToStand:
        // Sequences that leave wall cover, duck, attention or front cover first settle into that
        // posture's idle. The soldier may be in a different animation of the same posture, and the
        // way out should start from a known pose.
        s.Settle("V010_sc_wall_idle");
        s.Play("V081_sc2s");
        s.Settle("V002_stance");
        break;
    case kWallCoverToCrouch:
        s.Settle("V010_sc_wall_idle");
        s.Settle("V002_stance");
        s.Play("V027_s_shoot2c_forward");
        s.Settle("V034_c_idle");
        break;
    case kWallCoverToCrouchCover:
        s.Settle("V010_sc_wall_idle");
        s.Play("V085_sc2cc");
        s.Settle("V038_crouch_COVER_idle");
        break;
    case kDuckToStand:
        s.Settle("V126_duck_idle");
        s.Play("V131_duck2_crouch");
        s.Play("V026_c_forward2s_shoot");
        s.Switch("V002_stance");
        break;
    case kDuckToCrouch:
        s.Settle("V126_duck_idle");
        // No idle follows, because the next switch is to the crouched animation that was asked
        // for.
        s.Play("V131_duck2_crouch");
        break;
    case kDuckToCrouchCover:
        s.Settle("V126_duck_idle");
        s.Play("V131_duck2_crouch");
        s.Play("V037_c_forward2crouch_COVER");
        s.Settle("V038_crouch_COVER_idle");
        break;
    case kDuckToWallCover:
        s.Settle("V126_duck_idle");
        s.Play("V131_duck2_crouch");
        s.Play("V084_cc2sc");
        s.Settle("V010_sc_wall_idle");
        break;
    case kAttentionToStand:
        s.Settle("V141_attn_idle");
        s.Play("V156_attn2s");
        s.Settle("V002_stance");
        break;
    case kAttentionToFrontLeft:
        s.Settle("V141_attn_idle");
        s.Play("V142_attn2f_cover_left");
        s.Settle("V143_f_cover_left_idle");
        break;
    case kAttentionToFrontRight:
        s.Settle("V141_attn_idle");
        s.Play("V149_attn2f_cover_right");
        s.Settle("V150_f_cover_right_idle");
        break;
    case kFrontLeftToAttention:
        s.Settle("V143_f_cover_left_idle");
        s.Play("V148_f_cover_left2attn");
        s.Settle("V141_attn_idle");
        break;
    case kFrontRightToAttention:
        s.Settle("V150_f_cover_right_idle");
        s.Play("V155_f_cover_right2attn");
        s.Settle("V141_attn_idle");
        break;
    case kRopeToStand:
        // The rope has to be let go before the landing animation plays; otherwise MoveStep would
        // keep placing the soldier on it.
        s.Add(PostureStepKind::kLeaveRope, -1);
        s.Play("V344_rope_slide2stance");
        s.Settle("V002_stance");
        break;
    }
}

// The sequences from posture `from` (1-9) to posture `to` (1-8).
std::initializer_list<Sequence> Transition(int32_t from, int32_t to) {
    using L = std::initializer_list<Sequence>;
    // Static on purpose: an initializer_list only points to its elements, and returning one built
    // from a local would leave the caller with dead storage.
    static const L none{};
    // Rows: from 1 to 9; columns: to 1 to 8.
    static const L table[9][8] = {
        {{},
         {kStandToCrouch},
         {kStandToCrouchCover},
         {kStandToWallCover},
         {kStandToDuck},
         {kStandToAttention},
         {kStandToAttention, kAttentionToFrontLeft},
         {kStandToAttention, kAttentionToFrontRight}},
        {{kCrouchToStand},
         {},
         {kCrouchToCrouchCover},
         {kCrouchToWallCover},
         {kToDuck},
         {kCrouchToStand, kStandToAttention},
         {kCrouchToStand, kStandToAttention, kAttentionToFrontLeft},
         {kCrouchToStand, kStandToAttention, kAttentionToFrontRight}},
        {{kCrouchCoverToStand},
         {kCrouchCoverToCrouch},
         {},
         {kCrouchCoverToWallCover},
         {kToDuck},
         {kCrouchCoverToStand, kStandToAttention},
         {kCrouchCoverToStand, kStandToAttention, kAttentionToFrontLeft},
         {kCrouchCoverToStand, kStandToAttention, kAttentionToFrontRight}},
        {{kWallCoverToStand},
         {kWallCoverToCrouch},
         {kWallCoverToCrouchCover},
         {},
         {kToDuck},
         {kWallCoverToStand, kStandToAttention},
         {kWallCoverToStand, kStandToAttention, kAttentionToFrontLeft},
         {kWallCoverToStand, kStandToAttention, kAttentionToFrontRight}},
        {{kDuckToStand},
         {kDuckToCrouch},
         {kDuckToCrouchCover},
         {kDuckToWallCover},
         {},
         {kDuckToStand, kStandToAttention},
         {kDuckToStand, kStandToAttention, kAttentionToFrontLeft},
         {kDuckToStand, kStandToAttention, kAttentionToFrontRight}},
        {{kAttentionToStand},
         {kAttentionToStand, kStandToCrouch},
         {kAttentionToStand, kStandToCrouch},
         {kAttentionToStand, kStandToWallCover},
         {kAttentionToStand, kStandToDuck},
         {},
         {kAttentionToFrontLeft},
         {kAttentionToFrontRight}},
        {{kFrontLeftToAttention, kAttentionToStand},
         {kFrontLeftToAttention, kAttentionToStand, kStandToCrouch},
         {kFrontLeftToAttention, kAttentionToStand, kStandToCrouch},
         {kFrontLeftToAttention, kAttentionToStand, kStandToWallCover},
         {kFrontLeftToAttention, kAttentionToStand, kStandToDuck},
         {kFrontLeftToAttention},
         {},
         {kFrontLeftToAttention, kAttentionToFrontRight}},
        {{kFrontRightToAttention, kAttentionToStand},
         {kFrontRightToAttention, kAttentionToStand, kStandToCrouch},
         {kFrontRightToAttention, kAttentionToStand, kStandToCrouchCover},
         {kFrontRightToAttention, kAttentionToStand, kStandToWallCover},
         {kFrontRightToAttention, kAttentionToStand, kStandToDuck},
         {kFrontRightToAttention},
         {kFrontRightToAttention, kAttentionToFrontLeft},
         {}},
        {{kRopeToStand},
         {kRopeToStand, kStandToCrouch},
         {kRopeToStand, kStandToCrouchCover},
         {kRopeToStand, kStandToWallCover},
         {kRopeToStand, kStandToDuck},
         {kRopeToStand, kStandToAttention},
         {kRopeToStand, kStandToAttention, kAttentionToFrontLeft},
         {kRopeToStand, kStandToAttention, kAttentionToFrontRight}},
    };
    // Posture 9, the rope, can be left but not entered, hence nine rows and eight columns. A
    // posture out of range gives no sequences, just like the diagonal, and the change becomes a
    // direct switch. From 2 to 6 reads table[1][5]: stand up, then come to attention.
    if (from < 1 || from > 9 || to < 1 || to > 8) return none;
    return table[from - 1][to - 1];
}

}  // namespace

// Takes animation ids and looks up their postures itself. Crouch to attention yields four steps:
// play V026, switch to V002, play V140, settle into V141. Returns the number of steps written, 0
// when no in-between animation is needed.
int32_t PostureTransitionSteps(int32_t current, int32_t target, PostureStep* out) {
    Steps s{out};
    for (Sequence q : Transition(GetAnimPosture(current), GetAnimPosture(target))) AddSequence(s, q, current);
    return s.count;
}

// Reads the blender's target, so a change of posture is planned from the animation being blended
// to rather than the one being left. Without a blender the answer is -1; without graphics it is a
// fatal error.
int32_t Cenemy1::CurrentAnim() const {
    if (!graphics) FatalError(kPoseFile, __LINE__, "Graphics not enabled");
    const MG::AnimBlender* b = graphics->blender;
    return b ? b->targetIndex : -1;
}

int32_t Cenemy1::GetCurrentPosture() const { return GetAnimPosture(CurrentAnim()); }

void Cenemy1::WaitForBlend() {
    if (!graphics) FatalError(kPoseFile, __LINE__, "NO graphics");
    // Yields once before the first test, so a caller always gives up at least one turn. Graphics
    // and blender are looked up again after each yield because they may be gone by the time the
    // thread resumes.
    do {
        DsThreadYield();
    } while (graphics && graphics->blender && graphics->blender->IsBlending());
}

void Cenemy1::WaitForAnimEnd() {
    WaitForBlend();
    for (;;) {
        const MG::AnimBlender* b = graphics ? graphics->blender : nullptr;
        // With nothing left to play, the wait ends at once rather than holding the thread for an
        // end that can't come.
        if (!b || !b->currentSlot || !b->currentSlot->animation || !b->currentHierarchy) return;
        const float time =
            b->currentHierarchy->interpolator ? b->currentHierarchy->interpolator->currentTime : 0;
        // Ends one blend length early, so that the next animation can blend over the tail of this
        // one: with a duration of 2.0 and a blend of 0.2 the wait is over at 1.8.
        if (!b->IsBlending() && b->currentSlot->animation->duration <= time + b->blendDuration) return;
        DsThreadYield();
    }
}

void Cenemy1::WaitAnimHalfway() {
    WaitForBlend();
    for (;;) {
        const MG::AnimBlender* b = graphics ? graphics->blender : nullptr;
        if (!b || !b->currentSlot || !b->currentSlot->animation || !b->currentHierarchy) return;
        // Stays 0 while a blend is running, so progress counts only once the animation has fully
        // taken over.
        float fraction = 0;
        if (!b->IsBlending()) {
            const float duration = b->currentSlot->animation->duration;
            const float time =
                b->currentHierarchy->interpolator ? b->currentHierarchy->interpolator->currentTime : 0;
            // An animation of no length counts as finished, which avoids a division by zero and
            // lets the wait end.
            fraction = duration > 0 ? time / duration : 1;
        }
        if (fraction >= 0.5f) return;
        DsThreadYield();
    }
}

// Runs inside the soldier's coroutine, since the waits yield. The steps are planned once from the
// animation current at the start and aren't revised if something else switches animation
// meanwhile.
int32_t Cenemy1::ChangePosture(int32_t anim) {
    if (anim == -1) return -1;
    PostureStep steps[kMaxPostureSteps];
    const int32_t n = PostureTransitionSteps(CurrentAnim(), anim, steps);
    const auto switchTo = [this](int32_t id) {
        // Tested on each switch, not just at the start, because the waits between steps let other
        // code run.
        if (!graphics) FatalError(kPoseFile, __LINE__, "NO graphics");
        return graphics->blender ? int32_t(graphics->blender->SwitchTo(id)) : 0;
    };
    for (int32_t i = 0; i < n; ++i) {
        switch (steps[i].kind) {
        case PostureStepKind::kPlay:
            switchTo(steps[i].anim);
            WaitForAnimEnd();
            break;
        case PostureStepKind::kSettle:
            switchTo(steps[i].anim);
            WaitForBlend();
            break;
        case PostureStepKind::kSwitch: switchTo(steps[i].anim); break;
        case PostureStepKind::kWaitEnd: WaitForAnimEnd(); break;
        case PostureStepKind::kLeaveRope:
            // Clearing the pointer sends MoveStep back to its ground collision path, and onRope is
            // cleared with it so the two agree.
            behavior.rope = nullptr;
            onRope = 0;
            break;
        }
    }
    // The requested animation itself comes last and isn't waited for; a caller that needs it
    // blended in must wait itself. When both postures are the same this is the only switch. The
    // result is the blender's answer, or 0 without a blender.
    return switchTo(anim);
}

}  // namespace VXS::enemy
