// "simplecamera": the level behaviour that places the framework's camera.
//
// Camera controllers describe the wanted view with "SET_SIMPLECAMERA" (the
// data word is the address of a CameraRecord the sender owns); the camera
// adds the shake asked for by the game event "SetCameraShake" (a
// ShakeRecord, copied) and places the framework's camera there, publishing
// it as the main camera. In free flight it moves by the answers of five
// query messages instead (a debug fly-through). A director's camera takes
// over with iMsg_SetEnableDirectorsCamera and hands back with
// iMsg_SetDisableDirectorsCamera: meanwhile the view is still tracked but
// the camera is left alone.
//
// Each frame it also passes the framework's render message on as the
// level's render message "render", which the HUD and the world's render
// behaviours listen to; a level lists it before its world for that reason.
//
// Attribute commands of the scope "simplecamera":
//   0 string: the render message (default "iMsgDoRender")
//   1 string: the relayed render message (default "render")
//   2 u32:    free flight
//   3..7 string: the forward, sideways, vertical, yaw and pitch queries
// A name starting with '#' names no message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MG/event/gevent.h"
#include "attribute.h"
#include "plcore/vxmatrix.h"
#include "vxsmsg.h"

struct VxFrame;

namespace VXS::simplecamera {

constexpr const char* kCameraFormat = "VxCamera*";
constexpr const char* kQueryFormat = "return VxReal";

// The view a camera controller asks for.
struct CameraRecord {
    VxV3d eye;
    VxV3d target;
    VxV3d side;         // used when kSideGiven is set
    float fieldOfView;  // radians, full angle
    uint32_t flags;
};
static_assert(sizeof(CameraRecord) == 44);
static_assert(offsetof(CameraRecord, fieldOfView) == 36);
static_assert(offsetof(CameraRecord, flags) == 40);
constexpr uint32_t kFlipSide = 1u << 0;
constexpr uint32_t kSideGiven = 1u << 1;

// A camera shake; senders give elapsed 0.
struct ShakeRecord {
    uint32_t active;
    float elapsed;          // seconds
    float duration;         // seconds; 0: until "CameraShakeOff"
    float fadeIn;           // seconds; 0: none
    float fadeOutStart;     // seconds; 0: none
    float amplitude;        // world units
    uint32_t screenEffect;  // 1: the ghost screen effect while shaking
};
static_assert(sizeof(ShakeRecord) == 28);
static_assert(offsetof(ShakeRecord, screenEffect) == 24);
constexpr uint32_t kShakeGhost = 1;

// The relayed render message, registered as "render" with data "VxCamera*"
// while a simple camera exists.
extern CEventId RenderMsg;

// The shake's strength (0 to 1) at its elapsed time.
float ShakeEnvelope(const ShakeRecord& shake);

class simplecamera : public CAttributeHandler, public CEventHandler, public GEventHandler {
public:
    simplecamera();
    ~simplecamera() override;
    simplecamera(const simplecamera&) = delete;
    simplecamera& operator=(const simplecamera&) = delete;

    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    void HandleEvent(GEventId id, void* data) override;

    // One "SET_SIMPLECAMERA": `record` is not read in free flight.
    void Update(const CameraRecord* record);

    VxV3d eye{0, 0, 0};
    VxV3d target{0, 0, 0};
    VxV3d direction{0, 0, 0};
    VxV3d side{0, 0, 0};
    uint32_t sideGiven = 0;
    uint32_t flip = 0;
    float fieldOfView = 1.0471976f;
    uint32_t active = 1;
    VxMatrix* matrix = nullptr;
    VxFrame* frame = nullptr;
    CEventId renderIn;
    CEventId cameraMsg;
    uint32_t freeFly = 0;
    CEventId sidewaysQuery, verticalQuery, yawQuery, pitchQuery, forwardQuery;
    ShakeRecord shake{};
    GEventId shakeEvent = 0;
    GEventId shakeOffEvent = 0;

private:
    void FreeFly();
    void ShakeStep();
    void Apply();
    void EndShake();
};

}  // namespace VXS::simplecamera
