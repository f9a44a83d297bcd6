// mkwad's collision-tree builder, checked on the loaded tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Ps2/collide.h"
#include "collidemgr.h"
#include "collisionfixture.h"
#include "ps2/addr.h"
#include "ps2/vif.h"

namespace colltree_test {
namespace {

// The box of space a node covers, narrowed by one side at each split; the root starts out
// practically unbounded.
struct Cell {
    float lo[3] = {-1e30f, -1e30f, -1e30f};
    float hi[3] = {1e30f, 1e30f, 1e30f};
};

// One quadword of a strip, read straight from the loaded image, so the layout must stay three
// floats and then the flag word. The word's top 16 bits are the surface.
struct Vertex {
    float p[3];
    u32 word;
};

// Calls fn(node index, cell, strip vertices, packet words) for every leaf.
template <typename Fn>
void ForEachLeaf(const RTBTree& tree, Fn fn) {
    // An explicit stack of nodes still to visit, starting at the root. Indices and addresses are
    // followed unchecked, so the tree must have passed CheckCollisionTree; a node that was its own
    // child would keep the walk going for ever.
    std::vector<std::pair<u16, Cell>> stack{{0, Cell{}}};
    const RTBTree::Node* nodes = tree.GetNodes();
    while (!stack.empty()) {
        auto [i, cell] = stack.back();
        stack.pop_back();
        const RTBTree::Node& n = nodes[i];
        const u32 axis = n.mWord & 3;
        if (axis == 3) {
            // A leaf has 3 in the axis bits and keeps its packet address in the two child fields,
            // low half in mHigh: 0x1230 and 0x0045 give 0x00451230.
            const u32* packet = FromAddr<const u32>(u32(n.mHigh) | u32(n.mLow) << 16);
            const Vertex* strip = FromAddr<const Vertex>(packet[1]);
            fn(i, cell, std::vector<Vertex>(strip, strip + (packet[0] & 0xFFFF)), packet);
            continue;
        }
        // The split is a signed fixed-point number above the low three bits, in steps of 1/1024.
        // The word 0x2000 gives 0x400 / 1024 = 1.0 on axis 0; the signed shift keeps negative
        // splits negative.
        const float split = float(i32(n.mWord) >> 3) / 1024.0f;
        Cell high = cell, low = cell;
        // Both children include the split plane itself, so a triangle touching it belongs to both
        // sides.
        high.lo[axis] = split;
        low.hi[axis] = split;
        // 0xFFFF stands for a missing child, and that part of space then has no leaf to report.
        if (n.mHigh != 0xFFFF) stack.push_back({n.mHigh, high});
        if (n.mLow != 0xFFFF) stack.push_back({n.mLow, low});
    }
}

bool SameTriangle(const Vertex* v, const mkwad::CollTriangle& t) {
    // Stored (a, b, c), or (a, c, b) with the winding bit.
    const bool anti = v[2].word & kVtxAnticlockwise;
    // Coordinates are compared bit for bit, since the builder is expected to copy them unchanged.
    // Edge bits are not compared here.
    const int order[3] = {0, anti ? 2 : 1, anti ? 1 : 2};
    for (int k = 0; k < 3; ++k)
        if (std::memcmp(v[k].p, t.v[order[k]], 12) != 0) return false;
    return (v[2].word >> 16) == t.surface;
}

}  // namespace

TEST(CollTree, LeavesHoldEveryTriangleOfTheirCellAsStripsWithTheirPackets) {
    TestRandom rnd(11);
    const auto tris = RandomTriangles(rnd, 2000, 50, 10);
    LoadedCollisionTree loaded(tris);
    ASSERT_NE(loaded.Tree(), nullptr);
    int leaves = 0;
    ForEachLeaf(*loaded.Tree(),
                [&](u16, const Cell& cell, const std::vector<Vertex>& strip, const u32* packet) {
                    ++leaves;
                    // A failed ASSERT in this lambda only leaves the current leaf; the walk goes
                    // on with the next one.
                    ASSERT_EQ(strip.size() % 3, 0u);
                    ASSERT_LE(strip.size(), 220u);
                    // REF of the strip with its unpack to VU0 quadword 0, then END.
                    EXPECT_EQ(packet[0] >> 28, 3u);
                    EXPECT_EQ(packet[2], ps2::vif::Code(ps2::vif::kNop));
                    EXPECT_EQ(packet[3], ps2::vif::Unpack(ps2::vif::kV4_32, u32(strip.size()), 0));
                    EXPECT_EQ(packet[4] >> 28, 7u);
                    // DMA moves whole quadwords, so the strip has to start on a 16-byte boundary.
                    EXPECT_EQ(packet[1] & 15, 0u);
                    for (size_t k = 0; k < strip.size(); ++k) {
                        const u32 w = strip[k].word;
                        // With six vertices the first five carry kVtxMore, and the third and sixth
                        // carry kVtxCompletes.
                        EXPECT_EQ((w & kVtxMore) != 0, k + 1 < strip.size());
                        EXPECT_EQ((w & kVtxCompletes) != 0, k % 3 == 2);
                    }
                    // Every triangle whose box meets the cell is there, and only those.
                    for (const mkwad::CollTriangle& t : tris) {
                        bool meets = true;
                        for (int a = 0; a < 3; ++a) {
                            const float lo = std::min({t.v[0][a], t.v[1][a], t.v[2][a]});
                            const float hi = std::max({t.v[0][a], t.v[1][a], t.v[2][a]});
                            // The comparisons are strict, so a box that merely touches the cell
                            // counts as meeting it, as the shared split planes require.
                            if (hi < cell.lo[a] || lo > cell.hi[a]) meets = false;
                        }
                        bool there = false;
                        for (size_t k = 0; k + 2 < strip.size() && !there; k += 3)
                            there = SameTriangle(&strip[k], t);
                        EXPECT_EQ(there, meets);
                    }
                });
    // Guards against a walk that reaches few or no leaves, where the checks above would pass
    // without testing much.
    EXPECT_GT(leaves, 100);
}

TEST(CollTree, RecordRelocationsAndLeafNumbers) {
    mkwad::Image img;
    TestRandom rnd(3);
    const auto tris = RandomTriangles(rnd, 100, 10, 2);
    uint32_t first = 0, second = 0;
    std::string error;
    ASSERT_TRUE(mkwad::AddCollisionTree(img, tris, {}, &first, &error));
    u32 count;
    // Read before loading, while the word still holds the tree's leaf count; the loader turns it
    // into the first leaf number.
    std::memcpy(&count, &img.bytes[first + mkwad::kTreeLeafBaseOffset], 4);
    ASSERT_TRUE(mkwad::AddCollisionTree(img, tris, {}, &second, &error));
    // Node pointer relocated, the count word numbered by the loader, the
    // record handed to the section; in that order.
    auto at = [&](u32 word, u32 operand) {
        // Finds a relocation word directly followed by its operand and returns its position, or
        // -1, so that positions can be compared for order.
        for (size_t i = 0; i + 1 < img.reloc.size(); ++i)
            if (img.reloc[i] == word && img.reloc[i + 1] == operand) return int(i);
        return -1;
    };
    EXPECT_GE(at(mkwad::kRelocTreeNodes, first + 40), 0);
    EXPECT_GT(at(mkwad::kRelocCollisionTree, first), at(mkwad::kRelocTreeNodes, first + 40));
    EXPECT_NE(std::find(img.reloc.begin(), img.reloc.end(), first), img.reloc.end());
    // Loaded one after the other, the trees' leaf numbers follow on.
    const u32 before = RTBTree::sgNodeAdjustAcc;
    LoadedCollisionTree a(tris), b(tris);
    EXPECT_EQ(a.Tree()->mLeafBase, before);
    EXPECT_EQ(b.Tree()->mLeafBase, before + count);
    EXPECT_EQ(RTBTree::sgNodeAdjustAcc, before + 2 * count);
    // The bound holds every vertex.
    const MathLib::BSphere& bound = a.Tree()->mBound;
    for (const auto& t : tris)
        for (const auto& v : t.v)
            EXPECT_LE((MathLib::Vec3f{v[0], v[1], v[2]} - bound.mCentre).Length(), bound.mRadius);
    EXPECT_FLOAT_EQ(bound.mRadiusSq, bound.mRadius * bound.mRadius);
}

TEST(CollTree, WindingAndEdgeBitsOfAStoredTriangle) {
    mkwad::CollTriangle t;
    const float v[3][3] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}};
    std::memcpy(t.v, v, sizeof v);
    t.surface = 0x1234;
    struct Case {
        bool anticlockwise;
        u32 edges, stored;
    };
    const Case cases[] = {
        {false, mkwad::kEdgeAbFront | mkwad::kEdgeCaAlways, 0x01 | 0x20},
        // Stored (a, c, b): pairs k0-k1 = ca, k1-k2 = bc, k2-k0 = ab.
        {true, mkwad::kEdgeAbFront | mkwad::kEdgeCaAlways, 0x10 | 0x02},
        {true, mkwad::kEdgeBcAlways, 0x08},
    };
    for (const Case& c : cases) {
        t.anticlockwise = c.anticlockwise;
        t.edges = c.edges;
        LoadedCollisionTree loaded({t});
        ASSERT_NE(loaded.Tree(), nullptr);
        ForEachLeaf(*loaded.Tree(), [&](u16, const Cell&, const std::vector<Vertex>& strip, const u32*) {
            ASSERT_EQ(strip.size(), 3u);
            // The vertex that completes the triangle carries its edge bits and winding; the second
            // case expects 0x12340112 plus kVtxCompletes. It is also the last of the strip, so
            // kVtxMore is absent.
            EXPECT_EQ(strip[2].word,
                      0x12340000u | kVtxCompletes | c.stored | (c.anticlockwise ? 0x100u : 0u));
            EXPECT_EQ(strip[0].word, 0x12340000u | kVtxMore);
            EXPECT_TRUE(SameTriangle(strip.data(), t));
        });
    }
}

