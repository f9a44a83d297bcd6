/*
 * Runs vertex skinning and morphing on images laid out field by field and checks the bytes they
 * leave in the model. For skinning, SkinImage writes the groups, batches and a sentinel-filled
 * model area, and RunSkin sets up the code managers, loads the image, updates and copies the model
 * out. Each vertex carries the matrix choice for the one after it, and the last for the first, so
 * expected positions depend on neighbouring vertices. The skinning tests that check output compare
 * the whole area, so a stray write shows as well as a wrong value. The morph tests load an image
 * of their own and need no VU0 setup.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MathLib.h"
#include "Ps2/skinmicro.h"
#include "Ps2/vucodemgr.h"
#include "dozuwriter.h"
#include "ps2/addr.h"
#include "ps2/testing.h"
#include "ps2/vif.h"
#include "ps2/vu.h"
#include "skin.h"

using MathLib::Matrix;

namespace skin_test {
namespace {

// The VU0 code manager as skinning sees it: the calls go to gVU0CodeMgr,
// which uploads the blocks into VU0 micro memory; the test keeps a record.
class TestCodeManager : public SkinCodeManager {
public:
    // The block is stored under the id that comes back, with null pairs filling ids registered
    // without this class, such as 0 to 2 when mTakenFirst is 3. A negative id is returned as it is
    // and never used as an index.
    int AssignIdForMicroCode(unsigned int* start, unsigned int* end) override {
        const int id = gVU0CodeMgr->AssignIdForMicroCode(start, end);
        if (id >= 0) {
            if (mBlocks.size() <= size_t(id)) mBlocks.resize(size_t(id) + 1);
            mBlocks[size_t(id)] = {start, end};
        }
        return id;
    }
    void SetMicroCode(int id) override {
        mRequested.push_back(id);
        gVU0CodeMgr->SetMicroCode(id);
    }
    std::vector<std::pair<unsigned int*, unsigned int*>> mBlocks;
    std::vector<int> mRequested;
    int mTakenFirst = 0;  // blocks others register first
};

Matrix Translation(float x, float y, float z) {
    Matrix m = Matrix::_identity;
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// A normalOffset of 0 means that the group has no normals, so normals cannot be placed right at
// the group's positions.
struct GroupDesc {
    u16 positionOffset;
    i16 normalOffset;
    u16 count;
};

struct BatchDesc {
    // The palette: entry k holds the number of the bone whose matrix goes into slot k. Vertices
    // choose slots, not bone numbers.
    std::vector<i16> bones;
    std::vector<SkinVertex> vertices;
};

// Has to reach past the farthest slot a case fills. The three-chunk case goes furthest, with
// normals ending at 16 + 2 × 0x1800 + 0x1000 + 3 × 132 = 16796 bytes.
constexpr u32 kModelSize = 0x8000;
constexpr u8 kSentinel = 0xCD;

// A skin and a model area of kModelSize sentinel bytes in one image.
struct SkinImage {
    ImageWriter w;
    u32 model = 0, skin = 0;

    SkinImage(const std::vector<GroupDesc>& groups, const std::vector<BatchDesc>& batches) {
        model = w.Reserve(kModelSize);
        for (u32 i = 0; i < kModelSize; ++i) w.Put<u8>(model + i, kSentinel);
        skin = w.Reserve(sizeof(Skin));
        w.PutTableWord(skin, kWadPtrSkinVtbl);
        w.Put<u32>(skin + 4, u32(groups.size()));
        // Groups are packed at 6 bytes, while batch records take 16 and vertices 32. These strides
        // must match the structures that the loaded Skin reads, or each record after the first
        // would be read from the wrong place.
        const u32 g = w.Reserve(u32(6 * groups.size()), 4);
        for (size_t i = 0; i < groups.size(); ++i)
            w.Put(g + u32(6 * i),
                  SkinVertexGroup{groups[i].positionOffset, groups[i].normalOffset, groups[i].count});
        w.PutPointer(skin + 8, g);
        w.Put<i32>(skin + 12, i32(batches.size()));
        const u32 b = w.Reserve(u32(16 * batches.size()));
        for (size_t i = 0; i < batches.size(); ++i) {
            const u32 rec = b + u32(16 * i);
            // A batch record holds the palette size, the palette pointer, the vertex pointer and
            // the vertex count, in that order.
            w.Put<i32>(rec, i32(batches[i].bones.size()));
            const u32 idx = w.Reserve(u32(2 * batches[i].bones.size() + 2), 4);
            for (size_t k = 0; k < batches[i].bones.size(); ++k)
                w.Put<i16>(idx + u32(2 * k), batches[i].bones[k]);
            w.PutPointer(rec + 4, idx);
            const u32 v = w.Reserve(u32(32 * batches[i].vertices.size()));
            for (size_t k = 0; k < batches[i].vertices.size(); ++k)
                w.Put(v + u32(32 * k), batches[i].vertices[k]);
            w.PutPointer(rec + 8, v);
            w.Put<i32>(rec + 12, i32(batches[i].vertices.size()));
        }
        w.PutPointer(skin + 16, b);
    }
};

// A vertex weighted wholly on palette entry `self`, choosing `next` for the
// following vertex.
SkinVertex Vertex(float x, float y, float z, int next, i16 n[3] = nullptr, i16 wa = 4096, i16 wb = 0,
                  i16 wc = 0, int nextB = -1, int nextC = -1) {
    SkinVertex v{};
    v.mX = x;
    v.mY = y;
    v.mZ = z;
    // A matrix takes four quadwords, so slot n starts at quadword 4n of VU0 data memory; slot 63
    // starts at 252.
    v.mMatrixA = u32(4 * next);
    // Without choices of their own, B and C fall back to A's matrix, so the address is valid even
    // where their weights are 0.
    v.mMatrixB = i16(4 * (nextB < 0 ? next : nextB));
    v.mMatrixC = i16(4 * (nextC < 0 ? next : nextC));
    if (n) {
        v.mNx = n[0];
        v.mNy = n[1];
        v.mNz = n[2];
    }
    // The weights are for this vertex itself, unlike the matrix choice, and are fixed point with
    // 4096 as 1.
    v.mWa = wa;
    v.mWb = wb;
    v.mWc = wc;
    return v;
}

void RunSkin(SkinImage& img, Matrix* bones, std::vector<u8>& modelOut, TestCodeManager* mgr = nullptr) {
    // A failed ASSERT leaves only this function, not the test that called it, so the caller still
    // goes on to compare modelOut.
    ASSERT_EQ(ps2::testing::RunOnEE([&] {
                  TestCodeManager local;
                  TestCodeManager& m = mgr ? *mgr : local;
                  // The order matters. gVU0CodeMgr must exist before anything registers, the other
                  // blocks have to claim their ids before Skin::Init asks for one, and the update
                  // needs the id that Init obtained.
                  CreateVUCodeManagers();
                  for (int k = 0; k < m.mTakenFirst; ++k)
                      gVU0CodeMgr->AssignIdForMicroCode(Skin_DMA_Start, Skin_DMA_End);
                  Skin::Init(&m);
                  LoadedImage li(img.w);
                  Skin* s = li.At<Skin>(img.skin);
                  reinterpret_cast<TModelUpdater*>(s)->Update(li.At<model>(img.model), bones);
                  const u8* p = li.At<u8>(img.model);
                  // Copied out here because the loaded image goes away at the end of the lambda.
                  modelOut.assign(p, p + kModelSize);
              }),
              0);
}

// Expected model bytes: sentinels, then what the test puts.
struct ModelBytes {
    std::vector<u8> b = std::vector<u8>(kModelSize, kSentinel);
    void Position(u32 at, float x, float y, float z) {
        const float v[3] = {x, y, z};
        std::memcpy(&b[at], v, 12);
    }
    void Normal(u32 at, u8 x, u8 y, u8 z) {
        b[at] = x;
        b[at + 1] = y;
        b[at + 2] = z;
    }
};

// Walks the groups as the model data lays them out: positions of later
// groups from the previous group's, normals from the group's positions.
template <typename F>
void ForEachSlot(const std::vector<GroupDesc>& groups, F f) {
    u32 pos = 0;
    int v = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        // pos carries over from group to group, while v counts vertices through all of them. With
        // {16, 0x100, 3} and {0x100, 0x100, 4}, vertex 3 opens the second group at 16 + 256 = 272
        // and its normal lies at 528. An empty group still moves pos on.
        pos += groups[g].positionOffset;
        for (int i = 0; i < groups[g].count; ++i, ++v)
            f(v, pos + 12 * u32(i), groups[g].normalOffset ? int(pos + groups[g].normalOffset + 3 * i) : -1);
    }
}

}  // namespace

// ---- skinning ----

TEST(SkinTest, BlendsThreeMatricesAndTurnsNormalsByTheFirst) {
    Matrix bones[3] = {Translation(100, 0, 0), Translation(0, 200, 0), Matrix::_identity};
    // With its move of 300 along z, this matrix takes (x, y, z) to (-y, x, z + 300), so (1, 2, 3)
    // becomes (-2, 1, 303).
    bones[2].m[0][0] = 0, bones[2].m[0][1] = 1;  // a quarter turn about z
    bones[2].m[1][0] = -1, bones[2].m[1][1] = 0;
    bones[2].m[3][2] = 300;
    i16 n0[3] = {4096, 0, 0}, n1[3] = {0, -4096, 2048}, n2[3] = {0, 0, 4096};
    // Palette entry 0 = bone 2, 1 = bone 0, 2 = bone 1. Each vertex names
    // the matrices of the next; the last names the first's.
    BatchDesc batch{{2, 0, 1},
                    {Vertex(1, 2, 3, 1, n0, 2048, 1024, 1024), Vertex(0, 0, 0, 2, n1),
                     Vertex(5, 5, 5, 0, n2, 4096, 0, 0, 1, 2)}};
    // Positions go to 16 and 28, then to 16 + 128 = 144; normals go to 80 and 83. The second group
    // has none, so n2 leaves no trace in the result.
    const std::vector<GroupDesc> groups = {{16, 64, 2}, {128, 0, 1}};
    // The last vertex chooses slots 0, 1 and 2 for the first one, whose own weights 2048, 1024 and
    // 1024 mix bones 2, 0 and 1 as ½, ¼ and ¼. The first normal is turned by bone 2 alone.
    SkinImage img(groups, {batch});
    std::vector<u8> out;
    RunSkin(img, bones, out);

    ModelBytes want;
    want.Position(16, 24.5f, 51.5f, 153.0f);  // ½(-2, 1, 303) + ¼(101, 2, 3) + ¼(1, 202, 3)
    want.Normal(16 + 64, 0, 16, 0);           // (1, 0, 0) turned, times 16
    want.Position(28, 100, 0, 0);
    want.Normal(16 + 64 + 3, 0, 0xF0, 8);  // (0, -1, 0.5) times 16, low 8 bits
    want.Position(16 + 128, 5, 205, 5);    // second group: positions only
    EXPECT_EQ(out, want.b);
}

// Counts the runs of the program from its entry (one per chunk).
struct EntryCounter {
    // Static because the program is registered as a plain function pointer, which cannot carry an
    // object. Only one counter can be active at a time.
    static inline int sRuns = 0;
    static inline ps2::vu::Microprogram sOriginal = nullptr;
    static void Counted(ps2::vu::Vu& vu) {
        ++sRuns;
        sOriginal(vu);
    }
    EntryCounter() {
        sRuns = 0;
        // The lookup must come before the registration. Afterwards it would find Counted, which
        // would then call itself without end.
        sOriginal = ps2::vu::FindMicroprogram(kSkinUpdate3Id);
        ps2::vu::RegisterMicroprogram(kSkinUpdate3Id, &Counted, "counted SkinUpdate3");
    }
    // The registry outlives the counter, so the original goes back for the tests that follow.
    ~EntryCounter() { ps2::vu::RegisterMicroprogram(kSkinUpdate3Id, sOriginal, "SkinUpdate3"); }
};

// Source vertices go through scratch memory 168 at a time; the groups they
// fill need not line up with the chunks.
TEST(SkinTest, ChunksFillGroupsInOrder) {
    struct Case {
        const char* name;
        int vertices;
        std::vector<GroupDesc> groups;
        int chunks;
    };
    // 400 vertices make chunks of 168, 168 and 64, and 200 make 168 and 32. In the second of these
    // the first group ends at vertex 170, two vertices into the second chunk.
    const Case cases[] = {
        {"one chunk", 100, {{16, 0x1000, 100}}, 1},
        {"odd count", 7, {{16, 0x100, 3}, {0x100, 0x100, 4}}, 1},
        {"three chunks, a group ending on a chunk",
         400,
         {{16, 0x1000, 168}, {0x1800, 0, 100}, {0x1800, 0x1000, 132}},
         3},
        {"empty group between", 200, {{16, 0x1000, 170}, {0x1800, 0x100, 0}, {0x100, 0x400, 30}}, 2},
        {"vertices beyond the groups are dropped", 12, {{16, 0x100, 10}}, 1},
    };
    Matrix bones[3] = {Translation(0, 0, 0), Translation(1000, 0, 0), Translation(2000, 0, 0)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BatchDesc batch{{0, 1, 2}, {}};
        for (int i = 0; i < c.vertices; ++i) {
            // 256 is a sixteenth of 4096, and normals are stored times 16, so x comes out as i % 8
            // and y as -1, which is 0xFF in a byte.
            i16 n[3] = {i16((i % 8) * 256), -256, 0};
            // Vertex i chooses for i + 1, and the wrap makes the last choose slot 0 for the first.
            // Vertex v therefore uses bone v % 3: vertex 5 lands at x = 2005, y = 10. Vertex 167
            // chooses for 168, so the choice must carry over from one chunk to the next.
            batch.vertices.push_back(Vertex(float(i), float(2 * i), 0, (i + 1) % c.vertices % 3, n));
        }
        SkinImage img(c.groups, {batch});
        std::vector<u8> out;
        {
            EntryCounter counter;
            RunSkin(img, bones, out);
            EXPECT_EQ(EntryCounter::sRuns, c.chunks);
        }

        ModelBytes want;
        ForEachSlot(c.groups, [&](int v, u32 pos, int normal) {
            if (v >= c.vertices) return;
            want.Position(pos, float(v + 1000 * (v % 3)), float(2 * v), 0);
            if (normal >= 0) want.Normal(u32(normal), u8(v % 8), 0xFF, 0);
        });
        EXPECT_EQ(out, want.b);
    }
}

// Only 64 matrices fit VU0 data memory; a negative bone number has no
// matrix to read.
TEST(SkinTest, PaletteBeyondVu0MemoryOrBonesIsLeftOut) {
    std::vector<Matrix> bones;
    for (int i = 0; i < 70; ++i) bones.push_back(Translation(float(i), 0, 0));
    // The choices 0, 63 and 5 serve the second, the third and, wrapping round, the first vertex.
    // Slot 63 is the last that fits: 64 matrices of four quadwords fill all 256, and the 70 bones
    // would need 280.
    BatchDesc wide{{}, {Vertex(0, 1, 0, 0), Vertex(0, 2, 0, 63), Vertex(0, 3, 0, 5)}};
    for (i16 i = 0; i < 70; ++i) wide.bones.push_back(i);
    BatchDesc negative{{-1}, {Vertex(7, 8, 9, 0)}};
    // One group takes the three vertices of the first batch and the one of the second, so output
    // runs on from batch to batch.
    const std::vector<GroupDesc> groups = {{16, 0, 4}};
    SkinImage img(groups, {wide, negative});
    std::vector<u8> out;
    RunSkin(img, bones.data(), out);

    ModelBytes want;
    want.Position(16, 5, 1, 0);  // the last vertex selects entry 5 for the first
    want.Position(28, 0, 2, 0);
    want.Position(40, 63, 3, 0);
    // The first batch put bone 0, a move by 0, into slot 0, so a slot left alone by the negative
    // bone also gives the unmoved point.
    want.Position(52, 7, 8, 9);  // the identity
    EXPECT_EQ(out, want.b);
}

TEST(SkinTest, MicrocodeBlockIsRegisteredAndSelected) {
    TestCodeManager mgr;
    mgr.mTakenFirst = 3;  // ids taken by others first
    SkinImage img({{16, 0, 1}}, {BatchDesc{{0}, {Vertex(1, 2, 3, 0)}}});
    Matrix bone = Matrix::_identity;
    std::vector<u8> out;
    RunSkin(img, &bone, out, &mgr);
    EXPECT_EQ(Skin::fSkinMicrocodeID, 3);
    EXPECT_EQ(mgr.mRequested, std::vector<int>{3});
    EXPECT_EQ(gVU0CodeMgr->mCurrent, 3);
    // Ids 0 to 2 were taken directly from gVU0CodeMgr, so the record has four entries with only
    // the last one filled.
    ASSERT_EQ(mgr.mBlocks.size(), 4u);
    // NOP, MPG of 59 instructions at 0, whole quadwords.
    EXPECT_EQ((mgr.mBlocks[3].second - mgr.mBlocks[3].first) * 4, 480);
    EXPECT_EQ(Skin_DMA_Start[1], ps2::vif::Code(ps2::vif::kMpg, 59, 0));
    EXPECT_EQ(Skin_DMA_Start[2], kSkinUpdate3Id);
    // An instruction is a pair of words and the program starts at word 2, so pair n begins at word
    // 2 + 2n.
    EXPECT_EQ(Skin_DMA_Start[2 + 2 * kSkinUpdate3LoopPair], kSkinUpdate3LoopId);

    Skin::Init(nullptr);
    EXPECT_EQ(Skin::fSkinMicrocodeID, -1);
}

// ---- morphs ----

namespace {

struct MorphImage {
    ImageWriter w;
    u32 model = 0, morph = 0;
    MorphImage(u32 shapeCount, i32 pending) {
        model = w.Reserve(128);
        for (u32 i = 0; i < 128; ++i) w.Put<u8>(model + i, kSentinel);
        morph = w.Reserve(sizeof(TMorph));
        w.PutTableWord(morph, kWadPtrMorphVtbl);
        w.Put<u32>(morph + 4, 2);
        const u32 g = w.Reserve(12, 4);
        w.Put(g, SkinVertexGroup{0, 0x40, 1});  // normal offsets are not used
        w.Put(g + 6, SkinVertexGroup{64, 0, 1});
        w.PutPointer(morph + 8, g);
        w.Put<i32>(morph + 12, pending);
        // The table below always holds four shapes; this count decides how many of them the update
        // may use.
        w.Put<u32>(morph + 20, shapeCount);
        const float shapes[4][6] = {
            {1, 2, 3, 4, 5, 6}, {100, 100, 100, 100, 100, 100}, {10, 20, 30, 40, 50, 60}, {1, 1, 1, 2, 2, 2}};
        const u32 table = w.Reserve(16);
        for (u32 k = 0; k < 4; ++k) {
            const u32 s = w.Reserve(24);
            for (int i = 0; i < 6; ++i) w.Put<float>(s + 4 * u32(i), shapes[k][i]);
            w.PutPointer(table + 4 * k, s);
        }
        w.PutPointer(morph + 24, table);
        const u32 weights = w.Reserve(16);
        // The weights differ so that a wrong index shows up in the sum. With four shapes only 7
        // and 0.5 are used; 9 and 0.25 must leave no trace, nor must the hundreds of shape 1.
        const float wt[4] = {9, 7, 0.5f, 0.25f};
        for (u32 k = 0; k < 4; ++k) w.Put<float>(weights + 4 * k, wt[k]);
        w.PutPointer(morph + 28, weights);
    }
};

}  // namespace

TEST(MorphTest, AddsWeightedShapesFromTheThirdOn) {
    struct Case {
        const char* name;
        u32 shapes;
        bool writes;
        float v0[3], v1[3];
    };
    // Shape 0 is the base at full strength and shape 1 is passed over. Shape 2 takes weight 1 and
    // shape 3 takes weight 2, so the first x is 1 + 10 × 7 + 1 × 0.5 = 71.5.
    const Case cases[] = {
        {"base only", 2, true, {1, 2, 3}, {4, 5, 6}},
        {"shape k takes weight k-1",
         4,
         true,
         {1 + 70 + 0.5f, 2 + 140 + 0.5f, 3 + 210 + 0.5f},
         {4 + 280 + 1, 5 + 350 + 1, 6 + 420 + 1}},
        {"no shapes", 0, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MorphImage img(c.shapes, 1);
        LoadedImage li(img.w);
        TMorph* m = li.At<TMorph>(img.morph);
        reinterpret_cast<TModelUpdater*>(m)->Update(li.At<model>(img.model), nullptr);
        // The pending update is used up even when there are no shapes and nothing is written.
        EXPECT_EQ(m->mPendingUpdates, 0);
        std::vector<u8> want(128, kSentinel);
        if (c.writes) {
            std::memcpy(&want[0], c.v0, 12);
            std::memcpy(&want[64], c.v1, 12);
        }
        const u8* p = li.At<u8>(img.model);
        EXPECT_EQ(std::vector<u8>(p, p + 128), want);
    }
}

TEST(MorphTest, RecomputesOnlyWhileUpdatesArePending) {
    MorphImage img(2, 2);
    LoadedImage li(img.w);
    TMorph* m = li.At<TMorph>(img.morph);
    u8* p = li.At<u8>(img.model);
    for (int update = 0; update < 4; ++update) {
        SCOPED_TRACE(update);
        if (update == 3) m->mPendingUpdates = 1;  // raised again
        // Wiped before each round, or the 1.0 left by an earlier update would pass for a new
        // write.
        std::memset(p, kSentinel, 128);
        m->Update(li.At<model>(img.model));
        float v[3];
        std::memcpy(v, p, 12);
        const bool wrote = update != 2;
        EXPECT_EQ(v[0] == 1.0f, wrote);
        // The count goes from 2 to 1 to 0 over the first two updates, the third finds 0 and writes
        // nothing, and the fourth uses up the 1 that was set again. It must not drop below 0.
        EXPECT_EQ(m->mPendingUpdates, 0 + (update == 0 ? 1 : 0));
    }
}

}  // namespace skin_test
