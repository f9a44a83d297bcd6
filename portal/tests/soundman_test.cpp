// The sound manager over the streaming library and its IOP module, with a
// bank and a music track written by mssnd onto a test disc.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "datapath.h"
#include "mssnd.h"
#include "procs.h"
#include "ps2/multistream.h"
#include "ps2/sif.h"
#include "ps2/spu2.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"
#include "ps2/testing/log.h"
#include "script_support.h"
#include "soundman.h"
#include "test_support.h"

namespace soundman_test {
namespace {

namespace spu = ps2::spu2;
using ps2::testing::StdoutCapture;

// One step is in radians per sample, so 0.05 repeats about every 126 samples. The amplitude has to
// fit a signed 16-bit sample, which the 3000 and 4000 used here do.
std::vector<int16_t> Tone(size_t n, double step, double amp) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = int16_t(std::lround(amp * std::sin(double(i) * step)));
    return v;
}

// Channels count through both sound cores, 24 voices each: channel 3 is core 0 voice 3, channel 25
// would be core 1 voice 1.
uint16_t Voice(int channel, spu::VoiceParam p) { return spu::GetVoiceParam(channel / 24, channel % 24, p); }

// Waits in console time, counted in EE cycles. The loop checks the clock again after each spin, so
// a spin that comes back early cannot shorten the wait.
void Wait(double seconds) {
    ps2::Tick t = ps2::Now() + ps2::Tick(seconds * double(ps2::kEeCyclesPerSecond));
    while (ps2::Now() < t) ps2::SpinUntil(t);
}

// Track names carry no extension: the manager looks for a .MIH header and a .MIB body under the
// same name.
const char* const kTrack[] = {"data/obrex1"};

// The disc and the bank are built once for the suite, while each test mounts the disc, boots the
// IOP and makes its own manager. No test depends on sound state left by another.
class SoundManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        disc_ = new ps2::testing::TempDisc;
        disc_->Write("PORTAL/MODULES/IOPRP270.IMG", "image");
        disc_->Write("PORTAL/MODULES/STREAM.IRX", "PS2IRX STREAM\n");
        // The rates give the pitches checked later, 0x1000 being 48 kHz: 24000 gives 0x800, and
        // 44100 x 4096 / 48000 = 3763.2 is cut to 0xEB3.
        bank_ = mssnd::WriteBank({{Tone(2000, 0.05, 4000), 48000},
                                  {Tone(1000, 0.11, 4000), 24000},
                                  {Tone(1500, 0.07, 4000), 44100}});
        Put("PORTAL/DATA/OBREX.MSH", bank_.msh);
        Put("PORTAL/DATA/OBREX.MSB", bank_.msb);
        // Two channels of 40000 samples at 32 kHz last 1.25 seconds, longer than the 0.2 second
        // waits in the music test. A track played without looping is therefore still sounding when
        // its voices are read.
        mssnd::Stream st =
            mssnd::WriteStream({Tone(40000, 0.03, 3000), Tone(40000, 0.05, 3000)}, 32000, 4096);
        Put("PORTAL/DATA/OBREX1.MIH", st.mih);
        Put("PORTAL/DATA/OBREX1.MIB", st.mib);
        // A second track whose body is missing, a third with a bad header.
        Put("PORTAL/DATA/NOBODY.MIH", st.mih);
        // With a zeroed header beside a good body, both files are found and the track is counted.
        // It fails later, when it is started.
        Put("PORTAL/DATA/BAD.MIH", mssnd::Bytes(16, 0));
        Put("PORTAL/DATA/BAD.MIB", st.mib);
        disc_->Write("PORTAL/DATA/INTRO.PSS", "pss");
    }
    static void TearDownTestSuite() { delete disc_; }
    static void Put(const std::string& rel, const mssnd::Bytes& b) { disc_->Write(rel, b.data(), b.size()); }
    // The path rule turns names such as "data/obrex" into paths on the mounted disc, so it has to
    // be in place before a manager is constructed.
    void SetUp() override {
        ASSERT_TRUE(disc_->Mount());
        SetDataPathRule(portaltest::DiscDataPath);
    }
    // The rule is global, so it is taken back before other tests of the program run.
    void TearDown() override { SetDataPathRule(nullptr); }
    // Call on the console, before the manager is constructed. The sync loop has to finish before a
    // module can be loaded on the rebooted IOP. The library itself is left to the manager to
    // initialise; with `stream` false that step fails for want of the module.
    static void Boot(bool stream = true) {
        ASSERT_EQ(sceSifRebootIop("cdrom0:\\PORTAL\\MODULES\\IOPRP270.IMG;1"), 1);
        while (!sceSifSyncIop()) {}
        if (!stream) return;
        ASSERT_GT(sceSifLoadModule("cdrom0:\\PORTAL\\MODULES\\STREAM.IRX;1", 0, nullptr), 0);
    }
    static ps2::testing::TempDisc* disc_;
    // Kept after the files are written, so that a test can compare sound memory with the very
    // bytes of the bank body.
    static mssnd::Bank bank_;
};
ps2::testing::TempDisc* SoundManagerTest::disc_ = nullptr;
mssnd::Bank SoundManagerTest::bank_;

