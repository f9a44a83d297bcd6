// Fuzz target: a METRICS file (outline fonts, bitmap fonts with glyph
// rectangles and fonts cut from a sheet at its markers), read by
// Vt2dFontRead from a folder of its own. The images a bitmap font may name,
// "g.rgb" (a plain sheet) and "s.rgb" (a sheet with cell markers), come
// from memory.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine_up.h"
#include "fuzz_support.h"
#include "objdevice.h"
#include "tool/2d/vt2d.h"

namespace {

std::string folder;

vxtest::FakeFile sheet(VxInt32 width, VxInt32 height, bool markers)
{
    vxtest::FakeFile f{
        width, height, 32, std::vector<VxUInt8>(size_t(width * height * 4), 200), {}};
    if (markers) {
        for (VxInt32 y = 0; y < height; y += 12) {
            for (VxInt32 x = 0; x < width; x += 10) {
                for (int k = 0; k < 4; k++) f.pixels[size_t((y * width + x) * 4 + k)] = 0;
            }
        }
    }
    return f;
}

void readFont(const uint8_t *data, size_t size)
{
    const std::string path = folder + "f.met";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    vxtest::fakeReads.clear();
    if (Vt2dFont *font = Vt2dFontRead("f")) {
        Vt2dFontDestroy(font);
    }
}

void setUp()
{
    if (!folder.empty()) {
        return;
    }
    enginefuzz::EngineUp();
    const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    folder = std::string(base) + "/engine_metrics_fuzz." + std::to_string(getpid()) + "/";
    mkdir(folder.c_str(), 0700);
    Vt2dFontSetPath(folder.c_str());
    vxtest::fakeFiles[folder + "g.rgb"] = sheet(64, 32, false);
    vxtest::fakeFiles[folder + "s.rgb"] = sheet(64, 24, true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setUp();
    const long before = enginefuzz::LiveBlocks();
    readFont(data, size);
    enginefuzz::CheckNoLeak(before);
    return 0;
}
