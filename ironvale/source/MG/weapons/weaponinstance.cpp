/*
 * Carries a held weapon through its shot cycle. Update clears the flags, so PullTrigger and
 * SetFlags have to follow it in a frame before CanFire can read them; Fire then makes the shot and
 * returns the interval, but the cooldown starts only when the owner calls OnFired. A fire sound
 * begun in Fire is followed or released by HandleEvents on the running tick. Tuning values and the
 * pool of shell bodies sit in the weapon record reached through GetWeaponProperties, while the art
 * frames belong to the instance's clump and lose their meaning when it goes.
 */
#include "weapons/weaponinstance.h"

#include <cmath>

#include "animblend/locator.h"
#include "bullet/bulletsystem.h"
#include "maths/gamerand.h"
#include "error/fatalerror.h"
#include "fysx/simplex.h"
#include "fysx/simplexclump.h"
#include "fysx/worldcollision.h"
#include "hooks/heroview.h"
#include "maths/mgmaths.h"
#include "soundapi.h"
#include "startup/sky/sky.h"
#include "syscommands.h"
#include "vpclump.h"
#include "vpworld.h"
#include "vxframe.h"
#include "vxssystem.h"
#include "weapons/weapons.h"

namespace VXS::MG::Weapons {

namespace {

constexpr const char* kWeaponInstanceFile = "source/MG/weapons/WeaponInstance";
constexpr uint16_t kTickPriority = 0x8000;
constexpr float kShellBodyLifetime = 10.0f;
// Indexed by WeaponArtFrame, so the order must match that enum.
constexpr const char* kArtNames[kArtFrameCount] = {"handhold", "handle",   "fire",      "fire1",
                                                   "fire2",    "shellout", "shellout1", "shellout2"};

VxV3d WiAdd(const VxV3d& a, const VxV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
VxV3d WiScale(const VxV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }

// Frames are matched by the CRC-32 of their name; a missing one gives null, which lets the
// constructor try the numbered names.
VxFrame* FindArt(VpClump* clump, const char* name) {
    VxFrame* frame = nullptr;
    return FindFrameByCrc32Name(clump, int(Crc32String(Crc32Table, name, 0)), &frame) ? frame : nullptr;
}

// Row i of a x b for 3 x 3 rotations held in rows.
VxV3d RowTimes(const VxV3d& row, const VxV3d r[3]) {
    return {row.x * r[0].x + row.y * r[1].x + row.z * r[2].x,
            row.x * r[0].y + row.y * r[1].y + row.z * r[2].y,
            row.x * r[0].z + row.y * r[1].z + row.z * r[2].z};
}

// out may be the same array as a, since each row is read before it is written, but not b, which is
// needed whole for every row.
void Multiply3(VxV3d out[3], const VxV3d a[3], const VxV3d b[3]) {
    for (int i = 0; i < 3; ++i) out[i] = RowTimes(a[i], b);
}

// The turn of pellet k of n: Y(a) x X(b) x Z(c) with a, b, c drawn in
// that order.
void PelletTurn(VxV3d r[3], int32_t id, int32_t k, int32_t n) {
    // Spreads the pellets evenly round a circle: k = 2 of n = 8 is a quarter turn, so a is near 0
    // while b and c take their full draws.
    const float theta = float(k) * (2 * 3.14159265f / float(n));
    const float a = std::cos(theta) * GetRandomPelletTurn(id);
    const float b = std::sin(theta) * GetRandomPelletTurn(id);
    const float c = std::sin(theta) * GetRandomPelletTurn(id);
    const VxV3d y[3] = {{std::cos(a), 0, -std::sin(a)}, {0, 1, 0}, {std::sin(a), 0, std::cos(a)}};
    const VxV3d x[3] = {{1, 0, 0}, {0, std::cos(b), std::sin(b)}, {0, -std::sin(b), std::cos(b)}};
    const VxV3d z[3] = {{std::cos(c), std::sin(c), 0}, {-std::sin(c), std::cos(c), 0}, {0, 0, 1}};
    VxV3d yx[3];
    Multiply3(yx, y, x);
    Multiply3(r, yx, z);
}

}  // namespace

CWeaponInstance::CWeaponInstance(int32_t id, float width) : weaponId(id), tracerWidth(width) {
    weapon = GetWeaponProperties(id);
    if (id != 11 && id != 12) {
        rounds = weapon->clipSize;
        if (!weapon->model)
            FatalError(kWeaponInstanceFile, 96, "No Weapon Geometry in Weapon Properties %d", id);
        clump = VpClumpClone(weapon->model);
        if (!clump) FatalError(kWeaponInstanceFile, 99, "Unable to clone Weapon clump");
        // Without a current world the clump stays outside until AddToWorld is called.
        if (currentWorld) VpWorldAddClump(currentWorld, clump);
        art[kArtHandhold] = FindArt(clump, kArtNames[kArtHandhold]);
        art[kArtHandle] = FindArt(clump, kArtNames[kArtHandle]);
        art[kArtFire] = FindArt(clump, kArtNames[kArtFire]);
        // A single fire frame wins; the numbered pair is looked up only without it. ArtMatrix
        // relies on this, and the shellout frames follow the same rule.
        if (!art[kArtFire]) {
            art[kArtFire1] = FindArt(clump, kArtNames[kArtFire1]);
            art[kArtFire2] = FindArt(clump, kArtNames[kArtFire2]);
        }
        art[kArtShellout] = FindArt(clump, kArtNames[kArtShellout]);
        if (!art[kArtShellout]) {
            art[kArtShellout1] = FindArt(clump, kArtNames[kArtShellout1]);
            art[kArtShellout2] = FindArt(clump, kArtNames[kArtShellout2]);
        }
    }
    FinishConstruction();
    // The holder owns it: the level unload must not delete it.
    UnlinkMsg(iMsgFindEventHandler);
}

// Leaves weapon and clump null, so a derived class has to set the record before calling a method
// that reads it.
CWeaponInstance::CWeaponInstance(float width) : tracerWidth(width) { FinishConstruction(); }

// Does not touch rounds, because the table constructor has already filled the clip by now.
void CWeaponInstance::FinishConstruction() {
    flags = 0;
    burstShots = 0;
    reloadRequested = 0;
    cooldown = 0;
    accuracy = 1.0f;
    burstTimer = 0;
    LinkMsg(iMsgRunningTick, nullptr, kTickPriority);
}

CWeaponInstance::~CWeaponInstance() {
    if (clump) {
        // The clump leaves its world before it is destroyed, so the world keeps no pointer to it.
        // After a successful DropAsPickup the clump is null and this is skipped.
        if (VpWorld* world = VpClumpGetWorld(clump)) VpWorldRemoveClump(world, clump);
        VpClumpDestroy(clump);
        clump = nullptr;
    }
    // A looping sound would play on with nobody left to stop it; a single shot is left to run out.
    if (fireSound && weapon && weapon->loopSound) Sound::SetLooping(fireSound, 0);
    fireSound = nullptr;
    UnlinkMsg(iMsgRunningTick);
}

void CWeaponInstance::HandleEvents(const CMsg& msg) {
    if (msg.id != iMsgRunningTick.node || !fireSound) return;
    // Fire starts a sound only while the handle is null, so forgetting a one-shot here lets the
    // next shot sound. Shots fired before this tick share one sound.
    if (!weapon->loopSound) {
        fireSound = nullptr;
        return;
    }
    // IsTriggerHeld is also false when the empty flag is set, so a loop stops on an empty clip, a
    // released trigger or a blocked weapon.
    if (IsTriggerHeld() && !IsBlocked()) {
        Sound::SetPosition(fireSound, &GetFireMatrix()->pos);
    } else {
        Sound::SetLooping(fireSound, 0);
        fireSound = nullptr;
    }
}

// Does not check rounds or cooldown; that is left to CanFire. A stationary weapon counts as its
// own shooter and skips the wall test, the sound and the use of a round.
float CWeaponInstance::Fire(const VxMatrix* aim, void* shooter, int32_t* fired) {
    const bool stationary = IsStationary();
    if (stationary) {
        shooter = this;
    } else {
        // Tests from 4 units behind the muzzle up to it, so a barrel pushed through a wall cannot
        // shoot out of the far side. This exit leaves *fired untouched, so the caller has to clear
        // it beforehand.
        const VxV3d behind = WiAdd(aim->pos, WiScale(aim->at, -kMuzzleTestLength));
        if (fysx::LineBlockedByScene(&behind, &aim->pos,
                                     fysx::kSurfaceNoShoot | fysx::kSurfaceOnlyCameraCollide))
            return 0;
    }
    const float speed = GetBulletSpeed(weaponId);
    // With an interval of 3, the shots fired at 9, 6 and 3 rounds carry tracers. The zero test
    // comes first because a remainder by zero is undefined.
    const bool tracer = TracerInterval != 0 && rounds % TracerInterval == 0;
    Bullet::FireBullet(aim, shooter, weaponId, tracer, true, rounds, speed, tracerWidth);

    const int32_t n = GetPelletCount(weaponId);
    // The bullet above is pellet 0 and flies straight along the aim, so a count of 8 adds seven
    // turned ones and a count of 1 adds none.
    for (int32_t k = 1; k < n; ++k) {
        VxV3d r[3];
        PelletTurn(r, weaponId, k, n);
        const VxV3d rows[3] = {aim->right, aim->up, aim->at};
        VxV3d turned[3];
        Multiply3(turned, rows, r);
        VxMatrix pellet = *aim;
        pellet.right = turned[0];
        pellet.up = turned[1];
        pellet.at = turned[2];
        // The rows were written directly, so the matrix is marked changed before use. Its position
        // is still the muzzle, shared by all pellets.
        VxMatrixMarkChanged(&pellet);
        Bullet::FireBullet(&pellet, shooter, weaponId, false, false, rounds, speed, tracerWidth);
    }

    const bool scopedHero = shooter && shooter == heroview::HeroShooter() && heroview::HeroSniperScope();
    if (weapon->shells && weapon->shellCount > 0 && clump && !scopedHero) {
        const float s = weapon->shellSpin;
        // Maps a draw to the range -s to s: with s = 10, a draw of 0.75 gives 5.
        const float x = UnitRandom() * 2 * s - s;
        const float y = UnitRandom() * 2 * s - s;
        // A spread of 0.2 varies the speed from 0.9 to 1.1 times shellSpeed.
        const float v = weapon->shellSpeed * (1 + weapon->shellSpeedSpread * (UnitRandom() - 0.5f));
        fysx::SimplexClump& shell = weapon->shells[weapon->nextShell];
        // The bodies form a ring kept in the weapon record, so weapons using the same record share
        // it. With five shells, 4 is followed by 0, and the oldest shell is taken again even if it
        // still lies in view.
        weapon->nextShell = (weapon->nextShell + 1) % weapon->shellCount;
        const VxMatrix* out = GetShelloutMatrix();
        shell.SetMatrix(*out);
        if (shell.simplex) {
            shell.simplex->SetVelocity(WiScale(out->at, v));
            shell.simplex->SetAngularVelocity({x, y, 0});
            shell.simplex->SetLifetime(true, kShellBodyLifetime);
        }
        shell.Activate();
    }

    if (!stationary) {
        if (!fireSound)
            fireSound =
                Sound::PlayByIndexWithRange(weapon->fireSound, &GetFireMatrix()->pos, weapon->loopSound,
                                            weapon->soundNear, weapon->soundFar, 1.0f);
        // Taken off after the bullets are made, so the last round reaches FireBullet as 1. A whole
        // spread of pellets costs one round.
        rounds -= 1;
    }
    if (fired) *fired = 1;
    return GetFireInterval(weapon);
}

// While the burst timer runs, the early return holds back accuracy recovery and keeps the burst
// count; the cooldown still falls.
void CWeaponInstance::Update(float dt) {
    flags = 0;
    if (NeedsReload()) flags |= kWeaponEmpty;
    if (cooldown > 0) cooldown -= dt;
    if (burstTimer > 0) {
        burstTimer -= dt;
        if (burstTimer > 0) {
            flags |= kWeaponBurst;
            return;
        }
    }
    // Closes the fraction dt of the gap to 1: from 0.5, a dt of 0.1 gives 0.55. The cap matters
    // when dt exceeds 1, which would overshoot.
    accuracy = std::fmin(accuracy + dt * (1 - accuracy), 1.0f);
    burstShots = 0;
}

void CWeaponInstance::PullTrigger(bool newlyPressed) {
    flags |= kWeaponTriggerHeld;
    if (newlyPressed) flags |= kWeaponTriggerPressed;
}

// Needs the pressed bit, not just the held one, so an owner wanting automatic fire has to pass
// newlyPressed as true on each frame it may shoot.
bool CWeaponInstance::CanFire() {
    return (flags & kWeaponTriggerPressed) && !(flags & kWeaponEmpty) && !(flags & kWeaponBlocked) &&
           !(cooldown > 0);
}

void CWeaponInstance::OnFired(float cooldownTime, float burstTime) {
    // At 0.9 with a loss of 0.2 and a floor of 0.75, the result is 0.75 rather than 0.7.
    accuracy = std::fmax(accuracy - weapon->accuracyLoss, weapon->accuracyFloor);
    cooldown = cooldownTime;
    burstTimer = burstTime;
    burstShots += 1;
}

float CWeaponInstance::GetAccuracyLoss() { return weapon->accuracyLoss; }
float CWeaponInstance::GetAccuracyFloor() { return weapon->accuracyFloor; }
float CWeaponInstance::GetRecoilKick() { return weapon->recoilKick; }
uint8_t CWeaponInstance::GetRumbleStrength() { return weapon->rumble; }
int32_t CWeaponInstance::GetWeaponValue29() { return weapon->kind29; }
int32_t CWeaponInstance::GetWeaponValue11() { return weapon->kind11; }
void CWeaponInstance::PlayReloadEffect(const VxV3d* point) { CallWeaponReloadEffect(weaponId, point); }
float CWeaponInstance::GetShakeStrength() { return weapon->shake.strength; }
const void* CWeaponInstance::GetShakeRecord() { return &weapon->shake; }
int32_t CWeaponInstance::GetClipSize() { return weapon->clipSize; }

// With a clip of 30 holding 10, a reserve of 50 fills it and returns the 30 left in reserve; a
// reserve of 15 is used up and returns the 25 now in the clip. A reserve equal to the need takes
// the second path. The reload request stays set until ClearReloadRequest.
int32_t CWeaponInstance::Reload(int32_t* ammo) {
    const int32_t size = weapon->clipSize;
    if (!ammo) {
        rounds = size;
        return size;
    }
    const int32_t need = size - rounds;
    if (need < *ammo) {
        rounds = size;
        *ammo -= need;
        return *ammo;
    }
    rounds += *ammo;
    *ammo = 0;
    return rounds;
}

WeaponPickupMaker DroppedWeaponPickupMaker = nullptr;
CWeaponInstance* CurrentAirstrike = nullptr;

bool CWeaponInstance::DropAsPickup() {
    if (!clump || fysx::CountClumpSimplexStrings(clump) == 0 || !DroppedWeaponPickupMaker) return false;
    // The pickup maker expects a clump that is already in the world.
    AddToWorld();
    if (!DroppedWeaponPickupMaker(clump, weaponId)) return false;
    // The art frames went with the clump.
    clump = nullptr;
    // From here the handhold and handle positions are null, and asking for a fire or shellout
    // matrix ends in FatalError.
    for (VxFrame*& frame : art) frame = nullptr;
    return true;
}

void CWeaponInstance::SetVisible(bool visible) {
    if (clump) SetClumpVisible(clump, visible);
}

void CWeaponInstance::RemoveFromWorld() {
    if (!clump) return;
    // Uses the world the clump is actually in, which need not be currentWorld.
    if (VpWorld* world = VpClumpGetWorld(clump)) VpWorldRemoveClump(world, clump);
}

void CWeaponInstance::AddToWorld() {
    // The world test keeps a clump from being added twice.
    if (clump && currentWorld && !VpClumpGetWorld(clump)) VpWorldAddClump(currentWorld, clump);
}

void CWeaponInstance::SetMatrix(const VxMatrix* matrix) {
    if (!matrix || !clump) return;
    VxFrame* frame = VpClumpGetFrame(clump);
    if (!frame) return;
    frame->modelling.right = matrix->right;
    frame->modelling.up = matrix->up;
    frame->modelling.at = matrix->at;
    frame->modelling.pos = matrix->pos;
    // Both marks are needed after writing the rows directly: the art frames' world matrices derive
    // from this frame and would otherwise stay stale.
    VxMatrixMarkChanged(&frame->modelling);
    VxFrameMarkDirty(frame);
}

// Points into the live frame, so the value follows later moves and the pointer must not outlive
// the clump.
const VxV3d* CWeaponInstance::GetPosition() {
    VxFrame* frame = clump ? VpClumpGetFrame(clump) : nullptr;
    return frame ? &frame->modelling.pos : nullptr;
}

const VxV3d* CWeaponInstance::GetHandholdPosition() {
    return art[kArtHandhold] ? &VxFrameGetLTM(art[kArtHandhold])->pos : nullptr;
}

const VxV3d* CWeaponInstance::GetHandlePosition() {
    return art[kArtHandle] ? &VxFrameGetLTM(art[kArtHandle])->pos : nullptr;
}

// Relies on the enum placing the two numbered frames right after the single one. With pick set,
// one bit of GameRand chooses when both exist, and either alone will do; without pick only the
// first numbered frame counts.
const VxMatrix* CWeaponInstance::ArtMatrix(WeaponArtFrame first, const char* missing, bool pick) {
    if (art[first]) return VxFrameGetLTM(art[first]);
    VxFrame* one = art[first + 1];
    VxFrame* two = art[first + 2];
    VxFrame* chosen = one;
    if (pick && one && two) chosen = (GameRand() & 8) ? one : two;
    if (!chosen && pick) chosen = two;
    if (!chosen) FatalError(kWeaponInstanceFile, 400, "%s", missing);
    return VxFrameGetLTM(chosen);
}

// Takes no random pick, so on a weapon with two muzzles the aim point does not jump between them.
const VxMatrix* CWeaponInstance::GetFireAimMatrix() {
    return ArtMatrix(kArtFire, "Bad art missing fireaim point", false);
}

// Picks anew on each call, so two calls for one shot can name different muzzles; keep the result
// if they must agree.
const VxMatrix* CWeaponInstance::GetFireMatrix() {
    return ArtMatrix(kArtFire, "Bad art missing fire point", true);
}

const VxMatrix* CWeaponInstance::GetShelloutMatrix() {
    return ArtMatrix(kArtShellout, "Bad art missing shellout point", true);
}

}  // namespace VXS::MG::Weapons
