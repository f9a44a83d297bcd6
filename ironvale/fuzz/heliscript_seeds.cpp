// Seeds for heliscript_fuzz: scripts with every word, missing operands,
// line ends and tabs, and a word longer than the word buffer.
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string seeds[] = {
        "GO p1 HOVER 2 ROPELENGTH 30 MSG _rope1 HOVER 5",
        "\tGO\r\np1\n\nHOVER -1 MSG",
        std::string(300, 'x') + " MSG done " + std::string(127, 'y'),
        "",
    };
    int i = 0;
    for (const std::string& s : seeds) {
        std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(i++), std::ios::binary);
        out << s;
        if (!out) return 1;
    }
    return 0;
}
