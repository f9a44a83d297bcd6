// Seed banks for riff_fuzz, written with mkbank.
#include <cstdio>
#include <string>

#include "kinds.h"
#include "mkbank.h"

using namespace mkbank;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Element wave = Form("WAVE", {Chunk("fmt ", Bytes(16, 1)), Chunk("data", Sine(1000, 24000, 48, 8000)),
                                 Chunk("name", Text("Boom")), Chunk("guid", Bytes(16, 7))});
    Element odd = Form("WAVE", {Chunk("name", Text("Odd")), Chunk("flag", Bytes{1, 2, 3})});
    WaveSpec looped;
    looped.format = WaveFormat(1, 1, 24000, 2, 16);
    looped.data = Bytes(64, 3);
    looped.loops = {{4, 20}, {8, 8}};
    looped.strm = true;
    looped.playStart = 2;
    DefinitionSpec def;
    def.buckets = 3;
    def.controls = {{"hum", 0, 0, 0}, {"click", 1}, {"none", 0xFFFF}};
    SoundSpec sound;
    sound.parameters3D = 0;
    sound.group = "g";
    sound.tracks = {{0, {{0, 2, 0, 1, Bytes{0, 0}}, {500, 3, 0, 0, {}}}}, {1, {{0, 11, 0, 0, Bytes(8, 0)}}}};
    def.sounds = {sound, SoundSpec{}};
    def.distances = {{1.0f, 60.0f}};
    def.variations = {{{0, 0, 10}, {1, 11, 20}}};
    def.embedded = {AdpcmWave("tone", std::vector<int16_t>(56, 1000), 48000, true)};
    def.dataBank0 = "bank0";
    const Element banks[] = {
        Bank({wave}),
        Bank({wave, Message("x"), odd}),
        Bank({Form("xxxx", {Form("yyyy", {wave})}), Form("trkl", {Chunk("junk", Bytes(5, 0))})}),
        Bank({Wave(looped), Wave(looped, "WAVS"), Definition(def)}),
        Bank({Form("DSPL", {Effect("fx", Bytes{1}, Bytes(4, 0), Bytes(8, 0), Bytes(10, 0))})}),
        EffectImage(Bytes(8, 1), Bytes(16, 2), {Effect("a", Bytes(4, 1), {}, {}, {})}),
        Reverb(Bytes(60, 0), Bytes(8, 0)),
        Bank({}),
    };
    int n = 0;
    for (const Element& b : banks) {
        Bytes bytes = Write(b);
        std::string path = std::string(argv[1]) + "/bank" + std::to_string(n++);
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return 1;
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    return 0;
}
