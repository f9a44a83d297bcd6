// The base of every scene node and setting: 22 hooks, each an ordered list of
// actions fired when its event reaches the object. Scripts install source
// text as a hook's action; native code may install any Action.
#pragma once
#include <list>
#include <string>

#include "schemeobj.h"

class Action : public SchemeObj {
public:
    explicit Action(const char* name = nullptr) : SchemeObj(name) {}
    const char* ClassName() const override { return "Action"; }
    virtual void Fire() {}
};

// Source text evaluated at top level in the global environment when fired.
class SchemeAction : public Action {
public:
    SchemeAction(SchemeContext* ctx, const char* code, const char* name = nullptr);
    const char* ClassName() const override { return "SchemeAction"; }
    void Fire() override;
    const std::string& Code() const { return code_; }

private:
    SchemeContext* ctx_;
    std::string code_;
};

// The hooks in their fixed order.
enum class Hook : int {
    tick,
    finishdraw,
    gotfocus,
    lostfocus,
    timeout,
    activity,
    x,
    triangle,
    square,
    circle,
    left,
    right,
    up,
    down,
    l1,
    l2,
    l3,
    r1,
    r2,
    r3,
    start,
    select,
};
constexpr int kHookCount = 22;

// A hook's actions, in firing order; the list owns them. `changes` counts
// every replacement, so that a firing stops when an action replaced them.
struct ActionList {
    std::list<Action*> items;
    uint32_t changes = 0;
};

class EventHandler : public SchemeObj {
public:
    explicit EventHandler(const char* name = nullptr);
    explicit EventHandler(Stream* stream);
    explicit EventHandler(std::nullptr_t) : EventHandler(static_cast<const char*>(nullptr)) {}
    ~EventHandler() override;
    const char* ClassName() const override { return "EventHandler"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }

    virtual void Tick() { Fire(Hook::tick); }
    virtual void FinishDraw() { Fire(Hook::finishdraw); }
    virtual void GotFocus() { Fire(Hook::gotfocus); }
    virtual void LostFocus() { Fire(Hook::lostfocus); }
    virtual void Timeout() { Fire(Hook::timeout); }
    virtual void Activity() { Fire(Hook::activity); }
    virtual void X() { Fire(Hook::x); }
    virtual void Triangle() { Fire(Hook::triangle); }
    virtual void Square() { Fire(Hook::square); }
    virtual void Circle() { Fire(Hook::circle); }
    virtual void Left() { Fire(Hook::left); }
    virtual void Right() { Fire(Hook::right); }
    virtual void Up() { Fire(Hook::up); }
    virtual void Down() { Fire(Hook::down); }
    virtual void L1() { Fire(Hook::l1); }
    virtual void L2() { Fire(Hook::l2); }
    virtual void L3() { Fire(Hook::l3); }
    virtual void R1() { Fire(Hook::r1); }
    virtual void R2() { Fire(Hook::r2); }
    virtual void R3() { Fire(Hook::r3); }
    virtual void Start() { Fire(Hook::start); }
    virtual void Select() { Fire(Hook::select); }

    // Calls the hook operation of that index (its virtual operation).
    void CallHook(Hook h);

    // With flag 0 the list ends up holding the one action; with any other
    // flag the list is left as it was and the action is not taken: false.
    static bool SetHook(ActionList& list, Action* action, int flag);
    static void ClearHook(ActionList& list);

    // The setters of each hook: an action, or text made into a SchemeAction
    // in the application's interpreter (destroyed when it is not installed).
    void HookAction(Hook h, Action* action, int flag = 0);
    void HookText(Hook h, const char* text, int flag = 0);
    // One pair of setters per hook, in hook order: an action, or script text
    // run as the action.
#define PORTAL_HOOK_SETTERS(Name, h)                                                     \
    void Hook##Name(Action* action, int flag = 0) { HookAction(Hook::h, action, flag); } \
    void Hook##Name(const char* text, int flag = 0) { HookText(Hook::h, text, flag); }
    PORTAL_HOOK_SETTERS(Tick, tick)
    PORTAL_HOOK_SETTERS(FinishDraw, finishdraw)
    PORTAL_HOOK_SETTERS(GotFocus, gotfocus)
    PORTAL_HOOK_SETTERS(LostFocus, lostfocus)
    PORTAL_HOOK_SETTERS(Timeout, timeout)
    PORTAL_HOOK_SETTERS(Activity, activity)
    PORTAL_HOOK_SETTERS(X, x)
    PORTAL_HOOK_SETTERS(Triangle, triangle)
    PORTAL_HOOK_SETTERS(Square, square)
    PORTAL_HOOK_SETTERS(Circle, circle)
    PORTAL_HOOK_SETTERS(Left, left)
    PORTAL_HOOK_SETTERS(Right, right)
    PORTAL_HOOK_SETTERS(Up, up)
    PORTAL_HOOK_SETTERS(Down, down)
    PORTAL_HOOK_SETTERS(L1, l1)
    PORTAL_HOOK_SETTERS(L2, l2)
    PORTAL_HOOK_SETTERS(L3, l3)
    PORTAL_HOOK_SETTERS(R1, r1)
    PORTAL_HOOK_SETTERS(R2, r2)
    PORTAL_HOOK_SETTERS(R3, r3)
    PORTAL_HOOK_SETTERS(Start, start)
    PORTAL_HOOK_SETTERS(Select, select)
#undef PORTAL_HOOK_SETTERS

    ActionList& Hooks(Hook h) { return hooks_[int(h)]; }

    static void RegisterClass(SchemeContext* ctx);
    static SchemeClass* Class() { return sClass; }

protected:
    void Fire(Hook h);

private:
    ActionList hooks_[kHookCount];
    static SchemeClass* sClass;
};
