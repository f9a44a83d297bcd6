/*
 * Creates, edits and destroys reference-counted geometries. The record, prelit colours, texture
 * coordinates and triangles share one allocation, while the morph targets live in a second block
 * that is replaced or moved as targets come and go. Triangles name their materials by index into
 * the geometry's list, and VpGeometryBuildMeshes turns them into a mesh header. Locking the
 * triangles drops that header, so the usual order is lock, edit, build. Callbacks for the mesh
 * chunk read and check a header from a stream, or write and size the present one.
 */
#include "vpgeometry.h"

#include <cmath>
#include <cstring>

#include "plcore/vxengine.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxpayload.h"
#include "plcore/vxresource.h"
#include "vxraster.h"
#include "vxtexture.h"

// VpGeometryCreate takes the record size from this registry instead of sizeof(VpGeometry), which
// leaves room for plugin data. An existing geometry keeps the size it was allocated with, so
// extensions belong before the first creation.
VxPluginRegistry geometryTKList = VxPluginRegistryInit(sizeof(VpGeometry));

namespace {

VxInt32 geometryModuleOpens = 0;

VxInt32 texCoordSetsOf(VxUInt32 formatFlags)
{
    // A count stored from bit 16 upwards wins over the two textured flags: a stored 3 gives three
    // sets whatever those flags say. Only with a stored 0 do the flags decide, giving 2, 1 or 0.
    VxInt32 sets = VxInt32((formatFlags & vpGEOMETRYTEXCOORDSETSMASK) >> 16);
    if (sets != 0) {
        return sets;
    }
    if (formatFlags & vpGEOMETRYTEXTURED2) {
        return 2;
    }
    return (formatFlags & vpGEOMETRYTEXTURED) ? 1 : 0;
}

bool isNative(const VpGeometry *geometry) { return (geometry->flags & vpGEOMETRYNATIVE) != 0; }

// Bytes of vertex data that follow the records in the morph-target block,
// per target.
size_t morphDataBytes(const VpGeometry *geometry)
{
    // A native geometry keeps no vertex arrays in this block, so its targets are bare records.
    if (isNative(geometry)) {
        return 0;
    }
    // Positions come first and normals, if present, take the same again: 100 vertices with normals
    // need 200 VxV3d per target.
    size_t bytes = sizeof(VxV3d) * size_t(geometry->numVertices);
    return (geometry->flags & vpGEOMETRYNORMALS) ? 2 * bytes : bytes;
}

// Points every morph target at its vertex data, which follows all the
// records in target order.
void layOutMorphTargets(VpGeometry *geometry)
{
    // Needs morphTarget and numMorphTargets to be up to date, since the data starts right after
    // the last record. With two targets, the positions of target 1 lie behind both records and all
    // the data of target 0.
    const size_t data = morphDataBytes(geometry);
    auto *base = reinterpret_cast<VxUInt8 *>(geometry->morphTarget + geometry->numMorphTargets);
    // Native geometries and those without vertices get null pointers, which the transform and the
    // bounding sphere code test for.
    const bool arrays = !isNative(geometry) && geometry->numVertices > 0;
    for (VxInt32 i = 0; i < geometry->numMorphTargets; i++) {
        VpMorphTarget &t = geometry->morphTarget[i];
        auto *verts = reinterpret_cast<VxV3d *>(base + data * size_t(i));
        t.verts = arrays ? verts : nullptr;
        // The normals of a target directly follow its own positions, numVertices entries on.
        t.normals = arrays && (geometry->flags & vpGEOMETRYNORMALS) ? verts + geometry->numVertices
                                                                    : nullptr;
    }
}

} // namespace

