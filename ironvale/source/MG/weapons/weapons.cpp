/*
 * Holds the global weapon table, fills it from level attributes and answers queries by weapon id.
 * weapons::HandleAttributes sets the global scales itself and passes other ids through
 * ClassifyWeaponAttribute to find the record and field to write. The accessors go through
 * GetWeaponProperties and apply the speed, impact and fire-rate scales on reading, while the model
 * scales are applied once, when a model is found. Order within a packet therefore matters: model
 * scales before models, and a shell model's name before its shell count. The records are static
 * and outlive the weapons object, whose destructor frees their shells.
 */
#include "weapons/weapons.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <cstring>
#include <new>

#include "audiotoolkit.h"
#include "classfactory.h"
#include "error/fatalerror.h"
#include "fysx/simplexclump.h"
#include "maths/mgmaths.h"
#include "vxs_utils/utils.h"

namespace VXS::MG::Weapons {

namespace {

constexpr const char* kWeaponsFile = "source/MG/weapons/weapons";
constexpr const char* kWeaponFile = "source/MG/weapons/Weapon";

// The records, plus one spare that ids outside the table read and write.
CWeapon WeaponRecords[kWeaponCount + 1];

CAttributeHandler* CreateWeapons(const CAttributePacket&) { return new weapons; }
CAttributeHandler* CreateBulletTweak(const CAttributePacket&) { return new BulletTweak; }
// The registrars are built during static initialisation, which pairs each entity name with its
// factory without a call from elsewhere in this code.
const CClassRegistrar weaponsRegistrar("weapons", CreateWeapons);
const CClassRegistrar bulletTweakRegistrar("BulletTweak", CreateBulletTweak);

// The command's text when it is terminated inside the command; else null.
const char* CommandText(const CAttributeCommand& c) {
    // GetString is used as a C string, so a zero byte must lie within DataSize bytes; otherwise a
    // later strncpy or name lookup would read past the command's data.
    if (c.DataSize() == 0 || !std::memchr(c.GetData(), 0, c.DataSize())) return nullptr;
    return c.GetString();
}

// A sound index by name: unchanged for an empty or absent name.
void SetSoundByName(int32_t* field, const char* name) {
    if (!name || !*name) return;
    *field = AudioToolkitManager::FindSoundByName(name);
}

// The per-weapon effects the weapons entity installs over the defaults.
void InstallWeaponEffectOverrides() {
    // Ids not listed here, such as 1, 8 and 9, keep the hooks their record already has, which the
    // CWeapon constructor set to FireSmoke, QueueTracer and QueueMuzzleFlash.
    WeaponRecords[0].fireEffect = FireRocketSpurt;
    for (int32_t id : {2, 10, 11, 12}) WeaponRecords[id].fireEffect = FireSmoke;
    for (int32_t id : {3, 4, 5, 6, 7}) WeaponRecords[id].fireEffect = FireDriftingSmoke;
    // These two ids are also in the loop above, so they end up with drifting smoke at the muzzle
    // as well as the rocket trail and flash.
    for (int32_t id : {kRocketLauncherId, kAirstrikeMissileId}) {
        WeaponRecords[id].trailEffect = RocketTrail;
        WeaponRecords[id].flashEffect = RocketLaunchFlash;
    }
}

// Unpacks 0xAARRGGBB into red, green, blue, alpha order. For example 0xC8FFB231 becomes {255, 178,
// 49, 200}, the default of the first spare colour.
void SetColour(EffectColour* colour, uint32_t argb) {
    *colour = {uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24)};
}

}  // namespace

// A scale of 1 changes nothing. The records keep their unscaled figures, so a new fire-rate, speed
// or impact scale takes effect on every weapon at the next read.
float FireRateScale = 1.0f;
float BulletSpeedScale = 1.0f;
float ImpactScale = 1.0f;
float GunModelScale = 1.0f;
float GrenadeModelScale = 1.0f;
int32_t TracerInterval = 5;
// One flag per weapon id, set once its model has been scaled, because ScaleClump changes the
// shared clump in place and a second pass would multiply the size again.
int32_t ModelScaled[kWeaponCount] = {};
int32_t WeaponsListPresent = 0;
int32_t ShellBounceSound = -1;

EffectColour BulletTweakSpare[2] = {{255, 178, 49, 200}, {250, 229, 160, 200}};

CWeapon::CWeapon()
    : fireEffect(FireSmoke),
      reloadEffect(PlayReloadSound),
      trailEffect(QueueTracer),
      flashEffect(QueueMuzzleFlash) {}

CWeapon::~CWeapon() { FreeShells(this); }

bool IsValidWeaponId(int32_t id) { return id >= 0 && id < kWeaponCount; }

