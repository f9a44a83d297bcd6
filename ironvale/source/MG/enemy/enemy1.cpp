// The enemy soldier: creation, configuration, the graphics slots, waking
// and sleeping, and the soldier's coroutine.
#include "enemy/enemy1.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "animblend/animblend.h"
#include "animblend/locator.h"
#include "astar/astar.h"
#include "classfactory.h"
#include "enemy/enemyanimtable.h"
#include "enemy/enemyappearance.h"
#include "enemy/enemyroster.h"
#include "maths/mgmaths.h"
#include "enemy/ranks.h"
#include "error/fatalerror.h"
#include "fysx/colproxy.h"
#include "fysx/simplex.h"
#include "fysx/simplexclump.h"
#include "fysx/commandwords.h"
#include "fysx/worldcollision.h"
#include "gamehooks.h"
#include "startup/sky/sky.h"
#include "plugin/lodatomic/vplodatm.h"
#include "hero/hero.h"
#include "shadow/shadow.h"
#include "enemy/cover.h"
#include "vpclump.h"
#include "vpworld.h"
#include "vxframe.h"
#include "vxs_utils/utils.h"
#include "vxssystem.h"
#include "weapons/weaponinstance.h"
#include "weapons/weapons.h"

namespace VXS::enemy {

// A slot's clump, blender and proxy last as long as the roster, while its owner and shadow change
// with each soldier that takes it.
EnemyGraphicsSlot enemyGraphicsSlots[kEnemyGraphicsSlotCount];
uint32_t enemiesKilled = 0;

namespace {

constexpr const char* kEnemyFile = "enemy1";
constexpr uint16_t kEnemyPriority = 0x8000;
// The stamps start long enough ago that every slot may fire at once.
constexpr uint32_t kSlotStampAge = 30000;
// The soldier figure every slot clones.
constexpr const char* kSoldierArt = "V001_Run";
constexpr float kSoldierShadowRadius = 10.0f;
// Its animation and message catalogues, and the joint its gun hangs on.
constexpr const char* kSoldierAnimations = "thugenemy";
constexpr const char* kSoldierMessages = "thugenemymsg";
constexpr const char* kWeaponJointName = "MP47";
// Placement: the sphere pushed out of the scene, and how far above the
// placement its centre starts.
constexpr float kPlacementSphereRadius = 3.0f;
// With the radius of 3 the sphere starts with its lowest point 12 above the placement, so a
// placement sunk a little into the floor still begins above it.
constexpr float kPlacementLift = 15.0f;
// The most trailing digits a wake name's number may have.
constexpr size_t kMaxWakeDigits = 18;

// The head is a plain node that is no soldier, in a ring: the roster is empty when the head's next
// is the head itself.
linkList* rosterHead = nullptr;
// Not reset with the roster, unlike enemiesKilled, so a soldier of a later roster does not start
// again at serial 0.
int32_t enemySerialCounter = 0;

// Cenemy1 has several bases, and the pointer handed out must be the handler of its strategy part;
// the cast picks that one before the conversion to the return type.
CAttributeHandler* CreateEnemy1(const CAttributePacket& packet) {
    return static_cast<strategy::strategy*>(new Cenemy1(packet));
}
const CClassRegistrar enemy1Registrar("Cenemy1", CreateEnemy1);

// The soldier events each awake soldier listens to.
constexpr const char* kSoldierEventNames[] = {"ImRunningToCover", "Engage",     "ISeeHim",       "ManDown",
                                              "HeroBashing",      "HeroIsDead", "Flashbang_Boom"};

// The figure of every slot: made once while the art is loaded. False
// without the art.
bool BuildEnemyGraphicsSlots() {
    // The art is looked up under two spellings of its name, the second only when the first finds
    // nothing.
    VpClump* art = FindClumpResourceByName(kSoldierArt);
    if (!art) art = FindClumpResourceByName("V001_run");
    if (!art) return false;
    for (EnemyGraphicsSlot& slot : enemyGraphicsSlots) {
        // A slot that has its figure is passed over, so a repeated run fills in only the slots
        // still empty.
        if (slot.clump) continue;
        slot.clump = VpClumpClone(art);
        if (!slot.clump) FatalError(kEnemyFile, __LINE__, "Could not clone enemy clump");
        slot.blender = new MG::AnimBlender(kEnemyAnimationCount, slot.clump);
        slot.blender->SetAnimCatalogue(kSoldierAnimations, 1);
        slot.blender->SetMessageCatalogue(kSoldierMessages, 1);
        // The table has no count: a row with a null name ends it.
        for (const EnemyAnimRow* row = EnemyAnimTable; row->name; ++row)
            slot.blender->LoadSlot(row->animId, row->name, row->loops);
        slot.blender->RemoveBoneAtomics(int(Crc32String(kWeaponJointName)));
        slot.proxy = new fysx::ColProxyClump;
        // The proxy is built on the blender's output hierarchy, so the blender must exist first
        // and outlive the proxy's use of it.
        slot.proxy->Build(slot.clump, &slot.blender->outputHierarchy);
    }
    return true;
}

// Blender and proxy go before the clump they were built on, and the clump leaves its world before
// it is destroyed. No shadow is deleted here, since ReleaseGraphics has done that when the last
// owner left; call this only once no soldier holds a slot.
void DestroyEnemyGraphicsSlots() {
    for (EnemyGraphicsSlot& slot : enemyGraphicsSlots) {
        delete slot.blender;
        delete slot.proxy;
        if (slot.clump) {
            if (VpWorld* w = VpClumpGetWorld(slot.clump)) VpWorldRemoveClump(w, slot.clump);
            VpClumpDestroy(slot.clump);
        }
        slot = EnemyGraphicsSlot{};
    }
}

// Heading 0 looks along +z and pi/2 along +x: there sin is 1 and cos is 0, so `at` is (1, 0, 0)
// and `right` is (0, 0, -1). Only the rotation rows are written, so the position survives.
void SetRotationFromHeading(VxMatrix* m, float heading) {
    const float s = std::sin(heading), c = std::cos(heading);
    m->right = {c, 0, -s};
    m->up = {0, 1, 0};
    m->at = {s, 0, c};
    VxMatrixMarkChanged(m);
}

}  // namespace

linkList* EnemyRoster() { return rosterHead; }

// A plain downcast without a check: the roster's head must not be passed, so a walk has to stop
// when it comes back to it.
Cenemy1* SoldierOfNode(linkList* node) { return static_cast<Cenemy1*>(node); }

EnemyGraphicsSlot* FirstFreeGraphicsSlot() {
    for (EnemyGraphicsSlot& slot : enemyGraphicsSlots)
        if (!slot.owner) return &slot;
    return nullptr;
}

// The last free slot counts as none to spare: with 12 of the 13 owned, `free` is 1 and the answer
// is true.
bool FewFreeGraphicsSlots() {
    int free = 0;
    for (const EnemyGraphicsSlot& slot : enemyGraphicsSlots) free += slot.owner ? 0 : 1;
    return free <= 1;
}

// For "_guard07" the stem is "guard07", the two digits give n = 7, and the result is "_guard8":
// leading zeros are lost. A name without digits counts as 0, so "guard" gives "_guard1", and null
// gives "_1".
std::string ChainNameOf(const char* wakeName) {
    std::string stem = wakeName ? wakeName : "";
    if (!stem.empty() && stem[0] == '_') stem.erase(0, 1);
    size_t digits = 0;
    // The cast matters because isdigit is undefined for negative values, which a plain char above
    // 127 may have.
    while (digits < stem.size() && std::isdigit(static_cast<unsigned char>(stem[stem.size() - 1 - digits])))
        ++digits;
    // Eighteen digits and the added 1 still fit in 64 bits. The limit counts digits, so leading
    // zeros use it up too.
    if (digits > kMaxWakeDigits) return {};
    uint64_t n = 0;
    for (size_t i = stem.size() - digits; i < stem.size(); ++i) n = n * 10 + uint64_t(stem[i] - '0');
    stem.resize(stem.size() - digits);
    return "_" + stem + std::to_string(n + 1);
}

// The sphere is pushed clear of walls first and only then dropped, so x and z are those of the
// pushed centre and the ground is the one below that point, not below the original placement.
void SnapPlacementToGround(VxV3d* position) {
    VxV3d centre{position->x, position->y + kPlacementLift, position->z};
    VxV3d still{0, 0, 0};
    fysx::ResolveSphereCollision(&centre, &still, kPlacementSphereRadius);
    *position = centre;
    VpWorld* world = fysx::GetCollisionWorld();
    if (!world) return;
    // The segment ends at the floor of the world's box, so it is long enough for any ground in the
    // world. A hit moves its end to the ground, and a miss leaves the soldier at the raised
    // centre.
    VxV3d bottom{centre.x, world->boundingBox.inf.y, centre.z};
    if (fysx::ClipLineToScene(&centre, &bottom)) position->y = bottom.y;
}

// ------------------------------------------------------------ construction

Cenemy1::Cenemy1() { Construct(); }

Cenemy1::Cenemy1(const CAttributePacket& packet) {
    Construct();
    // Construct has built the slots for the first soldier, so a missing figure in slot 0 means
    // that the soldier art was not loaded.
    if (!enemyGraphicsSlots[0].clump) FatalError(kEnemyFile, __LINE__, "Bad art for enemy");
    const char* className = HasCreateClassName(&packet) ? GetCreateClassName(&packet) : nullptr;
    // The class name is compared without regard to case. A packet that carries no class name, or
    // another one, leaves the soldier without a placement clump.
    if (className && strcasecmp(className, "CEnemy1") == 0) CreatePlacementClump(packet);
}

void Cenemy1::Construct() {
    matrix.right = {1, 0, 0};
    matrix.up = {0, 1, 0};
    matrix.at = {0, 0, 1};
    matrix.pos = {0, 0, 0};
    VxMatrixMarkChanged(&matrix);
    behavior.strategy = this;
    // The subtraction may wrap while the clock is below 30000, which does no harm to an unsigned
    // 32-bit difference: at time 1000 the stamp wraps, yet 1000 minus the stamp is 30000 again.
    for (uint32_t& stamp : slotFiredAt) stamp = lastTickTime - kSlotStampAge;
    behavior.thread = -1;
    behavior.owner = this;
    VXS::strategy::TrackBehaviorContext(&behavior);
    LinkMsg(iMsgRunningTick, nullptr, kEnemyPriority);
    linkedTick = true;
    // The link is made only when the message is registered, and the flag records whether it was,
    // so that the destructor undoes just what was done.
    linkedAfterLoad =
        Startup::MG::AfterLevelLoad.node && LinkMsg(Startup::MG::AfterLevelLoad, nullptr, kEnemyPriority);
    behavior.graph = AStarGraph::Instance();
    behavior.serial = enemySerialCounter++;
    // The first soldier sets up what all of them share; the destructor of the last one takes it
    // down again, so the two lists of calls must be kept in step.
    if (!rosterHead) {
        ResolveEnemySounds();
        CreateEnemyFootStepListener();
        ClearRecentLines();
        rosterHead = new linkList;
        enemiesKilled = 0;
        InitPartJoints();
        // The appearance sets are loaded only with the figures that wear them. Without them
        // ApplyRankAppearance stops after copying the rank's settings.
        if (BuildEnemyGraphicsSlots()) LoadAppearanceSets();
    }
    // Inserting right behind the head keeps the newest soldier first.
    rosterHead->InsertAfter(this);
    switchPending = 1;
}

Cenemy1::~Cenemy1() {
    // This comes first because it gives back the slot and the cover while the soldier is still
    // whole, and the slots may be destroyed further down.
    Deactivate();
    if (linkedTick) UnlinkMsg(iMsgRunningTick);
    if (linkedAfterLoad) UnlinkMsg(Startup::MG::AfterLevelLoad);
    UnsubscribeGameEvent(this, wakeEvent);
    for (GEventId id : triggerIds) UnsubscribeGameEvent(this, id);
    // The coroutine runs on `behavior`, so it has to end before the context is untracked and its
    // memory goes.
    if (behavior.thread != -1 && DsThreadIsLive(behavior.thread)) DsThreadKill(&behavior.thread);
    VXS::strategy::UntrackBehaviorContext(&behavior);
    // The soldier must be out of the ring before the test for an empty roster below, or the last
    // one would find himself still in it.
    Unlink();
    for (int32_t set = 0; set < kEnemyDropSets; ++set) DestroyDropClones(set);
    if (rosterHead && rosterHead->next == rosterHead) {
        delete rosterHead;
        rosterHead = nullptr;
        DestroyEnemyGraphicsSlots();
        ReleaseAppearanceSets();
        DestroyEnemyFootStepListener();
    }
    for (KnockedOffPart& part : knockedOff) {
        // The body was made from the clone, so it goes before the clump, as in KnockOffPart.
        delete part.body;
        if (part.clump) {
            if (VpWorld* world = VpClumpGetWorld(part.clump)) VpWorldRemoveClump(world, part.clump);
            DestroyClumpAndClear(part.clump);
        }
    }
    if (placementClump) DestroyClumpAndClear(placementClump);
}

// ------------------------------------------------------------- attributes

void Cenemy1::HandleAttributes(const CAttributePacket& packet) {
    strategy::strategy::HandleAttributes(packet);
    // The clump takes the packet's system commands before the loop below, because
    // ApplyPlacementMatrix reads the placement back from the clump's frame instead of the matrix
    // given to it.
    if (placementClump) HandleSystemCommands(placementClump, packet);
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.GetCommandId() == kSysMatrix) {
            VxMatrix placed;
            if (fysx::cmd::Matrix(c, &placed)) ApplyPlacementMatrix(placed);
        } else if (c.GetCommandId() == kSysHidden && placementClump) {
            SetClumpVisible(placementClump, false);
        }
    }
    // A value that cannot be read leaves its field as it was.
    for (CAttributeIterator it(packet, "Cenemy1"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        uint32_t word = 0;
        float real = 0;
        const char* name = nullptr;
        switch (c.GetCommandId()) {
        case kEnemyCmdWakeName:
            if (!(name = fysx::cmd::String(c))) break;
            ResubscribeGameEventByName(this, &wakeEvent, name);
            // A soldier woken by "_squad2" gets "_squad3" as his chain event, so numbered soldiers
            // follow one another. Zero stands for no chain.
            if (const std::string chain = ChainNameOf(name); !chain.empty())
                chainEvent = GameEventIdFromName(chain.c_str());
            else
                chainEvent = 0;
            break;
        case kEnemyCmdCastsShadow:
            if (fysx::cmd::Word(c, &word)) castsShadow = int32_t(word);
            break;
        case kEnemyCmdFiresWeapon:
            if (fysx::cmd::Word(c, &word)) firesWeapon = int32_t(word);
            break;
        case kEnemyCmdWakeRange:
            // The range is scaled by ten and kept squared, to be held against squared distances
            // without a root: 5 becomes 50 and is stored as 2500.
            if (fysx::cmd::Real(c, &real)) wakeRangeSq = (real * 10) * (real * 10);
            break;
        case kEnemyCmdGrenades:
            if (fysx::cmd::Word(c, &word)) grenadeCount = int32_t(word);
            break;
        case kEnemyCmdStrategy:
        // The two commands differ only in the field they fill; both raise the flags that ask for a
        // new behaviour.
        case kEnemyCmdInitialBehavior:
            if (!(name = fysx::cmd::String(c))) break;
            (c.GetCommandId() == kEnemyCmdStrategy ? strategyEvent : initialBehaviorEvent) =
                GameEventIdFromName(name);
            strategyPending = 1;
            switchPending = 1;
            break;
        case kEnemyCmdDeathEvent:
            if ((name = fysx::cmd::String(c))) deathEvent = GameEventIdFromName(name);
            break;
        case kEnemyCmdCoverGroup:
            if ((name = fysx::cmd::String(c))) coverGroup = GameEventIdFromName(name);
            break;
        case kEnemyCmdRank:
            if (fysx::cmd::Word(c, &word)) rank = enemyRanking::RankFromAttribute(int32_t(word));
            break;
        // Kind and count come as separate commands and may arrive in either order, since each
        // setter rebuilds the clones from whatever is known so far.
        case kEnemyCmdDropKind0:
        case kEnemyCmdDropKind1:
            if (fysx::cmd::Word(c, &word)) SetDropKind(c.GetCommandId() == kEnemyCmdDropKind0 ? 0 : 1, word);
            break;
        case kEnemyCmdDropCount0:
        case kEnemyCmdDropCount1:
            if (fysx::cmd::Word(c, &word))
                SetDropCount(c.GetCommandId() == kEnemyCmdDropCount0 ? 0 : 1, int32_t(word));
            break;
        default: break;
        }
    }
}

