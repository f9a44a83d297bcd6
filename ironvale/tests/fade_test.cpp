// Material colour fades, on the framework started on a console.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "MG/draw/fade.h"
#include "MG/hooks/hooks.h"
#include "error/fatalerror.h"
#include "event/gevent.h"
#include "framework_run.h"
#include "ps2/testing/log.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace fade_test {
namespace {

using namespace VXS;

struct Events : GEventHandler {
    void HandleEvent(GEventId id, void*) override { seen.push_back(id); }
    // Names are turned into ids before comparing, since the handler receives only ids.
    int Count(const char* name) const {
        return int(std::count(seen.begin(), seen.end(), GameEventIdFromName(name)));
    }
    std::vector<GEventId> seen;
};

// A clump of one atomic whose geometry has two materials.
VpClump* TwoMaterialClump() {
    // The caller owns the returned clump and must destroy it. The material and geometry references
    // made here are dropped once the list and the atomic hold them, so they live on through the
    // clump.
    VpClump* clump = VpClumpCreate();
    VxFrame* frame = VxFrameCreate();
    VpClumpSetFrame(clump, frame);
    VpAtomic* atomic = VpAtomicCreate();
    VpGeometry* g = VpGeometryCreate(3, 1, 0);
    for (int i = 0; i < 2; ++i) {
        VpMaterial* m = VpMaterialCreate();
        VpMaterialListAppend(&g->matList, m);
        VpMaterialDestroy(m);
    }
    VpAtomicSetGeometry(atomic, g, 0);
    VpGeometryDestroy(g);
    VpAtomicSetFrame(atomic, frame);
    VpClumpAddAtomic(clump, atomic);
    return clump;
}

VpMaterial* Material(VpClump* clump, int i) {
    VpAtomic* first = nullptr;
    // The callback overwrites the result for each atomic it is given. That is unambiguous only
    // because these clumps have a single atomic; a clump with none would leave a null pointer to
    // be dereferenced below.
    VpClumpEachAtomic(
        clump, [](VpAtomic* a, void* d) { return *static_cast<VpAtomic**>(d) = a; }, &first);
    return first->geometry->matList.materials[i];
}

TEST(Fades, AlphaFadeOutAndBackWithTheirEvents) {
    WithFramework([] {
        Events events;
        for (const char* name : {"AddClumpToTransList", "RemoveClumpFromTransList"})
            SubscribeGameEventByName(&events, name);
        VpClump* clump = TwoMaterialClump();
        const VxRGBA white{255, 255, 255, 255}, clear{255, 255, 255, 0};
        FADE::FadeClump(clump, &white, &clear, 2.0f);
        EXPECT_EQ(events.Count("AddClumpToTransList"), 1);
        // Two updates of 0.5 s are half of the 2 s fade, so alpha falls from 255 to 127.5 and is
        // stored as 128.
        frameTime = 0.5f;
        FADE::UpdateFades();
        FADE::UpdateFades();
        EXPECT_EQ(Material(clump, 0)->color.alpha, 128);
        EXPECT_EQ(Material(clump, 1)->color.alpha, 128);
        FADE::UpdateFades();
        FADE::UpdateFades();
        FADE::UpdateFades();  // elapsed reached: the fade ends
        EXPECT_EQ(Material(clump, 0)->color.alpha, 0);
        EXPECT_EQ(FADE::FindFade(clump), nullptr);
        // Reaching alpha 0 ends the fade but sends no removal event. That event is expected only
        // once the clump is on its way back to opaque.
        EXPECT_EQ(events.Count("RemoveClumpFromTransList"), 0);

        FADE::FadeClump(clump, nullptr, &white, 1.0f);  // from the current colour
        EXPECT_EQ(FADE::FindFade(clump)->from.alpha, 0);
        // No update has run since the fade began, so the removal event below does not depend on
        // the fade's time running out.
        FADE::StopFade(clump);
        EXPECT_EQ(events.Count("RemoveClumpFromTransList"), 1);
        VpAtomic* first = nullptr;
        VpClumpEachAtomic(
            clump, [](VpAtomic* a, void* d) { return *static_cast<VpAtomic**>(d) = a; }, &first);
        EXPECT_EQ(first->geometry->flags & 0x40, 0u);
        // frameTime is global, so the long step used here must not carry over into later tests.
        frameTime = kMaxFrameTime;
        VpClumpDestroy(clump);
        // The subscribed handler is a local, so its subscriptions are cleared before it goes out
        // of scope.
        ClearGameEvents();
    });
}

TEST(Fades, ThePoolHoldsSixtyFourAndReleaseKeepsColours) {
    WithFramework([] {
        std::vector<VpClump*> clumps;
        // One clump more than there are nodes: the first 64 fill the pool and the last one has to
        // be refused.
        for (int i = 0; i < FADE::kFadeNodes + 1; ++i) clumps.push_back(TwoMaterialClump());
        const VxRGBA grey{128, 128, 128, 255};
        for (int i = 0; i < FADE::kFadeNodes; ++i) FADE::FadeClump(clumps[size_t(i)], nullptr, &grey, 1.0f);
        EXPECT_EQ(FADE::ActiveFades(), FADE::kFadeNodes);
        EXPECT_EQ(FADE::FindFade(clumps.back()), nullptr);
        // Throwing from the hook is what lets the test get past a fatal error, which otherwise
        // does not return.
        fatalErrorTestHook = [](int) { throw 1; };
        {
            ps2::testing::StdoutCapture out;
            EXPECT_THROW(FADE::FadeClump(clumps.back(), nullptr, &grey, 1.0f), int);
            EXPECT_NE(out.Text().find("NO MORE FREE FADE NODES"), std::string::npos);
        }
        fatalErrorTestHook = nullptr;
        // Restarting reuses the object's node.
        FADE::FadeClump(clumps[0], nullptr, &grey, 3.0f);
        // The count stays at 64 with no fatal report, so a full pool still accepts an object that
        // already has a node.
        EXPECT_EQ(FADE::ActiveFades(), FADE::kFadeNodes);
        const uint8_t before = Material(clumps[1], 0)->color.red;
        FADE::ReleaseAllFades();
        EXPECT_EQ(FADE::ActiveFades(), 0);
        // No update has run, so the material still has its starting colour. Release must leave it
        // there and not jump to the target's 128.
        EXPECT_EQ(Material(clumps[1], 0)->color.red, before);
        // Destroyed only after the release, when no fade node refers to a clump any more.
        for (VpClump* c : clumps) VpClumpDestroy(c);
    });
}

}  // namespace

}  // namespace fade_test
