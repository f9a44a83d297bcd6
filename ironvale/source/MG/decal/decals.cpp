/*
 * Keeps a fixed ring of textured quads stuck to surfaces and queues them for drawing through
 * DrawQueue. AddDecal builds the four corners once, in world space or in the space of a moving
 * frame, and RenderDecals sends them out grouped by texture. The kind table, the ring and the
 * laser dot's texture are globals shared by the static methods; a DecalManager object loads and
 * releases the textures and owns the watcher that drops decals when their frame is destroyed.
 * Placement works without a manager, but RenderDecals draws nothing until one exists.
 */
#include "decal/decals.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "classfactory.h"
#include "draw/drawqueue.h"
#include "maths/gamerand.h"
#include "part/holes.h"
#include "ps2/addr.h"
#include "vxdevice.h"
#include "vxframe.h"
#include "vxsmsg.h"
#include "vxssystem.h"
#include "vxtexture.h"

namespace VXS {

// The row index is the kind number, so rows must stay in the order of the kDecal constants. The
// last row has no texture names, which makes AddDecal place nothing for kind 3.
DecalKind DecalKinds[kDecalKinds] = {
    {{"BulletHole_Mtl01"}, 1, {nullptr}, 0.5f, {255, 255, 255, 64}},
    {{"nozzleflash_in"}, 1, {nullptr}, 1.5f, {64, 2, 20, 64}},
    {{"BulletHole_Brk01"}, 1, {nullptr}, 0.5f, {255, 255, 255, 64}},
    {{nullptr}, 0, {nullptr}, 0.0f, {0, 0, 0, 0}},
};
// The capacity is set here as well as in the constructor because AddDecal may run before a manager
// exists; with a capacity of 0 each decal would land in slot 0.
DecalPool Decals = {{}, 0, 0, kDecalCapacity, 0};

namespace {

constexpr const char* kDecalClass = "DecalManager";
constexpr const char* kLaserDotTexture = "nozzleflash_in";
// Raises the quad along the normal so that it does not share the surface's depth.
constexpr float kDecalLift = 0.1f;
constexpr float kDecalNearDistance = 1.0f;
constexpr float kLaserDotHalfSize = 0.5f;
constexpr uint32_t kDecalPrimFlags = DrawQueue::kFlagTextured | vxIM3D_VERTEXRGBA;
constexpr uint32_t kDecalBlendOne = 2, kDecalBlendSrcAlpha = 5, kDecalBlendInvSrcAlpha = 6;

VxTexture* laserDotTexture = nullptr;

// Follows the destruction of clumps so that no decal keeps the world matrix
// of a frame that no longer exists. Lives with the decal manager; the level
// unload does not delete it (the manager does).
class DecalFrameWatcher : public CEventHandler {
public:
    DecalFrameWatcher() {
        UnlinkFindEventHandler();
        LinkMsg(iMsgPreCClumpPtrDestroy, "VxFrame*", 0x8000);
    }
    ~DecalFrameWatcher() override { UnlinkMsg(iMsgPreCClumpPtrDestroy); }
    DecalFrameWatcher(const DecalFrameWatcher&) = delete;
    DecalFrameWatcher& operator=(const DecalFrameWatcher&) = delete;

