// The IOP's sound library (voices, envelope and addresses through its
// codes, the SPU2 IRQ, DMA voice and block transfers, batches and effect),
// the EE's remote calls through SDRDRV, and the WAV the session hears.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "iop/kernel.h"
#include "iop/libsd.h"
#include "iop/sif.h"
#include "iop/iop_intc.h"
#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/disc.h"
#include "ps2/sdremote.h"
#include "ps2/sif.h"
#include "ps2/spu2.h"
#include "ps2/testing.h"
#include "ps2/testing/temp_dir.h"

#include "ps2/testing/disc.h"
#include "ps2/testing/wav.h"

namespace fs = std::filesystem;
namespace spu2 = ps2::spu2;
using ps2::testing::RunOnEE;
using ps2::testing::RunOnIOP;

namespace {

// Length of one 48 kHz output sample in virtual ticks, the unit that the waits and time checks
// below count in.
constexpr ps2::Tick T = spu2::kTicksPerSample;
// Where the tests put their main sample in sound memory. It is a multiple of 16, as ADPCM blocks
// are 16 bytes and the address checks below rely on that alignment.
constexpr uint32_t kSample = 0x5010;

// Waits for an absolute sample number, counted from virtual time 0. The loop asks again if a spin
// comes back early, and a time already past returns at once.
void WaitUntilSample(uint64_t n) {
    ps2::Tick until = n * T;
    while (ps2::Now() < until) ps2::SpinUntil(until);
}

// Virtual time at which the last console stopped.
ps2::Tick g_stopped_at = 0;
// Runs when a console stops and keeps the final time, which the tone test needs after RunOnIOP has
// returned to work out how many frames the WAV should hold.
ps2::StopHook g_stop_hook([] { g_stopped_at = ps2::Now(); });

// Waits relative to the present, so time spent between two calls adds to the total. It spins
// rather than sleeping, unlike Sleep below.
void WaitSamples(uint64_t n) {
    ps2::Tick until = ps2::Now() + n * T;
    while (ps2::Now() < until) ps2::SpinUntil(until);
}

// The IOP thread sleeps (other threads and the clock go on).
void Sleep(uint64_t samples) { iop::DelayThread(int(samples * 1000000 / 48000)); }

// IOP memory for a buffer.
uint8_t* IopAlloc(int size) {
    // The block belongs to the caller. Upload hands its block back with FreeSysMemory; the other
    // tests keep theirs until the run ends.
    return static_cast<uint8_t*>(iop::AllocSysMemory(iop::ALLOC_FIRST, size, nullptr));
}

// Both cores need their volume raised even when only core 0 plays, because core 0 is heard through
// core 1's external input.
void FullMasterVolume() {
    for (int core = 0; core < 2; ++core) {
        iop::sceSdSetParam(uint16_t(core | iop::SD_P_MVOLL), 0x3FFF);
        iop::sceSdSetParam(uint16_t(core | iop::SD_P_MVOLR), 0x3FFF);
    }
}

// ADPCM: per block the filter and shift with the least error, simulated
// with the device's decoder; block `plain` uses filter 0 (so that a loop
// back to it decodes the same whatever came before).
std::vector<uint8_t> Encode(const std::vector<int16_t>& pcm, int plain, uint8_t last_flags) {
    // A block holds 28 samples in 16 bytes, so 224 samples give 8 blocks or 128 bytes. Samples
    // after the last whole block are dropped, and the input must hold at least one block because
    // the flag writes at the end assume it.
    size_t blocks = pcm.size() / 28;
    std::vector<uint8_t> out(blocks * 16, 0);
    // The last two decoded samples, newest first. They are what the decoder will have produced,
    // not the source PCM, so each block is chosen with the errors of the earlier ones taken into
    // account.
    int32_t hist[2] = {0, 0};
    for (size_t b = 0; b < blocks; ++b) {
        int64_t best_err = INT64_MAX;
        uint8_t best[16] = {};
        int32_t best_hist[2] = {0, 0};
        // Filter 0 has both coefficients 0, so its prediction is (0 + 32) >> 6 = 0 whatever the
        // history holds. That is why the block a loop returns to is limited to it.
        for (int f = 0; f < (int(b) == plain ? 1 : 5); ++f) {
            for (int sh = 0; sh <= 12; ++sh) {
                // Byte 0 carries the filter in the high four bits and the shift in the low four.
                // Byte 1 holds the flags and stays 0 until the end of the function.
                uint8_t blk[16] = {uint8_t(f << 4 | sh), 0};
                // Each trial works on its own copy of the history, so a rejected filter and shift
                // leave no trace in the next trial.
                int32_t h[2] = {hist[0], hist[1]};
                static const int k0[5] = {0, 60, 115, 98, 122}, k1[5] = {0, 0, -52, -55, -60};
                int64_t err = 0;
                for (int i = 0; i < 28; ++i) {
                    // The coefficients are in 64ths, and adding 32 before the shift rounds to
                    // nearest. It has to match the device's arithmetic, or the simulated history
                    // would drift away from the real one.
                    int32_t pred = (h[0] * k0[f] + h[1] * k1[f] + 32) >> 6;
                    int32_t want = pcm[b * 28 + size_t(i)];
                    int32_t best_n = 0, best_v = 0;
                    int64_t e_min = INT64_MAX;
                    // Tries all sixteen nibble values for this sample and keeps the closest. The
                    // choice is made sample by sample, without looking at its effect on later
                    // ones.
                    for (int n = -8; n <= 7; ++n) {
                        // The nibble is placed at the top of a 16-bit value and shifted down: n =
                        // -8 gives -32768 at shift 0 and -8 at shift 12. Clamping comes after the
                        // prediction is added, so a loud sample saturates instead of wrapping.
                        int32_t v = std::clamp(((n << 12) >> sh) + pred, -32768, 32767);
                        int64_t e = int64_t(v - want) * (v - want);
                        if (e < e_min) {
                            e_min = e;
                            best_n = n;
                            best_v = v;
                        }
                    }
                    err += e_min;
                    // The earlier sample of a pair takes the low nibble: samples 0 and 1 share
                    // byte 2, and sample 27 ends in the high half of byte 15. The mask turns a
                    // negative n into its four-bit form, -1 into 15.
                    blk[2 + i / 2] |= uint8_t((best_n & 15) << (i % 2 ? 4 : 0));
                    h[1] = h[0];
                    h[0] = best_v;
                }
                // The strict comparison keeps the first candidate on a tie, which means the lower
                // filter and then the lower shift.
                if (err < best_err) {
                    best_err = err;
                    memcpy(best, blk, 16);
                    best_hist[0] = h[0];
                    best_hist[1] = h[1];
                }
            }
        }
        memcpy(&out[b * 16], best, 16);
        // The next block starts from the history of the winning trial, not from the trial that
        // happened to run last.
        hist[0] = best_hist[0];
        hist[1] = best_hist[1];
    }
    out[1] |= 4;  // loop start at the first block
    // This is the flag byte of the last block: with 128 bytes it is index 113, or 7 * 16 + 1. The
    // OR keeps the loop start bit when first and last block are the same. Callers pass 3 to end
    // and repeat, 1 to end and stop.
    out[out.size() - 15] |= last_flags;
    return out;
}

// For a loop without a click the length should be a whole number of periods, as with 224 samples
// of period 56 (four) or 336 of period 48 (seven).
std::vector<int16_t> Sine(int samples, double amplitude, double period) {
    std::vector<int16_t> s(size_t(samples), 0);
    for (int i = 0; i < samples; ++i)
        s[size_t(i)] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * i / period)));
    return s;
}

