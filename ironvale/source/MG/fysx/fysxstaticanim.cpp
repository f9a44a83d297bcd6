// "FysxStaticAnimatable": a collidable model that plays one of two
// animations on a game event.
#include <cmath>
#include <new>

#include "animblend/animblend.h"
#include "classfactory.h"
#include "error/fatalerror.h"
#include "fysx/commandwords.h"
#include "fysx/fysxstatic.h"
#include "fysx/queries.h"
#include "fysx/v3ops.h"
#include "soundapi.h"
#include "vpclump.h"
#include "vxframe.h"
#include "vxs_utils/utils.h"
#include "vxssystem.h"

namespace VXS::fysx {

namespace {

// Plays one of two animation slots, each with an optional sound, on a clump that bullets and
// queries can meet. Attributes name the event for each slot; HandleEvent makes that slot current,
// and Tick advances it until Rewind sets currentSlot back to -1. A line shot is only recorded by
// TestBullet, while a blast calls OnBulletHit at once; OnBulletHit feeds "BULLETHITME" into the
// object's own HandleEvent, so a hit plays a slot only if that slot was given this event.
constexpr const char* kFysxStaticAnimSource = "source/MG/fysx/FysxStaticAnimatable";

CAttributeHandler* CreateFysxStaticAnimatable(const CAttributePacket& packet) {
    return new FysxStaticAnimatable(packet);
}

const CClassRegistrar fysxStaticAnimatableRegistrar("FysxStaticAnimatable", CreateFysxStaticAnimatable);

GEventId bulletHitMeId = 0;

}  // namespace

// Returns 0 until the first object of this class has been constructed.
GEventId FysxStaticAnimatable::BulletHitMeId() { return bulletHitMeId; }

FysxStaticAnimatable::FysxStaticAnimatable(const CAttributePacket& packet) {
    enabled = 1;
    if (bulletHitMeId == 0) bulletHitMeId = GameEventIdFromName("BULLETHITME");
    clump = CreateClumpFromResource(packet, this);
    if (!clump) FatalError(kFysxStaticAnimSource, 164, "Failed to create clump");
    blender = new (std::nothrow) MG::AnimBlender(2, clump);
    if (!blender) FatalError(kFysxStaticAnimSource, 168, "Failed to create animblender");
    if (!proxy.Build(clump, nullptr))
        FatalError(kFysxStaticAnimSource, 172, "Failed to find and initialize collision proxy");
    MakeFysxObjectStatic(&proxy);
    Rewind();
    DynObjLightingAttachClump(clump, &lighting);
    ReLinkMsg(tickId, "iMsgRunningTick", "VxUInt32");
    // Subscribed last, when the proxy and blender that the handlers use exist. The subscription
    // lasts as long as the object; command 0 changes the proxy's state instead, which TestBullet
    // checks.
    SubscribeBulletEvents(this);
}

FysxStaticAnimatable::~FysxStaticAnimatable() {
    UnsubscribeGameEvent(this, linkEventId);
    if (tickId.node) UnlinkAndUnRegisterMsg(tickId);
    UnsubscribeBulletEvents(this);
    for (char*& name : soundName) ReplaceString(&name, nullptr);
    // The blender was built on the clump, so it goes before the clump is destroyed.
    delete blender;
    blender = nullptr;
    for (GEventId id : playEventId) UnsubscribeGameEvent(this, id);
    if (clump) DestroyClumpAndClear(clump);
}

void FysxStaticAnimatable::Rewind() {
    // With no current slot, Tick stops advancing, and the next play event starts its slot even
    // when restart is off.
    currentSlot = -1;
    blender->SetTimeFraction(0);
}

void FysxStaticAnimatable::SetMatrix(const VxMatrix& m) {
    proxy.SetMatrix(&m);
    position = m.pos;
}

void FysxStaticAnimatable::OnBulletHit(const VxV3d* point, const VxV3d*, const VxV3d*, int32_t) {
    // Called directly rather than sent, so no other object reacts to this hit. The cast is needed
    // because event data is a plain void pointer; playing a slot does not read it.
    HandleEvent(bulletHitMeId, const_cast<VxV3d*>(point));
}

int32_t FysxStaticAnimatable::TestBullet(BulletEvent* e) {
    if (!e || proxy.state == kFysxInactive) return 0;
    const VxV3d& c = proxy.bound.centre;
    const float r = proxy.bound.radius;
    if (e->isBlast) {
        const float reach = r + e->BlastRadius();
        const VxV3d d = v3::Sub(c, e->start);
        if (!(v3::LengthSq(d) < reach * reach)) return 0;
        VxV3d dir = d;
        v3::NormaliseIfNonZero(dir);
        const VxV3d push = v3::Scale(dir, 100);
        const VxV3d centre = c;
        OnBulletHit(&centre, &e->start, &push, e->blastWeapon);
        return 1;
    }
    LineQuery q = MakeLineQuery(&e->start, &e->end, QueryStaticsAndWorld, 4, kWorldHeightOffset);
    q.best = CollisionHit.distance;
    if (r * r + q.halfLengthSq < v3::LengthSq(v3::Sub(q.midpoint, c))) return 0;
    if (!proxy.bound.IntersectLine(&e->start, &e->end)) return 0;
    if (!proxy.IntersectLine(&q)) return 0;
    StoreObjectHit(&q);
    CollisionHit.object = static_cast<bulletHittable*>(this);
    // Only a ColProxy part carries a frame; for another kind of object the cast gives null and the
    // frame in the record is left alone.
    if (auto* part = dynamic_cast<ColProxy*>(q.hitObject)) CollisionHit.frame = part->frame;
    return 1;
}

void FysxStaticAnimatable::HandleEvent(GEventId id, void* data) {
    if (id == 0) return;
    if (id == BulletCollisionEventId() || id == BulletExplosionEventId()) {
        TestBullet(static_cast<BulletEvent*>(data));
        return;
    }
    if (id == linkEventId) {
        linkedRecord = data;
        return;
    }
    // Slot 0 wins when both slots name the same event. An event that is also the link event never
    // gets here.
    const int k = id == playEventId[0] ? 0 : id == playEventId[1] ? 1 : -1;
    if (k < 0) return;
    // Nothing clears currentSlot when a one-shot animation ends, so with restart off its event
    // stays ignored until the other slot plays or the object is rewound.
    if (!restart[k] && currentSlot == k) return;
    currentSlot = k;
    blender->SwitchTo(k);
    blender->SetTimeFraction(0);
    if (soundName[k])
        if (const VxMatrix* m = proxy.GetMatrix())
            Sound::PlayByNameWithProperty(soundName[k], &m->pos, 1, 0, 1.0f);
}

void FysxStaticAnimatable::Tick() {
    if (currentSlot < 0) return;
    // Every 129th tick the frame is orthonormalised, else only marked.
    blender->MarkRootFrameChanged();
    blender->Update(nullptr, nullptr, frameTime);
}

void FysxStaticAnimatable::HandleEvents(const CMsg& msg) {
    if (tickId.node && msg.id == tickId.node) Tick();
}

void FysxStaticAnimatable::HandleAttributes(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next()) {
        VxMatrix m;
        if (it.GetCommand().GetCommandId() == kSysMatrix && clump && cmd::Matrix(it.GetCommand(), &m))
            SetMatrix(m);
    }
    for (CAttributeIterator it(packet, "FysxStaticAnimatable"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        const uint32_t id = c.GetCommandId();
        // Commands 3 to 7 are slot 0's, 8 to 12 the same for slot 1.
        const int slot = id >= 8 ? 1 : 0;
        // Maps slot 1's commands onto slot 0's numbers: 8 becomes 3 and 12 becomes 7, so 11 is the
        // play event of slot 1. Ids from 13 up become 8 or more and match no case.
        const uint32_t what = id >= 8 ? id - 5 : id;
        if (what == 2 || what == 3 || what == 4 || what == 6) {
            const char* text = cmd::String(c);
            if (!text) continue;
            switch (what) {
            case 2:
                linkEventId = GameEventIdFromName(text);
                linkRequested = 1;
                // The tick link is made again at its priority.
                if (tickId.node) UnlinkMsg(tickId);
                LinkMsg(tickId, "VxUInt32", 0x8000);
                break;
            case 3:
                if (*text) {
                    blender->LoadLoopingSlot(slot, text);
                    // Loading sets the slot to loop, so this turns it off again. Command 5 must
                    // therefore follow the load, or its setting is lost.
                    blender->slots[slot].loop = 0;
                }
                break;
            case 4:
                if (*text) ReplaceString(&soundName[slot], text);
                break;
            case 6: ResubscribeGameEventByName(this, &playEventId[slot], text); break;
            default: break;
            }
            continue;
        }
        uint32_t w;
        if (!cmd::Word(c, &w)) continue;
        switch (what) {
        // Switches collision alone; the clump is not taken out of its world.
        case 0: proxy.SetState(w != 0 ? kFysxActive : kFysxInactive); break;
        case 1:
            if (w) Rewind();
            break;
        case 5: blender->slots[slot].loop = w != 0; break;
        case 7: restart[slot] = w != 0; break;
        default: break;
        }
    }
}

}  // namespace VXS::fysx
