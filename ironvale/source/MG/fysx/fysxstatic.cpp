// Static collidable objects: the damage stages and "FysxStatic".
#include "fysx/fysxstatic.h"

#include <cmath>
#include <cstring>
#include <new>

#include "ResourceManager/resource.h"
#include "classfactory.h"
#include "error/fatalerror.h"
#include "fysx/commandwords.h"
#include "fysx/queries.h"
#include "fysx/shrapnel.h"
#include "fysx/v3ops.h"
#include "maths/mgmaths.h"
#include "pluginslots.h"
#include "enemy/cover.h"
#include "enemy/enemy1.h"
#include "weapons/weapons.h"
#include "startup/sky/sky.h"
#include "vpclump.h"
#include "vpworld.h"
#include "vxframe.h"
#include "vxs_utils/utils.h"
#include "vxtexture.h"

namespace VXS::fysx {

namespace {

// Builds a collidable model from the clumps a packet names, one damage stage per clump, and swaps
// or hides the shown stage as hits add up. A line shot takes two steps: TestBullet records it in
// the shared CollisionHit, and OnBulletHit reads the point and normal back from there for
// ApplyDamage. A blast does its damage inside TestBullet. ApplyDamage picks the stage, throws
// shrapnel, takes the linked cover point out of use and sets wasHit, which the next Tick turns
// into one wobble.
constexpr const char* kFysxStaticSource = "source/MG/fysx/FysxStatic";
// The share of the destroying damage at which a linked cover point goes
// out of use.
constexpr float kCoverLossShare = 0.6666667f;

CAttributeHandler* CreateFysxStatic(const CAttributePacket& packet) { return new FysxStatic(packet); }

const CClassRegistrar fysxStaticRegistrar("FysxStatic", CreateFysxStatic);

// The clump a "CSystemCommands" resource id names, with its name.
VpClump* StageClump(const CAttributeCommand& c, const char** name) {
    // Both passes of ClumpArray::Init rely on this filter: the first sizes the array, the second
    // fills it, so they must accept the same commands. Anything but a clump resource gives null
    // and is skipped.
    if (c.GetCommandId() != kSysResourceId || !CSystemCommands::IsResourceId(c)) return nullptr;
    const char* type = nullptr;
    void* data = FindResourceById(c.GetString(), &type, nullptr, name);
    return data && type && std::strcmp(type, "vxID_CLUMP") == 0 ? static_cast<VpClump*>(data) : nullptr;
}

}  // namespace

// --------------------------------------------------------- ClumpAndProxy

ClumpAndProxy::~ClumpAndProxy() {
    if (clump) RemoveAndDestroyClump(clump);
}

bool ClumpAndProxy::Build(VpClump* source) {
    if (!source) FatalError(kFysxStaticSource, 51, "ClumpAndProxy::Build() can't clone NULL clump");
    clump = VpClumpClone(source);
    return clump && proxy.Build(clump, nullptr);
}

// The stages show in the running level's world (world slot 0), the one its
// world behaviour draws; the framework's start-up world is drawn by nobody
// once a level world is current.
void ClumpAndProxy::Show() {
    VpWorld* const world = worldSlots[0];
    // A clump already in the level's world is left alone, so a second call adds nothing twice.
    // With no world in slot 0 the clump stays where it is, but the proxy still becomes active.
    if (clump && world && VpClumpGetWorld(clump) != world) {
        if (VpWorld* other = VpClumpGetWorld(clump)) VpWorldRemoveClump(other, clump);
        VpWorldAddClump(world, clump);
    }
    proxy.SetState(kFysxActive);
}

void ClumpAndProxy::Hide() {
    if (clump && VpClumpGetWorld(clump)) VpWorldRemoveClump(VpClumpGetWorld(clump), clump);
    proxy.SetState(kFysxInactive);
}

void ClumpAndProxy::SetMatrix(const VxMatrix& m) { proxy.SetMatrix(&m); }

// ------------------------------------------------------------ ClumpArray

ClumpArray::~ClumpArray() { delete[] items; }

bool ClumpArray::Init(const CAttributePacket& packet) {
    uint32_t n = 0;
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next()) {
        const char* name = nullptr;
        if (StageClump(it.GetCommand(), &name)) ++n;
    }
    delete[] items;
    items = nullptr;
    count = 0;
    if (n > 0) {
        // Allocated once at the exact size: stages cannot be copied or moved, so the array could
        // not grow while it is filled.
        items = new (std::nothrow) ClumpAndProxy[n];
        if (!items) return false;
        count = n;
    }
    uint32_t built = 0;
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished() && built < count; it.Next()) {
        const char* name = nullptr;
        VpClump* source = StageClump(it.GetCommand(), &name);
        if (!source) continue;
        if (!items[built].Build(source))
            FatalError(kFysxStaticSource, 162, "%s %s", "could not build collision proxy from clump named",
                       name ? name : "");
        // Advances for clumps alone: a packet with a clump, a matrix and another clump fills items
        // 0 and 1.
        ++built;
    }
    current = 0;
    if (count == 0) return false;
    // Forced, because current is already 0 and an unforced call would show nothing.
    Select(0, true);
    return true;
}