// The result is never null, so callers use it unchecked. Ids such as -1 or 19 land on element 19,
// and writes made through them leave the real weapons alone.
CWeapon* GetWeaponProperties(int32_t id) { return &WeaponRecords[IsValidWeaponId(id) ? id : kWeaponCount]; }
float GetBulletSpeed(int32_t id) { return GetWeaponProperties(id)->bulletSpeed * BulletSpeedScale; }
float GetImpactForce(int32_t id) { return GetWeaponProperties(id)->impactForce * ImpactScale; }
// There is no upper bound: 13 to 16 answer true, and so do 17, 18 and anything larger.
bool IsGrenadeWeaponId(int32_t id) { return id > kLastGunId; }
bool IsProjectileWeaponId(int32_t id) { return id == kRocketLauncherId || id == kAirstrikeMissileId; }

float GetBulletLifetime(int32_t id) {
    const CWeapon* w = GetWeaponProperties(id);
    // With thrust, the range field itself is the lifetime. Otherwise it is distance over speed:
    // range 150 and speed 300 give 0.5. Both fields are stored as ten times their attribute, so
    // that factor cancels out.
    return w->thrust != 0 ? w->range : w->range / w->bulletSpeed;
}

float GetWeaponRange(int32_t id) { return GetWeaponProperties(id)->range; }
float GetWeaponAccuracy(int32_t id) { return GetWeaponProperties(id)->accuracyFloor; }
int32_t GetClipSize(int32_t id) { return GetWeaponProperties(id)->clipSize; }
int32_t GetPelletCount(int32_t id) { return GetWeaponProperties(id)->pellets; }
float GetDrag(int32_t id) { return GetWeaponProperties(id)->drag; }
float GetProjectileSpeed(int32_t id) { return GetWeaponProperties(id)->thrust; }
VpClump* GetProjectileModel(int32_t id) { return GetWeaponProperties(id)->projectileModel; }
float GetWeaponAttribute17(int32_t id) { return GetWeaponProperties(id)->kind17; }
float GetGrenadeFuseTime(int32_t id) { return GetWeaponProperties(id)->fuseTime; }
float GetRandomPelletTurn(int32_t id) { return GetWeaponProperties(id)->pelletSpread * UnitRandom(); }

float GetWeaponDamageAt(int32_t id, float distance) {
    const CWeapon* w = GetWeaponProperties(id);
    // Damage is full until one unit short of the fall-off distance, then drops linearly to 0. With
    // falloff 25, a hit at 20 does full damage, one at 24.75 a quarter, and one beyond 25 nothing.
    const float reach = w->falloff - distance;
    if (reach < 0) return 0;
    return w->damage * std::min(reach, 1.0f);
}

int32_t GetShellBounceSound() { return ShellBounceSound; }
float GetFireInterval(const CWeapon* weapon) { return weapon->fireInterval * FireRateScale; }

void CallWeaponMuzzleEffect(int32_t id, const VxV3d* point, const VxV3d* direction, float speed,
                            float width) {
    // The record is taken non-const because the fire effect receives the whole weapon as well as
    // the shot's position and direction.
    CWeapon* w = GetWeaponProperties(id);
    if (w->fireEffect) w->fireEffect(point, direction, w, speed, width);
}

void CallWeaponReloadEffect(int32_t id, const VxV3d* point) {
    const CWeapon* w = GetWeaponProperties(id);
    if (w->reloadEffect) w->reloadEffect(point);
}

void CallWeaponTrailEffect(int32_t id, const VxV3d* head, const VxV3d* tail, Bullet::Bullet* bullet) {
    const CWeapon* w = GetWeaponProperties(id);
    if (w->trailEffect) w->trailEffect(head, tail, bullet);
}

int32_t CallWeaponFlashEffect(int32_t id, const VxV3d* origin, const VxMatrix* matrix, float age) {
    const CWeapon* w = GetWeaponProperties(id);
    return w->flashEffect ? w->flashEffect(origin, matrix, age) : 0;
}

bool AllocateShells(CWeapon* weapon, int32_t count, VpClump* model) {
    // The old array must go first, since the pointer is about to be overwritten and the record is
    // its only owner here.
    if (weapon->shells) FreeShells(weapon);
    // A negative count becomes 0 and 100 becomes 64. A count of 0 still yields a non-null, empty
    // array, so shellCount, not the pointer, tells whether there are casings to use.
    count = std::clamp(count, 0, kMaxShells);
    weapon->shells = new (std::nothrow) fysx::SimplexClump[size_t(count)];
    if (!weapon->shells) FatalError(kWeaponFile, 181, "Couldn't allocate a simplex clump in Allocate Shells");
    weapon->shellCount = count;
    weapon->nextShell = 0;
    for (int32_t i = 0; i < count; ++i)
        if (!weapon->shells[i].init(model)) FatalError(kWeaponFile, 190, "Failed to Init Shell");
    return true;
}

