// Seeds for proxy_fuzz: a cube, a cube with surfaces, two parts in a row,
// and texts that break the format (short faces, indices out of range).
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string cube = "8 -1 -1 -1 1 -1 -1 1 -1 1 -1 -1 1 -1 1 -1 1 1 -1 1 1 1 -1 1 1 ";
    const std::string seeds[] = {
        "7 " + cube + "6 4 4 7 6 5 4 0 1 2 3 4 0 4 5 1 4 3 2 6 7 4 0 3 7 4 4 1 5 6 2",
        "7 s 2 metal_NoDecal stone " + cube +
            "6 4 1 4 7 6 5 4 1 0 1 2 3 4 0 0 4 5 1 4 1 3 2 6 7 4 1 0 3 7 4 4 1 1 5 6 2",
        "3 4 -1 0 -1 -1 0 1 1 0 1 1 0 -1 1 4 0 1 2 3 4 3 0 0 0 1 0 0 0 1 0 1 3 0 1 2",
        "3 3 0 0 0 1 0 0 0 1 0 1 2 0 1",
        "3 s 1 stone 3 0 0 0 1 0 0 0 1 0 1 3 1 0 1 2",
        "3 3 0 0 0 1 0 0 0 1 0 1 3 0 1 3",
    };
    int i = 0;
    for (const std::string& s : seeds) {
        std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(i++), std::ios::binary);
        out << s;
        if (!out) return 1;
    }
    return 0;
}
