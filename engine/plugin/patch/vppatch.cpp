#include "vppatch.h"

#include <cmath>
#include <cstring>
#include <new>

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxerror.h"
#include "plcore/vxmemory.h"
#include "plcore/vxpayload.h"
#include "plcore/vxstream.h"
#include "vppds.h"
#include "vpmesh.h"
#include "vxcamera.h"
#include "vxframe.h"

namespace {

// An atomic's subdivision callback and its data word.
struct VpPatchAtomicLodCallback {
    VpPatchLODCallBack callback;
    void *userData;
};

struct AtomicExt {
    VpPatchAtomicLodCallback lod;
    VpPatchMesh *mesh;
};

struct GeometryExt {
    VpPatchMesh *mesh;
    VxInt32 word;
};

struct LodParams {
    VxUInt32 minLod;
    VxUInt32 maxLod;
    VxReal minRange;
    VxReal maxRange;
    VxReal slope;
    VxReal invRange;
};

VxInt32 atomicOffset = -1;
VxInt32 geometryOffset = -1;
LodParams lod;
VxInt32 opens = 0;

// Control points closer than this in x, y and z share a smoothed normal.
constexpr VxReal weldTolerance = 1e-4f;

AtomicExt &atomicExt(const VpAtomic *atomic)
{
    return *VxPluginData<AtomicExt>(const_cast<VpAtomic *>(atomic), atomicOffset);
}

GeometryExt &geometryExt(const VpGeometry *geometry)
{
    return *VxPluginData<GeometryExt>(const_cast<VpGeometry *>(geometry), geometryOffset);
}

void setLod(VxUInt32 minLod, VxUInt32 maxLod, VxReal minRange, VxReal maxRange)
{
    lod.minLod = minLod;
    lod.maxLod = maxLod;
    lod.minRange = minRange;
    lod.maxRange = maxRange;
    const VxReal span = maxRange - minRange;
    // Equal ranges leave no band to slope across: the level steps from the
    // maximum to the minimum at the range.
    if (span != 0) {
        lod.slope = (VxReal(minLod) - VxReal(maxLod)) / span;
        lod.invRange = 1.0f / span;
    } else {
        lod.slope = 0;
        lod.invRange = 0;
    }
}

VxUInt32 meshBytes(VxInt32 quads, VxInt32 tris, VxInt32 points, VxUInt32 flags, VxInt32 sets)
{
    size_t size = sizeof(VpPatchMesh);
    const size_t n = size_t(points);
    if (flags & vpPATCHMESHPOSITIONS) {
        size += n * sizeof(VxV3d);
    }
    if (flags & vpPATCHMESHNORMALS) {
        size += n * sizeof(VxV3d);
    }
    if (flags & vpPATCHMESHPRELIGHTS) {
        size += n * sizeof(VxRGBA);
    }
    size += size_t(sets) * n * sizeof(VxTexCoords);
    size += size_t(quads) * sizeof(VpQuadPatch) + size_t(tris) * sizeof(VpTriPatch);
    return VxUInt32(size);
}

void freeMesh(VpPatchMesh *mesh)
{
    VpMaterialListDeinit(&mesh->matList);
    _vxFree(mesh);
}

// Copies the parts named by `lock` from the mesh into its drawing geometry.
void rebuild(VpPatchMesh *mesh, VxUInt32 lock);

VxUInt32 geometryFormat(const VpPatchMesh *mesh)
{
    VxUInt32 format = 0;
    if (mesh->flags & vpPATCHMESHPOSITIONS) {
        format |= vpGEOMETRYTRISTRIP | vpGEOMETRYPIPEFLAG1;
    }
    if (mesh->flags & vpPATCHMESHTEXTURED) {
        format |= vpGEOMETRYTEXTURED;
    }
    if (mesh->flags & vpPATCHMESHPRELIGHTS) {
        format |= vpGEOMETRYPRELIT;
    }
    if (mesh->flags & vpPATCHMESHNORMALS) {
        format |= vpGEOMETRYNORMALS;
    }
    if (mesh->flags & vpPATCHMESHLIGHT) {
        format |= vpGEOMETRYLIGHT;
    }
    if (mesh->flags & vpPATCHMESHMODULATEMATERIALCOLOR) {
        format |= vpGEOMETRYPIPEFLAG2;
    }
    return format | (VxUInt32(mesh->numTexCoordSets) << vpPATCHMESHTEXCOORDSETSSHIFT);
}

// The index block: per material in list order its quad patches (16
// indices) then its triangular patches (10 indices and six zeros).
VpMeshHeader *indexBlock(const VpPatchMesh *mesh)
{
    const VxInt32 materials = mesh->matList.numMaterials;
    const VxUInt32 total = 16 * VxUInt32(mesh->numQuadPatches + mesh->numTriPatches);
    VpMeshHeader *header =
        VpMeshHeaderAlloc(sizeof(VpMeshHeader) + size_t(materials) * sizeof(VpMesh) +
                          size_t(total) * sizeof(VxUInt16));
    if (header == nullptr) {
        return nullptr;
    }
    header->flags = vpMESHHEADERPRIM6;
    header->meshCount = VxUInt16(materials);
    header->serialNumber = VpMeshNextSerialNumber();
    header->totalIndexCount = total;
    header->firstMeshOffset = 0;
    VpMesh *meshes = VpMeshHeaderGetMeshes(header);
    auto *out = reinterpret_cast<VxUInt16 *>(meshes + materials);
    for (VxInt32 m = 0; m < materials; m++) {
        VpMesh &entry = meshes[m];
        entry.indices = out;
        entry.material = mesh->matList.materials[m];
        for (VxInt32 q = 0; q < mesh->numQuadPatches; q++) {
            const VpQuadPatch &p = mesh->quadPatches[q];
            if (p.matIndex == m) {
                for (VxInt32 cp : p.cpIndices) {
                    *out++ = VxUInt16(cp);
                }
            }
        }
        for (VxInt32 t = 0; t < mesh->numTriPatches; t++) {
            const VpTriPatch &p = mesh->triPatches[t];
            if (p.matIndex == m) {
                for (VxInt32 cp : p.cpIndices) {
                    *out++ = VxUInt16(cp);
                }
                for (VxInt32 k = 0; k < 16 - vpTRIPATCHNUMCONTROLINDICES; k++) {
                    *out++ = 0;
                }
            }
        }
        entry.indexCount = VxUInt32(out - entry.indices);
    }
    return header;
}

bool near(const VxV3d &a, const VxV3d &b)
{
    return std::fabs(a.x - b.x) < weldTolerance && std::fabs(a.y - b.y) < weldTolerance &&
           std::fabs(a.z - b.z) < weldTolerance;
}

// Normals averaged over coincident control points.
void smoothNormals(const VpPatchMesh *mesh, VxV3d *out)
{
    const VxInt32 n = mesh->numControlPoints;
    for (VxInt32 i = 0; i < n; i++) {
        VxV3d sum = {0, 0, 0};
        for (VxInt32 j = 0; j < n; j++) {
            if (near(mesh->positions[i], mesh->positions[j])) {
                sum.x += mesh->normals[j].x;
                sum.y += mesh->normals[j].y;
                sum.z += mesh->normals[j].z;
            }
        }
        const VxReal length = std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
        out[i] =
            length > 0 ? VxV3d{sum.x / length, sum.y / length, sum.z / length} : mesh->normals[i];
    }
}

void rebuild(VpPatchMesh *mesh, VxUInt32 lock)
{
    VpGeometry *g = mesh->geometry;
    const VxInt32 n = mesh->numControlPoints;
    VpGeometryLock(g, VxInt32(lock & 0xFFF));
    if (lock & vpPATCHMESHLOCKPATCHES) {
        if (g->mesh != nullptr) {
            _vpMeshHeaderDestroy(g->mesh);
        }
        g->mesh = indexBlock(mesh);
        VpMaterialListDeinit(&g->matList);
        VpMaterialListCopy(&g->matList, &mesh->matList);
    }
    VpMorphTarget &target = g->morphTarget[0];
    if ((lock & vpPATCHMESHLOCKPOSITIONS) && mesh->positions != nullptr &&
        target.verts != nullptr) {
        std::memcpy(target.verts, mesh->positions, size_t(n) * sizeof(VxV3d));
        VpMorphTargetCalcBoundingSphere(&target, &target.boundingSphere);
    }
    if ((lock & vpPATCHMESHLOCKNORMALS) && mesh->normals != nullptr && target.normals != nullptr) {
        if ((mesh->flags & vpPATCHMESHSMOOTHNORMALS) && mesh->positions != nullptr) {
            smoothNormals(mesh, target.normals);
        } else {
            std::memcpy(target.normals, mesh->normals, size_t(n) * sizeof(VxV3d));
        }
    }
    if ((lock & vpPATCHMESHLOCKPRELIGHTS) && mesh->preLightColors != nullptr &&
        g->preLitLum != nullptr) {
        std::memcpy(g->preLitLum, mesh->preLightColors, size_t(n) * sizeof(VxRGBA));
    }
    for (VxInt32 k = 0; k < mesh->numTexCoordSets; k++) {
        if ((lock & (vpPATCHMESHLOCKTEXCOORDS1 << k)) && g->texCoords[k] != nullptr) {
            std::memcpy(g->texCoords[k], mesh->texCoords[k], size_t(n) * sizeof(VxTexCoords));
        }
    }
    g->lockFlags = 0;
    VpGeometryBuildMeshes(g);
}

// Stores `mesh` in a slot holding a reference: the new mesh gains one,
// the old one loses its.
void replaceMesh(VpPatchMesh *&slot, VpPatchMesh *mesh)
{
    if (mesh != nullptr) {
        VpPatchMeshAddRef(mesh);
    }
    VpPatchMesh *old = slot;
    slot = mesh;
    if (old != nullptr) {
        VpPatchMeshDestroy(old);
    }
}

// Extensions.

void *atomicConstruct(void *object, VxInt32, VxInt32)
{
    atomicExt(static_cast<VpAtomic *>(object)) = {{VpPatchAtomicDefaultLODCallback, nullptr},
                                                  nullptr};
    return object;
}

void *atomicDestruct(void *object, VxInt32, VxInt32)
{
    replaceMesh(atomicExt(static_cast<VpAtomic *>(object)).mesh, nullptr);
    return object;
}

void *atomicCopy(void *dst, const void *src, VxInt32, VxInt32)
{
    const AtomicExt &from = atomicExt(static_cast<const VpAtomic *>(src));
    AtomicExt &to = atomicExt(static_cast<VpAtomic *>(dst));
    replaceMesh(to.mesh, from.mesh);
    to.lod = from.lod;
    return dst;
}

void *geometryConstruct(void *object, VxInt32, VxInt32)
{
    geometryExt(static_cast<VpGeometry *>(object)) = {nullptr, 0};
    return object;
}

void *geometryDestruct(void *object, VxInt32, VxInt32)
{
    replaceMesh(geometryExt(static_cast<VpGeometry *>(object)).mesh, nullptr);
    return object;
}

void *geometryCopy(void *dst, const void *src, VxInt32, VxInt32)
{
    const GeometryExt &from = geometryExt(static_cast<const VpGeometry *>(src));
    GeometryExt &to = geometryExt(static_cast<VpGeometry *>(dst));
    replaceMesh(to.mesh, from.mesh);
    to.word = from.word;
    return dst;
}

// Stream body.

VxUInt32 bodySize(const VpPatchMesh *mesh)
{
    const VxUInt32 perPoint = 8 * VxUInt32(mesh->numTexCoordSets) +
                              ((mesh->flags & vpPATCHMESHPOSITIONS) ? 12 : 0) +
                              ((mesh->flags & vpPATCHMESHPRELIGHTS) ? 4 : 0) +
                              ((mesh->flags & vpPATCHMESHNORMALS) ? 12 : 0);
    return perPoint * VxUInt32(mesh->numControlPoints) + 68 * VxUInt32(mesh->numQuadPatches) +
           44 * VxUInt32(mesh->numTriPatches) + VpMaterialListStreamGetSize(&mesh->matList) + 32;
}

bool writeBody(const VpPatchMesh *mesh, VxStream *stream)
{
    const VxInt32 counts[5] = {VxInt32(mesh->flags), mesh->numControlPoints, mesh->numTriPatches,
                               mesh->numQuadPatches, mesh->numTexCoordSets};
    const VxInt32 n = mesh->numControlPoints;
    if (VxStreamWriteInt32(stream, counts, sizeof(counts)) == nullptr) {
        return false;
    }
    if (mesh->positions != nullptr &&
        VxStreamWriteReal(stream, &mesh->positions->x, VxUInt32(n) * 12) == nullptr) {
        return false;
    }
    if (mesh->normals != nullptr &&
        VxStreamWriteReal(stream, &mesh->normals->x, VxUInt32(n) * 12) == nullptr) {
        return false;
    }
    for (VxInt32 i = 0; mesh->preLightColors != nullptr && i < n; i++) {
        VxInt32 word;
        std::memcpy(&word, &mesh->preLightColors[i], 4);
        if (VxStreamWriteInt32(stream, &word, 4) == nullptr) {
            return false;
        }
    }
    for (VxInt32 k = 0; k < mesh->numTexCoordSets; k++) {
        if (VxStreamWriteReal(stream, &mesh->texCoords[k]->u, VxUInt32(n) * 8) == nullptr) {
            return false;
        }
    }
    if (mesh->numQuadPatches > 0 &&
        VxStreamWriteInt32(stream, mesh->quadPatches[0].cpIndices,
                           VxUInt32(mesh->numQuadPatches) * sizeof(VpQuadPatch)) == nullptr) {
        return false;
    }
    if (mesh->numTriPatches > 0 &&
        VxStreamWriteInt32(stream, mesh->triPatches[0].cpIndices,
                           VxUInt32(mesh->numTriPatches) * sizeof(VpTriPatch)) == nullptr) {
        return false;
    }
    return VpMaterialListStreamWrite(&mesh->matList, stream) != nullptr;
}

bool indicesInRange(const VxInt32 *indices, VxInt32 count, VxInt32 points)
{
    for (VxInt32 i = 0; i < count; i++) {
        if (indices[i] < 0 || indices[i] >= points) {
            return false;
        }
    }
    return true;
}

// Reads a body from `r`; the material list, last, from `r`'s stream
// inside the sub-chunk `r` finds for it.
VpPatchMesh *readBody(VxPayloadReader &r)
{
    VxInt32 counts[5];
    if (!r.Int32s(counts, 5)) {
        return nullptr;
    }
    const VxUInt32 flags = VxUInt32(counts[0]);
    const VxInt32 points = counts[1], tris = counts[2], quads = counts[3], sets = counts[4];
    if (points < 0 || tris < 0 || quads < 0 || sets < 0 || sets > vpMAXTEXCOORDSETS ||
        VxInt32((flags & vpPATCHMESHTEXCOORDSETSMASK) >> vpPATCHMESHTEXCOORDSETSSHIFT) != sets) {
        r.Fail();
        return nullptr;
    }
    const uint64_t perPoint = 8 * uint64_t(sets) + ((flags & vpPATCHMESHPOSITIONS) ? 12 : 0) +
                              ((flags & vpPATCHMESHPRELIGHTS) ? 4 : 0) +
                              ((flags & vpPATCHMESHNORMALS) ? 12 : 0);
    if (!r.Holds(uint64_t(points) * perPoint + 68 * uint64_t(quads) + 44 * uint64_t(tris), 1)) {
        return nullptr;
    }
    VpPatchMesh *mesh = VpPatchMeshCreate(quads, tris, points, flags);
    if (mesh == nullptr) {
        return nullptr;
    }
    const auto n = uint64_t(points);
    bool ok = true;
    if (mesh->positions != nullptr) {
        ok = ok && r.Reals(&mesh->positions->x, n * 3);
    }
    if (mesh->normals != nullptr) {
        ok = ok && r.Reals(&mesh->normals->x, n * 3);
    }
    for (VxInt32 i = 0; ok && mesh->preLightColors != nullptr && i < points; i++) {
        VxUInt32 word = 0;
        ok = r.UInt32s(&word, 1);
        std::memcpy(&mesh->preLightColors[i], &word, 4);
    }
    for (VxInt32 k = 0; ok && k < sets; k++) {
        ok = r.Reals(&mesh->texCoords[k]->u, n * 2);
    }
    if (ok && quads > 0) {
        ok = r.Int32s(&mesh->quadPatches->cpIndices[0], uint64_t(quads) * 17);
    }
    if (ok && tris > 0) {
        ok = r.Int32s(&mesh->triPatches->cpIndices[0], uint64_t(tris) * 11);
    }
    // Every control-point index must name a point of the mesh.
    for (VxInt32 q = 0; ok && q < quads; q++) {
        ok = indicesInRange(mesh->quadPatches[q].cpIndices, vpQUADPATCHNUMCONTROLINDICES, points) ||
             r.Fail();
    }
    for (VxInt32 t = 0; ok && t < tris; t++) {
        ok = indicesInRange(mesh->triPatches[t].cpIndices, vpTRIPATCHNUMCONTROLINDICES, points) ||
             r.Fail();
    }
    VxPayloadReader list;
    if (!ok || !r.Next(vxID_MATLIST, &list) ||
        VpMaterialListStreamRead(r.Stream(), &mesh->matList) == nullptr) {
        freeMesh(mesh);
        return nullptr;
    }
    return mesh;
}

VxStream *geometryRead(VxStream *stream, VxInt32 length, void *object, VxInt32, VxInt32)
{
    VxPayloadReader r(stream, VxUInt32(length < 0 ? 0 : length));
    VpPatchMesh *mesh = readBody(r);
    if (mesh == nullptr) {
        return nullptr;
    }
    // The new mesh's one reference passes to the geometry.
    replaceMesh(geometryExt(static_cast<VpGeometry *>(object)).mesh, mesh);
    VpPatchMeshDestroy(mesh);
    return stream;
}

VxStream *geometryWrite(VxStream *stream, VxInt32, const void *object, VxInt32, VxInt32)
{
    const GeometryExt &ext = geometryExt(static_cast<const VpGeometry *>(object));
    return writeBody(ext.mesh, stream) ? stream : nullptr;
}

VxInt32 geometrySize(const void *object, VxInt32, VxInt32)
{
    const GeometryExt &ext = geometryExt(static_cast<const VpGeometry *>(object));
    return ext.mesh != nullptr ? VxInt32(bodySize(ext.mesh)) : 0;
}

void *geometryPostRead(void *object, VxInt32, VxInt32)
{
    geometryExt(static_cast<VpGeometry *>(object)).word = 0;
    return object;
}

VxStream *atomicRead(VxStream *stream, VxInt32, void *, VxInt32, VxInt32) { return stream; }
VxStream *atomicWrite(VxStream *stream, VxInt32, const void *, VxInt32, VxInt32) { return stream; }
VxInt32 atomicSize(const void *, VxInt32, VxInt32) { return 0; }

// A read atomic whose geometry carries a mesh takes it and the patch pipe.
void takeGeometryMesh(VpAtomic *atomic)
{
    if (atomic->geometry == nullptr) {
        return;
    }
    VpPatchMesh *mesh = geometryExt(atomic->geometry).mesh;
    AtomicExt &ext = atomicExt(atomic);
    if (mesh == nullptr || ext.mesh == mesh) {
        return;
    }
    replaceMesh(ext.mesh, mesh);
    VpPatchAtomicSetPipeline(atomic);
}

void *atomicPostRead(void *object, VxInt32, VxInt32)
{
    takeGeometryMesh(static_cast<VpAtomic *>(object));
    return object;
}

void *atomicSelect(void *object, VxInt32, VxInt32, VxUInt32)
{
    takeGeometryMesh(static_cast<VpAtomic *>(object));
    return object;
}

void *moduleOpen(void *globals, VxInt32, VxInt32)
{
    if (opens++ == 0) {
        setLod(4, 12, 4.0f, 200.0f);
    }
    return globals;
}

void *moduleClose(void *globals, VxInt32, VxInt32)
{
    opens--;
    return globals;
}

} // namespace

