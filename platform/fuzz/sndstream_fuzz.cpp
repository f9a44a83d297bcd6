// Fuzz target: the streaming sound library's bank (".msh") and stream
// (".mih") headers as the menu reads them. The input is written to the disc
// as both headers; each is loaded into EE memory through the library (so
// that it knows how many bytes arrived), then read: a bank's sample count,
// every sample and its patch into sound memory, a stream's channels, chunk
// size and rate.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/align.h"
#include "fuzz_disc.h"
#include "fuzz_support.h"
#include "ps2/console.h"
#include "ps2/multistream.h"
#include "ps2/sif.h"
#include "ps2/testing.h"

namespace {

constexpr size_t kMaxInput = 16 * 1024;
alignas(16) uint8_t stack[64 * 1024];

// Loads a whole file into `out` (64-byte aligned) through stream channel 4;
// its size, or -1.
int Load(const char* path, std::vector<uint8_t>& out, uint8_t** at) {
    if (SOUND_OpenFile(path, 0) != 0) return -1;
    int size = SOUND_GetFileSize(0);
    if (size <= 0 || size_t(size) > kMaxInput) {
        SOUND_CloseFile(0);
        SOUND_FlushIOPCommand();
        return -1;
    }
    out.assign(size_t(size) + 128, 0);
    *at = AlignUp(out.data(), 64);
    SOUND_AllocateStreamBuffer(4, 32 * 1024, 0);
    SOUND_LoadFile(0, 4, SOUND_TO_EE, *at);
    int got = SOUND_WaitforFileToLoad(4);
    SOUND_CloseFile(0);
    SOUND_CloseStreamBuffer(4);
    SOUND_FlushIOPCommand();
    return got;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    auto& d = ps2::fuzz::Disc::Get();
    d.Write("PORTAL/MODULES/IOPRP270.IMG", "i");
    d.Write("PORTAL/MODULES/STREAM.IRX", "PS2IRX STREAM\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    auto& d = ps2::fuzz::Disc::Get();
    d.Write("PORTAL/DATA/FUZZ.MSH", data, size);
    d.Write("PORTAL/DATA/FUZZ.MIH", data, size);
    ps2::ConsoleOptions opt;
    opt.time_limit = 20 * ps2::kEeCyclesPerSecond;
    ps2::testing::RunOnEE(
        [&] {
            if (sceSifRebootIop("cdrom0:\\PORTAL\\MODULES\\IOPRP270.IMG;1") != 1) return;
            while (!sceSifSyncIop()) {}
            if (sceSifLoadModule("cdrom0:\\PORTAL\\MODULES\\STREAM.IRX;1", 0, nullptr) <= 0) return;
            if (SOUND_InitIOP() != 0) return;
            SOUND_InitINTERNALFastLoad(6, stack, sizeof stack);
            SOUND_SetINTERNALFastLoad(1);
            SOUND_FlushIOPCommand();

            std::vector<uint8_t> msh_block, mih_block;
            uint8_t* msh = nullptr;
            uint8_t* mih = nullptr;
            if (Load("cdrom0:\\PORTAL\\DATA\\FUZZ.MSH;1", msh_block, &msh) > 0) {
                int n = SOUND_GetMSHInfo(msh);
                if (n > 0) {
                    SOUND_SetSampleCount(std::min(n, 4096));
                    for (int i = 0; i < std::min(n, 4096); ++i) {
                        if (const SoundMSHSample* s = SOUND_GetMSHSample(msh, i)) (void)s->rate;
                        SOUND_PatchMSH(msh, i, 0x5010);
                        SOUND_PlaySFX(i, 0, 0x3FFF, 0x3FFF, 0x1000, 0, 0);
                    }
                    SOUND_FlushIOPCommand();
                }
            }
            if (Load("cdrom0:\\PORTAL\\DATA\\FUZZ.MIH;1", mih_block, &mih) > 0) {
                int files = 0, track = 0, rate = 0;
                if (SOUND_GetMIHInfo(mih, &files, &track, &rate) == 0) SOUND_RateToPitch(rate);
            }
        },
        opt);
    return 0;
}
