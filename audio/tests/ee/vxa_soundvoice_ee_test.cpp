// Sound voices and the voice scheduler: ranks by audibility, hardware voices
// lent to the best ranked through the output, and sounds that keep their own
// time while they hold none.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <vector>

#include "ps2/console.h"
#include "ps2/testing.h"
#include "vxa_core_ee.h"
#include "vxa_ee_fixture.h"
#include "vxa_listener_ee.h"
#include "vxa_objmodel_ee.h"
#include "vxa_output_ee.h"
#include "vxa_soundvoice_ee.h"
#include "vxa_voice_ee.h"
#include "vxa_voicesched_ee.h"
#include "vxa_wave_ee.h"

namespace vxa_soundvoice_ee_test {
namespace {

using namespace ee;
using ps2::testing::RunOnEE;

// A wave record as the scheduler and the sound voice read it: 16-bit PCM.
VxaWave Pcm(uint32_t rate, uint32_t samples, int channels = 1, bool positional = false) {
    // The `samples` argument counts per channel, because the data size multiplies it by two bytes
    // and by the channels: Pcm(22050, 22050) is 44,100 bytes and lasts one second. Fields not set
    // here stay zero, so the record carries no sample data.
    VxaWave w{};
    w.source = vxa_ee_test::WaveFormat(vxaWAVEFORMAT_PCM, rate, 16, channels, samples * 2 * channels);
    // Both formats are the same, so source and platform agree on rate and length whichever of them
    // the code under test reads.
    w.platform = w.source;
    w.flags = positional ? kVxaWavePositional : 0;
    return w;
}

// The hardware voices see every wave at one SPU2 address.
int Describe(const void* wave, VxaEEVoiceWaveInfo* info) {
    // No wave data is uploaded in these tests, so the address can be a constant. Rate and flags
    // still come from the wave's own record, which lets the frequency and positional cases reach
    // the hardware voices.
    const auto* w = static_cast<const VxaWave*>(wave);
    *info = VxaEEVoiceWaveInfo{0x6000, w->platform.rate, w->flags, 1000};
    return 1;
}

// The core with its classes; with `pool` the output on VXA with 48
// hardware voices handed to the scheduler (`pool` of them lent).
struct Rig {
    // Stays null in a rig built without a pool. The tests that need an output assert it themselves
    // right after building the rig.
    VxaObjHandle* output = nullptr;
    std::vector<VxaObjHandle*> hardware;
    VxaObj* listener = nullptr;
    std::vector<VxaObj*> voices;
    // The initializer runs before the constructor's body, so this holds the describe function that
    // was installed before Describe took its place.
    int (*stored)(const void*, VxaEEVoiceWaveInfo*) = _vxaEEVoiceDescribeWave;