VxBool VpPatchPluginAttach()
{
    opens = 0;
    setLod(4, 12, 4.0f, 200.0f);
    if (VxEngineRegisterPlugin(sizeof(LodParams), vpID_PATCHPLUGIN, moduleOpen, moduleClose) < 0) {
        return 0;
    }
    atomicOffset = VpAtomicAddExtension(sizeof(AtomicExt), vpID_PATCHPLUGIN, atomicConstruct,
                                        atomicDestruct, atomicCopy);
    geometryOffset = VpGeometryAddExtension(sizeof(GeometryExt), vpID_PATCHPLUGIN,
                                            geometryConstruct, geometryDestruct, geometryCopy);
    return atomicOffset >= 0 && geometryOffset >= 0 &&
           VpAtomicAddExtensionStream(vpID_PATCHPLUGIN, atomicRead, atomicWrite, atomicSize) >= 0 &&
           VpAtomicSetStreamPostReadCallback(vpID_PATCHPLUGIN, atomicPostRead) >= 0 &&
           VpAtomicSetStreamSelectCallback(vpID_PATCHPLUGIN, atomicSelect) >= 0 &&
           VpGeometryAddExtensionStream(vpID_PATCHPLUGIN, geometryRead, geometryWrite,
                                        geometrySize) >= 0 &&
           VpGeometrySetStreamPostReadCallback(vpID_PATCHPLUGIN, geometryPostRead) >= 0;
}

