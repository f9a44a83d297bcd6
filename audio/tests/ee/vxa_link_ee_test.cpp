// The EE's side of the audio command link: against VXA itself booted as
// ironvale boots it, and against a stand-in IOP that shows each packet the
// EE sends and answers as the test scripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "iop/sif.h"
#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/kernel.h"
#include "ps2/sif.h"
#include "ps2/sif_peers.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"
#include "ps2/testing/log.h"
#include "ps2/video.h"
#include "vxa_ee_fixture.h"
#include "vxa_link_ee.h"
#include "vxa_os_ee.h"
#include "vxa_request_ee.h"
#include "vxa_spu2mem_ee.h"

namespace vxa_link_ee_test {
namespace {

using namespace ee;
using ps2::testing::RunOnEE;
using ps2::testing::WaitVblank;

// Also the largest piece that passes through the work area: the 70000 bytes uploaded below go as
// 32768, 32768 and 4464.
constexpr uint32_t kWorkAreaSize = 0x8000;

// Copies no more than either side holds. A packet shorter than the struct leaves the remaining
// fields zero.
VxaRPCPacket Decode(const ps2::testing::SeenPacket& s) {
    VxaRPCPacket p{};
    memcpy(&p, s.bytes.data(), std::min(s.bytes.size(), sizeof p));
    return p;
}
// The SIF header keeps the packet's own size in the low 8 bits of this word and the size of the
// data sent along with it in the upper 24.
uint32_t ExtraSize(const VxaRPCPacket& p) { return p.header.size >> 8; }

// Returns -1 when the kernel does not know the thread, which the tests use as the sign that the
// receiver has been deleted.
int Priority(int thread) {
    ThreadParam info{};
    return ReferThreadStatus(thread, &info) < 0 ? -1 : info.currentPriority;
}
bool SemaExists(int sema) {
    SemaParam info{};
    return sema >= 0 && ReferSemaStatus(sema, &info) >= 0;
}
// The handler the SIF calls for the link's command, found by swapping the
// command table out and back.
sceSifCmdHandler ReceiveHandler() {
    // Static, because this is the live command table between the two calls, and a command arriving
    // then is looked up in it.
    static sceSifCmdData probe[2];
    sceSifCmdData* table = sceSifSetCmdBuffer(probe, 2);
    // With the link closed there is no table, and the null result is what the tests expect after a
    // close or a failed open.
    sceSifCmdHandler h = table ? table[kVxaIopCommand].func : nullptr;
    sceSifSetCmdBuffer(table, kVxaRPCRing);
    return h;
}

// The link calls a plain function, so the record has to be static. It outlives a test, which is
// why SetUp empties it.
struct Completions {
    static inline std::vector<std::pair<uint32_t, uint32_t>> calls;
    static void Record(uint32_t p1, uint32_t p2) { calls.emplace_back(p1, p2); }
};

// A stand-in for VXA: answers the handshake, records every packet and lets
// the test answer the rest.
struct StandIn {
    ps2::testing::IopCmdPeer peer{{kVxaEeCommand}};
    uint32_t version = kVxaModuleVersion;
    bool answerHandshake = true;
    uint8_t* workArea = static_cast<uint8_t*>(sceSifAllocIopHeap(kWorkAreaSize));

