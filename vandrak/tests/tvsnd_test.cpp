// TVSND, the sound driver, as vandrak's sound library drives it from the
// EE: single commands and batches, the reply block, voices on the SPU2 and
// streams read through SPNDL.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/align.h"
#include "iop/kernel.h"
#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/sif.h"
#include "ps2/spu2.h"
#include "ps2/testing.h"
#include "spndl_protocol.h"
#include "tvsnd_protocol.h"
#include "vandrak_disc.h"

namespace tvsnd_test {
namespace {

using namespace vandrak_test;
using ps2::testing::RunOnEE;
namespace spu2 = ps2::spu2;

constexpr uint32_t kPoolTotal = 0x200000 - 0x5010;
constexpr uint32_t kEffectArea = 0x20000;
constexpr uint32_t kRing = 0x4000;

void Sleep(uint32_t ms) {
    ps2::Tick end = ps2::Now() + ps2::MicrosToTicks(uint64_t(ms) * 1000);
    while (ps2::Now() < end) ps2::SpinUntil(end);
}

// The EE's side of the driver.
struct Driver {
    sceSifClientData cd{};
    alignas(64) tvsnd::Reply reply{};

    const tvsnd::Reply& Call(uint32_t fno, const void* data, int size) {
        alignas(64) uint8_t out[tvsnd::kReceiveBufferSize] = {};
        if (size > 0) memcpy(out, data, size_t(size));
        EXPECT_EQ(sceSifCallRpc(&cd, fno, 0, out, size, &reply, sizeof reply, nullptr, nullptr), 0);
        return reply;
    }
    template <typename T>
    const tvsnd::Reply& Send(uint32_t fno, const T& args) {
        return Call(fno, &args, sizeof args);
    }
    const tvsnd::Reply& Send(uint32_t fno) { return Call(fno, nullptr, 0); }
    const tvsnd::Reply& Init(int16_t streams, uint32_t iop_bytes = 0x40000) {
        return Send(tvsnd::kInit, tvsnd::InitArgs{0, streams, iop_bytes, 0x5A5A});
    }
    uint32_t Alloc(uint32_t pool, uint32_t bytes, uint32_t dir) {
        return Send(tvsnd::kMemAlloc, tvsnd::MemAllocArgs{pool, bytes, dir}).result[0];
    }
    // The reply as it stands now (the ticks keep changing it).
    const tvsnd::Reply& Status() { return Send(tvsnd::kMemGetDirection, uint32_t(0)); }

