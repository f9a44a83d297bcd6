/*
 * Drives the stream layer over its four kinds of source (a memory block, a named file, an open
 * file handle, a set of callbacks) and then the library's own string and path helpers. The stream
 * tests run inside the engine fixture, whose shutdown fails a test that still holds allocations,
 * so a stream has to be closed and a block handed back by close has to be freed. A failing call
 * leaves an error in one shared slot, which takeError reads out before the next step. Table rows
 * that use one stream depend on the position and size left by the rows before them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plcore/vxengine.h"
#include "testsupport.h"

using namespace vxtest;

namespace stream_test {
namespace {

class Streams : public EngineTest {};

// Opens a read stream straight over the caller's bytes. The descriptor is a local that is gone
// once this returns, so only the block it names has to outlive the stream. The const cast is there
// because VxMemory holds a mutable pointer.
VxStream *openRead(const void *data, VxUInt32 size)
{
    VxMemory m{static_cast<VxUInt8 *>(const_cast<void *>(data)), size};
    return VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
}

// One stream takes the writes in turn, so each wanted size follows from the running total: 3 + 509
// = 512 fits exactly, the next byte needs 513 and grows the block to 1024, and 600 more need 1113,
// giving 1024 + 600 = 1624. The last 400 bring the total to 1513, which still fits.
TEST_F(Streams, MemoryWriteStreamGrowth)
{
    struct Case {
        VxUInt32 length;
        VxUInt32 wantSize; // allocated bytes after the write
    } cases[] = {
        {3, 512},    // the first write allocates 512
        {509, 512},  // fills exactly
        {1, 1024},   // a short write grows by 512
        {600, 1624}, // a long one by its length
        {0, 1624},   {400, 1624},
    };
    VxMemory m{nullptr, 0};
    VxStream *s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &m);
    ASSERT_NE(s, nullptr);
    std::vector<VxUInt8> expected;
    // Runs on from one write to the next and wraps from 255 to 0, so the chunks form one
    // continuous pattern for the compare after closing.
    VxUInt8 value = 0;
    for (const Case &c : cases) {
        std::vector<VxUInt8> data(c.length);
        for (VxUInt8 &b : data) {
            b = value++;
        }
        // The row of length 0 passes whatever pointer an empty vector gives; such a write still
        // has to answer the stream and leave the size alone.
        EXPECT_EQ(VxStreamWrite(s, data.data(), c.length), s);
        EXPECT_EQ(s->memory.memorySize, c.wantSize) << c.length;
        expected.insert(expected.end(), data.begin(), data.end());
    }
    // Close hands back the block and the written length.
    VxMemory out{nullptr, 0};
    EXPECT_TRUE(VxStreamClose(s, &out));
    // The length is the 1513 bytes written, not the 1624 allocated. A mismatch has to stop the
    // test here, since the compare below reads that many bytes.
    ASSERT_EQ(out.byteLength, expected.size());
    EXPECT_EQ(std::memcmp(out.base, expected.data(), expected.size()), 0);

    // Append continues after the block's end.
    VxStream *a = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMAPPEND, &out);
    ASSERT_NE(a, nullptr);
    VxUInt8 tail[2] = {0xAA, 0xBB};
    VxStreamWrite(a, tail, 2);
    VxMemory appended{nullptr, 0};
    VxStreamClose(a, &appended);
    ASSERT_EQ(appended.byteLength, expected.size() + 2);
    EXPECT_EQ(appended.base[expected.size() + 1], 0xBB);
    // The append stream took over the block in out and may have moved it while writing, so the
    // block is freed once, through the pointer that the second close handed back.
    _vxFree(appended.base);
}

// The rows share one stream over ten bytes and must stay in this order. After 4 read, 3 skipped
// and 2 read, the position is 9, so asking for 16 yields the single byte 9 and an end-of-data
// error. A skip past the end moves nothing: the position stays at 10.
TEST_F(Streams, MemoryReadsSkipsAndEnd)
{
    const VxUInt8 data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        const char *name;
        char op; // 'r' read, 's' skip
        VxUInt32 count;
        VxUInt32 wantCount; // bytes read, or 1/0 for skip success
        VxUInt32 wantPosition;
        VxUInt8 wantFirst; // first byte read
        VxInt32 wantError; // core code pending afterwards, 0 none
    } cases[] = {
        {"read 4", 'r', 4, 4, 4, 0, 0},
        {"skip 3", 's', 3, 1, 7, 0, 0},
        {"read 2 after skip", 'r', 2, 2, 9, 7, 0},
        {"short read", 'r', 16, 1, 10, 9, VX_ECORE_ENDOFDATA},
        {"read at end", 'r', 1, 0, 10, 0, VX_ECORE_ENDOFDATA},
        {"skip 0 at end", 's', 0, 1, 10, 0, 0},
        {"skip past end", 's', 1, 0, 10, 0, VX_ECORE_ENDOFDATA},
    };
    VxStream *s = openRead(data, sizeof(data));
    for (const Case &c : cases) {
        VxUInt8 buffer[16] = {};
        if (c.op == 'r') {
            EXPECT_EQ(VxStreamRead(s, buffer, c.count), c.wantCount) << c.name;
            // With nothing read the buffer holds no stream data, so the first byte is compared
            // only when a count is expected.
            if (c.wantCount != 0) {
                EXPECT_EQ(buffer[0], c.wantFirst) << c.name;
            }
        } else {
            // A skip answers the stream or null rather than a count, so the table's 1 or 0 stands
            // for success or failure.
            EXPECT_EQ(VxStreamSkip(s, c.count) != nullptr, c.wantCount == 1) << c.name;
        }
        EXPECT_EQ(s->memory.position, c.wantPosition) << c.name;
        // Taken after every row, successful or not, so that an error from one row can't be
        // mistaken for the result of the next.
        VxError e = takeError();
        EXPECT_EQ(e.code, c.wantError == 0 ? VX_E_NOERROR : c.wantError) << c.name;
    }
    // A short read of 16 from the start returns the 10 bytes there are.
    VxStream *t = openRead(data, sizeof(data));
    VxUInt8 buffer[16];
    EXPECT_EQ(VxStreamRead(t, buffer, 16), 10u);
    EXPECT_EQ(takeError().code, VX_ECORE_ENDOFDATA);
    VxStreamClose(t, nullptr);
    VxStreamClose(s, nullptr);
}

// The block is an array on the stack, which the stream must never try to grow. The 600 bytes would
// not fit in its 4, so the checks cover the pointer and the size as well as the contents.
TEST_F(Streams, WritingToAReadStreamIsRefused)
{
    VxUInt8 data[4] = {1, 2, 3, 4};
    VxStream *s = openRead(data, sizeof(data));
    VxUInt8 more[600] = {};
    EXPECT_EQ(VxStreamWrite(s, more, sizeof(more)), nullptr);
    VxError e = takeError();
    EXPECT_EQ(e.sourceId, 1);
    EXPECT_EQ(e.code, VX_ECORE_ACCESSTYPE);
    EXPECT_EQ(s->memory.buffer, data);
    EXPECT_EQ(s->memory.memorySize, 4u);
    EXPECT_EQ(data[0], 1);
    VxStreamClose(s, nullptr);
}

// Each refusal has to come before anything is kept: the live count after the loop equals the one
// before it. The first row must fail on its access value, not on its file name. Codes of the core
// come with source 1, the general file-open code with source 0.
TEST_F(Streams, OpenRefusesBadTypesAndAccess)
{
    VxMemory m{nullptr, 0};
    struct Case {
        VxStreamType type;
        VxStreamAccessType access;
        const void *data;
        VxInt32 wantSource, wantCode;
    } cases[] = {
        {vxSTREAMFILENAME, static_cast<VxStreamAccessType>(4), "x.bin", 1, VX_ECORE_ACCESSTYPE},
        {vxSTREAMMEMORY, static_cast<VxStreamAccessType>(0), &m, 1, VX_ECORE_ACCESSTYPE},
        {static_cast<VxStreamType>(7), vxSTREAMREAD, &m, 1, VX_ECORE_STREAMTYPE},
        {vxSTREAMFILENAME, vxSTREAMREAD, "no/such/dir/file.bin", 0, VX_E_FILEOPEN},
    };
    long live = MemoryCounter::live();
    for (const Case &c : cases) {
        EXPECT_EQ(VxStreamOpen(c.type, c.access, c.data), nullptr);
        VxError e = takeError();
        EXPECT_EQ(e.sourceId, c.wantSource);
        EXPECT_EQ(e.code, c.wantCode);
    }
    EXPECT_EQ(MemoryCounter::live(), live);
}

TEST_F(Streams, FileStreamsByNameAndHandle)
{
    const char *name = "vxstream_test_file.bin";
    VxStream *w = VxStreamOpen(vxSTREAMFILENAME, vxSTREAMWRITE, name);
    ASSERT_NE(w, nullptr);
    const char text[] = "chunky";
    // Writes the six letters without the terminator, so skipping one later leaves five to read.
    EXPECT_EQ(VxStreamWrite(w, text, 6), w);
    EXPECT_TRUE(VxStreamClose(w, nullptr));
    EXPECT_TRUE(VxOsGetFileInterface()->exists(name));

    VxStream *r = VxStreamOpen(vxSTREAMFILENAME, vxSTREAMREAD, name);
    ASSERT_NE(r, nullptr);
    // Zeroed because the five bytes read bring no terminator with them; the untouched rest of the
    // buffer ends the string.
    char buffer[8] = {};
    EXPECT_EQ(VxStreamSkip(r, 1), r);
    EXPECT_EQ(VxStreamRead(r, buffer, 8), 5u);
    EXPECT_STREQ(buffer, "hunky");
    VxError e = takeError();
    EXPECT_EQ(e.code, VX_ECORE_ENDOFDATA);
    EXPECT_TRUE(VxStreamClose(r, nullptr));

    // A stream over an open handle leaves the file open at close.
    FILE *f = std::fopen(name, "rb");
    ASSERT_NE(f, nullptr);
    VxStream *h = VxStreamOpen(vxSTREAMFILE, vxSTREAMREAD, f);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(VxStreamRead(h, buffer, 2), 2u);
    EXPECT_TRUE(VxStreamClose(h, nullptr));
    // The stream read "ch" through the handle, and the handle's own position moved with it: the
    // next character is the 'u'. This also shows that the stream took no bytes ahead of what was
    // asked for.
    EXPECT_EQ(std::fgetc(f), 'u');
    std::fclose(f);
    std::remove(name);
    EXPECT_FALSE(VxOsGetFileInterface()->exists(name));
}

// State behind the callbacks of the test below. position never passes the end of data, since the
// read callback clamps to what is left and the skip callback refuses to go further.
struct CustomSource {
    std::string data;
    size_t position = 0;
    std::string written;
    void *closeArgument = nullptr;
};

// The callbacks capture nothing, so that they convert to plain function pointers; they reach the
// source through the data pointer given last in the initialiser. Their order there is close, read,
// write, skip.
TEST_F(Streams, CustomSourceCallbacks)
{
    CustomSource source;
    source.data = "abcdefgh";
    VxStreamCustom custom{
        [](void *d, void *arg) { static_cast<CustomSource *>(d)->closeArgument = arg; },
        [](void *d, void *buffer, VxUInt32 length) -> VxUInt32 {
            auto *s = static_cast<CustomSource *>(d);
            // Clamps to what is left, so a read at the end returns 0 rather than running past the
            // string.
            VxUInt32 n =
                static_cast<VxUInt32>(std::min<size_t>(length, s->data.size() - s->position));
            std::memcpy(buffer, s->data.data() + s->position, n);
            s->position += n;
            return n;
        },
        [](void *d, const void *buffer, VxUInt32 length) -> VxBool {
            static_cast<CustomSource *>(d)->written.append(static_cast<const char *>(buffer),
                                                           length);
            // The bytes are appended before a length of 13 is refused, which is why the failed
            // write below still shows up in written.
            return length != 13;
        },
        [](void *d, VxUInt32 count) -> VxBool {
            auto *s = static_cast<CustomSource *>(d);
            if (s->position + count > s->data.size()) {
                return 0;
            }
            s->position += count;
            return 1;
        },
        &source,
    };
    VxStream *s = VxStreamOpen(vxSTREAMCUSTOM, vxSTREAMREAD, &custom);
    ASSERT_NE(s, nullptr);
    char buffer[8] = {};
    EXPECT_EQ(VxStreamRead(s, buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(VxStreamSkip(s, 2), s);
    // Three bytes read and two skipped leave three of the eight, so this read comes back short.
    EXPECT_EQ(VxStreamRead(s, buffer, 8), 3u);
    EXPECT_EQ(std::string(buffer, 3), "fgh");
    EXPECT_EQ(VxStreamSkip(s, 1), nullptr);
    // The stream was opened for reading, yet the write reaches the callback. For a custom source
    // the callback decides, unlike the refusal a memory read stream gives.
    EXPECT_EQ(VxStreamWrite(s, "xy", 2), s);
    EXPECT_EQ(VxStreamWrite(s, "0123456789abc", 13), nullptr);
    EXPECT_EQ(source.written, "xy0123456789abc");
    int token = 0;
    EXPECT_TRUE(VxStreamClose(s, &token));
    // The pointer given to close arrives at the callback unchanged.
    EXPECT_EQ(source.closeArgument, &token);
}

// Runs without the engine fixture, so these helpers have to work before the engine is initialised.
// A null on either side compares as equal. The '[' row fixes the direction of folding: '[' is
// 0x5B, below 'a' at 0x61 but above 'A' at 0x41, so folding to upper case would turn the sign
// round.
TEST(StringInterface, OwnFunctionsAndPaths)
{
    struct StricmpCase {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"ABC", "abd", -1}, {"abc", "ABC", 0}, {"b", "A", 1},  {"abc", "ab", 1},
        {nullptr, "x", 0},  {"x", nullptr, 0}, {"[", "a", -1}, // '[' is not folded
    };
    for (const StricmpCase &c : cases) {
        int r = _vxStricmp(c.a, c.b);
        // Reduces the result to -1, 0 or 1, because only its sign is promised.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
    }
    const char path[] = "a/b/c";
    EXPECT_EQ(_vxStrrchr(path, '/'), path + 3);
    EXPECT_EQ(_vxStrchr(path, '/'), path + 1);
    // The terminator counts as part of the string: searching for 0 from either side finds index 5,
    // just after the last letter.
    EXPECT_EQ(_vxStrchr(path, 0), path + 5);
    EXPECT_EQ(_vxStrrchr(path, 0), path + 5);
    EXPECT_EQ(_vxStrchr(path, 'z'), nullptr);
    char mixed[] = "MiXeD1";
    // Both conversions change the array in place and answer it, so the second one starts from the
    // upper-case text. The digit is left as it is.
    EXPECT_STREQ(_vxStrupr(mixed), "MIXED1");
    EXPECT_STREQ(_vxStrlwr(mixed), "mixed1");
    EXPECT_EQ(_vxStrupr(nullptr), nullptr);

    // A path is absolute when it starts with a backslash or with one letter and a colon, even if
    // no separator follows, as in "c:file". A digit or two letters before the colon don't count,
    // and neither does an empty or null path.
    struct PathCase {
        const char *path;
        VxBool absolute;
    } paths[] = {
        {"\\data\\a.txd", 1}, {"c:file", 1}, {"Z:\\x", 1}, {"1:x", 0},
        {"ab:c", 0},          {"", 0},       {nullptr, 0}, {"levels/x.dat", 0},
    };
    for (const PathCase &p : paths) {
        EXPECT_EQ(VxPathIsAbsolute(p.path), p.absolute) << (p.path ? p.path : "null");
    }
}

} // namespace

} // namespace stream_test