// Uploads by DMA on channel 0 and waits for it.
void Upload(uint32_t spu, const std::vector<uint8_t>& data) {
    // The transfer reads from IOP memory, so the data is first copied there from the host's
    // vector. The size must be accepted in full, or the assertion fails.
    uint8_t* buf = IopAlloc(int(data.size()));
    memcpy(buf, data.data(), data.size());
    ASSERT_EQ(iop::sceSdVoiceTrans(0, iop::SD_TRANS_MODE_WRITE, buf, spu, uint32_t(data.size())),
              int(data.size()));
    // The wait must come before the buffer is freed, since the DMA still needs the source until it
    // completes. A failed ASSERT here returns from this helper only, and the calling test goes on.
    ASSERT_EQ(iop::sceSdVoiceTransStatus(0, iop::SD_TRANS_STATUS_WAIT), 1);
    iop::FreeSysMemory(buf);
}

using ps2::testing::ReadWav;
using ps2::testing::Wav;

// ---------------------------------------------------------------- voices

TEST(LibsdVoice, EnvelopeAddressesKeyOffAndEnd) {
    // Two voices with the same envelope run side by side: one loops and is followed through
    // attack, sustain and release, the other plays out and shows what an ended voice leaves
    // behind.
    RunOnIOP([] {
        ASSERT_EQ(iop::sceSdInit(0), 0);
        // A looping sample of 8 blocks at 0x5010 and a one-shot of 2 blocks after it.
        auto loop = Encode(Sine(28 * 8, 8000, 56), 0, 3);
        auto once = Encode(Sine(28 * 2, 8000, 56), 0, 1);
        Upload(kSample, loop);
        // The loop takes 8 * 16 = 0x80 bytes, so the one-shot starts at 0x5090, again on a block
        // boundary.
        const uint32_t once_at = kSample + uint32_t(loop.size());
        Upload(once_at, once);

        // The voices sit on different cores, so core 0's end flags can be compared as a whole:
        // only voice 3 should ever be set there.
        const int v = iop::SD_VOICE(1, 5), w = iop::SD_VOICE(0, 3);
        // Attack: linear, +14 per sample; decay to sustain 0x4000; sustain
        // held; release linear, -16 per sample.
        for (int code : {v, w}) {
            iop::sceSdSetParam(uint16_t(code | iop::SD_VP_PITCH), 0x1000);
            // Attack shift 10 and step 0 give 7 << (11 - 10) = 14 a sample. Sustain field 7 means
            // a level of (7 + 1) * 0x800 = 0x4000.
            iop::sceSdSetParam(uint16_t(code | iop::SD_VP_ADSR1), 10 << 10 | 8 << 4 | 7);
            // Release shift 10 gives -8 << (11 - 10) = -16 a sample. Sustain shift 31 is so slow
            // that the level stands still for the length of the test.
            iop::sceSdSetParam(uint16_t(code | iop::SD_VP_ADSR2), 0x1F << 8 | 10);
            iop::sceSdSetParam(uint16_t(code | iop::SD_VP_VOLL), 0x3FFF);
            iop::sceSdSetParam(uint16_t(code | iop::SD_VP_VOLR), 0x3FFF);
        }
        iop::sceSdSetAddr(uint16_t(v | iop::SD_VA_SSA), kSample);
        iop::sceSdSetAddr(uint16_t(w | iop::SD_VA_SSA), once_at);
        EXPECT_EQ(iop::sceSdGetAddr(uint16_t(v | iop::SD_VA_SSA)), kSample);
        EXPECT_EQ(iop::sceSdGetParam(uint16_t(v | iop::SD_VP_ADSR1)), 10 << 10 | 8 << 4 | 7);

        // A switch register has one bit for each voice of a single core, so voices on two cores
        // take two writes.
        iop::sceSdSetSwitch(iop::SD_CORE_1 | iop::SD_S_KON, 1 << 5);
        iop::sceSdSetSwitch(iop::SD_CORE_0 | iop::SD_S_KON, 1 << 3);
        auto envx = [&] { return int(iop::sceSdGetParam(uint16_t(v | iop::SD_VP_ENVX))); };
        auto nax = [&] { return iop::sceSdGetAddr(uint16_t(v | iop::SD_VA_NAX)); };

        WaitSamples(1000);
        // A new voice needs a moment before its envelope moves, so about 998 of the 1000 samples
        // count: 14 * 998 = 13972, with four steps of slack either way.
        EXPECT_NEAR(envx(), 14 * 998, 14 * 4);  // attacking
        std::vector<uint32_t> seen;
        // Pitch 0x1000 consumes one source sample per output sample, so 40 steps of 17 samples
        // cover 680 samples, about 24 blocks or three passes of the loop. A step is shorter than
        // the 28 samples of a block, so no block is jumped over.
        for (int i = 0; i < 40; ++i) {
            uint32_t a = nax();
            EXPECT_GE(a, kSample);
            EXPECT_LT(a, kSample + loop.size());
            EXPECT_EQ(a % 16, 0u);
            if (seen.empty() || seen.back() != a) seen.push_back(a);
            WaitSamples(17);
        }
        EXPECT_GT(seen.size(), 15u);  // it moves, and wraps to the loop start
        // The search skips the first entry, because finding the start address there would only
        // show where the voice was, not that it came back.
        EXPECT_NE(std::find(seen.begin() + 1, seen.end(), kSample), seen.end());

        // The one-shot ended: its ENDX bit, envelope 0.
        EXPECT_EQ(iop::sceSdGetSwitch(iop::SD_CORE_0 | iop::SD_S_ENDX), 1u << 3);
        // The one-shot is just 56 samples long, so it ended long before this point. Its end flag
        // without the repeat flag drops the envelope to 0 without a key off.
        EXPECT_EQ(iop::sceSdGetParam(uint16_t(w | iop::SD_VP_ENVX)), 0);
        EXPECT_EQ(iop::sceSdGetSwitch(iop::SD_CORE_1 | iop::SD_S_ENDX) & (1u << 5), 1u << 5);  // looped

        // At 14 a sample the attack needs about 32767 / 14, some 2340 samples, so this wait covers
        // the rest of the attack and the whole decay.
        WaitSamples(20000);
        // Decay may stop a little off the nominal level, so the level really reached is saved and
        // used as the base for the hold and release checks.
        int sustain = envx();
        EXPECT_NEAR(sustain, 0x4000, 0x200);
        WaitSamples(1000);
        EXPECT_EQ(envx(), sustain);

        iop::sceSdSetSwitch(iop::SD_CORE_1 | iop::SD_S_KOFF, 1 << 5);
        WaitSamples(500);
        // Again two samples are allowed for the key off to take effect: the level should have
        // dropped by 16 * 498 = 7968.
        EXPECT_NEAR(envx(), sustain - 16 * 498, 16 * 4);  // releasing
        // After 1100 samples the release could have taken off about 17600, more than the highest
        // sustain accepted above (0x4200 = 16896), so the level must have reached 0 and stayed
        // there.
        WaitSamples(600);
        EXPECT_EQ(envx(), 0);
    });
}

