// Game events: notifications named by a string and identified by the
// CRC-32 of the upper-cased name, delivered at once to every subscriber.
// Main game thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "list/linklist.h"

using GEventId = uint32_t;

namespace VXS {

class GEventHandler {
public:
    virtual void HandleEvent(GEventId id, void* data);

protected:
    ~GEventHandler() = default;
};

// One subscription; its storage comes from a pool of the program's life.
class GVent : public linkList {
public:
    GVent(GEventId id, GEventHandler* handler) : id(id), handler(handler) {}
    static void* operator new(size_t size);
    static void operator delete(void* entry);

    GEventId id;
    GEventHandler* handler;
};

struct GEventCursor {
    GVent* node = nullptr;
    linkList* head = nullptr;
};

}  // namespace VXS

constexpr int kGameEventBuckets = 2048;
constexpr int kGameEventNameSize = 256;

// 0 for null, empty, "NULL" and "<NONE>" in any letter case.
GEventId GameEventIdFromName(const char* name);
int SubscribeGameEvent(VXS::GEventHandler* handler, GEventId id);
void UnsubscribeGameEvent(VXS::GEventHandler* handler, GEventId id);
void SendGameEvent(GEventId id, void* data);
GEventId SubscribeGameEventByName(VXS::GEventHandler* handler, const char* name);
int ResubscribeGameEvent(VXS::GEventHandler* handler, GEventId* slot, GEventId id);
void ResubscribeGameEventByName(VXS::GEventHandler* handler, GEventId* slot, const char* name);
VXS::GEventHandler* FindFirstGameEventHandler(GEventId id, VXS::GEventCursor* cursor);
VXS::GEventHandler* FindNextGameEventHandler(VXS::GEventCursor* cursor);
// True when there was a subscription to clear.
bool ClearGameEvents();
// Forgets every subscription and the pool without touching them: for when
// the engine that held the pool has ended.
void ResetGameEvents();
// Subscriptions of the id's bucket (tests).
int GameEventBucketCount(GEventId id);