VpGeometry *VpGeometryCreate(VxInt32 numVertices, VxInt32 numTriangles, VxUInt32 formatFlags)
{
    // Triangles hold their vertex indices as VxUInt16, which limits how many vertices they can
    // name.
    if (numVertices > vpGEOMETRYMAXVERTICES) {
        _vxErrorPost(vxMODULE_WORLD, VX_EWORLD_6);
        return nullptr;
    }
    if (numVertices < 0 || numTriangles < 0) {
        return nullptr;
    }
    const VxInt32 sets = texCoordSetsOf(formatFlags);
    if (sets > vpMAXTEXCOORDSETS) {
        // The geometry has room for eight sets only.
        _vxErrorPost(vxMODULE_WORLD, VX_E_BADARG);
        return nullptr;
    }
    // The mask 0x7B drops the caller's bits 0x04 and 0x80. The textured flags are then set from
    // the number of sets, so a stored count of 3 sets vpGEOMETRYTEXTURED2 even if the caller did
    // not ask for it.
    const VxUInt32 flags = (formatFlags & 0x7B) | (sets == 1 ? vpGEOMETRYTEXTURED : 0) |
                           (sets >= 2 ? vpGEOMETRYTEXTURED2 : 0) |
                           (formatFlags & vpGEOMETRYKEPTCALLERFLAGS);
    const bool native = (flags & vpGEOMETRYNATIVE) != 0;
    const size_t vertices = size_t(numVertices);
    size_t colourBytes = 0;
    size_t setBytes = 0;
    size_t triangleBytes = 0;
    // For a native geometry all these sizes stay 0: the counts are recorded, but no colours,
    // coordinates or triangles are allocated.
    if (!native) {
        if ((flags & vpGEOMETRYPRELIT) && numVertices > 0) {
            colourBytes = sizeof(VxRGBA) * vertices;
        }
        setBytes = sizeof(VxTexCoords) * vertices;
        triangleBytes = sizeof(VpGeometryTriangle) * size_t(numTriangles);
    }
    const size_t recordBytes = size_t(geometryTKList.objectSize);
    // One block holds, in this order, the record with its plugin data, the colours, the coordinate
    // sets and the triangles. The pointer p below walks it in the same order, so the two must
    // change together.
    auto *block = static_cast<VxUInt8 *>(
        _vxMalloc(recordBytes + colourBytes + setBytes * size_t(sets) + triangleBytes));
    if (block == nullptr) {
        return nullptr;
    }
    auto *geometry = reinterpret_cast<VpGeometry *>(block);
    geometry->object = VxObject{vpGEOMETRY, 0, 0, 0, nullptr};
    geometry->flags = flags;
    geometry->lockFlags = 0;
    // The caller owns this first reference and gives it back with VpGeometryDestroy.
    geometry->refCount = 1;
    geometry->numTriangles = numTriangles;
    geometry->numVertices = numVertices;
    // This 0 and the null morphTarget must be in place before VpGeometryAddMorphTargets runs,
    // which reads both to choose between a new block and a resize.
    geometry->numMorphTargets = 0;
    geometry->numTexCoordSets = sets;
    VpMaterialListInit(&geometry->matList);
    geometry->mesh = nullptr;
    geometry->instanceData = nullptr;
    geometry->morphTarget = nullptr;
    VxUInt8 *p = block + recordBytes;
    geometry->preLitLum = colourBytes != 0 ? reinterpret_cast<VxRGBA *>(p) : nullptr;
    p += colourBytes;
    // Visits all the slots, not just the used ones, so that unused sets are null.
    for (VxInt32 i = 0; i < vpMAXTEXCOORDSETS; i++) {
        geometry->texCoords[i] = nullptr;
        if (i < sets && setBytes != 0) {
            geometry->texCoords[i] = reinterpret_cast<VxTexCoords *>(p);
            p += setBytes;
        }
    }
    geometry->triangles = triangleBytes != 0 ? reinterpret_cast<VpGeometryTriangle *>(p) : nullptr;
    // -1 marks a triangle without a material. VpGeometryBuildMeshes refuses such triangles, so
    // each one needs a material first. The vertex indices are not set here and are for the caller
    // to fill in.
    for (VxInt32 i = 0; geometry->triangles != nullptr && i < numTriangles; i++) {
        geometry->triangles[i].matIndex = -1;
    }
    // Gives every geometry its first morph target. It has to follow the setting of flags and
    // numVertices, from which the size of the vertex data is worked out.
    if (VpGeometryAddMorphTargets(geometry, 1) < 0) {
        _vxFree(block);
        return nullptr;
    }
    // Plugins come last, so their constructors see a complete geometry. If one fails, both blocks
    // are freed by hand.
    if (VxPluginRegistryInitObject(&geometryTKList, geometry) == nullptr) {
        _vxFree(geometry->morphTarget);
        _vxFree(block);
        return nullptr;
    }
    return geometry;
}

