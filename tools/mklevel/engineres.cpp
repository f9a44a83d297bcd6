#include "engineres.h"

#include "engineparts.h"
#include "herores.h"
#include "hudtex.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <sstream>
#include <vector>

#include "plcore/vxengine.h"
#include "plcore/vxmemory.h"
#include "plcore/vxstream.h"
#include "plugin/hanim/vphanim.h"
#include "plugin/skin/vpskin.h"
#include "ps2/console.h"
#include "skydevice.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vpusrdat.h"
#include "vpworld.h"
#include "vxframe.h"
#include "vxobjstream.h"
#include "vximage.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace mklevel {

VxTexture* PaintedTexture(const char* name, int w, int h, const std::function<TexelRgba(int, int)>& paint) {
    VxImage* image = VxImageCreate(w, h, 32);
    if (!image) return nullptr;
    VxRaster* r = nullptr;
    if (VxImageAllocatePixels(image)) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const TexelRgba c = paint(x, y);
                uint8_t* p = image->pixels + y * image->stride + 4 * x;
                p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
            }
        r = VxRasterCreate(w, h, 32, vxRASTERTYPETEXTURE | 0x500);
        if (r && !VxRasterSetFromImage(r, image)) {
            VxRasterDestroy(r);
            r = nullptr;
        }
    }
    VxImageDestroy(image);
    if (!r) return nullptr;
    VxTexture* t = VxTextureCreate(r);
    if (t) VxTextureSetName(t, name);
    return t;
}

