// The intro movie player on the virtual console: movies of a moving red
// square with a tone, played from a test disc through the IOP file system;
// where the picture lands, the sound it makes, the controls, the loop, and
// how it ends on a missing file, a decoder error and the frame timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "movie/movie.h"
#include "ps2/console.h"
#include "ps2/disc.h"
#include "ps2/gs.h"
#include "ps2/hw.h"
#include "ps2/kernel.h"
#include "ps2/pad.h"
#include "ps2/sdremote.h"
#include "ps2/spu2.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"
#include "ps2/testing/log.h"
#include "ps2/testing/movie.h"
#include "ps2/testing/wav.h"

namespace {

namespace fs = std::filesystem;
namespace movietest = ps2::testing::movie;

constexpr int kW = 320, kH = 240;
constexpr int kShortFrames = 12;

// What the screen showed: the red pixels' box over the whole movie.
struct RedBox {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    int width = 0, height = 0;
    int frames = 0;
    bool Seen() const { return x1 >= 0; }
};
RedBox* gRed = nullptr;
int OnVblankEnd(int) {
    const ps2::gs::Picture& pic = ps2::gs::ConsoleGs()->LastPicture();
    if (!gRed || pic.width == 0) return 0;
    gRed->width = int(pic.width);
    gRed->height = int(pic.height);
    ++gRed->frames;
    for (int y = 0; y < int(pic.height); y += 1)
        for (int x = 0; x < int(pic.width); x += 2) {
            const auto* c = pic.At(uint32_t(x), uint32_t(y));
            if (c[0] > 150 && c[1] < 90 && c[2] < 90) {
                gRed->x0 = std::min(gRed->x0, x);
                gRed->y0 = std::min(gRed->y0, y);
                gRed->x1 = std::max(gRed->x1, x);
                gRed->y1 = std::max(gRed->y1, y);
            }
        }
    return 0;
}

// The title screen's hooks as a test sees them.
struct TitleLog {
    std::vector<float> times;  // movie time of each frame drawn
    int updates = 0;
    int chooseAt = -1;  // update that chooses a level
    int opens = 0, loads = 0, closes = 0;
    uint32_t room = 0;
};
TitleLog gTitle;
const MovieTitleScreen kTitleHooks = {
    [](uint8_t*, uint32_t) { ++gTitle.opens; },
    [](uint8_t*, uint32_t) { ++gTitle.loads; },
    [](const MoviePad&) { return ++gTitle.updates == gTitle.chooseAt ? 1 : 0; },
    [](float t) {
        gTitle.times.push_back(t);
        gTitle.room = MovieOverlayRoom();
    },
    [] { ++gTitle.closes; },
};

// How often the movie time went back to the start.
int Restarts(const std::vector<float>& times) {
    int n = 0;
    for (size_t i = 1; i < times.size(); ++i) n += times[i] < times[i - 1];
    return n;
}

struct Play {
    const char* path = "cdrom:\\MOVIES\\SHORT.PSS;1";
    int loop = 0, menu = 0, skippable = 1;
    bool sound = false;
};

class MovieTest : public ps2::testing::ModuleDisc {
protected:
    static void SetUpTestSuite() {
        ModuleDisc::SetUpTestSuite();
        const fs::path disc = root_ / "disc";
        for (const char* m : {"LIBSD", "SDRDRV", "CDVDSTM"})
            Write(disc / "MODULES" / (std::string(m) + ".IRX"), std::string("PS2IRX ") + m + "\n");
        auto put = [&](const char* name, const std::vector<uint8_t>& bytes) {
            Write(disc / "MOVIES" / name, std::string(bytes.begin(), bytes.end()));
        };
        put("SHORT.PSS", movietest::MakeSquareMovie(kW, kH, kShortFrames, 500));
        put("TONE.PSS", movietest::MakeSquareMovie(kW, kH, 50, 500));
        // The sample disc's intro movie, as the build wrote it.
        std::ifstream intro(INTRO_MOVIE, std::ios::binary);
        ASSERT_TRUE(intro) << INTRO_MOVIE;
        Write(disc / "MOVIES" / "STARTM3.PSS", std::string(std::istreambuf_iterator<char>(intro), {}));
        // More macroblocks than the player decodes: the decoder refuses it.
        put("HUGE.PSS", movietest::MakeSquareMovie(720, 576, 3, 0));
        ASSERT_TRUE(ps2::disc::Mount(disc.string()));
    }
    void SetUp() override {
        gTitle = {};
        MovieSetTitleScreen(&kTitleHooks);
    }
    void TearDown() override {
        MovieSetTitleScreen(nullptr);
        ModuleDisc::TearDown();
    }

