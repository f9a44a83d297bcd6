// Breakable glass: the triangles of a clump's mesh become shards. While the
// glass is intact the clump is drawn as usual and the shards answer the
// collision queries (glassqueries.cpp); once a bullet, a blast or a call
// breaks it, the glass hides the clump and draws every shard itself, and
// the shards near the impact fall as loose triangles (three position-based
// points held by three edge constraints), bounce off static objects and the
// world, fade once they have touched something and disappear.
//
// "GlassClump", the level behaviour, owns one clump and its glass and
// breaks it on bullets and blasts. Commands of the scope "GlassClump":
//   0 u32     switches the glass on (non-zero) or off
//   1 u32     non-zero: the glass is whole again
//   2 string  the breaking sounds, comma-separated names
// and the "CSystemCommands" matrix (id 1), which places and rebuilds it. The
// packet's second clump resource, when there is one, is the breakable mesh;
// otherwise the visible clump is. Main thread only.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "bullet/bulletevents.h"
#include "fysx/fysxobject.h"
#include "fysx/queries.h"
#include "fysx/surfaces.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpClump;
struct VpGeometry;
struct VxTexCoords;
struct VxTexture;

namespace VXS::fysx {

enum ShardFlag : uint8_t {
    ShardVisible = 1,     // drawn by its glass (only once the glass is broken)
    ShardCollidable = 2,  // still part of the intact sheet: answers queries
    ShardFalling = 4,     // moved by Update
};

// The surface of every glass hit: material 0, SeeThru | ShotPassThru.
constexpr TriangleSurface kGlassSurface{0, kSurfaceSeeThru | kSurfaceShotPassThru};
// A query ignoring either of these passes glass by.
constexpr uint32_t kGlassMask = kSurfaceSeeThru | kSurfaceShotPassThru;

// One triangle of the mesh.
struct GlassShard {
    float plane[4];         // unit normal and distance, from set 0 when built
    VxV3d positions[2][3];  // two sets of corners; the glass's currentSet is current
    float restLengthSq[3];  // edges 0-1, 1-2, 2-0 in the mesh's own space
    uint32_t fadeCounter;   // 0 until the first contact, then 1, +2 per update
    float uv[3][2];

    // Both sets from the corners; the texture coordinates (0, 0), (1, 0),
    // (1, 1) without `uv`.
    void Init(const VxV3d* v0, const VxV3d* v1, const VxV3d* v2, const VxTexCoords* uv0,
              const VxTexCoords* uv1, const VxTexCoords* uv2);
    // Set 0 by the matrix, set 1 = set 0, the plane again.
    void Transform(const VxMatrix& m);
    void Relax(uint32_t set);
    // The line queries of the corners from set `previous` to set `current`;
    // true on a contact.
    bool CollideWorld(uint32_t previous, uint32_t current);
};

class Glass : public FysxObject {
public:
    Glass();
    ~Glass() override;
    Glass(const Glass&) = delete;
    Glass& operator=(const Glass&) = delete;

    void Update() override;
    void Render() override;
    // Places the clump's frame at the matrix, then Reset.
    void SetMatrix(const VxMatrix* matrix) override;
    // The modelling matrix of the clump's frame; null without clump.
    VxMatrix* GetMatrix() override;
    int IntersectLine(LineQuery* q) override;
    int CollideSphere(SphereCollide* q) override;
    int QuerySphere(SphereQuery* q) override;

    // Takes the mesh from the first atomic of `meshClump` (its geometry, the
    // texture and colour of its first material). False, with no shards and
    // the glass left inactive, when the mesh lacks an atomic, a geometry or
    // a material. Fatal when the shards cannot be allocated.
    bool Init(VpClump* clump, VpClump* meshClump);
    // Rebuilds the intact sheet at the clump's matrix and activates the
    // glass; false (nothing changed) for a geometry without triangles or
    // vertices.
    bool Reset();
    // Breaks the shards within reach of `point`, pushing each corner by the
    // impulse scaled by its nearness; true when a sound was played.
    bool Shatter(const VxV3d* point, const VxV3d* impulse, float radius);
    // Hands shard i to the callback: once as it is, once reversed.
    bool FeedTriangle(uint32_t shard, CollisionTriangleCallback callback, void* data) const;

    VpClump* clump = nullptr;
    VpGeometry* geometry = nullptr;
    VxTexture* texture = nullptr;
    uint8_t colour[4] = {255, 255, 255, 255};  // R, G, B, A
    uint32_t shardCount = 0;
    uint8_t* shardFlags = nullptr;
    GlassShard* shards = nullptr;
    float minFalloff = 1.0f;
    uint32_t currentSet = 0;
    uint32_t broken = 0;
    ImpactSoundList impactSounds;
};

class GlassClump final : public bulletHittable,
                         public CSystemCommands,
                         public CAttributeHandler,
                         public CEventHandler,
                         public GEventHandler {
public:
    explicit GlassClump(const CAttributePacket& packet);
    ~GlassClump() override;

    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg&) override {}
    void HandleEvent(GEventId id, void* data) override;
    void OnBulletHit(const VxV3d* point, const VxV3d* from, const VxV3d* vector, int32_t weaponId) override;
    int32_t TestBullet(BulletEvent* event) override;

    VpClump* clump = nullptr;
    Glass glass;
};

// The shard mechanics shared by glass, panes and shrapnel.
// One pass of the square-root-free stick constraint over `edgeCount` edges
// (pairs of corner indices), in order.
void RelaxEdges(VxV3d* corners, const float* restLengthSq, const uint8_t (*edges)[2], int edgeCount);
// Verlet with the shard damping and the step gravity: `older` holds the
// positions of the step before `current` and receives the new ones.
void VerletCorners(const VxV3d* current, VxV3d* older, int count);
// A line query (static objects and the world) from each previous corner to
// its current one, with the point response on a hit; true on any contact.
bool CollideCorners(VxV3d* previous, VxV3d* current, int count);
// The point lies below the collision world's bounding box.
bool BelowCollisionWorld(const VxV3d& p);
// The frame's draw queue can take one more transparent node of `vertices`
// vertices. Objects that find no room are not drawn that frame.
bool TransparentNodeRoom(uint32_t vertices);
// The shard's alpha for a fade counter; 0 once the counter reaches the
// starting alpha.
inline uint8_t FadedAlpha(uint8_t alpha, uint32_t fadeCounter) {
    return fadeCounter < alpha ? uint8_t(alpha - fadeCounter) : 0;
}

}  // namespace VXS::fysx