void Cenemy1::ApplyPlacementMatrix(const VxMatrix& placed) {
    VxMatrix m = placed;
    if (placementClump) {
        if (VxFrame* frame = VpClumpGetFrame(placementClump)) {
            // The frame's own position is snapped in place and then copied to the soldier, so the
            // clump and he stand on the same spot. A clump without a frame leaves `m` as given,
            // not snapped.
            SnapPlacementToGround(&frame->modelling.pos);
            VxMatrixMarkChanged(&frame->modelling);
            VxFrameMarkDirty(frame);
            m = frame->modelling;
        }
    } else {
        SnapPlacementToGround(&m.pos);
    }
    // With a slot this is the figure's frame matrix, without one the soldier's own `matrix`.
    VxMatrix* t = GetTransform();
    t->right = m.right;
    t->up = m.up;
    t->at = m.at;
    t->pos = m.pos;
    VxMatrixMarkChanged(t);
    behavior.position = *GetPositionRef();
    behavior.moveStatus = 0;
    // The inverse of SetRotationFromHeading: a forward row of (1, 0, 0) gives pi/2.
    behavior.heading = std::atan2(m.at.x, m.at.z);
    // Rewriting the rotation from the heading leaves a drawn figure upright, whatever tilt the
    // placement had.
    if (graphics) ApplyHeading();
}

