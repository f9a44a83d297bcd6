/*
 * Runs the bounded payload reader over chunks built byte by byte in memory. The table test plays a
 * script of steps on a fresh reader for each row, then looks at the bytes left, the posted error
 * and whether the stream stands at the chunk that follows. A failed reader stays failed, so the
 * order of steps within a row matters, and errors are drained with takeError before later checks
 * depend on them. Two smaller tests cover an error code supplied by the caller and a bound taken
 * from the stream itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chunkbytes.h"
#include "plcore/vxengine.h"
#include "plcore/vxpayload.h"
#include "testsupport.h"

using namespace vxtest;

namespace payload_test {
namespace {

class Payload : public EngineTest {};

// The stream is opened on the storage of b itself, so b has to outlive the stream and stay
// unchanged while it is read. The const_cast is there for VxMemory's pointer type; the stream is
// opened for reading.
VxStream *openRead(const Bytes &b)
{
    VxMemory m{const_cast<VxUInt8 *>(b.data.data()), b.size()};
    return VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
}

enum class Op { word, words3, reals2, shorts2, record8, skip, holds, next, finish };

struct Step {
    Op op;
    VxUInt32 arg; // skip: bytes; holds: count of 4-byte items; next: type
    bool ok;
};

struct Case {
    const char *name;
    VxUInt32 declared; // the struct chunk's length field
    // A value below the declared length makes a truncated stream: with 64 declared and 6 stored,
    // the second word passes the length check and then runs out of data.
    VxUInt32 stored;   // bytes actually present after its header
    std::vector<Step> steps;
    // A refused step leaves this untouched, as 8 stays 8 when three words are asked for. A read
    // that the stream cuts short has already been deducted: 64 - 4 - 4 gives 56.
    VxUInt32 leftAfter;   // Left() after the steps
    VxInt32 error;        // code posted (VX_E_NOERROR for none)
    bool trailerReadable; // the chunk after the payload reads afterwards
};

TEST_F(Payload, ShortOverlongAndTrailingFields)
{
    // The lengths follow from the steps: a word, three words and two reals take 4 + 12 + 8 = 24
    // bytes. Finish accepts unread bytes, so the row with 40 bytes reads 4 and skips 36.
    const Case cases[] = {
        {"exact fields",
         24,
         24,
         {{Op::word, 0, true}, {Op::words3, 0, true}, {Op::reals2, 0, true}, {Op::finish, 0, true}},
         0,
         VX_E_NOERROR,
         true},
        {"record and shorts",
         12,
         12,
         {{Op::record8, 0, true}, {Op::shorts2, 0, true}, {Op::finish, 0, true}},
         0,
         VX_E_NOERROR,
         true},
        {"trailing fields are skipped",
         40,
         40,
         {{Op::word, 0, true}, {Op::finish, 0, true}},
         0,
         VX_E_NOERROR,
         true},
        {"short field fails and stays failed",
         6,
         6,
         {{Op::word, 0, true},
          {Op::word, 0, false},
          {Op::shorts2, 0, false},
          {Op::finish, 0, false}},
         2,
         VX_E_READ,
         false},
        {"overrun does not touch the stream",
         8,
         8,
         {{Op::words3, 0, false}, {Op::word, 0, false}},
         8,
         VX_E_READ,
         false},
        {"count near 2^32 refused before allocation",
         16,
         16,
         {{Op::word, 0, true}, {Op::holds, 0xFFFFFFFFu, false}, {Op::word, 0, false}},
         12,
         VX_E_READ,
         false},
        {"count that fits",
         16,
         16,
         {{Op::word, 0, true}, {Op::holds, 3, true}, {Op::words3, 0, true}},
         0,
         VX_E_NOERROR,
         true},
        {"skip past the end", 8, 8, {{Op::skip, 9, false}}, 8, VX_E_READ, false},
        {"stream shorter than the length says",
         64,
         6,
         {{Op::word, 0, true}, {Op::word, 0, false}, {Op::word, 0, false}},
         56,
         VX_ECORE_ENDOFDATA,
         false},
        {"count the length allows but the stream does not hold",
         64,
         8,
         {{Op::holds, 2, true}, {Op::holds, 3, false}, {Op::word, 0, false}},
         64,
         VX_E_READ,
         false},
        {"sub-chunk found after another",
         12 + 4 + 12 + 4,
         32,
         {{Op::next, vxID_STRING, true}, {Op::finish, 0, true}},
         0,
         VX_E_NOERROR,
         true},
        {"sub-chunk longer than its parent",
         12 + 4,
         16,
         {{Op::next, vxID_MATRIX, false}, {Op::finish, 0, false}},
         4,
         VX_E_READ,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b;
        b.header(vxID_STRUCT, c.declared);
        // The nested layouts are picked by their declared length. A matrix chunk and a string
        // chunk, each with 12 bytes of header and 4 of data, fill these 32 bytes, so Next has to
        // pass over the first to find the second.
        if (c.declared == 12 + 4 + 12 + 4) {
            b.header(vxID_MATRIX, 4).u32(1).header(vxID_STRING, 4).u32(7);
        } else if (c.declared == 12 + 4 && c.stored == 16) {
            // The matrix header claims 5 bytes where 16 - 12 = 4 remain. Next refuses it after
            // consuming the header, which is why the row expects 4 bytes left.
            b.header(vxID_MATRIX, 5).u32(1);
        } else {
            for (VxUInt32 i = 0; i < c.stored; i++) {
                b.data.push_back(VxUInt8(i));
            }
        }
        // A truncated row has to end at its stored bytes; a trailer there would supply the very
        // data whose absence is being tested.
        if (c.stored == c.declared) {
            b.header(vxID_CAMERA, 0); // what follows the payload
        }
        VxStream *s = openRead(b);
        VxPayloadReader r;
        VxUInt32 version = 0;
        ASSERT_TRUE(VxPayloadReader::Open(s, vxID_STRUCT, &r, &version));
        EXPECT_EQ(version, 0x35000u);
        for (const Step &step : c.steps) {
            VxInt32 words[3];
            VxReal reals[2];
            VxInt16 shorts[2];
            VxUInt8 record[8];
            VxPayloadReader child;
            VxChunkHeaderInfo info{};
            bool ok = false;
            switch (step.op) {
            case Op::word: ok = r.Int32s(words, 1); break;
            case Op::words3: ok = r.Int32s(words, 3); break;
            case Op::reals2: ok = r.Reals(reals, 2); break;
            case Op::shorts2: ok = r.Int16s(shorts, 2); break;
            case Op::record8: ok = r.Take(&record); break;
            case Op::skip: ok = r.Skip(step.arg); break;
            case Op::holds: ok = r.Holds(step.arg, 4); break;
            case Op::next:
                ok = r.Next(step.arg, &child, &info);
                if (ok) {
                    EXPECT_EQ(info.type, step.arg);
                    VxInt32 v = 0;
                    EXPECT_TRUE(child.Int32s(&v, 1));
                    EXPECT_EQ(v, 7);
                    EXPECT_FALSE(child.Int32s(&v, 1)); // past the sub-chunk
                    // Takes the child's error at once, so that the check after the loop sees just
                    // what the parent posted.
                    EXPECT_EQ(takeError().code, VX_E_READ);
                    EXPECT_TRUE(r.Ok()); // the parent goes on after the sub-chunk
                }
                break;
            case Op::finish: ok = r.Finish(); break;
            }
            EXPECT_EQ(ok, step.ok) << int(step.op);
        }
        EXPECT_EQ(r.Left(), c.leftAfter);
        VxError e = takeError();
        EXPECT_EQ(e.code, c.error);
        if (c.trailerReadable) {
            VxUInt32 type = 0;
            // Reading the camera header shows that the stream stands directly behind the payload,
            // whether Finish skipped the rest or the steps consumed it all.
            EXPECT_TRUE(VxStreamGetChunkHeader(s, &type, nullptr, nullptr, nullptr));
            EXPECT_EQ(type, VxUInt32(vxID_CAMERA));
        }
        takeError();
        VxStreamClose(s, nullptr);
    }
}

TEST_F(Payload, FailurePostsOnceWithTheReadersOwnCode)
{
    Bytes b;
    b.u32(1);
    VxStream *s = openRead(b);
    // The 4-byte limit is given by hand. Two words need 8 bytes, so the read fails on the limit
    // and posts the module and code passed here.
    VxPayloadReader r(s, 4, vxMODULE_WORLD, VX_EWORLD_5);
    VxInt32 v[2];
    EXPECT_FALSE(r.Int32s(v, 2));
    VxError e = takeError();
    EXPECT_EQ(e.sourceId, vxMODULE_WORLD);
    EXPECT_EQ(e.code, VX_EWORLD_5);
    EXPECT_FALSE(r.Int32s(v, 1)); // the word is there, but the reader has failed
    EXPECT_TRUE(noError(takeError()));
    EXPECT_FALSE(r.Fail());
    EXPECT_TRUE(noError(takeError()));
    // A default reader fails everything.
    VxPayloadReader none;
    EXPECT_FALSE(none.Int32s(v, 1));
    takeError();
    VxStreamClose(s, nullptr);
}

// A reader whose caller took the chunk header is bounded by what the
// stream still holds, where the stream can tell.
TEST_F(Payload, RestIsWhatTheStreamStillHolds)
{
    Bytes b;
    b.u32(1).u32(2).u32(3);
    VxStream *s = openRead(b);
    VxInt32 first = 0;
    ASSERT_EQ(VxStreamReadInt32(s, &first, 4), s);
    // One of the three words has been read, so 12 - 4 = 8 bytes remain, while three 4-byte items
    // would need 12.
    VxPayloadReader r = VxPayloadReader::Rest(s);
    EXPECT_EQ(r.Left(), 8u);
    EXPECT_FALSE(r.Holds(3, 4)); // a count the stream cannot back
    takeError();
    VxStreamClose(s, nullptr);

    // This stream supplies one callback, which returns 0, and leaves the others null. It cannot
    // tell how much it holds, so Rest falls back to the largest 32-bit value as its bound.
    VxStreamCustom custom{nullptr, [](void *, void *, VxUInt32) -> VxUInt32 { return 0; }, nullptr,
                          nullptr, nullptr};
    VxStream *c = VxStreamOpen(vxSTREAMCUSTOM, vxSTREAMREAD, &custom);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(VxPayloadReader::Rest(c).Left(), 0xFFFFFFFFu);
    VxStreamClose(c, nullptr);
}

} // namespace

} // namespace payload_test
