// What the EE library's tests share: a memory interface that counts its live
// blocks, a fixture with the core open on it, engine streams over byte
// vectors that need no engine opened, wave formats, and ironvale's disc with
// the start of its IOP.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/align.h"
#include "plcore/vxengine.h"
#include "plcore/vxmemory.h"
#include "plcore/vxstream.h"
#include "../vxa_ironvale_disc.h"
#include "ps2/addr.h"
#include "ps2/testing.h"
#include "vxa_core_ee.h"
#include "vxa_link_ee.h"
#include "vxa_globals.h"
#include "vxa_wave_format.h"

namespace vxa_ee_test {

struct Counting {
    static inline long live = 0;
    static inline bool refuse = false;  // every allocation fails while set
    static inline size_t largest = 0;   // the largest request since last cleared
    static void* Malloc(size_t n) {
        if (refuse) return nullptr;
        ++live;
        Note(n);
        return std::malloc(n);
    }
    static void Free(void* p) {
        if (p) --live;
        std::free(p);
    }
    static void* Realloc(void* p, size_t n) {
        if (!p) ++live;
        Note(n);
        return std::realloc(p, n);
    }
    static void* Calloc(size_t n, size_t s) {
        ++live;
        Note(n * s);
        return std::calloc(n, s);
    }
    static void Note(size_t n) {
        if (n > largest) largest = n;
    }
};
inline const VxMemoryInterface kCounting{&Counting::Malloc, &Counting::Free, &Counting::Realloc,
                                         &Counting::Calloc};

// A write stream that appends to `bytes`.
struct Written {
    std::vector<uint8_t> bytes;
    VxStream stream{};
    Written() {
        stream.type = vxSTREAMCUSTOM;
        stream.access = vxSTREAMWRITE;
        stream.custom.write = [](void* d, const void* b, VxUInt32 n) -> VxBool {
            auto* v = static_cast<std::vector<uint8_t>*>(d);
            v->insert(v->end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
            return 1;
        };
        stream.custom.data = &bytes;
    }
};

// A read stream over `bytes` from `from` on.
inline VxStream ReadStream(std::vector<uint8_t>& bytes, uint32_t from = 0) {
    VxStream s{};
    s.type = vxSTREAMMEMORY;
    s.access = vxSTREAMREAD;
    s.memory = {from, uint32_t(bytes.size()), bytes.data()};
    return s;
}

// The core opened on the counting memory (and the classes registered) for
// each test; closed after it, with no block left.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        Counting::live = 0;
        ASSERT_EQ(ee::_vxaCoreOpen(&kCounting, 1), 1);
        ASSERT_EQ(ee::VxaRegisterClasses(), 1);
    }
    void TearDown() override {
        ee::VxaCoreClose();
        EXPECT_EQ(Counting::live, 0) << "blocks left";
        ee::ourGlobals.memory = {};
        ::ourGlobals.memoryInterface = {};
    }
};

inline ee::VxaWaveFormat WaveFormat(const ee::VxaUUID& encoding, uint32_t rate, int bits, int channels,
                                    uint32_t bytes, uint8_t flags = 0) {
    ee::VxaWaveFormat f{};
    f.rate = rate;
    f.encoding = ToAddr(&encoding);
    f.bits = uint8_t(bits);
    f.channels = uint8_t(channels);
    f.dataSize = bytes;
    f.flags = flags;
    return f;
}

// SPU2 memory read back through the link (open, on the EE).
inline std::vector<uint8_t> Download(uint32_t address, uint32_t bytes) {
    alignas(64) static uint8_t back[0x10000];
    memset(back, 0, sizeof back);
    EXPECT_LE(bytes, sizeof back);
    for (int i = 0; i < 600 && ee::VxaRPCGetIOPRAMBusy(); ++i) ps2::testing::WaitVblank();
    EXPECT_EQ(ee::VxaRPCTransfer(ToAddr(back), address, AlignUp(bytes, 64), ee::kVxaCopySpu2ToEe, 0, 0, 0, 0),
              1);
    for (int i = 0; i < 600 && ee::VxaRPCGetIOPRAMBusy(); ++i) ps2::testing::WaitVblank();
    EXPECT_EQ(ee::VxaRPCGetIOPRAMBusy(), 0);
    return std::vector<uint8_t>(back, back + bytes);
}

// ironvale's disc and IOP; Boot starts VXA when asked.
class IronvaleDisc : public vxa_disc::IronvaleDisc {
protected:
    static void Boot(bool vxa) {
        RebootIop();
        if (vxa) LoadVxa();
    }
};

}  // namespace vxa_ee_test
