/*
 * Manages the default pipelines of atomics, sectors and materials, and rebuilds geometries so that
 * materials share no vertices. Each kind has a current slot and a built-in slot in the pipeline
 * module's block; the setters write the current one and fall back to the built-in one on null.
 * Creation runs the PS2 steps in order, and these call back into the setters here; a failure
 * undoes everything through the destroy function. The partition code is independent of this: one
 * function estimates from vertex ranges whether a geometry is already split, the other sorts
 * triangle corners and builds a new geometry from the distinct material and vertex pairs.
 */
#include "vpworldpipes.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "plcore/vxmemory.h"
#include "vpgeometry.h"
#include "vpmaterial.h"

#include "vpworld.h"

namespace {

enum Kind { kAtomic = 0, kSector = 1, kMaterial = 2 };
// Distance from a current slot to its built-in one: the sector default is slot 1, its built-in
// pipe slot 4.
constexpr int kBuiltIn = 3;

// Returns the pipeline now in force, which for a null argument is the built-in one. The result is
// null if that slot is empty too, or if there is no module block.
VxPipeline *setDefault(Kind kind, VxPipeline *pipeline)
{
    _VxPipelineModuleBlock *b = _vxPipelineModuleBlock();
    if (b == nullptr) {
        return nullptr;
    }
    if (pipeline == nullptr) {
        pipeline = b->defaultPipelines[kBuiltIn + kind];
    }
    b->defaultPipelines[kind] = pipeline;
    return pipeline;
}

} // namespace

VxPipeline *VpAtomicSetDefaultPipeline(VxPipeline *pipeline)
{
    return setDefault(kAtomic, pipeline);
}
VxPipeline *VpWorldSetDefaultSectorPipeline(VxPipeline *pipeline)
{
    return setDefault(kSector, pipeline);
}
VxPipeline *VpMaterialSetDefaultPipeline(VxPipeline *pipeline)
{
    return setDefault(kMaterial, pipeline);
}

VxBool _vpWorldPipelinesCreate()
{
    if (_vxPs2MaterialPipesCreate() && _vxPs2AtomicPipesCreate() && _vxPs2SectorPipesCreate() &&
        _vxPs2Im3DPipesOpen()) {
        return 1;
    }
    // Runs all four destroy steps whichever create step failed, so each of them must tolerate that
    // its own create never ran.
    _vpWorldPipelinesDestroy();
    return 0;
}

// Takes the steps of the creation in reverse order.
void _vpWorldPipelinesDestroy()
{
    _vxPs2Im3DPipesClose();
    _vxPs2SectorPipesDestroy();
    _vxPs2AtomicPipesDestroy();
    _vxPs2MaterialPipesDestroy();
}

VxBool _vpWorldPipelinesPluginAttach() { return 1; }

// ---------------------------------------------------------------------------
// Partition by material.

namespace {

// One corner of a triangle: the triangle's index (bits 0-29) and corner
// (bits 30-31), its material and its vertex.
struct Corner {
    // Corner 2 of triangle 5 is stored as 0x80000005. Thirty bits are left for the index, so it
    // must stay below 2^30.
    VxUInt32 triangleCorner;
    VxInt16 matIndex;
    VxUInt16 vertex;
};
static_assert(sizeof(Corner) == 8);

// Orders by material, then by vertex. A result of 0 means that two corners share one vertex in the
// partitioned geometry; the triangle is left out on purpose, and the order among equal corners
// does not matter.
int compareCorners(const void *a, const void *b)
{
    const auto *x = static_cast<const Corner *>(a), *y = static_cast<const Corner *>(b);
    if (x->matIndex != y->matIndex) {
        return x->matIndex < y->matIndex ? -1 : 1;
    }
    return int(x->vertex) - int(y->vertex);
}

} // namespace

// Judges by count alone: adds up the span of vertex indices each material uses and compares it
// with the number of vertices. Spans 0-9 and 10-14 need 15 of 15 and pass; 0-9 and 5-14 need 20
// and fail. Native geometry counts as partitioned. If memory runs out it returns null and leaves
// result unset.
VpGeometry *VpGeometryIsPartitionedByMaterial(VpGeometry *geometry, VxBool *result)
{
    if ((geometry->flags & vpGEOMETRYNATIVE) != 0) {
        *result = 1;
        return geometry;
    }
    const VxInt32 n = geometry->matList.numMaterials;
    // At least one pair is requested, so that a null return means a failed allocation and not an
    // empty material list.
    auto *ranges = static_cast<VxUInt16 *>(_vxMalloc(sizeof(VxUInt16) * 2 * size_t(n > 0 ? n : 1)));
    if (ranges == nullptr) {
        return nullptr;
    }
    for (VxInt32 m = 0; m < n; m++) {
        // Lowest above highest marks an unused material; the first vertex seen puts the pair in
        // order.
        ranges[2 * m] = 0xFFFF;
        ranges[2 * m + 1] = 0;
    }
    for (VxInt32 t = 0; t < geometry->numTriangles; t++) {
        const VpGeometryTriangle &tri = geometry->triangles[t];
        // Skips triangles without a valid material, whose index would reach outside ranges.
        if (tri.matIndex < 0 || tri.matIndex >= n) {
            continue;
        }
        for (VxUInt16 v : tri.vertIndex) {
            ranges[2 * tri.matIndex] = std::min(ranges[2 * tri.matIndex], v);
            ranges[2 * tri.matIndex + 1] = std::max(ranges[2 * tri.matIndex + 1], v);
        }
    }
    // A material no triangle uses needs no vertices (its range is empty).
    int64_t needed = 0;
    for (VxInt32 m = 0; m < n; m++) {
        if (ranges[2 * m] <= ranges[2 * m + 1]) {
            needed += int64_t(ranges[2 * m + 1]) - ranges[2 * m] + 1;
        }
    }
    _vxFree(ranges);
    *result = int64_t(geometry->numVertices) >= needed ? 1 : 0;
    return geometry;
}