    // The argument has three meanings: -1 opens the core and its classes and stops there, 0 builds
    // the output and its 48 hardware voices but lends none, and 48 lends them all. A constructor
    // cannot use ASSERT, so a failed output returns early and leaves `output` null for the test to
    // notice.
    explicit Rig(int pool = -1) {
        _vxaEEVoiceDescribeWave = &Describe;
        // Reset before the core opens, so that the count checked in the destructor covers this
        // rig's blocks alone.
        vxa_ee_test::Counting::live = 0;
        EXPECT_EQ(_vxaCoreOpen(&vxa_ee_test::kCounting, 1), 1);
        EXPECT_EQ(VxaRegisterClasses(), 1);
        EXPECT_EQ(VxaEEClassesRegister(), 1);
        if (pool < 0) return;
        const VxaEEOutputParams params{48, 1, 1};
        output = VxaEEOutputCreateHandle(&params, VxaOutputInterface(), nullptr);
        EXPECT_NE(output, nullptr);
        if (!output) return;
        // The vector is filled completely before its data() goes to the scheduler, since push_back
        // may move the storage while it grows.
        for (int i = 0; i < 48; ++i) {
            hardware.push_back(
                VxaEEVoiceCreateHandle(output, kVxaEEVoiceDefaultFlags, VxaVoice3DInterface(), nullptr));
            EXPECT_NE(hardware.back(), nullptr);
        }
        listener = VxaListenerCreate();
        VxaObjHandleSetParamPointer(output, kVxaOutputListener, 0, listener);
        SetVoicePool(output, hardware.data(), pool);
    }
    // The order matters. The pool is withdrawn first, so the scheduler has nothing left to lend
    // when the sound voices go; the hardware voices go before the output they were created on;
    // classes and core close last.
    ~Rig() {
        SetVoicePool(nullptr, nullptr, 0);
        for (VxaObj* v : voices) VxaSoundVoiceDestroy(v);
        for (VxaObjHandle* h : hardware) VxaObjHandleRelease(h, nullptr);
        VxaObjHandleRelease(output, nullptr);
        if (listener) VxaListenerDestroy(listener);
        VxaEEClassesUnregister();
        VxaCoreClose();
        _vxaEEVoiceDescribeWave = stored;
        // Counted after the core has closed, so blocks still held by the core or its classes show
        // up as well as forgotten voices.
        EXPECT_EQ(vxa_ee_test::Counting::live, 0) << "blocks left";
    }
    // The rig owns the voice and destroys it in its destructor, so a test must not. A null wave is
    // allowed and gives a voice that cannot start. The vector may grow freely, since callers keep
    // the object pointer and not a place in the vector.
    VxaObj* Voice(VxaWave* wave) {
        voices.push_back(VxaSoundVoiceCreate());
        VxaSoundVoiceSetWave(voices.back(), wave);
        return voices.back();
    }
    // Valid just while the sound voice holds a hardware voice: `hardware` is followed without a
    // check for null.
    static VxaEEVoice* Hardware(const VxaSoundVoice* v) { return VxaEEVoiceOf(v->hardware->obj); }
};

// Used by the tests that boot the console and run on the EE, where time passes. The plain TEST
// cases need neither.
class VxaSoundVoiceEe : public vxa_ee_test::IronvaleDisc {};

// Waits `ms` of the console's time, then runs an audio frame.
void After(uint32_t ms) {
    // The multiplication is done in 64 bits, so a long wait cannot overflow. The loop checks the
    // clock again after SpinUntil, so the frame below does not run before the full time has
    // passed.
    const ps2::Tick until = ps2::Now() + ps2::MicrosToTicks(ms * 1000ull);
    while (ps2::Now() < until) ps2::SpinUntil(until);
    VxaCoreUpdate();
}

// The voices are plain records on the stack and the priority function is called directly, so no
// core, list or output is involved. The listener is at the origin and the voice on the x axis,
// which makes x the distance.
TEST(VxaVoiceSchedPriority, AudibilityWeightedByPriority) {
    // The expected value is audibility x (1 - weight) + priority x weight. In the first row that
    // is 1 x 0.5 + 0.2 x 0.5 = 0.6. An inaudible voice gets a plain 0: the fourth row has priority
    // 0.9 and weight 0.5, yet the 0.45 from its priority is not added.
    struct Case {
        bool positional;
        float volume, distance, nearD, farD, rolloff, priority, weight;
        float want;
    };
    const Case cases[] = {
        {false, 1.0f, 50, 1, 10, 1, 0.2f, 0.5f, 0.5f + 0.1f},      // not positional: audibility 1
        {false, 0.0f, 0, 1, 10, 1, 0.2f, 0.5f, 0},                 // silent: 0
        {true, 0.1f, 0.5f, 1, 10, 1, 0.2f, 0.25f, 0.75f + 0.05f},  // inside near: whatever the volume
        {true, 1.0f, 20, 1, 10, 1, 0.9f, 0.5f, 0},                 // beyond far: 0
        {true, 1.0f, 10, 1, 10, 1, 0.9f, 0.5f, 0},                 // at far: 0
        // u = 5, R = 9: 0.5 x (9 - 5) / (5 x 1 + 9)
        {true, 0.5f, 6, 1, 10, 1, 0.2f, 0.5f, 0.5f * 4 / 14 * 0.5f + 0.1f},
        {true, 0.5f, 6, 1, 10, 0, 0.2f, 0.5f, 0.5f * 4 / 9 * 0.5f + 0.1f},
    };
    for (const Case& c : cases) {
        // Whether a voice is positional is a flag of its wave, not of the voice, so each row needs
        // a wave of its own.
        VxaWave w = Pcm(22050, 100, 1, c.positional);
        VxaSoundVoice v{};
        v.wave = &w;
        v.volume = c.volume;
        v.position = VxV3d{c.distance, 0, 0};
        v.nearDistance = c.nearD;
        v.farDistance = c.farD;
        v.priority = c.priority;
        v.priorityWeight = c.weight;
        // The tolerance is about a tenth of the gap between the two rolloff rows, 0.171 and 0.211,
        // so a rolloff that was ignored would still fail.
        EXPECT_NEAR(_vxaVoiceSchedPriority(&v, VxV3d{0, 0, 0}, c.rolloff), c.want, 0.004f)
            << "distance " << c.distance << " positional " << c.positional;
    }
}

TEST(VxaSoundVoice, RanksKeepOrderAndAFrequencyForcedOnlyByTheDirectCall) {
    // No pool and no output here: the list of active voices, its order and the demand are kept
    // without any hardware voice to lend.
    Rig rig;
    VxaWave wave = Pcm(11025, 500);
    VxaWave none = Pcm(11025, 0);
    VxaObj* a = rig.Voice(&wave);
    VxaObj* b = rig.Voice(&wave);
    VxaObj* c = rig.Voice(&wave);
    VxaSoundVoice* va = VxaSoundVoiceOf(a);
    EXPECT_FLOAT_EQ(va->frequency, 11025.0f) << "the wave's rate";
    // Equal priorities keep the order of their starts.
    for (VxaObj* o : {a, b, c}) VxaSoundVoicePlay(o, 1);
    EXPECT_EQ(VxaVoiceSchedActiveCount(), 3);
    // Demand is the number of hardware voices the active sounds ask for, not the number lent.
    // Three mono waves that are not positional ask for one each.
    EXPECT_EQ(VxaVoiceSchedDemand(), 3);
    EXPECT_EQ(VxaVoiceSchedFirstActive(), va);
    // A voice more audible than its successors moves past them.
    va->priority = 0.9f;
    // The priority was written straight into the record, so the new rank has to be asked for. The
    // list runs from the least audible upwards: a, b, c becomes b, c, a, which is why b is now
    // first and a comes two steps later.
    VxaVoiceSchedSetState(va, kVxaSchedRerank);
    EXPECT_EQ(VxaVoiceSchedFirstActive(), VxaSoundVoiceOf(b));
    EXPECT_EQ(VxaVoiceSchedNextActive(VxaVoiceSchedNextActive(VxaSoundVoiceOf(b))), va);
    // Starting a playing voice restarts it from 0 and ranks it anew.
    va->playPosition = 77;
    VxaSoundVoicePlay(a, 1);
    EXPECT_EQ(va->playPosition, 0u);
    // The restart replaces the voice's earlier share of the demand. Were it added instead, this
    // would be 4.
    EXPECT_EQ(VxaVoiceSchedDemand(), 3);
    // Stopping gives the voice count back; a voice without a wave never starts.
    VxaSoundVoicePlay(b, 0);
    EXPECT_EQ(VxaVoiceSchedActiveCount(), 2);
    VxaObj* d = rig.Voice(nullptr);
    VxaSoundVoicePlay(d, 1);
    EXPECT_EQ(VxaVoiceSchedActiveCount(), 2);

    // The frequency parameter gives way to a wave set after it; the direct
    // call keeps it for the frame.
    VxaSoundVoice* vc = VxaSoundVoiceOf(c);
    // The sound voice has two parameters of its own, priority and weight, ahead of those of the 3D
    // voice, hence the offset of 2.
    VxaObjSetParamReal(c, 2 + kVxaVoice3DFrequency, 0, 8000.0f);
    // This wave has no samples but the same rate, and the rate is what replaces the 8000 set
    // through the parameter.
    VxaSoundVoiceSetWave(c, &none);
    EXPECT_FLOAT_EQ(vc->frequency, 11025.0f);
    VxaSoundVoiceSetFrequency(c, 8000.0f);
    VxaSoundVoiceSetWave(c, &wave);
    EXPECT_FLOAT_EQ(vc->frequency, 8000.0f);
    // The update ends the frame for which the direct call held the frequency. Without it the next
    // SetWave would still leave 8000.
    VxaCoreUpdate();
    VxaSoundVoiceSetWave(c, &wave);
    EXPECT_FLOAT_EQ(vc->frequency, 11025.0f) << "forced for one frame only";
    // Starts at 0 so that the 1 must come from the read. The value alone proves little, since the
    // expected answer is itself 0.
    int ok = 0;
    EXPECT_EQ(VxaObjGetParamInt32(c, 2 + kVxaVoice3DIs2D, kVxaOutputs, &ok), 0);
    EXPECT_EQ(ok, 1);
}

// The sound voice's own interface: made once and the class's default, named
// by its identifier only, with the voice's priority and weight ahead of the
// 3D voice's parameters; a handle through it reaches the voice by position.
TEST(VxaSoundVoice, ItsInterfacePutsPriorityAheadOfTheVoiceParameters) {
    // The rig registers the classes, which has to happen before an interface can be made for one
    // of them.
    Rig rig;
    VxaObjInterfaceDef* iface = VxaSoundVoiceInterfaceCreate();
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(VxaSoundVoiceInterfaceCreate(), iface) << "made once";
    ASSERT_NE(VxaSoundVoiceDef()->interfaceData, nullptr);
    EXPECT_EQ(VxaSoundVoiceDef()->interfaceData->defaultInterface, iface);
    EXPECT_EQ(VxaUUIDCompare(iface->id.uuid, &vxaSOUNDVOICEINTERFACEID), 0);
    EXPECT_EQ(iface->id.name, nullptr);
    // The place in this table is the parameter's index. PRIORITY is 0 and PAN is 12, the two
    // indices written through the handle below; reordering the interface would send those writes
    // to other fields.
    const VxaUUID* const inputs[] = {
        &vxaSOUNDVOICEIDI_PRIORITY, &vxaSOUNDVOICEIDI_PRIORITYWEIGHT,
        &vxaVOICEIDI_POSITION,      &vxaVOICEIDI_VELOCITY,
        &vxaVOICEIDI_NEAR,          &vxaVOICEIDI_FAR,
        &vxaVOICEIDI_FREQ,          &vxaVOICEIDI_VOLUME,
        &vxaVOICEIDI_PLAY,          &vxaVOICEIDI_STARTOFFSET,
        &vxaVOICEIDI_LOOP,          &vxaVOICEIDI_WAVE,
        &vxaVOICEIDI_PAN,
    };
    const VxaUUID* const outputs[] = {
        &vxaSOUNDVOICEIDO_PRIORITY, &vxaSOUNDVOICEIDO_PRIORITYWEIGHT,
        &vxaVOICEIDO_POSITION,      &vxaVOICEIDO_VELOCITY,
        &vxaVOICEIDO_NEAR,          &vxaVOICEIDO_FAR,
        &vxaVOICEIDO_FREQ,          &vxaVOICEIDO_VOLUME,
        &vxaVOICEIDO_PLAYING,       &vxaVOICEIDO_PLAYPOS,
        &vxaVOICEIDO_LOOP,          &vxaVOICEIDO_WAVE,
        &vxaVOICEIDO_PAN,           &vxaVOICEIDO_IS2D,
    };
    // The counts are asserted, not merely expected, because the loops below index the interface by
    // the size of these tables.
    ASSERT_EQ(iface->inputCount, std::size(inputs));
    ASSERT_EQ(iface->outputCount, std::size(outputs));
    for (size_t i = 0; i < std::size(inputs); ++i)
        EXPECT_EQ(VxaUUIDCompare(iface->inputs[i].id.uuid, inputs[i]), 0) << "input " << i;
    for (size_t i = 0; i < std::size(outputs); ++i)
        EXPECT_EQ(VxaUUIDCompare(iface->outputs[i].id.uuid, outputs[i]), 0) << "output " << i;

    VxaObjHandle* h = VxaSoundVoiceCreateHandle(iface, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(VxaObjHandleSetParamReal(h, 0, 0, 0.75f), h);
    EXPECT_FLOAT_EQ(VxaSoundVoiceOf(h->obj)->priority, 0.75f);
    // A successful set returns the handle itself. Index 12 is the last input, so this also covers
    // the end of the table.
    EXPECT_EQ(VxaObjHandleSetParamReal(h, 12, 0, -0.5f), h);
    EXPECT_FLOAT_EQ(VxaSoundVoiceOf(h->obj)->pan, -0.5f);
    int ok = 0;
    // Reads through the handle count along the outputs table: 1 is the weight, and 13 further down
    // is IS2D, an index the 13 inputs do not have.
    EXPECT_FLOAT_EQ(VxaObjHandleGetParamReal(h, 1, 0, &ok), 0.5f) << "the default weight";
    EXPECT_EQ(ok, 1);
    // Cleared again, since the 1 left by the read above would otherwise hide a failure of the next
    // one.
    ok = 0;
    EXPECT_EQ(VxaObjHandleGetParamInt32(h, 13, 0, &ok), 0) << "never 2D";
    EXPECT_EQ(ok, 1);
    // This voice was not made through Rig::Voice, so the rig does not know it. It has to go here,
    // before the rig counts the blocks that are left.
    VxaObjHandleRelease(h, nullptr);
}

// Sixty equal mono voices ask for 60 hardware voices and 48 exist. Among equals the later start
// ranks higher, so voices 12 to 59 are served and 0 to 11 go without.
TEST_F(VxaSoundVoiceEe, SixtyVoicesShareFortyEightHardwareVoicesByRank) {
    ASSERT_EQ(RunOnEE([] {
                  // An ASSERT in this lambda leaves just the lambda, and the rig is then still
                  // torn down on the EE.
                  Boot(true);
                  Rig rig(48);
                  ASSERT_NE(rig.output, nullptr);
                  VxaWave wave = Pcm(22050, 22050);
                  for (int i = 0; i < 60; ++i) {
                      VxaObj* v = rig.Voice(&wave);
                      // The wave lasts one second. Looping keeps the sounds from ending and
                      // changing the ranks while the test runs.
                      VxaSoundVoiceSetLoop(v, 1);
                      VxaSoundVoicePlay(v, 1);
                  }
                  VxaCoreUpdate();
                  // Reads the voices anew on each call, so the same helper serves before and after
                  // voice 30 is stopped.
                  auto holders = [&] {
                      std::vector<int> held;
                      for (int i = 0; i < 60; ++i)
                          held.push_back(VxaSoundVoiceOf(rig.voices[i])->hardware ? 1 : 0);
                      return held;
                  };
                  std::vector<int> want(60, 1);
                  for (int i = 0; i < 12; ++i) want[i] = 0;
                  EXPECT_EQ(holders(), want) << "the 12 started first hold none";
                  VxaSoundVoice* last = VxaSoundVoiceOf(rig.voices[59]);
                  VxaEEVoice* hw = Rig::Hardware(last);
                  EXPECT_EQ(hw->record->state, kVxaVoicePlayingState) << "started and sent";
                  EXPECT_TRUE(hw->record->flags & kVxaEERecordLoop) << "the loop was passed on";

                  // The walks: the audible ones are the holders, from the
                  // least audible on; all of them are the idle ones first,
                  // then every active one. A callback's 0 ends a walk.
                  struct Walk {
                      // The callback is a plain function pointer and cannot capture, so the list
                      // of voices seen and the limit travel through its data pointer.
                      std::vector<VxaSoundVoice*> seen;
                      size_t most = SIZE_MAX;
                  };
                  auto walk = [](void (*each)(VxaVoiceSchedCallback, void*), size_t most) {
                      Walk w;
                      w.most = most;
                      each(
                          [](VxaSoundVoice* v, void* data) {
                              auto* w = static_cast<Walk*>(data);
                              w->seen.push_back(v);
                              // The voice is recorded before the limit is tested, so a limit of 3
                              // yields exactly three voices. SIZE_MAX is never reached and lets
                              // the walk run to its end.
                              return w->seen.size() < w->most ? 1 : 0;
                          },
                          &w);
                      return w.seen;
                  };
                  std::vector<VxaSoundVoice*> audible, all;
                  // Created but not played, so it is the one voice in the idle list and must come
                  // first in the walk over all voices.
                  VxaObj* idle = rig.Voice(&wave);
                  all.push_back(VxaSoundVoiceOf(idle));
                  for (int i = 0; i < 60; ++i) {
                      if (i >= 12) audible.push_back(VxaSoundVoiceOf(rig.voices[i]));
                      all.push_back(VxaSoundVoiceOf(rig.voices[i]));
                  }
                  EXPECT_EQ(walk(&VxaVoiceSchedForAllAudible, SIZE_MAX), audible);
                  EXPECT_EQ(walk(&VxaVoiceSchedForAll, SIZE_MAX), all);
                  EXPECT_EQ(walk(&VxaVoiceSchedForAllAudible, 3),
                            std::vector(audible.begin(), audible.begin() + 3));
                  EXPECT_EQ(walk(&VxaVoiceSchedForAll, 1), std::vector<VxaSoundVoice*>{all[0]})
                      << "a stop in the idle list ends the walk";

                  // Stopping takes the hardware voice away at once, before any update. The holders
                  // are compared again after the next update, when voice 11, the best ranked of
                  // those without, has it.
                  VxaSoundVoicePlay(rig.voices[30], 0);
                  EXPECT_EQ(VxaSoundVoiceOf(rig.voices[30])->hardware, nullptr);
                  VxaCoreUpdate();
                  want[30] = 0;
                  want[11] = 1;
                  EXPECT_EQ(holders(), want) << "the last of the 12 gets the freed voice";

                  // A positional mono wave needs two hardware voices for
                  // four speakers, one otherwise; a stereo wave always two.
                  VxaWave positional = Pcm(22050, 100, 1, true), stereo = Pcm(22050, 100, 2);
                  VxaObj* p = rig.Voice(&positional);
                  VxaObj* s = rig.Voice(&stereo);
                  // Taken after voice 30 stopped, as the base for the sums below. Demand may
                  // exceed the 48 voices of the pool, since it counts what is asked for.
                  const int32_t demand = VxaVoiceSchedDemand();
                  VxaSoundVoicePlay(p, 1);
                  VxaSoundVoicePlay(s, 1);
                  EXPECT_EQ(VxaVoiceSchedDemand(), demand + 1 + 2);
                  VxaObjHandleSetParamInt32(rig.output, kVxaOutputSpeakerConfig, 0, 4);
                  // The positional voice is played again so that its need is worked out for four
                  // speakers. Its former 1 becomes 2 and is not added to it, hence 2 + 2 and not 3
                  // + 2.
                  VxaSoundVoicePlay(p, 1);
                  EXPECT_EQ(VxaVoiceSchedDemand(), demand + 2 + 2);
              }),
              0);
}

TEST_F(VxaSoundVoiceEe, WithoutAHardwareVoiceASoundKeepsItsOwnTime) {
    ASSERT_EQ(RunOnEE([] {
                  Boot(true);
                  Rig rig(0);  // nothing to lend
                  ASSERT_NE(rig.output, nullptr);
                  // At 1,000 Hz one sample lasts one millisecond, so play positions and clock
                  // differences can be compared directly: 500 samples end after 500 ms.
                  VxaWave wave = Pcm(1000, 500);
                  VxaObj* once = rig.Voice(&wave);
                  VxaObj* looping = rig.Voice(&wave);
                  VxaSoundVoiceSetLoop(looping, 1);
                  VxaSoundVoicePlay(once, 1);
                  VxaSoundVoicePlay(looping, 1);
                  // Read after both plays and before any update, so it is the clock value from
                  // which both sounds count.
                  const int32_t start = _vxaGvoiceClock;
                  // Each frame the voice reads the clock the frame before left.
                  int32_t seen = start;
                  while (seen - start < 500) {
                      EXPECT_TRUE(VxaSoundVoiceIsPlaying(once)) << seen - start << " ms";
                      // Taken before the frame runs, because this is the clock the voice will see
                      // in that frame. At the top of the loop `seen - start` is therefore the time
                      // the voice knows of, and the loop ends with the first frame that saw 500 ms
                      // or more.
                      seen = _vxaGvoiceClock;
                      After(20);
                  }
                  EXPECT_FALSE(VxaSoundVoiceIsPlaying(once)) << "stopped at " << seen - start << " ms";
                  EXPECT_EQ(VxaSoundVoiceGetPlayPosition(once), 0u);
                  EXPECT_EQ(VxaSoundVoiceOf(once)->active, 0u);

                  // 1,250 ms after play the looping one stands at 250.
                  After(1250 - (_vxaGvoiceClock - start));
                  // The position below is exact only if the clock landed exactly on 1,250, so this
                  // is asserted first.
                  ASSERT_EQ(_vxaGvoiceClock - start, 1250);
                  // One more update, because a frame works with the clock left by the frame before
                  // it. Then 1,250 ms are two full passes of 500 and 250 samples of the third.
                  VxaCoreUpdate();
                  EXPECT_TRUE(VxaSoundVoiceIsPlaying(looping));
                  EXPECT_EQ(VxaSoundVoiceGetPlayPosition(looping), 250u);

                  // A looping wave of no length ends instead of spinning.
                  VxaWave empty = Pcm(1000, 0);
                  VxaSoundVoiceSetWave(looping, &empty);
                  VxaSoundVoicePlay(looping, 1);
                  // The first wait moves the clock, and the frame after the second is the one in
                  // which the voice sees that time pass.
                  After(20);
                  After(20);
                  EXPECT_FALSE(VxaSoundVoiceIsPlaying(looping));

                  // Each update drops what it saw beyond whole milliseconds.
                  const int32_t before = _vxaGvoiceClock;
                  // Twenty waits of 0.9 ms make 18 ms, which a clock that carried the remainder
                  // would show. Each update here sees less than one whole millisecond and adds
                  // nothing.
                  for (int i = 0; i < 20; ++i) {
                      const ps2::Tick until = ps2::Now() + ps2::MicrosToTicks(900);
                      while (ps2::Now() < until) ps2::SpinUntil(until);
                      VxaCoreUpdate();
                  }
                  EXPECT_EQ(_vxaGvoiceClock, before) << "twenty updates 0.9 ms apart";
              }),
              0);
}

TEST(VxaSoundVoice, WaveLengthsAreSamplesOfOneChannel) {
    VxaWave w{};
    // The length comes from the platform format; the source format stays zeroed here. 1,000 bytes
    // of 16-bit mono are 500 samples, and the same bytes in stereo are 250 for each channel.
    w.platform = vxa_ee_test::WaveFormat(vxaWAVEFORMAT_PCM, 1000, 16, 1, 1000);
    EXPECT_EQ(_vxaSoundVoiceWaveLength(&w), 500u);
    w.platform = vxa_ee_test::WaveFormat(vxaWAVEFORMAT_PCM, 1000, 16, 2, 1000);
    EXPECT_EQ(_vxaSoundVoiceWaveLength(&w), 250u);
    // 160 bytes are ten 16-byte blocks, and 10 x 28 gives 280.
    w.platform = vxa_ee_test::WaveFormat(vxaWAVEFORMAT_VAG, 1000, 4, 1, 160);
    EXPECT_EQ(_vxaSoundVoiceWaveLength(&w), 280u) << "28 samples a 16-byte block, not the bytes";
    EXPECT_EQ(_vxaSoundVoiceWaveLength(nullptr), 0u);
}

}  // namespace

}  // namespace vxa_soundvoice_ee_test
