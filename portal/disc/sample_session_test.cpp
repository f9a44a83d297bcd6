// The sample disc played end to end with the checked-in controller script
// (session_pad.txt), twice: the legal screens, the menu, the controller
// pulled and plugged back, a move to item 1 and back, the credits, the
// download of item 2 onto the card, and the launch of item 0 with its legal
// picture, the hand-over to the stand-in demo and its return to the menu.
// The frames (the intro movie's among them), the card, the log and the
// sound are checked against what the
// menu shows and does at those moments; the two runs must agree.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ps2/testing/png.h"
#include "ps2/testing/session.h"
#include "ps2/testing/temp_dir.h"
#include "ps2/testing/wav.h"

namespace {

namespace fs = std::filesystem;
using ps2::gs::Picture;
using ps2::testing::PixelRgb;
using ps2::testing::ReadFile;

constexpr double kFrameRate = 59.94;

// Frames written as PNG, named by what they show (see session_pad.txt).
enum Shot {
    kLegal0,
    kLegal1,
    kEsrb,
    kMovie,
    kBeforePull,
    kPrompt,
    kItem0,
    kMoving,
    kItem1,
    kBeforeCredits,
    kCredits,
    kBeforeLaunch,
    kLegalPicture,
    kReturned,
    kShots
};
constexpr int kShotFrame[kShots] = {100,  400,  700,  950,  1390, 1500, 1590,
                                    1620, 1720, 1890, 2000, 3060, 3300, 5910};
constexpr int kFrames = 5920;
constexpr int kMovieStart = 884;       // the intro movie's first frame: its tone
constexpr double kMovieSeconds = 3.5;  // its pictures and its tone
constexpr int kRightPressed = 1600;    // the first move: effect 0

struct Rect {
    uint32_t x0, y0, x1, y1;
};
// The HUD's logo (centred on (320, 66)) and its action label.
constexpr Rect kHudRegions[] = {{192, 34, 448, 98}, {121, 365, 249, 397}};
// Beside the texts: the left edge of the controller prompt's box (over the
// top bar), and the right edge of the screen behind the credits.
constexpr Rect kBesidePrompt = {0, 76, 28, 90};
constexpr Rect kBesideCredits = {600, 0, 640, 448};
// The items and the stars, between the top bar and the HUD's labels.
constexpr Rect kScene = {0, 100, 640, 330};

std::string Args(int n) { return std::to_string(n); }

class SampleSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ps2::testing::TempDir();
        std::string frames;
        for (int f : kShotFrame) frames += (frames.empty() ? "" : ",") + Args(f);
        std::vector<std::vector<std::string>> runs;
        for (int run = 0; run < 2; ++run)
            runs.push_back({"--disc", SAMPLE_DISC, "--out", Out(run).string(), "--pad", SESSION_PAD,
                            "--frames", Args(kFrames), "--png", frames});
        const auto sessions = ps2::testing::PlaySessions(PS2RUN_PATH, dir_->path(), runs);
        for (int run = 0; run < 2; ++run) {
            codes_[run] = sessions[run].code;
            logs_[run] = sessions[run].log;
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static fs::path Out(int run) { return dir_->path() / ("out" + Args(run)); }

    static Picture Shot(int shot) {
        Picture p;
        std::string why;
        const fs::path path = Out(0) / ("frame_" + std::string(6 - Args(kShotFrame[shot]).size(), '0') +
                                        Args(kShotFrame[shot]) + ".png");
        EXPECT_TRUE(ps2::testing::ReadPng(path.string(), &p, &why)) << path << ": " << why;
        return p;
    }

    static ps2::testing::TempDir* dir_;
    static int codes_[2];
    static std::string logs_[2];
};

ps2::testing::TempDir* SampleSession::dir_ = nullptr;
int SampleSession::codes_[2] = {-1, -1};
std::string SampleSession::logs_[2];

size_t Colours(const Picture& p) {
    std::set<uint32_t> seen;
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) seen.insert(PixelRgb(p, x, y));
    return seen.size();
}

// The share of a region's pixels that differ between two pictures.
double Differing(const Picture& a, const Picture& b, const Rect& r) {
    size_t n = 0;
    for (uint32_t y = r.y0; y < r.y1; ++y)
        for (uint32_t x = r.x0; x < r.x1; ++x) n += PixelRgb(a, x, y) != PixelRgb(b, x, y);
    return double(n) / double((r.x1 - r.x0) * (r.y1 - r.y0));
}

double MeanLuma(const Picture& p, const Rect& r) {
    double sum = 0;
    for (uint32_t y = r.y0; y < r.y1; ++y)
        for (uint32_t x = r.x0; x < r.x1; ++x) {
            const uint8_t* c = p.At(x, y);
            sum += 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
        }
    return sum / double((r.x1 - r.x0) * (r.y1 - r.y0));
}

// The lines of a log that start with `prefix`.
std::vector<std::string> Lines(const std::string& log, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
}

