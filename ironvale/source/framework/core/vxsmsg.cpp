// The message registry, listeners and sends.
#include "vxsmsg.h"

#include <cstring>

#include "plcore/vxmemory.h"

namespace VXS {

CEventId iMsgFindEventHandler;
CEventId iMsgDeleteEntity;
CEventId iMsgOnDeleteEntity;

namespace {

// Both lists exist between OpenEventSystem and CloseEventSystem and are null outside that time,
// when registering or linking gets no new entry.
VxFreeList* listenerList = nullptr;
uint32_t openings = 0;  // OpenEventSystem calls so far
VxFreeList* nodeList = nullptr;

// Head of the list of every registered message; a new node goes first.
MsgNode& Messages() {
    static MsgNode head{};
    // On first use the head is linked to itself, which makes an empty ring. Inserting and removing
    // then need no null checks, and a walk ends when it is back at the head.
    if (!head.next) head.next = head.prev = &head;
    return head;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(const char* a, const char* b) {
    // Null equals null and nothing else, not even an empty string.
    if (!a || !b) return a == b;
    for (; *a && Upper(*a) == Upper(*b); ++a, ++b) {}
    return Upper(*a) == Upper(*b);
}

bool SameName(const char* a, uint32_t aHash, const char* b, uint32_t bHash) {
    // The hashes reject most pairs cheaply; the text comparison settles those whose hashes
    // collide.
    return aHash == bHash && SameIgnoringCase(a, b);
}

char* HeapCopy(const char* s) {
    if (!s) return nullptr;
    const size_t n = std::strlen(s) + 1;
    auto* copy = static_cast<char*>(_vxMalloc(n));
    if (copy) std::memcpy(copy, s, n);
    return copy;
}

void AdoptFormat(MsgNode* node, const char* dataFormat, uint32_t hash) {
    // The first format given stays. When the copy fails, the hash stays 0 and a later registration
    // can try again.
    if (node->dataFormat || !dataFormat) return;
    node->dataFormat = HeapCopy(dataFormat);
    node->dataFormatHash = node->dataFormat ? hash : 0;
}

void Purge(MsgNode* node) {
    // An outer send may still be standing on one of these entries, so nothing is freed until the
    // count is back to 0.
    if (node->sending || !node->purgePending) return;
    MsgListener* l = node->sentinel.next;
    while (l) {
        MsgListener* next = l->next;
        if (!l->handler) {
            // The sentinel comes before the first listener, so prev is never null here.
            l->prev->next = next;
            if (next) next->prev = l->prev;
            VxFreeListFree(listenerList, l);
        }
        l = next;
    }
    node->purgePending = 0;
}

void Deliver(MsgNode* node, const CMsg& msg, CEventHandler* only) {
    // A handler may send the same message again from inside its call. The count then goes 1, 2, 1,
    // 0, and the purge after the inner send does nothing while the outer loop is still walking the
    // list.
    ++node->sending;
    if (only) {
        only->HandleEvents(msg);
    } else {
        // The next listener is read after each call: a listener unlinked
        // meanwhile stays in place (handler cleared) until the purge.
        for (MsgListener* l = node->sentinel.next; l; l = l->next) {
            // Tested at the moment of the call, so a handler disabled by an earlier listener no
            // longer receives this send.
            if (l->handler && l->handler->enabled) l->handler->HandleEvents(msg);
        }
    }
    --node->sending;
    Purge(node);
}

}  // namespace

uint32_t StringHash(const char* s) {
    if (!s) return 0;
    uint32_t h = 0;
    // For "ab" the upper-cased bytes are 65 and 66: h becomes 65, then 130 ^ 66 = 192. Bytes above
    // 127 are sign-extended and also flip the upper bits, so changing the cast would change the
    // hashes.
    for (; *s; ++s)
        h = (h << 1) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(Upper(*s))));
    return h;
}

void OpenEventSystem(int listenersPerBlock, int nodesPerBlock) {
    // Raised before the first registration, so that ids left from an earlier opening are
    // recognised as stale. Zero block sizes select 20 listeners and 10 nodes.
    ++openings;
    listenerList = VxFreeListCreate(sizeof(MsgListener), listenersPerBlock ? listenersPerBlock : 20, 0);
    nodeList = VxFreeListCreate(sizeof(MsgNode), nodesPerBlock ? nodesPerBlock : 10, 0);
    RegisterMsg(iMsgFindEventHandler, "iMsgFindEventHandler", nullptr);
    RegisterMsg(iMsgDeleteEntity, "iMsgDeleteEntity", nullptr);
    RegisterMsg(iMsgOnDeleteEntity, "iMsgOnDeleteEntity", "CEventHandler*");
}

