/*
 * Splits a list of triangles into a binary tree of axis-aligned cells and writes it into an image
 * as a record, a node array and, for each leaf, a vertex strip with its DMA packet.
 * AddCollisionTree checks the coordinates and takes their overall box, then Builder::Make divides
 * that box recursively. Triangles are passed around as indices into the input list, which also
 * index the builder's boxes. Nodes are kept in the order they are created, root first, and refer
 * to children by index, so a node's index is also its place in the written array. Building
 * finishes before the image is touched, so a refused list leaves it unchanged.
 */
#include "colltree.h"

#include <ps2/dmac.h>
#include <ps2/vif.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mkwad {

namespace {

// Marks an absent child, so 65535 can't be a real node's index and Make stops before reaching it.
constexpr uint16_t kNoChild = 0xFFFF;
// 262000 * 1024 is 268288000, just under 2^28, so positive and negative splits both fit in 29
// signed bits.
constexpr float kSplitLimit = 262000.0f;  // split words hold 29 bits of 1/1024 units
// Bounds the recursion. A cell this deep becomes a leaf if its triangles fit one, and an error
// otherwise.
constexpr int kMaxDepth = 48;

struct Box {
    float lo[3], hi[3];
};

// A node starts out as a leaf and becomes a split when Make stores a split word. Splits use `high`
// and `low`, leaves use `tris`.
struct TreeNode {
    uint32_t word = kLeafAxis;
    uint16_t high = kNoChild, low = kNoChild;
    std::vector<uint32_t> tris;  // a leaf's triangles
};

// Holds the options by reference, so they must outlive the builder. Box i belongs to triangle i
// and is not clipped to a cell; Make does the clipping.
class Builder {
public:
    Builder(const std::vector<CollTriangle>& tris, const CollTreeOptions& options) : mOpt(options) {
        for (const CollTriangle& t : tris) {
            Box b;
            for (int a = 0; a < 3; ++a) {
                b.lo[a] = std::min({t.v[0][a], t.v[1][a], t.v[2][a]});
                b.hi[a] = std::max({t.v[0][a], t.v[1][a], t.v[2][a]});
            }
            mBoxes.push_back(b);
        }
    }