// ---------------------------------------------------------------- SPU2 IRQ

struct IrqLog {
    // The handler appends one entry to both vectors at each interrupt, so equal indexes belong
    // together. The test reads them after the console has stopped.
    std::vector<ps2::Tick> times;
    std::vector<int> bits;
    // Which ring half the IRQ address is set to: 0 for 0x800, 1 for 0xA00.
    int position = 0;
};

// Interrupt handler that keeps the clock going by arming the other half of the ring each time.
// Without the new address and the re-arm, the regular series of interrupts would not go on.
int SyncClock(int core_bits, void* arg) {
    auto* log = static_cast<IrqLog*>(arg);
    log->times.push_back(ps2::Now());
    log->bits.push_back(core_bits);
    // The next address of the table; off and on again re-arms it.
    log->position ^= 1;
    // The address is changed before the enable goes off and on, so the re-armed interrupt already
    // waits for the new place. The first interrupt comes at 0x800 and moves it to 0xA00, 0x200
    // bytes or 256 samples of 16 bits further on.
    iop::sceSdSetAddr(iop::SD_CORE_0 | iop::SD_A_IRQA, log->position ? 0xA00 : 0x800);
    iop::sceSdSetCoreAttr(iop::SD_CORE_0 | iop::SD_C_IRQ_ENABLE, 0);
    iop::sceSdSetCoreAttr(iop::SD_CORE_0 | iop::SD_C_IRQ_ENABLE, 1);
    return 1;
}

TEST(LibsdIrq, OutputRingAddressesGiveAClockOf256Samples) {
    static IrqLog log;
    // The log is static and outlives a run, so it is emptied in case the test is repeated in the
    // same process.
    log = IrqLog{};
    RunOnIOP([] {
        ASSERT_EQ(iop::sceSdInit(0), 0);
        iop::sceSdSetSpu2IntrHandler(&SyncClock, &log);
        EXPECT_EQ(iop::sceSdGetSpu2IntrHandlerArgument(), &log);
        iop::sceSdSetAddr(iop::SD_CORE_0 | iop::SD_A_IRQA, 0x800);
        iop::sceSdSetCoreAttr(iop::SD_CORE_0 | iop::SD_C_IRQ_ENABLE, 1);
        EXPECT_EQ(iop::sceSdGetCoreAttr(iop::SD_CORE_0 | iop::SD_C_IRQ_ENABLE), 1);
        // Sleeping for 40 ring halves should bring about 40 interrupts. The check below asks for
        // 38, which leaves room at both ends of the interval.
        Sleep(256 * 40);
        iop::sceSdSetCoreAttr(iop::SD_CORE_0 | iop::SD_C_IRQ_ENABLE, 0);
    });
    ASSERT_GE(log.times.size(), 38u);
    for (size_t i = 0; i < log.times.size(); ++i) {
        // Only bit 0 may be set, since the interrupt is enabled on core 0 alone.
        EXPECT_EQ(log.bits[i], 1) << i;
        // Ring position 0 (0x800) or 256 (0xA00) was written just before.
        EXPECT_EQ(log.times[i] / T % 256, 1u) << i;
        if (i > 0) {
            // The spacing is compared in ticks, not samples, so even a delay of part of a sample
            // in one interrupt would show.
            EXPECT_EQ(log.times[i] - log.times[i - 1], 256 * T) << i;
        }
    }
}

// ---------------------------------------------------------------- voice transfers

int g_done_channel = -1;
ps2::Tick g_done_at = 0;
int g_done_calls = 0;
// Records the latest completion for the test to compare. The address of the call counter doubles
// as the user argument, which shows that the pointer given at registration comes back unchanged.
int TransDone(int channel, void* arg) {
    g_done_channel = channel;
    g_done_at = ps2::Now();
    ++g_done_calls;
    EXPECT_EQ(arg, &g_done_calls);
    return 1;
}

TEST(LibsdTransfer, VoiceTransfersTakeTimeAndInterrupt) {
    struct Case {
        int16_t channel;
        bool read;
    } cases[] = {{0, false}, {1, false}, {0, true}, {1, true}};
    // Both channels are tried in both directions, each case in a run of its own that starts with a
    // fresh sceSdInit.
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << k.channel << (k.read ? " read" : " write"));
        RunOnIOP([&] {
            ASSERT_EQ(iop::sceSdInit(0), 0);
            g_done_channel = -1;
            g_done_calls = 0;
            iop::sceSdSetTransIntrHandler(k.channel, &TransDone, &g_done_calls);
            constexpr uint32_t kSize = 4096, kAt = 0x10000;
            uint8_t* buf = IopAlloc(kSize);
            std::vector<uint8_t> pattern(kSize);
            // Multiplying by the odd number 13 gives 256 different bytes before the pattern
            // repeats, so data shifted by a few bytes would not compare equal.
            for (uint32_t i = 0; i < kSize; ++i) pattern[i] = uint8_t(i * 13 + 5);
            if (k.read) {
                // The source is put into sound memory directly, without using the library under
                // test. Clearing the buffer then makes sure it differs from the pattern until the
                // read completes.
                spu2::WriteMemory(kAt, pattern.data(), kSize);
                memset(buf, 0, kSize);
            } else {
                memcpy(buf, pattern.data(), kSize);
            }

            ps2::Tick t0 = ps2::Now();
            uint16_t mode = k.read ? iop::SD_TRANS_MODE_READ : iop::SD_TRANS_MODE_WRITE;
            ASSERT_EQ(iop::sceSdVoiceTrans(k.channel, mode, buf, kAt, kSize), int(kSize));
            // A status check returns at once with 0 while the channel is busy, and a second start
            // on it is refused rather than queued. The other channel (1 - channel) must still
            // report free.
            EXPECT_EQ(iop::sceSdVoiceTransStatus(k.channel, iop::SD_TRANS_STATUS_CHECK), 0);
            EXPECT_EQ(iop::sceSdVoiceTrans(k.channel, mode, buf, kAt, kSize), iop::SCE_SD_ERR_BUSY);
            EXPECT_EQ(iop::sceSdVoiceTransStatus(int16_t(1 - k.channel), iop::SD_TRANS_STATUS_CHECK), 1);
            // Nothing has moved yet.
            std::vector<uint8_t> now(kSize);
            if (k.read) {
                EXPECT_NE(memcmp(buf, pattern.data(), kSize), 0);
            } else {
                spu2::ReadMemory(kAt, now.data(), kSize);
                EXPECT_NE(now, pattern);
            }
            EXPECT_EQ(iop::sceSdVoiceTransStatus(k.channel, iop::SD_TRANS_STATUS_WAIT), 1);
            // The time is exact: 4096 bytes at the fixed cost per byte. The refused start and the
            // status checks in between must not have lengthened it.
            EXPECT_EQ(ps2::Now() - t0, kSize * iop::kSdDmaTicksPerByte);
            EXPECT_EQ(g_done_channel, k.channel);
            EXPECT_EQ(g_done_calls, 1);
            // The handler ran at the moment the transfer ended, the same tick at which the waiting
            // thread finds itself released.
            EXPECT_EQ(g_done_at - t0, kSize * iop::kSdDmaTicksPerByte);
            if (k.read) {
                EXPECT_EQ(memcmp(buf, pattern.data(), kSize), 0);
            } else {
                spu2::ReadMemory(kAt, now.data(), kSize);
                EXPECT_EQ(now, pattern);
            }
            iop::sceSdSetTransIntrHandler(k.channel, nullptr, nullptr);
        });
    }
}

