// mklevel: writes ironvale's level stream files. A level stream is a run of
// engine chunks {type, length, library stamp} whose data are attribute
// packets, asset records, mode and system commands. The writer is also a
// library: tests and fuzz seeds build streams, good and bad, with it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mklevel {

using Bytes = std::vector<uint8_t>;

// Library 0x35000, build 0xFFFF, as the engine stamps its chunks.
constexpr uint32_t kLibraryStamp = 0x1400FFFF;

enum Chunk : uint32_t {
    kCreateEntity = 0x704,
    kFrozenMode = 0x706,
    kRunningMode = 0x707,
    kStartSystem = 0x70B,
    kStopSystem = 0x70C,
    kDeleteEntity = 0x70D,
    kPurge = 0x70E,
    kUnloadAsset = 0x70F,
    kAssetFromFile = 0x715,
    kEmbeddedAsset = 0x716,
    kCustomData = 0x719,
};

// Attribute packet: commands {size, id, data} padded to 4 bytes, ended by a
// 0 word.
class Packet {
public:
    Packet& Create(const std::string& className);
    Packet& Id(uint32_t instanceId);
    Packet& Scope(const std::string& className);
    // A command of the current scope; `size` overrides the size word.
    Packet& Command(uint32_t id, const Bytes& data, std::optional<uint32_t> size = {});
    Packet& Word(uint32_t id, uint32_t value) { return Command(id, Le32(value)); }
    Packet& String(uint32_t id, const std::string& s) { return Command(id, Z(s)); }
    // Without the end word when `end` is false.
    Bytes Build(bool end = true) const;

    static Bytes Le32(uint32_t v);
    static Bytes Z(const std::string& s);  // with its terminator

private:
    Bytes bytes_;
};

// One key of a particle effect's key block; the values given are the ones
// the key defines.
struct MutationKeySpec {
    float time = 0;  // seconds
    std::optional<float> size;
    std::optional<std::array<uint8_t, 3>> rgb;
    std::optional<uint8_t> alpha;
    std::optional<float> gravity;
    std::optional<float> damping;
};
// The 220-byte key block of 1 to 6 keys (all six records written, unused
// ones zero; the count at byte 216).
Bytes KeyBlock(const std::vector<MutationKeySpec>& keys);
// The keys of a "keys" line from word `from` on: "key T" starts a key,
// followed by any of "size S", "rgb R G B", "alpha A", "gravity G",
// "damping D". False with `why` set on a fault (no key, more than six,
// times not rising from 0 up, a colour byte above 255, a bad number).
bool ParseKeys(const std::vector<std::string>& w, size_t from, std::vector<MutationKeySpec>& keys,
               std::string& why);

struct Stream {
    // A chunk; `length` overrides the length word (data is written as given).
    Stream& Add(uint32_t type, const Bytes& data = {}, std::optional<uint32_t> length = {});
    Stream& Entity(const Packet& p) { return Add(kCreateEntity, p.Build()); }
    // 0x715: name, id, type, file name, search path.
    Stream& AssetFile(const std::string& name, const std::string& id, const std::string& type,
                      const std::string& file, const std::string& searchPath);
    // 0x716: strings, the resource's bytes, `rest` bytes after them.
    Stream& Embedded(const std::string& name, const std::string& id, const std::string& type,
                     const Bytes& data, uint32_t rest = 0);
    Stream& Custom(const std::string& text) { return Add(kCustomData, Packet::Z(text)); }
    Bytes bytes;
};

// Chunk types of a level resource ("OBREX_LEVEL") that the writer makes:
// an engine world chunk, and the same world kept as the collision world.
constexpr uint32_t kEngineWorld = 11;
constexpr uint32_t kCollisionWorld = 0x4D470003;

// An engine chunk with another type word.
Bytes Retyped(const Bytes& chunk, uint32_t type);

// Compiles a level description into its files (name -> bytes). File
// names in "embed" lines are read relative to `baseDir`; "engine" lines take
// their bytes from `engine` (kind -> bytes). False with a message naming the
// line on a fault.
bool Compile(const std::string& text, const std::string& baseDir, std::map<std::string, Bytes>& files,
             std::string& error, const std::map<std::string, Bytes>& engine = {});

// The words of a description line, up to a "#"; "quoted text" is one word
// without its quotes.
std::vector<std::string> SplitWords(const std::string& line);

// The engine resource kinds that the description's "engine" lines name.
std::vector<std::string> EngineKinds(const std::string& text);

}  // namespace mklevel
