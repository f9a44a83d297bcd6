// Native commands of ropes, cloth, slashes and trails. Handles are checked:
// a null, removed or other kind of effect makes a command do nothing and a
// reading command answer 0.
#include <cstring>

#include "Cloth.h"
#include "Rope.h"
#include "Slash.h"
#include "StratTrail.h"
#include "stratcom.h"
#include "stratmgr.h"

namespace {

// Scripts hold effects as handles, and Effect turns a handle back into a typed pointer by
// searching the effect manager's list. The creating commands hand back the handle of a new effect.
// The forwarding, deleting and reading commands take that handle in slot 0, with any values from
// slot 1 on, and look it up afresh on each call, so no pointer is kept between calls. The strat's
// manager and its effect manager must exist, as neither is tested.
template <class T>
T* Effect(const CStrat* s, const MurlVar& handle) {
    CStratEffect* e = s->mMgr->mEffectMgr->Find(handle.u);
    // static_cast checks nothing itself, so the name test must come first: a cloth's handle given
    // to a rope command ends as null here.
    return e && std::strcmp(e->GetName(), T::kName) == 0 ? static_cast<T*>(e) : nullptr;
}

// Reads three slots in a row, so callers pass the address of the x slot: a + 1 after a handle, a +
// 2 after a handle and an index.
MathLib::Vec3f Vec(const MurlVar* a) { return {a[0].f, a[1].f, a[2].f}; }
MathLib::Vec3f Position(const CStrat* s) { return s->mPos.pos.XYZ(); }
TTextureBase* Texture(const MurlVar& a) { return FromHandle<TTextureBase>(a.u); }
CStratEffectMgr& Effects(const CStrat* s) { return *s->mMgr->mEffectMgr; }

// A procedure that forwards to one operation of a live effect.
#define EFFECT_PROC(name, type, call)                 \
    void mrl_##name(CStrat* s, const MurlVar* a) {    \
        if (type* e = Effect<type>(s, a[0])) e->call; \
    }

// A delete: the effect and every script reference to it go.
#define EFFECT_DELETE(name, type) \
    void mrl_##name(CStrat* s, const MurlVar* a) { Effects(s).Remove(Effect<type>(s, a[0])); }

// A reading function; 0 without a live effect.
#define ROPE_READ(name, expr)                                  \
    void mrl_##name(CStrat* s, MurlVar* r, const MurlVar* a) { \
        const CRope* e = Effect<CRope>(s, a[0]);               \
        r->f = e ? (expr) : 0.0f;                              \
    }

float RopePoint(const CRope* e, const MurlVar& index, int axis) {
    // The index is read as unsigned, so -1 becomes 4294967295 and fails the same test as an index
    // that is too large.
    return index.u < CRope::kMaxPoints ? e->points[index.u].pos[axis] : 0.0f;
}

}  // namespace

// ---- creating ----

void mrl_NewRope(CStrat* s, MurlVar* r, const MurlVar* a) {
    // A zero argument leaves the model null, and the rope is still requested without one.
    const CStratModelWrapper* w = a[0].u ? FromAddr<CStratModelWrapper>(a[0].u) : nullptr;
    model* m = w ? FromAddr<model>(w->mModel) : nullptr;
    r->u = Handle(Effects(s).NewRope(s, m, Position(s), a[1].f, a[2].u));
}
void mrl_NewSlash(CStrat* s, MurlVar* r, const MurlVar* a) {
    r->u = Handle(Effects(s).NewSlash(s, Texture(a[0]), a[1].u));
}
void mrl_NewCloth(CStrat* s, MurlVar* r, const MurlVar* a) {
    r->u = Handle(Effects(s).NewCloth(s, Position(s), a[0].u, a[1].u, a[2].u, nullptr, a[3].f));
}
void mrl_NewClothT(CStrat* s, MurlVar* r, const MurlVar* a) {
    // Slot 2 holds the texture here, where mrl_NewCloth takes a number from it; the fixed 0x808080
    // fills that number's place.
    r->u = Handle(Effects(s).NewCloth(s, Position(s), a[0].u, a[1].u, 0x808080u, Texture(a[2]), a[3].f));
}
void mrl_NewTrail(CStrat* s, MurlVar* r, const MurlVar* a) {
    r->u = Handle(Effects(s).NewTrail(s, Vec(a), a[3].u, 0.2f, 8));
}
void mrl_NewTrailNSect(CStrat* s, MurlVar* r, const MurlVar* a) {
    // Only the low 8 bits of the last argument get through, so 260 arrives as 4; mrl_NewTrail
    // passes a fixed 8 instead.
    r->u = Handle(Effects(s).NewTrail(s, Vec(a), a[3].u, 0.2f, u8(a[4].u)));
}

