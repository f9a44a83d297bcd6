// Identifiers on the EE: text forms both ways, random version-3
// identifiers, owned copies and name comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vxa_random.h"
#include "vxa_uuid_ee.h"

namespace vxa_uuid_ee_test {
namespace {

using namespace ee;

// Gives the identifier the bytes 0 to 15 in memory order, so that a text form shows where each
// byte goes.
VxaUUID Counting() {
    VxaUUID u;
    auto* b = reinterpret_cast<uint8_t*>(&u);
    for (int i = 0; i < 16; ++i) b[i] = uint8_t(i);
    return u;
}

TEST(VxaUUIDText, BothWays) {
    const VxaUUID u = Counting();
    char text[kVxaUUIDTextSize];
    memset(text, 'x', sizeof text);
    VxaUUIDToText(&u, text);
    // The first three groups are printed as numbers, which with little-endian storage reverses
    // their bytes: 00 01 02 03 reads 03020100. The last eight bytes keep their order.
    EXPECT_STREQ(text, "03020100-0504-0706-0809-0a0b0c0d0e0f");

    const std::string forty(40, '7');
    const std::string long_text = "03020100-0504-0706-0809-0a0b0c0d0e0f" + std::string(200, 'f');
    // Letter case and missing dashes make no difference, and digits after the 32nd are ignored.
    for (const char* t : {"03020100-0504-0706-0809-0a0b0c0d0e0f", "03020100-0504-0706-0809-0A0B0C0D0E0F",
                          "030201000504070608090a0b0c0d0e0f", long_text.c_str()}) {
        VxaUUID back{};
        VxaUUIDFromText(t, &back);
        EXPECT_EQ(memcmp(&back, &u, 16), 0) << t;
    }
    VxaUUID sevens{};
    VxaUUIDFromText(forty.c_str(), &sevens);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(reinterpret_cast<uint8_t*>(&sevens)[i], 0x77);

    // Characters other than digits read as 0; a lone last digit is the high nibble.
    VxaUUID odd{};
    // zz gives the byte 00, the dash is skipped and 9 gives 90; the four bytes read as a number
    // from the first one on make 0x00900000.
    VxaUUIDFromText("zz-9", &odd);
    EXPECT_EQ(odd.d1, 0x00900000u) << "bytes 00 90 00 00, reordered";
}

TEST(VxaUUIDText, MadeIdentifiersAreVersion3) {
    _RngReset();
    for (int i = 0; i < 64; ++i) {
        char text[kVxaUUIDTextSize];
        VxaUUIDCreateText(text);
        ASSERT_EQ(strlen(text), 36u);
        // Character 14 opens the third group and holds the version. Character 19 opens the fourth,
        // whose top two bits are binary 10, which leaves 8, 9, a or b.
        EXPECT_EQ(text[14], '3') << text;
        EXPECT_NE(strchr("89ab", text[19]), nullptr) << text;
    }
}

TEST(VxaUniqueIDCopies, OwnedNamesAndIdentifiers) {
    _vxaMemoryReset();
    ASSERT_EQ(_vxaFreeListModuleOpen(), 1);
    VxaUniqueID id;
    _vxaUniqueIDInitialize(&id);
    // Without the identifier module there is no block to copy into.
    const VxaUUID u = Counting();
    EXPECT_EQ(VxaUniqueIDCopyUUID(&id, &u), nullptr);
    EXPECT_EQ(id.uuid, nullptr);
    EXPECT_EQ(id.flags & 1, 0u);
    ASSERT_EQ(_vxaUniqueIDModuleOpen(), 1);

    char name[] = "Wave";
    ASSERT_EQ(VxaUniqueIDCopyName(&id, name), &id);
    ASSERT_EQ(VxaUniqueIDCopyUUID(&id, &u), &id);
    EXPECT_NE(id.name, name);
    EXPECT_STREQ(id.name, "Wave");
    EXPECT_EQ(memcmp(id.uuid, &u, 16), 0);
    // Bit 0 marks an owned identifier and bit 1 an owned name, so both give 3. Copying a null name
    // below drops the name and clears only its bit.
    EXPECT_EQ(id.flags, 3u);
    EXPECT_EQ(VxaNameCompare(id.name, name), 0);
    EXPECT_NE(VxaNameCompare("Wave", "wave"), 0);
    EXPECT_EQ(VxaNameCompare(name, name), 0);

    EXPECT_EQ(VxaUniqueIDCopyName(&id, nullptr), &id);
    EXPECT_EQ(id.name, nullptr);
    EXPECT_EQ(id.flags, 1u);
    _vxaUniqueIDFreeData(&id);
    EXPECT_EQ(id.flags, 0u);
    _vxaUniqueIDModuleClose();
    _vxaFreeListModuleClose();
}

}  // namespace

}  // namespace vxa_uuid_ee_test
