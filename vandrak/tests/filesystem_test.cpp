// vandrak's disc files: the directory GAME.DIR, lookups of GAME.WAD's
// members, the synchronous text reader and the client of the arbiter SPNDL.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Ps2/filecda.h"
#include "Ps2/filesystem.h"
#include "debugprint.h"
#include "gamedir.h"
#include "ps2/addr.h"
#include "ps2/kernel.h"
#include "ps2/cdvd.h"
#include "ps2/testing.h"
#include "spndl_protocol.h"
#include "testsupport.h"
#include "vandrak_disc.h"

namespace filesystem_test {
namespace {

using namespace vandrak_test;
using ps2::testing::OnEE;
using ps2::testing::RunOnEE;

// A line longer than the reader's line buffer, then a short one.
std::string LongLines() {
    // Read with a limit of 32, the 70 letters come back as 32, 32 and 6 with the line break.
    std::string text(70, 'x');
    text += "\nend";
    return text;
}

// Tests name a member by its index here, and offsets_ follows the same order. A new member belongs
// at the end: put in front of index 2 it would move the byte offset 4,096 that the lookup test
// expects. The logged count " Files 8" has to follow the size of this list.
const std::vector<mkwad::GameMember>& Members() {
    static const std::vector<mkwad::GameMember> members = {
        {"", "cdgame.txt", "NAME Demo\nWAD start"},
        {"data", "Shared.txt", "first"},
        {"OTHER", "shared.TXT", "second"},
        {"data", "big.bin", Pattern(100000)},
        {"data", "small.bin", Pattern(3000)},
        {"text", "lines.txt", "one\ntwo\n"},
        {"text", "empty.txt", ""},
        {"text", "long.txt", LongLines()},
    };
    return members;
}

class VandrFiles : public VandrDisc {
protected:
    static void SetUpTestSuite() {
        MakeDisc();
        Write("VANDR/IOPRP243.IMG", "image");
        Write("VANDR/SPNDL.IRX", "PS2IRX SPNDL\n");
        mkwad::GameArchive a = mkwad::BuildGameArchive(Members());
        Write("VANDR/GAME.DIR", a.dir);
        Write("VANDR/GAME.WAD", a.wad);
        // The last arbiter test reads up to 39 x 40 = 1,560 sectors past the start of GAME.WAD,
        // far beyond the archive's own end; this padding adds 1,536 sectors to the disc.
        Write("ZZPAD.BIN", std::string(3 << 20, '\0'));
        MountDisc();
        offsets_ = a.offsets;
    }
    // A member's expected sector is this plus its byte offset divided by 2,048. The disc has to be
    // mounted before the call.
    static u32 WadLsn() { return ps2::disc::Find("cdrom0:\\VANDR\\GAME.WAD;1")->lsn; }
    // Each test calls this first, inside OnEE: the drive is set up before InitFilesystem, and
    // lookups need the directory that is loaded there.
    static void StartFiles() {
        sceCdInit(SCECdINIT);
        sceCdMmode(SCECdMmodeDvd);
        InitFilesystem();
    }
    static inline std::vector<u32> offsets_;
};

TEST_F(VandrFiles, DirectoryLookupMatchesFolderAndNameInAnyCase) {
    OnEE(
        [] {
            StartFiles();
            EXPECT_EQ(CFileSystem::mNumberOfEntries, Members().size());
            EXPECT_EQ(CFileSystem::mStartSec, WadLsn());
            // Folder and name must both match when a folder is given: data/cdgame.txt fails
            // because that member has an empty folder. The extension counts as part of the name,
            // so "shared" alone finds nothing.
            const struct {
                const char* path;
                int member;
            } cases[] = {
                {"cdgame.txt", 0},
                {"CDGAME.TXT", 0},
                {"shared.txt", 1},  // no folder: the first of that name
                {"DATA/SHARED.TXT", 1},
                {"other/Shared.txt", 2},  // member 2 starts at byte 4,096
                {"nowhere/shared.txt", -1},
                {"data/cdgame.txt", -1},
                {"shared", -1},
                {"data/", -1},
                {"", -1},
            };
            for (const auto& c : cases) {
                // Sector 0 stands for "not found". Member 2 at byte 4,096 gives 4,096 / 2,048 = 2
                // sectors past the start of the archive.
                u32 want = c.member < 0 ? 0 : WadLsn() + offsets_[size_t(c.member)] / 2048;
                EXPECT_EQ(FileGetLSN(c.path), want) << c.path;
            }
            EXPECT_EQ(offsets_[2], 4096u);
            EXPECT_EQ(FileGetLSN("other/shared.txt"), WadLsn() + 2);
        });
}

TEST_F(VandrFiles, ReadRefillsWholeChunksOfTheMember) {
    OnEE([] {
        StartFiles();
        const std::string big = Pattern(100000);
        ASSERT_EQ(Open("data/big.bin", true), 0);
        const u32 first = CFileSystem::mCurrentSect;
        std::vector<char> got(70000);
        // A refill brings 32 x 2,048 = 65,536 bytes, so 70,000 bytes need a second one. That one
        // moves the sector on by a full 32 as well, although the member's 100,000 bytes fill just
        // 49 sectors.
        EXPECT_EQ(Read(got.data(), 70000), 70000);
        EXPECT_EQ(std::memcmp(got.data(), big.data(), 70000), 0);
        EXPECT_EQ(CFileSystem::mCurrentSect, first + 64);  // two refills of 32 sectors
        EXPECT_EQ(Eof(), 0);
        EXPECT_EQ(Read(got.data(), 30000), 30000);
        EXPECT_EQ(std::memcmp(got.data(), big.data() + 70000, 30000), 0);
        EXPECT_EQ(Eof(), 1);
        // Counts the bytes handed to the caller, 70,000 + 30,000, and not the larger amount
        // fetched from the disc.
        EXPECT_EQ(CFileSystem::sFileBytesRead, 100000u);
        // Close gives -1 here after reads that went well, so the value can't be taken as a sign of
        // failure.
        EXPECT_EQ(Close(), -1);

        ASSERT_EQ(Open("data/small.bin", true), 0);
        const u32 small = CFileSystem::mCurrentSect;
        EXPECT_EQ(Read(got.data(), 10), 10);
        EXPECT_EQ(CFileSystem::mCurrentSect, small + 2);  // 3,000 bytes: two sectors
        EXPECT_EQ(Read(got.data() + 10, 2990), 2990);
        EXPECT_EQ(std::memcmp(got.data(), Pattern(3000).data(), 3000), 0);
        EXPECT_EQ(Eof(), 1);
        Close();

        // An empty member: a read goes on into what follows it, a sector
        // at a time, instead of never advancing.
        ASSERT_EQ(Open("text/empty.txt", true), 0);
        const u32 empty = CFileSystem::mCurrentSect;
        // Two sectors hold 4,096 bytes, so 5,000 need a third.
        EXPECT_EQ(Read(got.data(), 5000), 5000);
        EXPECT_EQ(CFileSystem::mCurrentSect, empty + 3);
        EXPECT_EQ(Eof(), 1);
        Close();
    });
}

TEST_F(VandrFiles, ReadLineKeepsEveryByteOfTheFile) {
    OnEE([] {
        StartFiles();
        const struct {
            const char* path;
            // The most characters one call may store, without the terminating zero; the buffer
            // below is one byte larger for it.
            int max;
            std::vector<std::string> lines;
        } cases[] = {
            {"cdgame.txt", 200, {"NAME Demo\n", "WAD start"}},  // no break after the last line
            {"text/lines.txt", 200, {"one\n", "two\n"}},
            {"text/empty.txt", 200, {}},
            {"text/long.txt", 32, {std::string(32, 'x'), std::string(32, 'x'), "xxxxxx\n", "end"}},
        };
        for (const auto& c : cases) {
            ASSERT_EQ(Open(c.path, true), 0) << c.path;
            std::vector<std::string> got;
            std::vector<char> buf(size_t(c.max) + 1);
            // ReadLine returns the number of characters stored, the line break included, so an
            // empty line in the middle would still give 1 and just the end of the file gives 0.
            while (int n = ReadLine(buf.data(), c.max)) {
                EXPECT_EQ(size_t(n), std::strlen(buf.data()));
                got.push_back(buf.data());
                // The longest case has four lines; this ends the loop if the reader should go on
                // without reporting the end.
                if (got.size() > 10) break;
            }
            EXPECT_EQ(got, c.lines) << c.path;
            EXPECT_EQ(Eof(), 1) << c.path;
            Close();
        }
    });
}

TEST_F(VandrFiles, MissingMembersAndFilesLeftOpen) {
    CaptureDebugText();
    OnEE([] {
        StartFiles();
        // With false as second argument a failed open is reported as -2 and the program goes on;
        // the death test below passes true for the same path.
        EXPECT_EQ(Open("data/none.txt", false), -2);
        EXPECT_EQ(Open("data/Shared.txt", false), 0);
        // data/Shared.txt is still open at this point. The second open succeeds all the same, and
        // the first file is named in the log.
        EXPECT_EQ(Open("text/lines.txt", false), 0);
        char line[16];
        EXPECT_EQ(ReadLine(line, 15), 4);
        EXPECT_STREQ(line, "one\n");
        Close();
    });
    const std::string& log = CapturedDebugText();
    EXPECT_NE(log.find(" Files 8\n"), std::string::npos);
    EXPECT_NE(log.find("File not found data/none.txt\n"), std::string::npos);
    EXPECT_NE(log.find("Error previous file (data/Shared.txt) not closed, trying to open text/lines.txt\n"),
              std::string::npos);
    // The sink is global, so it is put back for the tests that follow.
    SetDebugSink(nullptr);
}

using VandrFilesDeathTest = VandrFiles;

TEST_F(VandrFilesDeathTest, AMemberThatMustExistEndsTheProgram) {
    // EXPECT_EXIT runs its statement in a child process and compares what that process wrote to
    // stderr, so the debug text has to be sent there beforehand.
    DebugTextToStderr();
    EXPECT_EXIT(RunOnEE([] {
                    StartFiles();
                    Open("data/none.txt", true);
                }),
                ::testing::ExitedWithCode(1), "Failed to open file \"data/none.txt\"\n");
    SetDebugSink(nullptr);
}

// A directory whose count promises more entries than the file holds.
class VandrShortDirectory : public VandrFiles {
protected:
    // Replaces the set-up of VandrFiles for this suite. It leaves offsets_ alone, so tests on this
    // disc can't use it.
    static void SetUpTestSuite() {
        MakeDisc();
        mkwad::GameArchive a = mkwad::BuildGameArchive({{"a", "one", "1"}, {"b", "two", "2"}});
        // The product is 72 x 2^30 = 18 x 2^32, which becomes 0 in 32 bits: a size test done in
        // u32 would accept this count for a file of whatever length.
        u32 lie = 0x40000000;  // count x 72 does not even fit in 32 bits
        std::memcpy(a.dir.data(), &lie, 4);
        // A 4-byte count and two entries of 72 bytes make 148 bytes; 138 remain, of which 134 are
        // entries, enough for one whole entry.
        a.dir.resize(a.dir.size() - 10);  // the second entry is cut short
        Write("VANDR/GAME.DIR", a.dir);
        Write("VANDR/GAME.WAD", a.wad);
        MountDisc();
    }
};

TEST_F(VandrShortDirectory, OnlyWholeEntriesOfTheFileAreUsed) {
    OnEE([] {
        StartFiles();
        EXPECT_EQ(CFileSystem::mNumberOfEntries, 1u);
        EXPECT_EQ(FileGetLSN("a/one"), WadLsn());
        // The member's data is in GAME.WAD, but without a whole directory entry it can't be found.
        EXPECT_EQ(FileGetLSN("b/two"), 0u);
    });
}

TEST(DebugStrings, FirstAndLastOccurrence) {
    // The slashes are at 0 and 3, the letter b at 2 and 5.
    const char* s = "/ab/cb";
    EXPECT_EQ(dbgstrchr(s, 'b'), s + 2);
    EXPECT_EQ(dbgstrchr(s, 'z'), nullptr);
    EXPECT_EQ(dbgstrrchr(s, 'b'), s + 5);
    EXPECT_EQ(dbgstrrchr(s, '/'), s + 3);
    EXPECT_EQ(dbgstrrchr("/x", '/'), nullptr);  // the first character is not looked at
    EXPECT_EQ(dbgstrrchr("", '/'), nullptr);
}

// ---- the arbiter client ----

struct Completion {
    u32 bytes = 0;
    void* user = nullptr;
    int calls = 0;
};
// Shared between the callbacks and the tests: a test clears it before sending a request, then
// waits for calls to rise.
Completion gDone;

void RecordCompletion(u32 bytes, void* user) {
    gDone.bytes = bytes;
    gDone.user = user;
    // Raised last, since the waiting loops watch calls and read the other two fields once it has
    // changed.
    ++gDone.calls;
}

// The user pointer is the request itself here. Its id is cleared from within the completion, to
// see whether ReadFile writes the id once more afterwards.
void ClearOnCompletion(u32, void* user) {
    static_cast<_OverlappedData*>(user)->mId = 0;
    ++gDone.calls;
}

TEST_F(VandrFiles, ArbiterReadsReachTheCallerThroughTheCompletionCommand) {
    OnEE([] {
        Boot({"SPNDL"});
        StartFiles();
        gDone = {};
        CFileCDA* cda = CFileCDA::Instance();
        EXPECT_EQ(cda, CFileCDA::Instance());
        ASSERT_TRUE(cda->Init(2));

        // The alignment is that of the EE's 64-byte cache lines, and 8,192 bytes fill whole lines,
        // so no other variable shares a line with the buffer.
        alignas(64) static u8 buf[4 * 2048];
        std::memset(buf, 0, sizeof buf);
        _OverlappedData req{FileGetLSN("data/big.bin"), 4, ToAddr(buf), 0, 0};
        // Handle -1 sends nothing: the next read is SPNDL's first.
        EXPECT_FALSE(cda->ReadFile(-1, &req, RecordCompletion));
        EXPECT_EQ(req.mId, 0u);
        ASSERT_TRUE(cda->ReadFile(0, &req, RecordCompletion));
        // The first id is 1, which leaves 0 to mean that no read is pending.
        EXPECT_EQ(req.mId, 1u);
        while (gDone.calls == 0) SpinWait();
        EXPECT_EQ(gDone.bytes, 4u * 2048);
        EXPECT_EQ(gDone.user, &req);
        EXPECT_EQ(std::memcmp(buf, Pattern(100000).data(), sizeof buf), 0);

        // A completion that clears the id before the call has returned
        // leaves it clear: the next sectors are in SPNDL's cache.
        gDone = {};
        // Four sectors on is byte 8,192 of the member, the same as sizeof buf, which is why the
        // comparison below starts there.
        req.mSector += 4;
        ASSERT_TRUE(cda->ReadFile(0, &req, ClearOnCompletion));
        while (gDone.calls == 0) SpinWait();
        EXPECT_EQ(req.mId, 0u);
        EXPECT_EQ(std::memcmp(buf, Pattern(100000).data() + sizeof buf, sizeof buf), 0);
        cda->Shutdown();
    });
}

TEST_F(VandrFiles, AReadTheArbiterHasNoRoomForIsReportedAsFailed) {
    OnEE([] {
        Boot({"SPNDL"});
        StartFiles();
        gDone = {};
        CFileCDA* cda = CFileCDA::Instance();
        ASSERT_TRUE(cda->Init(1));
        // All requests share one buffer: this test looks at acceptance and completion, not at the
        // data.
        alignas(64) static u8 buf[2048];
        // 32 entries; reads far apart so that none comes from the cache.
        std::vector<_OverlappedData> reqs(40);
        int refused = 0;
        for (size_t i = 0; i < reqs.size(); ++i) {
            reqs[i].mSector = WadLsn() + u32(i) * 40;
            reqs[i].mCount = 1;
            reqs[i].mDest = ToAddr(buf);
            if (!cda->ReadFile(0, &reqs[i], RecordCompletion)) {
                // A refused request keeps id 0 and gets no completion, so it is left out of the
                // number waited for below.
                ++refused;
                EXPECT_EQ(reqs[i].mId, 0u) << i;
            }
        }
        // No exact number is expected, because it depends on how many reads finish while the loop
        // is still sending. If none did, 40 requests for 32 entries would leave 8 refused.
        EXPECT_GT(refused, 0);
        while (gDone.calls < int(reqs.size()) - refused) SpinWait();
        // Comes after the wait for the accepted reads, since they hold pointers into reqs, which
        // ends with this function.
        cda->Shutdown();
    });
}

}  // namespace

}  // namespace filesystem_test