namespace {

constexpr const char* kKinds[] = {"texdict", "box",     "floor",       "skinned",  "bend",
                                  "hudtex",  "skydome", "pane",        "visbox",   "flaretex",
                                  "shottex", "hole",    "holesurface", "watertex", "scope"};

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

// A 32-bit texture of `size` squares: a checker of two colours (RGBA),
// set from an image so that the raster holds the console's own form of the
// colours (opaque alpha as the GS reads it).
VxTexture* Checker(const char* name, VxInt32 size, VxInt32 cell, const uint8_t (&a)[4],
                   const uint8_t (&b)[4]) {
    return PaintedTexture(name, size, size, [&](int x, int y) {
        const uint8_t* c = ((x / cell + y / cell) & 1) ? b : a;
        return TexelRgba{c[0], c[1], c[2], c[3]};
    });
}

bool WriteTexDictionary(Bytes& out) {
    VxTexDictionary* d = VxTexDictionaryCreate();
    if (!d) return false;
    const uint8_t sand[4] = {200, 170, 110, 255}, dune[4] = {170, 140, 90, 255};
    const uint8_t white[4] = {255, 255, 255, 255};
    // The soldiers' desert uniform cloth: khaki spotted brown.
    const uint8_t khaki[4] = {214, 190, 140, 255}, mud[4] = {150, 110, 60, 255};
    for (VxTexture* t : {Checker("floor", 16, 4, sand, dune), Checker("box", 8, 8, white, white),
                         Checker("desertbody2", 8, 2, khaki, mud)})
        if (t) VxTexDictionaryAddTexture(d, t);
    const bool ok = VxTexDictionaryFindNamedTexture(d, "floor") &&
                    VxTexDictionaryFindNamedTexture(d, "box") &&
                    VxTexDictionaryFindNamedTexture(d, "desertbody2") &&
                    Written([d](VxStream* s) { return VxTexDictionaryStreamWrite(d, s) != nullptr; }, out);
    VxTexDictionaryDestroy(d);
    return ok;
}

// The HUD's textures: "endfade", the closing fade's opaque black, and the
// elements' own (hudtex.h).
bool WriteHudTextures(Bytes& out) {
    VxTexDictionary* d = VxTexDictionaryCreate();
    if (!d) return false;
    const uint8_t black[4] = {0, 0, 0, 255};
    if (VxTexture* t = Checker("endfade", 64, 64, black, black)) VxTexDictionaryAddTexture(d, t);
    std::string why;
    const bool ok = VxTexDictionaryFindNamedTexture(d, "endfade") && AddHudTextures(d, &why) &&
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

// A box of half size `half` about `centre` from vertex `first` and triangle
// 2 x first / 4 on: four vertices a face, normals out.
void AddBox(VpGeometry* g, VpMaterial* m, VxInt32 first, VxV3d half, VxV3d centre) {
    const VxV3d normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int f = 0; f < 6; ++f) {
        const VxV3d n = normals[f];
        // Two axes across the face.
        const VxV3d u = n.x != 0 ? VxV3d{0, 1, 0} : VxV3d{1, 0, 0};
        const VxV3d v{n.y * u.z - n.z * u.y, n.z * u.x - n.x * u.z, n.x * u.y - n.y * u.x};
        for (int i = 0; i < 4; ++i) {
            const VxReal su = (i & 1) ? 1.0f : -1.0f, sv = (i & 2) ? 1.0f : -1.0f;
            const int k = first + 4 * f + i;
            g->morphTarget[0].verts[k] = {centre.x + half.x * (n.x + su * u.x + sv * v.x),
                                          centre.y + half.y * (n.y + su * u.y + sv * v.y),
                                          centre.z + half.z * (n.z + su * u.z + sv * v.z)};
            g->morphTarget[0].normals[k] = n;
            g->texCoords[0][k] = {VxReal(i & 1), VxReal(i >> 1)};
        }
        const VxUInt16 b = VxUInt16(first + 4 * f);
        VpGeometryTriangle* t = &g->triangles[first / 2 + 2 * f];
        VpGeometryTriangleSetVertexIndices(g, &t[0], b, VxUInt16(b + 1), VxUInt16(b + 2));
        VpGeometryTriangleSetVertexIndices(g, &t[1], VxUInt16(b + 1), VxUInt16(b + 3), VxUInt16(b + 2));
        VpGeometryTriangleSetMaterial(g, &t[0], m);
        VpGeometryTriangleSetMaterial(g, &t[1], m);
    }
}

// `boxes` boxes textured "box"; `place` puts box i.
template <typename Place>
VpGeometry* Boxes(VxInt32 boxes, Place place) {
    VpGeometry* g =
        VpGeometryCreate(24 * boxes, 12 * boxes, vpGEOMETRYNORMALS | vpGEOMETRYTEXTURED | vpGEOMETRYLIGHT);
    VpMaterial* m = NamedMaterial("box");
    if (!g || !m) {
        if (g) VpGeometryDestroy(g);
        if (m) VpMaterialDestroy(m);
        return nullptr;
    }
    for (VxInt32 i = 0; i < boxes; ++i) {
        VxV3d half, centre;
        place(i, half, centre);
        AddBox(g, m, 24 * i, half, centre);
    }
    VpMaterialDestroy(m);  // the geometry holds it
    VpMorphTargetCalcBoundingSphere(&g->morphTarget[0], &g->morphTarget[0].boundingSphere);
    VpGeometryBuildMeshes(g);
    return g;
}

// A clump of one atomic of geometry `g` on the clump's frame; `frames`
// hangs further frames below it. The geometry goes with the call.
template <typename Frames>
bool WriteClump(VpGeometry* g, Frames frames, Bytes& out,
                const std::function<bool(VpClump*, VpAtomic*)>& atomics = nullptr) {
    if (!g) return false;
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
        ok = frames(frame) && (!atomics || atomics(clump, atomic)) &&
             Written([clump](VxStream* s) { return VpClumpStreamWrite(clump, s) != nullptr; }, out);
        VpClumpDestroy(clump);  // with its atomic and frames
    } else {
        if (clump) VpClumpDestroy(clump);
        if (atomic) VpAtomicDestroy(atomic);
        if (frame) VxFrameDestroy(frame);
    }
    VpGeometryDestroy(g);
    return ok;
}

// A box of side 2 about its origin.
bool WriteBox(Bytes& out) {
    VpGeometry* g = Boxes(1, [](VxInt32, VxV3d& half, VxV3d& centre) {
        half = {1, 1, 1}, centre = {0, 0, 0};
    });
    return WriteClump(
        g, [](VxFrame*) { return true; }, out);
}

