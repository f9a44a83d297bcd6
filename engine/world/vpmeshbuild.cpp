// Building a mesh header from a triangle list: the triangles go into render
// order, each run of one material becomes a mesh, drawn either as a
// triangle list or as one long triangle strip made by the current strip
// method. The built-in strip methods are greedy stripifiers (a start
// triangle with the fewest free neighbours, walked forwards and backwards)
// and an exhaustive search over start triangles; the strips of a material
// are then joined into one with degenerate triangles.
#include <algorithm>
#include <climits>
#include <cstring>

#include "plcore/vxengine.h"
#include "vpmaterial.h"
#include "vpmesh.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace {

// Render order.

bool isTransparent(const VpMaterial *material)
{
    // A triangle without a material counts as opaque, so it sorts into the opaque part.
    if (material == nullptr) {
        return false;
    }
    // Material alpha decides first; the texture's raster is looked at only when the colour is
    // fully opaque.
    if (material->color.alpha != 255) {
        return true;
    }
    if (material->texture != nullptr && material->texture->raster != nullptr) {
        const VxUInt32 format =
            VxUInt32(VxRasterGetFormat(material->texture->raster)) & vxRASTERFORMATPIXELMASK;
        // Only these three values of the masked pixel format count as transparent; a texture with
        // any other format is opaque.
        return format == 0x100 || format == 0x300 || format == 0x500;
    }
    return false;
}

} // namespace

// Packs the criteria into one number per triangle, the more important ones in higher bits, and
// subtracts. A rank bit goes only to the side with the larger rank, so equal ranks leave no trace
// and the highest bit that differs decides the sign.
int _vpMeshTriangleCompare(const VpBuildTriangle *a, const VpBuildTriangle *b)
{
    // Checked before the ranks, so triangles of one material tie whatever ranks they carry, and
    // the stable sort keeps them in list order.
    if (a->material == b->material) {
        return 0;
    }
    // Transparency outweighs all four ranks together: if a is transparent and b is opaque but
    // loses every rank, the result is 16 - (8 + 4 + 2 + 1) = 1, and a still goes after b.
    int ka = isTransparent(a->material) ? 0x10 : 0;
    int kb = isTransparent(b->material) ? 0x10 : 0;
    auto rank = [&](VxUInt16 x, VxUInt16 y, int bit) {
        if (x > y) {
            ka |= bit;
        } else if (y > x) {
            kb |= bit;
        }
    };
    rank(a->rasterRank, b->rasterRank, 8);
    rank(a->pipelineRank, b->pipelineRank, 4);
    rank(a->textureRank, b->textureRank, 2);
    rank(a->matIndex, b->matIndex, 1);
    return ka - kb;
}

// Sorts pointers, not triangles, so the list itself stays untouched. The outputs are written only
// after both allocations have succeeded; on failure the caller has nothing to free.
VxBool _vpMeshSortTriangles(const VpTriangleList *list, const VpBuildTriangle ***order,
                            VxUInt32 **groups, VxUInt32 *groupCount)
{
    const VxUInt32 n = list->count;
    // An empty list still asks for one element, so a null answer can only mean that memory ran
    // out.
    auto **o = static_cast<const VpBuildTriangle **>(
        _vxMalloc(sizeof(VpBuildTriangle *) * (n != 0 ? n : 1)));
    if (o == nullptr) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
        return 0;
    }
    for (VxUInt32 i = 0; i < n; i++) {
        o[i] = &list->triangles[i];
    }
    // A material that sits in two slots of its list makes the comparison
    // intransitive; a merge sort stays within the array whatever it answers.
    std::stable_sort(o, o + n, [](const VpBuildTriangle *a, const VpBuildTriangle *b) {
        return _vpMeshTriangleCompare(a, b) < 0;
    });
    // A run ends wherever the material pointer changes between neighbours. Materials A A B give
    // two runs of lengths 2 and 1; a material that ended up in two separate places would give two
    // runs.
    VxUInt32 runs = 0;
    for (VxUInt32 i = 0; i < n; i++) {
        if (i == 0 || o[i]->material != o[i - 1]->material) {
            runs++;
        }
    }
    if (groups != nullptr) {
        auto *g = static_cast<VxUInt32 *>(_vxMalloc(sizeof(VxUInt32) * (runs != 0 ? runs : 1)));
        if (g == nullptr) {
            _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
            _vxFree(o);
            return 0;
        }
        VxUInt32 k = 0;
        for (VxUInt32 i = 0; i < n; i++) {
            // The first triangle opens a run whatever its material, so k is at least 1 when g[k -
            // 1] is counted up.
            if (i == 0 || o[i]->material != o[i - 1]->material) {
                g[k++] = 0;
            }
            g[k - 1]++;
        }
        *groups = g;
    }
    *order = o;
    if (groupCount != nullptr) {
        *groupCount = runs;
    }
    return 1;
}

