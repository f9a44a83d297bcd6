#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "chunkbytes.h"
#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxmatrix.h"
#include "testsupport.h"

using namespace vxtest;

namespace chunk_test {
namespace {

class Chunks : public EngineTest {};

VxStream *openRead(const Bytes &b)
{
    VxMemory m{const_cast<VxUInt8 *>(b.data.data()), b.size()};
    return VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
}

TEST(ChunkStamp, EncodeAndDecode)
{
    EXPECT_EQ(_vxChunkStampEncode(0x35000, 0xFFFF), 0x1400FFFFu);
    EXPECT_EQ(_vxChunkStampEncode(0x35000, 0), 0x14000000u);
    struct Case {
        VxUInt32 stamp, version, build;
    } cases[] = {
        {0x1400FFFF, 0x35000, 0xFFFF},
        {0x310, 0x31000, 0},
        {0x00000340, 0x34000, 0},
        {_vxChunkStampEncode(0x3403F, 0x1234), 0x3403F, 0x1234},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(_vxChunkStampVersion(c.stamp), c.version) << std::hex << c.stamp;
        EXPECT_EQ(_vxChunkStampBuild(c.stamp), c.build) << std::hex << c.stamp;
    }
}

TEST_F(Chunks, PutHeaderCarriesTheWriteStamp)
{
    VxMemory m{nullptr, 0};
    VxStream *s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &m);
    ASSERT_NE(VxStreamPutChunkHeader(s, vxID_CLUMP, 0x20, VxEngineGetVersion(), vxLIBRARYBUILD),
              nullptr);
    VxMemory out;
    VxStreamClose(s, &out);
    ASSERT_EQ(out.byteLength, 12u);
    const VxUInt8 want[12] = {0x10, 0, 0, 0, 0x20, 0, 0, 0, 0xFF, 0xFF, 0x00, 0x14};
    EXPECT_EQ(std::memcmp(out.base, want, 12), 0);
    _vxFree(out.base);
}

TEST_F(Chunks, ReadersAcceptExactlyTheVersionWindow)
{
    struct Case {
        VxUInt32 version;
        bool found;
        bool error; // version error pending afterwards
    } cases[] = {
        {0x30000, false, true}, {0x30FFF, false, true}, {0x31000, true, true},
        {0x33000, true, true},  {0x33001, true, false}, {0x34005, true, false},
        {0x35000, true, false}, {0x35001, false, true}, {0x36000, false, true},
    };
    for (const Case &c : cases) {
        Bytes b;
        b.header(vxID_STRUCT, 4, c.version).u32(0xDEADBEEF);
        VxStream *s = openRead(b);
        VxUInt32 length = 0, version = 0;
        EXPECT_EQ(VxStreamFindChunk(s, vxID_STRUCT, &length, &version), c.found ? 1 : 0)
            << std::hex << c.version;
        if (c.found) {
            EXPECT_EQ(length, 4u);
            EXPECT_EQ(version, c.version);
        }
        // Refused or not, the payload has not been consumed.
        EXPECT_EQ(s->memory.position, 12u);
        VxError e = takeError();
        EXPECT_EQ(e.code, c.error ? VX_E_VERSION : VX_E_NOERROR) << std::hex << c.version;
        VxStreamClose(s, nullptr);
    }
    // A stamp of the older form (upper half zero).
    Bytes old;
    old.u32(vxID_STRUCT).u32(0).u32(0x310);
    VxStream *s = openRead(old);
    VxUInt32 version = 0;
    EXPECT_TRUE(VxStreamFindChunk(s, vxID_STRUCT, nullptr, &version));
    EXPECT_EQ(version, 0x31000u);
    EXPECT_EQ(takeError().code, VX_E_VERSION);
    VxStreamClose(s, nullptr);
}

TEST_F(Chunks, SearchSkipsOtherChunksAndStopsAtTheEnd)
{
    Bytes b;
    b.header(vxID_STRING, 8).fill(8, 'x');
    b.header(0x12345, 3).fill(3, 0); // an unknown chunk
    b.header(vxID_STRUCT, 4).u32(42);
    VxStream *s = openRead(b);
    VxUInt32 length = 0;
    ASSERT_TRUE(VxStreamFindChunk(s, vxID_STRUCT, &length, nullptr));
    EXPECT_EQ(length, 4u);
    VxInt32 value = 0;
    EXPECT_EQ(VxStreamReadInt32(s, &value, 4), s);
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(noError(takeError()));
    // Nothing more: the search fails at the end with a read error.
    EXPECT_FALSE(VxStreamFindChunk(s, vxID_STRUCT, nullptr, nullptr));
    EXPECT_EQ(takeError().code, VX_ECORE_ENDOFDATA); // the short header read posts first
    VxStreamClose(s, nullptr);

    // A chunk whose length runs past the data ends the search.
    Bytes overrun;
    overrun.header(vxID_STRING, 1000).fill(8, 'x').header(vxID_STRUCT, 0);
    s = openRead(overrun);
    EXPECT_FALSE(VxStreamFindChunk(s, vxID_STRUCT, nullptr, nullptr));
    EXPECT_EQ(s->memory.position, overrun.size());
    takeError();
    VxStreamClose(s, nullptr);
}

TEST_F(Chunks, ChunkInfoAndComplexTypes)
{
    const VxUInt32 complexTypes[] = {5, 6, 7, 8, 9, 10, 11, 14, 15, 16, 18, 20, 26};
    for (VxUInt32 type = 0; type < 40; type++) {
        Bytes b;
        b.header(type, 0, 0x34000, 7);
        VxStream *s = openRead(b);
        VxChunkHeaderInfo info{};
        ASSERT_EQ(VxStreamReadChunkInfo(s, &info), s);
        bool want = std::find(std::begin(complexTypes), std::end(complexTypes), type) !=
                    std::end(complexTypes);
        EXPECT_EQ(info.isComplex, want ? 1 : 0) << type;
        EXPECT_EQ(VxChunkTypeIsComplex(&info), want ? 1 : 0) << type;
        EXPECT_EQ(info.version, 0x34000u);
        EXPECT_EQ(info.buildNum, 7u);
        VxStreamClose(s, nullptr);
    }
    Bytes shortHeader;
    shortHeader.u32(1).u32(2);
    VxStream *s = openRead(shortHeader);
    VxUInt32 type = 0;
    EXPECT_FALSE(VxStreamGetChunkHeader(s, &type, nullptr, nullptr, nullptr));
    VxStreamClose(s, nullptr);
}

TEST_F(Chunks, TypedNumbers)
{
    VxMemory m{nullptr, 0};
    VxStream *w = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &m);
    std::vector<VxReal> reals(100);
    for (size_t i = 0; i < reals.size(); i++) {
        reals[i] = static_cast<VxReal>(i) * 0.5f;
    }
    const VxInt16 shorts[3] = {-1, 2, 300};
    const VxInt32 ints[2] = {-7, 0x12345678};
    ASSERT_NE(VxStreamWriteReal(w, reals.data(), 400), nullptr); // two staging pieces
    ASSERT_NE(VxStreamWriteInt16(w, shorts, 6), nullptr);
    ASSERT_NE(VxStreamWriteInt32(w, ints, 8), nullptr);
    VxMemory out;
    VxStreamClose(w, &out);
    ASSERT_EQ(out.byteLength, 414u);
    VxStream *r = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &out);
    std::vector<VxReal> realsBack(100);
    VxInt16 shortsBack[3];
    VxInt32 intsBack[2];
    EXPECT_NE(VxStreamReadReal(r, realsBack.data(), 400), nullptr);
    EXPECT_NE(VxStreamReadInt16(r, shortsBack, 6), nullptr);
    EXPECT_NE(VxStreamReadInt32(r, intsBack, 8), nullptr);
    EXPECT_EQ(realsBack, reals);
    EXPECT_EQ(shortsBack[2], 300);
    EXPECT_EQ(intsBack[1], 0x12345678);
    // Nothing left: 0 bytes read fails with a read error.
    EXPECT_EQ(VxStreamReadInt32(r, intsBack, 4), nullptr);
    takeError();
    VxStreamClose(r, nullptr);

    // A partial read fails, for every width: the values are not all there.
    for (int width : {2, 4}) {
        VxMemory six{out.base, 6};
        VxStream *p = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &six);
        VxInt32 words[2];
        VxInt16 halves[4];
        VxReal values[2];
        EXPECT_EQ(width == 2 ? VxStreamReadInt16(p, halves, 8) : VxStreamReadInt32(p, words, 8),
                  nullptr);
        VxStreamClose(p, nullptr);
        p = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &six);
        EXPECT_EQ(VxStreamReadReal(p, values, 8), nullptr);
        EXPECT_NE(takeError().code, VX_E_NOERROR);
        VxStreamClose(p, nullptr);
    }
    _vxFree(out.base);

    // A stream whose writes fail.
    VxStreamCustom failing{nullptr, nullptr,
                           [](void *, const void *, VxUInt32) -> VxBool { return 0; }, nullptr,
                           nullptr};
    VxStream *f = VxStreamOpen(vxSTREAMCUSTOM, vxSTREAMWRITE, &failing);
    EXPECT_EQ(VxStreamWriteInt32(f, ints, 8), nullptr);
    EXPECT_EQ(VxStreamWriteReal(f, reals.data(), 8), nullptr);
    EXPECT_EQ(VxMatrixStreamWrite(VxMatrixCreate(), f), nullptr);
    EXPECT_EQ(takeError().code, VX_E_WRITE);
    VxStreamClose(f, nullptr);
}

