// The development station's links: DECI2 sockets and the TTY devices.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ps2/console.h"
#include "ps2/deci2.h"
#include "ps2/fileio.h"
#include "ps2/kernel.h"
#include "ps2/testing.h"
#include "ps2/testing/log.h"

namespace {

using ps2::testing::RunOnEE;

constexpr uint16_t kProto = 0xE123;

// A handler as programs write one: received messages land in a buffer,
// and a prepared message is sent in two pieces when the link is free.
struct Link {
    // Starts at -1, which is no socket, until sceDeci2Open gives one; the handler needs it for its
    // own receive and send calls.
    int socket = -1;
    std::vector<uint8_t> received;
    std::vector<int> events;
    std::vector<uint8_t> message;
    // Bytes of the message handed over so far. Zero marks the first WRITE turn, and nothing here
    // sets it back, so one Link sends one message.
    size_t sent = 0;
    int write_done = 0;
    int errors = 0;
};
Link g_link;

// The link calls this with the pointer given to sceDeci2Open, here g_link, so the test and the
// handler share one object. Receiving and sending happen in here, each on its own event; outside
// its turn a call gets DECI2_ERR_WOULDBLOCK.
void Handler(int event, int param, void* opt) {
    auto* l = static_cast<Link*>(opt);
    l->events.push_back(event);
    switch (event) {
    case DECI2_READ: {
        // Two pieces: first at most 5 bytes, the rest next time round.
        uint8_t buf[512];
        // At most 5 bytes a turn, so the 11 bytes of the first message take three READ events (5,
        // 5, 1) and the 10 of the second take two.
        int n = sceDeci2ExRecv(l->socket, buf, uint16_t(std::min(param, 5)));
        if (n < 0)
            ++l->errors;
        else
            l->received.insert(l->received.end(), buf, buf + n);
        break;
    }
    case DECI2_WRITE: {
        // Six bytes first, then whatever remains: 22 bytes go as 6 and 16. The first piece ends
        // inside the 8-byte header, so the link has to join the pieces by itself. The message must
        // be longer than 6 bytes.
        const size_t half = l->sent == 0 ? 6 : l->message.size() - l->sent;
        int n = sceDeci2ExSend(l->socket, l->message.data() + l->sent, uint16_t(half));
        if (n < 0)
            ++l->errors;
        else
            l->sent += size_t(n);
        break;
    }
    case DECI2_WRITEDONE: ++l->write_done; break;
    default: break;
    }
}

std::vector<uint8_t> Message(const std::string& text) {
    // The length counts the 8 header bytes as well as the text. The protocol number sits at offset
    // 4, where the test looks for it in received messages; 'E' and 'H' mark the way from the EE to
    // the host.
    sceDeci2Hdr h{uint16_t(8 + text.size()), 0, kProto, 'E', 'H'};
    std::vector<uint8_t> m(8);
    memcpy(m.data(), &h, 8);
    m.insert(m.end(), text.begin(), text.end());
    return m;
}

void WaitFor(const std::function<bool()>& cond) {
    // The count bounds the wait, so a condition that never holds ends in a failed check and not in
    // a hang. It reports nothing back: callers test the condition again afterwards.
    for (int i = 0; i < 100000 && !cond(); ++i) SpinWait();
}

TEST(Deci2, MessagesBothWaysThroughTheHandler) {
    ps2::testing::LogCapture log;
    ASSERT_EQ(RunOnEE([] {
                  g_link = Link{};
                  g_link.socket = sceDeci2Open(kProto, &g_link, &Handler);
                  ASSERT_GT(g_link.socket, 0);

                  // From the station: both messages arrive whole, in order, each
                  // ending with READDONE.
                  ASSERT_TRUE(ps2::deci2::HostSend(kProto, {'a', 'b', 'c'}));
                  ASSERT_TRUE(ps2::deci2::HostSend(kProto, {'x', 'y'}));
                  // No socket is open for this protocol, so the station's send is turned down.
                  EXPECT_FALSE(ps2::deci2::HostSend(0x1234, {'z'}));
                  EXPECT_TRUE(g_link.received.empty());  // delivered by the link, later
                  WaitFor([] { return g_link.received.size() == 21; });
                  // Two headers of 8 bytes with 3 and 2 bytes of text make 21: "abc" lies at 8 to
                  // 10, the second header at 11 to 18 and "xy" from 19. The size has to be certain
                  // before the iterators below are formed.
                  ASSERT_EQ(g_link.received.size(), 21u);
                  EXPECT_EQ(std::string(g_link.received.begin() + 8, g_link.received.begin() + 11), "abc");
                  EXPECT_EQ(std::string(g_link.received.begin() + 19, g_link.received.end()), "xy");
                  EXPECT_EQ(g_link.received[4] | g_link.received[5] << 8, kProto);
                  EXPECT_EQ(g_link.events,
                            (std::vector<int>{DECI2_READ, DECI2_READ, DECI2_READ, DECI2_READDONE, DECI2_READ,
                                              DECI2_READ, DECI2_READDONE}));

                  // To the station: sent in two pieces over two WRITE turns.
                  g_link.message = Message("hello station\n");
                  // This only asks for a turn. The bytes leave from the handler, in its WRITE
                  // events, and WRITEDONE tells when the whole message is out.
                  ASSERT_EQ(sceDeci2ReqSend(g_link.socket, 'H'), 0);
                  WaitFor([] { return g_link.write_done == 1; });
                  EXPECT_EQ(g_link.write_done, 1);
                  EXPECT_EQ(g_link.errors, 0);
                  const auto& got = ps2::deci2::HostReceived(kProto);
                  ASSERT_EQ(got.size(), 1u);
                  EXPECT_EQ(got[0], g_link.message);
                  EXPECT_EQ(sceDeci2Close(g_link.socket), 0);
              }),
              0);
    const std::string text = log.Text();
    EXPECT_NE(text.find("protocol 0xe123: 22 bytes: hello station"), std::string::npos) << text;
}

TEST(Deci2, CallsOutOfTurnAndBadArgumentsFail) {
    EXPECT_EQ(RunOnEE([] {
                  // Static so that the lambda can count without a capture; with one it would not
                  // convert to the handler's function pointer.
                  static int events = 0;
                  auto h = [](int, int, void*) { ++events; };
                  int s = sceDeci2Open(0x100, nullptr, h);
                  ASSERT_GT(s, 0);
                  struct Case {
                      const char* what;
                      int result, expected;
                  };
                  uint8_t buf[16] = {};
                  std::vector<int> extra;
                  // Seven more sockets beside s fill all eight places, which the "ninth socket"
                  // case relies on.
                  for (int i = 1; i < 8; ++i) extra.push_back(sceDeci2Open(uint16_t(0x200 + i), nullptr, h));
                  // The calls run while the table is built, and a braced list is evaluated from
                  // first to last, so the order of the rows matters: lock before "lock twice",
                  // close last. The first two rows run with every socket taken and still get their
                  // own errors, not DECI2_ERR_MFILE.
                  const Case cases[] = {
                      {"protocol in use", sceDeci2Open(0x100, nullptr, h), DECI2_ERR_ALREADYUSE},
                      {"no handler", sceDeci2Open(0x300, nullptr, nullptr), DECI2_ERR_INVALID},
                      {"ninth socket", sceDeci2Open(0x301, nullptr, h), DECI2_ERR_MFILE},
                      {"recv without a message", sceDeci2ExRecv(s, buf, 16), DECI2_ERR_WOULDBLOCK},
                      {"send out of turn", sceDeci2ExSend(s, buf, 16), DECI2_ERR_WOULDBLOCK},
                      {"bad socket", sceDeci2ReqSend(99, 'H'), DECI2_ERR_INVALSOCK},
                      {"no route", sceDeci2ReqSend(s, 'Q'), DECI2_ERR_NOROUTE},
                      {"lock", sceDeci2ExLock(s), 0},
                      {"lock twice", sceDeci2ExLock(s), DECI2_ERR_ALREADYLOCK},
                      {"unlock", sceDeci2ExUnlock(s), 0},
                      {"unlock twice", sceDeci2ExUnlock(s), DECI2_ERR_NOTLOCKED},
                      {"close", sceDeci2Close(s), 0},
                      {"close twice", sceDeci2Close(s), DECI2_ERR_INVALSOCK},
                  };
                  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
                  for (int e : extra) EXPECT_GT(e, 0);
                  // A closed socket hears nothing more.
                  EXPECT_FALSE(ps2::deci2::HostSend(0x100, {1}));
                  // The message is accepted while the socket is open but is still on its way when
                  // the socket closes. The count is taken after the close, and 10 ms of console
                  // time must pass without the handler being called.
                  ASSERT_TRUE(ps2::deci2::HostSend(0x201, {1}));
                  sceDeci2Close(extra[0]);
                  int before = events;
                  ps2::Tick end = ps2::Now() + ps2::MicrosToTicks(10'000);
                  while (ps2::Now() < end) ps2::SpinUntil(end);
                  EXPECT_EQ(events, before);
              }),
              0);
}

TEST(Deci2, TtyDevicesOpenForWritingAndLog) {
    RunOnEE([] {
        for (int n = 0; n < 2; ++n) {
            char name[8];
            snprintf(name, sizeof name, "tty%d:", n);
            int fd = sceOpen(name, SCE_WRONLY);
            // A good descriptor is at least 3, above the three standard ones.
            ASSERT_GE(fd, 3) << name;
            EXPECT_EQ(sceWrite(fd, "debug\n", 6), 6);
        }
    });
}

}  // namespace
