// The EE's proxy of an IOP stream object, against VXA's stream object: the
// image it sends each frame, the status it reads back, gains and positions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mkvxs.h"
#include "ps2/addr.h"
#include "ps2/testing.h"
#include "vxa_core_ee.h"
#include "vxa_ee_fixture.h"
#include "vxa_iopstream_ee.h"
#include "vxa_output_ee.h"

namespace vxa_iopstream_ee_test {
namespace {

using namespace ee;
using ps2::testing::RunOnEE;
using ps2::testing::WaitVblank;

// The same file that SetUpTestSuite writes as AUDIO/STEREO.VXS, named as the disc's file system
// wants it, with backslashes and the version suffix. Change one and the other must follow.
constexpr const char* kStereo = "cdrom0:\\AUDIO\\STEREO.VXS;1";

mkvxs::Stream Stereo() { return mkvxs::VagTone(1); }

// The core open with the EE's classes, an output on VXA and one proxy.
struct Rig {
    // A test that tears these down itself sets them to null afterwards, so that the destructor
    // does not destroy the same object twice.
    VxaObj* output = nullptr;
    VxaObj* stream = nullptr;
    // The order matters: the classes register with an open core, and the stream is created on the
    // output. A constructor cannot use ASSERT, so a failed step is recorded and the tests check
    // the two pointers before going on.
    Rig() {
        EXPECT_EQ(_vxaCoreOpen(&vxa_ee_test::kCounting, 1), 1);
        EXPECT_EQ(VxaEEClassesRegister(), 1);
        const VxaEEOutputParams params{48, 1, 1};
        output = VxaEEOutputCreate(&params);
        stream = VxaEEIOPStreamCreate(output);
    }
    // Undoes the constructor in reverse, so the proxy goes while its output still exists and the
    // core closes last.
    ~Rig() {
        VxaEEIOPStreamDestroy(stream);
        VxaEEOutputDestroy(output);
        VxaEEClassesUnregister();
        VxaCoreClose();
    }
    // Reads through the stream, so it must not be called once a test has destroyed the proxy and
    // cleared the pointer.
    VxaEEIOPStreamData* Data() const { return static_cast<VxaEEIOPStreamData*>(stream->data); }
    // An update, then the frames until the IOP has answered its image.
    void Frame() {
        // The update sends the image with its sequence number, and the IOP's status comes back
        // with the same number. The wait ends when the two agree or after 60 vblanks. The ASSERT
        // leaves this method only, so a calling test runs on after a timeout.
        VxaCoreUpdate();
        // The IOP's DMA writes the status in memory behind the EE's data cache, so a cached read
        // could keep showing an old sequence number.
        const VxaStreamStatusRecord* status = UNCACHED(&Data()->status);
        for (int i = 0; i < 60 && status->sequence != Data()->image.sequence; ++i) WaitVblank();
        ASSERT_EQ(status->sequence, Data()->image.sequence) << "VXA answered the image";
    }
};

class VxaIOPStreamEe : public vxa_ee_test::IronvaleDisc {
protected:
    // Runs once for the suite. The files go in before the disc is mounted, and each test then
    // boots the IOP afresh from it.
    static void SetUpTestSuite() {
        MakeDisc();
        Write("IRONVL/IOPRP270.IMG", "image");
        Write("IRONVL/VXA.IRX", "PS2IRX VXA\n");
        Write("AUDIO/STEREO.VXS", mkvxs::Write({Stereo()}));
        MountDisc();
    }
};

TEST_F(VxaIOPStreamEe, MediaIsOpeningUntilTakenThenPlaysAndAGainReachesEveryElement) {
    ASSERT_EQ(
        RunOnEE([] {
            Boot(true);
            Rig rig;
            ASSERT_NE(rig.output, nullptr);
            ASSERT_NE(rig.stream, nullptr);
            VxaEEIOPStreamData* s = rig.Data();
            EXPECT_NE(VxaEEStreamSystemWord(), 0u);
            EXPECT_NE(s->handle, 0u);
            EXPECT_NE(s->iopState, 0u);
            // Pointers inside the image are IOP addresses counted from iopState, because the IOP
            // follows them in its own copy and cannot use the EE's.
            EXPECT_EQ(s->image.media.name, s->iopState + 0x24);
            EXPECT_EQ(s->image.positionRequest.record, s->iopState + 0x1bc);
            EXPECT_EQ(VxaEEIOPStreamGetStatus(rig.stream), uint32_t(kVxaEEStreamNoObject));
            // Neither gain nor pitch reach an object the IOP has not made yet.
            VxaEEIOPStreamSetPitch(rig.stream, 2.0f);
            EXPECT_EQ(s->image.command.flags, 0u);

            const VxaEEStreamMedia media{kStereo, kVxaEEStreamMediaFile, 0, nullptr, nullptr, {}};
            VxaEEIOPStreamSetMedia(rig.stream, &media);
            VxaEEIOPStreamSetPlayState(rig.stream, kVxaEEStreamPlay);
            // A gain before the IOP has laid out the media's elements waits for them.
            const VxaEEStreamGainSet quarter{-1, -1, -1, 0.25f};
            VxaEEIOPStreamSetGain(rig.stream, &quarter);
            EXPECT_EQ(s->image.command.media, s->iopState);
            // Still unity: the pitch of 2.0 asked for before there was an object was dropped and
            // not kept for later, unlike the gain.
            EXPECT_EQ(s->image.command.pitch, kVxaUnityPitch);
            rig.Frame();
            // Holds a status only when it differs from the one before, so the list shows the order
            // of states and not the number of frames spent in them.
            std::vector<uint32_t> seen;
            for (int i = 0; i < 120; ++i) {
                const uint32_t st = VxaEEIOPStreamGetStatus(rig.stream);
                if (seen.empty() || seen.back() != st) seen.push_back(st);
                if (st == 6) break;
                rig.Frame();
            }
            ASSERT_GE(seen.size(), 2u);
            EXPECT_EQ(seen.front(), uint32_t(kVxaEEStreamOpening));
            EXPECT_EQ(seen.back(), 6u) << "playing";
            // The next update takes the IOP's full answer in.
            rig.Frame();
            EXPECT_EQ(s->pending, 0u) << "the IOP answered in full";

            // Two channels, four elements each, at the gain asked for before.
            const uint32_t count = UNCACHED(&s->iop)->gainCount;
            ASSERT_EQ(count, 8u);
            for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(s->image.gains[i].gain, 0x400000u) << i;
            // The early gain has been paid out to the elements; if it were still owed, a later
            // update could write it over the gains set below.
            EXPECT_EQ(s->gainOwed, 0u);
            const VxaEEStreamGainSet half{-1, -1, -1, 0.5f};
            // SetGain writes the image at once, so the checks below need no frame in between. The
            // changed mark shares the subStream word with the element's own number, hence the test
            // by mask.
            VxaEEIOPStreamSetGain(rig.stream, &half);
            for (uint32_t i = 0; i < count; ++i) {
                EXPECT_EQ(s->image.gains[i].gain, 0x800000u) << i;
                EXPECT_TRUE(s->image.gains[i].subStream & kVxaGainChanged) << i;
            }
            EXPECT_TRUE(s->image.command.flags & kVxaCmdGains);
            // One channel's elements only.
            const VxaEEStreamGainSet right{0, 1, -1, 0.25f};
            VxaEEIOPStreamSetGain(rig.stream, &right);
            for (uint32_t i = 0; i < count; ++i)
                EXPECT_EQ(s->image.gains[i].gain, s->image.gains[i].channel == 1 ? 0x400000u : 0x800000u)
                    << i;
            rig.Frame();
            EXPECT_EQ(VxaEEIOPStreamGetStatus(rig.stream), 6u);
            EXPECT_EQ(VxaEEIOPStreamGetPitch(rig.stream), 1.0f);
            // The position moves on as it plays.
            VxaEEStreamPosTarget at{};
            at.unit = kVxaEEStreamSamples;
            for (int i = 0; i < 60 && at.value == 0; ++i) {
                rig.Frame();
                VxaEEIOPStreamGetPosition(rig.stream, &at);
            }
            EXPECT_GT(at.value, 0u);

            // The proxy goes first; the output's end closes the stream system.
            VxaEEIOPStreamDestroy(rig.stream);
            rig.stream = nullptr;
            VxaEEOutputDestroy(rig.output);
            rig.output = nullptr;
            EXPECT_EQ(VxaEEStreamSystemWord(), 0u);
        }),
        0);
}

TEST_F(VxaIOPStreamEe, PositionsAreSentAsFixedPointSecondsOrAsGiven) {
    struct Case {
        uint32_t unit;
        float seconds;
        uint32_t value;
        uint32_t sent;
    };
    // Seconds go out with 10 fraction bits: 2.5 times 1024 is 2560, or 0xa00. A sample count goes
    // out unchanged, so 4410 stays 4410.
    const Case cases[] = {
        {kVxaEEStreamSeconds, 2.5f, 0, 0xa00},
        {kVxaEEStreamSeconds, 0.25f, 0, 0x100},
        {kVxaEEStreamSeconds, 3.0f, 0, 0xc00},
        {kVxaEEStreamSamples, 0, 4410, 4410},
    };
    ASSERT_EQ(RunOnEE([&] {
                  Boot(true);
                  Rig rig;
                  ASSERT_NE(rig.stream, nullptr);
                  VxaEEIOPStreamData* s = rig.Data();
                  for (const Case& c : cases) {
                      VxaEEStreamPosTarget target{};
                      target.kind = kVxaEEStreamByName;
                      target.data = "LOOP";
                      target.unit = c.unit;
                      if (c.unit == kVxaEEStreamSeconds)
                          target.seconds = c.seconds;
                      else
                          target.value = c.value;
                      const VxaEEStreamPos pos{&target, 1};
                      VxaEEIOPStreamSetPosition(rig.stream, &pos);
                      rig.Frame();
                      // The checks read send, the copy that went out, because the update clears
                      // the flags in image for the next frame. No media was set here, so a
                      // position is sent even while the IOP has no object.
                      EXPECT_EQ(s->send.position.sample, c.sent) << c.seconds;
                      EXPECT_TRUE(s->send.command.flags & kVxaCmdPosition);
                      EXPECT_EQ(s->send.command.position, s->iopState + 0x1b4);
                      EXPECT_EQ(s->send.position.segment, s->iopState + 0x1cc);
                      EXPECT_STREQ(s->send.segmentName, "LOOP");
                      EXPECT_EQ(s->image.command.flags, 0u) << "flags go with one image";
                  }
              }),
              0);
}

// Outside words stay inside the proxy: names longer than their fields end in
// them, and an element count the IOP gives past the image's elements is cut.
TEST_F(VxaIOPStreamEe, LongNamesAndALargeElementCountStayInsideTheImage) {
    ASSERT_EQ(RunOnEE([] {
                  Boot(true);
                  Rig rig;
                  ASSERT_NE(rig.stream, nullptr);
                  VxaEEIOPStreamData* s = rig.Data();
                  // Both strings are longer than their fields. The file name must be cut to 255
                  // characters and the segment to 127, each still ended by a zero.
                  const std::string file(400, 'F'), segment(300, 'S');
                  const uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
                  const VxaEEStreamMedia media{file.c_str(), kVxaEEStreamMediaFile, 0,
                                               id,           segment.c_str(),       {}};
                  VxaEEIOPStreamSetMedia(rig.stream, &media);
                  EXPECT_EQ(strlen(s->image.name), 255u);
                  EXPECT_EQ(strlen(s->image.string), 127u);
                  EXPECT_EQ(memcmp(s->image.uuid, id, 16), 0);
                  EXPECT_EQ(s->image.media.uuid, s->iopState + 0x1a4);
                  VxaEEStreamPosTarget target{};
                  target.kind = kVxaEEStreamByName;
                  target.data = segment.c_str();
                  target.unit = kVxaEEStreamSamples;
                  const VxaEEStreamPos pos{&target, 0};
                  // A marker for the segment's id. The target below is by name, so its data is a
                  // string and must not be copied into the id field.
                  const uint8_t before[16] = {0xee, 0xee};
                  memcpy(s->image.segmentUuid, before, 16);
                  VxaEEIOPStreamSetPosition(rig.stream, &pos);
                  EXPECT_EQ(strlen(s->image.segmentName), 127u);
                  EXPECT_EQ(memcmp(s->image.segmentUuid, before, 16), 0);

                  // The IOP's words, as if it had answered with an object of
                  // more elements than the image holds.
                  VxaStreamStatusRecord* status = UNCACHED(&s->status);
                  VxaStreamContainerSummary* iop = UNCACHED(&s->iop);
                  status->status = 3;
                  iop->gainCount = 1000;
                  iop->subStreams = 0x7fffffff;
                  const uint32_t stamp = s->image.sequence;
                  const VxaEEStreamGainSet unity{-1, -1, -1, 1.0f};
                  VxaEEIOPStreamSetGain(rig.stream, &unity);
                  // The last element the image has was still reached, so the count of 1000 was cut
                  // to kVxaGainElements and not refused.
                  EXPECT_EQ(s->image.gains[kVxaGainElements - 1].gain, 0x1000000u);
                  EXPECT_EQ(s->image.sequence, stamp);
                  // The destructor runs next and should find no object instead of the made-up one.
                  status->status = kVxaEEStreamNoObject;
              }),
              0);
}

}  // namespace

}  // namespace vxa_iopstream_ee_test
