// Whole-run fills and copies of the sprite stages through the scratchpad:
// a fill lays its pattern over the scratchpad once and sends it to the run
// with the from-scratchpad channel (8); a copy passes each block through
// the scratchpad, in with the to-scratchpad channel (9) and out with 8.
// Whole quadwords go by DMA, the last bytes of the run by the processor.
#include <algorithm>
#include <cstring>

#include "ps2/addr.h"
#include "ps2/dmac.h"
#include "ps2/hw.h"
#include "ps2/kernel.h"
#include "ptanksky.h"

namespace {

constexpr uint32_t kBlockQwords = sizeof(ps2::g_scratchpad) / 16; // 1,024
constexpr uint32_t kFromSpr = 8, kToSpr = 9;

uint32_t chcrOf(uint32_t channel) { return channel == kFromSpr ? D8_CHCR : D9_CHCR; }

// Waits for the channel through the coprocessor condition, only that
// channel selected meanwhile.
void waitChannel(uint32_t channel)
{
    if ((ReadHwReg(chcrOf(channel)) & D_CHCR_STR) == 0) {
        return;
    }
    const uint32_t pcr = ReadHwReg(D_PCR);
    WriteHwReg(D_PCR, (pcr & ~0x3FFu) | 1u << channel);
    while (!ps2::dma::Cpcond0()) {}
    WriteHwReg(D_PCR, pcr);
}

void start(uint32_t channel, uint32_t sprOffset, const void *memory, uint32_t qwords)
{
    waitChannel(channel);
    WriteHwReg(D_STAT, 1u << channel); // its end status cleared
    WriteHwReg(chcrOf(channel) + D_SADR_OFF, sprOffset);
    WriteHwReg(chcrOf(channel) + D_MADR_OFF, ToAddr(memory));
    WriteHwReg(chcrOf(channel) + D_QWC_OFF, qwords);
    WriteHwReg(chcrOf(channel), D_CHCR_STR);
}

// The data cache written back and both channels idle: the scratchpad is
// ours. False when the run cannot go by DMA (a destination or source off a
// quadword boundary), the caller then writing it itself.
bool begin(const void *destination, const void *source = nullptr)
{
    if (reinterpret_cast<uintptr_t>(destination) % 16 != 0 ||
        reinterpret_cast<uintptr_t>(source) % 16 != 0) {
        return false;
    }
    FlushCache(0);
    waitChannel(kFromSpr);
    waitChannel(kToSpr);
    return true;
}

// Sends the pattern laid over the scratchpad to the run's whole quadwords
// and returns the bytes after them.
VxUInt32 sendPattern(VxUInt8 *destination, VxUInt32 bytes)
{
    const uint32_t qwords = bytes / 16;
    for (uint32_t done = 0; done < qwords;) {
        const uint32_t n = std::min(qwords - done, kBlockQwords);
        start(kFromSpr, 0, destination + 16 * size_t(done), n);
        done += n;
    }
    waitChannel(kFromSpr);
    return bytes % 16;
}

// A fill by a pattern of 4, 8, 16 or 32 bytes (32: two alternating
// quadwords, so a run starts with the pattern's first half).
void fill(void *destination, VxUInt32 bytes, const VxUInt8 *pattern, size_t size)
{
    auto *d = static_cast<VxUInt8 *>(destination);
    VxUInt32 done = 0;
    if (begin(d)) {
        for (size_t at = 0; at < sizeof(ps2::g_scratchpad); at += size) {
            std::memcpy(ps2::g_scratchpad + at, pattern, size);
        }
        done = bytes - sendPattern(d, bytes);
    }
    for (; done < bytes; done++) {
        d[done] = pattern[done % size];
    }
}

} // namespace

void _vpPTankRunFill4(void *destination, VxUInt32 bytes, VxUInt32 value)
{
    VxUInt8 pattern[4];
    std::memcpy(pattern, &value, 4);
    fill(destination, bytes, pattern, 4);
}

void _vpPTankRunFill8(void *destination, VxUInt32 bytes, const void *pattern)
{
    fill(destination, bytes, static_cast<const VxUInt8 *>(pattern), 8);
}

void _vpPTankRunFill16(void *destination, VxUInt32 bytes, const void *pattern)
{
    fill(destination, bytes, static_cast<const VxUInt8 *>(pattern), 16);
}

void _vpPTankRunFill32(void *destination, VxUInt32 bytes, const void *pattern)
{
    fill(destination, bytes, static_cast<const VxUInt8 *>(pattern), 32);
}

void _vpPTankRunCopy(void *destination, const void *source, VxUInt32 bytes)
{
    auto *d = static_cast<VxUInt8 *>(destination);
    const auto *s = static_cast<const VxUInt8 *>(source);
    VxUInt32 done = 0;
    if (begin(d, s)) {
        const uint32_t qwords = bytes / 16;
        for (uint32_t at = 0; at < qwords;) {
            const uint32_t n = std::min(qwords - at, kBlockQwords);
            waitChannel(kFromSpr); // the scratchpad's last block is out
            start(kToSpr, 0, s + 16 * size_t(at), n);
            waitChannel(kToSpr);
            start(kFromSpr, 0, d + 16 * size_t(at), n);
            at += n;
        }
        waitChannel(kFromSpr);
        done = 16 * qwords;
    }
    std::memcpy(d + done, s + done, bytes - done);
}
