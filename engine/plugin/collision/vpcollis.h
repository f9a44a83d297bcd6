// The collision plugin: an optional tree over the triangles of every
// geometry and atomic world sector, read from and written to the owners'
// extension chunks or made by the builder, and the queries that walk the
// world's sector tree and those trees to find the triangles, sectors or
// atomics a line, point, sphere, box or atomic touches.
#pragma once

#include <cstddef>

#include "plcore/vxtypes.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vpworld.h"

constexpr VxUInt32 vpID_COLLISPLUGIN = 0x11d;

// Pending entries of a walk over a collision tree (its depth limit) and
// over a world's sector tree.
constexpr VxInt32 vpCOLLISIONTREESTACK = 32;
constexpr VxInt32 vpCOLLISIONSECTORSTACK = 63;

// Child kinds of a split.
constexpr VxUInt8 vpCTNODELEAF = 1;
constexpr VxUInt8 vpCTNODESPLIT = 2;

struct VpCollisionSplit {
    VxUInt16 axis; // 0 x, 4 y, 8 z
    VxUInt8 leftKind;
    VxUInt8 rightKind;
    VxUInt16 leftIndex;
    VxUInt16 rightIndex;
    VxReal leftValue;  // the left subtree reaches up to here
    VxReal rightValue; // the right subtree reaches down to here
};
static_assert(sizeof(VpCollisionSplit) == 16);

struct VpCollisionLeaf {
    VxUInt16 count;
    VxUInt16 first; // first entry of the triangle map
};
static_assert(sizeof(VpCollisionLeaf) == 4);

struct VpCollisionTree {
    VxInt32 numLeaves;
    VpCollisionSplit *splits; // null with a single leaf
    VpCollisionLeaf *leaves;
};

// Flag: the tree shares the record's memory block.
constexpr VxInt32 vpCOLLISIONDATAONEBLOCK = 1;

struct VpCollisionData {
    VxInt32 flags;
    VpCollisionTree *tree;
    VxInt32 numTriangles;
    VxUInt16 *triangleMap; // triangle indices, leaf by leaf
};

// Intersection primitives.
enum VpIntersectType : VxUInt32 {
    vpINTERSECTNONE = 0,
    vpINTERSECTLINE = 1,
    vpINTERSECTPOINT = 2,
    vpINTERSECTSPHERE = 3,
    vpINTERSECTBOX = 4,
    vpINTERSECTATOMIC = 5,
};

struct VpIntersectLine {
    VxV3d start;
    VxV3d end;
};

union VpIntersectData {
    VpIntersectLine line;
    VxV3d point;
    VxSphere sphere;
    VxBBox box;
    VpAtomic *object;
};

struct VpIntersection {
    VpIntersectData t;
    VxUInt32 type;
};

struct VpCollisionTriangle {
    VxV3d normal; // unit, or zero for a degenerate triangle
    VxV3d point;  // the first vertex
    VxInt32 index;
    VxV3d *vertices[3];
};

typedef VpCollisionTriangle *(*VpCollisionQueryCallback)(VpIntersection *intersection,
                                                         VpWorldSector *sector,
                                                         VpCollisionTriangle *triangle, void *data,
                                                         VxReal distance);
typedef VpCollisionTriangle *(*VpCollisionAtomicQueryCallback)(VpIntersection *intersection,
                                                               VpCollisionTriangle *triangle,
                                                               void *data, VxReal distance);
typedef VpWorldSector *(*VpCollisionSectorCallback)(VpIntersection *intersection,
                                                    VpWorldSector *sector, void *data);
typedef VpAtomic *(*VpCollisionAtomicCallback)(VpIntersection *intersection, VpWorldSector *sector,
                                               VpAtomic *atomic, void *data, VxReal distance);

// Registers the plugin; 1 when every registration worked.
VxBool VpCollisionPluginAttach();

VpGeometry *VpCollisionGeometryBuildData(VpGeometry *geometry);
VpGeometry *VpCollisionGeometryDestroyData(VpGeometry *geometry);
VxBool VpCollisionGeometryHasData(const VpGeometry *geometry);
VpWorldSector *VpCollisionSectorBuildData(VpWorldSector *sector);
VpWorldSector *VpCollisionSectorDestroyData(VpWorldSector *sector);
VxBool VpCollisionSectorHasData(const VpWorldSector *sector);
VpWorld *VpCollisionWorldBuildData(VpWorld *world);
VpWorld *VpCollisionWorldDestroyData(VpWorld *world);
VxBool VpCollisionWorldHasData(VpWorld *world);
// Moves every sector tree by minus the world's origin.
VxBool VpCollisionWorldTranslateTrees(VpWorld *world);

// Builds a tree over triangles of 8 bytes whose first three 16-bit words
// are vertex indices; free the answer with _vpCollisionDataDestroy.
VpCollisionData *VpCollisionBuildData(VxInt32 numVertices, const VxV3d *vertices,
                                      VxInt32 numTriangles, const void *triangles);
void _vpCollisionDataDestroy(VpCollisionData *data);
// The owners' records, or null.
VpCollisionData *_vpCollisionGeometryData(const VpGeometry *geometry);
VpCollisionData *_vpCollisionSectorData(const VpWorldSector *sector);

// The sub-chunk payload: its size (0 without data), writer and checking
// reader (null on a short, inconsistent or too deep tree).
VxInt32 _vpCollisionDataStreamGetSize(const VpCollisionData *data);
VxStream *_vpCollisionDataStreamWrite(VxStream *stream, const VpCollisionData *data);
VpCollisionData *_vpCollisionDataStreamRead(VxStream *stream, VxInt32 length);

VpWorld *VpCollisionWorldQuery(VpWorld *world, VpIntersection *intersection,
                               VpCollisionQueryCallback callback, void *data);
VpAtomic *VpCollisionAtomicQuery(VpAtomic *atomic, VpIntersection *intersection,
                                 VpCollisionAtomicQueryCallback callback, void *data);
VpGeometry *VpCollisionGeometryQuery(VpGeometry *geometry, VpIntersection *intersection,
                                     VpCollisionAtomicQueryCallback callback, void *data);
VpWorld *VpCollisionWorldSectorsQuery(VpWorld *world, VpIntersection *intersection,
                                      VpCollisionSectorCallback callback, void *data);
VpWorld *VpCollisionWorldAtomicsQuery(VpWorld *world, VpIntersection *intersection,
                                      VpCollisionAtomicCallback callback, void *data);