namespace {

// Triangle lists.

// Reorders a mesh's triangles in passes: each pass takes, in their current
// order, the triangles none of whose corners an earlier triangle of the
// same pass used. Without working memory the mesh keeps its order.
void spreadSharedVertices(VxUInt16 *indices, VxUInt32 triangles)
{
    // The mark bitmap has one bit per vertex index up to the largest used by this mesh; a largest
    // index of 32 needs 32 / 32 + 1 = 2 words.
    VxUInt32 largest = 0;
    for (VxUInt32 i = 0; i < 3 * triangles; i++) {
        largest = std::max<VxUInt32>(largest, indices[i]);
    }
    const VxUInt32 words = largest / 32 + 1;
    auto *marks = static_cast<VxUInt32 *>(_vxMalloc(sizeof(VxUInt32) * words));
    auto *pending = static_cast<VxUInt16 *>(_vxMalloc(sizeof(VxUInt16) * 3 * triangles));
    // Both buffers are only scratch for a better order, so a failure here is not an error: the
    // indices have not been touched yet and remain a valid mesh.
    if (marks == nullptr || pending == nullptr) {
        _vxFree(marks);
        _vxFree(pending);
        return;
    }
    // The passes read from this copy while the result is written over the original indices.
    std::memcpy(pending, indices, sizeof(VxUInt16) * 3 * triangles);
    VxUInt32 left = triangles;
    VxUInt16 *out = indices;
    auto marked = [&](VxUInt16 v) { return (marks[v / 32] >> (v % 32) & 1) != 0; };
    // Each pass starts with clear marks, so its first pending triangle is taken and the loop must
    // end. For (0,1,2), (2,1,3), (4,5,6) the first pass takes the first and third, the second pass
    // takes (2,1,3).
    while (left != 0) {
        std::memset(marks, 0, sizeof(VxUInt32) * words);
        VxUInt32 kept = 0;
        for (VxUInt32 t = 0; t < left; t++) {
            const VxUInt16 *c = pending + 3 * t;
            // All three corners are tested before any is marked, so a triangle that repeats a
            // corner does not block itself.
            if (!marked(c[0]) && !marked(c[1]) && !marked(c[2])) {
                for (int k = 0; k < 3; k++) {
                    marks[c[k] / 32] |= 1u << (c[k] % 32);
                    *out++ = c[k];
                }
            } else {
                // Postponed triangles close up at the front in their old order. kept does not run
                // ahead of t, so no triangle is overwritten before it has been looked at.
                std::memmove(pending + 3 * kept, c, sizeof(VxUInt16) * 3);
                kept++;
            }
        }
        left = kept;
    }
    _vxFree(marks);
    _vxFree(pending);
}

} // namespace

// Puts everything in one block: the header, then one VpMesh per run, then all the indices, so the
// index pointers of the meshes point into the header's own allocation. The list is only read;
// _vpMeshHeaderBuild destroys it after success.
VpMeshHeader *_vpMeshBuildTriangleLists(VpTriangleList *list)
{
    const VpBuildTriangle **order;
    VxUInt32 *groups;
    VxUInt32 meshes;
    if (!_vpMeshSortTriangles(list, &order, &groups, &meshes)) {
        return nullptr;
    }
    const VxUInt32 n = list->count;
    // The size is exact, since a triangle list takes three indices per triangle and the reordering
    // neither adds nor drops any.
    VpMeshHeader *header = VpMeshHeaderAlloc(sizeof(VpMeshHeader) + sizeof(VpMesh) * meshes +
                                             sizeof(VxUInt16) * 3 * size_t(n));
    if (header == nullptr) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
        _vxFree(order);
        _vxFree(groups);
        return nullptr;
    }
    header->flags = vpMESHHEADERTRILIST;
    header->meshCount = VxUInt16(meshes);
    header->serialNumber = VpMeshNextSerialNumber();
    header->totalIndexCount = 3 * n;
    header->firstMeshOffset = 0;
    VpMesh *mesh = VpMeshHeaderGetMeshes(header);
    // The index area begins right behind the last VpMesh; this must match the size computed for
    // the allocation.
    auto *index = reinterpret_cast<VxUInt16 *>(mesh + meshes);
    const VpBuildTriangle **t = order;
    for (VxUInt32 m = 0; m < meshes; m++, mesh++) {
        mesh->indices = index;
        mesh->indexCount = 3 * groups[m];
        // Every triangle of the run has the same material, so the first one speaks for all. It
        // must be read before the inner loop moves t on to the next run.
        mesh->material = (*t)->material;
        for (VxUInt32 i = 0; i < groups[m]; i++, t++) {
            for (VxUInt16 v : (*t)->vertIndex) {
                *index++ = v;
            }
        }
        // Works on this mesh's indices alone, so triangles never move between materials.
        spreadSharedVertices(mesh->indices, groups[m]);
    }
    _vxFree(order);
    _vxFree(groups);
    return header;
}

