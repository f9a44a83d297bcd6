// Seed vectors for bootargs_fuzz: a first start, a demo's full return and
// returns cut short, each string ended by a NUL.
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::vector<std::vector<std::string>> vectors = {
        {"cdrom0:\\PORTAL\\PORTAL.ELF;1"},
        {"host0:portal.elf", "a", "b", "c"},
        {"cdrom0:\\PORTAL\\PORTAL.ELF;1", "cdrom0:\\DEMOB\\DEMOB.ELF;1", "1", "2", "0", "60", "120", "1",
         "80", "0", "3", "4"},
        {"cdrom0:\\PORTAL\\PORTAL.ELF;1", "cdrom0:\\DEMOB\\DEMOB.ELF;1", "1", "2", "0"},
        {"cdrom0:\\PORTAL\\PORTAL.ELF;1", "x", "-1", "99999", "7", "", "", "65536"},
    };
    int n = 0;
    for (const auto& v : vectors) {
        std::string path = std::string(argv[1]) + "/vector" + std::to_string(n++);
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return 1;
        for (const std::string& s : v) fwrite(s.c_str(), 1, s.size() + 1, f);
        fclose(f);
    }
    return 0;
}
