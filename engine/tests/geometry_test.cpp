/*
 * Checks VpGeometry from creation to destruction: arrays, morph targets, bounding spheres,
 * material references, mesh headers and transforms. The tests write vertices and triangles
 * straight into the geometry's arrays, call an operation and compare fields with hand-worked
 * numbers. Two pieces of state outlive a call: the pending error, which takeError hands over and
 * clears, and MemoryCounter::failAfter, which makes allocations fail until it is set back to -1. A
 * test that provokes such failures has to drain the one and restore the other before it goes on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "plcore/vxmatrix.h"
#include "plcore/vxresource.h"
#include "vpgeometry.h"
#include "worldtestsupport.h"

using namespace vxtest;

namespace geometry_test {
namespace {

class Geometries : public WorldTest {
protected:
    VxInt32 arenaSize() override { return 4096; }
};

// A geometry of n vertices (i, 2i, 3i) with normals (0, 0, 1) on every
// target.
VpGeometry *numbered(VxInt32 n, VxUInt32 flags)
{
    // The normals flag is added because the loop writes normals, which need their array. Creation
    // yields one morph target, so index 0 is all there is to fill. Vertex 3 becomes (3, 6, 9).
    VpGeometry *g = VpGeometryCreate(n, 0, flags | vpGEOMETRYNORMALS);
    for (VxInt32 i = 0; i < n; i++) {
        g->morphTarget[0].verts[i] = VxV3d{VxReal(i), VxReal(2 * i), VxReal(3 * i)};
        g->morphTarget[0].normals[i] = VxV3d{0, 0, 1};
    }
    return g;
}

TEST_F(Geometries, CreationLaysOutTheArraysTheFlagsAskFor)
{
    // Bits 16 to 23 of the flags carry a number of texture-coordinate sets and are not stored:
    // 0x00020000 gives 2 sets and stores 0x80, 0x00010000 gives 1 and stores 0x04. Without a
    // number, 0x80 means 2 sets, even beside 0x04, and 0x04 alone means 1. The row with 0x01000000
    // keeps its flags but gets no arrays, and the bits of 0xF0000000 are dropped.
    struct Case {
        VxUInt32 flags;
        VxUInt32 stored;
        VxInt32 sets;
        bool colours;
        bool arrays;
    } cases[] = {
        {0x00020000, 0x80, 2, false, true},
        {0x84, 0x80, 2, false, true},
        {0x80, 0x80, 2, false, true},
        {0x04, 0x04, 1, false, true},
        {0x00010000, 0x04, 1, false, true},
        {0x00080000 | 0x08, 0x88, 8, true, true},
        {0x7F, 0x7F, 1, true, true},
        {0x01000000 | 0x08 | 0x04, 0x0100000C, 1, false, false},
        {0xF0000000 | 0x0E000000, 0x0E000000, 0, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        VpGeometry *g = VpGeometryCreate(3, 2, c.flags);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->object.type, 8);
        EXPECT_EQ(g->flags, c.stored);
        EXPECT_EQ(g->numTexCoordSets, c.sets);
        EXPECT_EQ(g->preLitLum != nullptr, c.colours);
        EXPECT_EQ(g->triangles != nullptr, c.arrays);
        for (int i = 0; i < vpMAXTEXCOORDSETS; i++) {
            EXPECT_EQ(g->texCoords[i] != nullptr, c.arrays && i < c.sets) << i;
        }
        ASSERT_EQ(g->numMorphTargets, 1);
        EXPECT_EQ(g->morphTarget[0].verts != nullptr, c.arrays);
        EXPECT_EQ(g->morphTarget[0].parentGeom, g);
        if (c.arrays) {
            EXPECT_EQ(g->triangles[1].matIndex, -1);
            // The arrays do not overlap: writing every one leaves the others.
            for (VxInt32 s = 0; s < c.sets; s++) {
                for (int v = 0; v < 3; v++) {
                    g->texCoords[s][v] = VxTexCoords{VxReal(s), VxReal(v)};
                }
            }
            EXPECT_EQ(g->triangles[0].matIndex, -1);
            for (VxInt32 s = 0; s < c.sets; s++) {
                // Set s was filled with u = s, so a set written over by a later one would show the
                // wrong number here.
                EXPECT_EQ(g->texCoords[s][2].u, VxReal(s));
            }
        }
        EXPECT_EQ(g->refCount, 1);
        VpGeometryDestroy(g);
    }
}

TEST_F(Geometries, CreationLimits)
{
    // 65535 vertices is the largest count accepted. One more is refused with an error, while the
    // negative counts below return null without one.
    VpGeometry *most = VpGeometryCreate(65535, 0, 0);
    ASSERT_NE(most, nullptr);
    VpGeometryDestroy(most);
    EXPECT_TRUE(noError(takeError()));

    EXPECT_EQ(VpGeometryCreate(65536, 0, 0), nullptr);
    VxError e = takeError();
    EXPECT_EQ(e.sourceId, 2);
    EXPECT_EQ(e.code, 6);
    EXPECT_EQ(VpGeometryCreate(-1, 0, 0), nullptr);
    EXPECT_EQ(VpGeometryCreate(3, -1, 0), nullptr);
    EXPECT_TRUE(noError(takeError()));
    // More texture-coordinate sets than a geometry holds.
    EXPECT_EQ(VpGeometryCreate(3, 1, 0x00090000), nullptr);
    EXPECT_EQ(takeError().code, VX_E_BADARG);
    // One allocation succeeds and the next fails, so creation has to give up halfway. Setting -1
    // switches the failures off again.
    MemoryCounter::failAfter = 1;
    EXPECT_EQ(VpGeometryCreate(3, 1, 0), nullptr) << "morph targets cannot be allocated";
    MemoryCounter::failAfter = -1;
    takeError();
}

TEST_F(Geometries, MorphTargetsKeepTheirVertexData)
{
    VpGeometry *g = numbered(4, 0);
    EXPECT_EQ(VpGeometryAddMorphTargets(g, 2), 1);
    ASSERT_EQ(g->numMorphTargets, 3);
    EXPECT_EQ(g->morphTarget[0].verts[3].z, 9.0f);
    EXPECT_EQ(g->morphTarget[0].normals[3].z, 1.0f);
    for (int t = 1; t < 3; t++) {
        EXPECT_EQ(g->morphTarget[t].parentGeom, g);
        EXPECT_EQ(g->morphTarget[t].boundingSphere.radius, 0.0f);
        for (int i = 0; i < 4; i++) {
            // Each target gets its own values, x = 10t and normal y = t, so that after a removal
            // they tell which target moved into which slot.
            g->morphTarget[t].verts[i] = VxV3d{VxReal(10 * t), 0, 0};
            g->morphTarget[t].normals[i] = VxV3d{0, VxReal(t), 0};
        }
    }
    EXPECT_EQ(g->morphTarget[0].verts[3].z, 9.0f) << "no overlap with later targets";

    // Adding and removing both allocate, so with no allocation granted they return -1 and null,
    // and the count stays at three.
    MemoryCounter::failAfter = 0;
    EXPECT_EQ(VpGeometryAddMorphTarget(g), -1);
    EXPECT_EQ(VpGeometryRemoveMorphTarget(g, 0), nullptr);
    MemoryCounter::failAfter = -1;
    EXPECT_EQ(takeError().code, VX_E_NOMEM);
    EXPECT_EQ(g->numMorphTargets, 3);

    // Later targets move down a slot: old target 2, with x = 20, becomes target 1, and target 0
    // once the first one is removed too.
    ASSERT_EQ(VpGeometryRemoveMorphTarget(g, 1), g);
    ASSERT_EQ(g->numMorphTargets, 2);
    EXPECT_EQ(g->morphTarget[0].verts[3].z, 9.0f);
    EXPECT_EQ(g->morphTarget[1].verts[2].x, 20.0f);
    EXPECT_EQ(g->morphTarget[1].normals[2].y, 2.0f);
    EXPECT_EQ(VpGeometryRemoveMorphTarget(g, 2), nullptr) << "no such target";
    ASSERT_EQ(VpGeometryRemoveMorphTarget(g, 0), g);
    EXPECT_EQ(g->morphTarget[0].verts[0].x, 20.0f);
    EXPECT_EQ(VpGeometryRemoveMorphTarget(g, 0), nullptr) << "the last target stays";
    EXPECT_EQ(g->numMorphTargets, 1);
    takeError();
    VpGeometryDestroy(g);

    VpGeometry *native = VpGeometryCreate(4, 2, vpGEOMETRYNATIVE | vpGEOMETRYNORMALS);
    EXPECT_EQ(VpGeometryAddMorphTarget(native), 1);
    EXPECT_EQ(native->morphTarget[1].verts, nullptr);
    EXPECT_EQ(native->morphTarget[1].normals, nullptr);
    VpGeometryDestroy(native);
}

TEST_F(Geometries, BoundingSpheres)
{
    VpGeometry *g = VpGeometryCreate(2, 0, 0);
    g->morphTarget[0].verts[0] = VxV3d{0, 0, 0};
    g->morphTarget[0].verts[1] = VxV3d{2, 0, 0};
    VxSphere s;
    // The centre is midway between the vertices, and the radius is half their distance of 2,
    // enlarged by the factor 1.001.
    EXPECT_EQ(VpMorphTargetCalcBoundingSphere(&g->morphTarget[0], &s), &g->morphTarget[0]);
    EXPECT_FLOAT_EQ(s.centre.x, 1.0f);
    EXPECT_FLOAT_EQ(s.centre.y, 0.0f);
    EXPECT_FLOAT_EQ(s.radius, 1.001f);
    g->morphTarget[0].verts[1] = VxV3d{0, 0, 0};
    VpMorphTargetCalcBoundingSphere(&g->morphTarget[0], &s);
    EXPECT_EQ(s.radius, 0.0f);
    VpGeometryDestroy(g);

    // No vertices: an empty sphere rather than a read of nothing.
    VpGeometry *none = VpGeometryCreate(0, 0, 0);
    s = VxSphere{{5, 5, 5}, 5};
    VpMorphTargetCalcBoundingSphere(&none->morphTarget[0], &s);
    EXPECT_EQ(s.radius, 0.0f);
    EXPECT_EQ(s.centre.x, 0.0f);
    VpGeometryDestroy(none);
}

TEST_F(Geometries, TrianglesMaterialsAndReferences)
{
    VpGeometry *g = VpGeometryCreate(6, 3, 0);
    VpMaterial *a = VpMaterialCreate();
    VpMaterial *b = VpMaterialCreate();
    VpGeometryTriangleSetVertexIndices(g, &g->triangles[0], 0, 1, 2);
    VxUInt16 i0 = 0, i2 = 0;
    VpGeometryTriangleGetVertexIndices(g, &g->triangles[0], &i0, nullptr, &i2);
    EXPECT_EQ(i0, 0);
    EXPECT_EQ(i2, 2);

    EXPECT_EQ(VpGeometryTriangleSetMaterial(g, &g->triangles[0], a), g);
    EXPECT_EQ(VpGeometryTriangleSetMaterial(g, &g->triangles[1], b), g);
    // One reference belongs to the test, the other to the geometry's material list, which gained a
    // slot for a.
    EXPECT_EQ(a->refCount, 2);
    EXPECT_EQ(VpGeometryTriangleSetMaterial(g, &g->triangles[2], a), g);
    EXPECT_EQ(g->triangles[2].matIndex, 0);
    EXPECT_EQ(a->refCount, 2) << "reused, no new reference";
    // Appending does not look for duplicates, so the list is now a, b, a with two references to a.
    // A search from the front would give index 0 below, not 2.
    VpMaterialListAppend(&g->matList, a);
    EXPECT_EQ(VpGeometryTriangleSetMaterial(g, &g->triangles[2], a), g);
    EXPECT_EQ(g->triangles[2].matIndex, 2) << "the last slot holding it";
    EXPECT_EQ(VpGeometryTriangleGetMaterial(g, &g->triangles[1]), b);
    VpGeometryTriangleSetMaterial(g, &g->triangles[1], nullptr);
    EXPECT_EQ(g->triangles[1].matIndex, -1);
    EXPECT_EQ(VpGeometryTriangleGetMaterial(g, &g->triangles[1]), nullptr);

    std::vector<VpMaterial *> visited;
    VpGeometryEachMaterial(
        g,
        [](VpMaterial *m, void *d) -> VpMaterial * {
            auto *v = static_cast<std::vector<VpMaterial *> *>(d);
            v->push_back(m);
            // Returning null ends the visit. With a, b, a in the list it stops after two, before
            // the second a.
            return v->size() < 2 ? m : nullptr;
        },
        &visited);
    EXPECT_EQ(visited, (std::vector<VpMaterial *>{a, b}));

    VpGeometryAddRef(g);
    EXPECT_EQ(g->refCount, 2);
    VpGeometryDestroy(g);
    EXPECT_EQ(g->refCount, 1);
    // The test's own reference plus list slots 0 and 2. The last destroy gives both slots back,
    // leaving 1.
    EXPECT_EQ(a->refCount, 3);
    VpGeometryDestroy(g);
    EXPECT_EQ(a->refCount, 1);
    EXPECT_EQ(b->refCount, 1);
    VpMaterialDestroy(a);
    VpMaterialDestroy(b);
}

TEST_F(Geometries, MeshesAreBuiltOnDemandAndDroppedByLocking)
{
    VpGeometry *g = VpGeometryCreate(6, 2, 0);
    VpMaterial *a = VpMaterialCreate();
    for (int t = 0; t < 2; t++) {
        VpGeometryTriangleSetVertexIndices(g, &g->triangles[t], VxUInt16(3 * t),
                                           VxUInt16(3 * t + 1), VxUInt16(3 * t + 2));
    }
    VpGeometryTriangleSetMaterial(g, &g->triangles[0], a);
    EXPECT_EQ(VpGeometryEachMesh(
                  g, [](VpMesh *m, VpMeshHeader *, void *) { return m; }, nullptr),
              nullptr);
    // A triangle without a material cannot be drawn: no meshes.
    EXPECT_EQ(VpGeometryBuildMeshes(g), nullptr);
    EXPECT_EQ(g->mesh, nullptr);
    takeError();
    VpGeometryTriangleSetMaterial(g, &g->triangles[1], a);
    ASSERT_EQ(VpGeometryBuildMeshes(g), g);
    ASSERT_NE(g->mesh, nullptr);
    EXPECT_EQ(g->mesh->meshCount, 1);
    // Both triangles share material a, so they form one mesh of 2 * 3 indices.
    EXPECT_EQ(g->mesh->totalIndexCount, 6u);
    EXPECT_EQ(VpMeshHeaderGetMeshes(g->mesh)[0].material, a);
    VpMeshHeader *first = g->mesh;
    // Copied because the triangle lock below drops this header, after which it must not be read
    // through the old pointer.
    VxUInt16 serial = first->serialNumber;
    EXPECT_EQ(VpGeometryBuildMeshes(g)->mesh, first) << "an existing header stays";

    int meshes = 0;
    EXPECT_EQ(VpGeometryEachMesh(
                  g,
                  [](VpMesh *m, VpMeshHeader *, void *d) {
                      ++*static_cast<int *>(d);
                      return m;
                  },
                  &meshes),
              g);
    EXPECT_EQ(meshes, 1);

    // Moving vertices does not change which corners form a triangle, so this lock keeps the
    // header. Changing triangles makes it stale, so the next lock drops it.
    VpGeometryLock(g, vpGEOMETRYLOCKTRANSFORM);
    EXPECT_EQ(g->mesh, first);
    VpGeometryLock(g, vpGEOMETRYLOCKTRIANGLES);
    EXPECT_EQ(g->mesh, nullptr);
    EXPECT_EQ(g->lockFlags, 0x007);
    VpGeometryBuildMeshes(g);
    EXPECT_NE(g->mesh->serialNumber, serial);

    // Instance data goes with the geometry.
    ASSERT_NE(VxResourcesAllocEntry(g, &g->instanceData, 64, nullptr), nullptr);
    EXPECT_GT(VxResourcesGetArenaUsage(), 0);
    VpGeometryDestroy(g);
    EXPECT_EQ(VxResourcesGetArenaUsage(), 0);
    VpMaterialDestroy(a);

    VpGeometry *sphere = VpGeometryCreateSphere(2.5f);
    ASSERT_NE(sphere, nullptr);
    EXPECT_EQ(sphere->morphTarget[0].boundingSphere.radius, 2.5f);
    EXPECT_EQ(sphere->mesh, &_vpMeshStatic.emptyHeader);
    VpGeometryDestroy(sphere);
}

TEST_F(Geometries, TransformMovesVerticesAndRenormalisesNormals)
{
    VpGeometry *g = numbered(3, 0);
    VpGeometryAddMorphTarget(g);
    for (int i = 0; i < 3; i++) {
        g->morphTarget[1].verts[i] = VxV3d{0, 0, 0};
        g->morphTarget[1].normals[i] = VxV3d{1, 0, 0};
    }
    VxMatrix m;
    VxMatrixSetIdentity(&m);
    VxV3d scale{2, 2, 2};
    VxV3d move{1, 0, 0};
    VxMatrixScale(&m, &scale, vxCOMBINEREPLACE);
    // Post-concatenation applies the move after the scale: vertex 2, (2, 4, 6), becomes (4, 8, 12)
    // and then (5, 8, 12). In the other order x would be 6.
    VxMatrixTranslate(&m, &move, vxCOMBINEPOSTCONCAT);
    ASSERT_EQ(VpGeometryTransform(g, &m), g);
    EXPECT_EQ(g->lockFlags, 0x006);
    const VpMorphTarget &t = g->morphTarget[0];
    EXPECT_FLOAT_EQ(t.verts[2].x, 5.0f);
    EXPECT_FLOAT_EQ(t.verts[2].y, 8.0f);
    EXPECT_FLOAT_EQ(t.normals[1].z, 1.0f) << "unit length again";
    // The vertices now run from (1, 0, 0) to (5, 8, 12), so the centre is (3, 4, 6) and the half
    // diagonal is the root of 4 + 16 + 36.
    EXPECT_FLOAT_EQ(t.boundingSphere.centre.x, 3.0f);
    EXPECT_FLOAT_EQ(t.boundingSphere.radius, 1.001f * std::sqrt(4.0f + 16.0f + 36.0f));
    EXPECT_FLOAT_EQ(g->morphTarget[1].verts[0].x, 1.0f);
    EXPECT_FLOAT_EQ(g->morphTarget[1].normals[0].x, 1.0f);
    EXPECT_NE(g->mesh, nullptr);
    VpGeometryDestroy(g);

    // A geometry whose meshes cannot be built is lost with the transform.
    VpGeometry *broken = VpGeometryCreate(3, 1, 0);
    std::memset(broken->morphTarget[0].verts, 0, 3 * sizeof(VxV3d)); // created uninitialised
    long live = MemoryCounter::live();
    // The triangle has no material, so building meshes fails and the transform destroys the
    // geometry. After the null result the pointer must not be used or destroyed again; the lower
    // live count confirms the release.
    EXPECT_EQ(VpGeometryTransform(broken, &m), nullptr);
    EXPECT_LT(MemoryCounter::live(), live);
    takeError();
}

} // namespace

} // namespace geometry_test
