// What the menu application's tests share beyond the test kit
// (ps2_testing): the menu's data-path rule on a test disc.
#pragma once
#include <cctype>
#include <string>

namespace portaltest {

// The menu's data-path rule on the disc: "data/x.msh" is
// "cdrom0:\PORTAL\DATA\X.MSH;1".
inline const char* DiscDataPath(const char* name) {
    static std::string path;
    path = "cdrom0:\\PORTAL\\";
    for (const char* c = name; *c; ++c) path += *c == '/' ? '\\' : char(toupper(static_cast<unsigned char>(*c)));
    path += ";1";
    return path.c_str();
}

}  // namespace portaltest