void ClumpArray::Select(uint32_t index, bool force) {
    if (count == 0) return;
    const uint32_t i = index < count ? index : count - 1;
    if (i != current || force) {
        // The matrix is read before the switch because SetMatrix moves the shown stage alone; the
        // stage about to appear may still stand at an older place. With no clump shown yet, the
        // identity is used.
        VxMatrix m = FysxIdentityMatrix;
        if (clump)
            if (VxFrame* frame = VpClumpGetFrame(clump)) m = *VxFrameGetLTM(frame);
        // Hiding comes first so that a forced call for the stage already shown leaves it visible.
        items[current].Hide();
        clump = items[i].clump;
        proxy = &items[i].proxy;
        items[i].Show();
        items[i].SetMatrix(m);
        DynObjLightingAttachClump(clump, &lighting);
    }
    current = i;
}

// ------------------------------------------------------------ FysxStatic

FysxStatic::FysxStatic(const CAttributePacket& packet) {
    enabled = 1;
    if (!stages.Init(packet)) FatalError(kFysxStaticSource, 484, "Failed to find and initialize clump array");
    // Hidden stages go into the static list too; the state of each proxy then decides whether the
    // list-wide queries ask it.
    for (uint32_t i = 0; i < stages.count; ++i) MakeFysxObjectStatic(&stages.items[i].proxy);
    ReLinkMsg(tickId, "iMsgRunningTick", "VxUInt32");
}

FysxStatic::~FysxStatic() {
    UnsubscribeGameEvent(this, linkEventId);
    if (tickId.node) UnlinkAndUnRegisterMsg(tickId);
    UnsubscribeBulletEvents(this);
    delete shrapnel;
    shrapnel = nullptr;
}

int32_t FysxStatic::GetHitKind() { return takesDamage ? 2 : 3; }

void FysxStatic::OnBulletHit(const VxV3d*, const VxV3d*, const VxV3d* vector, int32_t weaponId) {
    const VxV3d force = v3::Scale(*vector, VXS::MG::Weapons::GetImpactForce(weaponId));
    // Point and normal come from CollisionHit, not from the arguments, so this must run while the
    // record still holds the hit on this object.
    const VxV3d point = CollisionHit.triangle.point;
    const VxV3d normal = CollisionHit.triangle.normal;
    ApplyDamage(&point, &force, &normal, VXS::MG::Weapons::GetWeaponDamageAt(weaponId, -1.0f));
}