void CloseEventSystem() {
    UnRegisterMsg(iMsgFindEventHandler);
    UnRegisterMsg(iMsgDeleteEntity);
    UnRegisterMsg(iMsgOnDeleteEntity);
    // Messages still registered or listened to die with their free list:
    // their names go back to the heap and the list starts empty again, so
    // that a later OpenEventSystem never walks nodes that are gone.
    MsgNode& messages = Messages();
    // Only the strings are freed one by one. The nodes belong to the free list destroyed below, so
    // reading node->next is still valid here.
    for (MsgNode* node = messages.next; node != &messages; node = node->next) {
        _vxFree(node->name);
        _vxFree(node->dataFormat);
    }
    messages.next = messages.prev = &messages;
    if (nodeList) VxFreeListDestroy(nodeList);
    if (listenerList) VxFreeListDestroy(listenerList);
    nodeList = listenerList = nullptr;
}

void PurgeEventMemory() {
    if (listenerList) VxFreeListPurge(listenerList);
    if (nodeList) VxFreeListPurge(nodeList);
}

void RegisterMsg(CEventId& id, const char* name, const char* dataFormat) {
    // These names stand for the null message: the id gets no node, links to it succeed and sends
    // do nothing.
    if (!name || !*name || SameIgnoringCase(name, "NULL") || SameIgnoringCase(name, "<none>")) {
        id.node = nullptr;
        return;
    }
    const uint32_t nameHash = StringHash(name);
    const uint32_t formatHash = StringHash(dataFormat);
    // An id still counting registrations made before the event system last
    // closed names a node that went with it: it starts afresh.
    if (id.system != openings) {
        id.node = nullptr;
        id.registrationCount = 0;
        id.system = openings;
    }

    // A repeated registration with an equal format is counted here without a search. If a format
    // is missing or differs, the search below finds the same node and counts it there, so the
    // counts rise once on either path.
    if (id.registrationCount > 0 && id.node && SameName(id.node->name, id.node->nameHash, name, nameHash)) {
        MsgNode* node = id.node;
        if (node->dataFormat && dataFormat &&
            SameName(node->dataFormat, node->dataFormatHash, dataFormat, formatHash)) {
            ++node->registrations;
            ++id.registrationCount;
            return;
        }
        AdoptFormat(node, dataFormat, formatHash);
    }
    MsgNode& messages = Messages();
    for (MsgNode* node = messages.next; node != &messages; node = node->next) {
        if (!SameName(node->name, node->nameHash, name, nameHash)) continue;
        AdoptFormat(node, dataFormat, formatHash);  // a differing format is ignored: the first stays
        id.node = node;
        ++node->registrations;
        ++id.registrationCount;
        return;
    }
    // Without a list or a free entry the id gains no registration.
    if (!nodeList) return;
    auto* node = static_cast<MsgNode*>(VxFreeListAlloc(nodeList));
    if (!node) return;
    *node = MsgNode{};
    // The sentinel's priority is the highest possible, so LinkMsg can treat it as an ordinary
    // predecessor when it looks for a place.
    node->sentinel.linkCount = 1;
    node->sentinel.priority = 0xFFFF;
    node->name = HeapCopy(name);
    node->dataFormat = HeapCopy(dataFormat);
    node->nameHash = nameHash;
    node->dataFormatHash = node->dataFormat ? formatHash : 0;
    node->next = messages.next;
    node->prev = &messages;
    messages.next->prev = node;
    messages.next = node;
    id.node = node;
    ++node->registrations;
    ++id.registrationCount;
}

void UnRegisterMsg(CEventId& id) {
    MsgNode* node = id.node;
    if (!node) return;
    // An id from an earlier opening may point at a node that is gone, so it is reset without
    // touching the node.
    if (id.registrationCount == 0 || id.system != openings) {
        id.registrationCount = 0;
        id.node = nullptr;
        return;
    }
    --node->registrations;
    if (--id.registrationCount == 0) id.node = nullptr;
    // The node stays while another registration or a listener remains, including listeners
    // awaiting a purge. A later registration of the same name finds it again; otherwise
    // CloseEventSystem removes it.
    if (node->registrations > 0 || node->sentinel.next) return;
    _vxFree(node->name);
    _vxFree(node->dataFormat);
    node->prev->next = node->next;
    node->next->prev = node->prev;
    id.node = nullptr;
    VxFreeListFree(nodeList, node);
}

void ReRegisterMsg(CEventId& id, const char* name, const char* dataFormat) {
    UnRegisterMsg(id);
    RegisterMsg(id, name, dataFormat);
}

// This link is what lets CloseSystemMessages find the live handlers and delete them.
CEventHandler::CEventHandler() : enabled(1) { LinkMsg(iMsgFindEventHandler, nullptr, 0x8000); }

// Only these two links are undone here. A derived class must unlink its other messages itself, or
// their lists would keep a pointer to a deleted handler.
CEventHandler::~CEventHandler() {
    UnlinkMsg(iMsgFindEventHandler);
    UnlinkMsg(iMsgDeleteEntity);
}

