#include <gtest/gtest.h>

#include <vector>

#include "testsupport.h"
#include "vprandom.h"

using namespace vxtest;

namespace random_test {
namespace {

class Random : public EngineTest {
protected:
    void registerPlugins() override { ASSERT_TRUE(VpRandomPluginAttach()); }
};

std::vector<VxUInt32> draw(size_t n)
{
    std::vector<VxUInt32> values(n);
    for (VxUInt32 &v : values) {
        v = VpRandom();
    }
    return values;
}

TEST_F(Random, OpenedModuleDrawsTheDefaultSeedsSequence)
{
    std::vector<VxUInt32> fresh = draw(100);
    VpRandomSeed(0x9A319039u);
    EXPECT_EQ(draw(100), fresh);
}

TEST_F(Random, ReseedingRepeatsAndOtherSeedsDiffer)
{
    VpRandomSeed(1);
    std::vector<VxUInt32> one = draw(200);
    VpRandomSeed(2);
    std::vector<VxUInt32> two = draw(200);
    VpRandomSeed(1);
    EXPECT_EQ(draw(200), one);
    size_t same = 0;
    for (size_t i = 0; i < one.size(); i++) {
        same += one[i] == two[i];
    }
    EXPECT_LE(same, 2u);
}

// Every value fits in 31 bits and follows the additive lag relation of the
// full 32-bit words a(n) = a(n-31) + a(n-3): halving drops the low bit, so
// the 31-bit values satisfy it up to a carry of one.
TEST_F(Random, ValuesFollowTheLaggedSumWithin31Bits)
{
    for (VxUInt32 seed : {0u, 12345u, 0xFFFFFFFFu}) {
        VpRandomSeed(seed);
        std::vector<VxUInt32> v = draw(5000);
        bool lowBitsSeen = false;
        for (size_t n = 0; n < v.size(); n++) {
            ASSERT_LE(v[n], 0x7FFFFFFFu) << "seed " << seed << " value " << n;
            lowBitsSeen |= (v[n] & 0x40000000u) != 0;
            if (n >= 31) {
                VxUInt32 carry = (v[n] - v[n - 31] - v[n - 3]) & 0x7FFFFFFFu;
                ASSERT_LE(carry, 1u) << "seed " << seed << " value " << n;
            }
        }
        EXPECT_TRUE(lowBitsSeen);
    }
}

} // namespace

} // namespace random_test
