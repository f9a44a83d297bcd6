#include "engineres.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "plcore/vxengine.h"
#include "plcore/vxmemory.h"
#include "plcore/vxstream.h"
#include "ps2/console.h"
#include "skydevice.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vpworld.h"
#include "vxframe.h"
#include "vxobjstream.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace mklevel {

namespace {

constexpr const char* kKinds[] = {"texdict", "box", "floor"};

template <typename T>
T* Array(size_t n) {
    return static_cast<T*>(_vxMalloc(sizeof(T) * n));
}

// One chunk through the engine's memory stream.
bool Written(const std::function<bool(VxStream*)>& write, Bytes& out) {
    VxMemory m{nullptr, 0};
    VxStream* s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &m);
    if (!s) return false;
    const bool ok = write(s);
    VxMemory done{nullptr, 0};
    VxStreamClose(s, &done);
    if (ok && done.base) out.assign(done.base, done.base + done.byteLength);
    if (done.base) _vxFree(done.base);
    return ok && !out.empty();
}

// A 32-bit texture of `size` squares: a checker of two colours (RGBA).
VxTexture* Checker(const char* name, VxInt32 size, VxInt32 cell, const uint8_t (&a)[4],
                   const uint8_t (&b)[4]) {
    VxRaster* r = VxRasterCreate(size, size, 32, vxRASTERTYPETEXTURE | 0x500);
    if (!r) return nullptr;
    if (VxUInt8* p = VxRasterLock(r, 0, vxRASTERLOCKWRITE)) {
        for (VxInt32 y = 0; y < size; ++y)
            for (VxInt32 x = 0; x < size; ++x)
                std::copy_n(((x / cell + y / cell) & 1) ? b : a, 4, p + y * r->stride + 4 * x);
        VxRasterUnlock(r);
    }
    VxTexture* t = VxTextureCreate(r);
    if (t) VxTextureSetName(t, name);
    return t;
}

bool WriteTexDictionary(Bytes& out) {
    VxTexDictionary* d = VxTexDictionaryCreate();
    if (!d) return false;
    const uint8_t sand[4] = {200, 170, 110, 255}, dune[4] = {170, 140, 90, 255};
    const uint8_t white[4] = {255, 255, 255, 255};
    for (VxTexture* t : {Checker("floor", 16, 4, sand, dune), Checker("box", 8, 8, white, white)})
        if (t) VxTexDictionaryAddTexture(d, t);
    const bool ok = VxTexDictionaryFindNamedTexture(d, "floor") &&
                    VxTexDictionaryFindNamedTexture(d, "box") &&
                    Written([d](VxStream* s) { return VxTexDictionaryStreamWrite(d, s) != nullptr; }, out);
    VxTexDictionaryDestroy(d);
    return ok;
}

// A material textured with a named texture that the dictionary supplies at
// load; the texture here only carries the name.
VpMaterial* NamedMaterial(const char* texture) {
    VpMaterial* m = VpMaterialCreate();
    if (!m) return nullptr;
    if (VxRaster* r = VxRasterCreate(1, 1, 32, vxRASTERTYPETEXTURE | 0x500)) {
        if (VxTexture* t = VxTextureCreate(r)) {
            VxTextureSetName(t, texture);
            VpMaterialSetTexture(m, t);
            VxTextureDestroy(t);  // the material holds it
        }
    }
    return m;
}

// A box of side 2 about its origin: four vertices a face, normals out.
bool WriteBox(Bytes& out) {
    VpGeometry* g = VpGeometryCreate(24, 12, vpGEOMETRYNORMALS | vpGEOMETRYTEXTURED | vpGEOMETRYLIGHT);
    VpMaterial* m = NamedMaterial("box");
    if (!g || !m) return false;
    const VxV3d normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int f = 0; f < 6; ++f) {
        const VxV3d n = normals[f];
        // Two axes across the face.
        const VxV3d u = n.x != 0 ? VxV3d{0, 1, 0} : VxV3d{1, 0, 0};
        const VxV3d v{n.y * u.z - n.z * u.y, n.z * u.x - n.x * u.z, n.x * u.y - n.y * u.x};
        for (int i = 0; i < 4; ++i) {
            const VxReal su = (i & 1) ? 1.0f : -1.0f, sv = (i & 2) ? 1.0f : -1.0f;
            const int k = 4 * f + i;
            g->morphTarget[0].verts[k] = {n.x + su * u.x + sv * v.x, n.y + su * u.y + sv * v.y,
                                          n.z + su * u.z + sv * v.z};
            g->morphTarget[0].normals[k] = n;
            g->texCoords[0][k] = {VxReal(i & 1), VxReal(i >> 1)};
        }
        const VxUInt16 b = VxUInt16(4 * f);
        VpGeometryTriangleSetVertexIndices(g, &g->triangles[2 * f], b, VxUInt16(b + 1), VxUInt16(b + 2));
        VpGeometryTriangleSetVertexIndices(g, &g->triangles[2 * f + 1], VxUInt16(b + 1), VxUInt16(b + 3),
                                           VxUInt16(b + 2));
        VpGeometryTriangleSetMaterial(g, &g->triangles[2 * f], m);
        VpGeometryTriangleSetMaterial(g, &g->triangles[2 * f + 1], m);
    }
    VpMaterialDestroy(m);  // the geometry holds it
    VpMorphTargetCalcBoundingSphere(&g->morphTarget[0], &g->morphTarget[0].boundingSphere);
    VpGeometryBuildMeshes(g);
    VpClump* clump = VpClumpCreate();
    VpAtomic* atomic = VpAtomicCreate();
    VxFrame* frame = VxFrameCreate();
    bool ok = clump && atomic && frame;
    if (ok) {
        VxFrameSetIdentity(frame);
        VpClumpSetFrame(clump, frame);
        VpAtomicSetFrame(atomic, frame);
        VpAtomicSetGeometry(atomic, g, 0);
        VpClumpAddAtomic(clump, atomic);
        ok = Written([clump](VxStream* s) { return VpClumpStreamWrite(clump, s) != nullptr; }, out);
        VpClumpDestroy(clump);  // with its atomic and frame
    } else {
        if (clump) VpClumpDestroy(clump);
        if (atomic) VpAtomicDestroy(atomic);
        if (frame) VxFrameDestroy(frame);
    }
    VpGeometryDestroy(g);
    return ok;
}