    // Plays on a fresh console with the controller and the sound modules;
    // the result, and the red box when asked for.
    static MovieResult Run(const Play& play, RedBox* red = nullptr) {
        MovieResult result = kMovieNotPlayed;
        ps2::ConsoleOptions opt;
        opt.time_limit = 60 * ps2::kEeCyclesPerSecond;
        const int rc = ps2::testing::RunOnEE(
            [&] {
                EXPECT_EQ(Load({"SIO2MAN", "PADMAN", "LIBSD", "SDRDRV", "CDVDSTM"}), "RRRRR");
                ASSERT_EQ(sceSdRemoteInit(), 0);
                ASSERT_EQ(sceSdRemote(1, rSdInit, 0), 0);
                alignas(64) static uint8_t padArea[scePadDmaBufferMax];
                ASSERT_EQ(scePadInit(0), 1);
                ASSERT_EQ(scePadPortOpen(0, 0, padArea), 1);
                while (scePadGetState(0, 0) != scePadStateStable) ps2::testing::WaitVblank();
                gRed = red;
                const int h = AddIntcHandler(INTC_VBLANK_E, &OnVblankEnd, 0);
                EnableIntc(INTC_VBLANK_E);
                if (MovieOpen(play.path, play.loop, play.menu, play.skippable))
                    result = MoviePlay(play.loop, play.menu);
                MovieClose(play.menu);
                RemoveIntcHandler(INTC_VBLANK_E, h);
                gRed = nullptr;
            },
            opt);
        EXPECT_EQ(rc, 0);
        return result;
    }
};

// The 320 x 240 picture sits centred in the 640-wide buffer, 120 lines
// down its 480 lines; the square crosses it at mid-height.
void ExpectSquareCentred(const RedBox& red) {
    ASSERT_TRUE(red.Seen());
    ASSERT_EQ(red.width, 640);
    ASSERT_EQ(red.height, 448);
    const int left = (640 - kW) / 2, top = (480 - kH) / 2;
    EXPECT_GE(red.x0, left);
    EXPECT_LT(red.x0, left + 8);  // the first picture's square at the left edge
    EXPECT_LT(red.x1, left + kW);
    EXPECT_GE(red.x1, left + kW - 8);  // the last one's at the right edge
    const int squareTop = top + (kH - movietest::kSquare) / 2;
    EXPECT_NEAR(red.y0, squareTop, 1);
    EXPECT_NEAR(red.y1, squareTop + movietest::kSquare - 1, 1);
}

// The tone's frequency from the zero crossings of the left channel over
// the sound's loud part; 0 when there is none.
double ToneHz(const ps2::testing::Wav& w, size_t* loudFrames) {
    size_t first = 0, last = 0;
    bool any = false;
    for (size_t i = 0; i < w.Frames(); ++i)
        if (std::abs(w.samples[i * w.channels]) > 2000) {
            if (!any) first = i;
            last = i;
            any = true;
        }
    *loudFrames = any ? last - first : 0;
    if (!any || last - first < 4800) return 0;
    // Skip the edges, where the buffer's start and end may cut the sine.
    const size_t from = first + 2400, to = last - 2400;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i) {
        const int a = w.samples[(i - 1) * w.channels], b = w.samples[i * w.channels];
        crossings += (a < 0) != (b < 0);
    }
    return crossings / 2.0 / (double(to - from) / w.rate);
}

// The sample disc's movie: 320 x 240, 4 s, the square and a 500 Hz tone.
TEST_F(MovieTest, IntroPictureIsCentredAndItsToneIsHeard) {
    const ps2::testing::TempDir dir("movietone");
    const std::string wav = (dir / "sound.wav").string();
    ps2::spu2::SetWavOutput(wav.c_str());
    RedBox red;
    Play play;
    play.path = "cdrom:\\MOVIES\\STARTM3.PSS;1";
    EXPECT_EQ(Run(play, &red), kMovieEnded);
    ps2::spu2::SetWavOutput(nullptr);
    ExpectSquareCentred(red);

    ps2::testing::Wav w;
    std::string why;
    ASSERT_TRUE(ps2::testing::ReadWav(wav, &w, &why)) << why;
    size_t loud = 0;
    EXPECT_NEAR(ToneHz(w, &loud), 500.0, 5.0);
    EXPECT_GT(loud, size_t(3 * w.rate));  // most of the movie's four seconds
}

