// The level stream writer and the description compiler.
//
// Description, one statement a line ('#' starts a comment):
//   file NAME                     a new output file
//   like NAME                     first in a file: its statements are those
//                                 of the earlier file NAME, each entity
//                                 that follows taking the place of NAME's
//                                 entity of the same id
//   entity ... end                an entity (0x704) from packet lines:
//     class NAME | id N | scope NAME
//     cmd ID item...              items: u32 N... | real F... | str "TEXT"
//     weapon ID KIND item...      the "weapons" command that sets KIND (a
//                                 kind name of weapons/weaponblocks.h) of
//                                 weapon ID
//     keys ID key T VALUE... ...  a particle effect's key block (1 to 6
//                                 keys), each "key T" (seconds) followed by
//                                 the values it defines: size S, rgb R G B,
//                                 alpha A, gravity G, damping D
//   delete ID                     0x70D with that instance id
//   asset NAME ID TYPE FILE PATH  0x715 (use "" for an empty string)
//   embed NAME ID TYPE HOSTFILE   0x716 with the host file's bytes
//   text NAME ID "TEXT"           0x716 of type vxID_TEXTFILE
//   engine NAME ID TYPE KIND      0x716 with an engine resource of that kind
//   level NAME ID PART...         0x716 of type OBREX_LEVEL: the engine
//                                 resources of the parts one after another,
//                                 a part "KIND" as written, "collision:KIND"
//                                 a world kept as the collision world
//   running | frozen | start | stop | purge
//   unload ID                     0x70F
//   custom TEXT                   0x719
//   world NAME ... end            described engine resources (collworld.h),
//   clump NAME ... end            and navigation graphs (navgraph.h),
//   astar NAME WORLD CELL ... end passed over here
#include "mklevel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "part/mutationkeys.h"
#include "weapons/weaponblocks.h"

namespace mklevel {

Bytes Packet::Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes Packet::Z(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

Packet& Packet::Command(uint32_t id, const Bytes& data, std::optional<uint32_t> size) {
    Bytes padded = data;
    while (padded.size() % 4) padded.push_back(0);
    const Bytes s = Le32(size.value_or(uint32_t(8 + padded.size()))), i = Le32(id);
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    bytes_.insert(bytes_.end(), i.begin(), i.end());
    bytes_.insert(bytes_.end(), padded.begin(), padded.end());
    return *this;
}

Packet& Packet::Create(const std::string& className) { return Command(0x20000000, Z(className)); }
Packet& Packet::Id(uint32_t instanceId) { return Command(0x40000000, Le32(instanceId)); }
Packet& Packet::Scope(const std::string& className) { return Command(0x80000000, Z(className)); }

Bytes Packet::Build(bool end) const {
    Bytes b = bytes_;
    if (end) b.insert(b.end(), 4, 0);
    return b;
}

Stream& Stream::Add(uint32_t type, const Bytes& data, std::optional<uint32_t> length) {
    for (uint32_t w : {type, length.value_or(uint32_t(data.size())), kLibraryStamp}) {
        const Bytes b = Packet::Le32(w);
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
}

Stream& Stream::AssetFile(const std::string& name, const std::string& id, const std::string& type,
                          const std::string& file, const std::string& searchPath) {
    Bytes d;
    for (const std::string* s : {&name, &id, &type, &file, &searchPath}) {
        const Bytes z = Packet::Z(*s);
        d.insert(d.end(), z.begin(), z.end());
    }
    while (d.size() % 4) d.push_back(0);
    return Add(kAssetFromFile, d);
}

Stream& Stream::Embedded(const std::string& name, const std::string& id, const std::string& type,
                         const Bytes& data, uint32_t rest) {
    Bytes strings;
    for (const std::string& s : {name, id, type, std::string(), std::string()}) {
        const Bytes z = Packet::Z(s);
        strings.insert(strings.end(), z.begin(), z.end());
    }
    Bytes d = Packet::Le32(uint32_t(strings.size()));
    d.insert(d.end(), strings.begin(), strings.end());
    const Bytes n = Packet::Le32(uint32_t(data.size()));
    d.insert(d.end(), n.begin(), n.end());
    d.insert(d.end(), data.begin(), data.end());
    d.insert(d.end(), rest, 0);
    return Add(kEmbeddedAsset, d);
}

// ---------------------------------------------------------------- the description

std::vector<std::string> SplitWords(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == '#') break;
        if (std::isspace(static_cast<unsigned char>(line[i]))) {
            ++i;
        } else if (line[i] == '"') {
            const size_t end = line.find('"', i + 1);
            words.push_back(line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1));
            i = end == std::string::npos ? line.size() : end + 1;
        } else {
            size_t end = i;
            while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
            words.push_back(line.substr(i, end - i));
            i = end;
        }
    }
    return words;
}

