// VXA's file back end over ioman, the asynchronous file system and its file
// thread, and the chunk reader, on disc files.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iop/ioman.h"
#include "iop/kernel.h"
#include "ps2/testing/disc.h"
#include "vxa_file.h"
#include "vxa_model.h"
#include "vxa_spu2.h"

namespace vxa_file_test {
namespace {

using namespace iop;
using vxa_test::WithFiles;
using vxa_test::WithModel;

// The names opened through cdrom0 carry backslashes and the ;1 version suffix, while the suite
// writes the same files under plain forward-slash paths.
constexpr const char* kData = "cdrom0:\\AUDIO\\DATA.BIN;1";
constexpr const char* kChunks = "cdrom0:\\AUDIO\\CHUNKS.BIN;1";
constexpr uint32_t kDataSize = 5000;

std::vector<uint8_t> DataBytes() {
    std::vector<uint8_t> v(kDataSize);
    // The product alone repeats every 256 bytes, so the block number is added: byte 0 is 0 but
    // byte 256 is 1. Data read from a wrong block therefore does not compare equal.
    for (uint32_t i = 0; i < kDataSize; ++i) v[i] = uint8_t(i * 13 + (i >> 8));
    return v;
}

// Chunks of types 1, 2 and 3 with bodies of 10, 20 and 30 bytes, then a
// header of type 4 whose body runs past the end.
std::vector<uint8_t> ChunkBytes() {
    std::vector<uint8_t> v;
    // The header states length while body is the number of bytes really appended, so the two can
    // disagree. With 12-byte headers the chunks start at 0, 22, 54 and 96, and the last one claims
    // to end at 1108 in a file of 113 bytes.
    auto chunk = [&](uint32_t type, uint32_t length, uint32_t body) {
        const VxaChunkHeader h{type, length, 0x35000};
        const auto* b = reinterpret_cast<const uint8_t*>(&h);
        v.insert(v.end(), b, b + sizeof h);
        v.insert(v.end(), body, uint8_t(type));
    };
    chunk(1, 10, 10);
    chunk(2, 20, 20);
    chunk(3, 30, 30);
    chunk(4, 1000, 5);
    return v;
}

class VxaFiles : public ps2::testing::DiscSuite {
protected:
    static void SetUpTestSuite() {
        MakeDisc();
        Write("AUDIO/DATA.BIN", DataBytes());
        Write("AUDIO/CHUNKS.BIN", ChunkBytes());
        // Covers a CRLF ending, a bare LF and a last line with no ending.
        Write("AUDIO/LINES.TXT", std::string("one\r\ntwo\nthree"));
        MountDisc();
    }
};

// What completions reported, in order.
struct Done {
    VxaFile* file;
    uint32_t result, code;
    int tag;
};
// Shared by the tests that wait for completions, so it is cleared before each group of requests
// whose records are looked up by index.
std::vector<Done> gDone;
void Record(VxaFile* f, uint32_t result, uint32_t code, void* tag) {
    gDone.push_back({f, result, code, int(reinterpret_cast<uintptr_t>(tag))});
}
// The number travels in the pointer value itself and is never dereferenced; Record casts it back.
void* Tag(int n) { return reinterpret_cast<void*>(uintptr_t(n)); }

// Waits (on the virtual clock) until `n` completions came.
void WaitDone(size_t n) {
    // Sleeping lets the file thread run. The loop gives up after 1000 rounds of 1000 microseconds,
    // about one virtual second, so a lost completion fails instead of hanging.
    for (int i = 0; i < 1000 && gDone.size() < n; ++i) DelayThread(1000);
    ASSERT_GE(gDone.size(), n);
}

// The file pointer comes from the completion record, not from what VxaFopen returns. That record
// stays in gDone, so a caller clears the list before counting further completions.
VxaFile* Open(const char* name) {
    gDone.clear();
    VxaFopen(name, "rb", &Record, Tag(0));
    WaitDone(1);
    EXPECT_EQ(gDone[0].code, kVxaFileOk) << name;
    return gDone[0].file;
}

TEST(VxaFileNames, ModesAndExtensions) {
    struct Mode {
        const char* mode;
        int flags;
    };
    // A plus sign adds 1 to the w and a values, and w differs from a by 0x400. The letter b
    // contributes nothing, so alone it gives 0 like the empty mode.
    for (Mode m : {Mode{"rb", 1}, Mode{"wb", 0x602}, Mode{"a+", 0x203}, Mode{"", 0}, Mode{"b", 0},
                   Mode{"w+", 0x603}, Mode{"ab", 0x202}})
        EXPECT_EQ(skyTransMode(m.mode), m.flags) << '"' << m.mode << '"';
    // The last dot decides, and a name without a dot comes back whole rather than empty.
    EXPECT_STREQ(_vxaGetFilenameExt("music.loop.vxs"), "vxs");
    EXPECT_STREQ(_vxaGetFilenameExt("README"), "README");
}

TEST_F(VxaFiles, BackEndReadsSeeksAndLines) {
    WithFiles([] {
        EXPECT_EQ(skyFexist(kData), 1);
        EXPECT_EQ(skyFexist("cdrom0:\\AUDIO\\NONE.BIN;1"), 0);
        EXPECT_EQ(skyFopen(kData, ""), nullptr) << "no mode letter";
        void* f = skyFopen(kData, "rb");
        ASSERT_NE(f, nullptr);
        const std::vector<uint8_t> want = DataBytes();
        std::vector<uint8_t> got(100);
        EXPECT_EQ(skyFseek(f, 4000, 0), 0);
        EXPECT_EQ(skyFread(got.data(), 1, 100, f), 100);
        EXPECT_EQ(0, memcmp(got.data(), want.data() + 4000, 100));
        EXPECT_EQ(skyFtell(f), 4100);
        EXPECT_EQ(skyFseek(f, 0, 7), -1) << "no such whence";
        EXPECT_EQ(skyFseek(f, 0, 2), 0);
        // The end is reported as soon as the position reaches it, without a read, unlike C's feof,
        // whose indicator fseek clears.
        EXPECT_EQ(skyFeof(f), 1);
        EXPECT_EQ(skyFclose(f), 0);

        void* t = skyFopen("cdrom0:\\AUDIO\\LINES.TXT;1", "r");
        ASSERT_NE(t, nullptr);
        char line[32];
        std::vector<std::string> lines;
        while (skyFgets(line, sizeof line, t)) lines.push_back(line);
        // CRLF is folded into one newline, and the unterminated last line is still returned before
        // the null that ends the loop.
        EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\n", "three"}));
        EXPECT_EQ(skyFclose(t), 0);
        EXPECT_EQ(skyFclose(t), -1) << "no file open";
    });
}

TEST_F(VxaFiles, ReadsRunOneAfterTheOtherOnTheFileThread) {
    WithFiles([] {
        VxaFile* f = Open(kData);
        ASSERT_NE(f, nullptr);
        // Static storage keeps these 6000 bytes off the calling thread's stack and valid while the
        // file thread fills them.
        static uint8_t a[3000], b[3000];
        gDone.clear();
        VxaFread(f, a, 3000, &Record, Tag(1));
        VxaFread(f, b, 3000, &Record, Tag(2));  // waits for the first to complete
        WaitDone(2);
        const std::vector<uint8_t> want = DataBytes();
        EXPECT_EQ(gDone[0].tag, 1);
        EXPECT_EQ(gDone[0].result, 3000u);
        EXPECT_EQ(gDone[1].tag, 2);
        EXPECT_EQ(gDone[1].result, 2000u) << "a short read completes with its count";
        EXPECT_EQ(gDone[1].code, kVxaFileOk);
        EXPECT_EQ(0, memcmp(a, want.data(), 3000));
        EXPECT_EQ(0, memcmp(b, want.data() + 3000, 2000));
        EXPECT_EQ(VxaFtell(f), kDataSize);

        gDone.clear();
        VxaFseek(f, 100, &Record, Tag(3));
        VxaFread(f, a, 10, &Record, Tag(4));
        VxaFcancel(f);  // the read still runs, without a call
        // The cancelled read makes no call that WaitDone could count, so VxaFwait has to come
        // before the position (100 + 10) and the buffer are checked.
        VxaFwait(f);
        EXPECT_EQ(VxaFtell(f), 110u);
        EXPECT_EQ(0, memcmp(a, want.data() + 100, 10));
        VxaFclose(f);

        gDone.clear();
        VxaFopen("cdrom0:\\AUDIO\\NONE.BIN;1", "rb", &Record, Tag(5));
        WaitDone(1);
        EXPECT_EQ(gDone[0].code, kVxaFileOpenFailed);
    });
}

TEST_F(VxaFiles, AReadThatKeepsFailingFailsAfterAFewTries) {
    WithFiles([] {
        VxaFile* f = Open(kData);
        ASSERT_NE(f, nullptr);
        // Static so that the replacement routine can count without a capture, and assigned
        // separately because a static's initializer runs just once.
        static int tries;
        tries = 0;
        void* saved = ourGlobals.file.routines[kVxaFread];
        // The plus sign turns the captureless lambda into a plain function pointer, which the cast
        // to void* needs.
        ourGlobals.file.routines[kVxaFread] = reinterpret_cast<void*>(+[](void*, uint32_t, uint32_t, void*) {
            ++tries;
            return -1;  // a bad sector
        });
        static uint8_t buffer[64];
        gDone.clear();
        VxaFread(f, buffer, 64, &Record, Tag(1));
        WaitDone(1);
        // The routine table is global, so the real read goes back before the file is closed and
        // other tests run.
        ourGlobals.file.routines[kVxaFread] = saved;
        EXPECT_EQ(tries, kVxaReadTries);
        EXPECT_EQ(gDone[0].code, kVxaFileReadFailed);
        EXPECT_EQ(gDone[0].result, 0u);
        VxaFclose(f);
    });
}

TEST_F(VxaFiles, ChunkSearchSkipsOtherChunksAndStopsAtTheEnd) {
    WithFiles([] {
        struct Case {
            uint32_t type;
            uint32_t code;
            uint32_t after;  // the file position after the header found
        };
        // Type 3 lies behind two whole chunks, so its header ends at 66. Type 7 is absent: the
        // search has to step over type 4, whose stated length leads past the end, and that fails
        // the seek.
        for (Case c : {Case{1, kVxaFileOk, 12}, Case{3, kVxaFileOk, 12 + 10 + 12 + 20 + 12},
                       Case{7, kVxaFileSeekFailed, 0}}) {
            static VxaVxStream stream;
            static VxaChunkSearch search;
            static VxaChunkHeader header;
            static int opened;
            opened = 0;
            _vxaVxStreamOpen(
                &stream, nullptr, kVxaVxStreamFile, 0, kChunks,
                [](VxaVxStream*, uint32_t, uint32_t code, void*) { opened = code == 0 ? 1 : -1; }, nullptr);
            // opened stays 0 until the callback sets 1 or -1, so a failed open ends the wait early
            // too.
            for (int i = 0; i < 100 && !opened; ++i) DelayThread(1000);
            ASSERT_EQ(opened, 1);
            gDone.clear();
            _vxaVxStreamFindChunk(&stream, &search, c.type, &header, &Record, Tag(9));
            WaitDone(1);
            EXPECT_EQ(gDone[0].code, c.code) << c.type;
            if (c.code == kVxaFileOk) {
                EXPECT_EQ(gDone[0].result, 12u);
                EXPECT_EQ(header.type, c.type);
                // The position is left just behind the header, where the chunk's body starts.
                EXPECT_EQ(VxaFtell(stream.file), c.after);
            }
            _vxaVxStreamClose(&stream);
        }
    });
}

}  // namespace

}  // namespace vxa_file_test
