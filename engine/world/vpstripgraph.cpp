/*
 * Turns groups of triangles into triangle strips by way of a graph whose nodes are triangles and
 * whose edges join neighbours. A flag on an edge says that a strip runs across it. A new graph has
 * no flags set; the greedy pass and the tunnelling pass set them, and emission then follows
 * flagged edges and writes indices, joining the strips of a group into one. Passes and emission
 * share the list of strip ends, which must be brought up to date after flags change, and one
 * counter of stamps that marks visited triangles.
 */
#include "vpstripgraph.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "plcore/vxengine.h"
#include "base/container_of.h"

namespace {

// Stamps for visits, shared by every graph; 0 is never handed out.
VxUInt32 graphStamp = 0;

VxUInt32 nextStamp()
{
    // The counter can wrap to 0, the stamp that a new triangle holds, so 0 is skipped; otherwise
    // an untouched triangle would look visited.
    if (++graphStamp == 0) {
        graphStamp = 1;
    }
    return graphStamp;
}

// An empty list is a head that points to itself, so pushing and unlinking need no test for null
// neighbours.
void listInit(VpStripGraphLink *head) { head->next = head->prev = head; }

void listPushFront(VpStripGraphLink *head, VpStripGraphLink *link)
{
    // The new link must take over head->next before the head is changed, or the rest of the list
    // is lost.
    link->next = head->next;
    link->prev = head;
    head->next->prev = link;
    head->next = link;
}

void listUnlink(VpStripGraphLink *link)
{
    link->prev->next = link->next;
    link->next->prev = link->prev;
    // Null pointers are the mark for being in no list, which listed() reads; free triangles and
    // strip ends are recognised by it.
    link->next = link->prev = nullptr;
}

bool listed(const VpStripGraphLink *link) { return link->next != nullptr; }

// A triangle carries a separate link for each list it can be in, so the offset must be that of the
// link belonging to the list being walked.
template <size_t Offset>
VpStripGraphTriangle *triangleOf(VpStripGraphLink *link)
{
    return ContainerOf<VpStripGraphTriangle>(link, Offset);
}

VpStripGraphTriangle *fromStripEnd(VpStripGraphLink *link)
{
    return triangleOf<offsetof(VpStripGraphTriangle, stripEndLink)>(link);
}
VpStripGraphTriangle *fromAll(VpStripGraphLink *link)
{
    return triangleOf<offsetof(VpStripGraphTriangle, allLink)>(link);
}
VpStripGraphTriangle *fromBucket(VpStripGraphLink *link)
{
    return triangleOf<offsetof(VpStripGraphTriangle, bucketLink)>(link);
}

// Answers the triangle on the other side of e, or null at a border, where only first is set. The
// triangle t must be one of the edge's two, since no third case is told apart.
VpStripGraphTriangle *across(const VpStripGraphEdge *e, const VpStripGraphTriangle *t)
{
    return e->first == t ? e->second : e->first;
}

bool hasVertex(const VpStripGraphTriangle *t, VxUInt16 v)
{
    return t->vertIndex[0] == v || t->vertIndex[1] == v || t->vertIndex[2] == v;
}

bool edgeHas(const VpStripGraphEdge *e, VxUInt16 v)
{
    return e->vertIndex[0] == v || e->vertIndex[1] == v;
}

VxUInt32 stripEdges(const VpStripGraphTriangle *t)
{
    VxUInt32 n = 0;
    for (const VpStripGraphEdge *e : t->edges) {
        // A flag on a border edge does not count, as no strip can go on there.
        n += e->inStrip != 0 && e->second != nullptr;
    }
    return n;
}

// Keeps a triangle in the strip-end list exactly while it has fewer than
// two strip edges.
void updateStripEnd(VpStripGraph *graph, VpStripGraphTriangle *t)
{
    const bool end = stripEdges(t) < 2;
    if (end && !listed(&t->stripEndLink)) {
        listPushFront(&graph->stripEnds, &t->stripEndLink);
    } else if (!end && listed(&t->stripEndLink)) {
        listUnlink(&t->stripEndLink);
    }
}

} // namespace

// Steps along a strip without stored direction: the caller passes the triangle it came from, and
// any edge touching that one is skipped. With a null previous the first flagged edge in edge order
// is taken, so from the middle of a strip this picks one of two directions. Null means the strip
// ends here.
VpStripGraphTriangle *_vpStripGraphNextInStrip(const VpStripGraphTriangle *triangle,
                                               const VpStripGraphTriangle *previous)
{
    for (const VpStripGraphEdge *e : triangle->edges) {
        if (e->inStrip != 0 && e->second != nullptr && e->first != previous &&
            e->second != previous) {
            return across(e, triangle);
        }
    }
    return nullptr;
}

// Graph build.

