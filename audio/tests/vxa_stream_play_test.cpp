// Streams played end to end: stream files written by mkvxs on the disc, the
// EE's mirror object sending its state block each frame, and what the SPU2
// made of them in the session's WAV file.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iop/kernel.h"
#include "iop/libsd.h"
#include "mkvxs.h"
#include "mssnd.h"
#include "ps2/spu2.h"
#include "ps2/testing.h"
#include "ps2/testing/temp_dir.h"
#include "ps2/testing/wav.h"
#include "vxa_fake_ee.h"
#include "vxa_fixture.h"
#include "vxa_movie_sound.h"
#include "vxa_renderers.h"
#include "vxa_spu2.h"
#include "vxa_spu2_stream.h"

namespace vxa_stream_play_test {
namespace {

using namespace iop;
using ps2::testing::RunOnEE;
using vxa_test::Ee;
using vxa_test::EeAllocators;
using vxa_test::EeOutput;
using vxa_test::EeStream;
using vxa_test::Wait;

// Plays generated streams through the booted module and checks the status replies, the module's
// own objects or the recorded sound. The fixture writes the streams to a disc once for the suite.
// A playback test boots the module inside RunOnEE, makes a Session, fills the state block with a
// media path and runs frames until the wanted status shows. Sound is checked after the run, once
// the WAV output has been closed with a null name, against samples that the same builder functions
// produce again. The Session's output, stream and allocators live in static storage and are reset
// by its constructor.
constexpr uint32_t kVagBlock = 2048;  // bytes of a VAG channel in each block
// Sixteen bytes of ADPCM hold 28 samples, so a block has 2048 / 16 * 28 = 3,584 samples of a
// channel.
constexpr uint32_t kSamplesPerVagBlock = kVagBlock / 16 * 28;

// The cast to 16 bits does not clamp, so the amplitude has to stay within 32,767.
std::vector<int16_t> Sine(double hz, size_t n, double amplitude = 8000, uint32_t rate = 48000) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = int16_t(amplitude * std::sin(2 * M_PI * hz * double(i) / rate));
    return v;
}

mkvxs::SubStream Vag(std::vector<std::vector<int16_t>> channels, uint32_t rate = 48000) {
    mkvxs::SubStream u;
    u.encoding = mkvxs::Encoding::kVag;
    u.rate = rate;
    u.channels = std::move(channels);
    u.bytes_per_channel = kVagBlock;
    return u;
}

// The segments carry a name and otherwise empty fields; without names the stream has no segment
// list.
mkvxs::Stream StreamOf(std::vector<mkvxs::SubStream> subs, std::vector<std::string> segments = {}) {
    mkvxs::Stream s;
    for (auto& n : segments) s.segments.push_back(mkvxs::Segment{n, {}, false, {}});
    s.subs = std::move(subs);
    return s;
}

constexpr uint32_t kPcmBlock = 2048;  // bytes of a PCM channel in each block

// Stereo 16-bit PCM: a 440 Hz tone left, 660 Hz right, each channel's part of
// a block in one run (the left half, then the right half).
mkvxs::Stream Pcm() {
    mkvxs::SubStream u;
    u.encoding = mkvxs::Encoding::kPcm;
    // A block holds 1,024 samples of a channel, so 12,000 samples fill eleven blocks and part of a
    // twelfth.
    u.channels = {Sine(440, 12000), Sine(660, 12000)};
    u.bytes_per_channel = kPcmBlock;
    return StreamOf({u});
}

// The same music as stereo 16-bit PCM (fed to a core's sound-data input).
mkvxs::Stream PcmMusic() {
    mkvxs::SubStream u;
    u.encoding = mkvxs::Encoding::kPcm;
    // Six seconds at 48,000 Hz, with the same tone on both sides.
    u.channels = {Sine(440, 6 * 48000), Sine(440, 6 * 48000)};
    u.bytes_per_channel = kPcmBlock;
    return StreamOf({u});
}

// Two mono VAG sub-streams at 48,000 and 32,000 Hz.
mkvxs::Stream TwoRates() {
    // Both last equally long: 3 * 3,584 samples at 48,000 Hz and 2 * 3,584 at 32,000 Hz are 0.224
    // seconds each.
    return StreamOf(
        {Vag({Sine(440, 3 * kSamplesPerVagBlock)}, 48000), Vag({Sine(300, 2 * kSamplesPerVagBlock)}, 32000)});
}

constexpr uint32_t kAc3Frame = 1792;
constexpr uint32_t kAc3Frames = 12;

// AC3 frames of 1,792 bytes at 48,000 Hz, one frame a block; no byte is 0.
mkvxs::Stream Ac3() {
    mkvxs::SubStream u;
    u.encoding = mkvxs::Encoding::kAc3;
    u.frame_size = kAc3Frame;
    u.bytes_per_channel = kAc3Frame;
    // The values run from 1 to 251, which lets the test tell frame data from zero padding. The
    // pattern moves on by 7 for each frame, so frame 0 starts with 1 and frame 1 with 8, and
    // frames out of order would not match.
    for (uint32_t f = 0; f < kAc3Frames; ++f)
        for (uint32_t i = 0; i < kAc3Frame; ++i) u.frames.push_back(uint8_t(1 + (f * 7 + i) % 251));
    return StreamOf({u});
}

// Five blocks of a 440 Hz tone.
mkvxs::Stream Mono() { return StreamOf({Vag({Sine(440, 5 * kSamplesPerVagBlock - 300)})}); }

// A level's music: a stereo 440 Hz tone of 80 blocks (about six seconds).
mkvxs::Stream Music() {
    return StreamOf({Vag({Sine(440, 80 * kSamplesPerVagBlock), Sine(440, 80 * kSamplesPerVagBlock)})});
}

// An entry whose stream has no sub-streams is not written to the disc, which is how the missing
// file is made.
struct BadFile {
    const char* what;
    const char* name;
    mkvxs::Stream stream;
};

// Called both to write the disc and to run the test, so the file names and the expectations come
// from one list.
std::vector<BadFile> BadFiles() {
    // Starts from the good mono stream, so the variant is the one thing that differs from a file
    // that plays.
    auto variant = [](mkvxs::Variant v) {
        mkvxs::Stream s = Mono();
        s.variant = v;
        return s;
    };
    // Built as VAG data and then relabelled, so the encoding field names something other than what
    // the sub-stream was made as.
    mkvxs::Stream mp2 = StreamOf({Vag({Sine(440, 2000)}, 48000)});
    mp2.subs[0].encoding = mkvxs::Encoding::kMp2;
    mp2.subs[0].interleave = 512;
    mkvxs::Stream pcm44 = Pcm(), pcmFlag = Pcm(), many;
    for (int i = 0; i < 33; ++i) many.subs.push_back(Vag({Sine(440, 100)}));
    pcm44.subs[0].rate = 44100;
    pcmFlag.subs[0].interleave_flag = true;
    return {
        {"an unknown encoding (MP2)", "MP2.VXS", mp2},
        {"block size 0", "ZERO.VXS", variant(mkvxs::Variant::kBlockSizeZero)},
        {"interleave 0", "NORUN.VXS", variant(mkvxs::Variant::kInterleaveZero)},
        {"counts past the header", "COUNTS.VXS", variant(mkvxs::Variant::kCountsPastHeader)},
        {"a block smaller than its parts", "SHORT.VXS", variant(mkvxs::Variant::kShortBlock)},
        {"no vxs extension", "MONO.BIN", Mono()},
        {"PCM at 44,100 Hz (played at the output rate only)", "PCM44.VXS", pcm44},
        {"PCM with the interleave flag", "PCMFLAG.VXS", pcmFlag},
        {"33 sub-streams, more than a fan-out has outputs", "MANY.VXS", many},
        {"no such file", "NONE.VXS", {}},
    };
}

class VxaStreamPlay : public vxa_test::VxaDisc {
protected:
    static void SetUpTestSuite() {
        MakeDisc();
        Write("IRONVL/IOPRP270.IMG", "image");
        Write("IRONVL/VXA.IRX", "PS2IRX VXA\n");
        Write("IRONVL/LIBSD.IRX", "PS2IRX LIBSD\n");
        Write("IRONVL/SDRDRV.IRX", "PS2IRX SDRDRV\n");
        Write("AUDIO/MONO.VXS", mkvxs::Write({Mono()}));
        Write("AUDIO/MUSIC.VXS", mkvxs::Write({Music()}));
        Write("AUDIO/PCMMUSIC.VXS", mkvxs::Write({PcmMusic()}));
        Write("AUDIO/PCM.VXS", mkvxs::Write({Pcm()}));
        Write("AUDIO/RATES.VXS", mkvxs::Write({TwoRates()}));
        Write("AUDIO/AC3.VXS", mkvxs::Write({Ac3()}));
        mkvxs::Stream segments = Mono();
        // The order matters: "LOOP" is segment 1, the index that the seek tests look for, while 0
        // means no seek took place.
        segments.segments = {{"INTRO", {}, false, {}}, {"LOOP", {}, false, {}}};
        Write("AUDIO/SEGS.VXS", mkvxs::Write({segments}));
        for (const BadFile& b : BadFiles())
            if (!b.stream.subs.empty()) Write(std::string("AUDIO/") + b.name, mkvxs::Write({b.stream}));
        MountDisc();
    }
    // The hooks are set after the base class has done its part and before a test boots the module.
    void SetUp() override {
        VxaDisc::SetUp();
        _vxaLinkHooks = VxaSPU2LinkHooks();
        _vxaCoreHooks = VxaSPU2CoreHooks();
    }
};

// The EE's side, once the module is booted: the link, the output, the
// allocators, the core (packet 42) and one stream object.
struct Session {
    Ee ee;
    EeOutput& out;
    EeStream& stream;
    // The three objects are function-local statics, so references to them stay good for the whole
    // process; what a former session left in them is overwritten by the constructor.
    static EeAllocators& Allocators() {
        static EeAllocators a;
        return a;
    }
    static EeOutput& Output() {
        static EeOutput o;
        return o;
    }
    static EeStream& Stream() {
        static EeStream s;
        return s;
    }
    // The old state is cleared before anything is sent. The handshake comes first, and the
    // allocators are served before the core is opened and the stream created, since creation on
    // the other side can ask them for voices or input channels.
    Session() : out(Output()), stream(Stream()) {
        out = EeOutput{};
        stream = EeStream{};
        Allocators() = EeAllocators{};
        ee.Handshake();
        out.Open(ee);
        Allocators().Serve(ee);
        ee.Send(kVxaCoreOpenRequest, 4);
        // A reply has the type of its request plus one; taking it here holds back the stream's
        // creation until the core has answered.
        ee.TakeType(kVxaCoreOpenRequest + 1);
        stream.Create(ee);
    }
    // Frames until `done` says so or `most` have passed.
    template <typename F>
    void Run(int most, F done) {
        // `done` is asked after both objects have run their frame, and a true answer returns
        // without the wait. Running out of frames is not reported, so callers check the status
        // afterwards.
        for (int i = 0; i < most; ++i) {
            out.Frame(ee);
            stream.Frame(ee);
            if (done()) return;
            Wait(16700);
        }
    }
};

// Gives the disc form of a name, such as cdrom0:\AUDIO\MONO.VXS;1, where ";1" is the ISO 9660 file
// version.
std::string Path(const char* name) { return std::string("cdrom0:\\AUDIO\\") + name + ";1"; }

// The decoded ADPCM of the file's data: what the voice plays.
std::vector<int16_t> Decoded(const mkvxs::Stream& s) {
    // Takes channel 0 of the first sub-stream over all blocks. Comparing with decoded data rather
    // than the source tone keeps the loss of the ADPCM encoding out of the result.
    const mkvxs::Bytes data = mkvxs::ChannelData(s.subs[0], 0, mkvxs::BlockCount(s));
    return mssnd::DecodeAdpcm(data);
}

// Checks the replies inside the run, then lines the recorded left channel up with the decoded file
// and compares their shapes.
TEST_F(VxaStreamPlay, MonoVagStreamPlaysFromItsStartToItsLastBlock) {
    ps2::testing::TempDir dir("vxa_stream_mono");
    const std::string wav = (dir / "sound.wav").string();
    ASSERT_EQ(RunOnEE([&] {
                  ps2::spu2::SetWavOutput(wav.c_str());
                  Boot();
                  Session s;
                  s.stream.Media(Path("MONO.VXS").c_str());
                  bool played = false;
                  s.Run(200, [&] {
                      // The flag stays set once playing has been seen, so a stopped status before
                      // that does not end the run.
                      played |= s.stream.Status().status == kVxaStatusPlaying;
                      return played && s.stream.Status().status == kVxaStatusStopped;
                  });
                  // Ten more frames record what follows the end and would show a status that
                  // leaves stopped again.
                  s.Run(10, [] { return false; });
                  ps2::spu2::SetWavOutput(nullptr);
                  const std::vector<uint32_t>& st = s.stream.statuses;
                  ASSERT_FALSE(st.empty());
                  EXPECT_EQ(st.front(), kVxaStatusOpening);
                  // Opening, then playing, then stopped for good.
                  const auto firstPlay = std::find(st.begin(), st.end(), kVxaStatusPlaying);
                  ASSERT_NE(firstPlay, st.end());
                  const auto firstStop = std::find(firstPlay, st.end(), kVxaStatusStopped);
                  ASSERT_NE(firstStop, st.end());
                  for (auto i = firstStop; i != st.end(); ++i) EXPECT_EQ(*i, kVxaStatusStopped);
                  // One full reply, between status replies.
                  const auto& k = s.stream.kinds;
                  EXPECT_EQ(std::count(k.begin(), k.end(), kVxaReplyFull), 1);
                  EXPECT_EQ(k.front(), kVxaReplyStatus);
                  EXPECT_EQ(k.back(), kVxaReplyStatus);
                  EXPECT_EQ(s.stream.Returned().gains[0].gain, kVxaUnityGain);
                  EXPECT_EQ(s.stream.Status().rate, 48000u);
              }),
              0);
    ps2::testing::Wav w;
    ASSERT_TRUE(ps2::testing::ReadWav(wav, &w));
    const std::vector<int16_t> want = Decoded(Mono());
    // Where the stream starts in the output: the first loud frame.
    size_t first = 0;
    while (first < w.Frames() && std::abs(w.samples[first * 2]) < 100) ++first;
    // Without this check a silent recording would go on to be compared from past its end.
    ASSERT_LT(first, w.Frames());
    // The same threshold is applied to the reference, so the quiet start of the tone is skipped on
    // both sides and `first - wantFirst` is where the stream begins.
    size_t wantFirst = 0;
    while (std::abs(want[wantFirst]) < 100) ++wantFirst;
    // The output against the decoded data over the whole stream, at the
    // alignment that fits best (the voice's interpolation delays it a little).
    double best = 0;
    long bestShift = 0;
    // Leaves the end out of the match: the tone stops 300 samples before its fifth block does, so
    // 400 fewer samples keep the comparison inside the tone.
    const size_t n = want.size() - 400;
    for (long shift = -8; shift <= 8; ++shift) {
        double dot = 0, a = 0, b = 0;
        for (size_t i = 0; i < n; ++i) {
            // Signed, since a negative shift near the start of the recording can go below 0; the
            // next line reads frames outside the recording as silence.
            const long at = long(first) - long(wantFirst) + long(i) + shift;
            const double x = want[i], y = at >= 0 && size_t(at) < w.Frames() ? w.samples[size_t(at) * 2] : 0;
            dot += x * y;
            a += x * x;
            b += y * y;
        }
        // A normalised correlation: 1 means the same shape whatever the volume. The added 1 keeps
        // a silent output from dividing by zero, and it then scores 0.
        const double c = dot / std::sqrt(a * b + 1);
        if (c > best) best = c, bestShift = shift;
    }
    EXPECT_GT(best, 0.99) << "shift " << bestShift;
    // Silent after its last block.
    const size_t end = first - wantFirst + want.size() + 64;
    // `end` allows 64 frames past the last decoded sample before silence is required.
    for (size_t i = end; i < w.Frames(); ++i) ASSERT_LE(std::abs(w.samples[i * 2]), 100) << i;
}

// Each file gets a run of its own with a fresh boot, so what one leaves behind cannot decide the
// result of the next.
TEST_F(VxaStreamPlay, BadFilesEndInNoMedia) {
    for (const BadFile& b : BadFiles()) {
        ASSERT_EQ(RunOnEE([&] {
                      Boot();
                      Session s;
                      s.stream.Media(Path(b.name).c_str());
                      // Gives up after 60 frames; the checks below then name the file that did not
                      // get there.
                      s.Run(60, [&] { return s.stream.Status().status == kVxaStatusNoMedia; });
                      EXPECT_EQ(s.stream.Status().status, kVxaStatusNoMedia) << b.what;
                      EXPECT_EQ(s.stream.Status().mediaStatus, 0u) << b.what;
                  }),
                  0)
            << b.what;
    }
}

TEST_F(VxaStreamPlay, SuspendSentWhileARendererWaitsForItsVoicesCompletesAndTheStreamThenPlays) {
    ASSERT_EQ(
        RunOnEE([] {
            Boot();
            Session s;
            // The suspend reaches the link before the answer the
            // renderer's creation sleeps for.
            Session::Allocators().before = [](ps2::testing::EeCmdPeer& peer, const VxaRPCPacket& c) {
                // The flag lets the suspend go out with the first voice request and no later one.
                static bool sent = false;
                if (c.type != kVxaVoiceRequest || sent) return;
                sent = true;
                VxaRPCPacket q{};
                q.type = kVxaCoreSuspendRequest;
                q.callback = 8;
                q.last = 1;
                const auto* b = reinterpret_cast<const uint8_t*>(&q);
                // The payload starts at byte 16 of the packet; the command number is passed
                // separately.
                peer.Send(kVxaEeCommand, std::vector<uint8_t>(b + 16, b + sizeof q), nullptr, nullptr, 0);
            };
            s.stream.Media(Path("MONO.VXS").c_str());
            bool resumed = false;
            // Written out instead of using Run, because the resume has to be sent and answered
            // before the frame's state block goes out.
            for (int i = 0; i < 200 && !(resumed && s.stream.Status().status == kVxaStatusPlaying); ++i) {
                // A suspended core answers no state block: resume it first.
                if (!resumed && s.ee.Seen(kVxaCoreSuspendRequest + 1)) {
                    s.ee.Send(kVxaCoreResumeRequest, 9);
                    s.ee.TakeType(kVxaCoreResumeRequest + 1);
                    resumed = true;
                }
                s.out.Frame(s.ee);
                s.stream.Frame(s.ee);
                Wait(16700);
            }
            // The allocators are static and outlive this session, so the hook is taken off again.
            Session::Allocators().before = nullptr;
            EXPECT_TRUE(resumed);
            EXPECT_EQ(s.stream.Status().status, kVxaStatusPlaying);
        }),
        0);
}

// How the WAV's channel `side` follows `want` (which starts at the WAV's
// frame `start`): the scale that fits best and the largest miss at it.
struct Fit {
    // The defaults stand for no fit at all: a scale of 0 and a miss too large for a caller's
    // limits.
    double scale = 0;
    double miss = 1e9;
};
// The scale is the least-squares one, the sum of want * output over the sum of want squared. With
// want 100, 200 and output 50, 100 that is 25,000 / 50,000 = 0.5 and the miss is 0. `want` needs a
// sample other than 0, or the division has no result.
Fit FitChannel(const ps2::testing::Wav& w, int side, const std::vector<int16_t>& want, size_t start) {
    Fit f;
    // Also catches a caller's `first - 1` when `first` is 0, which wraps round to the largest
    // size_t.
    if (start >= w.Frames()) return f;
    const size_t n = std::min(want.size(), w.Frames() - start);
    auto at = [&](size_t i) { return double(w.samples[(start + i) * 2 + size_t(side)]); };
    double dot = 0, a = 0;
    for (size_t i = 0; i < n; ++i) {
        dot += want[i] * at(i);
        a += double(want[i]) * want[i];
    }
    f.scale = dot / a;
    f.miss = 0;
    for (size_t i = 0; i < n; ++i) f.miss = std::max(f.miss, std::abs(at(i) - f.scale * want[i]));
    return f;
}

// Plays the same file twice, with different input channels already given away, and measures both
// sides of the recording against the source samples, since PCM has no encoding loss to allow for.
TEST_F(VxaStreamPlay, StereoPcmFeedsCoreOneInputScaledByItsGainsOrCoreZeroWhenItIsTaken) {
    struct Case {
        uint32_t taken;    // input channels the EE has given away already
        uint32_t granted;  // the input the renderer ends with
    };
    // The values are bit masks. With nothing taken the renderer gets 12, bits 2 and 3; with those
    // gone it gets 3, bits 0 and 1.
    for (Case c : {Case{0, 12}, Case{12, 3}}) {
        ps2::testing::TempDir dir("vxa_stream_pcm");
        const std::string wav = (dir / "sound.wav").string();
        ASSERT_EQ(RunOnEE([&] {
                      ps2::spu2::SetWavOutput(wav.c_str());
                      Boot();
                      Session s;
                      Session::Allocators().channels = c.taken;
                      // Opened in the stopped state, so the gains can be changed before any of it
                      // is heard.
                      s.stream.Media(Path("PCM.VXS").c_str(), kVxaProcessStop);
                      // A file ring that keeps ahead of the renderer's slots.
                      s.stream.block.media.bufferSize = 8 * (2 * kPcmBlock + kVxaBlockOverhead);
                      s.Run(60, [&] { return s.stream.Status().status == kVxaStatusStopped; });
                      ASSERT_EQ(s.stream.Status().status, kVxaStatusStopped);
                      // The mask must hold the earlier channels and the new pair, 0 | 12 = 12 in
                      // the first case and 12 | 3 = 15 in the second.
                      EXPECT_EQ(Session::Allocators().channels, c.taken | c.granted);
                      // The right channel at half gain, then play.
                      for (VxaStreamGainElement& e : s.stream.block.gains)
                          if (e.channel == 1 && e.element == 1) {
                              e.gain = kVxaUnityGain / 2;
                              // The mark shares its word with the sub-stream index, so it is or'ed
                              // in and the index stays.
                              e.subStream |= kVxaGainChanged;
                          }
                      // The gains and the play state go in one command, so the first sample heard
                      // already has the new gain.
                      s.stream.block.command.flags = kVxaCmdGains | kVxaCmdPlayState;
                      s.stream.block.command.playState = kVxaProcessPlay;
                      bool played = false;
                      s.Run(200, [&] {
                          played |= s.stream.Status().status == kVxaStatusPlaying;
                          return played && s.stream.Status().status == kVxaStatusStopped;
                      });
                      EXPECT_TRUE(played);
                      EXPECT_EQ(s.stream.Status().status, kVxaStatusStopped);
                      ps2::spu2::SetWavOutput(nullptr);
                  }),
                  0);
        ps2::testing::Wav w;
        ASSERT_TRUE(ps2::testing::ReadWav(wav, &w));
        const mkvxs::Stream pcm = Pcm();
        // Both channels start together; the left one's second sample is loud.
        size_t first = 0;
        while (first < w.Frames() && std::abs(w.samples[first * 2]) < 100) ++first;
        // The tone's sample 0 is 0 and sample 1 is about 460 at full scale, so the first frame
        // over the threshold is the stream's second; hence the step back by one.
        const Fit left = FitChannel(w, 0, pcm.subs[0].channels[0], first - 1);
        const Fit right = FitChannel(w, 1, pcm.subs[0].channels[1], first - 1);
        EXPECT_GT(left.scale, 0.5) << c.taken;
        // A miss of at most 1 leaves room for rounding, but not for a lost, repeated or shifted
        // sample.
        EXPECT_LE(left.miss, 1.0) << c.taken;
        EXPECT_LE(right.miss, 1.0) << c.taken;
        // Compares the two sides with each other, so that any volume applied to both drops out and
        // the halved gain is left.
        EXPECT_NEAR(right.scale / left.scale, 0.5, 0.001) << c.taken;
    }
}

// The IOP's stream object behind the EE's handle.
VxaSPU2IOPStream* IopStream(const EeStream& s) {
    // The handle the EE holds is the IOP address of a VxaObjHandle, so this is good only while the
    // stream exists.
    return VxaSPU2IOPStreamOf(FromAddr<VxaObjHandle>(s.handle)->obj);
}

// Ticks become samples and then seconds at the output rate, which makes a time since the WAV was
// opened a position in that file.
double Seconds(ps2::Tick t) { return double(t) / double(ps2::spu2::kTicksPerSample) / 48000.0; }

// Notes the times of the phases while it runs, then measures tones in the recording between those
// times.
TEST_F(VxaStreamPlay, MusicSuspendedAroundAMovieIsSilentDuringItAndPlaysOnAfterTheResume) {
    // Voices reading a ring in sound memory, and a core's input fed by DMA.
    for (const char* file : {"MUSIC.VXS", "PCMMUSIC.VXS"}) {
        ps2::testing::TempDir dir("vxa_stream_movie");
        const std::string wav = (dir / "sound.wav").string();
        double playing = 0, suspended = 0, movieEnd = 0, resumed = 0, end = 0;
        ASSERT_EQ(
            RunOnEE([&] {
                RebootIop();
                int result = -1;
                ASSERT_GT(sceSifLoadStartModule("cdrom0:\\IRONVL\\LIBSD.IRX;1", 0, nullptr, &result), 0);
                ASSERT_GT(sceSifLoadStartModule("cdrom0:\\IRONVL\\SDRDRV.IRX;1", 0, nullptr, &result), 0);
                LoadVxa();
                // Taken right before the output is opened, so that differences from it match the
                // recording's own time.
                const ps2::Tick origin = ps2::Now();
                ps2::spu2::SetWavOutput(wav.c_str());
                Session s;
                s.stream.Media(Path(file).c_str());
                if (std::string(file) == "PCMMUSIC.VXS")
                    s.stream.block.media.bufferSize = 8 * (2 * kPcmBlock + kVxaBlockOverhead);
                s.Run(200, [&] { return s.stream.Status().status == kVxaStatusPlaying; });
                ASSERT_EQ(s.stream.Status().status, kVxaStatusPlaying);
                playing = Seconds(ps2::Now() - origin);
                // Lets forty frames of music go by, which gives the first measurement its span.
                s.Run(40, [] { return false; });
                // The movie: the core suspended, nothing of the engine runs
                // while the player drives the sound processor.
                const uint32_t heldAt = s.stream.Status().position.sample;
                s.ee.Send(kVxaCoreSuspendRequest, 8);
                // The reply has to be in before the movie starts, or the engine could still be
                // driving the sound processor along with the player.
                s.ee.TakeType(kVxaCoreSuspendRequest + 1);
                suspended = Seconds(ps2::Now() - origin);
                vxa_test::PlayMovieSound(1.5);
                movieEnd = Seconds(ps2::Now() - origin);
                s.ee.Send(kVxaCoreResumeRequest, 9);
                s.ee.TakeType(kVxaCoreResumeRequest + 1);
                resumed = Seconds(ps2::Now() - origin);
                s.Run(6, [] { return false; });
                // On from where it stood: about six frames on, not the
                // movie's length.
                const uint32_t goneOn = s.stream.Status().position.sample - heldAt;
                EXPECT_GT(goneOn, 0u) << file;
                // A quarter of a second is 12,000 samples. Had the position run on through the 1.5
                // seconds of the movie, it would be at least 72,000 further.
                EXPECT_LT(goneOn, 48000u / 4) << file;
                s.Run(84, [] { return false; });
                end = Seconds(ps2::Now() - origin);
                EXPECT_EQ(s.stream.Status().status, kVxaStatusPlaying);
                ps2::spu2::SetWavOutput(nullptr);
            }),
            0)
            << file;
        ps2::testing::Wav w;
        ASSERT_TRUE(ps2::testing::ReadWav(wav, &w));
        ps2::testing::ToneMeasure before, movie, movieMusic, after;
        // Starts 0.1 seconds after the status was seen, leaving the onset out; the spans below
        // keep a similar distance from the suspend and the resume.
        ASSERT_TRUE(ps2::testing::MeasureTone(w, playing + 0.1, suspended, 440, &before));
        ASSERT_TRUE(ps2::testing::MeasureTone(w, suspended + 0.1, movieEnd, 500, &movie));
        ASSERT_TRUE(ps2::testing::MeasureTone(w, suspended + 0.1, movieEnd, 440, &movieMusic));
        ASSERT_TRUE(ps2::testing::MeasureTone(w, resumed + 0.2, end, 440, &after));
        EXPECT_GT(before.share, 0.9) << file << " rms " << before.rms;
        // The movie's sound alone while it plays.
        EXPECT_GT(movie.share, 0.9) << file << " rms " << movie.rms;
        // Measured over the same span as the movie's tone, this shows that the music did not go on
        // beneath it.
        EXPECT_LT(movieMusic.share, 0.05) << file << " rms " << movieMusic.rms;
        // The music where it was, as loud as before.
        EXPECT_GT(after.share, 0.9) << file << " rms " << after.rms;
        EXPECT_NEAR(after.rms, before.rms, before.rms * 0.2) << file;
    }
}

TEST_F(VxaStreamPlay, TwoRatesGoThroughAFanOutWithQuantisedFrequenciesAndBothPlayToTheEnd) {
    ASSERT_EQ(
        RunOnEE([] {
            Boot();
            Session s;
            s.stream.Media(Path("RATES.VXS").c_str());
            bool played = false;
            uint32_t frequencies[2] = {};
            s.Run(200, [&] {
                // Reads the renderers at the first frame that reports playing, while the stream
                // still has them.
                if (s.stream.Status().status == kVxaStatusPlaying && !played) {
                    played = true;
                    const VxaStreamContainer& c = IopStream(s.stream)->container;
                    EXPECT_NE(c.fanOut, nullptr);
                    for (uint32_t i = 0; i < 2; ++i)
                        frequencies[i] = static_cast<VxaSPU2VAGRenderer*>(c.renderers[i]->data)->frequency;
                }
                return played && s.stream.Status().status == kVxaStatusStopped;
            });
            EXPECT_TRUE(played);
            EXPECT_EQ(s.stream.Status().status, kVxaStatusStopped) << "both renderers reached their end";
            EXPECT_EQ(s.stream.Summary().flags, kVxaSummaryPitchFixed | kVxaSummaryRatesDiffer);
            EXPECT_EQ(s.stream.Summary().subStreams, 2u);
            // Two sub-streams of one channel with four elements per channel make 2 * 1 * 4 = 8.
            EXPECT_EQ(s.stream.Summary().gainCount, 8u);
            // 48,000 Hz as the output with 13 fraction bits, 32,000 Hz with 12.
            EXPECT_EQ(frequencies[0], 48000u);
            // (32,000 << 12) / 48,000 is 2,730 after the fraction is dropped, and 48,000 * 2,730
            // >> 12 is 31,992, so the rate ends slightly under the one in the file.
            EXPECT_EQ(frequencies[1], (48000u * ((32000u << 12) / 48000u)) >> 12);
            EXPECT_NE(frequencies[1], 32000u);
        }),
        0);
}

TEST_F(VxaStreamPlay, LoopsSeeksBySegmentNameAndProcessesABlockOnce) {
    ASSERT_EQ(
        RunOnEE([] {
            Boot();
            Session s;
            s.stream.Media(Path("SEGS.VXS").c_str(), kVxaProcessStop);
            s.Run(60, [&] { return s.stream.Status().status == kVxaStatusStopped; });
            ASSERT_EQ(s.stream.Status().status, kVxaStatusStopped);
            // A play request sent again under the last sequence number is not processed.
            s.stream.block.command.flags = kVxaCmdPlayState;
            s.stream.block.command.playState = kVxaProcessPlay;
            // Counted before the block is sent again; an unchanged count after the wait means that
            // no reply came.
            const size_t replies = s.ee.peer.seen().size();
            s.stream.Resend(s.ee);
            Wait(100000);
            EXPECT_EQ(s.ee.peer.seen().size(), replies) << "no answer to a block already processed";
            // Looks at the IOP's object as well, since a missing reply alone would not show that
            // the play request had no effect.
            EXPECT_EQ(IopStream(s.stream)->container.playState, kVxaProcessStop);
            // Under a new number: looping, from the segment "LOOP".
            VxaStreamStateBlock& b = s.stream.block;
            strcpy(b.segmentName, "LOOP");
            // The records form a chain of IOP addresses: the command points at the request, the
            // request at the position, and the position at the name. At gives the address a member
            // of the block has on the IOP's side.
            b.position = VxaStreamPosRecord{s.stream.At(b.segmentName), kVxaPosByName, 0, kVxaUnitSamples};
            b.positionRequest = VxaStreamPositionRequest{s.stream.At(&b.position), 1};
            b.command.position = s.stream.At(&b.positionRequest);
            b.command.loop = 1;
            // The flags say which fields of the command count, so the loop and the position need
            // theirs next to the play state.
            b.command.flags = kVxaCmdPlayState | kVxaCmdLoop | kVxaCmdPosition;
            uint32_t last = 0;
            int wraps = 0;
            s.Run(120, [&] {
                const VxaStreamStatusRecord& st = s.stream.Status();
                // (Before its first slot is heard the renderer reports position 0.)
                if (st.status == kVxaStatusPlaying && st.position.sample > 0) {
                    EXPECT_EQ(st.position.segment, 1u);
                    EXPECT_STREQ(st.segmentName, "LOOP");
                    // While playing, the position falls only when the stream starts over. `last`
                    // begins at 0, so the first report cannot be taken for a wrap.
                    if (st.position.sample < last) {
                        ++wraps;
                        EXPECT_LT(st.position.sample, 2000u) << "a frame after position 0";
                    }
                    last = st.position.sample;
                }
                return wraps >= 2;
            });
            EXPECT_GE(wraps, 2) << "the stream restarts at position 0 each time";
            EXPECT_EQ(s.stream.Status().status, kVxaStatusPlaying);
        }),
        0);
}

// The blocks the AC3 renderer hands to core 0's left input, as they start
// their transfer.
struct Ac3Tap {
    std::vector<uint8_t> blocks;
    // The renderer's own start function, which TapStart has to call for the transfer to go on as
    // before.
    VxaDMAEventFn start = nullptr;
    bool on = false;
};
// At file scope because TapStart is a plain function, and the argument it is given belongs to the
// renderer and is passed on untouched.
Ac3Tap gAc3Tap;

// Copies the block first and then hands the event on, so the data is kept as it stood when the
// transfer began. gAc3Tap.start must be set before a packet points here.
void TapStart(uintptr_t a, uintptr_t packet, void* argument, VxaDMAEvent* e) {
    const auto* p = reinterpret_cast<const VxaDMAPacket*>(packet);
    const auto* data = FromAddr<uint8_t>(p->source);
    gAc3Tap.blocks.insert(gAc3Tap.blocks.end(), data, data + p->size);
    gAc3Tap.start(a, packet, argument, e);
}

TEST_F(VxaStreamPlay, Ac3FramesGoOutAsBurstsInBitstreamModeAndThePcmModeComesBack) {
    gAc3Tap = Ac3Tap{};
    ASSERT_EQ(RunOnEE([&] {
                  Boot();
                  Session s;
                  EXPECT_EQ(sceSdGetCoreAttr(SD_C_SPDIF_MODE) & 0xF, SD_SPDIF_OUT_PCM);
                  s.stream.Media(Path("AC3.VXS").c_str());
                  bool played = false, bitstream = false;
                  s.Run(400, [&] {
                      // The renderer exists only once the file has been opened, so the tap is put
                      // in from the frame check at the first frame that shows it.
                      const VxaStreamContainer& c = IopStream(s.stream)->container;
                      if (!gAc3Tap.on && c.rendererCount == 1) {
                          auto* r = static_cast<VxaSPU2AC3Renderer*>(c.renderers[0]->data);
                          // Saved before any packet is changed. The function of packet 0 then
                          // serves for all the left packets.
                          gAc3Tap.start = r->leftPackets[0].start.function;
                          for (VxaDMAPacket& p : r->leftPackets) p.start.function = &TapStart;
                          gAc3Tap.on = true;
                      }
                      if (s.stream.Status().status == kVxaStatusPlaying) {
                          played = true;
                          // Gathered over the whole time of playing, so one frame in bitstream
                          // mode is enough; the mask keeps the low four bits of the attribute.
                          bitstream |= (sceSdGetCoreAttr(SD_C_SPDIF_MODE) & 0xF) == SD_SPDIF_OUT_BITSTREAM;
                      }
                      return played && s.stream.Status().status == kVxaStatusStopped;
                  });
                  EXPECT_TRUE(played);
                  EXPECT_TRUE(bitstream) << "core attribute 10 is 1 while the stream plays";
                  EXPECT_EQ(s.stream.Status().status, kVxaStatusStopped);
                  // The mode is checked again only after the destroy has been answered, when the
                  // renderer has gone.
                  s.ee.Send(kVxaStreamDestroy, 7, 0, s.stream.handle);
                  s.ee.TakeType(kVxaStreamDestroy + 1);
                  EXPECT_EQ(sceSdGetCoreAttr(SD_C_SPDIF_MODE) & 0xF, SD_SPDIF_OUT_PCM) << "back in PCM mode";
              }),
              0);
    const std::vector<uint8_t>& fed = gAc3Tap.blocks;
    size_t at = 0;
    while (at < fed.size() && fed[at] == 0) ++at;
    // What comes before the first burst is silence in whole blocks of 512 bytes, so a burst starts
    // on a block boundary. Skipping zeros finds it because the frame data has none.
    ASSERT_EQ(at % 512, 0u);
    const mkvxs::Stream ac3 = Ac3();
    constexpr size_t kBurst = 12 * 512;
    // Twelve bursts of 6,144 bytes must follow, 73,728 in all, or the loop would read past what
    // was collected.
    ASSERT_GE(fed.size(), at + kAc3Frames * kBurst);
    for (uint32_t f = 0; f < kAc3Frames; ++f) {
        const uint8_t* burst = fed.data() + at + f * kBurst;
        // Three blocks and a half of the frame, then zeros to the twelfth block.
        EXPECT_EQ(memcmp(burst, ac3.subs[0].frames.data() + f * kAc3Frame, kAc3Frame), 0) << "frame " << f;
        // The rest of a burst is 6,144 - 1,792 = 4,352 bytes, and each of them has to be 0.
        EXPECT_EQ(std::count(burst + kAc3Frame, burst + kBurst, 0), long(kBurst - kAc3Frame))
            << "frame " << f;
    }
}

// Sets up a good media command first and then changes only the name's address or its bytes, so the
// refusal comes from the name.
TEST_F(VxaStreamPlay, MediaNamesOutsideTheBlockOrRunningToItsEndEndInNoMedia) {
    struct Case {
        const char* what;
        void (*set)(EeStream& s);
    };
    const Case cases[] = {
        {"an address past the block",
         [](EeStream& s) { s.block.media.name = s.incoming + uint32_t(sizeof s.block) + 16; }},
        {"an address before the block", [](EeStream& s) { s.block.media.name = s.incoming - 64; }},
        {"a name without a terminator before the block's end",
         [](EeStream& s) {
             // Fills the field to its last byte, so a search for the terminator from here finds
             // none in it.
             memset(s.block.unused, 'x', sizeof s.block.unused);
             s.block.media.name = s.At(s.block.unused);
         }},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(RunOnEE([&] {
                      Boot();
                      Session s;
                      s.stream.Media(Path("MONO.VXS").c_str());
                      c.set(s.stream);
                      s.Run(30, [&] { return s.stream.Status().status == kVxaStatusNoMedia; });
                      EXPECT_EQ(s.stream.Status().status, kVxaStatusNoMedia) << c.what;
                  }),
                  0)
            << c.what;
    }
}

// The IOP faults on a word read at an address not aligned for it: a record
// of the block the EE names at such an address is refused, as one outside
// the block is, and the stream goes on to take the next command.
TEST_F(VxaStreamPlay, RecordsAtMisalignedAddressesAreRefusedAndTheStreamGoesOn) {
    struct Case {
        const char* what;
        uint32_t status;  // what the stream reports after the command
        void (*set)(EeStream& s);
    };
    const Case cases[] = {
        {"the media descriptor", kVxaStatusNoMedia,
         [](EeStream& s) {
             // A whole descriptor, one byte into the name field.
             VxaMediaDescriptor m = s.block.media;
             // The path moves to another field, because the copy below overwrites the start of the
             // name field.
             m.name = s.At(s.block.string);
             strcpy(s.block.string, Path("MONO.VXS").c_str());
             // Copied as bytes, as storing through a misaligned pointer would not be valid here
             // either.
             memcpy(s.block.name + 1, &m, sizeof m);
             s.block.command.media = s.At(s.block.name + 1);
         }},
        {"an open stream", kVxaStatusNoMedia,
         [](EeStream& s) {
             // Bytes that would pass for a stream with a file, read unaligned.
             memset(s.block.string, 0x11, sizeof s.block.string);
             s.block.media.kind = kVxaMediaStream;
             s.block.media.name = s.At(s.block.string) + 2;
         }},
        {"the wanted stream's UUID", kVxaStatusNoMedia,
         [](EeStream& s) { s.block.media.uuid = s.At(s.block.uuid) + 2; }},
        {"the position request", kVxaStatusStopped,
         [](EeStream& s) {
             VxaStreamStateBlock& b = s.block;
             // Asks for segment 1, which exists in the file, so a command taken by mistake would
             // show as a changed segment. The two cases after this one do the same by other
             // addresses.
             b.position = VxaStreamPosRecord{1, kVxaPosByIndex, 0, kVxaUnitSamples};
             const VxaStreamPositionRequest r{s.At(&b.position), 1};
             memcpy(b.spare + 1, &r, sizeof r);
             b.command.position = s.At(b.spare + 1);
             b.command.flags = kVxaCmdPosition;
         }},
        {"the position record", kVxaStatusStopped,
         [](EeStream& s) {
             VxaStreamStateBlock& b = s.block;
             const VxaStreamPosRecord p{1, kVxaPosByIndex, 0, kVxaUnitSamples};
             memcpy(b.spare + 3, &p, sizeof p);
             b.positionRequest = VxaStreamPositionRequest{s.At(b.spare + 3), 1};
             b.command.position = s.At(&b.positionRequest);
             b.command.flags = kVxaCmdPosition;
         }},
        {"the segment's UUID", kVxaStatusStopped,
         [](EeStream& s) {
             VxaStreamStateBlock& b = s.block;
             b.position = VxaStreamPosRecord{s.At(b.segmentUuid) + 1, kVxaPosByUUID, 0, kVxaUnitSamples};
             b.positionRequest = VxaStreamPositionRequest{s.At(&b.position), 1};
             b.command.position = s.At(&b.positionRequest);
             b.command.flags = kVxaCmdPosition;
         }},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(RunOnEE([&] {
                      Boot();
                      Session s;
                      // The expected status tells the two kinds of case apart: a refused media
                      // record ends in no media, a refused position leaves the open stream
                      // stopped.
                      const bool media = c.status == kVxaStatusNoMedia;
                      if (!media) {
                          // Position commands go to a stream already open.
                          s.stream.Media(Path("SEGS.VXS").c_str(), kVxaProcessStop);
                          s.Run(60, [&] { return s.stream.Status().status == kVxaStatusStopped; });
                          ASSERT_EQ(s.stream.Status().status, kVxaStatusStopped) << c.what;
                      } else {
                          s.stream.Media(Path("MONO.VXS").c_str(), kVxaProcessStop);
                      }
                      // Comes before the next frame sends the block, so in the media cases the
                      // good command from Media is never sent unspoiled.
                      c.set(s.stream);
                      s.Run(30, [&] { return s.stream.Status().status == c.status; });
                      // A position case already has its status at the first frame, so three more
                      // give a seek the time to show.
                      s.Run(3, [] { return false; });
                      EXPECT_EQ(s.stream.Status().status, c.status) << c.what;
                      EXPECT_EQ(s.stream.Status().position.segment, 0u) << c.what << ": no seek";
                      // The next command, well formed, is taken.
                      s.stream.Media(Path("MONO.VXS").c_str());
                      bool played = false;
                      s.Run(200, [&] {
                          played |= s.stream.Status().status == kVxaStatusPlaying;
                          return played;
                      });
                      EXPECT_TRUE(played) << c.what;
                  }),
                  0)
            << c.what;
    }
}

// Calls the container's function directly, without a booted module, on formats built here.
TEST(VxaStreamContainer, GainElementsAreFourPerChannelAndRefusedPastTheirCapacity) {
    struct Case {
        uint32_t subStreams, channels, elements;
    };
    // Four elements per channel give 24 * 2 * 4 = 192, which fits, and 2 * 6 * 4 = 48. With 25
    // sub-streams it would be 200, more than the capacity, and the result is 0 rather than a
    // shortened list.
    for (Case c : {Case{1, 1, 4}, Case{24, 2, 192}, Case{25, 2, 0}, Case{2, 6, 48}}) {
        // Sized in full before the loop, since the sub-streams keep pointers to these elements and
        // a growing vector would move them.
        std::vector<VxaWaveFormat> formats(c.subStreams);
        std::vector<VxaSubStream> subs(c.subStreams);
        for (uint32_t i = 0; i < c.subStreams; ++i) {
            formats[i].channels = uint8_t(c.channels);
            subs[i].format = &formats[i];
        }
        VxaStreamFormat f{};
        f.subStreamCount = c.subStreams;
        f.subStreams = subs.data();
        VxaStreamGainElement e[kVxaGainElements]{};
        EXPECT_EQ(_vxaStreamContainerInitializeGainElements(e, kVxaGainElements, &f), c.elements)
            << c.subStreams;
        // A refused format has no last element, and the index below would wrap round.
        if (c.elements == 0) continue;
        // The last element shows the order as well as the count: sub-stream, then channel, then
        // element, with the element changing fastest.
        const VxaStreamGainElement& last = e[c.elements - 1];
        EXPECT_EQ(last.subStream, c.subStreams - 1);
        EXPECT_EQ(last.channel, c.channels - 1);
        EXPECT_EQ(last.element, 3u);
        EXPECT_EQ(last.gain, kVxaUnityGain);
    }
}

}  // namespace

}  // namespace vxa_stream_play_test