// Strips.

struct VpStripEdge;

// A triangle of one material group. While unused it hangs in the bucket numbered by
// freeNeighbours, which counts shared edges with an unused triangle on the other side, so it lies
// between 0 and 3. Trial passes touch only trialUsed.
struct VpStripTriangle {
    VxUInt32 position;     // in the group
    VpStripEdge *edges[3]; // corners 0-1, 1-2, 2-0
    VpStripTriangle *next; // bucket list
    VpStripTriangle *prev;
    VxUInt32 used;      // committed
    VxUInt32 trialUsed; // used by the pass being tried
    VxUInt8 freeNeighbours;
};

// An edge joins at most two triangles: tri made it, and other, if set, walks it in the opposite
// direction. next chains the edges that later triangles are compared with while adjacency is
// built.
struct VpStripEdge {
    VxUInt16 first, second; // in the direction of the triangle that made it
    VpStripTriangle *tri;
    VpStripTriangle *other;
    VpStripEdge *next;
};

// A finished strip. The node comes from a free list but its index array is a separate allocation,
// so destroying the free list alone would leak the array.
struct VpStripNode {
    VxUInt16 *indices;
    VxUInt32 count;
    VxUInt32 capacity;
    VpStripNode *next;
};

namespace {

// Trial passes measure a strip and leave the buckets and the used marks alone; commit passes
// consume the triangles for good.
enum class Mode { trial, commit };

struct Strip {
    VxUInt16 *indices;
    VxUInt32 count;
    // There is no bounds check; the buffers are sized in _vpStripBuildAdjacency for the longest
    // strip a group can give.
    void push(VxUInt16 v) { indices[count++] = v; }
};

// The working state of one material group.
// The stripifier's triangles, edges and strip nodes come from scratch free
// lists of its own that are destroyed whole, whatever they still hold: they
// are taken from the lists themselves, never through the engine's entry
// functions, which hand out plain allocations when the free lists are
// bypassed (those would outlive the lists).
struct Stripifier {
    const VpBuildTriangle *tris = nullptr;
    VxUInt32 n = 0;
    VxFreeList *triangleList = nullptr;
    VxFreeList *edgeList = nullptr;
    VpStripTriangle **st = nullptr;
    VpStripEdge *edges = nullptr;
    // bucket[b] heads the list of unused triangles with b free neighbours. Committed triangles are
    // in no bucket, so four empty buckets mean the group is done.
    VpStripTriangle *bucket[4] = {};
    Strip fw{nullptr, 0}, bw{nullptr, 0};
    VpStripNode *strips = nullptr; // newest first
    // Borrowed from the builder and shared by all groups, so the destructor gives nodes back to it
    // but does not destroy it.
    VxFreeList *nodeList = nullptr;

    ~Stripifier()
    {
        // Reached with strips left over only when a step failed; after success the builder has
        // taken the joined node and cleared this pointer.
        while (strips != nullptr) {
            VpStripNode *next = strips->next;
            freeNode(strips);
            strips = next;
        }
        _vxFree(st);
        _vxFree(fw.indices);
        _vxFree(bw.indices);
        if (triangleList != nullptr) {
            VxFreeListDestroy(triangleList);
        }
        if (edgeList != nullptr) {
            VxFreeListDestroy(edgeList);
        }
    }

    // The array goes first, because the node that points to it may not be read once it is back on
    // the free list.
    void freeNode(VpStripNode *node)
    {
        _vxFree(node->indices);
        VxFreeListFree(nodeList, node);
    }

    VpStripNode *newNode(VxUInt32 capacity)
    {
        auto *node = static_cast<VpStripNode *>(VxFreeListAlloc(nodeList));
        if (node == nullptr) {
            return nullptr;
        }
        node->indices = static_cast<VxUInt16 *>(_vxMalloc(sizeof(VxUInt16) * capacity));
        if (node->indices == nullptr) {
            VxFreeListFree(nodeList, node);
            return nullptr;
        }
        node->count = 0;
        node->capacity = capacity;
        node->next = nullptr;
        return node;
    }

    const VxUInt16 *corners(const VpStripTriangle *t) const { return tris[t->position].vertIndex; }

    static bool used(const VpStripTriangle *t, Mode mode)
    {
        return (mode == Mode::trial ? t->trialUsed : t->used) != 0;
    }

    // Finds the unused triangle at an edge. The callers have already marked the triangle they
    // stand on, so what is found is the one on the far side; null means a border or a used
    // neighbour.
    static VpStripTriangle *freeAcross(const VpStripEdge *e, Mode mode)
    {
        if (e->tri != nullptr && !used(e->tri, mode)) {
            return e->tri;
        }
        if (e->other != nullptr && !used(e->other, mode)) {
            return e->other;
        }
        return nullptr;
    }

