// The DECI2 host link: protocol sockets whose handlers the platform calls in
// interrupt context, with the development station played by the platform
// (messages to it go to the session log).
#include "ps2/deci2.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>

#include "core/parts.h"
#include "ps2/console.h"

namespace {

using namespace ps2;

constexpr int kMaxSockets = 8;
// Time the link takes to raise an event.
constexpr Tick kLinkTicks = MicrosToTicks(100);
constexpr size_t kMaxMessage = 0xFFFF;

struct Socket {
    bool open = false;
    uint64_t generation = 0;  // bumped by close: older events are dropped
    uint16_t proto = 0;
    sceDeci2Handler handler = nullptr;
    void* opt = nullptr;
    bool locked = false;
    std::deque<std::vector<uint8_t>> inbox;
    size_t in_off = 0;
    bool reading = false;     // a DECI2_READ is being handled
    bool read_event = false;  // one is scheduled
    bool writing = false;     // the link is ours for a message
    bool write_event = false;
    std::vector<uint8_t> out;
};

struct Deci2State {
    Socket socks[kMaxSockets];
    std::map<uint16_t, std::vector<std::vector<uint8_t>>> received;
};
Deci2State* gDeci2 = nullptr;

}  // namespace

void ps2::deci2::ResetLink() {
    delete gDeci2;
    gDeci2 = new Deci2State;
}

