/*
 * Saves geometries as nested chunks and loads them back. Writing puts out a geometry chunk holding
 * a struct chunk, the material list and the plugin data; every size goes out ahead of its data, so
 * the size computation and the writer must follow the same conditions. Reading checks the struct's
 * counts against its payload before it allocates, then fills the arrays, reads the materials and
 * plugin data, and builds the meshes last. Once the geometry exists, any failure destroys it and
 * returns null. A separate entry reads just the head of the struct.
 */
#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "vpgeometry.h"
#include "vpworldpriv.h"

using namespace vpworld;

namespace {

// Struct chunks up to this version carry the geometry's surface
// coefficients after the head.
constexpr VxUInt32 surfaceVersionMax = 0x34000;

// Accepts either a geometry's flags or a format word from a file, since the native bit has the
// same place in both.
bool nativeFormat(VxUInt32 flags) { return (flags & vpGEOMETRYNATIVE) != 0; }

// Byte count of the struct payload, which must match what VpGeometryStreamWrite emits. Three
// vertices, one triangle, one texture set and one morph target with vertices only give 16 + 24 + 8
// + 24 + 36 = 108.
VxUInt32 structSize(const VpGeometry *g)
{
    VxUInt32 size = sizeof(VpGeometryChunkInfo);
    const VxUInt32 v = VxUInt32(g->numVertices);
    if (!nativeFormat(g->flags) && v > 0) {
        if ((g->flags & vpGEOMETRYPRELIT) && g->preLitLum != nullptr) {
            size += 4 * v;
        }
        size += 8 * v * VxUInt32(g->numTexCoordSets);
        // Inside the vertex test because triangles are streamed only when there are vertices to
        // refer to.
        size += 8 * VxUInt32(g->numTriangles);
    }
    for (VxInt32 i = 0; i < g->numMorphTargets; i++) {
        // The record is counted even for a native geometry, whose sphere is still written with
        // both presence words zero.
        size += sizeof(VpMorphTargetChunkInfo);
        // A native geometry's vertices are in its instance data only, even
        // while the arrays it was instanced from are still in memory.
        if (g->morphTarget[i].verts != nullptr && !nativeFormat(g->flags)) {
            size += 12 * v;
        }
        if (g->morphTarget[i].normals != nullptr && !nativeFormat(g->flags)) {
            size += 12 * v;
        }
    }
    return size;
}

} // namespace

VxUInt32 VpGeometryStreamGetSize(const VpGeometry *geometry)
{
    // The 36 covers three 12-byte headers: those of the struct, the material list and the
    // extension chunk.
    return structSize(geometry) + VpMaterialListStreamGetSize(&geometry->matList) +
           VxUInt32(VxPluginRegistryGetExtensionSize(&geometryTKList, geometry)) + 36;
}

const VpGeometry *VpGeometryStreamWrite(const VpGeometry *geometry, VxStream *stream)
{
    // The set count joins the flags in one word: flags 0x14 with one set become 0x00010014. As
    // this is an OR, the flags must not already hold a different count in bits 16-23.
    const VxInt32 head[4] = {VxInt32(geometry->flags | (VxUInt32(geometry->numTexCoordSets) << 16)),
                             geometry->numTriangles, geometry->numVertices,
                             geometry->numMorphTargets};
    // Both sizes are fixed before any data follows. A failure further on returns null but leaves
    // what was already written in the stream.
    if (putHeader(stream, vxID_GEOMETRY, VpGeometryStreamGetSize(geometry)) == nullptr ||
        putHeader(stream, vxID_STRUCT, structSize(geometry)) == nullptr ||
        VxStreamWriteInt32(stream, head, sizeof(head)) == nullptr) {
        return nullptr;
    }
    const VxUInt32 v = VxUInt32(geometry->numVertices);
    if (!nativeFormat(geometry->flags) && v > 0) {
        if ((geometry->flags & vpGEOMETRYPRELIT) && geometry->preLitLum != nullptr &&
            VxStreamWrite(stream, geometry->preLitLum, 4 * v) == nullptr) {
            return nullptr;
        }
        for (VxInt32 s = 0; s < geometry->numTexCoordSets; s++) {
            if (VxStreamWriteReal(stream, &geometry->texCoords[s]->u, 8 * v) == nullptr) {
                return nullptr;
            }
        }
        for (VxInt32 t = 0; t < geometry->numTriangles; t++) {
            const VpGeometryTriangle &tri = geometry->triangles[t];
            // Corners 1, 2, 3 with material 0 become 0x00010002 and 0x00030000. The material goes
            // through an unsigned 16-bit cast because -1 would otherwise sign-extend and overwrite
            // the third corner; it is stored as 0xFFFF.
            const VxInt32 words[2] = {
                VxInt32((VxUInt32(tri.vertIndex[0]) << 16) | tri.vertIndex[1]),
                VxInt32((VxUInt32(tri.vertIndex[2]) << 16) | VxUInt16(tri.matIndex))};
            if (VxStreamWriteInt32(stream, words, sizeof(words)) == nullptr) {
                return nullptr;
            }
        }
    }
    for (VxInt32 i = 0; i < geometry->numMorphTargets; i++) {
        const VpMorphTarget &t = geometry->morphTarget[i];
        const bool arrays = !nativeFormat(geometry->flags);
        const bool points = arrays && t.verts != nullptr, normals = arrays && t.normals != nullptr;
        // These words tell the reader which arrays follow, so they come from the same conditions
        // that decide the writes below.
        const VxInt32 present[2] = {points ? 1 : 0, normals ? 1 : 0};
        // The 16 bytes run from centre.x through the whole sphere, three coordinates and the
        // radius.
        if (VxStreamWriteReal(stream, &t.boundingSphere.centre.x, 16) == nullptr ||
            VxStreamWriteInt32(stream, present, sizeof(present)) == nullptr ||
            (points && VxStreamWriteReal(stream, &t.verts->x, 12 * v) == nullptr) ||
            (normals && VxStreamWriteReal(stream, &t.normals->x, 12 * v) == nullptr)) {
            return nullptr;
        }
    }
    // The reader takes the material list first and the plugin data second, so this order is part
    // of the format.
    if (VpMaterialListStreamWrite(&geometry->matList, stream) == nullptr ||
        VxPluginRegistryWriteExtensionChunk(&geometryTKList, stream, geometry) == nullptr) {
        return nullptr;
    }
    return geometry;
}

