// The packed data archive, read through the streaming sound library from
// archives written by mkglob onto a test disc (and the development
// station's folder).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dataglob.h"
#include "mkglob.h"
#include "ps2/addr.h"
#include "ps2/disc.h"
#include "ps2/hostfs.h"
#include "ps2/multistream.h"
#include "ps2/sif.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"
#include "soundman.h"
#include "test_support.h"

namespace dataglob_test {
namespace {

namespace fs = std::filesystem;
using Bytes = mkglob::Bytes;

constexpr const char* kMenu = "cdrom0:\\PORTAL\\DATA\\MENU.FF;1";
constexpr const char* kName32 = "abcdefghijklmnopqrstuvwxyz012345";  // fills the name field

Bytes Pattern(size_t n, unsigned seed) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return v;
}

void Put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// Entry i of an archive's table: its size and first-sector words.
size_t SizeWord(size_t i) { return 4 + 40 * i + 32; }
size_t FirstWord(size_t i) { return 4 + 40 * i + 36; }

class DataGlobTest : public ps2::testing::DiscSuite {
protected:
    static void SetUpTestSuite() {
        MakeDisc();
        Write("PORTAL/MODULES/IOPRP270.IMG", Bytes{'i'});
        Write("PORTAL/MODULES/STREAM.IRX", Text("PS2IRX STREAM\n"));

        items_ = {
            {"AppInfo", Pattern(3 * 2048, 1)},  // exactly three sectors
            {"menu_res", Pattern(5000, 2)},     // three sectors, the last padded
            {kName32, Pattern(100, 3)},        {"empty", {}}, {"last", Pattern(3000, 4)},
        };
        std::string error;
        menu_ = mkglob::WriteGlob(items_, &error);
        ASSERT_FALSE(menu_.empty()) << error;
        Write("PORTAL/DATA/MENU.FF", menu_);
        Write("HOST/data/menu.ff", menu_);

        // The last item's second sector holds only 700 bytes.
        Bytes cut(menu_.begin(), menu_.begin() + (9 * 2048 + 700));
        Write("PORTAL/DATA/SHORT.FF", cut);

        std::vector<mkglob::Item> many;
        for (int i = 0; i < 51; ++i) {
            char name[16];
            snprintf(name, sizeof name, "item%02d", i);
            many.push_back({name, Pattern(10 + size_t(i), 10 + unsigned(i))});
        }
        full_ = mkglob::WriteGlob(many, &error);
        ASSERT_FALSE(full_.empty()) << error;
        Write("PORTAL/DATA/FULL.FF", full_);
        Bytes over = full_;
        Put32(over, 0, 52);
        Write("PORTAL/DATA/OVER.FF", over);
        // 0x06666667 entries: the table's byte count wraps to 28 in 32 bits.
        Bytes wrap = full_;
        Put32(wrap, 0, 0x06666667);
        Write("PORTAL/DATA/WRAP.FF", wrap);

        // Entries that point past the end of the file or claim absurd sizes.
        bad_ = mkglob::WriteGlob({{"far", Pattern(10, 5)},
                                  {"huge", Pattern(10, 6)},
                                  {"neg", Pattern(10, 7)},
                                  {"fine", Pattern(2048, 8)},
                                  {"large", Pattern(10, 9)}},
                                 &error);
        ASSERT_FALSE(bad_.empty()) << error;
        Put32(bad_, FirstWord(0), 1000);
        Put32(bad_, SizeWord(1), 0xFFFFFFFFu);
        Put32(bad_, SizeWord(4), 0x001D0000u);  // 3.6 GB: more than the console has, not more than a host
        Put32(bad_, FirstWord(2), 0xFFFFFFFFu);
        Write("PORTAL/DATA/BAD.FF", bad_);

        // The command-line tool: items named on the command line or by file.
        fs::path src = root_ / "src";
        fs::create_directories(src);
        ps2::testing::WriteFile(src / "boot.scm", Text("(display \"boot\")"));
        ps2::testing::WriteFile(src / "appinfo.bin", Pattern(4000, 9));
        std::string cmd = std::string(MKGLOB_PATH) + " " + (root_ / "PORTAL/DATA/TOOL.FF").string() +
                          " AppInfo=" + (src / "appinfo.bin").string() + " " + (src / "boot.scm").string();
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

        MountDisc();
        ASSERT_TRUE(ps2::SetHostRoot((root_ / "HOST").string()));
    }
    static void TearDownTestSuite() {
        ps2::SetHostRoot("");
        DiscSuite::TearDownTestSuite();
    }
    void TearDown() override { gSoundMan = nullptr; }

    static Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

