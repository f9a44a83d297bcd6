// The scene's drawing tree: Element draws, ElemVec holds an ordered list of
// child elements (drawn when visible, ticked and finished when active),
// Setting is render state a node applies around its children, and
// Fragment draws a prebuilt DMA chain.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "eventhandler.h"

class Renderer;
class Stream;

// A detach from a script: an object that no one else counts would die
// while the script still holds it (through a frame that counts none). It
// is kept alive, unowned again, for the script to add somewhere else.
template <typename T, typename Detach>
T* ScriptDetach(T* obj, Detach detach) {
    obj->AddRef();
    T* out = detach(obj);
    if (obj->Release() == 0 && !obj->GetFlag(SchemeObj::FLAG_UNOWNED)) obj->SetFlag(SchemeObj::FLAG_UNOWNED);
    return out;
}

// Reads a counted list of tagged records from a node's stream. `take` gets
// each object made and says whether it is of the kind the list holds; what
// it refuses is reported ("ERROR: tag claiming to be <kind> isn't") and
// destroyed. A stream that runs out ends the list.
void ReadChildRecords(Stream* stream, const char* kind, const std::function<bool(SchemeObj*)>& take);

class Setting : public EventHandler {
public:
    explicit Setting(const char* name = nullptr) : EventHandler(name) {}
    explicit Setting(Stream* stream) : EventHandler(stream) {}
    const char* ClassName() const override { return "Setting"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }
    virtual void Apply(Renderer*) {}
    virtual void Restore(Renderer*) {}
    static void RegisterClass(SchemeContext* ctx);
    static SchemeClass* Class() { return sClass; }

private:
    static SchemeClass* sClass;
};

class Element : public EventHandler {
public:
    explicit Element(const char* name = nullptr);
    explicit Element(Stream* stream);
    const char* ClassName() const override { return "Element"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }
    virtual void Draw(Renderer*) {}
    static void RegisterClass(SchemeContext* ctx);
    static SchemeClass* Class() { return sClass; }

private:
    static SchemeClass* sClass;
};

class ElemVec : public Element {
public:
    explicit ElemVec(const char* name = nullptr) : Element(name) {}
    explicit ElemVec(Stream* stream);
    ~ElemVec() override;
    const char* ClassName() const override { return "ElemVec"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }
    void Print(int indent) override;
    void Tick() override;
    void FinishDraw() override;
    void Draw(Renderer* r) override;

    virtual Element* Add(Element* e);
    virtual Element* Attach(Element* e);
    // Null when it was not a child. When the release destroyed it the
    // pointer returned must not be used.
    virtual Element* Detach(Element* e);
    virtual Element* Get(const char* name);
    virtual Element* GetByHash(uint32_t hash);
    // Null for an index outside the list.
    virtual Element* GetAt(int index);
    void DetachAll();
    int Count() const { return int(children_.size()); }

    static void RegisterClass(SchemeContext* ctx);
    static SchemeClass* Class() { return sClass; }

private:
    std::vector<Element*> children_;
    static SchemeClass* sClass;
};

class Fragment : public Element {
public:
    // The caller's chain, not freed by the fragment.
    explicit Fragment(void* data, const char* name = nullptr) : Element(name), data_(data) {}
    explicit Fragment(Stream* stream);
    ~Fragment() override;
    const char* ClassName() const override { return "Fragment"; }
    void Draw(Renderer* r) override;
    const void* Data() const { return data_; }
    uint32_t Size() const { return size_; }

private:
    int32_t owned_ = 0;
    void* data_ = nullptr;
    uint32_t size_ = 0;
};
