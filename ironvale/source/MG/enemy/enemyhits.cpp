// A soldier hit: the zone, the reaction and its weight, the push, the
// strategy slot and the sound; death once the weight reaches 2, with its
// events, the death animation, where the body comes to rest clear of walls
// and the fall of a body killed above a drop.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "animblend/animblend.h"
#include "enemy/enemy1.h"
#include "enemy/enemycombat.h"
#include "enemy/ranks.h"
#include "error/fatalerror.h"
#include "fysx/colproxy.h"
#include "fysx/queries.h"
#include "fysx/rope.h"
#include "fysx/worldcollision.h"
#include "maths/mgmaths.h"
#include "part/hitparticles.h"
#include "plugin/hanim/vphanim.h"
#include "soundapi.h"
#include "enemy/cover.h"
#include "vxframe.h"
#include "vxssystem.h"
#include "weapons/weapons.h"

namespace VXS::enemy {

namespace enemy_hits {

constexpr const char* kHitsFile = "enemyhits";
constexpr int32_t kHitParticleCount = 24;
constexpr float kRetriggerTime = 0.5f;
constexpr float kRopeHitPush = 200.0f;
constexpr int32_t kSoundProperty = 3;
// The slide of a dead body: 30 updates of its velocity; a drop deeper than
// 20 falls; a flying body's lift at most 100.
constexpr float kDeathSlideTicks = 30.0f;
constexpr float kTowerDrop = -20.0f;
constexpr float kMaxLift = 100.0f;
// Lift is 4 times the rise of the slide, and the arc in DeathAction peaks at a quarter of the
// lift, so an unclamped flight rises above its straight path by that same rise.
constexpr float kLiftScale = 4.0f;
// Divided by the lift to give progress per second, so higher flights last longer: a lift of 49
// takes half a second, one of 98 a full second.
constexpr float kFlyRate = 98.0f;
constexpr float kDeathRate = 2.0f;
constexpr float kTowerPush = 0.2f;
constexpr float kSplatTwitchProgress = 0.85f;
// The fall: gravity per second, the speed cap and the sub-steps.
constexpr float kFallGravity = 9.8f;
constexpr float kFallSpeedCapSq = 40000.0f;
constexpr float kFallSpeedCap = 200.0f;
constexpr float kFallRadius = 5.0f;
constexpr float kSpineFallHeight = 20.0f;
// Corpse placement.
constexpr int32_t kSettlePasses = 16;
// A sixteenth of a turn, the step between the headings tried.
constexpr float kClearStep = 0.3926991f;
constexpr float kPullBack = 5.0f;
constexpr float kPressDown = -0.1f;
constexpr float kGroundProbeUp = 10.0f;
constexpr float kGroundProbeDown = 90.0f;
constexpr int32_t kJointSpine1 = 7;

// Box extents x0, x1, y0, y1, z0, z1.
constexpr float kBoxExtents[kCorpseBoxCount][6] = {
    {-8.1f, 7.5f, 0, 2.9f, -29.1f, -9.8f}, {-7.2f, 6.5f, 0, 3.2f, -1.9f, 16.4f},
    {-27.3f, -6.9f, 0, 3.1f, -9.7f, 4.4f}, {10.1f, 29.9f, 0, 2.8f, -9.8f, 3.2f},
    {-3.2f, 8.7f, 0, 2.6f, -23.4f, -3.5f}, {-13.8f, 5.6f, 0, 2.6f, -11.7f, 3.0f},
    {-5.1f, 6.9f, 0, 2.6f, -9.7f, 10.0f},  {-8.7f, 6.2f, 0, 2.3f, -9.0f, 11.5f},
    {-8.0f, 7.1f, 0, 2.5f, -16.1f, 3.3f},  {-7.6f, 7.3f, 0, 2.2f, -19.8f, -1.3f},
    {-5.1f, 9.8f, 0, 2.6f, -21.7f, -1.4f}, {-7.8f, 7.7f, 0, 3.5f, 0.3f, 15.8f},
    {-4.1f, 10.0f, 0, 4.6f, -4.7f, 8.8f},  {-16.1f, -5.5f, 0, 3.3f, -18.2f, 0.1f},
    {3.3f, 17.8f, 0, 2.9f, -16.7f, 0.1f},  {-4.6f, 11.1f, 0, 2.6f, -16.9f, 2.0f},
    {-4.7f, 9.4f, 0, 3.1f, -17.5f, 2.6f},  {-24.9f, -3.9f, 0, 2.2f, -15.3f, 0.1f},
    {3.0f, 18.2f, 0, 2.7f, -18.6f, -1.9f}, {-5.9f, 6.4f, -0.1f, 2.9f, -4.7f, 16.9f},
};
// Boxes 4 to 18 have their corners sorted at set-up.
constexpr int32_t kFirstSortedBox = 4;
constexpr int32_t kLastSortedBox = 18;

// Corner order matters to SettleCorpse, which pairs corners 0 to 3. As stored these form the z0
// end face; after the sort by y, then z, then x they form the bottom face.
struct CorpseBoxes {
    VxV3d corners[kCorpseBoxCount][kCorpseBoxCorners];
    CorpseBoxes() {
        for (int32_t b = 0; b < kCorpseBoxCount; ++b) {
            const float* e = kBoxExtents[b];
            const float x0 = e[0], x1 = e[1], y0 = e[2], y1 = e[3], z0 = e[4], z1 = e[5];
            const VxV3d stored[kCorpseBoxCorners] = {{x0, y0, z0}, {x1, y0, z0}, {x0, y1, z0}, {x1, y1, z0},
                                                     {x0, y1, z1}, {x1, y1, z1}, {x0, y0, z1}, {x1, y0, z1}};
            std::copy(stored, stored + kCorpseBoxCorners, corners[b]);
            if (b >= kFirstSortedBox && b <= kLastSortedBox)
                std::stable_sort(corners[b], corners[b] + kCorpseBoxCorners,
                                 [](const VxV3d& a, const VxV3d& c) {
                                     if (a.y != c.y) return a.y < c.y;
                                     if (a.z != c.z) return a.z < c.z;
                                     return a.x < c.x;
                                 });
        }
    }
};

// Built once, on the first call, and shared from then on.
const CorpseBoxes& Boxes() {
    static const CorpseBoxes boxes;
    return boxes;
}

// The box's corners at `end` turned by `heading`, and their mean.
void PlaceBox(int32_t box, const VxV3d* end, float heading, VxV3d* out, VxV3d* centre) {
    // Heading 0 leaves the box as stored, and a quarter turn carries +z to +x, which agrees with
    // the atan2(x, z) headings used in DeathAction.
    const float s = std::sin(heading), c = std::cos(heading);
    VxV3d sum{0, 0, 0};
    for (int32_t i = 0; i < kCorpseBoxCorners; ++i) {
        const VxV3d& k = CorpseBox(box)[i];
        out[i] = {end->x + k.x * c + k.z * s, end->y + k.y, end->z - k.x * s + k.z * c};
        sum = Add(sum, out[i]);
    }
    *centre = Scale(sum, 1.0f / kCorpseBoxCorners);
}

// The line from a to b cut by the scene: b moves to the cut.
bool CutLine(const VxV3d* a, VxV3d* b) { return fysx::ClipLineToScene(a, b) != 0; }

void PlaySoundAt(const char* name, const VxV3d* point) {
    Sound::PlayByNameWithProperty(name, point, kSoundProperty, 0, 1.0f);
}

// Coroutine entries: the argument record's first word is the soldier.
void DeathEntry(DsThreadArgs* args) {
    auto* soldier = static_cast<Cenemy1*>(args->first);
    soldier->DeathAction();
    DsThreadEnd(&soldier->behavior.thread);
}

void HitReactionEntry(DsThreadArgs* args) {
    auto* soldier = static_cast<Cenemy1*>(args->first);
    soldier->HitReaction();
    DsThreadEnd(&soldier->behavior.thread);
}

}  // namespace enemy_hits

// ------------------------------------------------------------------ tables

int32_t HitZoneReaction(int32_t zone, bool fromBehind, bool grenade, int32_t chestRoll, float* weight,
                        bool* knocksHat) {
    *knocksHat = false;
    // A blast ignores the recorded joint: it counts as a trunk hit, so it knocks off no hat and
    // gives a chest or back reaction.
    if (grenade) zone = 7;
    if (zone == 0) {
        *weight = kTrunkHitWeight;
        return fromBehind ? kAnimHitBack : kAnimHitFront;
    }
    if (zone >= 1 && zone <= 6) {
        *weight = kLimbHitWeight;
        return kAnimHitLegLeft;
    }
    if ((zone >= 7 && zone <= 9) || zone == 13 || zone == 19) {
        *weight = kTrunkHitWeight;
        if (fromBehind) return kAnimHitBack;
        return (chestRoll & 8) ? kAnimHitChest : kAnimHitChest2;
    }
    if (zone >= 10 && zone <= 12) {
        *weight = kTrunkHitWeight;
        *knocksHat = true;
        return kAnimHitHead;
    }
    *weight = kLimbHitWeight;
    // What is left are limbs. A zone of -1, for a hit without a known joint, passes the tests
    // above and below and ends as a right leg hit with the limb weight.
    if (zone >= 14 && zone <= 18) return kAnimHitArmLeft;
    if (zone >= 20 && zone <= 24) return kAnimHitArmRight;
    return kAnimHitLegRight;
}

int32_t PostureHitOverride(int32_t currentAnim, int32_t reaction) {
    // Class 6 stands for no override and keeps the zone's reaction; it holds outside the crouched
    // cover and duck postures. Within them the posture decides: animation 36 in crouched cover
    // gives class 2, the poke-right hit, wherever the bullet struck.
    int32_t hitClass = 6;
    const int32_t posture = GetAnimPosture(currentAnim);
    if (posture == kPostureCrouchCover) {
        hitClass = (currentAnim == 31 || currentAnim == 32)   ? 1
                   : (currentAnim == 36 || currentAnim == 39) ? 2
                                                              : 0;
    } else if (posture == kPostureDuck) {
        hitClass = (currentAnim == 62 || currentAnim == 63)   ? 4
                   : (currentAnim == 66 || currentAnim == 67) ? 5
                                                              : 3;
    }
    switch (hitClass) {
    case 0:
    case 1: return kAnimPokeLeftHit;
    case 2: return kAnimPokeRightHit;
    case 3: return kAnimDuckHit;
    case 4: return kAnimDuckLeftHit;
    case 5: return kAnimDuckRightHit;
    default: return reaction;
    }
}

// Turns a reaction into the death animation, the index of its box in kBoxExtents and whether the
// body flies. A box of -1 skips corpse placement. The roll must not be negative, as it picks among
// three variants by remainder: a chest hit with roll 7 gives 7 % 3 = 1, so animation 174 with box
// 8.
DeathChoice DeathOfReaction(int32_t reaction, int32_t roll, float splatProgress) {
    switch (reaction) {
    case kAnimDiveSplat:
        return {splatProgress > enemy_hits::kSplatTwitchProgress ? kAnimSplatTwitch : kAnimDiveSplat, -1,
                false};
    // The four flying deaths map straight onto boxes 0 to 3.
    case 141:
    case 142:
    case 143:
    case 144: return {reaction, reaction - 141, true};
    case kAnimGrenadeDeath: return {reaction, 19, true};
    case kAnimHitChest:
    case kAnimHitChest2: {
        constexpr int32_t anims[3] = {172, 174, 176};
        constexpr int32_t boxes[3] = {6, 8, 9};
        return {anims[roll % 3], boxes[roll % 3], false};
    }
    case kAnimHitHead: return {177, 10, false};
    case kAnimPokeLeftHit: return {179, 13, false};
    case kAnimPokeRightHit: return {180, 14, false};
    case kAnimCoverLeftHit: return {181, 15, false};
    case kAnimDuckHit: return {182, 16, false};
    case kAnimDuckLeftHit: return {183, 17, false};
    case kAnimDuckRightHit: return {184, 18, false};
    default: {
        constexpr int32_t anims[3] = {173, 170, 171};
        constexpr int32_t boxes[3] = {7, 4, 5};
        return {anims[roll % 3], boxes[roll % 3], false};
    }
    }
}

const VxV3d* CorpseBox(int32_t box) {
    // An index out of range falls back to the nearest box instead of reading past the table.
    return enemy_hits::Boxes().corners[std::clamp(box, 0, kCorpseBoxCount - 1)];
}

// --------------------------------------------------------- corpse placement

void CombinePenetration(VxV3d* p, const VxV3d* v) {
    // Two pushes the same way keep the larger, so several corners in one wall do not add up: -2
    // and -5 give -5. Opposite pushes are summed, 3 and -5 giving -2, which leaves a body between
    // two walls near the middle.
    const auto one = [](float a, float b) {
        if (a < 0 && b < 0) return std::min(a, b);
        if (a > 0 && b > 0) return std::max(a, b);
        return a + b;
    };
    *p = {one(p->x, v->x), one(p->y, v->y), one(p->z, v->z)};
}

// Traces from the centre to the point, taken at the given height, and then back again, to find a
// surface that shows from one side alone. A cut adds the vector from the cut towards the centre to
// p. Returns 1 if either trace was cut.
int32_t SegmentPenetration(const VxV3d* centre, const VxV3d* point, float height, VxV3d* p) {
    int32_t contact = 0;
    VxV3d q{point->x, height, point->z};
    VxV3d cut = q;
    if (enemy_hits::CutLine(centre, &cut)) {
        q = cut;
        const VxV3d push = Sub(*centre, cut);
        CombinePenetration(p, &push);
        contact = 1;
    }
    VxV3d back = *centre;
    if (enemy_hits::CutLine(&q, &back)) {
        const VxV3d push = Sub(*centre, q);
        CombinePenetration(p, &push);
        contact = 1;
    }
    return contact;
}

// Tries headings round the full turn, beginning with the one given, so a body that already fits
// keeps its heading. If none is free, the one with the smallest combined penetration wins.
float FindClearHeading(int32_t box, const VxV3d* end, float start) {
    float best = 1e20f;
    float result = start;
    for (float a = 0; a < 2 * kPi; a += enemy_hits::kClearStep) {
        const float h = WrapAngle(start + a);
        VxV3d corners[kCorpseBoxCorners], c;
        enemy_hits::PlaceBox(box, end, h, corners, &c);
        VxV3d p{0, 0, 0};
        bool contact = false;
        for (const VxV3d& k : corners) {
            VxV3d cut = k;
            if (enemy_hits::CutLine(&c, &cut)) {
                const VxV3d v = Sub(cut, k);
                CombinePenetration(&p, &v);
                contact = true;
            }
            // The way back starts from the cut, if there was one, or else from the corner itself.
            VxV3d back = c;
            if (enemy_hits::CutLine(&cut, &back)) {
                const VxV3d v = Sub(c, cut);
                CombinePenetration(&p, &v);
                contact = true;
            }
        }
        if (Dot(p, p) < best) {
            best = Dot(p, p);
            result = h;
        }
        // A heading without contact has p at zero, which has just beaten any nonzero penetration
        // before it, so the search can end.
        if (!contact) break;
    }
    return result;
}

// Finds where the body can lie: a clear heading first, then the end pulled back in front of walls
// seen from head and chest, then repeated small pushes out of the scene, and last the drop onto
// the ground. Changes both end and heading.
void SettleCorpse(const VxV3d* head, const VxV3d* chest, VxV3d* end, float* heading, int32_t box) {
    VxV3d corners[kCorpseBoxCorners], c;
    *heading = FindClearHeading(box, end, *heading);
    enemy_hits::PlaceBox(box, end, *heading, corners, &c);
    const auto pullBack = [&](const VxV3d* from) {
        VxV3d cut = c;
        if (!enemy_hits::CutLine(from, &cut)) return false;
        // The overshoot beyond the wall plus 5 units: a cut 12 short of the centre moves the end
        // back by 17.
        const VxV3d d = Sub(c, cut);
        *end = Sub(*end, Add(d, Scale(Unit(d), enemy_hits::kPullBack)));
        return true;
    };
    // The box must be placed again here, because the chest test traces to the centre that the head
    // test has just moved.
    if (pullBack(head)) enemy_hits::PlaceBox(box, end, *heading, corners, &c);
    pullBack(chest);
    bool contact = true;
    // Each pass moves the end and may turn the box, which can cause new contacts, so it repeats
    // until a pass meets none. The limit of 16 stops a body wedged in a narrow place from looping
    // on.
    for (int32_t pass = 0; pass < enemy_hits::kSettlePasses && contact; ++pass) {
        contact = false;
        VxV3d p{0, 0, 0};
        for (const VxV3d& k : corners) contact |= SegmentPenetration(&c, &k, k.y, &p) != 0;
        // The four edges of the face made by corners 0 to 3. Their midpoints, taken at the height
        // of the centre, catch a post or wall edge that passes between the corners.
        constexpr int32_t pairs[4][2] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}};
        for (const auto& pr : pairs) {
            const VxV3d m = Scale(Add(corners[pr[0]], corners[pr[1]]), 0.5f);
            contact |= SegmentPenetration(&c, &m, c.y, &p) != 0;
        }
        // Without a vertical push the body sinks by 0.1 a pass, so it creeps down towards the
        // floor while sideways contacts are being solved.
        if (p.y == 0) p.y = enemy_hits::kPressDown;
        *end = Add(*end, p);
        *heading = FindClearHeading(box, end, *heading);
        enemy_hits::PlaceBox(box, end, *heading, corners, &c);
    }
    // Probes from 10 above the centre to 90 below it. If the ground is found the end takes its
    // height; over a deeper drop the end keeps its own.
    VxV3d top{c.x, c.y + enemy_hits::kGroundProbeUp, c.z};
    VxV3d bottom{c.x, c.y - enemy_hits::kGroundProbeDown, c.z};
    if (enemy_hits::CutLine(&top, &bottom)) end->y = bottom.y;
}