    // The IOP as the menu boots it, and the streaming library as its sound
    // manager sets it up; then the sound manager exists.
    static void Boot() {
        ASSERT_NO_FATAL_FAILURE(portaltest::BootStreamIop());
        SOUND_SetReadRetries(3);
        SOUND_SetIOPPriorities(0, 35, 20);
        ASSERT_NO_FATAL_FAILURE(portaltest::StartFastLoad(stack_, sizeof stack_));
        gSoundMan = reinterpret_cast<SoundManager*>(&fake_sound_man_);
    }
    static std::string Mount(const char* path) {
        ::testing::internal::CaptureStdout();
        DataGlob::Mount(path);
        return ::testing::internal::GetCapturedStdout();
    }
    static void Unmount() {
        ::testing::internal::CaptureStdout();
        DataGlob::Unmount();
        ::testing::internal::GetCapturedStdout();
    }
    // dgItem with what it printed.
    static void* Item(const char* name, std::string* printed) {
        ::testing::internal::CaptureStdout();
        void* p = dgItem(name);
        *printed = ::testing::internal::GetCapturedStdout();
        return p;
    }
    static void Run(const std::function<void()>& body) { ps2::testing::OnEE(body); }

    static inline std::vector<mkglob::Item> items_;
    static inline Bytes menu_, full_, bad_;
    alignas(16) static inline uint8_t stack_[64 * 1024];
    static inline int fake_sound_man_;
};

TEST_F(DataGlobTest, MountsAndLoadsItemsByName) {
    for (const char* path : {kMenu, "host0:data/menu.ff"}) {
        SCOPED_TRACE(path);
        Run([path] {
            Boot();
            std::string out = Mount(path);
            char want[160];
            snprintf(want, sizeof want, "mounted 5 entries from %s at %x\n", path,
                     ToAddr(DataGlob::Mounted().entries));
            EXPECT_EQ(out, want);
            EXPECT_EQ(DataGlob::Mounted().archiveBytes, menu_.size());

            struct Case {
                const char* name;
                int has;
                uint64_t size;
                int32_t first;
            };
            const Case cases[] = {
                {"AppInfo", 1, 6144, 1}, {"menu_res", 1, 6144, 4}, {kName32, 1, 2048, 7},
                {"empty", 1, 0, 8},      {"last", 1, 4096, 8},     {"appinfo", 0, 0, -1},  // case-sensitive
                {"AppInf", 0, 0, -1},    {"AppInfo ", 0, 0, -1},   {"", 0, 0, -1},
            };
            for (const Case& c : cases) {
                EXPECT_EQ(DataGlob::HasItem(c.name), c.has) << c.name;
                EXPECT_EQ(DataGlob::ItemSize(c.name), c.size) << c.name;
                EXPECT_EQ(DataGlob::ItemFirstSector(c.name), c.first) << c.name;
                EXPECT_EQ(dgFindItem(c.name), c.first) << c.name;
            }

            // Whole sectors: the item, then the writer's zero padding.
            for (const mkglob::Item& item : items_) {
                std::string printed;
                auto* block = static_cast<uint8_t*>(Item(item.name.c_str(), &printed));
                ASSERT_NE(block, nullptr) << item.name;
                EXPECT_EQ(ToAddr(block) % 64, 0u);
                size_t bytes = DataGlob::ItemSize(item.name.c_str());
                Bytes want_bytes = item.data;
                want_bytes.resize(bytes, 0);
                EXPECT_EQ(Bytes(block, block + bytes), want_bytes) << item.name;
                free(block);
                if (item.name == "menu_res") {
                    EXPECT_EQ(printed, "dgItem menu_res\ndgItem: Offset 8192, Size 6144, loc 4 ss 3\n");
                }
            }
            std::string printed;
            EXPECT_EQ(Item("nosuch", &printed), nullptr);
            EXPECT_EQ(printed, "dgItem nosuch\n");
            EXPECT_EQ(Item("APPINFO", &printed), nullptr);
            Unmount();
        });
    }
}

// One read position for the whole archive: it runs on across items and
// stops at the end of the file.
TEST_F(DataGlobTest, SequentialSectorReads) {
    Run([] {
        Boot();
        Mount(kMenu);
        alignas(64) static uint8_t buf[5 * 2048 + 64];
        auto fill = [] { std::memset(buf, 0xCD, sizeof buf); };
        auto same = [](size_t offset, size_t n) { return std::memcmp(buf, menu_.data() + offset, n) == 0; };
        auto untouched_from = [](size_t at) {
            for (size_t i = at; i < sizeof buf; ++i)
                if (buf[i] != 0xCD) return false;
            return true;
        };

        fill();
        EXPECT_EQ(DataGlob::ReadSectorsAt(buf, 4, 2), 4096);
        EXPECT_TRUE(same(4 * 2048, 4096));
        EXPECT_TRUE(untouched_from(4096));
        EXPECT_EQ(DataGlob::Mounted().readPosition, 6u * 2048);
        // menu_res's last sector, then the next two items.
        fill();
        EXPECT_EQ(dgReadNext(buf, 3), 3 * 2048);
        EXPECT_TRUE(same(6 * 2048, 3 * 2048));
        // The file ends after sector 9: a read of four gets one.
        fill();
        EXPECT_EQ(DataGlob::ReadNextSectors(buf, 4), 2048);
        EXPECT_TRUE(same(9 * 2048, 2048));
        EXPECT_TRUE(untouched_from(2048));
        fill();
        EXPECT_EQ(DataGlob::ReadNextSectors(buf, 4), 0);
        EXPECT_TRUE(untouched_from(0));

        // Reads that ask for nothing, or start past the end.
        struct Case {
            uint32_t first;
            int sectors;
        };
        const Case nothing[] = {{1, 0}, {1, -1}, {10, 1}, {0x7FFFFFFF, 4}, {0xFFFFFFFFu, 4}};
        for (const Case& c : nothing) {
            fill();
            EXPECT_EQ(dgOpenItem(buf, c.first, c.sectors), 0) << c.first << " " << c.sectors;
            EXPECT_TRUE(untouched_from(0));
            EXPECT_EQ(dgReadNext(buf, 1), c.first == 1 ? 2048 : 0);
        }
        // A missing item's stream is empty.
        fill();
        EXPECT_EQ(dgOpenItem(buf, uint32_t(dgFindItem("nosuch")), 4), 0);
        EXPECT_TRUE(untouched_from(0));
        Unmount();
    });
}

// An item whose last sector lies beyond the end of the file is read short.
TEST_F(DataGlobTest, ItemCutByTheEndOfTheFile) {
    Run([] {
        Boot();
        Mount("cdrom0:\\PORTAL\\DATA\\SHORT.FF;1");
        std::string printed;
        auto* block = static_cast<uint8_t*>(Item("last", &printed));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(printed, "dgItem last\ndgItem: Offset 16384, Size 2748, loc 8 ss 2\n");
        EXPECT_EQ(0, std::memcmp(block, menu_.data() + 8 * 2048, 2748));
        free(block);

        alignas(64) static uint8_t buf[2 * 2048];
        std::memset(buf, 0xCD, sizeof buf);
        EXPECT_EQ(DataGlob::ReadSectorsAt(buf, 8, 2), 2748);
        EXPECT_EQ(0, std::memcmp(buf, menu_.data() + 8 * 2048, 2748));
        for (size_t i = 2748; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0xCD) << i;
        Unmount();
    });
}

// A full table of 51 items mounts and its last entry is found.
TEST_F(DataGlobTest, FullTable) {
    Run([] {
        Boot();
        EXPECT_EQ(Mount("cdrom0:\\PORTAL\\DATA\\FULL.FF;1").rfind("mounted 51 entries from", 0), 0u);
        std::string printed;
        auto* block = static_cast<uint8_t*>(Item("item50", &printed));
        ASSERT_NE(block, nullptr);
        Bytes want = Pattern(60, 60);
        EXPECT_EQ(0, std::memcmp(block, want.data(), want.size()));
        free(block);
        Unmount();
    });
}

// Entries pointing past the end of the file read nothing; one too large to
// allocate (larger than the console's memory) fails the load.
TEST_F(DataGlobTest, EntriesBeyondTheFile) {
    Run([] {
        Boot();
        Mount("cdrom0:\\PORTAL\\DATA\\BAD.FF;1");
        std::string printed;
        for (const char* name : {"far", "neg"}) {
            void* block = Item(name, &printed);
            EXPECT_NE(block, nullptr) << name;
            EXPECT_NE(printed.find(", Size 0, "), std::string::npos) << printed;
            free(block);
        }
        for (std::string name : {"huge", "large"}) {
            EXPECT_EQ(Item(name.c_str(), &printed), nullptr);
            EXPECT_EQ(printed, "dgItem " + name + "\nFailed malloc loading " + name + "\n");
        }
        EXPECT_EQ(DataGlob::ItemSize("huge"), 0xFFFFFFFFull * 2048);
        // The good item after them is whole.
        auto* block = static_cast<uint8_t*>(Item("fine", &printed));
        ASSERT_NE(block, nullptr);
        Bytes want = Pattern(2048, 8);
        EXPECT_EQ(0, std::memcmp(block, want.data(), want.size()));
        free(block);
        Unmount();
    });
}

// A read that the library fails is no item.
TEST_F(DataGlobTest, FailedTransferLoadsNothing) {
    Run([] {
        Boot();
        Mount(kMenu);
        SOUND_CloseFile(DataGlob::kFileSlot);
        SOUND_FlushIOPCommand();
        std::string printed;
        EXPECT_EQ(Item("AppInfo", &printed), nullptr);
        alignas(64) static uint8_t buf[2048];
        EXPECT_EQ(DataGlob::ReadSectorsAt(buf, 1, 1), 0);
        EXPECT_EQ(DataGlob::Mounted().readPosition, 2048u);
        Unmount();
    });
}

// Unmounting gives the slot and channel back: another archive mounts after.
TEST_F(DataGlobTest, UnmountAndMountAgain) {
    Run([] {
        Boot();
        Mount(kMenu);
        ::testing::internal::CaptureStdout();
        DataGlob::Unmount();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "dg stoping\ndg closing stream buffer\ndg freeing file id 3\nfreeing toc\ndg gone\n");
        EXPECT_EQ(DataGlob::HasItem("AppInfo"), 0);
        EXPECT_EQ(DataGlob::ItemFirstSector("AppInfo"), -1);
        alignas(64) static uint8_t buf[2048];
        EXPECT_EQ(DataGlob::ReadSectorsAt(buf, 0, 1), 0);

        // The archive the command-line tool wrote.
        EXPECT_EQ(Mount("cdrom0:\\PORTAL\\DATA\\TOOL.FF;1").rfind("mounted 2 entries", 0), 0u);
        EXPECT_EQ(DataGlob::ItemFirstSector("AppInfo"), 1);
        EXPECT_EQ(DataGlob::ItemSize("AppInfo"), 4096u);
        EXPECT_EQ(DataGlob::ItemFirstSector("boot.scm"), 3);
        std::string printed;
        auto* block = static_cast<char*>(Item("boot.scm", &printed));
        ASSERT_NE(block, nullptr);
        EXPECT_STREQ(block, "(display \"boot\")");
        free(block);
        Unmount();
    });
}