// The sniper scope's model about its origin, seen from +z through a view
// window 26.7 x 20 (textured "box"): the cross-hairs, thin bars across the
// whole window, and a thick frame round its edge.
bool WriteScope(Bytes& out) {
    struct Bar {
        VxV3d half, centre;
    };
    static constexpr Bar kBars[] = {
        {{13.4f, 0.06f, 0.1f}, {0, 0, 0}},    {{0.06f, 10.0f, 0.1f}, {0, 0, 0}},
        {{13.4f, 1.5f, 0.1f}, {0, 9.0f, 0}},  {{13.4f, 1.5f, 0.1f}, {0, -9.0f, 0}},
        {{2.0f, 10.0f, 0.1f}, {11.4f, 0, 0}}, {{2.0f, 10.0f, 0.1f}, {-11.4f, 0, 0}},
    };
    VpGeometry* g = Boxes(
        6, [](VxInt32 i, VxV3d& half, VxV3d& centre) { half = kBars[i].half, centre = kBars[i].centre; });
    return WriteClump(
        g, [](VxFrame*) { return true; }, out);
}

// Two bones: the root at the clump's origin and one 1 above it, each
// carrying a box half a unit across and 1 high (from y = 0 to 1 and from 1
// to 2). The root bone's frame (node 1, below the clump's frame) holds the
// hierarchy; the upper bone's frame (node 2) hangs below it. Each vertex
// follows its own box's bone alone.
bool WriteSkinned(Bytes& out) {
    VpGeometry* g = Boxes(2, [](VxInt32 i, VxV3d& half, VxV3d& centre) {
        half = {0.25f, 0.5f, 0.25f}, centre = {0, 0.5f + VxReal(i), 0};
    });
    if (!g) return false;
    constexpr VxInt32 kBones = 2;
    std::vector<VxReal> weights(size_t(4 * g->numVertices), 0.0f);
    std::vector<VxUInt32> indices(size_t(g->numVertices));
    for (VxInt32 v = 0; v < g->numVertices; ++v) {
        weights[size_t(4 * v)] = 1;
        indices[size_t(v)] = VxUInt32(v / 24);
    }
    VxMatrix inverse[kBones];
    for (VxInt32 b = 0; b < kBones; ++b) {
        const VxV3d down{0, -VxReal(b), 0};
        VxMatrixTranslate(&inverse[b], &down, vxCOMBINEREPLACE);
    }
    VpSkin* skin = VpSkinCreate(g->numVertices, kBones, weights.data(), indices.data(), inverse);
    if (!skin) {
        VpGeometryDestroy(g);
        return false;
    }
    VpSkinSetOnGeometry(g, skin);  // the geometry owns it
    return WriteClump(
        g,
        [](VxFrame* root) {
            VxFrame* lower = VxFrameCreate();
            VxFrame* upper = VxFrameCreate();
            const VxInt32 flags[kBones] = {0, vpHANIMPOPPARENTMATRIX}, ids[kBones] = {1, 2};
            VpHierarchy* h = VpHierarchyCreate(kBones, flags, ids, 0, sizeof(VpStdInterpKey));
            if (!lower || !upper || !h) {
                if (lower) VxFrameDestroy(lower);
                if (upper) VxFrameDestroy(upper);
                if (h) VpHierarchyDestroy(h);
                return false;
            }
            const VxV3d up{0, 1, 0};
            VxFrameSetIdentity(lower);
            VxFrameTranslate(upper, &up, vxCOMBINEREPLACE);
            VxFrameAddChild(root, lower);
            VxFrameAddChild(lower, upper);
            VpFrameSetNodeId(lower, 1);
            VpFrameSetNodeId(upper, 2);
            VpHierarchySetOnFrame(lower, h);  // the frame owns it
            return true;
        },
        out);
}

