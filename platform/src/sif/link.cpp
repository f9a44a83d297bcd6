/*
 * Models the link between the two processors as two independent channels, each doing one piece of
 * work at a time. Transfer, SendPacket and SendSystem put work on a channel through Queue, which
 * computes its landing time and schedules it. A landed transfer is copied straight to its
 * destination, while a landed packet waits in `arrived` until the receiver's interrupt runs
 * Dispatch. The state hangs off gLink, so ResetLinkConsole has to run first and ResetLinkIop after
 * it.
 */
#include "link.h"

#include <cstring>
#include <deque>

#include "../ee/ee_intc.h"
#include "../iop/iop_intc.h"
#include "core/parts.h"
#include "iop/kernel.h"
#include "ps2/addr.h"
#include "base/align.h"
#include "ps2/kernel.h"

namespace ps2::sif {
namespace {

// A transfer costs a fixed start plus two EE cycles a byte (about 147 MB/s).
constexpr Tick kStartCost = 1000;
// Sizes are charged in whole quadwords: 20 bytes count as 32 and cost 1000 + 64 = 1064 ticks. An
// empty transfer still costs 1000, so landing times on a channel strictly increase.
Tick Cost(int bytes) { return kStartCost + Tick(AlignUp(bytes, 16)) * 2; }

struct Arrived {
    int cid = 0;
    std::vector<uint8_t> packet;
    std::function<void()> sys;
};

struct DirState {
    Tick free_at = 0;
    uint32_t next = 1;
    uint32_t landed = 0;
    std::deque<Arrived> arrived;  // waiting for the receiver's interrupt
    HandlerTable table;
    HandlerEntry system[32] = {};
};

struct LinkState {
    DirState dir[2];
    uint32_t iop_generation = 0;
};
LinkState* gLink = nullptr;

// Empties the list, so one interrupt serves all the packets that have landed by then. Each packet
// is moved out before its handler runs, and the pointer the handler gets is good only until it
// returns.
void Dispatch(Dir to) {
    DirState& d = gLink->dir[to];
    while (!d.arrived.empty()) {
        Arrived a = std::move(d.arrived.front());
        d.arrived.pop_front();
        // System work is told apart by `sys` alone: its cid stays 0, so looking at the id first
        // would hand it to user handler 0.
        if (a.sys) {
            a.sys();
            continue;
        }
        HandlerEntry* h = nullptr;
        if (a.cid < 0) {
            int n = a.cid & 0x1F;
            h = &d.system[n];
        } else if (a.cid < d.table.count && d.table.entries) {
            h = &d.table.entries[a.cid];
        }
        if (h && h->func) h->func(a.packet.data(), h->data);
    }
}

int EeSifHandler(int) {
    Dispatch(kToEe);
    return 0;
}

int IopSifHandler(void*) {
    Dispatch(kToIop);
    return 1;
}

void RaiseReceiver(Dir to) {
    if (to == kToEe)
        ee::RaiseDmac(DMAC_SIF0);
    else
        iopk::RaiseIntr(iop::IOP_IRQ_DMA_SIF1);
}

}  // namespace

void ResetLinkConsole() {
    delete gLink;
    gLink = new LinkState;
    AddDmacHandler(DMAC_SIF0, &EeSifHandler, 0);
    EnableDmac(DMAC_SIF0);
}

void ResetLinkIop() {
    DirState& d = gLink->dir[kToIop];
    // Only the channel to the IOP loses its waiting packets and handlers. Its `next` and `landed`
    // run on, so transfer numbers given out before the reset still compare correctly.
    d.arrived.clear();
    d.table = HandlerTable{};
    for (auto& e : d.system) e = HandlerEntry{};
    ++gLink->iop_generation;
    iop::RegisterIntrHandler(iop::IOP_IRQ_DMA_SIF1, 1, &IopSifHandler, nullptr);
    iop::EnableIntr(iop::IOP_IRQ_DMA_SIF1);
}

namespace {

// Schedules a landing on `dir`'s channel after its earlier work.
uint32_t Queue(Dir dir, int bytes, std::function<void()> land) {
    DirState& d = gLink->dir[dir];
    // Work starts when the channel is free. At tick 5000 with free_at 5600, 64 bytes start at 5600
    // and land at 5600 + 1128 = 6728.
    Tick start = std::max(Now(), d.free_at);
    d.free_at = start + Cost(bytes);
    uint32_t number = d.next++;
    ScheduleAt(d.free_at, [dir, number, land = std::move(land)] {
        // Set before `land` runs, so a callback that asks Landed already finds its own transfer
        // counted.
        gLink->dir[dir].landed = number;
        if (land) land();
    });
    return number;
}

}  // namespace

uint32_t IopGeneration() { return gLink->iop_generation; }
HandlerTable& Handlers(Dir to) { return gLink->dir[to].table; }

void SetSystemHandler(Dir to, int cid, void (*func)(void*, void*), void* data) {
    gLink->dir[to].system[cid & 0x1F] = HandlerEntry{func, data};
}

uint32_t Landed(Dir dir) { return gLink->dir[dir].landed; }

uint32_t Transfer(Dir dir, void* dst, const void* src, int size, std::function<void()> landed) {
    if (size < 0) size = 0;
    // The source is read as the transfer starts.
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(src), static_cast<const uint8_t*>(src) + size);
    bytes.resize(AlignUp(size_t(size), 16), 0);
    return Queue(dir, size, [dst, bytes = std::move(bytes), landed = std::move(landed)] {
        if (dst && !bytes.empty()) memcpy(dst, bytes.data(), bytes.size());
        if (landed) landed();
    });
}

uint32_t SendPacket(Dir dir, int cid, const void* packet, int packet_size, const void* src_extra,
                    void* dest_extra, int size_extra) {
    if (packet_size < 16 || packet_size > 112 || size_extra < 0) return 0;
    Arrived a;
    a.cid = cid;
    a.packet.assign(static_cast<const uint8_t*>(packet), static_cast<const uint8_t*>(packet) + packet_size);
    uint32_t hdr[4];
    memcpy(hdr, a.packet.data(), 16);
    // The low byte holds the packet size, which the limit of 112 keeps within 8 bits, and the
    // extra size sits above it: 32 and 256 give 0x10020. Bytes 12 to 15 stay as the sender wrote
    // them.
    hdr[0] = uint32_t(packet_size) | uint32_t(size_extra) << 8;
    hdr[1] = dest_extra ? ToAddr(dest_extra) : 0;
    hdr[2] = uint32_t(cid);
    memcpy(a.packet.data(), hdr, 16);
    if (size_extra > 0 && src_extra && dest_extra) Transfer(dir, dest_extra, src_extra, size_extra);
    uint32_t gen = gLink->iop_generation;
    return Queue(dir, packet_size, [dir, gen, a = std::move(a)]() mutable {
        // A packet for an IOP that has since been reset is dropped here, but Queue has already
        // counted its number as landed.
        if (dir == kToIop && gen != gLink->iop_generation) return;
        gLink->dir[dir].arrived.push_back(std::move(a));
        RaiseReceiver(dir);
    });
}

uint32_t SendSystem(Dir dir, std::function<void()> sys, int bytes) {
    Arrived a;
    a.sys = std::move(sys);
    uint32_t gen = gLink->iop_generation;
    return Queue(dir, bytes, [dir, gen, a = std::move(a)]() mutable {
        if (dir == kToIop && gen != gLink->iop_generation) return;
        gLink->dir[dir].arrived.push_back(std::move(a));
        RaiseReceiver(dir);
    });
}

}  // namespace ps2::sif