const VxUInt8 identityMatrixChunk[76] = {
    0x0D, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x14, // matrix header
    0x01, 0x00, 0x00, 0x00, 0x34, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x14, // struct header
    0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // right
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00, // up
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F, // at
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // pos
    0x03, 0x00, 0x00, 0x00,                                                 // type
};

TEST_F(Chunks, IdentityMatrixChunkBytesAndReadBack)
{
    VxMatrix *identity = VxMatrixCreate();
    ASSERT_NE(identity, nullptr);
    VxMemory m{nullptr, 0};
    VxStream *w = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &m);
    EXPECT_EQ(VxMatrixStreamWrite(identity, w), identity);
    EXPECT_EQ(VxMatrixStreamGetSize(identity), 64u);
    VxMemory out;
    VxStreamClose(w, &out);
    ASSERT_EQ(out.byteLength, 76u);
    EXPECT_EQ(std::memcmp(out.base, identityMatrixChunk, 76), 0);

    VxStream *r = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &out);
    ASSERT_TRUE(VxStreamFindChunk(r, vxID_MATRIX, nullptr, nullptr));
    VxMatrix *back = VxMatrixStreamRead(r, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->flags, 3u);
    EXPECT_EQ(back->right.x, 1.0f);
    EXPECT_EQ(back->up.y, 1.0f);
    EXPECT_EQ(back->at.z, 1.0f);
    EXPECT_EQ(r->memory.position, 76u);
    VxStreamClose(r, nullptr);
    _vxFree(out.base);
    VxMatrixDestroy(back);
    VxMatrixDestroy(identity);
    EXPECT_TRUE(noError(takeError()));
}

