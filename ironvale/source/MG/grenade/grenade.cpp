/*
 * Carries a thrown grenade from launch to explosion. The constructor clones the weapon record's
 * clump, builds a body from it and works out once where the throw should come down; after that the
 * running tick drives everything. Bullet events set nothing off themselves: they shorten the fuse,
 * and the tick that finds the fuse spent sends the explosion events and queues the deletion. The
 * event ids sit in one shared table, which has to be filled before the getters return anything but
 * 0. A test entity at the end throws grenades at a fixed interval.
 */
#include "grenade/grenade.h"

#include <cstring>

#include "classfactory.h"
#include "draw/drawqueue.h"
#include "error/fatalerror.h"
#include "fysx/boundingvolumes.h"
#include "fysx/simplex.h"
#include "fysx/simplexclump.h"
#include "hooks/heroview.h"
#include "maths/mgmaths.h"
#include "pipe/p2/vxim3d.h"
#include "startup/sky/sky.h"
#include "vpclump.h"
#include "vpworld.h"
#include "vxframe.h"
#include "vxssystem.h"
#include "weapons/weapons.h"

namespace VXS::MG {

namespace {

constexpr const char* kGrenadeFile = "grenade";
constexpr uint16_t kGrenadeTickPriority = 0x8000;
// Before this much flight the grenade passes through its thrower.
constexpr float kGrenadeThrowerClear = 1.0f / 15;
constexpr float kGrenadeWarnAfter = 1.0f;
constexpr float kGrenadeWarnLandingUntil = 2.0f;
constexpr float kGrenadeTestFuse = 3.0f;
constexpr float kGrenadeTestLine = 100.0f;

// The order is fixed by the weapon ids: entry 0 belongs to id 13, entry 3 to id 16, and the common
// event comes last.
constexpr const char* kGrenadeEventNames[] = {"Grenade_Boom", "Stickygrenade_Boom", "Flashbang_Boom",
                                              "Minigrenade_Boom", "GrenadeWentOff"};
constexpr int kGrenadeTypeCount = 4;
GEventId GrenadeEventIds[kGrenadeTypeCount + 1] = {};

// Relies on the enum values being consecutive; a new type needs an id next to these and its own
// event name.
bool IsGrenadeType(int32_t type) { return type >= kGrenadeFrag && type <= kGrenadeMini; }

VxV3d GrenadeSub(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float GrenadeLengthSq(const VxV3d& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

CAttributeHandler* CreateGrenadeTest(const CAttributePacket& packet) { return new GrenadeTest(packet); }
const CClassRegistrar grenadeTestRegistrar("GrenadeTest", CreateGrenadeTest);

}  // namespace

int32_t GrenadeTestTicks = 0;

void InitGrenadeEventIds() {
    // The bound is inclusive so that the extra last entry, the common event, is looked up too. Ids
    // already found are kept, which makes repeated calls cheap.
    for (int i = 0; i <= kGrenadeTypeCount; ++i)
        if (GrenadeEventIds[i] == 0) GrenadeEventIds[i] = GameEventIdFromName(kGrenadeEventNames[i]);
}

GEventId GrenadeTypeEventId(int32_t type) {
    // The id is turned into a table index: 14 - 13 = 1 gives "Stickygrenade_Boom".
    return IsGrenadeType(type) ? GrenadeEventIds[type - kGrenadeFrag] : 0;
}
GEventId GrenadeWentOffEventId() { return GrenadeEventIds[kGrenadeTypeCount]; }

Grenade::Grenade(int32_t weaponId, const VxV3d* start, const VxV3d* throwVelocity, float fuseSeconds)
    : fuse(fuseSeconds), type(weaponId) {
    // The explosion is told whether or not a listener looked the ids up
    // first (else a level without the flash-bang's HUD hears nothing).
    InitGrenadeEventIds();
    Weapons::CWeapon* record = Weapons::GetWeaponProperties(weaponId);
    if (!record->model) FatalError(kGrenadeFile, 68, "Grenade::Grenade() can't clone NULL clump");
    clump = VpClumpClone(record->model);
    if (!clump) FatalError(kGrenadeFile, 68, "Grenade::Grenade() can't clone NULL clump");
    // Replacing, not combining, drops whatever placement the model's frame brought along, so the
    // clone stands exactly at the start before the body is built from it.
    VxFrameTranslate(VpClumpGetFrame(clump), start, vxCOMBINEREPLACE);
    if (currentWorld) VpWorldAddClump(currentWorld, clump);

    body = fysx::CreateSimplexFromClump(clump);
    // Without a body the clump is not thrown, but the fuse, the warnings and the hit tests still
    // work.
    if (body) {
        const float g = record->grenadeSpin;
        const float r1 = UnitRandom();
        const float r2 = UnitRandom();
        body->SetVelocity(*throwVelocity);
        // Maps each random number r to r * 2g - g: with g = 5, 0 gives -5, 0.5 gives 0 and 1 gives
        // 5. There is no spin about the y axis.
        body->SetAngularVelocity({r1 * 2 * g - g, 0, r2 * 2 * g - g});
        // The type's body value is how long the body is simulated; a
        // level that gives none (0) keeps it simulated for good rather
        // than freezing the grenade in the air after one step.
        if (record->grenadeBody > 0) body->SetLifetime(false, record->grenadeBody);
        if (weaponId == kGrenadeSticky) body->SetSticky(true);
        body->SetState(fysx::kSimplexActive);
    }

    fysx::InitBallisticState(start, throwVelocity, &acceleration, &velocity, &position);
    float early = 0, late = 0;
    // Solves the height polynomial for y = 1 and keeps the later root, the one on the way down.
    // With acceleration.y = -5, velocity.y = 10 and position.y = 1 the roots are 0 and 2, so the
    // landing time is 2 s. The same polynomial then gives the point, with acceleration as the
    // factor of t squared.
    SolveQuadratic(&early, &late, acceleration.y, velocity.y, position.y - 1.0f);
    landingTime = late;
    const float t = landingTime;
    landingPoint = {(acceleration.x * t + velocity.x) * t + position.x,
                    (acceleration.y * t + velocity.y) * t + position.y,
                    (acceleration.z * t + velocity.z) * t + position.z};

    LinkMsg(iMsgRunningTick, nullptr, kGrenadeTickPriority);
    SubscribeBulletEvents(this);
}

Grenade* Grenade::Throw(int32_t weaponId, const VxV3d* start, const VxV3d* throwVelocity, float fuseSeconds) {
    // Tested before construction because the constructor treats a missing model as fatal. The
    // returned grenade deletes itself, so the caller must not delete it or keep the pointer past
    // the explosion.
    if (!Weapons::GetWeaponProperties(weaponId)->model) return nullptr;
    return new Grenade(weaponId, start, throwVelocity, fuseSeconds);
}

Grenade::~Grenade() {
    if (clump) {
        // The clump is asked for its world, since it joined one only if there was a current world
        // at the throw. It has to leave before it is destroyed.
        if (VpWorld* world = VpClumpGetWorld(clump)) VpWorldRemoveClump(world, clump);
    }
    delete body;
    body = nullptr;
    if (clump) VpClumpDestroy(clump);
    clump = nullptr;
    UnlinkMsg(iMsgRunningTick);
    UnsubscribeBulletEvents(this);
}

VxV3d Grenade::Position() const { return VxFrameGetLTM(VpClumpGetFrame(clump))->pos; }

VxV3d Grenade::WarningPoint() const {
    return flightTime < kGrenadeWarnLandingUntil ? landingPoint : Position();
}

bool Grenade::HitSphere(VxV3d* centre, float* radius) {
    if (body) {
        *centre = body->bound.centre;
        *radius = body->bound.radius;
        return true;
    }
    fysx::fysxBSphere sphere(Position(), 0);
    fysx::ComputeClumpBoundingSphere(clump, &sphere);
    *centre = sphere.centre;
    *radius = sphere.radius;
    return true;
}

// Only the fuse is spent here; the explosion waits for the tick, so nothing is deleted while the
// shot is still being handled.
void Grenade::OnBulletHit(const VxV3d*, const VxV3d*, const VxV3d*, int32_t) { fuse = 0; }

int32_t Grenade::TestBullet(BulletEvent* event) {
    // A spent fuse means the grenade is already due to go off, so further hits are not counted.
    if (fuse <= 0) return 0;
    VxV3d centre;
    float radius = 0;
    HitSphere(&centre, &radius);
    if (event->isBlast) {
        const float reach = event->BlastRadius();
        // Compares squares to avoid a root, using the grenade's centre alone: at distance 3 and
        // reach 5, 9 < 25 is a hit, while a distance equal to the reach is a miss.
        if (!(GrenadeLengthSq(GrenadeSub(centre, event->start)) < reach * reach)) return 0;
        // Shortens but does not lengthen: 3 s becomes 0.2 s, 0.15 s stays. Without apply the event
        // only asks whether it would hit.
        if (event->apply && fuse > kGrenadeChainFuse) fuse = kGrenadeChainFuse;
        return 1;
    }
    if (!event->shooter || event->shooter != heroview::HeroShooter()) return 0;
    const fysx::fysxBSphere sphere(centre, radius);
    if (!sphere.IntersectLine(&event->start, &event->end)) return 0;
    if (event->apply) fuse = 0;
    return 1;
}

namespace {
// There is one listener at a time: setting another replaces it, and null turns the warnings off.
GrenadeWarningListener grenadeWarningListener = nullptr;
}  // namespace

void SetGrenadeWarningListener(GrenadeWarningListener listener) { grenadeWarningListener = listener; }

void Grenade::HandleEvent(GEventId id, void* data) {
    if (id == BulletCollisionEventId() || id == BulletExplosionEventId())
        TestBullet(static_cast<BulletEvent*>(data));
}

void Grenade::HandleEvents(const CMsg& msg) {
    if (msg.id != iMsgRunningTick.node) return;
    flightTime += frameTime;
    if (body && flightTime > kGrenadeThrowerClear) body->SetHitProxies(true);
    if (flightTime > kGrenadeWarnAfter) {
        const VxV3d where = WarningPoint();
        if (grenadeWarningListener) grenadeWarningListener(&where, kGrenadeWarnRangeSq);
    }
    // The tick that brings the fuse to 0 or below still returns; the next one explodes. A fuse of
    // 0.05 s at 0.03 s a tick goes to 0.02, then -0.01, and goes off on the third tick.
    if (fuse > 0) {
        fuse -= frameTime;
        return;
    }
    GrenadeBoom boom{Position(), {0, 1, 0}};
    // A type the level gave that is no grenade still goes off, with the
    // common event only.
    if (GEventId typeEvent = GrenadeTypeEventId(type)) SendGameEvent(typeEvent, &boom);
    SendGameEvent(GrenadeWentOffEventId(), &boom);
    // Once: later ticks before the deletion do nothing.
    UnlinkMsg(iMsgRunningTick);
    // Deletion is queued because this method is still running on the object.
    QueueDelete();
}

GrenadeTest::GrenadeTest(const CAttributePacket& packet) {
    clump = CreateClumpFromPacket(packet, this);
    matrix = IdentityMatrix;
    LinkMsg(iMsgRunningTick, nullptr, kGrenadeTickPriority);
}

GrenadeTest::~GrenadeTest() {
    UnlinkMsg(iMsgRunningTick);
    DestroyClumpAndClear(clump);
}

void GrenadeTest::HandleAttributes(const CAttributePacket& packet) {
    if (clump) HandleSystemCommands(clump, packet);
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        // Commands too short for sixteen floats are skipped, which keeps the copy below inside the
        // packet's data. If several matrices come, the last one stays.
        if (c.GetCommandId() != kSysMatrix || c.DataSize() < sizeof(float) * 16) continue;
        float rows[16];
        std::memcpy(rows, c.GetData(), sizeof rows);
        // Each row is four floats wide; the fourth of each (3, 7, 11 and 15) is ignored.
        matrix.right = {rows[0], rows[1], rows[2]};
        matrix.up = {rows[4], rows[5], rows[6]};
        matrix.at = {rows[8], rows[9], rows[10]};
        matrix.pos = {rows[12], rows[13], rows[14]};
    }
}

void GrenadeTest::HandleEvents(const CMsg& msg) {
    if (msg.id != iMsgRunningTick.node) return;
    const VxV3d start = matrix.pos;
    const VxV3d end = {start.x + kGrenadeTestLine * matrix.up.x, start.y + kGrenadeTestLine * matrix.up.y,
                       start.z + kGrenadeTestLine * matrix.up.z};
    DrawQueue::BeginOpaqueNode();
    DrawQueue::BeginPrimitive(vxPRIMTYPELINELIST, vxIM3D_VERTEXRGBA, 2);
    DrawQueue::Color(255, 255, 255, 255);
    DrawQueue::Vertex(start);
    DrawQueue::Color(255, 255, 255, 255);
    DrawQueue::Vertex(end);
    DrawQueue::EndPrimitive();
    DrawQueue::EndOpaqueNode();
    // The old value is compared, so counts 0 to 180 pass first and the throw comes on tick 181.
    // With two such entities the shared count reaches it in about half the frames.
    if (GrenadeTestTicks++ == kGrenadeTestInterval) {
        // The line's end minus its start is 100 times the up axis, so a unit axis throws at 100
        // units a second.
        const VxV3d velocity = GrenadeSub(end, start);
        new Grenade(kGrenadeFrag, &start, &velocity, kGrenadeTestFuse);
        GrenadeTestTicks = 0;
    }
}

}  // namespace VXS::MG
