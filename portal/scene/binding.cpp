/*
 * Lets scripts call C++ objects. A class becomes an environment frame nested in its base's frame,
 * a method a foreign function cell defined there, and an object an instance frame below its class
 * whose "fop" binding holds it. On a call, DispatchSchemeMethod turns the arguments into slots on
 * one shared stack, as the ArgDefs say, runs the thunk and makes a cell from the first slot. A
 * base must be registered before its derived classes, and a class before its methods.
 */
#include "binding.h"

#include <cstdio>

#include "schemeobj.h"
#include "stream.h"

using namespace scheme;

// One stack serves nested calls too: SchemeArgTop is the next free slot, so a call made from
// within a thunk puts its arguments above the caller's.
ArgSlot SchemeArgStack[kSchemeArgSlots];
ArgSlot* SchemeArgTop = SchemeArgStack;
SchemeContext* gSchemeContext = nullptr;

namespace {

ArgDef Plain(uint32_t kind) {
    ArgDef d;
    d.kind = kind;
    return d;
}

}  // namespace

const ArgDef ArgDef::Real = Plain(ArgReal);
const ArgDef ArgDef::Int = Plain(ArgInt);
const ArgDef ArgDef::Bool = Plain(ArgBool);
const ArgDef ArgDef::Long = Plain(ArgLong);
const ArgDef ArgDef::String = Plain(ArgString);
const ArgDef ArgDef::This = Plain(ArgThis);
const ArgDef ArgDef::None = Plain(ArgNone);
const ArgDef ArgDef::End = Plain(ArgEnd);

// A default makes an argument optional. A missing argument is noticed when the list runs out, so
// optional ones have to come last.
ArgDef ArgDef::MakeReal(float v) {
    ArgDef d = Plain(ArgReal);
    d.hasDefault = 1;
    d.def.f = v;
    return d;
}
ArgDef ArgDef::MakeInt(int32_t v) {
    ArgDef d = Plain(ArgInt);
    d.hasDefault = 1;
    d.def.i = v;
    return d;
}
ArgDef ArgDef::MakeBool(bool v) {
    ArgDef d = Plain(ArgBool);
    d.hasDefault = 1;
    d.def.i = v ? 1 : 0;
    return d;
}
ArgDef ArgDef::MakeLong(int64_t v) {
    ArgDef d = Plain(ArgLong);
    d.hasDefault = 1;
    d.def.l = v;
    return d;
}
// Keeps the pointer, not the characters: the text must outlive the definition.
ArgDef ArgDef::MakeString(const char* v) {
    ArgDef d = Plain(ArgString);
    d.hasDefault = 1;
    d.def.s = v;
    return d;
}
ArgDef ArgDef::MakeObject(SchemeClass* cls) {
    ArgDef d = Plain(ArgObject);
    d.cls = cls;
    return d;
}
// The default is handed to the thunk without a class check or an added reference, and may be null.
ArgDef ArgDef::MakeObjectOpt(SchemeClass* cls, SchemeObj* v) {
    ArgDef d = Plain(ArgObject);
    d.cls = cls;
    d.hasDefault = 1;
    d.def.o = v;
    return d;
}

// Indexed by the code, so the order of the texts must follow the kCall values.
const char* SchemeCallErrorText(int code) {
    static const char* const kTexts[] = {
        "No Error",   "Bad arg definition",  "Not enough args",       "Too many args",       "Wrong arg type",
        "Bad Object", "Could't find 'this'", "Wrong class of object", "Argument stack full",
    };
    return code >= 0 && code <= kCallStackFull ? kTexts[code] : "Unknown error";
}

void RegisterSchemeClass(SchemeClass* record, SchemeContext* ctx, SchemeClass* base, const char* name) {
    record->context = ctx;
    record->base = base;
    record->name = name;
    // With the base's frame as parent, a lookup goes on to inherited methods.
    record->frame = make_env_frame(ctx, base ? base->frame : global_frame(ctx));
    SchemeRoot keep(ctx, &record->frame);
    env_define(ctx, global_frame(ctx), intern_symbol(ctx, name), record->frame);
}

SchemeMethod* RegisterSchemeMethod(SchemeClass* cls, const char* name, MethodThunk thunk,
                                   const ArgDef& result, std::initializer_list<ArgDef> args) {
    auto* m = new SchemeMethod;
    m->result = result;
    m->name = name;
    m->thunk = thunk;
    m->owner = cls;
    for (const ArgDef& d : args) {
        // ArgEnd ends the list early; whatever follows it is dropped.
        if (d.kind == ArgEnd) break;
        m->args.push_back(d);
        if (d.kind == ArgThis) m->args.back().cls = cls;
    }
    SchemeContext* ctx = cls->context;
    SchemeCell* cell = make_foreign_function_cell(ctx, m);
    SchemeRoot keep(ctx, &cell);
    // Defined in the class's own frame, so it hides a base method of the same name.
    env_define(ctx, cls->frame, intern_symbol(ctx, name), cell);
    return m;
}