VpStripGraph *_vpStripGraphBuild(const VpBuildTriangle *const *triangles, VxUInt32 count)
{
    // The first pass counts the triangles with three different corners and finds the largest index
    // among them, which set the sizes of the allocations below.
    VxUInt32 kept = 0;
    VxUInt32 largest = 0;
    for (VxUInt32 i = 0; i < count; i++) {
        const VxUInt16 *c = triangles[i]->vertIndex;
        if (c[0] != c[1] && c[1] != c[2] && c[2] != c[0]) {
            kept++;
            for (int k = 0; k < 3; k++) {
                largest = c[k] > largest ? c[k] : largest;
            }
        }
    }
    // The graph, its triangles and its edges lie in one block. Three edges a triangle is the worst
    // case, when nothing is shared; two triangles with a common side use five of their six.
    const size_t bytes = sizeof(VpStripGraph) + sizeof(VpStripGraphTriangle) * kept +
                         sizeof(VpStripGraphEdge) * 3 * size_t(kept);
    auto *graph = static_cast<VpStripGraph *>(_vxMalloc(bytes));
    // Per vertex, the edges whose smaller index it is.
    struct VertexEdge {
        VpStripGraphEdge *edge;
        VertexEdge *next;
        VertexEdge *prev;
    };
    // Indexed by vertex number, hence one entry more than the largest index. The zeroed entries
    // are empty chains.
    auto **byVertex = static_cast<VertexEdge **>(_vxCalloc(largest + 1, sizeof(VertexEdge *)));
    // One record is needed for each edge made, so three a triangle suffice; the extra one in kept
    // + 1 keeps the size above zero when all triangles were dropped.
    auto *records = static_cast<VertexEdge *>(_vxMalloc(sizeof(VertexEdge) * 3 * (kept + 1)));
    if (graph == nullptr || byVertex == nullptr || records == nullptr) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
        _vxFree(graph);
        _vxFree(byVertex);
        _vxFree(records);
        return nullptr;
    }
    // Zeroing gives the starting state that the rest relies on: no strip flags, no second
    // triangles, stamps of 0 and links that are in no list.
    std::memset(graph, 0, bytes);
    // This is the count passed in, including degenerate triangles that get no node. The length of
    // the triangles list is the number of nodes.
    graph->numTriangles = count;
    listInit(&graph->stripEnds);
    listInit(&graph->triangles);
    listInit(&graph->spare[0]);
    listInit(&graph->spare[1]);
    listInit(&graph->edges);
    auto *nodes = reinterpret_cast<VpStripGraphTriangle *>(graph + 1);
    auto *edges = reinterpret_cast<VpStripGraphEdge *>(nodes + kept);
    VxUInt32 usedEdges = 0, usedRecords = 0;
    VpStripGraphTriangle *t = nodes;
    for (VxUInt32 i = 0; i < count; i++) {
        const VxUInt16 *c = triangles[i]->vertIndex;
        // This must be the same test as in the first pass, or the nodes would outrun the room
        // counted for them.
        if (c[0] == c[1] || c[1] == c[2] || c[2] == c[0]) {
            continue;
        }
        t->numEdges = 3;
        std::memcpy(t->vertIndex, c, sizeof(t->vertIndex));
        for (int k = 0; k < 3; k++) {
            const VxUInt16 a = c[k], b = c[(k + 1) % 3];
            // Ordering the two indices makes both directions of a side the same key: 7 to 4 and 4
            // to 7 are both looked up under vertex 4 with 7 as the other end.
            const VxUInt16 lo = a < b ? a : b, hi = a < b ? b : a;
            VpStripGraphEdge *found = nullptr;
            for (VertexEdge *r = byVertex[lo]; r != nullptr; r = r->next) {
                VpStripGraphEdge *e = r->edge;
                // An edge joins at most two triangles. A third one on the same side finds second
                // taken and opens a new edge, which a fourth can then complete.
                if (e->vertIndex[1] != hi || e->second != nullptr) {
                    continue;
                }
                int shared = 0;
                for (VxUInt16 v : t->vertIndex) {
                    shared += hasVertex(e->first, v);
                }
                // Neighbours must share exactly two corners. A copy of the same triangle, in
                // either winding, shares three and is not joined, so two joined triangles have
                // just one edge between them and one corner each that the other lacks.
                if (shared == 2) {
                    found = e;
                    break;
                }
            }
            if (found != nullptr) {
                found->second = t;
            } else {
                found = &edges[usedEdges++];
                found->first = t;
                found->vertIndex[0] = lo;
                found->vertIndex[1] = hi;
                listPushFront(&graph->edges, &found->edgeLink);
                VertexEdge *r = &records[usedRecords++];
                r->edge = found;
                r->prev = nullptr;
                r->next = byVertex[lo];
                if (r->next != nullptr) {
                    r->next->prev = r;
                }
                byVertex[lo] = r;
            }
            // Slot k holds the side from corner k to corner k + 1, wrapping round after the last.
            t->edges[k] = found;
        }
        // Without flagged edges a triangle is a strip of its own, so it starts out as a strip end.
        listPushFront(&graph->stripEnds, &t->stripEndLink);
        listPushFront(&graph->triangles, &t->allLink);
        t++;
    }
    _vxFree(byVertex);
    _vxFree(records);
    return graph;
}

void _vpStripGraphDestroy(VpStripGraph *graph) { _vxFree(graph); }