VxBool VpGeometryDestroy(VpGeometry *geometry)
{
    // While others still hold the geometry, only the count drops; the teardown below is for the
    // last reference.
    if (geometry->refCount > 1) {
        geometry->refCount--;
        return 1;
    }
    if (geometry->instanceData != nullptr) {
        VxResourcesFreeEntry(geometry->instanceData);
        geometry->instanceData = nullptr;
    }
    // Locking is what frees the mesh header here; no other step of this function does.
    VpGeometryLock(geometry, vpGEOMETRYLOCKALL);
    // Plugin data goes while the morph targets and the material list still exist, so destructors
    // can still look at them.
    VxPluginRegistryDeInitObject(&geometryTKList, geometry);
    if (geometry->morphTarget != nullptr) {
        _vxFree(geometry->morphTarget);
        geometry->morphTarget = nullptr;
    }
    VpMaterialListDeinit(&geometry->matList);
    geometry->refCount--;
    // Frees the colours, texture coordinates and triangles too, as they lie in the same block as
    // the record.
    _vxFree(geometry);
    return 1;
}

VpGeometry *VpGeometryAddRef(VpGeometry *geometry)
{
    // Each call must be matched by one VpGeometryDestroy.
    geometry->refCount++;
    return geometry;
}

VxInt32 VpGeometryAddMorphTargets(VpGeometry *geometry, VxInt32 n)
{
    const VxInt32 old = geometry->numMorphTargets;
    // Written as a subtraction so that the test itself cannot overflow: with one target present, n
    // may be at most 0x7FFFFFFE.
    if (n < 1 || n > 0x7FFFFFFF - old) {
        return -1;
    }
    const size_t record = sizeof(VpMorphTarget);
    const size_t data = morphDataBytes(geometry);
    const size_t bytes = (record + data) * (size_t(old) + size_t(n));
    // The block may move, so pointers to morph targets, vertices or normals taken earlier are no
    // longer valid after this call. If the resize fails, the old block and the geometry remain as
    // they were.
    auto *block = static_cast<VxUInt8 *>(geometry->morphTarget != nullptr
                                             ? _vxRealloc(geometry->morphTarget, bytes)
                                             : _vxMalloc(bytes));
    if (block == nullptr) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
        return -1;
    }
    // Going from one target to two, the data of target 0 moves from one record past the start to
    // two. Source and destination can overlap, hence memmove. It must happen before the new
    // records are written over the old data.
    if (old != 0 && data != 0) {
        // The old vertex data moves up to make room for the new records.
        std::memmove(block + record * size_t(old + n), block + record * size_t(old),
                     data * size_t(old));
    }
    geometry->morphTarget = reinterpret_cast<VpMorphTarget *>(block);
    // Set before layOutMorphTargets, which derives the start of the data from the count and renews
    // the pointers of old and new targets alike.
    geometry->numMorphTargets = old + n;
    layOutMorphTargets(geometry);
    // New targets get their owner and an empty sphere; their vertices and normals are left for the
    // caller to fill in.
    for (VxInt32 i = old; i < old + n; i++) {
        geometry->morphTarget[i].parentGeom = geometry;
        geometry->morphTarget[i].boundingSphere = VxSphere{{0, 0, 0}, 0};
    }
    // The index of the first new target, so adding two to a geometry with one returns 1.
    return old;
}

