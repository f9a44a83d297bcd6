// "path": a patrol, an AI state that walks a soldier along up to six cover
// points in order, pausing or fighting at each as the level says, queues
// the path's end event after the last and starts again from the first. A
// point is named by the game event its cover answers; the names are
// looked up each time the walk starts, so covers made after the path are
// found. A point that another soldier holds makes the walker queue the
// "occupied" event once within 30 of it and stand until it is free. A
// resumable path calls the soldier back every 3 seconds while he is drawn
// away and carries on with the point he was walking to.
//
// Attributes (scope "path"): 0 the state's event; 1, 4, 7, 10, 13, 16 the
// names of points 0 to 5; 2, 5, 8, 11, 14 the f32 pause at points 0 to 4
// (seconds); 3, 6, 9, 12, 15 the i32 flag to fight from points 0 to 4; 19
// walk rather than run; 20 a tag; 21 the end event; 22 the "occupied"
// event; 23 the path is resumable. Points, pauses and flags not given are
// 0. Main game thread; the walk runs in the soldier's coroutine.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "enemy/behavior.h"
#include "vxsmsg.h"

struct DsThreadArgs;

namespace VXS::path {

constexpr int32_t kPathPointCount = 6;
// Arrival: within 3.3 of the cover's base in x and z, in its area.
constexpr float kPathArrivalSq = 10.890001f;
// A held point makes the walker stop within 30 of where he is heading.
constexpr float kPathOccupiedNearSq = 900.0f;
// A resumable path calls its soldier back this often (seconds).
constexpr float kPathCallBackSeconds = 3.0f;
// The standing idle animation the walker plays while waiting.
constexpr int32_t kPathIdleAnim = 1;

enum PathAttribute : uint32_t {
    kPathAttrEvent = 0,
    kPathAttrLastPointName = 16,
    kPathAttrLastPointWait = 14,
    kPathAttrWalkOnly = 19,
    kPathAttrTag = 20,
    kPathAttrEndEvent = 21,
    kPathAttrOccupiedEvent = 22,
    kPathAttrReturnToPath = 23,
};

class path : public CAttributeHandler, public CEventHandler, public strategy::BehaviorHandler {
public:
    path();
    ~path() override = default;
    path(const path&) = delete;
    path& operator=(const path&) = delete;

    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg&) override {}
    // While the path is the soldier's timed phase (resumable paths only).
    void Tick(strategy::BehaviorContext* context) override;
    // Starts the walk in the soldier's coroutine when none runs.
    void Run(strategy::BehaviorContext* context) override;
    int32_t Enter(strategy::BehaviorContext* context) override;

    GEventId pointEvents[kPathPointCount] = {};
    coverh::cover* points[kPathPointCount] = {};
    int32_t pointFights[kPathPointCount] = {};
    float pointWaits[kPathPointCount] = {};
    uint32_t pathTag = 0;
    int32_t walkOnly = 0;
    int32_t returnToPath = 0;
    GEventId endEvent = 0;
    GEventId occupiedEvent = 0;
};

// Points 0 to 5 from their names; fatal when the first has no cover.
void ResolvePathPoints(path* p);
void SetPathPointName(path* p, int32_t index, const char* name);
// Arrival at the cover (1, `moveStatus` 0), or one route step toward its
// base (0; `moveStatus` 3 when there is no way).
int32_t PathApproachStep(coverh::cover* c, const VxV3d* soldierPosition, strategy::BehaviorContext* context);
// Coroutine only: walks to point `*index`; on arrival the index moves on
// and the point's pause is returned.
float WalkToPathPoint(path* p, strategy::BehaviorContext* context, int32_t* index);
// The walk's coroutine: (path, the soldier's context); never returns.
void PathThread(DsThreadArgs* args);

}  // namespace VXS::path
