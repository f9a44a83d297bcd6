// The hero's events on a real hero: hits and blasts on its proxy, the damage
// they take and the pad's kick, its death (the TV switch-off and the level's
// restart, in either order of the two ends it waits for), and the end of the
// level.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Loader/levelloader.h"
#include "animblend/animblend.h"
#include "fysx/queries.h"
#include "fysx/surfaces.h"
#include "gamehooks.h"
#include "ps2/addr.h"
#include "hero_fixture.h"
#include "plugin/hanim/vphanim.h"
#include "plugin/userdata/vpusrdat.h"
#include "menu/menumanager.h"
#include "soundstream.h"
#include "enemy/enemy1.h"
#include "weapons/weapons.h"
#include "startup/sky/sky.h"
#include "vxcamera.h"
#include "vxs_utils/screenefx.h"
#include "vpclump.h"
#include "vxframe.h"
#include "vxssystem.h"
#include "bullet/bulletevents.h"

namespace herodeath_test {
namespace {

using namespace VXS::hero;
namespace fysx = VXS::fysx;

constexpr int32_t kRifle = 3;

// Counts the game events the hero sends and keeps their last data.
struct Events : VXS::GEventHandler {
    explicit Events(std::initializer_list<const char*> names) {
        for (const char* n : names) ids.push_back(SubscribeGameEventByName(this, n));
    }
    ~Events() {
        for (GEventId id : ids) UnsubscribeGameEvent(this, id);
    }
    void HandleEvent(GEventId id, void* data) override {
        ++count[id];
        if (id == GameEventIdFromName("setHealthBar")) {
            const float* bar = static_cast<const float*>(data);
            healthBar = {bar[0], bar[1]};
        }
    }
    int Count(const char* name) { return count[GameEventIdFromName(name)]; }
    std::vector<GEventId> ids;
    std::map<GEventId, int> count;
    std::vector<float> healthBar;
};

// The controller's side: answers the pad read with every button held and
// keeps the vibration requests.
struct Pad : VXS::CEventHandler {
    Pad() {
        VXS::RegisterMsg(padId, "iMsgPadRawData", nullptr);
        VXS::RegisterMsg(vibrationId, "iMsgVibrationOn", nullptr);
        LinkMsg(padId, nullptr, 0x8000);
        LinkMsg(vibrationId, nullptr, 0x8000);
    }
    ~Pad() override {
        UnlinkAndUnRegisterMsg(padId);
        UnlinkAndUnRegisterMsg(vibrationId);
    }
    void HandleEvents(const VXS::CMsg& msg) override {
        if (msg.id == padId.node) {
            auto* r = FromAddr<VXS::InputDevices::PadRawDataRecord>(msg.data);
            r->valid = 1;
            r->buttons = 0x0040;
        } else if (msg.id == vibrationId.node) {
            vibrations.push_back(*FromAddr<VXS::InputDevices::VibrationRequest>(msg.data));
        }
    }
    VXS::CEventId padId, vibrationId;
    std::vector<VXS::InputDevices::VibrationRequest> vibrations;
};

void RunningTick(hero* h, float seconds) {
    frameTime = seconds;
    h->HandleEvents(VXS::CMsg(VXS::iMsgRunningTick));
}

constexpr int kSpineRow = 12, kHeadRow = 16;

// One proxy part as text: a box of half-size `half` about the joint.
std::string JointBoxText(int row, float half) {
    std::string text = std::to_string(HeroJointIds[row]) + " s 1 default_surface 8";
    const std::string h = " " + std::to_string(half), l = " -" + std::to_string(half);
    for (int i = 0; i < 8; ++i)
        for (int axis = 0; axis < 3; ++axis) text += (i >> axis) & 1 ? h : l;
    // Faces +x -x +y -y +z -z, each wound outwards.
    return text + " 6 4 0 1 3 7 5 4 0 0 4 6 2 4 0 2 6 7 3 4 0 0 1 5 4 4 0 4 5 7 6 4 0 0 2 3 1";
}

// The test skeleton has no collision proxy: gives the hero two parts, a
// box about its spine and a smaller one about its head, and returns the
// proxy's bound where the hero stands now.
const fysx::fysxBSphere& GiveProxy(hero* h) {
    const std::string text = JointBoxText(kSpineRow, 0.2f) + " " + JointBoxText(kHeadRow, 0.08f);
    VxFrame* root = VpClumpGetFrame(h->clump);
    VpUserDataArraySetInt(
        VpUserDataFrameGetArray(root, VpUserDataFrameAddArray(root, ".NumProxyStrings", vpUSERDATAINT, 1)), 0,
        2);
    VpUserDataArraySetString(
        VpUserDataFrameGetArray(root, VpUserDataFrameAddArray(root, ".CProxyString", vpUSERDATASTRING, 1)), 0,
        text.c_str());
    h->animBlender->Update(nullptr, nullptr, 0);
    EXPECT_TRUE(h->proxy.Build(h->clump, &h->animBlender->outputHierarchy));
    h->proxy.SetState(2);
    h->proxy.Update();
    return h->proxy.bound;
}

// A joint's world position in the pose shown.
VxV3d JointAt(hero* h, int row) {
    VpHierarchy* hierarchy = h->animBlender->outputHierarchy;
    return VpHierarchyMatrices(hierarchy)[VpHierarchyIndexOfId(hierarchy, VxInt32(HeroJointIds[row]))].pos;
}

BulletEvent Shot(const VxV3d& start, const VxV3d& end, int32_t apply, void* shooter = nullptr) {
    BulletEvent e{};
    e.kind = kBulletSegment;
    e.start = start;
    e.end = end;
    e.apply = apply;
    e.shooter = shooter;
    e.direction = {end.x - start.x, end.y - start.y, end.z - start.z};
    return e;
}

TEST(HeroHits, DamageRecoveryVibrationAndDeath) {
    hero_fixture::WithHeroFramework([] {
        hero* h = hero_fixture::MakeHero();
        ASSERT_NE(h, nullptr);
        Pad pad;
        Events events({"HeroIsDead", "SniperScopePainEfx"});
        VXS::MG::Weapons::GetWeaponProperties(kRifle)->damage = 2.0f;
        const struct {
            const char* what;
            float health;
            uint32_t invulnerable, scoped;
            float healthAfter, toRecover, delay;
            int32_t stateAfter;
            size_t vibrations;
            int dead, pain;
        } cases[] = {
            {"a hit", 6, 0, 0, 4, 1.5f, 3, kHeroNormal, 1, 0, 0},
            {"a hit to exactly 0 kills", 2, 0, 0, 0, 0, 0, kHeroDying, 1, 1, 0},
            {"a hit below 0 kills", 1, 0, 0, -1, 0, 0, kHeroDying, 1, 1, 0},
            {"just survives", 2.001f, 0, 0, 0.001f, 1.5f, 3, kHeroNormal, 1, 0, 0},
            {"invulnerable: the kick, no damage", 6, 1, 0, 6, 0, 0, kHeroNormal, 1, 0, 0},
            {"scoped: the pain effect, the zoom ends on death", 2, 0, 1, 0, 0, 0, kHeroDying, 1, 1, 1},
            {"already dying: nothing", 0, 0, 1, 0, 0, 0, kHeroNormal, 0, 0, 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            h->health = c.health;
            h->healthToRecover = h->recoverDelay = 0;
            h->invulnerable = c.invulnerable;
            h->scoped = c.scoped;
            h->state = kHeroNormal;
            h->tvOutStage = 5;
            pad.vibrations.clear();
            events.count.clear();
            const VxV3d point{0, 10, 0}, from{0, 10, 100}, push{0, 0, -1};
            static_cast<bulletHittable*>(h)->OnBulletHit(&point, &from, &push, kRifle);
            EXPECT_NEAR(h->health, c.healthAfter, 1e-5f);
            EXPECT_NEAR(h->healthToRecover, c.toRecover, 1e-5f);
            EXPECT_FLOAT_EQ(h->recoverDelay, c.delay);
            EXPECT_EQ(h->state, c.stateAfter);
            EXPECT_EQ(events.Count("HeroIsDead"), c.dead);
            EXPECT_EQ(events.Count("SniperScopePainEfx"), c.pain);
            ASSERT_EQ(pad.vibrations.size(), c.vibrations);
            if (c.vibrations) {
                // The small motor, full strength, a fifth of a second.
                EXPECT_EQ(pad.vibrations[0].mask, 1u);
                EXPECT_EQ(pad.vibrations[0].levels[0], 255u);
                EXPECT_FLOAT_EQ(pad.vibrations[0].durations[0], 0.2f);
            }
            if (c.dead) {
                EXPECT_EQ(h->tvOutStage, 0);
                EXPECT_EQ(h->scoped, 0u);
            }
        }

        // Hits add up, and each one restarts the recovery delay.
        h->health = 6;
        h->healthToRecover = h->recoverDelay = 0;
        h->invulnerable = h->scoped = 0;
        h->state = kHeroNormal;
        const VxV3d p{0, 0, 0};
        static_cast<bulletHittable*>(h)->OnBulletHit(&p, &p, &p, kRifle);
        for (int i = 0; i < 5; ++i) RunningTick(h, 0.2f);  // a second of the delay
        EXPECT_FLOAT_EQ(h->health, 4);
        EXPECT_NEAR(h->recoverDelay, 2.0f, 1e-5f);
        static_cast<bulletHittable*>(h)->OnBulletHit(&p, &p, &p, kRifle);
        EXPECT_FLOAT_EQ(h->health, 2);
        EXPECT_FLOAT_EQ(h->healthToRecover, 3);
        EXPECT_FLOAT_EQ(h->recoverDelay, 3);
        VXS::MG::Weapons::GetWeaponProperties(kRifle)->damage = 0;
        delete h;
    });
}

// A ray through the hero: the bullet test records the hero as the nearest
// object hit, with the surface flag that refracts shots, and the bullet
// system's call on that object takes the damage.
TEST(HeroHits, RaysThroughTheBulletEvent) {
    hero_fixture::WithHeroFramework([] {
        hero* h = hero_fixture::MakeHero();
        ASSERT_NE(h, nullptr);
        VXS::MG::Weapons::GetWeaponProperties(kRifle)->damage = 1.0f;
        const fysx::fysxBSphere& b = GiveProxy(h);
        ASSERT_GT(b.radius, 0);
        ASSERT_LT(b.radius, kCharacterRadius - 1) << "a ray can pass it within the near-miss cylinder";
        const VxV3d c = b.centre;
        const float far = b.radius + 50;
        const struct {
            const char* what;
            VxV3d start, end;
            int32_t apply;
            bool ownShot;
            bool hit;
            int32_t nearMiss;
        } cases[] = {
            {"through the body", {c.x + far, c.y, c.z}, {c.x - far, c.y, c.z}, 1, false, true, 0},
            {"the hero's own shot", {c.x + far, c.y, c.z}, {c.x - far, c.y, c.z}, 1, true, false, 0},
            {"past, close by",
             {c.x + far, c.y, c.z + b.radius + 1},
             {c.x - far, c.y, c.z + b.radius + 1},
             1,
             false,
             false,
             1},
            // A query from afar is taken at the hero's cylinder.
            {"a query past, close by",
             {c.x + far, c.y, c.z + b.radius + 1},
             {c.x - far, c.y, c.z + b.radius + 1},
             0,
             false,
             true,
             0},
            {"stopping beside the hero",
             {c.x + far, c.y, c.z + b.radius + 1},
             {c.x + 1, c.y, c.z + b.radius + 1},
             1,
             false,
             false,
             0},
            {"far away", {c.x + far, c.y + 100, c.z}, {c.x - far, c.y + 100, c.z}, 1, false, false, 0},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(k.what);
            h->health = 6;
            fysx::ResetCollisionHit();
            BulletEvent shot = Shot(k.start, k.end, k.apply, k.ownShot ? static_cast<void*>(h) : nullptr);
            SendGameEvent(BulletCollisionEventId(), &shot);
            EXPECT_EQ(shot.nearMiss, k.nearMiss);
            if (!k.hit) {
                EXPECT_EQ(fysx::CollisionHit.object, nullptr);
                continue;
            }
            ASSERT_EQ(fysx::CollisionHit.object, static_cast<bulletHittable*>(h));
            EXPECT_EQ(fysx::CollisionHit.surface.flags, fysx::kSurfaceShotRefracted);
            EXPECT_LT(fysx::CollisionHit.distance, 1.0f);
            if (k.apply == 0) continue;  // no bone: the cylinder answered
            EXPECT_NE(HeroJointIndex(fysx::CollisionHit.nodeId), -1) << "a bone of the hero";
            auto* target = static_cast<bulletHittable*>(fysx::CollisionHit.object);
            EXPECT_EQ(target->GetHitKind(), 0);
            const VxV3d point = fysx::CollisionHit.triangle.point;
            target->OnBulletHit(&point, &shot.start, &shot.direction, kRifle);
            EXPECT_FLOAT_EQ(h->health, 5);
        }

        // While blind-firing from cover only the trunk can be hit: a ray at
        // the head passes as a near miss.
        const int32_t blindFire = HeroAnimId("H076_pc_blindfire_left");
        ASSERT_GE(blindFire, 0);
        const struct {
            const char* what;
            bool blindFiring;
            int row;  // the joint aimed at
            bool hit;
        } cover[] = {
            {"the head, in the open", false, kHeadRow, true},
            {"the spine, in the open", false, kSpineRow, true},
            {"the head, blind-firing", true, kHeadRow, false},
            {"the spine, blind-firing", true, kSpineRow, true},
        };
        for (const auto& k : cover) {
            SCOPED_TRACE(k.what);
            if (k.blindFiring && h->HeroEffectiveAnim() != blindFire) {
                h->HeroSwitchAnim(blindFire, 1.0f);
                h->animBlender->Update(nullptr, nullptr, 0.2f);  // past the cross-fade
                h->proxy.Update();
            }
            ASSERT_EQ(HeroIsBlindFiring(), k.blindFiring);
            const VxV3d at = JointAt(h, k.row);
            fysx::ResetCollisionHit();
            BulletEvent shot = Shot({at.x, at.y, at.z + far}, {at.x, at.y, at.z - far}, 1);
            SendGameEvent(BulletCollisionEventId(), &shot);
            EXPECT_EQ(fysx::CollisionHit.object == static_cast<bulletHittable*>(h), k.hit);
            EXPECT_EQ(shot.nearMiss, k.hit ? 0 : 1);
        }

        // A blast: a query only marks the shot; a live one damages.
        for (int32_t apply : {0, 1}) {
            SCOPED_TRACE(apply ? "live blast" : "blast query");
            h->health = 6;
            BulletEvent blast{};
            blast.kind = kBulletBlast;
            blast.isBlast = 1;
            blast.apply = apply;
            blast.start = {c.x + b.radius + 5, c.y, c.z};
            blast.end.x = 20;  // the radius
            blast.blastWeapon = kRifle;
            SendGameEvent(BulletExplosionEventId(), &blast);
            EXPECT_EQ(blast.resultA, apply ? 0 : 1);
            EXPECT_FLOAT_EQ(h->health, apply ? 5.0f : 6.0f);
        }
        VXS::MG::Weapons::GetWeaponProperties(kRifle)->damage = 0;
        delete h;
    });
}

// An enemy's blow: a melee blow staggers a hero standing or crouching in the
// open (never one falling or diving); any other blow pushes it. Both lift
// the caller's direction a little.
TEST(HeroHits, Knockback) {
    hero_fixture::WithHeroFramework([] {
        hero* h = hero_fixture::MakeHero();
        ASSERT_NE(h, nullptr);
        const int32_t stagger = HeroAnimId("H215_hit_back");
        const struct {
            const char* what;
            int32_t state, melee;
            bool staggers;
            VxV3d velocity;
        } cases[] = {
            {"melee, standing", kHeroIdle, 1, true, {0, 0, 0}},
            {"melee, crouching", kHeroCrouching, 1, true, {0, 0, 0}},
            {"melee, falling", kHeroFalling, 1, false, {0, 0, 0}},
            {"melee, diving", kHeroDiving, 1, false, {0, 0, 0}},
            {"a push", kHeroNormal, 0, false, {250, 5, 0}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            h->state = c.state;
            h->velocity = {0, 0, 0};
            h->HeroSwitchAnim(HeroAnimId("H217_spin_death"), 1.0f);
            h->animBlender->Update(nullptr, nullptr, 0.2f);
            VxV3d direction{1, 0, 0};
            h->HeroApplyKnockback(&direction, c.melee);
            EXPECT_FLOAT_EQ(direction.y, 0.02f);
            EXPECT_EQ(h->HeroCurrentAnim() == stagger, c.staggers);
            EXPECT_FLOAT_EQ(h->velocity.x, c.velocity.x);
            EXPECT_FLOAT_EQ(h->velocity.y, c.velocity.y);
        }
        delete h;
    });
}

// Kills the hero and ticks it until the screen starts switching off.
void DieUntilTheScreenGoes(hero* h) {
    VXS::MG::Weapons::GetWeaponProperties(kRifle)->damage = 10.0f;
    const VxV3d p{0, 0, 0};
    static_cast<bulletHittable*>(h)->OnBulletHit(&p, &p, &p, kRifle);
    VXS::MG::Weapons::GetWeaponProperties(kRifle)->damage = 0;
    ASSERT_EQ(h->state, kHeroDying);
    for (int i = 0; i < 200 && h->tvOutStage == 0; ++i) RunningTick(h, 1.0f / 15);
    ASSERT_EQ(h->tvOutStage, 1);
    ASSERT_EQ(ScreenEfxCurrent().kind, kEfxTvOut);
    EXPECT_EQ(h->HeroEffectiveAnim(), HeroAnimId("H217_spin_death"));
}

// The restart waits for both the death animation and the switch-off, in
// either order; the music stops before the screen goes.
TEST(HeroDeath, RestartWaitsForTheAnimationAndTheSwitchOff) {
    hero_fixture::WithHeroFramework([] {
        struct Order {
            const char* what;
            bool screenFirst;
        } orders[] = {{"switch-off done first", true}, {"animation done first", false}};
        for (const Order& o : orders) {
            SCOPED_TRACE(o.what);
            hero* h = hero_fixture::MakeHero();
            ASSERT_NE(h, nullptr);
            Events events({"setHealthBar", "CameraShakeOff"});
            VXS::CLevelLoader* loader = VXS::CLevelLoader::GetInstance();
            loader->restartRequested = 0;
            VXS::enemy::enemiesKilled = 7;
            MenuEnable();
            auto* music = new VXS::Sound::SoundStream();
            music->playing = 1;

            DieUntilTheScreenGoes(h);
            EXPECT_EQ(music->playing, 0) << "the music stopped";
            EXPECT_EQ(MenuEnabled(), 0u);

            if (o.screenFirst) {
                // Stopped early (the camera ends its effect): still reported.
                ScreenEfxStop();
                EXPECT_EQ(h->tvOutStage, 2);
                RunningTick(h, 1.0f / 15);
                EXPECT_EQ(loader->restartRequested, 0) << "the animation still plays";
                for (int i = 0; i < 200 && h->state == kHeroDying; ++i) RunningTick(h, 1.0f / 15);
            } else {
                for (int i = 0; i < 200 && !h->HeroAnimEnded(); ++i) RunningTick(h, 1.0f / 15);
                ASSERT_TRUE(h->HeroAnimEnded());
                for (int i = 0; i < 3; ++i) RunningTick(h, 1.0f / 15);
                EXPECT_EQ(h->state, kHeroDying) << "the screen is still switching off";
                EXPECT_EQ(loader->restartRequested, 0);
                frameTime = 1.0f / 15;
                for (int i = 0; i < 200 && ScreenEfxCurrent().kind != kEfxNone; ++i)
                    ScreenEfxRender(mainCamera);
                EXPECT_EQ(h->tvOutStage, 2);
                RunningTick(h, 1.0f / 15);
            }
            EXPECT_EQ(loader->restartRequested, 1);
            EXPECT_EQ(h->state, kHeroNormal);
            EXPECT_EQ(h->tvOutStage, 0);
            EXPECT_EQ(h->health, h->maxHealth);
            EXPECT_EQ(events.healthBar, (std::vector<float>{1.0f, 0.0f}));
            EXPECT_EQ(events.Count("CameraShakeOff"), 1);
            EXPECT_EQ(VXS::enemy::enemiesKilled, 0u);
            loader->restartRequested = 0;
            delete music;
            delete h;
            ScreenEfxReset();
            MenuEnable();
        }
    });
}

// A hero that goes away while its screen still switches off is not called
// back: the effect runs out without it.
TEST(HeroDeath, AHeroGoneBeforeTheSwitchOffEndsIsNotCalledBack) {
    hero_fixture::WithHeroFramework([] {
        hero* h = hero_fixture::MakeHero();
        ASSERT_NE(h, nullptr);
        DieUntilTheScreenGoes(h);
        ASSERT_EQ(ScreenEfxCurrent().doneArgument, &h->tvOutStage);
        delete h;
        EXPECT_EQ(ScreenEfxCurrent().done, nullptr);
        EXPECT_EQ(ScreenEfxCurrent().kind, kEfxTvOut) << "the effect itself runs on";
        ScreenEfxStop();
        ScreenEfxReset();
        MenuEnable();
    });
}

// "iMsgEndOfLevel": the input goes at once; about three seconds later the
// demo ends with the end-of-level reason. A second report changes nothing.
TEST(HeroEndOfLevel, InputOffThenTheDemoEnds) {
    hero_fixture::WithHeroFramework([] {
        hero* h = hero_fixture::MakeHero();
        ASSERT_NE(h, nullptr);
        Pad pad;
        MenuEnable();
        exitRequested = 0;
        exitReason = kExitNone;
        EndOfLevelTimer = 0;
        RunningTick(h, 1.0f / 15);
        EXPECT_EQ(h->buttonsHeld, 0x0040) << "the pad's buttons before the end";

        SendGameEvent(GameEventIdFromName("iMsgEndOfLevel"), nullptr);
        EXPECT_EQ(h->inputEnabled, 0u);
        EXPECT_EQ(MenuEnabled(), 0u);
        EXPECT_FLOAT_EQ(EndOfLevelTimer, 3.0f);
        // 2.8 s, with a second report on the way that must not restart it.
        for (int i = 0; i < 42; ++i) {
            RunningTick(h, 1.0f / 15);
            if (i == 20) SendGameEvent(GameEventIdFromName("iMsgEndOfLevel"), nullptr);
            EXPECT_EQ(h->buttonsHeld, 0) << i;
        }
        EXPECT_EQ(exitRequested, 0);
        EXPECT_NEAR(EndOfLevelTimer, 0.2f, 1e-4f);
        for (int i = 0; i < 4 && exitRequested == 0; ++i) RunningTick(h, 1.0f / 15);
        EXPECT_EQ(exitRequested, 1);
        EXPECT_EQ(exitReason, kExitEndOfLevel);
        EXPECT_EQ(EndOfLevelTimer <= 0, true);

        exitRequested = 0;
        exitReason = kExitNone;
        EndOfLevelTimer = 0;
        VXS::CLevelLoader::GetInstance()->loadRequested = 0;
        MenuEnable();
        delete h;
    });
}

// A health pack's sender reads back in the message's data word whether the
// hero knew the pickup's kind.
TEST(HeroMessages, HealthPackAnswersBack) {
    hero_fixture::WithHeroFramework([] {
        hero* h = hero_fixture::MakeHero();
        ASSERT_NE(h, nullptr);
        VXS::CEventId id;
        VXS::RegisterMsg(id, "iMsgHealthPacAcquired", nullptr);
        for (const auto& [kind, known] : {std::pair{0, 1u}, {2, 1u}, {3, 0u}, {-1, 0u}}) {
            SCOPED_TRACE(kind);
            int32_t pickup = kind;
            VXS::CMsg msg(id, ToAddr(&pickup));
            EXPECT_TRUE(VXS::SendMsg(msg));
            EXPECT_EQ(msg.data, known);
        }
        VXS::UnRegisterMsg(id);
        delete h;
    });
}

}  // namespace
}  // namespace herodeath_test