    // Builds the subtree of `ids` in `cell`; its node index, or -1.
    int Make(const std::vector<uint32_t>& ids, const Box& cell, int depth, std::string* error) {
        // The index is taken before the children are built, which puts a parent ahead of its
        // subtree and the root at 0.
        const int index = int(mNodes.size());
        if (index >= kNoChild) {
            *error = "collision tree needs more than 65535 nodes";
            return -1;
        }
        // Recursion appends to mNodes and may move its storage, so the code below goes through
        // `index` each time instead of holding a reference.
        mNodes.emplace_back();
        // 73 triangles make 219 vertices and fit; 74 make 222 and do not.
        const bool fits = ids.size() * 3 <= kMaxLeafVertices;
        if ((ids.size() <= mOpt.leafTriangles && fits) || depth >= kMaxDepth)
            return Leaf(index, ids, fits, error);

        // The longest axis of the cell's triangles, clipped to the cell, split
        // at the median of their clipped centres; other axes if that one
        // separates nothing.
        Box used = {{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
        for (uint32_t id : ids)
            for (int a = 0; a < 3; ++a) {
                used.lo[a] = std::min(used.lo[a], std::max(mBoxes[id].lo[a], cell.lo[a]));
                used.hi[a] = std::max(used.hi[a], std::min(mBoxes[id].hi[a], cell.hi[a]));
            }
        int order[3] = {0, 1, 2};
        // Sorts the axes by extent, longest first.
        std::sort(order, order + 3,
                  [&](int x, int y) { return used.hi[x] - used.lo[x] > used.hi[y] - used.lo[y]; });
        for (int axis : order) {
            std::vector<float> centres;
            for (uint32_t id : ids) {
                const float c = (mBoxes[id].lo[axis] + mBoxes[id].hi[axis]) * 0.5f;
                // A large triangle's centre may lie outside the cell; clamping keeps it from
                // pulling the split out of the occupied range.
                centres.push_back(std::clamp(c, used.lo[axis], used.hi[axis]));
            }
            // Puts just the middle element in its sorted place, which is cheaper than a full sort.
            // With 4 centres it picks index 2, the upper of the middle two.
            std::nth_element(centres.begin(), centres.begin() + long(centres.size() / 2), centres.end());
            float split = centres[centres.size() / 2];
            // A median on the border would cut nothing off, so the middle of the range is tried
            // instead.
            if (split <= used.lo[axis] || split >= used.hi[axis])
                split = (used.lo[axis] + used.hi[axis]) * 0.5f;
            // Rounds to the 1/1024 grid before sorting the triangles, so that they are divided by
            // the very plane the node word stores. Rounding can push the plane onto the border,
            // and a flat axis has no inside at all, hence the second check.
            const int32_t units = int32_t(std::lround(double(split) * 1024.0));
            split = float(units) / 1024.0f;
            if (split <= used.lo[axis] || split >= used.hi[axis]) continue;
            std::vector<uint32_t> high, low;
            for (uint32_t id : ids) {
                // Both tests include equality, so a triangle that touches or crosses the plane
                // goes to both sides and none is lost.
                if (mBoxes[id].hi[axis] >= split) high.push_back(id);
                if (mBoxes[id].lo[axis] <= split) low.push_back(id);
            }
            // A split must leave each side smaller; while the cell would fit
            // a leaf it must also not copy too many triangles to both sides.
            const bool progress = high.size() < ids.size() && low.size() < ids.size();
            // Allows up to half as many again: 20 triangles may become 30 over both sides. A cell
            // too big for a leaf takes a costlier split, since it has no other way out.
            const bool cheap = (high.size() + low.size()) * 2 <= ids.size() * 3;
            if (!progress || (fits && !cheap)) continue;
            // The low bits hold the axis, 0 to 2, and the units start at bit 3: a split at 1.5 on
            // axis 1 is 1536 << 3 | 1 = 12289. The cast to unsigned keeps the two's complement
            // bits of a negative split.
            mNodes[size_t(index)].word = uint32_t(units) << 3 | uint32_t(axis);
            Box highCell = cell, lowCell = cell;
            highCell.lo[axis] = split;
            lowCell.hi[axis] = split;
            if (!high.empty()) {
                const int h = Make(high, highCell, depth + 1, error);
                if (h < 0) return -1;
                mNodes[size_t(index)].high = uint16_t(h);
            }
            if (!low.empty()) {
                const int l = Make(low, lowCell, depth + 1, error);
                if (l < 0) return -1;
                mNodes[size_t(index)].low = uint16_t(l);
            }
            return index;
        }
        // No axis gave a useful split. The leaf may then hold more than `leafTriangles`, as long
        // as it fits a strip.
        return Leaf(index, ids, fits, error);
    }

    std::vector<TreeNode> mNodes;

private:
    int Leaf(int index, const std::vector<uint32_t>& ids, bool fits, std::string* error) {
        if (!fits) {
            *error = "a collision leaf would hold more than 220 strip vertices (" +
                     std::to_string(ids.size()) + " triangles overlap one cell)";
            return -1;
        }
        mNodes[size_t(index)].tris = ids;
        return index;
    }

    const CollTreeOptions& mOpt;
    std::vector<Box> mBoxes;
};

// One vertex of a strip: x, y, z and the vertex word.
void PutVertex(Image& img, uint32_t at, const float* v, uint32_t word) {
    std::memcpy(&img.bytes[at], v, 12);
    img.Put32(at + 12, word);
}

// The strip of a leaf: each triangle a run of three vertices, the third
// carrying the triangle's edge bits, winding and surface.
uint32_t AddStrip(Image& img, const std::vector<CollTriangle>& tris, const std::vector<uint32_t>& ids) {
    // Each triangle takes three vertices of 16 bytes, with none shared between neighbours. A
    // triangle that lies in several leaves is written into each of their strips.
    const uint32_t at = img.Reserve(ids.size() * 48, 16);
    uint32_t q = at;
    for (size_t k = 0; k < ids.size(); ++k) {
        const CollTriangle& t = tris[ids[k]];
        const uint32_t surface = uint32_t(t.surface) << 16;
        const bool last = k + 1 == ids.size();
        uint32_t edges = t.edges & 0x3F;
        const float* order[3] = {t.v[0], t.v[1], t.v[2]};
        if (t.anticlockwise) {
            // Stored as (a, c, b): the pairs (k0 k1, k1 k2, k2 k0) are the
            // edges ca, bc and ab.
            order[1] = t.v[2];
            order[2] = t.v[1];
            // Swaps the ab and ca pairs and leaves bc in place, to follow the exchanged vertices:
            // 0x01 (ab front) becomes 0x10, and 0x20 (ca always) becomes 0x02.
            edges = (t.edges >> 4 & 3) | (t.edges & 0xC) | (t.edges & 3) << 4;
        }
        PutVertex(img, q, order[0], surface | kStripMore);
        PutVertex(img, q + 16, order[1], surface | kStripMore);
        // The edge bits sit on the completing vertex alone. The strip's final vertex is the one
        // without kStripMore, which ends it.
        PutVertex(img, q + 32, order[2],
                  surface | edges | kStripCompletes | (last ? 0u : uint32_t(kStripMore)) |
                      (t.anticlockwise ? uint32_t(kStripAnticlockwise) : 0u));
        q += 48;
    }
    return at;
}

// A leaf's packet for DMA channel 0 with tag transfer: a REF of the strip
// whose VIF words unpack it to VU0 quadword 0, then END.
uint32_t AddPacket(Image& img, uint32_t strip, uint32_t vertices) {
    // A vertex is one quadword, so `vertices` serves both as the DMA transfer count and as the
    // number of vectors to unpack. The 220 limit keeps it within the 8-bit count of a VIF unpack.
    const uint32_t at = img.Reserve(32, 16);
    img.Put32(at, ps2::dma::TagHead(ps2::dma::kRef, vertices));
    img.Pointer(at + 4, strip);
    img.Put32(at + 8, ps2::vif::Code(ps2::vif::kNop));
    img.Put32(at + 12, ps2::vif::Unpack(ps2::vif::kV4_32, vertices, 0));
    img.Put32(at + 16, ps2::dma::TagHead(ps2::dma::kEnd, 0));
    img.Put32(at + 20, 0);
    img.Put32(at + 24, ps2::vif::Code(ps2::vif::kNop));
    img.Put32(at + 28, ps2::vif::Code(ps2::vif::kNop));
    return at;
}

}  // namespace

bool AddCollisionTree(Image& img, const std::vector<CollTriangle>& tris, const CollTreeOptions& options,
                      uint32_t* offset, std::string* error) {
    if (tris.empty()) {
        *error = "a collision tree needs at least one triangle";
        return false;
    }
    Box all = {{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
    for (const CollTriangle& t : tris)
        for (const auto& v : t.v)
            for (int a = 0; a < 3; ++a) {
                // Written as a negated less-than so that NaN is refused as well.
                if (!(std::fabs(v[a]) < kSplitLimit)) {
                    *error = "collision triangle coordinate out of range";
                    return false;
                }
                all.lo[a] = std::min(all.lo[a], v[a]);
                all.hi[a] = std::max(all.hi[a], v[a]);
            }

    Builder b(tris, options);
    std::vector<uint32_t> ids(tris.size());
    for (uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
    if (b.Make(ids, all, 0, error) < 0) return false;

    // The record: node pointer, bound sphere, node count for the loader's
    // leaf numbering.
    const uint32_t rec = img.Reserve(kTreeRecordBytes, 16);
    float centre[3], r2 = 0;
    for (int a = 0; a < 3; ++a) centre[a] = (all.lo[a] + all.hi[a]) * 0.5f;
    for (const CollTriangle& t : tris)
        for (const auto& v : t.v) {
            // Measures to the farthest vertex from the box's centre, which can give a smaller
            // sphere than the box's corners would.
            float d2 = 0;
            for (int a = 0; a < 3; ++a) d2 += (v[a] - centre[a]) * (v[a] - centre[a]);
            r2 = std::max(r2, d2);
        }
    // Widened slightly so that rounding in the square root can't leave the farthest vertex
    // outside. The stored square is taken from the widened radius, so the two agree.
    const float r = std::sqrt(r2) * 1.0001f;
    const float bound[5] = {centre[0], centre[1], centre[2], r * r, r};
    std::memcpy(&img.bytes[rec + kTreeBoundOffset], bound, sizeof bound);
    img.Put32(rec + kTreeLeafBaseOffset, uint32_t(b.mNodes.size()));

    const uint32_t nodes = img.Reserve(b.mNodes.size() * kTreeNodeBytes, 16);
    img.Pointer(rec, nodes);
    for (size_t i = 0; i < b.mNodes.size(); ++i) {
        const TreeNode& n = b.mNodes[i];
        const uint32_t at = nodes + uint32_t(i) * kTreeNodeBytes;
        img.Put32(at, n.word);
        // A split word ends in axis 0 to 2 and so can't equal kLeafAxis. The second half of the
        // 8-byte node is a packet pointer in a leaf and two 16-bit child indices in a split.
        if (n.word == kLeafAxis) {
            const uint32_t strip = AddStrip(img, tris, n.tris);
            img.Pointer(at + 4, AddPacket(img, strip, uint32_t(n.tris.size() * 3)));
        } else {
            img.Put16(at + 4, n.high);
            img.Put16(at + 6, n.low);
        }
    }
    // Relocation entries go in as pairs, the kind first and then the offset it applies to, so the
    // two pushes must stay together.
    img.reloc.push_back(kRelocTreeNodes);
    img.reloc.push_back(rec + kTreeLeafBaseOffset);
    if (options.sectionObject) {
        img.reloc.push_back(kRelocCollisionTree);
        img.reloc.push_back(rec);
    }
    *offset = rec;
    return true;
}

}  // namespace mkwad