VxInt32 VpGeometryAddMorphTarget(VpGeometry *geometry)
{
    return VpGeometryAddMorphTargets(geometry, 1);
}

VpGeometry *VpGeometryRemoveMorphTarget(VpGeometry *geometry, VxInt32 index)
{
    const VxInt32 count = geometry->numMorphTargets;
    // A geometry keeps at least one morph target: its stream form and
    // every reader rely on it.
    if (index < 0 || index >= count || count <= 1) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_BADARG);
        return nullptr;
    }
    const size_t record = sizeof(VpMorphTarget);
    const size_t data = morphDataBytes(geometry);
    // Copying into a new block means that a failed allocation leaves the geometry untouched.
    auto *block = static_cast<VxUInt8 *>(_vxMalloc((record + data) * size_t(count - 1)));
    if (block == nullptr) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
        return nullptr;
    }
    auto *oldBlock = reinterpret_cast<VxUInt8 *>(geometry->morphTarget);
    VxUInt8 *records = block;
    VxUInt8 *vertexData = block + record * size_t(count - 1);
    // Later targets move down by one: removing index 1 of three makes the old target 2 the new
    // target 1. Record and vertex data are skipped together, so they stay paired.
    for (VxInt32 i = 0; i < count; i++) {
        if (i == index) {
            continue;
        }
        std::memcpy(records, oldBlock + record * size_t(i), record);
        records += record;
        if (data != 0) {
            std::memcpy(vertexData, oldBlock + record * size_t(count) + data * size_t(i), data);
            vertexData += data;
        }
    }
    _vxFree(oldBlock);
    // The copied records still point into the freed block until layOutMorphTargets sets them
    // again, so nothing may use them in between.
    geometry->morphTarget = reinterpret_cast<VpMorphTarget *>(block);
    geometry->numMorphTargets = count - 1;
    layOutMorphTargets(geometry);
    return geometry;
}

const VpMorphTarget *VpMorphTargetCalcBoundingSphere(const VpMorphTarget *morphTarget,
                                                     VxSphere *sphereOut)
{
    const VxInt32 n = morphTarget->parentGeom->numVertices;
    const VxV3d *v = morphTarget->verts;
    if (n <= 0 || v == nullptr) {
        // Nothing to bound.
        *sphereOut = VxSphere{{0, 0, 0}, 0};
        return morphTarget;
    }
    VxBBox box;
    VxBBoxCalculate(&box, v, n);
    // The centre is the middle of the bounding box, which is quick to find but need not give the
    // smallest possible sphere.
    VxV3d c{(box.sup.x + box.inf.x) * 0.5f, (box.sup.y + box.inf.y) * 0.5f,
            (box.sup.z + box.inf.z) * 0.5f};
    // Squared distances are compared, so a single square root at the end is enough.
    VxReal largest = 0;
    for (VxInt32 i = 0; i < n; i++) {
        VxReal dx = v[i].x - c.x, dy = v[i].y - c.y, dz = v[i].z - c.z;
        VxReal d = dx * dx + dy * dy + dz * dz;
        if (d > largest) {
            largest = d;
        }
    }
    sphereOut->centre = c;
    // The factor 1.001 allows for rounding, so that the farthest vertex does not fall just
    // outside. Vertices at x = 0 and x = 2 give centre 1, a largest square of 1 and a radius of
    // 1.001; coinciding vertices give 0.
    sphereOut->radius = largest > 0 ? std::sqrt(largest) * 1.001f : 0.0f;
    return morphTarget;
}