// -------------------------------------------------------------------- hits

int32_t Cenemy1::HitZoneFromRecord() const {
    // Only a hit on this soldier's own proxy carries its joint: a record
    // another target (or a far query) wrote says nothing about the zone.
    if (!graphics || !graphics->proxy || fysx::CollisionHit.character != graphics->proxy) return -1;
    // A node id of 0 names no joint. The -1 then leads HitZoneReaction to its last case, unless a
    // grenade did the damage.
    if (fysx::CollisionHit.nodeId == 0) return -1;
    return JointIndexOfKey(fysx::CollisionHit.nodeId);
}

// Takes one hit from start to finish: zone, reaction, accumulated weight, then either a push with
// a short reaction or the death. The reaction and the death run later as coroutines on the
// behavior thread; what they need is left in reactionAnim and behavior.velocity.
void Cenemy1::OnBulletHit(const VxV3d* point, const VxV3d*, const VxV3d* vector, int32_t weaponId) {
    alerted = 1;
    if (behavior.claimedCover) coverh::MarkCoverUsedA(behavior.claimedCover);
    // Read ahead of the other work, because the collision record is shared and a later query can
    // overwrite it.
    const int32_t zone = HitZoneFromRecord();
    SpawnHitParticles(point, vector, enemy_hits::kHitParticleCount);
    // A dying or dead body still shows the particles, but takes no more weight and cannot die
    // twice.
    if (activity >= kEnemyDying) return;
    const bool grenade = MG::Weapons::IsGrenadeWeaponId(weaponId);
    const VxMatrix* t = GetTransform();
    // The hit vector points the way the bullet flies, so if it agrees with the soldier's facing
    // the shot came from behind.
    const bool fromBehind = Dot(*vector, t->at) > 0;
    float weight = 0;
    bool knocksHat = false;
    int32_t reaction = HitZoneReaction(zone, fromBehind, grenade, std::rand(), &weight, &knocksHat);
    if (knocksHat) KnockOffPart(2, vector);
    const int32_t current = graphics && graphics->blender ? CurrentAnim() : -1;
    reaction = PostureHitOverride(current, reaction);
    if (behavior.rope) {
        reaction = kAnimRopeHit;
        VxV3d push = Scale(Unit(VxV3d{vector->x, 0, vector->z}), enemy_hits::kRopeHitPush);
        behavior.rope->PushAttached(&push);
    }
    // A dive that ends in a splat is kept whatever was hit, since DeathOfReaction picks its death
    // by how far that animation has run.
    reactionAnim = current == kAnimDiveSplat ? kAnimDiveSplat : reaction;
    hitWeight += weight;
    const VxV3d push =
        Scale(*vector, MG::Weapons::GetImpactForce(weaponId) / enemyRanking::GetRankWeight(rank));
    // Weight adds up over hits and reaching the limit exactly is enough to kill. Immortal soldiers
    // go on collecting it but stay in this branch.
    if (hitWeight < kLethalHitWeight || enemyRanking::immortalSoldiers != 0) {
        behavior.velocity = Add(behavior.velocity, push);
        VXS::strategy::FireStrategySlotThrottled(&behavior, VXS::strategy::kSlotShot, nullptr);
        hitThisTick = 1;
        // Hits in quick succession still push, fire the slot and sound, but do not restart the
        // reaction until the timer has run out, or rapid fire would hold the animation at its
        // first frames.
        if (hitRetrigger <= 0) {
            hitRetrigger = enemy_hits::kRetriggerTime;
            RestartBehaviorThread(enemy_hits::HitReactionEntry, this);
        }
        enemy_hits::PlaySoundAt((std::rand() & 8) ? "Enemy Hit 1" : "Enemy Hit 2", point);
        return;
    }
    // Comes after the rope and dive choices and overrides both, so a lethal grenade gives the
    // flying death with box 19.
    if (grenade) reactionAnim = kAnimGrenadeDeath;
    // Set before the events go out, so that a hit arriving from one of their handlers returns
    // early above.
    activity = kEnemyDying;
    SendGameEvent(chainEvent, nullptr);
    switchPending = 0;
    SendGameEvent(deathEvent, nullptr);
    behavior.velocity = Add(behavior.velocity, push);
    VXS::strategy::CheckMainThread(enemy_hits::kHitsFile, __LINE__);
    VXS::strategy::SwitchBehaviorByEvent(&behavior, pendingBehaviorEvent);
    enemy_hits::PlaySoundAt((std::rand() & 8) ? "Enemy Death 1" : "Enemy Death 2", point);
    ++enemiesKilled;
    SendGameEvent(GameEventIdFromName("BodyCountPlus"), static_cast<CEventHandler*>(this));
    if (deathRetrigger <= 0) {
        deathRetrigger = enemy_hits::kRetriggerTime;
        RestartBehaviorThread(enemy_hits::DeathEntry, this);
    }
}

