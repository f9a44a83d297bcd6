// The DMA packet manager: reservations, DIRECT runs inside VIF packets,
// scratchpad halves and chain buffers, releases, flip pacing.
#include "sky2_fixture.h"

#include <algorithm>

#include "ps2/addr.h"
#include "ps2/video.h"

namespace sky2_dma_test {
namespace {

using namespace skytest;
namespace reg = ps2::gs::reg;

// Sends numbered marks through the DMA packet manager and checks which ones reach the GS, and in
// what order. SendMark and Upload each write a value to FOGCOL, by way of a packet reservation or
// a path-3 upload. A GsTap in front of the GS records the register writes, and Marks picks the
// FOGCOL values out again, so a lost, doubled or misplaced packet shows up as a wrong list. The
// packet state lives in the global vxSkyDMA, and queued work must be flushed and waited for before
// a result is read.
int idleCalls = 0;
void CountIdle(int32_t, int32_t) { idleCalls++; }

// One FOGCOL write carrying `value`, in a GIF reservation.
bool SendMark(uint64_t value)
{
    // Two quadwords: the GIF tag and the one A+D quadword that follows it.
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHGIF, 2)) {
        return false;
    }
    _vxSkyDMAPutGifAD(1);
    _vxSkyDMAPutAD(reg::FOGCOL, value);
    return true;
}

std::vector<uint64_t> Marks(const GsTap &tap)
{
    std::vector<uint64_t> out;
    for (const auto &w : tap.writes) {
        if (w.first == reg::FOGCOL) {
            out.push_back(w.second);
        }
    }
    return out;
}

TEST(SkyDma, ReservationsLargerThanAHalfAreRefused)
{
    OnConsole(77, [] {
        // Starts with no packet open; otherwise the null writeCursor check below could see an
        // earlier reservation.
        _vxSkyDMAPacketClose();
        EXPECT_FALSE(_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, 512));
        EXPECT_FALSE(_vxSkyDMAPacketOpen(vxSKYDMAPATHGIF, 510));
        EXPECT_FALSE(_vxSkyDMAPacketOpenGIF(512));
        EXPECT_EQ(vxSkyDMA.writeCursor, nullptr); // nothing open, nothing to write through
        // 511 quadwords is the largest VIF reservation, as 512 was refused above. For GIF the
        // limit is lower: 510 is refused and 509 accepted.
        EXPECT_TRUE(_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, 511));
        EXPECT_NE(vxSkyDMA.writeCursor, nullptr);
        // Fills the reservation to its last quadword, so the GIF reservation after it has to be
        // granted right behind a full one.
        for (int i = 0; i < 511; i++) {
            _vxSkyDMAPut(0, 0, 0, 0); // VIF NOPs
        }
        EXPECT_TRUE(_vxSkyDMAPacketOpen(vxSKYDMAPATHGIF, 509));
        _vxSkyDMAPacketClose();
        Drain();
    });
}

TEST(SkyDma, GifRunsInsideVifPacketsKeepTheirOrderAcrossHalvesAndBuffers)
{
    idleCalls = 0;
    OnConsole(
        77,
        [] {
            GsTap tap;
            tap.Install();
            // Sends whatever engine start left queued, then clears the record, so that the list
            // holds this test's marks alone.
            Drain();
            tap.writes.clear();
            // The callback is already set while the engine starts, so calls made before the loop
            // are subtracted.
            const int flushesBefore = idleCalls;
            std::vector<uint64_t> want;
            for (uint64_t i = 0; i < 3000; i++) {
                // Every seventh mark follows a new VIF reservation, which ends the GIF run before
                // it and makes SendMark begin another inside the same packet. The marks in between
                // extend the current run.
                if (i % 7 == 0) {
                    ASSERT_TRUE(_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, 1));
                    _vxSkyDMAPut(0x10000000, 0, 0, 0); // cnt, QWC 0, VIF NOPs
                }
                ASSERT_TRUE(SendMark(i));
                want.push_back(i);
                // Closes the packet after marks 499, 999 and so on up to 2999, so runs also have
                // to start in a fresh packet.
                if (i % 500 == 499) {
                    _vxSkyDMAPacketClose();
                }
            }
            Drain();
            tap.Remove();
            EXPECT_EQ(Marks(tap), want);
            EXPECT_GT(idleCalls - flushesBefore, 4); // the small chain buffers filled up
        },
        [] {
            // Runs as the configure step, between VxEngineOpen and VxEngineStart, so the engine
            // starts with these buffers.
            EXPECT_TRUE(VxSkyDMASetBuffer(0x10000, 64, nullptr));
            VxSkyDMASetIdleCallback(&CountIdle);
        });
}

