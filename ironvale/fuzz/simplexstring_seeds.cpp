// Seeds for simplexstring_fuzz: one to seven points, line ends, and texts
// that stop early.
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string seeds[] = {
        "0 1 0 0 0",
        "0 2 0 0 1 0 0 -1",
        "0 3 1 0 1 0 1 1 -1 -1 1",
        "0 4 1 -1 1 -1 -1 1 0 -1 -1 0 1 0",
        "9 7 1 -1 1 -1 -1 1 0 -1 -1 0 1 0 5 5 5 6 6 6 7 7 7",
        "0 3 \r\n1 0 1 \n0 1 1 -1 -1",
        "0",
        "0 -2 1 2 3",
    };
    int i = 0;
    for (const std::string& s : seeds) {
        std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(i++), std::ios::binary);
        out << s;
        if (!out) return 1;
    }
    return 0;
}