// Shared by AllocateShells, the record's destructor and the weapons destructor. Clearing the
// pointer makes a repeated call return at once, and zeroing the count and index stops them
// referring to the deleted array.
void FreeShells(CWeapon* weapon) {
    if (!weapon->shells) return;
    delete[] weapon->shells;  // last to first
    weapon->shells = nullptr;
    weapon->shellCount = 0;
    weapon->nextShell = 0;
}

bool ClassifyWeaponAttribute(int32_t attributeId, int32_t* weapon, WeaponAttr* kind) {
    if (attributeId < kWeaponBlockStarts[0] || attributeId > kLastWeaponAttributeId) return false;
    int32_t d = 0;
    // Counts the block starts at or below the id, beginning at block 1, so an id in the first
    // block gives weapon 0 and one at the start of block 3 gives weapon 3. This relies on the
    // starts being in ascending order.
    for (int32_t n = 1; n < kWeaponBlockCount; ++n)
        if (kWeaponBlockStarts[n] <= attributeId) ++d;
    *weapon = d;
    *kind = WeaponAttrInBlock(d, attributeId - kWeaponBlockStarts[d]);
    return true;
}

weapons::weapons() {
    // All lists write the same static records, so a second one alive at the same time would
    // overwrite the first. The check comes before anything is changed.
    if (WeaponsListPresent) FatalError(kWeaponsFile, 248, "TWO WEAPONS LISTS IN LEVEL");
    InstallWeaponEffectOverrides();
    WeaponsListPresent = 1;
    std::copy(std::begin(kWeaponBlockStarts), std::end(kWeaponBlockStarts), blockStarts);
}

weapons::~weapons() {
    // The records are not destroyed with the entity, so their shells are freed here. Clearing the
    // flag afterwards lets the next level build its own list.
    for (int32_t id = 0; id < kWeaponCount; ++id) FreeShells(&WeaponRecords[id]);
    WeaponsListPresent = 0;
}

