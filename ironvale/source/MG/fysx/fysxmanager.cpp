/*
 * Keeps the game's physics objects in intrusive linked lists and drives them from two messages,
 * one per tick and one per render. A tick turns frame time into fixed steps, updates six lists
 * once, then runs the simplex list once per step; a render draws the objects whose bounds pass the
 * camera test. Objects join a list when constructed, which needs a live manager. Destroyed objects
 * leave notes of their address, so that holders of old pointers can ask whether the target is
 * gone. The tuning values are globals, filled from the manager's attributes.
 */
#include "fysx/fysxmanager.h"

#include <bit>
#include <cstdio>
#include <initializer_list>
#include <new>

#include "Loader/levelloader.h"
#include "classfactory.h"
#include "error/fatalerror.h"
#include "ps2/addr.h"
#include "vxcamera.h"
#include "vxssystem.h"

namespace VXS {

// Harmless on a node that is in no list: both pointers are null then, and they are null again
// afterwards.
void FNode::Unlink() {
    if (next) next->prev = prev;
    if (prev) prev->next = next;
    next = nullptr;
    prev = nullptr;
}

// Also moves a node from one list to another. The unlink must come before head->next is read: if
// this node were already first, the old value would link it to itself.
void FNode::LinkAfter(FNode* head) {
    Unlink();
    next = head->next;
    if (next) next->prev = this;
    head->next = this;
    prev = head;
}

}  // namespace VXS