namespace {

bool Number(const std::string& w, uint32_t& out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(w.c_str(), &end, 0);
    if (w.empty() || *end) return false;
    out = uint32_t(v);
    return true;
}

// The data items of a command: u32 N..., real F..., str TEXT.
bool Items(const std::vector<std::string>& w, size_t from, Bytes& out) {
    std::string kind;
    for (size_t i = from; i < w.size(); ++i) {
        if (w[i] == "u32" || w[i] == "real" || w[i] == "str") {
            kind = w[i];
            continue;
        }
        Bytes b;
        if (kind == "u32") {
            uint32_t v;
            if (!Number(w[i], v)) return false;
            b = Packet::Le32(v);
        } else if (kind == "real") {
            char* end = nullptr;
            const float f = std::strtof(w[i].c_str(), &end);
            if (*end) return false;
            uint32_t v;
            std::memcpy(&v, &f, 4);
            b = Packet::Le32(v);
        } else if (kind == "str") {
            b = Packet::Z(w[i]);
        } else {
            return false;
        }
        out.insert(out.end(), b.begin(), b.end());
    }
    return true;
}

}  // namespace

Bytes KeyBlock(const std::vector<MutationKeySpec>& keys) {
    namespace P = VXS::MG::Part;
    P::MutationKeyBlock block{};
    const size_t n = std::min(keys.size(), size_t(P::kMutationKeyCount));
    for (size_t i = 0; i < n; ++i) {
        const MutationKeySpec& k = keys[i];
        P::MutationKeyRecord& r = block.keys[i];
        r.time = k.time;
        if (k.rgb) r.flags |= P::kKeyColour, r.r = (*k.rgb)[0], r.g = (*k.rgb)[1], r.b = (*k.rgb)[2];
        if (k.alpha) r.flags |= P::kKeyOpacity, r.a = *k.alpha;
        if (k.size) r.flags |= P::kKeySize, r.size = *k.size;
        if (k.gravity) r.flags |= P::kKeyGravity, r.gravity = *k.gravity;
        if (k.damping) r.flags |= P::kKeyDamping, r.damping = *k.damping;
    }
    block.count = uint32_t(n);
    Bytes out(sizeof block);
    std::memcpy(out.data(), &block, sizeof block);
    return out;
}

bool ParseKeys(const std::vector<std::string>& w, size_t from, std::vector<MutationKeySpec>& keys,
               std::string& why) {
    keys.clear();
    const auto real = [&](size_t i, float& out) {
        char* end = nullptr;
        if (i >= w.size()) return false;
        out = std::strtof(w[i].c_str(), &end);
        return !w[i].empty() && *end == 0 && std::isfinite(out);
    };
    const auto byte = [&](size_t i, uint8_t& out) {
        uint32_t v;
        if (i >= w.size() || !Number(w[i], v) || v > 255) return false;
        out = uint8_t(v);
        return true;
    };
    for (size_t i = from; i < w.size();) {
        const std::string& name = w[i];
        float f = 0;
        if (name == "key") {
            if (!real(i + 1, f) || f < 0) return why = "bad key time", false;
            if (!keys.empty() && f < keys.back().time) return why = "key times must rise", false;
            keys.emplace_back().time = f;
            i += 2;
            continue;
        }
        if (keys.empty()) return why = "a value before the first key", false;
        MutationKeySpec& k = keys.back();
        if (name == "rgb") {
            std::array<uint8_t, 3> c{};
            for (size_t j = 0; j < 3; ++j)
                if (!byte(i + 1 + j, c[j])) return why = "bad colour", false;
            k.rgb = c;
            i += 4;
            continue;
        }
        if (name == "alpha") {
            uint8_t a;
            if (!byte(i + 1, a)) return why = "bad alpha", false;
            k.alpha = a;
            i += 2;
            continue;
        }
        if (!real(i + 1, f)) return why = "bad value of " + name, false;
        if (name == "size")
            k.size = f;
        else if (name == "gravity")
            k.gravity = f;
        else if (name == "damping")
            k.damping = f;
        else
            return why = "no such key value: " + name, false;
        i += 2;
    }
    if (keys.empty()) return why = "no keys", false;
    if (keys.size() > size_t(VXS::MG::Part::kMutationKeyCount)) return why = "more than six keys", false;
    if (keys.front().time != 0) return why = "the first key is not at time 0", false;
    return true;
}