VpPatchMesh *VpPatchMeshCreate(VxInt32 numQuadPatches, VxInt32 numTriPatches,
                               VxInt32 numControlPoints, VxUInt32 flags)
{
    const VxInt32 sets =
        VxInt32((flags & vpPATCHMESHTEXCOORDSETSMASK) >> vpPATCHMESHTEXCOORDSETSSHIFT);
    // Indices are 16-bit in the index block and the drawing geometry.
    if (numQuadPatches < 0 || numTriPatches < 0 || numControlPoints < 0 ||
        numControlPoints > vpGEOMETRYMAXVERTICES || numQuadPatches > 0xFFFF ||
        numTriPatches > 0xFFFF || sets > vpMAXTEXCOORDSETS) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_BADARG);
        return nullptr;
    }
    const VxUInt32 size = meshBytes(numQuadPatches, numTriPatches, numControlPoints, flags, sets);
    auto *block = static_cast<VxUInt8 *>(_vxMalloc(size));
    if (block == nullptr) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
        return nullptr;
    }
    std::memset(block, 0, size);
    auto *mesh = new (block) VpPatchMesh{};
    VxUInt8 *at = block + sizeof(VpPatchMesh);
    const size_t n = size_t(numControlPoints);
    auto take = [&at](size_t bytes) {
        VxUInt8 *p = at;
        at += bytes;
        return p;
    };
    mesh->quadPatches = reinterpret_cast<VpQuadPatch *>(take(size_t(numQuadPatches) * 68));
    mesh->triPatches = reinterpret_cast<VpTriPatch *>(take(size_t(numTriPatches) * 44));
    if (flags & vpPATCHMESHPOSITIONS) {
        mesh->positions = reinterpret_cast<VxV3d *>(take(n * sizeof(VxV3d)));
    }
    if (flags & vpPATCHMESHNORMALS) {
        mesh->normals = reinterpret_cast<VxV3d *>(take(n * sizeof(VxV3d)));
    }
    for (VxInt32 k = 0; k < sets; k++) {
        mesh->texCoords[k] = reinterpret_cast<VxTexCoords *>(take(n * sizeof(VxTexCoords)));
    }
    if (flags & vpPATCHMESHPRELIGHTS) {
        mesh->preLightColors = reinterpret_cast<VxRGBA *>(take(n * sizeof(VxRGBA)));
    }
    mesh->flags = flags;
    mesh->numControlPoints = numControlPoints;
    mesh->numTriPatches = numTriPatches;
    mesh->numQuadPatches = numQuadPatches;
    mesh->numTexCoordSets = sets;
    mesh->refCount = 1;
    VpMaterialListInit(&mesh->matList);
    return mesh;
}

