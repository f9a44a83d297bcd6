// Seed strat WADs for strat_fuzz, written by stratasm.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "stratasm.h"

namespace {

const char* const kSources[] = {
    // Types, code with natives and a trigger table, spawns with a handle
    // fix-up to a later record, a waypoint chain and regions.
    R"(heap 8192
type Parent frame 8 spawnvars 1 triggers 2
  trigger 8 7 onmsg
  public 5 2 3
  typevars 1 2 3
  mov r4, &Child
  proc SpawnAfter, r4
  func r1, AbsI, r2
  wait #3
  end
onmsg:
  reti
type Child frame 4 triggers 1
  trigger 64 "step" h
h:
  reti
region box 1 -1 -1 -1 1 1 1
region poly 5 -2 0 -2 2 0 2 -2 -2 2 -2 0 2
waypoint a 0 0 0
waypoint b 1 0 0 rot 0 1024 0 data 1 2 3
chain a b
spawn Parent at 0 0 0 wp a region box vars @C
spawn C=Child at 1 0 0 region poly
)",
    "type T frame 1\n end\nspawn T at 0 0 0\n",
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int n = 0;
    for (const char* src : kSources) {
        mkwad::WadContents c;
        std::string error;
        if (!stratasm::Assemble(src, &c, &error)) return 1;
        std::vector<uint8_t> bytes;
        auto put = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
        };
        put(uint32_t(c.image.size()));
        put(uint32_t(c.reloc.size()));
        bytes.insert(bytes.end(), c.image.begin(), c.image.end());
        for (uint32_t w : c.reloc) put(w);
        if (!ps2::fuzz::WriteSeed(std::string(argv[1]) + "/seed" + std::to_string(n++), bytes.data(),
                                  bytes.size()))
            return 1;
    }
    return 0;
}