namespace {

// Reads the struct payload into a created geometry. Numbers are
// little-endian on disk and on this host, so arrays are read as they lie.
bool readArrays(VxPayloadReader &r, VpGeometry *g, VxUInt32 format)
{
    const VxUInt32 v = VxUInt32(g->numVertices);
    if (!nativeFormat(g->flags) && v > 0) {
        if ((format & vpGEOMETRYPRELIT) && !r.Read(g->preLitLum, 4 * v)) {
            return false;
        }
        for (VxInt32 s = 0; s < g->numTexCoordSets; s++) {
            // Reals counts numbers where Read counts bytes, hence 2 * v here for what the writer
            // gives as 8 * v bytes.
            if (!r.Reals(&g->texCoords[s]->u, 2 * v)) {
                return false;
            }
        }
        if (g->numTriangles > 0 &&
            !r.Read(g->triangles, VxUInt32(8ull * VxUInt32(g->numTriangles)))) {
            return false;
        }
        for (VxInt32 t = 0; t < g->numTriangles; t++) {
            // The file word 0x00010002 lies in memory as the halves 2, 1, so the corners sit in
            // the wrong fields until unpacked. Both words are copied out first because the
            // assignments below overwrite the same eight bytes.
            VxUInt32 words[2];
            std::memcpy(words, &g->triangles[t], sizeof(words));
            VpGeometryTriangle &tri = g->triangles[t];
            tri.vertIndex[0] = VxUInt16(words[0] >> 16);
            tri.vertIndex[1] = VxUInt16(words[0]);
            tri.vertIndex[2] = VxUInt16(words[1] >> 16);
            // Narrowing to 16 bits first drops the third corner; the signed cast then turns 0xFFFF
            // back into -1, no material.
            tri.matIndex = VxInt16(VxUInt16(words[1]));
            // A corner beyond the vertices would be read past them.
            if (tri.vertIndex[0] >= v || tri.vertIndex[1] >= v || tri.vertIndex[2] >= v) {
                return r.Fail();
            }
        }
    }
    for (VxInt32 i = 0; i < g->numMorphTargets; i++) {
        VpMorphTarget &t = g->morphTarget[i];
        VpMorphTargetChunkInfo info;
        if (!r.Take(&info)) {
            return false;
        }
        t.boundingSphere = info.boundingSphere;
        // Data announced for an array the geometry does not have is corrupt.
        if ((info.pointsPresent && t.verts == nullptr) ||
            (info.normalsPresent && t.normals == nullptr)) {
            return r.Fail();
        }
        if ((info.pointsPresent && !r.Reals(&t.verts->x, 3 * v)) ||
            (info.normalsPresent && !r.Reals(&t.normals->x, 3 * v))) {
            return false;
        }
    }
    return true;
}

// For failures after VpGeometryCreate: releases the half-filled geometry and yields the null to
// return.
VpGeometry *failed(VpGeometry *geometry)
{
    VpGeometryDestroy(geometry);
    return nullptr;
}

} // namespace