// A completion handler that starts the next piece, as a driver's chain does:
// a thread waiting for the channel waits for the whole chain.
uint8_t* g_chain_buf = nullptr;
// Pieces the handler still has to start. It goes to -1 when the last piece ends, and the test
// takes that value as the end of the chain.
int g_chain_left = 0;
// The decrement comes after the comparison. Starting from 2, the first two completions each start
// a piece (2 to 1, 1 to 0), and the third finds 0, starts nothing and leaves -1.
int ChainNext(int channel, void*) {
    if (g_chain_left-- > 0) {
        EXPECT_EQ(
            iop::sceSdVoiceTrans(int16_t(channel), iop::SD_TRANS_MODE_WRITE, g_chain_buf, 0x20000, 2048),
            2048);
    }
    return 1;
}

TEST(LibsdTransfer, AChainStartedFromTheHandlerIsWaitedForWhole) {
    RunOnIOP([] {
        ASSERT_EQ(iop::sceSdInit(0), 0);
        g_chain_buf = IopAlloc(2048);
        g_chain_left = 2;
        iop::sceSdSetTransIntrHandler(1, &ChainNext, nullptr);
        ps2::Tick t0 = ps2::Now();
        ASSERT_EQ(iop::sceSdVoiceTrans(1, iop::SD_TRANS_MODE_WRITE, g_chain_buf, 0x20000, 2048), 2048);
        // Woken by each piece's end, it goes on waiting while the next runs.
        while (g_chain_left >= 0) {
            EXPECT_EQ(iop::sceSdVoiceTransStatus(1, iop::SD_TRANS_STATUS_WAIT), 1);
            // If pieces remain, the handler has already started the next one by the time the
            // waiter runs, so the channel must read busy again.
            if (g_chain_left >= 0) {
                EXPECT_EQ(iop::sceSdVoiceTransStatus(1, iop::SD_TRANS_STATUS_CHECK), 0);
            }
        }
        // One piece started by the test and two by the handler, with no gap between them: the time
        // is exactly that of 6144 bytes.
        EXPECT_EQ(ps2::Now() - t0, 3 * 2048 * iop::kSdDmaTicksPerByte);
        EXPECT_EQ(iop::sceSdVoiceTransStatus(1, iop::SD_TRANS_STATUS_CHECK), 1);
        iop::sceSdSetTransIntrHandler(1, nullptr, nullptr);
    });
}

TEST(LibsdTransfer, ProgrammedIoAndTheEdgesOfBothMemories) {
    RunOnIOP([] {
        ASSERT_EQ(iop::sceSdInit(0), 0);
        uint8_t* buf = IopAlloc(64);
        for (int i = 0; i < 64; ++i) buf[i] = uint8_t(0xA0 + i);
        ps2::Tick t0 = ps2::Now();
        // Programmed I/O: done at once, the channel stays free.
        ASSERT_EQ(iop::sceSdVoiceTrans(1, iop::SD_TRANS_MODE_WRITE | iop::SD_TRANS_BY_IO, buf, 0x5000, 64),
                  64);
        // Programmed I/O costs no virtual time here, unlike a DMA of the same size, so the clock
        // must not have moved at all.
        EXPECT_EQ(ps2::Now(), t0);
        EXPECT_EQ(iop::sceSdVoiceTransStatus(1, iop::SD_TRANS_STATUS_CHECK), 1);
        uint8_t back[64];
        spu2::ReadMemory(0x5000, back, 64);
        EXPECT_EQ(memcmp(back, buf, 64), 0);

        // Past the end of sound memory the transfer wraps to its start.
        ASSERT_EQ(iop::sceSdVoiceTrans(0, iop::SD_TRANS_MODE_WRITE, buf, spu2::kMemorySize - 16, 32), 32);
        iop::sceSdVoiceTransStatus(0, iop::SD_TRANS_STATUS_WAIT);
        // The first 16 bytes fill the end of sound memory, so address 0 must hold the second 16,
        // from buf + 16.
        spu2::ReadMemory(0, back, 16);
        EXPECT_EQ(memcmp(back, buf + 16, 16), 0);

        // Past the end of IOP memory it is cut there.
        uint8_t* end = ps2::iopk::g_iop_ram + sizeof ps2::iopk::g_iop_ram;
        // Only 100 bytes remain between the destination and the end of IOP memory, so a request
        // for 1000 is accepted but answers with the 100 it will move.
        EXPECT_EQ(iop::sceSdVoiceTrans(0, iop::SD_TRANS_MODE_READ, end - 100, 0x6000, 1000), 100);
        iop::sceSdVoiceTransStatus(0, iop::SD_TRANS_STATUS_WAIT);
    });
}

// ---------------------------------------------------------------- block transfers

int g_half_calls = 0;
// Counts how often the block transfer reports a half of its buffer. The test compares the total
// with the number of passes made.
int BlockHalf(int, void*) {
    ++g_half_calls;
    return 1;
}

