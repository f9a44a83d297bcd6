// The EE's SPU2 output and its hardware voices, against VXA itself: the
// output's creation and frames, reverb and master volume, and what each
// voice writes into its record.
#include <gtest/gtest.h>

#include <cstring>

#include "ps2/addr.h"
#include "ps2/kernel.h"
#include "ps2/testing.h"
#include "vxa_core_ee.h"
#include "vxa_ee_fixture.h"
#include "vxa_link_ee.h"
#include "vxa_listener_ee.h"
#include "vxa_objmodel_ee.h"
#include "vxa_os_ee.h"
#include "vxa_output_ee.h"
#include "vxa_request_ee.h"
#include "vxa_soundvoice_ee.h"
#include "vxa_spu2mem_ee.h"
#include "vxa_voice_ee.h"
#include "vxa_wave_ee.h"

namespace vxa_output_ee_test {
namespace {

using namespace ee;
using ps2::testing::RunOnEE;
using ps2::testing::WaitVblank;

// A wave as the voice sees it.
struct FakeWave {
    // What the voice learns about a wave. The initialisers below give the SPU2 address first, then
    // the rate in Hz, then the flags.
    VxaEEVoiceWaveInfo info;
};
// Installed as _vxaEEVoiceDescribeWave while a Rig lives. It casts without checking, so a voice
// may be given nothing but FakeWave objects until the stored function is put back. The 1 means the
// wave could be described; the real function returns 0 for a wave that is not in SPU2 memory.
int Describe(const void* wave, VxaEEVoiceWaveInfo* info) {
    *info = static_cast<const FakeWave*>(wave)->info;
    return 1;
}
// No flags, so voices treat it as 2D; the second wave differs in its rate and in the positional
// flag, which turns on the listener's distance and direction.
const FakeWave kMono{{0x6000, 22050, 0, 1000}};
const FakeWave kPositional{{0x6000, 11025, kVxaEEWavePositional, 1000}};

// The core open with the output and voice classes, an output on VXA.
struct Rig {
    // Stays null when creation fails, so a test has to check it before it calls Data() or Frame(),
    // which follow the pointer.
    VxaObj* output = nullptr;
    // Read by the member initialiser, which runs before the constructor's body replaces the hook.
    // Moving this into the body after the assignment would save Describe itself.
    int (*stored)(const void*, VxaEEVoiceWaveInfo*) = _vxaEEVoiceDescribeWave;
    Rig() {
        _vxaEEVoiceDescribeWave = &Describe;
        // The core comes first, then the output class, then the voice class, because a voice class
        // cannot register while there is no output class.
        EXPECT_EQ(_vxaCoreOpen(&vxa_ee_test::kCounting, 1), 1);
        EXPECT_EQ(VxaEEOutputRegister(), 1);
        EXPECT_EQ(VxaEEVoiceRegister(), 1);
        // 48 is the number of hardware voices, 24 on each of the two SPU2 cores; it comes back as
        // voiceCount.
        const VxaEEOutputParams params{48, 1, 1};
        output = VxaEEOutputCreate(&params);
    }
    // Undoes the constructor in reverse. It also runs when an ASSERT leaves the test's lambda
    // early, and after a failed creation, when output is still null. The describer goes back last,
    // once no voice can ask it about a wave.
    ~Rig() {
        VxaEEOutputDestroy(output);
        VxaEEVoiceUnregister();
        VxaEEOutputUnregister();
        VxaCoreClose();
        _vxaEEVoiceDescribeWave = stored;
    }
    VxaEEOutputData* Data() const { return static_cast<VxaEEOutputData*>(output->data); }
    // An update, then the frames until the IOP has answered it.
    void Frame() {
        VxaCoreUpdate();
        // The update raises the frame count and the IOP writes the number it has handled into
        // status.sequence, so the two are equal once the answer is in. The wait ends after 60
        // vertical blanks, so a silent IOP fails the test instead of hanging it.
        for (int i = 0; i < 60 && Data()->status.sequence != VxaEEOutputFrameCount(); ++i) WaitVblank();
        // An ASSERT here returns from Frame() alone; the calling test carries on with its next
        // line.
        ASSERT_EQ(Data()->status.sequence, VxaEEOutputFrameCount()) << "VXA answered the frame";
    }
};

class VxaOutputEe : public vxa_ee_test::IronvaleDisc {};

// Follows one voice through the frame protocol. The voice writes state, an update copies that into
// sent, and the IOP answers in status. A new frame may leave only when status.sequence equals the
// frame count.
TEST_F(VxaOutputEe, CreatedOnVxaItSendsAFrameOnlyAfterTheLastOneCameBack) {
    ASSERT_EQ(RunOnEE([] {
                  Boot(true);
                  Rig rig;
                  ASSERT_NE(rig.output, nullptr);
                  VxaEEOutputData* o = rig.Data();
                  // The EE's data cache works in lines of 64 bytes, so a block aligned to 64 does
                  // not share its first line with whatever lies before it.
                  EXPECT_EQ(reinterpret_cast<uintptr_t>(o) % 64, 0u);
                  EXPECT_EQ(VxaEEOutputCurrent(), o);
                  EXPECT_EQ(o->voiceCount, 48u);
                  EXPECT_NE(o->link.iopState, 0u);
                  EXPECT_EQ(o->state.masterVolume, 0xffffu);
                  EXPECT_EQ(o->state.speakerConfig, 1);
                  EXPECT_EQ(o->state.reverbType, 1) << "the default description is off";
                  EXPECT_EQ(o->state.reverbGainLeft, 0);
                  // SPU2 memory: the start and both effect areas are kept back.
                  EXPECT_EQ(VxaSPU2MemAlloc(1), 168u | 1u << 15);
                  // The allocator counts in 128-byte units: unit 168 is 168 x 128 = 21504 =
                  // 0x5400, the first address it gives out. The one-byte request above used up a
                  // whole unit, and the two effect areas take 0x20000 each, which leaves 1813376
                  // bytes.
                  EXPECT_EQ(VxaSPU2MemGetFree(), 0x200000u - 0x5400 - 128 - 2 * 0x20000);

                  VxaObj* voice = VxaEEVoiceCreate(rig.output, kVxaEEVoiceDefaultFlags);
                  ASSERT_NE(voice, nullptr);
                  VxaEEVoice* v = VxaEEVoiceOf(voice);
                  // The record is not a copy: it points into the output's state block, so what a
                  // voice writes is picked up by the next frame without another step.
                  EXPECT_EQ(v->record, &o->state.voices[0]);
                  EXPECT_EQ(o->state.rampEnable[0], 1);
                  EXPECT_EQ(v->record->state, kVxaVoiceFreeState);
                  // The value from creation, before an update has worked out a volume. The word
                  // holds two signed 16-bit halves, and 0x4000 is about half of the full 0x7fff.
                  EXPECT_EQ(v->record->volume, 0x40004000u);
                  VxaEEVoiceSetWave(voice, &kMono);
                  VxaEEVoiceSetPlay(voice, 1);

                  rig.Frame();
                  EXPECT_EQ(VxaEEOutputFrameCount(), 1u);
                  // The copy that went out still says start, while the live record below already
                  // says playing. Without that step the next frame would start the voice a second
                  // time.
                  EXPECT_EQ(o->sent.voices[0].state, kVxaVoiceStartState) << "sent as asked";
                  EXPECT_EQ(o->sent.voices[0].start, 0x6000u);
                  EXPECT_EQ(o->sent.voices[0].frequency, 22050u) << "the wave's rate";
                  // 0.70703 x 32767 = 23167.2, cut to 23167 = 0x5a7f, and the same value goes into
                  // both halves of the word.
                  EXPECT_EQ(o->sent.voices[0].volume, 0x5a7f5a7fu)
                      << "centred: the table root of 0.5 (0.70703) on each side";
                  EXPECT_EQ(v->record->state, kVxaVoicePlayingState);

                  // The IOP late with its answer: nothing goes and nothing changes.
                  o->status.sequence = 77;
                  // Set by hand as a marker: a frame that went out would turn start into playing,
                  // as it did above. The state still being start after the update shows that the
                  // voices were left alone too.
                  v->record->state = kVxaVoiceStartState;
                  VxaCoreUpdate();
                  EXPECT_EQ(VxaEEOutputFrameCount(), 1u);
                  EXPECT_EQ(v->record->state, kVxaVoiceStartState);
                  // A voice the IOP saw end but that was started again keeps its start.
                  o->status.sequence = 1;
                  // The answer to frame 1 now claims that the voice stopped. Taking that over
                  // blindly would wipe out the start asked for since then, so a record in the
                  // start state must win over the status.
                  o->status.voices[0].state = kVxaVoiceStoppedState;
                  // The sequence is 1 again and matches the frame count, so this update sends
                  // frame 2 and moves the record from start to playing.
                  VxaCoreUpdate();
                  EXPECT_EQ(VxaEEOutputFrameCount(), 2u);
                  EXPECT_EQ(o->sent.voices[0].state, kVxaVoiceStartState);
                  EXPECT_EQ(v->record->state, kVxaVoicePlayingState);
                  // Lets the IOP finish frame 2 before the voice it is working on is destroyed.
                  for (int i = 0; i < 60 && o->status.sequence != 2; ++i) WaitVblank();

                  VxaEEVoiceDestroy(voice);
                  // Destroying the voice undoes both marks of ownership: the ramp switch in the
                  // state and the entry in the voice table.
                  EXPECT_EQ(o->state.rampEnable[0], 0);
                  EXPECT_EQ(_vxaEEVoiceTable[0], kVxaEEVoiceFree);
              }),
              0);
}

TEST_F(VxaOutputEe, CreationFailsWhenTheIopDoesNotAnswer) {
    ASSERT_EQ(RunOnEE([] {
                  Boot(false);  // no VXA: the link cannot open
                  // The expectations inside Rig still hold here: the core and both classes open
                  // without the IOP, and the output's creation is the step that fails.
                  Rig rig;
                  EXPECT_EQ(rig.output, nullptr);
                  EXPECT_EQ(VxaEEOutputCurrent(), nullptr);
                  // ReferThreadStatus gives a negative result for a thread that does not exist, so
                  // this shows that the failed creation deleted the thread it had made for the
                  // link.
                  ThreadParam info{};
                  EXPECT_LT(ReferThreadStatus(VxaRPCThreadId(), &info), 0) << "no receiver thread is left";
              }),
              0);
}

// The conversion from an I3DL2 description is checked first, on its own and without the EE booted,
// since it is plain arithmetic. The second half then checks that the output applies it and sends
// the result.
TEST_F(VxaOutputEe, ReverbFromDescriptionsAndMasterVolume) {
    // One description and the settings it must give. Room and reflections are levels in hundredths
    // of a decibel, the delays are in seconds, and want holds mode, left and right depth, delay
    // and feedback.
    struct Case {
        int32_t room;
        float decay, ratio, diffusion;
        int32_t reflections;
        float reflectionsDelay, reverbDelay;
        VxaReverbSettings want;
    };
    // A level of -1000 is -10 dB, an amplitude of 0.31622776. Times 16383 that is 5180.76, and the
    // conversion cuts it to 5180 rather than rounding.
    const int16_t depth1000 = int16_t(0.31622776 * 16383.0);  // 10^(-1000/2000)
    // The rows sit close to the points where the mode changes. Reflections of 400 give mode 4 and
    // 401 give mode 10; at a decay of 4.5 a ratio of 0.6 gives 7 and 0.5 gives 6. The two rows
    // with a diffusion of 50 are those with a delay; the mode 5 row has the same delays at a
    // diffusion of 100 and gets none. A room of -10000 gives mode 1 with no depth.
    const Case cases[] = {
        {-10000, 1.49f, 0.83f, 100, -2602, 0.007f, 0.011f, {1, 0, 0, 0, 0}},
        {-1000, 1.49f, 0.83f, 50, -1000, 0.3f, 0.1f, {8, depth1000, depth1000, 255, 80}},
        {-1000, 1.49f, 0.83f, 50, -1000, 0.3f, 0.01f, {9, depth1000, depth1000, 255, 0}},
        {-1000, 4.0f, 1.0f, 100, -1000, 0.3f, 0.1f, {5, depth1000, depth1000, 0, 0}},
        {-1000, 4.5f, 0.6f, 100, 0, 0, 0, {7, depth1000, depth1000, 0, 0}},
        {-1000, 4.5f, 0.5f, 100, 0, 0, 0, {6, depth1000, depth1000, 0, 0}},
        {-1000, 3.5f, 1.1f, 100, 0, 0, 0, {6, depth1000, depth1000, 0, 0}},
        {-1000, 2.5f, 1.0f, 100, 400, 0, 0, {4, depth1000, depth1000, 0, 0}},
        {-1000, 2.5f, 1.0f, 100, 401, 0, 0, {10, depth1000, depth1000, 0, 0}},
        {-1000, 1.0f, 0.6f, 100, 0, 0, 0, {2, depth1000, depth1000, 0, 0}},
        {0, 1.0f, 0.5f, 100, 0, 0, 0, {3, 16383, 16383, 0, 0}},
    };
    for (const Case& c : cases) {
        // Starts from the default, so the fields a row does not name have the same known values
        // throughout.
        VxaI3DL2Reverb d = kVxaI3DL2Default;
        d.room = c.room;
        d.decayTime = c.decay;
        d.decayHFRatio = c.ratio;
        d.diffusion = c.diffusion;
        d.reflections = c.reflections;
        d.reflectionsDelay = c.reflectionsDelay;
        d.reverbDelay = c.reverbDelay;
        VxaReverbSettings r{};
        _vxaI3DL2ToReverb(&d, &r);
        // The message carries the inputs that choose the mode, because a bare mode number would
        // not tell which row failed.
        EXPECT_EQ(r.mode, c.want.mode) << "room " << c.room << " decay " << c.decay << " ratio " << c.ratio;
        EXPECT_EQ(r.depthLeft, c.want.depthLeft) << "room " << c.room;
        EXPECT_EQ(r.depthRight, c.want.depthRight);
        EXPECT_EQ(r.delay, c.want.delay) << "mode " << c.want.mode;
        EXPECT_EQ(r.feedback, c.want.feedback) << "mode " << c.want.mode;
    }

    ASSERT_EQ(RunOnEE([] {
                  Boot(true);
                  Rig rig;
                  ASSERT_NE(rig.output, nullptr);
                  struct Volume {
                      float set;
                      uint32_t stored;
                  };
                  // The stored value is the volume times 65535, cut to a whole number: 0.5 gives
                  // 32767.5 and so 32767. Below 0 it is held at 0 and above 1 at 0xffff, so a
                  // value out of range cannot wrap around.
                  for (Volume c : {Volume{1.0f, 0xffff}, Volume{0.5f, 32767}, Volume{0.0f, 0},
                                   Volume{-0.5f, 0}, Volume{2.0f, 0xffff}}) {
                      VxaEEOutputSetMasterVolume(rig.output, c.set);
                      EXPECT_EQ(rig.Data()->state.masterVolume, c.stored) << c.set;
                  }
                  // The last volume set was 2.0. The getter works from the stored 0xffff, so it
                  // gives the limited 1.0 and not the number passed in.
                  EXPECT_FLOAT_EQ(VxaEEOutputGetMasterVolume(rig.output), 1.0f);
                  VxaI3DL2Reverb d = kVxaI3DL2Default;
                  // A room of 0 is full level: 10 to the power 0 is 1, times 16383 is the gain
                  // expected below. The default's own room level leaves the reverb off.
                  d.room = 0;
                  VxaEEOutputSetI3DL2(rig.output, &d);
                  VxaReverbSettings r{};
                  VxaEEOutputGetReverb(rig.output, &r);
                  EXPECT_EQ(r.mode, 2) << "decay 1.49 s, HF ratio 0.83";
                  EXPECT_EQ(rig.Data()->state.reverbGainLeft, 16383);
                  VxaI3DL2Reverb back{};
                  VxaEEOutputGetI3DL2(rig.output, &back);
                  // The description is kept whole beside the settings made from it, since a mode
                  // and two gains could not be turned back into it.
                  EXPECT_EQ(memcmp(&back, &d, sizeof d), 0);
                  rig.Frame();
                  // Checked in sent and not in state, to show that the reverb and the master
                  // volume travel with the frame as the voices do.
                  EXPECT_EQ(rig.Data()->sent.reverbType, 2);
                  EXPECT_EQ(rig.Data()->sent.masterVolume, 0xffffu);
              }),
              0);
}

// Drives the voice's own update directly and reads its record straight after. No frame is sent
// here, so a state such as start stays as the setter left it, and no answer from the IOP changes
// the record in between.
TEST_F(VxaOutputEe, VoicesPanLoopAndPlaceTheirSound) {
    ASSERT_EQ(
        RunOnEE([] {
            Boot(true);
            Rig rig;
            ASSERT_NE(rig.output, nullptr);
            VxaObj* voice = VxaEEVoiceCreate(rig.output, kVxaEEVoiceDefaultFlags);
            ASSERT_NE(voice, nullptr);
            VxaEEVoice* v = VxaEEVoiceOf(voice);
            // The setters leave volume and frequency to this pass, so a test must call it before
            // it reads either from the record.
            auto update = [&] { _vxaEEVoiceUpdate(v); };

            // Pan: set with the wave, it is kept; -1 is full left.
            struct Pan {
                float pan;
                int32_t speakers;
                float volume;
                // The left side is the high half and the right side the low half, both signed.
                uint32_t word;
            };
            // Speaker setting 2 ignores the pan and gives the centred word for full left and full
            // right alike. A volume of -1 gives -32767, which is 0x8001; a borrow from it must not
            // reach the other half. A volume of 3 stops at 0x7fff instead of overflowing.
            const Pan pans[] = {
                {-1.0f, 1, 1.0f, 0x7fff0000}, {1.0f, 1, 1.0f, 0x00007fff},
                {0.0f, 1, 1.0f, 0x5a7f5a7f},  {-1.0f, 2, 1.0f, 0x5a7f5a7f},
                {1.0f, 2, 1.0f, 0x5a7f5a7f},  {-1.0f, 1, -1.0f, 0x80010000},  // inverted, kept in its half
                {-1.0f, 1, 3.0f, 0x7fff0000},  // above 1: full, not into the right half
            };
            for (const Pan& c : pans) {
                VxaEEOutputSetSpeakerConfig(rig.output, c.speakers);
                // The wave goes first, so that the pan and volume set after it are what the update
                // has to keep.
                VxaEEVoiceSetWave(voice, &kMono);
                VxaEEVoiceSetPan(voice, c.pan);
                VxaEEVoiceSetVolume(voice, c.volume);
                update();
                EXPECT_EQ(v->record->volume, c.word)
                    << "pan " << c.pan << " speakers " << c.speakers << " volume " << c.volume;
            }
            VxaEEOutputSetSpeakerConfig(rig.output, 1);
            VxaEEVoiceSetVolume(voice, 1.0f);
            VxaEEVoiceSetPan(voice, 0.0f);
            // The pan is set from -1 to 1 but kept and read from 0 to 1: (0 + 1) / 2 = 0.5. A
            // caller cannot pass the value it reads back to the setter unchanged.
            EXPECT_FLOAT_EQ(VxaEEVoiceGetPan(voice), 0.5f);

            // A wave without a frequency takes the wave's; one given with it keeps it.
            VxaEEVoiceSetWave(voice, &kMono);
            update();
            EXPECT_EQ(v->record->frequency, 22050u);
            VxaEEVoiceSetWave(voice, &kMono);
            // The order matters: a frequency set after the wave wins over the wave's rate at the
            // next update, while setting the wave again goes back to the wave's 22050.
            VxaEEVoiceSetFrequency(voice, 44100.0f);
            update();
            EXPECT_EQ(v->record->frequency, 44100u);
            EXPECT_EQ(v->record->state, kVxaVoiceStoppedState) << "a new wave stops the old";

            // Loop offsets are 16-byte steps from the wave's start.
            VxaEEVoiceSetLoopOffset(voice, 0x1234);
            // 0x1234 is cut down to a multiple of 16, 0x1230, and added to the wave's start:
            // 0x6000 + 0x1230 = 0x7230. ADPCM blocks are 16 bytes long, so a loop cannot begin
            // inside one. The getter takes the start off again and gives the cut offset, not the
            // one passed in.
            EXPECT_EQ(v->record->loop, 0x7230u);
            EXPECT_EQ(VxaEEVoiceGetLoopOffset(voice), 0x1230);

            // Start offset and play position.
            VxaEEVoiceSetWave(voice, &kMono);
            VxaEEVoiceSetStartOffset(voice, 300);
            update();
            EXPECT_EQ(v->record->offset, 300u) << "set with the wave, kept";
            VxaEEVoiceSetPlay(voice, 1);
            EXPECT_TRUE(VxaEEVoiceIsPlaying(voice));
            // Written by hand, as no frame runs here to bring a position back; the getter reads it
            // from the record.
            v->record->position = 123;
            EXPECT_EQ(VxaEEVoiceGetPlayPosition(voice), 123u);

            // 3D: beyond the far distance the word is 0; near, it is full.
            VxaListener listener;
            VxaListenerInit(&listener);
            // A bare object with nothing but its data pointer set is enough for the output to find
            // the listener, so the listener class need not be registered.
            VxaObj listenerObj{};
            listenerObj.data = &listener;
            VxaEEOutputSetListener(rig.output, &listenerObj);
            VxaEEVoiceSetWave(voice, &kPositional);
            EXPECT_FALSE(VxaEEVoiceIs2D(voice));
            VxaEEVoiceSetPlay(voice, 1);
            VxaEEVoiceSetFar(voice, 50.0f);
            // With far at 50, a distance of 60 lies beyond it and must be silent, while 0.5 lies
            // within the near distance.
            const VxV3d far{0, 0, 60}, ahead{0, 0, 0.5f};
            VxaEEVoiceSetPosition(voice, &far);
            update();
            EXPECT_EQ(v->record->volume, 0u);
            VxaEEVoiceSetPosition(voice, &ahead);
            update();
            EXPECT_EQ(v->record->volume, 0x5a7f5a7fu) << "inside near, straight ahead";
            // Neither the voice nor the listener moves, so no Doppler shift changes the wave's own
            // rate.
            EXPECT_EQ(v->record->frequency, 11025u);
            // The output holds on to the listener's pointer, and this listener lives on the stack.
            // It goes before rig does, so it has to be taken off the output first.
            VxaEEOutputSetListener(rig.output, nullptr);

            // A wave kept in SPU2 memory: its address, rate and length in samples.
            VxaEEVoiceSetPlay(voice, 0);  // stopped, the 3D pass leaves the rate alone
            update();
            // The real function has to be back before a VxaWave is used, as Describe would read it
            // as a FakeWave.
            _vxaEEVoiceDescribeWave = rig.stored;
            VxaWave stored{};
            stored.platform.rate = 24000;
            // The encoding is held as the EE address of the format's identifier, not as a number
            // for the format.
            stored.platform.encoding = ToAddr(&vxaWAVEFORMAT_VAG);
            stored.platform.channels = 1;
            stored.platform.bits = 4;
            stored.platform.dataSize = 1600;
            // Nothing else is allocated in this test, so the block begins at the first free
            // address, 0x5400.
            stored.words[kVxaWaveStorage] = VxaSPU2MemAlloc(1600);
            stored.words[kVxaWaveStorageMode] = kVxaStoreSPU2;
            VxaEEVoiceWaveInfo info{};
            ASSERT_EQ(_vxaEEVoiceDescribeWave(&stored, &info), 1);
            EXPECT_EQ(info.spu2Address, 0x5400u);
            // An ADPCM block of 16 bytes decodes to 28 samples: 1600 / 16 = 100 blocks, which make
            // 2800 samples.
            EXPECT_EQ(info.samples, 1600u / 16 * 28);
            VxaEEVoiceSetWave(voice, &stored);
            update();
            EXPECT_EQ(v->record->start, 0x5400u);
            EXPECT_EQ(v->record->frequency, 24000u);
            EXPECT_TRUE(VxaEEVoiceIs2D(voice));
            VxaSPU2MemFree(stored.words[kVxaWaveStorage]);
            // The storage word still holds the old value, so it is the storage mode that has to
            // make the description fail.
            stored.words[kVxaWaveStorageMode] = kVxaStoreEECopy;
            EXPECT_EQ(_vxaEEVoiceDescribeWave(&stored, &info), 0) << "not in SPU2 memory";
            VxaEEVoiceDestroy(voice);
        }),
        0);
}

// Voices reserved by number, voice objects and second voices draw on one table of 48 entries, so
// what one holds the others must pass over. The pan results are checked for one hardware voice and
// then for a front and rear pair.
TEST_F(VxaOutputEe, SurroundVoicesAndVoicesReservedByNumber) {
    ASSERT_EQ(
        RunOnEE([] {
            Boot(true);
            Rig rig;
            ASSERT_NE(rig.output, nullptr);
            // Voice 0 of core 0 held back by number: a voice object gets the next.
            EXPECT_EQ(VxaEEOutputReserveVoice(0), 0);
            EXPECT_EQ(VxaEEOutputReserveVoice(0), -1) << "taken";
            // The number is twice the voice plus the core: 11 is voice 5 of core 1. The table
            // counts core by core instead, so the entry is 24 + 5 = 29, and the reservation is bit
            // 5 in the word of core 1.
            EXPECT_EQ(VxaEEOutputReserveVoice(2 * 5 + 1), 11);
            EXPECT_EQ(_vxaEEVoiceTable[5 + 24], kVxaEEVoiceIOP);
            EXPECT_EQ(_vxaGCoreReservation[1], 1u << 5);

            VxaListener listener;
            VxaListenerInit(&listener);
            VxaObj listenerObj{};
            listenerObj.data = &listener;
            VxaEEOutputSetListener(rig.output, &listenerObj);
            VxaEEOutputSetSpeakerConfig(rig.output, 4);
            const VxV3d alongRight{5, 0, 0}, behind{0, 0, -5}, ahead{0, 0, 5};

            // One-voice surround: cosine gains, and a voice behind has one side inverted.
            VxaObj* one = VxaEEVoiceCreate(rig.output, 0x08 | 3);
            ASSERT_NE(one, nullptr);
            VxaEEVoice* v = VxaEEVoiceOf(one);
            // Entry 0 is reserved by number, so the first voice object gets entry 1.
            EXPECT_EQ(v->record, &rig.Data()->state.voices[1]);
            VxaEEVoiceSetWave(one, &kPositional);
            VxaEEVoiceSetPlay(one, 1);
            VxaEEVoiceSetNear(one, 10.0f);  // within near: full distance gain
            VxaEEVoiceSetPosition(one, &alongRight);
            _vxaEEVoiceUpdate(v);
            EXPECT_EQ(v->panMode, kVxaEEPanSurround);
            // The table values fit the cosine of i / 255 of a quarter turn. T[127] = 0.70928, and
            // times 32767 that is 23241 = 0x5ac9. T[255] is the cosine of a full quarter turn, so
            // the other half is 0.
            EXPECT_EQ(v->record->volume, 0x5ac90000u) << "T[0] x T[127] on one side, T[255] on the other";
            EXPECT_EQ(v->record->flags & 6u, 0u);
            VxaEEVoiceSetPosition(one, &behind);
            // Run twice on purpose: the inversion must be set from the position each time.
            // Flipping the bit on each update would pass the first frame and fail the second.
            for (int frame = 0; frame < 2; ++frame) {
                _vxaEEVoiceUpdate(v);
                // T[128] = 0.70493 gives 23098 = 0x5a3a. Both halves stay positive here, because
                // the inversion is told to the IOP by a flag in the record and not by the sign of
                // the volume.
                EXPECT_EQ(v->record->volume, 0x5ac95a3au) << "T[127] and T[128]";
                EXPECT_EQ(v->record->flags & 6u, uint32_t(kVxaEERecordInvertRight)) << "frame " << frame;
            }
            VxaEEVoiceSetPosition(one, &ahead);
            _vxaEEVoiceUpdate(v);
            // The flags stay in the record between updates, so the update has to clear the
            // inversion as well as set it.
            EXPECT_EQ(v->record->flags & 6u, 0u) << "back in front, nothing inverted";

            // Two-voice surround: the rear voice 0x80 bytes and 128 samples on, its
            // right side negative in its own half.
            VxaObj* two = VxaEEVoiceCreate(rig.output, kVxaEEVoiceSecond | 3);
            ASSERT_NE(two, nullptr);
            VxaEEVoice* w = VxaEEVoiceOf(two);
            ASSERT_NE(w->second, nullptr);
            EXPECT_EQ(w->record, &rig.Data()->state.voices[2]);
            // The pair takes two entries side by side. The second is marked as kVxaEEVoiceIOP in
            // the table, so that no other voice object gets it, though it belongs to this one.
            EXPECT_EQ(w->second, &rig.Data()->state.voices[3]);
            EXPECT_EQ(_vxaEEVoiceTable[3], kVxaEEVoiceIOP);
            VxaEEVoiceSetWave(two, &kPositional);
            VxaEEVoiceSetPlay(two, 1);
            VxaEEVoiceSetNear(two, 10.0f);
            VxaEEVoiceSetPosition(two, &behind);
            _vxaEEVoiceUpdate(w);
            EXPECT_EQ(w->panMode, kVxaEEPanTwoVoice);
            // 0x6000 + 0x80: the rear voice starts a little further into the same wave than the
            // front one.
            EXPECT_EQ(w->second->start, 0x6080u);
            EXPECT_EQ(w->second->position, 128u);
            EXPECT_EQ(w->second->offset, 128u);
            EXPECT_EQ(w->record->volume, 0u) << "nothing in front";
            // -23098 as 16 bits is 0xa5c6. The left half must still be 0x5ac9; simply adding the
            // negative number to the whole word would borrow from it and leave 0x5ac8.
            EXPECT_EQ(w->second->volume, 0x5ac9a5c6u) << "T[127] and -T[128]";
            EXPECT_EQ(w->second->frequency, 11025u);

            VxaEEVoiceDestroy(two);
            EXPECT_EQ(_vxaEEVoiceTable[3], kVxaEEVoiceFree) << "the second voice goes with the first";
            VxaEEVoiceDestroy(one);
            // Reserved numbers have no object that gives them back, so they are released by hand
            // before the rig goes.
            VxaEEOutputReleaseVoice(0);
            VxaEEOutputReleaseVoice(11);
            EXPECT_EQ(_vxaGCoreReservation[1], 0u);
            EXPECT_EQ(VxaEEOutputReserveVoice(11), 11) << "free again";
            VxaEEOutputReleaseVoice(11);
            VxaEEOutputSetListener(rig.output, nullptr);
        }),
        0);
}

}  // namespace

namespace {

// A voice made through a handle on its class with parameters: every input
// reaches the voice and its record, every output reads them back.
TEST_F(VxaOutputEe, VoiceHandlesSetAndReadTheirParameters) {
    ASSERT_EQ(RunOnEE([] {
                  Boot(true);
                  Rig rig;
                  ASSERT_NE(rig.output, nullptr);
                  // Rig registers the voice class without parameters. It is taken away and
                  // registered again with its interface, while the output made before stays in
                  // use.
                  VxaEEVoiceUnregister();
                  ASSERT_EQ(VxaEEVoiceRegisterUsingInterface(), 1);
                  // A handle filled in by hand; creating a voice needs no more than the object
                  // from its parent.
                  VxaObjHandle parent{};
                  parent.obj = rig.output;
                  EXPECT_EQ(VxaEEVoiceCreateHandle(nullptr, 1, nullptr, nullptr), nullptr) << "no output";
                  VxaObjHandle* h = VxaEEVoiceCreateHandle(&parent, 1, nullptr, nullptr);
                  ASSERT_NE(h, nullptr);
                  ASSERT_NE(h->binding, nullptr);
                  // No interface was named at creation, so the handle is bound to the voice
                  // class's own.
                  EXPECT_EQ(h->binding->interfaceDef, VxaEEVoiceInterface());
                  VxaEEVoice* v = VxaEEVoiceOf(h->obj);
                  EXPECT_EQ(v->record, &rig.Data()->state.voices[0]) << "the first voice of core 0";

                  int ok = 0;
                  // Setters return the handle when the input exists and null when it does not,
                  // which is why the results are compared with h.
                  EXPECT_EQ(VxaObjHandleSetParamPointer(h, kVxaVoiceInWave, 0, const_cast<FakeWave*>(&kMono)),
                            h);
                  EXPECT_EQ(VxaObjHandleGetParamPointer(h, kVxaVoiceOutWave, 0, &ok), &kMono);
                  EXPECT_EQ(VxaObjHandleGetParamInt32(h, kVxaVoiceOutIs2D, 0, &ok), 1);
                  EXPECT_EQ(VxaObjHandleSetParamInt32(h, kVxaVoiceInLoopOffset, 0, 0x1234), h);
                  EXPECT_EQ(VxaObjHandleGetParamInt32(h, kVxaVoiceOutLoopOffset, 0, &ok), 0x1230);
                  // The value set and the value read are listed apart because they can differ: a
                  // pan of -1 reads back as 0, as it is kept from 0 to 1.
                  struct Real {
                      uint32_t input, output;
                      float value, read;
                  };
                  for (Real c : {Real{kVxaVoiceInPan, kVxaVoiceOutPan, -1.0f, 0.0f},
                                 Real{kVxaVoiceInVolume, kVxaVoiceOutVolume, 0.5f, 0.5f},
                                 Real{kVxaVoiceInFrequency, kVxaVoiceOutFrequency, 11025, 11025},
                                 Real{kVxaVoiceInNear, kVxaVoiceOutNear, 2, 2},
                                 Real{kVxaVoiceInFar, kVxaVoiceOutFar, 20, 20}}) {
                      EXPECT_EQ(VxaObjHandleSetParamReal(h, c.input, 0, c.value), h) << c.input;
                      EXPECT_EQ(VxaObjHandleGetParamReal(h, c.output, 0, &ok), c.read) << c.output;
                  }
                  // These three setters leave marks for the next update to work from. The loop
                  // flag, start offset and play state further down go into the record at once.
                  EXPECT_EQ(v->dirty & (kVxaEEVoicePanDirty | kVxaEEVoiceVolumeDirty | kVxaEEVoiceRateDirty),
                            uint32_t(kVxaEEVoicePanDirty | kVxaEEVoiceVolumeDirty | kVxaEEVoiceRateDirty));
                  VxV3d p{1, 2, 3}, got{};
                  EXPECT_EQ(VxaObjHandleSetParamData(h, kVxaVoiceInPosition, 0, &p), h);
                  EXPECT_EQ(VxaObjHandleGetParamData(h, kVxaVoiceOutPosition, 0, &got), h);
                  EXPECT_EQ(got.z, 3.0f);
                  EXPECT_EQ(VxaObjHandleSetParamData(h, kVxaVoiceInVelocity, 0, &p), h);
                  EXPECT_EQ(VxaObjHandleGetParamData(h, kVxaVoiceOutVelocity, 0, &got), h);
                  EXPECT_EQ(got.y, 2.0f);

                  EXPECT_EQ(VxaObjHandleSetParamInt32(h, kVxaVoiceInLoop, 0, 1), h);
                  EXPECT_EQ(v->record->flags & kVxaEERecordLoop, kVxaEERecordLoop);
                  EXPECT_EQ(VxaObjHandleGetParamInt32(h, kVxaVoiceOutLoop, 0, &ok), 1);
                  EXPECT_EQ(VxaObjHandleSetParamUInt32(h, kVxaVoiceInStartOffset, 0, 100), h);
                  EXPECT_EQ(v->record->offset, 100u);
                  // The mark tells the next update that the offset was given on purpose, so that
                  // taking up the new wave does not reset it.
                  EXPECT_NE(v->dirty & kVxaEEVoiceStartOffsetSet, 0u);
                  EXPECT_EQ(VxaObjHandleSetParamInt32(h, kVxaVoiceInPlay, 0, 1), h);
                  EXPECT_EQ(v->record->state, kVxaVoiceStartState);
                  EXPECT_EQ(VxaObjHandleGetParamInt32(h, kVxaVoiceOutPlaying, 0, &ok), 1);
                  EXPECT_EQ(VxaObjHandleSetParamInt32(h, kVxaVoiceInPlay, 0, 0), h);
                  EXPECT_EQ(v->record->state, kVxaVoiceStoppedState);
                  EXPECT_EQ(VxaObjHandleGetParamInt32(h, kVxaVoiceOutPlaying, 0, &ok), 0);
                  v->record->position = 77;
                  EXPECT_EQ(VxaObjHandleGetParamUInt32(h, kVxaVoiceOutPlayPosition, 0, &ok), 77u);

                  // The count of inputs is itself the first index past the end, so this tests the
                  // edge of the range.
                  EXPECT_EQ(VxaObjHandleSetParamReal(h, kVxaVoiceInputs, 0, 1), nullptr) << "no such input";
                  // A getter has no spare value that could mean failure, so the result is ignored
                  // and ok tells whether the output exists.
                  VxaObjHandleGetParamReal(h, kVxaVoiceOutputs, 0, &ok);
                  EXPECT_EQ(ok, 0) << "no such output";
                  // Releasing the handle destroys the voice with it, which the cleared ramp switch
                  // shows.
                  VxaObjHandleRelease(h, nullptr);
                  EXPECT_EQ(rig.Data()->state.rampEnable[0], 0) << "the hardware voice went back";
              }),
              0);
}

}  // namespace

namespace {

// The IOP's requests for voices meet the EE's 48 voice objects: idle ones
// that are not handed out this frame lend their hardware voice, the last of
// the voice list first; a request that cannot be met lends nothing; a
// release gives the entries back to the voices that lent them.
TEST_F(VxaOutputEe, IdleVoicesLendTheirHardwareVoicesToTheIopAndTakeThemBack) {
    ASSERT_EQ(RunOnEE([] {
                  Boot(true);
                  Rig rig;
                  ASSERT_NE(rig.output, nullptr);
                  VxaObj* voices[kVxaEEHardwareVoices];
                  VxaObjHandle handles[kVxaEEHardwareVoices]{};
                  VxaObjHandle* list[kVxaEEHardwareVoices];
                  // Takes all 48 hardware voices, so that a request from the IOP can be met in no
                  // other way than by borrowing from one of these objects.
                  for (int i = 0; i < kVxaEEHardwareVoices; ++i) {
                      voices[i] = VxaEEVoiceCreate(rig.output, kVxaEEVoiceDefaultFlags);
                      ASSERT_NE(voices[i], nullptr) << i;
                      handles[i].obj = voices[i];
                      list[i] = &handles[i];
                  }
                  const VxaEEVoiceList voiceList{kVxaEEHardwareVoices, list};
                  VxaEEOutputSetVoiceList(rig.output, &voiceList);
                  auto V = [&](int i) { return VxaEEVoiceOf(voices[i]); };
                  auto lentCount = [&] {
                      int n = 0;
                      for (int i = 0; i < kVxaEEHardwareVoices; ++i) n += VxaEEVoiceIsLent(V(i)) ? 1 : 0;
                      return n;
                  };
                  // The last voice plays, the one before was handed out this frame.
                  VxaEEVoiceSetPlay(voices[47], 1);
                  // Voices 47 and 46 may not lend now, which leaves 46 idle ones, 0 to 45.
                  V(46)->taken = 1;

                  struct Case {
                      const char* name;
                      uint32_t core, count;
                      uint32_t mask0, mask1;
                  };
                  // The core is a bit mask, 1 for core 0 and 3 for either. 47 voices are one more
                  // than the 46 idle. Two from core 0 are its voices 22 and 23, hence 3 << 22.
                  // Three from either core are 43 to 45, which are bits 19 to 21 of core 1, hence
                  // 7 << 19.
                  const Case cases[] = {
                      {"more than the idle voices: nothing", 3, 47, 0, 0},
                      {"core 0 only: from its last idle voices", 1, 2, 3u << 22, 0},
                      {"either core: the list's last idle voices", 3, 3, 0, 7u << 19},
                  };
                  for (const Case& c : cases) {
                      SCOPED_TRACE(c.name);
                      // Filled with ones, so that a refused request is seen to clear both masks
                      // and not just to leave them alone.
                      uint32_t masks[2] = {~0u, ~0u};
                      const int ok = _vxaEEVoiceAllocMask(c.core, c.count, masks);
                      EXPECT_EQ(ok, c.mask0 || c.mask1 ? 1 : 0);
                      EXPECT_EQ(masks[0], c.mask0);
                      EXPECT_EQ(masks[1], c.mask1);
                      EXPECT_EQ(lentCount(), int(c.count * ok));
                      for (int n = 0; n < kVxaEEHardwareVoices; ++n) {
                          // The masks hold 24 voices per core, while the table runs on from core 0
                          // to core 1.
                          const bool iop = (n < 24 ? masks[0] >> n : masks[1] >> (n - 24)) & 1;
                          if (iop) {
                              EXPECT_EQ(_vxaEEVoiceTable[n], kVxaEEVoiceIOP) << n;
                          }
                      }
                      EXPECT_FALSE(VxaEEVoiceIsLent(V(47))) << "a playing voice keeps its own";
                      EXPECT_FALSE(VxaEEVoiceIsLent(V(46))) << "so does one handed out this frame";
                      if (!ok) continue;
                      // Lent voices are neither handed out nor heard: they write
                      // their spare record.
                      V(46)->taken = 0;
                      int handedOut = 0;
                      // Handing a voice out marks it as taken, so it does not come up twice and
                      // the loop ends when none is left.
                      while (VxaObjHandle* h = VxaEEOutputGetFreeVoice(rig.output)) {
                          EXPECT_FALSE(VxaEEVoiceIsLent(VxaEEVoiceOf(h->obj)));
                          ++handedOut;
                      }
                      // One is playing and c.count are lent: 48 - 1 - 2 = 45 for the second case
                      // and 48 - 1 - 3 = 44 for the third.
                      EXPECT_EQ(handedOut, kVxaEEHardwareVoices - 1 - int(c.count));
                      // Clears the marks left by the loop above and puts back the one on voice 46,
                      // so the next case begins with the same 46 idle voices.
                      for (int i = 0; i < kVxaEEHardwareVoices; ++i) V(i)->taken = 0;
                      V(46)->taken = 1;
                      // The release: each lent voice owns an entry again, idle.
                      _vxaEEVoiceFreeMask(masks);
                      EXPECT_EQ(lentCount(), 0);
                      for (int i = 0; i < kVxaEEHardwareVoices; ++i) {
                          // A voice need not get back the entry it lent, so its entry is worked
                          // out from its record pointer. A voice still on its spare record would
                          // give an index outside the array, which the two range checks catch
                          // before the table is read.
                          const int n = int(V(i)->record - rig.Data()->state.voices);
                          ASSERT_GE(n, 0) << i;
                          ASSERT_LT(n, kVxaEEHardwareVoices) << i;
                          EXPECT_EQ(_vxaEEVoiceTable[n], ToAddr(V(i))) << i;
                          EXPECT_EQ(rig.Data()->state.rampEnable[n], 1) << i;
                      }
                  }

                  // A voice destroyed while lent forgets its place; the entry its
                  // release frees stays free.
                  uint32_t masks[2] = {};
                  ASSERT_EQ(_vxaEEVoiceAllocMask(3, 1, masks), 1);
                  ASSERT_EQ(lentCount(), 1);
                  int lender = 0;
                  while (!VxaEEVoiceIsLent(V(lender))) ++lender;
                  // Destroys the lender while the IOP has its entry. Its place in the list is
                  // cleared as well, since the output still holds the list and would otherwise
                  // meet a dead handle.
                  VxaEEVoiceDestroy(voices[lender]);
                  voices[lender] = nullptr;
                  list[lender] = nullptr;
                  _vxaEEVoiceFreeMask(masks);
                  int freeEntries = 0;
                  for (uint32_t owner : _vxaEEVoiceTable) freeEntries += owner == kVxaEEVoiceFree ? 1 : 0;
                  // The other 47 voices own theirs. Had the release given the entry to the
                  // destroyed voice, this count would be 0.
                  EXPECT_EQ(freeEntries, 1);
                  // The list and its handles are on the stack, so the output must let go of them
                  // before they end.
                  VxaEEOutputSetVoiceList(rig.output, nullptr);
                  for (VxaObj* v : voices)
                      if (v) VxaEEVoiceDestroy(v);
              }),
              0);
}

class VxaVoiceClassEe : public vxa_ee_test::CoreTest {};

// The voice class lives under the output's: taking the output's away takes
// it along, and it comes back with the same interface.
TEST_F(VxaVoiceClassEe, GoesWithTheOutputClassAndComesBack) {
    // Refused with 0, without leaving anything behind that would stop the registration below.
    ASSERT_EQ(VxaEEVoiceRegisterUsingInterface(), 0) << "no output class yet";
    ASSERT_EQ(VxaEEOutputRegister(), 1);
    ASSERT_EQ(VxaEEVoiceRegisterUsingInterface(), 1);
    VxaObjInterfaceDef* first = VxaEEVoiceInterface();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(VxaObjInterfaceDefFindByUUID(&vxaEEVOICEINTERFACEID), first);
    // The voice class goes here without being unregistered by name. Its interface stays, which is
    // why first can be compared again after the second registration.
    VxaEEOutputUnregister();
    EXPECT_EQ(VxaEEVoiceDef(), nullptr);
    ASSERT_EQ(VxaEEOutputRegister(), 1);
    ASSERT_EQ(VxaEEVoiceRegisterUsingInterface(), 1);
    EXPECT_EQ(VxaEEVoiceInterface(), first) << "one interface, kept";
    // The class is a new one, so it has to be tied to the kept interface again.
    EXPECT_NE(VxaEEVoiceDef()->interfaceData, nullptr);
    VxaEEVoiceUnregister();
    // Unregistering the voice class by name drops the interface too, unlike losing it through the
    // output class.
    EXPECT_EQ(VxaEEVoiceInterface(), nullptr);
    EXPECT_EQ(VxaObjInterfaceDefFindByUUID(&vxaEEVOICEINTERFACEID), nullptr);
    VxaEEOutputUnregister();
}

}  // namespace

namespace {

using namespace ee;
using ps2::testing::RunOnEE;
using ps2::testing::WaitVblank;

class VxaOutputHandleEe : public vxa_ee_test::IronvaleDisc {};

// Records what a PCM callback was asked for. The data is 2048 bytes of silence, enough for the
// 1024 bytes asked for at a time below.
struct PCMSeen {
    int calls = 0;
    uint32_t amount = 0;
    int16_t data[1024] = {};
};
// Hands out the same buffer on each call; the test looks at the number and size of the requests,
// not at the sound.
void* SourceFrames(uint32_t frames, void* user) {
    auto* s = static_cast<PCMSeen*>(user);
    ++s->calls;
    s->amount = frames;
    return s->data;
}
// Shares the recording with SourceFrames, but the amount it stores is in bytes and not in frames.
void* DirectBytes(uint32_t bytes, void* user) { return SourceFrames(bytes, user); }

// Uses plain parameter numbers, so it also pins down their order. Inputs and outputs are numbered
// apart: input 5 is the PCM source while output 5 is the next free voice.
TEST_F(VxaOutputHandleEe, ParametersByPositionPCMInputAndInputsByCore) {
    ASSERT_EQ(RunOnEE([] {
                  Boot(true);
                  // Zeroed before the core opens, so that the count at the end covers every block
                  // taken from here on.
                  vxa_ee_test::Counting::live = 0;
                  ASSERT_EQ(_vxaCoreOpen(&vxa_ee_test::kCounting, 1), 1);
                  ASSERT_EQ(VxaRegisterClasses(), 1);
                  ASSERT_EQ(VxaEEClassesRegister(), 1);
                  VxaObjHandle* h = VxaEEOutputCreateHandle(nullptr, nullptr, nullptr);
                  ASSERT_NE(h, nullptr);
                  EXPECT_EQ(h->binding->interfaceDef, VxaEEOutputInterface()) << "its own by default";
                  VxaObj* out = h->obj;
                  VxaEEOutputData* o = static_cast<VxaEEOutputData*>(out->data);
                  EXPECT_EQ(o->voiceCount, 48u) << "the default creation parameters";

                  int ok = 0;
                  EXPECT_EQ(VxaObjHandleSetParamReal(h, 1, 0, 0.5f), h);
                  EXPECT_EQ(o->state.masterVolume, 32767u);
                  // The stored 32767 / 65535 is 0.499992, so 0.5 comes back nearly but not
                  // exactly.
                  EXPECT_NEAR(VxaObjHandleGetParamReal(h, 1, 0, &ok), 0.5f, 0.0001f);
                  EXPECT_EQ(VxaObjHandleSetParamInt32(h, 4, 0, 2), h);
                  EXPECT_EQ(VxaObjHandleGetParamInt32(h, 4, 0, &ok), 2);
                  VxaObj* listener = VxaListenerCreate();
                  EXPECT_EQ(VxaObjHandleSetParamPointer(h, 2, 0, listener), h);
                  EXPECT_EQ(VxaObjHandleGetParamPointer(h, 2, 0, &ok), listener);
                  // The same values as the mode 8 row of the conversion test, given here through
                  // the parameter.
                  VxaI3DL2Reverb d = kVxaI3DL2Default;
                  d.room = -1000;
                  d.diffusion = 50;
                  d.reflections = -1000;
                  d.reflectionsDelay = 0.3f;
                  d.reverbDelay = 0.1f;
                  EXPECT_EQ(VxaObjHandleSetParamPointer(h, 3, 0, &d), h);
                  VxaReverbSettings r{};
                  EXPECT_EQ(VxaObjHandleGetParamData(h, 0, 0, &r), h);
                  EXPECT_EQ(r.mode, 8);
                  EXPECT_EQ(r.delay, 255);
                  const auto* kept =
                      static_cast<const VxaI3DL2Reverb*>(VxaObjHandleGetParamPointer(h, 3, 0, &ok));
                  ASSERT_NE(kept, nullptr);
                  EXPECT_EQ(memcmp(kept, &d, sizeof d), 0) << "the description last given";
                  // Settings given directly go into the state as they are, without passing through
                  // a description.
                  VxaReverbSettings plate{5, 100, 200, 0, 0};
                  EXPECT_EQ(VxaObjHandleSetParamPointer(h, 0, 0, &plate), h);
                  EXPECT_EQ(o->state.reverbType, 5);
                  EXPECT_EQ(o->state.reverbGainRight, 200);

                  // The voice list and its free voice, once a frame.
                  VxaObjHandle* voice =
                      VxaEEVoiceCreateHandle(h, kVxaEEVoiceDefaultFlags, VxaVoice3DInterface(), nullptr);
                  ASSERT_NE(voice, nullptr);
                  // The empty first entry shows that the search for a free voice passes over nulls
                  // in the list.
                  VxaObjHandle* voices[2] = {nullptr, voice};
                  VxaEEVoiceList list{2, voices};
                  EXPECT_EQ(VxaObjHandleSetParamPointer(h, 6, 0, &list), h);
                  EXPECT_EQ(VxaObjHandleGetParamPointer(h, 5, 0, &ok), voice);
                  // No update has run since the call before, so the one voice in the list still
                  // carries its mark and there is nothing else to give.
                  EXPECT_EQ(VxaObjHandleGetParamPointer(h, 5, 0, &ok), nullptr) << "handed out this frame";

                  // PCM inputs by core.
                  EXPECT_EQ(VxaEEOutputReserveInput(0), 0);
                  EXPECT_EQ(VxaEEOutputReserveInput(0), -1);
                  // Bit 24 sits just above the 24 voice bits, so one word per core holds both the
                  // voices and the PCM input reserved on it.
                  EXPECT_EQ(_vxaGCoreReservation[0] & 0x1000000u, 0x1000000u);
                  // The EE and the IOP share one claim on each input, and a request for an input
                  // already taken gets 0.
                  EXPECT_EQ(_vxaEEInputReserve(kVxaInputCore0), 0u) << "the IOP cannot have it";
                  VxaEEOutputReleaseInput(0);
                  EXPECT_EQ(_vxaGCoreReservation[0], 0u);
                  EXPECT_EQ(VxaEEOutputReserveInput(1), 1);
                  EXPECT_EQ(_vxaEEInputReserve(kVxaInputCore1), 0u);
                  VxaEEOutputReleaseInput(1);
                  EXPECT_EQ(_vxaEEInputBits, 0);
                  // There is one input per core, so 2 is out of range and is refused like a taken
                  // one.
                  EXPECT_EQ(VxaEEOutputReserveInput(2), -1);

                  EXPECT_EQ(VxaEEOutputSuspendDMA(0), 1) << "the IOP answers";
                  EXPECT_EQ(VxaEEOutputResumeDMA(0), 1);

                  // PCM input: the IOP asks for its frames until the source goes.
                  const long live = vxa_ee_test::Counting::live;
                  // Static objects keep their values from one run to the next, so both are reset
                  // by assignment before use.
                  static PCMSeen source, direct;
                  source = PCMSeen{};
                  direct = PCMSeen{};
                  // The function to call, the frames per request and the pointer it gets back as
                  // user.
                  VxaEEPCMSource pcm{&SourceFrames, 256, &source};
                  EXPECT_EQ(VxaObjHandleSetParamPointer(h, 5, 0, &pcm), h);
                  EXPECT_EQ(o->link.pcmInputActive, 1);
                  for (int i = 0; i < 60 && source.calls < 2; ++i) WaitVblank();
                  EXPECT_GE(source.calls, 2);
                  EXPECT_EQ(source.amount, 256u) << "half of the IOP's ring, in frames";
                  // The source stays set while the direct callback takes over, so this shows which
                  // of the two wins.
                  VxaEEOutputSetPCMCallback(&DirectBytes, &direct);
                  for (int i = 0; i < 60 && direct.calls < 1; ++i) WaitVblank();
                  EXPECT_GE(direct.calls, 1) << "the direct source comes first";
                  // The same 256 frames: two channels of 16 bits make 4 bytes a frame, and 256 x 4
                  // = 1024.
                  EXPECT_EQ(direct.amount, 1024u) << "in bytes";
                  // The direct callback goes first, then the source, so neither PCMSeen is in use
                  // when the calls are counted below.
                  VxaEEOutputSetPCMCallback(nullptr, nullptr);
                  EXPECT_EQ(VxaEEOutputSetPCMInput(out, nullptr), 1) << "the IOP confirms the stop";
                  EXPECT_EQ(o->link.pcmInputActive, 0);
                  EXPECT_EQ(vxa_ee_test::Counting::live, live) << "the buffer went";
                  // Taken after the IOP has confirmed the stop; a request still on its way would
                  // otherwise raise the count during the wait.
                  const int calls = source.calls;
                  for (int i = 0; i < 10; ++i) WaitVblank();
                  EXPECT_EQ(source.calls, calls) << "asked no more";

                  VxaObjHandleRelease(voice, nullptr);
                  VxaObjHandleRelease(h, nullptr);
                  // Destroyed after the output, which holds the listener's pointer until it goes.
                  VxaListenerDestroy(listener);
                  EXPECT_EQ(VxaEEClassesUnregister(), 1);
                  EXPECT_EQ(VxaEEOutputDef(), nullptr);
                  VxaCoreClose();
                  EXPECT_EQ(vxa_ee_test::Counting::live, 0) << "blocks left";
              }),
              0);
}

// A class of the set that cannot register takes the ones before it back.
TEST(VxaEEClasses, AFailedRegistrationTakesTheSetBack) {
    vxa_ee_test::Counting::live = 0;
    ASSERT_EQ(_vxaCoreOpen(&vxa_ee_test::kCounting, 1), 1);
    // Without the vector type the voice's parameters cannot be set up.
    VxaParamTypeDestroy(_vxaSymbolTableFindParamTypeByUUID(&vxaPARAMTYPE_VXV3D), 0);
    EXPECT_EQ(VxaEEClassesRegister(), 0);
    EXPECT_EQ(VxaEEOutputDef(), nullptr);
    EXPECT_EQ(VxaEEOutputInterface(), nullptr);
    EXPECT_EQ(VxaEEVoiceDef(), nullptr);
    EXPECT_EQ(VxaSPU2WaveStorage(), nullptr);
    EXPECT_EQ(VxaObjInterfaceDefFindByUUID(&vxaEEOUTPUTINTERFACEID), nullptr);
    // Also shows that the failed attempt left nothing that blocks a new one.
    EXPECT_EQ(VxaEEClassesRegisterPlain(), 1) << "the set without parameters needs no vector type";
    EXPECT_NE(VxaSPU2WaveStorage(), nullptr);
    EXPECT_EQ(VxaEEClassesUnregister(), 1);
    VxaCoreClose();
    EXPECT_EQ(vxa_ee_test::Counting::live, 0);
    // Empties the memory functions in both sets of globals, so that a later test does not inherit
    // the counting ones.
    ee::ourGlobals.memory = {};
    ::ourGlobals.memoryInterface = {};
}

}  // namespace

}  // namespace vxa_output_ee_test