// Expects the stream inside a geometry chunk, just past its header. The caller owns the geometry
// returned; null means that nothing was kept, though the stream has moved.
VpGeometry *VpGeometryStreamRead(VxStream *stream)
{
    VxPayloadReader r;
    VxUInt32 version = 0;
    if (!openChunk(stream, vxID_STRUCT, &r, &version)) {
        return nullptr;
    }
    VpGeometryChunkInfo head;
    // Used only when the struct is old enough to carry its own coefficients, which then replace
    // these ones.
    VpSurfaceProperties surface{1.0f, 1.0f, 1.0f};
    const bool oldStruct = version <= surfaceVersionMax;
    if (!r.Take(&head) || (oldStruct && !r.Take(&surface))) {
        return nullptr;
    }
    if (head.numVertices > vpGEOMETRYMAXVERTICES) {
        _vxErrorPost(vxMODULE_WORLD, VX_EWORLD_6);
        return nullptr;
    }
    const VxUInt32 format = VxUInt32(head.format);
    // An explicit count in bits 16-23 wins. Without one, the two-set flag is tested before the
    // single-set flag: 0x00030004 gives 3, 0x80 gives 2, 0x04 gives 1.
    const VxInt32 sets = VxInt32((format & vpGEOMETRYTEXCOORDSETSMASK) >> 16) != 0
                             ? VxInt32((format & vpGEOMETRYTEXCOORDSETSMASK) >> 16)
                         : (format & vpGEOMETRYTEXTURED2) ? 2
                         : (format & vpGEOMETRYTEXTURED)  ? 1
                                                          : 0;
    // Refuse counts the struct cannot hold before anything is allocated:
    // every morph target has its record, and a geometry with vertices its
    // arrays; triangles of a geometry without vertices have no data at all.
    const bool native = nativeFormat(format);
    // The sum is a lower limit in 64 bits: 200,000,000 morph targets would need 4,800,000,000
    // bytes, which wraps in 32. Four prelit vertices with one set, two triangles and one morph
    // target need 24 + 16 + 32 + 16 = 88. Vertex and normal arrays are left out, as their presence
    // is known only from the records.
    unsigned long long need = 24ull * VxUInt32(head.numMorphTargets > 0 ? head.numMorphTargets : 0);
    if (!native && head.numVertices > 0 && head.numTriangles >= 0) {
        const unsigned long long v = VxUInt32(head.numVertices);
        need += ((format & vpGEOMETRYPRELIT) ? 4 * v : 0) + 8 * v * VxUInt32(sets) +
                8ull * VxUInt32(head.numTriangles);
    }
    if (head.numMorphTargets < 1 || (!native && head.numVertices == 0 && head.numTriangles != 0)) {
        r.Fail();
        return nullptr;
    }
    if (!r.Holds(need, 1)) {
        return nullptr;
    }
    VpGeometry *geometry = VpGeometryCreate(head.numVertices, head.numTriangles, format);
    if (geometry == nullptr) {
        return nullptr;
    }
    // The created geometry already has its first morph target, so only the rest are added.
    if (head.numMorphTargets > 1 &&
        VpGeometryAddMorphTargets(geometry, head.numMorphTargets - 1) < 0) {
        return failed(geometry);
    }
    // The struct has to be finished before the search below, which looks for the next chunk in the
    // stream.
    if (!readArrays(r, geometry, format) || !r.Finish()) {
        return failed(geometry);
    }
    VxUInt32 listVersion = 0;
    if (!findChunk(stream, vxID_MATLIST, nullptr, &listVersion)) {
        return failed(geometry);
    }
    // Materials of an old stream take the geometry's coefficients.
    const bool oldList = oldStruct && listVersion <= surfaceVersionMax;
    // The defaults are shared state, so they are set only around this one list read. They are
    // reset before the result is checked, so a failed read can't leave them behind for later
    // materials.
    if (oldList) {
        _vpMaterialSetDefaultSurfaceProperties(&surface);
    }
    VpMaterialList *list = VpMaterialListStreamRead(stream, &geometry->matList);
    if (oldList) {
        _vpMaterialSetDefaultSurfaceProperties(nullptr);
    }
    // Evaluated left to right: plugin data is read only after a good material list, and meshes are
    // built only after both.
    if (list == nullptr ||
        VxPluginRegistryReadExtensionChunk(&geometryTKList, stream, geometry) == nullptr ||
        VpGeometryBuildMeshes(geometry) == nullptr) {
        return failed(geometry);
    }
    return geometry;
}

VpGeometryChunkInfo *VpGeometryStreamReadInfo(VxStream *stream, VpGeometryChunkInfo *header,
                                              VxInt32 *sizeOut)
{
    VxPayloadReader r;
    if (!VxPayloadReader::Open(stream, vxID_STRUCT, &r)) {
        return nullptr;
    }
    std::memset(header, 0, sizeof(*header));
    // Taken before reading, while it is still the full payload length that sizeOut needs.
    const VxUInt32 length = r.Left();
    // A payload shorter than the head fills only its leading fields; the rest keep the zeros set
    // above.
    if (!r.Read(header, length < sizeof(*header) ? length : VxUInt32(sizeof(*header))) ||
        !r.Finish()) {
        return nullptr;
    }
    // The size reported includes the chunk header: a payload of 108 bytes gives 120.
    if (sizeOut != nullptr) {
        *sizeOut = VxInt32(length + 12);
    }
    return header;
}
