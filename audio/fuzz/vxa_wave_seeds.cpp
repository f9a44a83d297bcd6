// Seed wave formats for vxa_wave_fuzz, written by the module's own writer:
// one byte of byte order, then the serialised record.
#include <cstdio>
#include <string>

#include "vxa_wave_format.h"

namespace {

// Takes the format by value because the serialiser wants a pointer it may write through. The
// buffer holds up to 256 bytes, but just the measured size is saved.
bool Write(const std::string& path, int swap, iop::VxaWaveFormat f) {
    static uint8_t buffer[256];
    const uint32_t size = iop::_vxaWaveFormatGetSize(&f);
    if (!iop::_vxaWaveFormatSerialize(&f, buffer, sizeof buffer, 1, swap)) return false;
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) return false;
    // The target takes the byte order from the low bit of this byte, so the 0 or 1 of swap can be
    // stored as it is.
    const uint8_t order = uint8_t(swap);
    fwrite(&order, 1, 1, out);
    fwrite(buffer, 1, size, out);
    return fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    // The MP3 format keeps the address of this value as its four extra bytes, so it must live
    // until the last Write.
    static const uint32_t bitRate = 192000;
    iop::VxaWaveFormat pcm{48000, ToAddr(&iop::vxaWAVEFORMAT_PCM), 0, 16, 2, {}, 0, 0, 1, 0, {}};
    iop::VxaWaveFormat vag{22050, ToAddr(&iop::vxaWAVEFORMAT_VAG), 0, 4, 1, {}, 0, 0, 0, 0, {}};
    iop::VxaWaveFormat mp3{44100, ToAddr(&iop::vxaWAVEFORMAT_MP3), 0, 0, 2, {}, ToAddr(&bitRate), 4, 0, 0,
                           {}};
    iop::VxaWaveFormat bare{8000, 0, 0, 8, 1, {}, 0, 0, 0, 0, {}};
    bool ok = true;
    int n = 0;
    // Two byte orders by four formats give seed0 to seed7, the swapped ones from seed4 on.
    for (int swap : {0, 1})
        for (const iop::VxaWaveFormat& f : {pcm, vag, mp3, bare})
            ok = Write(dir + "/seed" + std::to_string(n++), swap, f) && ok;
    return ok ? 0 : 1;
}
