// Seed packet lists for vxa_link_fuzz: what the EE half of the audio library
// sends while it starts, plays and stops.
#include <cstdio>
#include <string>
#include <vector>

#include "vxa_link.h"

namespace {

// Collects packets of eight words and saves three lists of them: start-up requests, copies between
// the memories, and a run from opening the core to closing it. Each list is a separate input, for
// which the target starts a console, so no list can rely on another's packets.
struct Packets {
    std::vector<uint32_t> words;
    // The arguments are not in stored order: src, dst and size go before p1 and p2, and last is 1.
    // The target takes the type modulo 70, so only types below 70 arrive unchanged.
    void Add(uint32_t type, uint32_t value = 0, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t src = 0,
             uint32_t dst = 0, uint32_t size = 0) {
        words.insert(words.end(), {type, value, src, dst, size, p1, p2, 1u});
    }
};

bool Write(const std::string& path, const Packets& p) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    fwrite(p.words.data(), 4, p.words.size(), f);
    return fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string dir = argv[1];
    using namespace iop;
    Packets start;
    start.Add(kVxaVersionRequest, 1);
    start.Add(kVxaWorkAreaRequest, 2);
    start.Add(kVxaCoreOpenRequest, 3);
    start.Add(kVxaFsOverrideQuery, 4);
    start.Add(kVxaOutputQuery, 5);
    start.Add(kVxaOutputCreate, 6, 24, 3);
    // The target turns the address into an offset in its own buffer: 0x345600 % 0x4000 = 0x1600.
    start.Add(kVxaOutputStatusAddress, 7, 0x00345600);
    start.Add(kVxaAutoDmaOpen, 8, 0x800);
    bool ok = Write(dir + "/start", start);

    Packets copies;
    copies.Add(kVxaWorkAreaRequest, 1);
    copies.Add(kVxaCopyIopToEe, 2, 0, 0, 0x100, 0x40, 0x800);
    copies.Add(kVxaCopyEeToIop, 3, 0, 0, 0, 0x80, 0x200);
    // Goes before the two copies out of sound memory, which read from the same 0x5000.
    copies.Add(kVxaUploadEeToSpu2, 4, 0, 0, 0, 0x5000, 0x1000);
    copies.Add(kVxaCopySpu2ToIop, 5, 0, 0, 0x5000, 0x100, 0x400);
    copies.Add(kVxaCopySpu2ToEe, 6, 0, 0, 0x5000, 0, 0x1000);
    copies.Add(kVxaCopyIopToSpu2, 7, 0, 0, 0, 0x6000, 0x200);
    ok = Write(dir + "/copies", copies) && ok;

    Packets play;
    play.Add(kVxaCoreOpenRequest, 1);
    play.Add(kVxaOutputCreate, 2, 48, 1);
    play.Add(kVxaStreamCreate, 3, 0, 0x00200000);
    play.Add(kVxaStreamStateQuery, 4, 1, 0);
    play.Add(kVxaOutputUpdate, 5, 41);
    play.Add(kVxaCoreSuspendRequest, 6);
    play.Add(kVxaCoreResumeRequest, 7);
    play.Add(kVxaDmaChannelSuspend, 8, 1);
    play.Add(kVxaDmaChannelResume, 9, 1);
    // Teardown runs in reverse order of creation: stream, output, core.
    play.Add(kVxaStreamDestroy, 10, 0, 0);
    play.Add(kVxaAutoDmaClose, 11);
    play.Add(kVxaOutputDestroy, 12);
    play.Add(kVxaCoreCloseRequest, 13);
    ok = Write(dir + "/play", play) && ok;
    return ok ? 0 : 1;
}
