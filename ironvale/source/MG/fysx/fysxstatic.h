// Static collidable objects. "FysxStatic" is a fixed model that collides
// and can be shot: its model comes in damage stages, one clump per stage,
// each with a collision proxy in the "FysxStatic" list. Hits add damage,
// which advances the stage, wobbles the model, throws shrapnel and, past
// the last stage, hides the object and sends its destroyed event.
// "FysxStaticAnimatable" is a collidable model that plays one of two
// animations when a game event arrives; a hit sends it "BULLETHITME".
//
// "FysxStatic": every "CSystemCommands" resource id (0) naming a clump is a
// stage, in packet order; the matrix (1) places the stage shown. Commands:
//   0 u32: show (non-zero) or hide       1 u32: non-zero: reset (damage 0,
//   2 u32: bullets hit it                        stage 0 shown)
//   3 u32: hits add damage               4 string: the linked game event (a
//   5 f32: damage that destroys it (100)           cover point announces
//   6 f32: wobble range (1.0; 0: none)             itself with it)
//   7 u32: it throws shrapnel            8 string: the destroyed event
//   9 u32, 10 u32: shrapnel triangles, tetrahedra
//  11 f32, 12 f32: shrapnel size, jitter
//  13 f32, 14 f32: shrapnel burst speed, aim share
// Commands 9-14 act only after 7 has made the shrapnel.
//
// "FysxStaticAnimatable": the packet's clump; the matrix (1) places it.
// Commands:
//   0 u32: bullets and queries meet it (non-zero) or pass through
//   1 u32: non-zero: rewind (no animation plays)
//   2 string: the linked game event (kept; nothing reads it)
//   3 string: slot 0's animation (loaded not looping)
//   4 string: slot 0's sound         5 u32: slot 0 loops
//   6 string: the event that plays slot 0
//   7 u32: slot 0's event restarts it while it plays
//   8 to 12: the same for slot 1
// Main thread only.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "bullet/bulletevents.h"
#include "dynobjlighting/dynobjlighting.h"
#include "event/gevent.h"
#include "fysx/colproxy.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpClump;

namespace VXS::MG {
class AnimBlender;
}

namespace VXS::fysx {

class Shrapnel;

// One damage stage: a clone of a clump and its collision proxy.
struct ClumpAndProxy {
    ClumpAndProxy() = default;
    // The clone removed from its world and destroyed, then the proxy.
    ~ClumpAndProxy();
    ClumpAndProxy(const ClumpAndProxy&) = delete;
    ClumpAndProxy& operator=(const ClumpAndProxy&) = delete;

    // Fatal for a null source.
    bool Build(VpClump* source);
    // Into the main world, the proxy active.
    void Show();
    // Out of the main world, the proxy inactive.
    void Hide();
    void SetMatrix(const VxMatrix& m);

    VpClump* clump = nullptr;
    ColProxyClump proxy;
};

// The stages of one static object.
struct ClumpArray {
    ClumpArray() = default;
    // Every stage destroyed, the last first.
    ~ClumpArray();
    ClumpArray(const ClumpArray&) = delete;
    ClumpArray& operator=(const ClumpArray&) = delete;

    // A stage for every clump resource the packet names; false when it
    // names none. Fatal when a stage's proxy cannot be built.
    bool Init(const CAttributePacket& packet);
    // Shows stage `index` (the last for one beyond) where the shown one
    // stood, when it is another or `force`.
    void Select(uint32_t index, bool force);

    uint32_t count = 0;
    uint32_t current = 0;
    ClumpAndProxy* items = nullptr;
    VpClump* clump = nullptr;
    ColProxyClump* proxy = nullptr;
    DynObjLightingData lighting{1.0f, nullptr};
};

// The data of the destroyed event.
struct DestroyedEventData {
    VxV3d position;  // the shown clump's frame position
    VxV3d up;        // (0, 1, 0)
};

class FysxStatic : public bulletHittable,
                   public CSystemCommands,
                   public CAttributeHandler,
                   public GEventHandler,
                   public CEventHandler {
public:
    // Fatal when the packet names no clump.
    explicit FysxStatic(const CAttributePacket& packet);
    ~FysxStatic() override;
    FysxStatic(const FysxStatic&) = delete;
    FysxStatic& operator=(const FysxStatic&) = delete;

    // 2 while hits add damage, else 3.
    int32_t GetHitKind() override;
    void OnBulletHit(const VxV3d* point, const VxV3d* from, const VxV3d* vector, int32_t weaponId) override;
    int32_t TestBullet(BulletEvent* event) override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvent(GEventId id, void* data) override;
    void HandleEvents(const CMsg& msg) override;

    void ApplyDamage(const VxV3d* hitPoint, const VxV3d* force, const VxV3d* normal, float amount);
    // The wobble after a hit.
    void Tick();
    void SetHittable(bool on);
    void SetShrapnel(bool on);
    // Damage 0, stage 0 shown.
    void Reset();

    void* linkedRecord = nullptr;
    VxV3d position{0, 0, 0};
    GEventId linkEventId = 0;
    ClumpArray stages;
    uint32_t hittable = 0;
    uint32_t takesDamage = 0;
    uint32_t shrapnelEnabled = 0;
    uint32_t wasHit = 0;
    float damage = 0;
    float maxDamage = 100.0f;
    float wobbleAmplitude = 1.0f;
    float wobbleAngle = 0;
    Shrapnel* shrapnel = nullptr;
    GEventId destroyedEventId = 0;

    CEventId tickId;
};

class FysxStaticAnimatable : public bulletHittable,
                             public CSystemCommands,
                             public CAttributeHandler,
                             public CEventHandler,
                             public GEventHandler {
public:
    // Fatal without a clump, a blender or a proxy.
    explicit FysxStaticAnimatable(const CAttributePacket& packet);
    ~FysxStaticAnimatable() override;
    FysxStaticAnimatable(const FysxStaticAnimatable&) = delete;
    FysxStaticAnimatable& operator=(const FysxStaticAnimatable&) = delete;

    // "BULLETHITME" to itself.
    void OnBulletHit(const VxV3d* point, const VxV3d* from, const VxV3d* vector, int32_t weaponId) override;
    int32_t TestBullet(BulletEvent* event) override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvent(GEventId id, void* data) override;
    void HandleEvents(const CMsg& msg) override;

    // No slot plays; the pose stays.
    void Rewind();
    void SetMatrix(const VxMatrix& m);
    // The animation of the slot playing advances.
    void Tick();

    // The id of "BULLETHITME".
    static GEventId BulletHitMeId();

    void* linkedRecord = nullptr;
    VxV3d position{0, 0, 0};
    GEventId linkEventId = 0;
    uint32_t linkRequested = 0;
    VpClump* clump = nullptr;
    ColProxyClump proxy;
    DynObjLightingData lighting{1.0f, nullptr};
    MG::AnimBlender* blender = nullptr;
    uint32_t restart[2] = {0, 0};
    GEventId playEventId[2] = {0, 0};
    int32_t currentSlot = -1;
    char* soundName[2] = {nullptr, nullptr};

    CEventId tickId;
};

}  // namespace VXS::fysx
