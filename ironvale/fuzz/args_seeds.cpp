// Seeds for args_fuzz: first arguments of the kinds the menu and a host
// start give.
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string seeds[] = {
        "cdrom0:\\IRONVL\\IRONVL.ELF;1",
        "ATFILE0:host/,cdrom0:\\IRONVL\\IRONVL.ELF;1,x",
        "atfile:a,b",
        "atfile without a comma",
        "atfile:" + std::string(300, 'p') + ",x",
        "atfile:" + std::string(60, 'p') + ",x",
    };
    int i = 0;
    for (const std::string& s : seeds) {
        std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(i++), std::ios::binary);
        out << s;
        if (!out) return 1;
    }
    return 0;
}
