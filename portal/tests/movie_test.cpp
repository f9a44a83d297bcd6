// The movie player on the virtual console: small movies made by the
// encoder, played from a test disc or the host folder; the pictures that
// reach the screen, the controls and the end of the movie.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "movie.h"
#include "moviedisp.h"
#include "ps2/testing/movie.h"
#include "ps2/testing/temp_dir.h"
#include "ps2/testing/wav.h"
#include "ps2/cdst.h"
#include "ps2/console.h"
#include "ps2/disc.h"
#include "ps2/gs.h"
#include "ps2/gs_lib.h"
#include "ps2/gs_testing.h"
#include "ps2/hostfs.h"
#include "ps2/kernel.h"
#include "ps2/pad.h"
#include "ps2/sdremote.h"
#include "ps2/sif.h"
#include "ps2/spu2.h"
#include "ps2/testing.h"

namespace {

namespace fs = std::filesystem;
namespace movietest = ps2::testing::movie;

constexpr int kW = 128, kH = 64;
constexpr int kFrames = 15;      // enough to skip (more than 10 decoded); greys differ up to 15
constexpr int kShortFrames = 8;  // too short to skip or pause

// The grey the display shows for picture i.
int GreyOf(int i) { return std::clamp(int(std::lround(1.164 * (movietest::Luma(i) - 16))), 0, 255); }

// The picture index whose grey is `v`, or -1.
int IndexOfGrey(int v, int frames) {
    for (int i = 0; i < frames; ++i)
        if (std::abs(GreyOf(i) - v) <= 4) return i;
    return -1;
}

using ps2::testing::WriteFile;

// What the screen showed, sampled at each vertical blank's end: the grey
// of an even and an odd output line inside the picture.
struct Screen {
    std::vector<int> even, odd;
};
Screen* gScreen = nullptr;
int OnVblankEnd(int) {
    const ps2::gs::Picture& pic = ps2::gs::ConsoleGs()->LastPicture();
    if (gScreen && pic.height > 41 && pic.width > 60) {
        gScreen->even.push_back(pic.At(60, 40)[1]);
        gScreen->odd.push_back(pic.At(60, 41)[1]);
    }
    return 0;
}

// The pictures shown, in order, each once.
std::vector<int> Shown(const std::vector<int>& greys, int frames) {
    std::vector<int> out;
    for (int g : greys) {
        const int i = IndexOfGrey(g, frames);
        if (i >= 0 && (out.empty() || out.back() != i)) out.push_back(i);
    }
    return out;
}
std::vector<int> Iota(int n) {
    std::vector<int> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[size_t(i)] = i;
    return v;
}

// A scripted controller: `button` goes down at the first read after the
// player decoded `at` pictures, and again (when `again` > 0) `again` reads
// later.
struct PadScript {
    uint32_t button = 0;
    int at = 1 << 30;
    int again = 0;
    int reads = 0, pressedAt = -1, presses = 0;
    bool down = false;
};
PadScript gPad;
void ReadPads() {
    ++gPad.reads;
    gPad.down = false;
    if (gPad.pressedAt < 0 && movie::LastMovieStats().picturesDecoded >= gPad.at) {
        gPad.pressedAt = gPad.reads;
        gPad.down = true;
    } else if (gPad.again > 0 && gPad.pressedAt >= 0 && gPad.reads == gPad.pressedAt + gPad.again) {
        gPad.down = true;
    }
    if (gPad.down) ++gPad.presses;
}
bool PadPressed(uint32_t button, int level) { return level == 0 && gPad.down && button == gPad.button; }

// A movie with one audio packet of 60,000 bytes of samples (more than the
// player's whole audio buffer) in front of its third pack.
std::vector<uint8_t> WithHugeAudioPacket(const std::vector<uint8_t>& ps) {
    const size_t n = 60000, len = 3 + 4 + n;
    std::vector<uint8_t> packet = {0,    0, 1, 0xBD, uint8_t(len >> 8), uint8_t(len), 0x81, 0x00, 0x00,
                                   0xA0, 0, 0, 0};
    packet.resize(packet.size() + n, 0x55);
    int packs = 0;
    for (size_t i = 0; i + 3 < ps.size(); ++i)
        if (ps[i] == 0 && ps[i + 1] == 0 && ps[i + 2] == 1 && ps[i + 3] == 0xBA && ++packs == 3) {
            std::vector<uint8_t> out(ps.begin(), ps.begin() + long(i));
            out.insert(out.end(), packet.begin(), packet.end());
            out.insert(out.end(), ps.begin() + long(i), ps.end());
            return out;
        }
    return ps;
}

// The main thread at the menu's priority; a movie that does not end within
// 30 s of console time fails the test.
ps2::ConsoleOptions Options() {
    ps2::ConsoleOptions opt;
    opt.main_priority = 16;
    opt.time_limit = 30 * ps2::kEeCyclesPerSecond;
    return opt;
}

class MoviePlayer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ps2::testing::TempDir("portalmovie");
        root_ = dir_->path();
        const fs::path disc = root_ / "disc";
        for (const char* m : {"CDVDSTM", "LIBSD", "SDRDRV"}) {
            const std::string text = std::string("PS2IRX ") + m + "\n";
            WriteFile(disc / "MODULES" / (std::string(m) + ".IRX"),
                      std::vector<uint8_t>(text.begin(), text.end()));
        }
        WriteFile(disc / "MOVIES" / "LONG.PSS", movietest::MakeMovie(kW, kH, kFrames));
        WriteFile(disc / "MOVIES" / "SHORT.PSS", movietest::MakeMovie(kW, kH, kShortFrames));
        WriteFile(disc / "MOVIES" / "SOUND.PSS", movietest::MakeMovie(kW, kH, kFrames, kAudioBytes));
        WriteFile(disc / "MOVIES" / "INTER.PSS", movietest::MakeMovie(kW, kH, kFrames, 0, false, true));
        WriteFile(disc / "MOVIES" / "BIGAUDIO.PSS",
                  WithHugeAudioPacket(movietest::MakeMovie(kW, kH, kFrames, 4096)));
        WriteFile(disc / "ZZZ.DAT", std::vector<uint8_t>(64 * 1024, 0xAB));  // the sectors after the movies
        WriteFile(root_ / "host" / "movies" / "long.pss", movietest::MakeMovie(kW, kH, kFrames));
        ASSERT_TRUE(ps2::disc::Mount(disc.string()));
        ASSERT_TRUE(ps2::SetHostRoot((root_ / "host").string()));
    }
    static void TearDownTestSuite() {
        ps2::disc::Mount("");
        ps2::SetHostRoot("");
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        gPad = {};
        movie::MovieHooks h;
        h.readPads = &ReadPads;
        h.padPressed = &PadPressed;
        movie::SetMovieHooks(h);
        movie::SetMovieAudio(false);
    }

    // Plays `path` on a fresh console; the screen samples and the result.
    static int Play(const std::string& path, int flags, Screen* screen, bool audio = false) {
        int result = -1;
        ps2::ConsoleOptions opt = Options();
        const int rc = ps2::testing::RunOnEE(
            [&] {
                ASSERT_EQ(sceCdInit(SCECdINIT), 1);
                ASSERT_GE(sceSifLoadModule("cdrom0:\\MODULES\\CDVDSTM.IRX;1", 0, nullptr), 0);
                if (audio) {
                    ASSERT_GE(sceSifLoadModule("cdrom0:\\MODULES\\LIBSD.IRX;1", 0, nullptr), 0);
                    ASSERT_GE(sceSifLoadModule("cdrom0:\\MODULES\\SDRDRV.IRX;1", 0, nullptr), 0);
                    // The menu's sound manager has the library initialised.
                    ASSERT_EQ(sceSdRemoteInit(), 0);
                    ASSERT_EQ(sceSdRemote(1, rSdInit, 0), 0);
                }
                movie::SetMovieAudio(audio);
                sceGsResetGraph(SCE_GS_INIT_RESET, SCE_GS_INTERLACE, SCE_GS_NTSC, SCE_GS_FRAME);
                gScreen = screen;
                const int h = AddIntcHandler(INTC_VBLANK_E, &OnVblankEnd, 0);
                EnableIntc(INTC_VBLANK_E);
                result = movie::PlayMovie(path.c_str(), flags);
                RemoveIntcHandler(INTC_VBLANK_E, h);
                gScreen = nullptr;
            },
            opt);
        EXPECT_EQ(rc, 0);
        return result;
    }

    static constexpr size_t kAudioBytes = 40000;
    static inline ps2::testing::TempDir* dir_ = nullptr;
    static inline fs::path root_;
};