void Cenemy1::SetDropKind(int32_t set, uint32_t value) {
    // The value is unsigned, so a negative one from the level data turns large and is ignored here
    // as well. Kind 2 becomes weapon id 15.
    if (value > 3) return;
    dropKind[set] = kEnemyFirstGrenadeId + int32_t(value);
    if (dropCount[set] != 0) RebuildDropClones(set);
}

// The bound is the length of a row of `dropClumps`, which RebuildDropClones fills without a check
// of its own; 0 is allowed and just removes the clones.
void Cenemy1::SetDropCount(int32_t set, int32_t count) {
    if (count < 0 || count > kEnemyMaxDropped)
        FatalError(kEnemyFile, __LINE__, "Exceed Maximum Number Of Grenades Dropped By Enemy");
    dropCount[set] = count;
    RebuildDropClones(set);
}

void Cenemy1::RebuildDropClones(int32_t set) {
    // The old clones go first, since they may be of another kind or more than the new count.
    DestroyDropClones(set);
    if (dropCount[set] == 0) return;
    // Ids start at 13, so 0 can only mean that no kind was given; the first grenade then serves.
    const int32_t kind = dropKind[set] ? dropKind[set] : kEnemyFirstGrenadeId;
    VpClump* model = MG::Weapons::GetWeaponProperties(kind)->model;
    if (!model) FatalError(kEnemyFile, __LINE__, "Missing Grenade Geometry");
    for (int32_t i = 0; i < dropCount[set]; ++i) {
        dropClumps[set][i] = VpClumpClone(model);
        if (!dropClumps[set][i]) FatalError(kEnemyFile, __LINE__, "Could not clone grenade clump");
    }
}