    // Puts bytes into sound memory through an IOP buffer from the IOP pool.
    void Upload(uint32_t spu_addr, const std::vector<uint8_t>& bytes) {
        uint32_t iop = Alloc(tvsnd::kPoolIop, uint32_t(bytes.size()), tvsnd::kFromTop);
        ASSERT_NE(iop, 0u);
        static std::vector<uint8_t> staging;
        staging = bytes;
        sceSifDmaData dma{::ToAddr(staging.data()), iop, int(bytes.size()), 0};
        unsigned id = sceSifSetDma(&dma, 1);
        while (sceSifDmaStat(id) >= 0) ps2::SpinWait();
        Send(tvsnd::kTransfer, tvsnd::TransferArgs{iop, spu_addr, uint32_t(bytes.size())});
    }
};

// A batch as the sound library packs it once per frame.
struct Batch {
    std::vector<uint8_t> bytes;
    template <typename T>
    Batch& Add(uint16_t command, const T& data) {
        return Add(command, &data, sizeof data);
    }
    Batch& Add(uint16_t command, const void* data, size_t size) {
        size_t padded = AlignUp(size, 4);
        tvsnd::BatchRecord r{command, uint16_t(padded / 2)};
        Put(&r, sizeof r);
        size_t at = bytes.size();
        bytes.resize(at + padded);
        if (size) memcpy(bytes.data() + at, data, size);
        return *this;
    }
    Batch& End(uint32_t frame) {
        tvsnd::BatchRecord r{15, 0};
        Put(&r, sizeof r);
        Put(&frame, 4);
        return *this;
    }
    void Put(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
};

tvsnd::SetVoiceArgs Voice(uint32_t voice, uint16_t changes, uint16_t mode, uint32_t start, uint32_t length,
                          int32_t handle = 0) {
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
    a.handle = handle;
    return a;
}

// ADPCM blocks of silence; the last one's flag byte as given.
std::vector<uint8_t> Sample(int blocks, uint8_t last_flag) {
    std::vector<uint8_t> v(size_t(blocks) * 16, 0);
    v[size_t(blocks - 1) * 16 + 1] = last_flag;
    return v;
}

// The hardware voice a logical voice holds, or -1.
int HardwareOf(const tvsnd::Reply& r, uint32_t voice) {
    for (int i = 0; i < tvsnd::kHardwareVoices; ++i)
        if (r.hardware[i].owner == voice) return i;
    return -1;
}

int StreamIndex(const tvsnd::Reply& r, uint32_t voice) {
    for (int i = 0; i < tvsnd::kLogicalVoices; ++i)
        if (r.stream_status[i] == voice) return i;
    return -1;
}

class Tvsnd : public VandrDisc {
protected:
    static void SetUpTestSuite() {
        VandrDisc::SetUpTestSuite();
        Write("VANDR/STREAM1.VAG", std::string(kRing, '\0'));  // one sound ring exactly
        Write("VANDR/STREAM2.VAG", std::string(24 * 1024, '\0'));
        ps2::disc::Mount(root_.string());
    }
    static uint32_t Lsn(const char* name) {
        return ps2::disc::Find(std::string("cdrom0:\\VANDR\\") + name + ";1")->lsn;
    }
    static void Start(Driver* d) {
        Boot({"SPNDL", "TVSND"});
        Bind(&d->cd, tvsnd::kServer);
    }
    // The game's side of the disc arbiter: bound on `arb`, initialised with
    // `args`; the arbiter's answer.
    static std::array<uint32_t, 4> InitArbiter(sceSifClientData* arb, spndl::InitArgs args) {
        Bind(arb, spndl::kServer);
        alignas(16) spndl::InitArgs init = args;
        alignas(16) uint32_t reply[4] = {};
        sceSifCallRpc(arb, spndl::InitArbiter, 0, &init, sizeof init, reply, sizeof reply, nullptr, nullptr);
        return {reply[0], reply[1], reply[2], reply[3]};
    }
};

TEST_F(Tvsnd, InitSizesThePoolsOnceAndAnswersWithTheVersion) {
    RunOnEE([] {
        Driver d;
        Start(&d);
        const tvsnd::Reply& r = d.Init(2, 0x30001);
        EXPECT_EQ(r.version, 0x328u);
        EXPECT_EQ(r.zero1, 0u);
        EXPECT_EQ(r.pool_total[0], kPoolTotal);
        EXPECT_EQ(r.pool_free[0], kPoolTotal - kEffectArea - 2 * kRing);
        EXPECT_EQ(r.pool_total[1], 0x30100u);  // rounded up to 256
        EXPECT_LT(r.pool_free[1], 0x30100u - 2 * 0x8000);
        // The effect work area is the top 128 KB of sound memory.
        EXPECT_EQ(spu2::GetCoreAddr(1, spu2::CoreAddr::EffectEnd), 0x1FFFFFu);
        EXPECT_TRUE(spu2::GetCoreAttr(1, spu2::CoreAttr::EffectEnable));
        EXPECT_EQ(spu2::GetCoreParam(0, spu2::CoreParam::MasterVolumeLeft), 0x3FFF);

        tvsnd::Reply before = r;
        const tvsnd::Reply& again = d.Init(5, 0x1000);
        EXPECT_EQ(memcmp(&before, &again, sizeof before), 0);

        // After Quit the driver starts again; a request above what the IOP
        // has gets what there is.
        d.Send(tvsnd::kQuit);
        EXPECT_EQ(spu2::GetCoreParam(0, spu2::CoreParam::MasterVolumeLeft), 0);
        uint32_t free_iop = iop::QueryMaxFreeMemSize();
        const tvsnd::Reply& big = d.Init(0, 0x7FFFFF00);
        EXPECT_EQ(big.version, 0x328u);
        EXPECT_EQ(big.pool_total[1], AlignDown(free_iop, 64));
    });
}

TEST_F(Tvsnd, MemoryPools) {
    RunOnEE([] {
        Driver d;
        Start(&d);
        d.Init(0);
        const uint32_t top = 0x200000 - kEffectArea;
        struct Step {
            const char* what;
            uint32_t pool, bytes, dir;
            uint32_t address;  // reply word 10
        };
        const Step steps[] = {
            {"one byte takes 64, from the bottom", 0, 1, tvsnd::kFromBottom, 0x5010},
            {"from the top", 0, 100, tvsnd::kFromTop, top - 128},
            {"the pool's own direction (bottom at creation)", 0, 64, tvsnd::kPoolsOwn, 0x5050},
            {"nothing for 0 bytes", 0, 0, tvsnd::kFromBottom, 0},
            {"no such pool", 7, 64, tvsnd::kFromBottom, 0},
            {"more than is free", 0, 0x1FFFFF, tvsnd::kFromTop, 0},
        };
        for (const Step& s : steps) EXPECT_EQ(d.Alloc(s.pool, s.bytes, s.dir), s.address) << s.what;
        const tvsnd::Reply& st = d.Send(tvsnd::kMemGetState, uint32_t(0));
        EXPECT_EQ(st.result[0], 0x5090u);
        EXPECT_EQ(st.result[1], top - 128);
        EXPECT_EQ(st.pool_free[0], top - 128 - 0x5090);

        d.Send(tvsnd::kMemSetDirection, tvsnd::MemAllocArgs{0, 0, 0});
        EXPECT_EQ(d.Send(tvsnd::kMemGetDirection, uint32_t(0)).result[0], 0u);
        EXPECT_EQ(d.Alloc(0, 64, tvsnd::kPoolsOwn), top - 192);

        // Restore both marks; marks outside the pool are refused.
        d.Send(tvsnd::kMemRestore, tvsnd::MemRestoreArgs{0, tvsnd::kRestoreBoth, 0x5010, top});
        EXPECT_EQ(d.Status().pool_free[0], top - 0x5010);
        d.Send(tvsnd::kMemRestore, tvsnd::MemRestoreArgs{0, tvsnd::kRestoreTop, 0, 0x300000});
        d.Send(tvsnd::kMemRestore, tvsnd::MemRestoreArgs{0, tvsnd::kRestoreBottom, 0x1000, 0});
        EXPECT_EQ(d.Status().pool_free[0], top - 0x5010);

        // The last free bytes from the top leave top mark = bottom mark.
        d.Send(tvsnd::kMemRestore, tvsnd::MemRestoreArgs{0, tvsnd::kRestoreBottom, 0x5040, 0});
        EXPECT_EQ(d.Alloc(0, top - 0x5040, tvsnd::kFromTop), 0x5040u);
        const tvsnd::Reply& full = d.Send(tvsnd::kMemGetState, uint32_t(0));
        EXPECT_EQ(full.result[0], full.result[1]);
        EXPECT_EQ(full.pool_free[0], 0u);
        EXPECT_EQ(d.Alloc(0, 1, tvsnd::kFromBottom), 0u);
    });
}

TEST_F(Tvsnd, VoiceListsAndBatches) {
    RunOnEE([] {
        Driver d;
        Start(&d);
        d.Init(2);
        std::vector<uint32_t> plain, streams;
        for (uint32_t a; (a = d.Send(tvsnd::kVoiceAlloc).result[0]) != 0;) plain.push_back(a);
        for (uint32_t a; (a = d.Send(tvsnd::kStreamAlloc).result[0]) != 0;) streams.push_back(a);
        EXPECT_EQ(plain.size(), 46u);
        ASSERT_EQ(streams.size(), 2u);

        // A stream given back twice, or as a plain voice, goes back once.
        d.Send(tvsnd::kVoiceFree, streams[0]);
        d.Send(tvsnd::kStreamFree, streams[0]);
        d.Send(tvsnd::kStreamFree, streams[0]);
        d.Send(tvsnd::kVoiceFree, uint32_t(12345));
        EXPECT_EQ(d.Send(tvsnd::kStreamAlloc).result[0], streams[0]);
        EXPECT_EQ(d.Send(tvsnd::kStreamAlloc).result[0], 0u);
        EXPECT_EQ(d.Send(tvsnd::kVoiceAlloc).result[0], 0u);

        // A batch of only the terminator changes word 2, if its frame is
        // not 0.
        tvsnd::Reply before = d.Status();
        Batch only;
        only.End(77);
        tvsnd::Reply after = d.Call(tvsnd::kBatch, only.bytes.data(), int(only.bytes.size()));
        EXPECT_EQ(after.frame, 77u);
        after.frame = before.frame;
        EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
        Batch zero;
        zero.End(0);
        EXPECT_EQ(d.Call(tvsnd::kBatch, zero.bytes.data(), int(zero.bytes.size())).frame, 77u);

        // Later commands overwrite the earlier ones' words.
        d.Send(tvsnd::kVoiceFree, plain[3]);
        Batch b;
        b.Add(tvsnd::kVoiceAlloc, nullptr, 0)
            .Add(tvsnd::kMemAlloc, tvsnd::MemAllocArgs{0, 64, tvsnd::kFromBottom})
            .End(78);
        const tvsnd::Reply& r = d.Call(tvsnd::kBatch, b.bytes.data(), int(b.bytes.size()));
        EXPECT_EQ(r.result[0], 0x5010u + 2 * kRing);
        EXPECT_EQ(r.frame, 78u);
        EXPECT_EQ(d.Send(tvsnd::kVoiceAlloc).result[0], 0u);  // the batch took it

        // A record that runs past the end of what was sent ends the batch;
        // a batch without a terminator ends with its data.
        Batch cut;
        cut.Add(tvsnd::kMemAlloc, tvsnd::MemAllocArgs{0, 64, tvsnd::kFromBottom});
        std::vector<uint8_t> bytes = cut.bytes;
        bytes[2] = 0xFF;  // claims 510 bytes
        uint32_t free_before = d.Status().pool_free[0];
        EXPECT_EQ(d.Call(tvsnd::kBatch, bytes.data(), int(bytes.size())).pool_free[0], free_before);
        EXPECT_EQ(d.Call(tvsnd::kBatch, cut.bytes.data(), int(cut.bytes.size())).pool_free[0],
                  free_before - 64);
    });
}

TEST_F(Tvsnd, PlainVoicesPlayLoopAndEnd) {
    RunOnEE([] {
        Driver d;
        Start(&d);
        d.Init(0);
        // The silent block below the pool repeats itself; a one-shot sample
        // ends by jumping there.
        d.Upload(0x5000, Sample(1, 3));
        const uint32_t one_shot = d.Alloc(0, 64 * 16, tvsnd::kFromBottom);
        d.Upload(one_shot, Sample(64, 3));
        const uint32_t looped = d.Alloc(0, 64 * 16, tvsnd::kFromBottom);
        std::vector<uint8_t> loop = Sample(64, 3);
        loop[1] = 6;  // loop start at its first block
        d.Upload(looped, loop);

        uint32_t a = d.Send(tvsnd::kVoiceAlloc).result[0];
        uint32_t b = d.Send(tvsnd::kVoiceAlloc).result[0];
        const uint16_t go = tvsnd::kChangeStart | tvsnd::kChangeKeyOn | tvsnd::kChangeVolume |
                            tvsnd::kChangePitch | tvsnd::kChangeEnvelope;
        Batch batch;
        batch.Add(tvsnd::kSetVoice, Voice(a, go, 0, one_shot, 64 * 16))
            .Add(tvsnd::kSetVoice, Voice(b, go, tvsnd::kModeLoop, looped, 64 * 16))
            .End(1);
        const tvsnd::Reply& r0 = d.Call(tvsnd::kBatch, batch.bytes.data(), int(batch.bytes.size()));
        EXPECT_GE(StreamIndex(r0, a), 0);
        EXPECT_GE(StreamIndex(r0, b), 0);

        Sleep(30);
        const tvsnd::Reply& r1 = d.Status();
        int ha = HardwareOf(r1, a), hb = HardwareOf(r1, b);
        ASSERT_GE(ha, 0);
        ASSERT_GE(hb, 0);
        EXPECT_EQ(spu2::GetVoiceAddr(ha / 24, ha % 24, spu2::VoiceAddr::Start), one_shot);
        EXPECT_EQ(spu2::GetVoiceAddr(ha / 24, ha % 24, spu2::VoiceAddr::Loop), 0x5000u);
        EXPECT_EQ(spu2::GetVoiceAddr(hb / 24, hb % 24, spu2::VoiceAddr::Loop), looped);
        EXPECT_EQ(spu2::GetVoiceParam(hb / 24, hb % 24, spu2::VoiceParam::Pitch), 0x1000);

        // The one-shot has reached the silent block and is reported ended;
        // the looped one plays on with a position inside its length.
        Sleep(100);
        const tvsnd::Reply& r2 = d.Status();
        EXPECT_EQ(HardwareOf(r2, a), -1);
        EXPECT_EQ(StreamIndex(r2, a), -1);
        EXPECT_EQ(r2.hardware[ha].envelope, 0);
        ASSERT_EQ(HardwareOf(r2, b), hb);
        EXPECT_NE(r2.hardware[hb].envelope, 0);
        EXPECT_LT(r2.hardware[hb].position, 4096u);

        // Key off: released, and ended once the envelope is down.
        d.Send(tvsnd::kSetVoice, Voice(b, tvsnd::kChangeKeyOff, tvsnd::kModeLoop, 0, 0));
        Sleep(500);
        const tvsnd::Reply& r3 = d.Status();
        EXPECT_EQ(HardwareOf(r3, b), -1);
        EXPECT_EQ(StreamIndex(r3, b), -1);
    });
}

TEST_F(Tvsnd, ChangesThatArmNothingOrRepeatTheCache) {
    RunOnEE([] {
        Driver d;
        Start(&d);
        d.Init(0);
        uint32_t v = d.Send(tvsnd::kVoiceAlloc).result[0];
        // A start with length 0, or without a handle, arms nothing; flags
        // sent to an idle voice are kept but not scheduled.
        const struct {
            uint32_t length;
            int32_t handle;
        } unarmed[] = {{0, 0}, {1024, -1}};
        for (const auto& u : unarmed) {
            d.Send(tvsnd::kSetVoice, Voice(v, tvsnd::kChangeStart | tvsnd::kChangeKeyOn | tvsnd::kChangePitch,
                                           0, 0x10000, u.length, u.handle));
            Sleep(50);
            const tvsnd::Reply& r = d.Status();
            EXPECT_EQ(HardwareOf(r, v), -1) << u.length;
            EXPECT_EQ(StreamIndex(r, v), -1) << u.length;
        }
        EXPECT_EQ(spu2::GetSwitch(0, spu2::Switch::KeyOn), 0u);

        // Envelope word 1 = 0x2200 is what every hardware voice caches at
        // set-up, so it is not written (the hardware keeps 0x800).
        d.Upload(0x5000, Sample(1, 3));
        tvsnd::SetVoiceArgs s = Voice(v, tvsnd::kChangeStart | tvsnd::kChangeKeyOn | tvsnd::kChangeEnvelope,
                                      tvsnd::kModeLoop, 0x5000, 16);
        s.envelope1 = 0x2200;
        s.envelope2 = 0x1FC0;
        d.Send(tvsnd::kSetVoice, s);
        Sleep(50);
        int h = HardwareOf(d.Status(), v);
        ASSERT_GE(h, 0);
        EXPECT_EQ(spu2::GetVoiceParam(h / 24, h % 24, spu2::VoiceParam::Adsr1), 0x800);
        EXPECT_EQ(spu2::GetVoiceParam(h / 24, h % 24, spu2::VoiceParam::Adsr2), 0x1FC0);

        // A disc stream asked of a plain voice is not started.
        uint32_t w = d.Send(tvsnd::kVoiceAlloc).result[0];
        d.Send(tvsnd::kSetVoice,
               Voice(w, tvsnd::kChangeStart | tvsnd::kChangeKeyOn, tvsnd::kModeStream, 0, 4096));
        Sleep(50);
        EXPECT_EQ(HardwareOf(d.Status(), w), -1);
        EXPECT_EQ(StreamIndex(d.Status(), w), -1);
    });
}

TEST_F(Tvsnd, ReverbAndMasterVolume) {
    RunOnEE([] {
        Driver d;
        Start(&d);
        d.Send(tvsnd::kMasterVol, uint32_t(0x1234));  // not initialised: nothing
        d.Init(0);
        d.Send(tvsnd::kSetReverb, tvsnd::SetReverbArgs{1, 5, 0x1111, 0x2222, 0, 0});
        d.Send(tvsnd::kSetReverb, tvsnd::SetReverbArgs{9, 5, 0x3333, 0x3333, 0, 0});
        d.Send(tvsnd::kMasterVol, uint32_t(0xABCD2000));
        Sleep(50);
        EXPECT_EQ(spu2::GetCoreParam(1, spu2::CoreParam::EffectReturnLeft), 0x1111);
        EXPECT_EQ(spu2::GetCoreParam(1, spu2::CoreParam::EffectReturnRight), 0x2222);
        EXPECT_EQ(spu2::GetCoreParam(0, spu2::CoreParam::EffectReturnLeft), 0);
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(spu2::GetCoreParam(c, spu2::CoreParam::MasterVolumeLeft), 0x2000);
            EXPECT_EQ(spu2::GetCoreParam(c, spu2::CoreParam::MasterVolumeRight), 0x2000);
        }
        d.Send(tvsnd::kQuit);
        EXPECT_FALSE(spu2::GetCoreAttr(1, spu2::CoreAttr::EffectEnable));
        d.Send(tvsnd::kMasterVol, uint32_t(0x2000));
        EXPECT_EQ(spu2::GetCoreParam(0, spu2::CoreParam::MasterVolumeLeft), 0);
    });
}

// The first to initialise the arbiter fixes its sizes: the driver does
// when it has streams (and asks for no batch entries), otherwise the game's
// file layer does.
TEST_F(Tvsnd, StreamCountDecidesWhoInitialisesTheArbiter) {
    const struct {
        int16_t streams;
        bool game_first;
    } cases[] = {{0, true}, {3, false}};
    for (const auto& c : cases) {
        RunOnEE([&] {
            Driver d;
            Start(&d);
            d.Init(c.streams);
            sceSifClientData arb{};
            const std::array<uint32_t, 4> reply = InitArbiter(&arb, {spndl::kCd, 4, 2, 2, 4});
            EXPECT_EQ(reply[0], 0u);
            EXPECT_EQ(reply[1] != 0, c.game_first) << c.streams;  // the batch array the game asked for
        });
    }
}

// ---- disc streams

struct StreamRun {
    int hardware = -1;
    uint32_t ring = 0;
    double ended_after = -1;  // seconds from key-on, -1 = still playing
};

StreamRun PlayStream(Driver& d, uint32_t lsn, uint32_t length, uint16_t mode, uint32_t watch_ms) {
    StreamRun run;
    uint32_t v = d.Send(tvsnd::kStreamAlloc).result[0];
    EXPECT_NE(v, 0u);
    ps2::Tick t0 = ps2::Now();
    d.Send(tvsnd::kSetVoice, Voice(v,
                                   tvsnd::kChangeStart | tvsnd::kChangeKeyOn | tvsnd::kChangeVolume |
                                       tvsnd::kChangePitch | tvsnd::kChangeEnvelope,
                                   mode, lsn * 2048, length, 0));
    for (uint32_t ms = 0; ms < watch_ms; ms += 20) {
        Sleep(20);
        const tvsnd::Reply& r = d.Status();
        int h = HardwareOf(r, v);
        if (h >= 0 && run.hardware < 0) {
            run.hardware = h;
            run.ring = spu2::GetVoiceAddr(h / 24, h % 24, spu2::VoiceAddr::Start);
        }
        if (run.hardware >= 0 && h < 0 && StreamIndex(r, v) < 0) {
            run.ended_after = ps2::Seconds(ps2::Now() - t0);
            break;
        }
    }
    return run;
}

uint8_t FlagAt(uint32_t addr) {
    uint8_t b[2];
    spu2::ReadMemory(addr, b, 2);
    return b[1];
}

// One-shot mono streams play their whole file and end on the final read's
// end flag: one ring exactly, and one and a half rings (the ring wraps and
// the end lands in its middle).
TEST_F(Tvsnd, MonoStreamsPlayToTheirEndAndStop) {
    const struct {
        const char* file;
        uint32_t length;
        uint32_t end_flag_at;  // ring offset of the last block
    } cases[] = {{"STREAM1.VAG", kRing, kRing - 16}, {"STREAM2.VAG", 24 * 1024, 8 * 1024 - 16}};
    for (const auto& c : cases) {
        RunOnEE([&] {
            Driver d;
            Start(&d);
            sceSifClientData arb{};
            InitArbiter(&arb, {spndl::kCd, 32, 0, 8, 32});
            d.Init(1);
            StreamRun run = PlayStream(d, Lsn(c.file), c.length, tvsnd::kModeStream, 3000);
            ASSERT_GE(run.hardware, 0) << c.file;
            // 28 samples at 48 kHz per 16-byte block, after the ring filled.
            double play = double(c.length / 16) * 28 / 48000;
            EXPECT_GT(run.ended_after, play) << c.file;
            EXPECT_LT(run.ended_after, play + 0.4) << c.file;
            EXPECT_EQ(FlagAt(run.ring), 6) << c.file;
            EXPECT_EQ(FlagAt(run.ring + c.end_flag_at), 1) << c.file;
        });
    }
}

TEST_F(Tvsnd, LoopingStreamKeepsPlaying) {
    RunOnEE([] {
        Driver d;
        Start(&d);
        sceSifClientData arb{};
        InitArbiter(&arb, {spndl::kCd, 32, 0, 8, 32});
        d.Init(2);
        StreamRun run =
            PlayStream(d, Lsn("STREAM2.VAG"), 24 * 1024, tvsnd::kModeStream | tvsnd::kModeLoop, 3000);
        ASSERT_GE(run.hardware, 0);
        EXPECT_LT(run.ended_after, 0);  // three seconds of a 0.9 s sound: still going
        EXPECT_EQ(FlagAt(run.ring), 6);
        EXPECT_EQ(FlagAt(run.ring + kRing - 16), 3);
        const tvsnd::Reply& r = d.Status();
        EXPECT_NE(r.hardware[run.hardware].envelope, 0);

        // Quit while reads are with the arbiter: they finish before the
        // rings go, and the driver starts again cleanly.
        d.Send(tvsnd::kQuit);
        EXPECT_EQ(spu2::GetSwitch(run.hardware / 24, spu2::Switch::KeyOff) & (1u << (run.hardware % 24)),
                  1u << (run.hardware % 24));
        const tvsnd::Reply& again = d.Init(2);
        EXPECT_EQ(again.version, 0x328u);
        EXPECT_EQ(again.pool_free[0], kPoolTotal - kEffectArea - 2 * kRing);
        Sleep(100);
        const tvsnd::Reply& idle = d.Status();
        for (const auto& hw : idle.hardware) EXPECT_EQ(hw.owner, 0u);
    });
}

TEST_F(Tvsnd, PauseKeepsThePitchToResumeWith) {
    RunOnEE([] {
        Driver d;
        Start(&d);
        d.Init(0);
        const uint32_t sample = d.Alloc(0, 16, tvsnd::kFromBottom);
        d.Upload(sample, Sample(1, 7));  // one block that loops on itself
        uint32_t v = d.Send(tvsnd::kVoiceAlloc).result[0];
        d.Send(tvsnd::kSetVoice, Voice(v, tvsnd::kChangeStart | tvsnd::kChangeKeyOn | tvsnd::kChangePitch,
                                       tvsnd::kModeLoop, sample, 16));
        Sleep(50);
        int h = HardwareOf(d.Status(), v);
        ASSERT_GE(h, 0);
        auto pitch = [&] { return spu2::GetVoiceParam(h / 24, h % 24, spu2::VoiceParam::Pitch); };
        EXPECT_EQ(pitch(), 0x1000);
        // Paused twice, then keyed on again: it resumes at its own pitch.
        for (int i = 0; i < 2; ++i) {
            d.Send(tvsnd::kSetVoice, Voice(v, tvsnd::kChangePause, tvsnd::kModeLoop, 0, 0));
            Sleep(50);
            EXPECT_EQ(pitch(), 0) << i;
        }
        d.Send(tvsnd::kSetVoice, Voice(v, tvsnd::kChangeKeyOn, tvsnd::kModeLoop, 0, 0));
        Sleep(50);
        EXPECT_EQ(pitch(), 0x1000);
        EXPECT_EQ(HardwareOf(d.Status(), v), h);
    });
}

TEST_F(Tvsnd, StereoStreamSplitsItsBlocksBetweenTwoVoices) {
    RunOnEE([] {
        Driver d;
        Start(&d);
        sceSifClientData arb{};
        InitArbiter(&arb, {spndl::kCd, 32, 0, 8, 32});
        d.Init(1);
        uint32_t v = d.Send(tvsnd::kStreamAlloc).result[0];
        d.Send(tvsnd::kSetVoice, Voice(v, tvsnd::kChangeStart | tvsnd::kChangeKeyOn | tvsnd::kChangePitch,
                                       tvsnd::kModeStream | tvsnd::kModeStereo | tvsnd::kModeLoop,
                                       Lsn("STREAM2.VAG") * 2048, 24 * 1024, 0));
        Sleep(500);
        const tvsnd::Reply& r = d.Status();
        std::vector<int> hw;
        for (int i = 0; i < tvsnd::kHardwareVoices; ++i)
            if (r.hardware[i].owner == v) hw.push_back(i);
        ASSERT_EQ(hw.size(), 2u);
        uint32_t left = spu2::GetVoiceAddr(hw[0] / 24, hw[0] % 24, spu2::VoiceAddr::Start);
        uint32_t right = spu2::GetVoiceAddr(hw[1] / 24, hw[1] % 24, spu2::VoiceAddr::Start);
        EXPECT_EQ(right - left, kRing / 2);
        // Each channel's half of the ring starts a loop and ends one.
        EXPECT_EQ(FlagAt(left), 6);
        EXPECT_EQ(FlagAt(right), 6);
        EXPECT_EQ(FlagAt(left + kRing / 2 - 16), 3);
        EXPECT_EQ(FlagAt(right + kRing / 2 - 16), 3);
    });
}

}  // namespace

}  // namespace tvsnd_test
