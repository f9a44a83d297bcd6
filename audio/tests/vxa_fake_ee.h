// The EE's side of VXA's command link for tests: sends command 0 packets
// and records the command 1 answers, and plays the exchanges the EE half of
// the audio library makes (handshake, uploads into SPU2 memory).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "base/align.h"
#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/sif_peers.h"
#include "vxa_link.h"
#include "vxa_stream_container.h"

namespace vxa_test {

struct Ee {
    ps2::testing::EeCmdPeer peer{{iop::kVxaIopCommand}};
    size_t next = 0;       // the next answer Take returns
    void* work = nullptr;  // the IOP's work area, after Handshake

    void Send(uint32_t type, uint32_t value = 0, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t src = 0,
              uint32_t dst = 0, uint32_t size = 0, const void* data = nullptr, void* dest = nullptr,
              uint32_t bytes = 0) {
        iop::VxaRPCPacket c{};
        c.type = type;
        c.callback = value;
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
    iop::VxaRPCPacket Take() {
        peer.WaitFor(next + 1);
        iop::VxaRPCPacket c{};
        const auto& bytes = peer.seen()[next++].bytes;
        EXPECT_EQ(bytes.size(), sizeof c);
        memcpy(&c, bytes.data(), std::min(bytes.size(), sizeof c));
        return c;
    }
    // Whether the IOP has sent a packet of `type` so far.
    bool Seen(uint32_t type) {
        for (const auto& p : peer.seen()) {
            iop::VxaRPCPacket c{};
            memcpy(&c, p.bytes.data(), std::min(p.bytes.size(), sizeof c));
            if (c.type == type) return true;
        }
        return false;
    }
    // Takes answers until one of `type` comes (others are skipped).
    iop::VxaRPCPacket TakeType(uint32_t type) {
        for (;;) {
            iop::VxaRPCPacket c = Take();
            if (c.type == type) return c;
        }
    }
    // Sends a request of the wait convention and returns its answer.
    iop::VxaRPCPacket Ask(uint32_t type, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t value = 77) {
        Send(type, value, p1, p2);
        iop::VxaRPCPacket a = Take();
        EXPECT_EQ(a.type, type + 1);
        EXPECT_EQ(a.callback, value);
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
            iop::VxaRPCPacket a = TakeType(iop::kVxaUploadPieceDone);
            ++answers;
            if (a.last) return answers;
            const uint32_t piece = std::min<uint32_t>(a.size, iop::kVxaWorkAreaSize);
            Send(iop::kVxaUploadEeToSpu2, a.callback, 0, 0, a.src, a.dst, a.size, FromAddr<void>(a.src), work,
                 piece);
        }
    }
};

// The EE's allocators of hardware voices, SPU2 memory and PCM input
// channels, answering VXA's requests for them (packets 30-41) as they come.
// Keep it in static storage; Serve installs it on the EE's side.
struct EeAllocators {
    iop::VxaRPCRequestRecord voiceRecord{};
    iop::VxaRPCRequestRecord pcmRecord{};
    uint64_t voices = 0;        // bit n: hardware voice n taken
    uint32_t channels = 0;      // PCM input channels taken
    uint32_t memory = 0x80000;  // the next SPU2 address handed out
    uint32_t handles = 0;
    // Called with each packet before it is answered.
    std::function<void(ps2::testing::EeCmdPeer&, const iop::VxaRPCPacket&)> before;