    // Needs freeNeighbours to be the value the triangle was filed under, because removing the head
    // of a list writes to that bucket. A change of the count must therefore go unlink, change,
    // pushFront.
    void unlink(VpStripTriangle *t)
    {
        if (t->prev != nullptr) {
            t->prev->next = t->next;
        } else {
            bucket[t->freeNeighbours] = t->next;
        }
        if (t->next != nullptr) {
            t->next->prev = t->prev;
        }
        t->next = t->prev = nullptr;
    }

    void pushFront(VpStripTriangle *t)
    {
        t->prev = nullptr;
        t->next = bucket[t->freeNeighbours];
        if (t->next != nullptr) {
            t->next->prev = t;
        }
        bucket[t->freeNeighbours] = t;
    }

    // Prepares the group: allocates the scratch memory, makes one record per triangle, links
    // neighbours through shared edges and files every triangle in its bucket. On false, whatever
    // was allocated is left to the destructor.
    bool _vpStripBuildAdjacency()
    {
        triangleList =
            VxFreeListCreate(sizeof(VpStripTriangle), VxInt32(n), alignof(VpStripTriangle));
        edgeList = VxFreeListCreate(sizeof(VpStripEdge), VxInt32(n / 2 + 1), alignof(VpStripEdge));
        st = static_cast<VpStripTriangle **>(_vxMalloc(sizeof(VpStripTriangle *) * n));
        // A strip starts with 3 indices and each further triangle adds at most 2, so n triangles
        // need at most 3 + 2(n - 1) = 2n + 1. The backward strip starts with 2 and may get one
        // padding index, which gives the same bound.
        fw.indices = static_cast<VxUInt16 *>(_vxMalloc(sizeof(VxUInt16) * (2 * n + 2)));
        bw.indices = static_cast<VxUInt16 *>(_vxMalloc(sizeof(VxUInt16) * (2 * n + 2)));
        if (triangleList == nullptr || edgeList == nullptr || st == nullptr ||
            fw.indices == nullptr || bw.indices == nullptr) {
            return false;
        }
        for (VxUInt32 i = 0; i < n; i++) {
            auto *t = static_cast<VpStripTriangle *>(VxFreeListAlloc(triangleList));
            if (t == nullptr) {
                return false;
            }
            *t = VpStripTriangle{i, {}, nullptr, nullptr, 0, 0, 0};
            st[i] = t;
        }
        // Adjacency: an edge met again walked the other way, and not yet
        // shared, joins two triangles. A triangle with two equal corners
        // has no winding to hand on: it joins none, and its edges are
        // offered to none, so it stays a strip of its own.
        for (VxUInt32 i = 0; i < n; i++) {
            VpStripTriangle *t = st[i];
            const VxUInt16 *c = corners(t);
            const bool flat = c[0] == c[1] || c[1] == c[2] || c[2] == c[0];
            for (int k = 0; k < 3; k++) {
                const VxUInt16 a = c[k], b = c[(k + 1) % 3];
                // Neighbours with the same winding walk their common edge in opposite directions.
                // After (0,1,2) has stored 1-2, triangle (2,1,3) looks for the reverse of its 2-1
                // and finds it. A third triangle on that edge finds it already shared and makes a
                // record of its own.
                VpStripEdge *e = edges;
                while (!flat && e != nullptr &&
                       !(e->first == b && e->second == a && e->other == nullptr)) {
                    e = e->next;
                }
                if (flat) {
                    e = static_cast<VpStripEdge *>(VxFreeListAlloc(edgeList));
                    if (e == nullptr) {
                        return false;
                    }
                    *e = VpStripEdge{a, b, t, nullptr, nullptr};
                    t->edges[k] = e;
                    continue;
                }
                if (e != nullptr) {
                    e->other = t;
                    e->tri->freeNeighbours++;
                    t->freeNeighbours++;
                } else {
                    e = static_cast<VpStripEdge *>(VxFreeListAlloc(edgeList));
                    if (e == nullptr) {
                        return false;
                    }
                    *e = VpStripEdge{a, b, t, nullptr, edges};
                    edges = e;
                }
                t->edges[k] = e;
            }
        }
        // Done only now, when the neighbour counts are final. Pushing to the front leaves the last
        // triangle of the group at the head of its bucket, where it is the first to be chosen.
        for (VxUInt32 i = 0; i < n; i++) {
            pushFront(st[i]);
        }
        return true;
    }

