/*
 * Runs the actions hung on an object's events and lets scripts replace them. An event enters
 * through a virtual operation such as Tick, directly or by way of CallHook, and the base version
 * of that operation calls Fire, which walks the hook's list in order. Script text comes in through
 * the registered hook methods, is wrapped in a SchemeAction by HookText and takes over the list
 * through SetHook. Because an action may replace the very list that is firing it, Fire and
 * ClearHook work together through the list's change counter.
 */
#include "eventhandler.h"

#include <utility>

#include "scheme.h"

SchemeClass* EventHandler::sClass = nullptr;

SchemeAction::SchemeAction(SchemeContext* ctx, const char* code, const char* name)
    : Action(name), ctx_(ctx), code_(code ? code : "") {}

void SchemeAction::Fire() {
    // The text may replace this very action while it runs: evaluate a copy.
    std::string code = code_;
    // Nothing of this object is touched after the call, because the text may have destroyed it.
    if (ctx_) scheme::load_string(ctx_, code.c_str());
}

EventHandler::EventHandler(const char* name) : SchemeObj(name) { SetFlag(FLAG_ACTIVE); }

EventHandler::EventHandler(Stream* stream) : SchemeObj(stream) { SetFlag(FLAG_ACTIVE); }

// The lists own their actions: they go with the handler.
EventHandler::~EventHandler() {
    for (ActionList& list : hooks_) ClearHook(list);
}

void EventHandler::Fire(Hook h) {
    // An action may set this very hook again while it runs: the firing ends
    // there, before anything of the replaced list is touched.
    ActionList& list = hooks_[int(h)];
    const uint32_t changes = list.changes;
    for (auto it = list.items.begin(); it != list.items.end();) {
        Action* a = *it;
        // Step past the action before firing it: its Fire may delete the node that holds it.
        ++it;
        a->Fire();
        if (list.changes != changes) break;
    }
}

// Goes through the virtual operations and not straight to Fire, so an override such as
// ElemVec::Tick still runs.
void EventHandler::CallHook(Hook h) {
    switch (h) {
    case Hook::tick: return Tick();
    case Hook::finishdraw: return FinishDraw();
    case Hook::gotfocus: return GotFocus();
    case Hook::lostfocus: return LostFocus();
    case Hook::timeout: return Timeout();
    case Hook::activity: return Activity();
    case Hook::x: return X();
    case Hook::triangle: return Triangle();
    case Hook::square: return Square();
    case Hook::circle: return Circle();
    case Hook::left: return Left();
    case Hook::right: return Right();
    case Hook::up: return Up();
    case Hook::down: return Down();
    case Hook::l1: return L1();
    case Hook::l2: return L2();
    case Hook::l3: return L3();
    case Hook::r1: return R1();
    case Hook::r2: return R2();
    case Hook::r3: return R3();
    case Hook::start: return Start();
    case Hook::select: return Select();
    }
}

bool EventHandler::SetHook(ActionList& list, Action* action, int flag) {
    if (flag != 0) return false;
    ClearHook(list);
    list.items.push_back(action);
    return true;
}

void EventHandler::ClearHook(ActionList& list) {
    std::list<Action*> old;
    // The list is emptied and the change counted before any action is deleted, so the list never
    // holds a dying action and a Fire in progress sees that it must stop.
    old.swap(list.items);
    ++list.changes;
    for (Action* a : old) delete a;
}

void EventHandler::HookAction(Hook h, Action* action, int flag) { SetHook(hooks_[int(h)], action, flag); }

void EventHandler::HookText(Hook h, const char* text, int flag) {
    auto* a = new SchemeAction(gSchemeContext, text, nullptr);
    if (!SetHook(hooks_[int(h)], a, flag)) delete a;
}

namespace {

template <Hook H>
void HookThunk(SchemeContext*, ArgSlot* a) {
    // Only the low 32 bits of the script's flag count: 4294967296 arrives as 0 and installs the
    // text.
    static_cast<EventHandler*>(a[0].o)->HookText(H, a[1].s, int(uint32_t(a[2].l)));
}

template <int... I>
void RegisterHooks(SchemeClass* cls, std::integer_sequence<int, I...>) {
    static const char* const kNames[kHookCount] = {
        "hooktick", "hookfinishdraw", "hookgotfocus", "hooklostfocus", "hooktimeout", "hookactivity",
        "hookx",    "hooktriangle",   "hooksquare",   "hookcircle",    "hookleft",    "hookright",
        "hookup",   "hookdown",       "hookl1",       "hookl2",        "hookl3",      "hookr1",
        "hookr2",   "hookr3",         "hookstart",    "hookselect"};
    (RegisterSchemeMethod(cls, kNames[I], HookThunk<Hook(I)>, ArgDef::None,
                          {ArgDef::This, ArgDef::String, ArgDef::MakeLong(0)}),
     ...);
}

}  // namespace

void EventHandler::RegisterClass(SchemeContext* ctx) {
    if (sClass) return;
    SchemeObj::RegisterClass(ctx);
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, SchemeObj::Class(), "eventhandler%");
    sClass = cls;
    RegisterHooks(cls, std::make_integer_sequence<int, kHookCount>{});
}
