// Seed dictionaries for vxa_wavedict_fuzz, written by mkwavedict: one byte
// choosing the definition, then the dictionary chunk.
#include <cstdio>
#include <string>

#include "mkwavedict.h"

namespace {

// The dictionary is built in memory before the file is opened, so one that cannot be written
// leaves no file behind.
bool Save(const std::string& path, uint8_t choice, const mkwavedict::Dictionary& d) {
    mkwavedict::Bytes bytes;
    std::string why;
    if (!mkwavedict::Write(d, &bytes, &why)) return false;
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) return false;
    fwrite(&choice, 1, 1, out);
    fwrite(bytes.data(), 1, bytes.size(), out);
    return fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    mkwavedict::Dictionary pcm;
    pcm.name = "short";
    pcm.platform = mkwavedict::Platform::kPcm;
    pcm.waves.push_back(mkwavedict::Tone("a", 440, 0.01, 8000));
    pcm.waves.push_back(mkwavedict::Tone("b", 880, 0.005, 11025));
    mkwavedict::Dictionary vag;
    vag.waves.push_back(mkwavedict::Tone("beep", 1000, 0.02, 22050));
    vag.platformRate = 24000;
    // Has no waves, so the target's loop over the waves of a dictionary it reads runs zero times.
    mkwavedict::Dictionary empty;
    bool ok = true;
    int n = 0;
    // Makes 2 x 3 x 2 = 12 files, with the choice changing fastest: the big-endian vag dictionary
    // with choice 1 is seed 6 + 2 + 1 = 9.
    for (bool big : {false, true})
        for (mkwavedict::Dictionary d : {pcm, vag, empty})
            for (uint8_t choice : {0, 1}) {
                // d is the loop's own copy, so the byte order set here does not reach the
                // dictionaries above.
                d.bigEndian = big;
                ok = Save(dir + "/seed" + std::to_string(n++), choice, d) && ok;
            }
    return ok ? 0 : 1;
}
