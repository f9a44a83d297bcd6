/*
 * Builds a texture dictionary, three clumps and two hinge animations in engine memory and turns
 * each into a byte chunk with the engine's stream writers. WritePhysObjects checks the requested
 * names first, then has EngineRun attach the plugins and call back into a loop that makes one
 * chunk per name through WritePhysObject. The clump makers fill a geometry with PhysAddBox or
 * PhysAddGrid and pass it to PhysWriteClump, which frames it, writes it and destroys it. Each
 * maker destroys what it created on failure as well as on success, so a failed object leaves
 * nothing behind for the next.
 */
#include "physobjs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "engineparts.h"
#include "plcore/vxengine.h"
#include "plcore/vxmemory.h"
#include "plcore/vxstream.h"
#include "plugin/hanim/vphanim.h"
#include "skydevice.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vpusrdat.h"
#include "vpworld.h"
#include "vxobjstream.h"
#include "vxframe.h"
#include "vximage.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace mklevel {

namespace {

// Must agree with the names WritePhysObject compares against. A name only here passes the check
// and then fails as "cannot write"; a name only there is refused as unknown.
constexpr const char* kPhysKinds[] = {"physdict", "glasssheet", "door", "dooropen", "doorshut", "flag"};

// The arguments of one EngineChecker call, in its order: name, side, cell size and two RGBA
// colours. Where a and b are equal, as for "glass", the pattern collapses to a single colour.
struct PhysTexture {
    const char* name;
    VxInt32 size, cell;
    uint8_t a[4], b[4];
};

// "floor" and "box" as the plain dictionary has them, then the physics
// objects' own: plain colours, but for the rope's and the flag's stripes.
constexpr PhysTexture kPhysTextures[] = {
    {"floor", 16, 4, {200, 170, 110, 255}, {170, 140, 90, 255}},
    {"box", 8, 8, {255, 255, 255, 255}, {255, 255, 255, 255}},
    {"glass", 8, 8, {255, 255, 255, 255}, {255, 255, 255, 255}},
    {"shard", 8, 8, {255, 255, 255, 255}, {255, 255, 255, 255}},
    {"rope", 8, 2, {150, 110, 60, 255}, {110, 80, 40, 255}},
    {"shrapnel", 8, 8, {255, 160, 40, 255}, {255, 160, 40, 255}},
    {"barrel0", 8, 8, {40, 160, 40, 255}, {40, 160, 40, 255}},
    {"barrel1", 8, 8, {200, 200, 40, 255}, {200, 200, 40, 255}},
    {"barrel2", 8, 8, {200, 40, 40, 255}, {200, 40, 40, 255}},
    {"door", 8, 8, {120, 80, 40, 255}, {120, 80, 40, 255}},
    {"flag", 8, 4, {255, 255, 255, 255}, {40, 40, 200, 255}},
};

// One texture that can't be made fails the whole dictionary: the loop goes on, but ok stays false
// and nothing is written.
bool WritePhysDictionary(Bytes& out) {
    VxTexDictionary* d = VxTexDictionaryCreate();
    if (!d) return false;
    bool ok = true;
    for (const PhysTexture& p : kPhysTextures) {
        VxTexture* t = EngineChecker(p.name, p.size, p.cell, p.a, p.b);
        if (t)
            VxTexDictionaryAddTexture(d, t);
        else
            ok = false;
    }
    // The short circuit skips the stream when a texture is absent, while the destroy below runs
    // either way.
    ok = ok &&
         EngineWrittenChunk([d](VxStream* s) { return VxTexDictionaryStreamWrite(d, s) != nullptr; }, out);
    VxTexDictionaryDestroy(d);
    return ok;
}

// A box between two corners from vertex `first` and triangle first / 2 on:
// four vertices a face, faces out.
void PhysAddBox(VpGeometry* g, VpMaterial* m, VxInt32 first, VxV3d lo, VxV3d hi) {
    // The order of the normals fixes the vertex order: face f owns vertices first + 4f to first +
    // 4f + 3.
    const VxV3d normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // Works from centre and half extents so that each corner is the centre plus or minus a half on
    // every axis. The door's corners (0, 0, -0.25) and (4, 8, 0.25) give centre (2, 4, 0) and half
    // (2, 4, 0.25).
    const VxV3d centre{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
    const VxV3d half{(hi.x - lo.x) / 2, (hi.y - lo.y) / 2, (hi.z - lo.z) / 2};
    for (int f = 0; f < 6; ++f) {
        const VxV3d n = normals[f];
        // u is an axis at right angles to n, and v = n x u completes the frame, so u x v = n on
        // every face. The winding below relies on that to face outwards.
        const VxV3d u = n.x != 0 ? VxV3d{0, 1, 0} : VxV3d{1, 0, 0};
        const VxV3d v{n.y * u.z - n.z * u.y, n.z * u.x - n.x * u.z, n.x * u.y - n.y * u.x};
        for (int i = 0; i < 4; ++i) {
            // Bit 0 of i picks the side along u, bit 1 the side along v. For the door's +x face, i
            // = 0 gives su = sv = -1 and the corner (4, 0, -0.25).
            const VxReal su = (i & 1) ? 1.0f : -1.0f, sv = (i & 2) ? 1.0f : -1.0f;
            const int k = first + 4 * f + i;
            g->morphTarget[0].verts[k] = {centre.x + half.x * (n.x + su * u.x + sv * v.x),
                                          centre.y + half.y * (n.y + su * u.y + sv * v.y),
                                          centre.z + half.z * (n.z + su * u.z + sv * v.z)};
            g->morphTarget[0].normals[k] = n;
            g->texCoords[0][k] = {VxReal(i & 1), VxReal(i >> 1)};
        }
        const VxUInt16 b = VxUInt16(first + 4 * f);
        // Four vertices go with two triangles, hence first / 2. This holds only if everything
        // before `first` is also made of such quads; at first = 0 the box fills triangles 0 to 11.
        VpGeometryTriangle* t = &g->triangles[first / 2 + 2 * f];
        // Both triangles run counterclockwise seen from outside, sharing the edge b + 1 to b + 2.
        VpGeometryTriangleSetVertexIndices(g, &t[0], b, VxUInt16(b + 1), VxUInt16(b + 2));
        VpGeometryTriangleSetVertexIndices(g, &t[1], VxUInt16(b + 1), VxUInt16(b + 3), VxUInt16(b + 2));
        VpGeometryTriangleSetMaterial(g, &t[0], m);
        VpGeometryTriangleSetMaterial(g, &t[1], m);
    }
}

// A grid of columns x rows quads in the plane z = 0 from `first` vertex and
// `firstTriangle` on, its corner (x0, y0), facing -z; texture coordinates
// from 0 to 1 across it.
void PhysAddGrid(VpGeometry* g, VpMaterial* m, VxInt32 first, VxInt32 firstTriangle, int columns, int rows,
                 float x0, float y0, float width, float height) {
    // Writes (columns + 1) * (rows + 1) vertices row by row from the bottom up, with one vertex
    // shared by all quads that meet there. The geometry must have been created with room for them.
    for (int j = 0; j <= rows; ++j)
        for (int i = 0; i <= columns; ++i) {
            const int k = first + j * (columns + 1) + i;
            const float u = float(i) / float(columns), v = float(j) / float(rows);
            g->morphTarget[0].verts[k] = {x0 + width * u, y0 + height * v, 0};
            g->morphTarget[0].normals[k] = {0, 0, -1};
            // v is flipped, so the bottom row gets 1 and the top row 0.
            g->texCoords[0][k] = {u, 1 - v};
        }
    VxInt32 t = firstTriangle;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            // Corners of the quad: a and b on its lower edge, c and d above them. With 4 columns
            // and first = 24, quad (0, 0) has a = 24, b = 25, c = 29, d = 30. Indices are 16 bits,
            // so a geometry can't go past vertex 65535.
            const VxUInt16 a = VxUInt16(first + j * (columns + 1) + i), b = VxUInt16(a + 1);
            const VxUInt16 c = VxUInt16(a + columns + 1), d = VxUInt16(c + 1);
            // Wound so that the face looks along -z.
            VpGeometryTriangleSetVertexIndices(g, &g->triangles[t], a, c, b);
            VpGeometryTriangleSetMaterial(g, &g->triangles[t++], m);
            VpGeometryTriangleSetVertexIndices(g, &g->triangles[t], b, c, d);
            VpGeometryTriangleSetMaterial(g, &g->triangles[t++], m);
        }
}

// Normals, one set of texture coordinates and lighting: PhysAddBox and PhysAddGrid write both the
// normals and texCoords[0], so a geometry made without these flags would have no arrays for them.
constexpr VxInt32 kPhysGeometryFlags = vpGEOMETRYNORMALS | vpGEOMETRYTEXTURED | vpGEOMETRYLIGHT;

// A clump of one atomic of geometry `g` on frame `frame` below the clump's
// frame (or on the clump's frame when `frame` is null); `dress` adds to the
// atomic's frame. The geometry goes with the call.
bool PhysWriteClump(VpGeometry* g, bool ownFrame, const std::function<bool(VxFrame*)>& dress, Bytes& out) {
    // With ownFrame a second frame is hung below the clump's root and passed to `dress`; without
    // it `dress` gets the root itself. The caller must not touch g after the call, whatever the
    // result.
    if (!g) return false;
    // The bounding sphere and the meshes are derived from the vertices, triangles and materials,
    // so these must be final by now.
    VpMorphTargetCalcBoundingSphere(&g->morphTarget[0], &g->morphTarget[0].boundingSphere);
    VpGeometryBuildMeshes(g);
    VpClump* clump = VpClumpCreate();
    VpAtomic* atomic = VpAtomicCreate();
    VxFrame* root = VxFrameCreate();
    VxFrame* frame = ownFrame ? VxFrameCreate() : root;
    bool ok = clump && atomic && root && frame;
    if (ok) {
        VxFrameSetIdentity(root);
        VpClumpSetFrame(clump, root);
        if (frame != root) {
            VxFrameSetIdentity(frame);
            VxFrameAddChild(root, frame);
        }
        VpAtomicSetFrame(atomic, frame);
        VpAtomicSetGeometry(atomic, g, 0);
        VpClumpAddAtomic(clump, atomic);
        // A false from `dress` skips the write, but the clump is still destroyed below.
        ok =
            dress(frame) &&
            EngineWrittenChunk([clump](VxStream* s) { return VpClumpStreamWrite(clump, s) != nullptr; }, out);
        VpClumpDestroy(clump);  // with its atomic and frames
    } else {
        // Nothing has been linked together on this path, so each object that was created goes
        // separately. Without ownFrame, frame and root are the same pointer and must be destroyed
        // once only.
        if (clump) VpClumpDestroy(clump);
        if (atomic) VpAtomicDestroy(atomic);
        if (frame && frame != root) VxFrameDestroy(frame);
        if (root) VxFrameDestroy(root);
    }
    // Drops the caller's reference; on the path above the atomic's own went with the clump.
    VpGeometryDestroy(g);
    return ok;
}

bool WriteGlassSheet(Bytes& out) {
    constexpr int n = kGlassSheetQuads;
    // With 3 quads a side this is 16 vertices and 18 triangles.
    VpGeometry* g = VpGeometryCreate((n + 1) * (n + 1), 2 * n * n, kPhysGeometryFlags);
    VpMaterial* m = EngineNamedMaterial("glass");
    if (!g || !m) {
        if (g) VpGeometryDestroy(g);
        if (m) VpMaterialDestroy(m);
        return false;
    }
    // Starting the grid at -h, here -5, centres the sheet on its origin.
    const float h = kGlassSheetSide / 2;
    PhysAddGrid(g, m, 0, 0, n, n, -h, -h, kGlassSheetSide, kGlassSheetSide);
    VpMaterialDestroy(m);  // the geometry holds it
    return PhysWriteClump(
        g, false, [](VxFrame*) { return true; }, out);
}

bool WriteDoor(Bytes& out) {
    // Six faces of four vertices and two triangles each.
    VpGeometry* g = VpGeometryCreate(24, 12, kPhysGeometryFlags);
    VpMaterial* m = EngineNamedMaterial("door");
    if (!g || !m) {
        if (g) VpGeometryDestroy(g);
        if (m) VpMaterialDestroy(m);
        return false;
    }
    // The box starts at x = 0 rather than being centred, so the edge of the door lies on the
    // hinge's y axis and a turn of the frame swings it.
    const VxV3d lo{0, 0, -0.25f}, hi{kDoorWidth, kDoorHeight, 0.25f};
    PhysAddBox(g, m, 0, lo, hi);
    VpMaterialDestroy(m);
    return PhysWriteClump(
        g, true,
        [lo, hi](VxFrame* hinge) {
            // The hierarchy's single node and the frame carry the same id, which is how the two
            // are matched; the proxy box is given that id too.
            const VxInt32 flags[1] = {0}, ids[1] = {kDoorNode};
            VpHierarchy* h = VpHierarchyCreate(1, flags, ids, 0, sizeof(VpStdInterpKey));
            if (!h) return false;
            VpFrameSetNodeId(hinge, kDoorNode);
            VpHierarchySetOnFrame(hinge, h);  // the frame owns it
            // The collision box takes the same lo and hi as the visible one, so a change of the
            // door's size reaches both. The count is written as 1 to go with the single string.
            return EngineFrameInt(hinge, ".NumProxyStrings", 1) &&
                   EngineFrameString(hinge, ".CProxyString", EngineProxyBox(kDoorNode, "wood", lo, hi));
        },
        out);
}

// The hinge's turn about +y from `from` to `to` degrees over 1 s.
bool WriteDoorTurn(float from, float to, Bytes& out) {
    // Two keys for the one node, at times 0 and 1, the latter equal to the duration of 1.0.
    VtAnimAnimation* a = VtAnimAnimationCreate(vpSTDKEYTYPEID, 2, 0, 1.0f);
    if (!a) return false;
    const float turns[2] = {from, to};
    for (VxInt32 k = 0; k < 2; ++k) {
        // A quaternion holds half the angle, hence degrees * pi / 360. For 90 degrees half is
        // 0.785, and the key becomes (0, 0.707, 0) with real part 0.707.
        const float half = turns[k] * 3.14159265f / 360.0f;
        auto* key = reinterpret_cast<VpStdKeyFrame*>(VtAnimAnimationKey(a, k));
        key->header.time = VxReal(k);
        // The first key of a node has no predecessor; the second links back to it. The link is
        // made relative to the animation `a`, through the engine's own helper.
        key->header.prevKey = k == 0 ? vtANIMNOKEY : _vtAnimKeyLink(a, VtAnimAnimationKey(a, 0));
        key->q = {{0, std::sin(half), 0}, std::cos(half)};
        key->t = {0, 0, 0};
    }
    const bool ok =
        EngineWrittenChunk([a](VxStream* s) { return VtAnimAnimationStreamWrite(a, s) != 0; }, out);
    VtAnimAnimationDestroy(a);
    return ok;
}

bool WriteFlag(Bytes& out) {
    // 5 x 4 = 20 cloth vertices after the pole's 24, so 44 in all, with 12 + 24 = 36 triangles.
    constexpr int cloth = (kFlagColumns + 1) * (kFlagRows + 1);
    VpGeometry* g =
        VpGeometryCreate(kFlagPoleVertices + cloth, 12 + 2 * kFlagColumns * kFlagRows, kPhysGeometryFlags);
    VpMaterial* pole = EngineNamedMaterial("box");
    VpMaterial* flag = EngineNamedMaterial("flag");
    bool ok = g && pole && flag;
    if (ok) {
        PhysAddBox(g, pole, 0, {-0.25f, 0, -0.25f}, {0.25f, kFlagTop, 0.25f});
        // The cloth must start exactly where the box ends, at vertex 24 and triangle 12. Its lower
        // edge is at 12 - 4 = 8.
        PhysAddGrid(g, flag, kFlagPoleVertices, 12, kFlagColumns, kFlagRows, 0, kFlagTop - kFlagHeight,
                    kFlagWidth, kFlagHeight);
        // The array needs one entry per vertex, in vertex order; a negative slot means it couldn't
        // be added.
        const VxInt32 slot =
            VpUserDataGeometryAddArray(g, "4099.flexibility", vpUSERDATAFLOAT, g->numVertices);
        VpUserDataArray* a = slot < 0 ? nullptr : VpUserDataGeometryGetArray(g, slot);
        ok = a != nullptr;
        for (VxInt32 v = 0; ok && v < g->numVertices; ++v) {
            // The cloth's first column is every fifth vertex after the pole: 24, 29, 34 and 39.
            // Vertex 29 gives (29 - 24) % 5 = 0 and stays fixed, vertex 30 gives 1 and may move.
            const bool held = v < kFlagPoleVertices || (v - kFlagPoleVertices) % (kFlagColumns + 1) == 0;
            VpUserDataArraySetFloat(a, v, held ? 0.0f : 1.0f);
        }
    }
    // The materials are released on both paths; on success the geometry's triangles keep them
    // alive.
    if (pole) VpMaterialDestroy(pole);
    if (flag) VpMaterialDestroy(flag);
    if (!ok) {
        if (g) VpGeometryDestroy(g);
        return false;
    }
    return PhysWriteClump(
        g, false, [](VxFrame*) { return true; }, out);
}

// Both door animations come from one routine with the angles exchanged. An unmatched name returns
// false, which the caller turns into its message.
bool WritePhysObject(const std::string& kind, Bytes& out) {
    if (kind == "physdict") return WritePhysDictionary(out);
    if (kind == "glasssheet") return WriteGlassSheet(out);
    if (kind == "door") return WriteDoor(out);
    if (kind == "dooropen") return WriteDoorTurn(0, 90, out);
    if (kind == "doorshut") return WriteDoorTurn(90, 0, out);
    if (kind == "flag") return WriteFlag(out);
    return false;
}

}  // namespace