VpPatchMesh *VpPatchMeshAddRef(VpPatchMesh *mesh)
{
    mesh->refCount++;
    return mesh;
}

VxBool VpPatchMeshDestroy(VpPatchMesh *mesh)
{
    mesh->refCount--;
    if (mesh->refCount == 1 && mesh->geometry != nullptr) {
        // The last other reference is the drawing geometry's: letting it
        // go frees the mesh once the geometry itself goes.
        VpGeometry *g = mesh->geometry;
        mesh->geometry = nullptr;
        VpGeometryDestroy(g);
    } else if (mesh->refCount <= 0) {
        freeMesh(mesh);
    }
    return 1;
}

VpPatchMesh *VpPatchMeshLock(VpPatchMesh *mesh, VxUInt32 lockFlags)
{
    mesh->lockFlags = VxUInt16(mesh->lockFlags | lockFlags);
    return mesh;
}

VpPatchMesh *VpPatchMeshUnlock(VpPatchMesh *mesh)
{
    if (mesh->lockFlags != 0 && mesh->geometry != nullptr) {
        rebuild(mesh, mesh->lockFlags);
    }
    mesh->lockFlags = 0;
    return mesh;
}

VpGeometry *_vpPatchMeshGetGeometry(VpPatchMesh *mesh)
{
    if (mesh->geometry == nullptr) {
        VpGeometry *g = VpGeometryCreate(mesh->numControlPoints, 0, geometryFormat(mesh));
        if (g == nullptr) {
            return nullptr;
        }
        geometryExt(g).mesh = VpPatchMeshAddRef(mesh);
        mesh->geometry = g;
        rebuild(mesh, vpPATCHMESHLOCKALL);
    }
    return mesh->geometry;
}

