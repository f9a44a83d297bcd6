/*
 * Measures how large texels appear on a world's or clump's triangles and stores the result as each
 * texture's K. The outer loop runs over the current dictionary's textures, and for each one the
 * whole object is walked again, so the cost grows with textures times triangles. One accumulator
 * travels through the callbacks as their data pointer: the walk fills its total and count, and
 * computeTexture turns them into K. The screen factor is worked out once per run, so K must be
 * computed again when the video mode or view window changes.
 */
#include "vtmipmapk.h"

#include <cmath>

#include "plcore/vxmatrix.h"
#include "plcore/vxmemory.h"
#include "skydevice.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vxcamera.h"
#include "vxdevice.h"
#include "vxframe.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace {

// Positive or negative by winding, so mirrored mapping gives a negative area; callers take the
// absolute value. The corners (0,0), (1,0), (0,1) give 0.5.
double signedUvArea(const VxTexCoords &a, const VxTexCoords &b, const VxTexCoords &c)
{
    return 0.5 * (double(a.u) * b.v - double(b.u) * a.v + double(b.u) * c.v - double(c.u) * b.v +
                  double(c.u) * a.v - double(a.u) * c.v);
}

VxReal worldArea(const VxV3d &a, const VxV3d &b, const VxV3d &c)
{
    const VxV3d e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z};
    const VxV3d n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    return 0.5f * VxV3dLength(&n);
}

// Adds the pixels covered per texel along one side, hence the square root. A uvArea of 0.5 on a 64
// x 64 texture is 2048 texels; with an area of 2 and a factor of 1024 the sample is sqrt(2048 /
// 2048) = 1. Samples aren't weighted by size.
void addSample(double uvArea, VxReal area, VtMipmapKAccumulator *acc)
{
    const VxRaster *r = acc->texture->raster;
    const VxReal texelArea = VxReal(uvArea) * VxReal(r->width * r->height);
    // Keeps out zero areas, which would break the division or the later logarithm, and triangles
    // covering one texel or less.
    if (area > 0 && texelArea > 1) {
        acc->count++;
        acc->total += std::sqrt(area * acc->screenFactor / texelArea);
    }
}

// Pixels per unit of view window area. viewWindow holds half sizes, hence the doubling: 640 x 448
// pixels with a window of (0.5, 0.35) give 286720 / 0.7 = 409600.
VxReal screenFactorOf(VxCamera *camera)
{
    VxVideoMode mode{};
    VxEngineGetVideoModeInfo(&mode, VxEngineGetCurrentVideoMode());
    const VxReal pixels = VxReal(mode.width * mode.height);
    return pixels / ((2 * camera->viewWindow.x) * (2 * camera->viewWindow.y));
}

VpAtomic *sampleAtomic(VpAtomic *atomic, void *data)
{
    auto *acc = static_cast<VtMipmapKAccumulator *>(data);
    acc->test = _vtMipmapKMaterialTest;
    const VpGeometry *g = atomic->geometry;
    if (g == nullptr || (g->flags & vpGEOMETRYNATIVE) != 0 || g->numTexCoordSets == 0 ||
        g->numVertices == 0) {
        return atomic;
    }
    // A scratch copy of the positions, owned here and freed after the triangle loop. Any return
    // added in between must free it.
    auto *world = static_cast<VxV3d *>(_vxMalloc(sizeof(VxV3d) * size_t(g->numVertices)));
    if (world == nullptr) {
        return atomic; // no room to measure this atomic: it gives no samples
    }
    VxFrame *frame = VpAtomicGetFrame(atomic);
    if (frame != nullptr) {
        // Areas must be measured after the frame's scaling. Only the first morph target is used,
        // so other shapes don't affect K.
        VxV3dTransformPoints(world, g->morphTarget[0].verts, g->numVertices, VxFrameGetLTM(frame));
    } else {
        for (VxInt32 i = 0; i < g->numVertices; i++) {
            world[i] = g->morphTarget[0].verts[i];
        }
    }
    for (VxInt32 t = 0; t < g->numTriangles; t++) {
        const VpGeometryTriangle &tri = g->triangles[t];
        if (tri.matIndex < 0) {
            continue;
        }
        const VpMaterial *m = VpMaterialListGetMaterial(&g->matList, tri.matIndex);
        if (m != nullptr && acc->test(m, acc)) {
            _vtMipmapKTriangleSample(g->texCoords[0], world, tri.vertIndex[0], tri.vertIndex[1],
                                     tri.vertIndex[2], acc);
        }
    }
    _vxFree(world);
    return atomic;
}