// Greedy pass.

namespace {

// Sorts the triangles not yet in a strip by their number of free neighbours, 0 to 3. Being linked
// into a bucket is what makes a triangle free, so unlinking it is how a strip claims it.
struct Buckets {
    VpStripGraphLink head[4];

    static bool isFree(const VpStripGraphTriangle *t) { return listed(&t->bucketLink); }

    static VxUInt32 freeNeighbours(const VpStripGraphTriangle *t)
    {
        VxUInt32 n = 0;
        for (const VpStripGraphEdge *e : t->edges) {
            const VpStripGraphTriangle *o = across(e, t);
            n += o != nullptr && isFree(o);
        }
        return n;
    }

    // Takes a triangle with the fewest free neighbours, since it is the likeliest to be left alone
    // once other strips have claimed what surrounds it. Null means that no free triangle remains.
    VpStripGraphTriangle *lowest()
    {
        for (VpStripGraphLink &h : head) {
            if (h.next != &h) {
                return fromBucket(h.next);
            }
        }
        return nullptr;
    }
};

// Walks a strip from t across its edge j mod 3, as a trial (stamping) or
// for good (marking strip edges and taking triangles out of the buckets).
// Answers the triangles in the strip.
VxUInt32 greedyWalk(VpStripGraph *graph, VpStripGraphTriangle *t, int j, VxUInt32 stamp,
                    bool commit)
{
    // The six values of j are the three edges with either endpoint as the first pivot: j = 4
    // starts across edge 1 with its second vertex as pivot.
    VpStripGraphEdge *edge = t->edges[j % 3];
    VxUInt16 pivot = edge->vertIndex[j < 3 ? 0 : 1];
    VxUInt32 length = 1;
    if (!commit) {
        t->stamp = stamp;
    }
    auto usable = [&](const VpStripGraphTriangle *x) {
        // A trial leaves the buckets alone and avoids its own path by stamp. A committed walk has
        // unlinked what it passed, so the bucket test is enough, and both take the same route from
        // the same start.
        return x != nullptr && Buckets::isFree(x) && (commit || x->stamp != stamp);
    };
    VpStripGraphTriangle *current = t;
    for (;;) {
        VpStripGraphTriangle *next = across(edge, current);
        if (!usable(next)) {
            return length;
        }
        if (commit) {
            edge->inStrip = 1;
            listUnlink(&next->bucketLink);
            next->stamp = 0;
            // The flag on the edge has to be set first, because the strip ends are worked out from
            // the flags of both triangles.
            updateStripEnd(graph, current);
            updateStripEnd(graph, next);
        } else {
            next->stamp = stamp;
        }
        length++;
        VpStripGraphEdge *exit = nullptr;
        // The first pass looks for an exit that avoids the pivot, which keeps the strip
        // alternating; the second accepts one around the pivot, which costs a swap when written.
        // After crossing (A, B) with pivot A into (A, B, C), the exit (B, C) is preferred to (A,
        // C).
        for (int pass = 0; pass < 2 && exit == nullptr; pass++) {
            for (VpStripGraphEdge *e : next->edges) {
                if (e != edge && (pass == 1 || !edgeHas(e, pivot)) && usable(across(e, next))) {
                    exit = e;
                    break;
                }
            }
        }
        if (exit == nullptr) {
            return length;
        }
        // The new pivot is the vertex that the entered and the left edge have in common. In the
        // example above it becomes B, so the next preferred exit is the one without B.
        pivot = edgeHas(exit, edge->vertIndex[0]) ? edge->vertIndex[0] : edge->vertIndex[1];
        current = next;
        edge = exit;
    }
}

} // namespace

VpStripGraph *VpStripGraphGreedy(VpStripGraph *graph)
{
    Buckets buckets;
    for (VpStripGraphLink &h : buckets.head) {
        listInit(&h);
    }
    for (VpStripGraphLink *l = graph->triangles.next; l != &graph->triangles; l = l->next) {
        VpStripGraphTriangle *t = fromAll(l);
        VxUInt32 n = 0;
        for (const VpStripGraphEdge *e : t->edges) {
            n += e->second != nullptr;
        }
        // All neighbours are free at the start, so counting them is enough.
        // Buckets::freeNeighbours would count too few here, as it sees only triangles already
        // linked.
        listPushFront(&buckets.head[n], &t->bucketLink);
    }
    while (VpStripGraphTriangle *t = buckets.lowest()) {
        VxUInt32 bestLength = 0;
        int best = 0;
        for (int j = 0; j < 6; j++) {
            const VxUInt32 length = greedyWalk(graph, t, j, nextStamp(), false);
            // Only a longer strip replaces the best, so the lowest j wins a tie. A walk counts its
            // first triangle, so some j is always chosen.
            if (length > bestLength) {
                bestLength = length;
                best = j;
            }
        }
        // The start must leave its bucket before the committed walk, which could otherwise come
        // back to it and close a ring.
        listUnlink(&t->bucketLink);
        t->stamp = 0;
        greedyWalk(graph, t, best, 0, true);
        // The strip's neighbours have fewer free neighbours now.
        const VpStripGraphTriangle *previous = nullptr;
        // The start is an end of the new strip, so following it in one direction reaches all its
        // triangles.
        for (const VpStripGraphTriangle *x = t; x != nullptr;) {
            for (const VpStripGraphEdge *e : x->edges) {
                VpStripGraphTriangle *o = across(e, x);
                if (o != nullptr && Buckets::isFree(o)) {
                    listUnlink(&o->bucketLink);
                    listPushFront(&buckets.head[Buckets::freeNeighbours(o)], &o->bucketLink);
                }
            }
            const VpStripGraphTriangle *next = _vpStripGraphNextInStrip(x, previous);
            previous = x;
            x = next;
        }
    }
    return graph;
}