TEST(CollTree, Refusals) {
    mkwad::CollTriangle t;
    const float v[3][3] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}};
    std::memcpy(t.v, v, sizeof v);
    mkwad::CollTriangle far = t;
    // Splits are held as signed 29-bit numbers of 1/1024 units, which reach 262144; 300000 lies
    // beyond that.
    far.v[1][0] = 300000.0f;
    struct Case {
        const char* name;
        std::vector<mkwad::CollTriangle> tris;
    };
    const Case cases[] = {
        {"no triangles", {}},
        {"beyond the split range", {t, far}},
        // 80 copies of one triangle: no split separates them and a leaf
        // holds at most 73 triangles.
        {"too many in one cell", std::vector<mkwad::CollTriangle>(80, t)},
    };
    for (const Case& c : cases) {
        mkwad::Image img;
        uint32_t off = 0;
        std::string error;
        EXPECT_FALSE(mkwad::AddCollisionTree(img, c.tris, {}, &off, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    // 73 copies still fit.
    mkwad::Image img;
    uint32_t off = 0;
    std::string error;
    EXPECT_TRUE(mkwad::AddCollisionTree(img, std::vector<mkwad::CollTriangle>(73, t), {}, &off, &error))
        << error;
}

// A tree whose nodes or packets lie outside its image is refused (a
// streamed section then gets no collision object).
TEST(CollTree, TreesReachingOutsideTheImageAreRefused) {
    mkwad::Image img;
    mkwad::CollTriangle t;
    const float v[3][3] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}};
    std::memcpy(t.v, v, sizeof v);
    uint32_t tree = 0;
    std::string error;
    ASSERT_TRUE(mkwad::AddCollisionTree(img, {t}, {}, &tree, &error));
    // Before relocation the tree's first word is the offset of its nodes within the image, which
    // lets the cases below aim at single words.
    const u32 nodes = [&] {
        u32 w;
        std::memcpy(&w, img.bytes.data() + tree, 4);
        return w;
    }();
    u32 packet;
    // One triangle makes the root a leaf, so its second word is the offset of the packet.
    std::memcpy(&packet, img.bytes.data() + nodes + 4, 4);
    const u32 size = u32(img.bytes.size());
    // One word of the loaded image replaced; `address` words get the
    // image's address added.
    struct Case {
        const char* name;
        u32 offset;
        u32 value;
        bool address;
    };
    // The child words put mHigh in the low half: 0xFFFF0050 is child 0x50 with no low child,
    // 0xFFFF0000 is child 0, the root itself. The tag cases change one field each, such as a count
    // of 221 where 220 is the limit.
    const Case cases[] = {
        {"as written", 0, 0, false},
        {"nodes past the end", tree, size - 4, true},
        {"a packet past the end", nodes + 4, size - 16, true},
        {"a root child past the end", nodes + 4, 0xFFFF0050u, false},
        {"a root that is its own child", nodes + 4, 0xFFFF0000u, false},
        {"more than 220 vertices", packet, 0x30000000u | 221, false},
        {"a CNT tag", packet, 0x10000000u | 3, false},
        {"no END after the strip", packet + 16, 0x10000000u, false},
        {"an unpack of another size", packet + 12, 0x6D030000u, false},
    };
    for (const Case& c : cases) {
        std::vector<u8> data(size + 64);
        // Moves up to the next 64-byte boundary: an address ending 16 past one is advanced by 48,
        // an aligned one by 0. The 64 spare bytes in the vector cover the largest step, 63.
        u8* image = data.data() + (64 - (reinterpret_cast<uintptr_t>(data.data()) & 63)) % 64;
        std::memcpy(image, img.bytes.data(), size);
        // Relocation runs on the intact image and the damage follows, so the check sees exactly
        // the word written below.
        ASSERT_EQ(RelocateCollisionImage(image, size, img.reloc), image + tree);
        const bool intact = std::string(c.name) == "as written";
        if (!intact) {
            const u32 v = c.value + (c.address ? ToAddr(image) : 0);
            std::memcpy(image + c.offset, &v, 4);
        }
        // The root is a leaf here, so its first word must become an inner node's before the second
        // is read as children. The choice goes by the case's name: a case with "root" in it gets
        // this treatment, and "as written" above is matched the same way.
        if (std::string(c.name).find("root") != std::string::npos) {
            const u32 inner = 0x400 << 3;  // split x = 1
            std::memcpy(image + nodes, &inner, 4);
        }
        // The untouched image has to pass, which shows that the other cases are refused for their
        // changed word and not for the set-up.
        EXPECT_EQ(CheckCollisionTree(image, size, image + tree), intact) << c.name;
    }
}

}  // namespace colltree_test
