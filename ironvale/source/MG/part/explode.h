// Explosions and shockwave rings placed in a level. "Explode" turns a game
// event (whose data starts with a position) into a blast through the bullet
// events, two bursts of mutation particles (alpha-blended and additive), a
// fading point light, a camera shake and a controller rumble, the last two
// weakened by the hero's distance; it may also go off by itself every 181
// ticks. "CShockwave" answers its event with a flat ring of particles
// spreading from the position. Main thread only.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "event/gevent.h"
#include "part/mutations.h"
#include "plcore/vxmatrix.h"
#include "simplecamera/simplecamera.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpLight;

namespace VXS::MG::Part {

// The data of "SetCameraShake", as the simple camera plays it.
using CameraShake = simplecamera::ShakeRecord;

// Running ticks between two detonations of a repeating effect, less one.
constexpr int32_t kRepeatTicks = 180;

class Explode : public CSystemCommands, public CAttributeHandler, public CEventHandler, public GEventHandler {
public:
    Explode();
    ~Explode() override;
    Explode(const Explode&) = delete;
    Explode& operator=(const Explode&) = delete;

    void HandleAttributes(const CAttributePacket& packet) override;
    // "iMsgRunningTick": the repeat and the light's fade.
    void HandleEvents(const CMsg& msg) override;
    // The trigger: a detonation at the data's first three reals, or at the
    // entity's own position when there are no data.
    void HandleEvent(GEventId id, void* data) override;

    void Detonate(const VxV3d& position);
    // The camera shake and the rumble, weakened with the inverse square of
    // the hero's distance outside their ranges.
    void ShakeCamera(const VxV3d& position);
    void FlashLight(const VxV3d& position);

    GEventId trigger = 0;
    int32_t repeat = 0;
    Mutations blendedMutations, additiveMutations;
    VxMatrix matrix{};
    float blendedSpeed = 0, blendedSpread = 0;
    int32_t blendedCount = 0;
    float additiveSpeed = 0, additiveSpread = 0;
    int32_t additiveCount = 0;
    int32_t countdown = kRepeatTicks;
    float blastRadius = 0;
    int32_t blastWeapon = -1;
    int32_t shakeEnabled = 1;
    GEventId shakeEvent = 0;
    float shakeRangeSq = 0;
    CameraShake shake{};
    VpLight* light = nullptr;
    int32_t lightEnabled = 1;
    float lightRadius = 0, lightDuration = 0, lightTimeLeft = 0;
    VxRGBAReal lightColour{1, 1, 1, 1};
    float lightFade = 0;
    uint32_t rumbleStrength = 0;
    float rumbleRangeSq = 0;
};

// The blast weapon of "Explode"'s attribute 11: n + 12 (1 frag, 2 sticky,
// 3 flash, 4 mini grenade) when that names a weapon, -1 for 0 or for
// anything the weapon table does not hold.
int32_t ExplodeBlastWeapon(int32_t n);

class CShockwave : public CSystemCommands,
                   public CAttributeHandler,
                   public CEventHandler,
                   public GEventHandler {
public:
    CShockwave();
    ~CShockwave() override;
    CShockwave(const CShockwave&) = delete;
    CShockwave& operator=(const CShockwave&) = delete;

    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    // The trigger: a ring at the data's first three reals, or at the
    // entity's own position (the origin) when there are no data.
    void HandleEvent(GEventId id, void* data) override;

    // `count` particles evenly round a full turn from a random start angle,
    // 5 above the position, spreading flat (tilted up by a tenth).
    void Emit(const VxV3d& position);

    GEventId trigger = 0;
    int32_t repeat = 0;
    Mutations mutations;
    VxMatrix matrix{};
    float speed = 0;    // world units per update
    int32_t count = 0;  // particles per ring
    int32_t countdown = kRepeatTicks;
};

// The most particles one burst or ring asks for: the pool's size.
constexpr int32_t kMaxBurstParticles = kParticleCount;

}  // namespace VXS::MG::Part
