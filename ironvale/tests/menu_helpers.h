// The HUD's menu helpers as the HUD describes them, put into the title
// screen's stand-in hooks for tests: the menu-text parser, the value
// stepper, and a level choice that records what it was asked.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "standins.h"

namespace testmenus {

using VXS::MG::HUD::HudMenuDefinition;
using VXS::MG::HUD::HudMenuItem;

// Select appends here. Install empties the list but Uninstall does not, so a test can still read
// the choices after uninstalling.
inline std::vector<int> chosenLevels;
// What Select returns. Install puts it back to 1, so a test that wants another answer must set it
// after Install.
inline int selectResult = 1;

// Text over 31 characters is cut, which leaves room for the terminating null in the 32-byte field.
inline void CopyText(char (&to)[32], const std::string& s) {
    std::snprintf(to, sizeof to, "%.31s", s.c_str());
}

// Lines of the named menu, from its name to "-end" (comments left out).
inline std::vector<std::string> MenuLines(const std::string& text, const char* name) {
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> lines;
    bool inside = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first[0] == '#') continue;
        if (!inside) {
            inside = first == name;
            continue;
        }
        // Without an "-end" line the menu runs on to the end of the text.
        if (first == "-end") break;
        lines.push_back(line);
    }
    return lines;
}

inline void Parse(const char* text, uint32_t bytes, const char* name, HudMenuDefinition* menu) {
    // The text need not end in a null: reading stops at the first null or after `bytes`
    // characters, whichever comes first.
    const std::vector<std::string> lines = MenuLines(std::string(text, strnlen(text, bytes)), name);
    int count = 0;
    for (const std::string& l : lines) {
        std::istringstream w(l);
        std::string k;
        w >> k;
        count += k == "-label";
    }
    // A missing menu, or one without labels, leaves `menu` wholly untouched, its id and type
    // included.
    if (count == 0) return;
    menu->items = new HudMenuItem[count]{};
    int at = -1;
    for (const std::string& l : lines) {
        std::istringstream w(l);
        std::string k;
        w >> k;
        // Null until the first "-label", so item settings that come before it are skipped.
        HudMenuItem* item = at >= 0 ? &menu->items[at] : nullptr;
        if (k == "-menuID") {
            w >> menu->menuId;
        } else if (k == "-menuType") {
            std::string t;
            w >> t;
            menu->menuType = !t.empty() && t[0] == 'r';
        } else if (k == "-label") {
            ++at;
            std::string rest;
            // The rest of the line is taken whole, so a label may contain spaces.
            std::getline(w >> std::ws, rest);
            CopyText(menu->items[at].label, rest);
        } else if (k == "-choice" && item) {
            std::string a, b;
            w >> a >> item->initial >> b;
            item->kind = 0;
            item->value = item->initial;
            CopyText(item->firstChoice, a);
            CopyText(item->secondChoice, b);
        } else if (k == "-slider" && item) {
            w >> item->minimum >> item->initial >> item->maximum;
            item->kind = 1;
            item->value = item->initial;
        } else if (k == "-exit" && item) {
            item->kind = 2;
        } else if (k == "-tag" && item) {
            w >> item->tag;
        }
    }
    menu->count = at + 1;
}

inline void Release(HudMenuDefinition* menu) { delete[] menu->items; }

inline int Adjust(float* lastStick, float* value, uint32_t flags, float stick, float minimum, float maximum,
                  float t) {
    const float p = *lastStick, a = stick;
    // A step happens only on the call where the stick crosses the threshold, or when a flag asks
    // for it. The odd tenth keeps the truncated result on the intended whole number: 3.0 steps up
    // to 4.1, returned as 4, and from there down to 3.9, returned as 3. A stick held past the
    // threshold then drifts by a tenth of its deflection per call.
    if ((p < t && a > t) || (flags & 2))
        *value = std::trunc(*value) + 1.1f;
    else if ((p > -t && a < -t) || (flags & 1))
        *value = std::trunc(*value) - 0.1f;
    else if (std::fabs(a) > t)
        *value += a * 0.1f;
    if (*value < minimum) *value = minimum;
    if (*value > maximum) *value = maximum;
    *lastStick = a;
    return int(*value);
}

inline int Select(int choice) {
    chosenLevels.push_back(choice);
    return selectResult;
}

inline void Install() {
    chosenLevels.clear();
    selectResult = 1;
    standin::SetMenuHelpers({Parse, Release, Adjust, Select});
}
inline void Uninstall() { standin::SetMenuHelpers({}); }

}  // namespace testmenus
