// mklevel DESCRIPTION OUTDIR: writes the level stream files a description
// names into OUTDIR.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "collworld.h"
#include "engineres.h"
#include "mklevel.h"
#include "navgraph.h"
#include "physobjs.h"

// Everything is built in memory before the first output file is opened, so a description that
// fails to compile leaves OUTDIR untouched. Returns 2 for a wrong argument count, 1 for a failure
// and 0 when done.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mklevel DESCRIPTION OUTDIR\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "mklevel: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string base = argv[1];
    const size_t slash = base.rfind('/');
    // The directory that "embed" lines read host files from: levels/a.txt gives levels, and a bare
    // a.txt gives the current directory.
    base = slash == std::string::npos ? "." : base.substr(0, slash);
    std::map<std::string, mklevel::Bytes> files, engine;
    std::string error;
    // The engine's fixed kinds, the physics objects' kinds, then the worlds
    // and clumps the text describes and the graphs over those worlds.
    std::vector<std::string> kinds = mklevel::EngineKinds(text.str());
    // Kinds the text itself describes come off the list, since their own writers make them below
    // and the engine writer gets what remains.
    for (const std::string& d : mklevel::DescribedKinds(text.str())) std::erase(kinds, d);
    for (const std::string& d : mklevel::NavGraphKinds(text.str())) std::erase(kinds, d);
    const std::vector<std::string> physics = mklevel::PhysObjectKinds(kinds);
    for (const std::string& p : physics) std::erase(kinds, p);
    // Compile runs last because its "engine" and "level" lines fail on a kind absent from the map.
    // The chain stops at the first failure, whose message is printed.
    if (!mklevel::WriteEngineResources(kinds, engine, error) ||
        !mklevel::WritePhysObjects(physics, engine, error) ||
        !mklevel::WriteDescribedResources(text.str(), engine, error) ||
        !mklevel::WriteNavGraphs(text.str(), engine, error) ||
        !mklevel::Compile(text.str(), base, files, error, engine)) {
        std::fprintf(stderr, "mklevel: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    for (const auto& [name, bytes] : files) {
        const std::filesystem::path path = std::filesystem::path(argv[2]) / name;
        std::error_code ec;
        // Names may hold subdirectories. One that cannot be made leaves the stream unable to open,
        // which the test after the write reports.
        std::filesystem::create_directories(path.parent_path(), ec);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "mklevel: cannot write %s\n", name.c_str());
            return 1;
        }
    }
    return 0;
}