int32_t FysxStatic::TestBullet(BulletEvent* e) {
    ColProxyClump* shown = stages.proxy;
    if (!e || !shown || shown->state == kFysxInactive) return 0;
    const VxV3d& c = shown->bound.centre;
    const float r = shown->bound.radius;
    if (e->isBlast) {
        // Sphere against sphere: with a bound of radius 2 and a blast of radius 5, a centre 6.9
        // away is hit and one exactly 7 away is not.
        const float reach = r + e->BlastRadius();
        const VxV3d d = v3::Sub(c, e->start);
        if (!(v3::LengthSq(d) < reach * reach)) return 0;
        // With apply zero the caller learns that the blast reaches the object, and nothing
        // changes.
        if (e->apply == 0) return 1;
        VxV3d dir = d;
        v3::NormaliseIfNonZero(dir);
        // A blast has no triangle, so the reversed direction serves as the normal. The push of 100
        // gives the shrapnel a strength of 100 * 0.001 = 0.1, whatever the weapon.
        const VxV3d push = v3::Scale(dir, 100);
        const VxV3d back = v3::Scale(dir, -1);
        const VxV3d centre = e->start;
        ApplyDamage(&centre, &push, &back, VXS::MG::Weapons::GetWeaponDamageAt(e->blastWeapon, -1.0f) * 10);
        return 1;
    }
    LineQuery q = MakeLineQuery(&e->start, &e->end, QueryStaticsAndWorld, 4, kWorldHeightOffset);
    // Starts from the nearest hit recorded so far, so that a stage behind an earlier hit does not
    // replace it.
    q.best = CollisionHit.distance;
    if (r * r + q.halfLengthSq < v3::LengthSq(v3::Sub(q.midpoint, c))) return 0;
    if (!shown->bound.IntersectLine(&e->start, &e->end)) return 0;
    if (!shown->IntersectLine(&q)) return 0;
    StoreObjectHit(&q);
    CollisionHit.object = static_cast<bulletHittable*>(this);
    return 1;
}

void FysxStatic::ApplyDamage(const VxV3d* hitPoint, const VxV3d* force, const VxV3d* normal, float amount) {
    if (takesDamage) {
        damage += amount;
        // The stage this much damage reaches; with no damage limit at all
        // every hit destroys.
        uint32_t stage = stages.count;
        if (maxDamage > 0) {
            // Each stage covers an equal share of maxDamage: with three stages and a limit of 100,
            // 50 damage gives 1.5 and so stage 1, while 100 gives 3, which is past the last stage.
            // One heavy hit can skip stages.
            const float s = damage / maxDamage * float(stages.count);
            stage = s >= float(stages.count) ? stages.count : s > 0 ? uint32_t(s) : 0;
        }
        if (stage < stages.count) {
            stages.Select(stage, false);
        } else if (stages.count > 0) {
            stages.items[stages.current].Hide();
            // The event data lives on the stack, so a handler that needs it later must copy it.
            DestroyedEventData data{{0, 0, 0}, {0, 1, 0}};
            if (stages.clump)
                if (VxFrame* frame = VpClumpGetFrame(stages.clump)) data.position = frame->modelling.pos;
            SendGameEvent(destroyedEventId, &data);
        }
    }
    // Shrapnel has its own switch: it is thrown even when hits add no damage, and on the
    // destroying hit as well.
    if (shrapnelEnabled && shrapnel) {
        shrapnel->SetPosition(hitPoint);
        shrapnel->Explode(normal, std::sqrt(v3::LengthSq(*force)) * 0.001f);
    }
    // The linked event's data is a cover point only when a cover point
    // sent it: anything else that event carried is left alone.
    if (linkedRecord && damage >= maxDamage * kCoverLossShare)
        for (coverh::cover* c = coverh::FirstCover(); c; c = coverh::NextActiveCover(c))
            if (static_cast<void*>(c) == linkedRecord) {
                // With maxDamage 100 this happens from about 66.7 damage on, before the object is
                // destroyed.
                coverh::ClearCoverActive(c);
                break;
            }
    // Set whether or not the hit added damage; several hits before the next tick still give one
    // wobble.
    wasHit = 1;
}

void FysxStatic::Tick() {
    if (!wasHit) return;
    wasHit = 0;
    const float range = wobbleAmplitude;
    if (!(range > 0) || !stages.clump) return;
    VxFrame* frame = VpClumpGetFrame(stages.clump);
    if (!frame) return;
    const float a = UnitRandom() * 2 * range - range;
    // Turns by the difference from the last angle, scaled by 1/60: with range 1, a random 0.75
    // gives a = 0.5, and from angle 0 a turn of about 0.0083 radians. The turns add up to the
    // latest angle times kFysxStep, so repeated hits do not make the model drift round.
    const float delta = (a - wobbleAngle) * kFysxStep;
    const VxV3d yAxis{0, 1, 0};
    VxMatrixRotateCosSin(&frame->modelling, &yAxis, 1 - std::cos(delta), std::sin(delta), vxCOMBINEPRECONCAT);
    wobbleAngle = a;
    VxMatrix copy = frame->modelling;
    SetFrameWorldMatrix(frame, &copy);
}