TEST(LibsdTransfer, BlockTransferPlaysPcmUnchanged) {
    const ps2::testing::TempDir dir("libsd");
    const std::string path = (dir / "block.wav").string();
    // Recording is switched on before the console runs and off before the file is read back. The
    // temporary directory has to live until that reading is done.
    spu2::SetWavOutput(path.c_str());
    // The expected output, filled while the buffer is built and compared with the WAV after the
    // run.
    static std::vector<int16_t> left, right;
    constexpr int kUnits = 6;
    static std::vector<uint32_t> status;
    g_half_calls = 0;
    status.clear();
    RunOnIOP([] {
        ASSERT_EQ(iop::sceSdInit(0), 0);
        FullMasterVolume();
        // The initialisation leaves this input volume at 0, so block audio would be silent without
        // these two writes.
        iop::sceSdSetParam(iop::SD_CORE_0 | iop::SD_P_BVOLL, 0x7FFF);
        iop::sceSdSetParam(iop::SD_CORE_0 | iop::SD_P_BVOLR, 0x7FFF);
        iop::sceSdSetTransIntrHandler(0, &BlockHalf, nullptr);
        uint8_t* buf = IopAlloc(kUnits * 1024);
        left.clear();
        right.clear();
        for (int u = 0; u < kUnits; ++u) {
            // A unit is 1024 bytes: 256 left samples followed by 256 right ones, which is one half
            // of the output ring and not the interleaved layout of a WAV.
            auto* l = reinterpret_cast<int16_t*>(buf + u * 1024);
            for (int i = 0; i < 256; ++i) {
                int n = u * 256 + i;
                // From n = 1427 the value passes 32767 and wraps, but n * 37 stays under 65536 for
                // all 1536 samples, so no left value occurs twice. The later search for left[0]
                // can therefore find only the start of the buffer.
                l[i] = int16_t(n * 37 - 20000);
                l[256 + i] = int16_t(-(n * 11) + 7);
                left.push_back(l[i]);
                right.push_back(l[256 + i]);
            }
        }
        ASSERT_EQ(iop::sceSdBlockTrans(0, iop::SD_TRANS_MODE_WRITE | iop::SD_TRANS_LOOP, buf, kUnits * 1024),
                  0);
        // A running block transfer holds the channel against another block transfer and against a
        // voice transfer alike.
        EXPECT_EQ(iop::sceSdBlockTrans(0, iop::SD_TRANS_MODE_WRITE, buf, kUnits * 1024),
                  iop::SCE_SD_ERR_BUSY);
        EXPECT_EQ(iop::sceSdVoiceTrans(0, 0, buf, 0x6000, 64), iop::SCE_SD_ERR_BUSY);
        // Read just after each ring half begins.
        for (int i = 0; i < 12; ++i) {
            // Goes to one sample past the next multiple of 256. At sample 300, for example, it
            // waits for (1 + 1) * 256 + 1 = 513.
            WaitUntilSample((ps2::Now() / T / 256 + 1) * 256 + 1);
            // With the buffer's address taken off, the low 24 bits are an offset and bit 24 still
            // tells the half: unit 3 reads as 0x1000C00.
            status.push_back(iop::sceSdBlockTransStatus(0, 0) - ToAddr(buf));
        }
        // With the 12 halves above this makes about 36, or six passes of the buffer, the figure
        // used for the expected handler calls.
        Sleep(256 * 24);
        uint32_t last = iop::sceSdBlockTransStatus(0, 0) - ToAddr(buf);
        // Stopping returns the last position as an offset into the buffer plus the half bit,
        // whereas the status call gives an address. That is why it is compared with a value
        // already reduced by the buffer's address.
        uint32_t stopped = iop::sceSdStopTrans(0);
        EXPECT_EQ(stopped, (last & 0xFFFFFF) | (last >> 24) << 24) << std::hex << stopped;
        EXPECT_EQ(iop::sceSdBlockTransStatus(0, 0), 0u);
        EXPECT_EQ(iop::sceSdVoiceTransStatus(0, iop::SD_TRANS_STATUS_CHECK), 1);
    });
    spu2::SetWavOutput(nullptr);

    // The unit taken advances by one every 256 samples, round the buffer,
    // with the half bit in the second half.
    for (size_t i = 1; i < status.size(); ++i) {
        uint32_t prev = status[i - 1] & 0xFFFFFF, cur = status[i] & 0xFFFFFF;
        // The sum is taken modulo the buffer size of 6144 bytes, so unit 5 at 5120 is followed by
        // unit 0.
        EXPECT_EQ(cur, (prev + 1024) % (kUnits * 1024)) << i;
        EXPECT_EQ(status[i] >> 24, cur >= kUnits / 2 * 1024 ? 1u : 0u) << i;
    }
    // Start and middle of the buffer: twice per pass.
    EXPECT_NEAR(g_half_calls, 36 * 2 / kUnits, 1);

    Wav w;
    std::string why;
    ASSERT_TRUE(ReadWav(path, &w, &why)) << why;
    ASSERT_EQ(w.channels, 2);
    ASSERT_EQ(w.rate, 48000u);
    size_t frames = w.samples.size() / 2;
    size_t first = 0;
    while (first < frames && w.samples[2 * first] != left[0]) ++first;
    ASSERT_LT(first, 1024u);  // within two ring halves of the start
    size_t n = 0;
    // Compares 7680 frames, exactly five passes of the 1536-sample buffer, so the seam between its
    // end and its start is checked too.
    for (size_t f = first; f < frames && n < 30 * 256; ++f, ++n) {
        size_t k = n % left.size();
        ASSERT_EQ(w.samples[2 * f], left[k]) << f;
        ASSERT_EQ(w.samples[2 * f + 1], right[k]) << f;
    }
    // The loop also ends when the file runs out, so the count has to be checked to show that all
    // 30 ring halves were compared.
    EXPECT_EQ(n, 30u * 256);
}

int g_calls[2] = {0, 0};
// Counts completions for each channel separately, since both run at once in the next test. The
// mask keeps the index inside the two-element array.
int CountCalls(int channel, void*) {
    ++g_calls[channel & 1];
    return 1;
}

