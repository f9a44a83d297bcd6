// The window's settings file: a few "name = value" lines, '#' starting a
// comment. Keys of pad 1: "cross = Z" (a pad button as controller scripts
// name it, then an SDL key name). The window: "size = 960x720",
// "filter = nearest" or "linear", "fullscreen = no" or "yes".
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ps2::window {

struct KeyBinding {
    std::string button;  // as scripts name it ("cross")
    uint16_t bit = 0;    // its SCE_PAD* bit
    std::string key;     // SDL key name ("Z")
};

struct Config {
    int width = 960, height = 720;
    bool linear = false;  // linear scaling, else nearest
    bool fullscreen = false;
    std::vector<KeyBinding> keys;  // one per button; a later line replaces an earlier
};

// The settings a first run writes: arrows for the directions, Z X A S for
// cross circle square triangle, Q W E R for L1 R1 L2 R2, Enter for Start,
// Backspace for Select.
Config DefaultConfig();
// The default settings file's text (comments naming what each line does).
std::string DefaultConfigText();

// Reads a settings file's text over `config` (the defaults to begin with):
// each line that does not parse is left out and named in `refused` as
// "FILE:LINE: reason". `known_key` says whether a key name is one.
void ParseConfig(const std::string& text, const std::string& file,
                 const std::function<bool(const std::string&)>& known_key, Config* config,
                 std::vector<std::string>* refused);

// $XDG_CONFIG_HOME/ps2run/window.txt, else ~/.config/ps2run/window.txt;
// empty when neither is known.
std::string ConfigPath();

}  // namespace ps2::window
