// The builder: splits a triangle set recursively by a plane chosen with a
// cost search, then lays the nodes out as a tree and a triangle map.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/align.h"
#include "ctpriv.h"
#include "plcore/vxerror.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxmemory.h"

using vpcollis::component;

namespace {

constexpr VxInt32 maxDepth = 32;
constexpr VxInt32 maxCandidates = 50;
constexpr VxReal largest = 3.4028235e38f;

struct VertexEntry {
    const VxV3d *position;
    VxInt32 mark; // reference count, then plane side
    VxReal key;
};

struct TriangleEntry {
    const VxUInt16 *triangle;
    VxInt32 side; // 1 left, 2 right
};

struct Node {
    Node *left;
    Node *right; // both null for a leaf
    VxInt32 axis;
    VxReal leftValue;
    VxReal rightValue;
    VxInt32 first;
    VxInt32 count;
    VxInt32 index; // in the split or the leaf array
};

struct Split {
    VxInt32 axis;
    VxReal leftValue;
    VxReal rightValue;
    VxInt32 leftCount;
    VxInt32 rightCount;
};

struct State {
    VxInt32 numVertices;
    VertexEntry *vertices;
    VxInt32 numTriangles;
    TriangleEntry *triangles;
    const VxUInt16 *firstTriangle;
    VertexEntry **active;
    VxInt32 numActive;
    Node *nodes;
    VxInt32 numNodes;
    VxInt32 maxNodes;
};

// Lists the vertices the node's triangles use, in vertex order.
void markActive(State &s, VxInt32 first, VxInt32 count)
{
    for (VxInt32 i = 0; i < s.numVertices; i++) {
        s.vertices[i].mark = 0;
    }
    for (VxInt32 i = first; i < first + count; i++) {
        for (int k = 0; k < 3; k++) {
            s.vertices[s.triangles[i].triangle[k]].mark++;
        }
    }
    s.numActive = 0;
    for (VxInt32 i = 0; i < s.numVertices; i++) {
        if (s.vertices[i].mark > 0) {
            s.active[s.numActive++] = &s.vertices[i];
        }
    }
}

// Marks the active vertices against the plane and sends each triangle of
// the node to a side.
Split classify(State &s, VxInt32 first, VxInt32 count, VxInt32 axis, VxReal value)
{
    for (VxInt32 i = 0; i < s.numActive; i++) {
        const VxReal d = component(*s.active[i]->position, axis) - value;
        s.active[i]->mark = (d <= 0 ? 1 : 0) | (d >= 0 ? 2 : 0);
    }
    Split out{axis, value, value, 0, 0};
    VxReal leftReach = 0;
    VxReal rightReach = 0;
    for (VxInt32 i = first; i < first + count; i++) {
        TriangleEntry &t = s.triangles[i];
        const VertexEntry *v[3] = {&s.vertices[t.triangle[0]], &s.vertices[t.triangle[1]],
                                   &s.vertices[t.triangle[2]]};
        const VxInt32 both = v[0]->mark & v[1]->mark & v[2]->mark;
        if (both == 1) {
            t.side = 1;
        } else if (both != 0) {
            t.side = 2;
        } else {
            VxReal below = 0;
            VxReal above = 0;
            for (const VertexEntry *e : v) {
                const VxReal c = component(*e->position, axis);
                below = std::max(below, value - c);
                above = std::max(above, c - value);
            }
            if (below < above) {
                t.side = 2;
                rightReach = std::max(rightReach, below);
            } else {
                t.side = 1;
                leftReach = std::max(leftReach, above);
            }
        }
        (t.side == 1 ? out.leftCount : out.rightCount)++;
    }
    out.leftValue = value + leftReach;
    out.rightValue = value - rightReach;
    return out;
}

VxReal lg(VxInt32 k)
{
    const int e = std::ilogb(VxReal(k));
    return VxReal(e + 2) - std::ldexp(VxReal(1), e + 1) / VxReal(k);
}

// The cost search; false when no plane splits the node.
bool chooseSplit(State &s, const VxBBox &box, VxInt32 first, VxInt32 count, VxInt32 *axisOut,
                 VxReal *valueOut)
{
    const VxV3d extent{box.sup.x - box.inf.x, box.sup.y - box.inf.y, box.sup.z - box.inf.z};
    VxInt32 longestAxis = 0;
    if (extent.y > extent.x) {
        longestAxis = 4;
    }
    if (extent.z > component(extent, longestAxis)) {
        longestAxis = 8;
    }
    const VxReal longest = component(extent, longestAxis);
    VxReal best = largest;
    const VxInt32 n = s.numActive;
    for (VxInt32 axis = 0; axis <= 8; axis += 4) {
        const VxReal r = component(extent, axis) / longest;
        const VxReal weight = r <= 0.5f ? 1.0f / (r + 0.5f) : 1.0f;
        for (VxInt32 i = 0; i < n; i++) {
            s.active[i]->key = component(*s.active[i]->position, axis);
        }
        std::sort(s.active, s.active + n,
                  [](const VertexEntry *a, const VertexEntry *b) { return a->key < b->key; });
        const VxInt32 q1 = n / 4;
        const VxInt32 q3 = n / 2 + n / 4;
        const VxReal median = s.active[n / 2]->key;
        VertexEntry **candidates = s.active + n / 2;
        VxInt32 numCandidates = 1;
        VxReal scale = 0;
        const VxReal spread = s.active[q3]->key - s.active[q1]->key;
        if (!(spread < longest * 0.0001f)) {
            candidates = s.active + q1;
            numCandidates = q3 - q1 + 1;
            scale = 50.0f / spread;
            std::stable_sort(candidates, candidates + numCandidates,
                             [median](const VertexEntry *a, const VertexEntry *b) {
                                 return std::fabs(a->key - median) < std::fabs(b->key - median);
                             });
        }
        // Keep the values: classification re-marks the vertices.
        VxReal values[maxCandidates];
        VxInt32 numValues = 0;
        double previousBucket = 0;
        for (VxInt32 i = 0; i < numCandidates && numValues < maxCandidates; i++) {
            const VxReal value = candidates[i]->key;
            const double bucket = std::trunc(double(value) * double(scale));
            if (i > 0 && bucket == previousBucket) {
                continue;
            }
            previousBucket = bucket;
            values[numValues++] = value;
        }
        const VxReal inf = component(box.inf, axis);
        const VxReal sup = component(box.sup, axis);
        for (VxInt32 i = 0; i < numValues; i++) {
            const Split c = classify(s, first, count, axis, values[i]);
            if (c.leftCount == 0 || c.rightCount == 0) {
                continue;
            }
            const VxReal cost =
                ((c.leftValue - inf) * lg(c.leftCount) + (sup - c.rightValue) * lg(c.rightCount)) /
                (sup - inf) * weight;
            if (cost < best) {
                best = cost;
                *axisOut = axis;
                *valueOut = values[i];
            }
        }
    }
    return best < largest;
}

Node *newNode(State &s, VxInt32 first, VxInt32 count)
{
    if (s.numNodes == s.maxNodes) {
        return nullptr;
    }
    Node *node = &s.nodes[s.numNodes++];
    *node = Node{nullptr, nullptr, 0, 0, 0, first, count, 0};
    return node;
}

Node *buildNode(State &s, const VxBBox &box, VxInt32 depth, VxInt32 first, VxInt32 count)
{
    Node *node = newNode(s, first, count);
    if (node == nullptr) {
        return nullptr;
    }
    markActive(s, first, count);
    VxInt32 axis = 0;
    VxReal value = 0;
    if (depth >= maxDepth || count <= 3 || !chooseSplit(s, box, first, count, &axis, &value)) {
        return node;
    }
    const Split split = classify(s, first, count, axis, value);
    VxInt32 next = first;
    for (VxInt32 i = first; i < first + count; i++) {
        if (s.triangles[i].side == 1) {
            std::swap(s.triangles[i], s.triangles[next]);
            next++;
        }
    }
    node->axis = axis;
    node->leftValue = split.leftValue;
    node->rightValue = split.rightValue;
    VxBBox leftBox = box;
    component(leftBox.sup, axis) = split.leftValue;
    VxBBox rightBox = box;
    component(rightBox.inf, axis) = split.rightValue;
    node->left = buildNode(s, leftBox, depth + 1, first, split.leftCount);
    node->right = node->left == nullptr ? nullptr
                                        : buildNode(s, rightBox, depth + 1, first + split.leftCount,
                                                    split.rightCount);
    return node->right == nullptr ? nullptr : node;
}

// Numbers splits in preorder and leaves left to right.
void number(Node *node, VxInt32 *splits, VxInt32 *leaves)
{
    if (node->left == nullptr) {
        node->index = (*leaves)++;
        return;
    }
    node->index = (*splits)++;
    number(node->left, splits, leaves);
    number(node->right, splits, leaves);
}

void layOut(const Node *node, VpCollisionTree *tree)
{
    if (node->left == nullptr) {
        tree->leaves[node->index] = VpCollisionLeaf{VxUInt16(node->count), VxUInt16(node->first)};
        return;
    }
    auto kind = [](const Node *n) { return n->left == nullptr ? vpCTNODELEAF : vpCTNODESPLIT; };
    tree->splits[node->index] = VpCollisionSplit{VxUInt16(node->axis),
                                                 kind(node->left),
                                                 kind(node->right),
                                                 VxUInt16(node->left->index),
                                                 VxUInt16(node->right->index),
                                                 node->leftValue,
                                                 node->rightValue};
    layOut(node->left, tree);
    layOut(node->right, tree);
}

void freeState(State &s)
{
    _vxFree(s.vertices);
    _vxFree(s.triangles);
    _vxFree(s.active);
    _vxFree(s.nodes);
}

} // namespace

