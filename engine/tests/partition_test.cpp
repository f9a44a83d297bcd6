// Partition of a geometry's vertices by material.
#include <gtest/gtest.h>

#include <vector>

#include "ps2worldfixture.h"
#include "vpgeometry.h"
#include "vpmaterial.h"

using namespace skytest;

namespace partition_test {
namespace {

// Owns the test materials for the length of a scope. Declare it before the geometry is made and
// destroy the geometry inside that scope, so that the materials outlast it.
struct Materials {
    std::vector<VpMaterial *> m;
    explicit Materials(int n)
    {
        for (int i = 0; i < n; i++) {
            m.push_back(VpMaterialCreate());
        }
    }
    ~Materials()
    {
        for (VpMaterial *x : m) {
            VpMaterialDestroy(x);
        }
    }
};

// A cube on eight shared corners, each face (two triangles) its own
// material; normals and one texture-coordinate set.
VpGeometry *cube(Materials &mats)
{
    VpGeometry *g = VpGeometryCreate(8, 12, vpGEOMETRYNORMALS | vpGEOMETRYTEXTURED);
    for (int i = 0; i < 8; i++) {
        // The bits of i give the corner: bit 0 is x, bit 1 is y and bit 2 is z, so corner 6 is (0,
        // 1, 1).
        g->morphTarget[0].verts[i] = {VxReal(i & 1), VxReal((i >> 1) & 1), VxReal(i >> 2)};
        g->morphTarget[0].normals[i] = {0, 0, 1};
        g->texCoords[0][i] = {VxReal(i), 0};
    }
    // Corners run around each face, so the split along q[0] to q[2] covers it: the first face
    // gives triangles 0, 1, 3 and 0, 3, 2.
    const VxUInt16 faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                  {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    for (int f = 0; f < 6; f++) {
        const VxUInt16 *q = faces[f];
        VpGeometryTriangleSetVertexIndices(g, &g->triangles[2 * f], q[0], q[1], q[2]);
        VpGeometryTriangleSetVertexIndices(g, &g->triangles[2 * f + 1], q[0], q[2], q[3]);
        VpGeometryTriangleSetMaterial(g, &g->triangles[2 * f], mats.m[f]);
        VpGeometryTriangleSetMaterial(g, &g->triangles[2 * f + 1], mats.m[f]);
    }
    // Comes after the indices and materials are set, as the meshes are built from them.
    VpGeometryBuildMeshes(g);
    return g;
}

TEST(Partition, CubeOfSixMaterials)
{
    OnPs2World([] {
        Materials mats(6);
        VpGeometry *g = cube(mats);
        // Starts as the opposite of the expected answer, so the check fails if nothing is written.
        VxBool partitioned = 1;
        ASSERT_EQ(VpGeometryIsPartitionedByMaterial(g, &partitioned), g);
        EXPECT_FALSE(partitioned);
        // Static, because the callback captures nothing and could not reach a local. The separate
        // assignment clears it again should the test body run more than once.
        static VxUInt32 seen = 0;
        seen = 0;
        VpGeometry *p = VpGeometryPartitionByMaterial(
            g, [](VpGeometry *, VpGeometry *, VxUInt16 *, VxUInt32 n) { seen = n; });
        ASSERT_NE(p, nullptr);
        // Every corner is shared by three faces of different materials, so 8 * 3 = 24 vertices are
        // needed.
        EXPECT_EQ(seen, 24u);
        EXPECT_EQ(p->numVertices, 24);
        // Each material owns 4 consecutive vertices, and the positions and
        // coordinates follow their source vertices.
        for (VxInt32 t = 0; t < p->numTriangles; t++) {
            const VpGeometryTriangle &nt = p->triangles[t], &st = g->triangles[t];
            EXPECT_EQ(nt.matIndex, st.matIndex);
            for (int c = 0; c < 3; c++) {
                // Material 2, for example, owns vertices 8 to 11, and 8 / 4 to 11 / 4 all give 2.
                EXPECT_EQ(nt.vertIndex[c] / 4, VxUInt16(nt.matIndex)) << t;
                EXPECT_EQ(p->texCoords[0][nt.vertIndex[c]].u, g->texCoords[0][st.vertIndex[c]].u);
                EXPECT_EQ(p->morphTarget[0].verts[nt.vertIndex[c]].z,
                          g->morphTarget[0].verts[st.vertIndex[c]].z);
            }
        }
        ASSERT_EQ(VpGeometryIsPartitionedByMaterial(p, &partitioned), p);
        EXPECT_TRUE(partitioned);
        VpGeometryDestroy(p);
        VpGeometryDestroy(g);
    });
}

// A material of the list that no triangle uses needs no vertices.
TEST(Partition, UnusedMaterialCountsNothing)
{
    OnPs2World([] {
        Materials mats(2);
        VpGeometry *g = VpGeometryCreate(5, 1, 0);
        // Vertex 3 is unused but lies between the lowest and highest index, so it counts towards
        // the range.
        VpGeometryTriangleSetVertexIndices(g, &g->triangles[0], 1, 2, 4);
        VpGeometryTriangleSetMaterial(g, &g->triangles[0], mats.m[0]);
        VpMaterialListAppend(&g->matList, mats.m[1]); // in the list, on no triangle
        VxBool partitioned = 0;
        ASSERT_EQ(VpGeometryIsPartitionedByMaterial(g, &partitioned), g);
        EXPECT_TRUE(partitioned); // 4 needed (1..4), 5 held
        g->numVertices = 3;       // fewer than the range needs
        ASSERT_EQ(VpGeometryIsPartitionedByMaterial(g, &partitioned), g);
        EXPECT_FALSE(partitioned);
        // Puts the real count back before the geometry is destroyed.
        g->numVertices = 5;
        VpGeometryDestroy(g);
    });
}

} // namespace

} // namespace partition_test