    void _vpStripMarkTriangle(VpStripTriangle *t, Mode mode)
    {
        if (mode == Mode::trial) {
            t->trialUsed = 1;
            return;
        }
        // Set before the neighbours are visited, so that t, which is on each of its own edges, is
        // not taken for its own free neighbour.
        t->used = 1;
        unlink(t);
        for (VpStripEdge *e : t->edges) {
            VpStripTriangle *nb = nullptr;
            if (e->tri != nullptr && e->tri != t && !e->tri->used) {
                nb = e->tri;
            } else if (e->other != nullptr && !e->other->used) {
                nb = e->other;
            }
            if (nb != nullptr && nb->freeNeighbours > 0) {
                // The neighbour has lost one way on and moves down a bucket. Two triangles sharing
                // two edges were counted twice and are lowered twice here.
                unlink(nb);
                nb->freeNeighbours--;
                pushFront(nb);
            }
        }
    }

    // Extends the strip across the entry edge while free triangles follow;
    // answers the triangles added.
    VxUInt32 _vpStripWalk(Strip &s, VpStripEdge *entry, Mode mode)
    {
        VxUInt32 added = 0;
        for (;;) {
            VpStripTriangle *t = freeAcross(entry, mode);
            if (t == nullptr) {
                return added;
            }
            _vpStripMarkTriangle(t, mode);
            added++;
            // Finds which of t's edges was crossed; corners k and k + 1 are then the last two
            // indices of the strip, and the corner opposite is the new vertex v.
            int k = 0;
            while (t->edges[k] != entry) {
                k++;
            }
            const VxUInt16 *c = corners(t);
            const VxUInt16 v = c[(k + 2) % 3];
            const VxUInt16 last = s.indices[s.count - 1];
            const VxUInt16 before = s.indices[s.count - 2];
            // The natural exit is the edge between the strip's last index and v, which the strip
            // reaches by adding v alone. The third edge joins v with the index before the last.
            const int natural = last == c[(k + 1) % 3] ? (k + 1) % 3 : (k + 2) % 3;
            const int third = 3 - k - natural;
            if (freeAcross(t->edges[natural], mode) != nullptr) {
                s.push(v);
                // The edge to go on from must consist of the strip's last two indices, or the next
                // step would read wrong corners.
                entry = t->edges[natural];
            } else if (freeAcross(t->edges[third], mode) != nullptr && s.count % 2 == 0) {
                // A turn repeats an index to leave by the other edge. With 0,1,2,3 and triangle
                // (2,3,4), adding 2,4 gives 0,1,2,3,2,4: (2,3,2) is degenerate, and (3,2,4) falls
                // on an odd position, which flips it back to the winding of (2,3,4).
                s.push(before);
                s.push(v);
                entry = t->edges[third];
            } else {
                s.push(v);
                return added;
            }
        }
    }

    // One pass from t with rotation r: forward and backward strips. The
    // commit pass also makes the strip node. Answers the triangles used, or
    // -1 when the node cannot be made.
    int pass(VpStripTriangle *t, int r, Mode mode)
    {
        // Trials start from the committed state, so triangles used by an earlier trial are free
        // again.
        for (VxUInt32 i = 0; i < n; i++) {
            st[i]->trialUsed = st[i]->used;
        }
        const VxUInt16 *c = corners(t);
        fw.count = 0;
        // Rotating the corners keeps the winding. It puts edge r + 1 at the end, where the forward
        // walk leaves, and edge r at the start, where the backward walk leaves.
        for (int k = 0; k < 3; k++) {
            fw.push(c[(r + k) % 3]);
        }
        _vpStripMarkTriangle(t, mode);
        int score = 1 + int(_vpStripWalk(fw, t->edges[(r + 1) % 3], mode));
        bw.count = 0;
        VpStripEdge *back = t->edges[r];
        if (freeAcross(back, mode) != nullptr) {
            // The backward strip is grown outwards from the first edge, so it starts with that
            // edge's two corners in reverse; they are dropped again when it is put in front of the
            // forward strip.
            bw.push(fw.indices[1]);
            bw.push(fw.indices[0]);
            score += int(_vpStripWalk(bw, back, mode));
            // The part in front must have even length or every winding flips. For start (0,1,2)
            // and neighbour (1,0,5), bw is 1,0,5 and gets another 0; reversed without the shared
            // edge it gives 0,5, then 0,1,2, so the start triangle stays at even position 2.
            if (bw.count % 2 != 0) {
                bw.push(bw.indices[bw.count - 2]);
            }
        }
        if (mode == Mode::commit) {
            const VxUInt32 reversed = bw.count != 0 ? bw.count - 2 : 0;
            // By now the triangles are already marked as used, so a failure here cannot be undone
            // and the callers give up the whole group.
            VpStripNode *node = newNode(reversed + fw.count);
            if (node == nullptr) {
                return -1;
            }
            for (VxUInt32 i = 0; i < reversed; i++) {
                node->indices[node->count++] = bw.indices[bw.count - 1 - i];
            }
            std::memcpy(node->indices + node->count, fw.indices, sizeof(VxUInt16) * fw.count);
            node->count += fw.count;
            node->next = strips;
            strips = node;
        }
        return score;
    }