// A path-3 upload carrying one FOGCOL write (the three ending quadwords).
bool Upload(bool early, uint64_t value)
{
    if (!_vxSkyDMAUploadOpen(early, 3)) {
        return false;
    }
    auto *q = reinterpret_cast<uint32_t *>(vxSkyDMA.uploadCursor);
    q[0] = 0x10000002, q[1] = q[2] = q[3] = 0; // cnt, QWC 2
    auto *g = reinterpret_cast<uint64_t *>(vxSkyDMA.uploadCursor + 16);
    // GIF tag with NLOOP 1, EOP (bit 15) and one register per loop (bit 60). The descriptor 0xE
    // means A+D, so the next quadword holds the value and then the register number.
    g[0] = 0x1000000000008001ull, g[1] = 0xE;
    g[2] = value, g[3] = reg::FOGCOL;
    // The writer moves the cursor itself: 3 quadwords of 16 bytes are 48.
    vxSkyDMA.uploadCursor += 48;
    return true;
}

TEST(SkyDma, UploadsRunInTheirWindows)
{
    OnConsole(77, [] {
        GsTap tap;
        tap.Install();
        Drain();
        tap.writes.clear();
        ASSERT_TRUE(SendMark(1));
        ASSERT_TRUE(Upload(false, 100));
        ASSERT_TRUE(SendMark(2));
        ASSERT_TRUE(Upload(false, 101)); // through the spacer after the first
        ASSERT_TRUE(SendMark(3));
        _vxSkyDMAPacketClose();
        // A GIF-direct packet continues straight after an upload chain.
        ASSERT_TRUE(SendMark(4));
        ASSERT_TRUE(Upload(false, 102));
        // Three quadwords: the DMA tag, the GIF tag and the A+D write. The tag's QWC of 2 leaves
        // out the tag itself.
        ASSERT_TRUE(_vxSkyDMAPacketOpenGIF(3));
        _vxSkyDMAPut(0x70000002, 0, 0, 0); // end, QWC 2
        _vxSkyDMAPutGifAD(1);
        _vxSkyDMAPutAD(reg::FOGCOL, 5);
        _vxSkyDMAPacketClose();
        // An early upload takes the window left after the previous one.
        ASSERT_TRUE(Upload(false, 103));
        ASSERT_TRUE(SendMark(6));
        ASSERT_TRUE(Upload(true, 104));
        ASSERT_TRUE(SendMark(7));
        Drain();
        tap.Remove();
        const std::vector<uint64_t> marks = Marks(tap);
        // The order is checked for the first seven marks. The min keeps the end iterator inside
        // the vector when fewer arrived, so the comparison fails instead of reading past the end.
        const std::vector<uint64_t> head(marks.begin(),
                                         marks.begin() + std::min<size_t>(7, marks.size()));
        EXPECT_EQ(head, (std::vector<uint64_t>{1, 100, 2, 101, 3, 4, 102}));
        // The order of the later marks is left open. Comparing the sorted list still shows that
        // each of the twelve arrived exactly once.
        std::vector<uint64_t> sorted = marks;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 100, 101, 102, 103, 104}));
    });
}

TEST(SkyDma, SwitchingBackFromAnEmptyGifRunDropsItsTag)
{
    OnConsole(77, [] {
        ASSERT_TRUE(_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, 1));
        _vxSkyDMAPut(0x10000000, 0, 0, 0);
        ASSERT_TRUE(_vxSkyDMAPacketOpen(vxSKYDMAPATHGIF, 1));
        // Opening the GIF run has already written its tag, so destination stands 16 bytes past the
        // tag's start.
        uint8_t *const afterTag = vxSkyDMA.destination;
        ASSERT_TRUE(_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, 1));
        EXPECT_EQ(vxSkyDMA.destination, afterTag - 16); // the tag's slot is reused
        _vxSkyDMAPut(0x10000000, 0, 0, 0);
        GsTap tap;
        tap.Install();
        // The mark arrives only if the chain is still well formed where the dropped tag was
        // overwritten.
        ASSERT_TRUE(SendMark(7));
        Drain();
        tap.Remove();
        EXPECT_EQ(Marks(tap), std::vector<uint64_t>{7});
    });
}

TEST(SkyDma, ReleasesLowerThePendingCountOnceTheDmaHasRun)
{
    OnConsole(77, [] {
        // The release keeps this counter's address until the DMA has run, so the Drain below must
        // come before the counter goes out of scope.
        VxSkyDMAUseCounter counter{0, 0};
        ASSERT_TRUE(SendMark(1));
        for (int use = 0; use < 3; use++) {
            counter.pending++;
            // Only the first use in a packet adds a release: usesInPacket goes from 0 to 1 there,
            // and the second and third uses just count up. That one release later takes all three
            // off pending.
            if (counter.usesInPacket++ == 0) {
                _vxSkyDMAAddRelease(&counter);
            }
        }
        EXPECT_EQ(counter.pending, 3u);
        Drain();
        EXPECT_EQ(counter.pending, 0u);
        // Back at 0, so the next use in a later packet adds a release again.
        EXPECT_EQ(counter.usesInPacket, 0u);
    });
}

