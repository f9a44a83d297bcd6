// Intrusive, circular, doubly linked list node. Game classes that live in
// lists derive from it, and every list head is itself a linkList. Code that
// walks a list can queue moves, unlinks and deletions and apply them all
// later with FlushDeferredListOps. Main game thread only.
#pragma once

class linkList {
public:
    linkList() : next(this), prev(this), queueNext(nullptr), moveTarget(nullptr) {}
    linkList(const linkList&) = delete;
    linkList& operator=(const linkList&) = delete;
    // Destroying does not unlink: a node leaves its list first (the
    // deferred delete does that). Derived classes may release their
    // storage to a pool of their own through a class operator delete.
    virtual ~linkList() = default;

    void Unlink();
    void InsertBefore(linkList* node);
    void InsertAfter(linkList* node);

    // Deferred operations, applied newest first by FlushDeferredListOps.
    // A queued node is not touched again until the flush has applied it.
    void QueueUnlink();
    void QueueInsertAfter(linkList* node);
    void QueueDelete();

    // On a list head: the number of elements.
    int Count() const;

    linkList* next;
    linkList* prev;
    linkList* queueNext;
    linkList* moveTarget;
};

void FlushDeferredListOps();
