// Operations over all soldiers at once: noises and grenade warnings, the
// sharing out of the graphics slots, spacing between comrades and the
// line of fire.
#include <cmath>

#include "enemy/enemy1.h"
#include "enemy/enemyroster.h"
#include "fysx/worldcollision.h"
#include "grenade/grenade.h"
#include "hero/hero.h"
#include "multitask/dsthread.h"
#include "vxs_utils/utils.h"

namespace VXS::enemy {

namespace {

// Start bound for both searches in BalanceEnemyGraphicsSlots: negated it lies below the priorities
// when the highest is sought, and as it stands it lies above them when the lowest is sought.
constexpr float kNoPriorityYet = 1.234568e9f;
// A noise is ignored this soon after a sighting; after it the soldier
// counts as having lost the hero at most this long ago.
constexpr float kNoiseDeafTime = 1.0f;
constexpr float kNoiseLostTime = 3.1f;
constexpr float kNeverSeen = 100.0f;
// Base for a soldier whose timeSinceSeen is exactly kNeverSeen: -6 instead of -100, so he ranks
// above one who lost the hero 10 seconds ago.
constexpr float kNeverSeenPriority = -6.0f;
constexpr float kPriorityPerDistanceSq = 0.001f;
// The on-screen window of the priority's halving, in view-window units.
constexpr float kWindowLow = -0.1f;
constexpr float kWindowHigh = 1.1f;
constexpr float kSpacingStrength = 3000.0f;
constexpr float kSpacingLimitSq = 15.0f;
constexpr float kSpacingLength = 15.0f;
// A comrade within 3 units of a line of fire blocks it.
constexpr float kLineOfFireClearanceSq = 9.0f;
constexpr float kChestHeight = 15.0f;

float DistanceSq(const VxV3d& a, const VxV3d& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// Walks the circular roster, whose head node is no soldier. The next node is read before fn runs,
// so fn may unlink the soldier it is given, but not the one after him. Without a roster nothing is
// called.
template <typename Fn>
void ForEachSoldier(Fn fn) {
    linkList* head = EnemyRoster();
    if (!head) return;
    for (linkList* node = head->next; node != head;) {
        linkList* next = node->next;
        fn(SoldierOfNode(node));
        node = next;
    }
}

// The soldier's position as the group operations read it.
const VxV3d& PositionOf(const Cenemy1* soldier) { return *const_cast<Cenemy1*>(soldier)->GetPositionRef(); }

}  // namespace

// A soldier waiting for graphics counts as well, so he hears noises, pushes comrades aside and
// blocks lines of fire while he is not drawn.
bool IsActiveSoldier(const Cenemy1* soldier) {
    return soldier->activity == kEnemyActive || soldier->activity == kEnemyWaitingForGraphics;
}

void AlertEnemiesToNoise(const VxV3d* point) {
    ForEachSoldier([point](Cenemy1* s) {
        if (IsActiveSoldier(s)) HearNoise(s, point);
    });
}

void HearNoise(Cenemy1* soldier, const VxV3d* point) {
    if (!(soldier->timeSinceSeen > kNoiseDeafTime)) return;
    if (soldier->alertRangeSq > DistanceSq(PositionOf(soldier), *point)) {
        soldier->alerted = 1;
        strategy::FireStrategySlotThrottled(&soldier->behavior, strategy::kSlotHeardNoise, point);
        // Lowers the time but does not raise it: 10 seconds become 3.1, while 2 seconds stay 2.
        // This also lifts the soldier's graphics priority.
        if (soldier->timeSinceSeen > kNoiseLostTime) soldier->timeSinceSeen = kNoiseLostTime;
    }
    // Done outside the range test, so a noise too far off to alert him still moves his target; the
    // deaf time above is what prevents it.
    soldier->targetPosition = *point;
}

void WarnEnemiesOfGrenade(const VxV3d* point, float rangeSq) {
    ForEachSoldier([point, rangeSq](Cenemy1* s) {
        if (!IsActiveSoldier(s) || !(DistanceSq(PositionOf(s), *point) < rangeSq)) return;
        // The first warning merely alerts an unaware soldier. It takes a further one to store the
        // position, fire the strategy slot and make him shout.
        if (!s->alerted) {
            s->alerted = 1;
            return;
        }
        s->behavior.eventPosition = *point;
        strategy::FireStrategySlotThrottled(&s->behavior, strategy::kSlotGrenadeNear, point);
        SayGrenadeWarning(s);
    });
}

namespace {
// The grenades warn the soldiers from the start.
const bool grenadeWarningsHeard = (MG::SetGrenadeWarningListener(WarnEnemiesOfGrenade), true);
}  // namespace

void UpdateGraphicsPriority(Cenemy1* soldier) {
    const float base = soldier->timeSinceSeen == kNeverSeen ? kNeverSeenPriority : -soldier->timeSinceSeen;
    VxV3d hero{0, 0, 0};
    hero::GetHeroFramePosition(&hero);
    const VxV3d& p = PositionOf(soldier);
    // Priorities are zero or below, and nearer zero is better. Seen 2 seconds ago at distance 50
    // gives -2 - 0.001 * 2500 = -4.5; halving for a soldier inside the window raises that to
    // -2.25.
    soldier->graphicsPriority = base - kPriorityPerDistanceSq * DistanceSq(p, hero);
    VxV3d window;
    if (ProjectToViewWindow(&window, &p) && window.x > kWindowLow && window.x <= kWindowHigh &&
        window.y > kWindowLow && window.y <= kWindowHigh)
        soldier->graphicsPriority *= 0.5f;
}

void BalanceEnemyGraphicsSlots() {
    if (!EnemyRoster()) return;
    // Hands out at most one slot per call, and not while threads or slots run low.
    if (!DsThreadFewFree() && !FewFreeGraphicsSlots()) {
        Cenemy1* best = nullptr;
        float bestPriority = -kNoPriorityYet;
        ForEachSoldier([&](Cenemy1* s) {
            if ((s->activity & kEnemyWaitingForGraphics) && s->graphicsPriority > bestPriority) {
                best = s;
                bestPriority = s->graphicsPriority;
            }
        });
        if (best) GiveGraphicsSlot(best);
    }
    // Tested afresh, since the slot just given may have used up the margin. Up to two active
    // soldiers then lose theirs.
    if (DsThreadFewFree() || FewFreeGraphicsSlots()) {
        Cenemy1 *lowest = nullptr, *runnerUp = nullptr;
        float lowestPriority = kNoPriorityYet;
        ForEachSoldier([&](Cenemy1* s) {
            if (s->activity != kEnemyActive || !(s->graphicsPriority < lowestPriority)) return;
            // The runner-up is whoever was lowest until now, so it depends on roster order and
            // stays null if the first active soldier is already the lowest.
            runnerUp = lowest;
            lowest = s;
            lowestPriority = s->graphicsPriority;
        });
        if (lowest) ReclaimGraphicsSlot(lowest);
        if (runnerUp) ReclaimGraphicsSlot(runnerUp);
    }
}

void GiveGraphicsSlot(Cenemy1* soldier) {
    soldier->activity &= ~kEnemyWaitingForGraphics;
    soldier->InitGraphics(FirstFreeGraphicsSlot());
}

void ReclaimGraphicsSlot(Cenemy1* soldier) {
    // The behavior thread goes first, so that it cannot resume and pose a body whose graphics are
    // released. A handle of -1 means no thread.
    if (soldier->behavior.thread != -1) DsThreadKill(&soldier->behavior.thread);
    soldier->ReleaseGraphics();
    soldier->activity |= kEnemyWaitingForGraphics;
}

VxV3d SoldierSpacingOffset(const Cenemy1* self, const VxV3d* point) {
    VxV3d sum{0, 0, 0};
    ForEachSoldier([&](Cenemy1* s) {
        if (s != self && IsActiveSoldier(s)) SpacingPushFrom(s, point, &sum);
    });
    const float q = sum.x * sum.x + sum.y * sum.y + sum.z * sum.z;
    // The limit is on the squared length: a sum of length 3 is kept, while one of length 4 or of
    // 40 comes out with length 15.
    if (q > kSpacingLimitSq) {
        const float k = kSpacingLength / std::sqrt(q);
        sum = {sum.x * k, sum.y * k, sum.z * k};
    }
    return sum;
}

void SpacingPushFrom(const Cenemy1* soldier, const VxV3d* point, VxV3d* sum) {
    const VxV3d& from = soldier->behavior.position;
    VxV3d d{point->x - from.x, point->y - from.y, point->z - from.z};
    float q = d.x * d.x + d.y * d.y + d.z * d.z;
    // A point exactly on the comrade has no direction and would divide by zero, so it is pushed
    // hard along x instead.
    if (q == 0) {
        q = 0.001f;
        d = {1, 0, 0};
    }
    // Since d is not normalised, the push falls off with distance: at 100 units w is 0.3 and the
    // push 30 long.
    const float w = kSpacingStrength / q;
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const VxV3d u{d.x / length, d.y / length, d.z / length};
    const VxMatrix* m = const_cast<Cenemy1*>(soldier)->GetTransform();
    // How far the point lies in front of the comrade, from -1 to 1. It adds a sideways part along
    // his right axis, reversed behind him, so that a point straight ahead is not just pushed along
    // his view.
    const float f = u.x * m->at.x + u.y * m->at.y + u.z * m->at.z;
    sum->x += w * d.x + w * f * m->right.x;
    sum->y += w * d.y + w * f * m->right.y;
    sum->z += w * d.z + w * f * m->right.z;
}

bool SoldierNearSegment(const Cenemy1* soldier, const VxV3d* a, const VxV3d* b) {
    if (!IsActiveSoldier(soldier)) return false;
    VxV3d offset;
    return fysx::PointNearSegment(a, b, &PositionOf(soldier), &offset, kLineOfFireClearanceSq) != 0;
}

bool LineClearOfSoldiers(const Cenemy1* self, const VxV3d* a, const VxV3d* b) {
    bool clear = true;
    ForEachSoldier([&](Cenemy1* s) {
        // The walk cannot be broken off, so once a blocker is found the flag skips the remaining
        // segment tests.
        if (clear && s != self && SoldierNearSegment(s, a, b)) clear = false;
    });
    return clear;
}

bool LineOfFireClear(Cenemy1* self, const VxV3d* target) {
    const VxV3d* p = self->GetPositionRef();
    const VxV3d chest{p->x, p->y + kChestHeight, p->z};
    return LineClearOfSoldiers(self, target, &chest);
}

}  // namespace VXS::enemy
