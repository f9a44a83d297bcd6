/*
 * Implements tree nodes that wrap the drawing of their children in a list of settings, plus a
 * variant that removes itself after a set time. Settings come from a stream, from C++ or from
 * script, and the list order decides the order of apply and restore. Tick and FinishDraw run the
 * base class first and then the active settings, which may leave the list during the walk. The
 * animation calls go down the tree and touch the keyframed transforms alone. RegisterClass exposes
 * all this to script, where slot 0 carries the first argument in and the result out.
 */
#include "rendernode.h"

#include <cstdio>

#include "binding.h"
#include "procs.h"
#include "util.h"
#include "sceneobjects.h"
#include "stream.h"
#include "transforms.h"

SchemeClass* RenderNode::sClass = nullptr;
SchemeClass* TempRN::sClass = nullptr;

namespace {

// Calls op on each entry that has FLAG_ACTIVE, walking by position: an
// entry that removed itself lets the next one move into its place, and
// entries added during the walk are reached in the same pass.
template <typename T, typename Op>
void WalkActive(std::vector<T*>& list, Op op) {
    for (size_t i = 0; i < list.size();) {
        T* s = list[i];
        if (s->GetFlag(SchemeObj::FLAG_ACTIVE)) op(s);
        // Compares the pointer without following it, as op may have destroyed s. With A, B, C and
        // i = 0, A removing itself leaves B at 0, so i stays and B is next.
        if (i < list.size() && list[i] == s) ++i;
    }
}

}  // namespace

// Objects that are not settings are turned down by returning false. AddSetting is virtual, but
// during construction the call reaches RenderNode's own version, even when a derived class is
// being built.
RenderNode::RenderNode(Stream* stream) : ElemVec(stream) {
    ReadChildRecords(stream, "setting", [this](SchemeObj* obj) {
        auto* s = dynamic_cast<Setting*>(obj);
        if (s) AddSetting(s);
        return s != nullptr;
    });
}

RenderNode::~RenderNode() {
    std::vector<Setting*> settings;
    // Empties the member list before the first release, so code that runs during a release and
    // looks at this node finds no settings and no half-released entries.
    settings.swap(settings_);
    for (Setting* s : settings) ReleaseAndDestroy(s);
}

void RenderNode::Print(int indent) {
    ElemVec::Print(indent);
    // The qualified call prints the plain SchemeObj form, bypassing any Print override in the
    // setting.
    for (size_t i = 0; i < settings_.size(); ++i) settings_[i]->SchemeObj::Print(indent + 2);
}

void RenderNode::Tick() {
    ElemVec::Tick();
    WalkActive(settings_, [](Setting* s) { s->Tick(); });
}

void RenderNode::FinishDraw() {
    ElemVec::FinishDraw();
    WalkActive(settings_, [](Setting* s) { s->FinishDraw(); });
}

void RenderNode::Draw(Renderer* r) {
    ApplySettings(r);
    ElemVec::Draw(r);
    RestoreSettings(r);
}

void RenderNode::ApplySettings(Renderer* r) {
    // RestoreSettings tests the flag again, so the active flags and the list must stay unchanged
    // while the children draw; otherwise an Apply and its Restore no longer pair up.
    for (Setting* s : settings_)
        if (s->GetFlag(FLAG_ACTIVE)) s->Apply(r);
}

void RenderNode::RestoreSettings(Renderer* r) {
    // The test comes before the decrement, so three settings are visited as 2, 1, 0 and an empty
    // list is skipped without the unsigned index wrapping.
    for (size_t i = settings_.size(); i-- > 0;)
        if (settings_[i]->GetFlag(FLAG_ACTIVE)) settings_[i]->Restore(r);
}

// Appends and adopts the setting, where AttachSetting takes an additional reference instead.
// Neither checks for duplicates: a setting listed twice is applied twice. The pointer must not be
// null.
Setting* RenderNode::AddSetting(Setting* s) {
    settings_.push_back(s);
    s->Adopt();
    return s;
}

