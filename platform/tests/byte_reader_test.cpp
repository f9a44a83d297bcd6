/*
 * Runs a bounds-checked reader over twelve fixed bytes: numbers in both byte orders, counts, names
 * and chunks cut out of the data. A reader starts from a pointer and a length and moves forward as
 * values are taken. Failure sticks: after one refused call Ok() is false and later reads fail too,
 * so a parser may chain its reads and look once at the end.
 */
#include "base/byte_reader.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

const uint8_t kData[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 'a', 'b', 0, 'c'};

TEST(ByteReader, NumbersInBothOrders) {
    ByteReader r(kData, sizeof kData);
    uint16_t h;
    uint32_t w, be;
    ASSERT_TRUE(r.U16(&h));
    // The first two bytes are used up, so this takes 03 04 05 06, lowest byte first.
    ASSERT_TRUE(r.U32(&w));
    ASSERT_TRUE(r.U16Be(&h) && h == 0x0708);
    EXPECT_EQ(w, 0x06050403u);
    EXPECT_EQ(r.Left(), 4u);
    EXPECT_FALSE(r.U32Be(&be) && r.U8(nullptr));  // 4 left, then nothing
    EXPECT_FALSE(r.Ok());
}

TEST(ByteReader, AShortReadFailsEveryLaterCall) {
    ByteReader r(kData, 3);
    uint32_t w = 0xAAAAAAAA;
    EXPECT_FALSE(r.U32(&w));
    EXPECT_EQ(w, 0xAAAAAAAAu);  // nothing delivered
    uint8_t b;
    EXPECT_FALSE(r.U8(&b));  // the bytes that were there are not read either
    EXPECT_EQ(r.Left(), 0u);
    EXPECT_EQ(r.At(), nullptr);
    EXPECT_FALSE(ByteReader().Skip(0));
}

TEST(ByteReader, HoldsRefusesCountsTheDataCannotBack) {
    struct Case {
        uint64_t count, size;
        bool holds;
    } cases[] = {
        {12, 1, true},
        {13, 1, false},
        {3, 4, true},
        {4, 4, false},
        {0, 1u << 30, true},
        {5, 0, true},
        {uint64_t(1) << 62, 8, false},  // would wrap a multiplication
    };
    for (const Case& c : cases) {
        // A refused count fails the reader for good, so each case needs a fresh one. Four items of
        // 4 bytes need 16 where 12 are there; 2^62 items of 8 make 2^65, which wraps to 0 in 64
        // bits and would seem to fit.
        ByteReader r(kData, sizeof kData);
        EXPECT_EQ(r.Holds(c.count, c.size), c.holds) << c.count << " x " << c.size;
        EXPECT_EQ(r.Ok(), c.holds);
    }
}

TEST(ByteReader, NamesEndInsideTheirField) {
    const char* name = nullptr;
    ByteReader plain(kData + 8, 4);
    ASSERT_TRUE(plain.Name(&name));
    EXPECT_STREQ(name, "ab");
    EXPECT_EQ(plain.Left(), 1u);

    ByteReader field(kData + 8, 4);
    ASSERT_TRUE(field.Name(&name, 4));
    EXPECT_EQ(field.Left(), 0u);

    ByteReader tooShort(kData + 8, 4);
    EXPECT_FALSE(tooShort.Name(&name, 2));  // "ab" has no NUL in its 2-byte field
    ByteReader unterminated(kData + 11, 1);
    EXPECT_FALSE(unterminated.Name(&name));
    ByteReader pastData(kData + 8, 4);
    EXPECT_FALSE(pastData.Name(&name, 8));  // ends inside, but the field does not
}

TEST(ByteReader, SubReadsAChunkOnItsOwn) {
    ByteReader r(kData, sizeof kData);
    ByteReader chunk = r.Sub(4);
    uint32_t w;
    EXPECT_TRUE(chunk.U32(&w));
    EXPECT_FALSE(chunk.U8(nullptr));  // cannot reach its neighbour
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(r.Left(), 8u);
    // Eight bytes are left, so asking for nine fails the new reader and its parent alike.
    ByteReader tooLong = r.Sub(9);
    EXPECT_FALSE(tooLong.Ok());
    EXPECT_FALSE(r.Ok());
}

}  // namespace