bool IsPhysObjectKind(const std::string& kind) {
    // An exact, case-sensitive match.
    return std::find(std::begin(kPhysKinds), std::end(kPhysKinds), kind) != std::end(kPhysKinds);
}

// Keeps the order and any duplicates of `kinds`.
std::vector<std::string> PhysObjectKinds(const std::vector<std::string>& kinds) {
    std::vector<std::string> mine;
    for (const std::string& k : kinds)
        if (IsPhysObjectKind(k)) mine.push_back(k);
    return mine;
}

bool WritePhysObjects(const std::vector<std::string>& kinds, std::map<std::string, Bytes>& out,
                      std::string& error) {
    // All names are checked before the engine starts, so an unknown one leaves `out` untouched.
    for (const std::string& k : kinds)
        if (!IsPhysObjectKind(k)) {
            error = "unknown physics object resource " + k;
            return false;
        }
    // With nothing to make, the engine isn't started at all.
    if (kinds.empty()) return true;
    return EngineRun(
        [] {
            // The animations, clumps, door hierarchy and flexibility array each depend on one of
            // these plugins; the first that fails to attach ends the chain.
            return VtAnimPluginAttach() && VpWorldPluginAttach() && VpHierarchyPluginAttach() &&
                   VpUserDataPluginAttach();
        },
        [&](std::string& failed) {
            // Stops at the first failure, and the chunks already made stay in `out`. A repeated
            // kind is built again and replaces its earlier bytes.
            for (const std::string& k : kinds) {
                Bytes bytes;
                if (!WritePhysObject(k, bytes)) {
                    failed = "cannot write " + k;
                    break;
                }
                out[k] = std::move(bytes);
            }
        },
        error);
}

}  // namespace mklevel
