/*
 * Keeps the name, flags and lifetime of script-visible objects and binds them to the interpreter.
 * Both constructors set the name through Rename, which keeps the hash in step with it, and start
 * the object as unowned with no references. Only after Adopt has cleared that flag can dropping
 * the last reference delete it. Script methods get their arguments in slots and leave their result
 * in slot 0, which for a method call first holds the object.
 */
#include "schemeobj.h"

#include <cstdio>
#include <cstring>

#include "stream.h"
#include "util.h"

SchemeClass* SchemeObj::sClass = nullptr;
// Never goes down when an object dies, so generated numbers are not reused.
int SchemeObj::sObjectCount = 0;

SchemeObj::SchemeObj(const char* name) : flags_(FLAG_UNOWNED) {
    char fallback[kNameSize];
    if (!name) {
        // The count is read before it is raised: if two named objects came first, this one is
        // "Object 2".
        snprintf(fallback, sizeof fallback, "Object %d", sObjectCount);
        name = fallback;
    }
    Rename(name);
    ++sObjectCount;
}

SchemeObj::SchemeObj(Stream* stream) : flags_(FLAG_UNOWNED) {
    // One byte per read. A stream that ends inside the name leaves the bytes
    // that came, ended by a NUL.
    char name[kNameSize] = {};
    // Stops right after the NUL, so the record's next field is read from the correct place.
    for (int i = 0; i < kNameSize; ++i) {
        char c = 0;
        if (stream->Read(&c, 1) != 1) break;
        if (c == 0) break;
        name[i] = c;
    }
    // A name that fills all 24 bytes is consumed whole but keeps only 23.
    name[kNameSize - 1] = 0;
    Rename(name);
    ++sObjectCount;
}

void SchemeObj::Print(int indent) {
    printf("%*s%s <%s> [%p]\n", indent, "", ClassName(), name_, static_cast<void*>(this));
}

void SchemeObj::Rename(const char* name) {
    size_t n = strnlen(name, kNameSize - 1);
    // memmove allows the source to overlap name_, as in Rename(Name()).
    memmove(name_, name, n);
    name_[n] = 0;
    nameHash_ = NameHash(name_);
}

uint32_t SchemeObj::SetFlag(uint32_t mask, bool on) {
    flags_ = on ? (flags_ | mask) : (flags_ & ~mask);
    return flags_;
}

uint32_t SchemeObj::ClearFlag(uint32_t mask) {
    flags_ &= ~mask;
    return flags_;
}

// With several bits in the mask, one set bit is enough to clear them all: flags 0x100 with mask
// 0x10100 end as 0, and the result is false.
bool SchemeObj::ToggleFlag(uint32_t mask) {
    if (flags_ & mask)
        flags_ &= ~mask;
    else
        flags_ |= mask;
    return GetFlag(mask);
}

// The reference is given up in either case; an unowned object survives a count of 0.
void SchemeObj::ReleaseAndDestroy(SchemeObj* obj) {
    if (obj->Release() == 0 && !(obj->flags_ & FLAG_UNOWNED)) delete obj;
}

namespace {

SchemeObj* This(ArgSlot* a) { return a[0].o; }

}  // namespace

void SchemeObj::RegisterClass(SchemeContext* ctx) {
    // A second call does nothing, so the class is registered once.
    if (sClass) return;
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, nullptr, "schemeobj%");
    sClass = cls;
    // A constructor has no object argument: slot 0 brings the name in and takes the new object
    // out.
    RegisterSchemeMethod(cls, "new", [](SchemeContext*, ArgSlot* a) { a[0].o = new SchemeObj(a[0].s); },
                         ArgDef::MakeObject(cls), {ArgDef::MakeString(nullptr)});
    RegisterSchemeMethod(cls, "rename", [](SchemeContext*, ArgSlot* a) { This(a)->Rename(a[1].s); },
                         ArgDef::None, {ArgDef::This, ArgDef::String});
    RegisterSchemeMethod(cls, "setflag",
                         [](SchemeContext*, ArgSlot* a) { This(a)->SetFlag(uint32_t(a[1].l), a[2].i != 0); },
                         ArgDef::None, {ArgDef::This, ArgDef::Long, ArgDef::MakeBool(true)});
    RegisterSchemeMethod(cls, "clearflag",
                         [](SchemeContext*, ArgSlot* a) { This(a)->ClearFlag(uint32_t(a[1].l)); },
                         ArgDef::None, {ArgDef::This, ArgDef::Long});
    RegisterSchemeMethod(cls, "getflag",
                         [](SchemeContext*, ArgSlot* a) { a[0].i = This(a)->GetFlag(uint32_t(a[1].l)); },
                         ArgDef::Bool, {ArgDef::This, ArgDef::Long});
    RegisterSchemeMethod(cls, "toggleflag",
                         [](SchemeContext*, ArgSlot* a) { a[0].i = This(a)->ToggleFlag(uint32_t(a[1].l)); },
                         ArgDef::Bool, {ArgDef::This, ArgDef::Long});
    RegisterSchemeMethod(cls, "classname", [](SchemeContext*, ArgSlot* a) { a[0].s = This(a)->ClassName(); },
                         ArgDef::String, {ArgDef::This});
    RegisterSchemeMethod(cls, "print", [](SchemeContext*, ArgSlot* a) { This(a)->Print(a[1].i); },
                         ArgDef::None, {ArgDef::This, ArgDef::Int});
    RegisterSchemeMethod(cls, "name", [](SchemeContext*, ArgSlot* a) { a[0].s = This(a)->Name(); },
                         ArgDef::String, {ArgDef::This});
}
