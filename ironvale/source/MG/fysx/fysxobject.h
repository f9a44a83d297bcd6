// The physics objects and their eight global lists. Every simulated or
// collidable thing (static geometry, collision proxies, glass, shrapnel,
// ropes, cloth, pickups, simplex bodies) is a FysxObject that lives in the
// one list of its kind; the level's FysxManager (fysxmanager.h) updates,
// steps and draws the lists, and the queries (queries.h) search them.
// Main thread only.
#pragma once

#include <cstdint>

#include "fysx/boundingvolumes.h"
#include "plcore/vxmatrix.h"

namespace VXS {

// An intrusive doubly linked node. A list head is a node whose `next` is the
// first element and whose `prev` stays null; the first element's `prev` is
// the head, so linking and unlinking need no special case.
struct FNode {
    FNode() = default;
    ~FNode() { Unlink(); }
    FNode(const FNode&) = delete;
    FNode& operator=(const FNode&) = delete;

    void Unlink();
    // Links this node right after `head` (unlinking it first).
    void LinkAfter(FNode* head);

    FNode* next = nullptr;
    FNode* prev = nullptr;
};

}  // namespace VXS

namespace VXS::fysx {

struct LineQuery;
struct CapsuleQuery;
struct SphereCollide;
struct SphereQuery;
class _FOList;

enum FysxState : uint32_t { kFysxInactive = 0, kFysxActive = 2 };

class FysxObject : public FNode {
public:
    // Links the object at the front of `list`, inactive. Fatal while no
    // FysxManager exists.
    explicit FysxObject(_FOList* list);
    // Leaves a deletion note while a manager exists and no level is being
    // unloaded, then unlinks the object.
    virtual ~FysxObject();

    virtual void SetState(uint32_t s) { state = s; }
    // One fixed step of simulation.
    virtual void Update() = 0;
    // Draws the object; the camera has already been tested against `bound`.
    virtual void Render() = 0;
    virtual void SetMatrix(const VxMatrix* matrix) = 0;
    // The object's world matrix, or null for kinds that have none.
    virtual VxMatrix* GetMatrix() = 0;
    // The query operations (contracts in queries.h): no hit, continue.
    virtual int IntersectLine(LineQuery*) { return 0; }
    virtual int IntersectCapsule(CapsuleQuery*) { return 0; }
    virtual int CollideSphere(SphereCollide*) { return 1; }
    virtual int QuerySphere(SphereQuery*) { return 1; }

    void Activate() { SetState(kFysxActive); }
    void Deactivate() { SetState(kFysxInactive); }
    bool IsActive() const { return state != 0; }
    bool IsFullyActive() const { return state == kFysxActive; }
    void Hold() { ++holdCount; }
    void Release() {
        if (holdCount > 0) --holdCount;
    }
    bool IsHeld() const { return holdCount != 0; }
    uint32_t GetState() const { return state; }

    uint32_t state = kFysxInactive;
    uint32_t holdCount = 0;
    _FOList* list;
    uint32_t tag;  // left unset here; proxy parts keep their bone's node id
    fysxBSphere bound;
};

// The list interface: iteration and the list-wide queries.
class _FOList {
public:
    virtual FNode* GetHead() = 0;
    virtual void AddObject(FysxObject* object) = 0;
    virtual bool IsEmpty() = 0;
    virtual uint32_t Count() = 0;
    // The object after `*cursor` (the first one for a null cursor), skipping
    // inactive ones when `activeOnly`; stored in `*cursor` and returned,
    // null at the end.
    virtual FysxObject* GetNext(FysxObject** cursor, bool activeOnly);
    // The list-wide queries: every active object whose bound passes the
    // prefilter is asked (queries.cpp).
    virtual bool IntersectLineAll(LineQuery* q);
    virtual bool IntersectCapsuleAll(CapsuleQuery* q);
    virtual int CollideSphereAll(SphereCollide* q);
    virtual int QuerySphereAll(SphereQuery* q);

protected:
    ~_FOList() = default;
};

class FysxObjectList final : public _FOList {
public:
    FNode* GetHead() override { return &head; }
    // Moves the object to the front of this list.
    void AddObject(FysxObject* object) override;
    bool IsEmpty() override { return head.next == nullptr; }
    uint32_t Count() override;

    FNode head;
};

// The eight lists, by the kinds that construct into them.
extern FysxObjectList* const FysxStaticList;      // "FysxStatic": statics, glass
extern FysxObjectList* const FysxProxyClumpList;  // "FysxProxyClump"
extern FysxObjectList* const FysxProxyList;       // "FysxProxy": proxy parts
extern FysxObjectList* const ClothList;           // "Cloth"
extern FysxObjectList* const RopeList;            // "Rope"
extern FysxObjectList* const PickupList;          // "Pickup"
extern FysxObjectList* const SimplexList;         // "Simplex": stepped per fixed step
extern FysxObjectList* const ShrapnelList;        // "Shrapnel"

// The record of a destroyed object: its address only, never dereferenced.
struct FysxDeletionNote : FNode {
    const void* object;
    uint32_t frame;  // the frame counter when it was written
};
extern FNode FysxDeletionNotes;
// A note names `object`.
bool IsNotedDestroyed(const void* object);

// Null for a null, destroyed, inactive or held object; else its matrix.
VxMatrix* GetLiveObjectMatrix(FysxObject* object);
// Moves the object into the "FysxStatic" list.
void MakeFysxObjectStatic(FysxObject* object);

// The physics globals (set by the manager's attributes).
extern bool FysxManagerExists;
extern float FysxTime;
extern float FysxAccumulator;
extern uint32_t FysxStepsThisFrame;
extern bool FysxIsLastStep;
extern float FysxGravity;
extern float FysxStepGravity;
extern float FysxShardDamping;
extern float FysxSimplexDamping, FysxSimplexRestDistance;
extern uint32_t FysxSimplexRestSteps;
extern float FysxClothDamping, FysxClothRestDistance;
extern uint32_t FysxClothRestSteps;
extern float FysxRopeDamping, FysxRopeRestDistance;
extern uint32_t FysxRopeRestSteps;
extern VxMatrix FysxIdentityMatrix;

// One fixed step: 1/60 s as stored.
constexpr float kFysxStep = 0.016666668f;
// (1/60)^2: gravity per step squared.
constexpr float kFysxStepSquared = 0.0002777778f;

}  // namespace VXS::fysx