TEST(MovieNames, DiscPathsAreUpperCaseWithBackslashesAndAVersion) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"cdrom0:/movies/intro.pss", "CDROM0:\\MOVIES\\INTRO.PSS;1"},
        {"cdrom0:\\MOVIES\\LOGO.PSS;1", "CDROM0:\\MOVIES\\LOGO.PSS;1"},
        {"cdrom0:\\a\\b.pss;2", "CDROM0:\\A\\B.PSS;2"},
    };
    for (const auto& c : cases) EXPECT_EQ(movie::DiscFileName(c.in), c.out) << c.in;
}

// The colour conversion, four pixels a step, gives every byte the plain
// conversion gives, and both give the studio range's ends: 16 black, 235
// white, grey where Cb and Cr are 128. Macroblocks of each field, from
// flat values at the range's ends (colours clamped at 0 and at 255) to
// noise, by the player's constants and by others whose sums fall on the
// rounding's halves.
TEST(MovieColours, TheVectorConversionGivesThePlainOnesBytes) {
    movie::VuParams studio{};
    studio.lumaScale = 1.164f, studio.lumaOffset = 16.0f, studio.crToR = 1.596f;
    studio.cbToG = -0.391f, studio.crToG = -0.813f, studio.cbToB = 2.018f;
    studio.chromaOffset = 128.0f, studio.alpha = 128.0f;
    movie::VuParams halves = studio;  // sums in steps of 0.25: ties at .5
    halves.lumaScale = 1.25f, halves.lumaOffset = 0.5f, halves.crToR = 1.5f;
    halves.cbToG = -0.25f, halves.crToG = -0.75f, halves.cbToB = 2.0f, halves.alpha = 255.0f;
    using Fill = uint8_t (*)(int i, uint32_t noise);
    const struct {
        const char* name;
        Fill luma, chroma;
        int rounds;
        int grey;  // every colour byte by the player's constants, or -1
    } blocks[] = {
        {"black", [](int, uint32_t) -> uint8_t { return 16; }, [](int, uint32_t) -> uint8_t { return 128; },
         1, 0},
        {"white", [](int, uint32_t) -> uint8_t { return 235; }, [](int, uint32_t) -> uint8_t { return 128; },
         1, 255},
        {"all 0", [](int, uint32_t) -> uint8_t { return 0; }, [](int, uint32_t) -> uint8_t { return 0; }, 1,
         -1},
        {"all 255", [](int, uint32_t) -> uint8_t { return 255; },
         [](int, uint32_t) -> uint8_t { return 255; }, 1, -1},
        {"luma ramp, chroma far apart", [](int i, uint32_t) { return uint8_t(i); },
         [](int i, uint32_t) -> uint8_t { return i & 1 ? 255 : 0; }, 1, -1},
        {"noise", [](int, uint32_t n) { return uint8_t(n); }, [](int, uint32_t n) { return uint8_t(n >> 8); },
         200, -1},
    };
    std::mt19937 noise(7);
    for (const movie::VuParams* params : {&studio, &halves}) {
        for (const auto& b : blocks) {
            for (int round = 0; round < b.rounds; ++round) {
                uint8_t mb[movie::kMbBytes];
                for (int i = 0; i < 256; ++i) mb[i] = b.luma(i, noise());
                for (int i = 256; i < movie::kMbBytes; ++i) mb[i] = b.chroma(i, noise());
                for (int field = 0; field < 2; ++field) {
                    SCOPED_TRACE(::testing::Message() << b.name << " round " << round << " field " << field
                                                      << (params == &studio ? " studio" : " halves"));
                    uint8_t plain[512], fast[512];
                    movie::ConvertFieldPixelsPlain(mb, *params, field, plain);
                    movie::ConvertFieldPixels(mb, *params, field, fast);
                    ASSERT_EQ(0, std::memcmp(plain, fast, sizeof plain));
                    if (params != &studio || b.grey < 0) continue;
                    for (int i = 0; i < 512; ++i)
                        ASSERT_EQ(plain[i], i % 4 == 3 ? 128 : b.grey) << "byte " << i;
                }
            }
        }
    }
}

