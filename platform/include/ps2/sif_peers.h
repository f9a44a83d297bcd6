// Test peers for SIF conversations: each plays one side of a command link or
// a remote procedure call, so that a module or library can be tested against
// a scripted other processor.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace ps2::testing {

// A command packet as a peer saw it: the id, the whole packet (header
// included) and when it arrived.
struct SeenPacket {
    int cid;
    std::vector<uint8_t> bytes;
    uint64_t time;
};

// One processor's side of a command link: takes over that side's user
// command table (ids 0..31), records the packets of the ids it watches and
// sends packets to the other processor.
class CmdPeer {
public:
    enum Side { kEe, kIop };
    CmdPeer(Side side, std::vector<int> watched);
    ~CmdPeer();
    // Sends a packet: `payload` follows the 16-byte header; the extra data,
    // if any, lands at `dest` on the other side first.
    unsigned Send(int cid, const std::vector<uint8_t>& payload, const void* extra = nullptr,
                  void* dest = nullptr, int extra_size = 0);
    const std::vector<SeenPacket>& seen() const { return seen_; }
    // Waits (on the virtual clock) until `n` packets have arrived.
    void WaitFor(size_t n);
    // Called for each watched packet after it is recorded (in interrupt
    // context on this side), e.g. to answer it.
    std::function<void(const SeenPacket&)> on_packet;

private:
    static void Handler(void* packet, void* self);
    Side side_;
    std::vector<SeenPacket> seen_;
    struct Table;
    Table* table_;
};

struct EeCmdPeer : CmdPeer {
    explicit EeCmdPeer(std::vector<int> watched) : CmdPeer(kEe, std::move(watched)) {}
};
struct IopCmdPeer : CmdPeer {
    explicit IopCmdPeer(std::vector<int> watched) : CmdPeer(kIop, std::move(watched)) {}
};

// An RPC server on its own IOP thread: each call's data goes to `answer`,
// whose bytes are the reply. Construct it on a running console.
class IopRpcPeer {
public:
    using Answer = std::function<std::vector<uint8_t>(int fno, const uint8_t* data, int size)>;
    IopRpcPeer(uint32_t number, Answer answer, int priority = 40);
    ~IopRpcPeer();
    int calls() const { return calls_; }

private:
    static void Thread(void* self);
    static void* Serve(int fno, void* data, int size);
    uint32_t number_;
    Answer answer_;
    int calls_ = 0;
    struct Server;
    Server* server_;
};

}  // namespace ps2::testing