// The skinned clump's bend over 1 s: the root bone stays; the upper bone
// turns 90 degrees about z at 0.5 s and back by 1 s. The first key of every
// node comes first, then the second of every node, then the later keys by
// the time of the key each follows.
bool WriteBend(Bytes& out) {
    constexpr VxInt32 kNodes = 2, kKeys = 5;
    VtAnimAnimation* a = VtAnimAnimationCreate(vpSTDKEYTYPEID, kKeys, 0, 1.0f);
    if (!a) return false;
    const VxReal s = std::sqrt(0.5f);
    const VtQuat still{{0, 0, 0}, 1}, bent{{0, 0, s}, s};
    struct Key {
        VxReal time;
        VtQuat q;
        VxReal y;
        VxInt32 previous;  // -1 for none
    };
    const Key keys[kKeys] = {
        {0, still, 0, -1}, {0, still, 1, -1},   // time 0: root, upper
        {1, still, 0, 0},  {0.5f, bent, 1, 1},  // the second keys
        {1, still, 1, 3},                       // the upper bone's third
    };
    static_assert(kKeys >= 2 * kNodes);
    for (VxInt32 k = 0; k < kKeys; ++k) {
        auto* key = reinterpret_cast<VpStdKeyFrame*>(VtAnimAnimationKey(a, k));
        key->header.time = keys[k].time;
        key->header.prevKey =
            keys[k].previous < 0 ? vtANIMNOKEY : _vtAnimKeyLink(a, VtAnimAnimationKey(a, keys[k].previous));
        key->q = keys[k].q;
        key->t = {0, keys[k].y, 0};
    }
    const bool ok = Written([a](VxStream* st) { return VtAnimAnimationStreamWrite(a, st) != 0; }, out);
    VtAnimAnimationDestroy(a);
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

// A texture of `size` squares whose alpha falls off from the centre: a disc
// (full at the centre) or a ring (full at half the radius); white.
VxTexture* Glow(const char* name, VxInt32 size, bool ring) {
    const float c = float(size - 1) / 2;
    return PaintedTexture(name, size, size, [&](int x, int y) {
        const float d = std::hypot(float(x) - c, float(y) - c) / c;  // 0 centre, 1 edge
        const float a = ring ? 1 - std::fabs(d - 0.6f) / 0.4f : 1 - d;
        return TexelRgba{255, 255, 255, VxUInt8(std::clamp(a, 0.0f, 1.0f) * 255)};
    });
}

// The flares' sprites: "flaresun", a 64 x 64 disc, and "flarering", a
// 32 x 32 ring, white with their shape in alpha.
bool WriteFlareTextures(Bytes& out) {
    VxTexDictionary* d = VxTexDictionaryCreate();
    if (!d) return false;
    for (VxTexture* t : {Glow("flaresun", 64, false), Glow("flarering", 32, true)})
        if (t) VxTexDictionaryAddTexture(d, t);
    const bool ok = VxTexDictionaryFindNamedTexture(d, "flaresun") &&
                    VxTexDictionaryFindNamedTexture(d, "flarering") &&
                    Written([d](VxStream* s) { return VxTexDictionaryStreamWrite(d, s) != nullptr; }, out);
    VxTexDictionaryDestroy(d);
    return ok;
}

// A round spot of one colour, its shape in alpha: a disc fading to its edge
// (`soft`), or with a hard edge (alpha 255 inside, 0 outside) of radius
// `outer` with a hole of radius `inner` (fractions of the half size).
VxTexture* Spot(const char* name, VxInt32 size, const uint8_t (&rgb)[3], bool soft, float inner,
                float outer) {
    const float c = float(size - 1) / 2;
    return PaintedTexture(name, size, size, [&](int x, int y) {
        const float d = std::hypot(float(x) - c, float(y) - c) / c;  // 0 centre, 1 edge
        const float a =
            soft ? std::clamp(1 - d / outer, 0.0f, 1.0f) : (d >= inner && d <= outer ? 1.0f : 0.0f);
        return TexelRgba{rgb[0], rgb[1], rgb[2], VxUInt8(a * 255)};
    });
}

// The water's surface texture "water": an even blue, opaque (the water's
// vertices carry its alpha and shading).
bool WriteWaterTexture(Bytes& out) {
    VxTexDictionary* d = VxTexDictionaryCreate();
    if (!d) return false;
    const uint8_t blue[3] = {70, 120, 190};
    if (VxTexture* t = Spot("water", 32, blue, true, 0, 1000)) VxTexDictionaryAddTexture(d, t);
    const bool ok = VxTexDictionaryFindNamedTexture(d, "water") &&
                    Written([d](VxStream* s) { return VxTexDictionaryStreamWrite(d, s) != nullptr; }, out);
    VxTexDictionaryDestroy(d);
    return ok;
}

// The bullet hole's surface: drawn over the hole before the world, where
// its texels are clear the depth they write keeps the wall from being drawn
// after it, so only its middle (where the hole shows) is clear; a grey rim
// about that, then stone grey out to the square's corners.
VxTexture* HoleSurface(const char* name, VxInt32 size, const uint8_t (&rim)[3]) {
    const float c = float(size - 1) / 2;
    return PaintedTexture(name, size, size, [&](int x, int y) {
        const float d = std::hypot(float(x) - c, float(y) - c) / c;  // 0 centre, 1 edge
        if (d < 0.35f) return TexelRgba{rim[0], rim[1], rim[2], 0};
        if (d < 0.6f) return TexelRgba{rim[0], rim[1], rim[2], 255};
        return TexelRgba{140, 140, 140, 255};
    });
}

// The shots' textures: the muzzle flash "mflash_01" and the particles' and
// laser dot's "nozzleflash_in" (soft white discs, coloured by their
// vertices), the "tracer" line (soft white), the decals "BulletHole_Mtl01"
// (a dark mark) and "BulletHole_Brk01" (a paler one), and the bullet hole's
// "hole" (a black disc) and "holeSurface" (a grey rim about it on a
// stone-grey square), with hard edges for the alpha test.
bool WriteShotTextures(Bytes& out) {
    VxTexDictionary* d = VxTexDictionaryCreate();
    if (!d) return false;
    const uint8_t white[3] = {255, 255, 255}, dark[3] = {40, 40, 40}, pale[3] = {110, 105, 95},
                  black[3] = {0, 0, 0}, grey[3] = {90, 85, 80};
    const char* names[] = {"mflash_01",        "nozzleflash_in", "tracer",     "BulletHole_Mtl01",
                           "BulletHole_Brk01", "hole",           "holeSurface"};
    for (VxTexture* t : {Spot(names[0], 64, white, true, 0, 1), Spot(names[1], 32, white, true, 0, 1),
                         Spot(names[2], 16, white, true, 0, 1.4f), Spot(names[3], 16, dark, true, 0, 0.9f),
                         Spot(names[4], 16, pale, true, 0, 0.9f), Spot(names[5], 32, black, false, 0, 0.8f),
                         HoleSurface(names[6], 32, grey)})
        if (t) VxTexDictionaryAddTexture(d, t);
    bool ok = true;
    for (const char* name : names) ok = ok && VxTexDictionaryFindNamedTexture(d, name);
    ok = ok && Written([d](VxStream* s) { return VxTexDictionaryStreamWrite(d, s) != nullptr; }, out);
    VxTexDictionaryDestroy(d);
    return ok;
}

// A square from (-half, -half) to (half, half) in the x-y plane, textured
// with the named texture over its whole face, both faces drawn: the bullet
// hole's models, which the hole's frame lays on the wall.
bool WriteHoleQuad(const char* texture, float half, Bytes& out) {
    VpGeometry* g = VpGeometryCreate(4, 4, vpGEOMETRYTEXTURED | vpGEOMETRYPRELIT);
    VpMaterial* m = NamedMaterial(texture);
    if (!g || !m) {
        if (g) VpGeometryDestroy(g);
        if (m) VpMaterialDestroy(m);
        return false;
    }
    const VxRGBA white{255, 255, 255, 255};
    for (VxInt32 k = 0; k < 4; ++k) {
        const VxReal u = VxReal(k & 1), v = VxReal(k >> 1);
        g->morphTarget[0].verts[k] = {(2 * u - 1) * half, (2 * v - 1) * half, 0};
        g->texCoords[0][k] = {u, v};
        g->preLitLum[k] = white;
    }
    const VxUInt16 faces[4][3] = {{0, 1, 2}, {1, 3, 2}, {0, 2, 1}, {1, 2, 3}};
    for (VxInt32 t = 0; t < 4; ++t) {
        VpGeometryTriangleSetVertexIndices(g, &g->triangles[t], faces[t][0], faces[t][1], faces[t][2]);
        VpGeometryTriangleSetMaterial(g, &g->triangles[t], m);
    }
    VpMaterialDestroy(m);  // the geometry holds it
    VpMorphTargetCalcBoundingSphere(&g->morphTarget[0], &g->morphTarget[0].boundingSphere);
    VpGeometryBuildMeshes(g);
    return WriteClump(
        g, [](VxFrame*) { return true; }, out);
}

// A clump of one untextured, prelit atomic; `fill` sets the vertices,
// colours and triangles.
template <typename Fill>
bool WritePrelitClump(VxInt32 vertices, VxInt32 triangles, Fill fill, Bytes& out) {
    VpGeometry* g = VpGeometryCreate(vertices, triangles, vpGEOMETRYPRELIT);
    VpMaterial* m = VpMaterialCreate();
    if (!g || !m) {
        if (g) VpGeometryDestroy(g);
        if (m) VpMaterialDestroy(m);
        return false;
    }
    fill(g, m);
    VpMaterialDestroy(m);  // the geometry holds it
    VpMorphTargetCalcBoundingSphere(&g->morphTarget[0], &g->morphTarget[0].boundingSphere);
    VpGeometryBuildMeshes(g);
    return WriteClump(
        g, [](VxFrame*) { return true; }, out);
}

// A hemisphere of radius 500 about the origin, open below, its triangles
// facing inwards; the colour runs from a pale horizon to a deep blue
// zenith.
bool WriteSkydome(Bytes& out) {
    constexpr VxInt32 kRings = 8, kSides = 16;
    constexpr VxReal kRadius = 500;
    const VxRGBA horizon{200, 220, 255, 255}, zenith{30, 60, 180, 255};
    constexpr VxInt32 vertices = (kRings + 1) * (kSides + 1), triangles = 2 * kRings * kSides;
    return WritePrelitClump(
        vertices, triangles,
        [&](VpGeometry* g, VpMaterial* m) {
            for (VxInt32 j = 0; j <= kRings; ++j) {
                const double up = (std::numbers::pi / 2) * double(j) / kRings;  // 0 horizon, pi/2 top
                const float f = float(j) / kRings;
                const auto mix = [f](VxUInt8 a, VxUInt8 b) { return VxUInt8(std::lround(a + (b - a) * f)); };
                for (VxInt32 i = 0; i <= kSides; ++i) {
                    const double round = 2 * std::numbers::pi * double(i) / kSides;
                    const VxInt32 k = j * (kSides + 1) + i;
                    g->morphTarget[0].verts[k] = {VxReal(kRadius * std::cos(up) * std::cos(round)),
                                                  VxReal(kRadius * std::sin(up)),
                                                  VxReal(kRadius * std::cos(up) * std::sin(round))};
                    g->preLitLum[k] = {mix(horizon.red, zenith.red), mix(horizon.green, zenith.green),
                                       mix(horizon.blue, zenith.blue), 255};
                }
            }
            VxInt32 t = 0;
            for (VxInt32 j = 0; j < kRings; ++j)
                for (VxInt32 i = 0; i < kSides; ++i) {
                    const auto a = VxUInt16(j * (kSides + 1) + i), b = VxUInt16(a + 1);
                    const auto c = VxUInt16(a + kSides + 1), d = VxUInt16(c + 1);
                    VpGeometryTriangle* tri = &g->triangles[t];
                    VpGeometryTriangleSetVertexIndices(g, &tri[0], a, c, b);
                    VpGeometryTriangleSetVertexIndices(g, &tri[1], b, c, d);
                    VpGeometryTriangleSetMaterial(g, &tri[0], m);
                    VpGeometryTriangleSetMaterial(g, &tri[1], m);
                    t += 2;
                }
        },
        out);
}

// A glass pane 10 wide and 10 high, from (-5, 0, 0) to (5, 10, 0), both
// faces, pale blue at half alpha.
bool WritePane(Bytes& out, const VxV3d& at = {0, 0, 0}) {
    const VxRGBA glass{150, 200, 255, 128};
    return WritePrelitClump(
        4, 4,
        [&](VpGeometry* g, VpMaterial* m) {
            const VxV3d corners[4] = {{-5, 0, 0}, {5, 0, 0}, {-5, 10, 0}, {5, 10, 0}};
            for (VxInt32 k = 0; k < 4; ++k) {
                g->morphTarget[0].verts[k] = {corners[k].x + at.x, corners[k].y + at.y, corners[k].z + at.z};
                g->preLitLum[k] = glass;
            }
            const VxUInt16 faces[4][3] = {{0, 1, 2}, {1, 3, 2}, {0, 2, 1}, {1, 2, 3}};
            for (VxInt32 t = 0; t < 4; ++t) {
                VpGeometryTriangleSetVertexIndices(g, &g->triangles[t], faces[t][0], faces[t][1],
                                                   faces[t][2]);
                VpGeometryTriangleSetMaterial(g, &g->triangles[t], m);
            }
        },
        out);
}

// The visibility box's model: the 100-unit cube about its origin, which a
// box's placement scales.
bool WriteVisBoxCube(Bytes& out) {
    VpGeometry* g = Boxes(1, [](VxInt32, VxV3d& half, VxV3d& centre) {
        half = {50, 50, 50}, centre = {0, 0, 0};
    });
    return WriteClump(
        g, [](VxFrame*) { return true; }, out);
}

// "pane@X,Y,Z": the pane moved by (X, Y, Z).
bool PlacedPane(const std::string& kind, VxV3d* at) {
    static const std::string kPrefix = "pane@";
    if (kind.compare(0, kPrefix.size(), kPrefix) != 0) return false;
    std::istringstream in(kind.substr(kPrefix.size()));
    char comma1 = 0, comma2 = 0;
    VxV3d v{};
    if (!(in >> v.x >> comma1 >> v.y >> comma2 >> v.z) || comma1 != ',' || comma2 != ',' || !in.eof())
        return false;
    if (at) *at = v;
    return true;
}

}  // namespace

