// Seeds for astar_fuzz: level resources of the three-sector world and its
// graphs (astar_fixture.h), whole, with the graph's chain looped, and cut
// short.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "astar/astarformat.h"
#include "astar_fixture.h"

// Writes five seeds into the directory given as the only argument: four put a graph chunk behind
// the same collision world, and the last is the bare graph chunk. Nothing is written unless both
// fixture worlds were made.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    using mklevel::Bytes;
    const auto made = astartest::WriteThreeSector();
    const auto direct = astartest::WriteThreeSector(astartest::ThreeSectorText("10"));
    if (made.empty() || direct.empty()) return 1;
    const Bytes collision = mklevel::Retyped(made.at("three"), 0x4D470003);
    const auto level = [&](const Bytes& graph) {
        Bytes b = collision;
        b.insert(b.end(), graph.begin(), graph.end());
        return b;
    };
    Bytes looped = made.at("graph");
    // The first link's next link: itself.
    AStarHeader h;
    // The header follows the 12-byte chunk header, and linkOffset counts from that same point, so
    // both copies add 12.
    std::memcpy(&h, looped.data() + 12, sizeof h);
    const int32_t self = 0;
    std::memcpy(looped.data() + 12 + h.linkOffset + 4, &self, 4);
    Bytes cut = level(made.at("graph"));
    // The graph comes last, so the 30 lost bytes come off its tail and the collision world before
    // it stays whole.
    cut.resize(cut.size() - 30);
    const std::vector<Bytes> seeds = {level(made.at("graph")), level(direct.at("graph")), level(looped), cut,
                                      made.at("graph")};
    int i = 0;
    for (const Bytes& s : seeds) {
        std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(i++), std::ios::binary);
        out.write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size()));
        if (!out) return 1;
    }
    return 0;
}
