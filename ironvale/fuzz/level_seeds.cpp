// Seeds for level_fuzz: level resources made of the sample's engine
// resources, whole and in pieces, and a collision world with its tree and
// its "SURFACE" words.
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "collworld.h"
#include "engineres.h"
#include "mklevel.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::map<std::string, mklevel::Bytes> made;
    std::string error;
    if (!mklevel::WriteEngineResources({"texdict", "floor", "box"}, made, error)) return 1;
    if (!mklevel::WriteDescribedResources(
            "world ground\n"
            "  floor -10 -10 10 10 -2 2 floor FFFFFF dirt\n"
            "  box -1 -2 4 1 0 6 box 8C8C8C stone metal_NoDecal wood_NoCameraCollide"
            " grass water plaster_SeeThru\n"
            "end\n",
            made, error))
        return 1;
    // A level resource is chunks laid back to back, so joining in order is all it takes to build
    // one.
    const auto join = [](std::initializer_list<mklevel::Bytes> parts) {
        mklevel::Bytes b;
        for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    // The same floor bytes under the collision type, so the loader takes its collision branch with
    // a world it can also read as the drawn one.
    const mklevel::Bytes collision = mklevel::Retyped(made["floor"], mklevel::kCollisionWorld);
    const mklevel::Bytes whole = join({made["texdict"], made["floor"], collision, made["box"]});
    mklevel::Bytes cut = whole;
    // The box comes last in the whole resource, so losing 40 bytes leaves its chunk reaching past
    // the end, which the loader must refuse.
    cut.resize(cut.size() - 40);
    // Order and omissions pick the loader's paths: the second seed has no drawn world, so the
    // collision world stands in for it; the third puts the clump before the dictionary; the fourth
    // opens with two types the loader passes over.
    const std::vector<mklevel::Bytes> seeds = {
        whole,
        join({collision, made["box"]}),
        join({made["box"], made["texdict"], mklevel::Retyped(made["floor"], 0x4D470002), made["floor"]}),
        join({mklevel::Stream().Add(0x4C420001, {1, 2, 3, 4}).Add(0x1234, {5, 6, 7, 8}).bytes, collision}),
        cut,
        join({made["texdict"], mklevel::Retyped(made["ground"], mklevel::kCollisionWorld)}),
    };
    int i = 0;
    for (const auto& s : seeds) {
        std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(i++), std::ios::binary);
        out.write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size()));
        if (!out) return 1;
    }
    return 0;
}
