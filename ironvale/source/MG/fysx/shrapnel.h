// Shrapnel: debris thrown out of a point, small flat triangles and small
// tetrahedra that fly, tumble, bounce off static objects and the world,
// fade once they have touched something and vanish. A Shrapnel holds fixed
// pools of 16 triangles and 16 tetrahedra, each a set of position-based
// points held by edge constraints like the glass shards (glass.h); a burst
// launches the next fragments of each pool from the burst centre, reusing
// the oldest.
//
// "ShrapnelBomb", the level behaviour, owns a clump (drawn by the world; a
// burst does not hide it) and a Shrapnel. Commands of the scope
// "ShrapnelBomb":
//   0 string  the game event that bursts it, once
//   1 string  the game event {point, aim} that bursts it at the point, every time
//   2 string  the fragments' texture
//   3 u32     the fragments' colour 0xAARRGGBB; its alpha is their starting alpha
//   4 string  the game event sent each tick for every visible fragment
//             ({position, direction (0, 1, 0)})
//   5 u32     triangles a burst (at most 16)
//   6 u32     tetrahedra a burst (at most 16)
//   7 f32     fragment size       8 f32  its random variation
//   9 f32     burst speed        10 f32  share of the aim in a fragment's velocity (0 to 1)
//  11 u32     at the clump's position: non-zero bursts, 0 resets
// and the "CSystemCommands" matrix (id 1), after those: it places the clump
// and the burst centre and resets the shrapnel. Main thread only.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "event/gevent.h"
#include "fysx/fysxobject.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpClump;
struct VxTexture;

namespace VXS::fysx {

constexpr uint32_t kShrapnelPool = 16;

struct ShrapnelTriangle {
    VxV3d positions[2][3];  // the shrapnel's currentSet is current
    float restLengthSq[3];  // edges 0-1, 1-2, 2-0
    uint32_t fadeCounter;   // 0 until the first contact, then 1, +2 per update

    void Init(float size, float jitter);
    void MoveTo(const VxV3d& point);
};

struct ShrapnelTetra {
    VxV3d positions[2][4];
    float restLengthSq[6];  // edges 0-1, 1-2, 2-0, 0-3, 1-3, 2-3
    uint32_t fadeCounter;

    void Init(float size, float jitter);
    void MoveTo(const VxV3d& point);
};

// The data of the fragment event.
struct ShrapnelFragmentEvent {
    VxV3d position;
    VxV3d direction;
};

// The data of the explode-at event.
struct ShrapnelExplodeAt {
    VxV3d point;
    VxV3d aim;
};

class Shrapnel : public FysxObject {
public:
    Shrapnel();
    ~Shrapnel() override;
    Shrapnel(const Shrapnel&) = delete;
    Shrapnel& operator=(const Shrapnel&) = delete;

    void Update() override;
    void Render() override;
    // The burst centre from the matrix's position.
    void SetMatrix(const VxMatrix* matrix) override;
    VxMatrix* GetMatrix() override { return nullptr; }

    void SetTriangleCount(uint32_t n);
    void SetTetraCount(uint32_t n);
    void SetSize(float size);
    void SetJitter(float jitter);
    void SetPosition(const VxV3d* point) { bound.centre = *point; }
    // Drops the reference to the texture it replaces.
    void SetTexture(VxTexture* t);
    void SetColour(uint32_t argb);
    void SetBurstSpeed(float s) { burstSpeed = s; }
    void SetBurstAim(float a) { burstAim = a; }
    void RandomizeTriangles();
    void RandomizeTetras();
    void Randomize();
    // Inactive, nothing flying, every fragment at the centre.
    void Reset();
    // A burst from the centre: `aim` scaled by the aim share, the rest at
    // random; velocities are displacements per update. Activates the
    // object.
    void Explode(const VxV3d* aim, float scale);
    // Sends `id` for every visible fragment.
    void EmitFragmentEvents(GEventId id);

    VxTexture* texture = nullptr;
    uint8_t colour[4] = {255, 255, 255, 255};  // R, G, B, A
    float fragmentSize = 1;
    float fragmentJitter = 1;
    float burstSpeed = 1;
    float burstAim = 0;
    uint32_t currentSet = 0;
    uint32_t nextTriangle = 0, nextTetra = 0;
    uint32_t triangleCount = 0, tetraCount = 0;
    uint32_t liveTriangles = 0, liveTetras = 0;  // bit i: fragment i flies
    ShrapnelTriangle triangles[kShrapnelPool] = {};
    ShrapnelTetra tetras[kShrapnelPool] = {};
};

class ShrapnelBomb final : public CSystemCommands,
                           public CAttributeHandler,
                           public CEventHandler,
                           public GEventHandler {
public:
    explicit ShrapnelBomb(const CAttributePacket& packet);
    ~ShrapnelBomb() override;

    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    void HandleEvent(GEventId id, void* data) override;

    uint32_t armed = 1;
    GEventId triggerEventId = 0;
    GEventId explodeAtEventId = 0;
    GEventId fragmentEventId = 0;
    VpClump* clump = nullptr;
    Shrapnel shrapnel;
};

}  // namespace VXS::fysx