VpWorldSector *sampleSector(VpWorldSector *sector, void *data)
{
    auto *acc = static_cast<VtMipmapKAccumulator *>(data);
    acc->test = _vtMipmapKMaterialTest;
    const auto *world = static_cast<const VpWorld *>(acc->object);
    if (sector->texCoords[0] == nullptr || sector->vertices == nullptr) {
        return sector;
    }
    for (VxUInt32 t = 0; t < sector->numTriangles; t++) {
        const VpSectorTriangle &tri = sector->triangles[t];
        // Triangle indices are relative to the sector's own base in the world's material list.
        // Sector vertices are used without a transform.
        const VpMaterial *m =
            VpMaterialListGetMaterial(&world->materials, sector->materialBase + tri.matIndex);
        if (m != nullptr && acc->test(m, acc)) {
            _vtMipmapKTriangleSample(sector->texCoords[0], sector->vertices, tri.vertIndex[0],
                                     tri.vertIndex[1], tri.vertIndex[2], acc);
        }
    }
    return sector;
}

// The world flag tells computeTexture which type acc.object points to; it must match the object,
// as the casts there are unchecked.
struct Walk {
    VtMipmapKAccumulator acc;
    bool world;
};

VxTexture *computeTexture(VxTexture *texture, void *data)
{
    auto *w = static_cast<Walk *>(data);
    VtMipmapKAccumulator &acc = w->acc;
    // The accumulator is reused for each texture, so the sums must restart or the means would mix.
    acc.texture = texture;
    acc.total = 0;
    acc.count = 0;
    if (w->world) {
        VpWorldEachSector(static_cast<VpWorld *>(acc.object), sampleSector, &acc);
    } else {
        VpClumpEachAtomic(static_cast<VpClump *>(acc.object), sampleAtomic, &acc);
    }
    // A texture without samples keeps the K it had. A mean of 4 pixels per texel gives K = -2, and
    // a mean of 0.25 gives 2.
    if (acc.count > 0) {
        const double k = -(std::log(double(acc.total) / acc.count) / std::log(2.0));
        VxSkyTextureSetMipmapK(texture, VxReal(k));
    }
    return texture;
}

VxTexDictionary *computeAll(void *object, VxCamera *camera, bool world)
{
    VxTexDictionary *dict = VxTexDictionaryGetCurrent();
    if (dict == nullptr) {
        return nullptr;
    }
    Walk w{{_vtMipmapKMaterialTest, object, nullptr, 0, 0, screenFactorOf(camera)}, world};
    VxTexDictionaryForAllTextures(dict, computeTexture, &w);
    return dict;
}

} // namespace

VxBool _vtMipmapKMaterialTest(const VpMaterial *material, const VtMipmapKAccumulator *accumulator)
{
    return material->texture == accumulator->texture;
}

void _vtMipmapKTriangleSample(const VxTexCoords *uv, const VxV3d *p, VxInt32 i0, VxInt32 i1,
                              VxInt32 i2, VtMipmapKAccumulator *acc)
{
    const double uvArea = std::fabs(signedUvArea(uv[i0], uv[i1], uv[i2]));
    addSample(uvArea, worldArea(p[i0], p[i1], p[i2]), acc);
}

// Counts the quad as one sample, split into the triangles i0 i1 i2 and i0 i2 i3. The signed UV
// halves are added before the absolute value is taken, so the corners must go round the quad in
// order.
void VtMipmapKQuadSample(const VxTexCoords *uv, const VxV3d *p, VxInt32 i0, VxInt32 i1, VxInt32 i2,
                         VxInt32 i3, VtMipmapKAccumulator *acc)
{
    const double uvArea =
        std::fabs(signedUvArea(uv[i0], uv[i1], uv[i2]) + signedUvArea(uv[i0], uv[i2], uv[i3]));
    addSample(uvArea, worldArea(p[i0], p[i1], p[i2]) + worldArea(p[i0], p[i2], p[i3]), acc);
}

VxBool VtMipmapKWorldCompute(VpWorld *world, VxCamera *camera)
{
    // Tested before the texture flags, so a native world counts as success whatever its other
    // flags say.
    if ((world->flags & vpWORLDNATIVE) != 0) {
        return 1;
    }
    if ((world->flags & (vpWORLDTEXTURED | vpGEOMETRYTEXTURED2)) == 0) {
        return 0;
    }
    return computeAll(world, camera, true) != nullptr;
}

VxTexDictionary *VtMipmapKClumpCompute(VpClump *clump, VxCamera *camera)
{
    return computeAll(clump, camera, false);
}