bool IsEngineResourceKind(const std::string& kind) {
    return std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds) ||
           IsHeroResourceKind(kind) || PlacedPane(kind, nullptr);
}

bool WriteEngineResources(const std::vector<std::string>& kinds, std::map<std::string, Bytes>& out,
                          std::string& error) {
    for (const std::string& k : kinds)
        if (!IsEngineResourceKind(k)) {
            error = "unknown engine resource " + k;
            return false;
        }
    if (kinds.empty()) return true;
    return EngineRun(
        [] {
            return VtAnimPluginAttach() && VpWorldPluginAttach() && VpSkinPluginAttach() &&
                   VpHierarchyPluginAttach() && VpUserDataPluginAttach();
        },
        [&](std::string& failed) {
            for (const std::string& k : kinds) {
                Bytes bytes;
                VxV3d at{};
                const bool ok = IsHeroResourceKind(k) ? WriteHeroResource(k, bytes)
                                : k == "texdict"      ? WriteTexDictionary(bytes)
                                : k == "box"          ? WriteBox(bytes)
                                : k == "skinned"      ? WriteSkinned(bytes)
                                : k == "bend"         ? WriteBend(bytes)
                                : k == "hudtex"       ? WriteHudTextures(bytes)
                                : k == "skydome"      ? WriteSkydome(bytes)
                                : k == "pane"         ? WritePane(bytes)
                                : PlacedPane(k, &at)  ? WritePane(bytes, at)
                                : k == "visbox"       ? WriteVisBoxCube(bytes)
                                : k == "flaretex"     ? WriteFlareTextures(bytes)
                                : k == "shottex"      ? WriteShotTextures(bytes)
                                : k == "watertex"     ? WriteWaterTexture(bytes)
                                : k == "hole"         ? WriteHoleQuad("hole", 1.0f, bytes)
                                : k == "holesurface"  ? WriteHoleQuad("holeSurface", 2.0f, bytes)
                                : k == "scope"        ? WriteScope(bytes)
                                                      : WriteFloor(bytes);
                if (!ok) {
                    failed = "cannot write " + k;
                    break;
                }
                out[k] = std::move(bytes);
            }
        },
        error);
}

