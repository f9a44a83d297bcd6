// The menu-text parser, the value stepper, the level choice and the
// level-select flag.
#include "hud/hudmenu.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

#include "Loader/levelloader.h"

namespace VXS::MG::HUD {

namespace {

uint32_t levelSelect = 0;
void (*settingsRefresh)() = nullptr;

constexpr int kWordSize = 128;  // a word or rest of line holds at most 127 characters

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// A cursor over the menu text that never passes its end.
struct MenuText {
    const char* at;
    const char* end;

    bool AtEnd() const { return at >= end; }
    void SkipBlanks() {
        while (at < end && IsBlank(*at)) ++at;
    }
    void SkipToNextLine() {
        while (at < end && !IsLineEnd(*at)) ++at;
    }
    // The next word of the current line (empty at the line's end); a longer
    // word keeps its first 127 characters and the rest is passed over.
    void LineWord(char (&word)[kWordSize]) {
        SkipBlanks();
        int n = 0;
        while (at < end && !IsBlank(*at) && !IsLineEnd(*at)) {
            if (n < kWordSize - 1) word[n++] = *at;
            ++at;
        }
        word[n] = '\0';
    }
    // The next word of the text, across line ends, with comment lines left
    // out; false at the end of the text.
    bool Word(char (&word)[kWordSize]) {
        for (;;) {
            SkipBlanks();
            if (at >= end) return false;
            if (IsLineEnd(*at)) {
                ++at;
                lineStart = true;
                continue;
            }
            const bool first = lineStart;
            lineStart = false;
            if (first && *at == '#') {
                SkipToNextLine();
                continue;
            }
            LineWord(word);
            return true;
        }
    }
    // The rest of the current line, blanks at both ends trimmed.
    void RestOfLine(char (&line)[kWordSize]) {
        SkipBlanks();
        int n = 0;
        while (at < end && !IsLineEnd(*at)) {
            if (n < kWordSize - 1) line[n++] = *at;
            ++at;
        }
        while (n > 0 && IsBlank(line[n - 1])) --n;
        line[n] = '\0';
    }
    float Float() {
        char word[kWordSize];
        LineWord(word);
        const float v = std::strtof(word, nullptr);
        return std::isfinite(v) ? v : 0.0f;
    }
    uint32_t Unsigned() {
        char word[kWordSize];
        LineWord(word);
        return uint32_t(std::strtoul(word, nullptr, 10));
    }

    bool lineStart = true;
};

void CopyText(char (&to)[32], const char* from) {
    const size_t n = strnlen(from, sizeof to - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

// Walks the named menu: counts its labels, and fills `items` (room for
// `capacity`) and the menu's fields when `menu` is given. Returns the number
// of labels read.
int WalkMenu(const char* text, const char* end, const char* name, HudMenuDefinition* menu, int capacity) {
    MenuText cursor{text, end};
    char word[kWordSize];
    bool found = false;
    while (!found && cursor.Word(word)) found = std::strcmp(word, name) == 0;
    if (!found) return 0;
    int labels = 0;
    HudMenuItem* item = nullptr;
    while (cursor.Word(word)) {
        if (std::strcmp(word, "-end") == 0) break;
        if (std::strcmp(word, "-label") == 0) {
            char line[kWordSize];
            cursor.RestOfLine(line);
            item = menu && labels < capacity ? &menu->items[labels] : nullptr;
            ++labels;
            if (item) CopyText(item->label, line);
        } else if (!menu) {
            // Counting: arguments of other keywords are words of no meaning here.
        } else if (std::strcmp(word, "-menuID") == 0) {
            menu->menuId = cursor.Unsigned();
        } else if (std::strcmp(word, "-menuType") == 0) {
            char type[kWordSize];
            cursor.LineWord(type);
            menu->menuType = type[0] == 'r' ? 1 : 0;
        } else if (std::strcmp(word, "-choice") == 0) {
            char first[kWordSize], second[kWordSize];
            cursor.LineWord(first);
            const float initial = cursor.Float();
            cursor.LineWord(second);
            if (item) {
                item->kind = kMenuChoice;
                CopyText(item->firstChoice, first);
                item->initial = item->value = initial;
                CopyText(item->secondChoice, second);
            }
        } else if (std::strcmp(word, "-slider") == 0) {
            const float minimum = cursor.Float(), initial = cursor.Float(), maximum = cursor.Float();
            if (item) {
                item->kind = kMenuSlider;
                item->minimum = minimum;
                item->initial = item->value = initial;
                item->maximum = maximum;
            }
        } else if (std::strcmp(word, "-exit") == 0) {
            if (item) item->kind = kMenuExit;
        } else if (std::strcmp(word, "-tag") == 0) {
            const uint32_t tag = cursor.Unsigned();
            if (item) item->tag = tag;
        }
        // "-icon" and other words are passed over.
    }
    return labels;
}

}  // namespace

int MenuChoiceLevel(int choice) {
    static constexpr int kLevels[] = {6, 7, 4, 5, 11, 2, 3, 8, 9};
    if (choice < 0 || choice >= int(std::size(kLevels))) return kNoLevelChoice;
    return kLevels[choice];
}

int MenuIntegerPart(float value) {
    if (std::isnan(value)) return 0;
    if (value >= float(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (value <= float(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return int(value);
}

}  // namespace VXS::MG::HUD

using namespace VXS::MG::HUD;

void ParseMenuDefinition(const char* text, uint32_t bytes, const char* name, HudMenuDefinition* menu) {
    if (!menu) return;
    *menu = {};
    if (!text || !name) return;
    const char* end = text + strnlen(text, bytes);
    const int count = WalkMenu(text, end, name, nullptr, 0);
    if (count <= 0) return;
    menu->items = new HudMenuItem[size_t(count)]{};
    const int read = WalkMenu(text, end, name, menu, count);
    menu->count = read < count ? read : count;
    // A menu whose items all fell away on the second reading holds nothing.
    if (menu->count <= 0) ReleaseMenuDefinition(menu);
}

void ReleaseMenuDefinition(HudMenuDefinition* menu) {
    if (!menu) return;
    delete[] menu->items;
    *menu = {};
}

int MenuAdjustValue(float* lastStick, float* value, uint32_t flags, float stick, float minimum, float maximum,
                    float threshold) {
    if (!lastStick || !value) return 0;
    const float t = threshold, a = stick, p = *lastStick;
    float v = *value;
    if ((p < t && a > t) || (flags & kMenuStepDown))
        v = std::trunc(v) + 1.1f;
    else if ((p > -t && a < -t) || (flags & kMenuStepUp))
        v = std::trunc(v) - 0.1f;
    else if (std::fabs(a) > t)
        v += a * 0.1f;
    if (v < minimum) v = minimum;
    if (v > maximum) v = maximum;
    *value = v;
    *lastStick = a;
    return MenuIntegerPart(v);
}

int MenuSelectLevel(int choice) {
    const int level = MenuChoiceLevel(choice);
    // A choice of no level asks for nothing: the loader has no such level.
    if (level == kNoLevelChoice) return 0;
    return VXS::CLevelLoader::GetInstance()->RequestLevel(level);
}

void HudMenuEnableLevelSelect() { levelSelect = 1; }
void HudMenuDisableLevelSelect() { levelSelect = 0; }
uint32_t HudMenuLevelSelect() { return levelSelect; }
void HudMenuSetRefresh(void (*refresh)()) { settingsRefresh = refresh; }
void HudMenuRefreshSettings() {
    if (settingsRefresh) settingsRefresh();
}
