// Seeds for vxa_chunk_fuzz: a searched type, then a file of engine chunks
// (12-byte headers, bodies of their lengths).
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Builds inputs in memory and saves four of them: three with the same chunks but different
// searched types, and one whose only chunk is cut short.
struct Seed {
    std::vector<uint8_t> bytes;
    void Word(uint32_t w) {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(w >> (8 * i)));
    }
    void Chunk(uint32_t type, uint32_t length) {
        Word(type);
        Word(length);
        Word(0x35000);
        bytes.insert(bytes.end(), length, uint8_t(type));
    }
};

bool Write(const std::string& path, const Seed& s) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    fwrite(s.bytes.data(), 1, s.bytes.size(), f);
    return fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    bool ok = true;
    // 1 is the first chunk, 3 the last and empty, and 9 is absent, so that search finds no match.
    for (uint32_t wanted : {1u, 3u, 9u}) {
        Seed s;
        s.Word(wanted);
        s.Chunk(1, 16);
        s.Chunk(2, 100);
        s.Chunk(3, 0);
        ok = Write(dir + "/chunks" + std::to_string(wanted), s) && ok;
    }
    Seed cut;
    cut.Word(5);
    cut.Chunk(4, 8);
    // The chunk takes 12 + 8 = 20 bytes; dropping 10 ends the file inside the header's third word.
    cut.bytes.resize(cut.bytes.size() - 10);
    ok = Write(dir + "/cut", cut) && ok;
    return ok ? 0 : 1;
}
