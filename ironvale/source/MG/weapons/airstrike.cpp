/*
 * Runs an air strike in two phases that share the frame counter. Fire, called while the trigger is
 * held, traces the aim, times how long it stays near the first spot and, once that is long enough,
 * computes every aim matrix and marks the strike as running. HandleEvents then releases at most
 * one missile per running tick from those stored matrices, so the hero's later movement does not
 * change the strike. Level attributes set the timing, the spacing and the sounds, and must supply
 * a missile count before Fire will start targeting.
 */
#include "weapons/airstrike.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audiotoolkit.h"
#include "bullet/bulletevents.h"
#include "bullet/bulletsystem.h"
#include "classfactory.h"
#include "hero/hero.h"
#include "hooks/heroview.h"
#include "maths/mgmaths.h"
#include "soundapi.h"
#include "startup/sky/sky.h"
#include "vpclump.h"
#include "vpworld.h"
#include "vxssystem.h"
#include "weapons/weapons.h"

namespace VXS::MG::Weapons {

namespace {

constexpr float kAirstrikeTracerWidth = 0.0625f;
constexpr float kAirstrikeRayLength = 10000.0f;
constexpr float kAirstrikeStrikeNear = 100.0f;
constexpr float kAirstrikeStrikeFar = 10000.0f;
constexpr int32_t kAirstrikeMissileRounds = 100;
// A release of the trigger for this many frames ends the targeting.
constexpr uint32_t kAirstrikeReleaseFrames = 2;
constexpr float kAirstrikeFramesPerSecond = 60.0f;

VxV3d AsAdd(const VxV3d& a, const VxV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
VxV3d AsSub(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
VxV3d AsScale(const VxV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
VxV3d AsCross(const VxV3d& a, const VxV3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float AsLengthSq(const VxV3d& a) { return a.x * a.x + a.y * a.y + a.z * a.z; }
// A zero vector stays zero.
VxV3d AsUnit(const VxV3d& a) {
    const float l = std::sqrt(AsLengthSq(a));
    return l > 0 ? AsScale(a, 1.0f / l) : a;
}

VxV3d AirstrikeHeroPosition() {
    VxV3d p;
    hero::GetHeroFramePosition(&p);
    return p;
}

// Reads four bytes without checking the size; HandleAttributes skips shorter commands before
// calling it.
float AirstrikeReal(const CAttributeCommand& c) {
    float v;
    std::memcpy(&v, c.GetData(), sizeof v);
    return v;
}

int32_t AirstrikeSound(const CAttributeCommand& c) {
    // A name with no terminator inside its data is refused with -1, so the lookup never reads past
    // the command.
    if (strnlen(c.GetString(), c.DataSize()) >= c.DataSize()) return -1;
    return AudioToolkitManager::FindSoundByName(c.GetString());
}

CAttributeHandler* CreateAirstrike(const CAttributePacket&) { return new CAirstrike; }
const CClassRegistrar airstrikeRegistrar("CAirstrike", CreateAirstrike);

}  // namespace

CAirstrike::CAirstrike() : CWeaponInstance(kAirstrikeMissileId, kAirstrikeTracerWidth) {
    // The hero shows it while it holds it.
    RemoveFromWorld();
    // The latest one constructed becomes the current strike, which is why the destructor clears
    // the pointer only if it still refers to this object.
    CurrentAirstrike = this;
}

CAirstrike::~CAirstrike() {
    StopTargeting();
    if (CurrentAirstrike == this) CurrentAirstrike = nullptr;
    if (hero::hero* h = hero::HeroInstance) {
        // The hero keeps plain pointers to the weapon in its slot and in its hand; both are
        // cleared here so that neither outlives the object.
        hero::HeroWeaponSlot& slot = h->weaponSlots[hero::kHeroAirstrikeSlot];
        if (slot.instance == this) slot.instance = nullptr;
        if (h->heldWeapon == this) h->heldWeapon = nullptr;
    }
}

void CAirstrike::SetShotCount(uint32_t count) {
    // Level data: at most kMaxAirstrikeShots missiles.
    shotCount = std::min(count, kMaxAirstrikeShots);
    if (shotCount == 0) return;
    // Spreads the duration over the missiles, rounded to the nearest frame: 3 seconds and 8
    // missiles give 180 / 8 = 22.5, stored as 23.
    framesBetweenShots = uint32_t(float(duration) * kAirstrikeFramesPerSecond / float(shotCount) + 0.5f);
    // Fire and the running tick rely on one matrix per missile; these identity matrices are
    // placeholders until ComputeAimVectors fills them.
    aimVecs.assign(shotCount, IdentityMatrix);
    if (shotIndex >= shotCount) shotIndex = 0;
}

void CAirstrike::HandleAttributes(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, "CAirstrike"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.DataSize() < 4) continue;
        switch (c.GetCommandId()) {
        case 0: SetShotCount(c.GetWord()); break;
        case 1: firstDelay = AirstrikeReal(c); break;
        case 2:
            duration = c.GetWord();
            // The spacing is recomputed here as well as in SetShotCount, so count and duration may
            // arrive in either order. The test avoids dividing by zero.
            if (shotCount != 0)
                framesBetweenShots =
                    uint32_t(float(duration) * kAirstrikeFramesPerSecond / float(shotCount) + 0.5f);
            break;
        case 3: lineLength = AirstrikeReal(c) * 10; break;
        case 4: spread = AirstrikeReal(c) * 10; break;
        case 5: holdTime = AirstrikeReal(c); break;
        case 6: {
            const float r = AirstrikeReal(c) * 10;
            // Stored squared because Fire compares it with a squared distance.
            targetRadiusSq = r * r;
            break;
        }
        case 7: confirmSound = AirstrikeSound(c); break;
        case 8: targetingSound = AirstrikeSound(c); break;
        case 9: strikeSound = AirstrikeSound(c); break;
        default: break;
        }
    }
}

// Can be called when no targeting is under way: a null handle is skipped and the flag is simply
// cleared again.
void CAirstrike::StopTargeting() {
    if (targetingHandle) Sound::Stop(targetingHandle);
    targetingHandle = nullptr;
    targeting = 0;
}

bool CAirstrike::CanFire() { return (flags & kWeaponTriggerHeld) != 0; }

float CAirstrike::Fire(const VxMatrix*, void*, int32_t* fired) {
    if (fired) *fired = 0;
    if (strikeRunning) return 0;
    const uint32_t now = frameCounter;
    // After targeting breaks off, a trigger that stays held cannot restart it. Each refused call
    // renews lastTriggerFrame, so it takes a gap: last held on frame 100, a press on 101 is
    // refused and one on 102 is accepted.
    if (!targeting && now - lastTriggerFrame < kAirstrikeReleaseFrames) {
        lastTriggerFrame = now;
        return 0;
    }
    lastTriggerFrame = now;
    // Without missiles there is nothing to call in: no targeting starts.
    if (shotCount == 0 || aimVecs.size() < shotCount) return 0;
    const VxMatrix* muzzle = GetFireMatrix();
    const VxV3d from = muzzle->pos;
    // The far end of the ray goes in, and after a successful trace the same variable is used as
    // the spot aimed at.
    VxV3d hit = AsAdd(from, AsScale(muzzle->at, kAirstrikeRayLength));
    if (!TraceBulletRay(&from, &hit, heroview::HeroShooter())) {
        StopTargeting();
        return 0;
    }
    if (!targeting) {
        targeting = 1;
        targetPoint = hit;
        targetingStartFrame = now;
        targetingHandle = Sound::PlayByIndexWithProperty(targetingSound, &from, 0, 1, 1.0f);
    }
    // Drift is measured from the spot where targeting began, not from the previous frame, so a
    // slow sweep also ends it. The radius must be above zero, since even a distance of 0 has to be
    // strictly less.
    if (!(AsLengthSq(AsSub(hit, targetPoint)) < targetRadiusSq)) {
        StopTargeting();
        return 0;
    }
    // Strictly more than the hold time: 1.5 seconds is 90 frames, so the strike starts at 91.
    if (!(float(now - targetingStartFrame) > holdTime * kAirstrikeFramesPerSecond)) return 0;
    StopTargeting();
    // Must be set before ComputeAimVectors, which aims every missile from this point.
    strikeOrigin = AsAdd(AirstrikeHeroPosition(), {0, kAirstrikeHeight, 0});
    ComputeAimVectors(hit);
    Sound::PlayByIndexWithProperty(confirmSound, &from, 0, 0, 1.0f);
    Sound::PlayByIndexWithRange(strikeSound, &strikeOrigin, 0, kAirstrikeStrikeNear, kAirstrikeStrikeFar,
                                1.0f);
    strikeRunning = 1;
    shotIndex = 0;
    // Starts the clock for the first delay, although no missile has left yet.
    lastShotFrame = now;
    if (fired) *fired = 1;
    // A whole strike costs one round, however many missiles it releases.
    rounds -= 1;
    return GetFireInterval(weapon);
}

void CAirstrike::HandleEvents(const CMsg& msg) {
    if (msg.id == iMsgRunningTick.node) {
        const uint32_t now = frameCounter;
        if (targeting && now - lastTriggerFrame >= kAirstrikeReleaseFrames) StopTargeting();
        // Keeps the aimVecs index below in range.
        if (strikeRunning && shotIndex >= aimVecs.size()) {
            strikeRunning = 0;
            shotIndex = 0;
        }
        if (strikeRunning) {
            // The first missile waits firstDelay seconds from the launch, later ones
            // framesBetweenShots from the missile before.
            const uint32_t d = now - lastShotFrame;
            const bool due =
                shotIndex == 0 ? float(d) > firstDelay * kAirstrikeFramesPerSecond : d >= framesBetweenShots;
            if (due) {
                // Only every second missile, starting with the first, plays the firing sound.
                if (shotIndex % 2 == 0)
                    fireSound = Sound::PlayByIndexWithRange(weapon->fireSound, &GetFireMatrix()->pos,
                                                            weapon->loopSound, weapon->soundNear,
                                                            weapon->soundFar, 1.0f);
                const bool tracer = TracerInterval > 0 && rounds % TracerInterval == 0;
                Bullet::FireBullet(&aimVecs[shotIndex], heroview::HeroShooter(), kAirstrikeMissileId, tracer,
                                   true, kAirstrikeMissileRounds, GetBulletSpeed(kAirstrikeMissileId),
                                   tracerWidth);
                lastShotFrame = now;
                if (++shotIndex >= shotCount) {
                    shotIndex = 0;
                    strikeRunning = 0;
                }
            }
        }
    }
    CWeaponInstance::HandleEvents(msg);
}

void CAirstrike::ComputeAimVectors(const VxV3d& target) {
    const uint32_t n = std::min<uint32_t>(shotCount, uint32_t(aimVecs.size()));
    if (n == 0) return;
    // Points from the target back to the hero. The side vector is level and at right angles to it;
    // with the hero straight above the target it is zero, and the missiles get no sideways spread.
    const VxV3d d = AsUnit(AsSub(AirstrikeHeroPosition(), target));
    const VxV3d side = AsUnit({d.z, 0, -d.x});
    const float step = lineLength / float(n);
    for (uint32_t i = 0; i < n;) {
        // The line is walked from the hero's end to the target. With a length of 80 and 8 missiles
        // the step is 10: the first base lies 70 from the target and the last on it.
        const VxV3d base = AsAdd(target, AsScale(d, float(n - 1 - i) * step));
        // About half the time two missiles share this base, one on each side, and the next base is
        // skipped. The last index has no partner, so it always goes alone.
        if (i != n - 1 && (std::rand() & 8)) {
            const float f1 = UnitRandom();
            SetAimVector(i, AsSub(base, AsScale(side, f1 * spread)));
            const float f2 = UnitRandom();
            SetAimVector(i + 1, AsAdd(base, AsScale(side, f2 * spread)));
            i += 2;
        } else {
            const float f = UnitRandom();
            const bool left = (std::rand() & 8) != 0;
            SetAimVector(
                i, left ? AsSub(base, AsScale(side, f * spread)) : AsAdd(base, AsScale(side, f * spread)));
            i += 1;
        }
    }
}

void CAirstrike::SetAimVector(uint32_t i, const VxV3d& aimPoint) {
    if (i >= aimVecs.size()) return;
    VxMatrix m = IdentityMatrix;
    m.at = AsUnit(AsSub(aimPoint, strikeOrigin));
    // Right is built from the aim direction and world up, which makes it level; up then follows
    // from those two, so the order of these lines matters.
    m.right = AsCross(m.at, {0, 1, 0});
    m.up = AsCross(m.right, m.at);
    m.pos = strikeOrigin;
    VxMatrixMarkChanged(&m);
    aimVecs[i] = m;
}

}  // namespace VXS::MG::Weapons