// Gives every distinct pair of material and source vertex a vertex of its own. Two triangles of
// different materials sharing an edge use 4 source vertices but yield 6. The source is left as it
// is, and the caller receives a new geometry, or null for native input or a failure.
VpGeometry *VpGeometryPartitionByMaterial(VpGeometry *source, VpGeometryPartitionCallBack callback)
{
    if ((source->flags & vpGEOMETRYNATIVE) != 0) {
        return nullptr;
    }
    const size_t corners = 3 * size_t(source->numTriangles);
    auto *list = static_cast<Corner *>(_vxMalloc(sizeof(Corner) * (corners > 0 ? corners : 1)));
    // Sized for the worst case, in which every corner becomes a separate vertex.
    auto *remap =
        static_cast<VxUInt16 *>(_vxMalloc(sizeof(VxUInt16) * (corners > 0 ? corners : 1)));
    if (list == nullptr || remap == nullptr) {
        _vxFree(list);
        _vxFree(remap);
        return nullptr;
    }
    for (VxInt32 t = 0; t < source->numTriangles; t++) {
        const VpGeometryTriangle &tri = source->triangles[t];
        for (VxUInt32 c = 0; c < 3; c++) {
            list[3 * size_t(t) + c] = {VxUInt32(t) | c << 30, tri.matIndex, tri.vertIndex[c]};
        }
    }
    std::qsort(list, corners, sizeof(Corner), compareCorners);
    // The vertices are counted in a pass of their own because VpGeometryCreate needs the number in
    // advance.
    VxInt32 count = 0;
    for (size_t i = 0; i < corners; i++) {
        if (i == 0 || compareCorners(&list[i - 1], &list[i]) != 0) {
            count++;
        }
    }
    // Writes the number of texture coordinate sets into the format from bit 16 up, so two sets
    // give 0x20000.
    const VxUInt32 format = (source->flags & ~VxUInt32(vpGEOMETRYTEXCOORDSETSMASK)) |
                            VxUInt32(source->numTexCoordSets) << 16;
    VpGeometry *g = VpGeometryCreate(count, source->numTriangles, format);
    auto fail = [&]() -> VpGeometry * {
        if (g != nullptr) {
            VpGeometryDestroy(g);
        }
        _vxFree(list);
        _vxFree(remap);
        return nullptr;
    };
    if (g == nullptr) {
        return fail();
    }
    VpGeometryLock(g, vpGEOMETRYLOCKALL);
    // Uses the same test as the counting pass, so v ends at count - 1. It starts at -1 because the
    // first corner always opens a vertex.
    VxInt32 v = -1;
    for (size_t i = 0; i < corners; i++) {
        if (i == 0 || compareCorners(&list[i - 1], &list[i]) != 0) {
            remap[++v] = list[i].vertex;
        }
        const VxUInt32 t = list[i].triangleCorner & 0x3FFFFFFF, c = list[i].triangleCorner >> 30;
        g->triangles[t].vertIndex[c] = VxUInt16(v);
        g->triangles[t].matIndex = source->triangles[t].matIndex;
    }
    // The new geometry may already hold morph targets, so only the missing ones are added; the
    // check after it catches a failed addition.
    if (g->numMorphTargets < source->numMorphTargets) {
        VpGeometryAddMorphTargets(g, source->numMorphTargets - g->numMorphTargets);
    }
    if (g->numMorphTargets != source->numMorphTargets) {
        return fail();
    }
    for (VxInt32 n = 0; n < count; n++) {
        // remap[n] is the source vertex that new vertex n copies in every array below.
        const VxUInt16 s = remap[n];
        if ((source->flags & vpGEOMETRYPRELIT) != 0 && g->preLitLum != nullptr) {
            g->preLitLum[n] = source->preLitLum[s];
        }
        for (VxInt32 m = 0; m < source->numMorphTargets; m++) {
            g->morphTarget[m].verts[n] = source->morphTarget[m].verts[s];
            if ((source->flags & vpGEOMETRYNORMALS) != 0) {
                g->morphTarget[m].normals[n] = source->morphTarget[m].normals[s];
            }
        }
        for (VxInt32 set = 0; set < source->numTexCoordSets; set++) {
            g->texCoords[set][n] = source->texCoords[set][s];
        }
    }
    for (VxInt32 m = 0; m < g->numMorphTargets; m++) {
        VpMorphTargetCalcBoundingSphere(&g->morphTarget[m], &g->morphTarget[m].boundingSphere);
    }
    // The triangles kept their material indices, so the new list must hold the same materials in
    // the same order.
    if (VpMaterialListCopy(&g->matList, &source->matList) == nullptr) {
        return fail();
    }
    // Plugin data through the plugins' own copies: a byte copy would share
    // blocks such as instance arrays between the two geometries.
    VxPluginRegistryCopyObject(&geometryTKList, g, source);
    // remap is freed right after this call, so a callback that needs it later must copy it.
    if (callback != nullptr) {
        callback(source, g, remap, VxUInt32(count));
    }
    _vxFree(remap);
    _vxFree(list);
    // Both work arrays are already freed here, so a failure destroys only the geometry; going
    // through fail would free them twice.
    if (VpGeometryBuildMeshes(g) == nullptr) {
        VpGeometryDestroy(g);
        return nullptr;
    }
    return g;
}
