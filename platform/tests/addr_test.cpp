#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ps2/addr.h"

namespace addr_test {
namespace {

std::vector<unsigned long> Probe() {
    std::vector<unsigned long> out;
    FILE* p = popen(ADDR_PROBE_PATH, "r");
    if (!p) return out;
    char line[64];
    while (fgets(line, sizeof line, p)) out.push_back(strtoul(line, nullptr, 16));
    pclose(p);
    return out;
}

TEST(Addresses, StaticHeapAndStacksFitAndRepeat) {
    auto a = Probe();
    auto b = Probe();
    ASSERT_EQ(a.size(), 4u);  // static, small block, 8 MB block, thread stack
    for (unsigned long v : a) {
        EXPECT_NE(v, 0u);
        EXPECT_LT(v, 0x80000000ul) << std::hex << v;
    }
    EXPECT_EQ(a, b);
}

TEST(Addresses, ConversionsRoundTrip) {
    static int word;
    uint32_t a = ToAddr(&word);
    EXPECT_EQ(FromAddr<int>(a), &word);
    EXPECT_EQ(UNCACHED(&word), &word);
    EXPECT_EQ(UNCACHED_ACCEL(&word), &word);
    uint32_t spr = SprAddr(ps2::g_scratchpad + 0x120);
    EXPECT_EQ(spr, 0x80000120u);
    EXPECT_EQ(FromTagAddr(spr), ps2::g_scratchpad + 0x120);
    EXPECT_EQ(FromTagAddr(a), &word);
}

TEST(AddressesDeathTest, OutOfRangeStops) {
    int local = 0;  // the host's own stack lies far above 2 GB
    EXPECT_DEATH(ToAddr(&local), "does not fit");
    EXPECT_DEATH(FromAddr<int>(0x90000000u), "out of range");
}

}  // namespace

}  // namespace addr_test
