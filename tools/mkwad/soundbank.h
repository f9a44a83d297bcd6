// mkwad's sound banks: a bank's RIFF image placed in a WAD's data image,
// bound at load to the WAD's sound data and streamed audio.
#pragma once
#include <cstdint>
#include <vector>

#include "mkwad.h"

namespace mkwad {

constexpr uint32_t kRelocSoundBank = 0x80000113;

// Places the bank (a whole RIFF image) and its relocation; the word at its
// start is overwritten with the loaded resource at load. Answers its offset.
uint32_t AddSoundBank(Image& img, const std::vector<uint8_t>& bank);

// Appends streamed audio after a built WAD's sound data, in whole sectors;
// the WAD must have been built with `streamedAudio` set. A stream's "strm"
// play start counts bytes from the start of this audio.
void AppendStreamedAudio(std::vector<uint8_t>& wad, const std::vector<uint8_t>& audio);

}  // namespace mkwad
