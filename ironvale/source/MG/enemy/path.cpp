// The patrol path: its points, the walk from cover to cover in the
// soldier's coroutine, the pauses and fights at the points, the end and
// "occupied" events and the call back to a resumable path.
#include "enemy/path.h"

#include "animblend/animblend.h"
#include "astar/astar.h"
#include "classfactory.h"
#include "enemy/coverops.h"
#include "enemy/enemy1.h"
#include "error/fatalerror.h"
#include "fysx/commandwords.h"
#include "multitask/dsthread.h"
#include "vxssystem.h"

namespace VXS::path {

namespace {

constexpr const char* kPathFile = "path";
// Attributes 1 to 18 come in threes, one three a point: name, pause, fight.
constexpr uint32_t kPathFirstPointAttr = 1;
constexpr uint32_t kPathPointAttrs = 3;
constexpr uint32_t kPathLastPointAttr = 18;
// A soldier's fight from a point lasts this long.
constexpr float kPathFightSeconds = 0.5f;

CAttributeHandler* CreatePath(const CAttributePacket&) { return static_cast<CAttributeHandler*>(new path); }
const CClassRegistrar pathRegistrar("path", CreatePath);

// One tick of standing idle; fatal without a figure.
void StandIdle(enemy::Cenemy1* soldier) {
    if (!soldier->graphics || !soldier->graphics->blender) FatalError(kPathFile, __LINE__, "NO graphics");
    soldier->graphics->blender->SwitchTo(kPathIdleAnim);
}

bool HeldByOther(coverh::cover* c, enemy::Cenemy1* soldier) {
    enemy::Cenemy1* holder = coverh::coverOps.occupant(c);
    return holder && holder != soldier;
}

// The pause at the point just reached: a fight from it, or a stand. A
// point someone else took meanwhile gets no pause: it is his.
void PauseAtPoint(path* p, strategy::BehaviorContext* context, float wait) {
    // The index already names the next point when the pause starts, because WalkToPathPoint raises
    // it on arrival: with pathIndex 3 the pause belongs to point 2.
    const int32_t reached = context->pathIndex - 1;
    if (reached < 0) FatalError(kPathFile, __LINE__, "LOGIC ERR IN PATH");
    coverh::cover* c = p->points[reached];
    enemy::Cenemy1* soldier = context->owner;
    if (HeldByOther(c, soldier)) return;
    coverh::coverOps.occupy(c, soldier);
    // With the fight flag set, the wait only had to be above 0 to get here. Its length is not
    // used: cover is held for kPathFightSeconds, and only if testSide returns non-zero.
    if (p->pointFights[reached]) {
        soldier->coverProtection = coverh::coverOps.testSide(c, soldier->GetTargetPosition());
        if (soldier->coverProtection != 0) coverh::coverOps.holdCover(soldier, kPathFightSeconds);
    } else {
        // The test comes after the yield, so he stands for at least one tick. A wait of 1 with
        // ticks of 0.25 gives four; the countdown changes only this copy of the wait.
        do {
            wait -= frameTime;
            StandIdle(soldier);
            DsThreadYield();
        } while (wait > 0);
    }
    // Both branches end here, so the point taken above is given back before the walk goes on;
    // otherwise other walkers would still find it held.
    coverh::coverOps.release(c, soldier);
}

}  // namespace

// ------------------------------------------------------------------ state

path::path() {
    for (int32_t i = 0; i < kPathPointCount; ++i) {
        pointEvents[i] = 0;
        points[i] = nullptr;
    }
}

// Ids 1 to 18 are split by arithmetic, the others by the switch. Id 8 gives (8 - 1) / 3 = point 2
// with remainder 1, its pause. An attribute whose data cannot be read as the expected type leaves
// its field as it was.
void path::HandleAttributes(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, "path"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        const uint32_t id = c.GetCommandId();
        uint32_t word = 0;
        float real = 0;
        const char* name = nullptr;
        if (id >= kPathFirstPointAttr && id <= kPathLastPointAttr) {
            const auto point = int32_t((id - kPathFirstPointAttr) / kPathPointAttrs);
            switch ((id - kPathFirstPointAttr) % kPathPointAttrs) {
            case 0:
                if ((name = fysx::cmd::String(c))) SetPathPointName(this, point, name);
                break;
            case 1:
                // Id 17 would be the pause of point 5; the limit of 14 drops it, so that pause
                // stays 0.
                if (id <= kPathAttrLastPointWait && fysx::cmd::Real(c, &real)) pointWaits[point] = real;
                break;
            default:
                if (id < kPathLastPointAttr && fysx::cmd::Word(c, &word)) pointFights[point] = int32_t(word);
                break;
            }
            continue;
        }
        switch (id) {
        case kPathAttrEvent:
            if ((name = fysx::cmd::String(c))) SetEventName(name);
            break;
        case kPathAttrWalkOnly:
            if (fysx::cmd::Word(c, &word)) walkOnly = int32_t(word);
            break;
        case kPathAttrTag:
            if (fysx::cmd::Word(c, &word)) pathTag = word;
            break;
        case kPathAttrEndEvent:
            if ((name = fysx::cmd::String(c))) endEvent = GameEventIdFromName(name);
            break;
        case kPathAttrOccupiedEvent:
            if ((name = fysx::cmd::String(c))) occupiedEvent = GameEventIdFromName(name);
            break;
        case kPathAttrReturnToPath:
            if (fysx::cmd::Word(c, &word)) returnToPath = int32_t(word);
            break;
        default: break;
        }
    }
}