TEST_F(Chunks, MatrixChunkTypesOnRead)
{
    struct Case {
        VxInt32 type;
        float rightX; // stored slightly off for type 3
        VxUInt32 wantFlags;
        bool orthonormalised;
    } cases[] = {
        {3, 1.01f, 3, true},
        {0, 1.01f, 0, false},
        {7, 2.0f, 3, true}, // only the two low bits count
        {1, 2.0f, 1, false},
    };
    for (const Case &c : cases) {
        Bytes b;
        b.header(vxID_STRUCT, 52).f32(c.rightX).f32(0.02f).f32(0).f32(0).f32(1).f32(0);
        b.f32(0).f32(0).f32(1).f32(5).f32(6).f32(7).u32(static_cast<VxUInt32>(c.type));
        VxStream *s = openRead(b);
        VxMatrix m;
        ASSERT_EQ(VxMatrixStreamRead(s, &m), &m);
        EXPECT_EQ(m.flags, c.wantFlags);
        EXPECT_EQ(m.pos.z, 7.0f);
        if (c.orthonormalised) {
            EXPECT_NEAR(VxV3dLength(&m.right), 1.0f, 1e-6f);
            EXPECT_NEAR(VxV3dDotProduct(&m.right, &m.up), 0.0f, 1e-6f);
        } else {
            EXPECT_EQ(m.right.x, c.rightX);
        }
        VxStreamClose(s, nullptr);
    }
    // A longer struct payload is skipped to its end; a shorter one reads what
    // it has with the rest zero.
    Bytes longer;
    longer.header(vxID_STRUCT, 56).fill(48, 0).f32(1).u32(0).u32(0xEEEEEEEE).header(99, 0);
    VxStream *s = openRead(longer);
    VxMatrix m;
    ASSERT_NE(VxMatrixStreamRead(s, &m), nullptr);
    EXPECT_EQ(s->memory.position, 12u + 56u);
    VxStreamClose(s, nullptr);
    Bytes shorter;
    shorter.header(vxID_STRUCT, 4).f32(3.0f);
    s = openRead(shorter);
    ASSERT_NE(VxMatrixStreamRead(s, &m), nullptr);
    EXPECT_EQ(m.right.x, 3.0f);
    EXPECT_EQ(m.pos.x, 0.0f);
    EXPECT_EQ(m.flags, 0u);
    VxStreamClose(s, nullptr);
    // The chunk-info form insists on the whole record.
    s = openRead(shorter);
    VxMatrixChunkInfo info;
    VxInt32 size = 0;
    EXPECT_EQ(_vxMatrixChunkInfoRead(s, &info, &size), nullptr);
    VxStreamClose(s, nullptr);
    s = openRead(longer);
    EXPECT_EQ(_vxMatrixChunkInfoRead(s, &info, &size), &info);
    EXPECT_EQ(size, 68);
    EXPECT_EQ(s->memory.position, 68u);
    VxStreamClose(s, nullptr);
    takeError();
}

TEST_F(Chunks, TruncatedMatrixChunksFailWithoutReadingPastTheData)
{
    for (VxUInt32 cut = 0; cut < 76; cut++) {
        // Copy the prefix into a block of its own so that reading past it
        // would be caught by the address sanitiser.
        std::vector<VxUInt8> prefix(identityMatrixChunk, identityMatrixChunk + cut);
        VxMemory mem{prefix.data(), cut};
        VxStream *s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &mem);
        bool ok = VxStreamFindChunk(s, vxID_MATRIX, nullptr, nullptr);
        VxMatrix m;
        if (ok) {
            EXPECT_EQ(VxMatrixStreamRead(s, &m), nullptr) << cut;
        }
        EXPECT_LE(s->memory.position, cut);
        VxError e = takeError();
        EXPECT_FALSE(noError(e)) << cut;
        VxStreamClose(s, nullptr);
    }
}

} // namespace

} // namespace chunk_test