VpPatchMesh *VpPatchMeshSetQuadPatch(VpPatchMesh *mesh, VxInt32 index, const VpQuadPatch *patch)
{
    if (index < 0 || index >= mesh->numQuadPatches) {
        return nullptr;
    }
    mesh->quadPatches[index] = *patch;
    return mesh;
}

VpPatchMesh *VpPatchMeshSetTriPatch(VpPatchMesh *mesh, VxInt32 index, const VpTriPatch *patch)
{
    if (index < 0 || index >= mesh->numTriPatches) {
        return nullptr;
    }
    mesh->triPatches[index] = *patch;
    return mesh;
}

VpQuadPatch *VpPatchMeshGetQuadPatch(VpPatchMesh *mesh, VxInt32 index)
{
    return index >= 0 && index < mesh->numQuadPatches ? &mesh->quadPatches[index] : nullptr;
}

VpTriPatch *VpPatchMeshGetTriPatch(VpPatchMesh *mesh, VxInt32 index)
{
    return index >= 0 && index < mesh->numTriPatches ? &mesh->triPatches[index] : nullptr;
}

VpAtomic *VpPatchAtomicSetMesh(VpAtomic *atomic, VpPatchMesh *mesh)
{
    AtomicExt &ext = atomicExt(atomic);
    if (ext.mesh == mesh) {
        return atomic;
    }
    VpGeometry *g = nullptr;
    if (mesh != nullptr) {
        g = _vpPatchMeshGetGeometry(mesh);
        if (g == nullptr) {
            return nullptr;
        }
    }
    replaceMesh(ext.mesh, mesh);
    if (g != nullptr) {
        VpAtomicSetGeometry(atomic, g, 0);
    }
    return atomic;
}

