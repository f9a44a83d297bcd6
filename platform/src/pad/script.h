// The session's controller script (the format is in ps2/pad.h) as the pads
// read it when the console starts.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ps2::pad {

// One item of a script line: it holds for `port` from session frame `frame`.
struct Event {
    uint64_t frame;
    int port;
    std::string item;
};

// Reads a script line by line into `events` (in file order); lines that do
// not parse are reported in the session log and skipped. Returns the reason
// the whole script is refused (too large, a line too long, a read error),
// empty when it is taken.
std::string ReadScript(FILE* f, std::vector<Event>* events);

// The SCE_PAD* bit of a button as scripts name it ("cross", "l1", "start").
bool ButtonBit(const std::string& name, uint16_t* bit);

}  // namespace ps2::pad