// Root mean square of both channels over [from, from + seconds).
double Rms(const ps2::testing::Wav& w, double from, double seconds) {
    const size_t first = size_t(std::max(0.0, from) * w.rate) * w.channels;
    const size_t last = std::min(w.samples.size(), first + size_t(seconds * w.rate) * w.channels);
    double sum = 0;
    for (size_t i = first; i < last; ++i) sum += double(w.samples[i]) * double(w.samples[i]);
    return last > first ? std::sqrt(sum / double(last - first)) : 0;
}

TEST_F(SampleSession, PlaysToTheEnd) {
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(codes_[run], 0) << "run " << run;
        EXPECT_NE(logs_[run].find("session: frame limit " + Args(kFrames) + " reached"), std::string::npos);
    }
}

TEST_F(SampleSession, Frames) {
    // Three different notices, none of one colour.
    const Picture legal[3] = {Shot(kLegal0), Shot(kLegal1), Shot(kEsrb)};
    for (int i = 0; i < 3; ++i) {
        EXPECT_GT(Colours(legal[i]), 1u) << "notice " << i;
        EXPECT_NE(legal[i].Hash(), legal[(i + 1) % 3].Hash()) << "notices " << i << " and " << (i + 1) % 3;
    }
    // Every frame fills the screen as the television shows it: 640 x 448,
    // the movie's as the menu's.
    for (int shot = 0; shot < kShots; ++shot) {
        const Picture p = Shot(shot);
        EXPECT_EQ(p.width, 640u) << "frame " << kShotFrame[shot];
        EXPECT_EQ(p.height, 448u) << "frame " << kShotFrame[shot];
    }
    // The intro movie shows its bright picture edge to edge (no dark strip
    // at either side or at the bottom): its title's darker ink on a light
    // ground.
    const Picture movie = Shot(kMovie);
    EXPECT_GT(MeanLuma(movie, {0, 0, 640, 20}), 170.0);
    for (const Rect& edge : {Rect{0, 0, 8, 448}, Rect{632, 0, 640, 448}, Rect{0, 440, 640, 448}})
        EXPECT_GT(MeanLuma(movie, edge), 150.0) << edge.x0 << "," << edge.y0;
    EXPECT_LT(MeanLuma(movie, {110, 160, 450, 240}), 0.8 * MeanLuma(movie, {0, 0, 640, 20}));
    // The menu in colour; the HUD shows each item's own logo and label.
    const Picture item0 = Shot(kItem0), item1 = Shot(kItem1);
    EXPECT_GE(Colours(item0), 64u);
    for (const Rect& r : kHudRegions) EXPECT_GT(Differing(item0, item1, r), 0.1) << r.x0 << "," << r.y0;
    // On the way to item 1 the camera's move leaves a trail of the frames
    // before: the items, dimmed while none has the focus, stay in sight.
    EXPECT_GT(MeanLuma(Shot(kMoving), kScene), 0.3 * MeanLuma(item0, kScene));
    // The prompt's and the credits' backdrops darken what lies behind them.
    const double beforePull = MeanLuma(Shot(kBeforePull), kBesidePrompt);
    EXPECT_GT(beforePull, 10.0);
    EXPECT_LT(MeanLuma(Shot(kPrompt), kBesidePrompt), 0.75 * beforePull);
    const double beforeCredits = MeanLuma(Shot(kBeforeCredits), kBesideCredits);
    EXPECT_GT(beforeCredits, 4.0);
    EXPECT_LT(MeanLuma(Shot(kCredits), kBesideCredits), 0.5 * beforeCredits);
    // The demo's legal picture fills the screen between menu and hand-over.
    const Picture legalPicture = Shot(kLegalPicture);
    EXPECT_GT(Colours(legalPicture), 16u);
    EXPECT_NE(legalPicture.Hash(), Shot(kBeforeLaunch).Hash());
    // Back from the demo, the HUD stands as it stood before the launch (but
    // for a star or two drifting behind it).
    const Picture before = Shot(kBeforeLaunch), after = Shot(kReturned);
    for (const Rect& r : kHudRegions) EXPECT_LT(Differing(before, after, r), 0.01) << r.x0 << "," << r.y0;
}

TEST_F(SampleSession, CardHoldsTheDownload) {
    const fs::path save = Out(0) / "card0" / "BRAKKA4";
    const fs::path data = fs::path(SAMPLE_CONTENT) / "dl";
    ASSERT_TRUE(fs::is_directory(save)) << save;
    EXPECT_EQ(ReadFile(save / "BK4SAVE0"), ReadFile(data / "brakka4_0.bin"));
    EXPECT_EQ(ReadFile(save / "BK4SAVE1"), ReadFile(data / "brakka4_1.bin"));
    EXPECT_EQ(ReadFile(save / "BK4SAVE0").size(), 3000u);
}

