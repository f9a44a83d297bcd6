// Seed inputs of engine_maestro_fuzz: maestros built through the toolkit and
// written by its own writer.
#include <cstdio>
#include <string>
#include <vector>

#include "engine_up.h"
#include "twodanimsupport.h"

int main(int argc, char **argv)
{
    // Exit status 2 means a wrong argument count, 1 a failed set-up or seed, and 0 that no failure
    // was counted.
    if (argc != 2) {
        return 2;
    }
    enginefuzz::EngineUp();
    if (!Vt2dAnimOpen()) {
        return 1;
    }
    VtMaestro *sample = twodanimtest::sampleMaestro();
    VtMaestro *empty = VtMaestroCreate();
    if (sample == nullptr || empty == nullptr) {
        return 1;
    }
    const struct {
        const char *name;
        VtMaestro *maestro;
    } seeds[] = {{"sample", sample}, {"empty", empty}};
    int failures = 0;
    for (const auto &seed : seeds) {
        const std::vector<VxUInt8> bytes = twodanimtest::writeBytes(
            [&](VxStream *s) { return VtMaestroStreamWrite(seed.maestro, s) != nullptr; });
        // The file is opened before the bytes are checked, so a maestro that fails to write still
        // leaves an empty file, but it counts as a failure and the loop goes on to the next seed.
        FILE *f = std::fopen((std::string(argv[1]) + "/" + seed.name).c_str(), "wb");
        if (bytes.empty() || f == nullptr) {
            failures++;
        }
        if (f != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    // Both maestros are destroyed while the animation toolkit that made them is still open.
    VtMaestroDestroy(sample);
    VtMaestroDestroy(empty);
    Vt2dAnimClose();
    return failures == 0 ? 0 : 1;
}
