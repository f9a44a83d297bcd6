// The sample disc in ps2run's window, under a virtual X display this test
// starts (skipped, exit code 77, where none can start): keys pushed into
// the window move the menu as the same presses in a controller script do,
// frame for frame and line for line of the log; F12's screenshot, scaled
// back, is the frame's PNG; the sound device (SDL's disk driver) plays the
// session's WAV; the settings file is written with the defaults; and
// without a display --window ends at once, saying how to run headless.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ps2/testing/png.h"
#include "ps2/testing/session.h"
#include "ps2/testing/temp_dir.h"
#include "ps2/testing/wav.h"
#include "ps2/testing/xvfb.h"
#include "ps2/window_config.h"

namespace window_test {
namespace {

namespace fs = std::filesystem;
using ps2::gs::Picture;
using ps2::testing::ReadFile;

// The menu has settled on item 0 by frame 1590; Right at 1600 starts the
// move to item 1, well under way by 1625.
constexpr int kShot = 1590;
constexpr int kRightDown = 1600, kRightUp = 1606;
constexpr int kFrames = 1625;
constexpr int kSkip = 77;

ps2::testing::Xvfb* g_x = nullptr;

// The log without what differs by the run's own choices: the output folder
// in its first line, the window's own lines.
std::string Comparable(const std::string& log) {
    std::istringstream in(log);
    std::string line, out;
    while (std::getline(in, line))
        if (line.rfind("session: begin:", 0) != 0 && line.rfind("window:", 0) != 0) out += line + "\n";
    return out;
}

// Interleaved stereo frames without the silent ones: the device plays
// silence before the first sound and wherever the host fell behind.
std::vector<int16_t> Sounding(const int16_t* s, size_t frames) {
    std::vector<int16_t> r;
    r.reserve(frames * 2);
    for (size_t i = 0; i < frames; ++i)
        if (s[2 * i] || s[2 * i + 1]) r.insert(r.end(), {s[2 * i], s[2 * i + 1]});
    return r;
}

class WindowSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ps2::testing::TempDir("window");
        const std::string keys = std::to_string(kShot) + "+F12 " + std::to_string(kShot + 1) + "-F12 " +
                                 std::to_string(kRightDown) + "+Right " + std::to_string(kRightUp) + "-Right";
        const fs::path script = Dir() / "right.txt";
        ps2::testing::WriteFile(
            script, std::to_string(kRightDown) + " 0 +right\n" + std::to_string(kRightUp) + " 0 -right\n");
        const std::vector<std::string> common = {"--disc", SAMPLE_DISC, "--frames", std::to_string(kFrames)};
        auto with = [&](std::vector<std::string> a, const std::vector<std::string>& more) {
            a.insert(a.end(), more.begin(), more.end());
            return a;
        };
        sessions_ = new std::vector<ps2::testing::Session>(ps2::testing::PlaySessionsWith(
            PS2RUN_PATH, Dir(),
            {{with(common,
                   {"--out", (Dir() / "window").string(), "--window", "--png", std::to_string(kShot)}),
              {"DISPLAY=" + g_x->Display(), "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIODELAY=1",
               "SDL_DISKAUDIOFILE=" + (Dir() / "sound.raw").string(), "SDL_RENDER_DRIVER=software",
               "XDG_CONFIG_HOME=" + (Dir() / "config").string(), "PS2_WINDOW_TEST_KEYS=" + keys}},
             {with(common, {"--out", (Dir() / "script").string(), "--pad", script.string()}), {}}}));
    }
    static void TearDownTestSuite() {
        delete sessions_;
        delete dir_;
    }
    static fs::path Dir() { return dir_->path(); }
    static const ps2::testing::Session& Window() { return (*sessions_)[0]; }
    static const ps2::testing::Session& Script() { return (*sessions_)[1]; }

    static ps2::testing::TempDir* dir_;
    static std::vector<ps2::testing::Session>* sessions_;
};
ps2::testing::TempDir* WindowSession::dir_ = nullptr;
std::vector<ps2::testing::Session>* WindowSession::sessions_ = nullptr;

