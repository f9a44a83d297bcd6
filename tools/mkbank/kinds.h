// mkbank's sound-bank kinds: waves (ADPCM from the mssnd encoder), wave
// streams, sound definitions with their tables, tracks and variation lists,
// and the effect, reverb and message forms.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mkbank.h"

namespace mkbank {

// The "fmt " chunk of a WAVE format (18 bytes).
Bytes WaveFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits);

struct WaveSpec {
    std::string name;   // "name" chunk when not empty
    Bytes guid;         // "guid" chunk when not empty
    Bytes format;       // "fmt " chunk when not empty
    Bytes data;         // "data" chunk (always written)
    bool strm = false;  // "strm" chunk with the two words below
    uint32_t playStart = 0, playLength = 0;
    std::vector<std::pair<uint32_t, uint32_t>> loops;  // "wsmp" {start, length} when not empty
};
// A "WAVE" form (or `type`, e.g. "WAVS", with the same chunks).
Element Wave(const WaveSpec& recipe, const std::string& type = "WAVE");
// 16-bit PCM encoded as ADPCM; with `loop` the first block starts the loop
// and the last jumps back to it, otherwise the last block ends the sample.
Bytes AdpcmData(const std::vector<int16_t>& pcm, bool loop);
// 16-bit PCM encoded as ADPCM blocks without flags: a piece of a disc
// stream, whose loop and end flags the driver sets as it plays.
Bytes AdpcmStreamData(const std::vector<int16_t>& pcm);
// A wave of 16-bit PCM encoded as ADPCM; `loop` makes the sampler loop the whole sample.
Element AdpcmWave(const std::string& name, const std::vector<int16_t>& pcm, uint32_t rate, bool loop);
// The "wsmp" chunk: a 20-byte header and one 16-byte record per loop.
Bytes Sampler(const std::vector<std::pair<uint32_t, uint32_t>>& loops);

struct EventSpec {
    uint32_t time = 0;
    uint8_t type = 0;
    uint16_t flags = 0;
    uint16_t loop = 0;
    Bytes data;  // after the 12-byte header
};
// Events of the kinds a track carries.
EventSpec PlayEvent(uint32_t time, uint16_t dependency, uint16_t loop = 0);
EventSpec MarkerEvent(uint32_t time, uint32_t kind);                // 1 loop start, 2 loop end, 3 end
EventSpec TempoEvent(uint32_t time, uint32_t position, float bpm);  // position in ticks
EventSpec SignatureEvent(uint32_t time, uint32_t position, uint8_t beats, uint8_t unit);
struct TrackSpec {
    uint16_t flags = 0;  // bit 0 music track
    std::vector<EventSpec> events;
};
struct SoundSpec {
    uint16_t attenuation = 0;
    uint8_t priority = 0;
    int16_t pitch = 0;
    uint16_t layer = 0xFFFF;
    std::string player;  // empty: "Default"
    std::string group;   // empty: none
    uint16_t flags = 0;
    uint16_t parameters3D = 0xFFFF;
    uint32_t filter = 0;
    std::vector<TrackSpec> tracks;
};
struct ControlSpec {
    std::string name;
    uint16_t sound = 0xFFFF;
    uint16_t flags = 0;
    uint32_t variation = 0xFFFFFFFF;
    int32_t bucket = -1;  // -1: the bucket the name hashes to
};
struct VariationSpec {
    uint16_t choice = 0, low = 0, high = 0;
};
// A run-time parameter: per curve, the track (its position in the sound),
// the target (0 volume, 1 pitch) and the points {x of 65535, y}.
struct CurveSpec {
    uint16_t track = 0, target = 0;
    std::vector<std::pair<uint16_t, int16_t>> points;
};
struct ParameterSpec {
    uint16_t sound = 0;
    std::string name;
    std::vector<CurveSpec> curves;
};
struct DefinitionSpec {
    uint32_t buckets = 1;
    std::string dataBank0, dataBank1;
    std::vector<ControlSpec> controls;
    std::vector<SoundSpec> sounds;
    std::vector<std::pair<float, float>> distances;  // "amp3": {minimum, maximum}
    std::vector<std::vector<VariationSpec>> variations;
    std::vector<Element> embedded;          // "WAVE" and "WAVS" forms
    std::vector<ParameterSpec> parameters;  // "ampp", "ampm", "ampq"
    std::vector<Bytes> references;          // "amrf": identifiers of resources held elsewhere
    Bytes guid;
};
// The bucket a control name falls in.
uint32_t ControlBucket(const std::string& name, uint32_t buckets);
// An "AMPC" form; tracks are "DMTK" sub-chunks of "trkl".
Element Definition(const DefinitionSpec& recipe);

// Forms the library reads little of.
Element Message(const std::string& text);                           // "DMSG"
Element Reverb(const Bytes& parameters, const Bytes& information);  // "XSSR"
Element Effect(const std::string& name, const Bytes& index, const Bytes& in, const Bytes& out,
               const Bytes& params);
Element EffectImage(const Bytes& table, const Bytes& image, std::vector<Element> effects);  // "XFXI"

}  // namespace mkbank
