// mkpss OUT.PSS AUDIO.WAV PICTURE.png...: a movie of the pictures, 25 a
// second, with the WAV's PCM (16-bit stereo at 48000 Hz).
// mkpss OUT.PSS --scene SCENE.txt: the movie a scene describes (mkpss.h).
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

#include "mkpss.h"
#include "ps2/testing/png.h"
#include "ps2/testing/wav.h"

namespace {

int Write(const char* path, const std::vector<uint8_t>& pss) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(pss.data()), std::streamsize(pss.size()));
    if (!out) return std::fprintf(stderr, "mkpss: cannot write %s\n", path), 1;
    return 0;
}

int FromScene(const char* out, const char* path) {
    std::ifstream in(path);
    if (!in) return std::fprintf(stderr, "mkpss: cannot read %s\n", path), 1;
    std::ostringstream text;
    text << in.rdbuf();
    try {
        const mkpss::Scene scene = mkpss::ParseScene(text.str());
        return Write(out, mkpss::MakePss(mkpss::ScenePictures(scene), mkpss::SceneSound(scene)));
    } catch (const std::exception& e) {
        return std::fprintf(stderr, "mkpss: %s: %s\n", path, e.what()), 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[2]) == "--scene") return FromScene(argv[1], argv[3]);
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: mkpss OUT.PSS AUDIO.WAV PICTURE.png... | mkpss OUT.PSS --scene SCENE.txt\n");
        return 2;
    }
    std::string error;
    ps2::testing::Wav wav;
    if (!ps2::testing::ReadWav(argv[2], &wav, &error))
        return std::fprintf(stderr, "mkpss: %s: %s\n", argv[2], error.c_str()), 1;
    if (wav.rate != 48000 || wav.channels != 2)
        return std::fprintf(stderr, "mkpss: %s: not stereo at 48000 Hz\n", argv[2]), 1;
    std::vector<ps2::gs::Picture> pictures;
    for (int i = 3; i < argc; ++i) {
        ps2::gs::Picture p;
        if (!ps2::testing::ReadPng(argv[i], &p, &error))
            return std::fprintf(stderr, "mkpss: %s: %s\n", argv[i], error.c_str()), 1;
        pictures.push_back(std::move(p));
    }
    try {
        return Write(argv[1], mkpss::MakePss(pictures, wav.samples));
    } catch (const std::exception& e) {
        return std::fprintf(stderr, "mkpss: %s\n", e.what()), 1;
    }
}
