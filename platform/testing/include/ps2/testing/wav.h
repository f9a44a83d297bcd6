// ReadWav: a sound file as the session writes it (OUT/sound.wav, or any
// file given to ps2::spu2::SetWavOutput): RIFF "WAVE" with a "fmt " chunk of
// 16-bit PCM and a "data" chunk, for end-to-end checks.
//
//   ps2::testing::Wav w;
//   ASSERT_TRUE(ps2::testing::ReadWav(out / "sound.wav", &w));
//   EXPECT_EQ(w.Frames(), 48000u);   // one second of virtual time
//
// A file that is not such a WAV, or whose chunks run past its end (a header
// never completed), is refused: false, with the reason in *why when given.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/media.h"

namespace ps2::testing {

// The tools' reader (tools/media.h): rate, channels and interleaved samples.
using Wav = tools::Wav;
using tools::ReadWav;

// The sound from `from` to `to` seconds, its channels mixed: the RMS level
// and the share (0 to 1) of its energy at `hz`, by one Goertzel filter.
// False when the window holds no frame.
struct ToneMeasure {
    double rms = 0;
    double share = 0;
};
bool MeasureTone(const Wav& wav, double from, double to, double hz, ToneMeasure* out);

// The amplitude (in sample units) of the tone at `hz` in one channel (0 the
// left, 1 the right) from `from` to `to` seconds, by one Goertzel filter:
// which side a panned sound is louder on. False when the window holds no
// frame or the file has no such channel.
bool ChannelToneAmplitude(const Wav& wav, double from, double to, double hz, uint16_t channel, double* out);

// Loudness of the sound from `from` to `to` seconds over every sample of every
// channel (not mixed): the largest magnitude, the RMS level, both also in dB
// below full scale (32768; -inf dB for silence), and how many samples sit at
// full scale (-32768 or 32767: clipped). False when the window holds no frame.
struct LevelMeasure {
    int peak = 0;
    double rms = 0;
    double peak_db = 0, rms_db = 0;
    size_t clipped = 0;
};
bool MeasureLevel(const Wav& wav, double from, double to, LevelMeasure* out);

// The strongest frequency of the sound from `from` to `to` seconds, its
// channels mixed: the peak of the spectrum of the window's first 2^k frames
// (the most that fit, at most 65536; Hann-windowed), placed between bins.
// 0 when the window holds fewer than 64 frames or only silence.
double PeakFrequency(const Wav& wav, double from, double to);

// The first and the last time (in seconds) from `from` to `to` at which the
// sound, its channels mixed, is louder than `rms` over 10 ms: where a tone
// begins and ends. False when it never is.
bool LoudSpan(const Wav& wav, double from, double to, double rms, double* first, double* last);

// The shortest lag, in frames, at which the sound from `from` to `to` seconds
// repeats itself (the mixed samples and those `lag` frames on differ by less
// than a millionth of the window's energy), up to `max_lag`; 0 when it
// never does. A short sound looped gives its length; a sine of whole
// samples repeats once a whole number of its cycles is a whole number of
// frames (440 Hz at 48 kHz: 11 cycles, 1200 frames).
size_t RepeatPeriod(const Wav& wav, double from, double to, size_t max_lag);

}  // namespace ps2::testing
