/*
 * Holds the drawable part of the scene tree: lists of child elements, and blocks of prepared DMA
 * data. A list read from a stream creates its children by tag and keeps those that are elements;
 * Tick, FinishDraw and Draw then run down the tree, gated by each child's active or visible flag.
 * Each list entry stands for one reference, taken in Add or Attach and given back in Detach or the
 * destructor. A fragment ends the walk by linking its block into the renderer's packet.
 */
#include "elements.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/align.h"
#include "binding.h"
#include "maps.h"
#include "renderer.h"
#include "sceneobjects.h"
#include "stream.h"
#include "util.h"

SchemeClass* Setting::sClass = nullptr;
SchemeClass* Element::sClass = nullptr;
SchemeClass* ElemVec::sClass = nullptr;

void Setting::RegisterClass(SchemeContext* ctx) {
    if (sClass) return;
    // Registered first so that EventHandler::Class() is set when it is passed as the parent;
    // settings and elements are separate branches under it.
    EventHandler::RegisterClass(ctx);
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, EventHandler::Class(), "setting%");
    sClass = cls;
}

Element::Element(const char* name) : EventHandler(name) { SetFlag(FLAG_VISIBLE); }
// The flag is set after the base has read its part of the stream, so a loaded element starts
// visible whatever the base did.
Element::Element(Stream* stream) : EventHandler(stream) { SetFlag(FLAG_VISIBLE); }

void Element::RegisterClass(SchemeContext* ctx) {
    if (sClass) return;
    EventHandler::RegisterClass(ctx);
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, EventHandler::Class(), "element%");
    sClass = cls;
}

// ---- ElemVec -------------------------------------------------------------------

void ReadChildRecords(Stream* stream, const char* kind, const std::function<bool(SchemeObj*)>& take) {
    StreamReader in(stream);
    uint32_t count = 0;
    if (!in.U32(&count)) return;
    // The signed comparison turns a count above 2147483647 negative, and then no record is read.
    for (int32_t i = 0; i < int32_t(count); ++i) {
        uint32_t tag = 0;
        if (!in.U32(&tag)) break;
        // The object reads its data from the same stream, so it must consume exactly its own
        // record for the next tag to be found.
        SchemeObj* obj = CreateSceneObject(stream, tag);
        // Returning true means the object was kept. On false it is deleted below and reading goes
        // on with the next record; a null object fails the element cast too, and deleting null
        // does nothing.
        if (take(obj)) continue;
        printf("ERROR: tag claiming to be %s isn't\n", kind);
        delete obj;  // made for nothing: no one holds it
    }
}

ElemVec::ElemVec(Stream* stream) : Element(stream) {
    ReadChildRecords(stream, "element", [this](SchemeObj* obj) {
        auto* e = dynamic_cast<Element*>(obj);
        if (e) Add(e);
        return e != nullptr;
    });
}

ElemVec::~ElemVec() {
    std::vector<Element*> children;
    // The list is emptied before the children are released, so a child whose destruction calls
    // Detach on this list finds no entry and is not released twice.
    children.swap(children_);
    for (Element* e : children) ReleaseAndDestroy(e);
}

void ElemVec::Print(int indent) {
    SchemeObj::Print(indent);
    // The qualified call bypasses overrides: a child that is itself a list prints without its own
    // children.
    for (size_t i = 0; i < children_.size(); ++i) children_[i]->SchemeObj::Print(indent + 2);
}

void ElemVec::Tick() {
    EventHandler::Tick();
    size_t n = children_.size();
    for (size_t i = 0; i < children_.size();) {
        Element* e = children_[i];
        // The child may be gone after this call if it removed itself, so e is not used again in
        // this pass.
        if (e->GetFlag(FLAG_ACTIVE)) e->Tick();
        if (children_.size() == n) {
            ++i;
        } else {
            // A child that removed itself: the next one moved into its place.
            // One that added children is ticked again (each pass still ends:
            // additions alone cannot shrink the list back).
            if (children_.size() > n) ++i;
            // With three children, if the first removes itself the index stays 0 and n becomes 2.
            // If the second adds one, the index moves on to 2, and a child appended at the end is
            // still reached in this pass.
            n = children_.size();
        }
    }
}

void ElemVec::FinishDraw() {
    EventHandler::FinishDraw();
    for (size_t i = 0; i < children_.size(); ++i) {
        Element* e = children_[i];
        if (e->GetFlag(FLAG_ACTIVE)) e->FinishDraw();
    }
}

void ElemVec::Draw(Renderer* r) {
    for (size_t i = 0; i < children_.size(); ++i) {
        Element* e = children_[i];
        // Only visibility counts here, so an inactive child is still drawn, just as a hidden one
        // is still ticked.
        if (e->GetFlag(FLAG_VISIBLE)) e->Draw(r);
    }
}

Element* ElemVec::Add(Element* e) {
    children_.push_back(e);
    // Add adopts the object, as for children just created from a stream, where Attach adds a
    // reference. Either way the entry is given back by one ReleaseAndDestroy.
    e->Adopt();
    return e;
}

Element* ElemVec::Attach(Element* e) {
    children_.push_back(e);
    e->AddRef();
    return e;
}

