/*
 * Plays a generated tone through the sound processor, with the EE giving the orders. The samples
 * are built in EE memory, sent by DMA to a buffer on the IOP heap and looped from there by a block
 * transfer. RPC and the IOP heap must be initialised before the buffer is allocated, and it is
 * freed only after the transfer has been stopped.
 */
#include "vxa_movie_sound.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ps2/addr.h"
#include "ps2/sdremote.h"
#include "ps2/sif.h"
#include "vxa_fake_ee.h"

namespace vxa_test {

namespace {

std::vector<int16_t> Tone(double hz, size_t n, double amplitude) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = int16_t(amplitude * std::sin(2 * M_PI * hz * double(i) / 48000));
    return v;
}

}  // namespace

void PlayMovieSound(double seconds) {
    constexpr uint32_t kUnits = 24, kUnit = 1024;  // 256 left then 256 right samples
    static std::vector<uint8_t> tone;
    tone.assign(kUnits * kUnit, 0);
    // The loop holds 24 x 256 = 6144 samples a side, 0.128 s at 48 kHz or exactly 64 periods of
    // 500 Hz, so it repeats without a jump.
    const std::vector<int16_t> sine = Tone(500, kUnits * 256, 12000);
    for (uint32_t u = 0; u < kUnits; ++u)
        for (uint32_t side = 0; side < 2; ++side)
            memcpy(tone.data() + u * kUnit + side * 512, sine.data() + u * 256, 512);
    sceSifInitRpc(0);
    sceSifInitIopHeap();
    void* iopBuffer = sceSifAllocIopHeap(int(tone.size()));
    ASSERT_NE(iopBuffer, nullptr);
    sceSifDmaData d{ToAddr(tone.data()), ToAddr(iopBuffer), int(tone.size()), 0};
    unsigned id;
    // An id of 0 means the DMA request was not queued, so it is tried again; a negative status
    // means the transfer is done.
    while ((id = sceSifSetDma(&d, 1)) == 0) {}
    while (sceSifDmaStat(id) >= 0) Wait(100);
    ASSERT_EQ(sceSdRemoteInit(), 0);
    for (int core = 0; core < 2; ++core) {
        sceSdRemote(1, rSdSetParam, core | SD_P_MVOLL, 0x3FFF);
        sceSdRemote(1, rSdSetParam, core | SD_P_MVOLR, 0x3FFF);
    }
    sceSdRemote(1, rSdSetParam, SD_CORE_0 | SD_P_BVOLL, 0x7FFF);
    sceSdRemote(1, rSdSetParam, SD_CORE_0 | SD_P_BVOLR, 0x7FFF);
    ASSERT_EQ(sceSdRemote(1, rSdBlockTrans, 0, SD_TRANS_MODE_WRITE | SD_TRANS_LOOP, ToAddr(iopBuffer),
                          uint32_t(tone.size()), 0),
              0);
    Wait(uint64_t(seconds * 1e6));
    sceSdRemote(1, rSdSetParam, SD_CORE_0 | SD_P_BVOLL, 0);
    sceSdRemote(1, rSdSetParam, SD_CORE_0 | SD_P_BVOLR, 0);
    sceSdRemote(1, rSdStopTrans, 0);
    sceSifFreeIopHeap(iopBuffer);
}

}  // namespace vxa_test