    void Serve(Ee& ee) {
        ps2::testing::EeCmdPeer* peer = &ee.peer;
        peer->on_packet = [this, peer](const ps2::testing::SeenPacket& p) {
            iop::VxaRPCPacket c{};
            memcpy(&c, p.bytes.data(), std::min(p.bytes.size(), sizeof c));
            if (before) before(*peer, c);
            Answer(*peer, c);
        };
    }

private:
    static void Send(ps2::testing::EeCmdPeer& peer, uint32_t type, uint32_t p1, uint32_t p2,
                     iop::VxaRPCRequestRecord* record = nullptr) {
        iop::VxaRPCPacket c{};
        c.type = type;
        c.param1 = p1;
        c.param2 = p2;
        c.last = 1;
        if (record) {
            c.src = ToAddr(record);
            c.dst = p1;
            c.size = sizeof *record;
        }
        const auto* b = reinterpret_cast<const uint8_t*>(&c);
        peer.Send(iop::kVxaEeCommand, std::vector<uint8_t>(b + 16, b + sizeof c), record,
                  record ? FromAddr<void>(p1) : nullptr, record ? int(sizeof *record) : 0);
    }
    void Answer(ps2::testing::EeCmdPeer& peer, const iop::VxaRPCPacket& c) {
        iop::VxaRPCRequestRecord& v = voiceRecord;
        iop::VxaRPCRequestRecord& m = pcmRecord;
        switch (c.type) {
        case iop::kVxaVoiceRequest:
        case iop::kVxaPcmRequest: {
            iop::VxaRPCRequestRecord& r = c.type == iop::kVxaVoiceRequest ? v : m;
            r.words[iop::kVxaRecordEe] = ToAddr(&r);
            r.words[iop::kVxaRecordIop] = c.param1;
            Send(peer, c.type + 2, c.param1, ToAddr(&r));
            return;
        }
        case iop::kVxaVoiceRequestRecord: {  // the IOP's record is in `v`
            uint32_t masks[2] = {0, 0};
            uint32_t granted = 0;
            for (uint32_t n = 0; n < 48 && granted < v.words[4]; ++n)
                if (!(voices >> n & 1)) {
                    masks[n / 24] |= 1u << (n % 24);
                    ++granted;
                }
            v.words[8] = 0;
            if (granted == v.words[4]) {
                voices |= uint64_t(masks[0]) | uint64_t(masks[1]) << 24;
                v.words[6] = masks[0];
                v.words[7] = masks[1];
                v.words[8] = memory;
                v.words[9] = ++handles;
                memory += AlignUp(v.words[3], 64);
            }
            Send(peer, iop::kVxaVoiceGranted, c.param1, 0, &v);
            return;
        }
        case iop::kVxaVoiceRelease:
            voices &= ~(uint64_t(v.words[6]) | uint64_t(v.words[7]) << 24);
            Send(peer, iop::kVxaVoiceReleased, c.param1, 0);
            return;
        case iop::kVxaPcmRequestRecord:
            m.words[5] = (channels & m.words[4]) ? 0 : m.words[4];
            channels |= m.words[5];
            Send(peer, iop::kVxaPcmGranted, c.param1, 0, &m);
            return;
        case iop::kVxaPcmRelease:
            channels &= ~m.words[4];
            Send(peer, iop::kVxaPcmReleased, c.param1, 0);
            return;
        default: return;
        }
    }
};

// The EE's output status blocks: the working block it sends each frame and
// the block the IOP's copy comes back into. Keep it in static storage.
struct EeOutput {
    iop::VxaOutputSPU2Status work{};
    iop::VxaOutputSPU2Status back{};
    uint32_t iop = 0;  // the IOP's block
    uint32_t sequence = 0;
    uint32_t voices = 0;

    // Packets 17, 19 and 21 as the EE creates its output.
    void Open(Ee& ee, uint32_t voiceCount = 48, uint32_t reverbMask = 0) {
        ee.Send(iop::kVxaOutputCreate, 1, voiceCount, reverbMask);
        voices = ee.TakeType(iop::kVxaOutputCreated).param1;
        ee.Send(iop::kVxaOutputQuery, 2);
        ee.TakeType(iop::kVxaOutputQueryAnswer);
        ee.Send(iop::kVxaOutputStatusAddress, 3, ToAddr(&back));
        iop = ee.TakeType(iop::kVxaOutputStatusAnswer).param1;
        for (auto& v : work.voices) v.state = iop::kVxaVoiceFreeState;
        work.masterVolume = 0xFFFF;
        work.reverbType = 1;
        work.speakerConfig = 1;
    }
    // One frame: sends the working block (packet 20) and waits for the
    // IOP's copy; then takes the play positions and states as the EE does.
    // Returns the virtual time from the send to the answer.
    ps2::Tick Frame(Ee& ee) {
        work.sequence = ++sequence;
        const ps2::Tick sent = ps2::Now();
        ee.Send(iop::kVxaOutputUpdate, 0, 0, 0, ToAddr(&work), iop, sizeof work, &work, FromAddr<void>(iop),
                sizeof work);
        ee.TakeType(iop::kVxaOutputUpdate);
        const ps2::Tick took = ee.peer.seen()[ee.next - 1].time - sent;
        EXPECT_EQ(back.sequence, sequence);
        for (uint32_t i = 0; i < voices; ++i) {
            iop::VxaVoiceSPU2Status& w = work.voices[i];
            const iop::VxaVoiceSPU2Status& b = back.voices[i];
            const bool justStarted = w.state == iop::kVxaVoiceStartState;
            if (b.state == iop::kVxaVoicePlayingState) w.position = b.position;
            if (justStarted && b.state == iop::kVxaVoicePlayingState) w.state = iop::kVxaVoicePlayingState;
            if (!justStarted && b.state == iop::kVxaVoiceStoppedState) {
                w.state = iop::kVxaVoiceFreeState;
                w.position = 0;
            }
        }
        return took;
    }
};

// The EE's mirror of one IOP stream: its state block, sent with packet 54
// whenever the IOP has answered the previous one, and the area the IOP's
// replies land in (a full reply fills it, a status record its last 256
// bytes). Keep it in static storage.
struct EeStream {
    alignas(16) iop::VxaStreamStateBlock block{};
    alignas(16) uint8_t reply[4096]{};
    uint32_t handle = 0;    // the IOP's handle of the object
    uint32_t incoming = 0;  // the IOP's incoming area
    uint32_t sequence = 0;
    std::vector<uint32_t> kinds;     // reply kind of every answer
    std::vector<uint32_t> statuses;  // stream status of every answer

