// The effect manager.
#include "strateffect.h"

#include "dynamicmemorymanager.h"
#include "skeleton.h"
#include "strat.h"
#include "stratmgr.h"
#include "StratParticle.h"

// Effects are allocated in their strat's heap and joined into one doubly linked list, newest
// first, that starts at head. Removing one effect unlinks it, clears the references to it through
// owner, then destroys it. Find tells listed effects from stale handles.
void* CStratEffect::operator new(size_t size, CStrat* owner) {
    return owner->Heap()->Allocate(u32(size), false);
}
void CStratEffect::operator delete(void* p) { DOZU::FreeToOwningHeap(p); }
void CStratEffect::operator delete(void* p, CStrat*) { DOZU::FreeToOwningHeap(p); }

CParticleTemplate* CStratEffectMgr::NewParticleTemplate(CStrat* s, const CParticleTemplateData& d) {
    auto* t = new (s) CParticleTemplate(s, d);
    Add(t);
    return t;
}

void CStratEffectMgr::Add(CStratEffect* e) {
    if (head) head->prev = e;
    e->prev = nullptr;
    e->next = head;
    head = e;
}

void CStratEffectMgr::TakeOutOfList(CStratEffect* e) {
    if (e->next) e->next->prev = e->prev;
    // Without a previous effect, e is taken to be the head, so e must be on the list.
    if (e->prev)
        e->prev->next = e->next;
    else
        head = e->next;
    e->prev = e->next = nullptr;
}

void CStratEffectMgr::Delete(CStratEffect* e) {
    // References go first, while e still exists; unlinking is left to the caller.
    owner->RemoveEffectReferences(e);
    delete e;
}

CStratEffect* CStratEffectMgr::Find(u32 handle) const {
    if (!handle) return nullptr;
    for (CStratEffect* e = head; e; e = e->next)
        if (Handle(e) == handle) return e;
    return nullptr;
}

void CStratEffectMgr::Remove(CStratEffect* e) {
    if (!e || Find(Handle(e)) != e) return;
    TakeOutOfList(e);
    Delete(e);
}

void CStratEffectMgr::RemoveStratEffects(const CStrat* s) {
    for (CStratEffect* e = head; e;) {
        // Read before Delete frees e.
        CStratEffect* next = e->next;
        if (e->strat == s) {
            TakeOutOfList(e);
            Delete(e);
        }
        e = next;
    }
}

void CStratEffectMgr::RemoveAll() {
    for (CStratEffect* e = head; e;) {
        CStratEffect* next = e->next;
        Delete(e);
        e = next;
    }
    head = nullptr;
}

void CStratEffectMgr::Update() {
    // The next link is read after Update returns, so an Update must not free its own effect; one
    // it adds goes in front and waits for the following pass.
    for (CStratEffect* e = head; e; e = e->next) e->Update();
}
