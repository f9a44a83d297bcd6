// mkpss: movies for the console's movie players. Pictures (RGB) and PCM
// (16-bit stereo at 48 kHz) in; a program stream out: MPEG-2 video at 25
// pictures a second, and the PCM behind its 40-byte header in private
// stream 1, in blocks of 512 bytes of the left channel then 512 of the right.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ps2/gs.h"

namespace mkpss {

// All pictures of one size, even in both directions; throws on a bad input.
std::vector<uint8_t> MakePss(const std::vector<ps2::gs::Picture>& pictures,
                             const std::vector<int16_t>& stereo);

// The PCM bytes as they go into the stream: 256 left samples, 256 right,
// and so on, the last pair of blocks padded with silence.
std::vector<uint8_t> InterleavePcm(const std::vector<int16_t>& stereo);

// A movie described in text, one directive a line ('#' starts a comment):
//   size W H                          picture size (even, at most 1024)
//   pictures N                        how many (25 a second, at most 1500)
//   background R G B
//   square SIDE R G B X0 Y0 X1 Y1     a square whose top left corner moves
//                                     evenly from (X0, Y0) to (X1, Y1)
//   tone HZ AMPLITUDE                 a sine on both channels throughout
struct Scene {
    int width = 0, height = 0, pictures = 0;
    uint8_t background[3] = {};
    bool square = false;
    int side = 0;
    uint8_t colour[3] = {};
    int from[2] = {}, to[2] = {};
    int toneHz = 0, amplitude = 0;
};
// Throws, naming the line, on a line it does not know or a value out of range.
Scene ParseScene(const std::string& text);
// Where the square's top left corner is in picture i.
void SquareAt(const Scene& scene, int i, int& x, int& y);
std::vector<ps2::gs::Picture> ScenePictures(const Scene& scene);
// The scene's length of sound, 48000 stereo frames a second.
std::vector<int16_t> SceneSound(const Scene& scene);

}  // namespace mkpss