// Mounts that end the program, with their messages.
using DataGlobDeathTest = DataGlobTest;

TEST_F(DataGlobDeathTest, MountsThatStopTheProgram) {
    // Forked: the child runs on the suite's disc (no second set-up).
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Case {
        const char* path;
        bool sound_man;
        const char* message;
    };
    const Case cases[] = {
        {kMenu, false, "SoundMan must be inited b4 DG!"},
        {"cdrom0:\\PORTAL\\DATA\\OVER.FF;1", true, "DataGlob TOC overflowed the statically sized buffer"},
        {"cdrom0:\\PORTAL\\DATA\\WRAP.FF;1", true, "DataGlob TOC overflowed the statically sized buffer"},
        {"cdrom0:\\PORTAL\\DATA\\NOSUCH.FF;1", true, "DataGlob: cannot open"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                dup2(2, 1);  // the program's messages go where the death test looks
                ps2::testing::RunOnEE([&c] {
                    Boot();
                    if (!c.sound_man) gSoundMan = nullptr;
                    DataGlob::Mount(c.path);
                    printf("mounted\n");
                });
            },
            ::testing::ExitedWithCode(1), c.message)
            << c.path;
    }
}

// The writer refuses what the format cannot hold.
TEST(MkGlob, RefusesWhatTheFormatCannotHold) {
    std::vector<mkglob::Item> many(52, mkglob::Item{"x", {}});
    for (size_t i = 0; i < many.size(); ++i) many[i].name = "n" + std::to_string(i);
    struct Case {
        const char* what;
        std::vector<mkglob::Item> items;
        const char* error;
    };
    const Case cases[] = {
        {"52 items", many, "too many items"},
        {"long name", {{std::string(33, 'a'), {}}}, "bad item name"},
        {"empty name", {{"", {1}}}, "bad item name"},
        {"NUL in name", {{std::string("a\0b", 3), {}}}, "bad item name"},
        {"twice", {{"a", {1}}, {"b", {2}}, {"a", {3}}}, "given twice"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_TRUE(mkglob::WriteGlob(c.items, &error).empty()) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
    // 51 items and a 32-byte name fit; the table reads back.
    many.resize(51);
    many[50].name = kName32;
    many[50].data = Pattern(2049, 1);
    std::string error;
    Bytes glob = mkglob::WriteGlob(many, &error);
    ASSERT_EQ(glob.size(), 3u * 2048) << error;
    std::vector<mkglob::Entry> entries;
    ASSERT_TRUE(mkglob::ReadTable(glob, &entries, &error)) << error;
    ASSERT_EQ(entries.size(), 51u);
    EXPECT_EQ(entries[50].name, kName32);
    EXPECT_EQ(entries[50].sizeSectors, 2u);
    EXPECT_EQ(entries[50].firstSector, 1u);
    EXPECT_EQ(entries[0].sizeSectors, 0u);
    Put32(glob, 0, 52);
    EXPECT_FALSE(mkglob::ReadTable(glob, &entries, &error));
}

}  // namespace

}  // namespace dataglob_test