void weapons::HandleAttributes(const CAttributePacket& packet) {
    CAttributeHandler::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "weapons"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        const int32_t id = int32_t(c.GetCommandId());
        if (id >= 0x7FFF) FatalError(kWeaponsFile, 312, "logic error");
        const bool hasWord = c.DataSize() >= 4;
        const int32_t raw = hasWord ? int32_t(c.GetWord()) : 0;
        // The same four bytes are read both ways: raw as an integer and v as a float. Each case
        // below picks the form its attribute is stored in.
        const float v = std::bit_cast<float>(raw);
        if (id >= 0 && id <= 5) {
            if (!hasWord) continue;
            switch (id) {
            // The attribute is a rate but the scale multiplies an interval, hence the reciprocal:
            // a value of 2 gives 0.5 and halves the time between shots.
            case 0: FireRateScale = 1.0f / v; break;
            case 1: ImpactScale = v; break;
            case 2: BulletSpeedScale = v; break;
            case 3: GunModelScale = v; break;
            case 4: GrenadeModelScale = v; break;
            // The value counts the rounds between tracers, so 4 gives an interval of 5, the same
            // as the default.
            default: TracerInterval = raw + 1; break;
            }
            continue;
        }
        int32_t d;
        WeaponAttr kind;
        if (!ClassifyWeaponAttribute(id, &d, &kind)) continue;
        CWeapon& w = WeaponRecords[d];
        const char* text = CommandText(c);
        // Text kinds are let through without a full word, because a short name such as "ab" with
        // its terminator takes only three bytes. Numeric kinds without a word are skipped and keep
        // their present value.
        const bool isText = kind == WeaponAttr::FireSound || kind == WeaponAttr::Model ||
                            kind == WeaponAttr::ShellModel || kind == WeaponAttr::ProjectileModel ||
                            kind == WeaponAttr::ShellBounce;
        if (!isText && !hasWord) continue;
        switch (kind) {
        // Shots per second become seconds per shot, so 4 gives 0.25. A rate of 0 gives a very long
        // interval instead of a division by zero.
        case WeaponAttr::FireRate: w.fireInterval = v == 0 ? 10000.0f : 1.0f / v; break;
        case WeaponAttr::ImpactForce: w.impactForce = v / 1000; break;
        case WeaponAttr::BulletSpeed: w.bulletSpeed = v * 10; break;
        case WeaponAttr::Rumble:
            // Converting a NaN or out-of-range float to an integer is undefined, so non-finite
            // values become 0 and the rest are clamped first. Only the low eight bits are kept:
            // 300 is stored as 44.
            w.rumble = std::isfinite(v) ? uint8_t(int64_t(std::clamp(v, -2.0e9f, 2.0e9f))) : uint8_t(0);
            break;
        case WeaponAttr::AccuracyLoss: w.accuracyLoss = v; break;
        case WeaponAttr::RecoilKick: w.recoilKick = v * kPi / 180; break;
        case WeaponAttr::Shake: w.shake.strength = v; break;
        case WeaponAttr::AccuracyFloor: w.accuracyFloor = v; break;
        case WeaponAttr::ScopeStart: w.scopeStart = v; break;
        case WeaponAttr::ScopeLimit: w.scopeLimit = v; break;
        case WeaponAttr::ScopeFactor: w.scopeFactor = v; break;
        case WeaponAttr::Kind11: w.kind11 = raw; break;
        case WeaponAttr::ClipSize: w.clipSize = raw; break;
        case WeaponAttr::FireSound: SetSoundByName(&w.fireSound, text); break;
        case WeaponAttr::LoopSound: w.loopSound = raw; break;
        case WeaponAttr::SoundNear: w.soundNear = v; break;
        case WeaponAttr::SoundFar: w.soundFar = v; break;
        case WeaponAttr::Kind17: w.kind17 = v; break;
        case WeaponAttr::Model:
            if (text && *text) {
                w.model = FindClumpResourceByName(text);
                if (w.model && !ModelScaled[d]) {
                    // The scale is read at this moment, so attributes 3 and 4 affect only models
                    // named after them.
                    ScaleClump(w.model, d <= kLastGunId ? GunModelScale : GrenadeModelScale);
                    ModelScaled[d] = 1;
                }
            }
            break;
        case WeaponAttr::Pellets: w.pellets = raw; break;
        case WeaponAttr::PelletSpread: w.pelletSpread = v * kPi / 180; break;
        case WeaponAttr::Drag: w.drag = v; break;
        case WeaponAttr::ShellModel:
            std::memset(w.shellModel, 0, sizeof w.shellModel);
            // The buffer is cleared first and one byte is held back, so a name longer than 24
            // characters is cut and still terminated. Missing text leaves the name empty, which
            // turns off the shell count below.
            if (text) std::strncpy(w.shellModel, text, kShellModelNameLength - 1);
            break;
        case WeaponAttr::ShellCount:
            // Shells are cloned from the model named earlier in the packet. Without a name, or
            // when no clump is found for it, the current shells stay as they are.
            if (w.shellModel[0]) {
                if (VpClump* shell = FindClumpResourceByName(w.shellModel))
                    if (!AllocateShells(&w, raw, shell))
                        FatalError(kWeaponFile, 272, "%s %s", "Failed to create shell table from shell model",
                                   w.shellModel);
            }
            break;
        case WeaponAttr::ShellSpeed: w.shellSpeed = v; break;
        case WeaponAttr::ShellSpeedSpread: w.shellSpeedSpread = v; break;
        case WeaponAttr::ShellSpin: w.shellSpin = v; break;
        // Damage is given in hundredths, so 50 is stored as 0.5.
        case WeaponAttr::Damage: w.damage = v / 100; break;
        case WeaponAttr::Kind27: w.kind27 = v / 100; break;
        case WeaponAttr::Falloff: w.falloff = v / 100; break;
        case WeaponAttr::Kind29: w.kind29 = raw; break;
        case WeaponAttr::Range: w.range = v * 10; break;
        case WeaponAttr::ProjectileModel:
            if (text && *text) w.projectileModel = FindClumpResourceByName(text);
            break;
        case WeaponAttr::Thrust: w.thrust = v; break;
        case WeaponAttr::GrenadeSpin: w.grenadeSpin = v; break;
        case WeaponAttr::GrenadeBody: w.grenadeBody = v; break;
        case WeaponAttr::FuseTime: w.fuseTime = v; break;
        // Written to the one global index, so all weapons share the last bounce sound named.
        case WeaponAttr::ShellBounce: SetSoundByName(&ShellBounceSound, text); break;
        case WeaponAttr::Ignored:
        case WeaponAttr::None:
        case WeaponAttr::Count: break;
        }
    }
}

void BulletTweak::HandleAttributes(const CAttributePacket& packet) {
    CAttributeHandler::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "BulletTweak"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        // A command too short for a colour is passed over, leaving the current colour in place.
        if (c.DataSize() < 4) continue;
        const uint32_t argb = c.GetWord();
        switch (c.GetCommandId()) {
        // Only index 0 of the tracer colour arrays is set from level data here; other entries are
        // untouched.
        case 0: SetColour(&TracerStartColours[0], argb); break;
        case 1: SetColour(&TracerEndColours[0], argb); break;
        case 2: SetColour(&MuzzleFlashColour, argb); break;
        case 3: SetColour(&BulletTweakSpare[0], argb); break;
        case 4: SetColour(&BulletTweakSpare[1], argb); break;
        default: break;
        }
    }
}

}  // namespace VXS::MG::Weapons