TEST(LibsdTransfer, BlockWriteFromAPositionEndsAndABlockReadTakesTheOutput) {
    RunOnIOP([] {
        ASSERT_EQ(iop::sceSdInit(0), 0);
        FullMasterVolume();
        iop::sceSdSetParam(iop::SD_CORE_0 | iop::SD_P_BVOLL, 0x7FFF);
        iop::sceSdSetParam(iop::SD_CORE_0 | iop::SD_P_BVOLR, 0x7FFF);
        g_calls[0] = g_calls[1] = 0;
        iop::sceSdSetTransIntrHandler(0, &CountCalls, nullptr);
        iop::sceSdSetTransIntrHandler(1, &CountCalls, nullptr);
        constexpr int kUnits = 4, kReadUnits = 8;
        uint8_t* wbuf = IopAlloc(kUnits * 1024);
        uint8_t* rbuf = IopAlloc(kReadUnits * 1024);
        auto* w16 = reinterpret_cast<int16_t*>(wbuf);
        // The values wrap around 16 bits, but with the odd factor 53 all 2048 of them differ, so a
        // match in the recording can only be the right units.
        for (int i = 0; i < kUnits * 512; ++i) w16[i] = int16_t(i * 53 - 9000);
        memset(rbuf, 0, kReadUnits * 1024);

        // The output of core 1 (core 0's, through its external input) read
        // round a buffer on channel 1.
        ASSERT_EQ(
            iop::sceSdBlockTrans(1, iop::SD_TRANS_MODE_READ | iop::SD_TRANS_LOOP, rbuf, kReadUnits * 1024),
            0);
        // Units 2 and 3 only, once.
        ASSERT_EQ(iop::sceSdBlockTrans(0, iop::SD_TRANS_MODE_WRITE_FROM, wbuf, kUnits * 1024,
                                       wbuf + 2 * 1024 + 100),
                  0);
        // The requested position, 2048 + 100, is brought down to the start of its unit at 2048.
        // That is the middle of the 4096-byte buffer, so the half bit is already set.
        EXPECT_EQ(iop::sceSdBlockTransStatus(0, 0), ToAddr(wbuf + 2 * 1024) | 1u << 24);
        // Long enough for the two units to play out and be recorded, while the reader fills about
        // six of its eight units.
        WaitSamples(256 * 6);
        EXPECT_EQ(iop::sceSdBlockTransStatus(0, 0), 0u);
        EXPECT_EQ(iop::sceSdVoiceTransStatus(0, iop::SD_TRANS_STATUS_CHECK), 1);
        // Starting at the middle leaves only the end to report, so the handler is called once
        // rather than twice.
        EXPECT_EQ(g_calls[0], 1);  // at its end
        // The read was started with the loop flag and keeps running until it is stopped below.
        EXPECT_NE(iop::sceSdBlockTransStatus(1, 0), 0u);
        iop::sceSdStopTrans(1);
        EXPECT_GE(g_calls[1], 1);  // the read passed the middle of its buffer

        int found = -1;
        // Two adjacent units are compared at a time, so the last possible start is unit 6. The
        // copy is expected to begin on a unit boundary of the read buffer.
        for (int u = 0; u + 1 < kReadUnits && found < 0; ++u)
            if (memcmp(rbuf + u * 1024, wbuf + 2 * 1024, 2048) == 0) found = u;
        EXPECT_GE(found, 0) << "units 2 and 3 never came out whole";
    });
}

// ---------------------------------------------------------------- batches and effect

TEST(LibsdRegisters, BatchesEffectAndInitialMix) {
    RunOnIOP([] {
        ASSERT_EQ(iop::sceSdInit(0), 0);
        // What the initialisation leaves: every voice dry, core 0 into core 1.
        EXPECT_EQ(iop::sceSdGetParam(iop::SD_CORE_0 | iop::SD_P_MMIX), 0xFF0);
        // Core 1's mix has bits 2 and 3 set where core 0's has not. They let its external input
        // through, and the volume checked next opens that path fully.
        EXPECT_EQ(iop::sceSdGetParam(iop::SD_CORE_1 | iop::SD_P_MMIX), 0xFFC);
        EXPECT_EQ(iop::sceSdGetParam(iop::SD_CORE_1 | iop::SD_P_AVOLL), 0x7FFF);
        EXPECT_EQ(iop::sceSdGetParam(iop::SD_CORE_0 | iop::SD_P_MVOLR), 0x3FFF);
        EXPECT_EQ(iop::sceSdGetParam(iop::SD_CORE_0 | iop::SD_P_BVOLL), 0);
        // One bit for each of the 24 voices: all are on in the dry mix, and the matching effect
        // switch below has none.
        EXPECT_EQ(iop::sceSdGetSwitch(iop::SD_CORE_1 | iop::SD_S_VMIXR), 0xFFFFFFu);
        EXPECT_EQ(iop::sceSdGetSwitch(iop::SD_CORE_0 | iop::SD_S_VMIXEL), 0u);

        // A voice-wide batch over voices 2 and 7 of core 1, then reads.
        iop::sceSdBatch set[] = {
            {iop::SD_BSET_PARAM, uint16_t(iop::SD_VOICE_XXX | 1 | iop::SD_VP_PITCH), 0x0800},
            {iop::SD_BSET_ADDR, uint16_t(iop::SD_VOICE_XXX | 1 | iop::SD_VA_SSA), 0x7000},
            {iop::SD_BSET_PARAM, iop::SD_CORE_1 | iop::SD_P_EVOLL, 0x1234},
        };
        uint32_t rets[8] = {};
        // An entry with the voice wildcard runs once for each voice in the mask, here 2 and 7. Two
        // such entries and one core entry make 2 * 2 + 1 = 5 commands.
        EXPECT_EQ(iop::sceSdProcBatchEx(set, rets, 3, 1 << 2 | 1 << 7), 5);
        iop::sceSdBatch get[] = {
            {iop::SD_BGET_PARAM, uint16_t(iop::SD_VOICE(1, 7) | iop::SD_VP_PITCH), 0},
            {iop::SD_BGET_ADDR, uint16_t(iop::SD_VOICE(1, 2) | iop::SD_VA_SSA), 0},
            {iop::SD_BGET_PARAM, uint16_t(iop::SD_VOICE(1, 3) | iop::SD_VP_PITCH), 0},
            {iop::SD_BGET_PARAM, iop::SD_CORE_1 | iop::SD_P_EVOLL, 0},
            {99, 0, 0},
            {iop::SD_BGET_PARAM, iop::SD_CORE_1 | iop::SD_P_EVOLL, 0},
        };
        // Four entries succeed before command 99. The valid one after it is not carried out, so
        // the count stays at 4.
        EXPECT_EQ(iop::sceSdProcBatch(get, rets, 6), 4);  // stops at the unknown command
        EXPECT_EQ(rets[0], 0x0800u);
        EXPECT_EQ(rets[1], 0x7000u);
        // Voice 3 was not in the mask, so its pitch is still 0. This shows that the batch touched
        // only the voices chosen.
        EXPECT_EQ(rets[2], 0u);
        EXPECT_EQ(rets[3], 0x1234u);

        // Effect: the work area ends at the core's end address; a clear
        // zeroes it and nothing below it.
        iop::sceSdSetAddr(iop::SD_CORE_1 | iop::SD_A_EEA, 0x1FFFFF);
        // Fills the top 128 KB of sound memory with a non-zero byte, so that cleared and untouched
        // areas can be told apart.
        std::vector<uint8_t> junk(0x20000, 0x5A);
        spu2::WriteMemory(0x1E0000, junk.data(), 0x20000);
        iop::sceSdEffectAttr e{1, iop::SD_REV_MODE_HALL | iop::SD_REV_MODE_CLEAR_WA, 0x2000, 0x3000, 0, 0};
        EXPECT_EQ(iop::sceSdSetEffectAttr(1, &e), 0);
        uint32_t start = iop::sceSdGetAddr(iop::SD_CORE_1 | iop::SD_A_ESA);
        // The hall effect needs 0xADE0 bytes and ends at the top of memory, so it must start at
        // 0x1F5220.
        EXPECT_EQ(start, 0x200000u - 0xADE0);
        EXPECT_EQ(iop::sceSdGetParam(iop::SD_CORE_1 | iop::SD_P_EVOLR), 0x3000);
        std::vector<uint8_t> back(0x20000);
        spu2::ReadMemory(0x1E0000, back.data(), 0x20000);
        // Turns the sound memory address into an index of the copy: 0x1F5220 becomes 0x15220. The
        // byte just before it must keep its filling, and the 0xADE0 bytes from there on must be 0.
        uint32_t off = start - 0x1E0000;
        EXPECT_EQ(back[off - 1], 0x5A);
        EXPECT_EQ(std::count(back.begin() + off, back.end(), 0), std::ptrdiff_t(0x20000 - off));
        iop::sceSdEffectAttr got{};
        iop::sceSdGetEffectAttr(1, &got);
        // The clear request is an instruction for the one call and is not part of the mode read
        // back.
        EXPECT_EQ(got.mode, iop::SD_REV_MODE_HALL);
        EXPECT_EQ(got.depth_L, 0x2000);

        // S/PDIF mode: bit-stream output switches core 0's input out of the mix.
        iop::sceSdSetCoreAttr(iop::SD_C_SPDIF_MODE, iop::SD_SPDIF_MEDIA_DVD | iop::SD_SPDIF_OUT_BITSTREAM);
        EXPECT_TRUE(spu2::GetCoreAttr(0, spu2::CoreAttr::SpdifBitstream));
        iop::sceSdSetCoreAttr(iop::SD_C_SPDIF_MODE, iop::SD_SPDIF_MEDIA_DVD);
        EXPECT_FALSE(spu2::GetCoreAttr(0, spu2::CoreAttr::SpdifBitstream));
        EXPECT_EQ(iop::sceSdGetCoreAttr(iop::SD_C_SPDIF_MODE), iop::SD_SPDIF_MEDIA_DVD);
    });
}

