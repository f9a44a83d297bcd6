/*
 * Places the render camera from a record of eye, target and field of view, or in free flight from
 * the answers to five query messages. HandleEvents passes SET_SIMPLECAMERA to Update, which sets
 * the view, lets ShakeStep displace it and has Apply write it into the camera's frame. Shakes
 * arrive separately as game events and wait in `shake` for the next Update. While the director's
 * camera is enabled Apply is skipped, but views and shakes are still worked out. Render messages
 * are also relayed, from renderIn to RenderMsg.
 */
#include "simplecamera.h"

#include <bit>
#include <cmath>
#include <initializer_list>

#include "MG/maths/mgmaths.h"
#include "MG/vxs_utils/screenefx.h"
#include "classfactory.h"
#include "ps2/addr.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace VXS::simplecamera {

// Shared by all instances, which is why the constructor unregisters it before registering it anew.
CEventId RenderMsg;

namespace {

constexpr uint16_t kPriority = 0x8000;
constexpr uint8_t kGhostAlpha = 100;
constexpr float kMinFieldOfView = 0.001f;
constexpr float kDegrees = 3.14159265f / 180.0f;

// An attribute string that starts with # means that no message is wanted.
bool IsNone(const char* s) { return s[0] == '#'; }

CAttributeHandler* Create(const CAttributePacket&) { return new simplecamera; }

const CClassRegistrar registrar("simplecamera", Create);

VxV3d Add(const VxV3d& a, const VxV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
VxV3d Sub(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
VxV3d Scale(const VxV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
VxV3d Cross(const VxV3d& a, const VxV3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A zero vector stays zero.
VxV3d Unit(const VxV3d& v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0 ? Scale(v, 1.0f / length) : v;
}
bool IsZero(const VxV3d& v) { return v.x == 0 && v.y == 0 && v.z == 0; }

// The next number of the game's shared random sequence, -1 to 1.
float SharedRandom() {
    // Each call moves the seed on for the other users of the sequence too. Seed 0 becomes 29573,
    // which gives about -0.577; 1 itself is never reached.
    const uint32_t x = (static_cast<uint32_t>(UnitRandomSeed) * 3877u + 29573u) % 139968u;
    UnitRandomSeed = static_cast<int32_t>(x);
    return static_cast<float>(x) / 139968.0f * 2.0f - 1.0f;
}

// Sends a query and returns its answer: 0 without a listener, and 0 for an
// answer that is not a number a camera can move by.
float Ask(const CEventId& query) {
    // The query goes out with data 0, and a listener answers by writing the bits of a float there.
    CMsg msg(query, 0);
    SendMsg(msg);
    const float answer = std::bit_cast<float>(msg.data);
    return std::isfinite(answer) ? answer : 0.0f;
}

// `vectors` turned about the unit `axis` by `degrees`, each normalised.
void Turn(const VxV3d& axis, float degrees, std::initializer_list<VxV3d*> vectors) {
    VxMatrix rotation;
    VxMatrixSetIdentity(&rotation);
    const float radians = degrees * kDegrees;
    // The value passed is one minus the cosine: a turn of 90 degrees passes 1 and 1.
    VxMatrixRotateCosSin(&rotation, &axis, 1.0f - std::cos(radians), std::sin(radians), vxCOMBINEREPLACE);
    for (VxV3d* v : vectors) {
        VxV3d turned;
        VxV3dTransformVectors(&turned, v, 1, &rotation);
        *v = Unit(turned);
    }
}

}  // namespace

// The shake's strength from 0 to 1. With fadeIn 1, fadeOutStart 3 and duration 5, it is 0.5 at
// 0.5, 1 at 2 and 0.5 at 4. A duration of 0 never fades, and where the two fades overlap the
// fade-in wins.
float ShakeEnvelope(const ShakeRecord& s) {
    if (s.duration == 0) return 1.0f;
    if (s.fadeIn != 0 && s.elapsed <= s.fadeIn) return std::fmin(s.elapsed / s.fadeIn, 1.0f);
    if (s.fadeOutStart != 0 && s.elapsed >= s.fadeOutStart) {
        // A fade-out that starts at (or after) the end has no length: the
        // shake is already faded out.
        const float length = s.duration - s.fadeOutStart;
        if (!(length > 0)) return 0.0f;
        return std::fmax(1.0f - (s.elapsed - s.fadeOutStart) / length, 0.0f);
    }
    return 1.0f;
}

simplecamera::simplecamera() {
    matrix = VxMatrixCreate();
    if (matrix) VxMatrixSetIdentity(matrix);
    frame = VxFrameCreate();
    RegisterMsg(cameraMsg, "SET_SIMPLECAMERA", nullptr);
    LinkMsg(cameraMsg, nullptr, kPriority);
    ReLinkMsg(renderIn, "iMsgDoRender", kCameraFormat);
    UnRegisterMsg(RenderMsg);
    RegisterMsg(RenderMsg, "render", kCameraFormat);
    LinkMsg(iMsg_SetEnableDirectorsCamera, nullptr, kPriority);
    LinkMsg(iMsg_SetDisableDirectorsCamera, nullptr, kPriority);
    shakeEvent = SubscribeGameEventByName(this, "SetCameraShake");
    shakeOffEvent = SubscribeGameEventByName(this, "CameraShakeOff");
}

simplecamera::~simplecamera() {
    if (matrix) VxMatrixDestroy(matrix);
    if (frame) VxFrameDestroy(frame);
    UnlinkAndUnRegisterMsg(cameraMsg);
    UnlinkAndUnRegisterMsg(renderIn);
    UnRegisterMsg(RenderMsg);
    for (CEventId* query : {&forwardQuery, &sidewaysQuery, &verticalQuery, &yawQuery, &pitchQuery})
        UnlinkAndUnRegisterMsg(*query);
    // These two messages are linked here but registered elsewhere, so they are unlinked without
    // being unregistered.
    UnlinkMsg(iMsg_SetEnableDirectorsCamera);
    UnlinkMsg(iMsg_SetDisableDirectorsCamera);
    UnsubscribeGameEvent(this, shakeEvent);
    UnsubscribeGameEvent(this, shakeOffEvent);
}

void simplecamera::HandleAttributes(const CAttributePacket& packet) {
    CAttributeHandler::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "simplecamera"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.DataSize() == 0) continue;
        const uint32_t id = c.GetCommandId();
        switch (id) {
        case 0:
            // The old link goes first, so with a # name no message is relayed any more.
            UnlinkAndUnRegisterMsg(renderIn);
            if (!IsNone(c.GetString())) {
                RegisterMsg(renderIn, c.GetString(), kCameraFormat);
                LinkMsg(renderIn, kCameraFormat, kPriority);
            }
            break;
        case 1:
            // With a # name RenderMsg stays unregistered, the case HandleEvents tests for before
            // it relays.
            UnRegisterMsg(RenderMsg);
            if (!IsNone(c.GetString())) RegisterMsg(RenderMsg, c.GetString(), kCameraFormat);
            break;
        case 2: freeFly = c.GetWord(); break;
        case 3:
        case 4:
        case 5:
        case 6:
        case 7: {
            CEventId* const queries[] = {&forwardQuery, &sidewaysQuery, &verticalQuery, &yawQuery,
                                         &pitchQuery};
            // Commands 3 to 7 pick entries 0 to 4, so command 5 sets verticalQuery.
            CEventId& query = *queries[id - 3];
            if (IsNone(c.GetString()))
                UnlinkAndUnRegisterMsg(query);
            else
                ReLinkMsg(query, c.GetString(), kQueryFormat);
            break;
        }
        default: break;
        }
    }
}

void simplecamera::HandleEvents(const CMsg& msg) {
    // A null id is refused first, as it would match the node of a message that is not registered.
    if (msg.id == nullptr) return;
    if (msg.id == cameraMsg.node) {
        // Without a record there is nothing to place.
        if (msg.data != 0) Update(FromAddr<const CameraRecord>(msg.data));
    } else if (msg.id == iMsg_SetEnableDirectorsCamera.node) {
        // Enabling the director's camera makes this one stop writing to the render camera;
        // disabling it hands control back.
        active = 0;
    } else if (msg.id == iMsg_SetDisableDirectorsCamera.node) {
        active = 1;
    } else if (msg.id == renderIn.node) {
        if (RenderMsg.node != nullptr) SendMsg(CMsg(RenderMsg, msg.data));
    }
}

void simplecamera::HandleEvent(GEventId id, void* data) {
    if (id == 0) return;
    if (id == shakeEvent) {
        if (data == nullptr) return;
        // Copied, so the sender's record need not outlive the event. The copy includes elapsed, so
        // the sender decides where in its course the shake starts.
        const ShakeRecord next = *static_cast<const ShakeRecord*>(data);
        // A shake that takes over from a ghosting one without ghosting
        // itself ends the ghost it started.
        if (!(next.active && next.screenEffect == kShakeGhost)) EndShake();
        shake = next;
    } else if (id == shakeOffEvent) {
        EndShake();
    }
}

// The shake stops, and with it the ghost effect it showed.
void simplecamera::EndShake() {
    // Tests active, so a second call does not stop a ghost effect that this shake no longer owns.
    if (shake.active && shake.screenEffect == kShakeGhost) ScreenEfxStop();
    shake.active = 0;
}

// Free flight ignores the record and any shake, and keeps the last field of view.
void simplecamera::Update(const CameraRecord* record) {
    if (freeFly) {
        FreeFly();
    } else {
        if (record == nullptr) return;
        eye = record->eye;
        target = record->target;
        flip = record->flags & kFlipSide;
        if (record->flags & kSideGiven) {
            side = record->side;
            sideGiven = 1;
        } else {
            sideGiven = 0;
        }
        // Must come before ShakeStep, which builds its offset from this direction.
        direction = Unit(Sub(target, eye));
        ShakeStep();
        // Zero, a negative value or one that is not a number falls back to the minimum, which
        // keeps the view window above zero.
        fieldOfView = record->fieldOfView > 0 ? record->fieldOfView : kMinFieldOfView;
    }
    if (active) Apply();
}

// Changes `eye` and the matrix directly; Apply then leaves the axes alone.
void simplecamera::FreeFly() {
    if (matrix == nullptr) return;
    const float sideways = Ask(sidewaysQuery);
    const float forward = Ask(forwardQuery);
    // Flattened, so looking up or down does not change the height. Straight up or down this is
    // zero and the forward and sideways answers move nothing.
    const VxV3d fwd = Unit({matrix->at.x, 0, matrix->at.z});
    const VxV3d across{-fwd.z, 0, fwd.x};
    // One unit a step, whatever the size of the answer.
    if (forward > 0) eye = Add(eye, fwd);
    if (forward < 0) eye = Sub(eye, fwd);
    // Facing (0, 0, 1), `across` is (-1, 0, 0), so a positive answer moves the eye towards +x.
    if (sideways > 0) eye = Sub(eye, across);
    if (sideways < 0) eye = Add(eye, across);
    // Unlike the two above, this answer is used at its full size.
    eye.y += Ask(verticalQuery);
    if (const float pitch = Ask(pitchQuery); pitch != 0)
        Turn(Unit(matrix->right), -pitch, {&matrix->up, &matrix->at});
    if (const float yaw = Ask(yawQuery); yaw != 0)
        Turn({0, 1, 0}, yaw, {&matrix->up, &matrix->right, &matrix->at});
    VxMatrixMarkChanged(matrix);
}

void simplecamera::ShakeStep() {
    if (!shake.active) return;
    if (shake.duration != 0 && shake.duration < shake.elapsed) {
        EndShake();
        return;
    }
    // Asked for again on every step for as long as the ghosting shake lasts.
    if (shake.screenEffect == kShakeGhost) ScreenEfxStartGhost(kGhostAlpha);
    shake.elapsed += frameTime;
    const float envelope = ShakeEnvelope(shake);
    // Uses the record's side or, if none was given, the one left by an earlier Apply. A zero side
    // gives no offset.
    const VxV3d up = Cross(side, direction);
    // With amplitude 2 and an envelope of 0.5, each of the two offsets lies between -1 and 1.
    const float a = SharedRandom() * shake.amplitude * envelope;
    const float b = SharedRandom() * shake.amplitude * envelope;
    const VxV3d offset = Add(Scale(Unit(up), a), Scale(Unit(side), b));
    eye = Add(eye, offset);
    // Eye and target move by the same offset, so the view slides instead of turning.
    target = Add(target, offset);
    direction = Unit(Sub(target, eye));
}

void simplecamera::Apply() {
    VxCamera* const camera = renderCamera;
    if (camera == nullptr || matrix == nullptr) return;
    VxFrame* const cameraFrame = VxCameraGetFrame(camera);
    if (cameraFrame == nullptr) return;
    VxFrameSetIdentity(cameraFrame);
    // The window takes the tangent of half the angle, in radians: a field of view of pi / 2 gives
    // 1.
    SetCameraViewWindowForVideoMode(camera, std::tan(fieldOfView * 0.5f));
    if (!freeFly) {
        VxV3d right, up;
        // A level view takes the world's up and does not use the given side or the flip.
        if (direction.y == 0) {
            right = Unit({direction.z, 0, -direction.x});
            up = {0, 1, 0};
        } else {
            VxV3d wanted = sideGiven ? side : VxV3d{direction.z, 0, -direction.x};
            if (flip) wanted = Scale(wanted, -1.0f);
            // Straight up or down no side follows from the direction: the
            // last view's right vector keeps the picture steady.
            if (IsZero(wanted)) wanted = matrix->right;
            side = Unit(wanted);
            // For direction (0.6, -0.8, 0) without a given side, `side` is (0, 0, -1) and this
            // gives (0.8, 0.6, 0), so the picture stays upright.
            up = Cross(direction, side);
            right = side;
        }
        matrix->right = right;
        matrix->up = up;
        matrix->at = direction;
        // Left at zero because the eye is added to the frame below.
        matrix->pos = {0, 0, 0};
    }
    VxMatrix orthonormal = *matrix;
    // Squares up the axes, since a side from the record need not be perpendicular to the
    // direction.
    VxMatrixOrthoNormalize(&orthonormal, matrix);
    *matrix = orthonormal;
    // The rotation replaces what the frame held; the translation comes after it, so the eye is not
    // itself rotated.
    VxFrameTransform(cameraFrame, matrix, vxCOMBINEREPLACE);
    VxFrameTranslate(cameraFrame, &eye, vxCOMBINEPOSTCONCAT);
    // The framework's camera is the main camera; it is not ours to destroy.
    mainCamera = camera;
}

}  // namespace VXS::simplecamera