void Cenemy1::DestroyDropClones(int32_t set) {
    // The loop variable is a reference so that the entry itself is nulled, which lets this run
    // again from the next rebuild or the destructor.
    for (VpClump*& c : dropClumps[set]) {
        if (!c) continue;
        VpClumpDestroy(c);
        c = nullptr;
    }
}

// ------------------------------------------------------------- lifecycle

void Cenemy1::CreatePlacementClump(const CAttributePacket& packet) {
    VpClump* made = CreateClumpFromPacket(packet, this);
    if (!made) FatalError(kEnemyFile, __LINE__, "Failed to create atomic");
    // The clump is compared first, so that getting the same one back does not destroy it.
    if (placementClump && placementClump != made) DestroyClump(placementClump);
    placementClump = made;
    // The slot, the coroutine and the cover below are forgotten, not given back, so the soldier
    // must hold none of them. The constructor calls this right after Construct, when that is so.
    graphics = nullptr;
    behavior.thread = -1;
    alerted = scriptHold = sweepProbes = crouched = hitThisTick = 0;
    fireCooldown = hitWeight = 0;
    behavior.moveDelta = behavior.velocity = {0, 0, 0};
    behavior.moveTime = 0;
    behavior.claimedCover = nullptr;
    targetLost = 0;
    activity = kEnemyInactive;
    // Any value of 3 or more makes SawTargetRecently false; the field's default of 0 would count
    // as a fresh sighting.
    timeSinceSeen = 100;
}