// Every picture reaches the screen once, in order, from the disc (a path
// given in lower case with '/'), from the host folder, and coded as
// interlaced frames.
TEST_F(MoviePlayer, ShowsEveryPictureInOrderAndEnds) {
    for (const char* path :
         {"cdrom0:/movies/long.pss", "host0:movies/long.pss", "cdrom0:\\MOVIES\\INTER.PSS"}) {
        SCOPED_TRACE(path);
        Screen screen;
        EXPECT_EQ(Play(path, 0, &screen), movie::kMoviePlayed);
        EXPECT_EQ(movie::LastMovieStats().picturesDecoded, kFrames);
        EXPECT_EQ(movie::LastMovieStats().decodeErrors, 0);
        EXPECT_EQ(Shown(screen.even, kFrames), Iota(kFrames));
        EXPECT_EQ(Shown(screen.odd, kFrames), Iota(kFrames));
        EXPECT_EQ(movie::Fields().active, false);
    }
}

// The last picture's fields stand in the two field buffers: the first
// field's lines at line 0, the second's 256 lines further, 768 wide.
TEST_F(MoviePlayer, FieldBuffersHoldTheLastPictureAsRgb) {
    int result = -1;
    std::string diff0, diff1;
    ps2::ConsoleOptions opt = Options();
    ps2::testing::RunOnEE(
        [&] {
            ASSERT_EQ(sceCdInit(SCECdINIT), 1);
            ASSERT_GE(sceSifLoadModule("cdrom0:\\MODULES\\CDVDSTM.IRX;1", 0, nullptr), 0);
            sceGsResetGraph(SCE_GS_INIT_RESET, SCE_GS_INTERLACE, SCE_GS_NTSC, SCE_GS_FRAME);
            result = movie::PlayMovie("cdrom0:\\MOVIES\\SHORT.PSS", 0);
            const auto& mem = ps2::gs::ConsoleGs()->Mem();
            const int last = GreyOf(kShortFrames - 1);
            auto expected = [&](uint32_t x, uint32_t y) -> uint32_t {
                if (x < 32 && y < 16) return 0;  // the red square, checked apart
                return uint32_t(last) * 0x010101u;
            };
            for (int field = 0; field < 2; ++field) {
                const uint32_t bp = field ? movie::kBuf1Page * 32 : 0;
                std::string d = ps2::gs::testing::CompareRegion(
                    mem, bp, movie::kBufWidthPages, ps2::gs::Psm::CT32, 32, 0, kW - 32, kH / 2,
                    [&](uint32_t x, uint32_t y) { return expected(x, y) | 0x80000000u; }, 4,
                    field ? "movie_field1" : "movie_field0");
                (field ? diff1 : diff0) = d;
                // The red square (16 lines of each field), and black beyond the picture.
                const auto pic = ps2::gs::testing::Snapshot(mem, bp, movie::kBufWidthPages,
                                                            ps2::gs::Psm::CT32, kW + 16, kH / 2 + 4);
                const uint8_t* red = pic.At(8, 8);
                EXPECT_GT(red[0], 200) << field;
                EXPECT_LT(red[1], 60) << field;
                const uint8_t* outside = pic.At(kW + 8, 8);
                EXPECT_EQ(outside[0] + outside[1] + outside[2], 0) << field;
            }
        },
        opt);
    EXPECT_EQ(result, movie::kMoviePlayed);
    EXPECT_EQ(diff0, "");
    EXPECT_EQ(diff1, "");
}

