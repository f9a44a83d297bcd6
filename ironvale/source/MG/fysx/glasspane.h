// Glass panes: a flat rectangle of glass placed by a matrix, needing no
// mesh. The pane makes its own crack pattern: a grid of points, jittered at
// random except along the border, triangulated by the Delaunay rule, every
// triangle a shard. Intact, it draws itself as one textured quad; broken,
// it draws its shards, and loose shards fall, bounce, fade and vanish as
// those of breakable glass (glass.h). A rebuilt pattern shows in blue,
// green and red and fades into the pane's colour over 255 draws.
//
// "GlassPane", the level behaviour, owns a pane and breaks it on bullets,
// blasts and the hero's bash ("HeroBashing"). Commands of the scope
// "GlassPane":
//   0 u32     switches the pane on (non-zero) or off (it starts off)
//   1 f32     width, in tenths: 1.5 makes it 15 units wide
//   2 f32     height, likewise
//   3 u32     grid points per row     4 u32  rows of grid points
//             (2 to kMaxPaneGridSide; fewer than 2 build no shards, more
//             are cut to the largest)
//   5 f32     regularity, 0 (inner points anywhere) to 0.999; 1 until set
//   6 u32     colour 0xAARRGGBB
//   7 string  texture of the intact pane (and of the shards without 8)
//   8 string  texture of the shards
//   9 string  the breaking sounds, comma-separated names
// and the "CSystemCommands" matrix (id 1), which places it. Every packet
// rebuilds the pattern. Main thread only.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "bullet/bulletevents.h"
#include "fysx/fysxobject.h"
#include "fysx/glass.h"
#include "fysx/queries.h"
#include "fysx/surfaces.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpClump;
struct VxTexture;

namespace VXS::fysx {

// The largest number of grid points per row or column: the triangulation
// tests every triple of points against every other point.
constexpr uint32_t kMaxPaneGridSide = 10;

// One triangle of the crack pattern; all lie in the pane's plane.
struct PaneShard {
    VxV3d positions[2][3];  // two sets of corners; the pane's currentSet is current
    float restLengthSq[3];  // edges 0-1, 1-2, 2-0 when built, in world space
    uint32_t fadeCounter;   // 0 until the first contact, then 1, +1 per update
    float uv[3][2];

    void Init(const VxV3d* corners, const float (*uvs)[2]);
    void Relax(uint32_t set);
    bool CollideWorld(uint32_t previous, uint32_t current);
};

// A colour as the bytes R, G, B, A.
struct PaneColour {
    uint8_t r, g, b, a;
};
// Per channel int(a x) + int(b (1 - x)).
PaneColour ColourLerp(PaneColour a, PaneColour b, float x);

class Pane : public FysxObject {
public:
    Pane();
    ~Pane() override;
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    void Update() override;
    void Render() override;
    // Copies the rows; the pattern is not rebuilt.
    void SetMatrix(const VxMatrix* matrix) override;
    VxMatrix* GetMatrix() override { return &matrix; }
    int IntersectLine(LineQuery* q) override;
    int CollideSphere(SphereCollide* q) override;
    int QuerySphere(SphereQuery* q) override;

    // A new random pattern over the grid, intact; true when it has shards.
    // Fatal when its buffers cannot be allocated.
    bool BuildCrackPattern();
    // As Glass::Shatter; true when nothing is held, else whether a sound
    // was played.
    bool Shatter(const VxV3d* point, const VxV3d* impulse, float radius);
    bool FeedTriangle(uint32_t shard, CollisionTriangleCallback callback, void* data) const;

    void SetWidth(float w) { width = w; }
    void SetHeight(float h) { height = h; }
    void SetColumns(uint32_t n) { columns = n; }
    void SetRows(uint32_t n) { rows = n; }
    // Clamped to 0..0.999.
    void SetRegularity(float r);
    void SetColour(uint32_t argb);
    // Each drops the reference to the texture it replaces.
    void SetPaneTexture(VxTexture* t);
    void SetShardTexture(VxTexture* t);

    VxMatrix matrix;  // right, up, at, position: the pane lies in local x-y
    float plane[4] = {0, 0, 1, 0};
    uint8_t colour[4] = {255, 255, 255, 255};  // R, G, B, A
    VxTexture* paneTexture = nullptr;
    VxTexture* shardTexture = nullptr;
    float width = 1, height = 1;
    uint32_t columns = 0, rows = 0;
    float regularity = 1;
    uint32_t shardCount = 0;
    uint8_t* shardFlags = nullptr;
    PaneShard* shards = nullptr;
    float minFalloff = 1;
    uint32_t currentSet = 0;
    uint32_t broken = 0;
    uint8_t highlight = 0;
    ImpactSoundList impactSounds;
};

// The hero's bash, the data of "HeroBashing".
struct HeroBashRecord {
    VxV3d previousSpine, previousButt, spine, butt;
};

class GlassPane final : public bulletHittable,
                        public CSystemCommands,
                        public CAttributeHandler,
                        public CEventHandler,
                        public GEventHandler {
public:
    explicit GlassPane(const CAttributePacket& packet);
    ~GlassPane() override;

    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg&) override {}
    void HandleEvent(GEventId id, void* data) override;
    void OnBulletHit(const VxV3d* point, const VxV3d* from, const VxV3d* vector, int32_t weaponId) override;
    int32_t TestBullet(BulletEvent* event) override;

    VpClump* clump = nullptr;
    Pane pane;
    GEventId heroBashingId = 0;
};

}  // namespace VXS::fysx
