/*
 * Lays out the binary payloads of sound-bank elements and wraps them in chunks and forms, which
 * Write later turns into bytes. A wave passes from samples through the ADPCM encoder into a
 * WaveSpec, and Wave picks the chunks to emit. Definition flattens nested sounds, tracks, events
 * and curves into separate tables that refer to each other by offset or index. Those references
 * are running sizes and counts, so the order in which the tables are filled matters. Integers go
 * out low byte first.
 */
#include "kinds.h"

#include <cstring>
#include <map>

#include "mssnd.h"

namespace mkbank {

namespace {

// Keeps the low 16 bits and drops the rest: 0x12345 is written as 45 23.
void Put16(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void KindPut32(Bytes& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
// Copies the float's bit pattern rather than converting its value, so 1.0 becomes 00 00 80 3F.
void PutFloat(Bytes& out, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    KindPut32(out, v);
}
void Append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

// The string pool of a definition: each text once.
struct Strings {
    Bytes pool;
    std::map<std::string, uint32_t> at;
    // Returns the byte offset of the text in the pool, appending it with its terminating zero when
    // it is new. Adding "Boom", "Hit" and "Boom" gives 0, 5 and 0.
    uint32_t Add(const std::string& s) {
        auto it = at.find(s);
        if (it != at.end()) return it->second;
        const uint32_t offset = uint32_t(pool.size());
        Append(pool, Text(s));
        at[s] = offset;
        return offset;
    }
};

// The count is passed in because it can't be told from the bytes: record sizes differ from table
// to table.
Bytes Table(uint32_t count, const Bytes& records) {
    Bytes out;
    KindPut32(out, count);
    Append(out, records);
    return out;
}

}  // namespace

Bytes WaveFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits) {
    Bytes out;
    Put16(out, tag);
    Put16(out, channels);
    KindPut32(out, rate);
    // Bytes per second: 24000 frames of 2 bytes give 48000.
    KindPut32(out, rate * blockAlign);
    Put16(out, blockAlign);
    Put16(out, bits);
    // The closing zero word says that no extra format bytes follow, and brings the chunk to 18
    // bytes.
    Put16(out, 0);
    return out;
}

Bytes Sampler(const std::vector<std::pair<uint32_t, uint32_t>>& loops) {
    Bytes out;
    // The header gives its own size, 4+2+2+4+4+4 = 20, and each loop record below starts with its
    // size of 16. One loop therefore makes 36 bytes.
    KindPut32(out, 20);
    Put16(out, 60);
    Put16(out, 0);
    KindPut32(out, 0);
    KindPut32(out, 0);
    KindPut32(out, uint32_t(loops.size()));
    for (auto [start, length] : loops) {
        KindPut32(out, 16);
        KindPut32(out, 0);
        KindPut32(out, start);
        KindPut32(out, length);
    }
    return out;
}

// Chunks come out in a fixed order whatever the spec holds. "data" is written even when empty, and
// "strm" depends on its flag alone, so a start and length of zero can still be stored.
Element Wave(const WaveSpec& s, const std::string& type) {
    std::vector<Element> c;
    if (!s.format.empty()) c.push_back(Chunk("fmt ", s.format));
    c.push_back(Chunk("data", s.data));
    if (s.strm) {
        Bytes w;
        KindPut32(w, s.playStart);
        KindPut32(w, s.playLength);
        c.push_back(Chunk("strm", w));
    }
    if (!s.loops.empty()) c.push_back(Chunk("wsmp", Sampler(s.loops)));
    if (!s.name.empty()) c.push_back(Chunk("name", Text(s.name)));
    if (!s.guid.empty()) c.push_back(Chunk("guid", s.guid));
    return Form(type, std::move(c));
}

Bytes AdpcmData(const std::vector<int16_t>& pcm, bool loop) {
    Bytes data = mssnd::EncodeAdpcm(pcm, !loop);
    // The second byte of each 16-byte block holds its flags. If the encoder returns 800 bytes, the
    // marks go to data[1] and data[785]. Data shorter than one block is left untouched, since
    // these indexes would fall outside it.
    if (loop && data.size() >= 16) {
        // The voice repeats only what its blocks mark: the first starts the
        // loop, the last jumps back to it.
        data[1] = 6;
        data[data.size() - 16 + 1] = 3;
    }
    return data;
}

Bytes AdpcmStreamData(const std::vector<int16_t>& pcm) { return mssnd::EncodeAdpcm(pcm, false); }

Element AdpcmWave(const std::string& name, const std::vector<int16_t>& pcm, uint32_t rate, bool loop) {
    WaveSpec s;
    s.name = name;
    // ADPCM: 16-byte blocks of 28 samples.
    s.format = WaveFormat(0x0002, 1, rate, 16, 4);
    s.data = AdpcmData(pcm, loop);
    // Uses the same size test as AdpcmData, so the sampler has a loop only when the blocks were
    // marked for one. The loop length counts samples, not bytes.
    if (loop && s.data.size() >= 16) s.loops = {{0, uint32_t(pcm.size())}};
    return Wave(s);
}

// The helpers from here to SignatureEvent fill only the payload that follows the event header.
// Definition writes the header itself, so time, type, flags and loop stay as plain fields until
// then.
EventSpec PlayEvent(uint32_t time, uint16_t dependency, uint16_t loop) {
    EventSpec e{time, 2, 0, loop, {}};
    Put16(e.data, dependency);
    Put16(e.data, 0);
    return e;
}

EventSpec MarkerEvent(uint32_t time, uint32_t kind) {
    EventSpec e{time, 10, 0, 0, {}};
    KindPut32(e.data, 0);
    KindPut32(e.data, kind);
    return e;
}

EventSpec TempoEvent(uint32_t time, uint32_t position, float bpm) {
    EventSpec e{time, 11, 0, 0, {}};
    KindPut32(e.data, position);
    PutFloat(e.data, bpm);
    return e;
}

EventSpec SignatureEvent(uint32_t time, uint32_t position, uint8_t beats, uint8_t unit) {
    EventSpec e{time, 12, 0, 0, {}};
    KindPut32(e.data, position);
    e.data.push_back(beats);
    e.data.push_back(unit);
    return e;
}

// Hashes with 32-bit wraparound, then reduces to the bucket count. "A" (65) gives 65 * 65 = 4225,
// which is bucket 1 of 8. The unsigned char keeps bytes above 127 from turning negative and
// changing the hash. Zero buckets gives 0 instead of a division by zero.
uint32_t ControlBucket(const std::string& name, uint32_t buckets) {
    uint32_t h = 0;
    for (unsigned char c : name) h += (h << 1) ^ (h >> 1) ^ (uint32_t(c) * c);
    return buckets ? h % buckets : 0;
}

Element Definition(const DefinitionSpec& d) {
    // One pool serves every table, and offsets follow the order of first use: data banks,
    // controls, sounds, then parameters. Reordering these steps changes the offsets, and the pool
    // may be emitted only after the last Add.
    Strings strings;
    Bytes amph;
    KindPut32(amph, d.buckets);
    // 0xFFFF stands for "no text" here and in the sound records, because 0 is a valid offset: that
    // of the first text pooled.
    Put16(amph, d.dataBank0.empty() ? 0xFFFF : strings.Add(d.dataBank0));
    Put16(amph, d.dataBank1.empty() ? 0xFFFF : strings.Add(d.dataBank1));

    Bytes ampv;
    for (const ControlSpec& c : d.controls) {
        Put16(ampv, c.flags);
        Put16(ampv, c.sound);
        KindPut32(ampv, strings.Add(c.name));
        KindPut32(ampv, c.variation);
        Put16(ampv, 0);
        // Any negative bucket means that the name's hash decides.
        Put16(ampv, c.bucket >= 0 ? uint32_t(c.bucket) : ControlBucket(c.name, d.buckets));
    }

    // Tracks: one "DMTK" sub-chunk per track, its entry then its events;
    // offsets count from the first byte after the "trkl" header.
    Bytes trkl, amps;
    // The tracks are kept twice: `trackChunks` becomes the real form, while `trkl` is a serialised
    // copy that serves only to measure offsets.
    std::vector<Element> trackChunks;
    for (const SoundSpec& s : d.sounds) {
        // Taken before the sound's own tracks are added, so it points at its first "DMTK" header.
        // With no tracks, the offset is simply the current end and the track count is 0. Each
        // sound record is 28 bytes.
        KindPut32(amps, uint32_t(trkl.size()));
        Put16(amps, s.attenuation);
        amps.push_back(uint8_t(s.tracks.size()));
        amps.push_back(0);
        amps.push_back(s.priority);
        amps.push_back(0);
        Put16(amps, uint16_t(s.pitch));
        Put16(amps, 0);
        Put16(amps, s.layer);
        Put16(amps, s.player.empty() ? 0xFFFF : strings.Add(s.player));
        Put16(amps, s.group.empty() ? 0xFFFF : strings.Add(s.group));
        Put16(amps, s.flags);
        Put16(amps, s.parameters3D);
        KindPut32(amps, s.filter);
        for (const TrackSpec& t : s.tracks) {
            Bytes body;
            Put16(body, uint32_t(t.events.size()));
            // Skips the 8-byte chunk header and this 8-byte entry to reach the events. The first
            // track's events are at 16. If that track holds one play event, its chunk is 8+8+12+4
            // = 32 bytes, so the second track's events are at 32+16 = 48.
            Put16(body, uint32_t(trkl.size() + 8 + 8));
            Put16(body, t.flags);
            Put16(body, 0);
            for (const EventSpec& e : t.events) {
                Bytes data = e.data;
                // Pads the payload to an even size before the size byte is written, so that byte
                // counts the pad and a reader stepping by it lands on the next event.
                if (data.size() % 2) data.push_back(0);
                KindPut32(body, e.time);
                body.push_back(e.type);
                body.push_back(uint8_t(data.size()));
                Put16(body, e.flags);
                Put16(body, e.loop);
                Put16(body, 0);
                Append(body, data);
            }
            trackChunks.push_back(Chunk("DMTK", body));
            Append(trkl, Write(trackChunks.back()));
        }
    }

    Bytes amp3;
    for (auto [lo, hi] : d.distances) {
        // Each record is 40 bytes: 16 zeros, the two distances, then 16 zeros.
        amp3.resize(amp3.size() + 16, 0);
        PutFloat(amp3, lo);
        PutFloat(amp3, hi);
        amp3.resize(amp3.size() + 16, 0);
    }

    std::vector<Element> ampw;
    // Each list becomes a "vari" chunk of its own with its own count, in the order given.
    for (const auto& table : d.variations) {
        Bytes t;
        KindPut32(t, uint32_t(table.size()));
        for (const VariationSpec& v : table) {
            Put16(t, v.choice);
            Put16(t, 0);
            Put16(t, v.low);
            Put16(t, v.high);
        }
        ampw.push_back(Chunk("vari", t));
    }

    Bytes ampp, ampm, ampq;
    uint32_t mappings = 0, points = 0;
    for (const ParameterSpec& p : d.parameters) {
        Put16(ampp, p.sound);
        ampp.push_back(0);
        ampp.push_back(uint8_t(p.curves.size()));
        // Index of the parameter's first curve among all curves. Parameters with two curves and
        // one curve get 0 and 2.
        KindPut32(ampp, mappings);
        Put16(ampp, strings.Add(p.name));
        Put16(ampp, 0);
        for (const CurveSpec& c : p.curves) {
            Put16(ampm, c.track);
            Put16(ampm, c.target);
            Put16(ampm, uint32_t(c.points.size()));
            Put16(ampm, 0);
            // Index of the curve's first point, counted across all parameters. Curves of 3 and 2
            // points start at 0 and 3 and leave a total of 5.
            KindPut32(ampm, points);
            for (auto [x, y] : c.points) {
                Put16(ampq, x);
                Put16(ampq, uint16_t(y));
            }
            points += uint32_t(c.points.size());
            ++mappings;
        }
    }
    Bytes amrf;
    for (const Bytes& id : d.references) {
        Bytes sixteen = id;
        // Identifiers are cut or zero-filled to 16 bytes to keep each record at 20.
        sixteen.resize(16, 0);
        Append(amrf, sixteen);
        KindPut32(amrf, 0);
    }

    std::vector<Element> c;
    c.push_back(Chunk("amph", amph));
    // Controls and sounds get a table even when the count is 0, whereas the optional tables below
    // are left out entirely when they have nothing to hold.
    c.push_back(Chunk("ampv", Table(uint32_t(d.controls.size()), ampv)));
    c.push_back(Chunk("amps", Table(uint32_t(d.sounds.size()), amps)));
    if (!d.distances.empty()) c.push_back(Chunk("amp3", Table(uint32_t(d.distances.size()), amp3)));
    if (!d.parameters.empty()) {
        c.push_back(Chunk("ampp", Table(uint32_t(d.parameters.size()), ampp)));
        c.push_back(Chunk("ampm", Table(mappings, ampm)));
        c.push_back(Chunk("ampq", Table(points, ampq)));
    }
    if (!d.references.empty()) c.push_back(Chunk("amrf", Table(uint32_t(d.references.size()), amrf)));
    if (!strings.pool.empty()) c.push_back(Chunk("ampz", strings.pool));
    c.push_back(Form("trkl", trackChunks));
    if (!ampw.empty()) c.push_back(Form("ampw", ampw));
    for (const Element& e : d.embedded) c.push_back(e);
    if (!d.guid.empty()) c.push_back(Chunk("guid", d.guid));
    return Form("AMPC", std::move(c));
}

Element Message(const std::string& text) { return Form("DMSG", {Chunk("name", Text(text))}); }

// The form's type and its first chunk's id are both "XSSR". They don't clash, because IsForm looks
// at the id, which is "LIST" for the form.
Element Reverb(const Bytes& parameters, const Bytes& information) {
    return Form("XSSR", {Chunk("XSSR", parameters), Chunk("PS2R", information)});
}

// Chunk ids are case-sensitive: "DSPI" holds the index and "DSPi" the input.
Element Effect(const std::string& name, const Bytes& index, const Bytes& in, const Bytes& out,
               const Bytes& params) {
    return Form("DSPF", {Chunk("DSPN", Text(name)), Chunk("DSPI", index), Chunk("DSPi", in),
                         Chunk("DSPO", out), Chunk("DSPP", params)});
}

// The effects sit one level deeper, inside a "DSPL" list of their own after the table and image.
Element EffectImage(const Bytes& table, const Bytes& image, std::vector<Element> effects) {
    return Form("XFXI", {Chunk("fmt ", table), Chunk("data", image), Form("DSPL", std::move(effects))});
}

}  // namespace mkbank
