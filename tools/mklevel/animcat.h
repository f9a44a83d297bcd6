// Animation catalogues: one image holding many named animation files, each
// entry's payload one engine chunk. The image, little-endian:
//   0   u16  unused (written 0)
//   2   u16  use count (written 0; the program counts its handles here)
//   4   u32  entry count n
//   8   n entries of 56 bytes: name (48 bytes, NUL-terminated, with its
//       extension ".ANM", ".AVF" or ".AMF"), payload offset from the image's
//       first byte (u32), payload size with its chunk header (u32)
//   ... the payloads, after the table, in the order of their offsets
// A ".ANM" payload is an animation chunk as the engine writes it; ".AVF"
// and ".AMF" payloads are a text track in one chunk (TrackChunk).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catfile/catformat.h"
#include "mklevel.h"

namespace mklevel {

constexpr uint32_t kAnimCatHeaderSize = sizeof(VXS::MG::AnimCatHeader);
constexpr uint32_t kAnimCatEntrySize = sizeof(VXS::MG::AnimCatEntry);
constexpr uint32_t kAnimCatNameSize = VXS::MG::kAnimCatNameSize;
constexpr uint32_t kChunkHeaderSize = 12;
// The engine's chunk ids: a track's text goes in an extension chunk, and an
// "ANIM_CAT" resource wraps its image in a struct chunk.
constexpr uint32_t kTrackChunk = 3;
constexpr uint32_t kAnimCatWrapperChunk = 1;

struct AnimCatFile {
    std::string name;  // with its extension
    Bytes payload;     // one engine chunk
    uint32_t gap = 0;  // bytes left between the previous payload and this one
};

// A track's text in one chunk, with a terminator inside the chunk so that a
// reader of the text stops at its end.
Bytes TrackChunk(const std::string& text);

// The catalogue image of the files in table order; false with a message
// when a name does not fit its field, lacks a known extension or repeats,
// or a payload is not one whole engine chunk.
bool WriteAnimCatalogue(const std::vector<AnimCatFile>& files, Bytes& image, std::string& error);

// An "ANIM_CAT" resource's data: the image in one more chunk. Its loader
// reads every payload as an animation, so only ".ANM" files may be in it.
bool WriteAnimCatResource(const std::vector<AnimCatFile>& files, Bytes& data, std::string& error);

}  // namespace mklevel
