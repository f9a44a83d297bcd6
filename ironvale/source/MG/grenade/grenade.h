// Thrown grenades: a clone of the grenade type's model carried by its rigid
// body, a fuse counted down on the running tick, and the explosion told to
// the rest of the game as game events (the type's own, then
// "GrenadeWentOff"), which the effects, the HUD, the hero and the enemies
// answer; the grenade itself does no damage. A blast near it or a shot of
// the hero through it sets it off early. While it flies it warns the
// enemies around where it will come down, later around where it lies.
//
// Also "GrenadeTest", which throws a frag grenade along its up axis every
// 181 ticks. Main game thread only.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "bullet/bulletevents.h"
#include "event/gevent.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpClump;

namespace VXS::fysx {
class Simplex;
}

namespace VXS::MG {

// The weapon ids of the four grenade types.
enum GrenadeType : int32_t {
    kGrenadeFrag = 13,
    kGrenadeSticky = 14,
    kGrenadeFlash = 15,
    kGrenadeMini = 16,
};

// The data of the explosion events; an emitter's burst takes the same.
struct GrenadeBoom {
    VxV3d position;
    VxV3d direction;  // always (0, 1, 0)
};
static_assert(sizeof(GrenadeBoom) == 24);

// Looks up the ids of "Grenade_Boom", "Stickygrenade_Boom",
// "Flashbang_Boom", "Minigrenade_Boom" and "GrenadeWentOff" that are still
// 0. Called by the listeners before they compare ids, and by every new
// grenade.
void InitGrenadeEventIds();

// Who hears where a grenade will come down: the enemies, when they are in
// the program (they set it at start-up); nobody otherwise.
using GrenadeWarningListener = void (*)(const VxV3d* point, float rangeSq);
void SetGrenadeWarningListener(GrenadeWarningListener listener);
// The kept id of a type's event (0 for any other id), and of
// "GrenadeWentOff".
GEventId GrenadeTypeEventId(int32_t type);
GEventId GrenadeWentOffEventId();

// Enemies are warned within this distance (squared) once a grenade has
// flown a second.
constexpr float kGrenadeWarnRangeSq = 6400.0f;
// A blast sets a grenade off this long after it.
constexpr float kGrenadeChainFuse = 0.2f;

class Grenade final : public bulletHittable, public GEventHandler, public CEventHandler {
public:
    // Thrown from `position` at `velocity` (units a second); it deletes
    // itself after its explosion. A type without a model is fatal.
    Grenade(int32_t weaponId, const VxV3d* position, const VxV3d* velocity, float fuseSeconds);
    // The same for a type the level may have left without a model: null
    // (nothing thrown) then.
    static Grenade* Throw(int32_t weaponId, const VxV3d* position, const VxV3d* velocity, float fuseSeconds);
    ~Grenade() override;
    Grenade(const Grenade&) = delete;
    Grenade& operator=(const Grenade&) = delete;

    // A shot's nearest hit: off on the next tick.
    void OnBulletHit(const VxV3d* point, const VxV3d* from, const VxV3d* vector, int32_t weaponId) override;
    // A blast within its radius (1; a real one shortens the fuse to 0.2 s)
    // or a shot of the hero whose line passes through the grenade (1; a
    // live one spends the fuse). Never recorded as a hit: the shot flies on.
    int32_t TestBullet(BulletEvent* event) override;
    void HandleEvent(GEventId id, void* data) override;
    void HandleEvents(const CMsg& msg) override;

    // The sphere the shots and blasts are tested against: the body's, or
    // without a body the model's around its frame.
    bool HitSphere(VxV3d* centre, float* radius);
    // Where the clump is now.
    VxV3d Position() const;
    // What the enemies are warned about once it has flown a second: the
    // landing point until 2 s of flight, then where it is.
    VxV3d WarningPoint() const;

    float fuse;
    float flightTime = 0;
    int32_t type;
    fysx::Simplex* body = nullptr;
    VpClump* clump = nullptr;
    VxV3d acceleration{0, 0, 0}, velocity{0, 0, 0}, position{0, 0, 0};
    // When and where the throw comes down to height 1 without obstacles.
    float landingTime = 0;
    VxV3d landingPoint{0, 0, 0};
};

// "GrenadeTest": a white line 100 long up its up axis, and a frag grenade
// along it (fuse 3 s) every 181st tick of all such entities together.
class GrenadeTest final : public CEventHandler, public CAttributeHandler, public CSystemCommands {
public:
    explicit GrenadeTest(const CAttributePacket& packet);
    ~GrenadeTest() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;

    VpClump* clump = nullptr;
    VxMatrix matrix{};
};

// The ticks counted towards the next test throw (shared).
extern int32_t GrenadeTestTicks;
constexpr int32_t kGrenadeTestInterval = 180;

}  // namespace VXS::MG
