// The name hash against the values stored in the menu archive, and the
// small helpers beside it.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "ps2/addr.h"
#include "util.h"

namespace util_test {
namespace {

// Class and resource names whose hashes the archive's streams hold.
TEST(NameHash, StoredValues) {
    struct Case {
        const char* name;
        uint32_t hash;
    };
    const Case cases[] = {
        {"abc", 0x251e4793},
        {"ABC", 0x251e4793},
        {"", 0xbd49d10d},
        {"GsRegister", 0x00af3b2f},
        {"Label", 0xfbbad6c7},
        {"Element", 0x53c44e6b},
        {"ElemVec", 0x2823637b},
        {"Fragment", 0x619a7be1},
        {"RenderNode", 0xd760acf5},
        {"Setting", 0xac925ef6},
        {"Texture", 0x43a8d408},
        {"Transform", 0xc9f28979},
        {"BcRegister", 0xfade2d4e},
        {"Sprt", 0x075c6367},
        {"Box", 0xac54e4c0},
        // Exactly 12 bytes: one block, then a tail of none.
        {"EventHandler", 0x9de0507a},
        {"PRSTransform", 0x1cf17cf1},
    };
    for (const Case& c : cases) EXPECT_EQ(NameHash(c.name), c.hash) << c.name;
}

TEST(NameHash, CaseAndLength) {
    EXPECT_EQ(NameHash("eventhandler"), NameHash("EVENTHANDLER"));
    EXPECT_EQ(NameHash("Menu_Res_Background"), NameHash("menu_res_background"));
    // Only A-Z fold: other bytes keep their case.
    EXPECT_NE(NameHash("\xc9"), NameHash("\xe9"));
    EXPECT_NE(NameHash("a[b"), NameHash("a{b"));

    // Only the first 30 bytes count.
    const std::string base = "abcdefghijklmnopqrstuvwxyz0123";  // 30
    ASSERT_EQ(base.size(), 30u);
    EXPECT_EQ(NameHash((base + "4").c_str()), NameHash(base.c_str()));
    EXPECT_EQ(NameHash((base + "XYZ and more").c_str()), NameHash((base + "Q").c_str()));
    std::string changed = base;
    changed[29] = '#';
    EXPECT_NE(NameHash(changed.c_str()), NameHash(base.c_str()));
    EXPECT_NE(NameHash(base.substr(0, 29).c_str()), NameHash(base.c_str()));
}

// A byte of 0x80 or more counts as a negative value, sign-extended before it
// is shifted into its lane. The bracketed values are what the same names
// would hash to with the bytes taken as unsigned.
TEST(NameHash, BytesAreSigned) {
    struct Case {
        const char* name;
        uint32_t hash;
    };
    const Case cases[] = {
        {"\x7f", 0x8f164c1e},            // the largest byte that is positive either way
        {"\xe9", 0x68d974cd},            // lane a, bits 0-7 (0x917fa5a8)
        {"\xc9", 0x725ad38f},            // (0xa6a19468)
        {"ab\xff", 0xf1cc3d5b},          // lane a, bits 16-23 (0x49ff338d)
        {"abc\x80", 0x772a83f6},         // bits 24-31: nothing above to extend into
        {"abcd\xe9", 0x582f2b94},        // lane b (0x9f0ac610)
        {"abcdefgh\xc9", 0xd3508178},    // lane c of the tail, bits 8-15 (0xd6dfedba)
        {"abcdefghij\x80", 0x3601908e},  // lane c of the tail, bits 24-31
        {"\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9", 0x12d3690e},  // a whole block (0xdb9710a7)
        {"Caf\xe9 Cr\xe8me Br\xfbl\xe9"
         "e",
         0x24c94e0f},                 // a block and a tail (0x74997c78)
        {"Men\xc3\xbc", 0x7c99eceb},  // UTF-8 (0xc7531cc2)
        // 31 bytes: the first 30 count (0x95f6377e).
        {"\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7\xf6\xf5\xf4\xf3\xf2\xf1\xf0\xef\xee\xed\xec\xeb\xea\xe9\xe8"
         "\xe7\xe6\xe5\xe4\xe3\xe2\xe1",
         0xee2e16b8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NameHash(c.name), c.hash) << ::testing::PrintToString(std::string(c.name));
}

TEST(Remap, Values) {
    struct Case {
        float a, b, x, x0, x1, want;
    };
    const Case cases[] = {
        {0, 10, 5, 0, 10, 5},
        {10, 0, 2.5f, 0, 10, 7.5f},
        {0, 1, 20, 10, 0, -1},  // a falling range and x outside it
        {0.9f, 0, 0.7f, 0.7f, 1.0f, 0.9f},
        // Product first, then the division: 3 / 7, not 3 x (1 / 7).
        {0, 3, 1, 0, 7, 3.0f / 7.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(Remap(c.a, c.b, c.x, c.x0, c.x1), c.want) << c.x;
    EXPECT_NE(3.0f / 7.0f, 3.0f * (1.0f / 7.0f));
}

TEST(NextPowerOfTwo, Values) {
    const std::pair<int, uint32_t> cases[] = {
        {INT_MIN, 1},
        {-5, 1},
        {0, 1},
        {1, 1},
        {2, 2},
        {3, 4},
        {640, 1024},
        {1024, 1024},
        {0x40000000, 0x40000000},
        {0x40000001, 0x80000000u},
        {INT_MAX, 0x80000000u},
    };
    for (auto [n, want] : cases) EXPECT_EQ(NextPowerOfTwo(n), want) << n;
}

class HexDumpTest : public ::testing::Test {
protected:
    static std::string Dump(const void* p, int n, const char* cols) {
        ::testing::internal::CaptureStdout();
        HexDump(p, n, cols);
        return ::testing::internal::GetCapturedStdout();
    }
    // The text without its escape sequences.
    static std::string Plain(const std::string& s) {
        std::string r;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\x1b') {
                while (i < s.size() && s[i] != 'm') ++i;
                continue;
            }
            r += s[i];
        }
        return r;
    }
    alignas(16) static inline unsigned char buf_[64];
};

TEST_F(HexDumpTest, RowsAndColumns) {
    for (int i = 0; i < 64; ++i) buf_[i] = static_cast<unsigned char>(i < 16 ? i : 'A' + i % 26);
    std::string out = Dump(buf_, 16, "rxc");
    EXPECT_EQ(out.rfind("\x1b[40m", 0), 0u);  // black background first
    EXPECT_NE(out.find("\x1b[0m\n"), std::string::npos);
    EXPECT_EQ(Plain(out), "+0000  00-01:02-03 04-05:06-07 08-09:0a-0b 0c-0d:0e-0f  ................  \n\n");

    // Rows are 16-byte aligned: 8 bytes from offset 12 span two rows.
    out = Plain(Dump(buf_ + 12, 8, "r"));
    EXPECT_EQ(out, "+0000  \n+0010  \n\n");

    // Binary is lowest bit first.
    buf_[0] = 0x01;
    buf_[1] = 0x80;
    out = Plain(Dump(buf_, 2, "b"));
    EXPECT_EQ(out.substr(0, 18), "10000000-00000001:");

    // The default columns are the address, hex and characters.
    char addr[16];
    snprintf(addr, sizeof addr, "%04x:%04x", unsigned(ToAddr(buf_ + 16) >> 16),
             unsigned(ToAddr(buf_ + 16) & 0xFFFF));
    out = Plain(Dump(buf_ + 16, 16, nullptr));
    EXPECT_NE(out.find(addr), std::string::npos);
    EXPECT_NE(out.find("QRSTUVWXYZABCDEF"), std::string::npos);
}

// Bytes of the first and last row outside the range are shown dim and are
// never read.
TEST_F(HexDumpTest, BytesOutsideTheRangeAreNotRead) {
    std::memset(buf_, 0xAA, sizeof buf_);
    for (int i = 3; i < 8; ++i) buf_[i] = static_cast<unsigned char>(0x30 + i);
    std::string out = Dump(buf_ + 3, 5, "xcf");
    EXPECT_EQ(out.find("aa"), std::string::npos) << out;
    EXPECT_NE(out.find("\x1b[2m"), std::string::npos);  // dimmed
    EXPECT_EQ(Plain(out).substr(0, 49), "-----:---33 34-35:36-37 -----:----- -----:-----  ");
}

}  // namespace

}  // namespace util_test