Setting* RenderNode::AttachSetting(Setting* s) {
    settings_.push_back(s);
    s->AddRef();
    return s;
}

Setting* RenderNode::GetSetting(const char* name) { return GetSettingByHash(NameHash(name)); }

Setting* RenderNode::GetSettingByHash(uint32_t hash) {
    // With equal names the earliest in the list wins.
    for (Setting* s : settings_)
        if (s->NameHashValue() == hash) return s;
    return nullptr;
}

Setting* RenderNode::GetSettingAt(int index) {
    if (index < 0 || size_t(index) >= settings_.size()) return nullptr;
    return settings_[size_t(index)];
}

Setting* RenderNode::DetachSetting(Setting* s) {
    for (size_t i = 0; i < settings_.size(); ++i)
        if (settings_[i] == s) {
            // Leaves the list before the release, so the list never holds a destroyed setting. One
            // call takes out one entry: the first match.
            settings_.erase(settings_.begin() + long(i));
            ReleaseAndDestroy(s);
            return s;
        }
    return nullptr;
}

// Handles this node's own transforms, then recurses into children that are render nodes. Other
// children are skipped together with whatever they contain. A transform attached to two visited
// nodes gets the operation twice.
template <typename Op>
void RenderNode::ForEachPRS(bool recursive, const Op& op) {
    for (Setting* s : settings_)
        if (auto* prs = dynamic_cast<PRSTransform*>(s)) op(prs);
    if (!recursive) return;
    for (int i = 0; i < Count(); ++i)
        if (auto* n = dynamic_cast<RenderNode*>(GetAt(i))) n->ForEachPRS(true, op);
}

void RenderNode::AnimLooping(int loop, bool recursive, float start, float end) {
    ForEachPRS(recursive, [&](PRSTransform* p) { p->SetLoop(loop, start, end); });
}

void RenderNode::AnimRate(bool recursive, float rate) {
    ForEachPRS(recursive, [&](PRSTransform* p) { p->SetRate(rate); });
}

void RenderNode::AnimPos(bool recursive, float time) {
    ForEachPRS(recursive, [&](PRSTransform* p) { p->SetTime(time); });
}

namespace {

// The cast is unchecked; it relies on the methods below being declared with ArgDef::This as their
// first argument.
RenderNode* Node(ArgSlot* a) { return static_cast<RenderNode*>(a[0].o); }

}  // namespace