// Costs.

VxUInt32 VpStripGraphDefaultCost(VpStripGraphTriangle *first, VxUInt32 stamp, void *)
{
    // A turn: four consecutive triangles around one vertex, which the
    // strip can only follow with a swap.
    const VpStripGraphTriangle *window[4] = {};
    // The value before grows until the first turn, and since counts from the last one. Without a
    // turn since stays 0.
    VxUInt32 seen = 0, turns = 0, before = 1, since = 0;
    const VpStripGraphTriangle *previous = nullptr;
    // The caller must pass a stamp that none of these triangles holds; meeting it again ends the
    // walk even if the strip is a ring.
    for (VpStripGraphTriangle *x = first; x != nullptr && x->stamp != stamp;) {
        x->stamp = stamp;
        window[0] = window[1];
        window[1] = window[2];
        window[2] = window[3];
        window[3] = x;
        if (++seen >= 4) {
            bool turn = false;
            for (VxUInt16 v : window[0]->vertIndex) {
                turn = turn || (hasVertex(window[1], v) && hasVertex(window[2], v) &&
                                hasVertex(window[3], v));
            }
            if (turn) {
                turns++;
                since = 1;
            } else if (turns == 0) {
                before++;
            } else {
                since++;
            }
        }
        VpStripGraphTriangle *next = _vpStripGraphNextInStrip(x, previous);
        previous = x;
        x = next;
    }
    // A strip costs as much as four turns, so joining strips outweighs a few swaps. The smaller
    // distance favours turns near an end: six triangles with their one turn at the fifth cost
    // 50002, and at the sixth 50001.
    return 40000 + 10000 * turns + (before < since ? before : since);
}

// Tunnelling.

namespace {

// Improves the strips by flipping the flags along a path that alternates between unflagged and
// flagged edges. Triangles inside such a path gain one strip edge and lose one, so only its two
// ends change their number.
struct Tunneller {
    VpStripGraph *graph;
    const VpStripTunnelParams *params;
    VpStripGraphTriangle **path; // triangles, maxLength + 1
    VpStripGraphEdge **edges;    // edges between them
    int *nextEdge;               // per depth, the edge to try next

    // Flipping twice restores the flags, which is how a path is tried and taken back.
    void flip(int length)
    {
        for (int i = 0; i < length; i++) {
            edges[i]->inStrip ^= 1;
        }
    }

    // The triangles reachable along strip edges from x, stamped; answers
    // whether they close into a cycle. *end gets the end that comes first
    // in memory, the strip's canonical start.
    bool strip(VpStripGraphTriangle *x, VxUInt32 stamp, VpStripGraphTriangle **end)
    {
        *end = x;
        x->stamp = stamp;
        // Side 0 follows one strip edge from x and side 1 the other, each remembering the last
        // triangle it reached. A triangle without strip edges stays both ends.
        VpStripGraphTriangle *ends[2] = {x, x};
        VpStripGraphTriangle *firstStep = nullptr;
        for (int side = 0; side < 2; side++) {
            const VpStripGraphTriangle *previous = side == 0 ? nullptr : firstStep;
            VpStripGraphTriangle *at = _vpStripGraphNextInStrip(x, previous);
            if (side == 0) {
                firstStep = at;
            } else if (firstStep == nullptr) {
                break;
            }
            const VpStripGraphTriangle *from = x;
            while (at != nullptr) {
                // Coming back to x means the flags form a ring, which has no end to start from;
                // *end is then just x.
                if (at == x) {
                    return true;
                }
                if (at->stamp == stamp) {
                    break;
                }
                at->stamp = stamp;
                ends[side] = at;
                VpStripGraphTriangle *next = _vpStripGraphNextInStrip(at, from);
                from = at;
                at = next;
            }
        }
        *end = ends[0] < ends[1] ? ends[0] : ends[1];
        return false;
    }

    bool makesCycle(int length)
    {
        const VxUInt32 stamp = nextStamp();
        for (int i = 0; i <= length; i++) {
            VpStripGraphTriangle *end;
            // One stamp serves the whole path, so a strip already followed from an earlier
            // triangle is not walked again.
            if (path[i]->stamp != stamp && strip(path[i], stamp, &end)) {
                return true;
            }
        }
        return false;
    }