VpPatchMesh *VpPatchAtomicGetMesh(const VpAtomic *atomic) { return atomicExt(atomic).mesh; }

VpPatchMesh *VpPatchGeometryGetMesh(const VpGeometry *geometry)
{
    return geometryExt(geometry).mesh;
}

VpAtomic *VpPatchAtomicSetPipeline(VpAtomic *atomic)
{
    VxPipeline *pipe = VpPdsPipeById(vpPATCHPIPEID);
    if (pipe == nullptr) {
        return nullptr;
    }
    atomic->pipeline = pipe;
    return atomic;
}

VpAtomic *VpPatchAtomicSetLODCallback(VpAtomic *atomic, VpPatchLODCallBack callback, void *userData)
{
    AtomicExt &ext = atomicExt(atomic);
    ext.lod.callback = callback != nullptr ? callback : VpPatchAtomicDefaultLODCallback;
    ext.lod.userData = userData;
    return atomic;
}

const VpAtomic *VpPatchAtomicGetLODCallback(const VpAtomic *atomic, VpPatchLODCallBack *callback,
                                            void **userData)
{
    const AtomicExt &ext = atomicExt(atomic);
    if (callback != nullptr) {
        *callback = ext.lod.callback;
    }
    if (userData != nullptr) {
        *userData = ext.lod.userData;
    }
    return atomic;
}