TEST_F(MovieTest, LoopRestartsUntilTheTitleChoosesALevel) {
    Play play;
    play.loop = 1;
    play.menu = 1;
    gTitle.chooseAt = 3 * kShortFrames;
    EXPECT_EQ(Run(play), kMovieChosen);
    EXPECT_EQ(gTitle.opens, 1);
    EXPECT_EQ(gTitle.loads, 1);
    EXPECT_EQ(gTitle.closes, 1);
    EXPECT_EQ(gTitle.updates, 3 * kShortFrames);
    EXPECT_GE(Restarts(gTitle.times), 1);
    EXPECT_GT(gTitle.room, 70000u);

    // Without the loop the same movie ends once, read through the IOP file
    // system or streamed from the disc.
    for (const char* path : {"cdrom:\\MOVIES\\SHORT.PSS;1", "cdrom0:/movies/short.pss"}) {
        SCOPED_TRACE(path);
        gTitle = {};
        play.loop = 0;
        play.path = path;
        EXPECT_EQ(Run(play), kMovieEnded);
        EXPECT_EQ(Restarts(gTitle.times), 0);
        ASSERT_FALSE(gTitle.times.empty());
        EXPECT_FLOAT_EQ(gTitle.times.back(), kShortFrames / 25.0f);
    }
}

TEST_F(MovieTest, SkipsOnlyWhenSkippableAndNeverWithSelect) {
    const struct {
        const char* script;
        int skippable;
        MovieResult result;
    } cases[] = {
        {"70 0 +cross\n74 0 -cross\n", 1, kMovieSkipped},
        {"70 0 +start\n74 0 -start\n", 1, kMovieSkipped},
        {"70 0 +cross\n74 0 -cross\n78 0 +start\n82 0 -start\n", 0, kMovieEnded},
        {"66 0 +select\n70 0 +start\n76 0 release\n", 1, kMovieEnded},
        {"70 0 +select +start\n76 0 release\n", 1, kMovieEnded},
        {"70 0 +select\n74 0 -select\n", 1, kMovieEnded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        UsePadScript(c.script);
        gTitle = {};
        Play play;
        play.path = "cdrom:\\MOVIES\\TONE.PSS;1";
        play.menu = 1;
        play.skippable = c.skippable;
        EXPECT_EQ(Run(play), c.result);
        if (c.result == kMovieSkipped) {
            EXPECT_LT(gTitle.times.size(), 45u);
        }
    }
}

TEST_F(MovieTest, MissingFileIsReportedAndPlaysNothing) {
    for (const char* path : {"cdrom:\\MOVIES\\NONE.PSS;1", "cdrom0:\\MOVIES\\NONE.PSS", "movies/none.pss"}) {
        SCOPED_TRACE(path);
        ps2::testing::StdoutCapture out;
        Play play;
        play.path = path;
        play.menu = 1;
        EXPECT_EQ(Run(play), kMovieNotPlayed);
        EXPECT_TRUE(out.Has(std::string("Can't open file ") + path + "\n")) << out.Text();
        EXPECT_TRUE(gTitle.times.empty());
        gTitle = {};
    }
}

TEST_F(MovieTest, DecoderErrorEndsTheMovie) {
    ps2::testing::StdoutCapture out;
    Play play;
    play.path = "cdrom:\\MOVIES\\HUGE.PSS;1";
    EXPECT_EQ(Run(play), kMovieFailed);
    EXPECT_TRUE(out.Has("MPEG decoding error: '")) << out.Text();
    EXPECT_TRUE(out.Has("sceMpegGetPicture failed\n"));
    EXPECT_TRUE(out.Has("mPegDelete\n"));
}

// The millisecond clock runs on timer 0, which the movie counts frames on:
// the movie gives it back as it found it (here held at 30,000, so that
// the count it found is known), not restarted or left in the movie's mode.
TEST_F(MovieTest, TimerZeroIsGivenBack) {
    constexpr uint32_t kClockMode = T_MODE_CLKS_BUS16 | T_MODE_OVFE;
    uint32_t modeAfter = 0, countAfter = 0;
    ps2::ConsoleOptions opt;
    opt.time_limit = 60 * ps2::kEeCyclesPerSecond;
    ps2::testing::OnEE(
        [&] {
            EXPECT_EQ(Load({"SIO2MAN", "PADMAN", "LIBSD", "SDRDRV"}), "RRRR");
            sceSdRemoteInit();
            sceSdRemote(1, rSdInit, 0);
            WriteHwReg(T0_MODE, kClockMode);
            WriteHwReg(T0_COUNT, 30000);
            ASSERT_TRUE(MovieOpen("cdrom:\\MOVIES\\SHORT.PSS;1", 0, 0, 1));
            EXPECT_EQ(MoviePlay(0, 0), kMovieEnded);
            modeAfter = ReadHwReg(T0_MODE);
            countAfter = ReadHwReg(T0_COUNT);
            MovieClose(0);
        },
        opt);
    EXPECT_EQ(modeAfter & 0x3FF, kClockMode);
    EXPECT_EQ(countAfter, 30000u);
}

}  // namespace
