/*
 * Drives the DECI2 debug link from both ends: the tests play the host, sending and collecting
 * messages, while a CDECI2Comms runs on the emulated console. The fixture swaps the link's error
 * signal for a recorder, so a failure becomes an entry in gFlashes that a test can compare.
 * Traffic needs console time to pass, so a test sends, calls Settle, and then looks at the
 * results. The last test covers TTY set-up and the routing of debug and stream text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "debugprint.h"
#include "deci2comms.h"
#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/deci2.h"
#include "ps2/testing.h"
#include "testsupport.h"

namespace deci2comms_test {
namespace {

constexpr u16 kProto = 0xE123;

// The arguments of one signal call; the defaulted comparison lets a test check the whole recorded
// list at once.
struct Flash {
    int c1, c2, n;
    bool operator==(const Flash&) const = default;
};
std::vector<Flash> gFlashes;
CDECI2Comms* gLink = nullptr;

// Stands in for the border flash, which never returns: the link stops.
void RecordFlash(int c1, int c2, int n) {
    gFlashes.push_back({c1, c2, n});
    if (gLink) gLink->Close();
}

class Deci2 : public ::testing::Test {
protected:
    void SetUp() override {
        gFlashes.clear();
        CDECI2Comms::mSignal = RecordFlash;
    }
    void TearDown() override {
        CDECI2Comms::mSignal = MyFlashBorder;
        // gLink is a raw pointer into link_, so it is cleared before the fixture destroys the
        // link.
        gLink = nullptr;
    }
    // Runs `body` on the console with a link opened on kProto.
    void Run(std::function<void(CDECI2Comms&)> body) {
        ASSERT_EQ(ps2::testing::RunOnEE([&] {
                      // On a second Run in the same test, this assignment destroys the previous
                      // link before Open asks for kProto again.
                      link_ = std::make_unique<CDECI2Comms>();
                      gLink = link_.get();
                      ASSERT_TRUE(link_->Open(kProto));
                      body(*link_);
                  }),
                  0);
    }
    // Lets a tenth of a second of console time pass so that queued messages can move. The loop
    // checks the clock again, so an early return from SpinUntil does not shorten the wait.
    static void Settle() {
        const ps2::Tick until = ps2::Now() + ps2::kEeCyclesPerSecond / 10;
        while (ps2::Now() < until) ps2::SpinUntil(until);
    }
    std::unique_ptr<CDECI2Comms> link_;
};

// Bytes climb by 7 and wrap at 256, so seed 1 gives 1, 8, 15. Different seeds make two messages
// distinguishable, and a shifted copy fails the comparison.
std::vector<u8> Payload(size_t n, u8 seed) {
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = u8(seed + i * 7);
    return v;
}

TEST(Deci2Errors, ConvertErrorCode) {
    const char* const texts[] = {"invalid argument",
                                 "invalid socket descriptor",
                                 "protocol number already used",
                                 "too many open protocols",
                                 "invalid address for buffer",
                                 "buffer is too small",
                                 "blocks inspite of asynchronous",
                                 "already lock",
                                 "not locked",
                                 "no route to host",
                                 "no room left on manager",
                                 "invalid deci2 header"};
    // Index 0 tests code -1 and index 11 tests -12, so 0 and -13 below are the nearest codes
    // outside the table.
    for (int i = 0; i < 12; ++i) EXPECT_STREQ(CDECI2Comms::ConvertErrorCode(-1 - i), texts[i]);
    EXPECT_STREQ(CDECI2Comms::ConvertErrorCode(0), "");
    EXPECT_STREQ(CDECI2Comms::ConvertErrorCode(-13), "");
}

TEST_F(Deci2, MessagesBothWays) {
    CaptureDebugText();
    Run([](CDECI2Comms& link) {
        const std::vector<u8> a = Payload(100, 1), b = Payload(3000, 2);
        ASSERT_TRUE(ps2::deci2::HostSend(kProto, a));
        ASSERT_TRUE(ps2::deci2::HostSend(kProto, b));
        Settle();
        // Each message keeps its 8-byte header in the ring: 8 + 100 + 8 + 3000 = 3116 bytes. The
        // payloads therefore start at offsets 8 and 116.
        ASSERT_EQ(link.Available(), int(8 + a.size() + 8 + b.size()));
        std::vector<u8> got(link.Available());
        EXPECT_EQ(link.Read(got.data(), int(got.size())), int(got.size()));
        EXPECT_EQ(std::vector<u8>(got.begin() + 8, got.begin() + 108), a);
        EXPECT_EQ(std::vector<u8>(got.end() - 3000, got.end()), b);
        EXPECT_EQ(link.Available(), 0);

        // The packet is a global shared between tests, so earlier contents are dropped first.
        gSendPacket.Reset();
        ASSERT_TRUE(gSendPacket.Write("ping", 4));
        ASSERT_TRUE(link.SendPacket(gSendPacket));
        EXPECT_FALSE(link.SendPacket(gSendPacket));  // one at a time
        Settle();
        EXPECT_TRUE(link.WriteDone());
        EXPECT_FALSE(link.HasError());
        const auto& sent = ps2::deci2::HostReceived(kProto);
        ASSERT_EQ(sent.size(), 1u);
        // 8 header bytes plus the 4 of "ping"; the header's len counts both.
        ASSERT_EQ(sent[0].size(), 12u);
        sceDeci2Hdr h;
        std::memcpy(&h, sent[0].data(), sizeof h);
        EXPECT_EQ(h.len, 12);
        EXPECT_EQ(h.proto, kProto);
        EXPECT_EQ(h.dest, 'H');
        EXPECT_EQ(std::string(sent[0].begin() + 8, sent[0].end()), "ping");
    });
    EXPECT_TRUE(gFlashes.empty());
    EXPECT_NE(CapturedDebugText().find("DECI2 Comms: Using protocol ID 0xe123"), std::string::npos);
}

TEST_F(Deci2, SendBufferHoldsOnlyItsMemory) {
    EXPECT_EQ(gSendPacket.Capacity(), kRecvBufferSize);
    EXPECT_NE(gSendPacket.Start(), gRecvBuffer);
    gSendPacket.Reset();
    // An empty packet already holds 8 bytes for its header, so this is the largest payload that
    // fits. The write one byte longer must fail without using up space, or the exact fit after it
    // would fail too.
    const std::vector<u8> big(kRecvBufferSize - 8, 1);
    EXPECT_FALSE(gSendPacket.Write(big.data(), u32(big.size()) + 1));
    EXPECT_TRUE(gSendPacket.Write(big.data(), u32(big.size())));
    EXPECT_FALSE(gSendPacket.Write(big.data(), 1));
    gSendPacket.Reset();
    EXPECT_EQ(gSendPacket.Size(), 8u);
}

// Receive overflows are signalled, not written past the buffers.
TEST_F(Deci2, ReceiveOverflows) {
    struct Case {
        const char* what;
        std::vector<size_t> messages;
        Flash flash;
    };
    const std::vector<Case> cases = {
        {"one message larger than the staging area", {5000}, {0xFF, 0xFF, 1}},
        {"the ring fills", std::vector<size_t>(9, 4000), {0xFF, 0xFF, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gFlashes.clear();
        Run([&](CDECI2Comms&) {
            // The body reads nothing, so messages pile up: nine of 4000 bytes with headers come to
            // 36072.
            for (size_t n : c.messages) ASSERT_TRUE(ps2::deci2::HostSend(kProto, Payload(n, 3)));
            Settle();
        });
        // One entry is expected because RecordFlash closes the link at the first overflow.
        EXPECT_EQ(gFlashes, (std::vector<Flash>{c.flash}));
    }
}

TEST_F(Deci2, EventsWithoutTheLink) {
    auto link = std::make_unique<CDECI2Comms>();
    // With no link set, RecordFlash records the signal without closing anything.
    gLink = nullptr;
    // A write turn with nothing to send.
    link->EventHandler(DECI2_WRITE, 0);
    EXPECT_EQ(gFlashes, (std::vector<Flash>{{0xFF00, 0xFF, 1}}));

    // Stored little-endian as 41 42 43 00, so the word reads both as a number and as a terminated
    // string, and the error text shows both.
    static u32 word = 0x00434241;  // "ABC"
    link->EventHandler(DECI2_ERROR, int(ToAddr(&word)));
    EXPECT_TRUE(link->HasError());
    char want[128];
    snprintf(want, sizeof want, "Error Event : 0x%x : 0x434241 : ABC", ToAddr(&word));
    EXPECT_STREQ(link->ErrorText(), want);

    link->EventHandler(42, 0);
    EXPECT_STREQ(link->ErrorText(), "DECI2 Error: Recieved Unkonwn Event");

    // A failed send signals with the library's error number.
    gFlashes.clear();
    CDECI2Comms::HandleErrorEx("./deci2comms", 360, DECI2_ERR_WOULDBLOCK, nullptr);
    EXPECT_EQ(gFlashes, (std::vector<Flash>{{0xFFFFFF, 0xFF0000, 7}}));
}

TEST(DebugOutput, TtyDevicesAndStreamLogs) {
    ASSERT_EQ(ps2::testing::RunOnEE([] {
                  CTTYManager::Init();
                  EXPECT_GE(CTTYManager::mHandle[0], 0);
                  EXPECT_GE(CTTYManager::mHandle[1], 0);
              }),
              0);
    // Static so that the sink lambda can use it without a capture; cleared next because it
    // outlives a repeated run.
    static std::string stream;
    stream.clear();
    CaptureDebugText();
    SetStreamLogSink([](const char* t) { stream += t; });
    StreamPrintIssue("Loading Map %d \"%s\".\n", 2, "cave");
    StreamPrintExecute("Removing %d.\n", -1);
    printfRedirector("general %s\n", "text");
    SetStreamLogSink(nullptr);
    // With the sink removed this text is dropped: it shows up neither in the stream nor in the
    // captured debug text.
    StreamPrintIssue("gone\n");
    EXPECT_EQ(stream, "Loading Map 2 \"cave\".\nRemoving -1.\n");
    EXPECT_EQ(CapturedDebugText(), "general text\n");
}

}  // namespace

}  // namespace deci2comms_test
