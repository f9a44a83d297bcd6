// Seeds for effects_fuzz: packets of every effect class with their key
// blocks (whole, cut short, with counts and times out of range), event
// names "Boom", counts, speeds and placements.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mklevel.h"

namespace {

// Builds one key block and three damaged copies, puts each into an otherwise identical packet and
// writes the four packets as seed0 to seed3. RealWord turns a float into its bit pattern, because
// packet words are raw 32 bits: real operands go through it, while counts and flags are passed as
// plain integers.
uint32_t RealWord(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    using mklevel::Packet;
    const mklevel::Bytes keys =
        mklevel::KeyBlock({{0, 1.0f, {{255, 0, 0}}, 255, 0.1f, 0.9f}, {1, 3.0f, {{0, 0, 255}}, 0, {}, {}}});
    mklevel::Bytes badCount = keys;
    // Both bytes of the 16-bit count become 0xFF, which reads as 65535 unsigned or -1 signed,
    // though the block holds two keys.
    badCount[216] = 0xFF, badCount[217] = 0xFF;
    mklevel::Bytes hugeTime = keys;
    const uint32_t huge = RealWord(1e30f);
    // Keys are 36 bytes apart, so byte 56 lies in the second key and the first stays intact.
    std::memcpy(&hugeTime[36 + 20], &huge, 4);
    mklevel::Bytes cut = keys;
    // The cut at 100 falls before the count at byte 216, so this block has no count at all.
    cut.resize(100);
    mklevel::Bytes matrix(64, 0);
    for (int i : {0, 5, 10}) {
        const uint32_t one = RealWord(1.0f);
        std::memcpy(&matrix[size_t(i) * 4], &one, 4);  // right.x, up.y, at.z
    }
    std::vector<mklevel::Bytes> seeds;
    for (const mklevel::Bytes& k : {keys, badCount, hugeTime, cut}) {
        // One packet carries a scope for several effect classes, since the fuzzer hands the same
        // packet to each class in turn. It has no Create because the fuzzer names the class
        // itself.
        seeds.push_back(Packet()
                            .Scope("CSystemCommands")
                            .Command(1, matrix)
                            .Scope("BasicEmitter")
                            .String(1, "Boom")
                            .Word(5, RealWord(600))
                            .Word(2, 1)
                            .Command(9, k)
                            .Scope("Explode")
                            .String(0, "Boom")
                            .Word(1, 1)
                            .Word(2, RealWord(30))
                            .Word(3, RealWord(60))
                            .Command(5, k)
                            .Word(6, RealWord(1e9f))
                            .Command(10, k)
                            .Word(11, 99)
                            .Word(13, 1)
                            .Word(22, RealWord(1))
                            .Scope("CShockwave")
                            .String(0, "Boom")
                            .Word(2, RealWord(24))
                            .Command(4, k)
                            .Scope("CDustStorm")
                            .Word(2, 1)
                            .Word(9, RealWord(1e-20f))
                            .Command(14, k)
                            .Build());
    }
    int i = 0;
    for (const auto& s : seeds) {
        std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(i++), std::ios::binary);
        out.write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size()));
        if (!out) return 1;
    }
    return 0;
}
