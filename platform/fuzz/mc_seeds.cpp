// Seed card folders for mc_fuzz: the saves our programs write (an icon
// description, an icon and the save itself in a folder of their own) and
// the menu's downloads folder.
#include <cstdio>
#include <string>

#include "mc_card.h"

namespace {

bool Write(const std::string& path, const mc_fuzz::Writer& w) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    fwrite(w.bytes.data(), 1, w.bytes.size(), f);
    return fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string dir = argv[1];
    using namespace mc_fuzz;
    Writer save;
    save.Entry(kEnter, "BESLES-12345VANDR");
    save.Entry(kFile, "icon.sys", std::string("PS2D") + std::string(960, '\x01'));
    save.Entry(kFile, "vandrak.ico", std::string(1500, '\x22'));
    save.Entry(kFile, "BESLES-12345VANDR", std::string(5000, '\x33'));
    save.Entry(kLeave, "");
    bool ok = Write(dir + "/save", save);

    Writer odd;
    odd.Entry(kEnter, "BASINC");
    odd.Entry(kFile, "icon.sys", "ICON");
    odd.Entry(kFile, "SAVE0", "data");
    odd.Entry(kLink, "LINK");
    odd.Entry(kLarge, "HUGE", "\x01");
    odd.Entry(kLeave, "");
    odd.Entry(kFile, ".ps2tmp-SAVE0", "x");
    ok = Write(dir + "/odd", odd) && ok;

    Writer blank;
    blank.Entry(kUnformatted, "");
    blank.Entry(kFile, "OLD", "junk");
    ok = Write(dir + "/unformatted", blank) && ok;
    return ok ? 0 : 1;
}