MsgListener* CEventHandler::FindListener(const MsgNode* node) const {
    for (MsgListener* l = node->sentinel.next; l; l = l->next)
        if (l->handler == this) return l;
    return nullptr;
}

bool CEventHandler::LinkMsg(const CEventId& id, const char* dataFormat, uint16_t priority) {
    MsgNode* node = id.node;
    if (!node) return true;
    ++id.linkCount;
    // Linking again raises the count of the existing entry and keeps its first priority; as many
    // unlinks are then needed.
    if (MsgListener* l = FindListener(node)) {
        ++l->linkCount;
        return true;
    }
    if (dataFormat && node->dataFormat &&
        !SameName(node->dataFormat, node->dataFormatHash, dataFormat, StringHash(dataFormat)))
        return false;
    auto* l = listenerList ? static_cast<MsgListener*>(VxFreeListAlloc(listenerList)) : nullptr;
    if (!l) return false;
    *l = MsgListener{nullptr, nullptr, this, 1, priority};
    // After the first P whose successor S has P >= priority >= S; else last.
    MsgListener* p = &node->sentinel;
    while (p->next && !(p->priority >= priority && priority >= p->next->priority)) p = p->next;
    // With listeners at 300 and 100, a new 200 goes between them. A new 100 goes before the old
    // 100, so among equal priorities the latest link is called first.
    l->next = p->next;
    l->prev = p;
    if (p->next) p->next->prev = l;
    p->next = l;
    return true;
}

void CEventHandler::UnlinkMsg(const CEventId& id) {
    MsgNode* node = id.node;
    if (!node || id.linkCount == 0 || !node->name) return;
    MsgListener* l = FindListener(node);
    if (!l) return;
    --id.linkCount;
    if (--l->linkCount > 0) return;
    // The entry must stay in place while a send may be standing on it. With its handler cleared it
    // is no longer found, so linking again during the send makes a new entry.
    if (node->sending) {
        l->handler = nullptr;
        node->purgePending = 1;
        return;
    }
    l->prev->next = l->next;
    if (l->next) l->next->prev = l->prev;
    VxFreeListFree(listenerList, l);
}

void CEventHandler::UnlinkAndUnRegisterMsg(CEventId& id) {
    UnlinkMsg(id);
    UnRegisterMsg(id);
}

void CEventHandler::ReLinkMsg(CEventId& id, const char* name, const char* dataFormat) {
    UnlinkMsg(id);
    UnRegisterMsg(id);
    RegisterMsg(id, name, dataFormat);
    LinkMsg(id, dataFormat, 0x8000);
}

bool CEventHandler::IsLinked(const CEventId& id) const { return id.node && FindListener(id.node); }

int CEventHandler::GetLinkPriority(const CEventId& id) const {
    if (!id.node) return -1;
    const MsgListener* l = FindListener(id.node);
    return l ? l->priority : -2;
}

// The object stays alive until the tick ends, so a handler can call this from inside its own
// HandleEvents and still return normally.
void CEventHandler::QueueDelete() {
    enabled = 0;
    // Queued once only, so that the tick deletes it once.
    if (!IsLinked(iMsgDeleteEntity)) LinkMsg(iMsgDeleteEntity, nullptr, 0x8000);
}

void CEventHandler::UnlinkFindEventHandler() { UnlinkMsg(iMsgFindEventHandler); }

bool SendMsg(const CMsg& msg) {
    MsgNode* node = msg.id;
    // False means that nobody is linked. True does not promise that anyone handled it, as the
    // listeners may all be disabled.
    if (!node || !node->sentinel.next) return false;
    Deliver(node, msg, nullptr);
    return true;
}

void SendMsgToEventHandler(const CMsg& msg, CEventHandler* handler) {
    // The handler need not be linked to the message. The send is still counted, so unlinks made
    // during the call are deferred as usual.
    if (!handler || !msg.id || !handler->enabled) return;
    Deliver(msg.id, msg, handler);
}

void SendMsgToEventHandler(const CEventId& id, CEventHandler* handler) {
    SendMsgToEventHandler(CMsg(id, 0), handler);
}

void DeleteLinkedHandlers(const CEventId& id) {
    MsgNode* node = id.node;
    if (!node) return;
    // Relies on the destructor unlinking the handler from this message.
    for (;;) {
        // Starts again from the front after each deletion, because a destructor may remove or
        // delete other handlers and leave a saved next pointer invalid.
        MsgListener* l = node->sentinel.next;
        while (l && !l->handler) l = l->next;  // skip unlinks awaiting a purge
        if (!l) return;
        delete l->handler;
    }
}

void PurgeIfPending(MsgNode* id) {
    if (id) Purge(id);
}

}  // namespace VXS
