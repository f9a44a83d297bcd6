// VXA's hardware path on the IOP: the sync clock and interrupt threads, the
// DMA dispatcher and scheduler, and the VSd transfers, on the console's
// SPU2 and libsd.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "iop/kernel.h"
#include "iop/libsd.h"
#include "ps2/spu2.h"
#include "ps2/testing.h"
#include "vxa_dma.h"
#include "vxa_fake_ee.h"
#include "vxa_fixture.h"
#include "vxa_spu2.h"
#include "vxa_spu2_irq.h"
#include "vxa_vsd.h"

namespace vxa_spu2_test {
namespace {

using namespace iop;
using ps2::testing::RunOnEE;
using ps2::testing::RunOnIOP;
using vxa_test::Wait;

constexpr int kSamplesPerSecond = 48000;

// What the clock's events saw: each call as (tag, first value).
struct Calls {
    std::vector<std::pair<int, int>> seen;
    // Counters 0 and 1 are the calls of the mask 256 event for each channel, 2 those of mask 170
    // and 3 those of mask 200.
    int count[4] = {};
};
// Filled by Record from the clock's calls and read by the test's own thread, so tests hold the
// clock or copy the entries they compare. OpenClock clears it.
Calls gCalls;

void Record(uintptr_t a, uintptr_t, void* tag, VxaDMAEvent*) {
    // The tag is no real pointer. Event stores the mask in it, and this cast gets it back, so one
    // function can serve the different events.
    const int t = int(reinterpret_cast<uintptr_t>(tag));
    gCalls.seen.emplace_back(t, int(a));
    if (t == 256) ++gCalls.count[a & 1];
    if (t == 170) ++gCalls.count[2];
    if (t == 200) ++gCalls.count[3];
}

// The tag repeats the mask so that Record can tell the callers apart. The clock links the event
// into its list by address, so the caller has to keep it alive until VxaSPU2SyncClockRemoveEvent.
VxaSPU2SyncClockEvent Event(uint32_t mask) {
    return VxaSPU2SyncClockEvent{
        nullptr, nullptr, mask,
        VxaDMAEvent{kVxaEventCall, &Record, reinterpret_cast<void*>(uintptr_t(mask)), 0}};
}

// Opens the interrupt threads and the clock of core 0 on a fresh console.
void OpenClock() {
    gCalls = Calls{};
    // The order matters: the hardware state is reset, libsd initialised, the interrupt threads
    // opened, and then the clock that depends on them is started.
    _vxaSPU2Reset();
    sceSdInit(0);
    ASSERT_EQ(_vxaSPU2AccessIRQOpen(), 1);
    VxaSPU2SyncClockInitialize(0, normalInts, 2);
}

void CloseClock() {
    // The clock goes before the interrupt threads that serve it, the reverse of OpenClock.
    VxaSPU2SyncClockUninitialize(0);
    _vxaSPU2AccessIRQClose();
}

// The dispatcher, scheduler and VSd layer as the link opens them.
void OpenDma() {
    _vxaSPU2Reset();
    sceSdInit(0);
    // Opened from the bottom up, because VSd transfers are queued in the scheduler and the
    // scheduler's chains go out through the dispatcher. CloseDma takes the scheduler down before
    // the dispatcher for the same reason.
    ASSERT_EQ(VxaDMADispatcherOpen(), 1);
    ASSERT_EQ(VxaDMASchedulerInitialize(), 1);
    ASSERT_EQ(VxaVSdDMAInitialize(), 1);
}

void CloseDma() {
    VxaDMASchedulerUninitialize();
    VxaDMADispatcherClose();
}

TEST(VxaSyncClock, TicksEveryChannelAndTheRampAtTheirPeriods) {
    ASSERT_EQ(RunOnIOP([] {
                  OpenClock();
                  VxaSPU2SyncClockEvent tick = Event(256), ramp = Event(170);
                  VxaSPU2SyncClockAddEvent(0, &tick);
                  VxaSPU2SyncClockAddEvent(0, &ramp);
                  // A pattern table and the spacing it should give, in samples: channel 0, channel
                  // 1 and the ramp.
                  struct Mode {
                      const VxaSPU2IRQEntry* table;
                      int entries;
                      int period0, period1, rampPeriod;  // in samples
                  };
                  // Over one second 256 samples give 187 calls, 128 give 375 and 512 give 93,
                  // after integer division. The second table doubles the rate of channel 0 alone.
                  for (Mode m : {Mode{normalInts, 2, 256, 256, 512}, Mode{bitstreamInts, 4, 128, 256, 512}}) {
                      // The table is changed while both events stay registered, so the second
                      // round also shows that they survive the switch.
                      VxaSPU2SyncClockSetTable(0, m.table, m.entries);
                      gCalls = Calls{};
                      DelayThread(1000000);
                      const int expect[3] = {kSamplesPerSecond / m.period0, kSamplesPerSecond / m.period1,
                                             kSamplesPerSecond / m.rampPeriod};
                      for (int i = 0; i < 3; ++i)
                          EXPECT_NEAR(gCalls.count[i], expect[i], 2)
                              << "entries " << m.entries << " counter " << i;
                  }
                  // The events are locals of this lambda and have to leave the clock's list before
                  // it returns.
                  VxaSPU2SyncClockRemoveEvent(&tick);
                  VxaSPU2SyncClockRemoveEvent(&ramp);
                  CloseClock();
              }),
              0);
}

TEST(VxaSyncClock, EventsRunInDescendingMaskOrder) {
    ASSERT_EQ(
        RunOnIOP([] {
            OpenClock();
            // Created and added as 170, 256, 200, which is neither ascending nor descending, so
            // the sorted result can't come from the order of insertion.
            VxaSPU2SyncClockEvent a = Event(170), b = Event(256), c = Event(200);
            for (VxaSPU2SyncClockEvent* e : {&a, &b, &c}) VxaSPU2SyncClockAddEvent(0, e);
            std::vector<uint32_t> order;
            // The list is circular with its head inside the clock, so the walk ends on coming back
            // to the head and not at a null pointer.
            for (auto* e = _vxaSPU2SyncClock[0].events.next; e != &_vxaSPU2SyncClock[0].events; e = e->next)
                order.push_back(e->mask);
            EXPECT_EQ(order, (std::vector<uint32_t>{256, 200, 170}));
            // The first tick is phase 128, which every pattern here holds.
            while (gCalls.seen.size() < 4) DelayThread(1000);
            // Copies the first four calls because the clock keeps adding more.
            const std::vector<std::pair<int, int>> first(gCalls.seen.begin(), gCalls.seen.begin() + 4);
            // An event is run for its channels before the next event gets its turn: 256 is called
            // with 0 and then 1, and 200 and 170 follow.
            EXPECT_EQ(first, (std::vector<std::pair<int, int>>{{256, 0}, {256, 1}, {200, 0}, {170, 0}}));
            for (VxaSPU2SyncClockEvent* e : {&a, &b, &c}) VxaSPU2SyncClockRemoveEvent(e);
            CloseClock();
        }),
        0);
}

TEST(VxaSyncClock, SuspendHoldsInterruptWorkUntilResumeThenRunsItOnce) {
    ASSERT_EQ(RunOnIOP([] {
                  OpenClock();
                  VxaSPU2SyncClockEvent tick = Event(256);
                  VxaSPU2SyncClockAddEvent(0, &tick);
                  DelayThread(20000);
                  _vxaSPU2IRQThreadSuspendAll();
                  // Lets work already in progress finish, so that the count taken next is final
                  // for as long as the hold lasts.
                  DelayThread(100);
                  const int before = gCalls.count[0];
                  EXPECT_GT(before, 0);
                  DelayThread(50000);  // about 9 clock periods
                  EXPECT_EQ(gCalls.count[0], before) << "held";
                  _vxaSPU2IRQThreadResumeAll();
                  // Read with no delay, so the held work must be done by the time the resume
                  // returns. Nine periods passed, but the pending interrupt is remembered once and
                  // not counted, hence exactly one call.
                  EXPECT_EQ(gCalls.count[0], before + 1) << "the interrupt that came meanwhile, once";
                  DelayThread(20000);
                  // 20 ms hold more than three further periods, enough to pass before + 2 if the
                  // clock is running normally.
                  EXPECT_GT(gCalls.count[0], before + 2) << "the clock runs on";
                  VxaSPU2SyncClockRemoveEvent(&tick);
                  CloseClock();
              }),
              0);
}

// ---- the scheduler

struct Chain {
    // An empty, idle chain the tests can hand to the builder. The packet list is circular, so it
    // must be initialised to point at itself before use.
    VxaDMAChain chain;
    Chain() {
        VxaLinkInit(&chain.packets);
        chain.state = kVxaChainIdle;
    }
    // The list links sit inside the packets, so subtracting the link's offset leads back to the
    // packet and its size.
    std::vector<uint32_t> Sizes() const {
        std::vector<uint32_t> out;
        for (const VxaLink* l = chain.packets.next; l != &chain.packets; l = l->next)
            out.push_back(reinterpret_cast<const VxaDMAPacket*>(reinterpret_cast<const char*>(l) -
                                                                offsetof(VxaDMAPacket, link))
                              ->size);
        return out;
    }
};

// A fresh scheduler with the requests, of `size` bytes each, queued.
template <size_t N>
void Queue(VxaDMARequest (&r)[N], uint32_t size) {
    // Only the scheduler is started, without a dispatcher. The queued requests are never carried
    // out, which lets a test call the chain builder itself and look at the state between two
    // calls. That is also why the requests can share the same addresses.
    _vxaSPU2Reset();
    VxaDMASchedulerInitialize();
    for (auto& q : r) VxaDMARequestInit(&q, kVxaDirWrite, 0x100000, 0x20000, size);
    VxaDMASchedulerAddMultipleRequests(r, int(N), 1);
}

TEST(VxaDMAScheduler, ChainsAreCutToTheBudget) {
    ASSERT_EQ(RunOnIOP([] {
                  static VxaDMARequest r[3];
                  Queue(r, 2048);
                  Chain first, second;
                  _VxaDMASchedulerChainBuild(0, &first.chain, 0, kVxaDMABudget, nullptr);
                  // The sizes add up to 5952 bytes. Two whole requests take 4096, leaving 1856 for
                  // the third, whose other 192 have to wait for the next chain.
                  EXPECT_EQ(first.Sizes(), (std::vector<uint32_t>{2048, 2048, 1856}));
                  EXPECT_EQ(r[0].state, kVxaReqStarted);
                  // A request counts as started once part of it is in a chain, and scheduled
                  // counts the bytes handed to chains so far, not the bytes moved.
                  EXPECT_EQ(r[2].scheduled, 1856u);
                  _VxaDMASchedulerChainBuild(1, &second.chain, 0, kVxaDMABudget, nullptr);
                  EXPECT_EQ(second.Sizes(), (std::vector<uint32_t>{192})) << "the rest of the third";
              }),
              0);
}

TEST(VxaDMAScheduler, PacketsInFlightAreNotTakenAgain) {
    ASSERT_EQ(RunOnIOP([] {
                  static VxaDMARequest r[12];
                  // Twelve requests of 64 bytes are 768 in all, far below the byte budget, so the
                  // limit met here is the number of packets.
                  Queue(r, 64);
                  Chain first, second;
                  _VxaDMASchedulerChainBuild(0, &first.chain, 0, kVxaDMABudget, nullptr);
                  EXPECT_EQ(first.Sizes().size(), size_t(kVxaDMARing)) << "the ring holds 8 packets";
                  _VxaDMASchedulerChainBuild(0, &second.chain, 0, kVxaDMABudget, nullptr);
                  // The first chain was never run, so its packets are not released. Reusing one
                  // would overwrite a transfer that is still waiting.
                  EXPECT_TRUE(second.Sizes().empty()) << "all 8 are still queued in the first chain";
                  EXPECT_EQ(r[8].scheduled, 0u);
              }),
              0);
}

// ---- the dispatcher and VSd transfers on the SPU2

std::vector<uint8_t> Pattern(size_t n, int seed) {
    std::vector<uint8_t> v(n);
    // The 7 * i part repeats after 256 bytes, so i >> 9 is added to tell one 512-byte stretch from
    // another. With seed 1, byte 0 is 1 and byte 512 is 2, and data landing 512 bytes off is
    // noticed.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + seed + (i >> 9));
    return v;
}

std::vector<uint8_t> Spu2(uint32_t addr, size_t n) {
    // Brings the emulated SPU2 up to date before its memory is read.
    ps2::spu2::Flush();
    std::vector<uint8_t> v(n);
    ps2::spu2::ReadMemory(addr, v.data(), uint32_t(n));
    return v;
}

// Completion calls so far; the test sets it back to zero before installing the handler.
int gUserCalls = 0;
int UserHandler(int, void*) {
    ++gUserCalls;
    return 0;
}

TEST(VxaVSd, VoiceTransfersGoThroughTheSchedulerOneAtATimePerChannel) {
    ASSERT_EQ(RunOnIOP([] {
                  OpenDma();
                  // Different seeds, so the start of b would stand out if the refused transfer had
                  // overwritten a in SPU2 memory.
                  static std::vector<uint8_t> a = Pattern(20000, 1), b = Pattern(512, 9);
                  gUserCalls = 0;
                  VxaVSdSetTransIntrHandler(1, &UserHandler, nullptr);
                  // This layer refuses transfers by I/O.
                  EXPECT_EQ(VxaVSdVoiceTrans(1, SD_TRANS_MODE_WRITE | SD_TRANS_BY_IO, a.data(), 0x30000, 512),
                            SCE_SD_ERR_TRANS_IO);
                  // Returns the size as soon as the transfer is queued. The poll that follows
                  // (second argument 0) still reports it unfinished, and the later call with 1
                  // waits for the end.
                  EXPECT_EQ(VxaVSdVoiceTrans(1, SD_TRANS_MODE_WRITE, a.data(), 0x30000, 20000), 20000);
                  EXPECT_EQ(VxaVSdVoiceTransStatus(1, 0), 0);
                  EXPECT_EQ(VxaVSdVoiceTrans(1, SD_TRANS_MODE_WRITE, b.data(), 0x30000, 512),
                            SCE_SD_ERR_BUSY);
                  EXPECT_EQ(VxaVSdVoiceTransStatus(1, 1), 1);
                  // One call for the one transfer that completed; the two refused ones must not
                  // reach the handler.
                  EXPECT_EQ(gUserCalls, 1);
                  EXPECT_EQ(Spu2(0x30000, a.size()), a) << "the first transfer, undisturbed";
                  // A read back on the other channel.
                  static std::vector<uint8_t> back(4096);
                  EXPECT_EQ(VxaVSdVoiceTrans(0, SD_TRANS_MODE_READ, back.data(), 0x30000, 4096), 4096);
                  EXPECT_EQ(VxaVSdVoiceTransStatus(0, 1), 1);
                  EXPECT_EQ(0, memcmp(back.data(), a.data(), back.size()));
                  CloseDma();
              }),
              0);
}

struct BlockSeen {
    std::vector<uint32_t> offsets;
};
BlockSeen gBlock;
// Notes how far into the buffer the channel is at the moment of the call, read from the shared
// transfer record because the handler isn't given the position.
int BlockHandler(int channel, void*) {
    const VxaVSdBlockTransInfo& b = _vxaVSdBlockTransInfo[channel];
    gBlock.offsets.push_back(b.position - b.start);
    return 0;
}

TEST(VxaVSd, LoopingBlockTransferCallsAtEachHalfAndStopsWithItsOffset) {
    ASSERT_EQ(RunOnIOP([] {
                  OpenDma();
                  gBlock = BlockSeen{};
                  alignas(64) static uint8_t buffer[4096];
                  // Numbers the 512-byte stretches 1 to 8. Left and right alternate in stretches
                  // of that size, so the left channel gets the odd numbers and the right the even
                  // ones, and a single byte tells which side arrived.
                  for (int i = 0; i < 4096; ++i) buffer[i] = uint8_t(i / 512 + 1);
                  VxaVSdSetTransIntrHandler(0, &BlockHandler, nullptr);
                  EXPECT_EQ(VxaVSdBlockTrans(0, SD_TRANS_MODE_WRITE | SD_TRANS_LOOP, buffer, sizeof buffer),
                            0);
                  EXPECT_EQ(VxaVSdBlockTrans(0, SD_TRANS_MODE_WRITE | SD_TRANS_LOOP, buffer, sizeof buffer),
                            SCE_SD_ERR_BUSY);
                  DelayThread(60000);  // about 11 ticks: 2 and a half passes over the buffer
                  ASSERT_GE(gBlock.offsets.size(), 4u);
                  // The first call comes at the middle (2048), the next when the transfer has
                  // wrapped to the start (0), and so on in turn.
                  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(gBlock.offsets[i], i % 2 ? 0u : 2048u) << i;
                  // The left halves reach the core's input left area, the right ones the right.
                  EXPECT_EQ(Spu2(0x4000, 1)[0] % 2, 1);
                  EXPECT_EQ(Spu2(0x4400, 1)[0] % 2, 0);
                  // Stop just after the handler saw the middle: in the second half.
                  const size_t seen = gBlock.offsets.size();
                  while (gBlock.offsets.size() == seen || gBlock.offsets.back() != 2048) DelayThread(500);
                  // The second half lasts two ticks, about 10.7 ms. Stopping 6 ms into it keeps
                  // well clear of both ends.
                  DelayThread(6000);
                  const uint32_t stopped = VxaVSdStopTrans(0);
                  // The stop returns the offset into the buffer with 0x1000000 added, so a stop
                  // 3072 bytes in would give 0x1000C00.
                  EXPECT_GE(stopped, 0x1000000u + 2048);
                  EXPECT_LT(stopped, 0x1000000u + 4096);
                  EXPECT_EQ(VxaVSdVoiceTransStatus(0, 0), 1) << "idle again";
                  CloseDma();
              }),
              0);
}

TEST(VxaVSd, BlockTransferThatDoesNotLoopStopsAtItsEnd) {
    ASSERT_EQ(RunOnIOP([] {
                  OpenDma();
                  alignas(64) static uint8_t buffer[4096];
                  EXPECT_EQ(VxaVSdBlockTrans(1, SD_TRANS_MODE_WRITE, buffer, sizeof buffer), 0);
                  // 4096 bytes last four ticks, about 21 ms, so without looping the transfer is
                  // long over.
                  DelayThread(60000);
                  EXPECT_EQ(VxaVSdVoiceTransStatus(1, 0), 1);
                  // Nothing is running any more, so the result is plain 0, without the 0x1000000
                  // that marks a stopped transfer.
                  EXPECT_EQ(VxaVSdStopTrans(1), 0u);
                  CloseDma();
              }),
              0);
}

// ---- through the command link

class VxaHardwareLink : public vxa_test::VxaDisc {
protected:
    // Takes the interrupt and dispatcher hooks from the hardware set and leaves the fixture's
    // other core hooks in place. Unlike the output tests' fixture it does not install
    // outputHoldVoices, as no output is opened here.
    void SetUp() override {
        VxaDisc::SetUp();
        iop::_vxaLinkHooks = iop::VxaSPU2LinkHooks();
        const iop::VxaCoreHooks spu2 = iop::VxaSPU2CoreHooks();
        iop::_vxaCoreHooks.spu2IntrSuspend = spu2.spu2IntrSuspend;
        iop::_vxaCoreHooks.spu2IntrResume = spu2.spu2IntrResume;
        iop::_vxaCoreHooks.dmaDispatcherSuspend = spu2.dmaDispatcherSuspend;
        iop::_vxaCoreHooks.dmaDispatcherResume = spu2.dmaDispatcherResume;
    }
};

TEST_F(VxaHardwareLink, UploadLandsInSpu2MemoryAfterThreeAnswers) {
    ASSERT_EQ(RunOnEE([] {
                  Boot();
                  vxa_test::Ee ee;
                  ee.Handshake();
                  static std::vector<uint8_t> data = Pattern(70000, 3);
                  // Upload returns the number of answers it took: 3 for 70000 bytes, against 1 for
                  // the 5000 in the next test. Comparing the whole range afterwards also covers
                  // the joins between the pieces.
                  EXPECT_EQ(ee.Upload(data.data(), 0x20000, uint32_t(data.size())), 3);
                  EXPECT_EQ(Spu2(0x20000, data.size()), data);
              }),
              0);
}

TEST_F(VxaHardwareLink, CoreSuspendAndResumeHoldAndRestartTheClock) {
    ASSERT_EQ(RunOnEE([] {
                  Boot();
                  vxa_test::Ee ee;
                  ee.Handshake();
                  // Leaves time for about two clock ticks, so the suspend meets a clock that is
                  // already running.
                  Wait(10000);
                  ee.Ask(iop::kVxaCoreSuspendRequest);
                  EXPECT_FALSE(sceSdGetCoreAttr(SD_C_IRQ_ENABLE | 0)) << "the IRQ is handed back disabled";
                  // A channel suspended while the clock is held does not wait for it.
                  ee.Ask(iop::kVxaDmaChannelSuspend, 1);
                  ee.Ask(iop::kVxaDmaChannelResume, 1);
                  ee.Ask(iop::kVxaCoreResumeRequest);
                  EXPECT_TRUE(sceSdGetCoreAttr(SD_C_IRQ_ENABLE | 0));
                  static std::vector<uint8_t> data = Pattern(5000, 4);
                  // A complete upload after the resume shows that the transfer path works again,
                  // not just that the interrupt is enabled.
                  EXPECT_EQ(ee.Upload(data.data(), 0x40000, uint32_t(data.size())), 1);
                  EXPECT_EQ(Spu2(0x40000, data.size()), data);
              }),
              0);
}

}  // namespace

namespace {

// A renderer's requests, made on the update thread while a stream is created.
iop::VxaRPCRequestRecord gVoices, gPcm[2];

TEST_F(VxaHardwareLink, TheEeGrantsVoicesMemoryAndChannelsAndTakesThemBack) {
    // Replaces a hook that runs while the stream is being created, so the requests come from
    // inside the module. It captures nothing and leaves its results in the globals for the EE side
    // to check.
    iop::_vxaCoreHooks.setStreamEEAddress = [](iop::VxaObj*, uint32_t) {
        // Words 3 and 4 are the request: bytes of SPU2 memory, then voices or a channel mask. The
        // answers come back in word 5 (channels), 6 and 7 (one voice mask per core) and 8 (memory
        // address).
        gVoices = iop::VxaRPCRequestRecord{};
        gVoices.words[3] = 0x1000;  // SPU2 bytes
        gVoices.words[4] = 2;       // voices
        iop::VxaRPCRequestResources(&gVoices, iop::kVxaVoiceRequest);
        for (auto& r : gPcm) {
            r = iop::VxaRPCRequestRecord{};
            // 12 is bits 2 and 3. Both records ask for the same two channels, so the first gets
            // them and the second is answered with 0.
            r.words[4] = 12;  // core 1 left and right
            iop::VxaRPCRequestResources(&r, iop::kVxaPcmRequest);
        }
        iop::VxaRPCReleaseResources(&gVoices, iop::kVxaVoiceRelease);
        // The second PCM record was granted nothing and so has nothing to release.
        iop::VxaRPCReleaseResources(&gPcm[0], iop::kVxaPcmRelease);
    };
    ASSERT_EQ(RunOnEE([] {
                  Boot();
                  vxa_test::Ee ee;
                  static vxa_test::EeAllocators allocators;
                  allocators = vxa_test::EeAllocators{};
                  // The allocators must be answering before the stream is created, because the
                  // hook's requests are made during that call.
                  allocators.Serve(ee);
                  ee.Ask(iop::kVxaCoreOpenRequest);
                  ee.Send(iop::kVxaStreamCreate, 1, 0, 0);
                  // The answer to the create arrives after the hook has run, so the records can be
                  // read from here on.
                  ee.TakeType(iop::kVxaStreamCreate + 1);
                  EXPECT_EQ(gVoices.words[6], 3u) << "core 0 voices 0 and 1";
                  EXPECT_EQ(gVoices.words[7], 0u);
                  EXPECT_EQ(gVoices.words[8], 0x80000u);
                  EXPECT_EQ(gPcm[0].words[5], 12u);
                  EXPECT_EQ(gPcm[1].words[5], 0u) << "the channels were taken";
                  // Both counts return to zero, so what the hook released has reached the EE's
                  // allocators.
                  EXPECT_EQ(allocators.voices, 0u) << "given back";
                  EXPECT_EQ(allocators.channels, 0u);
              }),
              0);
}

}  // namespace

}  // namespace vxa_spu2_test
