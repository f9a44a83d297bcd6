// Bullet events and the weapon table's hit values as the targets use them.
#include <gtest/gtest.h>

#include <vector>

#include "bullet/bulletevents.h"
#include "plcore/vxengine.h"
#include "vxsmsg.h"

namespace bulletevents_test {
namespace {

// Keeps what it received in two parallel vectors: seen[i] and events[i] belong to the same call.
// The data pointers are stored without copying, so an event must outlive the checks made on it.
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
        // When this assertion fails googletest skips the test body but still runs TearDown.
        ASSERT_TRUE(VxEngineInit(nullptr, 0, 0));
        VXS::OpenEventSystem(0, 0);
    }
    // Takes things down in the reverse order of SetUp: the event system is closed before the
    // engine under it is terminated.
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
    // Nobody subscribed the target to this name, so it must not add a third entry to seen.
    SendGameEvent(GameEventIdFromName("SomethingElse"), &e);
    EXPECT_EQ(t.seen, (std::vector<GEventId>{collision, explosion}));
    // The handler gets the sender's own pointer, so a target can write into the event.
    EXPECT_EQ(t.events[0], &e);
    UnsubscribeBulletEvents(&t);
    SendGameEvent(collision, &e);
    SendGameEvent(explosion, &e);
    EXPECT_EQ(t.seen.size(), 2u);
    // The interface's defaults: kind 4, no test.
    EXPECT_EQ(t.GetHitKind(), 4);
    EXPECT_EQ(t.TestBullet(&e), 0);
}

}  // namespace
}  // namespace bulletevents_test
