// Bullet events and the weapon table's hit values as the targets use them.
#include <gtest/gtest.h>

#include <vector>

#include "bullet/bulletevents.h"
#include "plcore/vxengine.h"
#include "standins/standins.h"
#include "vxsmsg.h"

namespace bulletevents_test {
namespace {

struct Target : VXS::GEventHandler, bulletHittable {
    void HandleEvent(GEventId id, void* data) override {
        seen.push_back(id);
        events.push_back(static_cast<BulletEvent*>(data));
    }
    void OnBulletHit(const VxV3d*, const VxV3d*, const VxV3d*, int32_t) override {}
    std::vector<GEventId> seen;
    std::vector<BulletEvent*> events;
};

class BulletEvents : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(VxEngineInit(nullptr, 0, 0));
        VXS::OpenEventSystem(0, 0);
    }
    void TearDown() override {
        ClearGameEvents();
        VXS::CloseEventSystem();
        VxEngineTerm();
        ResetGameEvents();
    }
};

TEST_F(BulletEvents, SubscribedTargetsGetBothEventsUntilUnsubscribed) {
    const GEventId collision = GameEventIdFromName("BulletCollision");
    const GEventId explosion = GameEventIdFromName("BulletExplosion");
    EXPECT_EQ(BulletCollisionEventId(), collision);
    EXPECT_EQ(BulletExplosionEventId(), explosion);
    Target t;
    SubscribeBulletEvents(&t);
    BulletEvent e{};
    SendGameEvent(collision, &e);
    SendGameEvent(explosion, &e);
    SendGameEvent(GameEventIdFromName("SomethingElse"), &e);
    EXPECT_EQ(t.seen, (std::vector<GEventId>{collision, explosion}));
    EXPECT_EQ(t.events[0], &e);
    UnsubscribeBulletEvents(&t);
    SendGameEvent(collision, &e);
    SendGameEvent(explosion, &e);
    EXPECT_EQ(t.seen.size(), 2u);
    // The interface's defaults: kind 4, no test.
    EXPECT_EQ(t.GetHitKind(), 4);
    EXPECT_EQ(t.TestBullet(&e), 0);
}

TEST(WeaponHitValues, ImpactForceAndDamageFallOff) {
    standin::WeaponHitValues saved = standin::WeaponTable[3];
    // Every record starts with impact force 1 and no damage.
    for (int32_t id = 0; id < standin::kWeaponCount; ++id) {
        EXPECT_FLOAT_EQ(standin::GetImpactForce(id), 1.0f) << id;
        EXPECT_FLOAT_EQ(standin::GetWeaponDamageAt(id, -1.0f), 0.0f) << id;
    }
    struct Case {
        float falloff, distance, expected;
    } cases[] = {
        {0.0f, -1.0f, 40.0f},   // what every caller passes: the full damage
        {-1.5f, -1.0f, 0.0f},   // below zero: nothing
        {-1.5f, -2.0f, 20.0f},  // half way
        {10.0f, 3.0f, 40.0f},   // capped at the full damage
    };
    for (const Case& c : cases) {
        standin::WeaponTable[3] = {2.0f, 40.0f, c.falloff};
        EXPECT_FLOAT_EQ(standin::GetWeaponDamageAt(3, c.distance), c.expected)
            << c.falloff << " " << c.distance;
    }
    standin::WeaponImpactScale = 0.5f;
    EXPECT_FLOAT_EQ(standin::GetImpactForce(3), 1.0f);
    standin::WeaponImpactScale = 1.0f;
    standin::WeaponTable[3] = saved;
}

}  // namespace
}  // namespace bulletevents_test