TEST(SkyDma, FrameBlocksComeFromTheTopOfTheChainBuffer)
{
    OnConsole(77, [] {
        uint8_t *top = vxSkyDMA.topPointer;
        // The second argument picks the alignment: 0 gives 64 bytes here and 1 gives 128 below.
        auto *small = static_cast<uint8_t *>(_vxSkyDMAFrameAlloc(100, 0));
        ASSERT_NE(small, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(small) % 64, 0u);
        EXPECT_LE(small + 100, top);
        auto *big = static_cast<uint8_t *>(_vxSkyDMAFrameAlloc(1000, 1));
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 128, 0u);
        // Blocks grow downwards, so the later block must end at or below the start of the earlier
        // one.
        EXPECT_LE(big + 1000, small);
        EXPECT_EQ(_vxSkyDMAFrameAlloc(vxSkyDMA.half, 0), nullptr);
    });
}

// The queue takes a plain function address, which can't carry captures, so the answer and the
// recorded calls are kept outside the test.
int32_t callbackAnswer = 0;
std::vector<int32_t> callbackCalls;
int32_t QueuedCallback(int32_t fromInterrupt)
{
    callbackCalls.push_back(fromInterrupt);
    return callbackAnswer;
}

// A queued callback that answers 0 holds the queue behind it until it is
// resumed; one that answers otherwise lets the queue go on by itself.
TEST(SkyDma, QueuedCallbackHoldsTheQueueUntilResumed)
{
    for (const int32_t answer : {0, 1}) {
        SCOPED_TRACE(answer);
        callbackAnswer = answer;
        callbackCalls.clear();
        OnConsole(77, [&] {
            GsTap tap;
            tap.Install();
            EXPECT_FALSE(VxSkyDMAResumeAfterCallback()) << "nothing holds the queue yet";
            ASSERT_TRUE(SendMark(1));
            // Queued between the two marks, so mark 1 belongs to the work before the callback and
            // mark 2 to the work behind it.
            _vxSkyDMAQueueCommand(ToAddr(reinterpret_cast<const void *>(&QueuedCallback)),
                                  vxSKYQUEUECALLBACK);
            ASSERT_TRUE(SendMark(2));
            _vxSkyDMAFlush();
            WaitGsPathsIdle();
            ASSERT_EQ(callbackCalls.size(), 1u);
            if (answer == 0) {
                // Mark 2 was flushed too, but stays queued until the resume below.
                EXPECT_EQ(Marks(tap), std::vector<uint64_t>{1});
                EXPECT_TRUE(VxSkyDMAResumeAfterCallback());
                WaitGsPathsIdle();
                EXPECT_FALSE(VxSkyDMAResumeAfterCallback()) << "resumed once";
            }
            EXPECT_EQ(Marks(tap), (std::vector<uint64_t>{1, 2}));
            // Resuming goes on behind the callback and does not call it a second time.
            EXPECT_EQ(callbackCalls.size(), 1u);
            Drain();
            tap.Remove();
        });
    }
}

TEST(SkyDma, LeastVsyncsPerFlipPacesTheFlips)
{
    OnConsole(77, [] {
        VxSkyDMASetMinVSyncsPerFlip(2);
        // Destroyed when the body returns, which is before StopEngine checks that no allocations
        // are left.
        Camera cam;
        const uint64_t before = vxSkyDMA.flipsPerformed;
        for (int i = 0; i < 3; i++) {
            ASSERT_TRUE(cam.Frame({0, 255, 0, 255}));
        }
        // Gives up after 20 vertical syncs, so the count is asserted before the flip times are
        // read.
        WaitForFlips(before + 3);
        ASSERT_EQ(vxSkyDMA.flipsPerformed, before + 3);
        // With two syncs per flip, a flip at vblank 10 is followed by flips at 12 and 14. The gap
        // before entry 1 is not checked.
        EXPECT_EQ(vxSkyDMA.flipVblank[2], vxSkyDMA.flipVblank[1] + 2);
        EXPECT_EQ(vxSkyDMA.flipVblank[3], vxSkyDMA.flipVblank[2] + 2);
        VxSkyDMASetMinVSyncsPerFlip(0);
    });
}

} // namespace

} // namespace sky2_dma_test
