// mkwad's collision trees: a triangle list becomes the triangle-tree record
// the game tests spheres and rays against, with its node array, one triangle
// strip per leaf and each leaf's DMA packet for VIF0.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mkwad.h"

namespace mkwad {

// Edge bits of a triangle, on its edges a→b, b→c, c→a: a front-bit (usable
// when the sphere is in front) and an always-bit each.
enum CollEdge : uint32_t {
    kEdgeAbFront = 0x01,
    kEdgeAbAlways = 0x02,
    kEdgeBcFront = 0x04,
    kEdgeBcAlways = 0x08,
    kEdgeCaFront = 0x10,
    kEdgeCaAlways = 0x20,
};

// One triangle; its front face is the one (b − a) × (c − a) points to.
struct CollTriangle {
    float v[3][3];
    uint32_t edges = 0;          // CollEdge bits
    uint16_t surface = 0;        // surface number | flags << 8
    bool anticlockwise = false;  // stored with the winding bit (same face)
};

// Vertex word bits of a strip vertex.
enum StripBit : uint32_t {
    kStripCompletes = 0x40,  // this vertex completes a triangle
    kStripMore = 0x80,       // another vertex follows
    kStripAnticlockwise = 0x100,
};

// A leaf's strip holds at most this many vertices (three per triangle).
constexpr uint32_t kMaxLeafVertices = 220;

// Relocation words of a collision tree.
constexpr uint32_t kRelocTreeNodes = 0x8000010A;
constexpr uint32_t kRelocCollisionTree = 0x8000010B;

// Byte layout of the tree record and its nodes.
constexpr uint32_t kTreeRecordBytes = 44;
constexpr uint32_t kTreeBoundOffset = 12;
constexpr uint32_t kTreeLeafBaseOffset = 40;
constexpr uint32_t kTreeNodeBytes = 8;
constexpr uint32_t kLeafAxis = 3;

struct CollTreeOptions {
    uint32_t leafTriangles = 12;  // split cells holding more (while splitting helps)
    // The section's collision object is made from this tree at load (one a
    // WAD: the level's); false for a tree a strat's model carries.
    bool sectionObject = true;
};

// Adds the tree (record, nodes, strips, packets) to the image with its
// relocation words; `offset` receives the record's offset. An empty list, a
// coordinate beyond the split range or a cell that cannot be split below
// 220 strip vertices is refused with a reason.
bool AddCollisionTree(Image& img, const std::vector<CollTriangle>& tris, const CollTreeOptions& options,
                      uint32_t* offset, std::string* error);

}  // namespace mkwad