// ---- deleting ----

EFFECT_DELETE(DeleteRope, CRope)
EFFECT_DELETE(DeleteSlash, CSlash)
EFFECT_DELETE(DeleteCloth, CCloth)
EFFECT_DELETE(DeleteTrail, CStratTrail)

// ---- forwarding ----

EFFECT_PROC(SetRopeStart, CRope, SetStart(Vec(a + 1)))
EFFECT_PROC(SetRopeEnd, CRope, SetEnd(Vec(a + 1)))
EFFECT_PROC(SetRopePoint, CRope, SetPoint(a[1].u, Vec(a + 2)))
EFFECT_PROC(SetRopeLength, CRope, SetLength(a[1].u))
EFFECT_PROC(AddRopePoint, CRope, AddPoint(Vec(a + 1)))
EFFECT_PROC(SetSlashBasePoint, CSlash, SetBasePoint(Vec(a + 1)))
EFFECT_PROC(SetSlashTipPoint, CSlash, SetTipPoint(Vec(a + 1)))
EFFECT_PROC(SlashReset, CSlash, Reset())
EFFECT_PROC(SetClothLeftBase, CCloth, SetLeftBasePoint(Vec(a + 1)))
EFFECT_PROC(SetClothRightBase, CCloth, SetRightBasePoint(Vec(a + 1)))
EFFECT_PROC(SetClothPoint, CCloth, SetPoint(a[1].i, a[2].i, Vec(a + 3)))
EFFECT_PROC(SetClothCollisionSphere, CCloth, SetCollisionSphere(0, Vec(a + 1), a[4].f))
EFFECT_PROC(SetClothCollisionSphere2, CCloth, SetCollisionSphere(1, Vec(a + 1), a[4].f))
EFFECT_PROC(SetClothColour, CCloth, SetColour(a[1].u))
EFFECT_PROC(SetClothCollisionHeight, CCloth, collisionHeight = a[1].f)
EFFECT_PROC(SetTrailPos, CStratTrail, SetNewPos(Vec(a + 1)))
EFFECT_PROC(SetTrailTexture, CStratTrail, SetTexture(Texture(a[1])))
EFFECT_PROC(SetTrailRenderMode, CStratTrail, SetRenderMode(a[1].i))
EFFECT_PROC(SetTrailAlpha, CStratTrail, SetTrailAlpha(a[1].f))

void mrl_SetTrailWidth(CStrat* s, const MurlVar* a) {
    // Both fields are overwritten on each call, so a script that changes the width must also
    // repeat the taper flag.
    if (CStratTrail* e = Effect<CStratTrail>(s, a[0])) {
        e->width = a[1].f;
        e->tapered = a[2].u != 0;
    }
}

// ---- reading ----

ROPE_READ(RopeStartXPos, e->start->pos.x)
ROPE_READ(RopeStartYPos, e->start->pos.y)
ROPE_READ(RopeStartZPos, e->start->pos.z)
ROPE_READ(RopeEndXPos, e->end->pos.x)
ROPE_READ(RopeEndYPos, e->end->pos.y)
ROPE_READ(RopeEndZPos, e->end->pos.z)
ROPE_READ(RopeXPos, RopePoint(e, a[1], 0))
ROPE_READ(RopeYPos, RopePoint(e, a[1], 1))
ROPE_READ(RopeZPos, RopePoint(e, a[1], 2))

void mrl_RopeNearestPoint(CStrat* s, MurlVar* r, const MurlVar* a) {
    const CRope* e = Effect<CRope>(s, a[0]);
    // A dead handle also answers 0, so 0 alone does not prove that the rope is live.
    r->i = e ? e->GetNearestPoint(Vec(a + 1), a[4].f) : 0;
}
