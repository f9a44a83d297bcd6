// Seed headers for sndstream_fuzz: banks and streams from our sound writer.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "mssnd.h"

namespace {

// A sine of amplitude 8000 whose phase grows by step / 100 radians a sample. Step 3 repeats about
// every 209 samples, near 229 Hz at 48000.
std::vector<int16_t> Tone(size_t n, int step) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = int16_t(std::lround(8000 * std::sin(double(i * size_t(step)) / 100)));
    return v;
}

// Buffered bytes may reach the disk only in fclose, so its result counts too.
bool Write(const std::string& path, const mssnd::Bytes& b) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    fwrite(b.data(), 1, b.size(), f);
    return fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string dir = argv[1];
    bool ok = Write(dir + "/bank1.msh", mssnd::WriteBank({{Tone(2800, 3), 48000}}).msh);
    // ok comes last in the && so that this seed is written even after an earlier one failed.
    ok = Write(
             dir + "/bank3.msh",
             mssnd::WriteBank({{Tone(2800, 3), 48000}, {Tone(1400, 5), 24000}, {Tone(300, 7), 11025}}).msh) &&
         ok;
    ok =
        Write(dir + "/stereo.mih", mssnd::WriteStream({Tone(5000, 2), Tone(5000, 3)}, 48000, 8192).mih) && ok;
    ok = Write(dir + "/mono.mih", mssnd::WriteStream({Tone(3000, 4)}, 22050, 4096).mih) && ok;
    return ok ? 0 : 1;
}
