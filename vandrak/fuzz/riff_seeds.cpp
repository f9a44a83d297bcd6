// Seed banks for riff_fuzz, written with mkbank.
#include <cstdio>
#include <string>

#include "kinds.h"
#include "mkbank.h"

using namespace mkbank;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // The format chunk has the usual 16 bytes, but all are 1, so its 16-bit fields read 0x0101
    // rather than a real format.
    Element wave = Form("WAVE", {Chunk("fmt ", Bytes(16, 1)), Chunk("data", Sine(1000, 24000, 48, 8000)),
                                 Chunk("name", Text("Boom")), Chunk("guid", Bytes(16, 7))});
    // Has neither format nor data, and its last chunk has an odd length of 3 bytes.
    Element odd = Form("WAVE", {Chunk("name", Text("Odd")), Chunk("flag", Bytes{1, 2, 3})});
    WaveSpec looped;
    looped.format = WaveFormat(1, 1, 24000, 2, 16);
    // At 2 bytes per frame these are 32 frames, so the numbers of both loops below stay inside the
    // data.
    looped.data = Bytes(64, 3);
    looped.loops = {{4, 20}, {8, 8}};
    looped.strm = true;
    looped.playStart = 2;
    DefinitionSpec def;
    def.buckets = 3;
    // The number after each name picks a sound: "hum" takes the first, "click" the empty second
    // one, and 0xFFFF lies past both.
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
    // Music: tempo, signature, a marker loop, and curves on a parameter.
    DefinitionSpec music;
    music.controls = {{"music", 0, 0x8}, {"sfx", 1}};
    SoundSpec score, sfx;
    score.tracks = {
        {1,
         {PlayEvent(0, 0, 2), MarkerEvent(0, 1), TempoEvent(0, 0, 120.0f), SignatureEvent(0, 0, 4, 4),
          TempoEvent(0, 3072, 60.0f), MarkerEvent(300, 2), MarkerEvent(350, 3)}},
        {0, {PlayEvent(100, 0), {200, 1, 0, 0, Bytes{0, 0, 0, 0, 0, 1, 0, 2, 0, 0xFF, 0, 0}}}}};
    sfx.tracks = {{0, {{0, 2, 0x4, 0, Bytes{0, 0, 0, 0}}, {10, 5, 0, 0, Bytes(12, 0)}, {20, 3, 0, 0, {}}}}};
    music.sounds = {score, sfx};
    music.variations = {{{0, 0, 10}}};
    // riff_fuzz sets a parameter named "speed" on the voices it plays, so renaming this one would
    // leave the curves without a value.
    music.parameters = {{0, "speed", {{0, 0, {{0, -1000}, {65535, 0}}}, {1, 1, {{0, 0}, {32767, 500}}}}}};
    music.references = {Bytes(16, 9)};
    music.embedded = {AdpcmWave("click", std::vector<int16_t>(56, 1000), 24000, false)};
    // The order fixes the file names, bank0 for the music up to bank8 for the empty bank. In
    // between come unknown nested forms, the looped wave under two form types, and an effect image
    // and a reverb that stand alone without a bank around them.
    const Element banks[] = {
        Bank({Definition(music)}),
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
        // Stops at the first file that can't be opened; those already written stay.
        if (!f) return 1;
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    return 0;
}