// ------------------------------------------------------------------- death

void Cenemy1::DeathAction() {
    // Runs as a coroutine, one step per yield. First it lets go of what the soldier holds, then it
    // takes one of three ways: off a rope, over a drop, or along a slide or flight to the settled
    // resting place.
    UnsubscribeShoutEvents();
    DropWeaponsAndGrenades();
    if (speechVoice) {
        Sound::Stop(speechVoice);
        speechVoice = nullptr;
    }
    animSpeed = 1;
    groundFollow = 1;
    scriptHold = 1;
    DropHeldGrenade();
    // A soldier on a rope has no resting place to work out: he lets go, finishes the current
    // animation and falls.
    if (behavior.rope) {
        behavior.rope = nullptr;
        onRope = 0;
        while (!AnimEndedOf(this)) {
            UpdatePose();
            DsThreadYield();
        }
        FallToDeath();
        scriptHold = 0;
        activity = kEnemyDead;
        return;
    }
    // The progress must be read before SwitchAnimOf replaces the animation it belongs to.
    const DeathChoice death = DeathOfReaction(reactionAnim, std::rand(), AnimProgressOf(this));
    reactionAnim = death.anim;
    SwitchAnimOf(this, death.anim, enemy_hits::kHitsFile);
    const VxV3d start = *GetPositionRef();
    // Velocity is per update, so 1 unit along x puts the unsettled end 30 units away.
    VxV3d end = Add(start, Scale(behavior.velocity, enemy_hits::kDeathSlideTicks));
    float h = behavior.heading;
    // Taken from the end before SettleCorpse moves it. A rise of 15 gives a lift of 60; a falling
    // or level path gives 0.
    const float lift =
        death.flying ? std::clamp(enemy_hits::kLiftScale * (end.y - start.y), 0.0f, enemy_hits::kMaxLift)
                     : 0.0f;
    if (death.box >= 0) {
        VxV3d head, chest;
        GetHeadPosition(&head);
        if (!JointWorldPosition(enemy_hits::kJointSpine1, &chest)) chest = head;
        SettleCorpse(&head, &chest, &end, &h, death.box);
    }
    const VxV3d d = Sub(end, start);
    activity = kEnemyDying;
    SendGameEvent(chainEvent, nullptr);
    // Measured to the settled end, so ground found far below the edge also sends the body over.
    if (d.y < enemy_hits::kTowerDrop) {
        behavior.heading = std::atan2(d.x, d.z);
        SwitchAnimOf(this, kAnimTowerDeath1, enemy_hits::kHitsFile);
        behavior.velocity.x += enemy_hits::kTowerPush * d.x;
        behavior.velocity.z += enemy_hits::kTowerPush * d.z;
        // A flying body is already in the air and falls at once; others first play the topple to
        // its end.
        if (!death.flying)
            while (!AnimEndedOf(this)) {
                UpdatePose();
                DsThreadYield();
            }
        FallToDeath();
    } else {
        const float rate = death.flying && lift > 0 ? enemy_hits::kFlyRate / lift : enemy_hits::kDeathRate;
        // Wrapped so that the body turns the short way round while it slides.
        const float turn = WrapAngle(h - behavior.heading);
        float p = 0;
        // Waits for both the animation and the path, whichever takes longer.
        while (!(AnimEndedOf(this) && p >= 1)) {
            animSpeed = death.flying ? rate : 1;
            VxV3d* pos = GetPositionRef();
            if (p < 1) {
                *pos = Add(start, Scale(d, p));
                // Both halves meet at a quarter of the lift when p is 0.5, and both are 0 at the
                // ends, so the body leaves and lands on the straight path.
                if (lift > 0) pos->y += p < 0.5f ? lift * p * p : lift * (1 - p) * (1 - p);
                p += frameTime * rate;
                behavior.heading += turn * frameTime * rate;
                // The last step can carry p past 1, so the position is set to the exact end.
                if (p >= 1) *pos = Add(start, d);
            }
            UpdatePose();
            DsThreadYield();
        }
    }
    SendGameEvent(GameEventIdFromName("ManDown"), this);
    scriptHold = 0;
    DsThreadYield();
    activity = kEnemyDead;
}