namespace {

Socket* Get(int s) {
    if (!gDeci2 || s < 1 || s > kMaxSockets || !gDeci2->socks[s - 1].open) return nullptr;
    return &gDeci2->socks[s - 1];
}

void Later(int s, void (*fn)(int)) {
    const uint64_t gen = gDeci2->socks[s - 1].generation;
    auto run = [s, fn, gen] {
        if (gDeci2 && gDeci2->socks[s - 1].open && gDeci2->socks[s - 1].generation == gen) fn(s);
    };
    if (ConsoleRunning())
        ScheduleAfter(kLinkTicks, run);
    else
        run();
}

void Call(Socket& k, int event, int param) {
    if (k.handler) k.handler(event, param, k.opt);
}

void ReadTurn(int s);

void ScheduleRead(int s) {
    Socket& k = gDeci2->socks[s - 1];
    if (k.read_event || k.reading || k.inbox.empty()) return;
    k.read_event = true;
    Later(s, &ReadTurn);
}

void ReadTurn(int s) {
    Socket& k = gDeci2->socks[s - 1];
    k.read_event = false;
    if (k.inbox.empty()) return;
    k.reading = true;
    Call(k, DECI2_READ, int(k.inbox.front().size() - k.in_off));
    if (!k.open) return;
    k.reading = false;
    if (k.in_off < k.inbox.front().size()) {
        ScheduleRead(s);  // the rest on the next turn
        return;
    }
    k.inbox.pop_front();
    k.in_off = 0;
    Call(k, DECI2_READDONE, 0);
    if (k.open) ScheduleRead(s);
}

void LogMessage(uint16_t proto, const std::vector<uint8_t>& m) {
    std::string text;
    bool printable = true;
    for (size_t i = sizeof(sceDeci2Hdr); i < m.size(); ++i) {
        const unsigned char c = m[i];
        if (c == 0 && i + 1 == m.size()) break;
        if (!isprint(c) && c != '\n' && c != '\t') printable = false;
        text += char(c);
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (printable && !text.empty())
        Logf("DECI2", "protocol 0x%04x: %zu bytes: %s", proto, m.size(), text.c_str());
    else
        Logf("DECI2", "protocol 0x%04x: %zu bytes", proto, m.size());
}

void WriteTurn(int s) {
    Socket& k = gDeci2->socks[s - 1];
    k.write_event = false;
    k.writing = true;
    Call(k, DECI2_WRITE, 0);
    // The message is not complete yet: the link stays ours and asks again.
    if (k.open && k.writing && !k.write_event) {
        k.write_event = true;
        Later(s, &WriteTurn);
    }
}

void WriteDone(int s) { Call(gDeci2->socks[s - 1], DECI2_WRITEDONE, 0); }

}  // namespace

int sceDeci2Open(uint16_t protocol, void* opt, sceDeci2Handler handler) {
    if (!gDeci2 || !handler) return DECI2_ERR_INVALID;
    for (const Socket& k : gDeci2->socks)
        if (k.open && k.proto == protocol) return DECI2_ERR_ALREADYUSE;
    for (int i = 0; i < kMaxSockets; ++i) {
        Socket& k = gDeci2->socks[i];
        if (k.open) continue;
        const uint64_t gen = k.generation + 1;
        k = Socket{};
        k.open = true;
        k.generation = gen;
        k.proto = protocol;
        k.handler = handler;
        k.opt = opt;
        Logf("DECI2", "protocol 0x%04x opened", protocol);
        return i + 1;
    }
    return DECI2_ERR_MFILE;
}

int sceDeci2Close(int s) {
    Socket* k = Get(s);
    if (!k) return DECI2_ERR_INVALSOCK;
    k->open = false;
    ++k->generation;
    return 0;
}

int sceDeci2ReqSend(int s, char dest) {
    Socket* k = Get(s);
    if (!k) return DECI2_ERR_INVALSOCK;
    if (dest != 'H' && dest != 'h') return DECI2_ERR_NOROUTE;
    if (k->writing || k->write_event) return 0;  // a turn is coming
    k->write_event = true;
    Later(s, &WriteTurn);
    return 0;
}

int sceDeci2ExReqSend(int s, char dest) { return sceDeci2ReqSend(s, dest); }

int sceDeci2ExRecv(int s, void* buf, uint16_t len) {
    Socket* k = Get(s);
    if (!k) return DECI2_ERR_INVALSOCK;
    if (!buf) return DECI2_ERR_INVALADDR;
    if (!k->reading || k->inbox.empty()) return DECI2_ERR_WOULDBLOCK;
    const auto& m = k->inbox.front();
    const size_t n = std::min<size_t>(len, m.size() - k->in_off);
    memcpy(buf, m.data() + k->in_off, n);
    k->in_off += n;
    return int(n);
}

int sceDeci2ExSend(int s, void* buf, uint16_t len) {
    Socket* k = Get(s);
    if (!k) return DECI2_ERR_INVALSOCK;
    if (!buf) return DECI2_ERR_INVALADDR;
    if (!k->writing) return DECI2_ERR_WOULDBLOCK;
    const auto* p = static_cast<const uint8_t*>(buf);
    const size_t before = k->out.size();
    k->out.insert(k->out.end(), p, p + len);
    if (k->out.size() < sizeof(sceDeci2Hdr)) return len;
    sceDeci2Hdr h;
    memcpy(&h, k->out.data(), sizeof h);
    if (h.len < sizeof h) {
        k->out.resize(before);
        return DECI2_ERR_INVALHEAD;
    }
    if (k->out.size() < h.len) return len;
    // The message is complete: bytes beyond its length are not taken.
    const size_t taken = h.len - before;
    k->out.resize(h.len);
    gDeci2->received[k->proto].push_back(k->out);
    LogMessage(k->proto, k->out);
    k->out.clear();
    k->writing = false;
    Later(s, &WriteDone);
    return int(taken);
}

int sceDeci2ExLock(int s) {
    Socket* k = Get(s);
    if (!k) return DECI2_ERR_INVALSOCK;
    if (k->locked) return DECI2_ERR_ALREADYLOCK;
    k->locked = true;
    return 0;
}

int sceDeci2ExUnlock(int s) {
    Socket* k = Get(s);
    if (!k) return DECI2_ERR_INVALSOCK;
    if (!k->locked) return DECI2_ERR_NOTLOCKED;
    k->locked = false;
    return 0;
}

int sceDeci2Poll(int s) { return Get(s) ? 0 : DECI2_ERR_INVALSOCK; }

namespace ps2::deci2 {

bool HostSend(uint16_t protocol, const std::vector<uint8_t>& payload) {
    if (!gDeci2 || payload.size() + sizeof(sceDeci2Hdr) > kMaxMessage) return false;
    for (int i = 0; i < kMaxSockets; ++i) {
        Socket& k = gDeci2->socks[i];
        if (!k.open || k.proto != protocol) continue;
        sceDeci2Hdr h{uint16_t(payload.size() + sizeof h), 0, protocol, 'H', 'E'};
        std::vector<uint8_t> m(sizeof h);
        memcpy(m.data(), &h, sizeof h);
        m.insert(m.end(), payload.begin(), payload.end());
        k.inbox.push_back(std::move(m));
        ScheduleRead(i + 1);
        return true;
    }
    return false;
}

const std::vector<std::vector<uint8_t>>& HostReceived(uint16_t protocol) {
    static const std::vector<std::vector<uint8_t>> none;
    if (!gDeci2) return none;
    auto it = gDeci2->received.find(protocol);
    return it == gDeci2->received.end() ? none : it->second;
}

}  // namespace ps2::deci2