void FysxStatic::SetHittable(bool on) {
    if (uint32_t(on) == hittable) return;
    hittable = on;
    if (on)
        SubscribeBulletEvents(this);
    else
        UnsubscribeBulletEvents(this);
}

void FysxStatic::SetShrapnel(bool on) {
    // Switching on twice keeps the existing shrapnel and its settings. Switching off deletes both,
    // so commands 9 to 14 must be sent again after the next switch on.
    if (uint32_t(on) == shrapnelEnabled) return;
    shrapnelEnabled = on;
    if (on) {
        shrapnel = new Shrapnel;
        if (VxTexture* t = stages.clump ? GetClumpFirstTexture(stages.clump) : nullptr) {
            ++t->refCount;
            shrapnel->SetTexture(t);
        }
    } else {
        delete shrapnel;
        shrapnel = nullptr;
    }
}

void FysxStatic::Reset() {
    damage = 0;
    // Forced because the current stage may be hidden: a one-stage object is destroyed with current
    // still 0, and an unforced call would leave it invisible.
    stages.Select(0, true);
    if (stages.count) stages.items[stages.current].Show();
}

void FysxStatic::HandleAttributes(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next()) {
        VxMatrix m;
        if (it.GetCommand().GetCommandId() != kSysMatrix || !cmd::Matrix(it.GetCommand(), &m)) continue;
        if (!stages.clump) continue;
        position = m.pos;
        stages.items[stages.current].SetMatrix(m);
    }
    for (CAttributeIterator it(packet, "FysxStatic"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        const uint32_t id = c.GetCommandId();
        if (id == 4 || id == 8) {
            const char* name = cmd::String(c);
            if (!name) continue;
            if (id == 4)
                ResubscribeGameEventByName(this, &linkEventId, name);
            else
                destroyedEventId = GameEventIdFromName(name);
            continue;
        }
        uint32_t w;
        float f;
        if (!cmd::Word(c, &w)) continue;
        cmd::Real(c, &f);
        switch (id) {
        case 0:
            // Leaves the damage as it is, so a destroyed object shown this way is destroyed again
            // by its next damaging hit; command 1 clears the damage.
            if (stages.count) {
                if (w)
                    stages.items[stages.current].Show();
                else
                    stages.items[stages.current].Hide();
            }
            break;
        case 1:
            if (w) Reset();
            break;
        case 2: SetHittable(w != 0); break;
        case 3: takesDamage = w != 0; break;
        case 5: maxDamage = f; break;
        case 6: wobbleAmplitude = f; break;
        case 7: SetShrapnel(w != 0); break;
        case 9:
            if (shrapnel) shrapnel->SetTriangleCount(w);
            break;
        case 10:
            if (shrapnel) shrapnel->SetTetraCount(w);
            break;
        case 11:
            if (shrapnel) shrapnel->SetSize(f);
            break;
        case 12:
            if (shrapnel) shrapnel->SetJitter(f);
            break;
        case 13:
            if (shrapnel) shrapnel->burstSpeed = f;
            break;
        case 14:
            if (shrapnel) shrapnel->burstAim = f;
            break;
        default: break;
        }
    }
}

void FysxStatic::HandleEvent(GEventId id, void* data) {
    // An unset linkEventId is 0, so without this test event 0 would overwrite linkedRecord.
    if (id == 0) return;
    if (id == BulletCollisionEventId() || id == BulletExplosionEventId())
        TestBullet(static_cast<BulletEvent*>(data));
    else if (id == linkEventId)
        linkedRecord = data;
}

void FysxStatic::HandleEvents(const CMsg& msg) {
    if (tickId.node && msg.id == tickId.node) Tick();
}

}  // namespace VXS::fysx
