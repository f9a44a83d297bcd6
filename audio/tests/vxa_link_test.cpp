// VXA's command link as the EE half of the audio library talks to it: the
// EE's side is played by a command peer sending the 48-byte packets.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "iop/kernel.h"
#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/sif_peers.h"
#include "ps2/testing.h"
#include "vxa_fake_ee.h"
#include "vxa_fixture.h"

namespace vxa_link_test {
namespace {

using namespace vxa_test;
using iop::VxaRPCPacket;
using ps2::testing::RunOnEE;
using ps2::testing::RunOnIOP;

// The inherited SetUp resets the core and link hooks before each test, so a test installs its own
// hooks first and boots the IOP afterwards.
class VxaLink : public VxaDisc {};

TEST_F(VxaLink, HandshakeAndOutputRequests) {
    static int voicesMade, voicesUpdated, voicesDestroyed, outputs;
    static uint32_t counter, statusAddress;
    // The hooks are captureless lambdas and can reach only static variables, which keep their
    // values between runs and so are reset here.
    voicesMade = voicesUpdated = voicesDestroyed = outputs = 0;
    iop::_vxaLinkHooks.outputCreate = [](uint32_t, uint32_t) { ++outputs; };
    iop::_vxaLinkHooks.voiceCreate = [](uint32_t, iop::VxaOutputSPU2Status*) { ++voicesMade; };
    iop::_vxaLinkHooks.voiceUpdate = [](uint32_t) { ++voicesUpdated; };
    iop::_vxaLinkHooks.voiceDestroy = [](uint32_t) { ++voicesDestroyed; };
    iop::_vxaLinkHooks.outputUpdate = [](uint32_t c) { counter = c; };
    iop::_vxaLinkHooks.outputSetStatusAddress = [](uint32_t a) { statusAddress = a; };
    ASSERT_EQ(RunOnEE([] {
                  Boot();
                  Ee ee;
                  // The value sent in the callback field comes back unchanged in the answer, which
                  // lets the sender match an answer to its request.
                  ee.Send(iop::kVxaVersionRequest, 0x1234);
                  VxaRPCPacket a = ee.Take();
                  EXPECT_EQ(a.type, iop::kVxaVersionAnswer);
                  EXPECT_EQ(a.param1, 0x111u);
                  EXPECT_EQ(a.callback, 0x1234u);
                  EXPECT_EQ(a.size, 0u);
                  EXPECT_EQ(a.last, 1u);
                  ee.Send(iop::kVxaWorkAreaRequest, 0x99);
                  a = ee.Take();
                  EXPECT_EQ(a.type, iop::kVxaWorkAreaAnswer);
                  EXPECT_NE(a.param1, 0u);
                  EXPECT_EQ(a.param1, ToAddr(iop::_vxaGRPCDMAWorkArea));

                  ee.Send(iop::kVxaOutputQuery, 5);
                  a = ee.Take();
                  EXPECT_EQ(a.type, iop::kVxaOutputQueryAnswer);
                  EXPECT_EQ(a.callback, 5u);
                  EXPECT_GT(a.param1, 0u);
                  // The IOP has 2 MB of memory, so an answer at or above 2097152 could not be
                  // real.
                  EXPECT_LT(a.param1, 2u << 20);
                  EXPECT_EQ(a.param2, 0x100000u);

                  struct Case {
                      uint32_t asked, made;
                  };
                  // A request for 24 voices is met as asked, while 60 is cut to 48. The per-voice
                  // hooks then have to run exactly that many times for creation, update and
                  // destruction.
                  for (Case c : {Case{24, 24}, Case{60, 48}}) {
                      ee.Send(iop::kVxaOutputCreate, 6, c.asked, 3);
                      a = ee.Take();
                      EXPECT_EQ(a.type, iop::kVxaOutputCreated);
                      EXPECT_EQ(a.param1, c.made) << "no more voices than the SPU2 has";
                      EXPECT_EQ(a.param2, 1u);
                      EXPECT_EQ(voicesMade, int(c.made));
                      ee.Send(iop::kVxaOutputUpdate, 0, 41);
                      ee.Send(iop::kVxaOutputDestroy);
                      // Update and destroy send no answer in this setup, so there is nothing to
                      // take; the wait gives the link thread time to run both before the counters
                      // are read.
                      Wait(1000);
                      EXPECT_EQ(voicesUpdated, int(c.made));
                      EXPECT_EQ(voicesDestroyed, int(c.made));
                      EXPECT_EQ(counter, 41u);
                      // The counters start again from zero, or the second case would see the sum
                      // of both.
                      voicesMade = voicesUpdated = voicesDestroyed = 0;
                  }
                  ee.Send(iop::kVxaOutputStatusAddress, 8, 0x00345600);
                  a = ee.Take();
                  EXPECT_EQ(a.type, iop::kVxaOutputStatusAnswer);
                  EXPECT_EQ(a.param1, ToAddr(&iop::Output));
                  EXPECT_EQ(statusAddress, 0x00345600u);

                  // Types this side does not serve, and data-only packets, get no answer.
                  for (uint32_t t : {24u, 54u, 66u, 1000u}) ee.Send(t, 1, 2, 3);
                  Wait(5000);
                  // Every packet received has been taken when the two numbers are equal, so one
                  // unexpected answer would make them differ.
                  EXPECT_EQ(ee.peer.seen().size(), ee.next);
              }),
              0);
}

TEST_F(VxaLink, IopMemoryComesBackInChunksWithTheWholeSize) {
    ASSERT_EQ(RunOnEE([] {
                  Boot();
                  Ee ee;
                  ee.Send(iop::kVxaWorkAreaRequest);
                  const uint32_t iopSrc = ee.Take().param1;  // any IOP memory will do
                  constexpr uint32_t kSize = 1100000;
                  // The 64 extra bytes are a guard: they hold 0xEE before the copy, and the first
                  // of them is checked afterwards to show that nothing was written past kSize.
                  static uint8_t dest[kSize + 64];
                  memset(dest, 0xEE, sizeof dest);
                  ee.Send(iop::kVxaCopyIopToEe, 0x4321, 1, 2, iopSrc, ToAddr(dest), kSize);
                  VxaRPCPacket first = ee.Take();
                  VxaRPCPacket second = ee.Take();
                  // Both packets repeat the whole size and the original addresses, not those of
                  // their own piece. Only the last flag tells the receiver that the copy is
                  // complete.
                  for (const VxaRPCPacket& c : {first, second}) {
                      EXPECT_EQ(c.type, iop::kVxaCopyIopToEeData);
                      EXPECT_EQ(c.size, kSize);
                      EXPECT_EQ(c.src, iopSrc);
                      EXPECT_EQ(c.dst, ToAddr(dest));
                      EXPECT_EQ(c.callback, 0x4321u);
                      EXPECT_EQ(c.param2, 2u);
                  }
                  EXPECT_EQ(first.last, 0u);
                  EXPECT_EQ(second.last, 1u);
                  // Index 0 is the work area answer, so index 1 is the first data packet. It holds
                  // just the 48-byte header; the copied bytes go straight to dest.
                  EXPECT_EQ(ee.peer.seen()[1].bytes.size(), 48u);
                  EXPECT_EQ(memcmp(dest, FromAddr<uint8_t>(iopSrc), kSize), 0);
                  EXPECT_EQ(dest[kSize], 0xEE);

                  // An empty exchange is one packet with the last flag.
                  ee.Send(iop::kVxaCopyIopToEe, 9, 0, 0, iopSrc, ToAddr(dest), 0);
                  VxaRPCPacket empty = ee.Take();
                  EXPECT_EQ(empty.size, 0u);
                  EXPECT_EQ(empty.last, 1u);
              }),
              0);
}

TEST_F(VxaLink, UploadToSpu2PieceByPieceAndReadItBack) {
    ASSERT_EQ(RunOnEE([] {
                  Boot();
                  Ee ee;
                  ee.Send(iop::kVxaWorkAreaRequest);
                  void* work = FromAddr<void>(ee.Take().param1);
                  constexpr uint32_t kSize = 70000, kSpu2 = 0x20000;
                  static uint8_t src[kSize], back[kSize];
                  // The shifted term makes the pieces differ: byte 0 is 0, while byte 32768, the
                  // first of the second piece, is 64. A piece stored at the wrong piece offset
                  // would fail the final comparison.
                  for (uint32_t i = 0; i < kSize; ++i) src[i] = uint8_t(i * 7 + (i >> 9));
                  memset(back, 0, sizeof back);

                  // The size field states all the bytes still to be moved, 70000, while the last
                  // argument is what travels with this packet, 32768. The link works out the next
                  // request from the former.
                  ee.Send(iop::kVxaUploadEeToSpu2, 0x55, 0, 0, ToAddr(src), kSpu2, kSize, src, work, 0x8000);
                  struct Want {
                      uint32_t size, last;
                  };
                  // The sizes are what remains after each piece: 70000 - 32768 = 37232, then 70000
                  // - 65536 = 4464, then 0 with the last flag. So three pieces are sent, the final
                  // one of 4464 bytes.
                  for (Want w : {Want{kSize - 0x8000, 0}, Want{kSize - 0x10000, 0}, Want{0, 1}}) {
                      VxaRPCPacket a = ee.Take();
                      EXPECT_EQ(a.type, iop::kVxaUploadPieceDone);
                      EXPECT_EQ(a.size, w.size);
                      EXPECT_EQ(a.last, w.last);
                      EXPECT_EQ(a.callback, 0x55u);
                      // kSize - w.size is the amount already moved, so source and destination
                      // advance together; after the first piece both stand 32768 bytes further on.
                      EXPECT_EQ(a.src, ToAddr(src) + (kSize - w.size));
                      EXPECT_EQ(a.dst, kSpu2 + (kSize - w.size));
                      if (a.last) break;
                      const uint32_t piece = std::min<uint32_t>(a.size, 0x8000);
                      // The next packet is built from the answer's own addresses and size, so the
                      // EE keeps no progress of its own. It waits for each answer because every
                      // piece lands in the same work area.
                      ee.Send(iop::kVxaUploadEeToSpu2, a.callback, 0, 0, a.src, a.dst, a.size,
                              FromAddr<void>(a.src), work, piece);
                  }
                  // The read-back is a single request for the full size, with no exchange per
                  // piece, and is over when its one answer arrives.
                  ee.Send(iop::kVxaCopySpu2ToEe, 0x66, 3, 4, kSpu2, ToAddr(back), kSize);
                  VxaRPCPacket done = ee.Take();
                  EXPECT_EQ(done.type, iop::kVxaCopySpu2ToEeDone);
                  EXPECT_EQ(done.callback, 0x66u);
                  EXPECT_EQ(done.param1, 3u);
                  EXPECT_EQ(memcmp(back, src, kSize), 0);
                  // The upload's answers were sent once each.
                  Wait(5000);
                  EXPECT_EQ(ee.peer.seen().size(), ee.next);
              }),
              0);
}

TEST_F(VxaLink, AFullRingDropsNewPackets) {
    // The link thread is held inside one packet's handler while the EE sends.
    iop::_vxaLinkHooks.dmaChannelSuspend = [](uint32_t) { iop::DelayThread(500000); };
    // The handler sleeps for 500000 microseconds, which is what keeps the ring from being emptied
    // during the sends below.
    ASSERT_EQ(RunOnEE([] {
                  Boot();
                  Ee ee;
                  ee.Send(iop::kVxaDmaChannelSuspend, 1, 0, 0);
                  // The link thread must already be inside the slow handler before the flood
                  // starts, so that the held packet and the queued ones are counted apart.
                  Wait(100);
                  for (int i = 0; i < 129; ++i) ee.Send(iop::kVxaVersionRequest, uint32_t(1000 + i));
                  // Twice the handler's delay, leaving time for the queued packets to be answered
                  // after it returns.
                  Wait(1000000);
                  // The held packet keeps its slot: 127 more fit.
                  ASSERT_EQ(ee.peer.seen().size(), 128u);
                  VxaRPCPacket a = ee.Take();
                  EXPECT_EQ(a.type, iop::kVxaDmaChannelSuspend + 1);
                  // The answers carry 1000 to 1126 in order. The packets numbered 1127 and 1128
                  // are the ones lost, so a full ring refuses the newest and keeps the oldest.
                  for (uint32_t i = 0; i < 127; ++i) EXPECT_EQ(ee.Take().callback, 1000 + i);
              }),
              0);
}

TEST_F(VxaLink, StreamObjectsAreMadeAndReleasedOnTheUpdateThread) {
    ASSERT_EQ(RunOnEE([] {
                  Boot();
                  Ee ee;
                  // The core is opened over the link before the first stream is requested, and the
                  // close request at the end of the test pairs with it.
                  EXPECT_EQ(ee.Ask(iop::kVxaCoreOpenRequest, 0x1000).param2, 1u);
                  constexpr uint32_t kHandleWord = 0x00201000, kEeState = 0x00202000;
                  ee.Send(iop::kVxaStreamCreate, 12, kHandleWord, kEeState);
                  VxaRPCPacket a = ee.Take();
                  EXPECT_EQ(a.type, iop::kVxaStreamCreate + 1);
                  EXPECT_EQ(a.callback, 12u);
                  // The first parameter is only handed back to the EE; the new handle is in the
                  // second, and zero there would mean that no stream was made.
                  EXPECT_EQ(a.param1, kHandleWord);
                  ASSERT_NE(a.param2, 0u);
                  EXPECT_EQ(gStream.created, 1);
                  EXPECT_EQ(gStream.eeAddress, kEeState);
                  const uint32_t handle = a.param2;
                  // The handle is the IOP address of a VxaObjHandle, so the test can look it up
                  // directly in the list of live handles.
                  EXPECT_TRUE(iop::VxaObjHandleIsListed(FromAddr<iop::VxaObjHandle>(handle)));

                  // Handles the EE names that are not live are left alone, those
                  // outside console memory too.
                  static uint32_t bogus[8] = {};
                  for (uint32_t h : {ToAddr(bogus), 0u, 0xFC000000u, 0x80000000u}) {
                      // Destroy echoes the handle whether or not it was live, so the answer alone
                      // proves nothing and the destroyed counter is checked after the loop. The
                      // state query does tell them apart, by answering 0.
                      EXPECT_EQ(ee.Ask(iop::kVxaStreamDestroy, 0, h).param2, h);
                      EXPECT_EQ(ee.Ask(iop::kVxaStreamStateQuery, 0x3000, h).param2, 0u);
                  }
                  EXPECT_EQ(gStream.destroyed, 0);
                  EXPECT_EQ(ee.Ask(iop::kVxaStreamDestroy, 0, handle).param2, handle);
                  EXPECT_EQ(gStream.destroyed, 1);
                  EXPECT_FALSE(iop::VxaObjHandleIsListed(FromAddr<iop::VxaObjHandle>(handle)));
                  EXPECT_EQ(ee.Ask(iop::kVxaCoreCloseRequest, 0, 5).param2, 5u);
              }),
              0);
}

TEST_F(VxaLink, AFailedStreamCreationAnswersANullHandle) {
    iop::_vxaCoreHooks.registerDefinitions[5] = nullptr;
    ASSERT_EQ(RunOnEE([] {
                  Boot();
                  Ee ee;
                  ee.Ask(iop::kVxaCoreOpenRequest);
                  VxaRPCPacket a = ee.Ask(iop::kVxaStreamCreate, 0x4000, 0x5000);
                  EXPECT_EQ(a.param1, 0x4000u);
                  EXPECT_EQ(a.param2, 0u);
                  // SetUp zeroed this field, so it also shows that the EE address is not passed on
                  // when there is no object.
                  EXPECT_EQ(gStream.eeAddress, 0u);
              }),
              0);
}

TEST_F(VxaLink, SuspendParksTheUpdateThreadUntilResume) {
    static uint32_t suspended, resumed;
    suspended = resumed = 0;
    iop::_vxaLinkHooks.outputSuspend = [](uint32_t p1, uint32_t p2) { suspended = p1 + p2; };
    iop::_vxaLinkHooks.outputResume = [](uint32_t p1, uint32_t p2) { resumed = p1 + p2; };
    ASSERT_EQ(RunOnEE([] {
                  Boot();
                  Ee ee;
                  // Gives the update thread time to start, so that the suspend request meets a
                  // running thread.
                  Wait(50000);
                  VxaRPCPacket a = ee.Ask(iop::kVxaCoreSuspendRequest, 3, 4);
                  EXPECT_EQ(a.param1, 0u);
                  EXPECT_EQ(a.param2, 0u);
                  // The hooks store the sum of their parameters, so 3 + 4 = 7 shows that both
                  // arrived; resume likewise gives 5 + 6 = 11.
                  EXPECT_EQ(suspended, 7u);
                  // Read after the suspend answer, when the thread has to be parked already. A
                  // running thread ticks at least 5 times in 100000 microseconds, so the 200000
                  // waited next would show clearly.
                  const uint32_t ticks = iop::VxaCoreTickTime();
                  Wait(200000);
                  EXPECT_EQ(iop::VxaCoreTickTime(), ticks);
                  ee.Ask(iop::kVxaCoreResumeRequest, 5, 6);
                  EXPECT_EQ(resumed, 11u);
                  Wait(100000);
                  EXPECT_GE(iop::VxaCoreTickTime() - ticks, 5u);
              }),
              0);
}

// A stand-in renderer asks the EE for voices while its stream is created.
iop::VxaRPCRequestRecord gRecord;

TEST_F(VxaLink, ResourceRequestsAnswerOnlyTheRecordThatAsked) {
    // Replaces the fixture's hook, so the request goes out in the middle of the stream's creation.
    // The creation answer can therefore come only after the voices have been granted.
    iop::_vxaCoreHooks.setStreamEEAddress = [](iop::VxaObj*, uint32_t) {
        gRecord = iop::VxaRPCRequestRecord{};
        gRecord.words[3] = 0x4000;  // SPU2 bytes
        gRecord.words[4] = 2;       // voices
        iop::VxaRPCRequestResources(&gRecord, iop::kVxaVoiceRequest);
    };
    ASSERT_EQ(RunOnEE([] {
                  Boot();
                  Ee ee;
                  ee.Ask(iop::kVxaCoreOpenRequest);
                  ee.Send(iop::kVxaStreamCreate, 1, 0, 0);
                  // The first packet after the create request is the voice request, not the
                  // creation answer. Its first parameter is the IOP record's address, which
                  // identifies the asker in the packets that follow.
                  VxaRPCPacket req = ee.Take();
                  EXPECT_EQ(req.type, iop::kVxaVoiceRequest);
                  EXPECT_EQ(req.param1, ToAddr(&gRecord));
                  alignas(16) static iop::VxaRPCRequestRecord eeRecord;
                  eeRecord = {};
                  // An answer naming some other IOP address is ignored.
                  static uint32_t elsewhere[16];
                  ee.Send(iop::kVxaVoiceRequestAnswer, 0, ToAddr(elsewhere), ToAddr(&eeRecord));
                  Wait(2000);
                  EXPECT_EQ(elsewhere[0], 0u);
                  EXPECT_EQ(ee.peer.seen().size(), ee.next);
                  // The same answer with the right address moves the exchange on: the IOP now
                  // knows where the EE's record is and copies its own 64 bytes there.
                  ee.Send(iop::kVxaVoiceRequestAnswer, 0, req.param1, ToAddr(&eeRecord));
                  VxaRPCPacket rec = ee.Take();
                  EXPECT_EQ(rec.type, iop::kVxaVoiceRequestRecord);
                  EXPECT_EQ(rec.size, 64u);
                  EXPECT_EQ(rec.dst, ToAddr(&eeRecord));
                  // Words 0 and 1 hold the EE and IOP addresses of the record pair, so either side
                  // can find the other's copy.
                  EXPECT_EQ(eeRecord.words[0], ToAddr(&eeRecord));
                  EXPECT_EQ(eeRecord.words[1], ToAddr(&gRecord));
                  EXPECT_EQ(eeRecord.words[4], 2u);
                  // The grant is written into the EE's copy: word 6 has two bits set for the two
                  // voices asked for, and word 8 is the SPU2 address.
                  eeRecord.words[6] = 0x3;
                  eeRecord.words[8] = 0x50000;
                  // The record travels with the packet and overwrites gRecord, so the results are
                  // in place when the waiting creation goes on.
                  ee.Send(iop::kVxaVoiceGranted, 0, req.param1, 0, ToAddr(&eeRecord), req.param1, 64,
                          &eeRecord, &gRecord, 64);
                  VxaRPCPacket created = ee.Take();
                  EXPECT_EQ(created.type, iop::kVxaStreamCreate + 1);
                  EXPECT_EQ(gRecord.words[6], 0x3u);
                  EXPECT_EQ(gRecord.words[8], 0x50000u);
              }),
              0);
}

TEST_F(VxaLink, ASecondLoadKeepsTheRunningCoreAndLink) {
    ASSERT_EQ(RunOnEE([] {
                  Boot();
                  Ee ee;
                  ee.Send(iop::kVxaWorkAreaRequest);
                  const uint32_t work = ee.Take().param1;
                  // Taken after the first load, so the difference measured later is the cost of
                  // the second load alone.
                  const uint32_t free = iop::QueryTotalFreeMemSize();
                  // Unlike Boot, this does not reboot the IOP, so the module starts while its
                  // first instance is still running.
                  LoadVxa();
                  EXPECT_EQ(iop::VxaCoreIsOpen(), 1);
                  ee.Send(iop::kVxaWorkAreaRequest);
                  EXPECT_EQ(ee.Take().param1, work) << "the same work area";
                  // The second load may use at most 48 * 1024 + 256 = 49408 bytes; another work
                  // area or thread stack on top of the image could break that limit.
                  EXPECT_GE(iop::QueryTotalFreeMemSize() + 48 * 1024 + 256, free)
                      << "only the module image is taken";
                  const uint32_t ticks = iop::VxaCoreTickTime();
                  Wait(100000);
                  EXPECT_GE(iop::VxaCoreTickTime() - ticks, 5u);
                  // Two update threads would raise the count to about 10 in the same time, so the
                  // upper bound matters as much as the lower one.
                  EXPECT_LE(iop::VxaCoreTickTime() - ticks, 6u) << "one update thread";
                  ee.Send(iop::kVxaVersionRequest, 3);
                  EXPECT_EQ(ee.Take().param1, 0x111u);
                  Wait(5000);
                  EXPECT_EQ(ee.peer.seen().size(), ee.next) << "one link thread answers";
              }),
              0);
}

TEST_F(VxaLink, FileSystemOverrideReplacesTheFileRoutines) {
    ASSERT_EQ(RunOnEE([] {
                  Boot();
                  Ee ee;
                  // The query's answer names the IOP table that the replacement routines must be
                  // copied into, and the next packet uses it as its destination.
                  VxaRPCPacket a = ee.Ask(iop::kVxaFsOverrideQuery, 0x2220);
                  EXPECT_EQ(a.param1, 0x2220u);
                  EXPECT_EQ(a.param2, ToAddr(iop::_vxaCoreFSOverrideInterface));
                  static uint32_t routines[11];
                  // These are recognizable values from 0x1000 to 0x1028 rather than real
                  // functions; the test only compares them.
                  for (uint32_t i = 0; i < 11; ++i) routines[i] = 0x1000 + 4 * i;
                  // Eleven 4-byte addresses make the 44 bytes that travel with the packet.
                  ee.Send(iop::kVxaFsOverride, 9, 0, 0, ToAddr(routines), a.param2, 44, routines,
                          FromAddr<void>(a.param2), 44);
                  VxaRPCPacket b = ee.Take();
                  EXPECT_EQ(b.type, iop::kVxaFsOverride + 1);
                  EXPECT_EQ(b.param1, 0u);
                  EXPECT_EQ(b.param2, 0u);
                  EXPECT_EQ(iop::_vxaCoreFSOverriden, 1);
                  for (uint32_t i = 0; i < 11; ++i)
                      EXPECT_EQ(ToAddr(iop::ourGlobals.file.routines[i]), routines[i]) << i;
              }),
              0);
}

TEST_F(VxaLink, UnloadClosesTheCoreAndTheLinkAndGivesTheMemoryBack) {
    ASSERT_EQ(RunOnIOP(
                  [] {
                      // The baseline is taken before the module starts, so the final comparison
                      // includes everything that starting it allocates.
                      const uint32_t before = iop::QueryTotalFreeMemSize();
                      ASSERT_EQ(iop::VxaModuleStart(1, nullptr), iop::REMOVABLE_RESIDENT_END);
                      EXPECT_EQ(iop::_RPCOpen, 1);
                      EXPECT_EQ(iop::VxaCoreIsOpen(), 1);
                      // The threads get 100000 microseconds to run, so the unload has to stop a
                      // working core and link and not just ones that were newly created.
                      iop::DelayThread(100000);
                      // Calling the same entry point with -1 asks for the unload, and
                      // NO_RESIDENT_END reports that the module no longer stays in memory.
                      EXPECT_EQ(iop::VxaModuleStart(-1, nullptr), iop::NO_RESIDENT_END);
                      EXPECT_EQ(iop::_RPCOpen, 0);
                      EXPECT_EQ(iop::VxaCoreIsOpen(), 0);
                      // Exact equality is required, so a single block left allocated by the core
                      // or the link fails the test.
                      EXPECT_EQ(iop::QueryTotalFreeMemSize(), before);
                  },
                  20),
              0);
}

}  // namespace

}  // namespace vxa_link_test
