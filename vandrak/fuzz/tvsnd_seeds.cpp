// Seed call lists for tvsnd_fuzz: the calls and batches the sound library
// sends while a level plays.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/align.h"
#include "fuzz_support.h"
#include "tvsnd_protocol.h"

namespace {

// One entry per call: the function byte, the size as 16 bits with the low byte first, then the
// data. A size over 65535 would lose its high bits and put the reader out of step with the entries
// after it.
struct Calls {
    std::vector<uint8_t> bytes;
    void Add(uint8_t fno, const void* data, size_t n) {
        bytes.push_back(fno);
        bytes.push_back(uint8_t(n));
        bytes.push_back(uint8_t(n >> 8));
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
    }
    // Sends the object's own bytes, so T must be a plain struct or number that does not keep its
    // data elsewhere.
    template <typename T>
    void Add(uint8_t fno, const T& t) {
        Add(fno, &t, sizeof t);
    }
};

// Records laid end to end, each a header and its data padded to a multiple of 4. The header counts
// halfwords of padded data: a uint32_t takes 4 bytes and is recorded as 2. The target steps by
// that count, so it must match what is appended.
struct Batch {
    std::vector<uint8_t> bytes;
    template <typename T>
    void Add(uint16_t command, const T& t) {
        size_t padded = AlignUp(sizeof t, 4);
        tvsnd::BatchRecord r{command, uint16_t(padded / 2)};
        bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&r), reinterpret_cast<uint8_t*>(&r) + sizeof r);
        size_t at = bytes.size();
        bytes.resize(at + padded, 0);
        std::memcpy(bytes.data() + at, &t, sizeof t);
    }
    // Closes the batch: the header claims 0 halfwords although the frame word follows it, and the
    // target's walk over the records stops at this command, so records must be added before it.
    void End(uint32_t frame) {
        tvsnd::BatchRecord r{15, 0};
        bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&r), reinterpret_cast<uint8_t*>(&r) + sizeof r);
        bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&frame), reinterpret_cast<uint8_t*>(&frame) + 4);
    }
};

tvsnd::SetVoiceArgs Voice(uint32_t voice, uint16_t changes, uint16_t mode, uint32_t start, uint32_t length) {
    tvsnd::SetVoiceArgs a{};
    a.voice = voice;
    a.changes = changes;
    a.mode = mode;
    a.pitch = 0x1000;
    a.volume_left = a.volume_right = 0x3FFF;
    a.envelope1 = 0x00FF;
    a.envelope2 = 0x1FC0;
    a.start = start;
    a.length = length;
    a.handle = -1;
    return a;
}

bool Write(const std::string& path, const std::vector<uint8_t>& b) {
    return ps2::fuzz::WriteSeed(path, b.data(), b.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string dir = argv[1];
    Calls memory;
    memory.Add(tvsnd::kMemAlloc, tvsnd::MemAllocArgs{tvsnd::kPoolSound, 0x1000, tvsnd::kFromBottom});
    memory.Add(tvsnd::kMemGetState, uint32_t(0));
    memory.Add(tvsnd::kMemSetDirection, tvsnd::MemAllocArgs{tvsnd::kPoolSound, 0, tvsnd::kFromTop});
    memory.Add(tvsnd::kMemRestore, tvsnd::MemRestoreArgs{tvsnd::kPoolSound, tvsnd::kRestoreBoth, 0, 0});
    // Once it has a staging block, the target writes that block's address over the source of 0 and
    // keeps the 256 bytes, which are under its limit of 4096.
    memory.Add(tvsnd::kTransfer, tvsnd::TransferArgs{0, 0x6000, 256});
    memory.Add(tvsnd::kMasterVol, uint32_t(0x3FFF));
    bool ok = Write(dir + "/memory", memory.bytes);

    Calls voices;
    voices.Add(tvsnd::kVoiceAlloc, uint32_t(2));
    voices.Add(tvsnd::kSetVoice, Voice(1, 0x1F, tvsnd::kModeLoop, 0x6000, 256));
    voices.Add(tvsnd::kSetReverb, tvsnd::SetReverbArgs{0, 3, 0x3FFF, 0x3FFF, 10, 20});
    voices.Add(tvsnd::kStreamAlloc, uint32_t(1));
    voices.Add(tvsnd::kSetVoice, Voice(2, 0x1F, tvsnd::kModeStream, 0, 0x4000));
    voices.Add(tvsnd::kVoiceFree, uint32_t(1));
    voices.Add(tvsnd::kStreamFree, uint32_t(2));
    ok = Write(dir + "/voices", voices.bytes) && ok;

    Batch b;
    b.Add(tvsnd::kSetVoice,
          Voice(1, tvsnd::kChangeVolume | tvsnd::kChangePitch | tvsnd::kChangeKeyOn, 0, 0x6000, 64));
    b.Add(tvsnd::kMasterVol, uint32_t(0x2000));
    b.Add(tvsnd::kSetVoice, Voice(1, tvsnd::kChangeKeyOff, 0, 0, 0));
    b.End(42);
    Calls batch;
    batch.Add(tvsnd::kVoiceAlloc, uint32_t(1));
    // Passed by pointer and length, since the one-object form would copy the vector object rather
    // than the records it owns.
    batch.Add(tvsnd::kBatch, b.bytes.data(), b.bytes.size());
    batch.Add(tvsnd::kQuit, nullptr, 0);
    ok = Write(dir + "/batch", batch.bytes) && ok;
    return ok ? 0 : 1;
}