    // The start rotation from the openness of t's edges.
    int heuristicRotation(const VpStripTriangle *t) const
    {
        int u[3];
        bool open[3];
        for (int k = 0; k < 3; k++) {
            const VpStripEdge *e = t->edges[k];
            // t itself is unused and counts, so 1 means nothing to go on to and 2 means a free
            // neighbour.
            u[k] = (e->tri != nullptr && !e->tri->used) + (e->other != nullptr && !e->other->used);
            open[k] = u[k] >= 2;
        }
        // With two open edges the rotation gives one to the forward walk and the other to the
        // backward walk. Here r = 1 leaves forwards by edge 2 and backwards by edge 1.
        if (open[2] && open[1]) {
            return 1;
        }
        if (open[0] && open[2]) {
            return 2;
        }
        if (open[1] && open[0]) {
            return 0;
        }
        // Only one edge is open from here on, and it becomes the forward exit: edge 0 gives
        // rotation 2, edge 1 gives 0 and edge 2 gives 1.
        if (u[1] < u[0]) {
            return u[2] < u[0] ? 2 : 1;
        }
        return u[2] >= u[1] ? 1 : 0;
    }

    // A triangle without free neighbours is a strip on its own.
    bool lone(VpStripTriangle *t)
    {
        VpStripNode *node = newNode(3);
        if (node == nullptr) {
            return false;
        }
        std::memcpy(node->indices, corners(t), sizeof(VxUInt16) * 3);
        node->count = 3;
        // No neighbour needs its count lowered, since a triangle in bucket 0 has no unused one.
        t->used = t->trialUsed = 1;
        unlink(t);
        node->next = strips;
        strips = node;
        return true;
    }

    // Bucket 0 is left out because the callers empty it first. Starting where there are fewest
    // ways on picks up triangles that would otherwise soon be cut off.
    VpStripTriangle *lowestBucket() const
    {
        for (int b = 1; b < 4; b++) {
            if (bucket[b] != nullptr) {
                return bucket[b];
            }
        }
        return nullptr;
    }

    // Each round uses up at least one triangle, so the loop ends when the buckets are empty. With
    // tryAll the three rotations of the start triangle are measured before one is committed.
    bool _vpStripGreedy(bool tryAll)
    {
        for (;;) {
            // Every commit can leave triangles without free neighbours, so bucket 0 is emptied
            // again before each new start.
            if (bucket[0] != nullptr) {
                if (!lone(bucket[0])) {
                    return false;
                }
                continue;
            }
            VpStripTriangle *t = lowestBucket();
            if (t == nullptr) {
                return true;
            }
            const int first = heuristicRotation(t);
            int best = first;
            if (tryAll) {
                int bestScore = -1;
                for (int i = 0; i < 3; i++) {
                    const int r = (first + i) % 3;
                    const int score = pass(t, r, Mode::trial);
                    // Only a strictly better score replaces the choice, so a tie goes to the
                    // heuristic rotation, which is tried first.
                    if (score > bestScore) {
                        bestScore = score;
                        best = r;
                    }
                }
            }
            if (pass(t, best, Mode::commit) < 0) {
                return false;
            }
        }
    }

    // Before each strip, tries every unused triangle that has a free neighbour in all three
    // rotations. Each trial also resets the marks of the whole group, so the time grows steeply
    // with the group's size.
    bool _vpStripSearch()
    {
        for (;;) {
            if (bucket[0] != nullptr) {
                if (!lone(bucket[0])) {
                    return false;
                }
                continue;
            }
            if (lowestBucket() == nullptr) {
                return true;
            }
            VpStripTriangle *best = nullptr;
            int bestRotation = 0;
            int bestScore = INT_MIN;
            for (int b = 1; b < 4; b++) {
                // The list can be followed during the trials because they do not move triangles
                // between buckets.
                for (VpStripTriangle *t = bucket[b]; t != nullptr; t = t->next) {
                    const VxUInt16 *c = corners(t);
                    for (int r = 0; r < 3; r++) {
                        for (VxUInt32 i = 0; i < n; i++) {
                            st[i]->trialUsed = st[i]->used;
                        }
                        fw.count = 0;
                        for (int k = 0; k < 3; k++) {
                            fw.push(c[(r + k) % 3]);
                        }
                        _vpStripMarkTriangle(t, Mode::trial);
                        const int triangles =
                            1 + int(_vpStripWalk(fw, t->edges[(r + 1) % 3], Mode::trial));
                        // Rewards triangles and charges for indices: four triangles in a straight
                        // strip take 6 indices and score 8 - 6 = 2, with one turn they take 7 and
                        // score 1. Only the forward walk is measured; the commit adds the backward
                        // part.
                        const int score = 2 * triangles - int(fw.count);
                        if (score > bestScore) {
                            bestScore = score;
                            best = t;
                            bestRotation = r;
                        }
                    }
                }
            }
            if (pass(best, bestRotation, Mode::commit) < 0) {
                return false;
            }
        }
    }

