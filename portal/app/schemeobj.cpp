/*
 * Finds a named method in a null-terminated table and calls its thunk with the script's arguments,
 * filling omitted ones from the defaults.
 */
#include "schemeobj.h"

#include <cstring>

bool CallSchemeMethod(const SchemeMethodDef* table, SchemeObj* self, const char* name, const int64_t* args,
                      int argc, int64_t* result) {
    for (const SchemeMethodDef* m = table; m && m->name; ++m) {
        if (std::strcmp(m->name, name) != 0) continue;
        if (argc < m->required || argc > m->argCount) return false;
        // Four slots match argCount's limit.
        int64_t slots[4];
        for (int i = 0; i < m->argCount; ++i) slots[i] = i < argc ? args[i] : m->defaults[i];
        *result = m->thunk(self, slots);
        return true;
    }
    return false;
}
