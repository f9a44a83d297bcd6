#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "persistentdata.h"

namespace persistentdata_test {
namespace {

std::unique_ptr<CPersistentData> Fresh() { return std::make_unique<CPersistentData>(); }

TEST(PersistentData, ConstructionAndReset) {
    auto d = Fresh();
    EXPECT_EQ(d->mVibration, 1);
    EXPECT_EQ(d->mDisplayOffsetX, 0);
    u32 bits;
    std::memcpy(&bits, &d->mSetting[1], 4);
    EXPECT_EQ(bits, 0x41000000u);
    EXPECT_EQ(d->mCurrentWad, -1);
    EXPECT_EQ(d->mNextFreeVar, 256);
    EXPECT_EQ(d->mNextFreeFlag, 256);

    d->SetVar(300, 7);
    d->SetFlag(4095, true);
    d->GenVar("wad", 0);
    d->ResetData();
    EXPECT_EQ(d->GetVar(300), 0);
    EXPECT_EQ(d->GetFlag(4095), 0);
    EXPECT_EQ(d->mWadCount, 0);
}

TEST(PersistentData, FlagsAreBitsOfBytes) {
    auto d = Fresh();
    d->SetFlag(13, true);
    EXPECT_EQ(d->mFlags[1], 0x20);
    EXPECT_EQ(d->GetFlag(13), 1);
    EXPECT_EQ(d->GetFlag(12), 0);
    d->SetFlag(13, false);
    EXPECT_EQ(d->mFlags[1], 0);
}

TEST(PersistentData, OutOfRangeIndicesTouchNothing) {
    auto d = Fresh();
    auto before = Fresh();
    for (int n : {-1, 1024, 5000}) d->SetVar(n, 99);
    for (int n : {-1, 4096, 70000}) d->SetFlag(n, true);
    EXPECT_EQ(std::memcmp(d.get(), before.get(), sizeof *d), 0);
    EXPECT_EQ(d->GetVar(1024), 0);
    EXPECT_EQ(d->GetFlag(4096), 0);
}

TEST(PersistentData, WadNames) {
    auto d = Fresh();
    d->SetStartWad("start");
    d->SetHubWad("averyveryverylongname");
    EXPECT_STREQ(d->StartWad(), "start");
    EXPECT_STREQ(d->HubWad(), "averyveryve");  // 11 characters fit
    d->SetHubWad(nullptr);
    d->SetSharedWad(nullptr);
    EXPECT_STREQ(d->HubWad(), "");
    EXPECT_STREQ(d->SharedWad(), "");
}

// Strats of one WAD get the same indices each time the WAD is entered; a
// second WAD claims after the first.
TEST(PersistentData, ClaimsRepeatPerWad) {
    auto d = Fresh();
    EXPECT_EQ(d->GenVar("level1", 10), 256);
    EXPECT_EQ(d->GenFlag("level1", 10), 256);
    EXPECT_EQ(d->GenVar("level1", 11), 257);
    EXPECT_EQ(d->GenVar("LEVEL1", 13), 258);  // names compare without case
    EXPECT_EQ(d->GenVar("level2", 20), 259);
    EXPECT_EQ(d->GenFlag("level2", 20), 257);
    // Re-entering level1 later restarts at its first index.
    EXPECT_EQ(d->GenVar("level1", 100), 256);
    EXPECT_EQ(d->GenVar("level1", 101), 257);
    EXPECT_EQ(d->GenVar("level1", 102), 258);
    // Claiming beyond its earlier count runs into level2's range.
    EXPECT_EQ(d->GenVar("level1", 103), 0);
    // The same WAD entered again 4 frames after its last restart restarts;
    // a stamp from before the restart does too.
    EXPECT_EQ(d->GenVar("level2", 200), 259);
    EXPECT_EQ(d->GenVar("level2", 204), 259);
    EXPECT_EQ(d->GenVar("level2", 203), 259);
    // level2 is the last WAD: its range grows.
    EXPECT_EQ(d->GenVar("level2", 204), 260);
    EXPECT_EQ(d->mWadCount, 2);
}

TEST(PersistentData, ClaimsStopAtTheLastIndex) {
    struct Case {
        const char* what;
        int (CPersistentData::*gen)(const char*, int);
        int last;
    };
    for (const Case& c :
         {Case{"vars", &CPersistentData::GenVar, 1023}, Case{"flags", &CPersistentData::GenFlag, 4095}}) {
        SCOPED_TRACE(c.what);
        auto d = Fresh();
        int got = 0;
        for (int i = 256; i <= c.last; ++i) got = ((*d).*c.gen)("w", 0);
        EXPECT_EQ(got, c.last);
        EXPECT_EQ(((*d).*c.gen)("w", 0), 0);
        EXPECT_EQ(((*d).*c.gen)("other", 0), 0);
    }
}

TEST(PersistentData, FullWadTableStaysInItsArray) {
    auto d = Fresh();
    char name[12];
    for (int i = 0; i < CPersistentData::kMaxWads; ++i) {
        snprintf(name, sizeof name, "w%d", i);
        EXPECT_NE(d->GenFlag(name, 0), 0);
    }
    EXPECT_EQ(d->GenVar("one-too-many", 55), 0);
    EXPECT_EQ(d->GenFlag("one-too-many", 56), 0);
    EXPECT_EQ(d->mWadCount, CPersistentData::kMaxWads);
    EXPECT_EQ(d->mResetStamp, 56);
    // The first WADs still find their entries.
    EXPECT_EQ(d->GenFlag("w0", 100), 256);
}

// A save from a card whose table counters are out of range is not followed
// outside the table.
TEST(PersistentData, BadTableCountersFromASave) {
    auto d = Fresh();
    d->GenVar("a", 0);
    d->mCurrentWad = 500;
    d->mWadCount = 60000;
    EXPECT_EQ(d->GenVar("zz", 1), 0);  // the table reads as full
    EXPECT_EQ(d->mWadCount, 60000);
    d->mWadCount = 1;
    d->mCurrentWad = -7;
    EXPECT_EQ(d->GenVar("b", 2), 257);
    EXPECT_EQ(d->mWadCount, 2);
}

TEST(PersistentData, RestoreKeepsTheSettings) {
    auto stored = Fresh();
    stored->mVibration = 0;
    stored->mDisplayOffsetX = 5;
    stored->mDisplayOffsetY = -3;
    stored->SetVar(400, 42);
    stored->GenVar("x", 0);
    auto current = Fresh();
    current->mDisplayOffsetX = 9;
    current->RestoreData(*stored);
    EXPECT_EQ(current->mVibration, 1);
    EXPECT_EQ(current->mDisplayOffsetX, 9);
    EXPECT_EQ(current->mDisplayOffsetY, 0);
    EXPECT_EQ(current->GetVar(400), 42);
    EXPECT_EQ(std::memcmp(&current->mSetting, &stored->mSetting, sizeof *current - 12), 0);
}

}  // namespace

}  // namespace persistentdata_test
