// The C library's random generator is the console's, not the host's.
#include <gtest/gtest.h>

#include <cstdlib>

TEST(Rand, IsTheConsolesThirtyOneBitGenerator) {
    std::srand(1);
    EXPECT_EQ(std::rand(), 1103527590);
    EXPECT_EQ(std::rand(), 377401575);
    EXPECT_EQ(std::rand(), 662824084);
    // Reseeding repeats the sequence; every result fits in 31 bits.
    std::srand(0x80000000u);
    int first = std::rand();
    std::srand(0x80000000u);
    EXPECT_EQ(std::rand(), first);
    for (int i = 0; i < 1000; ++i) EXPECT_GE(std::rand(), 0);
}
