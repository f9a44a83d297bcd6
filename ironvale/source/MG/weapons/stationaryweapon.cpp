/*
 * Runs a gun fixed in the level, from its attributes to its turned frames, sounds and bullet
 * tests. The constructor finds the model's moving parts and saves their rest poses;
 * HandleAttributes then fills in weapon, limits and spin values. The aiming calls store yaw, pitch
 * and bodyYaw and set dirty, and the next running tick poses the frames in Rebuild. Fire and the
 * tick share spinState and spinSpeed: Fire starts the spin or shoots, the tick changes the speed
 * and plays the sounds of a new state. Rebuild also measures headingOffset, which links local yaw
 * to world yaw, while the gun is free.
 */
#include "weapons/stationaryweapon.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "animblend/locator.h"
#include "classfactory.h"
#include "enemy/behavior.h"
#include "enemy/enemy1.h"
#include "fysx/queries.h"
#include "fysx/surfaces.h"
#include "hero/hero.h"
#include "maths/mgmaths.h"
#include "soundapi.h"
#include "startup/sky/sky.h"
#include "syscommands.h"
#include "vpclump.h"
#include "vxframe.h"
#include "vxssystem.h"
#include "weapons/weapons.h"

namespace VXS::MG::Weapons {

namespace {

constexpr float kStationaryTracerWidth = 0.0625f;
constexpr int32_t kStationaryRounds = 9999;
constexpr float kDegreesPerRadian = 57.295776f;
// Degrees that a full stick deflection adds to the aim in one call.
constexpr float kStickDegrees = 40.0f;
constexpr float kDroopSpring = 0.08f;
constexpr float kDroopSnap = 0.02f;
// The square of 11 world units, compared with a squared distance so that no root is needed.
constexpr float kPromptRangeSq = 121.0f;
constexpr int32_t kPromptEvery = 16;
constexpr float kBlastPush = 100.0f;
constexpr uint16_t kGunMaterial = 2;          // "metal"
constexpr uint16_t kGunSurfaceFlags = 0x102;  // "NoCameraCollide" and "SeeThru"
constexpr uint16_t kGunRicochet = 0x200;      // "ShotRicochet"
constexpr float kMinigunUserDistance = 8.5f;
constexpr float kMountedGunUserDistance = 8.0f;
// In radians, about -2 degrees.
constexpr float kMountedGunYawOffset = -0.034906585f;
// The tick changes the spin only when it is above zero, so Fire uses this small value to set a
// resting barrel going.
constexpr float kMinSpin = 0.01f;
// Weapon ids of attribute 1: 11 + 0 the minigun, 11 + 1 the mounted gun.
constexpr int32_t kStationaryFirstId = kMinigunId;
// Bounds attribute 1: 0 and 1 are accepted.
constexpr int32_t kStationaryKinds = 2;

const VxV3d kAxisX{1, 0, 0}, kAxisY{0, 1, 0}, kAxisZ{0, 0, 1};

float SwRadians(float degrees) { return degrees * kPi / 180; }

VxV3d SwSub(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float SwDot(const VxV3d& a, const VxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// `base` pre-multiplied by a turn of `degrees` about `axis`, set as the
// frame's modelling matrix.
void SwTurnFrame(VxFrame* frame, const VxMatrix& base, const VxV3d& axis, float degrees) {
    // A part the model lacks is passed as null and skipped here, so callers need not test for it.
    // The turn starts from the saved rest pose and not from the current one, so `degrees` is an
    // absolute angle and repeated calls don't add up.
    if (!frame) return;
    VxMatrix m = base;
    VxMatrixRotate(&m, &axis, degrees, vxCOMBINEPRECONCAT);
    frame->modelling.right = m.right;
    frame->modelling.up = m.up;
    frame->modelling.at = m.at;
    frame->modelling.pos = m.pos;
    // The rows were written directly, so both matrix and frame must be marked, or world matrices
    // could stay at the old pose.
    VxMatrixMarkChanged(&frame->modelling);
    VxFrameMarkDirty(frame);
}

// Starting from the identity gives the fields outside the four copied rows defined values.
VxMatrix SwCopy(const VxFrame* frame) {
    VxMatrix m = IdentityMatrix;
    m.right = frame->modelling.right;
    m.up = frame->modelling.up;
    m.at = frame->modelling.at;
    m.pos = frame->modelling.pos;
    return m;
}

VxFrame* SwFindArt(VpClump* clump, const char* name) {
    VxFrame* frame = nullptr;
    // Frames are matched by the checksum of their name; a name the model lacks gives null.
    return FindFrameByCrc32Name(clump, int(Crc32String(name)), &frame) ? frame : nullptr;
}

float SwReal(const CAttributeCommand& c) {
    float v;
    // Copying the bytes avoids an unaligned or wrongly typed read. The payload must hold at least
    // four bytes, which HandleAttributes checks first.
    std::memcpy(&v, c.GetData(), sizeof v);
    return v;
}

CAttributeHandler* CreateStationaryWeapon(const CAttributePacket& packet) {
    return new CStationaryWeapon(packet);
}
// Constructed during static initialization, which ties the class name to the function above.
const CClassRegistrar stationaryWeaponRegistrar("CStationaryWeapon", CreateStationaryWeapon);

}  // namespace

CStationaryWeapon::CStationaryWeapon(const CAttributePacket& packet)
    : CWeaponInstance(kStationaryTracerWidth) {
    // The record of id 0 until attribute 1 names the gun.
    weapon = GetWeaponProperties(weaponId);
    // A random start spreads the hero distance checks of several guns over different frames.
    promptPhase = std::rand();
    clump = CreateClumpFromPacket(packet, this);
    rounds = kStationaryRounds;
    // Without a model the gun stays in the list of guns but has no collision, no moving parts and
    // no bullet events; the other methods must therefore cope with null frames and a null clump.
    if (!clump) return;
    if (proxy.Build(clump, nullptr)) {
        fysx::MakeFysxObjectStatic(&proxy);
        proxy.SetSurface(kGunMaterial, kGunSurfaceFlags);
        proxy.SetState(fysx::kFysxActive);
    }
    // The yaw part is found by its place in the hierarchy, not by name, so the model's frame order
    // matters.
    if (VxFrame* root = VpClumpGetFrame(clump); root && root->child) yawFrame = root->child->child;
    art[kArtHandhold] = SwFindArt(clump, "handhold");
    art[kArtHandle] = SwFindArt(clump, "handle");
    art[kArtFire] = SwFindArt(clump, "fire");
    // The numbered pair is looked up only when the plain name is missing, so a model uses either
    // one muzzle or two.
    if (!art[kArtFire]) {
        art[kArtFire1] = SwFindArt(clump, "fire1");
        art[kArtFire2] = SwFindArt(clump, "fire2");
    }
    art[kArtShellout] = SwFindArt(clump, "shellout");
    if (!art[kArtShellout]) {
        art[kArtShellout1] = SwFindArt(clump, "shellout1");
        art[kArtShellout2] = SwFindArt(clump, "shellout2");
    }
    // Rest poses must be saved before anything turns the frames, since each later turn starts from
    // them. The second pitch part is the sibling of the first and may be absent.
    if (yawFrame) {
        yawBase = SwCopy(yawFrame);
        pitchFrames[0] = yawFrame->child;
        pitchFrames[1] = pitchFrames[0] ? pitchFrames[0]->next : nullptr;
        for (int i = 0; i < 2; ++i)
            if (pitchFrames[i]) pitchBase[i] = SwCopy(pitchFrames[i]);
    }
    barrelFrame = SwFindArt(clump, "minigunbarrel");
    if (barrelFrame) barrelBase = SwCopy(barrelFrame);
    SubscribeBulletEvents(this);
    dirty = 1;
}

CStationaryWeapon::~CStationaryWeapon() {
    // Bullet and event lists refer to this object, so it leaves them before its members and bases
    // are destroyed.
    proxy.SetState(fysx::kFysxInactive);
    UnsubscribeBulletEvents(this);
    if (useQueryEvent) UnsubscribeGameEvent(this, useQueryEvent);
    // The level's clump: not the weapon instance's to destroy.
    DestroyClumpAndClear(clump);
}

// The pitch ranges are added to the base but the yaw ranges are subtracted, so yawRangeA must be
// the smaller one for a usable range. With baseYaw 0, yawRangeA -60 and yawRangeB 60, yaw runs
// from -60 to 60.
void CStationaryWeapon::RecomputeLimits() {
    maxPitch = basePitch + pitchUp;
    minPitch = basePitch + pitchDown;
    maxYaw = baseYaw - yawRangeA;
    minYaw = baseYaw - yawRangeB;
}

void CStationaryWeapon::HandleAttributes(const CAttributePacket& packet) {
    if (clump) {
        CSystemCommands::HandleSystemCommands(clump, packet);
        // The collision box follows the gun to where the level put it.
        proxy.Update();
    }
    for (CAttributeIterator it(packet, "CStationaryWeapon"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        const uint32_t id = c.GetCommandId();
        if (id == 0) {
            // The name is used only if its terminator lies within the payload, so that reading it
            // can't run past the end.
            if (strnlen(c.GetString(), c.DataSize()) < c.DataSize())
                ResubscribeGameEventByName(this, &useQueryEvent, c.GetString());
            continue;
        }
        // Each id from here on reads four bytes; shorter payloads are skipped.
        if (c.DataSize() < 4) continue;
        const float v = SwReal(c);
        switch (id) {
        case 1: {
            // Only the two mounted kinds: another number would name a
            // gun of the table (or none) that has no mounted model.
            const int32_t kind = int32_t(c.GetWord());
            // Kind 0 gives weapon id 11 and kind 1 gives 12. Any other number leaves the weapon
            // and its id as they were.
            if (kind >= 0 && kind < kStationaryKinds) {
                weaponId = kStationaryFirstId + kind;
                weapon = GetWeaponProperties(weaponId);
            }
            break;
        }
        case 2: baseYaw = v; break;
        case 3: basePitch = v; break;
        case 4: pitchUp = v; break;
        case 5: pitchDown = v; break;
        case 6: yawRangeA = v; break;
        case 7: yawRangeB = v; break;
        case 8: userOffset = {0, 0, v}; break;
        case 9: cameraDistance = v; break;
        case 10: cameraHeight = v; break;
        case 12: maxSpinSpeed = v; break;
        case 13: spinAcceleration = v; break;
        case 14: maxPitchSpeed = v; break;
        case 15: pitchDamping = v; break;
        case 16: userDistance = v * 10; break;
        case 17: yawOffset = SwRadians(v); break;
        default: break;
        }
    }
    // A free gun returns to its base yaw, while one in use keeps the aim its user gave it.
    if (!user) yaw = bodyYaw = baseYaw;
    // Done after the loop, because a limit combines a base and a range that may arrive in either
    // order.
    RecomputeLimits();
    dirty = 1;
}

// The two mounted kinds have fixed distances; the attribute's value counts only while the id is
// neither of them.
float CStationaryWeapon::GetUserDistance() const {
    if (weaponId == kMinigunId) return kMinigunUserDistance;
    if (weaponId == kMountedGunId) return kMountedGunUserDistance;
    return userDistance;
}

float CStationaryWeapon::GetYawOffset() const {
    if (weaponId == kMinigunId) return 0;
    if (weaponId == kMountedGunId) return kMountedGunYawOffset;
    return yawOffset;
}

int32_t CStationaryWeapon::SetUser(void* newUser) {
    // The first claim wins. Even the present user gets 0 when claiming again.
    if (user) return 0;
    user = newUser;
    // Drops what is left of the droop motion, so that the barrel starts from rest when the gun is
    // next free.
    pitchVelocity = 0;
    return 1;
}

void CStationaryWeapon::ReleaseUser() {
    // Nothing the last user set in the flags carries over to the next one. Yaw and pitch stay, and
    // the tick lets the barrel droop from there.
    flags = 0;
    user = nullptr;
}

bool CStationaryWeapon::DropAsPickup() {
    ReleaseUser();
    return true;
}

void CStationaryWeapon::UpdateUserPosition() {
    if (!clump) return;
    VxMatrix m = *VxFrameGetLTM(VpClumpGetFrame(clump));
    // Turned by bodyYaw and not by yaw, so the user stands still while the gun swings within
    // yawLead. The offset is then carried along the turned axes: an offset of -8 on z puts the
    // user 8 units back along the root's at axis.
    VxMatrixRotate(&m, &kAxisY, bodyYaw, vxCOMBINEPRECONCAT);
    userPosition = {m.pos.x + userOffset.x * m.right.x + userOffset.y * m.up.x + userOffset.z * m.at.x,
                    m.pos.y + userOffset.x * m.right.y + userOffset.y * m.up.y + userOffset.z * m.at.y,
                    m.pos.z + userOffset.x * m.right.z + userOffset.y * m.up.z + userOffset.z * m.at.z};
}

uint32_t CStationaryWeapon::SetAim(float yawRequest, float pitchRequest, float* yawDifference,
                                   float* worldYaw, float* pitchOut) {
    float y = yawRequest;
    float top = maxYaw, bottom = minYaw;
    if (y > 180) {
        y -= 360;
        top -= 360;
    } else if (y < -180) {
        y += 360;
        bottom += 360;
    }
    uint32_t result = 0;
    // A yaw that is neither within the limits nor close to one leaves the stored yaw alone; pitch,
    // body and reports are still brought up to date below.
    if (bottom <= y && y <= top) {
        yaw = y;
        result = 1;
    } else {
        if (std::fabs(y - top) < kYawSnap) yaw = top;
        if (std::fabs(y - bottom) < kYawSnap) {
            yaw = bottom;
            result = 1;
        }
    }
    // The body is dragged along once the gun leads it by more than yawLead. With a lead of 10,
    // bodyYaw 10 and a new yaw of 25, the difference of 15 is cut to 10 and the body moves to 15.
    float difference = yaw - bodyYaw;
    if (difference > yawLead) {
        difference = yawLead;
        bodyYaw = yaw - yawLead;
    } else if (difference < -yawLead) {
        difference = -yawLead;
        bodyYaw = yaw + yawLead;
    }
    if (yawDifference) *yawDifference = difference;
    // World yaw and pitch are reported in radians, the difference to the body in degrees.
    if (worldYaw) *worldYaw = SwRadians(yaw + headingOffset);
    // Pitch is clamped to its limits instead of refused, and has no part in the result.
    pitch = pitchRequest;
    if (pitchRequest < minPitch) pitch = minPitch;
    if (pitchRequest > maxPitch) pitch = maxPitch;
    if (pitchOut) *pitchOut = SwRadians(pitch);
    dirty = 1;
    return result;
}

uint32_t CStationaryWeapon::AimByStick(float* yawDifference, float* worldYaw, float* pitchOut, float stickX,
                                       float stickY) {
    // The step applies per call: a deflection of 0.05 asks for 2 degrees more. The sum goes
    // through SetAim, so the limits hold here too.
    if (stickX != 0 || stickY != 0)
        return SetAim(yaw + kStickDegrees * stickX, pitch + kStickDegrees * stickY, yawDifference, worldYaw,
                      pitchOut);
    // A stick at rest only reports; dirty stays unset and no frame is turned.
    if (yawDifference) *yawDifference = yaw - bodyYaw;
    if (worldYaw) *worldYaw = SwRadians(yaw + headingOffset);
    if (pitchOut) *pitchOut = SwRadians(pitch);
    return 1;
}

bool CStationaryWeapon::AimAt(float* yawDifference, float* worldYaw, float* pitchOut, float yawRadians,
                              float pitchRadians) {
    // Undoes the conversion SetAim reports with: a world yaw of 120 degrees with a headingOffset
    // of 90 is a local yaw of 30.
    const float y = yawRadians * 180 / kPi - headingOffset;
    const float p = pitchRadians * 180 / kPi;
    // An unchanged aim is only reported, which saves a rebuild and counts as success.
    if (y == yaw && p == pitch) {
        AimByStick(yawDifference, worldYaw, pitchOut, 0, 0);
        return true;
    }
    return SetAim(y, p, yawDifference, worldYaw, pitchOut) != 0;
}

float CStationaryWeapon::SetYaw(float worldYaw) {
    float local = worldYaw * 180 / kPi - headingOffset;
    if (local > 180)
        local -= 360;
    else if (local < -180)
        local += 360;
    if (local < minYaw || local > maxYaw) {
        // Angles are brought to whole degrees from 0 to 359 before choosing a limit. With limits
        // -60 and 60, a yaw of -100 becomes 260, which is 200 from 60 and 40 from 300, so minYaw
        // is taken.
        const int32_t at = (int32_t(local) + 360) % 360;
        const int32_t top = (int32_t(maxYaw) + 360) % 360;
        const int32_t bottom = (int32_t(minYaw) + 360) % 360;
        local = std::abs(at - top) < std::abs(at - bottom) ? maxYaw : minYaw;
    }
    if (local != yaw) {
        yaw = local;
        // The yaw part and the user position are updated at once, so a caller can read where to
        // stand without waiting for the tick. The pitch parts follow in the next Rebuild.
        SwTurnFrame(yawFrame, yawBase, kAxisY, yaw);
        bodyYaw = yaw;
        UpdateUserPosition();
    }
    bodyYaw = yaw;
    pitch = 0;
    dirty = 1;
    return yaw;
}

bool CStationaryWeapon::IsPointInYawRange(const VxV3d* point) {
    const VxV3d* p = GetPosition();
    if (!p) return false;
    VxV3d d = SwSub(*point, *p);
    const float l = std::sqrt(SwDot(d, d));
    if (l > 0) d = {d.x / l, d.y / l, d.z / l};
    // The arccosine gives an unsigned angle from the world z axis; the sign of x then picks the
    // limit to test. The clamp keeps a rounded value just above 1 from yielding NaN.
    const float a = std::acos(std::clamp(d.z, -1.0f, 1.0f));
    if (d.x > 0) return a <= SwRadians(maxYaw);
    return -a >= SwRadians(minYaw);
}

// Poses the frames only: yaw, pitch and dirty are untouched and the limits are not applied, so the
// next Rebuild brings back the stored aim.
float CStationaryWeapon::FaceUser(const VxV3d* point) {
    const float h = SwRadians(yaw + headingOffset);
    if (!yawFrame) return h;
    const VxV3d f{std::sin(h), 0, std::cos(h)};
    VxV3d t = SwSub(*point, VxFrameGetLTM(yawFrame)->pos);
    t.y = 0;
    const float l = std::sqrt(SwDot(t, t));
    if (l > 0) t = {t.x / l, 0, t.z / l};
    // The arccosine has no sign, so the cross product of the two flat directions supplies it:
    // facing along z, a point toward positive x gives a positive turn.
    float g = std::acos(std::clamp(SwDot(f, t), -1.0f, 1.0f));
    if (t.x * f.z - t.z * f.x <= 0) g = -g;
    SwTurnFrame(yawFrame, yawBase, kAxisY, yaw + g * kDegreesPerRadian);
    const bool hasFire = art[kArtFire] || art[kArtFire1];
    for (int i = 0; i < 2; ++i) {
        VxFrame* frame = pitchFrames[i];
        if (!frame) continue;
        // The part is first set to the stored pitch, because the muzzle and the point are measured
        // from that pose and the correction is added to it.
        SwTurnFrame(frame, pitchBase[i], kAxisX, pitch);
        if (!hasFire) continue;
        const VxMatrix* pitchWorld = VxFrameGetLTM(frame);
        const VxMatrix* aim = GetFireAimMatrix();
        // Expresses a world vector in the pitch part's own axes, where a turn about x moves things
        // only in the y-z plane.
        const auto local = [&](const VxV3d& v) {
            return VxV3d{SwDot(v, pitchWorld->right), SwDot(v, pitchWorld->up), SwDot(v, pitchWorld->at)};
        };
        const VxV3d a = local(aim->at);
        const VxV3d q = local(SwSub(aim->pos, pitchWorld->pos));
        const VxV3d u = local(SwSub(*point, pitchWorld->pos));
        const float aa = a.y * a.y + a.z * a.z;
        const float uu = u.y * u.y + u.z * u.z;
        // A barrel direction or a point with no extent in that plane defines no angle; the part
        // then keeps the stored pitch.
        if (!(aa > 0) || !(uu > 0)) continue;
        // c is the point of the barrel's line nearest the pitch axis. The muzzle may sit off that
        // axis, so aiming the part itself at the point would miss.
        const float s = -(q.y * a.y + q.z * a.z) / aa;
        const VxV3d c{0, q.y + s * a.y, q.z + s * a.z};
        const float cc = c.y * c.y + c.z * c.z;
        // k1 is the present angle between c and the point, k2 the angle at which the line passes
        // through the point. If the line runs 1 above the axis and the point is 2 straight ahead,
        // k1 is 90 and k2 is 60 degrees, so the part turns 30 degrees past the stored pitch.
        const float k1 = std::acos(std::clamp((c.y * u.y + c.z * u.z) / std::sqrt(cc * uu), -1.0f, 1.0f));
        const float k2 = std::acos(std::clamp(std::sqrt(cc / uu), -1.0f, 1.0f));
        SwTurnFrame(frame, pitchBase[i], kAxisX, pitch - (k2 - k1) * kDegreesPerRadian);
    }
    return h + g;
}

float CStationaryWeapon::Fire(const VxMatrix* aim, void* shooter, int32_t* fired) {
    if (weaponId == kMinigunId) {
        // Without this first push the tick would treat the barrel as resting and never speed it
        // up.
        if (spinSpeed < kMinSpin) spinSpeed = kMinSpin;
        // With a top spin of 20, shots start at 14. Until then the call reports no shot but still
        // returns the usual interval.
        if (spinSpeed < kMinigunFireSpin * maxSpinSpeed) {
            spinState = SpinUp;
            if (fired) *fired = 0;
            return GetFireInterval(weapon);
        }
    }
    // Reached at once by the mounted gun, which has no spin-up.
    spinState = SpinFiring;
    return CWeaponInstance::Fire(aim, shooter, fired);
}

void CStationaryWeapon::Rebuild() {
    if (weaponId == kMinigunId && barrelFrame) SwTurnFrame(barrelFrame, barrelBase, kAxisZ, barrelAngle);
    // A model without a yaw part keeps its pose: only what it has turns.
    SwTurnFrame(yawFrame, yawBase, kAxisY, yaw);
    // The user position depends on bodyYaw, which the aiming calls may have changed.
    UpdateUserPosition();
    for (int i = 0; i < 2; ++i) SwTurnFrame(pitchFrames[i], pitchBase[i], kAxisX, pitch);
    // Measured after the yaw turn above, so that muzzle and yaw agree: a muzzle bearing of 120
    // degrees at yaw 30 gives 90. While someone uses the gun the offset is held, which keeps the
    // world yaw conversion steady.
    if (!user && clump && (art[kArtFire] || art[kArtFire1])) {
        const VxV3d d = SwSub(GetFireMatrix()->pos, VxFrameGetLTM(VpClumpGetFrame(clump))->pos);
        headingOffset = std::atan2(d.x, d.z) * kDegreesPerRadian - yaw;
    }
}

void CStationaryWeapon::PlaySpinSounds() {
    // Sounds start and stop on a change of state only; the tick stores the previous state after
    // this call.
    if (spinState == previousSpinState) return;
    const VxV3d where = yawFrame ? VxFrameGetLTM(yawFrame)->pos
                                 : (clump ? VxFrameGetLTM(VpClumpGetFrame(clump))->pos : VxV3d{0, 0, 0});
    // Clearing the handle along with the stop keeps a sound from being stopped twice.
    const auto stop = [](SoundHandle*& handle) {
        if (handle) Sound::Stop(handle);
        handle = nullptr;
    };
    switch (spinState) {
    case SpinFiring:
        if (previousSpinState == SpinUp) stop(spinUpSound);
        if (previousSpinState == SpinDown) stop(spinDownSound);
        if (art[kArtFire] || art[kArtFire1])
            fireSound =
                Sound::PlayByIndexWithRange(weapon->fireSound, &GetFireMatrix()->pos, weapon->loopSound,
                                            weapon->soundNear, weapon->soundFar, 1.0f);
        break;
    case SpinUp:
        if (previousSpinState == SpinDown) stop(spinDownSound);
        spinUpSound = Sound::PlayByName("Minigun Spin Up", &where, 0, 1.0f);
        break;
    case SpinDown:
        if (previousSpinState == SpinFiring) stop(fireSound);
        if (previousSpinState == SpinUp) stop(spinUpSound);
        spinDownSound = Sound::PlayByName("Minigun Spin Down", &where, 0, 1.0f);
        break;
    case SpinIdle:
        // This is how the mounted gun's fire sound ends, as it goes from firing straight to idle.
        if (previousSpinState == SpinFiring) stop(fireSound);
        break;
    default: break;
    }
}

void CStationaryWeapon::HandleEvents(const CMsg& msg) {
    if (msg.id != iMsgRunningTick.node) return;
    if (!user) {
        // True on one frame in 16: a phase of 5 checks on frames 11, 27 and so on.
        if ((uint32_t(promptPhase) + frameCounter) % kPromptEvery == 0) {
            VxV3d heroAt;
            hero::GetHeroFramePosition(&heroAt);
            const VxV3d d = SwSub(userPosition, heroAt);
            if (SwDot(d, d) < kPromptRangeSq)
                if (const VxV3d* p = GetPosition())
                    SendGameEvent(GameEventIdFromName("DisplayCanUse"), const_cast<VxV3d*>(p));
        }
        if (pitch != minPitch) {
            // A damped spring toward minPitch. From pitch 20 with minPitch 0 and no speed, the
            // pull is -1.6; a maxPitchSpeed of 1 cuts it to -1, a damping of 0.9 makes it -0.9,
            // and the pitch becomes 19.1.
            const float v =
                std::clamp(pitchVelocity + kDroopSpring * (minPitch - pitch), -maxPitchSpeed, maxPitchSpeed);
            pitchVelocity = v * pitchDamping;
            pitch += pitchVelocity;
            // Landing exactly on minPitch makes the test above fail from then on, so a resting gun
            // stops asking for rebuilds.
            if (std::fabs(pitch - minPitch) < kDroopSnap) {
                pitch = minPitch;
                pitchVelocity = 0;
            }
            dirty = 1;
        }
    }
    if (weaponId == kMinigunId) {
        if (spinSpeed > 0) {
            if (IsTriggerHeld()) {
                // The factor 60 makes the acceleration a step per frame at 60 frames a second; a
                // frame twice as long adds twice as much.
                spinSpeed += spinAcceleration * frameTime * 60;
            } else {
                spinState = SpinDown;
                spinSpeed -= spinAcceleration * frameTime * 60;
            }
            // The inner maximum keeps the clamp's bounds in order even for a negative top speed.
            spinSpeed = std::clamp(spinSpeed, 0.0f, std::max(maxSpinSpeed, 0.0f));
            barrelAngle += spinSpeed;
            if (barrelAngle > 360) barrelAngle -= 360;
            dirty = 1;
        } else {
            // Forgotten, not stopped: they play out.
            spinUpSound = spinDownSound = fireSound = nullptr;
            spinState = SpinIdle;
        }
    } else if (weaponId == kMountedGunId && !IsTriggerHeld()) {
        // The mounted gun has no spin-down; releasing the trigger ends its firing state here.
        spinState = SpinIdle;
    }
    // Runs once the state is settled for this tick, including what Fire set since the last one.
    PlaySpinSounds();
    if (dirty) {
        // However many calls changed the aim since the last tick, the frames are rebuilt once.
        dirty = 0;
        Rebuild();
    }
    previousSpinState = spinState;
}

void CStationaryWeapon::OnBulletHit(const VxV3d*, const VxV3d*, const VxV3d*, int32_t) {
    // Leaves the gun's frame and a ricocheting metal surface in the shared hit record; the
    // arguments are not used.
    fysx::CollisionHit.frame = yawFrame;
    fysx::CollisionHit.surface = {kGunMaterial, kGunRicochet};
}

int32_t CStationaryWeapon::TestBullet(BulletEvent* event) {
    if (!event || proxy.GetState() == fysx::kFysxInactive) return 0;
    // Lets the gun's own shots through. An object with several bases can have a different address
    // for each, so the shooter is compared as the weapon instance.
    if (event->shooter == static_cast<CWeaponInstance*>(this)) return 0;
    if (event->isBlast) {
        const float blast = event->BlastRadius();
        const VxV3d c = proxy.bound.centre;
        VxV3d d = SwSub(c, event->start);
        const float r = proxy.bound.radius;
        // Squares are compared: with a bounding radius of 3 and a blast radius of 4, the centres
        // must be less than 5 apart.
        if (!(SwDot(d, d) < r * r + blast * blast)) return 0;
        // Without `apply` the caller only learns that the blast reaches the gun.
        if (!event->apply) return 1;
        const float l = std::sqrt(SwDot(d, d));
        // A blast right at the centre has no direction; the push then stays zero instead of
        // dividing by zero.
        if (l > 0) d = {d.x / l, d.y / l, d.z / l};
        const VxV3d push{d.x * kBlastPush, d.y * kBlastPush, d.z * kBlastPush};
        OnBulletHit(&c, &event->start, &push, event->blastWeapon);
        return 1;
    }
    if (BulletTestProxyClump(event, &proxy) != kBulletHit) return 0;
    fysx::CollisionHit.object = static_cast<bulletHittable*>(this);
    return 1;
}

void CStationaryWeapon::HandleEvent(GEventId id, void* data) {
    if (id == BulletCollisionEventId() || id == BulletExplosionEventId())
        TestBullet(static_cast<BulletEvent*>(data));
    // A soldier asking for the nearest gun: this one answers when its user
    // position is nearer to him than the best answer so far (a gun in use
    // answers too).
    if (id == useQueryEvent && id != 0 && data) {
        // The context is shared by the guns that answer, and each lowers weaponDistanceSq when it
        // is nearer, so the nearest remains at the end and the first of equals wins. The value the
        // asker starts with acts as the squared search range.
        auto* asked = static_cast<VXS::strategy::BehaviorContext*>(data);
        if (!asked->owner) return;
        const VxV3d d = SwSub(userPosition, asked->owner->CurrentPosition());
        const float q = SwDot(d, d);
        if (q < asked->weaponDistanceSq) {
            asked->weaponDistanceSq = q;
            asked->foundWeapon = this;
        }
    }
}

}  // namespace VXS::MG::Weapons
