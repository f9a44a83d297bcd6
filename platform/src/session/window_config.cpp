// The window's settings file.
#include "ps2/window_config.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "pad/script.h"

namespace ps2::window {
namespace {

// Holds names only; DefaultConfig looks up each button's bit when it runs.
struct DefaultKey {
    const char* button;
    const char* key;
};
constexpr DefaultKey kDefaultKeys[] = {
    {"up", "Up"},        {"down", "Down"},
    {"left", "Left"},    {"right", "Right"},
    {"cross", "Z"},      {"circle", "X"},
    {"square", "A"},     {"triangle", "S"},
    {"l1", "Q"},         {"r1", "W"},
    {"l2", "E"},         {"r2", "R"},
    {"start", "Return"}, {"select", "Backspace"},
    {"l3", "C"},         {"r3", "V"},
};

// Longest line read: anything longer is not a setting.
constexpr size_t kMaxLine = 200;
constexpr int kMinSide = 64, kMaxSide = 16384;

// Text of nothing but whitespace gives an empty string, which ParseConfig relies on to spot blank
// lines and missing values.
std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// Five digits at most keep atoi far from overflow. *v is written even when the number is out of
// range, so Apply passes locals and touches the config only when both sides are good.
bool Side(const std::string& text, int* v) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *v = atoi(text.c_str());
    return *v >= kMinSide && *v <= kMaxSide;
}

// Only these exact lower-case words count; anything else leaves *v alone.
bool YesNo(const std::string& text, bool* v) {
    if (text == "yes" || text == "no") {
        *v = text == "yes";
        return true;
    }
    return false;
}

// One setting applied to `c`; the reason when it is refused.
std::string Apply(const std::string& name, const std::string& value,
                  const std::function<bool(const std::string&)>& known_key, Config* c) {
    if (name == "size") {
        // Splits at the first 'x': "640x480" gives 640 and 480, while "640x480x2" fails because
        // "480x2" is not all digits.
        size_t x = value.find('x');
        int w = 0, h = 0;
        if (x == std::string::npos || !Side(value.substr(0, x), &w) || !Side(value.substr(x + 1), &h))
            return "size wants WIDTHxHEIGHT, each " + std::to_string(kMinSide) + " to " +
                   std::to_string(kMaxSide);
        c->width = w;
        c->height = h;
        return "";
    }
    if (name == "filter") {
        if (value != "nearest" && value != "linear") return "filter is nearest or linear";
        c->linear = value == "linear";
        return "";
    }
    if (name == "fullscreen") return YesNo(value, &c->fullscreen) ? "" : "fullscreen is yes or no";
    uint16_t bit = 0;
    // A name that is none of the settings above has to be a pad button, so a new setting must be
    // tested before this line.
    if (!pad::ButtonBit(name, &bit)) return "no setting or pad button \"" + name + "\"";
    if (!known_key(value)) return "no key \"" + value + "\"";
    // A button keeps one key, so a later line replaces an earlier or default binding. Nothing
    // stops two buttons from sharing a key.
    for (KeyBinding& k : c->keys)
        if (k.button == name) {
            k.key = value;
            return "";
        }
    c->keys.push_back(KeyBinding{name, bit, value});
    return "";
}

}  // namespace

// Fields not set here keep the initial values that Config gives them.
Config DefaultConfig() {
    Config c;
    for (const DefaultKey& d : kDefaultKeys) {
        uint16_t bit = 0;
        pad::ButtonBit(d.button, &bit);
        c.keys.push_back(KeyBinding{d.button, bit, d.key});
    }
    return c;
}

std::string DefaultConfigText() {
    const Config c = DefaultConfig();
    std::string t =
        "# ps2run's window. Each line is NAME = VALUE; '#' starts a comment.\n"
        "# size: the window's size on opening (WIDTHxHEIGHT); the picture keeps 4:3 inside it.\n"
        "# filter: nearest or linear scaling. fullscreen: yes or no (Alt+Enter or F11 switch).\n";
    t += "size = " + std::to_string(c.width) + "x" + std::to_string(c.height) + "\n";
    // These two are fixed text, unlike the size and keys, which come from DefaultConfig. A new
    // default for either must be entered here as well.
    t += "filter = nearest\nfullscreen = no\n";
    t += "# The keyboard as pad 1: a pad button, then an SDL key name (\"Z\", \"Return\",\n"
         "# \"Left Shift\", \"Keypad 8\").\n";
    for (const KeyBinding& k : c.keys) t += k.button + " = " + k.key + "\n";
    return t;
}

// Changes *config in place, line by line. A refused line adds a reason with file and line number
// and leaves its setting as it was, while the other lines still apply.
void ParseConfig(const std::string& text, const std::string& file,
                 const std::function<bool(const std::string&)>& known_key, Config* config,
                 std::vector<std::string>* refused) {
    size_t pos = 0;
    for (int number = 1; pos < text.size(); ++number) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string_view raw(text.data() + pos, nl - pos);
        pos = nl + 1;
        auto refuse = [&](const std::string& why) {
            refused->push_back(file + ":" + std::to_string(number) + ": " + why);
        };
        // Measured on the raw line, so a long comment counts too.
        if (raw.size() > kMaxLine) {
            refuse("longer than " + std::to_string(kMaxLine) + " characters");
            continue;
        }
        std::string line(raw);
        // A '#' cuts the line wherever it stands, so no value can contain one.
        if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        line = Trim(line);
        if (line.empty()) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            refuse("not NAME = VALUE");
            continue;
        }
        // Only the first '=' separates, so "cross = =" binds the key named "=".
        std::string name = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        if (name.empty() || value.empty()) {
            refuse("not NAME = VALUE");
            continue;
        }
        if (std::string why = Apply(name, value, known_key, config); !why.empty()) refuse(why);
    }
}

// A relative XDG_CONFIG_HOME is ignored, and HOME is used instead. The result is empty when
// neither gives a folder.
std::string ConfigPath() {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return std::string(xdg) + "/ps2run/window.txt";
    const char* home = getenv("HOME");
    if (home && *home) return std::string(home) + "/.config/ps2run/window.txt";
    return "";
}

}  // namespace ps2::window