// Each call makes a new frame, even for the same object. With addRef false the cell takes over a
// reference the caller already holds. An object without a class gives nil, and no reference is
// added.
SchemeCell* MakeInstanceFrame(SchemeContext* ctx, SchemeObj* obj, bool addRef) {
    SchemeClass* cls = obj->GetSchemeClass();
    if (!cls) return nil(ctx);
    SchemeCell* frame = make_env_frame(ctx, cls->frame);
    SchemeRoot keepFrame(ctx, &frame);
    SchemeCell* cell = make_fgnobj_cell(ctx, obj);
    SchemeRoot keepCell(ctx, &cell);
    // The cell releases a reference when the collector reclaims it.
    if (addRef) obj->AddRef();
    env_define(ctx, frame, intern_symbol(ctx, "fop"), cell);
    return frame;
}

namespace {

// A class counts as derived from itself. A null class on either side gives false.
bool Derives(SchemeClass* cls, SchemeClass* required) {
    for (SchemeClass* c = cls; c; c = c->base)
        if (c == required) return true;
    return false;
}

// The object an instance frame's own "fop" binding holds: 0 found, else the
// error code.
int FrameObject(SchemeContext* ctx, SchemeCell* frame, SchemeObj** out) {
    // The binding is a pair of name and value; a "fop" that holds anything but a foreign object
    // counts as a bad object.
    SchemeCell* b = env_find_binding(ctx, frame, intern_symbol(ctx, "fop"), false);
    if (b == nil(ctx)) return kCallBadObject;
    SchemeCell* v = cdr(b);
    if (!is_foreign_object(v)) return kCallBadObject;
    *out = foreign_object(v);
    return kCallNoError;
}

SchemeCell* ResultCell(SchemeContext* ctx, const SchemeMethod* m, const ArgSlot& r) {
    switch (m->result.kind) {
    case ArgReal: return make_real(ctx, double(r.f));
    case ArgInt: return make_integer(ctx, r.i);
    case ArgBool: return r.i ? true_cell(ctx) : false_cell(ctx);
    case ArgLong: return make_integer(ctx, r.l);
    case ArgString: return r.s ? make_string(ctx, r.s) : nil(ctx);
    case ArgObject: {
        if (!r.o) return nil(ctx);
        SchemeObj* obj = r.o;
        // Adds a reference for the new cell. For an object without a class this is nil, and its
        // flag then stays as it is.
        SchemeCell* frame = MakeInstanceFrame(ctx, obj, true);
        // A class-level function ("new") hands its object to the reference count.
        if (frame != nil(ctx) && (m->args.empty() || m->args[0].kind != ArgThis))
            obj->ClearFlag(SchemeObj::FLAG_UNOWNED);
        return frame;
    }
    case ArgNone: return nil(ctx);
    default: return true_cell(ctx);
    }
}

}  // namespace

