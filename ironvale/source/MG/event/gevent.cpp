// Game events and the EventTester behaviour.
#include "event/gevent.h"

#include <cstring>

#include "error/fatalerror.h"
#include "maths/mgmaths.h"
#include "plcore/vxmemory.h"

namespace {

// Built on first use, so a subscription made during static initialisation already finds its
// buckets. Each list is circular through its head: a walk ends when it meets the head again, and
// an empty head points to itself.
linkList* Buckets() {
    static linkList* heads = new linkList[kGameEventBuckets];
    return heads;
}

// The mask works because the bucket count is a power of two: id 0x1234 & 0x7FF gives bucket 0x234.
// Ids with the same low 11 bits share a bucket, so a walk for one event must also compare the full
// id.
linkList& BucketOf(GEventId id) { return Buckets()[id & (kGameEventBuckets - 1)]; }

VxFreeList* pool = nullptr;

VXS::GVent* AsVent(linkList* node) { return static_cast<VXS::GVent*>(node); }

}  // namespace

namespace VXS {

void GEventHandler::HandleEvent(GEventId, void*) { FatalError("gilevent", 364, "NEED OVERWRITE"); }

// The first allocation fixes the pool's entry size, so a larger class derived from GVent must not
// use this operator.
void* GVent::operator new(size_t size) {
    if (pool == nullptr) pool = VxFreeListCreate(int32_t(size), 32, 0);
    void* entry = pool ? VxFreeListAlloc(pool) : nullptr;
    if (entry == nullptr) FatalError("gilevent", __LINE__, "out of game event subscriptions");
    return entry;
}

void GVent::operator delete(void* entry) {
    if (entry) VxFreeListFree(pool, entry);
}

}  // namespace VXS

GEventId GameEventIdFromName(const char* name) {
    if (name == nullptr || name[0] == '\0') return 0;
    // Names are at most 255 characters; a longer one is cut there.
    char upper[kGameEventNameSize];
    size_t n = strnlen(name, kGameEventNameSize - 1);
    for (size_t i = 0; i < n; ++i)
        upper[i] = (name[i] >= 'a' && name[i] <= 'z') ? char(name[i] - 32) : name[i];
    upper[n] = '\0';
    if (std::strcmp(upper, "NULL") == 0 || std::strcmp(upper, "<NONE>") == 0) return 0;
    const GEventId id = Crc32String(upper);
    // Id 0 stands for no event, so a real name whose CRC comes out as 0 cannot be used.
    if (id == 0) FatalError("gilevent", 319, "Bad name for item");
    return id;
}

int SubscribeGameEvent(VXS::GEventHandler* handler, GEventId id) {
    if (id == 0) return 0;
    linkList& head = BucketOf(id);
    // Subscribing the same pair again returns 1 but adds no node, so the handler is still called
    // once per send.
    for (linkList* n = head.next; n != &head; n = n->next)
        if (AsVent(n)->id == id && AsVent(n)->handler == handler) return 1;
    head.InsertAfter(new VXS::GVent(id, handler));
    return 1;
}

void UnsubscribeGameEvent(VXS::GEventHandler* handler, GEventId id) {
    if (id == 0) return;
    linkList& head = BucketOf(id);
    // The loop steps on from a node it has just queued, so the removal has to wait for the flush
    // after it.
    for (linkList* n = head.next; n != &head; n = n->next)
        if (AsVent(n)->id == id && AsVent(n)->handler == handler) n->QueueDelete();
    FlushDeferredListOps();
}

void SendGameEvent(GEventId id, void* data) {
    if (id == 0) return;
    linkList& head = BucketOf(id);
    for (linkList* n = head.next; n != &head;) {
        // Read before the call, because a handler may unsubscribe itself in HandleEvent and its
        // node is then gone.
        linkList* next = n->next;
        if (AsVent(n)->id == id) AsVent(n)->handler->HandleEvent(id, data);
        n = next;
    }
}

GEventId SubscribeGameEventByName(VXS::GEventHandler* handler, const char* name) {
    const GEventId id = GameEventIdFromName(name);
    return SubscribeGameEvent(handler, id) ? id : 0;
}

// Passing 0 as the id drops the old subscription, clears the slot and returns 0.
int ResubscribeGameEvent(VXS::GEventHandler* handler, GEventId* slot, GEventId id) {
    if (*slot) UnsubscribeGameEvent(handler, *slot);
    *slot = id;
    return SubscribeGameEvent(handler, id);
}

void ResubscribeGameEventByName(VXS::GEventHandler* handler, GEventId* slot, const char* name) {
    if (*slot) UnsubscribeGameEvent(handler, *slot);
    *slot = SubscribeGameEventByName(handler, name);
}

VXS::GEventHandler* FindFirstGameEventHandler(GEventId id, VXS::GEventCursor* cursor) {
    cursor->node = nullptr;
    if (id == 0) return nullptr;
    cursor->head = &BucketOf(id);
    for (linkList* n = cursor->head->next; n != cursor->head; n = n->next) {
        if (AsVent(n)->id == id) {
            cursor->node = AsVent(n);
            return cursor->node->handler;
        }
    }
    return nullptr;
}

VXS::GEventHandler* FindNextGameEventHandler(VXS::GEventCursor* cursor) {
    if (cursor->node == nullptr) return nullptr;
    // The search resumes from the stored node, so that subscription must still exist when this is
    // called.
    const GEventId id = cursor->node->id;
    for (linkList* n = cursor->node->next; n != cursor->head; n = n->next) {
        if (AsVent(n)->id == id) {
            cursor->node = AsVent(n);
            return cursor->node->handler;
        }
    }
    cursor->node = nullptr;
    return nullptr;
}

bool ClearGameEvents() {
    bool any = false;
    for (int b = 0; b < kGameEventBuckets; ++b) {
        linkList& head = Buckets()[b];
        for (linkList* n = head.next; n != &head; n = n->next) {
            n->QueueDelete();
            any = true;
        }
    }
    FlushDeferredListOps();
    return any;
}

// Heads linked to themselves make every bucket empty, and the null pool makes the next
// subscription create a new one.
void ResetGameEvents() {
    for (int b = 0; b < kGameEventBuckets; ++b) Buckets()[b].next = Buckets()[b].prev = &Buckets()[b];
    pool = nullptr;
}

int GameEventBucketCount(GEventId id) { return BucketOf(id).Count(); }
