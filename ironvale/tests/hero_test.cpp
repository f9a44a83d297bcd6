// The hero's class: creation from its packet, its defaults, its attribute
// commands, its game-event table and HeroInstance.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "MG/event/gevent.h"
#include "hero_fixture.h"
#include "ps2/testing/log.h"

namespace hero_test {
namespace {

using namespace VXS::hero;
using hero_fixture::FloatWord;
using hero_fixture::HeroPacket;
using hero_fixture::MakeHero;

// Copies each payload as it is delivered, so a test sees the values as they stood at the send even
// if the hero's own shake fields change afterwards. The cast is unchecked: subscribe it only to
// events that carry a HeroCameraShake.
struct ShakeCatcher : VXS::GEventHandler {
    void HandleEvent(GEventId, void* data) override { seen.push_back(*static_cast<HeroCameraShake*>(data)); }
    std::vector<HeroCameraShake> seen;
};

// Runs in the bare framework, without the hero's resources, because creation has to give up before
// any clump is looked for.
TEST(HeroClass, APacketWithoutAClumpMakesNoHeroAndSaysWhy) {
    WithFramework([] {
        ps2::testing::StdoutCapture out;
        EXPECT_EQ(MakeHero(mklevel::Packet().Create("hero")), nullptr);
        EXPECT_EQ(HeroInstance, nullptr);
        EXPECT_NE(out.Text().find("hero: the creation packet names no clump"), std::string::npos)
            << out.Text();
    });
}

// The packet sets nothing in the "hero" scope, so these values are what a level gets when it
// leaves the hero's attributes out.
TEST(HeroClass, ConstructionDefaults) {
    hero_fixture::WithHeroFramework([] {
        hero* h = MakeHero();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(HeroInstance, h);
        ASSERT_NE(h->clump, nullptr);
        ASSERT_NE(h->animBlender, nullptr);
        EXPECT_EQ(h->poseController.animBlender, h->animBlender);
        EXPECT_EQ(h->state, kHeroIdle);
        EXPECT_EQ(h->health, 6.0f);
        EXPECT_EQ(h->maxHealth, 6.0f);
        EXPECT_EQ(h->armour, 2.0f);
        EXPECT_EQ(h->recoverDelayFull, 3.0f);
        EXPECT_EQ(h->recoilState.recoilPhase, 2);
        EXPECT_EQ(h->scopeMsg.nearPlane, 3.0f);
        EXPECT_EQ(h->scopeMsg.heroShown, 1u);
        EXPECT_EQ(h->crouchCoverDelay, 0.25f);
        EXPECT_EQ(h->stanceHeight, 3.0f);
        EXPECT_EQ(h->sndSniperZoom, -1);
        EXPECT_EQ(h->sndGunbutt, -1);
        EXPECT_EQ(h->inputEnabled, 1u);
        EXPECT_EQ(h->pitchAutoCentre, 1u);
        EXPECT_FLOAT_EQ(h->crosshairOffset[1], -0.0453786f);
        const float tuning[9] = {0.7f, 0.1f, 0.7f, 0.9f, 0.9f, 0.9f, 0.5f, 1.0f, 1.0f};
        for (int i = 0; i < 9; ++i) EXPECT_EQ(h->heroTuning[i], tuning[i]) << i;
        EXPECT_EQ(h->viewOffsets[0], 5.8f);
        EXPECT_EQ(h->altViewOffsets[0], 3.0f);
        // Compared with the other set instead of a number: the two sets agree at index 5 though
        // they differ at index 0 (3.0 against 5.8).
        EXPECT_EQ(h->altViewOffsets[5], h->viewOffsets[5]);
        EXPECT_EQ(h->wallNormal.x, 1.0f);
        EXPECT_EQ(h->scopeMatrix.right.x, 1.0f);
        EXPECT_EQ(h->scopeMatrix.at.z, 1.0f);
        for (const HeroWeaponSlot& slot : h->weaponSlots) EXPECT_EQ(slot.instance, nullptr);
        // Every joint's id is the CRC of its name, and maps back to its row.
        for (int i = 0; i < kHeroJointCount; ++i) {
            // The round trip also proves the ids distinct: if two rows shared an id, the lookup
            // could return only one of them and the other row would fail.
            EXPECT_EQ(h->boneIds[i], HeroJointIds[i]);
            EXPECT_EQ(HeroJointIndex(HeroJointIds[i]), i);
        }
        // An unknown id gives -1, so a caller has to test the result before indexing with it.
        EXPECT_EQ(HeroJointIndex(0x12345678u), -1);
        delete h;
        EXPECT_EQ(HeroInstance, nullptr);
    });
}

// The newest hero takes over HeroInstance, and a hero's destruction clears the pointer only if it
// still points to that hero. An unconditional clear would lose the second hero when the first is
// deleted.
TEST(HeroClass, ASecondHeroReplacesTheInstanceAndOutlivesTheFirst) {
    hero_fixture::WithHeroFramework([] {
        hero* first = MakeHero();
        hero* second = MakeHero();
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(HeroInstance, second);
        delete first;
        EXPECT_EQ(HeroInstance, second);
        delete second;
        EXPECT_EQ(HeroInstance, nullptr);
    });
}

TEST(HeroClass, AttributeCommands) {
    hero_fixture::WithHeroFramework([] {
        // Attributes 1 to 9 fill the tuning table column by column.
        mklevel::Packet p = HeroPacket().Scope("hero");
        // Each value is ten times its id, so a value stored in the wrong cell shows which command
        // put it there.
        for (uint32_t id = 1; id <= 9; ++id) p.Word(id, FloatWord(float(id) * 10));
        p.Word(27, 77).Word(28, 1).Word(29, 2).Word(30, 3).Word(31, 4).Word(35, 8).Command(36, {}).Word(99,
                                                                                                        5);
        hero* h = MakeHero(p);
        ASSERT_NE(h, nullptr);
        // Index for id n is ((n - 1) % 3) * 3 + (n - 1) / 3: id 2 goes to 3, id 4 to 1, id 6 to 7.
        const int expected[9] = {0, 3, 6, 1, 4, 7, 2, 5, 8};
        for (uint32_t id = 1; id <= 9; ++id) EXPECT_EQ(h->heroTuning[expected[id - 1]], float(id) * 10) << id;
        EXPECT_EQ(h->heroParam27, 77u);
        // Ids 28 to 31 do not land in order: they fill indices 3, 2, 0 and 1.
        EXPECT_EQ(h->heroParams[3], 1u);
        EXPECT_EQ(h->heroParams[2], 2u);
        EXPECT_EQ(h->heroParams[0], 3u);
        EXPECT_EQ(h->heroParams[1], 4u);
        EXPECT_EQ(h->heroParams[7], 8u);
        EXPECT_EQ(h->aimScaleA, 0.4f);
        EXPECT_EQ(h->aimScaleB, 1.0f);
        delete h;
    });
}

TEST(HeroClass, CameraShakeCommandsScaleTheAmplitudeSetSoFar) {
    hero_fixture::WithHeroFramework([] {
        ShakeCatcher catcher;
        // Subscribed before the hero is made, since command 42 sends while the packet is still
        // being handled.
        SubscribeGameEventByName(&catcher, "SetCameraShake");
        // 44 before 43 scales the amplitude of 0; 42 sends at once with the
        // values so far.
        hero* h = MakeHero(HeroPacket()
                               .Scope("hero")
                               .Word(44, FloatWord(0.5f))
                               .Word(43, FloatWord(2.0f))
                               .Word(45, FloatWord(0.25f))
                               .Word(42, 1)
                               .Word(46, FloatWord(3.0f))
                               .Word(47, 9));
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(catcher.seen.size(), 1u);
        EXPECT_EQ(catcher.seen[0].on, 1u);
        EXPECT_EQ(catcher.seen[0].amplitude, 2.0f);
        EXPECT_EQ(catcher.seen[0].amplitudeLow, 0.0f);
        // 1.5 fits 2.0 * (1 - 0.25): command 45 came after 43, so it had an amplitude to scale,
        // while 44 came too early and left the low value at 0.
        EXPECT_EQ(catcher.seen[0].amplitudeHigh, 1.5f);
        // Command 46 follows the send, so its 3.0 reaches the hero's own field but not the event
        // already delivered.
        EXPECT_EQ(catcher.seen[0].rate, 0.0f);
        EXPECT_EQ(h->cameraShake.rate, 3.0f);
        EXPECT_EQ(h->cameraShake.mode, 9u);
        // The catcher is a local, so it has to leave the subscriber list before it goes out of
        // scope.
        UnsubscribeGameEvent(&catcher, GameEventIdFromName("SetCameraShake"));
        delete h;
    });
}

TEST(HeroClass, RepeatedEventNamesShareOneId) {
    hero_fixture::WithHeroFramework([] {
        hero* h = MakeHero();
        ASSERT_NE(h, nullptr);
        // Pairs of table indices; 30 appears three times, so entries 30, 31, 38 and 39 all share
        // one id.
        const int same[][2] = {{12, 16}, {21, 25}, {30, 31}, {30, 38},
                               {30, 39}, {32, 40}, {33, 41}, {34, 42}};
        for (const auto& pair : same)
            EXPECT_EQ(HeroGameEventIds[pair[0]], HeroGameEventIds[pair[1]]) << pair[0];
        // Guards the pair checks above, which a table filled with one single id would also pass.
        EXPECT_NE(HeroGameEventIds[12], HeroGameEventIds[21]);
        for (GEventId id : HeroGameEventIds) EXPECT_NE(id, 0u);
        delete h;
    });
}

// The last two cases need more than one turn: 4.5 pi loses two (4.5 - 4 = 0.5) and -5.5 pi gains
// three (-5.5 + 6 = 0.5), so a single correction would not do.
TEST(HeroClass, AngleWrapping) {
    const float pi = 3.14159265f;
    const struct {
        float in, out;
    } cases[] = {{0, 0},
                 {pi / 2, pi / 2},
                 {-pi / 2, -pi / 2},
                 {1.5f * pi, -0.5f * pi},
                 {-1.5f * pi, 0.5f * pi},
                 {4.5f * pi, 0.5f * pi},
                 {-5.5f * pi, 0.5f * pi}};
    for (const auto& c : cases) {
        const float w = HeroWrapAngle(c.in);
        EXPECT_NEAR(w, c.out, 1e-4f) << c.in;
    }
}

}  // namespace
}  // namespace hero_test