    // The summed cost of the strips through the path's triangles, each
    // strip counted once and costed from its canonical start.
    unsigned long long cost(int length)
    {
        unsigned long long sum = 0;
        const VxUInt32 counted = nextStamp();
        for (int i = 0; i <= length; i++) {
            if (path[i]->stamp == counted) {
                continue;
            }
            VpStripGraphTriangle *start;
            // This finds the start with a stamp of its own, because the cost function needs
            // another one to stamp the same triangles with.
            strip(path[i], nextStamp(), &start);
            sum += params->costCallback != nullptr
                       ? params->costCallback(start, nextStamp(), params->costData)
                       : VpStripGraphDefaultCost(start, nextStamp(), nullptr);
            // The two walks above overwrote the stamps, so the strip is marked as counted last.
            // Later path triangles on it are then skipped.
            strip(start, counted, &start);
        }
        return sum;
    }

    bool tryPath(int length)
    {
        // A path of odd length ends by adding an edge, so its last triangle must still have fewer
        // than two strip edges. With an even length the last step removes one, and any triangle
        // will do.
        if (length % 2 == 1 && !listed(&path[length]->stripEndLink)) {
            return false;
        }
        flip(length);
        // Rings are ruled out before costing, since a cost is taken from a strip's end.
        if (makesCycle(length)) {
            flip(length);
            return false;
        }
        // A path of one edge joins two strip ends and removes nothing, so it is accepted without
        // comparing costs.
        if (length > 1) {
            const unsigned long long changed = cost(length);
            flip(length);
            const unsigned long long before = cost(length);
            // The flags are already back in their old state here, so giving up needs no further
            // flip. An equal cost is refused too.
            if (changed >= before) {
                return false;
            }
            flip(length);
        }
        for (int i = 0; i <= length; i++) {
            updateStripEnd(graph, path[i]);
        }
        return true;
    }

    // Depth-first search from the strip end s for an alternating path of
    // at most limit edges (odd steps off the strips, even steps along
    // them); applies the first path that improves the strips.
    bool search(VpStripGraphTriangle *s, int limit)
    {
        path[0] = s;
        nextEdge[0] = 0;
        int depth = 0;
        for (;;) {
            // At the limit, or with all three edges tried, the search steps back one triangle and
            // goes on with that one's next edge. Running out at depth 0 means that s has no
            // improving path.
            if (depth == limit || nextEdge[depth] == 3) {
                if (depth == 0) {
                    return false;
                }
                depth--;
                continue;
            }
            VpStripGraphTriangle *at = path[depth];
            // The counter moves on before the edge is tested, so a rejected edge is not tried
            // again on return to this depth.
            VpStripGraphEdge *e = at->edges[nextEdge[depth]++];
            const VxUInt32 wantStrip = depth % 2 == 1 ? 1 : 0;
            VpStripGraphTriangle *next = across(e, at);
            if (e->inStrip != wantStrip || next == nullptr) {
                continue;
            }
            bool visited = false;
            for (int i = 0; i <= depth && !visited; i++) {
                // A triangle may appear only once on a path, or flipping would change its strip
                // edges more than the alternation allows for.
                visited = path[i] == next;
            }
            if (visited) {
                continue;
            }
            edges[depth] = e;
            path[depth + 1] = next;
            if (tryPath(depth + 1)) {
                return true;
            }
            depth++;
            nextEdge[depth] = 0;
        }
    }
};

} // namespace

VpStripGraph *VpStripGraphTunnel(VpStripGraph *graph, const VpStripTunnelParams *params)
{
    // Besides having nothing to do, an empty graph would lead to a division by zero in the rate
    // below.
    if (params == nullptr || params->maxLength == 0 || graph->numTriangles == 0) {
        return graph;
    }
    // A path of n edges has n + 1 triangles, and the search also resets nextEdge at its full
    // depth.
    const VxUInt32 room = params->maxLength + 1;
    Tunneller tunnel{graph, params,
                     static_cast<VpStripGraphTriangle **>(_vxMalloc(sizeof(void *) * room)),
                     static_cast<VpStripGraphEdge **>(_vxMalloc(sizeof(void *) * room)),
                     static_cast<int *>(_vxMalloc(sizeof(int) * room))};
    if (tunnel.path != nullptr && tunnel.edges != nullptr && tunnel.nextEdge != nullptr) {
        // Higher quality lowers the rate at which the search gives up: quality 0 gives 1, 0.5
        // about 0.032 and 1 gives 0.001.
        const float threshold = std::pow(0.001f, params->quality);
        float rate = 0;
        for (VxUInt32 limit = 1;;) {
            VxUInt32 found = 0;
            VpStripGraphLink *l = graph->stripEnds.next;
            while (l != &graph->stripEnds) {
                if (tunnel.search(fromStripEnd(l), int(limit))) {
                    found++;
                    // The applied path may have unlinked l from the list, leaving its next null,
                    // so the scan restarts at the head. A failed search leaves the list as it was,
                    // so stepping on is fine there.
                    l = graph->stripEnds.next;
                } else {
                    l = l->next;
                }
            }
            // Half of the old rate is carried over, so a single poor round need not end the
            // search. With a threshold of 0.032, a rate of 0.1 survives one round without finds at
            // 0.05 and stops after the second at 0.025.
            rate = rate * 0.5f + float(found) / float(graph->numTriangles);
            limit++;
            // The limit has already been raised here, so a maxLength of 8 searches limits 1 to 7;
            // a maxLength of 1 still gets its one round.
            if (rate < threshold || limit >= params->maxLength) {
                break;
            }
        }
    } else {
        _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
    }
    _vxFree(tunnel.path);
    _vxFree(tunnel.edges);
    _vxFree(tunnel.nextEdge);
    return graph;
}

