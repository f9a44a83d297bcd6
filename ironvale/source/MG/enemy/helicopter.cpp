// The scripted helicopter: its model, waking, the tick's wobble, dust and
// rope, the script coroutine and the shots that glance off it.
#include "enemy/helicopter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "animblend/animblend.h"
#include "animblend/locator.h"
#include "classfactory.h"
#include "enemy/behavior.h"
#include "error/fatalerror.h"
#include "fysx/colproxy.h"
#include "fysx/commandwords.h"
#include "fysx/queries.h"
#include "fysx/rope.h"
#include "fysx/splinepath.h"
#include "fysx/surfaces.h"
#include "fysx/worldcollision.h"
#include "maths/gamerand.h"
#include "maths/mgmaths.h"
#include "multitask/dsthread.h"
#include "tokenizer/tokenizer.h"
#include "vpclump.h"
#include "vxdevice.h"
#include "vxframe.h"
#include "vxs_utils/utils.h"
#include "vxssystem.h"

// Flies a helicopter along a text script, and brings its model, collision proxy and rope along.
// The wake event leads to Wake, which hooks up bullets, rope and tick; each Update first resumes
// the script coroutine, which changes position, heading, tilt and wanted rope length, and then
// builds the model's matrix from them. Blender, proxy and rope follow in that order, since each
// needs the one before. The product below goes through a local because its target is also an
// operand.
VxMatrix* MultiplyMatrixInPlace(VxMatrix* a, const VxMatrix* b) {
    VxMatrix product;
    VxMatrixMultiply(&product, a, b);
    a->right = product.right;
    a->up = product.up;
    a->at = product.at;
    a->pos = product.pos;
    return a;
}

