// Text for the session log and the terminal: whatever a disc, a script or a
// program hands over is written so that it stays on its one line and cannot
// steer the terminal.
#include <cstdio>
#include <string>
#include <string_view>

#include "ps2/console.h"

namespace ps2 {
namespace {

// Length of the well-formed UTF-8 sequence at s[i] (2 to 4 bytes), or 0.
size_t Utf8Length(std::string_view s, size_t i) {
    auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = at(i);
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) lo = 0xA0;  // no overlong forms
        if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (i + n > s.size() || at(i + 1) < lo || at(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return n;
}

}  // namespace

std::string LogText(std::string_view text) {
    std::string r;
    r.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        // A tab is kept: it moves the cursor along its line and nothing else.
        size_t n = b < 0x80 ? ((b >= 0x20 && b != 0x7F) || b == '\t') : Utf8Length(text, i);
        // U+0080..U+009F are the 8-bit control codes (CSI among them).
        if (n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) n = 0;
        if (n == 0) {
            char esc[5];
            snprintf(esc, sizeof esc, "\\x%02x", b);
            r += esc;
            ++i;
        } else {
            r.append(text.substr(i, n));
            i += n;
        }
    }
    return r;
}

}  // namespace ps2
