/*
 * Places sound banks in a data image with their relocation entries, and appends streamed audio to
 * an already built WAD.
 */
#include "soundbank.h"

#include "base/align.h"

namespace mkwad {

uint32_t AddSoundBank(Image& img, const std::vector<uint8_t>& bank) {
    const uint32_t at = img.Add(bank.data(), bank.size(), 16);
    img.reloc.push_back(kRelocSoundBank);
    img.reloc.push_back(at);
    return at;
}

void AppendStreamedAudio(std::vector<uint8_t>& wad, const std::vector<uint8_t>& audio) {
    // Pads to a 2048-byte sector first: 5000 bytes grow to 6144.
    wad.resize(AlignUp(wad.size(), 2048), 0);
    wad.insert(wad.end(), audio.begin(), audio.end());
    wad.resize(AlignUp(wad.size(), 2048), 0);
}

}  // namespace mkwad
