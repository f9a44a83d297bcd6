// The hero's blender on the level tool's hero: 235 slots loaded from the
// "heroanim" catalogue (full names) and "heromsganim" (codes), and the walk
// cycle's steps fired as game events carrying the feet's frames.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "MG/event/gevent.h"
#include "animblend/animblend.h"
#include "animblend/animtracks.h"
#include "animblend/heroanimtable.h"
#include "animcat.h"
#include "catfile/catfile.h"
#include "engineres.h"
#include "framework_run.h"
#include "hero_resources.h"
#include "herores.h"
#include "maths/mgmaths.h"
#include "plugin/hanim/vphanim.h"
#include "resource_load.h"
#include "tool/anim/vtanim.h"
#include "vpclump.h"

namespace heroblender_test {
namespace {

using namespace VXS::MG;

struct Steps : VXS::GEventHandler {
    void HandleEvent(GEventId id, void* data) override { seen.emplace_back(id, static_cast<VxFrame*>(data)); }
    std::vector<std::pair<GEventId, VxFrame*>> seen;
};

TEST(HeroBlender, LoadsEveryRowAndTheWalkSteps) {
    const hero_fixture::Made& made = hero_fixture::HeroResources();
    WithFramework([&] {
        ASSERT_NE(LoadBytes("TXD", "vxID_TEXDICTIONARY", made.at("texdict")), nullptr);
        auto* clump = static_cast<VpClump*>(LoadBytes("hero", "vxID_CLUMP", made.at("hero")));
        ASSERT_NE(clump, nullptr);
        ASSERT_NE(LoadBytes("heroanim", "ANIM_CAT", made.at("heroanim")), nullptr);
        ASSERT_NE(LoadBytes("heromsganim", "TEXT", made.at("heromsganim")), nullptr);
        {
            AnimBlender blender(kHeroAnimRows, clump);
            blender.SetAnimCatalogue("heroanim", kAnimCatFullName);
            blender.SetMessageCatalogue("heromsganim", kAnimCatCode);
            ASSERT_NE(blender.animCatalogue, nullptr);
            ASSERT_NE(blender.messageCatalogue, nullptr);
            for (const HeroAnimRow& row : HeroAnimTable) blender.LoadSlot(row.id, row.name, row.loop);
            for (const HeroAnimRow& row : HeroAnimTable) {
                const AnimSlot& slot = blender.slots[row.id];
                ASSERT_NE(slot.animation, nullptr) << row.name;
                EXPECT_FLOAT_EQ(slot.animation->duration, mklevel::HeroAnimDuration(row.id)) << row.name;
                EXPECT_EQ(slot.loop, row.loop) << row.name;
                // The step rows' tracks, bound to both feet; no other row
                // has one.
                EXPECT_EQ(slot.messages != nullptr, mklevel::HeroRowSteps(row.id)) << row.name;
                if (slot.messages) {
                    ASSERT_EQ(slot.messages->nodeCount, 2u) << row.name;
                    for (uint32_t n = 0; n < 2; ++n)
                        EXPECT_NE(slot.messages->nodes[n].frame, nullptr) << row.name;
                }
            }
            ASSERT_NE(blender.outputHierarchy, nullptr);
            EXPECT_EQ(blender.outputHierarchy->numNodes, kHeroJoints);

            // Walking: from the stance to the walk cycle (row 14), a second
            // and a half in 60ths.
            Steps steps;
            const GEventId right = GameEventIdFromName("r_step"), left = GameEventIdFromName("l_step");
            SubscribeGameEvent(&steps, right);
            SubscribeGameEvent(&steps, left);
            ASSERT_TRUE(blender.SwitchTo(14));
            for (int f = 0; f < 90; ++f) {
                blender.Update(nullptr, nullptr, 1.0f / 60);
                blender.MarkRootFrameChanged();
            }
            UnsubscribeGameEvent(&steps, right);
            UnsubscribeGameEvent(&steps, left);
            // The cycle's quarter and three quarters, once a cycle: at
            // 0.25 s, 0.75 s and 1.25 s.
            ASSERT_EQ(steps.seen.size(), 3u);
            const GEventId order[] = {right, left, right};
            const char* feet[] = {"joint_RightFoot", "joint_LeftFoot", "joint_RightFoot"};
            for (size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(steps.seen[i].first, order[i]) << i;
                ASSERT_NE(steps.seen[i].second, nullptr) << i;
                EXPECT_EQ(uint32_t(VpFrameNodeId(steps.seen[i].second)), Crc32String(feet[i])) << i;
            }
        }
        FreeAllResources();
    });
}

}  // namespace
}  // namespace heroblender_test
