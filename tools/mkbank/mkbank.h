// mkbank: writes RIFF sound banks. A bank is a tree of elements: chunks
// (an id and opaque data, written with a pad byte after an odd size) and
// forms ("RIFF" or "LIST" with a type and elements inside). The tree comes
// from code or from a text description:
//
//   RIFF sbnk {                 # a form: id, type, then its elements
//     chunk XWDH zeros 24       # 24 zero bytes
//     LIST WAVE {
//       chunk name text "Boom"  # the text and a terminating zero
//       chunk guid hex 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10
//       chunk fmt  u16 1 1 u32 24000 48000 u16 2 16
//       chunk data sine 1000 24000 168 8000   # 16-bit PCM: Hz, rate, samples, peak
//     }
//   }
//
// A FourCC of fewer than four characters ends in spaces: "fmt" is "fmt ".
// Data items may be mixed in one chunk: text, hex, u8, u16, u32, zeros, sine,
// and adpcm (a sine as sine takes it, encoded as ADPCM blocks; a trailing
// "loop" marks the blocks to repeat the whole sample, a trailing "stream"
// leaves every block unflagged, for a piece of a disc stream):
//
//       chunk data adpcm 440 22000 1400 12000 loop
//
// Data items alone, without a chunk, describe raw bytes (ParseData), e.g.
// the sample data a level uploads beside its bank.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace mkbank {

using Bytes = std::vector<uint8_t>;

struct Element {
    std::string id;    // four characters
    std::string type;  // forms only
    Bytes data;        // chunks only
    std::vector<Element> children;
    bool IsForm() const { return id == "RIFF" || id == "LIST"; }
};

Element Chunk(const std::string& id, Bytes data);
Element Form(const std::string& type, std::vector<Element> children, const std::string& id = "LIST");
// A sound bank: "RIFF" of type "sbnk" with its 24-byte "XWDH" header first.
Element Bank(std::vector<Element> children, const Bytes& header = Bytes(24, 0));

// The element as the file holds it: header, data, pad byte.
Bytes Write(const Element& e);

// 16-bit PCM samples of a sine.
Bytes Sine(double hz, double rate, uint32_t samples, double peak);
Bytes Text(const std::string& s);  // with its terminating zero

// Reads a text description (one top element); false with a reason on error.
bool Parse(const std::string& text, Element* out, std::string* error);
// Reads data items alone into their bytes; false with a reason on error.
bool ParseData(const std::string& text, Bytes* out, std::string* error);

}  // namespace mkbank