VpGeometry *VpGeometryLock(VpGeometry *geometry, VxInt32 lockFlags)
{
    // Flags add up over several calls; nothing is cleared here.
    geometry->lockFlags = VxUInt16(geometry->lockFlags | lockFlags);
    // The mesh was built from the triangles, so it goes once they may change, and
    // VpGeometryBuildMeshes then starts afresh.
    if ((lockFlags & vpGEOMETRYLOCKTRIANGLES) && geometry->mesh != nullptr) {
        _vpMeshHeaderDestroy(geometry->mesh);
        geometry->mesh = nullptr;
    }
    return geometry;
}

VpGeometry *VpGeometryTransform(VpGeometry *geometry, const VxMatrix *matrix)
{
    VpGeometryLock(geometry, vpGEOMETRYLOCKTRANSFORM);
    const VxInt32 n = geometry->numVertices;
    for (VxInt32 i = 0; i < geometry->numMorphTargets; i++) {
        VpMorphTarget &t = geometry->morphTarget[i];
        if (t.verts == nullptr) {
            // Without vertices the sphere stays as it was set.
            continue;
        }
        VxV3dTransformPoints(t.verts, t.verts, n, matrix);
        if (t.normals != nullptr) {
            // Normals are transformed as vectors and then brought back to unit length, because the
            // matrix may scale them.
            VxV3dTransformVectors(t.normals, t.normals, n, matrix);
            for (VxInt32 k = 0; k < n; k++) {
                VxV3dNormalizeRecip(&t.normals[k], &t.normals[k]);
            }
        }
        VpMorphTargetCalcBoundingSphere(&t, &t.boundingSphere);
    }
    // On failure the geometry loses one reference, so after a null return the caller must not
    // release that reference again.
    if (VpGeometryBuildMeshes(geometry) == nullptr) {
        VpGeometryDestroy(geometry);
        return nullptr;
    }
    return geometry;
}

VpGeometry *VpGeometryBuildMeshes(VpGeometry *geometry)
{
    // An existing mesh is kept as it is. To have changed triangles taken up, lock them first,
    // which removes the mesh.
    if (geometry->mesh != nullptr) {
        return geometry;
    }
    const VxInt32 count = geometry->triangles != nullptr ? geometry->numTriangles : 0;
    const VxInt32 materials = geometry->matList.numMaterials;
    // Every triangle needs a material of the list to be drawn with.
    for (VxInt32 i = 0; i < count; i++) {
        // All indices are checked before anything is allocated, so a refusal here has nothing to
        // clean up. With two materials 0 and 1 pass, while -1, a triangle without a material,
        // fails.
        const VxInt32 index = geometry->triangles[i].matIndex;
        if (index < 0 || index >= materials) {
            _vxErrorPost(vxMODULE_WORLD, VX_E_BADARG);
            return nullptr;
        }
    }
    VpTriangleList *list = _vpTriangleListCreate(VxUInt32(count));
    if (list == nullptr) {
        return nullptr;
    }
    VpMaterialRanks ranks;
    // Without triangles no material is looked up, so the ranks are set up for 0 materials.
    if (!ranks.init(count != 0 ? materials : 0)) {
        _vpTriangleListDestroy(list);
        return nullptr;
    }
    for (VxInt32 i = 0; i < count; i++) {
        const VpGeometryTriangle &t = geometry->triangles[i];
        if (ranks.add(list, geometry->matList.materials[t.matIndex], t.vertIndex,
                      VxUInt16(t.matIndex)) == nullptr) {
            _vpTriangleListDestroy(list);
            return nullptr;
        }
    }
    // The list is destroyed here only when the build fails; after a success it is the build's
    // concern and must not be touched again.
    VpMeshHeader *header = _vpMeshHeaderBuild(list, geometry->flags & vpGEOMETRYTRISTRIP);
    if (header == nullptr) {
        _vpTriangleListDestroy(list);
        return nullptr;
    }
    geometry->mesh = header;
    return geometry;
}

