// The EE's side of VXA's command link for tests: sends command 0 packets
// and records the command 1 answers, and plays the exchanges the EE half of
// the audio library makes (handshake, uploads into SPU2 memory).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/sif_peers.h"
#include "vxa_link.h"

namespace vxa_test {

struct Ee {
    ps2::testing::EeCmdPeer peer{{iop::kVxaIopCommand}};
    size_t next = 0;       // the next answer Take returns
    void* work = nullptr;  // the IOP's work area, after Handshake

    void Send(uint32_t type, uint32_t value = 0, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t src = 0,
              uint32_t dst = 0, uint32_t size = 0, const void* data = nullptr, void* dest = nullptr,
              uint32_t bytes = 0) {
        iop::VxaRPCCmd c{};
        c.type = type;
        c.value = value;
        c.src = src;
        c.dst = dst;
        c.size = size;
        c.param1 = p1;
        c.param2 = p2;
        c.last = 1;
        const auto* b = reinterpret_cast<const uint8_t*>(&c);
        std::vector<uint8_t> payload(b + 16, b + sizeof c);
        ASSERT_NE(peer.Send(iop::kVxaEeCommand, payload, data, dest, int(bytes)), 0u);
    }
    iop::VxaRPCCmd Take() {
        peer.WaitFor(next + 1);
        iop::VxaRPCCmd c{};
        const auto& bytes = peer.seen()[next++].bytes;
        EXPECT_EQ(bytes.size(), sizeof c);
        memcpy(&c, bytes.data(), std::min(bytes.size(), sizeof c));
        return c;
    }
    // Takes answers until one of `type` comes (others are skipped).
    iop::VxaRPCCmd TakeType(uint32_t type) {
        for (;;) {
            iop::VxaRPCCmd c = Take();
            if (c.type == type) return c;
        }
    }
    // Sends a request of the wait convention and returns its answer.
    iop::VxaRPCCmd Ask(uint32_t type, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t value = 77) {
        Send(type, value, p1, p2);
        iop::VxaRPCCmd a = Take();
        EXPECT_EQ(a.type, type + 1);
        EXPECT_EQ(a.value, value);
        return a;
    }
    // Version check and the work area's address, as the EE opens the link.
    void Handshake() {
        Send(iop::kVxaVersionRequest, 1);
        EXPECT_EQ(Take().param1, iop::kVxaModuleVersion);
        Send(iop::kVxaWorkAreaRequest, 2);
        work = FromAddr<void>(Take().param1);
    }
    // Uploads `size` bytes into SPU2 memory at `spu2` (type 7), a piece into
    // the work area on every answer 15; returns the number of answers 15.
    int Upload(const void* src, uint32_t spu2, uint32_t size, uint32_t value = 0x55) {
        const uint32_t first = std::min<uint32_t>(size, iop::kVxaWorkAreaSize);
        Send(iop::kVxaUploadEeToSpu2, value, 0, 0, ToAddr(src), spu2, size, src, work, first);
        int answers = 0;
        for (;;) {
            iop::VxaRPCCmd a = TakeType(iop::kVxaUploadPieceDone);
            ++answers;
            if (a.last) return answers;
            const uint32_t piece = std::min<uint32_t>(a.size, iop::kVxaWorkAreaSize);
            Send(iop::kVxaUploadEeToSpu2, a.value, 0, 0, a.src, a.dst, a.size, FromAddr<void>(a.src), work,
                 piece);
        }
    }
};

// Waits `us` microseconds of virtual time.
inline void Wait(uint64_t us) {
    const ps2::Tick end = ps2::Now() + ps2::MicrosToTicks(us);
    while (ps2::Now() < end) ps2::SpinUntil(end);
}

}  // namespace vxa_test
