// Quad instancing: every particle a camera-facing quad of four vertices and
// two triangles in an ordinary geometry, rebuilt from the particle
// properties by a chain of stages and drawn by the atomic's pipeline. Also
// the generic instance callback that runs any platform's stages.
#include <cmath>
#include <cstring>

#include "plcore/vxengine.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vpptank.h"
#include "vxcamera.h"
#include "vxdevice.h"
#include "vxframe.h"

namespace {

// Geometry lock bits of the parts the stages write.
constexpr VxInt32 lockVertices = 0x2;
constexpr VxInt32 lockNormals = 0x4;
constexpr VxInt32 lockPrelit = 0x8;
constexpr VxInt32 lockTexCoords = 0x10;

// A change in one of these bits makes _vpPTankGenericInstance rewrite maxPCount particles instead
// of the count it was given.
constexpr VxUInt32 iflagsAllParticles = 0x1f8000; // a constant behind every particle changed
// This mask and the next are tested against the change flags, not the data flags, so texture
// coordinates and colours that did not change are not rewritten.
constexpr VxUInt32 iflagsTexCoords = 0x180180;
constexpr VxUInt32 iflagsColours = 0x42042;

VxV3d operator+(VxV3d a, VxV3d b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
VxV3d operator-(VxV3d a, VxV3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
VxV3d operator*(VxReal s, VxV3d a) { return {s * a.x, s * a.y, s * a.z}; }

// The index is scaled by the stride in bytes, not by the size of T, so packed and interleaved
// arrays are read alike: stride 12 and i = 5 give byte 60. There is no bounds or null check.
template <typename T>
T &element(const VpPTankLockStruct &s, VxInt32 i)
{
    return *reinterpret_cast<T *>(s.data + size_t(i) * size_t(s.stride));
}

// Writes the four corners of particle i at the target's stride.
void writeCorners(VpPTankInstanceTarget *t, VxInt32 i, VxV3d p, VxV3d hw, VxV3d hh)
{
    const VpPTankLockStruct &d = t->destination[0];
    // With p = (10, 0, 0), hw = (1, 0, 0) and hh = (0, 2, 0) the corners are (9, -2), (11, -2),
    // (11, 2), (9, 2). The triangle indices in _vpPTankQuadCreate and the order in expandTwo rely
    // on this sequence.
    element<VxV3d>(d, 4 * i) = p - hw - hh;
    element<VxV3d>(d, 4 * i + 1) = p + hw - hh;
    element<VxV3d>(d, 4 * i + 2) = p + hw + hh;
    element<VxV3d>(d, 4 * i + 3) = p - hw + hh;
}

// Takes radians; a quarter turn gives outR = -u and outU = r. The outputs must not alias the
// inputs, because outR is written before outU is computed from r and u.
void turn(VxReal a, const VxV3d &r, const VxV3d &u, VxV3d *outR, VxV3d *outU)
{
    const VxReal c = std::cos(a), s = std::sin(a);
    *outR = c * r - s * u;
    *outU = s * r + c * u;
}

// The position stages: `Sized` takes the particle's size, `Rotated` turns
// the axes by the particle's angle, `Centred` adds the constant centre.
template <bool Sized, bool Rotated, bool Centred>
void positionStage(VpPTankInstanceTarget *t, const VxV3d *right, const VxV3d *up, VxInt32 count,
                   VpPTankProperties *p)
{
    for (VxInt32 i = 0; i < count; i++) {
        // These axes already include the constant rotation, if there is one, since
        // _vpPTankBeginTarget applies it once for the whole tank.
        VxV3d r = *right, u = *up;
        if constexpr (Rotated) {
            turn(element<VxReal>(p->rotation, i), *right, *up, &r, &u);
        }
        // Only the chosen operand is evaluated, so the size array may be absent when Sized is
        // false.
        const VxV2d size = Sized ? element<VxV2d>(p->size, i) : p->cSize;
        VxV3d pos = element<VxV3d>(p->position, i);
        if constexpr (Centred) {
            // The centre is measured along the turned axes and is not scaled by the size, so an
            // offset quad swings around the particle's position as it rotates.
            pos = pos + p->cCenter.x * r + p->cCenter.y * u;
        }
        // Half extents: a size of 2 by 4 puts the corners 1 along r and 2 along u from the centre.
        writeCorners(t, i, pos, 0.5f * size.x * r, 0.5f * size.y * u);
    }
}

// Ignores the tank's shared axes and the size properties: each particle's matrix gives both
// direction and extent, so a matrix with unit axes yields a quad of 1 by 1.
template <bool Centred>
void matrixStage(VpPTankInstanceTarget *t, const VxV3d *, const VxV3d *, VxInt32 count,
                 VpPTankProperties *p)
{
    for (VxInt32 i = 0; i < count; i++) {
        const VxMatrix &m = element<VxMatrix>(p->matrix, i);
        VxV3d pos = m.pos;
        if constexpr (Centred) {
            pos = pos + p->cCenter.x * m.right + p->cCenter.y * m.up;
        }
        writeCorners(t, i, pos, 0.5f * m.right, 0.5f * m.up);
    }
}

void writeUV(VpPTankInstanceTarget *t, VxInt32 i, const VxTexCoords *uv)
{
    for (VxInt32 k = 0; k < 4; k++) {
        element<VxTexCoords>(t->destination[1], 4 * i + k) = uv[k];
    }
}

// (u0, v0, u1, v1) to corners (u0, v1), (u1, v1), (u1, v0), (u0, v0).
void expandTwo(const VxReal *e, VxTexCoords *uv)
{
    // The pair (0, 0, 1, 1) becomes (0, 1), (1, 1), (1, 0), (0, 0), so the first two corners, on
    // the -hh side, take v1.
    uv[0] = {e[0], e[3]};
    uv[1] = {e[2], e[3]};
    uv[2] = {e[2], e[1]};
    uv[3] = {e[0], e[1]};
}

void uv2Stage(VpPTankInstanceTarget *t, VxInt32 count, VpPTankProperties *p)
{
    for (VxInt32 i = 0; i < count; i++) {
        VxTexCoords uv[4];
        expandTwo(&element<VxReal>(p->vtx2TexCoords, i), uv);
        writeUV(t, i, uv);
    }
}

void uv4Stage(VpPTankInstanceTarget *t, VxInt32 count, VpPTankProperties *p)
{
    for (VxInt32 i = 0; i < count; i++) {
        writeUV(t, i, &element<VxTexCoords>(p->vtx4TexCoords, i));
    }
}

void constUV2Stage(VpPTankInstanceTarget *t, VxInt32 count, VpPTankProperties *p)
{
    VxTexCoords uv[4];
    // Reads four consecutive reals starting at cUV[0].u, that is cUV[0] and cUV[1] as (u0, v0, u1,
    // v1). The expansion is the same for every particle, so it is done once before the loop.
    expandTwo(&p->cUV[0].u, uv);
    for (VxInt32 i = 0; i < count; i++) {
        writeUV(t, i, uv);
    }
}

void constUV4Stage(VpPTankInstanceTarget *t, VxInt32 count, VpPTankProperties *p)
{
    for (VxInt32 i = 0; i < count; i++) {
        writeUV(t, i, p->cUV);
    }
}

// A step of 0 repeats one colour on all four corners; a step of 1 takes four consecutive colours,
// one for each corner.
void writeColours(VpPTankInstanceTarget *t, VxInt32 i, const VxRGBA *c, VxInt32 step)
{
    for (VxInt32 k = 0; k < 4; k++) {
        element<VxRGBA>(t->destination[2], 4 * i + k) = c[k * step];
    }
}

void colourStage(VpPTankInstanceTarget *t, VxInt32 count, VpPTankProperties *p)
{
    for (VxInt32 i = 0; i < count; i++) {
        writeColours(t, i, &element<VxRGBA>(p->colour, i), 0);
    }
}

void vtxColourStage(VpPTankInstanceTarget *t, VxInt32 count, VpPTankProperties *p)
{
    for (VxInt32 i = 0; i < count; i++) {
        writeColours(t, i, &element<VxRGBA>(p->vtxColour, i), 1);
    }
}

void constVtxColourStage(VpPTankInstanceTarget *t, VxInt32 count, VpPTankProperties *p)
{
    for (VxInt32 i = 0; i < count; i++) {
        writeColours(t, i, p->cVtxColor, 1);
    }
}

void constColourStage(VpPTankInstanceTarget *t, VxInt32 count, VpPTankProperties *p)
{
    for (VxInt32 i = 0; i < count; i++) {
        writeColours(t, i, &p->cColor, 0);
    }
}

void normalStage(VpPTankInstanceTarget *t, VxInt32 count, VpPTankProperties *p)
{
    for (VxInt32 i = 0; i < count; i++) {
        for (VxInt32 k = 0; k < 4; k++) {
            element<VxV3d>(t->destination[3], 4 * i + k) = element<VxV3d>(p->normal, i);
        }
    }
}

// The range counts particles and excludes end: first 2 and end 4 move vertices 8 to 15. With its
// four corners on one point a quad has no area. The caller must have locked the vertices.
void parkCorners(VpGeometry *g, VxInt32 first, VxInt32 end)
{
    VxV3d *v = g->morphTarget[0].verts;
    for (VxInt32 i = 4 * first; i < 4 * end; i++) {
        v[i] = {vpPTANKPARKED, vpPTANKPARKED, vpPTANKPARKED};
    }
}

void quadBegin(VpAtomic *atomic, VpPTankProperties *p, VpPTankInstanceTarget *t, VxInt32,
               VxUInt32 iflags)
{
    VpPTankData *tank = VpPTankGetData(atomic);
    VpGeometry *g = atomic->geometry;
    if ((iflags & vpPTANKIFLAGACTNUMCHG) != 0) {
        VpGeometryLock(g, lockVertices);
        // Parking comes before the position stage, which then writes its own count of quads over
        // whatever was parked there.
        parkCorners(g, std::max(tank->pCount, 0), tank->maxPCount);
    }
    // Has to run before the destinations are set, because the tests below read the present flags
    // it fills in.
    _vpPTankBeginTarget(p, t, iflags);
    VpGeometryLock(g, lockVertices);
    // The strides 12, 4, 8 and 12 are the packed element sizes of the geometry's own arrays. A
    // destination left unset stays null, and _vpPTankGenericInstance then skips that stage, so an
    // array the geometry lacks is not written.
    t->destination[0] = {reinterpret_cast<VxUInt8 *>(g->morphTarget[0].verts), 12};
    if (t->present[2] != 0 && g->preLitLum != nullptr) {
        VpGeometryLock(g, lockPrelit);
        t->destination[2] = {reinterpret_cast<VxUInt8 *>(g->preLitLum), 4};
    }
    if (t->present[1] != 0 && g->texCoords[0] != nullptr) {
        VpGeometryLock(g, lockTexCoords);
        t->destination[1] = {reinterpret_cast<VxUInt8 *>(g->texCoords[0]), 8};
    }
    if (t->present[3] != 0 && g->morphTarget[0].normals != nullptr) {
        VpGeometryLock(g, lockNormals);
        t->destination[3] = {reinterpret_cast<VxUInt8 *>(g->morphTarget[0].normals), 12};
    }
}

void quadEnd(VpPTankInstanceTarget *, VpAtomic *atomic, VpPTankProperties *, VxInt32, VxUInt32)
{
    // Runs after the last stage, once all the arrays locked in quadBegin have been written.
    VpGeometryBuildMeshes(atomic->geometry);
}

} // namespace

void _vpPTankBeginTarget(const VpPTankProperties *p, VpPTankInstanceTarget *t, VxUInt32 iflags)
{
    // The constant matrix takes precedence over the camera, and the constant rotation is not
    // applied to it.
    if ((p->dataFlags & vpPTANKDFLAGCNSMATRIX) != 0) {
        t->right = p->cMatrix.right;
        t->up = p->cMatrix.up;
    } else {
        const VxCamera *camera = ourGlobals.currentCamera;
        const VxFrame *frame = camera != nullptr ? VxCameraGetFrame(camera) : nullptr;
        if (frame != nullptr) {
            const VxMatrix *m = VxFrameGetLTM(const_cast<VxFrame *>(frame));
            // The right axis is negated; a camera with an identity matrix thus gives the same axes
            // as the fallback below, (-1, 0, 0) and (0, 1, 0).
            t->right = -1.0f * m->right;
            t->up = m->up;
        } else {
            t->right = {-1.0f, 0.0f, 0.0f};
            t->up = {0.0f, 1.0f, 0.0f};
        }
        if ((p->dataFlags & vpPTANKDFLAGCNS2DROTATE) != 0) {
            // Copies are needed because turn writes its first output before it has finished
            // reading its inputs.
            const VxV3d r = t->right, u = t->up;
            turn(p->cRotate, r, u, &t->right, &t->up);
        }
    }
    t->present[0] = 1;
    t->present[1] = (iflags & iflagsTexCoords) != 0;
    t->present[2] = (iflags & iflagsColours) != 0;
    t->present[3] = (iflags & vpPTANKDFLAGNORMAL) != 0;
}

VxBool _vpPTankGenericInstance(VpAtomic *atomic, VpPTankProperties *p, VxInt32 count,
                               VxUInt32 iflags)
{
    VpPTankData *tank = VpPTankGetData(atomic);
    if ((iflags & iflagsAllParticles) != 0) {
        // A changed constant affects quads past the active count too, so the stages run over the
        // tank's full capacity.
        count = tank->maxPCount;
    }
    // Zeroed so that parts the begin stage does not fill read as absent; without a begin stage
    // none of the writing stages run.
    VpPTankInstanceTarget target{};
    const VpPTankStages &s = tank->stages;
    if (s.begin != nullptr) {
        s.begin(atomic, p, &target, count, iflags);
    }
    // Handled apart from the others because the position stage also takes the two axes.
    if (s.position != nullptr && target.present[0] != 0 && target.destination[0].data != nullptr) {
        s.position(&target, &target.right, &target.up, count, p);
    }
    // Stage k writes target slot k + 1: texture coordinates 1, colour 2, the fourth stage 3. The
    // order of this array must match the slots.
    const VpPTankStage rest[3] = {s.texCoords, s.colour, s.fourth};
    for (VxInt32 k = 0; k < 3; k++) {
        if (rest[k] != nullptr && target.present[k + 1] != 0 &&
            target.destination[k + 1].data != nullptr) {
            rest[k](&target, count, p);
        }
    }
    if (s.end != nullptr) {
        s.end(&target, atomic, p, count, iflags);
    }
    return 1;
}

// Resolves the data flags into function pointers once, so no flag is tested per particle. It reads
// the flags stored in the tank, and the choice holds until this is called again.
void _vpPTankQuadStagesSelect(VpAtomic *atomic)
{
    VpPTankData *tank = VpPTankGetData(atomic);
    const VxUInt32 f = tank->properties.dataFlags;
    const bool c = (f & vpPTANKDFLAGUSECENTER) != 0;
    VpPTankStages &s = tank->stages;
    s.begin = quadBegin;
    // The first match wins: a tank with both a matrix and a size per particle gets matrixStage,
    // and its sizes are not read.
    if ((f & vpPTANKDFLAGMATRIX) != 0) {
        s.position = c ? matrixStage<true> : matrixStage<false>;
    } else if ((f & vpPTANKDFLAGCNSMATRIX) != 0) {
        // The constant matrix reaches this stage as the target's axes, and cSize still multiplies
        // them.
        s.position = c ? positionStage<false, false, true> : positionStage<false, false, false>;
    } else if ((f & vpPTANKDFLAG2DROTATE) != 0) {
        if ((f & vpPTANKDFLAGSIZE) != 0) {
            s.position = c ? positionStage<true, true, true> : positionStage<true, true, false>;
        } else {
            s.position = c ? positionStage<false, true, true> : positionStage<false, true, false>;
        }
    } else if ((f & vpPTANKDFLAGSIZE) != 0) {
        s.position = c ? positionStage<true, false, true> : positionStage<true, false, false>;
    } else {
        // Constant rotation needs no variant of its own, as the axes arrive already turned.
        s.position = c ? positionStage<false, false, true> : positionStage<false, false, false>;
    }
    if ((f & vpPTANKDFLAGVTX2TEXCOORDS) != 0) {
        s.texCoords = uv2Stage;
    } else if ((f & vpPTANKDFLAGVTX4TEXCOORDS) != 0) {
        s.texCoords = uv4Stage;
    } else if ((f & vpPTANKDFLAGCNSVTX2TEXCOORDS) != 0) {
        s.texCoords = constUV2Stage;
    } else if ((f & vpPTANKDFLAGCNSVTX4TEXCOORDS) != 0) {
        s.texCoords = constUV4Stage;
    } else {
        // With no stage the geometry keeps the texture coordinates written when it was created.
        s.texCoords = nullptr;
    }
    if ((f & vpPTANKDFLAGCOLOR) != 0) {
        s.colour = colourStage;
    } else if ((f & vpPTANKDFLAGVTXCOLOR) != 0) {
        s.colour = vtxColourStage;
    } else if ((f & vpPTANKDFLAGCNSVTXCOLOR) != 0) {
        s.colour = constVtxColourStage;
    } else {
        // Also the fallback when no colour flag is set; it still runs only if a colour change was
        // flagged and the geometry has prelit colours.
        s.colour = constColourStage;
    }
    s.fourth = (f & vpPTANKDFLAGNORMAL) != 0 ? normalStage : nullptr;
    s.end = quadEnd;
}

VxBool _vpPTankQuadCreate(VpAtomic *atomic, VxInt32 count, VxUInt32 flags)
{
    // Each particle needs four vertices, so the vertex limit is divided by 4; triangle indices are
    // stored in 16 bits.
    if (count <= 0 || count > vpGEOMETRYMAXVERTICES / 4) {
        return 0;
    }
    const bool colour =
        (flags & (vpPTANKDFLAGCOLOR | vpPTANKDFLAGVTXCOLOR | vpPTANKDFLAGCNSVTXCOLOR)) != 0;
    const bool normals = (flags & vpPTANKDFLAGNORMAL) != 0;
    // Colour flags alter the format only together with normals. The loop below checks each
    // optional array for null rather than relying on the format.
    const VxUInt32 format = normals ? (colour ? 126u : 118u) : 14u;
    VpGeometry *g = VpGeometryCreate(4 * count, 2 * count, format);
    if (g == nullptr) {
        return 0;
    }
    VpMaterial *material = VpMaterialCreate();
    if (material == nullptr) {
        VpGeometryDestroy(g);
        return 0;
    }
    material->surfaceProps = {0.3f, 1.0f, 1.0f};
    VpMorphTarget &target = g->morphTarget[0];
    const VxTexCoords corners[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    bool ok = true;
    for (VxInt32 i = 0; i < count && ok; i++) {
        for (VxInt32 k = 0; k < 4; k++) {
            const VxInt32 v = 4 * i + k;
            target.verts[v] = {0.0f, 0.0f, 0.0f};
            if (g->texCoords[0] != nullptr) {
                g->texCoords[0][v] = corners[k];
            }
            if (g->preLitLum != nullptr) {
                g->preLitLum[v] = {0, 0, 0, 255};
            }
            if (target.normals != nullptr) {
                target.normals[v] = {1.0f, 0.0f, 0.0f};
            }
        }
        // Particle 3 has b = 12 and owns triangles 6 and 7, with indices (14, 13, 12) and (15, 14,
        // 12); they share the diagonal from corner 0 to corner 2.
        const VxUInt16 b = VxUInt16(4 * i);
        VpGeometryTriangle *t = &g->triangles[2 * i];
        VpGeometryTriangleSetVertexIndices(g, t, VxUInt16(b + 2), VxUInt16(b + 1), b);
        ok = VpGeometryTriangleSetMaterial(g, t, material) != nullptr;
        VpGeometryTriangleSetVertexIndices(g, t + 1, VxUInt16(b + 3), VxUInt16(b + 2), b);
        ok = ok && VpGeometryTriangleSetMaterial(g, t + 1, material) != nullptr;
    }
    // Gives up this function's own hold on the material, whether or not the loop succeeded.
    VpMaterialDestroy(material);
    VpMorphTargetCalcBoundingSphere(&target, &target.boundingSphere);
    // All vertices are still at the origin, so the computed sphere has no extent; a radius of 1
    // replaces it.
    target.boundingSphere.radius = 1.0f;
    if (!ok || VpGeometryBuildMeshes(g) == nullptr) {
        VpGeometryDestroy(g);
        return 0;
    }
    VpAtomicSetGeometry(atomic, g, 0);
    // Releases the creator's hold only after the atomic has been given the geometry.
    VpGeometryDestroy(g);
    // Works from the tank's stored data flags, not the flags argument, so those must be set before
    // this call and agree with it.
    _vpPTankQuadStagesSelect(atomic);
    return 1;
}

void VpPTankHideRange(VpAtomic *atomic, VxInt32 first, VxInt32 end)
{
    // The range excludes end; an empty or reversed range, or an atomic without geometry, changes
    // nothing. The range is not clamped to the tank's capacity.
    if (first >= end || atomic->geometry == nullptr) {
        return;
    }
    VpGeometryLock(atomic->geometry, lockVertices);
    parkCorners(atomic->geometry, first, end);
}

VxBool _vpPTankQuadRender(VpAtomic *atomic, VpPTankProperties *p, VxInt32)
{
    // Returns 1 with nothing drawn and no state touched when blending is off, and 0 once it has
    // handled the draw itself.
    if (p->vertexAlphaBlend == 0) {
        return 1;
    }
    VxInt32 src = 0, dst = 0;
    // Both states are read before either is changed, so the values put back after the draw are the
    // caller's.
    VxRenderStateGet(vpPTANKDSTBLENDSTATE, &dst);
    VxRenderStateGet(vpPTANKSRCBLENDSTATE, &src);
    VxRenderStateSet(vpPTANKDSTBLENDSTATE, reinterpret_cast<void *>(intptr_t(p->dstBlend)));
    VxRenderStateSet(vpPTANKSRCBLENDSTATE, reinterpret_cast<void *>(intptr_t(p->srcBlend)));
    VpPTankData *tank = VpPTankGetData(atomic);
    // Without a saved render callback nothing is drawn, but the blend states are still restored
    // and the result is still 0.
    if (tank->savedRender != nullptr) {
        tank->savedRender(atomic);
    }
    VxRenderStateSet(vpPTANKDSTBLENDSTATE, reinterpret_cast<void *>(intptr_t(dst)));
    VxRenderStateSet(vpPTANKSRCBLENDSTATE, reinterpret_cast<void *>(intptr_t(src)));
    return 0;
}