VxInt32 VpPatchAtomicGetLOD(VpAtomic *atomic)
{
    const AtomicExt &ext = atomicExt(atomic);
    return ext.lod.callback(atomic, ext.lod.userData);
}

VxBool VpPatchSetLODParameters(const VpPatchLODRange *range)
{
    setLod(range->minLod, range->maxLod, range->minRange, range->maxRange);
    return 1;
}

VxBool VpPatchGetLODParameters(VpPatchLODRange *range)
{
    *range = {lod.minLod, lod.maxLod, lod.minRange, lod.maxRange};
    return 1;
}

VxInt32 VpPatchAtomicDefaultLODCallback(VpAtomic *atomic, void *)
{
    const VxCamera *camera = ourGlobals.currentCamera;
    if (camera == nullptr || VxCameraGetFrame(camera) == nullptr ||
        VpAtomicGetFrame(atomic) == nullptr) {
        return VxInt32(lod.maxLod);
    }
    const VxMatrix *atomicLTM = VxFrameGetLTM(VpAtomicGetFrame(atomic));
    const VxMatrix *cameraLTM = VxFrameGetLTM(VxCameraGetFrame(camera));
    const VxV3d d = {atomicLTM->pos.x - cameraLTM->pos.x, atomicLTM->pos.y - cameraLTM->pos.y,
                     atomicLTM->pos.z - cameraLTM->pos.z};
    const VxReal z = d.x * cameraLTM->at.x + d.y * cameraLTM->at.y + d.z * cameraLTM->at.z;
    if (z >= lod.maxRange) {
        return VxInt32(lod.minLod);
    }
    if (z <= lod.minRange || !(z == z)) {
        return VxInt32(lod.maxLod);
    }
    return VxInt32(VxReal(lod.maxLod) + (z - lod.minRange) * lod.slope);
}