// ---------------------------------------------------------------- the WAV

TEST(LibsdOutput, ToneThroughAVoiceHasItsRmsInTheWav) {
    const ps2::testing::TempDir dir("libsd");
    const std::string path = (dir / "tone.wav").string();
    spu2::SetWavOutput(path.c_str());
    constexpr double kAmp = 16000;
    RunOnIOP([] {
        ASSERT_EQ(iop::sceSdInit(0), 0);
        FullMasterVolume();
        // 1 kHz: 48 samples a period, 336 samples (12 blocks) a loop.
        Upload(kSample, Encode(Sine(336, kAmp, 48), 0, 3));
        // Voice 0 of core 0 plays the loop at its original rate, and its tone reaches the WAV
        // through both cores' master volumes.
        const int v = iop::SD_VOICE(0, 0);
        iop::sceSdSetParam(uint16_t(v | iop::SD_VP_PITCH), 0x1000);
        iop::sceSdSetParam(uint16_t(v | iop::SD_VP_ADSR1), 0x000F);  // instant attack, sustain at the top
        iop::sceSdSetParam(uint16_t(v | iop::SD_VP_ADSR2), 0x1F00);
        iop::sceSdSetParam(uint16_t(v | iop::SD_VP_VOLL), 0x3FFF);
        iop::sceSdSetParam(uint16_t(v | iop::SD_VP_VOLR), 0x3FFF);
        iop::sceSdSetAddr(uint16_t(v | iop::SD_VA_SSA), kSample);
        iop::sceSdSetSwitch(iop::SD_CORE_0 | iop::SD_S_KON, 1);
        // The end is an absolute time, two seconds after virtual time 0, so the upload and set-up
        // above count towards it.
        ps2::Tick end = 2 * ps2::kEeCyclesPerSecond;
        // The rest is converted to whole microseconds, which rounds down. Adding 1 keeps a
        // remainder shorter than that from becoming a zero delay, and the loop covers a wake-up
        // that comes too early.
        while (ps2::Now() < end)
            iop::DelayThread(int((end - ps2::Now()) / (ps2::kEeCyclesPerSecond / 1000000)) + 1);
        ASSERT_GE(ps2::Now(), end);
    });
    ps2::Tick ran = g_stopped_at;
    spu2::SetWavOutput(nullptr);

    Wav w;
    std::string why;
    ASSERT_TRUE(ReadWav(path, &w, &why)) << why;
    ASSERT_EQ(w.channels, 2);
    size_t frames = w.samples.size() / 2;
    // One stereo frame is written per output sample, so the frame count is the stop time divided
    // by the sample length, without a partial sample.
    EXPECT_EQ(frames, ran / T);  // the run's virtual time, sample for sample
    ASSERT_GT(frames, 96000u - 1);
    // The last second: steady tone, both sides.
    double sum[2] = {0, 0};
    // The last 48000 frames hold 1000 whole periods of 48 samples, so the result does not depend
    // on the phase at which they begin. With two seconds recorded, key on and upload lie well
    // before them.
    for (size_t f = frames - 48000; f < frames; ++f)
        for (int c = 0; c < 2; ++c)
            sum[c] += double(w.samples[2 * f + size_t(c)]) * w.samples[2 * f + size_t(c)];
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(std::sqrt(sum[c] / 48000), kAmp / std::sqrt(2.0), kAmp * 0.01) << c;
}

// ---------------------------------------------------------------- the EE's remote calls

class LibsdRemote : public ps2::testing::DiscSuite {
protected:
    // Runs once for the whole suite. The module files are in place before the disc is mounted, and
    // they hold short text lines instead of real module code.
    static void SetUpTestSuite() {
        MakeDisc();
        Write("MODULES/IOPRP270.IMG", "image");
        Write("MODULES/LIBSD.IRX", "PS2IRX LIBSD\n");
        Write("MODULES/SDRDRV.IRX", "PS2IRX SDRDRV\n");
        MountDisc();
    }
};