    iop::VxaStreamStatusRecord& Status() {
        return *reinterpret_cast<iop::VxaStreamStatusRecord*>(reply + 3840);
    }
    const iop::VxaStreamStateBlock& Returned() const {
        return *reinterpret_cast<const iop::VxaStreamStateBlock*>(reply);
    }
    const iop::VxaStreamContainerSummary& Summary() const {
        return *reinterpret_cast<const iop::VxaStreamContainerSummary*>(reply + sizeof block);
    }
    // Packet 54 with the block as it stands, the sequence number unchanged.
    void Resend(Ee& ee) {
        ee.Send(iop::kVxaStreamStateUpdate, 0, 0, handle, ToAddr(&block), incoming, sizeof block, &block,
                FromAddr<void>(incoming), sizeof block);
    }
    // The address of a field of the block, as the IOP sees it.
    uint32_t At(const void* field) const {
        return incoming +
               uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&block));
    }
    // Packets 50 and 56: the object and its incoming area.
    void Create(Ee& ee) {
        ee.Send(iop::kVxaStreamCreate, 5, 0, ToAddr(reply + 3840));
        handle = ee.TakeType(iop::kVxaStreamCreate + 1).param2;
        ee.Send(iop::kVxaStreamStateQuery, 6, 0, handle);
        incoming = ee.TakeType(iop::kVxaStreamStateQuery + 1).param2;
    }
    // New media: a file by name, with the play state asked for.
    void Media(const char* name, uint32_t playState = iop::kVxaProcessPlay) {
        block.media = iop::VxaMediaDescriptor{};
        block.media.name = At(block.name);
        block.media.kind = iop::kVxaMediaFile;
        strncpy(block.name, name, sizeof block.name - 1);
        block.command.flags = iop::kVxaCmdNewMedia | iop::kVxaCmdPlayState;
        block.command.playState = playState;
        block.command.media = At(&block.media);
        block.command.pitch = 0x10000;
    }
    // One frame: the block (packet 54) and the IOP's answer (packet 55).
    // Flags are sent once each, except a play state asked for while the
    // stream opens, which is held until it runs.
    uint32_t Frame(Ee& ee) {
        block.sequence = ++sequence;
        Resend(ee);
        ee.TakeType(iop::kVxaStreamStateReport);
        EXPECT_EQ(Status().sequence, sequence);
        kinds.push_back(Status().replyKind);
        statuses.push_back(Status().status);
        if (Status().replyKind == iop::kVxaReplyFull)
            memcpy(block.gains, Returned().gains, sizeof block.gains);
        const uint32_t held =
            Status().status == iop::kVxaStatusOpening ? uint32_t(iop::kVxaCmdPlayState) : 0u;
        block.command.flags &= held;
        return Status().status;
    }
};

// Waits `us` microseconds of virtual time.
inline void Wait(uint64_t us) {
    const ps2::Tick end = ps2::Now() + ps2::MicrosToTicks(us);
    while (ps2::Now() < end) ps2::SpinUntil(end);
}

}  // namespace vxa_test