// Emission.

namespace {

// Whether the triangle drawn at strip position pos by (a, b, c) has the
// winding of t.
bool drawnAsOwn(VxUInt16 a, VxUInt16 b, VxUInt16 c, VxUInt32 pos, const VpStripGraphTriangle *t)
{
    // A strip reverses the winding of every second triangle. Indices 0 1 2 3 draw (0, 1, 2) and
    // then (2, 1, 3), so at an odd position the first two are swapped before comparing.
    if (pos % 2 != 0) {
        const VxUInt16 s = a;
        a = b;
        b = s;
    }
    const VxUInt16 *v = t->vertIndex;
    for (int r = 0; r < 3; r++) {
        // The three rotations of a triangle have the same winding, so any of them matches; a
        // mirrored order matches none.
        if (v[r] == a && v[(r + 1) % 3] == b && v[(r + 2) % 3] == c) {
            return true;
        }
    }
    return false;
}

VxUInt16 otherVertex(const VpStripGraphTriangle *t, VxUInt16 a, VxUInt16 b)
{
    // The corners of a graph triangle differ, so one of them is always neither a nor b.
    for (VxUInt16 v : t->vertIndex) {
        if (v != a && v != b) {
            return v;
        }
    }
    return t->vertIndex[0];
}

// Writes the strips of one graph into a single index run. A strip is first gathered into seq by
// collect and then written by strip, which stamps its triangles so that they are not written
// twice.
struct Emitter {
    VpStripGraph *graph;
    VxUInt16 *out;
    VxUInt32 count;
    bool keepWinding;
    VpStripGraphTriangle **seq; // room for every triangle of the graph
    VxUInt32 emitted;           // stamp of the triangles written

    // The strip from x (at most max triangles), stopping before written
    // triangles and before coming back to one already taken.
    VxUInt32 collect(VpStripGraphTriangle *x, VxUInt32 max)
    {
        const VxUInt32 taken = nextStamp();
        VxUInt32 k = 0;
        const VpStripGraphTriangle *previous = nullptr;
        // Calls from fits leave only their own stamp behind, and a later call uses a new one, so
        // looking at a strip does not use it up.
        while (x != nullptr && k < max && x->stamp != emitted && x->stamp != taken) {
            x->stamp = taken;
            seq[k++] = x;
            VpStripGraphTriangle *next = _vpStripGraphNextInStrip(x, previous);
            previous = x;
            x = next;
        }
        return k;
    }

    // The strip's first three indices: the corner only the first triangle
    // has, the other corner it shares with the second, then the corner it
    // shares with the second and third.
    void firstThree(VxUInt32 k, VxUInt16 f[3])
    {
        const VpStripGraphTriangle *t0 = seq[0];
        if (k == 1) {
            std::memcpy(f, t0->vertIndex, sizeof(VxUInt16) * 3);
            return;
        }
        int lone = 0;
        // Joined triangles share exactly two corners, so this stops at the one corner the second
        // lacks.
        while (hasVertex(seq[1], t0->vertIndex[lone])) {
            lone++;
        }
        const VxUInt16 r = t0->vertIndex[lone];
        VxUInt16 o = t0->vertIndex[(lone + 1) % 3];
        VxUInt16 s = t0->vertIndex[(lone + 2) % 3];
        // The third index should be the one that the third triangle also uses, or the second
        // triangle would need a swap straight away.
        if (k >= 3 && hasVertex(seq[2], o) && !hasVertex(seq[2], s)) {
            const VxUInt16 x = o;
            o = s;
            s = x;
        }
        f[0] = r;
        f[1] = o;
        f[2] = s;
    }

    void put(VxUInt16 v) { out[count++] = v; }

