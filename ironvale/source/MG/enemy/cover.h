// "cover": a place where a soldier hides from the hero and shoots from.
// Each cover works out once where a soldier stands and fires on each of
// its usable sides, answers the scored cover searches of its cover-group
// event, is held by at most one soldier, and is itself an AI state whose
// script walks a soldier in and fights from it. All covers sit in one
// list, newest first. Main game thread only (the state's script runs in
// the soldier's coroutine).
#pragma once

#include <cstdint>

#include "attribute.h"
#include "enemy/behavior.h"
#include "event/gevent.h"
#include "list/linklist.h"
#include "plcore/vxtypes.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpClump;
struct AStarArea;
class AStarGraph;

namespace VXS::enemy {
class Cenemy1;
}

namespace VXS::coverh {

constexpr int32_t kCoverMaxSpots = 4;
// A search's best score before any cover answered.
constexpr float kNoCoverScore = 1.234568e9f;

// The kinds of firing spot.
enum CoverSpotKind : int32_t { kSpotRight = 1, kSpotLeft = 2, kSpotOver = 3 };

// The "cover" attribute commands.
enum CoverCommand : uint32_t {
    kCoverCmdGroup = 0,
    kCoverCmdType = 1,
    kCoverCmdLeft = 2,
    kCoverCmdOver = 3,
    kCoverCmdRight = 4,
    kCoverCmdAnnounce = 5,
    kCoverCmdTag = 6,
    kCoverCmdSideDistance = 7,
};

class cover;

// The data of a cover search.
struct CoverQuery {
    VxV3d* queryPosition = nullptr;  // the searching soldier
    VxV3d* queryTarget = nullptr;    // the point to hide from
    float bestScore = kNoCoverScore;
    cover* bestCover = nullptr;
    int32_t takeAny = 0;
    int32_t canHit = 0;
    int32_t side = 0;
};

class cover : public CSystemCommands,
              public CAttributeHandler,
              public CEventHandler,
              public linkList,
              public strategy::BehaviorHandler {
public:
    // Without a creation packet: no clump (the cover point stays at the
    // origin until a matrix is given).
    cover();
    explicit cover(const CAttributePacket& packet);
    ~cover() override;
    cover(const cover&) = delete;
    cover& operator=(const cover&) = delete;

    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    // A cover search of its group event (data: the CoverQuery being sent),
    // or the AI's lookup of the cover as a state (any other data).
    void HandleEvent(GEventId id, void* data) override;
    // Each frame while it is a soldier's state: the soldier is walked in
    // and fights while the cover shields it, else slot 0 reports it.
    void Run(strategy::BehaviorContext* context) override;

    // Places the cover point (x and z snapped onto the A* grid).
    void SetPosition(const VxV3d& at);

    GEventId announceEvent = 0;
    VxV3d position{0, 0, 0};
    int32_t sideState = 0;
    // Without attributes 1, 6 and 7: a crouch cover, tag 0, no side step.
    int32_t coverType = 0;
    uint32_t coverTag = 0;
    VpClump* clump = nullptr;
    float holdTime = 1.0f;
    AStarGraph* graph = nullptr;
    int32_t leftEnabled = 1, rightEnabled = 1, overEnabled = 1;
    float sideDistance = 0;
    int32_t active = 1;
    VxV3d lastTarget{0, 0, 0};
    enemy::Cenemy1* occupant = nullptr;
    int32_t announced = 0;
    int32_t serial = 0;
    int32_t spotCount = 0;
    VxV3d standSpots[kCoverMaxSpots]{};
    VxV3d fireSpots[kCoverMaxSpots]{};
    int32_t spotKinds[kCoverMaxSpots] = {};
    uint32_t usedMarkA = 0, usedMarkB = 0;
    VxV3d top{0, 0, 0};
    VxV3d base{0, 0, 0};
    AStarArea* area = nullptr;
    // The at and right axes of the placement (the clump frame's).
    VxV3d at{0, 0, 1};
    VxV3d right{1, 0, 0};

private:
    void Construct();
    bool linkedTick = false;
};

cover* FirstCover();
cover* NextActiveCover(cover* c);
void ComputeCoverPositions(cover* c);
int32_t GetCoverPositionCount(cover* c);
int32_t GetCoverStandPosition(cover* c, VxV3d* out, int32_t index);
int32_t GetCoverFirePosition(cover* c, VxV3d* out, int32_t index);
void SetCoverFirePosition(cover* c, const VxV3d* point, int32_t index);
VxV3d GetCoverFacing(cover* c);
VxV3d GetCoverBase(cover* c);
VxV3d GetCoverTop(cover* c);
void SetCoverTop(cover* c, const VxV3d* top);
// 0 the point is behind the facing; 1 it sees the top; 2 shielded.
int32_t TestCoverSide(cover* c, const VxV3d* point);
int32_t CoverCanHitTarget(cover* c, const VxV3d* target);
cover* FindBestCover(VxV3d* soldierPosition, VxV3d* target);
cover* FindBestCoverInGroup(VxV3d* soldierPosition, VxV3d* target, GEventId group, CoverQuery* query);
cover* FindCoverByEvent(GEventId event);
void OccupyCover(cover* c, enemy::Cenemy1* soldier);
void ReleaseCover(cover* c, enemy::Cenemy1* soldier);
void MarkCoverUsedA(cover* c);
void MarkCoverUsedB(cover* c);
void SetCoverActive(cover* c);
void ClearCoverActive(cover* c);
bool IsCoverInactive(cover* c);
bool IsCoverOccupied(cover* c);
void MoveCover(cover* c, const VxV3d* delta);

}  // namespace VXS::coverh