// Drops the body under gravity in small collision steps until it is on the ground, then plays the
// landing. It starts from behavior.velocity, so the push of the hit or of the edge carries on into
// the fall.
void Cenemy1::FallToDeath() {
    SwitchAnimOf(this, kAnimTowerDeath2, enemy_hits::kHitsFile);
    behavior.onGround = 0;
    float lastHeight = kNoGroundHeight;
    VpWorld* world = fysx::GetCollisionWorld();
    while (!behavior.onGround) {
        VxV3d& v = behavior.velocity;
        v.y -= enemy_hits::kFallGravity * frameTime;
        // Velocity is per sixtieth of a second, so an update of 1/30 second moves the body by
        // twice v.
        VxV3d step = Scale(v, frameTime * 60);
        VxV3d* pos = GetPositionRef();
        // High above the ground, the collision steps follow the spine joint instead of the
        // soldier's origin, as the animation may hold the body well away from it. The distance
        // moved is carried over to the origin afterwards.
        const bool fromSpine = lastHeight > enemy_hits::kSpineFallHeight;
        const VxV3d saved = *pos;
        VxV3d spine = saved;
        if (fromSpine && JointWorldPosition(enemy_hits::kJointSpine1, &spine)) *pos = spine;
        float speedSq = Dot(v, v);
        if (speedSq > enemy_hits::kFallSpeedCapSq) {
            v = Scale(Unit(v), enemy_hits::kFallSpeedCap);
            speedSq = enemy_hits::kFallSpeedCapSq;
        }
        int32_t n = 1;
        // Splits fast movement so that a step cannot jump through thin ground: a speed of 10 gives
        // 0.8 * 10 + 1 = 9 parts, the cap of 200 gives 161.
        if (speedSq > 1.25f) {
            n = int32_t(0.8f * std::sqrt(speedSq)) + 1;
            step = Scale(step, 1.0f / float(n));
        }
        float height = kNoGroundHeight;
        for (int32_t i = 1; i <= n; ++i) {
            const VxV3d previous = *pos;
            *pos = Add(*pos, step);
            MoveStep(pos, world, &previous, &step, &height, enemy_hits::kFallRadius,
                     n == 1 ? 1.0f : float(i) / float(n));
        }
        if (fromSpine) *pos = Add(saved, Sub(*pos, spine));
        lastHeight = height;
        UpdatePose();
        DsThreadYield();
        // Without a collision world there is no ground to land on, so one update is enough and the
        // loop must not wait for it.
        if (!world) break;
    }
    SwitchAnimOf(this, kAnimTowerDeath3, enemy_hits::kHitsFile);
    animSpeed = 1;
    while (!AnimEndedOf(this)) {
        UpdatePose();
        DsThreadYield();
    }
}

}  // namespace VXS::enemy
