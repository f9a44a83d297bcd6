// The aim controls on a hero: the pad read with the input disabled, and the
// recoil and stick rates read from and written to the hero's own fields.
#include <gtest/gtest.h>

#include "hero/heroaimcontrol.h"
#include "hero/hero.h"
#include "hero_fixture.h"

namespace heroaimcontrol_test {

using namespace VXS::hero;

TEST(HeroAimControl, PadRecoilAndRatesOnAHero) {
    hero_fixture::WithHeroFramework([] {
        hero* h = hero_fixture::MakeHero();
        ASSERT_NE(h, nullptr);
        h->frameDt = 1.0f / 30;
        h->frameScale = 2.0f;

        // Disabled input: nothing held or pressed, the sticks read 0.
        h->inputEnabled = 0;
        h->buttonsPrev = 0x0004;
        h->padRecord.rightShaped[0] = 0.5f;
        h->padRecord.leftShaped[1] = 0.5f;
        HeroReadPad(h, 0, 0);
        EXPECT_EQ(h->buttonsHeld, 0);
        EXPECT_EQ(h->newButtons, 0);
        EXPECT_EQ(h->buttonsPrev, 0);
        EXPECT_EQ(h->padRecord.rightShaped[0], 0.0f);
        EXPECT_EQ(h->padRecord.leftShaped[1], 0.0f);

        // A kick on the hero's own recoil record: 1/30 s applies three
        // quarters of it, and the rates add the recoil's share.
        h->recoilState.recoilPhase = 0;
        h->recoilState.recoilKickPitch = -0.2f;
        h->recoilState.recoilKickYaw = 0.08f;
        h->aimPitch = 0;
        HeroUpdateRecoil(h);
        EXPECT_NEAR(h->recoilState.aimPitchStep, -0.15f, 1e-6f);
        EXPECT_NEAR(h->recoilState.aimYawStep, 0.06f, 1e-6f);
        EXPECT_NEAR(h->recoilState.recoilKickPitch, -0.05f, 1e-6f);
        EXPECT_NEAR(h->recoilState.recoilPitch, -0.15f, 1e-6f);
        h->padRecord.rightShaped[0] = 1.0f;
        h->padRecord.rightShaped[1] = 1.0f;
        h->aimSlowdown = 1;
        EXPECT_NEAR(HeroAimYaw(h), 0.06f + 0.03f, 1e-6f);
        EXPECT_NEAR(HeroAimPitch(h), -0.15f - 0.02f, 1e-6f);
        h->aimSlowdown = 0;
        EXPECT_NEAR(HeroAimYawAccelerated(h), 0.06f + (0.03f + (0.042f - 0.03f) / 30) * 2, 1e-6f);
        EXPECT_NEAR(h->aimInputTwist.yawRamp, 1.0f / 30, 1e-6f);
        EXPECT_EQ(h->aimInputTwist.lastStickX, 1.0f);
        delete h;
    });
}

}  // namespace heroaimcontrol_test
