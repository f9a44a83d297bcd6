/*
 * Tests the memory card code at two levels, with a host folder serving as the card in slot 0.
 * MemoryCardCore is driven directly: an operation is started, Update is called once per vertical
 * blank until the core is idle, and the result is then fetched by operation code. Above it, Saves
 * hands a core, a save image and icons to the static MemoryCardInterface and steps its state
 * machine until nothing is pending. Card access happens inside Run, which loads the card modules
 * first; files in the folder are prepared before it and compared after it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "memorycard.h"
#include "ps2/session.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"

namespace memorycard_test {
namespace {

namespace fs = std::filesystem;
using ps2::testing::WaitVblank;

// The core builds this folder name from its two codes and the name a test passes: BES, LES-12345
// and vandr.
const char* const kDir = "BESLES-12345vandr";
const char* const kSaveName = "VANDRSAVE";

// The explicit length keeps zero bytes in the string instead of ending it at the first one.
std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

// Copies the word out, so the offset need not be aligned. The string must hold at least at + 4
// bytes.
u32 Word(const std::string& s, size_t at) {
    u32 v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

TEST(Checksum, KnownValues) {
    struct Case {
        std::string in;
        u32 crc;
    };
    // These are not the usual CRC-32 results, which would be 0x352441C2 for abc, although the
    // table entries checked below are the usual ones. A library CRC-32 therefore cannot replace
    // GenerateCRC32 without making existing saves unreadable.
    for (const Case& c : {Case{"abc", 0xCA6598D0u}, Case{std::string(4, '\0'), 1u}, Case{"", 0u}}) {
        SCOPED_TRACE(c.in.size());
        EXPECT_EQ(Checksum::GenerateCRC32(reinterpret_cast<const u8*>(c.in.data()), int(c.in.size())), c.crc);
    }
    EXPECT_EQ(Checksum::mCRC32Table[1], 0x77073096u);
    EXPECT_EQ(Checksum::mCRC32Table[255], 0x2D02EF8Du);
}

class Card : public ps2::testing::ModuleDisc {
protected:
    // The counter gives each test a folder of its own, so no test sees another's saves. The path
    // for card1 is not created, which leaves slot 1 without a card.
    void SetUp() override {
        card_ = root_ / ("card0_" + std::to_string(counter_++));
        fs::create_directories(card_);
        ps2::session::Settings s;
        s.card0 = card_.string();
        s.card1 = (root_ / "no_such_card").string();
        ps2::session::SetCurrent(s);
    }
    // The interface is static and was given the address of a core that lived inside a Run body, so
    // it is reset before another test can reach that pointer.
    void TearDown() override {
        MemoryCardInterface::Reset();
        ps2::session::SetCurrent({});
        fs::remove_all(card_);
    }
    // The order of the modules matters: MCMAN works through SIO2MAN and MCSERV through MCMAN, and
    // sceMcInit needs them running. A failed assertion in the lambda leaves just the lambda, so
    // body is skipped but the test's code after Run still executes.
    void Run(std::function<void()> body) {
        ASSERT_EQ(ps2::testing::RunOnEE([&] {
                      ASSERT_EQ(Load({"SIO2MAN", "MCMAN", "MCSERV"}), "RRR");
                      ASSERT_EQ(sceMcInit(), 0);
                      body();
                  }),
                  0);
    }
    fs::path card_;
    static inline int counter_ = 0;
};

// The core with its codes set, having seen the card once.
struct Core {
    MemoryCardCore core;
    _CardStatus status{};
    // Three frames let the core notice the card. Without them it refuses operations, as
    // CoreRefusals shows with a core that was never updated.
    Core() {
        core.SetCodes("BES", "LES-12345");
        for (int i = 0; i < 3; ++i) Frame();
    }
    // Card calls are asynchronous, so the core is polled once per vertical blank, as a game loop
    // would do.
    int Frame() {
        const int r = core.Update(0, 0, &status);
        WaitVblank();
        return r;
    }
    // Runs the operation just started; its result.
    _CardFunctionResult Finish(ECardState op) {
        // The i == 0 term forces at least one frame even when the core already reads idle. The
        // limit of 100 keeps a stuck operation from hanging the test; the caller's check of the
        // result then fails instead.
        for (int i = 0; i < 100 && (core.CurrentOperation() != CARD_STATE_IDLE || i == 0); ++i) Frame();
        _CardFunctionResult r{};
        core.GetFunctionResult(op, &r);
        return r;
    }
};

TEST_F(Card, CoreOperationsOnACard) {
    Run([&] {
        Core c;
        EXPECT_EQ(c.status.mType, sceMcTypePS2);
        EXPECT_EQ(c.status.mFreeKB, 8000);
        // Starts as true so that the false below must have been written by the search. Success
        // means that the search ran, not that the directory exists.
        bool found = true;
        ASSERT_TRUE(c.core.FindDir(0, 0, "vandr", &found));
        EXPECT_EQ(c.Finish(CARD_STATE_FIND_DIR).mResult, RESULT_SUCCESS);
        EXPECT_FALSE(found);

        ASSERT_TRUE(c.core.CreateDir(0, 0, "vandr"));
        EXPECT_EQ(c.Finish(CARD_STATE_CREATE_DIR).mResult, RESULT_SUCCESS);
        ASSERT_TRUE(c.core.FindDir(0, 0, "vandr", &found));
        c.Finish(CARD_STATE_FIND_DIR);
        EXPECT_TRUE(found);

        const std::string data(3000, 'q');
        ASSERT_TRUE(c.core.SaveFile(0, 0, "vandr", "FILE", data.data(), u32(data.size())));
        EXPECT_EQ(c.Finish(CARD_STATE_SAVE_FILE).mResult, RESULT_SUCCESS);

        // Starting at -1 makes an output that was never written visible.
        int size = -1, count = -1, kb = -1;
        sceMcTblGetDir entry{};
        ASSERT_TRUE(c.core.FindFile(0, 0, "vandr", "FILE", &size, &entry));
        EXPECT_EQ(c.Finish(CARD_STATE_FIND_FILE).mResult, RESULT_SUCCESS);
        EXPECT_EQ(size, 3000);
        EXPECT_STREQ(reinterpret_cast<const char*>(entry.EntryName), "FILE");
        ASSERT_TRUE(c.core.CountFiles(0, 0, "vandr", &count));
        c.Finish(CARD_STATE_COUNT_FILES);
        EXPECT_EQ(count, 1);
        ASSERT_TRUE(c.core.DirSize(0, 0, "vandr", &kb));
        c.Finish(CARD_STATE_DIR_SIZE);
        // 3000 bytes take up three blocks of 1 KB, since two hold just 2048.
        EXPECT_GE(kb, 3);

        std::string back(3000, 0);
        ASSERT_TRUE(c.core.LoadFile(0, 0, "vandr", "FILE", back.data(), 3000));
        EXPECT_EQ(c.Finish(CARD_STATE_LOAD_FILE).mResult, RESULT_SUCCESS);
        EXPECT_EQ(back, data);

        // A file shorter than asked for does not load.
        std::string longer(4000, 0);
        ASSERT_TRUE(c.core.LoadFile(0, 0, "vandr", "FILE", longer.data(), 4000));
        EXPECT_EQ(c.Finish(CARD_STATE_LOAD_FILE).mResult, RESULT_FAILURE);

        ASSERT_TRUE(c.core.DeleteFile(0, 0, "vandr", "FILE"));
        EXPECT_EQ(c.Finish(CARD_STATE_DELETE_FILE).mResult, RESULT_SUCCESS);
        // Looking for a missing file still succeeds and reports size 0, so a caller has to test
        // the size. Loading the same file fails, with sceMcResNoEntry.
        ASSERT_TRUE(c.core.FindFile(0, 0, "vandr", "FILE", &size));
        EXPECT_EQ(c.Finish(CARD_STATE_FIND_FILE).mResult, RESULT_SUCCESS);
        EXPECT_EQ(size, 0);
        ASSERT_TRUE(c.core.LoadFile(0, 0, "vandr", "FILE", back.data(), 3000));
        _CardFunctionResult r = c.Finish(CARD_STATE_LOAD_FILE);
        EXPECT_EQ(r.mResult, RESULT_FAILURE);
        EXPECT_EQ(r.mError, sceMcResNoEntry);
    });
    // Deleting the last file must leave its directory in place.
    EXPECT_EQ(ReadHost(card_ / kDir / "FILE"), "");
    EXPECT_TRUE(fs::is_directory(card_ / kDir));
}

TEST_F(Card, CoreRefusals) {
    // Creates the directory along with the file, so the searches below have something to find.
    Write(card_ / kDir / "x", "1");
    Run([&] {
        MemoryCardCore fresh;
        bool found;
        EXPECT_FALSE(fresh.FindDir(0, 0, "vandr", &found));  // no card seen yet

        Core c;
        // Names too long for the card are refused before any card access.
        EXPECT_FALSE(c.core.SaveFile(0, 0, "vandrvandr", "F", "d", 1));
        // 33 characters cannot fit the 32-byte name of a card entry.
        EXPECT_FALSE(c.core.SaveFile(0, 0, "vandr", std::string(33, 'n').c_str(), "d", 1));

        // A second operation while one runs is refused and resets the core.
        ASSERT_TRUE(c.core.FindDir(0, 0, "vandr", &found));
        // One frame gets the search under way, so the next call interrupts it midway.
        c.Frame();
        EXPECT_FALSE(c.core.CreateDir(0, 0, "other"));
        EXPECT_EQ(c.core.CurrentOperation(), CARD_STATE_IDLE);
        // A late answer from the abandoned search gets time to arrive, and its result must still
        // read RESULT_NONE.
        for (int i = 0; i < 5; ++i) c.Frame();
        _CardFunctionResult r{};
        c.core.GetFunctionResult(CARD_STATE_FIND_DIR, &r);
        EXPECT_EQ(r.mResult, RESULT_NONE);

        // Saving needs the directory.
        ASSERT_TRUE(c.core.SaveFile(0, 0, "nodir", "F", "d", 1));
        // The save was accepted at the start, because the missing directory is noticed only while
        // the operation runs. A caller has to check both the return value and the later result.
        r = c.Finish(CARD_STATE_SAVE_FILE);
        EXPECT_EQ(r.mResult, RESULT_FAILURE);
        EXPECT_EQ(r.mError, MemoryCardCore::kErrorNoDir);
    });
    EXPECT_FALSE(fs::exists(card_ / "BESLES-12345other"));
}

// A directory holding 18 files takes a save; one holding 19 does not.
TEST_F(Card, FileLimitOfTheDirectory) {
    for (int files : {18, 19}) {
        SCOPED_TRACE(files);
        fs::remove_all(card_);
        for (int i = 0; i < files; ++i) Write(card_ / kDir / ("f" + std::to_string(i)), "x");
        Run([&] {
            Core c;
            // f0 exists already, so this save adds no file. The refusal at 19 therefore rests on
            // the number of files present, not on the number after the save.
            ASSERT_TRUE(c.core.SaveFile(0, 0, "vandr", "f0", "new", 3));
            EXPECT_EQ(c.Finish(CARD_STATE_SAVE_FILE).mResult, files == 18 ? RESULT_SUCCESS : RESULT_FAILURE);
        });
        // A refused save must leave the old contents alone.
        EXPECT_EQ(ReadHost(card_ / kDir / "f0"), files == 18 ? "new" : "x");
    }
}

// Directories are counted in pages, then listed into the caller's table.
TEST_F(Card, ListDirectories) {
    for (int i = 0; i < 20; ++i) fs::create_directories(card_ / (std::string(kDir) + char('A' + i)));
    // Ends in vandr but carries another product code, so the listing must skip it: 21 directories
    // on the card, 20 that match.
    fs::create_directories(card_ / "BESLES-99999vandr");
    Run([&] {
        Core c;
        struct Case {
            int max, count;
        };
        // One limit with room to spare and two below the 20 matches, where the count stops at the
        // limit instead of giving the full number.
        for (const Case& k : {Case{30, 20}, Case{16, 16}, Case{5, 5}}) {
            SCOPED_TRACE(k.max);
            // One entry more than the core is told about, filled with 0x5A, serves as a guard
            // behind the table.
            std::vector<sceMcTblGetDir> table(k.max + 1);
            std::memset(table.data(), 0x5A, table.size() * sizeof table[0]);
            int count = -1;
            ASSERT_TRUE(c.core.ListDirs(0, 0, "vandr", table.data(), k.max, &count));
            EXPECT_EQ(c.Finish(CARD_STATE_LIST_DIRS).mResult, RESULT_SUCCESS);
            EXPECT_EQ(count, k.count);
            EXPECT_STREQ(reinterpret_cast<const char*>(table[0].EntryName), "BESLES-12345vandrA");
            EXPECT_EQ(table[k.max].EntryName[0], 0x5A);  // nothing past the table
        }
        int count = -1;
        sceMcTblGetDir one;
        // No match is a success with count 0, not an error.
        ASSERT_TRUE(c.core.ListDirs(0, 0, "none", &one, 1, &count));
        c.Finish(CARD_STATE_LIST_DIRS);
        EXPECT_EQ(count, 0);
    });
}

TEST_F(Card, NoCardOrNotAConsoleCard) {
    fs::remove_all(card_);
    Run([&] {
        Core c;
        EXPECT_EQ(c.status.mType, sceMcTypeNoCard);
        // Without a card the core refuses at the start, so there is no operation to wait for.
        EXPECT_FALSE(c.core.Format(0, 0));
        bool found;
        EXPECT_FALSE(c.core.FindDir(0, 0, "vandr", &found));
    });
}

// --- Saves through the interface ---------------------------------------

struct Saves {
    Core c;
    std::unique_ptr<CPersistentData> current = std::make_unique<CPersistentData>();
    // The 0xEE fill shows up in the written file if unused slots are not cleared or replaced by
    // the card's contents.
    std::vector<u8> image = std::vector<u8>(kSaveFileSize, 0xEE);
    // The first byte tells the icons apart; the rest of each array is zero.
    const u8 icon[3][100] = {{1}, {2}, {3}};
    Saves() {
        // Everything is handed over before the first Update. The objects belong to this struct, so
        // it has to outlive the calls that step the interface.
        MemoryCardInterface::SetCore(&c.core);
        MemoryCardInterface::SetCardMounted(true);
        MemoryCardInterface::SetSaveData(current.get());
        EXPECT_TRUE(MemoryCardInterface::SetUserData(image.data(), u32(image.size()), kSaveName));
        for (int i = 0; i < 3; ++i) MemoryCardInterface::SetIconFile(i, icon[i], 100);
        std::memcpy(MemoryCardInterface::mIconSys.mMagic, "PS2D", 4);
        // Compared with the card's free space in KB, so 100 fits easily on an empty card of 8000.
        MemoryCardInterface::SetTotalSaveSize(100);
        MemoryCardInterface::Update();
        WaitVblank();
    }
    // Runs the interface until it is idle with nothing pending.
    void Settle() {
        // Idle alone is not the end, since a request may still be waiting in mNextState. The i > 0
        // term makes at least two passes, and 300 bounds the wait.
        for (int i = 0; i < 300; ++i) {
            MemoryCardInterface::Update();
            WaitVblank();
            if (MemoryCardInterface::mState == MEMCARD_IDLE &&
                MemoryCardInterface::mNextState == MEMCARD_NONE && i > 0)
                break;
        }
    }
    // Reading the status also clears an error, so a second call may give 0 after the first gave a
    // failure. Keep the value if it is needed twice.
    int Status() {
        i32 s = -1;
        MemoryCardInterface::MemcardStatus(&s);
        return s;
    }
    // The slot is chosen before the request is queued. The status returned is that of the whole
    // chain, as MEMCARD_CHECK_DIR goes on to a save by itself.
    int Do(EMemCardState state, int slot) {
        MemoryCardInterface::SetSaveSlot(slot);
        EXPECT_TRUE(MemoryCardInterface::SetNextState(state));
        Settle();
        return Status();
    }
};

// A valid save file with slots 0 and 2 used, and its icon.sys.
std::string SaveFile(u8 fill0, u8 fill2, u32 mask) {
    std::string f(kSaveFileSize, 0);
    std::memset(f.data(), fill0, kSaveSlotSize);
    std::memset(f.data() + 2 * kSaveSlotSize, fill2, kSaveSlotSize);
    // Bit n of the mask marks slot n as used, so the value 5 stands for slots 0 and 2.
    std::memcpy(f.data() + kSaveMaskOffset, &mask, 4);
    // The checksum leaves out the last four bytes and has to be computed after the slots and the
    // mask are in place.
    const u32 crc = Checksum::GenerateCRC32(reinterpret_cast<const u8*>(f.data()), int(kSaveFileSize - 4));
    std::memcpy(f.data() + kSaveCrcOffset, &crc, 4);
    return f;
}

TEST_F(Card, FirstSaveThenLoad) {
    Run([&] {
        Saves s;
        EXPECT_EQ(s.Status(), 0);
        // The first request is taken and the second refused. No Update has run in between, so
        // clearing mNextState below cancels the first before it does anything.
        EXPECT_FALSE(MemoryCardInterface::SetNextState(MEMCARD_CHECK_DIR) &&
                     MemoryCardInterface::SetNextState(MEMCARD_LOAD));  // one pending at a time
        MemoryCardInterface::mNextState = MEMCARD_NONE;
        s.current->SetVar(500, 1234);
        // Finding no directory, the check goes on to create it and to save, which is why the
        // save's counter is the one tested.
        EXPECT_EQ(s.Do(MEMCARD_CHECK_DIR, 2), 0);
        EXPECT_EQ(MemoryCardInterface::mCompletedCtr[MEMCARD_SAVE], 1u);

        // Wiped so that 1234 can come from nowhere but the card.
        s.current->SetVar(500, 0);
        EXPECT_EQ(s.Do(MEMCARD_LOAD, 2), 0);
        EXPECT_EQ(s.current->GetVar(500), 1234);
        EXPECT_EQ(MemoryCardInterface::mCompletedCtr[MEMCARD_LOAD], 1u);
        // Slot 0 was never written.
        EXPECT_EQ(s.Do(MEMCARD_LOAD, 0), 11);
    });
    const std::string f = ReadHost(card_ / kDir / kSaveName);
    ASSERT_EQ(f.size(), kSaveFileSize);
    // Slot 2 is the one saved, and 1 << 2 = 4.
    EXPECT_EQ(Word(f, kSaveMaskOffset), 4u);
    EXPECT_EQ(Word(f, kSaveCrcOffset), Checksum::GenerateCRC32(reinterpret_cast<const u8*>(f.data()), 20188));
    EXPECT_EQ(Word(f, 0), 0u);  // the new file's other slots are empty
    EXPECT_EQ(ReadHost(card_ / kDir / "icon.sys").size(), 964u);
    // The icon set with index 1 is stored as copy.ico.
    EXPECT_EQ(ReadHost(card_ / kDir / "copy.ico"), Bytes("\2", 1) + std::string(99, '\0'));
    EXPECT_TRUE(fs::exists(card_ / kDir / "list.ico"));
    EXPECT_TRUE(fs::exists(card_ / kDir / "del.ico"));
}

// A save into slot 1 of an existing file keeps slots 0 and 2, even when the
// image in memory holds something else.
TEST_F(Card, SaveIntoAnExistingFileKeepsTheOtherSlots) {
    Write(card_ / kDir / kSaveName, SaveFile(0x11, 0x22, 5));
    Write(card_ / kDir / "icon.sys", std::string(964, 'i'));
    Run([&] {
        Saves s;
        s.current->SetVar(300, 77);
        EXPECT_EQ(s.Do(MEMCARD_CHECK_DIR, 1), 0);
        // The preload reads the old file into the image before the whole image is written back;
        // without it slots 0 and 2 would be replaced by the 0xEE fill.
        EXPECT_EQ(MemoryCardInterface::mCompletedCtr[MEMCARD_SAVE_PRELOAD], 1u);
        EXPECT_EQ(MemoryCardInterface::mCompletedCtr[MEMCARD_SAVE], 1u);
    });
    const std::string f = ReadHost(card_ / kDir / kSaveName);
    ASSERT_EQ(f.size(), kSaveFileSize);
    EXPECT_EQ(f.substr(0, kSaveSlotSize), std::string(kSaveSlotSize, 0x11));
    EXPECT_EQ(f.substr(2 * kSaveSlotSize, kSaveSlotSize), std::string(kSaveSlotSize, 0x22));
    // Variables start 56 bytes into a slot and take 4 bytes each, so variable 300 lies at 56 +
    // 1200 = 1256 within slot 1.
    EXPECT_EQ(Word(f, kSaveSlotSize + 56 + 300 * 4), 77u);
    // The old mask 5 gains bit 1 for slot 1: 5 | 2 = 7.
    EXPECT_EQ(Word(f, kSaveMaskOffset), 7u);
    EXPECT_EQ(Word(f, kSaveCrcOffset), Checksum::GenerateCRC32(reinterpret_cast<const u8*>(f.data()), 20188));
}

// A directory left without its save file by an interrupted first save.
TEST_F(Card, SaveIntoADirectoryWithoutTheFile) {
    fs::create_directories(card_ / kDir);
    Run([&] {
        Saves s;
        EXPECT_EQ(s.Do(MEMCARD_CHECK_DIR, 0), 0);
    });
    EXPECT_EQ(Word(ReadHost(card_ / kDir / kSaveName), kSaveMaskOffset), 1u);
}

// Bad save files load nothing and give their status.
TEST_F(Card, LoadFailures) {
    std::string badCrc = SaveFile(0x11, 0x22, 5);
    // Flips one bit inside slot 0 and leaves the stored checksum as it was.
    badCrc[100] ^= 1;
    struct Case {
        const char* what;
        std::string file;     // empty: none
        std::string iconSys;  // empty: none
        int slot;
        // 10 means that there is no save file, 11 that the slot is unused, and 8 covers a wrong
        // checksum, a short file and an icon.sys that is missing or has the wrong size.
        int status;
    };
    const std::vector<Case> cases = {
        {"good", SaveFile(0x11, 0x22, 5), std::string(964, 'i'), 2, 0},
        {"no file", "", std::string(964, 'i'), 0, 10},
        {"crc mismatch", badCrc, std::string(964, 'i'), 0, 8},
        {"short file", SaveFile(0x11, 0x22, 5).substr(0, 20000), std::string(964, 'i'), 0, 8},
        {"no icon.sys", SaveFile(0x11, 0x22, 5), "", 0, 8},
        {"icon.sys wrong size", SaveFile(0x11, 0x22, 5), std::string(900, 'i'), 0, 8},
        {"empty slot", SaveFile(0x11, 0x22, 5), std::string(964, 'i'), 1, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(card_ / kDir);
        fs::create_directories(card_ / kDir);
        if (!c.file.empty()) Write(card_ / kDir / kSaveName, c.file);
        if (!c.iconSys.empty()) Write(card_ / kDir / "icon.sys", c.iconSys);
        Run([&] {
            Saves s;
            // A marker that has to survive a failed load. A good load replaces it with 0x22222222,
            // as slot 2 is filled with the byte 0x22.
            s.current->SetVar(0, 99);
            EXPECT_EQ(s.Do(MEMCARD_LOAD, c.slot), c.status);
            EXPECT_EQ(s.current->GetVar(0), c.status == 0 ? 0x22222222 : 99);
        });
        // The Saves object of this case is gone, so the interface is reset before the next case
        // builds another.
        MemoryCardInterface::Reset();
    }
}

TEST_F(Card, TooLittleSpaceForAFirstSave) {
    Run([&] {
        Saves s;
        // One KB more than an empty card has free.
        MemoryCardInterface::SetTotalSaveSize(8001);
        EXPECT_EQ(s.Do(MEMCARD_CHECK_DIR, 0), 9);
        EXPECT_EQ(s.Status(), 0);  // reading the status cleared the error
    });
    // The space is checked before the directory is made, so the refused save leaves nothing
    // behind.
    EXPECT_FALSE(fs::exists(card_ / kDir));
}

TEST_F(Card, UnformattedCardAndFormat) {
    // This marker file makes the folder count as an unformatted card, and formatting removes it.
    Write(card_ / ".ps2unformatted", "");
    Run([&] {
        Saves s;
        EXPECT_EQ(s.Status(), 1);
        EXPECT_TRUE(MemoryCardInterface::SetNextState(MEMCARD_LOAD));
        EXPECT_EQ(s.Status(), 1);  // whatever the state
        // A pending request blocks the next one, so the load is cancelled by hand before the
        // format is asked for.
        MemoryCardInterface::mNextState = MEMCARD_NONE;
        MemoryCardInterface::SetNextState(MEMCARD_FORMAT);
        // A single step starts the format without finishing it, which makes the busy status 3
        // visible.
        MemoryCardInterface::Update();
        EXPECT_EQ(s.Status(), 3);
        s.Settle();
        EXPECT_EQ(s.Status(), 0);
        EXPECT_EQ(MemoryCardInterface::mCompletedCtr[MEMCARD_FORMAT], 1u);
        EXPECT_EQ(MemoryCardInterface::mCardStatus.mFormatted, 1);
    });
    EXPECT_FALSE(fs::exists(card_ / ".ps2unformatted"));
}

TEST_F(Card, InterfaceStaysIdleWithoutACardLayer) {
    Run([&] {
        Saves s;
        MemoryCardInterface::SetCardMounted(false);
        MemoryCardInterface::SetNextState(MEMCARD_CHECK_DIR);
        for (int i = 0; i < 20; ++i) {
            MemoryCardInterface::Update();
            WaitVblank();
        }
        EXPECT_EQ(MemoryCardInterface::mState, MEMCARD_IDLE);
        // The request is kept and not dropped, so it could still run once the card layer is there.
        EXPECT_EQ(MemoryCardInterface::mNextState, MEMCARD_CHECK_DIR);
    });
    EXPECT_FALSE(fs::exists(card_ / kDir));
}

}  // namespace

}  // namespace memorycard_test
