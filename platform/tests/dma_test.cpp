// DMA controller: source chains into a recording device, tag transfer, IRQ
// stops, the scratchpad flag, normal and interleave modes, end interrupts
// and timing, device stalls.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/dmac.h"
#include "ps2/hw.h"
#include "ps2/kernel.h"
#include "ps2/testing.h"

using ps2::dma::Qword;
using ps2::dma::TagHead;
using ps2::dma::TagId;
using ps2::testing::RunOnEE;
using namespace ps2::dma;

namespace {

// Records what a channel delivers: data quadwords by their first word
// (printed as text when it is a letter), tags as <upper words>. With a
// budget it takes at most that many quadwords (tags count) until given more.
struct Recorder final : Sink {
    std::string log;
    long budget = -1;  // -1: unlimited
    size_t Take(const Qword* q, size_t n) override {
        size_t k = budget < 0 ? n : std::min<size_t>(n, size_t(budget));
        for (size_t i = 0; i < k; ++i) Note(q[i].w[0]);
        if (budget >= 0) budget -= long(k);
        return k;
    }
    bool TakeTag(const Qword& t) override {
        if (budget == 0) return false;
        if (budget > 0) --budget;
        char buf[32];
        snprintf(buf, sizeof buf, "<%x %x>", t.w[2], t.w[3]);
        log += buf;
        return true;
    }
    void Note(uint32_t w) {
        if (w < 128)
            log += char(w);
        else
            log += "?";
    }
};

uint32_t Reg(int ch, uint32_t off) {
    static const uint32_t base[] = {D0_CHCR, D1_CHCR, D2_CHCR, D3_CHCR, D4_CHCR, 0, 0, 0, D8_CHCR, D9_CHCR};
    return base[ch] + off;
}

// A block of main memory for chains and data, addressed by quadword index.
struct Mem {
    alignas(16) Qword q[128];
    uint32_t A(int i) { return ToAddr(&q[i]); }
    void Tag(int i, TagId id, uint32_t qwc, uint32_t addr = 0, bool irq = false, uint32_t up0 = 0,
             uint32_t up1 = 0) {
        q[i] = Qword{{TagHead(id, qwc, irq), addr, up0, up1}};
    }
    void Data(int i, const char* letters) {
        for (int k = 0; letters[k]; ++k) q[i + k] = Qword{{uint32_t(letters[k]), 0, 0, 0}};
    }
};
Mem g_mem;

uint32_t SprQ(int i) { return SprAddr(&ps2::g_scratchpad[16 * i]); }
void SprData(int i, const char* letters) {
    for (int k = 0; letters[k]; ++k) {
        Qword v{{uint32_t(letters[k]), 0, 0, 0}};
        std::memcpy(&ps2::g_scratchpad[16 * (i + k)], &v, 16);
    }
}
void SprTag(int i, TagId id, uint32_t qwc, uint32_t addr) {
    Qword v{{TagHead(id, qwc), addr, 0, 0}};
    std::memcpy(&ps2::g_scratchpad[16 * i], &v, 16);
}

struct ChainCase {
    const char* name;
    int channel;
    uint32_t flags;  // TTE, TIE
    // Builds the chain; returns its start and sets the expected end registers.
    std::function<uint32_t(Mem&, uint32_t& tadr, uint32_t& madr)> build;
    const char* stream;
    TagId last_id;
    bool last_irq;
};

TEST(Dma, SourceChainsWalkTagsAndLeaveRegistersAsHardware) {
    const ChainCase cases[] = {
        {"call and ret nest two deep", 1, 0,
         [](Mem& m, uint32_t& tadr, uint32_t& madr) {
             m.Tag(0, kCall, 1, m.A(10));
             m.Data(1, "A");
             m.Tag(2, kEnd, 1);
             m.Data(3, "Z");
             m.Tag(10, kCall, 0, m.A(20));  // depth 2, nothing of its own
             m.Tag(11, kRet, 1);            // back to 2
             m.Data(12, "C");
             m.Tag(20, kCnt, 1);
             m.Data(21, "B");
             m.Tag(22, kRet, 1);  // back to 11
             m.Data(23, "b");
             tadr = m.A(2);  // an end tag leaves TADR on itself
             madr = m.A(4);
             return m.A(0);
         },
         "ABbCZ", kEnd, false},
        {"cnt, next, ref, refs, refe", 1, 0,
         [](Mem& m, uint32_t& tadr, uint32_t& madr) {
             m.Tag(0, kCnt, 2);
             m.Data(1, "ab");
             m.Tag(3, kNext, 1, m.A(30));
             m.Data(4, "c");
             m.Tag(30, kRef, 2, m.A(40));
             m.Tag(31, kRefs, 1, m.A(45));
             m.Tag(32, kCnt, 0);
             m.Tag(33, kRefe, 1, m.A(50));
             m.Data(40, "de");
             m.Data(45, "f");
             m.Data(50, "g");
             tadr = m.A(34);  // refe steps past itself
             madr = m.A(51);
             return m.A(0);
         },
         "abcdefg", kRefe, false},
        {"tag transfer sends every tag's upper half first", 1, D_CHCR_TTE,
         [](Mem& m, uint32_t& tadr, uint32_t& madr) {
             m.Tag(0, kCnt, 1, 0, false, 0x11, 0x12);
             m.Data(1, "a");
             m.Tag(2, kRef, 1, m.A(40), false, 0x21, 0x22);
             m.Tag(3, kEnd, 0, 0, false, 0x31, 0x32);
             m.Data(40, "b");
             tadr = m.A(3);
             madr = m.A(4);
             return m.A(0);
         },
         "<11 12>a<21 22>b<31 32>", kEnd, false},
        {"IRQ with TIE stops after that tag's data", 2, D_CHCR_TIE,
         [](Mem& m, uint32_t& tadr, uint32_t& madr) {
             m.Tag(0, kCnt, 1);
             m.Data(1, "a");
             m.Tag(2, kNext, 2, m.A(20), true);
             m.Data(3, "bc");
             m.Tag(20, kEnd, 1);
             m.Data(21, "d");
             tadr = m.A(20);  // ready to go on from the next tag
             madr = m.A(5);
             return m.A(0);
         },
         "abc", kNext, true},
        {"IRQ without TIE is ignored", 2, 0,
         [](Mem& m, uint32_t& tadr, uint32_t& madr) {
             m.Tag(0, kNext, 1, m.A(20), true);
             m.Data(1, "a");
             m.Tag(20, kEnd, 1);
             m.Data(21, "b");
             tadr = m.A(20);
             madr = m.A(22);
             return m.A(0);
         },
         "ab", kEnd, false},
        {"tags and data in the scratchpad", 0, 0,
         [](Mem& m, uint32_t& tadr, uint32_t& madr) {
             SprTag(1000, kCnt, 1, 0);
             SprData(1001, "a");
             SprTag(1002, kRef, 2, SprQ(1023));  // wraps at the scratchpad's end
             SprTag(1003, kNext, 0, m.A(60));
             SprData(1023, "b");
             SprData(0, "c");
             m.Tag(60, kRef, 1, SprQ(5));
             m.Tag(61, kEnd, 0);
             SprData(5, "d");
             tadr = m.A(61);
             madr = m.A(62);
             return SprQ(1000);
         },
         "abcd", kEnd, false},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunOnEE([&] {
            std::memset(static_cast<void*>(&g_mem), 0, sizeof g_mem);
            Recorder rec;
            Attach(c.channel, &rec);
            uint32_t tadr = 0, madr = 0;
            WriteHwReg(Reg(c.channel, D_TADR_OFF), c.build(g_mem, tadr, madr));
            WriteHwReg(Reg(c.channel, D_QWC_OFF), 0);
            WriteHwReg(Reg(c.channel, D_CHCR_OFF), D_CHCR_DIR | D_CHCR_MOD_CHAIN | c.flags | D_CHCR_STR);
            while (ReadHwReg(Reg(c.channel, D_CHCR_OFF)) & D_CHCR_STR) {}
            EXPECT_EQ(rec.log, c.stream);
            uint32_t chcr = ReadHwReg(Reg(c.channel, D_CHCR_OFF));
            EXPECT_EQ(TagIdOf(chcr), c.last_id);
            EXPECT_EQ((chcr & kTagIrq) != 0, c.last_irq);
            EXPECT_EQ((chcr >> D_CHCR_ASP_SHIFT) & 3, 0u);
            EXPECT_EQ(ReadHwReg(Reg(c.channel, D_TADR_OFF)), tadr);
            EXPECT_EQ(ReadHwReg(Reg(c.channel, D_MADR_OFF)), madr);
            EXPECT_EQ(ReadHwReg(Reg(c.channel, D_QWC_OFF)), 0u);
            EXPECT_TRUE(ReadHwReg(D_STAT) & (1u << c.channel));
            WriteHwReg(D_STAT, 1u << c.channel);
        });
    }
}

TEST(Dma, CallPushesReturnAddressesAndRestartGoesOnAfterIrq) {
    RunOnEE([] {
        Recorder rec;
        Attach(1, &rec);
        Mem& m = g_mem;
        m.Tag(0, kCall, 1, m.A(10));
        m.Data(1, "a");
        m.Tag(2, kEnd, 0);
        m.Tag(10, kCall, 0, m.A(20));
        m.Tag(11, kRet, 0);
        m.Tag(20, kRet, 1, 0, true);  // pops one return, then stops
        m.Data(21, "b");
        WriteHwReg(D1_CHCR + D_TADR_OFF, m.A(0));
        WriteHwReg(D1_CHCR + D_QWC_OFF, 0);
        WriteHwReg(D1_CHCR, D_CHCR_DIR | D_CHCR_MOD_CHAIN | D_CHCR_TIE | D_CHCR_STR);
        Wait(1);
        EXPECT_EQ(rec.log, "ab");
        EXPECT_EQ(ReadHwReg(D1_CHCR + D_ASR0_OFF), m.A(2));
        EXPECT_EQ(ReadHwReg(D1_CHCR + D_ASR1_OFF), m.A(11));
        uint32_t chcr = ReadHwReg(D1_CHCR);
        EXPECT_EQ((chcr >> D_CHCR_ASP_SHIFT) & 3, 1u);  // the ret popped one
        EXPECT_EQ(ReadHwReg(D1_CHCR + D_TADR_OFF), m.A(11));
        // Restarting with the registers as left goes on from TADR.
        WriteHwReg(D1_CHCR, chcr | D_CHCR_STR);
        Wait(1);
        EXPECT_EQ(rec.log, "ab");
        EXPECT_EQ(TagIdOf(ReadHwReg(D1_CHCR)), kEnd);
        EXPECT_EQ(ReadHwReg(D1_CHCR + D_TADR_OFF), m.A(2));
    });
}

// The address stack holds two returns: a third nested call ends the
// transfer instead of losing one.
TEST(Dma, ThirdNestedCallEndsTheTransfer) {
    RunOnEE([] {
        Recorder rec;
        Attach(0, &rec);
        Mem& m = g_mem;
        m.Tag(0, kCall, 1, m.A(10));
        m.Data(1, "a");
        m.Tag(10, kCall, 1, m.A(20));
        m.Data(11, "b");
        m.Tag(20, kCall, 1, m.A(30));
        m.Data(21, "c");
        m.Tag(30, kRet, 0);
        WriteHwReg(D0_CHCR + D_TADR_OFF, m.A(0));
        WriteHwReg(D0_CHCR + D_QWC_OFF, 0);
        WriteHwReg(D0_CHCR, D_CHCR_DIR | D_CHCR_MOD_CHAIN | D_CHCR_STR);
        Wait(0);
        EXPECT_EQ(rec.log, "ab");
        EXPECT_EQ((ReadHwReg(D0_CHCR) >> D_CHCR_ASP_SHIFT) & 3, 2u);
        EXPECT_EQ(ReadHwReg(D0_CHCR + D_ASR0_OFF), m.A(2));
        EXPECT_EQ(ReadHwReg(D0_CHCR + D_ASR1_OFF), m.A(12));
        EXPECT_TRUE(ReadHwReg(D_STAT) & 1u);
    });
}

// Normal mode moves QWC quadwords from MADR; MADR may point into the
// scratchpad, where it wraps.
TEST(Dma, NormalModeFromMainMemoryAndScratchpad) {
    RunOnEE([] {
        Recorder rec;
        Attach(2, &rec);
        g_mem.Data(70, "hello");
        WriteHwReg(D2_CHCR + D_MADR_OFF, g_mem.A(70));
        WriteHwReg(D2_CHCR + D_QWC_OFF, 5);
        WriteHwReg(D2_CHCR, D_CHCR_DIR | D_CHCR_STR);
        Wait(2);
        EXPECT_EQ(rec.log, "hello");
        EXPECT_EQ(ReadHwReg(D2_CHCR + D_MADR_OFF), g_mem.A(75));
        EXPECT_EQ(ReadHwReg(D2_CHCR + D_QWC_OFF), 0u);

        SprData(1022, "wr");
        SprData(0, "ap");
        WriteHwReg(D2_CHCR + D_MADR_OFF, SprQ(1022));
        WriteHwReg(D2_CHCR + D_QWC_OFF, 4);
        WriteHwReg(D2_CHCR, D_CHCR_DIR | D_CHCR_STR);
        Wait(2);
        EXPECT_EQ(rec.log, "hellowrap");
        EXPECT_EQ(ReadHwReg(D2_CHCR + D_MADR_OFF), SprQ(2));
    });
}

int g_ends;
ps2::Tick g_end_time;
bool g_str_at_end;
int OnEnd(int ch) {
    ++g_ends;
    g_end_time = ps2::Now();
    g_str_at_end = ReadHwReg(Reg(ch, D_CHCR_OFF)) & D_CHCR_STR;
    return 0;
}

// The end handler runs once per transfer, after STR clears, at the time the
// cost model gives; a polling loop without the handler also ends.
TEST(Dma, EndInterruptOncePerTransferOnTheVirtualClock) {
    RunOnEE([] {
        g_ends = 0;
        Mem& m = g_mem;
        m.Tag(0, kCnt, 3);
        m.Tag(4, kRef, 10, m.A(40));
        m.Tag(5, kEnd, 2);
        const ps2::Tick cost = kSetupCycles + (3 + 15) * kCyclesPerQword;
        int h = AddDmacHandler(DMAC_VIF1, &OnEnd, 0);
        EnableDmac(DMAC_VIF1);
        for (int run = 1; run <= 2; ++run) {
            WriteHwReg(D1_CHCR + D_TADR_OFF, m.A(0));
            WriteHwReg(D1_CHCR + D_QWC_OFF, 0);
            ps2::Tick start = ps2::Now();
            WriteHwReg(D1_CHCR, D_CHCR_DIR | D_CHCR_MOD_CHAIN | D_CHCR_STR);
            EXPECT_TRUE(ReadHwReg(D1_CHCR) & D_CHCR_STR);
            while (g_ends < run) SpinWait();
            EXPECT_EQ(g_end_time - start, cost);
            EXPECT_FALSE(g_str_at_end);
        }
        // A few more events must not run it again.
        ps2::Tick t = ps2::Now();
        while (ps2::Now() < t + 100000) ps2::SpinUntil(t + 100000);
        EXPECT_EQ(g_ends, 2);
        DisableDmac(DMAC_VIF1);
        RemoveDmacHandler(DMAC_VIF1, h);

        // Masked: polling STR ends and the status bit stays for the program.
        WriteHwReg(D_STAT, 1u << DMAC_VIF1);
        WriteHwReg(D1_CHCR + D_TADR_OFF, m.A(0));
        WriteHwReg(D1_CHCR, D_CHCR_DIR | D_CHCR_MOD_CHAIN | D_CHCR_STR);
        while (ReadHwReg(D1_CHCR) & D_CHCR_STR) {}
        EXPECT_EQ(ReadHwReg(D_STAT) & 0x3FF, 1u << DMAC_VIF1);
        EXPECT_EQ(g_ends, 2);

        // So does a loop on the coprocessor-0 condition for the channels
        // D_PCR selects.
        WriteHwReg(D_STAT, 1u << DMAC_VIF1);
        WriteHwReg(D_PCR, 1u << DMAC_VIF1);
        WriteHwReg(D1_CHCR + D_TADR_OFF, m.A(0));
        WriteHwReg(D1_CHCR, D_CHCR_DIR | D_CHCR_MOD_CHAIN | D_CHCR_STR);
        EXPECT_FALSE(Cpcond0());
        while (!Cpcond0()) {}
        EXPECT_FALSE(Busy(DMAC_VIF1));
        WriteHwReg(D_PCR, 0);
    });
}

// The scratchpad channels copy between main memory (MADR) and the
// scratchpad (SADR); interleave moves TQWC quadwords and skips SQWC in
// main memory.
TEST(Dma, ScratchpadChannelsCopy) {
    struct Case {
        const char* name;
        int channel;
        uint32_t mode;
        uint32_t sqwc;  // D_SQWC: TQWC << 16 | SQWC
        uint32_t qwc;
        const char* memory;  // main memory from MADR, before or after
        const char* spr;     // scratchpad from SADR, after or before
        uint32_t madr_step;  // quadwords MADR moved
    };
    const Case cases[] = {
        {"to scratchpad", 9, D_CHCR_MOD_NORMAL, 0, 4, "abcd", "abcd", 4},
        {"from scratchpad", 8, D_CHCR_MOD_NORMAL, 0, 3, "xyz", "xyz", 3},
        {"to scratchpad interleaved", 9, D_CHCR_MOD_INTERLEAVE, (2 << 16) | 1, 4, "ab.cd", "abcd", 5},
        {"from scratchpad interleaved", 8, D_CHCR_MOD_INTERLEAVE, (1 << 16) | 2, 3, "p..q..r", "pqr", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOnEE([&] {
            const int spr_at = 1022;  // the copy wraps round the scratchpad's end
            const uint32_t sadr = (spr_at * 16) & 0x3FF0;
            for (int i = 0; i < 10; ++i) g_mem.Data(80 + i, ".");
            for (int i = 0; i < 6; ++i) SprData((spr_at + i) & 1023, "-");
            if (c.channel == 9)
                g_mem.Data(80, c.memory);
            else
                for (int i = 0; c.spr[i]; ++i) SprData((spr_at + i) & 1023, std::string(1, c.spr[i]).c_str());
            WriteHwReg(D_SQWC, c.sqwc);
            WriteHwReg(Reg(c.channel, D_SADR_OFF), sadr);
            WriteHwReg(Reg(c.channel, D_MADR_OFF), g_mem.A(80));
            WriteHwReg(Reg(c.channel, D_QWC_OFF), c.qwc);
            WriteHwReg(Reg(c.channel, D_CHCR_OFF), c.mode | D_CHCR_STR);
            Wait(c.channel);
            std::string mem, spr;
            for (size_t i = 0; i < strlen(c.memory); ++i) mem += char(g_mem.q[80 + i].w[0]);
            for (size_t i = 0; i < strlen(c.spr); ++i) {
                uint32_t w;
                std::memcpy(&w, &ps2::g_scratchpad[16 * ((spr_at + i) & 1023)], 4);
                spr += char(w);
            }
            EXPECT_EQ(mem, c.memory);
            EXPECT_EQ(spr, c.spr);
            EXPECT_EQ(ReadHwReg(Reg(c.channel, D_MADR_OFF)), g_mem.A(80 + c.madr_step));
            EXPECT_EQ(ReadHwReg(Reg(c.channel, D_SADR_OFF)), (sadr + 16 * strlen(c.spr)) & 0x3FF0);
            EXPECT_EQ(ReadHwReg(Reg(c.channel, D_QWC_OFF)), 0u);
        });
    }
}

// The coprocessor-0 condition follows the scratchpad-to-memory channel when
// D_PCR selects it (bit 8): false while it moves, true once it has ended.
TEST(Dma, Cpcond0FollowsTheChannelFromScratchpad) {
    RunOnEE([] {
        WriteHwReg(D_STAT, 1u << 8);
        WriteHwReg(D_PCR, 0x100);
        WriteHwReg(D8_CHCR + D_SADR_OFF, 0);
        WriteHwReg(D8_CHCR + D_MADR_OFF, g_mem.A(40));
        WriteHwReg(D8_CHCR + D_QWC_OFF, 64);
        WriteHwReg(D8_CHCR, D_CHCR_MOD_NORMAL | D_CHCR_STR);
        EXPECT_TRUE(Busy(8));
        EXPECT_FALSE(Cpcond0());
        while (!Cpcond0()) {}
        EXPECT_FALSE(Busy(8));
        EXPECT_EQ(ReadHwReg(D_STAT) & 0x3FF, 1u << 8);
        WriteHwReg(D_STAT, 1u << 8);
        WriteHwReg(D_PCR, 0);
        // With no channel selected the condition holds at once.
        EXPECT_TRUE(Cpcond0());
    });
}

// A device that takes a little at a time stalls the channel; each Resume
// lets it go on; nothing is lost or repeated, tags included, and the
// channel stays busy meanwhile.
TEST(Dma, StalledDeviceResumes) {
    RunOnEE([] {
        Recorder rec;
        rec.budget = 0;
        Attach(1, &rec);
        Mem& m = g_mem;
        m.Tag(0, kCnt, 3, 0, false, 0xA, 0xB);
        m.Data(1, "abc");
        m.Tag(4, kRef, 2, m.A(40), false, 0xC, 0xD);
        m.Tag(5, kEnd, 1, 0, false, 0xE, 0xF);
        m.Data(6, "f");
        m.Data(40, "de");
        WriteHwReg(D1_CHCR + D_TADR_OFF, m.A(0));
        WriteHwReg(D1_CHCR + D_QWC_OFF, 0);
        WriteHwReg(D1_CHCR, D_CHCR_DIR | D_CHCR_MOD_CHAIN | D_CHCR_TTE | D_CHCR_STR);
        int resumes = 0;
        while (ReadHwReg(D1_CHCR) & D_CHCR_STR) {
            ASSERT_LT(resumes, 100);
            // Advance time: a stalled channel never ends by itself.
            ps2::Tick t = ps2::Now() + 1000;
            ps2::SpinUntil(t);
            if (rec.budget == 0) {
                rec.budget = 2;
                ++resumes;
                Resume(1);
            }
        }
        EXPECT_EQ(rec.log, "<a b>abc<c d>de<e f>f");
        EXPECT_EQ(resumes, 5);  // 9 quadwords, 2 at a time
    });
}

// Writing CHCR without STR stops a running channel: no end interrupt, and a
// new start goes on with what was left.
TEST(Dma, StopAndRestart) {
    RunOnEE([] {
        Recorder rec;
        rec.budget = 2;
        Attach(1, &rec);
        Mem& m = g_mem;
        m.Tag(0, kEnd, 4);
        m.Data(1, "wxyz");
        WriteHwReg(D_STAT, ReadHwReg(D_STAT) & 0x3FF);
        WriteHwReg(D1_CHCR + D_TADR_OFF, m.A(0));
        WriteHwReg(D1_CHCR + D_QWC_OFF, 0);
        WriteHwReg(D1_CHCR, D_CHCR_DIR | D_CHCR_MOD_CHAIN | D_CHCR_STR);
        uint32_t chcr = ReadHwReg(D1_CHCR);
        WriteHwReg(D1_CHCR, chcr & ~D_CHCR_STR);
        EXPECT_EQ(ReadHwReg(D1_CHCR + D_QWC_OFF), 2u);
        EXPECT_EQ(ReadHwReg(D1_CHCR + D_MADR_OFF), m.A(3));
        rec.budget = -1;
        Resume(1);  // nothing: the channel is stopped
        ps2::Tick t = ps2::Now() + 1000;
        ps2::SpinUntil(t);
        EXPECT_EQ(rec.log, "wx");
        EXPECT_EQ(ReadHwReg(D_STAT) & 0x3FF, 0u);
        WriteHwReg(D1_CHCR, chcr | D_CHCR_STR);
        Wait(1);
        EXPECT_EQ(rec.log, "wxyz");
        EXPECT_EQ(ReadHwReg(D1_CHCR + D_TADR_OFF), m.A(0));
        EXPECT_EQ(ReadHwReg(D_STAT) & 0x3FF, 2u);
    });
}

}  // namespace