void Cenemy1::Activate() {
    activity = kEnemyActive;
    // One slot and one coroutine record are held back from waking soldiers. The one turned away
    // waits for BalanceEnemyGraphicsSlots to serve him.
    if (!DsThreadFewFree() && !FewFreeGraphicsSlots())
        InitGraphics(FirstFreeGraphicsSlot());
    else
        activity = kEnemyWaitingForGraphics;
}

// A second call finds neither slot nor cover and changes nothing, which the destructor relies on
// for a soldier already asleep.
void Cenemy1::Deactivate() {
    activity = kEnemyInactive;
    ReleaseGraphics();
    if (behavior.claimedCover) coverh::ReleaseCover(behavior.claimedCover, this);
    behavior.claimedCover = nullptr;
}

// Called when a slot is taken, so a soldier without a figure hears neither bullets nor shouts.
void Cenemy1::SubscribeSoldierEvents() {
    SubscribeBulletEvents(this);
    // Each soldier has his own message id, registered here and unregistered with the slot; its
    // node tells which state it is in.
    if (!heroTargetingMsg.node) RegisterMsg(heroTargetingMsg, "iMsgHeroTargeting", nullptr);
    LinkMsg(heroTargetingMsg, nullptr, kEnemyPriority);
    for (const char* name : kSoldierEventNames) {
        const GEventId id = GameEventIdFromName(name);
        if (id) SubscribeGameEvent(this, id);
    }
    for (int32_t i = 0; i < VXS::strategy::kStrategyTriggerCount; ++i) {
        triggerIds[i] = triggerEvents[i];
        if (triggerIds[i]) SubscribeGameEvent(this, triggerIds[i]);
    }
}

