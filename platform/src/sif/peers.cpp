/*
 * Gives tests a scripted partner on either side of the link. A CmdPeer installs its own command
 * table for one side, records each watched packet that arrives there and sends packets to the
 * other side. An IopRpcPeer runs an IOP thread that registers an RPC server and passes every call
 * to its answer function. Handlers and server threads run as the console advances, so a test has
 * to let it run, as WaitFor does, before it looks at results.
 */
#include <cstring>
#include <vector>

#include "iop/kernel.h"
#include "iop/sif.h"
#include "base/align.h"
#include "ps2/console.h"
#include "ps2/kernel.h"
#include "ps2/sif.h"
#include "ps2/sif_peers.h"
#include "link.h"

namespace ps2::testing {

namespace {

constexpr int kCommands = 32;

// Leaves 16 zero bytes in front for the header SendPacket fills in. A payload of 5 bytes gives 21,
// padded to 24; more than 96 bytes of payload passes the 112-byte limit, and Send then returns 0.
std::vector<uint8_t> Packet(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> p(16 + payload.size(), 0);
    if (!payload.empty()) memcpy(p.data() + 16, payload.data(), payload.size());
    p.resize(AlignUp(p.size(), 4), 0);
    return p;
}

SeenPacket Record(void* packet) {
    auto* bytes = static_cast<uint8_t*>(packet);
    uint32_t size;
    int cid;
    memcpy(&size, bytes, 4);
    memcpy(&cid, bytes + 8, 4);
    // Only the low byte of the first word is the packet's size; the bits above it carry the extra
    // data's size. The bytes are copied because the packet is gone once the handler returns.
    return SeenPacket{cid, std::vector<uint8_t>(bytes, bytes + (size & 0xFF)), Now()};
}

}  // namespace

struct CmdPeer::Table {
    sif::HandlerEntry entries[kCommands] = {};
    void* previous = nullptr;
};

namespace {
sif::Dir Receiving(CmdPeer::Side side) { return side == CmdPeer::kEe ? sif::kToEe : sif::kToIop; }
sif::Dir Sending(CmdPeer::Side side) { return side == CmdPeer::kEe ? sif::kToIop : sif::kToEe; }
}  // namespace

// The displaced table is kept and put back by the destructor, so peers on the same side must be
// destroyed in the reverse order of their creation. Watched ids of 32 and up do not fit the table
// and are ignored.
CmdPeer::CmdPeer(Side side, std::vector<int> watched) : side_(side), table_(new Table) {
    table_->previous = sif::SetCmdBuffer(Receiving(side), table_->entries, kCommands);
    for (int cid : watched) sif::AddCmdHandler(Receiving(side), cid, &CmdPeer::Handler, this);
}

CmdPeer::~CmdPeer() {
    sif::SetCmdBuffer(Receiving(side_), table_->previous, table_->previous ? kCommands : 0);
    delete table_;
}

void CmdPeer::Handler(void* packet, void* self) {
    auto* peer = static_cast<CmdPeer*>(self);
    peer->seen_.push_back(Record(packet));
    if (peer->on_packet) peer->on_packet(peer->seen_.back());
}

unsigned CmdPeer::Send(int cid, const std::vector<uint8_t>& payload, const void* extra, void* dest,
                       int extra_size) {
    auto p = Packet(payload);
    return sif::SendPacket(Sending(side_), cid, p.data(), int(p.size()), extra, dest, extra_size);
}

// `n` is measured against the whole of seen_, not against new arrivals: with 2 packets seen,
// WaitFor(3) waits for one more.
void CmdPeer::WaitFor(size_t n) {
    while (seen_.size() < n) SpinWait();
}

struct IopRpcPeer::Server {
    iop::sceSifQueueData queue;
    iop::sceSifServeData serve;
    // Also the peer's identity in Serve. A call's data, rounded up to 16 bytes, must fit in it.
    alignas(16) uint8_t buffer[16 * 1024];
    std::vector<uint8_t> reply;
    int thread = 0;
};

namespace {
// Live servers; a call finds its peer by the buffer its data arrived in.
std::vector<IopRpcPeer*> g_rpc_peers;
}  // namespace

IopRpcPeer::IopRpcPeer(uint32_t number, Answer answer, int priority)
    : number_(number), answer_(std::move(answer)), server_(new Server) {
    g_rpc_peers.push_back(this);
    iop::ThreadParam p{iop::TH_C, 0, &IopRpcPeer::Thread, 0x1000, priority};
    server_->thread = iop::CreateThread(&p);
    // The server is registered by the thread, not here, so a bind handled before the thread has
    // run finds no server and has to be repeated.
    iop::StartThread(server_->thread, this);
}

IopRpcPeer::~IopRpcPeer() {
    if (ConsoleRunning()) {
        iop::TerminateThread(server_->thread);
        iop::DeleteThread(server_->thread);
    }
    std::erase(g_rpc_peers, this);
    delete server_;
}

void IopRpcPeer::Thread(void* self) {
    auto* peer = static_cast<IopRpcPeer*>(self);
    Server* s = peer->server_;
    iop::sceSifSetRpcQueue(&s->queue, iop::GetThreadId());
    iop::sceSifRegisterRpc(&s->serve, peer->number_, &IopRpcPeer::Serve, s->buffer, nullptr, nullptr,
                           &s->queue);
    iop::sceSifRpcLoop(&s->queue);
}

void* IopRpcPeer::Serve(int fno, void* data, int size) {
    IopRpcPeer* peer = nullptr;
    for (IopRpcPeer* p : g_rpc_peers)
        if (p->server_->buffer == data) peer = p;
    if (!peer) return nullptr;
    ++peer->calls_;
    // The reply is kept in the server because sceSifExecRequest reads it through the returned
    // pointer after Serve has returned.
    peer->server_->reply = peer->answer_(fno, static_cast<uint8_t*>(data), size);
    peer->server_->reply.resize(AlignUp(peer->server_->reply.size(), 16), 0);
    return peer->server_->reply.data();
}

}  // namespace ps2::testing