    // The message carries the frame as a 32-bit console address, so it is turned back into a
    // pointer before use.
    void HandleEvents(const CMsg& msg) override {
        if (msg.id != iMsgPreCClumpPtrDestroy.node || msg.data == 0) return;
        ForgetHierarchy(FromAddr<VxFrame>(msg.data));
    }

private:
    static VxFrame* ForgetChild(VxFrame* frame, void*) {
        ForgetHierarchy(frame);
        return frame;
    }
    // Decals are matched by the address of the frame's ltm, so a caller of AddDecal must pass that
    // matrix itself and not a copy. Children are visited too, since a decal may sit on a part deep
    // in the hierarchy.
    static void ForgetHierarchy(VxFrame* frame) {
        DecalManager::ForgetFrameMatrix(&frame->ltm);
        VxFrameForAllChildren(frame, ForgetChild, nullptr);
    }
};
DecalFrameWatcher* frameWatcher = nullptr;

// Takes the pointer by reference and clears it, so a second release of the same slot does nothing.
void ReleaseDecalTexture(VxTexture*& texture) {
    if (texture) VxTextureDestroy(texture);
    texture = nullptr;
}

VxV3d DecalScaled(const VxV3d& v, float k) { return {v.x * k, v.y * k, v.z * k}; }

// The unit vector of v, or v itself when its length is 0.
VxV3d DecalNormalised(const VxV3d& v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0.0f ? DecalScaled(v, 1.0f / length) : v;
}

VxV3d DecalCross(const VxV3d& a, const VxV3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Two half-axes in the plane of the unit normal, each `half` long.
void DecalPlaneAxes(const VxV3d& n, float half, VxV3d* a, VxV3d* b) {
    *a = DecalScaled(DecalNormalised({n.y - n.z, n.z - n.x, n.x - n.y}), half);
    *b = DecalScaled(DecalNormalised(DecalCross(*a, n)), half);
}

// Corners c0 = q - a - b, c1 = q + a - b, c2 = q - a + b, c3 = q + a + b.
void DecalQuadCorners(const VxV3d& q, const VxV3d& a, const VxV3d& b, VxV3d corners[4]) {
    // The corners run in strip order: the first two share one edge and the last two the opposite
    // one, matching the uv tables of the drawing code.
    const float sa[4] = {-1, 1, -1, 1}, sb[4] = {-1, -1, 1, 1};
    for (int i = 0; i < 4; ++i)
        corners[i] = {q.x + sa[i] * a.x + sb[i] * b.x, q.y + sa[i] * a.y + sb[i] * b.y,
                      q.z + sa[i] * a.z + sb[i] * b.z};
}

// A box test, not a distance: with d = 1, a point off by 0.9 on all three axes passes, though it
// is about 1.56 away. A difference of exactly d fails.
bool DecalWithinPerAxis(const VxV3d& a, const VxV3d& b, float d) {
    return std::fabs(a.x - b.x) < d && std::fabs(a.y - b.y) < d && std::fabs(a.z - b.z) < d;
}

VxV3d DecalTransformPoint(const VxV3d& p, const VxMatrix& m) {
    return {p.x * m.right.x + p.y * m.up.x + p.z * m.at.x + m.pos.x,
            p.x * m.right.y + p.y * m.up.y + p.z * m.at.y + m.pos.y,
            p.x * m.right.z + p.y * m.up.z + p.z * m.at.z + m.pos.z};
}

// Reads the colour and the frame matrix while queueing, so a change to either shows in the next
// pass, even for decals placed long before.
void QueueDecalQuad(const Decal& decal) {
    const DecalColour c = DecalKinds[decal.kind].colour;
    const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    DrawQueue::BeginPrimitive(vxPRIMTYPETRISTRIP, kDecalPrimFlags, 4);
    for (int i = 0; i < 4; ++i) {
        DrawQueue::Color(c.r, c.g, c.b, c.a);
        DrawQueue::TexCoord(uv[i][0], uv[i][1]);
        DrawQueue::Vertex(decal.frameMatrix ? DecalTransformPoint(decal.corners[i], *decal.frameMatrix)
                                            : decal.corners[i]);
    }
    DrawQueue::EndPrimitive();
}

// The registrar ties this function to the same class name that HandleAttributes filters its packet
// by.
CAttributeHandler* CreateDecalManager(const CAttributePacket&) { return new DecalManager; }
const CClassRegistrar decalRegistrar(kDecalClass, CreateDecalManager);

}  // namespace

// Old textures are released before loading, so constructing over an earlier manager's table does
// not leak them. The ring is emptied by its counters alone; stale entries stay in memory but lie
// beyond used.
DecalManager::DecalManager() {
    ReleaseDecalTexture(laserDotTexture);
    laserDotTexture = VxTextureRead(kLaserDotTexture, nullptr);
    for (DecalKind& kind : DecalKinds) {
        for (int32_t i = 0; i < kind.nameCount; ++i) {
            ReleaseDecalTexture(kind.textures[i]);
            kind.textures[i] = VxTextureRead(kind.names[i], nullptr);
            if (!kind.textures[i]) std::printf("Failed to load decal texture '%s'\n", kind.names[i]);
        }
    }
    Decals.used = 0;
    Decals.next = 0;
    Decals.capacity = kDecalCapacity;
    Decals.frameCounter = 0;
    if (!frameWatcher) frameWatcher = new DecalFrameWatcher;
}

// Releases the textures first, then clears every pointer to them from the pool, because static
// decals stay in the ring after the manager is gone.
DecalManager::~DecalManager() {
    ReleaseDecalTexture(laserDotTexture);
    for (DecalKind& kind : DecalKinds) {
        for (VxTexture*& texture : kind.textures) ReleaseDecalTexture(texture);
    }
    // The level's objects go with it: no decal follows their frames now,
    // and none keeps a released texture.
    for (int32_t i = 0; i < Decals.used; ++i) {
        Decal& d = Decals.decals[i];
        // This clears all decals on the same matrix at once, so later turns of the loop find their
        // frameMatrix already null.
        if (d.frameMatrix) ForgetFrameMatrix(d.frameMatrix);
        d.texture = nullptr;
    }
    delete frameWatcher;
    // The null pointer also stops RenderDecals until another manager is built.
    frameWatcher = nullptr;
}

void DecalManager::HandleAttributes(const CAttributePacket& packet) {
    CAttributeHandler::HandleAttributes(packet);
    for (CAttributeIterator it(packet, kDecalClass); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        // Only command 0 with at least one full word is taken; others are skipped.
        if (c.GetCommandId() != 0 || c.DataSize() < 4) continue;
        const uint32_t rgb = c.GetWord();
        DecalColour& colour = DecalKinds[kDecalBlood].colour;
        // The word 0x00FF8000 gives r = 255, g = 128, b = 0. The alpha in the table is left as it
        // is.
        colour.r = uint8_t(rgb >> 16);
        colour.g = uint8_t(rgb >> 8);
        colour.b = uint8_t(rgb);
    }
}

// Claims the next slot, then fills in all its fields, overwriting the oldest decal once the ring
// is full. The normal must have unit length, or both the lift and the quad's placement are off.
void DecalManager::AddDecal(const VxV3d* point, const VxV3d* normal, int32_t kind,
                            const VxMatrix* frameMatrix) {
    if (kind < 0 || kind >= kDecalKinds) return;
    // Metal and stone marks on static geometry go to the world's decal sets,
    // which keep nothing.
    if (!frameMatrix && (kind == kDecalMetal || kind == kDecalStone)) return;
    const DecalKind& row = DecalKinds[kind];
    if (row.nameCount == 0) return;
    Decal& d = Decals.decals[Decals.next];
    ++Decals.next;
    // used grows until the ring is full and then stays: after slot 98 is written next becomes 99,
    // used becomes 99, and next wraps to 0.
    if (Decals.next > Decals.used) Decals.used = Decals.next;
    if (Decals.next >= Decals.capacity) Decals.next = 0;
    d.texture = row.textures[GameRand() % row.nameCount];
    const VxV3d& n = *normal;
    const VxV3d q{point->x + kDecalLift * n.x, point->y + kDecalLift * n.y, point->z + kDecalLift * n.z};
    VxV3d a, b;
    DecalPlaneAxes(n, row.halfSize, &a, &b);
    DecalQuadCorners(q, a, b, d.corners);
    if (frameMatrix) {
        const VxMatrix& m = *frameMatrix;
        for (VxV3d& c : d.corners) {
            // Undoes the frame's transform by subtracting its position and taking dot products
            // with its axes. That is the inverse only while the axes are perpendicular and of unit
            // length. DecalTransformPoint applies the matrix again when drawing.
            const VxV3d r{c.x - m.pos.x, c.y - m.pos.y, c.z - m.pos.z};
            c = {r.x * m.right.x + r.y * m.right.y + r.z * m.right.z,
                 r.x * m.up.x + r.y * m.up.y + r.z * m.up.z, r.x * m.at.x + r.y * m.at.y + r.z * m.at.z};
        }
    }
    d.frameMatrix = frameMatrix;
    // RenderDecals raises the counter before it compares, so a new decal counts as not yet drawn.
    d.frameStamp = Decals.frameCounter;
    d.kind = kind;
}

bool DecalManager::CanPlaceDecal(const VxV3d* point) {
    if (holeManager::NearBulletHole(point)) return false;
    for (int32_t i = 0; i < Decals.used; ++i) {
        const Decal& d = Decals.decals[i];
        if (d.kind != kDecalRemoved && DecalWithinPerAxis(d.corners[0], *point, kDecalNearDistance))
            return false;
    }
    return true;
}

// Only the kind changes, and with it the colour used for drawing; the decal keeps its texture and
// size.
void DecalManager::RecolourDecalsNear(const VxV3d* point, float halfSize) {
    for (int32_t i = 0; i < Decals.used; ++i) {
        Decal& d = Decals.decals[i];
        if (d.kind != kDecalRemoved && DecalWithinPerAxis(d.corners[0], *point, halfSize))
            d.kind = kDecalBrokenWall;
    }
}

// Queued afresh on each call and not kept in the pool, so the dot lasts only as long as the caller
// repeats it.
void DecalManager::DrawLaserDot(const VxV3d* point, const VxV3d* normal) {
    const VxV3d& n = *normal;
    const VxV3d c{point->x + kDecalLift * n.x, point->y + kDecalLift * n.y, point->z + kDecalLift * n.z};
    VxV3d a, b, corners[4];
    DecalPlaneAxes(n, kLaserDotHalfSize, &a, &b);
    DecalQuadCorners(c, a, b, corners);
    const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    DrawQueue::BeginOpaqueNode();
    DrawQueue::RenderState(vxRENDERSTATESRCBLEND, kDecalBlendSrcAlpha);
    DrawQueue::RenderState(vxRENDERSTATEDESTBLEND, kDecalBlendOne);
    DrawQueue::Texture(laserDotTexture);
    DrawQueue::BeginPrimitive(vxPRIMTYPETRISTRIP, kDecalPrimFlags, 4);
    for (int i = 0; i < 4; ++i) {
        DrawQueue::Color(255, 0, 0, 255);
        DrawQueue::TexCoord(uv[i][0], uv[i][1]);
        DrawQueue::Vertex(corners[i]);
    }
    DrawQueue::EndPrimitive();
    // Puts the usual alpha blending back inside the node, so nothing queued after the dot inherits
    // the additive mode.
    DrawQueue::RenderState(vxRENDERSTATESRCBLEND, kDecalBlendSrcAlpha);
    DrawQueue::RenderState(vxRENDERSTATEDESTBLEND, kDecalBlendInvSrcAlpha);
    DrawQueue::EndOpaqueNode();
}

// Each unstamped decal starts a group, and the inner loop draws all later ones with its texture
// and stamps them. For textures A, B, A the first turn draws decals 0 and 2, the second draws 1,
// and the third finds its decal already stamped.
void DecalManager::RenderDecals() {
    // Drawn while a decal manager exists: it keeps the frames honest.
    if (!frameWatcher || Decals.used == 0) return;
    ++Decals.frameCounter;
    DrawQueue::BeginOpaqueNode();
    // Decals are tested against depth but do not write it. DrawQueue's replay does not restore
    // this state after a node, so it has to be switched back on before the node ends.
    DrawQueue::RenderState(vxRENDERSTATEZWRITEENABLE, 0);
    for (int32_t i = 0; i < Decals.used; ++i) {
        if (Decals.decals[i].frameStamp == Decals.frameCounter || Decals.decals[i].kind == kDecalRemoved)
            continue;
        VxTexture* texture = Decals.decals[i].texture;
        DrawQueue::Texture(texture);
        for (int32_t j = i; j < Decals.used; ++j) {
            Decal& d = Decals.decals[j];
            if (d.texture != texture || d.frameStamp == Decals.frameCounter || d.kind == kDecalRemoved)
                continue;
            d.frameStamp = Decals.frameCounter;
            QueueDecalQuad(d);
        }
    }
    DrawQueue::RenderState(vxRENDERSTATEZWRITEENABLE, 1);
    DrawQueue::EndOpaqueNode();
}

// Marks entries as removed instead of closing the gap, so the ring's order and counters stay
// valid; the slot is reused when next comes round to it.
void DecalManager::ForgetFrameMatrix(const VxMatrix* frameMatrix) {
    if (!frameMatrix) return;
    for (int32_t i = 0; i < Decals.used; ++i) {
        Decal& d = Decals.decals[i];
        if (d.frameMatrix != frameMatrix) continue;
        d.frameMatrix = nullptr;
        d.texture = nullptr;
        d.kind = kDecalRemoved;
    }
}

}  // namespace VXS
