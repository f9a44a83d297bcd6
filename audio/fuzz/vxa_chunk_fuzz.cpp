// Fuzz target: the chunk reader of VXA's asynchronous file system on a disc
// file. The first word of the input is the chunk type searched for; the rest
// is the file, read through the back end over ioman on the file thread.
#include <cstdint>
#include <cstring>

#include "fuzz_disc.h"
#include "fuzz_support.h"
#include "iop/kernel.h"
#include "ps2/console.h"
#include "ps2/testing.h"
#include "vxa_core.h"
#include "vxa_file.h"

namespace {

volatile int done = 0;

void Found(iop::VxaFile*, uint32_t, uint32_t, void*) { done = 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > 64 * 1024) return 0;
    uint32_t type;
    memcpy(&type, data, 4);
    ps2::fuzz::Disc::Get().Write("AUDIO/FUZZ.BIN", data + 4, size - 4);
    ps2::ConsoleOptions opt;
    opt.time_limit = 20 * ps2::kEeCyclesPerSecond;
    ps2::testing::RunOnIOP(
        [&] {
            using namespace iop;
            _vxaCoreReset();
            _vxaFileReset();
            if (!VxEngineInit(nullptr) || !_vxaFreeListModuleOpen()) return;
            if (VxaInstallFileSystem(nullptr) && VxaFsystemOpen()) {
                static VxaVxStream stream;
                static VxaChunkSearch search;
                static VxaChunkHeader header;
                done = 0;
                _vxaVxStreamOpen(
                    &stream, nullptr, kVxaVxStreamFile, 0, "cdrom0:\\AUDIO\\FUZZ.BIN;1",
                    [](VxaVxStream*, uint32_t, uint32_t, void*) { done = 1; }, nullptr);
                while (!done) DelayThread(1000);
                if (stream.file) {
                    done = 0;
                    _vxaVxStreamFindChunk(&stream, &search, type, &header, &Found, nullptr);
                    while (!done) DelayThread(1000);
                    _vxaVxStreamClose(&stream);
                }
                VxaFsystemClose();
            }
            VxaUnInstallFileSystem();
            _vxaFreeListModuleClose();
        },
        32, opt);
    return 0;
}