    // Joins the strips into one; with keepWinding every strip starts at an
    // even position, so its triangles keep their winding.
    VpStripNode *_vpStripJoin(bool keepWinding)
    {
        VxUInt32 capacity = 0;
        for (VpStripNode *s = strips; s != nullptr; s = s->next) {
            // A link adds at most three indices, so six spare per strip are more than enough for
            // put and take, which do not check the capacity.
            capacity += s->count + 6;
        }
        VpStripNode *joined = newNode(capacity);
        if (joined == nullptr) {
            return nullptr;
        }
        // Unhooks the strip, appends its indices and frees its node, so s must not be used
        // afterwards.
        auto take = [&](VpStripNode *s) {
            VpStripNode **link = &strips;
            while (*link != s) {
                link = &(*link)->next;
            }
            *link = s->next;
            std::memcpy(joined->indices + joined->count, s->indices, sizeof(VxUInt16) * s->count);
            joined->count += s->count;
            freeNode(s);
        };
        auto put = [&](VxUInt16 v) { joined->indices[joined->count++] = v; };
        take(strips);
        while (strips != nullptr) {
            const VxUInt16 last = joined->indices[joined->count - 1];
            const VxUInt16 before = joined->indices[joined->count - 2];
            const bool odd = joined->count % 2 != 0;
            VpStripNode *s = strips;
            // Cheapest case: a strip that begins with the last index can follow directly. After
            // a,b the strip b,c,d gives a,b,b,c,d, with two degenerate triangles before (b,c,d) at
            // even position 2.
            while (s != nullptr && s->indices[0] != last) {
                s = s->next;
            }
            if (s != nullptr) {
                if (keepWinding && odd) {
                    put(last);
                }
                take(s);
                continue;
            }
            s = strips;
            while (s != nullptr && s->indices[0] != before) {
                s = s->next;
            }
            if (s != nullptr) {
                // Repeating the index before the last costs one index and changes the parity, so
                // here it is an even count that needs a second one.
                put(before);
                if (keepWinding && !odd) {
                    put(before);
                }
                take(s);
                continue;
            }
            s = strips;
            // No corner in common: the last index and the new strip's first are repeated. Two
            // indices leave the parity as it was, so an odd count needs a third.
            put(last);
            put(s->indices[0]);
            if (keepWinding && odd) {
                put(s->indices[0]);
            }
            take(s);
        }
        // The list is empty by now; storing the result here keeps it owned by the Stripifier until
        // the builder takes it.
        strips = joined;
        return joined;
    }
};

enum class Stripify { greedy, greedyBest, search };

// Runs a fresh Stripifier over each material run, then packs the joined strips into one header.
// The header can be allocated only at the end, as the strip lengths are not known before. The list
// is not freed here, whatever the outcome.
VpMeshHeader *_vpMeshStripGreedyBuild(VpTriangleList *list, Stripify how, bool keepWinding)
{
    const VpBuildTriangle **order;
    VxUInt32 *groups;
    VxUInt32 groupCount;
    if (!_vpMeshSortTriangles(list, &order, &groups, &groupCount)) {
        return nullptr;
    }
    _VpMeshModuleBlock *module = _vpMeshModuleBlock();
    const VxUInt32 n = list->count;
    // The node list lives in the module block only for the length of this build. It must outlast
    // the Stripifiers, because the joined nodes are read after they are gone.
    module->stripNodeFreeList =
        VxFreeListCreate(sizeof(VpStripNode), VxInt32(n / 10 + 5), alignof(VpStripNode));
    // Zeroed, so that the cleanup can tell the groups that were finished from those never reached.
    auto **joined = static_cast<VpStripNode **>(_vxCalloc(groupCount, sizeof(VpStripNode *)));
    auto *copy = static_cast<VpBuildTriangle *>(_vxMalloc(sizeof(VpBuildTriangle) * n));
    VpMeshHeader *header = nullptr;
    bool ok = module->stripNodeFreeList != nullptr && joined != nullptr && copy != nullptr;
    size_t bytes = sizeof(VpMeshHeader);
    VxUInt32 total = 0;
    // start is advanced before g, so it moves by the length of the run just handled.
    for (VxUInt32 g = 0, start = 0; ok && g < groupCount; start += groups[g], g++) {
        Stripifier s;
        s.nodeList = module->stripNodeFreeList;
        s.n = groups[g];
        for (VxUInt32 i = 0; i < s.n; i++) {
            // The stripifier needs its triangles side by side, but order holds only pointers. One
            // buffer for the whole list is reused by every group, as no group is longer than that.
            copy[i] = *order[start + i];
        }
        s.tris = copy;
        ok = s._vpStripBuildAdjacency() &&
             (how == Stripify::search ? s._vpStripSearch()
                                      : s._vpStripGreedy(how == Stripify::greedyBest)) &&
             s._vpStripJoin(keepWinding) != nullptr;
        if (ok) {
            joined[g] = s.strips;
            // The joined strip now belongs to joined[g]; without this the destructor would free
            // it.
            s.strips = nullptr;
            bytes += sizeof(VpMesh) + sizeof(VxUInt16) * joined[g]->count;
            total += joined[g]->count;
        }
    }
    if (ok) {
        header = VpMeshHeaderAlloc(bytes);
    }
    if (header != nullptr) {
        header->flags = vpMESHHEADERTRISTRIP;
        header->meshCount = VxUInt16(groupCount);
        header->serialNumber = VpMeshNextSerialNumber();
        header->totalIndexCount = total;
        header->firstMeshOffset = 0;
        VpMesh *mesh = VpMeshHeaderGetMeshes(header);
        auto *index = reinterpret_cast<VxUInt16 *>(mesh + groupCount);
        for (VxUInt32 g = 0, start = 0; g < groupCount; start += groups[g], g++) {
            mesh[g].indices = index;
            mesh[g].indexCount = joined[g]->count;
            mesh[g].material = order[start]->material;
            std::memcpy(index, joined[g]->indices, sizeof(VxUInt16) * joined[g]->count);
            index += joined[g]->count;
        }
    } else {
        // Covers every failure since the sort, which posts its own error and has returned earlier.
        _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
    }
    if (joined != nullptr) {
        // The index arrays have to go before the node list is destroyed, since the nodes holding
        // their pointers disappear with it.
        for (VxUInt32 g = 0; g < groupCount; g++) {
            if (joined[g] != nullptr) {
                _vxFree(joined[g]->indices);
            }
        }
    }
    if (module->stripNodeFreeList != nullptr) {
        VxFreeListDestroy(module->stripNodeFreeList);
        module->stripNodeFreeList = nullptr;
    }
    _vxFree(joined);
    _vxFree(copy);
    _vxFree(order);
    _vxFree(groups);
    return header;
}

} // namespace