TEST_F(WindowSession, KeysPlayAsTheScriptAndNothingComputedChanges) {
    ASSERT_EQ(Window().code, 0) << Window().terminal;
    ASSERT_EQ(Script().code, 0) << Script().terminal;
    EXPECT_NE(Window().log.find("session: begin:"), std::string::npos);
    EXPECT_NE(Window().log.find(", window\n"), std::string::npos) << "the session did not open the window";
    EXPECT_NE(Window().log.find("session: frame limit " + std::to_string(kFrames) + " reached"),
              std::string::npos);
    // Every frame hash, every program line, every pad line alike (the
    // script's run writes no PNG: neither that nor the window moves what the
    // programs compute).
    EXPECT_EQ(Comparable(Window().log), Comparable(Script().log));
}

TEST_F(WindowSession, ScreenshotIsTheFrameScaledUp) {
    Picture shot, frame;
    std::string why;
    char name[64];
    snprintf(name, sizeof name, "screenshot_%06d.png", kShot);
    ASSERT_TRUE(ps2::testing::ReadPng((Dir() / "window" / name).string(), &shot, &why)) << why;
    snprintf(name, sizeof name, "frame_%06d.png", kShot);
    ASSERT_TRUE(ps2::testing::ReadPng((Dir() / "window" / name).string(), &frame, &why)) << why;
    ASSERT_GT(frame.width, 0u);
    // The default window, 960x720, holds the 4:3 picture whole.
    ASSERT_EQ(shot.width, 960u);
    ASSERT_EQ(shot.height, 720u);
    // Each pixel of the frame against the middle of where it lands.
    size_t off = 0;
    for (uint32_t y = 0; y < frame.height; ++y)
        for (uint32_t x = 0; x < frame.width; ++x) {
            const uint32_t sx = uint32_t((x + 0.5) * shot.width / frame.width);
            const uint32_t sy = uint32_t((y + 0.5) * shot.height / frame.height);
            const uint8_t* a = frame.At(x, y);
            const uint8_t* b = shot.At(sx, sy);
            if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 6) ++off;
        }
    // Nearest scaling: at most a pixel's rounding at a few edges.
    EXPECT_LT(off, size_t(frame.width) * frame.height / 100) << off << " pixels differ";
}

TEST_F(WindowSession, SoundDevicePlaysTheWav) {
    ps2::testing::Wav wav;
    std::string why;
    ASSERT_TRUE(ps2::testing::ReadWav((Dir() / "window" / "sound.wav").string(), &wav, &why)) << why;
    const std::string raw = ReadFile(Dir() / "sound.raw");
    ASSERT_FALSE(raw.empty()) << "the disk driver wrote nothing";
    const auto* played = reinterpret_cast<const int16_t*>(raw.data());
    const std::vector<int16_t> a = Sounding(played, raw.size() / 4);
    const std::vector<int16_t> b = Sounding(wav.samples.data(), wav.samples.size() / 2);
    ASSERT_GT(b.size(), 48000u) << "too little sound to compare";
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b) << "the device played other samples than the WAV holds";
}

TEST_F(WindowSession, SettingsWrittenWithTheDefaults) {
    EXPECT_EQ(ReadFile(Dir() / "config" / "ps2run" / "window.txt"), ps2::window::DefaultConfigText());
    EXPECT_NE(Window().log.find("window: settings written with the defaults"), std::string::npos);
}

// No display: --window ends at once, saying how to run headless (the frame
// budget only bounds a session that wrongly starts).
TEST(WindowWithoutDisplay, EndsAtOnceSayingHowToRunHeadless) {
    ps2::testing::TempDir dir("nodisplay");
    const ps2::testing::Session s = ps2::testing::PlaySessionsWith(
        PS2RUN_PATH, dir.path(),
        {{{"--disc", SAMPLE_DISC, "--out", (dir.path() / "out").string(), "--window", "--frames", "300"},
          {"XDG_CONFIG_HOME=" + (dir.path() / "config").string()}}})[0];
    EXPECT_EQ(s.code, 1);
    EXPECT_NE(s.terminal.find("--window: no display"), std::string::npos) << s.terminal;
    EXPECT_NE(s.terminal.find("to run headless, leave out --window"), std::string::npos) << s.terminal;
    EXPECT_FALSE(fs::exists(dir.path() / "out" / "session.log")) << "a session started";
}

}  // namespace
}  // namespace window_test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ps2::testing::Xvfb x;
    std::string why;
    if (!x.Start(&why)) {
        printf("SKIP: the window's test needs a virtual display: %s\n", why.c_str());
        return window_test::kSkip;
    }
    window_test::g_x = &x;
    return RUN_ALL_TESTS();
}
