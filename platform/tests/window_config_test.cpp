// The window's settings file: each line that does not parse is refused on
// its own, named by file and line, and the defaults stay for what it would
// have set.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ps2/pad.h"
#include "ps2/window_config.h"

namespace window_config_test {
namespace {

using ps2::window::Config;

// A few SDL key names stand for all of them.
bool KnownKey(const std::string& k) {
    static const std::set<std::string> keys = {"Up", "Down",  "Left",   "Right",     "Z",         "X", "A",
                                               "S",  "Q",     "W",      "E",         "R",         "C", "V",
                                               "K",  "Space", "Return", "Backspace", "Left Shift"};
    return keys.count(k) != 0;
}

const std::string& KeyOf(const Config& c, const std::string& button) {
    static const std::string none;
    for (const auto& k : c.keys)
        if (k.button == button) return k.key;
    return none;
}

Config Parse(const std::string& text, std::vector<std::string>* refused) {
    Config c = ps2::window::DefaultConfig();
    ps2::window::ParseConfig(text, "window.txt", KnownKey, &c, refused);
    return c;
}

// The defaults a person can guess, and the file a first run writes reads
// back as them, nothing refused.
TEST(WindowConfig, DefaultFileReadsBackAsTheDefaults) {
    const Config d = ps2::window::DefaultConfig();
    const std::pair<const char*, const char*> guessable[] = {
        {"up", "Up"},    {"left", "Left"},  {"cross", "Z"},      {"circle", "X"},
        {"square", "A"}, {"triangle", "S"}, {"l1", "Q"},         {"r1", "W"},
        {"l2", "E"},     {"r2", "R"},       {"start", "Return"}, {"select", "Backspace"}};
    for (auto [button, key] : guessable) EXPECT_EQ(KeyOf(d, button), key) << button;
    std::vector<std::string> refused;
    Config c;
    c.keys.clear();
    ps2::window::ParseConfig(ps2::window::DefaultConfigText(), "window.txt", KnownKey, &c, &refused);
    EXPECT_TRUE(refused.empty()) << refused[0];
    ASSERT_EQ(c.keys.size(), d.keys.size());
    for (size_t i = 0; i < d.keys.size(); ++i) {
        EXPECT_EQ(c.keys[i].button, d.keys[i].button);
        EXPECT_EQ(c.keys[i].bit, d.keys[i].bit);
        EXPECT_EQ(c.keys[i].key, d.keys[i].key);
    }
    EXPECT_EQ(c.width, d.width);
    EXPECT_EQ(c.linear, d.linear);
    EXPECT_EQ(c.fullscreen, d.fullscreen);
}

// One line each: taken (its effect seen) or refused (the reason given).
TEST(WindowConfig, EachLineTakenOrRefused) {
    struct Case {
        const char* line;
        const char* refused;  // part of the reason; null: taken
        std::function<bool(const Config&)> took;
    };
    const Case cases[] = {
        {"cross = K", nullptr, [](const Config& c) { return KeyOf(c, "cross") == "K"; }},
        {"  start=Space   # comment", nullptr, [](const Config& c) { return KeyOf(c, "start") == "Space"; }},
        {"l3 = Left Shift", nullptr, [](const Config& c) { return KeyOf(c, "l3") == "Left Shift"; }},
        {"size = 800x600", nullptr, [](const Config& c) { return c.width == 800 && c.height == 600; }},
        {"filter = linear", nullptr, [](const Config& c) { return c.linear; }},
        {"fullscreen = yes", nullptr, [](const Config& c) { return c.fullscreen; }},
        {"# only a comment", nullptr, [](const Config&) { return true; }},
        {"", nullptr, [](const Config&) { return true; }},
        {"cross = NoSuchKey", "no key \"NoSuchKey\"", nullptr},
        {"jump = Space", "no setting or pad button \"jump\"", nullptr},
        {"cross Z", "not NAME = VALUE", nullptr},
        {"= Z", "not NAME = VALUE", nullptr},
        {"cross =", "not NAME = VALUE", nullptr},
        {"size = 800", "size wants WIDTHxHEIGHT", nullptr},
        {"size = 10x10", "size wants WIDTHxHEIGHT", nullptr},
        {"size = 99999999x600", "size wants WIDTHxHEIGHT", nullptr},
        {"size = -800x600", "size wants WIDTHxHEIGHT", nullptr},
        {"filter = bicubic", "filter is nearest or linear", nullptr},
        {"fullscreen = 1", "fullscreen is yes or no", nullptr},
        {"\x01\xff = \x02", "no setting or pad button", nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> refused;
        const Config got = Parse(c.line, &refused);
        if (c.refused) {
            ASSERT_EQ(refused.size(), 1u) << c.line;
            EXPECT_EQ(refused[0].rfind("window.txt:1: ", 0), 0u) << refused[0];
            EXPECT_NE(refused[0].find(c.refused), std::string::npos) << refused[0];
        } else {
            EXPECT_TRUE(refused.empty()) << c.line << ": " << refused[0];
            EXPECT_TRUE(c.took(got)) << c.line;
        }
    }
}

// Garbage among good lines: each bad line named by its number, the good
// ones taken, the defaults left where a bad line would have changed them.
TEST(WindowConfig, GarbageRefusedLineByLineDefaultsStay) {
    std::vector<std::string> refused;
    const Config c = Parse(
        "cross = K\n"
        "circle = NoSuchKey\n"
        "\n"
        "garbage\n"
        "size = 1280x960\n"
        "filter = sharp\n" +
            std::string(300, 'x') + "\n" + "square = Space",
        &refused);
    const std::vector<std::string> want = {
        "window.txt:2: no key \"NoSuchKey\"", "window.txt:4: not NAME = VALUE",
        "window.txt:6: filter is nearest or linear", "window.txt:7: longer than 200 characters"};
    EXPECT_EQ(refused, want);
    EXPECT_EQ(KeyOf(c, "cross"), "K");
    EXPECT_EQ(KeyOf(c, "circle"), "X");
    EXPECT_EQ(KeyOf(c, "square"), "Space");
    EXPECT_EQ(c.width, 1280);
    EXPECT_FALSE(c.linear);
    // A key bound anew keeps its button's bit.
    for (const auto& k : c.keys) {
        if (k.button != "cross") continue;
        EXPECT_EQ(k.bit, SCE_PADRdown);
    }
}

TEST(WindowConfig, PathUnderTheConfigurationFolder) {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    const std::string keep_xdg = xdg ? xdg : "", keep_home = home ? home : "";
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    setenv("HOME", "/home/p", 1);
    EXPECT_EQ(ps2::window::ConfigPath(), "/cfg/ps2run/window.txt");
    setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
    EXPECT_EQ(ps2::window::ConfigPath(), "/home/p/.config/ps2run/window.txt");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(ps2::window::ConfigPath(), "/home/p/.config/ps2run/window.txt");
    if (xdg) setenv("XDG_CONFIG_HOME", keep_xdg.c_str(), 1);
    if (home) setenv("HOME", keep_home.c_str(), 1);
}

}  // namespace
}  // namespace window_config_test
