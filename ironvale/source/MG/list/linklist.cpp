// Intrusive list and its two deferred queues.
#include "linklist.h"

namespace {

// Singly linked stacks through queueNext: the newest node is the head.
linkList* moveQueue = nullptr;
linkList* deleteQueue = nullptr;

}  // namespace

void linkList::Unlink() {
    prev->next = next;
    next->prev = prev;
    next = prev = this;
    queueNext = nullptr;
}

void linkList::InsertBefore(linkList* node) {
    node->Unlink();
    node->next = this;
    node->prev = prev;
    prev->next = node;
    prev = node;
}

void linkList::InsertAfter(linkList* node) {
    node->Unlink();
    node->prev = this;
    node->next = next;
    next->prev = node;
    next = node;
}

void linkList::QueueUnlink() {
    moveTarget = nullptr;
    queueNext = moveQueue;
    moveQueue = this;
}

void linkList::QueueInsertAfter(linkList* node) {
    node->moveTarget = this;
    node->queueNext = moveQueue;
    moveQueue = node;
}

void linkList::QueueDelete() {
    queueNext = deleteQueue;
    deleteQueue = this;
}

int linkList::Count() const {
    int n = 0;
    for (const linkList* p = next; p != this; p = p->next) ++n;
    return n;
}

void FlushDeferredListOps() {
    while (linkList* n = moveQueue) {
        moveQueue = n->queueNext;
        n->queueNext = nullptr;
        n->Unlink();
        if (n->moveTarget) n->moveTarget->InsertAfter(n);
    }
    // A destructor may queue further deletions: they are taken in this
    // same pass, since the queue head is read afresh each time.
    while (linkList* n = deleteQueue) {
        deleteQueue = n->queueNext;
        n->Unlink();
        delete n;
    }
}