VpGeometry *VpGeometryCreateSphere(VxReal radius)
{
    VpGeometry *geometry = VpGeometryCreate(0, 0, 0);
    if (geometry == nullptr) {
        return nullptr;
    }
    // There are no vertices to work a sphere out from, so it is set directly. VpGeometryTransform
    // skips targets without vertices and so leaves it alone.
    geometry->morphTarget[0].boundingSphere = VxSphere{{0, 0, 0}, radius};
    if (VpGeometryBuildMeshes(geometry) == nullptr) {
        VpGeometryDestroy(geometry);
        return nullptr;
    }
    return geometry;
}

// Triangles and materials.

VpGeometry *VpGeometryTriangleSetVertexIndices(VpGeometry *geometry, VpGeometryTriangle *triangle,
                                               VxUInt16 index0, VxUInt16 index1, VxUInt16 index2)
{
    // Changes the triangle only, not a mesh already built from it: lock the triangles beforehand
    // so that the next build uses the new indices.
    triangle->vertIndex[0] = index0;
    triangle->vertIndex[1] = index1;
    triangle->vertIndex[2] = index2;
    return geometry;
}

const VpGeometry *VpGeometryTriangleGetVertexIndices(const VpGeometry *geometry,
                                                     const VpGeometryTriangle *triangle,
                                                     VxUInt16 *index0, VxUInt16 *index1,
                                                     VxUInt16 *index2)
{
    // Each output is optional; a null pointer skips it.
    if (index0 != nullptr) {
        *index0 = triangle->vertIndex[0];
    }
    if (index1 != nullptr) {
        *index1 = triangle->vertIndex[1];
    }
    if (index2 != nullptr) {
        *index2 = triangle->vertIndex[2];
    }
    return geometry;
}

VpGeometry *VpGeometryTriangleSetMaterial(VpGeometry *geometry, VpGeometryTriangle *triangle,
                                          VpMaterial *material)
{
    if (material == nullptr) {
        // Null takes the material away. The triangle then has to get another before
        // VpGeometryBuildMeshes will accept the geometry.
        triangle->matIndex = -1;
        return geometry;
    }
    VxInt32 index = VpMaterialListFindMaterial(&geometry->matList, material);
    // A material already in the list is used again, so triangles sharing one share its index. If
    // the append fails, the triangle keeps its old material.
    if (index < 0) {
        index = VpMaterialListAppend(&geometry->matList, material);
        if (index < 0) {
            return nullptr;
        }
    }
    triangle->matIndex = VxInt16(index);
    return geometry;
}

VpMaterial *VpGeometryTriangleGetMaterial(const VpGeometry *geometry,
                                          const VpGeometryTriangle *triangle)
{
    if (triangle->matIndex < 0) {
        return nullptr;
    }
    return VpMaterialListGetMaterial(&geometry->matList, triangle->matIndex);
}

VpGeometry *VpGeometryEachMaterial(VpGeometry *geometry, VpMaterialCallBack callback, void *data)
{
    for (VxInt32 i = 0; i < geometry->matList.numMaterials; i++) {
        // A null from the callback ends the walk early, yet the geometry is still returned, so the
        // caller cannot tell from the result.
        if (callback(geometry->matList.materials[i], data) == nullptr) {
            break;
        }
    }
    return geometry;
}

VpGeometry *VpGeometryEachMesh(VpGeometry *geometry, VpMeshCallBack callback, void *data)
{
    // Unlike VpGeometryEachMaterial, this returns null both when there is no mesh yet and when the
    // walk over the meshes returns null.
    if (geometry->mesh == nullptr ||
        VpMeshHeaderForAllMeshes(geometry->mesh, callback, data) == nullptr) {
        return nullptr;
    }
    return geometry;
}

// Plugin data.