void path::Run(strategy::BehaviorContext* context) {
    // A live coroutine is left alone, so a repeated call neither restarts the walk nor looks the
    // points up again under it.
    if (!context->owner || DsThreadIsLive(context->thread)) return;
    ResolvePathPoints(this);
    if (points[0]) context->owner->StartBehaviorThread(PathThread, this);
}

int32_t path::Enter(strategy::BehaviorContext* context) {
    BehaviorHandler::Enter(context);
    // A resumable path that is still the metaState keeps pathIndex, so the new walk heads for the
    // point he was drawn away from. On first entry, or once PathThread has cleared metaState, the
    // walk starts at point 0.
    if (returnToPath) {
        context->metaTime = kPathCallBackSeconds;
        if (context->metaState == this) return 1;
        context->metaState = this;
    }
    context->pathIndex = 0;
    return 1;
}

void path::Tick(strategy::BehaviorContext* context) {
    // The countdown runs only while another state is current. Queuing the path's own event asks
    // for it back, and the timer is then set again so that the request repeats.
    if (!returnToPath || context->current == this) return;
    context->metaTime -= frameTime;
    if (context->metaTime < 0) {
        if (context->owner) context->owner->QueueStrategyEvent(event);
        context->metaTime = kPathCallBackSeconds;
    }
}

// ---------------------------------------------------------------- walking

void ResolvePathPoints(path* p) {
    // PathThread walks up to the first null, so a gap ends the path: with points 0, 1 and 3 found,
    // point 3 is not reached.
    for (int32_t i = 0; i < kPathPointCount; ++i)
        p->points[i] = p->pointEvents[i] ? coverh::coverOps.findByEvent(p->pointEvents[i]) : nullptr;
    if (!p->points[0]) FatalError(kPathFile, __LINE__, "Must at least be one cover point in a path");
}

void SetPathPointName(path* p, int32_t index, const char* name) {
    if (index < 0 || index >= kPathPointCount) return;
    p->pointEvents[index] = GameEventIdFromName(name);
}

int32_t PathApproachStep(coverh::cover* c, const VxV3d* soldierPosition, strategy::BehaviorContext* context) {
    VxV3d base = coverh::coverOps.base(c);
    const float dx = base.x - soldierPosition->x, dz = base.z - soldierPosition->z;
    // The distance ignores height. Offsets of 2 in x and 2 in z give 8, under 10.89, and count as
    // arrived if the base is also in the area.
    if (AStarIsPointInArea(context->area, &base) && dx * dx + dz * dz < kPathArrivalSq) {
        context->moveStatus = 0;
        return 1;
    }
    context->position = coverh::coverOps.base(c);
    PlanRoute(context, *soldierPosition);
    return 0;
}

float WalkToPathPoint(path* p, strategy::BehaviorContext* context, int32_t* index) {
    enemy::Cenemy1* soldier = context->owner;
    for (;;) {
        const VxV3d here = *soldier->GetPositionRef();
        // With moveStatus 0 no route is being followed: either he has arrived, which returns
        // without a yield, or a route is planned and later rounds follow it.
        if (context->moveStatus == 0) {
            if (PathApproachStep(p->points[*index], &here, context)) {
                const float wait = p->pointWaits[*index];
                ++*index;
                return wait;
            }
            context->moveStatus = 1;
        } else {
            VxV3d to{0, 0, 0};
            if (soldier->AdvanceMove(&here, context, &to)) {
                if (p->walkOnly)
                    soldier->WalkTowards(&to, &here);
                else
                    soldier->RunTowards(&to, &here, 0);
                const VxV3d travel{to.x - here.x, 0, to.z - here.z};
                soldier->TurnTowardsDirection(&travel);
            }
            coverh::cover* next = p->points[*index];
            const VxV3d* at = soldier->GetPositionRef();
            const float dx = context->position.x - at->x, dy = context->position.y - at->y,
                        dz = context->position.z - at->z;
            if (HeldByOther(next, soldier) && dx * dx + dy * dy + dz * dz < kPathOccupiedNearSq) {
                soldier->QueueStrategyEvent(p->occupiedEvent);
                // The event is queued before this loop and not in it, so one wait sends it once
                // however long it lasts.
                while (HeldByOther(next, soldier)) {
                    StandIdle(soldier);
                    DsThreadYield();
                }
            }
        }
        DsThreadYield();
    }
}

void PathThread(DsThreadArgs* args) {
    auto* p = static_cast<path*>(args->first);
    auto* context = static_cast<strategy::BehaviorContext*>(args->second);
    float wait = 0;
    for (;;) {
        // Each round first takes the pause of the point reached in the round before, then walks
        // on. The wait starts at 0, so a restarted walk sets off without a pause.
        while (context->pathIndex < kPathPointCount && p->points[context->pathIndex]) {
            if (wait > 0) PauseAtPoint(p, context, wait);
            wait = WalkToPathPoint(p, context, &context->pathIndex);
        }
        // With metaState cleared, the next Enter starts from point 0 instead of resuming.
        if (p->returnToPath) context->metaState = nullptr;
        context->owner->QueueStrategyEvent(p->endEvent);
        // WalkToPathPoint returns without yielding when he already stands at the point, so on a
        // path of one point without a pause this yield is what keeps the loop from spinning
        // forever.
        DsThreadYield();
        context->pathIndex = 0;
        wait = 0;
    }
}

}  // namespace VXS::path
