// The menu's interpreter for tests: one per test program (script classes are
// registered once per process), with the binding's hooks, its output caught
// in a buffer, and helpers to bind objects as globals and run script text.
#pragma once
#include <cstdlib>
#include <cstring>
#include <string>

#include "binding.h"
#include "schemeobj.h"

namespace portaltest {

class Scripts {
public:
    static SchemeContext* Context() {
        static SchemeContext* ctx = [] {
            SchemeContext* c = scheme::interp_create();
            InstallSchemeHooks(c);
            gSchemeContext = c;
            return c;
        }();
        return ctx;
    }

    // A global bound to the object's instance frame, which counts no reference.
    static void Bind(const char* name, SchemeObj* obj) {
        SchemeContext* ctx = Context();
        SchemeCell* frame = MakeInstanceFrame(ctx, obj, false);
        scheme::SchemeRoot keep(ctx, &frame);
        scheme::env_define(ctx, scheme::global_frame(ctx), scheme::intern_symbol(ctx, name), frame);
    }

    // Drops the global and lets the collector reclaim its frame while the
    // object still lives (the frame's cell releases the object when it dies).
    static void Unbind(const char* name) {
        SchemeContext* ctx = Context();
        scheme::env_define(ctx, scheme::global_frame(ctx), scheme::intern_symbol(ctx, name),
                           scheme::nil(ctx));
        Run("(eval 0 (interaction-environment)) (gc)");
    }

    // The object a global names (through its instance frame), or null.
    static SchemeObj* Object(const char* name) { return GlobalObject(Context(), name); }

    // The same in any interpreter.
    static SchemeObj* GlobalObject(SchemeContext* ctx, const char* name) {
        SchemeCell* g =
            scheme::env_find_binding(ctx, scheme::global_frame(ctx), scheme::intern_symbol(ctx, name), false);
        if (g == scheme::nil(ctx)) return nullptr;
        SchemeCell* b =
            scheme::env_find_binding(ctx, scheme::cdr(g), scheme::intern_symbol(ctx, "fop"), false);
        if (b == scheme::nil(ctx) || !scheme::is_foreign_object(scheme::cdr(b))) return nullptr;
        return scheme::foreign_object(scheme::cdr(b));
    }

    // Runs the text and answers what it printed.
    static std::string Run(const std::string& text, int* rc = nullptr) {
        SchemeContext* ctx = Context();
        static char out[16384];
        memset(out, 0, sizeof out);
        scheme::set_output_string(ctx, out, out + sizeof out - 1);
        int r = scheme::load_string(ctx, text.c_str());
        if (rc) *rc = r;
        return out;
    }

    // The integer an expression gives (its written form read back).
    static int64_t Int(const std::string& expr) {
        return strtoll(Run("(write " + expr + ")").c_str(), nullptr, 10);
    }
};

}  // namespace portaltest