    void strip(VxUInt32 k)
    {
        VxUInt16 f[3];
        firstThree(k, f);
        if (count != 0) {
            // Repeating the last index and the new first one joins the strips through triangles
            // without area: 5 followed by 7 8 9 becomes 5 5 7 7 8 9.
            const VxUInt16 last = out[count - 1];
            put(last);
            put(f[0]);
        }
        // The count is now the position of the strip's first triangle. One more copy of its first
        // index moves it by one place and so reverses its winding.
        if (keepWinding && !drawnAsOwn(f[0], f[1], f[2], count, seq[0])) {
            put(f[0]);
        }
        put(f[0]);
        put(f[1]);
        put(f[2]);
        for (VxUInt32 i = 1; i < k; i++) {
            const VpStripGraphTriangle *t = seq[i];
            // The last two indices are the side shared with the previous triangle, and v is the
            // one corner of t still to be written.
            const VxUInt16 p = out[count - 2], q = out[count - 1];
            const VxUInt16 v = otherVertex(t, p, q);
            // Where the next triangle joins: across (q, v) needs nothing,
            // across (p, v) a swap.
            const bool turn = i + 1 < k && !hasVertex(seq[i + 1], q);
            const bool right = !keepWinding || drawnAsOwn(p, q, v, count - 2, t);
            if (right) {
                if (turn) {
                    // Writing p v after p q draws (q, p, v) one place later. The reversed order
                    // and the changed parity cancel out, so the winding holds, and the strip now
                    // ends on the side (p, v).
                    put(p);
                }
            } else if (turn || i + 1 == k) {
                // The indices p q q p v draw (q, p, v) two places later, with the same parity but
                // reversed order, which turns the winding round. The strip ends on (p, v), as a
                // turn needs; after the last triangle the side does not matter.
                put(q);
                put(p);
            } else {
                // The indices p q p p q v draw (p, q, v) three places later, which turns the
                // winding round by parity alone and keeps (q, v) as the side for the next
                // triangle.
                put(p);
                put(p);
                put(q);
            }
            put(v);
        }
        for (VxUInt32 i = 0; i < k; i++) {
            seq[i]->stamp = emitted;
        }
    }

    // Whether the strip from x starts with the right winding here.
    bool fits(VpStripGraphTriangle *x)
    {
        // Three triangles are all that firstThree looks at.
        const VxUInt32 k = collect(x, 3);
        VxUInt16 f[3];
        firstThree(k, f);
        // Joining a strip to earlier output adds two indices, which leaves the parity alone, so
        // the present count can stand for the position.
        return drawnAsOwn(f[0], f[1], f[2], count, seq[0]);
    }

    void run()
    {
        for (;;) {
            VpStripGraphTriangle *chosen = nullptr, *first = nullptr;
            // Each round scans from the head again, because the strip just written may have
            // changed the parity and with it which strips fit.
            for (VpStripGraphLink *l = graph->stripEnds.next; l != &graph->stripEnds; l = l->next) {
                VpStripGraphTriangle *x = fromStripEnd(l);
                if (x->stamp == emitted) {
                    continue;
                }
                // The first unwritten end is kept as a fallback for when no strip fits; strip()
                // then repeats an index to correct the winding.
                if (first == nullptr) {
                    first = x;
                }
                if (!keepWinding || fits(x)) {
                    chosen = x;
                    break;
                }
            }
            chosen = chosen != nullptr ? chosen : first;
            // Triangles no strip end leads to (strips closed into a ring by
            // a callback) are written from anywhere.
            for (VpStripGraphLink *l = graph->triangles.next;
                 chosen == nullptr && l != &graph->triangles; l = l->next) {
                if (fromAll(l)->stamp != emitted) {
                    chosen = fromAll(l);
                }
            }
            if (chosen == nullptr) {
                return;
            }
            // No limit is needed: the triangles collected are all different, and seq has room for
            // the whole graph.
            strip(collect(chosen, 0xFFFFFFFFu));
        }
    }
};

} // namespace

// The caller must have set mesh->indices with enough room, as nothing here checks it. Without
// method data the winding is kept. A graph with no triangles succeeds with an index count of 0.
VxBool _vpStripGraphEmit(VpStripGraph *graph, VpMesh *mesh, const VpStripGraphMethodData *data)
{
    VxUInt32 triangles = 0;
    for (VpStripGraphLink *l = graph->triangles.next; l != &graph->triangles; l = l->next) {
        triangles++;
    }
    mesh->indexCount = 0;
    if (triangles == 0) {
        return 1;
    }
    auto **seq =
        static_cast<VpStripGraphTriangle **>(_vxMalloc(sizeof(VpStripGraphTriangle *) * triangles));
    if (seq == nullptr) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
        return 0;
    }
    Emitter e{graph, mesh->indices, 0, data == nullptr || data->ignoreWinding == 0,
              seq,   nextStamp()};
    e.run();
    mesh->indexCount = e.count;
    _vxFree(seq);
    return 1;
}

// The methods.

VpMeshHeader *VpMeshStripPerTriangle(VpTriangleList *list, void *)
{
    const VxUInt32 n = list->count;
    // The mesh count is 16 bits: more triangles would lose meshes.
    if (n > 0xFFFF) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_BADARG);
        return nullptr;
    }
    // The block holds the header, then the n meshes, then three indices for each of them.
    const size_t bytes = sizeof(VpMeshHeader) + (sizeof(VpMesh) + 3 * sizeof(VxUInt16)) * n;
    VpMeshHeader *header = VpMeshHeaderAlloc(bytes);
    if (header == nullptr) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
        return nullptr;
    }
    std::memset(header, 0xCD, bytes);
    header->flags = vpMESHHEADERTRISTRIP;
    header->meshCount = VxUInt16(n);
    header->serialNumber = VpMeshNextSerialNumber();
    header->totalIndexCount = 3 * n;
    header->firstMeshOffset = 0;
    VpMesh *mesh = VpMeshHeaderGetMeshes(header);
    auto *index = reinterpret_cast<VxUInt16 *>(mesh + n);
    for (VxUInt32 i = 0; i < n; i++) {
        const VpBuildTriangle &t = list->triangles[i];
        // Mesh i owns the indices from 3 * i on, so they are also consecutive over the whole
        // header.
        mesh[i].indices = index + 3 * i;
        mesh[i].indexCount = 3;
        mesh[i].material = t.material;
        std::memcpy(mesh[i].indices, t.vertIndex, sizeof(t.vertIndex));
    }
    return header;
}

