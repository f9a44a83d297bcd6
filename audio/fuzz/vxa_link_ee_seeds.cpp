// Seed packet lists for vxa_link_ee_fuzz: what VXA sends the EE while an
// upload goes piece by piece, while requests are answered, and packets cut
// short.
#include <cstdio>
#include <string>
#include <vector>

#include "vxa_link_ee.h"

namespace {

// Collects packet records and saves three lists of them, one file each in the directory given.
// main fills a list through Add, which lays the words out as the target reads them, and Write
// dumps the bytes.
struct Packets {
    std::vector<uint8_t> bytes;
    // A record takes 1 + 32 = 33 bytes even for a short packet: the target reads all eight words
    // and only then cuts the payload to `length`.
    void Add(uint32_t type, uint32_t src = 0, uint32_t size = 0, uint32_t last = 1, uint32_t callback = 0,
             uint32_t param1 = 0, uint32_t param2 = 0, uint8_t length = 32) {
        bytes.push_back(length);
        for (uint32_t w : {type, callback, src, 0x1000u, size, param1, param2, last})
            for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(w >> (8 * i)));
    }
};

bool Write(const std::string& path, const Packets& p) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    fwrite(p.bytes.data(), 1, p.bytes.size(), f);
    return fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    using namespace ee;
    constexpr uint32_t kOffset = 0x80000000u;  // the target's marker of an offset into its upload
    Packets upload;
    // Offsets 32768 and 65536 leave 37232 and 4464 of the 70000 bytes; last stays 0 until the
    // third packet.
    upload.Add(kVxaUploadPieceDone, kOffset | 0x8000, 70000 - 0x8000, 0);
    upload.Add(kVxaUploadPieceDone, kOffset | 0x10000, 70000 - 0x10000, 0);
    upload.Add(kVxaUploadPieceDone, kOffset | 70000 % 0x20000, 0, 1);
    upload.Add(16, 0, 0, 1);
    bool ok = Write(dir + "/upload", upload);

    Packets answers;
    answers.Add(kVxaVersionAnswer, 0, 0, 1, 0, 0x110);
    answers.Add(kVxaWorkAreaAnswer, 0, 0, 1, 0, 0x1000);
    answers.Add(43, 0, 0, 1, 1, 0x5E5A0000, 7);
    answers.Add(59, 0, 0, 1, 1);
    answers.Add(13, 0, 0, 1, 0x5E5C0000, 1, 2);
    answers.Add(30, 0, 0, 1, 0, 0x1000, 0x2000);
    answers.Add(25, 0, 0x800, 1, 0, 0x3000, 0x800);
    ok = Write(dir + "/answers", answers) && ok;

    Packets cut;
    // 20 bytes end after the size word, so the params and last are missing; the next two packets
    // carry no payload and the type alone.
    cut.Add(kVxaUploadPieceDone, kOffset | 0x8000, 70000 - 0x8000, 0, 0, 0, 0, 20);
    cut.Add(11, 0, 0, 1, 0, 0, 0, 0);
    cut.Add(12, 0, 0, 1, 0, 0, 0, 4);
    ok = Write(dir + "/cut", cut) && ok;
    return ok ? 0 : 1;
}