namespace VXS::fysx {

namespace {

constexpr const char* kManagerSource = "source/MG/fysx/fysxManager";
constexpr uint16_t kManagerPriority = 0x8000;

FysxObjectList staticList, proxyClumpList, proxyList, clothList, ropeList, pickupList, simplexList,
    shrapnelList;

struct NamedList {
    FysxObjectList* list;
    const char* name;
};
// The order of the level-load check.
constexpr NamedList kNamedLists[] = {
    {&staticList, "FysxStatic"}, {&proxyClumpList, "FysxProxyClump"},
    {&proxyList, "FysxProxy"},   {&clothList, "Cloth"},
    {&ropeList, "Rope"},         {&pickupList, "Pickup"},
    {&simplexList, "Simplex"},   {&shrapnelList, "Shrapnel"},
};

// Every active object updated once; the next one is fetched first, so an
// object may destroy itself or change lists inside its update.
void UpdateObjectList(_FOList* list) {
    FysxObject* cursor = nullptr;
    FysxObject* object = list->GetNext(&cursor, true);
    while (object) {
        FysxObject* following = list->GetNext(&cursor, true);
        object->Update();
        object = following;
    }
}

// The cursor stays on the object being drawn, so Render must not unlink or destroy its own object,
// unlike Update.
void RenderObjectList(_FOList* list, const VxCamera* camera) {
    FysxObject* cursor = nullptr;
    while (FysxObject* object = list->GetNext(&cursor, true)) {
        const VxSphere sphere{object->bound.centre, object->bound.radius};
        if (VxCameraFrustumTestSphere(camera, &sphere) != 0) object->Render();
    }
}

// Inactive objects are included, and the next one is fetched before the current one is freed.
void DeleteObjectList(_FOList* list) {
    FysxObject* cursor = nullptr;
    FysxObject* object = list->GetNext(&cursor, false);
    while (object) {
        FysxObject* following = list->GetNext(&cursor, false);
        delete object;
        object = following;
    }
}

// Nothing here advances the list: the loop ends because destroying a note takes it off the front.
void FreeDeletionNotes() {
    while (FNode* note = FysxDeletionNotes.next) delete static_cast<FysxDeletionNote*>(note);
}

CAttributeHandler* CreateFysxManager(const CAttributePacket&) { return new FysxManager; }

const CClassRegistrar fysxManagerRegistrar("FysxManager", CreateFysxManager);

}  // namespace

FysxObjectList* const FysxStaticList = &staticList;
FysxObjectList* const FysxProxyClumpList = &proxyClumpList;
FysxObjectList* const FysxProxyList = &proxyList;
FysxObjectList* const ClothList = &clothList;
FysxObjectList* const RopeList = &ropeList;
FysxObjectList* const PickupList = &pickupList;
FysxObjectList* const SimplexList = &simplexList;
FysxObjectList* const ShrapnelList = &shrapnelList;

// Head of the notes, newest first; it is never a note itself, so walks start at its next.
FNode FysxDeletionNotes;

bool FysxManagerExists = false;
float FysxTime = 0;
// Frame time not yet spent on steps; less than one step after a tick.
float FysxAccumulator = 0;
bool FysxIsLastStep = false;
float FysxGravity = -98.0f;
// Gravity per step squared, the form a position step needs. It must be recomputed whenever
// FysxGravity changes.
float FysxStepGravity = -98.0f * kFysxStepSquared;
float FysxShardDamping = 0.001f;
float FysxSimplexDamping = 0, FysxSimplexRestDistance = 0;
uint32_t FysxSimplexRestSteps = 0;
float FysxClothDamping = 0, FysxClothRestDistance = 0;
uint32_t FysxClothRestSteps = 0;
float FysxRopeDamping = 0, FysxRopeRestDistance = 0;
uint32_t FysxRopeRestSteps = 0;
VxMatrix FysxIdentityMatrix = {{1, 0, 0}, 0, {0, 1, 0}, 0, {0, 0, 1}, 0, {0, 0, 0}, 0};

// ---- objects ----

FysxObject::FysxObject(_FOList* owner) : list(owner) {
    if (!FysxManagerExists) FatalError(kManagerSource, 235, "Adding a FysxObject before FysxManager");
    // A note names an address, not an object: a new object built where a
    // destroyed one lived is alive, so the old note goes.
    for (FNode* n = FysxDeletionNotes.next; n;) {
        FNode* following = n->next;
        if (static_cast<FysxDeletionNote*>(n)->object == this) delete static_cast<FysxDeletionNote*>(n);
        n = following;
    }
    // Without an owner the object is in no list, so the manager neither updates nor draws it.
    if (owner) LinkAfter(owner->GetHead());
    bound.centre = FysxIdentityMatrix.pos;
    bound.radius = 0;
}

// No note is left during a level unload or once the manager is going away. If the allocation
// fails, the destruction simply goes unnoted.
FysxObject::~FysxObject() {
    if (FysxManagerExists && !LevelUnloadInProgress) {
        auto* note = new (std::nothrow) FysxDeletionNote;
        if (note) {
            note->object = this;
            note->frame = tickCounter;
            note->LinkAfter(&FysxDeletionNotes);
        }
    }
}

bool IsNotedDestroyed(const void* object) {
    for (FNode* n = FysxDeletionNotes.next; n; n = n->next) {
        if (static_cast<FysxDeletionNote*>(n)->object == object) return true;
    }
    return false;
}

// The notes are searched before the object is touched, since its memory may already be freed; only
// then may its state be read.
VxMatrix* GetLiveObjectMatrix(FysxObject* object) {
    if (object == nullptr || IsNotedDestroyed(object)) return nullptr;
    if (object->state == kFysxInactive || object->IsHeld()) return nullptr;
    return object->GetMatrix();
}

void MakeFysxObjectStatic(FysxObject* object) { FysxStaticList->AddObject(object); }

// ---- lists ----

FysxObject* _FOList::GetNext(FysxObject** cursor, bool activeOnly) {
    // A null cursor starts at the front. The cursor is null again at the end, so one more call
    // would restart the walk.
    FNode* node = *cursor ? (*cursor)->next : GetHead()->next;
    while (node) {
        auto* object = static_cast<FysxObject*>(node);
        if (!activeOnly || object->state != kFysxInactive) {
            *cursor = object;
            return object;
        }
        node = node->next;
    }
    *cursor = nullptr;
    return nullptr;
}

// Goes in at the front, so a walk already under way in this list does not reach it.
void FysxObjectList::AddObject(FysxObject* object) { object->LinkAfter(&head); }

uint32_t FysxObjectList::Count() {
    uint32_t n = 0;
    for (FNode* node = head.next; node; node = node->next) ++n;
    return n;
}

// ---- the manager ----

FysxManager::FysxManager() {
    FysxManagerExists = true;
    // The lists are globals that outlive a manager, so anything left over from the previous level
    // shows up here.
    for (const NamedList& l : kNamedLists) {
        if (!l.list->IsEmpty()) {
            FatalError(kManagerSource, 623, "Global %s List not empty on level load, contains %lu elements",
                       l.name, static_cast<unsigned long>(l.list->Count()));
        }
    }
    LinkMsg(iMsgRunningTick, nullptr, kManagerPriority);
    RegisterMsg(renderId, "render", "VxCamera*");
    LinkMsg(renderId, nullptr, kManagerPriority);
}

FysxManager::~FysxManager() {
    // Cleared first, so that the pickups deleted below leave no notes.
    FysxManagerExists = false;
    UnlinkAndUnRegisterMsg(renderId);
    UnlinkMsg(iMsgRunningTick);
    // Only pickups are deleted here; objects in the other lists must be gone before the next
    // manager is built.
    DeleteObjectList(PickupList);
    FreeDeletionNotes();
}

void FysxManager::HandleAttributes(const CAttributePacket& packet) {
    CAttributeHandler::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "FysxManager"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& command = it.GetCommand();
        if (command.DataSize() < 4) continue;
        const uint32_t word = command.GetWord();
        // The same 32 bits are read as a real or, for the rest step counts, as an integer; no
        // conversion takes place.
        const float value = std::bit_cast<float>(word);
        switch (command.GetCommandId()) {
        case 0:
            // The attribute is positive downwards: 9.8 gives -98.
            FysxGravity = value * -10.0f;
            FysxStepGravity = FysxGravity * kFysxStepSquared;
            break;
        case 1: FysxShardDamping = value; break;
        case 2: FysxSimplexDamping = value; break;
        case 3: FysxSimplexRestDistance = value; break;
        case 4: FysxSimplexRestSteps = word; break;
        case 5: FysxClothDamping = value; break;
        case 6: FysxClothRestDistance = value; break;
        case 7: FysxClothRestSteps = word; break;
        case 8: FysxRopeDamping = value; break;
        case 9: FysxRopeRestDistance = value; break;
        case 10: FysxRopeRestSteps = word; break;
        default: break;
        }
    }
}

