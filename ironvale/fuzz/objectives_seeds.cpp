// Seeds for objectives_fuzz: a level's objectives with every keyword, an
// end-of-level rule, and texts that run past their quotes or lines.
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string seeds[] = {
        "# DESERT2\n-objective A\n-shorttext \"Find the  gate\"\n-donetext \"Found\"\n-enabled\n"
        "-objective B -trigger C -optional\n-shorttext \"Take the map\"\n-longtext \"A long text\"\n"
        "-objective C -overrideC C_done -overrideD C_off\n-shorttext Go\n"
        "-objective E\n-endlevel\n-shorttext \"Leave\"\n-donetext \"Done\"\n",
        "-objective A -enabled -objective B -enabled\n-objective\n-shorttext \"" + std::string(300, 'x'),
        "-objective A -enabled -donetext\n-objective B -enabled -shorttext \"\"\n#-objective C\n",
    };
    int i = 0;
    for (const std::string& s : seeds) {
        std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(i++), std::ios::binary);
        out << s;
        if (!out) return 1;
    }
    return 0;
}