// A picture with marked edges: white columns 16 wide at the edges of the
// 640 columns the screen shows (the middle ones of a wider picture) and a
// red band over its top 16 lines, mid grey elsewhere.
std::vector<uint8_t> MarkedMovie(int w, int h, int frames) {
    const int m = std::max(0, (w - 640) / 2);
    auto fill = [=](int, AVFrame* f) {
        auto white = [=](int x) { return (x >= m && x < m + 16) || (x >= w - m - 16 && x < w - m); };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f->data[0][y * f->linesize[0] + x] = uint8_t(y < 16     ? movietest::kRedY
                                                             : white(x) ? 235
                                                                        : 126);
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                f->data[1][y * f->linesize[1] + x] = uint8_t(y < 8 ? movietest::kRedCb : 128);
                f->data[2][y * f->linesize[2] + x] = uint8_t(y < 8 ? movietest::kRedCr : 128);
            }
    };
    return movietest::EncodeMovie(w, h, frames, fill);
}

// The screen as a television shows it, kept at the first vertical blank's
// end at which the movie's grey stands in its middle.
ps2::gs::Picture* gShot = nullptr;
int KeepScreen(int) {
    ps2::gs::Gs* gs = ps2::gs::ConsoleGs();
    const ps2::gs::Picture& pic = gs->ScreenPicture();
    if (gShot && gShot->width == 0 && pic.height > 300 && std::abs(pic.At(320, 200)[1] - 128) < 8)
        *gShot = pic;
    return 0;
}