// Apart from UnsubscribeSoldierEvents so that a dying soldier can stop hearing the shouts and
// still get bullet events.
void Cenemy1::UnsubscribeShoutEvents() {
    for (const char* name : kSoldierEventNames) {
        const GEventId id = GameEventIdFromName(name);
        if (id) UnsubscribeGameEvent(this, id);
    }
}

void Cenemy1::UnsubscribeSoldierEvents() {
    if (heroTargetingMsg.node) UnlinkAndUnRegisterMsg(heroTargetingMsg);
    UnsubscribeShoutEvents();
    UnsubscribeBulletEvents(this);
}

void Cenemy1::InitGraphics(EnemyGraphicsSlot* slot) {
    if (!slot) return;
    SubscribeSoldierEvents();
    if (graphics) FatalError(kEnemyFile, __LINE__, "INiting graphics twice!");
    graphics = slot;
    // With `graphics` set, GetTransform already answers with this frame, which still holds the
    // last owner's place, so the soldier's kept transform must go in before anything reads it.
    if (VxFrame* frame = slot->clump ? VpClumpGetFrame(slot->clump) : nullptr) {
        frame->modelling.right = matrix.right;
        frame->modelling.up = matrix.up;
        frame->modelling.at = matrix.at;
        frame->modelling.pos = matrix.pos;
        VxMatrixMarkChanged(&frame->modelling);
        VxFrameMarkDirty(frame);
    }
    slot->owner = this;
    if (slot->proxy) slot->proxy->OwnerHook(this);
    if (castsShadow && !slot->shadow && slot->clump) {
        slot->shadow = new shadow::CShadow(slot->clump, kSoldierShadowRadius);
    } else if (!castsShadow && slot->shadow) {
        delete slot->shadow;
        slot->shadow = nullptr;
    }
    if (slot->clump && !VpClumpGetWorld(slot->clump)) AddClumpToWorld(slot->clump);
    // The blender runs once before the proxy, which follows its output hierarchy, becomes active.
    if (slot->blender) slot->blender->Update(nullptr, nullptr, 0);
    if (slot->proxy) slot->proxy->SetState(fysx::kFysxActive);
    // ReleaseGraphics empties both hands, so a gun still here would be lost when the new one is
    // put in.
    if (weapon) FatalError(kEnemyFile, __LINE__, "Weapon already exists");
    // A level whose weapon table holds no art for the rank's gun (one
    // without a "weapons" entity) leaves the soldier unarmed.
    if (weaponId != kEnemyNoWeaponId) {
        const int32_t id = enemyRanking::GetRankWeaponId(rank);
        const MG::Weapons::CWeapon* gun = MG::Weapons::GetWeaponProperties(id);
        if (gun && gun->model) ReplaceGun(0, id);
    }
    if (slot->clump) DynObjLightingAttachClump(slot->clump, &lightLevel);
    ApplyRankAppearance();
    // Last, because it reads the position through the figure's frame.
    SyncPosition();
}

// Undoes InitGraphics. The figure stays with the slot for the next owner, while the soldier keeps
// only his transform.
void Cenemy1::ReleaseGraphics() {
    if (!graphics) return;
    EnemyGraphicsSlot* slot = graphics;
    if (VxFrame* frame = slot->clump ? VpClumpGetFrame(slot->clump) : nullptr) {
        // Copied out before `graphics` is cleared: from then on GetTransform falls back to
        // `matrix`, and a stale one would throw the soldier back to where he took the slot.
        matrix.right = frame->modelling.right;
        matrix.up = frame->modelling.up;
        matrix.at = frame->modelling.at;
        matrix.pos = frame->modelling.pos;
        VxMatrixMarkChanged(&matrix);
    }
    if (slot->proxy) slot->proxy->SetState(fysx::kFysxInactive);
    if (slot->clump)
        if (VpWorld* w = VpClumpGetWorld(slot->clump))
            if (!VpWorldRemoveClump(w, slot->clump))
                FatalError(kEnemyFile, __LINE__, "Error removing clump from world");
    delete slot->shadow;
    slot->shadow = nullptr;
    slot->owner = nullptr;
    graphics = nullptr;
    for (MG::Weapons::CWeaponInstance** hand : {&weapon, &spareWeapon}) {
        // A mounted gun is not the soldier's own, so it is only let go; a carried gun is
        // destroyed. Both hands end up null either way.
        if (*hand && !(*hand)->IsStationary()) delete *hand;
        *hand = nullptr;
    }
    UnsubscribeSoldierEvents();
}