TEST_F(SampleSession, LogOfTheHandOverAndReturn) {
    const std::string& log = logs_[0];
    const std::string lines[] = {
        "EE: l8r...",
        "session: LoadExecPS2 cdrom0:\\IRONVL\\IRONVL.ELF;1 argc=10",
        "session: args: \"cdrom0:\\\\IRONVL\\\\IRONVL.ELF;1\" \"0\" \"0\" \"0\" \"60\" \"120\" \"1\" \"80\" "
        "\"0\" "
        "\"80\" \"0\"",
        "EE: In main",
        "EE: done reading DESERT2.0",
        "EE: l8r...",
        "session: sceDemoEnd: exit reason 5, back to cdrom0:\\PORTAL\\PORTAL.ELF;1",
    };
    size_t at = 0;
    for (const std::string& l : lines) {
        const size_t found = log.find("\n" + l + "\n", at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << l;
        at = found + 1;
    }
    // PORTAL again with twelve values, CurApp (argv[11]) "0", back on item 0.
    const std::vector<std::string> starts =
        Lines(log.substr(at), "session: start 3: cdrom0:\\PORTAL\\PORTAL.ELF;1 argc=12");
    EXPECT_EQ(starts.size(), 1u);
    const std::vector<std::string> args = Lines(log.substr(at), "session: args: \"cdrom0:\\\\PORTAL");
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(std::count(args[0].begin(), args[0].end(), '"'), 24);
    EXPECT_TRUE(args[0].size() > 4 && args[0].compare(args[0].size() - 4, 4, " \"0\"") == 0) << args[0];
    EXPECT_NE(log.find("EE: menu ready, item 0 selected", at), std::string::npos);
}

TEST_F(SampleSession, Sound) {
    ps2::testing::Wav w;
    std::string why;
    ASSERT_TRUE(ps2::testing::ReadWav((Out(0) / "sound.wav").string(), &w, &why)) << why;
    ASSERT_EQ(w.channels, 2);
    // The intro movie's tone; the music under the menu; the move's effect
    // stands out of the music.
    EXPECT_GT(Rms(w, (kMovieStart + 12) / kFrameRate, 0.1), 300.0);
    // The tone is the movie's own: 440 Hz, as long as the movie, whole (it
    // repeats only every eleven cycles, 1200 samples; a loop of its first
    // 512 would repeat every 512).
    double first = 0, last = 0;
    ASSERT_TRUE(ps2::testing::LoudSpan(w, (kMovieStart - 60) / kFrameRate, (kMovieStart + 300) / kFrameRate,
                                       5000, &first, &last));
    EXPECT_NEAR(first, kMovieStart / kFrameRate, 0.2);
    EXPECT_NEAR(last - first, kMovieSeconds, 0.15);
    EXPECT_NEAR(ps2::testing::PeakFrequency(w, first + 0.05, last - 0.05), 440.0, 2.0);
    const double mid = (first + last) / 2;
    EXPECT_EQ(ps2::testing::RepeatPeriod(w, mid - 0.2, mid + 0.2, 2048), 1200u);
    const double press = kRightPressed / kFrameRate;
    const double music = Rms(w, press - 1.0, 0.8);
    EXPECT_GT(music, 300.0);
    EXPECT_GT(Rms(w, press, 0.15), 1.5 * music);
}

// The disc's loudness: the menu's music at about -20 dBFS RMS, the move's
// effect at about -14 dBFS RMS while it sounds (the 10 ms blocks that stand
// out of the music), and nothing clipped anywhere in the menu's sound.
TEST_F(SampleSession, OneLoudnessRangeAndNoClipping) {
    ps2::testing::Wav w;
    std::string why;
    ASSERT_TRUE(ps2::testing::ReadWav((Out(0) / "sound.wav").string(), &w, &why)) << why;
    const double press = kRightPressed / kFrameRate;
    ps2::testing::LevelMeasure music, all;
    ASSERT_TRUE(ps2::testing::MeasureLevel(w, press - 1.0, press - 0.2, &music));
    EXPECT_GE(music.rms_db, -23.0);
    EXPECT_LE(music.rms_db, -17.0);
    double energy = 0;
    int blocks = 0;
    for (double t = press; t < press + 0.5; t += 0.01) {
        ps2::testing::LevelMeasure b;
        ASSERT_TRUE(ps2::testing::MeasureLevel(w, t, t + 0.01, &b));
        if (b.rms < 1.5 * music.rms) continue;
        energy += b.rms * b.rms;
        ++blocks;
    }
    ASSERT_GT(blocks, 3) << "the move's effect";
    const double effectDb = 20 * std::log10(std::sqrt(energy / blocks) / 32768.0);
    EXPECT_GE(effectDb, -17.0);
    EXPECT_LE(effectDb, -11.0);
    ASSERT_TRUE(ps2::testing::MeasureLevel(w, 0, double(w.Frames()) / w.rate, &all));
    EXPECT_EQ(all.clipped, 0u);
    EXPECT_LT(all.peak_db, -1.0);
}

TEST_F(SampleSession, TwoRunsAgree) {
    EXPECT_EQ(Lines(logs_[0], "gs: frame"), Lines(logs_[1], "gs: frame"));
    EXPECT_FALSE(Lines(logs_[0], "gs: frame").empty());
    const std::string a = ReadFile(Out(0) / "sound.wav"), b = ReadFile(Out(1) / "sound.wav");
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(a == b) << "sound.wav differs between the runs";
}

}  // namespace
