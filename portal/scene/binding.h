// Native classes as script classes. A class is an environment frame bound to
// a global whose name ends in "%"; a method is a foreign-function cell in
// that frame carrying argument descriptors that say how each Scheme argument
// becomes a native value; an object reaches scripts as an instance frame
// (parent: its class frame) binding "fop" to a foreign-object cell.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "scheme.h"

class SchemeObj;

struct SchemeClass {
    SchemeContext* context = nullptr;
    SchemeClass* base = nullptr;
    SchemeCell* frame = nullptr;
    std::string name;  // with the trailing "%"
};

enum ArgKind : uint32_t {
    ArgEnd = 0,
    ArgReal = 1,
    ArgInt = 2,
    ArgBool = 3,
    ArgLong = 4,
    ArgString = 5,
    ArgObject = 6,
    ArgThis = 7,
    ArgNone = 8,
};

// One native argument slot (8 bytes): the converted argument, and slot 0
// the result afterwards.
union ArgSlot {
    float f;
    int32_t i;
    int64_t l;
    const char* s;
    SchemeObj* o;
    uint64_t raw;
};
static_assert(sizeof(ArgSlot) == 8);

struct ArgDef {
    uint32_t kind = ArgEnd;
    SchemeClass* cls = nullptr;
    uint32_t hasDefault = 0;
    ArgSlot def{};

    static ArgDef MakeReal(float v);
    static ArgDef MakeInt(int32_t v);
    static ArgDef MakeBool(bool v);
    static ArgDef MakeLong(int64_t v);
    static ArgDef MakeString(const char* v);
    static ArgDef MakeObject(SchemeClass* cls);
    static ArgDef MakeObjectOpt(SchemeClass* cls, SchemeObj* v);

    // The required definitions of each kind.
    static const ArgDef Real, Int, Bool, Long, String, This, None, End;
};

using MethodThunk = void (*)(SchemeContext* ctx, ArgSlot* slots);

struct SchemeMethod {
    ArgDef result;
    std::vector<ArgDef> args;
    std::string name;
    MethodThunk thunk = nullptr;
    SchemeClass* owner = nullptr;
};

enum SchemeCallError : int {
    kCallNoError = 0,
    kCallBadArgDef = 1,
    kCallNotEnoughArgs = 2,
    kCallTooManyArgs = 3,
    kCallWrongArgType = 4,
    kCallBadObject = 5,
    kCallNoThis = 6,
    kCallWrongClass = 7,
    kCallStackFull = 8,  // the argument stack has no room for the call's slots
};
const char* SchemeCallErrorText(int code);

// The one argument stack shared by all calls; nested calls take the slots
// above their caller's.
constexpr int kSchemeArgSlots = 256;
extern ArgSlot SchemeArgStack[kSchemeArgSlots];
extern ArgSlot* SchemeArgTop;

void RegisterSchemeClass(SchemeClass* record, SchemeContext* ctx, SchemeClass* base, const char* name);
// Copies the argument definitions up to the first ArgEnd (which may be left
// out); every ArgThis gets `cls` as its class.
SchemeMethod* RegisterSchemeMethod(SchemeClass* cls, const char* name, MethodThunk thunk,
                                   const ArgDef& result, std::initializer_list<ArgDef> args);
SchemeCell* DispatchSchemeMethod(SchemeMethod* method, SchemeContext* ctx, SchemeCell* args);

// A new instance frame for the object under its own script class's frame,
// binding "fop". Frames made for results count one reference (addRef); the
// application's global frames count none. Nil when the object's class was
// never registered.
SchemeCell* MakeInstanceFrame(SchemeContext* ctx, SchemeObj* obj, bool addRef);

// The binding's foreign hooks (dispatch, references, printed names, stream
// reads) installed in a context.
void InstallSchemeHooks(SchemeContext* ctx);

// The application's interpreter: actions made from script text and the
// resource manager's "eval" run in it.
extern SchemeContext* gSchemeContext;
