// Seed inputs of engine_metrics_fuzz: one METRICS file of each kind, as a
// font tool writes them (the sheets they name are the target's own).
#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2) {
        return 2;
    }
    const struct {
        const char *name;
        std::string text;
    } files[] = {
        {"outline",
         "METRICS3\nan outline font\nxA\nbegin\nmoveto 0 0\nlineto 0.5 1\nlineto 1 0\nclosepath\n"
         "moveto 0.6 0\nend\nx\xC3\xA9\nbegin\nmoveto 0 0\ncurveto 0 1 1 1 1 0\nend\n"},
        {"rectangles",
         "METRICS1\ng.rgb\n8\n0x41 0 0 16 32\n66 16 0 48 32\n0x263A 48 0 64 32\n010 0 0 8 32\n"},
        {"markers",
         "METRICS2\ns.rgb\n9\nAB\n\xC3\xA9"
         "D\nEF\n"},
    };
    for (const auto &f : files) {
        FILE *out = std::fopen((std::string(argv[1]) + "/" + f.name).c_str(), "wb");
        if (out == nullptr) {
            return 1;
        }
        std::fwrite(f.text.data(), 1, f.text.size(), out);
        std::fclose(out);
    }
    return 0;
}
