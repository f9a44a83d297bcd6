// Seeds for stream_fuzz: level streams written by mklevel, the kinds the
// sample levels hold and a few refused ones.
#include <cstdint>
#include <fstream>
#include <string>

#include "mklevel.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    using mklevel::Packet;
    using mklevel::Stream;
    // The numbers given to String and Word are attribute indices within the scope named last, so
    // index 0 appears twice here without a clash: once for CSystemCommands and once for
    // EventTester.
    const Packet tester = Packet()
                              .Create("EventTester")
                              .Id(3)
                              .Scope("CSystemCommands")
                              .String(0, "NONE")
                              .Word(4, 1)
                              .Scope("EventTester")
                              .String(0, "Checkpoint3")
                              .Word(1, 1);
    const Packet prefs = Packet().Create("UserPreference").Id(1).Scope("UserPreference").Word(3, 4);
    // The music behaviour: its messages, a name too long for its field, one
    // without its terminator, a player out of range, then the level load.
    const Packet music = Packet()
                             .Create("SoundStream")
                             .Id(42)
                             .Scope("SoundStream")
                             .String(0, "MusicOn")
                             .String(1, "MusicOff")
                             .String(6, std::string(150, 'M'))
                             .Command(14, {'a', 'b', 'c', 'd'})
                             .Word(7, 9)
                             .String(6, "cdrom0:\\IRONVL\\LEVELS\\MUSIC.VXS;1");
    // Each stream becomes one seed file; the calls below append chunks in the order written, and
    // that order is what the stream handler will replay.
    Stream assets, instances, mixed, bad, engine, sound;
    sound.Entity(music).Add(mklevel::kRunningMode).Custom("StartSystem");
    assets.Embedded("text", "TEXT", "vxID_TEXTFILE", {'a', ' ', 'b', '\n'})
        .AssetFile("f", "F", "vxID_TEXTFILE", "F.TXT", "");
    instances.Entity(prefs).Entity(tester).Add(mklevel::kRunningMode).Custom("StartSystem");
    // Entity 1, made from prefs, is deleted again by the next chunk. The unload names TEXT, which
    // this stream never embeds, so it exercises a lookup that finds nothing.
    mixed.Entity(prefs)
        .Add(mklevel::kDeleteEntity, Packet().Id(1).Build())
        .Add(mklevel::kUnloadAsset, Packet::Z("TEXT"))
        .Add(mklevel::kFrozenMode)
        .Add(mklevel::kStopSystem)
        .Add(mklevel::kPurge)
        .Embedded("t", "T", "vxID_TEXTFILE", {'x'}, 5);
    // Small bodies are paired with far larger numbers, 400 beside four bytes and 5000 beside the
    // prefs packet, and the middle chunk's body is just eight bytes long.
    bad.Add(mklevel::kCreateEntity, Packet().Create("UserPreference").Command(1, {1, 0, 0, 0}, 400).Build())
        .Add(mklevel::kEmbeddedAsset, {8, 0, 0, 0, 'a', 0, 'b', 0})
        .Add(mklevel::kCreateEntity, prefs.Build(), 5000);
    // Engine resources: chunk headers of each kind the handlers know, one
    // they do not, a raw text and a wave dictionary without its chunk.
    const auto header = [](uint32_t type, uint32_t length) {
        mklevel::Bytes b;
        // Three 32-bit words, type first, then length, then library stamp, make a 12-byte header;
        // type 0x80A begins with the bytes 0A 08.
        for (uint32_t w : {type, length, mklevel::kLibraryStamp}) {
            const mklevel::Bytes le = Packet::Le32(w);
            b.insert(b.end(), le.begin(), le.end());
        }
        return b;
    };
    // The headers come without bodies: type 11 with length 8 announces eight bytes that do not
    // follow, while type 35 with length 0 is complete as it stands. The two unloads must stay
    // after the embeds of TXD and M, or they would name assets not yet seen.
    engine.Embedded("pi", "PI", "vxID_PITEXDICTIONARY", header(35, 0))
        .Embedded("raw", "RAW", "vxID_2DPLUGIN", header(0x1234, 2), 2)
        .Embedded("w", "W", "vxID_WORLD", header(11, 8))
        .Embedded("c", "C", "vxID_CLUMP", header(16, 4))
        .Embedded("txd", "TXD", "vxID_TEXDICTIONARY", header(22, 4))
        .Embedded("tx", "TX", "TEXT", {'h', 'i'})
        .Embedded("wd", "WD", "vxaID_WAVEDICT", header(0x80A, 0))
        .Embedded("m", "M", "vxID_2DMAESTRO", header(433, 8))
        .Embedded("fnt", "FNT", "vxID_2DPLUGIN", header(400, 8))
        .Add(mklevel::kUnloadAsset, Packet::Z("TXD"))
        .Add(mklevel::kUnloadAsset, Packet::Z("M"));
    int i = 0;
    // Pointers keep the braced list from copying the streams. The list order fixes the file names,
    // from seed0 for assets to seed5 for sound.
    for (const Stream* s : {&assets, &instances, &mixed, &bad, &engine, &sound}) {
        std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(i++), std::ios::binary);
        out.write(reinterpret_cast<const char*>(s->bytes.data()), std::streamsize(s->bytes.size()));
        if (!out) return 1;
    }
    return 0;
}