namespace {

constexpr const char* kCollisionPart = "collision:";

// The engine resource kind a level part names.
std::string PartKind(const std::string& part) {
    const std::string prefix = kCollisionPart;
    return part.compare(0, prefix.size(), prefix) == 0 ? part.substr(prefix.size()) : part;
}

}  // namespace

Bytes Retyped(const Bytes& chunk, uint32_t type) {
    Bytes out = chunk;
    if (out.size() < 4) return out;
    const Bytes t = Packet::Le32(type);
    std::copy(t.begin(), t.end(), out.begin());
    return out;
}

std::vector<std::string> EngineKinds(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> kinds;
    const auto add = [&kinds](const std::string& kind) {
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
    };
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> w = SplitWords(line);
        if (w.size() == 5 && w[0] == "engine") add(w[4]);
        if (w.size() >= 4 && w[0] == "level")
            for (size_t i = 3; i < w.size(); ++i) add(PartKind(w[i]));
    }
    return kinds;
}

namespace {

// A description line with its number in the text as written.
struct SourceLine {
    std::string text;
    int number;
};

// The entity blocks ("entity" ... "end") of some lines, by the id each
// names; false when one names none.
bool EntityBlocks(const std::vector<SourceLine>& lines, std::map<uint32_t, std::vector<SourceLine>>& blocks,
                  std::string& error) {
    std::vector<SourceLine> block;
    int64_t id = -1;
    for (const SourceLine& l : lines) {
        const std::vector<std::string> w = SplitWords(l.text);
        if (w.empty()) continue;
        if (block.empty() && !(w[0] == "entity" && w.size() == 1)) {
            error = "line " + std::to_string(l.number) + ": only entities follow \"like\"";
            return false;
        }
        block.push_back(l);
        uint32_t n = 0;
        if (w[0] == "id" && w.size() == 2 && Number(w[1], n)) id = n;
        if (w[0] != "end" || w.size() != 1) continue;
        if (id < 0) {
            error = "line " + std::to_string(l.number) + ": an entity without an id after \"like\"";
            return false;
        }
        if (!blocks.emplace(uint32_t(id), block).second) {
            error = "line " + std::to_string(l.number) + ": a second entity with id " + std::to_string(id);
            return false;
        }
        block.clear();
        id = -1;
    }
    if (!block.empty()) {
        error = "line " + std::to_string(block.front().number) + ": entity without end";
        return false;
    }
    return true;
}

// The description with each "like" file written out: the earlier file's
// lines, its entities of the ids this file gives replaced by this file's.
bool ExpandLikeFiles(const std::string& text, std::vector<SourceLine>& out, std::string& error) {
    std::map<std::string, std::vector<SourceLine>> bodies;
    std::string current, like;
    std::vector<SourceLine> own;  // the lines after "like"
    const auto finish = [&]() {
        if (like.empty()) return true;
        std::map<uint32_t, std::vector<SourceLine>> blocks;
        if (!EntityBlocks(own, blocks, error)) return false;
        std::vector<SourceLine>& body = bodies[current];
        const std::vector<SourceLine> earlier = bodies[like];
        // The earlier file's lines pass as they are, but for each of its
        // entity blocks whose id this file gives, which is replaced whole.
        std::vector<SourceLine> block;
        int64_t id = -1;
        for (const SourceLine& l : earlier) {
            const std::vector<std::string> w = SplitWords(l.text);
            if (block.empty() && !(w.size() == 1 && w[0] == "entity")) {
                body.push_back(l);
                continue;
            }
            block.push_back(l);
            uint32_t n = 0;
            if (id < 0 && w.size() == 2 && w[0] == "id" && Number(w[1], n)) id = n;
            if (!(w.size() == 1 && w[0] == "end")) continue;
            const auto found = id < 0 ? blocks.end() : blocks.find(uint32_t(id));
            const std::vector<SourceLine>& use = found != blocks.end() ? found->second : block;
            body.insert(body.end(), use.begin(), use.end());
            if (found != blocks.end()) blocks.erase(found);
            block.clear();
            id = -1;
        }
        body.insert(body.end(), block.begin(), block.end());  // an entity left open stays for the compiler
        if (!blocks.empty()) {
            error = "line " + std::to_string(blocks.begin()->second.front().number) + ": " + like +
                    " has no entity with id " + std::to_string(blocks.begin()->first);
            return false;
        }
        out.insert(out.end(), body.begin(), body.end());
        like.clear();
        own.clear();
        return true;
    };
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const std::vector<std::string> w = SplitWords(line);
        if (!w.empty() && w[0] == "file" && w.size() == 2) {
            if (!finish()) return false;
            current = w[1];
            bodies[current].clear();
            out.push_back({line, number});
            continue;
        }
        if (!w.empty() && w[0] == "like" && w.size() == 2) {
            const auto earlier = bodies.find(w[1]);
            if (current.empty() || !like.empty() || !bodies[current].empty() || earlier == bodies.end() ||
                w[1] == current) {
                error = "line " + std::to_string(number) + ": \"like " + w[1] +
                        "\" is not the first statement of a file after " + w[1];
                return false;
            }
            like = w[1];
            continue;
        }
        if (!like.empty()) {
            own.push_back({line, number});
            continue;
        }
        out.push_back({line, number});
        if (!current.empty() && !w.empty()) bodies[current].push_back({line, number});
    }
    return finish();
}

}  // namespace