TEST_F(LibsdRemote, CallsReachTheLibraryAndBlockForTheAnswer) {
    RunOnEE([] {
        // Rebooting only begins the process, so the loop polls until the IOP is ready. Loading
        // modules comes after that.
        ASSERT_EQ(sceSifRebootIop("cdrom0:\\MODULES\\IOPRP270.IMG;1"), 1);
        while (!sceSifSyncIop()) {}
        int result = -1;
        // SDRDRV needs LIBSD.
        ASSERT_GT(sceSifLoadStartModule("cdrom0:\\MODULES\\SDRDRV.IRX;1", 0, nullptr, &result), 0);
        // Loading succeeds with a positive id, but the module declines to stay because the library
        // it depends on is not there yet. Once LIBSD is resident, a second load of the same file
        // stays.
        EXPECT_EQ(result, iop::NO_RESIDENT_END);
        ASSERT_GT(sceSifLoadStartModule("cdrom0:\\MODULES\\LIBSD.IRX;1", 0, nullptr, &result), 0);
        EXPECT_EQ(result, iop::RESIDENT_END);
        ASSERT_GT(sceSifLoadStartModule("cdrom0:\\MODULES\\SDRDRV.IRX;1", 0, nullptr, &result), 0);
        EXPECT_EQ(result, iop::RESIDENT_END);

        ASSERT_EQ(sceSdRemoteInit(), 0);
        EXPECT_EQ(sceSdRemote(1, rSdInit, 0), 0);
        // Asks the library directly, beside the remote route, to show that the remote
        // initialisation really changed the IOP's state.
        EXPECT_EQ(iop::sceSdGetParam(SD_CORE_1 | SD_P_MMIX), 0xFFC);

        const int v = SD_VOICE(1, 9);
        ps2::Tick t0 = ps2::Now();
        // Each setting is read back by a different path or a later call, so a remote call that
        // answered 0 without doing its work would be noticed.
        EXPECT_EQ(sceSdRemote(1, rSdSetParam, v | SD_VP_PITCH, 0x0ABC), 0);
        EXPECT_GT(ps2::Now(), t0);  // the call went over the SIF and waited
        EXPECT_EQ(iop::sceSdGetParam(uint16_t(v | SD_VP_PITCH)), 0x0ABC);
        EXPECT_EQ(sceSdRemote(1, rSdGetParam, v | SD_VP_PITCH), 0x0ABC);
        EXPECT_EQ(sceSdRemote(1, rSdSetAddr, v | SD_VA_LSAX, 0x12340), 0);
        EXPECT_EQ(sceSdRemote(1, rSdGetAddr, v | SD_VA_LSAX), 0x12340);
        EXPECT_EQ(sceSdRemote(1, rSdSetSwitch, SD_CORE_0 | SD_S_VMIXEL, 0x00F00F), 0);
        EXPECT_EQ(sceSdRemote(1, rSdGetSwitch, SD_CORE_0 | SD_S_VMIXEL), 0x00F00F);
        EXPECT_EQ(sceSdRemote(1, rSdSetCoreAttr, SD_CORE_1 | SD_C_MUTE_ENABLE, 1), 0);
        EXPECT_EQ(sceSdRemote(1, rSdGetCoreAttr, SD_CORE_1 | SD_C_MUTE_ENABLE), 1);

        sceSdBatch batch[] = {
            {SD_BSET_PARAM, uint16_t(SD_VOICE_XXX | SD_VP_VOLL), 0x1111},
            {SD_BGET_PARAM, uint16_t(SD_VOICE_XXX | SD_VP_VOLL), 0},
        };
        // Filled with 9 so that a result never written would not pass for a real one.
        uint32_t rets[4] = {9, 9, 9, 9};
        // Both entries use the wildcard with voices 0 and 1, giving four commands. The batch goes
        // entry by entry, so the two writes take rets[0] and rets[1] and the two reads follow in
        // rets[2] and rets[3].
        EXPECT_EQ(sceSdRemote(1, rSdProcBatchEx, batch, rets, 2u, 0x3u), 4);
        EXPECT_EQ(rets[2], 0x1111u);
        EXPECT_EQ(rets[3], 0x1111u);

        sceSdEffectAttr e{0, SD_REV_MODE_ECHO, 0x100, 0x200, 64, 32};
        EXPECT_EQ(sceSdRemote(1, rSdSetEffectAttr, 0, &e), 0);
        sceSdEffectAttr got{};
        EXPECT_EQ(sceSdRemote(1, rSdGetEffectAttr, 0, &got), 0);
        EXPECT_EQ(got.mode, SD_REV_MODE_ECHO);
        EXPECT_EQ(got.delay, 64);
        EXPECT_EQ(got.depth_R, 0x200);

        // A transfer from IOP memory, waited for remotely.
        uint8_t* buf = static_cast<uint8_t*>(iop::AllocSysMemory(iop::ALLOC_FIRST, 256, nullptr));
        for (int i = 0; i < 256; ++i) buf[i] = uint8_t(i ^ 0x5C);
        // The buffer is named by its IOP address, not by a pointer, because the data is already on
        // that side and only the arguments cross over.
        EXPECT_EQ(sceSdRemote(1, rSdVoiceTrans, 1, SD_TRANS_MODE_WRITE, ToAddr(buf), 0x8000u, 256u), 256);
        EXPECT_EQ(sceSdRemote(1, rSdVoiceTransStatus, 1, SD_TRANS_STATUS_WAIT), 1);
        uint8_t back[256];
        spu2::ReadMemory(0x8000, back, 256);
        EXPECT_EQ(memcmp(back, buf, 256), 0);
        // A looping block transfer from a position, its position, its stop.
        uint8_t* pcm = static_cast<uint8_t*>(iop::AllocSysMemory(iop::ALLOC_FIRST, 4096, nullptr));
        EXPECT_EQ(sceSdRemote(1, rSdBlockTrans, 0, SD_TRANS_MODE_WRITE_FROM | SD_TRANS_LOOP, ToAddr(pcm),
                              4096u, ToAddr(pcm + 2048)),
                  0);
        // The answer comes back as a signed number, so it is made unsigned before its top byte is
        // examined.
        uint32_t at = uint32_t(sceSdRemote(1, rSdBlockTransStatus, 0, 0));
        EXPECT_EQ(at & 0xFF000000, 1u << 24);  // the second half: unit 2, or 3 if the ring moved on
        EXPECT_TRUE((at & 0xFFFFFF) == ToAddr(pcm + 2048) || (at & 0xFFFFFF) == ToAddr(pcm + 3072))
            << std::hex << at;
        // The stop gives an offset with the half bit, so the expected value is the last address
        // less the buffer's start plus 1 << 24: unit 2 would give 0x1000800.
        EXPECT_EQ(uint32_t(sceSdRemote(1, rSdStopTrans, 0)), (at & 0xFFFFFF) - ToAddr(pcm) + 0x1000000);
        // An unknown function code must come back with an error, not leave the caller waiting for
        // an answer.
        EXPECT_EQ(sceSdRemote(1, 0x7777), SCE_SD_ERR_ARGUMENT);
    });
}

}  // namespace
