/*
 * Moves the material colours of a target from one value to another over time. Starting a fade
 * reuses the target's active node or takes one from the free list, writes the first colour at once
 * and, when either end is translucent, sends the event that adds the target to the transparency
 * list. UpdateFades then advances the active nodes by the frame's time, and Finish later puts each
 * node back on the free list. InitFades has to run before a fade is started, because it fills that
 * list.
 */
#include "fade.h"

#include <algorithm>
#include <memory>

#include "error/fatalerror.h"
#include "event/gevent.h"
#include "pluginslots.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vxssystem.h"

namespace VXS::FADE {

namespace {

constexpr const char* kFile = "MG/draw/fade";
constexpr uint32_t kModulateMaterialColour = 0x40;

std::unique_ptr<CFadeNode[]> pool;
linkList freeList, activeList;  // heads

// Either end counts, so a fade in from alpha 0 to 255 goes through the transparent list as well.
bool Translucent(const CFadeNode& n) { return n.from.alpha < 255 || n.to.alpha < 255; }

void ApplyToAtomic(VpAtomic* atomic, const CFadeNode& n) {
    // Writes one colour into every material of the geometry, so materials that differed before the
    // fade come out alike.
    VpGeometry* g = atomic->geometry;
    if (!g) return;
    g->flags |= kModulateMaterialColour;
    VxRGBA c = n.to;
    // From the full duration on, the exact target colour is used. This also keeps a zero duration
    // away from the division.
    if (n.elapsed < n.duration) {
        const float t = n.elapsed / n.duration;
        auto channel = [t](uint8_t a, uint8_t b) {
            const float v = std::min(1.0f, a / 255.0f + (b / 255.0f - a / 255.0f) * t);
            // Adding a half rounds to the nearest step: from 255 to 0 at t = 0.25, v is 0.75 and
            // 191.75 is cut to 191.
            return uint8_t(int(v * 255.0f + 0.5f));
        };
        c = {channel(n.from.red, n.to.red), channel(n.from.green, n.to.green),
             channel(n.from.blue, n.to.blue), channel(n.from.alpha, n.to.alpha)};
    }
    for (VxInt32 i = 0; i < g->matList.numMaterials; ++i) g->matList.materials[i]->color = c;
}

void Apply(const CFadeNode& n) {
    if (n.kind == 2) {
        ApplyToAtomic(static_cast<VpAtomic*>(n.target), n);
    } else {
        EachAtomic(static_cast<VpClump*>(n.target), [&n](VpAtomic* a) { ApplyToAtomic(a, n); });
    }
}

void EachGeometry(const CFadeNode& n, void (*fn)(VpGeometry*)) {
    if (n.kind == 2) {
        if (auto* g = static_cast<VpAtomic*>(n.target)->geometry) fn(g);
    } else {
        EachAtomic(static_cast<VpClump*>(n.target), [fn](VpAtomic* a) {
            if (a->geometry) fn(a->geometry);
        });
    }
}

void Send(const char* name, void* target) { SendGameEvent(GameEventIdFromName(name), target); }

void Finish(CFadeNode* n) {
    const VxRGBA& to = n->to;
    // Only opaque white switches modulation off again; after any other end colour the flag stays,
    // so that the colour keeps showing.
    if (to.red == 255 && to.green == 255 && to.blue == 255 && to.alpha == 255)
        EachGeometry(*n, [](VpGeometry* g) { g->flags &= ~kModulateMaterialColour; });
    // The event needs the target, so it goes out before the node is cleared below.
    if (to.alpha == 255)
        Send(n->kind == 2 ? "RemoveAtomicFromTransList" : "RemoveClumpFromTransList", n->target);
    if (activeList.next == &activeList) FatalError(kFile, 244, "Error in fade used list");
    n->Unlink();
    n->kind = 0;
    n->target = nullptr;
    freeList.InsertBefore(n);
}

// Takes a node from the free list onto the active list.
CFadeNode* AllocFadeNode() {
    // On an empty list the head's next is the head itself, which must not be cast to a node.
    if (freeList.next == &freeList) FatalError(kFile, 199, "No More Free Fade Nodes");
    auto* n = static_cast<CFadeNode*>(freeList.next);
    activeList.InsertBefore(n);
    return n;
}

VxRGBA FirstMaterialColour(VpAtomic* atomic) {
    VpGeometry* g = atomic ? atomic->geometry : nullptr;
    return g && g->matList.numMaterials > 0 ? g->matList.materials[0]->color : VxRGBA{255, 255, 255, 255};
}

void Start(uint32_t kind, void* target, const VxRGBA* from, const VxRGBA* to, float duration, int line) {
    if (!target) FatalError(kFile, line, "Invalid fade clump");
    if (!to) FatalError(kFile, line + 1, "Invalid Fade To Color");
    // Searching first keeps one node per target: a second fade overwrites the running one in
    // place.
    CFadeNode* n = FindFade(target);
    if (!n) {
        n = AllocFadeNode();
    }
    n->kind = kind;
    n->target = target;
    if (from) {
        n->from = *from;
    } else if (kind == 2) {
        n->from = FirstMaterialColour(static_cast<VpAtomic*>(target));
    } else {
        VpAtomic* first = nullptr;
        EachAtomic(static_cast<VpClump*>(target), [&first](VpAtomic* a) {
            if (!first) first = a;
        });
        // Without a start colour, the first atomic's first material stands for the whole clump;
        // with no material it is opaque white.
        n->from = FirstMaterialColour(first);
    }
    n->to = *to;
    n->duration = duration;
    n->elapsed = 0;
    Apply(*n);
    if (Translucent(*n)) Send(kind == 2 ? "AddAtomicToTransList" : "AddClumpToTransList", target);
}

}  // namespace

void InitFades() {
    freeList.Unlink();
    activeList.Unlink();
    pool = std::make_unique<CFadeNode[]>(kFadeNodes);
    for (int i = 0; i < kFadeNodes; ++i) freeList.InsertBefore(&pool[i]);
}

void FadeClump(VpClump* clump, const VxRGBA* from, const VxRGBA* to, float duration) {
    Start(1, clump, from, to, duration, 286);
}

void FadeAtomic(VpAtomic* atomic, const VxRGBA* from, const VxRGBA* to, float duration) {
    Start(2, atomic, from, to, duration, 320);
}

CFadeNode* FindFade(void* target) {
    for (linkList* l = activeList.next; l != &activeList; l = l->next)
        if (static_cast<CFadeNode*>(l)->target == target) return static_cast<CFadeNode*>(l);
    return nullptr;
}

void StopFade(void* target) {
    // Finish writes no colour, so the materials keep the last one applied.
    if (CFadeNode* n = FindFade(target)) Finish(n);
}

void UpdateFades() {
    for (linkList* l = activeList.next; l != &activeList;) {
        auto* n = static_cast<CFadeNode*>(l);
        l = l->next;  // a finished node leaves the list
        // The step that reaches the duration still applies the end colour, and the next call
        // finishes the node. With a duration of 1 and frames of 0.5, two calls apply and the third
        // finishes.
        if (n->elapsed < n->duration) {
            n->elapsed += frameTime;
            Apply(*n);
        } else {
            Finish(n);
        }
    }
}

void ReleaseAllFades() {
    // Nodes go back without events or flag changes, unlike in Finish.
    while (activeList.next != &activeList) {
        auto* n = static_cast<CFadeNode*>(activeList.next);
        n->Unlink();
        n->kind = 0;
        n->target = nullptr;
        freeList.InsertBefore(n);
    }
}

int ActiveFades() { return activeList.Count(); }

}  // namespace VXS::FADE