// ---------------------------------------------------------------- looks

namespace {

// The atomic of the slot figure hanging on appearance joint `index`.
VpAtomic* PartAtomic(const EnemyGraphicsSlot* slot, int32_t index) {
    VpAtomic* atomic = nullptr;
    if (!slot || !slot->clump || !FindAtomicByCrc32Name(slot->clump, int(partJoints[index]), &atomic))
        return nullptr;
    return atomic;
}

// The atomic drawn again with the object lighting, at its levels' geometries.
void DressAtomic(VpAtomic* atomic, VpGeometry* const* levels) {
    // Null `levels` changes only how the atomic is drawn and keeps the geometry it has.
    VpLodAtomicDisable(atomic);
    VpAtomicSetRenderCallback(atomic, DynObjLightingRenderCallback);
    if (levels) SetLevelGeometries(atomic, levels);
}

}  // namespace

void Cenemy1::ApplyRankAppearance() {
    // The copy takes the whole size of `rankSettings`, so a rank's row must be at least as long.
    // It is made even without a figure; InitGraphics runs this again for each new slot, whose
    // figure may still wear its last owner's looks.
    std::memcpy(rankSettings, enemyRanking::GetRankAppearance(rank), sizeof rankSettings);
    // Dressed only with the roster's looks made from the level's art.
    if (!graphics || !graphics->clump || !defaultBodyGeometry) return;
    ApplyUniformSet(rankSettings[kLookUniform]);
    ApplyFaceSet(rankSettings[kLookFace]);
    ApplyAppearancePart(kPartHat, rankSettings[kPartHat], headwearSets, kHeadwearKinds);
    ApplyAppearancePart(kPartAmmoPouch, rankSettings[kPartAmmoPouch], nullptr, 0);
    for (int32_t i = kPartBackRadio; i < kAppearanceJointCount; ++i)
        ApplyAppearancePart(i, rankSettings[i], nullptr, 0);
}

void Cenemy1::ApplyAppearancePart(int32_t index, int32_t choice, const AppearanceSet* sets,
                                  int32_t setCount) {
    // Index 0 is refused along with the negative ones.
    if (index <= 0 || index >= kAppearanceJointCount) return;
    // A choice the set table does not hold (level data) hides the part.
    if (sets && choice >= setCount) choice = -1;
    // Noted before the joint is looked up, so it follows the choice even when the figure lacks the
    // part.
    partShown[index] = choice >= 0;
    VpAtomic* atomic = PartAtomic(graphics, index);
    if (!atomic) return;
    if (choice < 0) {
        VpLodAtomicDisable(atomic);
        HideAtomic(atomic);
        return;
    }
    // KnockOffPart clones this resource, so a part shown without a set table gets none here to fly
    // off with.
    if (sets) partResource[index] = sets[choice].clump;
    DressAtomic(atomic, sets ? sets[choice].partChoices : nullptr);
}

void Cenemy1::KnockOffPart(int32_t index, const VxV3d* impulse) {
    if (index < 0 || index >= kEnemyAppearancePartCount) return;
    if (!partShown[index] || !partResource[index]) return;
    VpAtomic* atomic = PartAtomic(graphics, index);
    if (!atomic) return;
    // A clone of the part flies off upright from where the part hangs; the
    // soldier keeps it until it goes.
    VpClump* clone = VpClumpClone(static_cast<VpClump*>(partResource[index]));
    if (clone) {
        VxMatrix placement;
        VxMatrixSetIdentity(&placement);
        placement.pos = VxFrameGetLTM(VpAtomicGetFrame(atomic))->pos;
        VxFrameTransform(VpClumpGetFrame(clone), &placement, vxCOMBINEREPLACE);
        if (currentWorld) VpWorldAddClump(currentWorld, clone);
        fysx::Simplex* body = fysx::CreateSimplexFromClump(clone);
        if (body) {
            const float r1 = UnitRandom(), r2 = UnitRandom();
            // A hundredth of the impulse plus a fixed 10 upwards: an impulse of (500, 0, 0) gives
            // a velocity of (5, 10, 0).
            body->SetVelocity({0.01f * impulse->x, 0.01f * impulse->y + 10, 0.01f * impulse->z});
            // Each random number from 0 to 1 maps to a spin between -0.1 pi and 0.1 pi; there is
            // none about the y axis.
            body->SetAngularVelocity({0.2f * kPi * r1 - 0.1f * kPi, 0, 0.2f * kPi * r2 - 0.1f * kPi});
            body->SetState(fysx::kSimplexActive);
            // Only one flying clone is kept for each part, so an earlier one is destroyed before
            // its entry is overwritten.
            delete knockedOff[index].body;
            if (knockedOff[index].clump) DestroyClumpAndClear(knockedOff[index].clump);
            knockedOff[index] = {clone, body};
        } else {
            if (VpWorld* world = VpClumpGetWorld(clone)) VpWorldRemoveClump(world, clone);
            DestroyClump(clone);
        }
    }
    // Reached even when no clone or body could be made: the part vanishes from the figure, and the
    // next hit finds nothing to knock off.
    partShown[index] = 0;
    VpLodAtomicDisable(atomic);
    HideAtomic(atomic);
}