VxInt32 VpGeometryAddExtension(VxInt32 size, VxUInt32 pluginId,
                               VxPluginObjectConstructor constructor,
                               VxPluginObjectDestructor destructor, VxPluginObjectCopy copy)
{
    return VxPluginRegistryAddPlugin(&geometryTKList, size, pluginId, constructor, destructor,
                                     copy);
}
VxInt32 VpGeometryAddExtensionStream(VxUInt32 pluginId, VxPluginDataChunkReadCallBack read,
                                     VxPluginDataChunkWriteCallBack write,
                                     VxPluginDataChunkGetSizeCallBack getSize)
{
    return VxPluginRegistryAddPluginStream(&geometryTKList, pluginId, read, write, getSize);
}
VxInt32 VpGeometrySetStreamPostReadCallback(VxUInt32 pluginId,
                                            VxPluginDataChunkPostReadCallBack callback)
{
    return VxPluginRegistrySetStreamPostReadCallback(&geometryTKList, pluginId, callback);
}
VxInt32 VpGeometryGetExtensionOffset(VxUInt32 pluginId)
{
    return VxPluginRegistryGetPluginOffset(&geometryTKList, pluginId);
}
VxBool VpGeometryValidateExtensions() { return 1; }
VxPluginRegistryEntry *_vpGeometryFirstPluginEntry() { return geometryTKList.firstEntry; }

// The mesh chunk of a geometry.

VxStream *_vpGeometryMeshRead(VxStream *stream, VxInt32 length, void *object, VxInt32, VxInt32)
{
    auto *geometry = static_cast<VpGeometry *>(object);
    // The reader is limited to the length of this chunk. The header stays apart from the geometry
    // until every check has passed.
    VxPayloadReader in(stream, VxUInt32(length));
    VpMeshHeader *header = _vpMeshHeaderStreamReadSized(in, geometry, &geometry->matList);
    if (header == nullptr) {
        return nullptr;
    }
    // Indices beyond the vertices would be read past them when drawn.
    if (!isNative(geometry)) {
        VpMesh *mesh = VpMeshHeaderGetMeshes(header);
        for (VxUInt32 m = 0; m < header->meshCount; m++, mesh++) {
            for (VxUInt32 i = 0; i < mesh->indexCount; i++) {
                // With 100 vertices index 99 passes and 100 fails. The new header is then
                // destroyed, and a mesh the geometry already had stays in place.
                if (mesh->indices[i] >= VxUInt32(geometry->numVertices)) {
                    _vxErrorPost(vxMODULE_CORE, VX_E_READ);
                    _vpMeshHeaderDestroy(header);
                    return nullptr;
                }
            }
        }
    }
    if (!in.Finish()) {
        _vpMeshHeaderDestroy(header);
        return nullptr;
    }
    // The old mesh goes only now that its replacement is complete.
    if (geometry->mesh != nullptr) {
        _vpMeshHeaderDestroy(geometry->mesh);
    }
    geometry->mesh = header;
    return stream;
}

VxStream *_vpGeometryMeshWrite(VxStream *stream, VxInt32, const void *object, VxInt32, VxInt32)
{
    const auto *geometry = static_cast<const VpGeometry *>(object);
    return _vpMeshHeaderStreamWrite(geometry->mesh, geometry, stream, &geometry->matList);
}

VxInt32 _vpGeometryMeshGetSize(const void *object, VxInt32, VxInt32)
{
    const auto *geometry = static_cast<const VpGeometry *>(object);
    // 0 says that there is no mesh to store.
    return geometry->mesh != nullptr ? _vpMeshHeaderStreamGetSize(geometry->mesh, geometry) : 0;
}

// Module.

void *_vpGeometryModuleOpen(void *globals, VxInt32, VxInt32)
{
    // The registry is set up statically, so opening has nothing to prepare beyond the tally.
    geometryModuleOpens++;
    return globals;
}

void *_vpGeometryModuleClose(void *globals, VxInt32, VxInt32)
{
    // Closing frees no geometry; those still referenced stay with their holders.
    geometryModuleOpens--;
    return globals;
}