// Makes one mesh for each group of sorted triangles. The strips themselves come from the graph
// callback; without one no edge is flagged, and each triangle is written as a strip of its own
// with joins between them.
VpMeshHeader *VpMeshStripGraph(VpTriangleList *list, void *data)
{
    const auto *method = static_cast<const VpStripGraphMethodData *>(data);
    const VpBuildTriangle **order;
    VxUInt32 *groups;
    VxUInt32 groupCount;
    if (!_vpMeshSortTriangles(list, &order, &groups, &groupCount)) {
        return nullptr;
    }
    const VxUInt32 n = list->count;
    // Zeroed entries let the cleanup at the end tell which graphs were built when a later one
    // fails.
    auto **graphs = static_cast<VpStripGraph **>(_vxCalloc(groupCount, sizeof(VpStripGraph *)));
    bool ok = graphs != nullptr;
    if (!ok) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
    }
    // The start of the next group is advanced by groups[g] before g moves on; the other way round
    // it would add the wrong group's size.
    for (VxUInt32 g = 0, start = 0; ok && g < groupCount; start += groups[g], g++) {
        graphs[g] = _vpStripGraphBuild(order + start, groups[g]);
        ok = graphs[g] != nullptr;
        if (ok && method != nullptr && method->graphCallback != nullptr) {
            method->graphCallback(graphs[g], method->callbackData);
        }
    }
    // Room for six indices a triangle: a strip of k triangles with its
    // join and every turn and winding fix takes at most 4k + 2.
    const size_t room =
        sizeof(VpMeshHeader) + sizeof(VpMesh) * groupCount + 6 * sizeof(VxUInt16) * size_t(n);
    VpMeshHeader *header = ok ? VpMeshHeaderAlloc(room) : nullptr;
    if (ok && header == nullptr) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
    }
    if (header != nullptr) {
        VpMesh *mesh = VpMeshHeaderGetMeshes(header);
        auto *index = reinterpret_cast<VxUInt16 *>(mesh + groupCount);
        VxUInt32 total = 0;
        for (VxUInt32 g = 0, start = 0; g < groupCount; start += groups[g], g++) {
            // A group begins where the last one stopped writing, not at its share of the worst
            // case, so the unused room gathers at the end of the block.
            mesh[g].indices = index;
            mesh[g].material = order[start]->material;
            if (!_vpStripGraphEmit(graphs[g], &mesh[g], method)) {
                VpMeshHeaderFree(header);
                // The null header skips the rest of the setup and becomes the answer, while the
                // graphs and sort arrays are still released below.
                header = nullptr;
                break;
            }
            index += mesh[g].indexCount;
            total += mesh[g].indexCount;
        }
        if (header != nullptr) {
            header->flags = vpMESHHEADERTRISTRIP;
            header->meshCount = VxUInt16(groupCount);
            header->serialNumber = VpMeshNextSerialNumber();
            header->totalIndexCount = total;
            header->firstMeshOffset = 0;
            // Give back the room not used, keeping the meshes' indices
            // pointing into the block.
            const size_t used =
                reinterpret_cast<VxUInt8 *>(index) - reinterpret_cast<VxUInt8 *>(header);
            auto *shrunk = static_cast<VpMeshHeader *>(_vxRealloc(header, used));
            // The mesh pointers are absolute, so they go stale when the block moves. They are
            // rebuilt from the index counts, which works because the meshes lie close together in
            // order.
            if (shrunk != nullptr && shrunk != header) {
                const auto base = reinterpret_cast<VxUInt8 *>(shrunk);
                VxUInt8 *at = base + sizeof(VpMeshHeader) + sizeof(VpMesh) * groupCount;
                VpMesh *moved = VpMeshHeaderGetMeshes(shrunk);
                for (VxUInt32 g = 0; g < groupCount; g++) {
                    moved[g].indices = reinterpret_cast<VxUInt16 *>(at);
                    at += sizeof(VxUInt16) * moved[g].indexCount;
                }
            }
            // If shrinking fails, the larger block is kept and its pointers stay as they were.
            if (shrunk != nullptr) {
                header = shrunk;
            }
        }
    }
    if (graphs != nullptr) {
        for (VxUInt32 g = 0; g < groupCount; g++) {
            if (graphs[g] != nullptr) {
                _vpStripGraphDestroy(graphs[g]);
            }
        }
    }
    _vxFree(graphs);
    _vxFree(order);
    _vxFree(groups);
    return header;
}
