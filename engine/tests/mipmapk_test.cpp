// The mipmap K toolkit: K follows the texel size on screen.
#include <gtest/gtest.h>

#include <cmath>

#include "ps2worldfixture.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vtmipmapk.h"
#include "vxtexture.h"

using namespace skytest;

namespace mipmapk_test {
namespace {

constexpr float kUnset = 0.5f; // a K no measurement gives here

// A clump of one atomic with one triangle of the given size and texture.
struct TriangleClump {
    VpClump *clump = nullptr;
    VpAtomic *atomic = nullptr;
    VpGeometry *geometry = nullptr;
    VpMaterial *material = nullptr;
    VxFrame *frame = nullptr;
    TriangleClump(VxTexture *texture, VxReal size, bool degenerate = false)
    {
        geometry = VpGeometryCreate(3, 1, vpGEOMETRYTEXTURED);
        geometry->morphTarget[0].verts[0] = {0, 0, 0};
        geometry->morphTarget[0].verts[1] = {size, 0, 0};
        geometry->morphTarget[0].verts[2] = {0, degenerate ? 0 : size, 0};
        geometry->texCoords[0][0] = {0, 0};
        geometry->texCoords[0][1] = {1, 0};
        geometry->texCoords[0][2] = {0, 1};
        material = VpMaterialCreate();
        VpMaterialSetTexture(material, texture);
        VpGeometryTriangleSetVertexIndices(geometry, &geometry->triangles[0], 0, 1, 2);
        VpGeometryTriangleSetMaterial(geometry, &geometry->triangles[0], material);
        frame = VxFrameCreate();
        clump = VpClumpCreate();
        VpClumpSetFrame(clump, frame);
        atomic = VpAtomicCreate();
        VpAtomicSetFrame(atomic, frame);
        VpAtomicSetGeometry(atomic, geometry, 0);
        VpClumpAddAtomic(clump, atomic);
    }
    ~TriangleClump()
    {
        VpClumpDestroy(clump);
        VpGeometryDestroy(geometry);
        VpMaterialDestroy(material);
    }
};

// K of a texture of `texels` x `texels` on a triangle of `size`.
float kOf(VxInt32 texels, VxReal size, bool degenerate = false)
{
    Camera cam;
    VxTexDictionary *dict = VxTexDictionaryCreate();
    VxTexDictionarySetCurrent(dict);
    VxTexture *t = VxTextureCreate(VxRasterCreate(texels, texels, 32, vxRASTERTYPETEXTURE | 0x500));
    VxTexDictionaryAddTexture(dict, t);
    VxSkyTextureSetMipmapK(t, kUnset);
    float k = NAN;
    {
        TriangleClump c(t, size, degenerate);
        EXPECT_EQ(VtMipmapKClumpCompute(c.clump, cam.camera), dict);
        k = VxSkyTextureGetMipmapK(t);
    }
    VxTexDictionarySetCurrent(nullptr);
    VxTexDictionaryDestroy(dict);
    return k;
}

TEST(MipmapK, FollowsTexelSizeOnScreen)
{
    OnPs2World([] {
        const float k = kOf(64, 4);
        EXPECT_NE(k, kUnset);
        EXPECT_NEAR(kOf(128, 4), k + 1, 1.0f / 16); // twice the texels: one level up
        EXPECT_NEAR(kOf(64, 8), k - 1, 1.0f / 16);  // twice the size: one level down
        EXPECT_EQ(kOf(64, 4, true), kUnset);        // degenerate triangles: no sample
        // No room to transform an atomic's vertices: it gives no sample.
        Camera cam;
        VxTexDictionary *dict = VxTexDictionaryCreate();
        VxTexDictionarySetCurrent(dict);
        VxTexture *t = VxTextureCreate(VxRasterCreate(64, 64, 32, vxRASTERTYPETEXTURE | 0x500));
        VxTexDictionaryAddTexture(dict, t);
        VxSkyTextureSetMipmapK(t, kUnset);
        {
            TriangleClump c(t, 4);
            vxtest::MemoryCounter::failAfter = 0; // the next allocation fails
            EXPECT_EQ(VtMipmapKClumpCompute(c.clump, cam.camera), dict);
            vxtest::MemoryCounter::failAfter = -1;
            EXPECT_EQ(VxSkyTextureGetMipmapK(t), kUnset);
        }
        VxTexDictionarySetCurrent(nullptr);
        VxTexDictionaryDestroy(dict);
    });
}

} // namespace

} // namespace mipmapk_test