VpCollisionData *VpCollisionBuildData(VxInt32 numVertices, const VxV3d *vertices,
                                      VxInt32 numTriangles, const void *triangles)
{
    if (numTriangles < 0 || numTriangles > 65535 || numVertices < 0) {
        return nullptr;
    }
    auto *data = static_cast<VpCollisionData *>(
        _vxMalloc(sizeof(VpCollisionData) + sizeof(VxUInt16) * size_t(numTriangles)));
    if (data == nullptr) {
        _vxErrorPost(vpID_COLLISPLUGIN, VX_E_NOMEM);
        return nullptr;
    }
    *data = VpCollisionData{0, nullptr, numTriangles, reinterpret_cast<VxUInt16 *>(data + 1)};
    State s{};
    s.numVertices = numVertices;
    s.numTriangles = numTriangles;
    s.firstTriangle = static_cast<const VxUInt16 *>(triangles);
    s.maxNodes = 2 * std::max(numTriangles, 1);
    s.vertices = static_cast<VertexEntry *>(_vxMalloc(sizeof(VertexEntry) * size_t(numVertices)));
    s.triangles =
        static_cast<TriangleEntry *>(_vxMalloc(sizeof(TriangleEntry) * size_t(numTriangles)));
    s.active = static_cast<VertexEntry **>(_vxMalloc(sizeof(VertexEntry *) * size_t(numVertices)));
    s.nodes = static_cast<Node *>(_vxMalloc(sizeof(Node) * size_t(s.maxNodes)));
    if ((numVertices > 0 && (s.vertices == nullptr || s.active == nullptr)) ||
        (numTriangles > 0 && s.triangles == nullptr) || s.nodes == nullptr) {
        freeState(s);
        _vxFree(data);
        return nullptr;
    }
    VxBBox box{};
    for (VxInt32 i = 0; i < numVertices; i++) {
        s.vertices[i] = VertexEntry{&vertices[i], 0, 0};
        if (i == 0) {
            VxBBoxInitialize(&box, &vertices[0]);
        } else {
            VxBBoxAddPoint(&box, &vertices[i]);
        }
    }
    for (VxInt32 i = 0; i < numTriangles; i++) {
        s.triangles[i] = TriangleEntry{s.firstTriangle + 4 * i, 0};
    }
    Node *root = buildNode(s, box, 0, 0, numTriangles);
    VxInt32 numSplits = 0;
    VxInt32 numLeaves = 0;
    if (root != nullptr) {
        number(root, &numSplits, &numLeaves);
    }
    const size_t splitsAt = AlignUp(sizeof(VpCollisionTree), 16);
    auto *block = root == nullptr ? nullptr
                                  : static_cast<VxUInt8 *>(_vxMalloc(
                                        splitsAt + sizeof(VpCollisionSplit) * size_t(numSplits) +
                                        sizeof(VpCollisionLeaf) * size_t(numLeaves)));
    if (block == nullptr) {
        freeState(s);
        _vxFree(data);
        return nullptr;
    }
    auto *tree = reinterpret_cast<VpCollisionTree *>(block);
    tree->numLeaves = numLeaves;
    tree->splits = numSplits > 0 ? reinterpret_cast<VpCollisionSplit *>(block + splitsAt) : nullptr;
    tree->leaves = reinterpret_cast<VpCollisionLeaf *>(
        block + splitsAt + sizeof(VpCollisionSplit) * size_t(numSplits));
    layOut(root, tree);
    data->tree = tree;
    for (VxInt32 i = 0; i < numTriangles; i++) {
        data->triangleMap[i] = VxUInt16((s.triangles[i].triangle - s.firstTriangle) / 4);
    }
    freeState(s);
    return data;
}
