// Named messages. A message is registered by name and, optionally, by the
// name of the data it carries; event handlers link to it with a priority;
// a send delivers one 32-bit word to every linked, enabled handler in
// descending priority order, synchronously. Main thread only.
#pragma once

#include <cstdint>

namespace VXS {

class CEventHandler;

struct MsgListener {
    MsgListener* next;
    MsgListener* prev;       // the previous listener, or the node's sentinel
    CEventHandler* handler;  // null once unlinked during a send
    uint32_t linkCount;
    uint16_t priority;
};

struct MsgNode {
    MsgListener sentinel;  // priority 0xFFFF, above every listener
    char* name;
    char* dataFormat;  // null while no registration gave one
    uint32_t nameHash;
    uint32_t dataFormatHash;
    MsgNode* next;
    MsgNode* prev;
    int32_t registrations;
    int32_t purgePending;
    // Sends of this message in progress (nested sends count): unlinks are
    // deferred while it is not 0 and purged when the outermost send ends.
    int32_t sending;
};

// A user's handle of a registered message; null node: the null message,
// to which linking succeeds and sending does nothing.
struct CEventId {
    MsgNode* node = nullptr;
    mutable uint16_t linkCount = 0;
    int16_t registrationCount = 0;
    uint32_t system = 0;  // the opening of the event system it was registered in
};

struct CMsg {
    CMsg(MsgNode* id, uint32_t data = 0) : id(id), data(data) {}
    CMsg(const CEventId& id, uint32_t data = 0) : id(id.node), data(data) {}
    MsgNode* id;
    uint32_t data;
};

class CEventHandler {
public:
    CEventHandler();
    virtual ~CEventHandler();
    virtual void HandleEvents(const CMsg& msg) = 0;

    bool LinkMsg(const CEventId& id, const char* dataFormat, uint16_t priority);
    void UnlinkMsg(const CEventId& id);
    void UnlinkAndUnRegisterMsg(CEventId& id);
    void ReLinkMsg(CEventId& id, const char* name, const char* dataFormat);
    bool IsLinked(const CEventId& id) const;
    // -1 for the null message, -2 when not linked.
    int GetLinkPriority(const CEventId& id) const;
    // Disabled now, deleted by the next system tick.
    void QueueDelete();
    void UnlinkFindEventHandler();

    int32_t enabled;

private:
    MsgListener* FindListener(const MsgNode* node) const;
};

// The system messages registered by OpenEventSystem: the live handlers,
// the handlers queued for deletion, and one registered for others.
extern CEventId iMsgFindEventHandler;
extern CEventId iMsgDeleteEntity;
extern CEventId iMsgOnDeleteEntity;

void OpenEventSystem(int listenersPerBlock, int nodesPerBlock);
void CloseEventSystem();
void RegisterMsg(CEventId& id, const char* name, const char* dataFormat);
void UnRegisterMsg(CEventId& id);
void ReRegisterMsg(CEventId& id, const char* name, const char* dataFormat);
// Frees the free lists' blocks that hold no entry in use.
void PurgeEventMemory();

bool SendMsg(const CMsg& msg);
void SendMsgToEventHandler(const CMsg& msg, CEventHandler* handler);
void SendMsgToEventHandler(const CEventId& id, CEventHandler* handler);
void DeleteLinkedHandlers(const CEventId& id);
void PurgeIfPending(MsgNode* id);

// Upper-cased name hash, h = (h << 1) ^ c over signed bytes; 0 for null
// or empty.
uint32_t StringHash(const char* s);

}  // namespace VXS