// The parts the other resource writers share.
namespace {

bool EngineStart(const std::function<bool()>& attach) {
    _vxEngineSetDriver(&vxSkyEngineDriver);
    VxInt32 parameter = 1;
    static const VxMemoryInterface memory = {
        [](size_t n) -> void* { return std::malloc(n); }, [](void* p) { std::free(p); },
        [](void* p, size_t n) -> void* { return std::realloc(p, n); },
        [](size_t n, size_t size) -> void* { return std::calloc(n, size); }};
    if (!VxEngineInit(&memory, 0, 1 << 20)) return false;
    if (attach() && VxEngineOpen(&parameter) && VxEngineSetVideoMode(77) && VxEngineStart()) return true;
    VxEngineTerm();
    return false;
}

void EngineStop() {
    VxEngineStop();
    VxEngineClose();
    VxEngineTerm();
}

}  // namespace

bool EngineRun(const std::function<bool()>& attach, const std::function<void(std::string& failed)>& body,
               std::string& error) {
    std::string failed;
    const int rc = ps2::RunConsole({}, [&] {
        if (!EngineStart(attach)) {
            failed = "the engine did not come up";
            return 1;
        }
        body(failed);
        EngineStop();
        return failed.empty() ? 0 : 1;
    });
    if (rc != 0 || !failed.empty()) {
        error = failed.empty() ? "the console stopped" : failed;
        return false;
    }
    return true;
}

