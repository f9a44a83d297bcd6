// Ropes: a hanging chain of 2 to 32 points moved by position-based (Verlet)
// integration under distance constraints, hung from an anchor (point 0). A
// rope lives in the "Rope" list and is updated once per running tick. One
// weight can hang on it between two points (a soldier sliding down, the
// hero holding on); the hero finds a rope to grab with a grab query; a
// soldier slides down by a parameter from 0 (top) to 1 (bottom).
//
// "FysxRope" places one rope in the level and is also the AI state that
// slides a soldier down it. Commands (after the "CSystemCommands" matrix,
// id 1, whose position is the anchor):
//   0 string: game event that wakes the rope
//   1 i32:    the rope is active (non-zero) or inactive
//   2 i32:    segments (points = segments + 1, 2 to 32)
//   3 f32:    length / 10 (the length is value x 10)
//   4 f32:    half width / 10 of the drawn rope
//   5 f32:    stiffness (the bend constraint between points two apart)
//   6 string: texture (the rope is drawn only with one)
//   7 f32:    texture scroll per segment factor
//   8 string: the AI event the rope answers as an AI state
//   9 string: the strategy event queued on a soldier that has slid down
//  10 f32:    the rope parameter a soldier slides to
// Main thread only.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "fysx/fysxobject.h"
#include "list/linklist.h"
#include "enemy/cover.h"
#include "enemy/enemy1.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpClump;
struct VxTexture;

namespace VXS::fysx {

// Where a hand may grab a rope: set `hand`, `heading`, `cosLimit` and
// `reach`; a successful search fills the results and narrows `reach` to
// the distance found. A failed one leaves them as they were.
struct RopeGrabQuery {
    VxV3d hand;      // its height is where the rope is grabbed
    float heading;   // facing (sin heading, 0, cos heading)
    float cosLimit;  // cosine of the half angle of the grab cone
    float reach;     // largest distance accepted
    VxV3d grabPoint;
    int32_t segment;
    float fraction;  // 0 at the segment's lower point, 1 at its upper
};

// The rope's states beyond the physics object's inactive and active.
constexpr uint32_t kRopeResting = 1;
constexpr uint32_t kRopeMaxPoints = 32;

class Rope : public FysxObject {
public:
    // Two points at the origin, inactive, in the "Rope" list.
    Rope();
    // Releases the texture.
    ~Rope() override;
    Rope(const Rope&) = delete;
    Rope& operator=(const Rope&) = delete;

    // 0 inactive, 1 resting, 2 active; entering 2 wakes the rope fully.
    void SetState(uint32_t s) override;
    void Update() override;
    // A textured trail through the points.
    void Render() override;
    // The anchor at the matrix's position.
    void SetMatrix(const VxMatrix* m) override;
    VxMatrix* GetMatrix() override { return nullptr; }

    // Hangs a weight on the segment at the fraction (0 upper point, 1 lower
    // point); weight 0 takes it off. Fatal for a segment not below the point
    // count.
    void Attach(uint32_t segment, float weight, float fraction);
    void AttachAtParam(float weight, float t);
    // Adds an impulse to the weight, applied at the next update.
    void PushAttached(const VxV3d* impulse);
    VxV3d* PointAtParam(VxV3d* out, float t) const;
    // t + speed x frame time / length, kept in 0..1.
    float AdvanceParam(float t, float speed) const;
    // Recomputes the segment length (length over the point count held so
    // far) and, when the count changes, lays the points out straight. The
    // count is kept within 2..32.
    void SetPointCount(uint32_t count);
    void SetPointCountClamped(uint32_t count);
    // Point 0 of both buffers at the anchor; an inactive rope is laid out
    // straight below it.
    void SetAnchor(const VxV3d* position);
    // The anchor 5% of the way toward the target.
    void EaseAnchorToward(const VxV3d* target);
    bool FindGrabPoint(RopeGrabQuery* q) const;
    // The grab point of the query's segment and fraction on the moved rope.
    void UpdateGrabPoint(RopeGrabQuery* q) const;
    // t in 0..1 as a segment and a fraction along it.
    void ParamToSegment(float t, uint32_t* segment, float* fraction) const;
    void SetLength(float newLength);
    void SetStiffness(float value) { stiffness = value; }
    // The rope takes over the caller's reference; a texture it held is
    // released.
    void SetTexture(VxTexture* t);
    void SetTextureScale(float value) { textureScale = value; }
    void SetWidth(float value) { width = value; }
    uint32_t GetPointCount() const { return pointCount; }
    VxV3d* GetPoints() { return points[currentBuffer]; }
    const VxV3d* GetPoints() const { return points[currentBuffer]; }
    VxV3d* GetEndPoint() { return &points[currentBuffer][pointCount - 1]; }

    // The passes of one update.
    void SatisfyConstraints();
    void ApplyStiffness();
    bool CollidePoints(bool pullBack);
    void UpdateBounds();
    void LayOutStraight();
    // The constraint weights of points attachSegment - 1 to
    // attachSegment + 2 while a weight hangs on the rope.
    void ConstraintWeights(float w[4]) const;

    VxTexture* texture = nullptr;
    float textureScale = 1.0f;
    float length = 1.0f;
    float width = 0.1f;
    float segmentLength = 1.0f;
    float segmentLengthSq = 1.0f;
    float stiffness = 0;
    uint32_t quietSteps = 0;
    VxV3d anchor{0, 0, 0};
    uint32_t pointCount = 2;
    int32_t currentBuffer = 0;
    VxV3d points[2][kRopeMaxPoints] = {};
    int32_t attached = 0;
    VxV3d attachVelocity{0, 0, 0};
    uint32_t attachSegment = 0;
    float attachFraction = 0;
    float attachMass = 1.0f;
};

// The nearest active rope of the "Rope" list that the query can grab, with
// its result in the query; null when none.
Rope* FindGrabbableRope(RopeGrabQuery* q);

class FysxRope : public CSystemCommands,
                 public CAttributeHandler,
                 public CEventHandler,
                 public linkList,
                 public strategy::BehaviorHandler {
public:
    // The rope and the packet's clump, which is taken out of its world.
    explicit FysxRope(const CAttributePacket& packet);
    ~FysxRope() override;
    FysxRope(const FysxRope&) = delete;
    FysxRope& operator=(const FysxRope&) = delete;

    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg&) override {}
    // The AI lookup of its event (answered with itself), and the wake event.
    void HandleEvent(GEventId id, void* data) override;
    // While a soldier runs this state: its coroutine slides it down the rope.
    void Run(strategy::BehaviorContext* context) override;
    // A soldier leaves this state: its movement follows its animation again.
    void Exit(strategy::BehaviorContext* context) override;

    Rope* GetRope() { return &rope; }
    void Wake() { rope.SetState(kFysxActive); }
    void Sleep() { rope.SetState(kFysxInactive); }

    VpClump* clump = nullptr;
    Rope rope;
    GEventId arrivalEvent = 0;
    GEventId wakeEvent = 0;
    float slideTarget = 0;
};

}  // namespace VXS::fysx