// Construction loads the bank into sound memory at 0x5010, gives every
// sample a channel and its pitch, and the music the next free channel.
TEST_F(SoundManagerTest, ConstructionLoadsTheBank) {
    // Declared outside the console run, so it also catches what the manager prints while it is
    // destroyed.
    StdoutCapture log;
    std::vector<uint8_t> inSpu(bank_.msb.size());
    // Samples are copied out because the manager is gone once the lambda ends, before the checks
    // below.
    std::vector<SoundManager::Sample> samples;
    int tracks = -1, music = -1;
    uint32_t musicSpu = 0;
    ASSERT_EQ(ps2::testing::RunOnEE([&] {
                  Boot();
                  SoundManager sm("data/obrex", kTrack, 1);
                  EXPECT_TRUE(sm.Initialised());
                  for (int i = 0; i < sm.SampleCount(); ++i) samples.push_back(sm.SampleAt(i));
                  tracks = sm.TrackCount();
                  music = sm.MusicChannel();
                  musicSpu = sm.MusicSpuAddress();
                  // Reads back as many bytes as the bank body holds, from the address where the
                  // bank was loaded.
                  spu::ReadMemory(SoundManager::kBankAddress, inSpu.data(), uint32_t(inSpu.size()));
                  EXPECT_FALSE(sm.MusicPlaying());
                  // The samples hold channels 0 to 2 and the music 3, so 4 is the first channel
                  // still free at this point.
                  EXPECT_TRUE(sm.ChannelUsed(3));
                  EXPECT_FALSE(sm.ChannelUsed(4));
              }),
              0);
    const std::string& text = log.Text();
    ASSERT_EQ(samples.size(), 3u);
    const int pitches[] = {0x1000, 0x800, 0xEB3};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(samples[size_t(i)].pitch, pitches[i]);
        EXPECT_EQ(samples[size_t(i)].volume, 0x3FFF);
        EXPECT_EQ(samples[size_t(i)].attack, 0);
        EXPECT_EQ(samples[size_t(i)].release, 0);
        EXPECT_EQ(samples[size_t(i)].channel, i);
    }
    EXPECT_EQ(tracks, 1);
    EXPECT_EQ(music, 3);
    EXPECT_EQ(musicSpu, SOUND_STREAM_SPU_ADDR);
    EXPECT_EQ(inSpu, bank_.msb);
    // Each line is searched for by itself, so their order is not checked. The last one is printed
    // when the manager goes.
    for (const char* line : {"Track 0 - cdrom0:\\PORTAL\\DATA\\OBREX1.MIH;1", "loading data/obrex",
                             "Patching 3 samples", "Sample [2]  Pitch 0xeb3  Alloced Spu Channel 2",
                             "Transfering resident SFX...(cdrom0:\\PORTAL\\DATA\\OBREX.MSB;1)",
                             "Xfer complete", "OK", "sndman gone"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// The script methods on the samples' channels; indices outside the bank
// answer -1 and touch nothing.
TEST_F(SoundManagerTest, EffectMethods) {
    // This type hides the function of the same name inside the test, which is why the reads below
    // call soundman_test::Voice in full.
    struct Voice {
        uint16_t volL, volR, pitch, attack, release, env;
    };
    Voice played{}, changed{}, killed{};
    // Collects the methods that gave anything but -1 for a bad index, so one check after the run
    // can name the first.
    std::vector<std::string> refused;
    ASSERT_EQ(
        ps2::testing::RunOnEE([&] {
            Boot();
            SoundManager sm("data/obrex", kTrack, 1);
            SoundManager::RegisterClass(portaltest::Scripts::Context());
            portaltest::Scripts::Bind("soundman", &sm);
            // The method called in the manager's instance frame.
            auto call = [](const char* name, std::vector<int64_t> args) {
                // call("setfxpitch", {1, -0x100}) becomes (eval '(setfxpitch 1 -256) soundman),
                // and the number it writes is read back.
                std::string expr = std::string("(eval '(") + name;
                for (int64_t a : args) expr += " " + std::to_string(a);
                return portaltest::Scripts::Int(expr + ") soundman)");
            };
            // The attack rate sits in the high byte of the first envelope register, with the
            // attack mode as its top bit. The release rate is the low five bits of the second.
            auto read = [](int c) {
                return Voice{soundman_test::Voice(c, spu::VoiceParam::VolumeLeft),
                             soundman_test::Voice(c, spu::VoiceParam::VolumeRight),
                             soundman_test::Voice(c, spu::VoiceParam::Pitch),
                             uint16_t(soundman_test::Voice(c, spu::VoiceParam::Adsr1) >> 8),
                             uint16_t(soundman_test::Voice(c, spu::VoiceParam::Adsr2) & 0x1F),
                             soundman_test::Voice(c, spu::VoiceParam::Envelope)};
            };
            // Both rates are set before the sample starts, so the first reading of the voice has
            // to show them.
            EXPECT_EQ(call("setfxattackrate", {1, 0x12}), 0);
            EXPECT_EQ(call("setfxreleasedecay", {1, 5}), 0);
            EXPECT_EQ(call("playsfx", {1}), 0);
            // The sample lasts about 42 ms (1000 samples at 24 kHz), so after 5 ms the envelope
            // has begun to rise and the voice is still playing.
            Wait(0.005);
            played = read(1);
            EXPECT_EQ(call("setfxvolume", {1, 0x1000}), 0);
            // Two steps down from 0x800 give 0x600; if each delta started from the bank's pitch,
            // the result would be 0x700.
            EXPECT_EQ(call("setfxpitch", {1, -0x100}), 0);
            EXPECT_EQ(call("setfxpitch", {1, -0x100}), 0);  // deltas add up
            changed = read(1);
            EXPECT_EQ(sm.SampleAt(1).volume, 0x1000);
            EXPECT_EQ(call("killsfx", {1}), 0);
            // Killing a voice starts its release rather than silencing it at once, so the envelope
            // needs time to reach zero.
            Wait(0.05);
            killed = read(1);
            // 3 is the first index past the bank. 1 << 32 becomes 0 when cut to 32 bits, so it
            // would pass for sample 0 if the range were tested after narrowing.
            for (int64_t bad : {int64_t(3), int64_t(-1), int64_t(1) << 32}) {
                for (const char* m : {"playsfx", "killsfx"})
                    if (call(m, {bad}) != -1) refused.push_back(m);
                for (const char* m : {"setfxvolume", "setfxpitch", "setfxattackrate", "setfxreleasedecay"})
                    if (call(m, {bad, 7}) != -1) refused.push_back(m);
            }
            // Samples 0 and 2 are the neighbours a badly checked index would hit; both must still
            // hold the values from the bank.
            EXPECT_EQ(sm.SampleAt(0).volume, 0x3FFF);
            EXPECT_EQ(sm.SampleAt(2).pitch, 0xEB3);
            EXPECT_EQ(sm.PlaySfx(sm.SampleCount()), -1);
            // The frame releases its object when it is collected, so this has to happen while the
            // manager, a local of this lambda, is still alive.
            portaltest::Scripts::Unbind("soundman");
        }),
        0);
    EXPECT_EQ(played.volL, 0x3FFF);
    EXPECT_EQ(played.volR, 0x3FFF);
    EXPECT_EQ(played.pitch, 0x800);
    EXPECT_EQ(played.attack, 0x12);
    EXPECT_EQ(played.release, 5);
    EXPECT_GT(played.env, 0);
    EXPECT_EQ(changed.volL, 0x1000);
    EXPECT_EQ(changed.volR, 0x1000);
    EXPECT_EQ(changed.pitch, 0x600);
    EXPECT_EQ(killed.env, 0);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(refused.empty()) << refused.front();
}

// Missing track files end the track list with a warning; a disabled or
// unknown track answers 1.
TEST_F(SoundManagerTest, TrackList) {
    struct Case {
        const char* name;
        std::vector<const char*> tracks;
        int count;
        int start;  // track to start
        int answer;
        const char* line;
    };
    // The list ends at the first missing file even if good tracks follow: in the second case the
    // third entry exists, yet the count is 1. The bad header shows the other kind of failure, a
    // track that is counted but cannot be started.
    const Case cases[] = {
        {"first header missing",
         {"data/none", "data/obrex1"},
         0,
         0,
         1,
         "WARNING: Header for Track 0 <cdrom0:\\PORTAL\\DATA\\NONE.MIH;1> not available, track disabled"},
        {"second body missing",
         {"data/obrex1", "data/nobody", "data/obrex1"},
         1,
         1,
         1,
         "WARNING: Body for Track 1 <cdrom0:\\PORTAL\\DATA\\NOBODY.MIB;1> not available, track disabled"},
        {"no list", {}, 0, 0, 1, "Track 0 is disabled"},
        {"index past the list", {"data/obrex1"}, 1, 1, 1, "Track 1 is disabled"},
        {"negative index", {"data/obrex1"}, 1, -1, 1, "Track -1 is disabled"},
        {"header not understood", {"data/bad"}, 1, 0, 1, "Track 0 is disabled"},
        {"a good track", {"data/obrex1"}, 1, 0, 0, "nFiles: 2 trackSize 4096 pitch 0xaaa"},
    };
    // Each case gets its own capture and its own boot, so a line printed by an earlier case cannot
    // satisfy a later one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture log;
        int count = -1, answer = -1;
        bool playing = false;
        ASSERT_EQ(ps2::testing::RunOnEE([&] {
                      Boot();
                      SoundManager sm("data/obrex", c.tracks.data(), int(c.tracks.size()));
                      count = sm.TrackCount();
                      answer = sm.StartMusic(c.start, true);
                      playing = sm.MusicPlaying();
                  }),
                  0);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(playing, c.answer == 0);
        EXPECT_TRUE(log.Has(c.line)) << log.Text();
    }
}

// The music plays as a stereo pair on the music channel and the next one;
// starting it again stops the old stream first; a movie pauses it and the
// resume starts track 0 again.
TEST_F(SoundManagerTest, MusicStartsStopsAndPauses) {
    StdoutCapture log;
    // The first two envelopes are read during the first play, the last two after the resume.
    uint16_t pitch[2] = {}, env[4] = {}, envAfterStop[2] = {};
    bool playing[4] = {};
    ASSERT_EQ(ps2::testing::RunOnEE([&] {
                  Boot();
                  SoundManager sm("data/obrex", kTrack, 1);
                  // The readings below name voices 3 and 4 directly, so a different music channel
                  // ends the run here.
                  ASSERT_EQ(sm.MusicChannel(), 3);
                  EXPECT_EQ(sm.StartMusic(0, false), 0);
                  Wait(0.2);
                  pitch[0] = Voice(3, spu::VoiceParam::Pitch);
                  pitch[1] = Voice(4, spu::VoiceParam::Pitch);
                  env[0] = Voice(3, spu::VoiceParam::Envelope);
                  env[1] = Voice(4, spu::VoiceParam::Envelope);
                  EXPECT_EQ(sm.StartMusic(0, true), 0);  // restarts: the old stream is stopped first
                  playing[0] = sm.MusicPlaying();
                  sm.PauseMusic();
                  playing[1] = sm.MusicPlaying();
                  // Leaves the voices time to fall silent; the envelopes are read after the
                  // release, not at the moment of the pause.
                  Wait(0.05);
                  envAfterStop[0] = Voice(3, spu::VoiceParam::Envelope);
                  envAfterStop[1] = Voice(4, spu::VoiceParam::Envelope);
                  sm.ResumeMusic();
                  playing[2] = sm.MusicPlaying();
                  Wait(0.2);
                  env[2] = Voice(3, spu::VoiceParam::Envelope);
                  env[3] = Voice(4, spu::VoiceParam::Envelope);
                  sm.StopMusic();
                  sm.StopMusic();  // stopping a stopped track does nothing
                  playing[3] = sm.MusicPlaying();
              }),
              0);
    const std::string& text = log.Text();
    // 32000 x 4096 / 48000 = 2730.67, cut to 0xAAA. Both voices need the same pitch or the two
    // sides would drift apart.
    EXPECT_EQ(pitch[0], 0xAAA);  // 32 kHz
    EXPECT_EQ(pitch[1], 0xAAA);
    EXPECT_GT(env[0], 0);
    EXPECT_GT(env[1], 0);
    EXPECT_TRUE(playing[0]);
    EXPECT_FALSE(playing[1]);
    EXPECT_EQ(envAfterStop[0], 0);
    EXPECT_EQ(envAfterStop[1], 0);
    EXPECT_TRUE(playing[2]);
    EXPECT_GT(env[2], 0);
    EXPECT_GT(env[3], 0);
    EXPECT_FALSE(playing[3]);
    for (const char* line : {"NON LOOPING stream", "stream LOOPS",
                             "Stream Channel is 1, spu channel 3 spuAddr 0x100000", "bgm stream restarted"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// Without the library's IOP module the manager has no sound: no samples,
// and the music is disabled rather than read from a file that never opened.
TEST_F(SoundManagerTest, NoSoundWithoutTheModule) {
    StdoutCapture log;
    // The starting values differ from the expected ones, so a result that was never written fails
    // its check.
    int samples = -1, play = 0, music = -1;
    bool init = true;
    ASSERT_EQ(ps2::testing::RunOnEE([&] {
                  Boot(false);
                  SoundManager sm("data/obrex", kTrack, 1);
                  init = sm.Initialised();
                  samples = sm.SampleCount();
                  play = sm.PlaySfx(0);
                  music = sm.StartMusic(0, true);
              }),
              0);
    EXPECT_FALSE(init);
    EXPECT_EQ(samples, 0);
    EXPECT_EQ(play, -1);
    EXPECT_EQ(music, 1);
    EXPECT_TRUE(log.Has("SOUND_InitIOP Failed!"));
    EXPECT_TRUE(log.Has("Track 0 is disabled"));
    EXPECT_TRUE(log.Has("sndman gone"));
}

// The movie procedure stops the music for the movie and starts track 0
// again on its first tick.
TEST_F(SoundManagerTest, MovieProcPausesTheMusic) {
    // The movie hook is a lambda without captures, so it reports through a static. It is set again
    // on each run and starts as true, so the test also fails if the hook is never called.
    static bool playingDuring;
    playingDuring = true;
    gFrameHooks = FrameHooks{};
    gFrameHooks.playMovie = [](const char*, int) { playingDuring = gSoundMan->MusicPlaying(); };
    bool playingAfter = false;
    StdoutCapture log;
    ps2::ConsoleOptions opt;
    opt.main_priority = 16;
    ASSERT_EQ(ps2::testing::RunOnEE(
                  [&] {
                      Boot();
                      SoundManager sm("data/obrex", kTrack, 1);
                      // The hook and the movie procedure reach the manager through this global, so
                      // it is set before the scheduler runs and cleared while the manager still
                      // exists.
                      gSoundMan = &sm;
                      EXPECT_EQ(sm.StartMusic(0, true), 0);
                      InstallVSync();
                      PlayMovieInNewState("data/intro.pss", false);
                      ProcScheduler();
                      RemoveVSync();
                      playingAfter = sm.MusicPlaying();
                      gSoundMan = nullptr;
                  },
                  opt),
              0);
    gFrameHooks = FrameHooks{};
    EXPECT_FALSE(playingDuring);
    EXPECT_TRUE(playingAfter);
    EXPECT_TRUE(log.Has("bgm stream restarted"));
}

}  // namespace

}  // namespace soundman_test
