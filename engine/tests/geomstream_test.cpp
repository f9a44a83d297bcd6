/*
 * Writes geometries into memory and reads them back, comparing fields, sizes and single words of
 * the stream. A read first finds the geometry chunk and then takes struct, material list and
 * extension in that order. The Bytes helpers assemble such chunks by hand from the inside out, so
 * that a test can plant a chosen bad value. A refused read has to return null and leave
 * MemoryCounter::live where it was, or a half-read geometry has leaked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plcore/vxchunk.h"
#include "vpgeometry.h"
#include "vxtexture.h"
#include "worldtestsupport.h"

using namespace vxtest;

namespace geomstream_test {
namespace {

class GeometryStreams : public WorldTest {};

std::vector<VxUInt8> writtenGeometry(const VpGeometry *g)
{
    return written([&](VxStream *s) { ASSERT_EQ(VpGeometryStreamWrite(g, s), g); });
}

// Returns null when no geometry chunk is found as well as when the read is refused. The bytes are
// a private copy that lives until the stream is closed, so a caller can alter its own and read
// again.
VpGeometry *readGeometry(std::vector<VxUInt8> bytes)
{
    VxStream *s = openBytes(bytes);
    VpGeometry *g = nullptr;
    if (VxStreamFindChunk(s, vxID_GEOMETRY, nullptr, nullptr)) {
        g = VpGeometryStreamRead(s);
    }
    VxStreamClose(s, nullptr);
    return g;
}

VxUInt32 word(const std::vector<VxUInt8> &b, size_t at)
{
    VxUInt32 w;
    // Copied rather than cast, since the offset need not be aligned for a word. The caller must
    // leave four bytes from that offset on.
    std::memcpy(&w, &b[at], 4);
    return w;
}

// A prelit, twice-textured geometry with normals, two morph targets, two
// materials (one textured) and its meshes built.
VpGeometry *richGeometry(VxTexture *texture)
{
    VpGeometry *g =
        VpGeometryCreate(4, 2, vpGEOMETRYPRELIT | vpGEOMETRYNORMALS | vpGEOMETRYLIGHT | 0x00020000);
    VpGeometryAddMorphTarget(g);
    for (int i = 0; i < 4; i++) {
        g->preLitLum[i] = VxRGBA{VxUInt8(i), 2, 3, 4};
        // The counting value sits in u of set 0 and in v of set 1, so swapped sets or swapped
        // coordinates show up.
        g->texCoords[0][i] = VxTexCoords{VxReal(i), 0.5f};
        g->texCoords[1][i] = VxTexCoords{0.25f, VxReal(-i)};
        for (int t = 0; t < 2; t++) {
            g->morphTarget[t].verts[i] = VxV3d{VxReal(i + t), VxReal(i * i), -1.0f};
            g->morphTarget[t].normals[i] = VxV3d{0, 1, 0};
        }
    }
    // Not the sphere of these vertices, whose radius would be about 4.75, so reading back 4 shows
    // that it comes from the stream and is not recalculated.
    g->morphTarget[1].boundingSphere = VxSphere{{1, 2, 3}, 4};
    VpMaterial *a = VpMaterialCreate();
    VpMaterial *b = VpMaterialCreate();
    VpMaterialSetTexture(b, texture);
    b->color.red = 7;
    VpGeometryTriangleSetVertexIndices(g, &g->triangles[0], 0, 1, 2);
    VpGeometryTriangleSetVertexIndices(g, &g->triangles[1], 1, 2, 3);
    VpGeometryTriangleSetMaterial(g, &g->triangles[0], a);
    VpGeometryTriangleSetMaterial(g, &g->triangles[1], b);
    // The material list holds its own references by now, so the geometry is left as the sole owner
    // of both materials.
    VpMaterialDestroy(a);
    VpMaterialDestroy(b);
    VpGeometryBuildMeshes(g);
    return g;
}

TEST_F(GeometryStreams, RoundTrip)
{
    VxTexture *texture = dictionaryTexture("rock");
    VpGeometry *g = richGeometry(texture);
    auto bytes = writtenGeometry(g);
    ASSERT_EQ(bytes.size(), VpGeometryStreamGetSize(g) + 12);
    // Head, colours, two texture sets, two triangles, and per target a 24-byte record with
    // vertices and normals: 16 + 16 + 64 + 16 + 240 = 352.
    const VxUInt32 structBytes = 16 + 4 * 4 + 2 * 4 * 8 + 2 * 8 + 2 * (24 + 2 * 4 * 12);
    // The geometry header takes 12 bytes and the struct header the next 12, so the struct's size
    // word is at 16 and its payload at 24.
    EXPECT_EQ(word(bytes, 16), structBytes);
    // The stored flags lack the number of texture sets, so the writer puts the 2 back into bits 16
    // to 23.
    EXPECT_EQ(word(bytes, 24), g->flags | 0x00020000u);
    // 36 is three 12-byte headers: struct, material list and extension. The geometry's own header
    // is not counted.
    EXPECT_EQ(VpGeometryStreamGetSize(g),
              structBytes + VpMaterialListStreamGetSize(&g->matList) + 36 +
                  VxUInt32(VxPluginRegistryGetExtensionSize(&geometryTKList, g)));

    VpGeometry *r = readGeometry(bytes);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->refCount, 1);
    EXPECT_EQ(r->flags, g->flags);
    EXPECT_EQ(r->numTexCoordSets, 2);
    ASSERT_EQ(r->numMorphTargets, 2);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(r->preLitLum[i].red, i);
        EXPECT_EQ(r->texCoords[0][i].u, VxReal(i));
        EXPECT_EQ(r->texCoords[1][i].v, VxReal(-i));
        for (int t = 0; t < 2; t++) {
            EXPECT_EQ(r->morphTarget[t].verts[i].x, VxReal(i + t));
            EXPECT_EQ(r->morphTarget[t].normals[i].y, 1.0f);
        }
    }
    EXPECT_EQ(r->morphTarget[1].boundingSphere.radius, 4.0f);
    EXPECT_EQ(r->triangles[1].vertIndex[2], 3);
    ASSERT_EQ(r->matList.numMaterials, 2);
    VpMaterial *rb = VpGeometryTriangleGetMaterial(r, &r->triangles[1]);
    EXPECT_EQ(rb->color.red, 7);
    EXPECT_EQ(rb->texture, texture);
    // The meshes come back from the geometry's mesh chunk.
    ASSERT_NE(r->mesh, nullptr);
    ASSERT_EQ(r->mesh->meshCount, g->mesh->meshCount);
    for (int m = 0; m < g->mesh->meshCount; m++) {
        VpMesh &want = VpMeshHeaderGetMeshes(g->mesh)[m];
        VpMesh &got = VpMeshHeaderGetMeshes(r->mesh)[m];
        EXPECT_EQ(got.indexCount, want.indexCount);
        EXPECT_EQ(got.indices[2], want.indices[2]);
        // The two geometries own different material objects, so positions in their lists are
        // compared.
        EXPECT_EQ(VpMaterialListFindMaterial(&r->matList, got.material),
                  VpMaterialListFindMaterial(&g->matList, want.material));
    }
    // Writing the result again must give the same bytes, which covers fields not compared above.
    EXPECT_EQ(writtenGeometry(r), bytes);

    VpGeometryChunkInfo info;
    VxInt32 size = 0;
    {
        VxStream *s = openBytes(bytes);
        ASSERT_TRUE(VxStreamFindChunk(s, vxID_GEOMETRY, nullptr, nullptr));
        ASSERT_EQ(VpGeometryStreamReadInfo(s, &info, &size), &info);
        // The struct is skipped: the material list follows.
        EXPECT_TRUE(VxStreamFindChunk(s, vxID_MATLIST, nullptr, nullptr));
        VxStreamClose(s, nullptr);
    }
    // Counts the struct's header as well: 352 + 12 = 364.
    EXPECT_EQ(size, VxInt32(structBytes + 12));
    EXPECT_EQ(info.numVertices, 4);
    EXPECT_EQ(info.numMorphTargets, 2);

    VpGeometryDestroy(r);
    VpGeometryDestroy(g);
    everyPrefixFails<VpGeometry>(
        bytes,
        [](VxStream *s) {
            return VxStreamFindChunk(s, vxID_GEOMETRY, nullptr, nullptr) ? VpGeometryStreamRead(s)
                                                                         : nullptr;
        },
        [](VpGeometry *x) { VpGeometryDestroy(x); });
}

TEST_F(GeometryStreams, StructLayouts)
{
    // A triangle (1, 2, 3) of material 0 is two words.
    VpGeometry *g = VpGeometryCreate(4, 1, 0);
    VpMaterial *m = VpMaterialCreate();
    VpGeometryTriangleSetVertexIndices(g, &g->triangles[0], 1, 2, 3);
    VpGeometryTriangleSetMaterial(g, &g->triangles[0], m);
    VpMaterialDestroy(m);
    auto bytes = writtenGeometry(g);
    // The triangles come after 16 bytes of head. The first word packs corner 0 above corner 1, the
    // second corner 2 above the material index.
    EXPECT_EQ(word(bytes, 24 + 16), 0x00010002u);
    EXPECT_EQ(word(bytes, 24 + 20), 0x00030000u);
    VpGeometryDestroy(g);

    // No vertices: only the head and the morph-target record.
    VpGeometry *empty = VpGeometryCreate(0, 0, vpGEOMETRYPRELIT | vpGEOMETRYTEXTURED);
    auto none = writtenGeometry(empty);
    EXPECT_EQ(word(none, 16), 40u);
    VpGeometry *back = readGeometry(none);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->mesh, &_vpMeshStatic.emptyHeader);
    VpGeometryDestroy(back);
    VpGeometryDestroy(empty);

    // A native geometry: 40 bytes of struct, meshes without indices.
    VpGeometry *native = VpGeometryCreate(3, 1, vpGEOMETRYNATIVE | vpGEOMETRYNORMALS);
    VpMaterial *n = VpMaterialCreate();
    VpMaterialListAppend(&native->matList, n);
    VpMaterialDestroy(n);
    // The block has room for one mesh behind the header. Once assigned to native->mesh it belongs
    // to the geometry and goes with it.
    VpMeshHeader *h = VpMeshHeaderAlloc(sizeof(VpMeshHeader) + sizeof(VpMesh));
    *h = VpMeshHeader{0, 1, 77, 3, 0};
    VpMeshHeaderGetMeshes(h)[0] = VpMesh{nullptr, 3, native->matList.materials[0]};
    native->mesh = h;
    auto nb = writtenGeometry(native);
    EXPECT_EQ(word(nb, 16), 40u);
    // After the head and the 16-byte sphere come the two words that say whether vertices and
    // normals follow. Both are 0 in spite of the normals flag.
    EXPECT_EQ(word(nb, 24 + 16 + 16), 0u);
    EXPECT_EQ(word(nb, 24 + 16 + 20), 0u);
    VpGeometry *nr = readGeometry(nb);
    ASSERT_NE(nr, nullptr);
    EXPECT_EQ(nr->triangles, nullptr);
    ASSERT_NE(nr->mesh, nullptr);
    EXPECT_EQ(nr->mesh->meshCount, 1);
    EXPECT_EQ(VpMeshHeaderGetMeshes(nr->mesh)[0].indexCount, 3u);
    VpGeometryDestroy(nr);
    VpGeometryDestroy(native);
}

// 16 is a 12-byte struct header plus the count, which is 0. The version goes into both headers, so
// a test can vary it apart from that of the geometry's struct.
Bytes emptyMaterialList(VxUInt32 version = 0x35000)
{
    return Bytes().header(8, 16, version).header(1, 4, version).u32(0);
}
Bytes emptyExtension() { return Bytes().header(3, 0); }

// A geometry chunk around a hand-made struct payload.
Bytes geometryChunk(const Bytes &payload, VxUInt32 version = 0x35000,
                    const Bytes &list = emptyMaterialList())
{
    // Built first because the outer header needs its size. With the default list and a 40-byte
    // payload, the rest is 28 + 12 = 40 bytes and the outer size 40 + 12 + 40 = 92.
    Bytes rest = Bytes().append(list).append(emptyExtension());
    return Bytes()
        .header(15, payload.size() + 12 + rest.size())
        .header(1, payload.size(), version)
        .append(payload)
        .append(rest);
}

Bytes head(VxUInt32 format, VxInt32 triangles, VxInt32 vertices, VxInt32 targets)
{
    return Bytes()
        .u32(format)
        .u32(VxUInt32(triangles))
        .u32(VxUInt32(vertices))
        .u32(VxUInt32(targets));
}
Bytes morphRecord(bool points, bool normals)
{
    return Bytes().f32(0).f32(0).f32(0).f32(1).u32(points ? 1 : 0).u32(normals ? 1 : 0);
}

TEST_F(GeometryStreams, OldStructsCarrySurfacePropertiesForTheirMaterials)
{
    Bytes material = Bytes()
                         .header(7, 12 + 16 + 12)
                         .header(1, 16)
                         .u32(0)
                         .raw({9, 9, 9, 9})
                         .u32(0)
                         .u32(0)
                         .append(emptyExtension());
    Bytes list = Bytes()
                     .header(8, 12 + 8 + material.size(), 0x34000)
                     .header(1, 8, 0x34000)
                     .u32(1)
                     .u32(0xFFFFFFFF)
                     .append(material);
    // In version 0x34000 three floats sit between the head and the morph record; the second of
    // them, 0.25, is the specular value.
    Bytes payload =
        head(0, 0, 0, 1).f32(0.5f).f32(0.25f).f32(0.125f).append(morphRecord(false, false));
    VpGeometry *g = readGeometry(geometryChunk(payload, 0x34000, list).data);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->matList.numMaterials, 1);
    EXPECT_EQ(g->matList.materials[0]->surfaceProps.specular, 0.25f);
    EXPECT_EQ(g->matList.materials[0]->color.red, 9);
    // The values apply to the materials read with that geometry. One created afterwards has 1.0
    // again, so nothing may linger from the read.
    VpMaterial *later = VpMaterialCreate();
    EXPECT_EQ(later->surfaceProps.specular, 1.0f);
    VpMaterialDestroy(later);
    VpGeometryDestroy(g);
    EXPECT_EQ(payload.size(), 16u + 12u + 24u) << "12 bytes longer than at 0x35000";

    // Normals without vertices go to the normal array.
    Bytes normalsOnly =
        head(vpGEOMETRYNORMALS, 0, 1, 1).append(morphRecord(false, true)).f32(0).f32(0).f32(-1);
    VpGeometry *n = readGeometry(geometryChunk(normalsOnly).data);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->morphTarget[0].normals[0].z, -1.0f);
    VpGeometryDestroy(n);
}

TEST_F(GeometryStreams, BadStructsAreRefused)
{
    VpMaterial *m = VpMaterialCreate();
    VpMaterialList one;
    VpMaterialListInit(&one);
    VpMaterialListAppend(&one, m);
    VpMaterialDestroy(m);
    Bytes oneList;
    // A list chunk with one material, for the cases whose triangle needs index 0 to exist.
    oneList.data = written([&](VxStream *s) { VpMaterialListStreamWrite(&one, s); });
    VpMaterialListDeinit(&one);

    // 0x20000000 triangles of 8 bytes come to 2^32, which wraps to 0 in 32 bits and would seem to
    // fit. The nine texture sets bring their 9 * 8 = 72 bytes, so their number is what is wrong,
    // not the size. In the cases with one triangle, corners must be below 3 and the material index
    // below 1; 0xFFFF stands for no material.
    struct Case {
        const char *name;
        Bytes bytes;
        VxInt32 code; // 0: any refusal
    } cases[] = {
        {"no morph targets", geometryChunk(head(0, 0, 0, 0)), 0},
        {"more morph targets than the struct holds",
         geometryChunk(head(0, 0, 0, 0x10000000).append(morphRecord(false, false))), 0},
        {"too many vertices", geometryChunk(head(0, 0, 70000, 1).append(morphRecord(false, false))),
         VX_EWORLD_6},
        {"triangles beyond the struct",
         geometryChunk(head(0, 0x20000000, 3, 1).append(morphRecord(false, false))), 0},
        {"triangles without vertices",
         geometryChunk(head(0, 0x20000000, 0, 1).append(morphRecord(false, false))), 0},
        {"nine texture-coordinate sets",
         geometryChunk(head(0x00090000, 0, 1, 1).fill(72, 0).append(morphRecord(false, false))),
         VX_E_BADARG},
        {"vertices in a native geometry",
         geometryChunk(
             head(vpGEOMETRYNATIVE, 0, 1, 1).append(morphRecord(true, false)).fill(12, 0)),
         0},
        {"normals without the normals flag",
         geometryChunk(head(0, 0, 1, 1).append(morphRecord(true, true)).fill(24, 0)), 0},
        {"a corner beyond the vertices",
         geometryChunk(
             head(0, 1, 3, 1).u32(0x00000001).u32(0x00030000).append(morphRecord(false, false)),
             0x35000, oneList),
         0},
        {"a material beyond the list",
         geometryChunk(
             head(0, 1, 3, 1).u32(0x00000001).u32(0x00020001).append(morphRecord(false, false)),
             0x35000, oneList),
         0},
        {"a triangle without a material",
         geometryChunk(
             head(0, 1, 3, 1).u32(0x00000001).u32(0x0002FFFF).append(morphRecord(false, false)),
             0x35000, oneList),
         0},
        {"struct of a future version",
         geometryChunk(head(0, 0, 0, 1).append(morphRecord(false, false)), 0x36000), 0},
        {"material list of a future version",
         geometryChunk(head(0, 0, 0, 1).append(morphRecord(false, false)), 0x35000,
                       emptyMaterialList(0x36000)),
         0},
        {"no material list",
         Bytes()
             .header(15, 52 + 12)
             .header(1, 40)
             .append(head(0, 0, 0, 1))
             .append(morphRecord(false, false))
             .append(emptyExtension()),
         0},
    };
    for (Case &c : cases) {
        // Taken anew for each case, so that a leak is charged to the case that caused it.
        long live = MemoryCounter::live();
        EXPECT_EQ(readGeometry(c.bytes.data), nullptr) << c.name;
        EXPECT_EQ(MemoryCounter::live(), live) << c.name;
        VxError e = takeError();
        if (c.code != 0) {
            EXPECT_EQ(e.code, c.code) << c.name;
        }
    }
    // A mesh chunk whose index lies beyond the vertices.
    VpGeometry *g = VpGeometryCreate(3, 1, 0);
    VpMaterial *mm = VpMaterialCreate();
    VpGeometryTriangleSetVertexIndices(g, &g->triangles[0], 0, 1, 2);
    VpGeometryTriangleSetMaterial(g, &g->triangles[0], mm);
    VpMaterialDestroy(mm);
    VpGeometryBuildMeshes(g);
    auto bytes = writtenGeometry(g);
    VpGeometryDestroy(g);
    // The untouched bytes must read, so that the refusal after the change is due to the index
    // alone.
    VpGeometry *fine = readGeometry(bytes);
    ASSERT_NE(fine, nullptr);
    VpGeometryDestroy(fine);
    ASSERT_EQ(word(bytes, bytes.size() - 4), 2u) << "the mesh chunk ends the chunk";
    // The last index is 2, the highest for three vertices. Changing its low byte, which is stored
    // first, makes it 3.
    bytes[bytes.size() - 4] = 3;
    long live = MemoryCounter::live();
    EXPECT_EQ(readGeometry(bytes), nullptr);
    EXPECT_EQ(MemoryCounter::live(), live);
    takeError();

    // The same corner inside the vertices reads.
    VpGeometry *ok = readGeometry(
        geometryChunk(
            head(0, 1, 3, 1).u32(0x00000001).u32(0x00020000).append(morphRecord(false, false)),
            0x35000, oneList)
            .data);
    ASSERT_NE(ok, nullptr);
    VpGeometryDestroy(ok);
}

} // namespace

} // namespace geomstream_test