void Cenemy1::ApplyUniformSet(int32_t kind) {
    // The body is taken to be the first atomic of the figure, without a lookup by joint.
    VpAtomic* body = graphics && graphics->clump ? GetClumpFirstAtomic(graphics->clump) : nullptr;
    if (!body) return;
    DressAtomic(body, kind == kUniformSetKind ? uniformChoices : bodyChoices);
}

void Cenemy1::ApplyFaceSet(int32_t kind) {
    if (!graphics || !graphics->clump) return;
    VpAtomic* face = PartAtomic(graphics, kPartFace);
    if (!face) FatalError(kEnemyFile, __LINE__, "Bad art for enemy");
    DressAtomic(face, faceSets[kind >= 0 && kind < kFaceKinds ? kind : 0].partChoices);
}

// The result changes when a slot is taken or given back, so the pointer must not be kept across
// either.
VxMatrix* Cenemy1::GetTransform() {
    if (graphics && graphics->clump)
        if (VxFrame* frame = VpClumpGetFrame(graphics->clump)) return &frame->modelling;
    return &matrix;
}

VxV3d* Cenemy1::GetPositionRef() { return &GetTransform()->pos; }

VxV3d Cenemy1::CurrentPosition() { return *GetPositionRef(); }

void Cenemy1::ApplyHeading() {
    VxMatrix* t = GetTransform();
    SetRotationFromHeading(t, behavior.heading);
    // Records the heading last written to the transform, which `behavior.heading` may since have
    // left behind.
    appliedHeading = behavior.heading;
    if (graphics && graphics->clump)
        if (VxFrame* frame = VpClumpGetFrame(graphics->clump)) VxFrameMarkDirty(frame);
}

int32_t Cenemy1::SyncPosition() {
    const VxV3d p = *GetPositionRef();
    // With all the points equal and the move status at 0, no leg of an old route is left to walk.
    behavior.position = behavior.waypoint = behavior.nextWaypoint = behavior.syncedPosition = p;
    behavior.moveStatus = 0;
    // The lookup takes a pointer it may write through, so it gets a copy. When no area is found
    // the context keeps its previous one.
    VxV3d probe = p;
    AStarArea* area = AStarGetArea(&probe);
    if (!area) return 0;
    behavior.area = area;
    return 1;
}

// ------------------------------------------------------------- coroutine

int32_t Cenemy1::StartBehaviorThread(BehaviorThreadEntry entry, void* argument) {
    // The activity must be exactly 0, so a soldier who waits for a slot (8) is refused too.
    if (activity != kEnemyActive) return -1;
    if (behavior.thread != -1 && DsThreadIsLive(behavior.thread)) return -1;
    if (DsThreadNoneFree()) return -1;
    const int32_t id = DsThreadStart(entry, argument, &behavior);
    behavior.thread = id;
    return id;
}

void Cenemy1::RestartBehaviorThread(BehaviorThreadEntry entry, void* argument) {
    scriptHold = 1;
    const bool ownLive = behavior.thread != -1 && DsThreadIsLive(behavior.thread);
    // Killing his own live coroutine frees a record, so only a soldier without one needs the
    // others' slots taken back to make room.
    if (DsThreadNoneFree() && !ownLive) BalanceEnemyGraphicsSlots();
    if (ownLive) DsThreadKill(&behavior.thread);
    if (DsThreadNoneFree()) FatalError(kEnemyFile, __LINE__, "Thread table full!");
    behavior.thread = DsThreadStart(entry, argument, &behavior);
}

int32_t Cenemy1::QueueStrategyEvent(GEventId id) {
    // Asking for the behaviour already running raises no flag, so it is not started over.
    if (id == 0 || id == behavior.currentEvent) return 0;
    pendingBehaviorEvent = id;
    switchPending = 1;
    return 1;
}

}  // namespace VXS::enemy
