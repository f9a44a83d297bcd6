// The dust storm: "CDustStorm" emits dust over a rectangle (which may
// follow the hero) at a steady rate while it runs, each grain drifting with
// its own speed for its own life, and plays the looping "Sandstorm" sound
// at the rectangle's centre; it runs on "DustStormOn" and stops on
// "DustStormOff". "CDustStormOffBox" is an invisible box that sends
// "DustStormOff" every running tick while the hero is inside it (its
// boundary included) and "DustStormOn" while the hero is outside. Main
// thread only.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "audiotoolkit.h"
#include "event/gevent.h"
#include "part/mutations.h"
#include "plcore/vxmatrix.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpClump;

namespace VXS::MG::Part {

// 2a + a b (2r - 1), r a fraction of the shared random sequence: a value
// within a b of twice a.
float RandomSpread(float a, float b);

// A dust grain's effect data.
struct DustParticle {
    float age;       // seconds
    float life;      // seconds
    VxV3d velocity;  // world units per second
    uint32_t unused;
    class CDustStorm* storm;
};

// The look of a storm whose packet gives no keys.
constexpr float kDefaultDustSize = 1.0f;
constexpr uint8_t kDefaultDust[4] = {200, 170, 120, 128};

class CDustStorm : public CSystemCommands,
                   public CAttributeHandler,
                   public CEventHandler,
                   public GEventHandler {
public:
    CDustStorm();
    ~CDustStorm() override;
    CDustStorm(const CDustStorm&) = delete;
    CDustStorm& operator=(const CDustStorm&) = delete;

    void HandleAttributes(const CAttributePacket& packet) override;
    // "iMsgRunningTick": stop requests, the sound, the emission.
    void HandleEvents(const CMsg& msg) override;
    void HandleEvent(GEventId id, void* data) override;

    // The grains due this tick.
    void Emit();
    // The colour and size (before the halving) grains take: key 0 of the
    // look, or the default look without keys.
    void Look(uint8_t (&colour)[4], float* size) const;

    int32_t followHero = 0;
    float followDistance = 0;
    int32_t running = 0;
    float areaWidth = 0, areaDepth = 0, widthSpread = 0, depthSpread = 0;
    float radialSpeed = 0, verticalComponent = 0;
    float interval = 0;  // seconds between two grains
    float speed = 0, speedSpread = 0;
    float life = 0, lifeSpread = 0;
    Mutations look;
    VxMatrix matrix{};
    float accumulator = 0;
    GEventId onEvent = 0, offEvent = 0;
    int32_t stopRequests = 0;
    // A copy of the playing sound's handle: the sound functions check it
    // against the voice, so a handle record reused by later sounds does
    // not move them.
    SoundHandle sound{};
    int32_t soundIndex = -1;
    int32_t soundPlaying = 0;
    // Grains one tick may emit, whatever the interval.
    static constexpr int32_t kMaxGrainsPerTick = kParticleCount;
};

// A grain's update: it vanishes as soon as its storm stops or goes, or
// when its life is over; otherwise it drifts one frame time on and takes
// the storm's look (at half its size).
uint32_t DustParticleUpdate(Particle* particle);

class CDustStormOffBox : public CSystemCommands,
                         public CAttributeHandler,
                         public CEventHandler,
                         public GEventHandler {
public:
    explicit CDustStormOffBox(const CAttributePacket& packet);
    ~CDustStormOffBox() override;
    CDustStormOffBox(const CDustStormOffBox&) = delete;
    CDustStormOffBox& operator=(const CDustStormOffBox&) = delete;

    // Places the clump by the packet's system commands; each placement
    // recomputes the box from the clump's matrix (a 100-unit cube scaled
    // and moved, rotation ignored). Without a clump the box is the
    // placement matrix's own.
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    void HandleEvent(GEventId, void*) override {}

    // Recomputes the box from a placement matrix.
    void SetBox(const VxMatrix& m);
    // Minimum <= p <= maximum on all three axes; never while the box is
    // unset.
    bool Contains(const VxV3d& p) const;

    VxV3d maximum{0, 0, 0}, minimum{0, 0, 0};
    int32_t hasBox = 0;
    GEventId onEvent = 0, offEvent = 0;
    VpClump* clump = nullptr;
};

}  // namespace VXS::MG::Part