VxTexture* EngineChecker(const char* name, VxInt32 size, VxInt32 cell, const uint8_t (&a)[4],
                         const uint8_t (&b)[4]) {
    return Checker(name, size, cell, a, b);
}

// "NODE s 1 SURFACE 8 corners 6 faces": a box part of the proxy.
std::string EngineProxyBox(int node, const char* surface, VxV3d lo, VxV3d hi) {
    std::ostringstream t;
    t << node << " s 1 " << surface << " 8";
    char number[32];
    for (int i = 0; i < 8; ++i) {
        const float c[3] = {(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
        for (const float v : c) {
            std::snprintf(number, sizeof number, " %.9g", double(v));
            t << number;
        }
    }
    // Corners by bits (x 1, y 2, z 4); each face wound outward.
    static const int kFaces[6][4] = {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3},
                                     {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}};
    t << " 6";
    for (const auto& face : kFaces) {
        t << " 4 0";
        for (const int c : face) t << ' ' << c;
    }
    return t.str();
}

bool EngineFrameInt(VxFrame* frame, const char* name, VxInt32 value) {
    const VxInt32 slot = VpUserDataFrameAddArray(frame, name, vpUSERDATAINT, 1);
    VpUserDataArray* a = slot < 0 ? nullptr : VpUserDataFrameGetArray(frame, slot);
    if (a) VpUserDataArraySetInt(a, 0, value);
    return a != nullptr;
}

bool EngineFrameString(VxFrame* frame, const char* name, const std::string& value) {
    const VxInt32 slot = VpUserDataFrameAddArray(frame, name, vpUSERDATASTRING, 1);
    VpUserDataArray* a = slot < 0 ? nullptr : VpUserDataFrameGetArray(frame, slot);
    if (a) VpUserDataArraySetString(a, 0, value.c_str());
    return a && VpUserDataArrayGetString(a, 0);
}

bool EngineWrittenChunk(const std::function<bool(VxStream*)>& write, Bytes& out) {
    return Written(write, out);
}
VpMaterial* EngineNamedMaterial(const char* texture) { return NamedMaterial(texture); }
void EngineAddBox(VpGeometry* g, VpMaterial* m, VxInt32 first, VxV3d half, VxV3d centre) {
    AddBox(g, m, first, half, centre);
}
VpGeometry* EngineBox(VxV3d half, VxV3d centre) {
    return Boxes(1, [half, centre](VxInt32, VxV3d& h, VxV3d& c) { h = half, c = centre; });
}
bool EngineWriteClump(VpGeometry* g, const std::function<bool(VxFrame*)>& frames, Bytes& out) {
    return WriteClump(g, frames, out);
}

bool EngineWriteClumpWithAtomics(
    VpGeometry* g,
    const std::function<bool(VxFrame*, std::vector<std::pair<VxFrame*, VpGeometry*>>&)>& frames, Bytes& out) {
    std::vector<std::pair<VxFrame*, VpGeometry*>> more;
    const bool ok = WriteClump(
        g, [&](VxFrame* root) { return frames(root, more); }, out,
        [&more](VpClump* clump, VpAtomic* main) {
            VpClumpRemoveAtomic(clump, main);
            bool added = true;
            for (auto& [frame, geometry] : more) {
                VpAtomic* a = VpAtomicCreate();
                if (!a) {
                    added = false;
                    continue;
                }
                VpAtomicSetFrame(a, frame);
                VpAtomicSetGeometry(a, geometry, 0);
                VpClumpAddAtomic(clump, a);
            }
            // Added last, the main atomic leads the clump's list and is
            // written first.
            VpClumpAddAtomic(clump, main);
            return added;
        });
    for (auto& [frame, geometry] : more) VpGeometryDestroy(geometry);  // the atomics hold them
    return ok;
}

}  // namespace mklevel