    StandIn() {
        // The handler keeps a pointer to this object, so a StandIn must stay where it was built. A
        // test may put its own handler here, and must then answer the handshake itself.
        peer.on_packet = [this](const ps2::testing::SeenPacket& s) {
            VxaRPCPacket p = Decode(s);
            if (!answerHandshake) return;
            if (p.type == kVxaVersionRequest) Answer(p, kVxaVersionAnswer, version);
            if (p.type == kVxaWorkAreaRequest) Answer(p, kVxaWorkAreaAnswer, ToAddr(workArea));
        };
    }
    // Works on a copy of the request, so the fields not set here go back as they came.
    void Answer(VxaRPCPacket p, uint32_t type, uint32_t param1) {
        p.type = type;
        p.param1 = param1;
        Send(p);
    }
    // The first 16 bytes are the SIF command header. The peer gets the command number separately
    // and just the payload after the header.
    void Send(const VxaRPCPacket& p) {
        const auto* b = reinterpret_cast<const uint8_t*>(&p);
        peer.Send(kVxaIopCommand, std::vector<uint8_t>(b + 16, b + sizeof p));
    }
    // The packets after the handshake.
    std::vector<VxaRPCPacket> Sent() const {
        std::vector<VxaRPCPacket> v;
        for (const auto& s : peer.seen()) {
            VxaRPCPacket p = Decode(s);
            if (p.type != kVxaVersionRequest && p.type != kVxaWorkAreaRequest) v.push_back(p);
        }
        return v;
    }
};

// Busy-waits (lower threads do not run) until `done` or 20 ms have passed.
template <class Done>
void SpinFor(Done done) {
    // The condition is looked at about every 100 microseconds, and the last step is cut at the end
    // time. The caller is not told whether time ran out, so it has to check the condition again
    // afterwards.
    const ps2::Tick end = ps2::Now() + ps2::MicrosToTicks(20000);
    while (ps2::Now() < end && !done()) ps2::SpinUntil(std::min(end, ps2::Now() + ps2::MicrosToTicks(100)));
}

// Captures what the link prints; shows it when the test failed (gtest's own
// reports of the body went into it too).
struct Printed : ps2::testing::StdoutCapture {
    // Goes to stderr because stdout is still being captured here: the base class is destroyed
    // after this body, which also keeps Text usable.
    ~Printed() {
        if (::testing::Test::HasFailure()) fprintf(stderr, "%s", Text().c_str());
    }
};

// A fixed pause for the packets and the receiver thread to do their work. It checks nothing
// itself, so the assertions after it tell whether the work was done.
void Settle() {
    for (int i = 0; i < 3; ++i) WaitVblank();
}

class VxaLinkEe : public vxa_ee_test::IronvaleDisc {
protected:
    void SetUp() override { Completions::calls.clear(); }
};

TEST_F(VxaLinkEe, OpensAgainstVxaAndClosesWithoutATrace) {
    ASSERT_EQ(RunOnEE([] {
                  Boot(true);
                  const int self = GetThreadId();
                  const int before = Priority(self);
                  // The second round shows that a close leaves the link fit to open again.
                  for (int round = 0; round < 2; ++round) {
                      ASSERT_EQ(VxaRPCOpen(nullptr, nullptr, 22), 1) << "round " << round;
                      EXPECT_EQ(_RPCIOPVersion, kVxaModuleVersion);
                      EXPECT_NE(_vxaGRPCDMAWorkArea, 0u);
                      // The open saves the caller's priority and then changes it, and the close
                      // does not put it back. So the first round saves the original priority and
                      // the second finds kVxaRPCOpenerPriority already in force.
                      EXPECT_EQ(_vxaGoldThreadPriority, round == 0 ? before : kVxaRPCOpenerPriority);
                      EXPECT_EQ(Priority(self), kVxaRPCOpenerPriority);
                      const int thread = VxaRPCThreadId();
                      EXPECT_EQ(Priority(thread), 22);
                      // Kept in locals so that the same semaphores can be asked after once the
                      // link is closed.
                      const int irq = _RPCIRQSema, lock = _RPCTransferSema;
                      EXPECT_TRUE(SemaExists(irq) && SemaExists(lock));
                      EXPECT_EQ(ReceiveHandler(), &_VxaRPCSifIntHandler);

                      VxaRPCClose();
                      EXPECT_LT(Priority(thread), 0) << "the receiver thread is gone";
                      EXPECT_FALSE(SemaExists(irq));
                      EXPECT_FALSE(SemaExists(lock));
                      EXPECT_EQ(ReceiveHandler(), nullptr);
                      EXPECT_EQ(_vxaGRPCDMAWorkArea, 0u);
                      EXPECT_EQ(VxaRPCTransfer(0, 0, 0, 3, 0, 0, 0, 0), 0) << "a closed link sends nothing";
                  }
              }),
              0);
}

TEST_F(VxaLinkEe, UploadsIntoSoundMemoryAndReadsItBack) {
    ASSERT_EQ(RunOnEE([] {
                  Boot(true);
                  ASSERT_EQ(VxaRPCOpen(nullptr, nullptr, 22), 1);
                  constexpr uint32_t kSize = 70000, kSpu2 = 0x20000;
                  static uint8_t src[kSize], back[kSize];
                  // The plain product repeats every 256 bytes, so it would look alike in each
                  // 32768-byte piece. The shifted term adds 64 from one piece to the next, so
                  // swapped or repeated pieces show in the comparison.
                  for (uint32_t i = 0; i < kSize; ++i) src[i] = uint8_t(i * 7 + (i >> 9));
                  memset(back, 0, sizeof back);
                  // The transfer carries this word and not the function's address. Zero means that
                  // no registration was made.
                  const uint32_t done = VxaRPCRegisterCompletion(&Completions::Record);
                  ASSERT_NE(done, 0u);
                  // The destination comes before the source. The last two values, 5 and 6, are
                  // handed to the completion, which tells the two transfers apart below.
                  ASSERT_EQ(VxaRPCTransfer(kSpu2, ToAddr(src), kSize, kVxaUploadEeToSpu2, 0, done, 5, 6), 1);
                  EXPECT_EQ(VxaRPCGetIOPRAMBusy(), 1);
                  // Asked during the upload: waits in the queue, then reads the upload back.
                  ASSERT_EQ(VxaRPCTransfer(ToAddr(back), kSpu2, kSize, kVxaCopySpu2ToEe, 0, done, 7, 8), 1);
                  for (int i = 0; i < 600 && Completions::calls.size() < 2; ++i) WaitVblank();
                  ASSERT_EQ(Completions::calls.size(), 2u);
                  EXPECT_EQ(Completions::calls[0], std::make_pair(5u, 6u));
                  EXPECT_EQ(Completions::calls[1], std::make_pair(7u, 8u));
                  EXPECT_EQ(VxaRPCGetIOPRAMBusy(), 0);
                  EXPECT_EQ(memcmp(src, back, kSize), 0);
                  VxaRPCUnregisterCompletion(done);
                  VxaRPCClose();
              }),
              0);
}

TEST_F(VxaLinkEe, SuspendAndResumeTheCore) {
    ASSERT_EQ(RunOnEE([] {
                  Boot(true);
                  const int self = GetThreadId();
                  // Set before the open, because the open records the priority that suspend later
                  // gives back.
                  ChangeThreadPriority(self, 30);
                  ASSERT_EQ(VxaRPCOpen(nullptr, nullptr, 22), 1);
                  EXPECT_EQ(VxaOsCoreSuspend(), 1);
                  EXPECT_EQ(Priority(self), 30) << "suspend gives back the priority from before the link";
                  EXPECT_EQ(VxaOsCoreResume(), 1);
                  EXPECT_EQ(Priority(self), kVxaRPCOpenerPriority);
                  // A second pair checks that the first one did not use up the saved state.
                  EXPECT_EQ(VxaOsCoreSuspend(), 1);
                  EXPECT_EQ(VxaOsCoreResume(), 1);
                  EXPECT_EQ(Priority(self), kVxaRPCOpenerPriority);
                  VxaRPCClose();
              }),
              0);
}

TEST_F(VxaLinkEe, AFailedHandshakeUndoesTheOpen) {
    struct Case {
        uint32_t version;
        bool answers;
    };
    // In the first case the IOP answers with a version the link refuses. In the second it stays
    // silent, so the version given there is not sent and the open has to time out.
    for (Case c : {Case{0x110, true}, Case{0x111, false}}) {
        ASSERT_EQ(RunOnEE([c] {
                      Boot(false);
                      StandIn iop;
                      iop.version = c.version;
                      iop.answerHandshake = c.answers;
                      const uint64_t start = ps2::VblankCount();
                      EXPECT_EQ(VxaRPCOpen(nullptr, nullptr, 22), 0);
                      if (!c.answers) {
                          // Silence is given up on only after the full number of polls, one vblank
                          // or more for each. A refused version has no such wait to check.
                          EXPECT_GE(ps2::VblankCount() - start, uint64_t(kVxaRPCHandshakePolls));
                      }
                      EXPECT_EQ(ReceiveHandler(), nullptr);
                      EXPECT_FALSE(SemaExists(_RPCIRQSema));
                      EXPECT_LT(Priority(VxaRPCThreadId()), 0) << "no receiver thread is left";
                      // The same IOP, not booted again, now answers properly, so the second open
                      // can succeed only if the failed one left nothing in its way.
                      iop.version = kVxaModuleVersion;
                      iop.answerHandshake = true;
                      EXPECT_EQ(VxaRPCOpen(nullptr, nullptr, 22), 1) << "the link opens again";
                      VxaRPCClose();
                  }),
                  0)
            << std::hex << c.version;
    }
}

TEST_F(VxaLinkEe, OrdinaryTransfersGoInPiecesThatCarryTheWholeSize) {
    ASSERT_EQ(
        RunOnEE([] {
            Boot(false);
            StandIn iop;
            ASSERT_EQ(VxaRPCOpen(nullptr, nullptr, 22), 1);
            // One byte more than a piece may carry, the smallest size that needs two pieces.
            constexpr uint32_t kBig = kVxaMaxChunk + 1;
            static uint8_t data[kBig];
            for (uint32_t i = 0; i < kBig; ++i) data[i] = uint8_t(i ^ (i >> 8));
            auto* landing = static_cast<uint8_t*>(sceSifAllocIopHeap(int(kBig)));
            ASSERT_NE(landing, nullptr);
            // A transfer of no bytes still sends one packet, marked as the last, so the IOP hears
            // of it.
            ASSERT_EQ(VxaRPCTransfer(ToAddr(landing), ToAddr(data), 0, 4, 0, 0, 1, 2), 1);
            ASSERT_EQ(VxaRPCTransfer(ToAddr(landing), ToAddr(data), kBig, 4, 0, 0, 3, 4), 1);
            ASSERT_EQ(VxaRPCTransfer(0, ToAddr(data), 5, 3, 0, 0, 5, 6), 1);
            Settle();
            const std::vector<VxaRPCPacket> sent = iop.Sent();
            ASSERT_EQ(sent.size(), 4u);
            struct Want {
                uint32_t size, extra, last, param1;
            };
            // Three calls make four packets. Both pieces of the big transfer carry its whole size
            // and its param1, and differ in the extra data and the last mark. The type 3 command
            // gives its size of 5 but sends no data along.
            const Want want[] = {{0, 0, 1, 1}, {kBig, kVxaMaxChunk, 0, 3}, {kBig, 1, 1, 3}, {5, 0, 1, 5}};
            for (size_t i = 0; i < 4; ++i) {
                EXPECT_EQ(sent[i].size, want[i].size) << i;
                EXPECT_EQ(ExtraSize(sent[i]), want[i].extra) << i;
                EXPECT_EQ(sent[i].last, want[i].last) << i;
                EXPECT_EQ(sent[i].param1, want[i].param1) << i;
                // The second piece names the start of the data too and not its own offset.
                EXPECT_EQ(sent[i].src, ToAddr(data)) << i;
            }
            // The single byte of the second piece must land behind the first piece and not on top
            // of it.
            EXPECT_EQ(memcmp(landing, data, kBig), 0);
            VxaRPCClose();
        }),
        0);
}

TEST_F(VxaLinkEe, TransfersThroughTheWorkAreaWaitTheirTurn) {
    ASSERT_EQ(RunOnEE([] {
                  Boot(false);
                  StandIn iop;
                  ASSERT_EQ(VxaRPCOpen(nullptr, nullptr, 22), 1);
                  const uint32_t done = VxaRPCRegisterCompletion(&Completions::Record);
                  constexpr uint32_t kSize = 70000, kSpu2 = 0x40000;
                  static uint8_t a[kSize], b[100];
                  for (uint32_t i = 0; i < kSize; ++i) a[i] = uint8_t(i * 13);

                  // Takes the work area. The upload after it has to stay in the EE's queue until
                  // this one has had its final reply.
                  ASSERT_EQ(VxaRPCTransfer(kSpu2, ToAddr(a), kSize, kVxaUploadEeToSpu2, 0, done, 1, 0), 1);
                  ASSERT_EQ(VxaRPCTransfer(kSpu2, ToAddr(b), 100, kVxaUploadEeToSpu2, 0, done, 2, 0), 1);
                  Settle();
                  // The IOP answers each piece with the packet moved on past it.
                  std::vector<uint32_t> pieces;
                  for (;;) {
                      const std::vector<VxaRPCPacket> sent = iop.Sent();
                      ASSERT_EQ(sent.size(), pieces.size() + 1) << "the second upload waits";
                      VxaRPCPacket p = sent.back();
                      EXPECT_EQ(p.type, kVxaUploadEeToSpu2);
                      // Unlike an ordinary transfer, the size here shrinks with each piece: 70000,
                      // then 37232, then 4464.
                      EXPECT_EQ(p.size, kSize - 32768 * pieces.size()) << "the bytes still to go";
                      const uint32_t piece = ExtraSize(p);
                      pieces.push_back(piece);
                      // The data is already in the IOP's work area when the packet is seen, and
                      // the reply below is what allows the next piece to overwrite it.
                      EXPECT_EQ(memcmp(iop.workArea, FromAddr<uint8_t>(p.src), piece), 0);
                      p.type = kVxaUploadPieceDone;
                      p.src += piece;
                      p.dst += piece;
                      p.size -= piece;
                      // The third reply leaves a size of 0 and sets the mark. That ends the
                      // upload, runs its completion and lets the queue move on.
                      p.last = p.size == 0;
                      iop.Send(p);
                      Settle();
                      if (p.last) break;
                  }
                  EXPECT_EQ(pieces, (std::vector<uint32_t>{32768, 32768, 4464}));
                  ASSERT_EQ(Completions::calls.size(), 1u);
                  std::vector<VxaRPCPacket> sent = iop.Sent();
                  // Three pieces of the first upload and the single piece of the second.
                  ASSERT_EQ(sent.size(), 4u) << "the second upload starts after the final reply";
                  EXPECT_EQ(sent[3].param1, 2u);
                  EXPECT_EQ(ExtraSize(sent[3]), 100u);
                  EXPECT_EQ(VxaRPCGetIOPRAMBusy(), 1);
                  VxaRPCPacket end = sent[3];
                  end.type = kVxaUploadPieceDone;
                  end.size = 0;
                  iop.Send(end);
                  Settle();
                  EXPECT_EQ(VxaRPCGetIOPRAMBusy(), 0);

                  // A download started from the queue guards the work area too.
                  ASSERT_EQ(VxaRPCTransfer(kSpu2, ToAddr(b), 100, kVxaUploadEeToSpu2, 0, done, 3, 0), 1);
                  ASSERT_EQ(VxaRPCTransfer(ToAddr(b), kSpu2, 100, kVxaCopySpu2ToEe, 0, done, 4, 0), 1);
                  Settle();
                  sent = iop.Sent();
                  ASSERT_EQ(sent.size(), 5u);
                  end = sent[4];
                  end.type = kVxaUploadPieceDone;
                  end.size = 0;
                  iop.Send(end);
                  Settle();
                  sent = iop.Sent();
                  ASSERT_EQ(sent.size(), 6u);
                  EXPECT_EQ(sent[5].type, kVxaCopySpu2ToEe);
                  // A download brings its data from the IOP, so the request carries none.
                  EXPECT_EQ(ExtraSize(sent[5]), 0u);
                  EXPECT_EQ(VxaRPCGetIOPRAMBusy(), 1);
                  ASSERT_EQ(VxaRPCTransfer(kSpu2, ToAddr(b), 100, kVxaUploadEeToSpu2, 0, done, 5, 0), 1);
                  Settle();
                  EXPECT_EQ(iop.Sent().size(), 6u) << "no upload while the download uses the work area";
                  // This reply ends the download and frees the work area, after which the upload
                  // with param1 5 may go.
                  end = sent[5];
                  end.type = 16;
                  iop.Send(end);
                  Settle();
                  sent = iop.Sent();
                  ASSERT_EQ(sent.size(), 7u);
                  EXPECT_EQ(sent[6].param1, 5u);
                  VxaRPCClose();
              }),
              0);
}

TEST_F(VxaLinkEe, AFullQueueReportsAndDropsItsOldest) {
    Printed out;
    ASSERT_EQ(RunOnEE([] {
                  Boot(false);
                  StandIn iop;
                  ASSERT_EQ(VxaRPCOpen(nullptr, nullptr, 22), 1);
                  static uint8_t b[16];
                  // Keeps the work area in use and gets no reply yet, so the downloads below have
                  // to stay in the queue.
                  ASSERT_EQ(VxaRPCTransfer(0, ToAddr(b), 16, kVxaUploadEeToSpu2, 0, 0, 1000, 0), 1);
                  const uint32_t before = VxaRPCDroppedCommands();
                  // Runs kVxaRPCRing + 1 times, one more than the queue holds, so the last call
                  // pushes command 0 out. The call still returns 1, and the loss shows in the
                  // count and the printed line.
                  for (uint32_t i = 0; i <= kVxaRPCRing; ++i)
                      ASSERT_EQ(VxaRPCTransfer(ToAddr(b), 0, 16, kVxaCopySpu2ToEe, 0, 0, i, 0), 1);
                  EXPECT_EQ(VxaRPCDroppedCommands(), before + 1);
                  Settle();
                  // Ends the upload. One queued command then starts and holds the work area
                  // itself, so two packets are seen in all.
                  VxaRPCPacket end = iop.Sent().back();
                  end.type = kVxaUploadPieceDone;
                  end.size = 0;
                  iop.Send(end);
                  Settle();
                  const std::vector<VxaRPCPacket> sent = iop.Sent();
                  ASSERT_EQ(sent.size(), 2u);
                  EXPECT_EQ(sent[1].param1, 1u) << "command 0 was the oldest and went";
                  VxaRPCClose();
              }),
              0);
    EXPECT_EQ(out.Count("EE  VxaRPCTransfer : ERROR! DMA command queue FULL! Discarding oldest command!"),
              1u);
}

TEST_F(VxaLinkEe, RequestsAcceptOnlyTheirOwnAnswers) {
    Printed out;
    ASSERT_EQ(RunOnEE([] {
                  Boot(false);
                  StandIn iop;
                  static StandIn* standIn;
                  standIn = &iop;
                  // Answers 42 with a forged result word first, then the real one.
                  iop.peer.on_packet = [](const ps2::testing::SeenPacket& s) {
                      VxaRPCPacket p = Decode(s);
                      if (p.type == kVxaVersionRequest) standIn->Answer(p, kVxaVersionAnswer, 0x111);
                      if (p.type == kVxaWorkAreaRequest)
                          standIn->Answer(p, kVxaWorkAreaAnswer, ToAddr(standIn->workArea));
                      if (p.type != 42) return;
                      VxaRPCPacket a = p;
                      a.type = 43;
                      // The link matches an answer to its request by param1. One that is 4 off
                      // must leave the requester asleep, and 0xBAD must not reach the result.
                      a.param1 = p.param1 + 4;
                      a.param2 = 0xBAD;
                      standIn->Send(a);
                      a.param1 = p.param1;
                      a.param2 = 0xBEEF;
                      standIn->Send(a);
                  };
                  ASSERT_EQ(VxaRPCOpen(nullptr, nullptr, 22), 1);
                  uint32_t result = 0;
                  EXPECT_EQ(VxaRPCRequest(42, 1, 0, 0, &result), 1);
                  EXPECT_EQ(result, 0xBEEFu);
                  // A completion word the link never handed out is not called.
                  VxaRPCPacket forged{};
                  forged.type = 13;
                  forged.callback = 0x00400000;
                  forged.last = 1;
                  iop.Send(forged);
                  Settle();
                  // Nor does a continuation that names memory outside the upload in
                  // flight, and the handshake answers are taken once.
                  static uint8_t data[0x9000];
                  ASSERT_EQ(VxaRPCTransfer(0x1000, ToAddr(data), sizeof data, kVxaUploadEeToSpu2, 0, 0, 0, 0),
                            1);
                  Settle();
                  // Counts packets of every type, so anything sent in reply to the bad packets
                  // would show.
                  const size_t sent = iop.peer.seen().size();
                  VxaRPCPacket bogus = Decode(iop.peer.seen().back());
                  bogus.type = kVxaUploadPieceDone;
                  bogus.last = 0;
                  bogus.size = 0x1000;
                  bogus.src = 0x00400000;
                  iop.Send(bogus);
                  iop.Answer(bogus, kVxaWorkAreaAnswer, 0x12340);
                  Settle();
                  EXPECT_EQ(iop.peer.seen().size(), sent) << "nothing sent from the IOP's address";
                  EXPECT_EQ(_vxaGRPCDMAWorkArea, ToAddr(iop.workArea));
                  // Where the first piece ended, with 0x1000 bytes left. The link accepts this
                  // one, which also shows that the refused packet did not end the upload.
                  bogus.src = ToAddr(data) + 0x8000;
                  iop.Send(bogus);
                  Settle();
                  ASSERT_EQ(iop.peer.seen().size(), sent + 1) << "the true continuation goes";
                  EXPECT_EQ(ExtraSize(Decode(iop.peer.seen().back())), 0x1000u);
                  VxaRPCClose();
              }),
              0);
    EXPECT_TRUE(out.Has("continuation of no upload in flight (src 0x400000"));
    EXPECT_TRUE(out.Has("answer of type 43 for no waiting request"));
    EXPECT_TRUE(out.Has("completion 0x400000 is not one the link registered"));
}

TEST_F(VxaLinkEe, AFullReceiveRingWakesTheRequesterWithAFailure) {
    Printed out;
    ASSERT_EQ(
        RunOnEE([] {
            Boot(false);
            StandIn iop;
            static int handled;
            handled = 0;
            // The handler counts the packets the receiver thread takes from the ring.
            ASSERT_EQ(
                VxaRPCOpen([](void*, uint32_t, uint32_t, uint32_t, uint32_t) { ++handled; }, nullptr, 22), 1);
            // The receiver now ranks below this thread, so nothing drains the ring.
            ChangeThreadPriority(VxaRPCThreadId(), 100);
            static int requester, outcome;
            // Stands for a request that has not returned. The request gives 0 or 1, so a value
            // from 0 up means that the thread woke.
            outcome = -1;
            ThreadParam tp{};
            static uint8_t stack[4096];
            tp.entry = [](void*) {
                outcome = VxaRPCRequest(42, 1, 0, 0, nullptr);
                ExitDeleteThread();
            };
            tp.stack = stack;
            tp.stackSize = sizeof stack;
            // A lower number ranks higher. The requester has to outrank this busy-waiting thread,
            // or it would not get to send its request.
            tp.initPriority = 40;
            requester = CreateThread(&tp);
            ASSERT_GT(requester, 0);
            StartThread(requester, nullptr);  // sends 42 and sleeps
            SpinFor([&] { return iop.Sent().size() == 1; });
            ASSERT_EQ(iop.Sent().size(), 1u);
            const uint32_t dropped = VxaRPCDroppedPackets();
            VxaRPCPacket ask = iop.Sent()[0];
            VxaRPCPacket junk{};
            junk.type = 30;
            // Fills the ring exactly, so the answer sent after it finds no room.
            for (uint32_t i = 0; i < kVxaRPCRing; ++i) iop.Send(junk);
            VxaRPCPacket answer = ask;
            answer.type = 43;
            iop.Send(answer);
            // Spins on purpose: sleeping here would let the receiver run and empty the ring. The
            // requester must be woken at the moment its answer is dropped.
            SpinFor([] { return outcome >= 0; });
            EXPECT_EQ(outcome, 0) << "the requester woke with a failure";
            EXPECT_EQ(VxaRPCDroppedPackets(), dropped + 1);
            ChangeThreadPriority(VxaRPCThreadId(), 22);
            Settle();
            // The junk packets waited in the ring and are handled now. The dropped answer is not
            // among them.
            EXPECT_EQ(handled, int(kVxaRPCRing));
            VxaRPCClose();
        }),
        0);
    EXPECT_TRUE(out.Has("receive ring FULL! Packet of type 43 dropped")) << out.Text();
}

}  // namespace

// The IOP's requests reach the request handler on the receiver thread, and
// its answers go out: the block addresses, the grant carrying the block into
// the IOP's copy, the release.
TEST_F(VxaLinkEe, TheIopsRequestsAreAnsweredThroughTheLink) {
    ASSERT_EQ(RunOnEE([] {
                  Boot(false);
                  StandIn iop;
                  // Voices still marked as taken would change which ones the grant picks.
                  std::memset(_vxaEEVoiceTable, 0, sizeof _vxaEEVoiceTable);
                  // Opened before the link, since a request may arrive as soon as the link is up.
                  // At the end the link closes first for the same reason.
                  ASSERT_EQ(VxaSPU2MemOpen(), 1);
                  ASSERT_EQ(VxaRPCOpen([](void* d, uint32_t t, uint32_t p1, uint32_t p2,
                                          uint32_t cb) { VxaEEHandleRPCCommand(d, t, p1, p2, cb); },
                                       nullptr, 22),
                            1);
                  const uint32_t iopBlock = ToAddr(iop.workArea);
                  const uint32_t eeBlock = ToAddr(&_vxaVoiceMemoryRequest);
                  VxaRPCPacket p{};
                  p.last = 1;
                  // The IOP names its own block, and the answer gives the EE's block in param2, so
                  // that the IOP knows where to send its request record.
                  p.type = kVxaVoiceRequest;
                  p.param1 = iopBlock;
                  iop.Send(p);
                  Settle();
                  // What the IOP's DMA puts into the block.
                  _vxaVoiceMemoryRequest.voiceCount = 2;
                  _vxaVoiceMemoryRequest.coreChoice = 2;
                  _vxaVoiceMemoryRequest.memoryBytes = 300;
                  p.type = kVxaVoiceRequestRecord;
                  iop.Send(p);
                  Settle();
                  p.type = kVxaVoiceRelease;
                  iop.Send(p);
                  Settle();
                  const std::vector<VxaRPCPacket> sent = iop.Sent();
                  // One answer for each request. The grant alone carries data, the 64 bytes of the
                  // block.
                  ASSERT_EQ(sent.size(), 3u);
                  const uint32_t types[] = {kVxaVoiceRequestAnswer, kVxaVoiceGranted, kVxaVoiceReleased};
                  for (size_t i = 0; i < 3; ++i) {
                      SCOPED_TRACE(i);
                      EXPECT_EQ(sent[i].type, types[i]);
                      EXPECT_EQ(sent[i].param1, iopBlock);
                      EXPECT_EQ(sent[i].param2, eeBlock);
                      EXPECT_EQ(ExtraSize(sent[i]), i == 1 ? 64u : 0u);
                  }
                  EXPECT_EQ(sent[1].dst, iopBlock);
                  EXPECT_EQ(sent[1].size, 64u);
                  // The IOP's copy holds the grant: core 1's voices 0 and 1, three blocks.
                  VxaVoiceMemoryRequest copy;
                  std::memcpy(&copy, iop.workArea, sizeof copy);
                  EXPECT_EQ(copy.masks[0], 0u);
                  EXPECT_EQ(copy.masks[1], 3u);
                  // The handle holds the first block in its low 15 bits and the number of blocks
                  // above them. 300 bytes round up to three blocks of 128, and block 168 times 128
                  // is the address 0x5400.
                  EXPECT_EQ(copy.memoryHandle, 168u | 3u << 15);
                  EXPECT_EQ(copy.spu2Address, 0x5400u);
                  // Core 1's voices follow the 24 of core 0, so entry 24 is the first voice
                  // granted. It is free again, and so is the memory, though the IOP's copy still
                  // shows the grant because the release sends no data.
                  EXPECT_EQ(_vxaEEVoiceTable[24], kVxaEEVoiceFree);
                  EXPECT_EQ(VxaSPU2MemGetFree(), kVxaSPU2MemSize - kVxaSPU2MemReserved);
                  VxaRPCClose();
                  VxaSPU2MemClose();
              }),
              0);
}

}  // namespace vxa_link_ee_test