namespace VXS::enemy {

// Both phases are shared by all helicopters and advanced by each one's tick, so two awake at once
// bob twice as fast.
float bobPhaseFast = 0;
float bobPhaseSlow = 0;

namespace {

constexpr const char* kHeliFile = "enemy/HELICOPTER";
constexpr uint16_t kHeliPriority = 0x8000;
// The wobble: the phases' rates (radians a second), the tilt they add a
// second and the damping a tick.
constexpr float kHeliFastRate = 12.0f;
constexpr float kHeliSlowRate = 0.35f;
constexpr float kHeliWobble = 0.03f;
constexpr float kHeliWobbleDamping = 0.91f;
// The bob's reach about the flight position.
constexpr float kHeliBob = 2.0f;
// The turn toward the path: a share of the heading error for each squared
// unit moved this tick.
constexpr float kHeliTurnRate = 0.01f;
// Knot speed into nose tilt.
constexpr float kHeliTiltPerSpeed = 1.0f / 5000.0f;
// A dust ray a tick, except when a draw has its low four bits clear.
constexpr int32_t kHeliDustSkipMask = 0xF;
constexpr float kHeliDustLift = 0.1f;
// The nearest-point search along a new path.
constexpr float kHeliNearestStep = 0.02f;
// The ricochet the helicopter's skin gives: "metal", "ShotRicochet".
constexpr uint16_t kHeliMaterial = 2;
static_assert(kHeliWordSize == MG::kTokenSize, "a script word is a token");

// The hashes and event ids are shared. The rope's is set in the constructor, the others on the
// first Wake.
uint32_t ropeNodeHash = 0;
uint32_t propHash = 0;
uint32_t tailPropHash = 0;
GEventId dustSmokeEvent = 0;
GEventId addToTransListEvent = 0;

CAttributeHandler* CreateHelicopter(const CAttributePacket& packet) {
    return static_cast<CAttributeHandler*>(new helicopter(packet));
}
const CClassRegistrar helicopterRegistrar("helicopter", CreateHelicopter);

// Drawn with vertex alpha on, the state put back afterwards.
VpAtomic* DrawHelicopterAtomic(VpAtomic* atomic) {
    VxInt32 vertexAlpha = 0;
    VxRenderStateGet(vxRENDERSTATEVERTEXALPHAENABLE, &vertexAlpha);
    VxRenderStateSet(vxRENDERSTATEVERTEXALPHAENABLE, reinterpret_cast<void*>(intptr_t(-1)));
    VpAtomicDefaultRenderCallback(atomic);
    VxRenderStateSet(vxRENDERSTATEVERTEXALPHAENABLE, reinterpret_cast<void*>(intptr_t(vertexAlpha)));
    return atomic;
}

// Text that isn't a number reads as 0, which ends a hover at once or draws the rope in fully.
float ScriptNumber(const char* word) { return float(std::strtod(word, nullptr)); }

VxMatrix RotationX(float a) {
    VxMatrix m{};
    const float c = std::cos(a), s = std::sin(a);
    m.right = {1, 0, 0};
    m.up = {0, c, s};
    m.at = {0, -s, c};
    return m;
}
VxMatrix RotationZ(float a) {
    VxMatrix m{};
    const float c = std::cos(a), s = std::sin(a);
    m.right = {c, s, 0};
    m.up = {-s, c, 0};
    m.at = {0, 0, 1};
    return m;
}
// Agrees with the headings taken by atan2(x, z): an angle of half pi points the at row along +x.
VxMatrix RotationY(float a) {
    VxMatrix m{};
    const float c = std::cos(a), s = std::sin(a);
    m.right = {c, 0, -s};
    m.up = {0, 1, 0};
    m.at = {s, 0, c};
    return m;
}

// Runs inside the script coroutine, one pass of the loop per tick, so its locals last for the
// whole flight. Only the logical position is changed; Update puts it into the model.
void FlyPath(helicopter* h, const char* name) {
    h->path = FindSplinePath(&SplinePathList, name);
    if (!h->path) FatalError(kHeliFile, __LINE__, "Can't find spline");
    h->onPath = 1;
    // A new path is joined at its point nearest the helicopter. Repeating the same path starts
    // from distance 0, set at the end of the last flight.
    if (h->path != h->previousPath)
        h->pathDistance = h->path->NearestDistance(h->GetFramePosition(), kHeliNearestStep);
    h->previousPath = h->path;
    float previousSpeed = 0;
    while (h->pathDistance < h->path->totalLength) {
        VxMatrix m{};
        h->path->MatrixAtDistance(&m, h->pathDistance);
        const VxV3d delta{m.pos.x - h->position.x, m.pos.y - h->position.y, m.pos.z - h->position.z};
        h->position = m.pos;
        const float moved = delta.x * delta.x + delta.y * delta.y + delta.z * delta.z;
        const float diff = WrapHeliAngle(std::atan2(m.at.x, m.at.z) - h->heading);
        // Turning depends on movement, not time: 4 units in a tick close 16 percent of the heading
        // error, and standing still turns nothing.
        h->heading = WrapHeliAngle(h->heading + diff * kHeliTurnRate * moved);
        float v = h->path->SpeedAtDistance(h->pathDistance);
        if (v < 0) {
            std::printf("Speed is minus %f\n", double(v));
            // A negative speed is used by its size, so that the flight can't run backward and miss
            // the loop's end.
            v = -v;
        }
        // Gaining speed tilts one way, steady or falling speed the other. At speed 100 this adds
        // 0.02 a tick, which the damping in Update holds to about 0.2 radians.
        h->tiltX += v - previousSpeed > 0 ? v * kHeliTiltPerSpeed : -v * kHeliTiltPerSpeed;
        previousSpeed = v;
        // The creep is added whatever the speed, so a knot with speed 0 doesn't leave the distance
        // to the speed alone.
        h->pathDistance += frameTime * kHeliFlightSpeedScale * v + kHeliFlightCreep;
        DsThreadYield();
    }
    h->pathDistance = 0;
    h->onPath = 0;
}

}  // namespace

// Brings an angle into -pi to pi by whole turns: 4 becomes about -2.28, and 10 loses two turns to
// become about -2.57. Values already in range are unchanged.
float WrapHeliAngle(float a) {
    if (a < -kPi)
        a += 2 * kPi * std::trunc(-(a - kPi) / (2 * kPi));
    else if (a > kPi)
        a -= 2 * kPi * std::trunc((a + kPi) / (2 * kPi));
    return a;
}

// Reads a command and its operand at a time. Hover and go yield across ticks, while messages and
// rope lengths take effect and the reading goes on in the same tick. Unknown words are passed over
// one by one.
void RunHelicopterScript(DsThreadArgs* args) {
    auto* h = static_cast<helicopter*>(args->first);
    char word[kHeliWordSize];
    char operand[kHeliWordSize];
    const char* cursor = h->script ? h->script : "";
    while (NextScriptWord(cursor, word)) {
        if (std::strcmp(word, kHeliCmdMessage) == 0) {
            if (!NextScriptWord(cursor, operand))
                FatalError(kHeliFile, __LINE__, "SCRIPT ERROR MISSING WHO TO WAKE");
            SendGameEvent(GameEventIdFromName(operand), nullptr);
        } else if (std::strcmp(word, kHeliCmdRopeLength) == 0) {
            if (!NextScriptWord(cursor, operand)) FatalError(kHeliFile, __LINE__, "SCRIPT ERROR");
            // Script lengths are in tens of units, so "3" asks for 30. UpdateRope works toward the
            // target while the script carries on.
            h->targetRopeLength = ScriptNumber(operand) * 10;
        } else if (std::strcmp(word, kHeliCmdHover) == 0) {
            if (!NextScriptWord(cursor, operand))
                FatalError(kHeliFile, __LINE__, "SCRIPT ERROR MISSING HOW LONG TO HOVER");
            for (float t = ScriptNumber(operand); t > 0;) {
                t -= frameTime;
                DsThreadYield();
            }
        } else if (std::strcmp(word, kHeliCmdGo) == 0) {
            if (!NextScriptWord(cursor, operand))
                FatalError(kHeliFile, __LINE__, "SCRIPT ERROR MISSING SPLINE");
            FlyPath(h, operand);
        }
    }
    DsThreadEnd(&h->scriptThread);
}

// ------------------------------------------------------------ construction

helicopter::helicopter(const CAttributePacket& packet) {
    ReplaceString(&script, "");
    ropeNodeHash = Crc32String("rope_node");
    clump = CreateClumpFromResource(packet, this);
    if (!clump) FatalError(kHeliFile, __LINE__, "Failed to create atomic");
    HideClump(clump);
    blender = new MG::AnimBlender(kHeliBlenderSlots, clump);
    blender->LoadLoopingSlot(0, kHeliAnimation);
    proxy = new fysx::ColProxyClump;
    // The proxy is built on the blender's output hierarchy, so the blender has to exist first; the
    // destructor deletes them in reverse.
    proxy->Build(clump, &blender->outputHierarchy);
    proxy->OwnerHook(this);
}

helicopter::~helicopter() {
    // The coroutine works on this object through a plain pointer, so it has to end before anything
    // is torn down.
    if (scriptThread != -1 && DsThreadIsLive(scriptThread)) DsThreadKill(&scriptThread);
    if (proxy) proxy->SetState(fysx::kFysxInactive);
    delete proxy;
    delete blender;
    if (bulletsSubscribed) UnsubscribeBulletEvents(this);
    UnsubscribeGameEvent(this, wakeEvent);
    if (ticking) UnlinkMsg(iMsgRunningTick);
    // The model goes after the proxy and the blender, which were both built on it.
    if (clump) DestroyClump(clump);
    ReplaceString(&script, nullptr);
}

void helicopter::HandleAttributes(const CAttributePacket& packet) {
    if (clump) {
        HandleSystemCommands(clump, packet);
        // Update writes `position` into the frame on each tick, so a matrix set from outside has
        // to be copied here or it would be overwritten.
        for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next())
            if (it.GetCommand().GetCommandId() == kSysMatrix) position = *GetFramePosition();
    }
    for (CAttributeIterator it(packet, "helicopter"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        const char* text = fysx::cmd::String(c);
        if (!text) continue;
        switch (c.GetCommandId()) {
        case kHeliAttrWakeEvent: ResubscribeGameEventByName(this, &wakeEvent, text); break;
        case kHeliAttrScript: ReplaceString(&script, text); break;
        case kHeliAttrRopeEvent: ropeEvent = GameEventIdFromName(text); break;
        default: break;
        }
    }
}

// With a model this is the drawn position, bob included; the `position` member is the flight
// position without it.
const VxV3d* helicopter::GetFramePosition() const {
    VxFrame* frame = clump ? VpClumpGetFrame(clump) : nullptr;
    return frame ? &frame->modelling.pos : &position;
}

// ------------------------------------------------------------------ events

void helicopter::HandleEvents(const CMsg& msg) {
    if (msg.id == iMsgRunningTick.node) Update(frameTime);
}

void helicopter::HandleEvent(GEventId id, void* data) {
    if (id == 0) return;
    if (id == wakeEvent && !woken) Wake();
    if (woken && id == BulletCollisionEventId()) TestShot(static_cast<BulletEvent*>(data));
}

void helicopter::TestShot(BulletEvent* shot) {
    if (!shot || !proxy) return;
    // The same object has a different address through each base class, so its own shots are
    // recognised by either pointer.
    if (shot->shooter == static_cast<void*>(this) || shot->shooter == static_cast<bulletHittable*>(this))
        return;
    if (BulletTestProxyClump(shot, proxy) != kBulletHit) return;
    // Filled in after the test has reported a hit, so the shared hit record names this helicopter
    // and its metal skin.
    fysx::CollisionHit.surface = {kHeliMaterial, fysx::kSurfaceShotRicochet};
    fysx::CollisionHit.object = static_cast<bulletHittable*>(this);
}

void helicopter::Wake() {
    woken = 1;
    lighting = DynObjLightingData{1.0f, DrawHelicopterAtomic};
    DynObjLightingAttachClump(clump, &lighting);
    // The first helicopter to wake looks up the shared ids; a nonzero event id tells later ones
    // that this is done.
    if (!addToTransListEvent) {
        addToTransListEvent = GameEventIdFromName("AddAtomicToTransList");
        dustSmokeEvent = GameEventIdFromName("dustSmoke");
        propHash = Crc32String("prop");
        tailPropHash = Crc32String("tailprop");
    }
    for (uint32_t hash : {propHash, tailPropHash}) {
        VpAtomic* rotor = nullptr;
        // A model without one of these parts simply leaves it out.
        if (FindAtomicByCrc32Name(clump, int(hash), &rotor) && rotor)
            SendGameEvent(addToTransListEvent, rotor);
    }
    proxy->SetState(fysx::kFysxActive);
    proxy->Update();
    SubscribeBulletEvents(this);
    bulletsSubscribed = true;
    rope = nullptr;
    if (ropeEvent) {
        strategy::BehaviorContext query;
        SendGameEvent(ropeEvent, &query);
        // The rope is asked for by event: a receiver puts itself into `current`, and the cast
        // yields null if nobody did or if it isn't a rope.
        if (auto* answer = dynamic_cast<fysx::FysxRope*>(query.current)) {
            rope = answer->GetRope();
            rope->SetAnchor(GetFramePosition());
        }
    }
    // One update before the tick is linked puts model, proxy and anchor in place, so the rope is
    // activated at the right spot.
    Update(frameTime);
    if (rope) rope->SetState(fysx::kFysxActive);
    LinkMsg(iMsgRunningTick, nullptr, kHeliPriority);
    ticking = true;
}

// -------------------------------------------------------------------- tick

void helicopter::Update(float dt) {
    if (scriptThread != -1 && DsThreadIsLive(scriptThread))
        DsThreadRunIfDue(scriptThread, dt);
    else if (!DsThreadNoneFree())
        scriptThread = DsThreadStart(RunHelicopterScript, this, nullptr);

    bobPhaseFast += dt * kHeliFastRate;
    // Sine and cosine repeat after a full turn, so jumping from pi to -pi hardly shows and keeps
    // the phase small.
    if (bobPhaseFast > kPi) bobPhaseFast = -kPi;
    bobPhaseSlow += dt * kHeliSlowRate;
    if (bobPhaseSlow > kPi) bobPhaseSlow = -kPi;
    const float phase = bobPhaseFast + bobPhaseSlow;
    tiltX = (tiltX + std::sin(phase) * dt * kHeliWobble) * kHeliWobbleDamping;
    tiltZ = (tiltZ + std::cos(phase) * dt * kHeliWobble) * kHeliWobbleDamping;

    VxFrame* frame = VpClumpGetFrame(clump);
    if (!frame) return;
    VxMatrix m = RotationX(tiltX);
    const VxMatrix rz = RotationZ(tiltZ), ry = RotationY(heading);
    // The tilts are applied before the heading, so they act along the helicopter's own axes
    // whichever way it faces.
    MultiplyMatrixInPlace(&m, &rz);
    MultiplyMatrixInPlace(&m, &ry);
    frame->modelling.right = m.right;
    frame->modelling.up = m.up;
    frame->modelling.at = m.at;
    // Written fresh each tick, so the bob added below never builds up into a drift.
    frame->modelling.pos = position;
    const float bob = kHeliBob * std::cos(bobPhaseSlow);
    frame->modelling.pos.y += kHeliBob * std::sin(bobPhaseSlow);
    frame->modelling.pos.x += bob;
    frame->modelling.pos.z += bob;

    blender->Update(nullptr, nullptr, dt);
    // The proxy is updated after the blender, so shots are tested against this tick's pose.
    blender->MarkRootFrameChanged();
    proxy->Update();

    if (GameRand() & kHeliDustSkipMask) {
        const VxV3d from = frame->modelling.pos;
        VxV3d to{from.x, from.y - kHeliDustReach, from.z};
        if (fysx::ClipLineToScene(&from, &to)) {
            // A straight downward ray leaves no sideways part, so the lift alone gives the
            // direction, {0, 1, 0} once normalized, and keeps the length from being 0.
            DustSmokeEvent dust{to, {to.x - from.x, kHeliDustLift, to.z - from.z}};
            const float l =
                std::sqrt(dust.direction.x * dust.direction.x + dust.direction.y * dust.direction.y +
                          dust.direction.z * dust.direction.z);
            dust.direction = {dust.direction.x / l, dust.direction.y / l, dust.direction.z / l};
            SendGameEvent(dustSmokeEvent, &dust);
        }
    }
    UpdateRope(dt);
}

void helicopter::UpdateRope(float dt) {
    if (!rope) return;
    // A model without "rope_node" hangs the rope from its own position.
    const VxFrame* node = blender->FrameOfNode(int(ropeNodeHash));
    const VxV3d anchor = node ? VxFrameGetLTM(const_cast<VxFrame*>(node))->pos : *GetFramePosition();
    // In flight the rope's end is tied to the helicopter at once; in a hover it eases over, so the
    // bob isn't passed on in full.
    if (onPath)
        rope->SetAnchor(&anchor);
    else
        rope->EaseAnchorToward(&anchor);
    // Letting out covers a share of the remaining length each tick and slows toward the end.
    // Drawing in runs at a constant speed and is stopped at the target.
    if (ropeLength < targetRopeLength)
        ropeLength += (targetRopeLength - ropeLength) * kHeliRopeEase;
    else if (ropeLength > targetRopeLength)
        ropeLength = std::fmax(ropeLength - dt * kHeliRopeRaiseSpeed, targetRopeLength);
    if (std::fabs(ropeLength - targetRopeLength) > kHeliRopeSettled) {
        rope->SetLength(ropeLength);
        rope->SetPointCount(rope->GetPointCount());
        // A rope drawn in earlier is woken again by a nonzero target; with target 0 it stays as it
        // is until the length has settled, and is then switched off.
        if (targetRopeLength != 0) rope->SetState(fysx::kFysxActive);
    } else if (targetRopeLength == 0) {
        rope->SetState(fysx::kFysxInactive);
    }
}

}  // namespace VXS::enemy