// The standalone chunk.

VxUInt32 VpPatchMeshStreamGetSize(const VpPatchMesh *mesh) { return 12 + bodySize(mesh); }

const VpPatchMesh *VpPatchMeshStreamWrite(const VpPatchMesh *mesh, VxStream *stream)
{
    const VxUInt32 body = bodySize(mesh);
    if (VxStreamPutChunkHeader(stream, vxID_PATCHMESH, 12 + body, vxLIBRARYVERSION,
                               vxLIBRARYBUILD) == nullptr ||
        VxStreamPutChunkHeader(stream, vxID_STRUCT, body, vxLIBRARYVERSION, vxLIBRARYBUILD) ==
            nullptr ||
        !writeBody(mesh, stream)) {
        return nullptr;
    }
    return mesh;
}

VpPatchMesh *VpPatchMeshStreamRead(VxStream *stream)
{
    VxPayloadReader outer;
    if (!VxPayloadReader::Open(stream, vxID_PATCHMESH, &outer)) {
        return nullptr;
    }
    // Foreign chunks before the struct are skipped.
    VxPayloadReader body;
    while (outer.Left() >= sizeof(VxChunkHeader)) {
        VxChunkHeaderInfo info;
        if (!outer.Next(VxPayloadReader::anyType, &body, &info)) {
            return nullptr;
        }
        if (info.type == vxID_STRUCT) {
            return readBody(body);
        }
        if (!body.Finish()) {
            return nullptr;
        }
    }
    _vxErrorPost(VxInt32(vpID_PATCHPLUGIN), vpPATCH_E_NOSTRUCT);
    return nullptr;
}