VpMeshHeader *VpMeshStripGreedyKeepWinding(VpTriangleList *list, void *)
{
    return _vpMeshStripGreedyBuild(list, Stripify::greedy, true);
}

VpMeshHeader *VpMeshStripGreedyBestKeepWinding(VpTriangleList *list, void *)
{
    return _vpMeshStripGreedyBuild(list, Stripify::greedyBest, true);
}

VpMeshHeader *VpMeshStripGreedy(VpTriangleList *list, void *)
{
    return _vpMeshStripGreedyBuild(list, Stripify::greedy, false);
}

VpMeshHeader *VpMeshStripGreedyBest(VpTriangleList *list, void *)
{
    return _vpMeshStripGreedyBuild(list, Stripify::greedyBest, false);
}

VpMeshHeader *VpMeshStripSearchKeepWinding(VpTriangleList *list, void *)
{
    return _vpMeshStripGreedyBuild(list, Stripify::search, true);
}

VpMeshHeader *VpMeshStripSearch(VpTriangleList *list, void *)
{
    return _vpMeshStripGreedyBuild(list, Stripify::search, false);
}

VxBool VpMeshSetTriStripMethod(VpMeshTriStripMethod method, void *data)
{
    // The data word is dropped together with the method, so the default does not inherit data
    // meant for another one.
    if (method == nullptr) {
        method = VpMeshStripGreedyKeepWinding;
        data = nullptr;
    }
    _vpMeshStatic.stripMethod = method;
    _vpMeshStatic.stripData = data;
    return 1;
}

VxBool VpMeshGetTriStripMethod(VpMeshTriStripMethod *method, void **data)
{
    // Either pointer may be null when only the other value is wanted.
    if (method != nullptr) {
        *method = _vpMeshStatic.stripMethod;
    }
    if (data != nullptr) {
        *data = _vpMeshStatic.stripData;
    }
    return 1;
}

VpMeshHeader *_vpMeshHeaderBuild(VpTriangleList *list, VxUInt32 flags)
{
    if (list == nullptr) {
        return nullptr;
    }
    // An empty list counts as success: it is consumed, and the answer is the shared static header,
    // not a new allocation. The builders are therefore not called with zero triangles from here.
    if (list->count == 0) {
        _vpTriangleListDestroy(list);
        return &_vpMeshStatic.emptyHeader;
    }
    // Only bit 0 is looked at. A strip method must leave the list alone, because it is destroyed
    // below once a header comes back.
    VpMeshHeader *header = (flags & 1) != 0
                               ? _vpMeshStatic.stripMethod(list, _vpMeshStatic.stripData)
                               : _vpMeshBuildTriangleLists(list);
    if (header != nullptr) {
        _vpTriangleListDestroy(list);
    }
    return header;
}