void RenderNode::RegisterClass(SchemeContext* ctx) {
    if (sClass) return;
    // The base class and Setting go first because their Class() pointers are used for the parent
    // and the argument types below. The sClass test makes repeated calls harmless.
    ElemVec::RegisterClass(ctx);
    Setting::RegisterClass(ctx);
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, ElemVec::Class(), "rendernode%");
    sClass = cls;
    SchemeClass* set = Setting::Class();
    RegisterSchemeMethod(cls, "new", [](SchemeContext*, ArgSlot* a) { a[0].o = new RenderNode(a[0].s); },
                         ArgDef::MakeObject(cls), {ArgDef::MakeString(nullptr)});
    RegisterSchemeMethod(
        cls, "addsetting",
        [](SchemeContext*, ArgSlot* a) { a[0].o = Node(a)->AddSetting(static_cast<Setting*>(a[1].o)); },
        ArgDef::MakeObject(set), {ArgDef::This, ArgDef::MakeObject(set)});
    RegisterSchemeMethod(
        cls, "attachsetting",
        [](SchemeContext*, ArgSlot* a) { a[0].o = Node(a)->AttachSetting(static_cast<Setting*>(a[1].o)); },
        ArgDef::MakeObject(set), {ArgDef::This, ArgDef::MakeObject(set)});
    RegisterSchemeMethod(cls, "getsetting",
                         [](SchemeContext*, ArgSlot* a) { a[0].o = Node(a)->GetSetting(a[1].s); },
                         ArgDef::MakeObject(set), {ArgDef::This, ArgDef::String});
    RegisterSchemeMethod(cls, "getsettingi",
                         [](SchemeContext*, ArgSlot* a) { a[0].o = Node(a)->GetSettingAt(a[1].i); },
                         ArgDef::MakeObject(set), {ArgDef::This, ArgDef::Int});
    RegisterSchemeMethod(cls, "detachsetting",
                         [](SchemeContext*, ArgSlot* a) {
                             // Kept in a local for the lambda, since slot 0 is also where the
                             // result goes.
                             RenderNode* n = Node(a);
                             a[0].o = ScriptDetach(static_cast<Setting*>(a[1].o),
                                                   [n](Setting* s) { return n->DetachSetting(s); });
                         },
                         ArgDef::MakeObject(set), {ArgDef::This, ArgDef::MakeObject(set)});
    RegisterSchemeMethod(cls, "print", [](SchemeContext*, ArgSlot* a) { Node(a)->Print(a[1].i); },
                         ArgDef::None, {ArgDef::This, ArgDef::Int});
    RegisterSchemeMethod(cls, "nsettings",
                         [](SchemeContext*, ArgSlot* a) { a[0].i = Node(a)->SettingCount(); }, ArgDef::Int,
                         {ArgDef::This});
    // Script order differs from the C++ order: slots 1 to 4 are start, end, loop and recursive,
    // while AnimLooping takes loop, recursive, start, end.
    RegisterSchemeMethod(
        cls, "animlooping",
        [](SchemeContext*, ArgSlot* a) { Node(a)->AnimLooping(a[3].i, a[4].i != 0, a[1].f, a[2].f); },
        ArgDef::None, {ArgDef::This, ArgDef::Real, ArgDef::Real, ArgDef::MakeInt(1), ArgDef::MakeInt(1)});
    RegisterSchemeMethod(cls, "animrate",
                         [](SchemeContext*, ArgSlot* a) { Node(a)->AnimRate(a[2].i != 0, a[1].f); },
                         ArgDef::None, {ArgDef::This, ArgDef::Real, ArgDef::MakeInt(1)});
    RegisterSchemeMethod(cls, "animpos",
                         [](SchemeContext*, ArgSlot* a) { Node(a)->AnimPos(a[2].i != 0, a[1].f); },
                         ArgDef::None, {ArgDef::This, ArgDef::Real, ArgDef::MakeInt(1)});
}

// ---- TempRN ------------------------------------------------------------------

TempRN::TempRN(ElemVec* parent, float lifetime, const char* name)
    : RenderNode(name), parent_(parent), expiry_(GetTimeSeconds() + lifetime) {
    // The parent must not be null and must outlive the node, which keeps a bare pointer to it for
    // the later detach. A node made at second 10 with lifetime 2.5 has expiry 12.5 and goes at its
    // first tick at or after that, so one that is not ticked stays.
    parent_->Add(this);
}

void TempRN::Tick() {
    RenderNode::Tick();
    // The last thing the tick does: the detach may destroy the node.
    if (GetTimeSeconds() >= expiry_) parent_->Detach(this);
}

void TempRN::RegisterClass(SchemeContext* ctx) {
    if (sClass) return;
    RenderNode::RegisterClass(ctx);
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, RenderNode::Class(), "temprn%");
    sClass = cls;
    RegisterSchemeMethod(cls, "new",
                         [](SchemeContext*, ArgSlot* a) {
                             // Slot 0 holds the parent on entry; it is read by the constructor
                             // call before the new node overwrites it.
                             a[0].o = new TempRN(static_cast<ElemVec*>(a[0].o), a[1].f, a[2].s);
                         },
                         ArgDef::MakeObject(cls),
                         {ArgDef::MakeObject(ElemVec::Class()), ArgDef::Real, ArgDef::MakeString(nullptr)});
}