SchemeCell* DispatchSchemeMethod(SchemeMethod* m, SchemeContext* ctx, SchemeCell* args) {
    ArgSlot* const entry = SchemeArgTop;
    ArgSlot* const first = SchemeArgTop;
    SchemeObj* receiver = nullptr;
    SchemeObj* misfit = nullptr;  // the object of a class mismatch
    SchemeClass* wanted = nullptr;
    int index = 0;
    int err = kCallNoError;
    const size_t n = m->args.size();

    // Deep nesting must not run the slots past the stack.
    if (n > size_t(SchemeArgStack + kSchemeArgSlots - SchemeArgTop)) err = kCallStackFull;

    for (size_t i = 0; i < n && !err; ++i) {
        const ArgDef& d = m->args[i];
        ArgSlot* slot = SchemeArgTop;
        SchemeCell* a = is_pair(args) ? car(args) : nullptr;
        switch (d.kind) {
        case ArgReal:
        case ArgInt:
        case ArgBool:
        case ArgLong:
        case ArgString:
        case ArgObject:
            if (!a) {
                if (!d.hasDefault) {
                    err = kCallNotEnoughArgs;
                    break;
                }
                *slot = d.def;
                break;
            }
            if (d.kind == ArgString) {
                if (!is_string(a)) {
                    err = kCallWrongArgType;
                    break;
                }
                slot->s = string_chars(a);
            } else if (d.kind == ArgObject) {
                if (!is_environment(a)) {
                    err = kCallWrongArgType;
                    break;
                }
                // Moved on here because this branch leaves the switch before the common step
                // below.
                args = cdr(args);
                SchemeObj* obj = nullptr;
                err = FrameObject(ctx, a, &obj);
                if (err) break;
                slot->o = obj;
                if (!obj->GetSchemeClass() || !Derives(obj->GetSchemeClass(), d.cls)) {
                    err = kCallWrongClass;
                    misfit = obj;
                    wanted = d.cls;
                }
                break;
            } else {
                if (!is_number(a)) {
                    err = kCallWrongArgType;
                    break;
                }
                switch (d.kind) {
                case ArgReal: slot->f = float(real_value(a)); break;
                // Keeps the low 32 bits: 4294967297 becomes 1.
                case ArgInt: slot->i = int32_t(uint32_t(uint64_t(integer_value(a)))); break;
                // Read as a real, so that 0.5 counts as true and is not cut to 0.
                case ArgBool: slot->i = real_value(a) != 0.0 ? 1 : 0; break;
                default: slot->l = integer_value(a); break;
                }
            }
            args = cdr(args);
            break;
        // Takes nothing from args. The object comes from the environment register or, failing
        // that, from eval_environment; one of them has to be an instance frame itself.
        case ArgThis: {
            SchemeObj* obj = nullptr;
            SchemeCell* env = env_register(ctx);
            int e = is_environment(env) ? FrameObject(ctx, env, &obj) : kCallBadObject;
            if (e) {
                SchemeCell* last = eval_environment(ctx);
                e = is_environment(last) ? FrameObject(ctx, last, &obj) : kCallBadObject;
            }
            if (e) {
                err = kCallNoThis;
                break;
            }
            slot->o = obj;
            // Set before the class check, so that the error text can name the object.
            receiver = obj;
            if (!obj->GetSchemeClass() || !Derives(obj->GetSchemeClass(), m->owner)) {
                err = kCallWrongClass;
                misfit = obj;
                wanted = m->owner;
            }
            break;
        }
        default: err = kCallBadArgDef; break;
        }
        if (err) break;
        ++SchemeArgTop;
        // Stays on the last argument after the loop, so with three definitions a surplus argument
        // is reported at arg 2. The count starts at 0 and includes an ArgThis entry.
        if (i + 1 < n) ++index;
    }
    if (!err && is_pair(args)) err = kCallTooManyArgs;

    SchemeCell* result;
    if (!err) {
        // The thunk finds its arguments from first onwards; its result is read from first[0], the
        // slot that also held the first argument, if there was one.
        m->thunk(ctx, first);
        result = ResultCell(ctx, m, first[0]);
    } else {
        char line[512];
        const char* cls = m->owner ? m->owner->name.c_str() : "?";
        // Known only once an ArgThis entry was reached, so an earlier failure reports an unknown
        // object.
        if (receiver)
            snprintf(line, sizeof line, "[%s::%s] Error: %s at arg %d working with %s '%s'.\n", cls,
                     m->name.c_str(), SchemeCallErrorText(err), index, receiver->ClassName(),
                     receiver->Name());
        else
            snprintf(line, sizeof line, "[%s::%s] Error: %s at arg %d working with unknown object.\n", cls,
                     m->name.c_str(), SchemeCallErrorText(err), index);
        put_text(ctx, line);
        // An object whose class was never registered has no class name to show.
        if (err == kCallWrongClass && misfit && misfit->GetSchemeClass() && wanted) {
            snprintf(line, sizeof line, "  Can't convert %s from %s to %s.\n", misfit->Name(),
                     misfit->GetSchemeClass()->name.c_str(), wanted->name.c_str());
            put_text(ctx, line);
        }
        // The script goes on with false; the error itself shows only in the printed text.
        result = false_cell(ctx);
    }
    // Gives the slots back after success and failure alike, so that the caller's arguments are on
    // top again.
    SchemeArgTop = entry;
    return result;
}

namespace {

void Retain(SchemeObj* obj) { obj->AddRef(); }
// The counterpart of the AddRef in Retain and in MakeInstanceFrame.
void Release(SchemeObj* obj) { SchemeObj::ReleaseAndDestroy(obj); }
const char* ClassNameOf(SchemeObj* obj) { return obj->ClassName(); }
const char* NameOf(SchemeObj* obj) { return obj->Name(); }
// An object that is not a Stream reads as 0 bytes, not as an error.
uint32_t StreamRead(SchemeObj* obj, void* dst, uint32_t n) {
    auto* s = dynamic_cast<Stream*>(obj);
    return s ? s->Read(dst, n) : 0;
}

}  // namespace

// Has to run before a script calls a method, since the interpreter reaches the dispatcher and the
// reference counting through these hooks.
void InstallSchemeHooks(SchemeContext* ctx) {
    ForeignHooks hooks{};
    hooks.dispatch = DispatchSchemeMethod;
    hooks.retain = Retain;
    hooks.release = Release;
    hooks.class_name = ClassNameOf;
    hooks.object_name = NameOf;
    hooks.stream_read = StreamRead;
    set_foreign_hooks(ctx, hooks);
}