bool Compile(const std::string& text, const std::string& baseDir, std::map<std::string, Bytes>& files,
             std::string& error, const std::map<std::string, Bytes>& engine) {
    std::vector<SourceLine> lines;
    if (!ExpandLikeFiles(text, lines, error)) return false;
    std::string current;
    Stream stream;
    std::optional<Packet> packet;
    bool described = false;
    int number = 0;
    // The ids of the entities this file makes, and the entity being read.
    std::set<uint32_t> createdIds;
    bool entityCreated = false;
    int64_t entityId = -1;  // none yet
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    auto flush = [&] {
        if (!current.empty()) files[current] = stream.bytes;
        stream = Stream{};
    };
    for (const SourceLine& source : lines) {
        number = source.number;
        const std::vector<std::string> w = SplitWords(source.text);
        if (w.empty()) continue;
        const std::string& op = w[0];
        uint32_t n = 0;
        // Described worlds and clumps are engine resources, written apart.
        if (described) {
            described = !(op == "end" && w.size() == 1);
            continue;
        }
        if (!packet &&
            (((op == "world" || op == "clump") && w.size() == 2) || (op == "astar" && w.size() == 4))) {
            described = true;
            continue;
        }
        if (packet) {
            if (op == "end") {
                // Two entities made under one id in one file: the second
                // would take the first's place in the game's look-ups.
                if (entityCreated && entityId >= 0 && !createdIds.insert(uint32_t(entityId)).second)
                    return fail("a second entity with id " + std::to_string(entityId));
                stream.Entity(*packet);
                packet.reset();
            } else if (op == "class" && w.size() == 2) {
                packet->Create(w[1]);
                entityCreated = true;
            } else if (op == "id" && w.size() == 2 && Number(w[1], n)) {
                packet->Id(n);
                entityId = n;
            } else if (op == "scope" && w.size() == 2) {
                packet->Scope(w[1]);
            } else if (op == "weapon" && w.size() >= 3 && Number(w[1], n)) {
                namespace W = VXS::MG::Weapons;
                const int32_t id = W::WeaponAttributeId(int32_t(n), W::WeaponAttrByName(w[2]));
                Bytes data;
                if (id < 0) return fail("no such weapon value: " + w[1] + " " + w[2]);
                if (!Items(w, 3, data)) return fail("bad command data");
                packet->Command(uint32_t(id), data);
            } else if (op == "keys" && w.size() >= 2 && Number(w[1], n)) {
                std::vector<MutationKeySpec> keys;
                std::string why;
                if (!ParseKeys(w, 2, keys, why)) return fail("bad keys: " + why);
                packet->Command(n, KeyBlock(keys));
            } else if (op == "cmd" && w.size() >= 2 && Number(w[1], n)) {
                Bytes data;
                if (!Items(w, 2, data)) return fail("bad command data");
                packet->Command(n, data);
            } else {
                return fail("not a packet line: " + op);
            }
            continue;
        }
        if (op == "file" && w.size() == 2) {
            flush();
            current = w[1];
            createdIds.clear();
        } else if (current.empty()) {
            return fail("no file named yet");
        } else if (op == "entity" && w.size() == 1) {
            packet.emplace();
            entityCreated = false;
            entityId = -1;
        } else if (op == "delete" && w.size() == 2 && Number(w[1], n)) {
            stream.Add(kDeleteEntity, Packet().Id(n).Build());
            createdIds.erase(n);
        } else if (op == "asset" && w.size() == 6) {
            stream.AssetFile(w[1], w[2], w[3], w[4], w[5]);
        } else if (op == "embed" && w.size() == 5) {
            std::ifstream f(baseDir + "/" + w[4], std::ios::binary);
            if (!f) return fail("cannot read " + w[4]);
            const Bytes data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            stream.Embedded(w[1], w[2], w[3], data);
        } else if (op == "text" && w.size() == 4) {
            stream.Embedded(w[1], w[2], "vxID_TEXTFILE", Bytes(w[3].begin(), w[3].end()));
        } else if (op == "engine" && w.size() == 5) {
            const auto found = engine.find(w[4]);
            if (found == engine.end()) return fail("no engine resource " + w[4]);
            stream.Embedded(w[1], w[2], w[3], found->second);
        } else if (op == "level" && w.size() >= 4) {
            Bytes level;
            for (size_t i = 3; i < w.size(); ++i) {
                const auto found = engine.find(PartKind(w[i]));
                if (found == engine.end()) return fail("no engine resource " + PartKind(w[i]));
                const bool collision = PartKind(w[i]) != w[i];
                if (collision && (found->second.size() < 4 || found->second[0] != kEngineWorld))
                    return fail("not a world: " + w[i]);
                const Bytes part = collision ? Retyped(found->second, kCollisionWorld) : found->second;
                level.insert(level.end(), part.begin(), part.end());
            }
            stream.Embedded(w[1], w[2], "OBREX_LEVEL", level);
        } else if (op == "running" && w.size() == 1) {
            stream.Add(kRunningMode);
        } else if (op == "frozen" && w.size() == 1) {
            stream.Add(kFrozenMode);
        } else if (op == "start" && w.size() == 1) {
            stream.Add(kStartSystem);
        } else if (op == "stop" && w.size() == 1) {
            stream.Add(kStopSystem);
        } else if (op == "purge" && w.size() == 1) {
            stream.Add(kPurge);
        } else if (op == "unload" && w.size() == 2) {
            Bytes id = Packet::Z(w[1]);
            while (id.size() % 4) id.push_back(0);
            stream.Add(kUnloadAsset, id);
        } else if (op == "custom" && w.size() == 2) {
            stream.Custom(w[1]);
        } else {
            return fail("unknown statement: " + op);
        }
    }
    if (packet) return fail("entity without end");
    if (described) return fail("world or clump without end");
    flush();
    return true;
}

}  // namespace mklevel