// In the display mode the menu leaves (interlaced, full-height buffers) the
// movie fills a 640 x 448 screen with the picture's 640 columns from the
// left edge to the right (the middle ones of a wider picture), its top line
// on the screen's top line.
TEST_F(MoviePlayer, ThePictureFillsTheScreenEdgeToEdge) {
    const struct {
        int w, h;
        const char* file;
    } cases[] = {{640, 448, "EDGE640.PSS"}, {720, 480, "EDGE720.PSS"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        WriteFile(root_ / "host" / c.file, MarkedMovie(c.w, c.h, kShortFrames));
        ps2::gs::Picture shot;
        int result = -1;
        ps2::testing::RunOnEE(
            [&] {
                sceGsResetGraph(SCE_GS_INIT_RESET, SCE_GS_INTERLACE, SCE_GS_NTSC, SCE_GS_FIELD);
                gShot = &shot;
                const int h = AddIntcHandler(INTC_VBLANK_E, &KeepScreen, 0);
                EnableIntc(INTC_VBLANK_E);
                result = movie::PlayMovie((std::string("host0:") + c.file).c_str(), 0);
                RemoveIntcHandler(INTC_VBLANK_E, h);
                gShot = nullptr;
            },
            Options());
        EXPECT_EQ(result, movie::kMoviePlayed);
        ASSERT_EQ(shot.width, 640u);
        ASSERT_EQ(shot.height, 448u);
        const auto grey = [&](uint32_t x, uint32_t y) { return shot.At(x, y)[1]; };
        for (uint32_t y : {100u, 250u, 401u}) {
            for (uint32_t x : {0u, 8u, 15u, 624u, 631u, 639u}) EXPECT_GT(grey(x, y), 220) << x << "," << y;
            for (uint32_t x : {17u, 320u, 622u}) EXPECT_NEAR(grey(x, y), 128, 8) << x << "," << y;
        }
        // The red band: the screen's top 16 lines, then the grey.
        for (uint32_t y : {0u, 14u}) EXPECT_GT(shot.At(320, y)[0], 200) << y;
        EXPECT_NEAR(grey(320, 18), 128, 8);
    }
}

// Cross and triangle end the movie once more than ten pictures came; a
// short movie cannot be skipped.
TEST_F(MoviePlayer, ControlsEndTheMovie) {
    const struct {
        const char* name;
        const char* path;
        int frames;
        int flags;
        uint32_t button;
        int result;
        bool early;
    } cases[] = {
        {"cross skips", "cdrom0:\\MOVIES\\LONG.PSS", kFrames, 0, SCE_PADRdown, movie::kMovieSkipped, true},
        {"triangle with flag 4", "cdrom0:\\MOVIES\\LONG.PSS", kFrames, movie::kFlagTriangleEnds, SCE_PADRup,
         movie::kMovieTriangle, true},
        {"triangle without flag 4", "cdrom0:\\MOVIES\\LONG.PSS", kFrames, 0, SCE_PADRup, movie::kMoviePlayed,
         false},
        {"short movie ignores cross", "cdrom0:\\MOVIES\\SHORT.PSS", kShortFrames, 0, SCE_PADRdown,
         movie::kMoviePlayed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gPad = {};
        gPad.button = c.button;
        // A long movie gets the press once eleven pictures came; a short
        // one from its first picture on.
        gPad.at = c.frames == kFrames ? 11 : 1;
        Screen screen;
        EXPECT_EQ(Play(c.path, c.flags, &screen), c.result);
        const std::vector<int> shown = Shown(screen.even, c.frames);
        if (c.early) {
            EXPECT_LT(movie::LastMovieStats().picturesDecoded, kFrames);
            EXPECT_LT(shown.size(), size_t(kFrames));
        } else {
            EXPECT_EQ(shown, Iota(c.frames));
        }
    }
}

// Circle pauses and resumes: the picture holds while paused, the order is
// unchanged afterwards, and the sound goes on where it stopped (every unit
// of samples still reaches the IOP once).
TEST_F(MoviePlayer, CirclePausesAndResumes) {
    for (const bool audio : {false, true}) {
        SCOPED_TRACE(audio ? "with audio" : "without audio");
        gPad = {};
        gPad.button = SCE_PADRright;
        gPad.at = 11;
        gPad.again = 600;
        Screen screen;
        EXPECT_EQ(Play(audio ? "cdrom0:\\MOVIES\\SOUND.PSS" : "cdrom0:\\MOVIES\\LONG.PSS",
                       movie::kFlagCirclePauses, &screen, audio),
                  movie::kMoviePlayed);
        EXPECT_EQ(gPad.presses, 2);
        EXPECT_EQ(movie::LastMovieStats().pauses, 1);
        EXPECT_EQ(Shown(screen.even, kFrames), Iota(kFrames));
        if (audio) {
            EXPECT_EQ(movie::LastMovieStats().audioBytes, kAudioBytes / 1024 * 1024);
        }
        // A long run of one picture: the pause.
        size_t longest = 0, run = 0;
        for (size_t i = 1; i < screen.even.size(); ++i) {
            run = screen.even[i] == screen.even[i - 1] ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        EXPECT_GT(longest, 60u);
    }
}

// Audio: the header is read and the samples go to the IOP buffer in whole
// units; the pictures still come in order.
TEST_F(MoviePlayer, AudioReachesTheIopAndVideoStillPlays) {
    Screen screen;
    EXPECT_EQ(Play("cdrom0:\\MOVIES\\SOUND.PSS", 0, &screen, true), movie::kMoviePlayed);
    EXPECT_EQ(movie::LastMovieStats().audioHeaderSize, 24u);
    // Every whole unit of samples; the shorter tail never plays.
    EXPECT_EQ(movie::LastMovieStats().audioBytes, kAudioBytes / 1024 * 1024);
    EXPECT_EQ(Shown(screen.even, kFrames), Iota(kFrames));
}

// The movie's sound as the console puts it out: a 440 Hz tone at its own
// frequency for as long as the movie carries it, whole (a 440 Hz sine of
// whole samples repeats only every 1200 samples, eleven cycles), then
// silence. A tone longer than the player's buffers holds the pictures back
// behind it and still plays to the end with every picture; one shorter than
// the movie is not followed by the buffer's old sound again.
TEST_F(MoviePlayer, TheSoundPlaysWholeForItsLengthThenSilence) {
    constexpr int kBusyW = 256, kBusyH = 192;
    const struct {
        const char* file;
        int frames;  // a picture every two fields
        double toneSeconds;
    } cases[] = {{"LONGTONE.PSS", 90, 3.0}, {"SHORTTONE.PSS", 60, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> pcm = movietest::TonePcm(c.toneSeconds, 440);
        std::vector<uint8_t> audio = movietest::AudioHeader(uint32_t(pcm.size()));
        audio.insert(audio.end(), pcm.begin(), pcm.end());
        // A busy picture: more bytes of video a picture than of sound.
        auto busy = [](int i, AVFrame* f) {
            for (int y = 0; y < kBusyH; ++y)
                for (int x = 0; x < kBusyW; ++x)
                    f->data[0][y * f->linesize[0] + x] =
                        uint8_t(16 + (((x + 3 * i) ^ (y * 5 + i)) * 37 & 0xFF) * 219 / 255);
            for (int y = 0; y < kBusyH / 2; ++y) {
                memset(f->data[1] + y * f->linesize[1], 128, kBusyW / 2);
                memset(f->data[2] + y * f->linesize[2], 128, kBusyW / 2);
            }
        };
        WriteFile(root_ / "host" / c.file, movietest::EncodeMovie(kBusyW, kBusyH, c.frames, busy, audio, 8,
                                                                  false, true, {30000, 1001}));
        const ps2::testing::TempDir out("portalmoviesound");
        const std::string wav = (out / "sound.wav").string();
        ps2::spu2::SetWavOutput(wav.c_str());
        Screen screen;
        EXPECT_EQ(Play(std::string("host0:") + c.file, 0, &screen, true), movie::kMoviePlayed);
        ps2::spu2::SetWavOutput(nullptr);
        EXPECT_EQ(movie::LastMovieStats().picturesDecoded, c.frames);
        EXPECT_EQ(movie::LastMovieStats().decodeErrors, 0);
        EXPECT_EQ(movie::LastMovieStats().audioBytes, pcm.size() / 1024 * 1024);

        ps2::testing::Wav w;
        std::string why;
        ASSERT_TRUE(ps2::testing::ReadWav(wav, &w, &why)) << why;
        double first = 0, last = 0;
        ASSERT_TRUE(ps2::testing::LoudSpan(w, 0, double(w.Frames()) / w.rate, 1000, &first, &last));
        EXPECT_NEAR(last - first, c.toneSeconds, 0.03);
        const double mid = (first + last) / 2;
        EXPECT_NEAR(ps2::testing::PeakFrequency(w, first + 0.02, last - 0.02), 440, 2);
        EXPECT_EQ(ps2::testing::RepeatPeriod(w, mid - 0.2, mid + 0.2, 2048), 1200u);
    }
}

// An audio packet larger than the audio buffer is dropped instead of
// holding the movie up for ever.
TEST_F(MoviePlayer, AnAudioPacketTooLargeForTheBufferIsDropped) {
    Screen screen;
    EXPECT_EQ(Play("cdrom0:\\MOVIES\\BIGAUDIO.PSS", 0, &screen, true), movie::kMoviePlayed);
    EXPECT_EQ(Shown(screen.even, kFrames), Iota(kFrames));
    EXPECT_EQ(movie::LastMovieStats().audioBytes, 4096u);
}

// A disc movie is read to its own end, never into the sectors after it.
TEST_F(MoviePlayer, DiscReadsStopAtTheFileEnd) {
    Screen screen;
    EXPECT_EQ(Play("cdrom0:\\MOVIES\\SHORT.PSS", 0, &screen), movie::kMoviePlayed);
    EXPECT_EQ(movie::LastMovieStats().fileBytesRead,
              uint32_t(fs::file_size(root_ / "disc" / "MOVIES" / "SHORT.PSS")));
}

// Square saves a screenshot under the first free name; with the menu's
// vertical-blank hook the player switches it to movie mode and back.
int gVblankMode = 0;
std::vector<int> gModes;
std::vector<std::string> gShots;
int SetVblankMode(int mode) {
    gModes.push_back(mode);
    const int old = gVblankMode;
    gVblankMode = mode;
    return old;
}
int MenuVblank(int) {
    if (gVblankMode == 3) movie::FieldHandler();
    return 0;
}
bool SaveScreen(const char* path) {
    gShots.push_back(path);
    return true;
}

TEST_F(MoviePlayer, ScreenshotsTakeTheFirstFreeNameAndTheMenuHandlerShowsTheMovie) {
    WriteFile(root_ / "host" / "video0.tga", std::vector<uint8_t>{1});
    movie::MovieHooks h = movie::GetMovieHooks();
    h.setVblankMode = &SetVblankMode;
    h.saveScreen = &SaveScreen;
    movie::SetMovieHooks(h);
    gVblankMode = 1;
    gModes.clear();
    gShots.clear();
    gPad.button = SCE_PADRleft;
    gPad.at = 11;
    Screen screen;
    int result = -1;
    ps2::ConsoleOptions opt = Options();
    ps2::testing::RunOnEE(
        [&] {
            ASSERT_EQ(sceCdInit(SCECdINIT), 1);
            ASSERT_GE(sceSifLoadModule("cdrom0:\\MODULES\\CDVDSTM.IRX;1", 0, nullptr), 0);
            sceGsResetGraph(SCE_GS_INIT_RESET, SCE_GS_INTERLACE, SCE_GS_NTSC, SCE_GS_FRAME);
            const int menu = AddIntcHandler(INTC_VBLANK_S, &MenuVblank, 0);
            EnableIntc(INTC_VBLANK_S);
            gScreen = &screen;
            const int hv = AddIntcHandler(INTC_VBLANK_E, &OnVblankEnd, 0);
            EnableIntc(INTC_VBLANK_E);
            result = movie::PlayMovie("cdrom0:\\MOVIES\\LONG.PSS", movie::kFlagSquareScreenshots);
            RemoveIntcHandler(INTC_VBLANK_E, hv);
            RemoveIntcHandler(INTC_VBLANK_S, menu);
            gScreen = nullptr;
        },
        opt);
    fs::remove(root_ / "host" / "video0.tga");
    EXPECT_EQ(result, movie::kMoviePlayed);
    EXPECT_EQ(gShots, std::vector<std::string>{"host0:video1.tga"});
    EXPECT_EQ(gModes, (std::vector<int>{3, 1}));
    EXPECT_EQ(Shown(screen.even, kFrames), Iota(kFrames));
}

}  // namespace
