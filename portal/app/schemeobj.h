// What the menu's native classes need of the script binding layer: the
// scriptable object base, the event handler with its hooks, and a method
// table that the binding layer registers with the interpreter.
#pragma once
#include <cstdint>

class SchemeObj {
public:
    static constexpr uint32_t kActive = 0x100;     // gates event routing
    static constexpr uint32_t kVisible = 0x10000;  // drawn only when set

    explicit SchemeObj(const char* name = nullptr) : name_(name) {}
    virtual ~SchemeObj() = default;
    SchemeObj(const SchemeObj&) = delete;
    SchemeObj& operator=(const SchemeObj&) = delete;

    // The class name ("SoundManager") and the script class ("soundmanager%").
    virtual const char* ClassName() const { return "SchemeObj"; }
    virtual const char* ScriptClass() const { return nullptr; }

    void SetFlag(uint32_t flag, bool on) { flags_ = on ? (flags_ | flag) : (flags_ & ~flag); }
    uint32_t Flags() const { return flags_; }
    const char* Name() const { return name_; }

    int refCount = 0;

private:
    const char* name_;
    uint32_t flags_ = 0;
};

// A native method callable from scripts: the thunk gets the object and the
// integer arguments (missing trailing ones take their defaults) and answers
// an integer.
struct SchemeMethodDef {
    const char* name;
    int64_t (*thunk)(SchemeObj* self, const int64_t* args);
    int argCount;              // at most 4
    int64_t defaults[4];       // used for arguments the script leaves out
    int required;              // arguments the script must give
};

// Calls the method `name` of `table` (ended by a null name) with `argc`
// arguments. False when there is no such method or too few arguments.
bool CallSchemeMethod(const SchemeMethodDef* table, SchemeObj* self, const char* name, const int64_t* args,
                      int argc, int64_t* result);

// The scene's event handler: a script object whose hooks the controller's
// focus routing and the procedures call.
enum class Hook {
    tick, finishdraw, gotfocus, lostfocus, timeout, activity,
    x, triangle, square, circle, left, right, up, down,
    l1, l2, l3, r1, r2, r3, start, select,
};
constexpr int kHookCount = 22;

class EventHandler : public SchemeObj {
public:
    using SchemeObj::SchemeObj;
    const char* ClassName() const override { return "EventHandler"; }
    // Runs the hook; handlers that do not define it ignore it.
    virtual void OnHook(Hook, int /*a*/, int /*b*/) {}
};
