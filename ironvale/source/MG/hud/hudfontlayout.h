// Where the proportional HUD font's characters sit: letters, digits, "."
// and "!" in the letters' atlas "falpha" (8 cells a row), punctuation in
// "fpunc" (4 cells a row); cells are 64 font units square and a
// character's advance is given in the same units. Shared by the HUD's font
// and the tool that renders the two atlases.
#pragma once

#include <cstdint>

namespace VXS::MG::HUD {

constexpr int kFontCellUnits = 64;
constexpr int kFontLetterColumns = 8;
constexpr int kFontPunctuationColumns = 4;
constexpr const char* kFontLetterTexture = "falpha";
constexpr const char* kFontPunctuationTexture = "fpunc";

struct HudFontAdvance {
    char c;
    uint8_t width;
};

constexpr HudFontAdvance kHudFontAdvances[] = {
    {' ', 32}, {'A', 46}, {'B', 40}, {'C', 43},  {'D', 49}, {'E', 37}, {'F', 35}, {'G', 46}, {'H', 45},
    {'I', 18}, {'J', 27}, {'K', 43}, {'L', 37},  {'M', 56}, {'N', 46}, {'O', 50}, {'P', 40}, {'Q', 50},
    {'R', 41}, {'S', 37}, {'T', 40}, {'U', 45},  {'V', 44}, {'W', 60}, {'X', 42}, {'Y', 42}, {'Z', 41},
    {'a', 34}, {'b', 42}, {'c', 34}, {'d', 39},  {'e', 37}, {'f', 28}, {'g', 39}, {'h', 39}, {'i', 17},
    {'j', 18}, {'k', 38}, {'l', 17}, {'m', 57},  {'n', 39}, {'o', 40}, {'p', 42}, {'q', 39}, {'r', 27},
    {'s', 30}, {'t', 26}, {'u', 38}, {'v', 37},  {'w', 54}, {'x', 36}, {'y', 37}, {'z', 34}, {'0', 38},
    {'1', 28}, {'2', 37}, {'3', 36}, {'4', 39},  {'5', 36}, {'6', 39}, {'7', 38}, {'8', 38}, {'9', 38},
    {'!', 18}, {'"', 25}, {'$', 35}, {'%', 57},  {'(', 23}, {')', 21}, {'*', 32}, {',', 17}, {'-', 24},
    {'.', 17}, {'/', 52}, {':', 17}, {'\\', 52}, {'_', 64},
};

// The punctuation atlas's cells in order (0: an empty cell).
constexpr char kHudFontPunctuation[] = {',', '"', ':', '+', '-', ')',  '(', '$',
                                        '%', '#', '*', '@', 0,   '\\', '/', '_'};

// The letters' atlas cell of `c`: A = 0, a = 1, B = 2 ... z = 51, the
// digits 52-61, "." 62, "!" 63; -1 for a character it does not hold.
constexpr int HudFontLetterCell(char c) {
    if (c >= 'A' && c <= 'Z') return 2 * (c - 'A');
    if (c >= 'a' && c <= 'z') return 2 * (c - 'a') + 1;
    if (c >= '0' && c <= '9') return 52 + (c - '0');
    if (c == '.') return 62;
    if (c == '!') return 63;
    return -1;
}

// The punctuation atlas's cell of `c`; -1 for none.
constexpr int HudFontPunctuationCell(char c) {
    for (int i = 0; i < int(sizeof kHudFontPunctuation); ++i)
        if (c != 0 && kHudFontPunctuation[i] == c) return i;
    return -1;
}

constexpr int HudFontAdvanceOf(char c) {
    for (const HudFontAdvance& a : kHudFontAdvances)
        if (a.c == c) return a.width;
    return 0;
}

}  // namespace VXS::MG::HUD
