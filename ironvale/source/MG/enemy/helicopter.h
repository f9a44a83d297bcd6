// "helicopter": a scripted flying prop. It sleeps until its wake event,
// then runs a small text script on a coroutine of its own that flies it
// along spline paths ("GO name"), hovers ("HOVER seconds"), lets its rope
// down or up ("ROPELENGTH length / 10") and sends game events ("MSG name"),
// typically waking soldiers that slide down the rope. A script that has
// ended starts again from its first word. Every running tick it turns its
// rotors, wobbles and bobs, throws dust at the ground below and keeps its
// rope hanging from the model's "rope_node". Shots that reach it ricochet.
//
// Attributes (scope "helicopter"): 0 the wake event's name, 1 the script
// text, 3 the name of the event a "FysxRope" answers with its rope. The
// "CSystemCommands" place the model, whose placement is where it starts.
// Main game thread only; the script touches the helicopter between yields.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "bullet/bulletevents.h"
#include "event/gevent.h"
#include "dynobjlighting/dynobjlighting.h"
#include "enemy/heliscript.h"
#include "list/linklist.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpClump;
struct DsThreadArgs;
class SplinePath;

namespace VXS::MG {
class AnimBlender;
}
namespace VXS::fysx {
class ColProxyClump;
class Rope;
}  // namespace VXS::fysx

// The data of "dustSmoke": where the dust rises and which way it blows.
struct DustSmokeEvent {
    VxV3d ground;
    VxV3d direction;
};

// a = a x b (row vectors) through a temporary; a's fourth words (its type
// flags among them) are kept. Returns a.
VxMatrix* MultiplyMatrixInPlace(VxMatrix* a, const VxMatrix* b);

namespace VXS::enemy {

// The script's commands.
inline constexpr const char* kHeliCmdMessage = "MSG";
inline constexpr const char* kHeliCmdRopeLength = "ROPELENGTH";
inline constexpr const char* kHeliCmdHover = "HOVER";
inline constexpr const char* kHeliCmdGo = "GO";
// The animation the model loops, and the blender's slot count.
inline constexpr const char* kHeliAnimation = "chopper1_anm";
inline constexpr int kHeliBlenderSlots = 189;
// The rope's easing: a tenth of the way a tick down, 10 units a second up,
// settled within this much.
inline constexpr float kHeliRopeEase = 0.1f;
inline constexpr float kHeliRopeRaiseSpeed = 10.0f;
inline constexpr float kHeliRopeSettled = 0.1f;
// The flight: each tick moves 3 x knot speed x dt + 0.1 along the path.
inline constexpr float kHeliFlightSpeedScale = 3.0f;
inline constexpr float kHeliFlightCreep = 0.1f;
// How far below the helicopter dust is looked for.
inline constexpr float kHeliDustReach = 200.0f;

enum HelicopterAttribute : uint32_t {
    kHeliAttrWakeEvent = 0,
    kHeliAttrScript = 1,
    kHeliAttrRopeEvent = 3,
};

class helicopter : public CAttributeHandler,
                   public CSystemCommands,
                   public CEventHandler,
                   public bulletHittable,
                   public linkList,
                   public GEventHandler {
public:
    // The model from the packet, hidden until its commands show it, with
    // its looping animation and its collision proxy; fatal without a model.
    explicit helicopter(const CAttributePacket& packet);
    // Ends a script still running, and takes the model, the proxy and the
    // subscriptions away.
    ~helicopter() override;
    helicopter(const helicopter&) = delete;
    helicopter& operator=(const helicopter&) = delete;

    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    // The wake event (once), then the shots.
    void HandleEvent(GEventId id, void* data) override;
    void OnBulletHit(const VxV3d*, const VxV3d*, const VxV3d*, int32_t) override {}

    // One running tick of `dt` seconds.
    void Update(float dt);
    void Wake();
    // The clump frame's position.
    const VxV3d* GetFramePosition() const;

    char* script = nullptr;
    SplinePath* path = nullptr;
    SplinePath* previousPath = nullptr;
    VpClump* clump = nullptr;
    GEventId wakeEvent = 0;
    GEventId ropeEvent = 0;
    float pathDistance = 0;
    int32_t scriptThread = -1;
    fysx::Rope* rope = nullptr;
    int32_t woken = 0;
    float targetRopeLength = 0;
    float ropeLength = 0;
    VxV3d position{0, 0, 0};
    MG::AnimBlender* blender = nullptr;
    fysx::ColProxyClump* proxy = nullptr;
    int32_t onPath = 1;
    DynObjLightingData lighting{1.0f, nullptr};
    float tiltX = 0;
    float tiltZ = 0;
    float heading = 0;

private:
    void TestShot(BulletEvent* shot);
    void UpdateRope(float dt);
    bool ticking = false;
    bool bulletsSubscribed = false;
};

// The rotors' shared phases (radians), advanced once a tick by every awake
// helicopter.
extern float bobPhaseFast;
extern float bobPhaseSlow;

// The script coroutine; its argument is the helicopter.
void RunHelicopterScript(DsThreadArgs* args);

// An angle wrapped into -pi..pi.
float WrapHeliAngle(float a);

}  // namespace VXS::enemy
