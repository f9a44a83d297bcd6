// VXA's SPU2 output and voices as the EE drives them frame by frame, heard
// through the SPU2's WAV output.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iop/kernel.h"
#include "iop/libsd.h"
#include "mssnd.h"
#include "ps2/spu2.h"
#include "ps2/testing.h"
#include "ps2/testing/temp_dir.h"
#include "ps2/testing/wav.h"
#include "vxa_fake_ee.h"
#include "vxa_fixture.h"
#include "vxa_output.h"
#include "vxa_spu2.h"

namespace vxa_output_test {
namespace {

using namespace iop;
using ps2::testing::RunOnEE;
using ps2::testing::RunOnIOP;
using vxa_test::Ee;
using vxa_test::EeOutput;
using vxa_test::Wait;

// The tones are generated at this rate and the WAV is measured at it, so a voice started at kRate
// plays one stored sample per output frame and 12000 samples last 0.25 s.
constexpr int kRate = 48000;
// Byte address in SPU2 memory, above the core input areas at 0x4000 to 0x4FFF that the suspend
// test fills with stale data.
constexpr uint32_t kToneAddress = 0x6000;

// A one-shot VAG: its last block ends with repeat, so the voice goes on at
// its loop address (the end block, once the output has set it) and stops.
std::vector<uint8_t> ToneVag(double hz, int samples) {
    std::vector<int16_t> pcm(static_cast<size_t>(samples));
    // The peak of 12000 leaves headroom in 16 bits and is far above the threshold of 200 that
    // Listen uses to find the tone.
    for (int i = 0; i < samples; ++i) pcm[size_t(i)] = int16_t(12000 * std::sin(2 * M_PI * hz * i / kRate));
    std::vector<uint8_t> vag = mssnd::EncodeAdpcm(pcm, false);
    // An ADPCM block is 16 bytes with its flags in the second one, so size - 16 + 1 is the flag
    // byte of the last block. 0x03 sets end (1) and repeat (2) together.
    vag[vag.size() - 16 + 1] = 0x03;
    return vag;
}

// Runs the output on the emulated SPU2 instead of whatever hooks the base fixture leaves. A test
// calls Boot, then Open, changes the work block with Start, and sends it with Frame, after which
// the reply is in out.back.
class VxaOutput : public vxa_test::VxaDisc {
protected:
    void SetUp() override {
        // The base set-up comes first, so anything it assigns to these hooks is replaced by the
        // hardware versions and not the other way round.
        VxaDisc::SetUp();
        InstallHardware();
    }
    // The link hooks are replaced as a whole, but the core hooks are copied field by field so that
    // the remaining ones keep the fixture's values. A further hook returned by VxaSPU2CoreHooks
    // takes effect here once it gets its own line.
    static void InstallHardware() {
        _vxaLinkHooks = VxaSPU2LinkHooks();
        const VxaCoreHooks spu2 = VxaSPU2CoreHooks();
        _vxaCoreHooks.spu2IntrSuspend = spu2.spu2IntrSuspend;
        _vxaCoreHooks.spu2IntrResume = spu2.spu2IntrResume;
        _vxaCoreHooks.dmaDispatcherSuspend = spu2.dmaDispatcherSuspend;
        _vxaCoreHooks.dmaDispatcherResume = spu2.dmaDispatcherResume;
        _vxaCoreHooks.outputHoldVoices = spu2.outputHoldVoices;
    }
    // The EE's side once the module is booted: the link's handshake and
    // its output open.
    static EeOutput& Open(Ee& ee, uint32_t reverbMask = 0, uint32_t voices = 48) {
        // The link has to be up before the output can be opened, because the open itself goes over
        // it.
        ee.Handshake();
        static EeOutput out;
        // The object is static so the returned reference outlives the call. It is therefore shared
        // between tests in one process and must be reset here, and a second Open in the same test
        // would wipe the state behind the first reference.
        out = EeOutput{};
        out.Open(ee, voices, reverbMask);
        return out;
    }
    // Fills in the voice's record in the EE's work block and nothing more; the module learns of it
    // with the next out.Frame. The frequency is in Hz: 48000 plays at pitch 0x1000, and 24000 at
    // 0x800, which is half speed.
    static void Start(EeOutput& out, uint32_t voice, uint32_t start, uint32_t frequency, uint32_t flags = 0) {
        out.work.voices[voice] =
            VxaVoiceSPU2Status{kVxaVoiceStartState, start, start, frequency, 0x3FFF3FFF, 0, 0, flags};
    }
};

// Frame numbers are inclusive, so the length is last - first + 1. Silence leaves the fields at
// zero, which is why the caller first asserts that last is greater than first.
struct Heard {
    size_t first = 0, last = 0;  // first and last loud frame
    double hz = 0;
};

// Looks at the left channel alone (index i * 2 of the interleaved samples). The first pass finds
// the loud span, the second counts cycles inside it.
Heard Listen(const ps2::testing::Wav& w) {
    Heard h;
    bool any = false;
    for (size_t i = 0; i < w.Frames(); ++i)
        if (std::abs(w.samples[i * 2]) > 200) {
            // Set once, at the first loud frame, while last moves on with each later one. Quiet
            // frames near the zero crossings inside the tone don't end the span.
            if (!any) h.first = i;
            h.last = i;
            any = true;
        }
    // Has to return before the trimming below, where last - 480 would wrap around as an unsigned
    // value.
    if (!any) return h;
    int crossings = 0;
    // Cuts 480 frames (10 ms) from each end so that the attack and the stop don't disturb the
    // count. The sound must be longer than 960 frames for a window to remain.
    const size_t from = h.first + 480, to = h.last - 480;
    for (size_t i = from + 1; i < to; ++i)
        if (w.samples[(i - 1) * 2] < 0 && w.samples[i * 2] >= 0) ++crossings;
    // A sine crosses zero upwards once per cycle. For the 12000-frame tone the window is about
    // 11039 frames; 230 crossings give 230 * 48000 / 11039, about 1000 Hz. One crossing more or
    // less moves the result by about 4.3 Hz, inside the caller's tolerance of 10.
    h.hz = crossings * double(kRate) / double(to - from);
    return h;
}

TEST_F(VxaOutput, OneShotToneIsHeardForItsLengthThenTheVoiceStops) {
    ps2::testing::TempDir dir("vxa_tone");
    const std::string wav = (dir / "sound.wav").string();
    ASSERT_EQ(RunOnEE([&] {
                  // Recording starts before the boot and is closed with nullptr inside the same
                  // lambda, so that the file is complete when ReadWav opens it afterwards.
                  ps2::spu2::SetWavOutput(wav.c_str());
                  Boot();
                  Ee ee;
                  EeOutput& out = Open(ee);
                  EXPECT_EQ(out.voices, 48u);
                  // kRate / 4 is 12000 samples, 0.25 s when played at kRate.
                  static std::vector<uint8_t> vag = ToneVag(1000, kRate / 4);
                  ee.Upload(vag.data(), kToneAddress, uint32_t(vag.size()));
                  out.Frame(ee);
                  Start(out, 0, kToneAddress, kRate);
                  std::vector<uint32_t> states, positions;
                  // 30 frames of 16.7 ms make about 0.5 s, twice the tone's length, which leaves
                  // enough frames after the stop to see the voice being freed.
                  for (int frame = 0; frame < 30; ++frame) {
                      out.Frame(ee);
                      // out.back is the state the module returned with this frame, while out.work
                      // is what the EE sends. The test follows the first and checks the second at
                      // the end.
                      states.push_back(out.back.voices[0].state);
                      positions.push_back(out.back.voices[0].position);
                      Wait(16700);
                  }
                  ps2::spu2::SetWavOutput(nullptr);
                  EXPECT_EQ(states[0], kVxaVoicePlayingState);
                  // Counts the unbroken run of playing frames from the start. The result is also
                  // the index of the first frame in which the voice no longer plays, and the
                  // checks below use it that way.
                  size_t playing = 0;
                  while (playing < states.size() && states[playing] == kVxaVoicePlayingState) ++playing;
                  // 250 ms / 16.7 ms is just under 15 frames. The range 14 to 17 allows for the
                  // start and the stop each being noticed at a frame's edge.
                  EXPECT_GE(playing, 14u) << "0.25 s of 16.7 ms frames";
                  EXPECT_LE(playing, 17u);
                  // The frame that starts a voice reports its start address.
                  EXPECT_EQ(positions[0], kToneAddress);
                  // The comparison begins with frames 1 and 2, because frame 0 reports the start
                  // address and not a measured position. After that about 800 samples pass per
                  // frame, or some 28 blocks of 16 bytes, so the address has to grow strictly.
                  for (size_t i = 2; i < playing; ++i) EXPECT_GT(positions[i], positions[i - 1]) << i;
                  // Without this the next line could index past the end of the vector if the voice
                  // never stopped.
                  ASSERT_LT(playing, states.size());
                  // The stopped state is reported for exactly one frame. The EE side answers it by
                  // freeing the voice, and from then on the module reports it free.
                  EXPECT_EQ(states[playing], kVxaVoiceStoppedState) << "after the end block";
                  for (size_t i = playing + 1; i < states.size(); ++i)
                      EXPECT_EQ(states[i], kVxaVoiceFreeState) << "freed by the EE, frame " << i;
                  EXPECT_EQ(out.work.voices[0].state, kVxaVoiceFreeState) << "the EE freed it";
              }),
              0);
    ps2::testing::Wav w;
    ASSERT_TRUE(ps2::testing::ReadWav(wav, &w));
    const Heard h = Listen(w);
    // Fails here when Listen heard nothing and returned zeros, before the length and pitch are
    // compared.
    ASSERT_GT(h.last, h.first);
    // 12000 frames are expected. The 256 allowed either way are one period of the sync clock,
    // about 5.3 ms.
    EXPECT_NEAR(double(h.last - h.first + 1), kRate / 4.0, 256.0) << "within one sync tick";
    EXPECT_NEAR(h.hz, 1000.0, 10.0);
    for (size_t i = h.last + 1; i < w.Frames(); ++i) ASSERT_LE(std::abs(w.samples[i * 2]), 200) << i;
}

TEST_F(VxaOutput, KeyOffAndOnInOneUpdateWaitBetweenTheSwitches) {
    ASSERT_EQ(RunOnEE([] {
                  Boot();
                  Ee ee;
                  EeOutput& out = Open(ee);
                  // Generated at 48000 Hz but played at 24000, so the 2800 samples last about 117
                  // ms, and the voice is still playing when its state is read.
                  static std::vector<uint8_t> vag = ToneVag(500, 2800);
                  ee.Upload(vag.data(), kToneAddress, uint32_t(vag.size()));
                  // Frame returns how long the exchange took. This one has no voice to switch and
                  // serves as the baseline for the frame that starts one.
                  const ps2::Tick plain = out.Frame(ee);
                  Start(out, 3, kToneAddress, 24000);
                  const ps2::Tick started = out.Frame(ee);
                  EXPECT_LT(plain, ps2::MicrosToTicks(1000));
                  // Starting a voice keys it off and then on within one update. Both switches
                  // would be lost in each other without a pause, so this frame takes at least 5.8
                  // ms where the plain one stays below 1 ms.
                  EXPECT_GE(started, ps2::MicrosToTicks(5800));
                  EXPECT_EQ(out.back.voices[3].state, kVxaVoicePlayingState);
                  // A voice asked to start at address 0 is stopped without a key-on.
                  Start(out, 4, 0, 24000);
                  out.Frame(ee);
                  EXPECT_EQ(out.back.voices[4].state, kVxaVoiceStoppedState);
                  // The state alone could say stopped after a brief key-on. The voice's bit in
                  // core 0's key-on switch and its envelope level are checked as well, and both
                  // must be zero.
                  EXPECT_EQ(sceSdGetSwitch(SD_S_KON | 0) & (1u << 4), 0u);
                  EXPECT_EQ(sceSdGetParam(SD_VOICE(0, 4) | SD_VP_ENVX), 0);
              }),
              0);
}

TEST_F(VxaOutput, ReverbIsSetAfterItsWorkAreaIsCleared) {
    ASSERT_EQ(RunOnEE([] {
                  Boot();
                  Ee ee;
                  std::vector<uint8_t> junk(0x100, 0x5A);
                  // The two junk blocks are the first and the last 256 bytes of the range 0x1A0000
                  // to 0x1BFFFF, since 0x1BFF00 + 0x100 is 0x1C0000. A clear that starts late or
                  // ends early leaves 0x5A in one of them. They are planted before the output
                  // opens.
                  ps2::spu2::WriteMemory(0x1A0000, junk.data(), uint32_t(junk.size()));
                  ps2::spu2::WriteMemory(0x1BFF00, junk.data(), uint32_t(junk.size()));
                  EeOutput& out = Open(ee, 1);
                  struct Case {
                      int32_t type;
                      int mode;
                      bool enabled;
                  };
                  // Both cases run on the same open output: reverb is first switched on, then off
                  // again. In each the effect mode is the type minus one, so type 0 gives -1 and a
                  // disabled effect.
                  for (Case c : {Case{3, 2, true}, Case{0, -1, false}}) {
                      out.work.reverbType = c.type;
                      out.Frame(ee);
                      // Frame returning doesn't mean the change is complete. The 300 ms leave time
                      // to clear the work area before the mode and the enable bit are read.
                      Wait(300000);
                      EXPECT_EQ(_vxaOutput.effect.mode, c.mode) << c.type;
                      EXPECT_EQ(sceSdGetCoreAttr(SD_C_EFFECT_ENABLE | 0) != 0, c.enabled) << c.type;
                  }
                  std::vector<uint8_t> seen(0x100);
                  for (uint32_t a : {0x1A0000u, 0x1BFF00u}) {
                      ps2::spu2::ReadMemory(a, seen.data(), uint32_t(seen.size()));
                      EXPECT_EQ(seen, std::vector<uint8_t>(0x100, 0)) << std::hex << a;
                  }
              }),
              0);
}

TEST_F(VxaOutput, AutoDmaTakesWholeKilobytesAndAsksForEachHalf) {
    ASSERT_EQ(RunOnEE([] {
                  Boot();
                  Ee ee;
                  // The EE names more voices than there are: no more voice records are made.
                  EeOutput& out = Open(ee, 0, 60);
                  EXPECT_EQ(out.voices, 48u);
                  out.Frame(ee);
                  // Created again without a destroy: the first output goes first.
                  out.Open(ee);
                  out.Frame(ee);
                  Wait(20000);  // ramp events on the clock
                  // 1000 is not a multiple of 1024, so the open is dropped. A request for data
                  // would show up as an extra packet and upset the count compared below.
                  ee.Send(kVxaAutoDmaOpen, 0, 1000);
                  Wait(50000);
                  EXPECT_EQ(ee.peer.seen().size(), ee.next) << "1,000 bytes: refused, nothing asked";
                  ee.Send(kVxaAutoDmaOpen, 0, 2048);
                  // Collects where each requested half lies. The buffer of 2048 bytes is asked for
                  // in halves of 1024, so the places run b, b + 1024, b, b + 1024 for some base b,
                  // which the test doesn't assume to be zero.
                  std::vector<uint32_t> halves;
                  for (int i = 0; i < 4; ++i) {
                      VxaRPCPacket a = ee.TakeType(kVxaAutoDmaTick);
                      EXPECT_EQ(a.param2, 1024u);
                      halves.push_back(a.param1);
                  }
                  EXPECT_EQ(halves[1], halves[0] + 1024);
                  EXPECT_EQ(halves[2], halves[0]);
                  EXPECT_EQ(halves[3], halves[1]);
                  // The closed reply is awaited so that the transfer has ended before the test
                  // leaves the console.
                  ee.Send(kVxaAutoDmaClose);
                  ee.TakeType(kVxaAutoDmaClosed);
              }),
              0);
}

TEST_F(VxaOutput, VolumeStepsNearTheTargetEndWithAFixedWrite) {
    ASSERT_EQ(
        RunOnIOP([] {
            // This test drives one voice object directly on the IOP, with no EE or link, so it has
            // to reset the SPU2 state and initialise libsd itself before the voice is created.
            _vxaSPU2Reset();
            sceSdInit(0);
            static VxaOutputSPU2Status status;
            status = VxaOutputSPU2Status{};
            VxaVoiceSPU2* v = &VxaSPU2Voice[0];
            VxaVoiceSPU2Create(v, 0, &status);
            struct Case {
                int32_t step;
                bool fixed;
            };
            // The steps lie on both sides of the limit: 1280 is close enough to be written
            // outright, 1408 is not. Each is tried in both directions, since the limit applies to
            // the distance and not to the sign.
            for (Case c : {Case{1280, true}, Case{-1280, true}, Case{1408, false}, Case{-1408, false}}) {
                v->targetLeft = v->targetRight = 0x3000;
                VxaVoiceSPU2SetVolume(v);
                // 1 ms is 48 samples, in which the voice's volume settles at 0x3000, the level the
                // next step starts from.
                DelayThread(1000);
                v->targetLeft = v->targetRight = 0x3000 + c.step;
                v->ramping = 1;  // a sweep that has just run out
                VxaVoiceSPU2RampVolume(v);
                const uint16_t left = sceSdGetParam(SD_VOICE(0, 0) | SD_VP_VOLL);
                if (c.fixed) {
                    // A fixed volume is stored halved with bit 15 clear. For the step 1280, 0x3000
                    // + 0x500 is 0x3500 and the register holds 0x1A80; for -1280 it is 0x2B00 and
                    // 0x1580.
                    EXPECT_EQ(left, uint16_t((0x3000 + c.step) >> 1)) << c.step;
                    EXPECT_EQ(v->ramping, 0);
                } else {
                    // Bit 15 marks the register as a sweep instead of a fixed level, and bit 13
                    // (0x2000) makes the sweep fall.
                    EXPECT_EQ(left & 0x8000, 0x8000) << c.step;
                    EXPECT_EQ(left & 0x2000, c.step < 0 ? 0x2000 : 0) << "falling sweeps decrease";
                    // The flag stays set while a sweep is under way so that a later call goes on
                    // towards the target. The fixed write above clears it.
                    EXPECT_EQ(v->ramping, 1);
                }
            }
        }),
        0);
}

// While the core is suspended someone else has the sound processor: the
// voices the EE does not keep stop where they are and go silent, and the
// resume gives each back what it had; a renderer's voices are not rewritten
// from the block, and stale data is cleared from the inputs the EE does not
// hold.
TEST_F(VxaOutput, SuspendQuietsTheVoicesTheEeDoesNotKeepAndResumeGivesThemBack) {
    ASSERT_EQ(RunOnEE([] {
                  Boot();
                  Ee ee;
                  EeOutput& out = Open(ee);
                  const std::vector<uint8_t> vag = ToneVag(440, 48000);
                  // Loaded straight through libsd, not over the link. The cast drops const for the
                  // API's sake; in write mode the buffer is only the source.
                  sceSdVoiceTrans(0, SD_TRANS_MODE_WRITE | SD_TRANS_BY_IO, const_cast<uint8_t*>(vag.data()),
                                  kToneAddress, uint32_t(vag.size()));
                  // Voice 2 the output's, voice 3 kept by the EE (both
                  // playing), voice 4 lent to a renderer that set its own
                  // pitch and volumes.
                  Start(out, 2, kToneAddress, 24000, kVxaVoiceLoop);
                  // One second of samples lasts two seconds at 24000 Hz and four at 12000, and
                  // both voices loop as well, so neither can run out during the roughly 300 ms of
                  // waiting here.
                  Start(out, 3, kToneAddress, 12000, kVxaVoiceLoop);
                  out.Frame(ee);
                  Wait(100000);
                  out.Frame(ee);
                  // One mask word per core, one bit per voice: this lends voice 4 of core 0.
                  const uint32_t lend[2] = {1u << 4, 0};
                  VxaOutputSPU2LendVoices(lend);
                  // Three different values, so a resume that swaps left and right or fills them in
                  // from the voice block is noticed.
                  sceSdSetParam(SD_VOICE(0, 4) | SD_VP_PITCH, 0x1234);
                  sceSdSetParam(SD_VOICE(0, 4) | SD_VP_VOLL, 0x1111);
                  sceSdSetParam(SD_VOICE(0, 4) | SD_VP_VOLR, 0x2222);
                  // Stale data in both cores' inputs; the EE holds core 1's.
                  static uint8_t stale[2048];
                  memset(stale, 0x5A, sizeof stale);
                  // Fills 0x4000 to 0x47FF for core 0 and 0x4800 to 0x4FFF for core 1.
                  for (int16_t core = 0; core < 2; ++core)
                      sceSdVoiceTrans(core, SD_TRANS_MODE_WRITE | SD_TRANS_BY_IO, stale,
                                      0x4000 + 0x800 * uint32_t(core), sizeof stale);
                  // What the EE keeps, one word per core. Bits 0 to 23 stand for voices, so the
                  // first word keeps voice 3. Bit 24 in the second lies above the voices and keeps
                  // core 1's input.
                  const uint32_t masks[2] = {1u << 3, 0x1000000};
                  struct Voice {
                      int voice;
                      uint16_t pitch, left, right;
                      bool kept;
                  };
                  std::vector<Voice> voices;
                  // The registers are noted before the suspend, as the reference for both the held
                  // state and the state after the resume.
                  for (int v : {2, 3, 4})
                      voices.push_back(Voice{v, sceSdGetParam(uint16_t(SD_VOICE(0, v) | SD_VP_PITCH)),
                                             sceSdGetParam(uint16_t(SD_VOICE(0, v) | SD_VP_VOLL)),
                                             sceSdGetParam(uint16_t(SD_VOICE(0, v) | SD_VP_VOLR)), v == 3});
                  // 24000 / 48000 of the unity pitch 0x1000.
                  EXPECT_EQ(voices[0].pitch, 0x800);
                  uint32_t where[3];
                  ee.Send(kVxaCoreSuspendRequest, 7, masks[0], masks[1]);
                  ee.TakeType(kVxaCoreSuspendRequest + 1);
                  // Read after the suspend has been answered, when the voices must already stand
                  // still. Taken earlier, the address could still move on before the hold.
                  for (size_t i = 0; i < voices.size(); ++i)
                      where[i] = sceSdGetAddr(uint16_t(SD_VOICE(0, voices[i].voice) | SD_VA_NAX));
                  // A voice left running at 24000 Hz would play 4800 samples in this time, about
                  // 171 blocks, so an unchanged address really means a stopped voice.
                  Wait(200000);
                  // Core 0's input silent meanwhile, the EE's untouched.
                  EXPECT_EQ(sceSdGetParam(SD_CORE_0 | SD_P_BVOLL), 0);
                  EXPECT_EQ(sceSdGetParam(SD_CORE_0 | SD_P_BVOLR), 0);
                  EXPECT_EQ(sceSdGetParam(SD_CORE_1 | SD_P_BVOLL), 0x7FFF);
                  for (size_t i = 0; i < voices.size(); ++i) {
                      const Voice& v = voices[i];
                      const uint16_t code = uint16_t(SD_VOICE(0, v.voice));
                      EXPECT_EQ(sceSdGetParam(code | SD_VP_PITCH), v.kept ? v.pitch : 0) << v.voice;
                      EXPECT_EQ(sceSdGetParam(code | SD_VP_VOLL), v.kept ? v.left : 0) << v.voice;
                      EXPECT_EQ(sceSdGetParam(code | SD_VP_VOLR), v.kept ? v.right : 0) << v.voice;
                      // The kept voice plays on, so its address is expected to move and is not
                      // compared.
                      if (!v.kept) {
                          EXPECT_EQ(sceSdGetAddr(code | SD_VA_NAX), where[i]) << v.voice << " stood still";
                      }
                  }
                  // The same masks go with the resume, so that what is given back matches what was
                  // taken.
                  ee.Send(kVxaCoreResumeRequest, 8, masks[0], masks[1]);
                  ee.TakeType(kVxaCoreResumeRequest + 1);
                  for (const Voice& v : voices) {
                      const uint16_t code = uint16_t(SD_VOICE(0, v.voice));
                      EXPECT_EQ(sceSdGetParam(code | SD_VP_PITCH), v.pitch) << v.voice;
                      // No Start ever described voice 4, so its volumes can't come from the EE's
                      // block. They have to be the values saved at the suspend.
                      if (v.voice == 4) {
                          EXPECT_EQ(sceSdGetParam(code | SD_VP_VOLL), v.left);
                          EXPECT_EQ(sceSdGetParam(code | SD_VP_VOLR), v.right);
                      }
                  }
                  uint8_t input[2][2048];
                  for (int core = 0; core < 2; ++core)
                      sceSdVoiceTrans(int16_t(core), SD_TRANS_MODE_READ | SD_TRANS_BY_IO, input[core],
                                      0x4000 + 0x800 * uint32_t(core), sizeof input[core]);
                  EXPECT_EQ(std::count(input[0], input[0] + 2048, 0), 2048) << "core 0's input cleared";
                  EXPECT_EQ(sceSdGetParam(SD_CORE_0 | SD_P_BVOLL), 0x7FFF);
                  EXPECT_EQ(sceSdGetParam(SD_CORE_0 | SD_P_BVOLR), 0x7FFF);
                  // The counterpart of the cleared input: core 1 was named in the mask, so its
                  // 2048 bytes must still be 0x5A.
                  EXPECT_EQ(memcmp(input[1], stale, sizeof stale), 0) << "the EE's input kept";
                  // The output's voice plays on at its pitch after the resume.
                  out.Frame(ee);
                  EXPECT_EQ(sceSdGetParam(SD_VOICE(0, 2) | SD_VP_PITCH), 0x800);
                  // A non-zero envelope shows that the voice was paused by its pitch and volume
                  // and not keyed off; a keyed-off voice would have faded out.
                  EXPECT_NE(sceSdGetParam(SD_VOICE(0, 2) | SD_VP_ENVX), 0);
              }),
              0);
}

}  // namespace

}  // namespace vxa_output_test
