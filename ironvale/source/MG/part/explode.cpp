// The "Explode" and "CShockwave" entities.
#include "part/explode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bullet/bulletevents.h"
#include "classfactory.h"
#include "dynobjlighting/dynobjlighting.h"
#include "hooks/heroview.h"
#include "maths/gamerand.h"
#include "maths/mgmaths.h"
#include "startup/sky/sky.h"
#include "vplight.h"
#include "vxframe.h"
#include "vxs_utils/utils.h"
#include "vxssystem.h"
#include "weapons/weapons.h"

namespace VXS::MG::Part {

namespace {

// Two entities turn a trigger event, or a repeating countdown, into effects at a point. Attributes
// fill in the settings and subscribe the trigger; the event handler and the tick then both lead to
// one routine, Detonate for the explosion and Emit for the ring. The explosion makes one light at
// construction and reuses it, so a detonation only switches it on and later ticks fade it and
// switch it off. Particles are launched into the shared pool, which may refuse some of them.
constexpr const char* kExplodeClass = "Explode";
constexpr const char* kShockwaveClass = "CShockwave";
constexpr float kExplodeTwoPi = 6.2831853f;
constexpr float kShockwaveLift = 5.0f;
constexpr float kShockwaveTilt = 0.1f;
constexpr int32_t kGrenadeWeaponBase = 12;

CAttributeHandler* CreateExplode(const CAttributePacket&) { return new Explode; }
const CClassRegistrar explodeRegistrar(kExplodeClass, CreateExplode);
CAttributeHandler* CreateShockwave(const CAttributePacket&) { return new CShockwave; }
const CClassRegistrar shockwaveRegistrar(kShockwaveClass, CreateShockwave);

// A count from level data, truncated and held to what the pool can show.
int32_t BurstCount(float v) {
    // Written as a negated test so that NaN gives 0 along with negatives and fractions below 1.
    // The upper limit is checked before the cast, since converting a real too large for an integer
    // is undefined; 12.9 becomes 12.
    if (!(v >= 1.0f)) return 0;
    return v >= float(kMaxBurstParticles) ? kMaxBurstParticles : int32_t(v);
}

// Squared here once so that ShakeCamera can compare it with a squared distance and needs no root:
// 30 becomes 300, then 90,000.
float ExplodeSquared(float v) { return (v * 10.0f) * (v * 10.0f); }

// A fraction of the standard library's generator.
float ExplodeLibraryFraction() { return GameRandFraction(); }

VxFrame* ExplodeLightFrame(VpLight* light) { return static_cast<VxFrame*>(light->object.object.parent); }

// The trigger's position: the data's first three reals, or `own`.
VxV3d ExplodeEventPosition(const void* data, const VxV3d& own) {
    // An event used as a trigger must either carry no data or begin its data with a position,
    // since nothing here can check the size.
    if (!data) return own;
    VxV3d p;
    std::memcpy(&p, data, sizeof p);
    return p;
}

// One burst of an explosion: directions within `spread` of the world's up
// axis, each particle starting at a random one of its table's first 16
// entries.
void ExplodeBurst(const VxV3d& at, int32_t count, float speed, float spread, const Mutations& mutations,
                  int32_t kind, void* owner) {
    for (int32_t i = 0; i < count; ++i) {
        // The angle from the up axis is drawn evenly, which packs directions more densely near the
        // axis than near the rim. The speed is drawn from zero up to the setting, so the burst
        // fills a volume rather than a shell.
        const float theta = spread * ExplodeLibraryFraction();
        const int32_t k = GameRand() & 15;
        const float phi = kExplodeTwoPi * ExplodeLibraryFraction();
        const float s = speed * ExplodeLibraryFraction();
        const float st = std::sin(theta);
        const VxV3d v{s * st * std::sin(phi), s * std::cos(theta), s * st * std::cos(phi)};
        LaunchMutationParticle(at, v, mutations, k, kind, owner);
    }
}

}  // namespace

int32_t ExplodeBlastWeapon(int32_t n) {
    if (n == 0) return -1;
    // Added in 64 bits because n comes straight from level data and could overflow near the top of
    // the 32-bit range. 1 gives 13; -13 gives -1 by the range test, and 0 was already taken as no
    // weapon.
    const int64_t id = int64_t(n) + kGrenadeWeaponBase;
    return id >= 0 && id < Weapons::kWeaponCount ? int32_t(id) : -1;
}

// ---------------------------------------------------------------- Explode

Explode::Explode() {
    LinkMsg(iMsgRunningTick, nullptr, 0x8000);
    VxMatrixSetIdentity(&matrix);
    shakeEvent = GameEventIdFromName("SetCameraShake");
    light = VpLightCreate(vpLIGHTPOINT);
    // The message link and the shake event are set up before this point, so an explosion without a
    // light still does everything else. The other methods test light before using it.
    if (!light) return;
    VxFrame* frame = VxFrameCreate();
    if (!frame) {
        // The light is moved through its frame, so one without a frame is given up and the pointer
        // cleared.
        VpLightDestroy(light);
        light = nullptr;
        return;
    }
    VxFrameSetIdentity(frame);
    _vxObjectHasFrameSetFrame(light, frame);
    const VxRGBAReal white{1, 1, 1, 1};
    VpLightSetColor(light, &white);
    // With no flags the light stays dark until FlashLight sets them.
    light->object.object.flags = 0;
    if (currentWorld) AddLightToWorld(light);
    DynObjLightingExcludeLight(light);
}

Explode::~Explode() {
    UnlinkMsg(iMsgRunningTick);
    UnsubscribeGameEvent(this, trigger);
    RemoveAndDestroyLight(light);
}

void Explode::Detonate(const VxV3d& position) {
    if (shakeEnabled) ShakeCamera(position);
    if (lightEnabled) FlashLight(position);
    SendBlast(&position, blastWeapon, blastRadius);
    ExplodeBurst(position, blendedCount, blendedSpeed, blendedSpread, blendedMutations, kParticleKindAlpha,
                 this);
    ExplodeBurst(position, additiveCount, additiveSpeed, additiveSpread, additiveMutations,
                 kParticleKindAdditive, this);
}

void Explode::ShakeCamera(const VxV3d& position) {
    VxV3d hero;
    heroview::HeroFramePosition(&hero);
    const float dx = position.x - hero.x, dy = position.y - hero.y, dz = position.z - hero.z;
    const float d2 = dx * dx + dy * dy + dz * dz;
    // The weakening goes into a copy; applied to shake itself, it would build up from one
    // detonation to the next.
    CameraShake copy = shake;
    copy.active = 1;
    // A range of 300 and a distance of 600 give 90,000 / 360,000 = 0.25, a quarter of the
    // amplitude. Inside the range the ratio is at least 1 and the shake keeps full strength, as it
    // does at distance zero, where the quotient is infinite or NaN and fails the test.
    const float shakeRatio = shakeRangeSq / d2;
    if (shakeRatio < 1.0f) copy.amplitude *= shakeRatio;
    uint32_t strength = rumbleStrength;
    const float rumbleRatio = rumbleRangeSq / d2;
    if (rumbleRatio < 1.0f) strength = uint32_t(float(rumbleStrength) * rumbleRatio);
    SendGameEvent(shakeEvent, &copy);
    heroview::HeroVibrateLargeMotor(0, 0, strength & 255, shake.duration);
}

void Explode::FlashLight(const VxV3d& position) {
    if (!light) return;
    VxFrameTranslate(ExplodeLightFrame(light), &position, vxCOMBINEREPLACE);
    light->object.object.flags = vpLIGHTLIGHTATOMICS | vpLIGHTLIGHTWORLD;
    VpLightSetRadius(light, lightRadius);
    // Restarts the clock, so a detonation during a fade brings the light back to full; the colour
    // is set again because the fade has darkened it.
    lightTimeLeft = lightDuration;
    VpLightSetColor(light, &lightColour);
}

void Explode::HandleEvent(GEventId id, void* data) {
    // A trigger of 0 means none is set, so an id of 0 must not match it.
    if (id == 0 || id != trigger) return;
    Detonate(ExplodeEventPosition(data, matrix.pos));
}

void Explode::HandleEvents(const CMsg& msg) {
    if (msg.id != iMsgRunningTick.node) return;
    if (repeat) {
        // The countdown runs from 180 to 0 and the tick that finds 0 detonates, hence a period of
        // 181 ticks. It stands still while repeat is off.
        if (countdown == 0) {
            countdown = kRepeatTicks;
            Detonate(matrix.pos);
        } else {
            --countdown;
        }
    }
    if (light && lightTimeLeft > 0) {
        // lightFade is the share of the duration spent fading. A duration of 2 and a fade of 0.25
        // give a fadeTime of 0.5: full colour until 0.5 seconds remain, then a fifth of it at 0.1.
        // A zero fadeTime avoids the division and keeps full colour to the end.
        const float fadeTime = lightFade * lightDuration;
        const float f = fadeTime > 0 ? lightTimeLeft / fadeTime : 1.0f;
        if (f < 1.0f) {
            const VxRGBAReal c{lightColour.red * f, lightColour.green * f, lightColour.blue * f,
                               lightColour.alpha};
            VpLightSetColor(light, &c);
        }
        lightTimeLeft -= frameTime;
        if (lightTimeLeft <= 0) {
            light->object.object.flags = 0;
            VpLightSetRadius(light, 0);
            lightTimeLeft = 0;
        }
    }
}

void Explode::HandleAttributes(const CAttributePacket& packet) {
    CAttributeHandler::HandleAttributes(packet);
    ReadPacketMatrix(packet, &matrix);
    for (CAttributeIterator it(packet, kExplodeClass); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        uint32_t w = 0;
        float v = 0;
        const uint32_t id = c.GetCommandId();
        // Commands 0, 5 and 10 are passed on whole, so they are handled before the single-word
        // read.
        if (id == 0) {
            ResubscribeFromCommand(this, &trigger, c);
            continue;
        }
        if (id == 5 || id == 10) {
            (id == 5 ? blendedMutations : additiveMutations).SetKeys(c);
            continue;
        }
        if (!ReadCommandWord(c, &w)) continue;
        std::memcpy(&v, &w, sizeof v);
        switch (id) {
        case 1: repeat = w != 0; break;
        case 2: blendedCount = BurstCount(v); break;
        // A value of 120 is stored as 2, the distance covered in one update.
        case 3: blendedSpeed = v / 60.0f; break;
        // Degrees to radians: 90 becomes about 1.571.
        case 4: blendedSpread = v * kExplodeTwoPi / 360.0f; break;
        case 6: additiveCount = BurstCount(v); break;
        case 7: additiveSpeed = v / 60.0f; break;
        case 8: blastRadius = v * 10.0f; break;
        case 9: additiveSpread = v * kExplodeTwoPi / 360.0f; break;
        case 11: blastWeapon = ExplodeBlastWeapon(int32_t(w)); break;
        case 12: shakeEnabled = w != 0; break;
        case 13:
            if (w) {
                // Starts a shake straight from the packet with the settings read so far. It sends
                // the entity's own record, not weakened by distance.
                shake.active = 1;
                shake.elapsed = 0;
                SendGameEvent(shakeEvent, &shake);
            } else {
                shake.active = 0;
            }
            break;
        case 14: shake.duration = v; break;
        // This and the next command use the duration as it stands, so command 14 must come before
        // them in the packet. With a duration of 2 and v = 0.25, fadeIn is 0.5 and fadeOutStart
        // 1.5.
        case 15: shake.fadeIn = v * shake.duration; break;
        case 16: shake.fadeOutStart = shake.duration - v * shake.duration; break;
        case 17: shake.amplitude = v; break;
        case 18: shakeRangeSq = ExplodeSquared(v); break;
        case 19: lightEnabled = w != 0; break;
        case 20:
            // Red, green and blue lie in the low three bytes and the top byte is ignored: 0xFF8000
            // gives 1, about 0.502 and 0.
            lightColour = {float((w >> 16) & 0xFF) / 255.0f, float((w >> 8) & 0xFF) / 255.0f,
                           float(w & 0xFF) / 255.0f, 1.0f};
            if (light) VpLightSetColor(light, &lightColour);
            break;
        case 21: lightRadius = v * 10.0f; break;
        case 22: lightDuration = v; break;
        case 23: lightFade = v; break;
        case 24: rumbleStrength = w; break;
        case 25: rumbleRangeSq = ExplodeSquared(v); break;
        default: break;
        }
    }
}

// ---------------------------------------------------------------- CShockwave

CShockwave::CShockwave() {
    LinkMsg(iMsgRunningTick, nullptr, 0x8000);
    VxMatrixSetIdentity(&matrix);
}

CShockwave::~CShockwave() {
    UnlinkMsg(iMsgRunningTick);
    UnsubscribeGameEvent(this, trigger);
}

void CShockwave::Emit(const VxV3d& p) {
    // Also keeps the division below from a zero count.
    if (count <= 0) return;
    const float step = kExplodeTwoPi / float(count);
    // A random start within one step is enough to vary the ring, since turning it by a whole step
    // gives the same ring. A count of 8 makes the step 45 degrees.
    float a = UnitRandom() * step;
    const VxV3d at{p.x, p.y + kShockwaveLift, p.z};
    for (int32_t i = 0; i < count; ++i) {
        const int32_t k = GameRand() & 15;
        VxV3d d{std::sin(a), kShockwaveTilt, std::cos(a)};
        // Cannot be zero because of the fixed tilt; it is about 1.005 for each particle, so all
        // move equally fast and the ring stays round. A speed of 2 gives about 1.99 outwards and
        // 0.199 upwards.
        const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        d = {d.x / length * speed, d.y / length * speed, d.z / length * speed};
        // A record the pool could not give leaves the angle where it is.
        if (LaunchMutationParticle(at, d, mutations, k, kParticleKindAlpha, this)) a += step;
    }
}

void CShockwave::HandleEvent(GEventId id, void* data) {
    if (id == 0 || id != trigger) return;
    Emit(ExplodeEventPosition(data, matrix.pos));
}

void CShockwave::HandleEvents(const CMsg& msg) {
    // With repeat off the countdown keeps its value and goes on from there when repeat returns.
    if (msg.id != iMsgRunningTick.node || !repeat) return;
    if (countdown == 0) {
        countdown = kRepeatTicks;
        Emit(matrix.pos);
    } else {
        --countdown;
    }
}

void CShockwave::HandleAttributes(const CAttributePacket& packet) {
    CAttributeHandler::HandleAttributes(packet);
    for (CAttributeIterator it(packet, kShockwaveClass); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        uint32_t w = 0;
        float v = 0;
        switch (c.GetCommandId()) {
        case 0: ResubscribeFromCommand(this, &trigger, c); break;
        case 1:
            // Each setting is read within its own case, and a failed read leaves the earlier value
            // in place.
            if (ReadCommandWord(c, &w)) repeat = w != 0;
            break;
        case 2:
            if (ReadCommandReal(c, &v)) count = BurstCount(v);
            break;
        case 3:
            if (ReadCommandReal(c, &v)) speed = v / 60.0f;
            break;
        case 4: mutations.SetKeys(c); break;
        default: break;
        }
    }
}

}  // namespace VXS::MG::Part
