// Strip methods beyond the greedy ones: every triangle its own strip, and
// strips formed on a graph of triangles and shared edges, where a strip is
// a chain of marked edges. A caller-supplied callback forms and improves
// the strips of each material's graph (a greedy pass and a tunnelling
// optimiser are offered); the strips are then emitted into the mesh.
// Install either method with VpMeshSetTriStripMethod.
#pragma once

#include "vpmesh.h"

// Link of the graph's circular lists; both null while not in a list.
struct VpStripGraphLink {
    VpStripGraphLink *next;
    VpStripGraphLink *prev;
};

struct VpStripGraphEdge;

struct VpStripGraphTriangle {
    VpStripGraphLink stripEndLink; // in the strip-end list while it has under two strip edges
    VpStripGraphLink allLink;
    VpStripGraphLink bucketLink; // the greedy pass's buckets
    VxUInt32 numEdges;
    VpStripGraphEdge *edges[3]; // edge k joins corners k and k + 1
    VxUInt16 vertIndex[3];
    VxUInt32 stamp; // visit marks
};

struct VpStripGraphEdge {
    VpStripGraphLink edgeLink;
    VpStripGraphLink bucketLink;
    VpStripGraphTriangle *first;
    VpStripGraphTriangle *second; // or null
    VxUInt16 vertIndex[2];        // smaller first
    VxUInt32 inStrip;             // 1: joins two consecutive triangles of a strip
};

struct VpStripGraph {
    VxUInt32 numTriangles; // as passed in, triangles with two equal corners included
    VpStripGraphLink stripEnds;
    VpStripGraphLink triangles;
    VpStripGraphLink spare[2];
    VpStripGraphLink edges;
};

typedef VpStripGraph *(*VpStripGraphCallBack)(VpStripGraph *graph, void *data);

// The data word of VpMeshStripGraph points to one of these.
struct VpStripGraphMethodData {
    VxUInt32 ignoreWinding;             // 0: the strips draw every triangle with its own winding
    VpStripGraphCallBack graphCallback; // forms the strips; null leaves every triangle alone
    void *callbackData;
};

// Cost of the strip that starts at first; stamps each of its triangles.
typedef VxUInt32 (*VpStripGraphCostCallBack)(VpStripGraphTriangle *first, VxUInt32 stamp,
                                             void *data);

struct VpStripTunnelParams {
    VxReal quality;     // higher keeps searching longer
    VxUInt32 maxLength; // longest tunnel tried plus one; 0 turns the optimiser off
    VpStripGraphCostCallBack costCallback;
    void *costData;
};

VpMeshHeader *VpMeshStripPerTriangle(VpTriangleList *list, void *data);
VpMeshHeader *VpMeshStripGraph(VpTriangleList *list, void *data);

// A graph of count triangles (given in order); triangles with two equal
// corners are left out. Null when memory runs out. Freed with
// _vpStripGraphDestroy.
VpStripGraph *_vpStripGraphBuild(const VpBuildTriangle *const *triangles, VxUInt32 count);
void _vpStripGraphDestroy(VpStripGraph *graph);

// The triangle after triangle in its strip, coming from previous (null:
// either way).
VpStripGraphTriangle *_vpStripGraphNextInStrip(const VpStripGraphTriangle *triangle,
                                               const VpStripGraphTriangle *previous);

VpStripGraph *VpStripGraphGreedy(VpStripGraph *graph);
VpStripGraph *VpStripGraphTunnel(VpStripGraph *graph, const VpStripTunnelParams *params);
VxUInt32 VpStripGraphDefaultCost(VpStripGraphTriangle *first, VxUInt32 stamp, void *data);

// Writes the graph's strips into mesh->indices (room for six indices per
// triangle) and sets mesh->indexCount; 0 when working memory runs out.
VxBool _vpStripGraphEmit(VpStripGraph *graph, VpMesh *mesh, const VpStripGraphMethodData *data);
