// Seeds for stream_fuzz: level streams written by mklevel, the kinds the
// sample levels hold and a few refused ones.
#include <fstream>
#include <string>

#include "mklevel.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    using mklevel::Packet;
    using mklevel::Stream;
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
    Stream assets, instances, mixed, bad;
    assets.Embedded("text", "TEXT", "vxID_TEXTFILE", {'a', ' ', 'b', '\n'})
        .AssetFile("f", "F", "vxID_TEXTFILE", "F.TXT", "");
    instances.Entity(prefs).Entity(tester).Add(mklevel::kRunningMode).Custom("StartSystem");
    mixed.Entity(prefs)
        .Add(mklevel::kDeleteEntity, Packet().Id(1).Build())
        .Add(mklevel::kUnloadAsset, Packet::Z("TEXT"))
        .Add(mklevel::kFrozenMode)
        .Add(mklevel::kStopSystem)
        .Add(mklevel::kPurge)
        .Embedded("t", "T", "vxID_TEXTFILE", {'x'}, 5);
    bad.Add(mklevel::kCreateEntity, Packet().Create("UserPreference").Command(1, {1, 0, 0, 0}, 400).Build())
        .Add(mklevel::kEmbeddedAsset, {8, 0, 0, 0, 'a', 0, 'b', 0})
        .Add(mklevel::kCreateEntity, prefs.Build(), 5000);
    int i = 0;
    for (const Stream* s : {&assets, &instances, &mixed, &bad}) {
        std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(i++), std::ios::binary);
        out.write(reinterpret_cast<const char*>(s->bytes.data()), std::streamsize(s->bytes.size()));
        if (!out) return 1;
    }
    return 0;
}