// One atomic sector: a floor of 4 x 4 quads at y = -2 over x in [-20, 20]
// and z in [2, 42], in front of a camera at the origin looking along +z;
// facing up, prelit white, the texture repeated across each quad.
bool WriteFloor(Bytes& out) {
    constexpr VxInt32 kQuads = 4, kSide = kQuads + 1;
    constexpr VxReal kHalf = 20, kY = -2, kNear = 2;
    const VxBBox box{{kHalf, kY + 10, kNear + 2 * kHalf}, {-kHalf, kY - 1, kNear}};
    VpWorld* world = VpWorldCreate(&box);
    VpMaterial* m = NamedMaterial("floor");
    if (!world || !m) return false;
    VpMaterialListAppend(&world->materials, m);
    VpMaterialDestroy(m);  // the world's list keeps it
    world->flags |= vpWORLDTEXTURED | vpWORLDPRELIT | vpWORLDNORMALS;
    world->numTexCoordSets = 1;
    auto* s = reinterpret_cast<VpWorldSector*>(world->rootSector);
    s->numVertices = VxUInt16(kSide * kSide);
    s->vertices = Array<VxV3d>(s->numVertices);
    s->normals = Array<VpVertexNormal>(s->numVertices);
    s->texCoords[0] = Array<VxTexCoords>(s->numVertices);
    s->preLitColors = Array<VxRGBA>(s->numVertices);
    for (VxInt32 j = 0; j < kSide; ++j) {
        for (VxInt32 i = 0; i < kSide; ++i) {
            const VxInt32 k = j * kSide + i;
            s->vertices[k] = {-kHalf + 2 * kHalf * VxReal(i) / kQuads, kY,
                              kNear + 2 * kHalf * VxReal(j) / kQuads};
            s->normals[k] = {0, 127, 0, 0};
            s->texCoords[0][k] = {VxReal(i), VxReal(j)};
            s->preLitColors[k] = {255, 255, 255, 255};
        }
    }
    s->numTriangles = VxUInt16(2 * kQuads * kQuads);
    s->triangles = Array<VpSectorTriangle>(s->numTriangles);
    VxInt32 t = 0;
    for (VxInt32 j = 0; j < kQuads; ++j) {
        for (VxInt32 i = 0; i < kQuads; ++i) {
            const VxUInt16 a = VxUInt16(j * kSide + i), b = VxUInt16(a + 1);
            const VxUInt16 c = VxUInt16(a + kSide), d = VxUInt16(c + 1);
            s->triangles[t++] = {0, {a, b, c}};
            s->triangles[t++] = {0, {b, d, c}};
        }
    }
    s->boundingBox = box;
    s->tightBoundingBox = {{kHalf, kY, kNear + 2 * kHalf}, {-kHalf, kY, kNear}};
    _vpWorldSetSectorBoxes(world);
    VpWorldDestroySectorMeshes(world);
    VpWorldBuildSectorMeshes(world);
    const bool ok = Written([world](VxStream* st) { return VpWorldStreamWrite(world, st) != nullptr; }, out);
    VpWorldDestroy(world);
    return ok;
}

bool EngineUp() {
    _vxEngineSetDriver(&vxSkyEngineDriver);
    VxInt32 parameter = 1;
    static const VxMemoryInterface memory = {
        [](size_t n) -> void* { return std::malloc(n); }, [](void* p) { std::free(p); },
        [](void* p, size_t n) -> void* { return std::realloc(p, n); },
        [](size_t n, size_t size) -> void* { return std::calloc(n, size); }};
    if (!VxEngineInit(&memory, 0, 1 << 20)) return false;
    if (VpWorldPluginAttach() && VxEngineOpen(&parameter) && VxEngineSetVideoMode(77) && VxEngineStart())
        return true;
    VxEngineTerm();
    return false;
}

void EngineDown() {
    VxEngineStop();
    VxEngineClose();
    VxEngineTerm();
}

}  // namespace

bool IsEngineResourceKind(const std::string& kind) {
    return std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds);
}

bool WriteEngineResources(const std::vector<std::string>& kinds, std::map<std::string, Bytes>& out,
                          std::string& error) {
    for (const std::string& k : kinds)
        if (!IsEngineResourceKind(k)) {
            error = "unknown engine resource " + k;
            return false;
        }
    if (kinds.empty()) return true;
    std::string failed;
    const int rc = ps2::RunConsole({}, [&] {
        if (!EngineUp()) {
            failed = "the engine did not come up";
            return 1;
        }
        for (const std::string& k : kinds) {
            Bytes bytes;
            const bool ok = k == "texdict" ? WriteTexDictionary(bytes)
                            : k == "box"   ? WriteBox(bytes)
                                           : WriteFloor(bytes);
            if (!ok) {
                failed = "cannot write " + k;
                break;
            }
            out[k] = std::move(bytes);
        }
        EngineDown();
        return failed.empty() ? 0 : 1;
    });
    if (rc != 0 || !failed.empty()) {
        error = failed.empty() ? "the console stopped" : failed;
        return false;
    }
    return true;
}

}  // namespace mklevel
