// Strat effects: visual objects a strat creates through a native command
// that then live on their own (particle templates and the other effect
// kinds). Every effect sits in the one list of the strat manager's effect
// manager, is built in the memory of its owner strat's WAD and goes back
// there when it is destroyed.
#pragma once
#include <cstddef>

#include "types.h"

class CStrat;
class CStratMgr;
class CParticleTemplate;
class CModelCloud;
class CStratPanel;
class CRope;
class CCloth;
class CStratTrail;
class CSlash;
class model;
class TTextureBase;
namespace MathLib {
struct Vec3f;
}
struct CParticleTemplateData;

class CStratEffect {
public:
    explicit CStratEffect(CStrat* owner) : strat(owner) {}
    virtual ~CStratEffect() = default;
    CStratEffect(const CStratEffect&) = delete;
    CStratEffect& operator=(const CStratEffect&) = delete;

    virtual void Update() = 0;
    virtual const char* GetName() const = 0;

    // Storage comes from the owner's WAD heap and goes back to the heap
    // recorded in the block.
    static void* operator new(size_t size, CStrat* owner);
    static void operator delete(void* p);
    static void operator delete(void* p, CStrat*);

    CStratEffect* prev = nullptr;
    CStratEffect* next = nullptr;
    CStrat* const strat;
};

class CStratEffectMgr {
public:
    explicit CStratEffectMgr(CStratMgr* mgr) : owner(mgr) {}
    CStratEffectMgr(const CStratEffectMgr&) = delete;
    CStratEffectMgr& operator=(const CStratEffectMgr&) = delete;

    CParticleTemplate* NewParticleTemplate(CStrat* s, const CParticleTemplateData& d);
    CModelCloud* NewModelCloud(CStrat* s);
    CStratPanel* NewPanel(CStrat* s, TTextureBase* tex, float x, float y, CStratPanel* parent);
    CStratPanel* NewPanel(CStrat* s, int saveVar, float x, float y, int align, CStratPanel* parent);
    CRope* NewRope(CStrat* s, model* linkModel, const MathLib::Vec3f& start, float linkLength, u32 count);
    CCloth* NewCloth(CStrat* s, const MathLib::Vec3f& pos, u32 columns, u32 rows, u32 colour,
                     TTextureBase* texture, float spacing);
    CStratTrail* NewTrail(CStrat* s, const MathLib::Vec3f& pos, u32 colour, float width, u8 count);
    CSlash* NewSlash(CStrat* s, TTextureBase* texture, u32 colour);

    void Add(CStratEffect* e);
    void TakeOutOfList(CStratEffect* e);
    // Clears every script reference to the effect, then destroys it.
    void Delete(CStratEffect* e);
    // Scripts pass their variable unchecked: a null effect or one that is
    // not in the list is ignored.
    void Remove(CStratEffect* e);
    void RemoveStratEffects(const CStrat* s);
    void RemoveAll();
    // Newest first.
    void Update();

    // The listed effect at a script handle, or null.
    CStratEffect* Find(u32 handle) const;

    CStratEffect* head = nullptr;
    CStratMgr* const owner;
};