Element* ElemVec::Detach(Element* e) {
    for (size_t i = 0; i < children_.size(); ++i)
        if (children_[i] == e) {
            // The entry goes before the release, so the list never holds a released child. Only
            // the first match is removed if e is listed twice. A caller without its own reference
            // should use the result only to tell whether e was found.
            children_.erase(children_.begin() + long(i));
            ReleaseAndDestroy(e);
            return e;
        }
    return nullptr;
}

void ElemVec::DetachAll() {
    while (!children_.empty()) Detach(children_.front());
}

Element* ElemVec::Get(const char* name) { return GetByHash(NameHash(name)); }

// The first match wins, so a later child with the same name, or another name of equal hash, is
// reached only by index.
Element* ElemVec::GetByHash(uint32_t hash) {
    for (Element* e : children_)
        if (e->NameHashValue() == hash) return e;
    return nullptr;
}

Element* ElemVec::GetAt(int index) {
    if (index < 0 || size_t(index) >= children_.size()) return nullptr;
    return children_[size_t(index)];
}

namespace {

ElemVec* Vec(ArgSlot* a) { return static_cast<ElemVec*>(a[0].o); }

}  // namespace

void ElemVec::RegisterClass(SchemeContext* ctx) {
    if (sClass) return;
    Element::RegisterClass(ctx);
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, Element::Class(), "elemvec%");
    sClass = cls;
    SchemeClass* elem = Element::Class();
    RegisterSchemeMethod(cls, "new", [](SchemeContext*, ArgSlot* a) { a[0].o = new ElemVec(a[0].s); },
                         ArgDef::MakeObject(cls), {ArgDef::MakeString(nullptr)});
    RegisterSchemeMethod(
        cls, "add", [](SchemeContext*, ArgSlot* a) { a[0].o = Vec(a)->Add(static_cast<Element*>(a[1].o)); },
        ArgDef::MakeObject(elem), {ArgDef::This, ArgDef::MakeObject(elem)});
    RegisterSchemeMethod(
        cls, "attach",
        [](SchemeContext*, ArgSlot* a) { a[0].o = Vec(a)->Attach(static_cast<Element*>(a[1].o)); },
        ArgDef::MakeObject(elem), {ArgDef::This, ArgDef::MakeObject(elem)});
    RegisterSchemeMethod(cls, "detach",
                         [](SchemeContext*, ArgSlot* a) {
                             // The lambda reads the list from slot 0, which still holds it because
                             // the result is stored only after ScriptDetach returns.
                             a[0].o = ScriptDetach(static_cast<Element*>(a[1].o),
                                                   [&](Element* e) { return Vec(a)->Detach(e); });
                         },
                         ArgDef::MakeObject(elem), {ArgDef::This, ArgDef::MakeObject(elem)});
    RegisterSchemeMethod(cls, "get", [](SchemeContext*, ArgSlot* a) { a[0].o = Vec(a)->Get(a[1].s); },
                         ArgDef::MakeObject(elem), {ArgDef::This, ArgDef::String});
    RegisterSchemeMethod(cls, "geti", [](SchemeContext*, ArgSlot* a) { a[0].o = Vec(a)->GetAt(a[1].i); },
                         ArgDef::MakeObject(elem), {ArgDef::This, ArgDef::Int});
    RegisterSchemeMethod(cls, "print", [](SchemeContext*, ArgSlot* a) { Vec(a)->Print(a[1].i); },
                         ArgDef::None, {ArgDef::This, ArgDef::Int});
    RegisterSchemeMethod(cls, "nelem", [](SchemeContext*, ArgSlot* a) { a[0].i = Vec(a)->Count(); },
                         ArgDef::Int, {ArgDef::This});
    RegisterSchemeMethod(cls, "detachall",
                         [](SchemeContext*, ArgSlot* a) {
                             ElemVec* v = Vec(a);
                             // The loop ends only because each round takes the front entry out, so
                             // ScriptDetach has to run the lambda each time.
                             while (v->Count() > 0)
                                 ScriptDetach(v->GetAt(0), [v](Element* e) { return v->Detach(e); });
                         },
                         ArgDef::None, {ArgDef::This});
}

// ---- Fragment ----------------------------------------------------------------

Fragment::Fragment(Stream* stream) : Element(stream) {
    StreamReader in(stream);
    uint32_t size = 0;
    if (!in.U32(&size)) return;
    std::vector<uint8_t> bytes;
    in.Block(size, &bytes);
    // Whole quadwords only: the DMA reads the data as a chain.
    if (bytes.size() < 16) return;
    // Sized from the bytes held, not the size field: 100 bytes keep 96 and drop the last 4.
    size_ = uint32_t(AlignDown(bytes.size(), 16));
    data_ = new (std::align_val_t(64)) uint8_t[size_];
    std::memcpy(data_, bytes.data(), size_);
    owned_ = 1;
}

Fragment::~Fragment() {
    // The alignment must match the one used in the constructor's new. Bytes need no destructors,
    // so freeing the storage is enough, and data not marked as owned is left alone.
    if (owned_) ::operator delete[](static_cast<uint8_t*>(data_), std::align_val_t(64));
}

void Fragment::Draw(Renderer* r) {
    if (!data_) return;
    // Passes the block's address, not a copy, so the fragment must outlive the transfer that reads
    // it.
    r->Packet()->Call(ToDmaAddr(data_), true);
}