// With five steps due, the accumulator gives up all five but only three are run.
void FysxManager::Tick() {
    FysxAccumulator += frameTime;
    uint32_t steps = 0;
    while (FysxAccumulator >= kFysxStep) {
        FysxAccumulator -= kFysxStep;
        ++steps;
    }
    // The time of steps beyond three is dropped: the accumulator keeps only
    // the remainder below one step.
    FysxStepsThisFrame = steps > 3 ? 3 : steps;
    // The lists below update once per tick, even when no step is due, so for them this is the last
    // step.
    FysxIsLastStep = true;
    FysxTime += kFysxStep;
    for (_FOList* list : {static_cast<_FOList*>(FysxStaticList), static_cast<_FOList*>(FysxProxyClumpList),
                          static_cast<_FOList*>(ClothList), static_cast<_FOList*>(RopeList),
                          static_cast<_FOList*>(PickupList), static_cast<_FOList*>(ShrapnelList)}) {
        UpdateObjectList(list);
    }
    for (uint32_t i = 0; i < FysxStepsThisFrame; ++i) {
        // The first step's time was added above: three steps add one there and two here. A tick
        // with no step still adds one.
        if (i > 0) FysxTime += kFysxStep;
        FysxIsLastStep = i == FysxStepsThisFrame - 1;
        UpdateObjectList(SimplexList);
    }
}

void FysxManager::RenderLists(const VxCamera* camera) {
    if (camera == nullptr) return;
    for (_FOList* list : {static_cast<_FOList*>(FysxStaticList), static_cast<_FOList*>(FysxProxyClumpList),
                          static_cast<_FOList*>(ClothList), static_cast<_FOList*>(RopeList),
                          static_cast<_FOList*>(ShrapnelList)}) {
        RenderObjectList(list, camera);
    }
}

void FysxManager::HandleEvents(const CMsg& msg) {
    // A null id would otherwise match a message node that is itself null.
    if (msg.id == nullptr) return;
    if (msg.id == iMsgRunningTick.node) {
        Tick();
    } else if (msg.id == renderId.node) {
        RenderLists(msg.data ? FromAddr<VxCamera>(msg.data) : nullptr);
    }
}

}  // namespace VXS::fysx
