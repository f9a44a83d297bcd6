// The screen effects over the main camera of 640 x 448: the TV switch-off
// grid and its phases, the ghost, the scatter, and nothing at all.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "MG/vxs_utils/screenefx.h"
#include "error/fatalerror.h"
#include "event/gevent.h"
#include "framework_run.h"
#include "ps2/testing/log.h"
#include "ps2/gs_regs.h"
#include "ps2/testing/gstap.h"
#include "vxcamera.h"
#include "vxssystem.h"

namespace screenefx_test {
namespace {

struct Events : VXS::GEventHandler {
    void HandleEvent(GEventId id, void* data) override {
        ++count[id];
        last = data;
    }
    // Indexing the map adds a 0 for an event that has not arrived, so asking for one is no error.
    int Count(const char* name) { return count[GameEventIdFromName(name)]; }
    std::map<GEventId, int> count;
    void* last = nullptr;
};

// The vertices ScreenEfxRender sends to the GS.
size_t DrawnVertices() {
    // Drained first so that drawing queued earlier is not counted, and again after the render,
    // while the tap still listens, so that the effect's own vertices have arrived. Both registers
    // are counted because a vertex may be sent with or without fog.
    DrainToGs();
    ps2::testing::GsTap tap;
    ScreenEfxRender(mainCamera);
    DrainToGs();
    return tap.Count(ps2::gs::reg::XYZ2) + tap.Count(ps2::gs::reg::XYZF2);
}

TEST(ScreenEffects, TvOutGridAndItsCollapse) {
    WithFramework([] {
        Events events;
        for (const char* name : {"ClearBackgroundBlack", "iMsgScreenEfxRenderOff"})
            SubscribeGameEventByName(&events, name);
        static int done = 0;
        // A static keeps its value when the test is repeated in one process, so it is zeroed here.
        done = 0;
        ScreenEfxStartTvOut([](void* a) { *static_cast<int*>(a) += 1; }, &done, 0.05f, 0.1f, 0.2f);
        const ScreenEfxState& s = ScreenEfxCurrent();
        EXPECT_EQ(s.kind, kEfxTvOut);
        // 19 bands of 20 column edges with a top and a bottom vertex each: 19 * 20 * 2 = 760, or
        // 40 to a band. Band 0 ends with vertices 38 and 39 at x = 640, and band 1 starts there
        // with 40. The last band also runs right to left and so ends at x = 0.
        ASSERT_EQ(s.vertexCount, 760u);
        EXPECT_EQ(ScreenEfxTvOut().phase, 2u);
        // Band 0 runs left to right, the others right to left; each column
        // gives the band's top and bottom.
        EXPECT_FLOAT_EQ(s.vertices[2].x - s.vertices[0].x, 640.0f / 19);
        EXPECT_FLOAT_EQ(s.vertices[1].y, 448.0f / 19);
        EXPECT_FLOAT_EQ(s.vertices[38].x, 640);
        EXPECT_FLOAT_EQ(s.vertices[40].x, 640);
        EXPECT_FLOAT_EQ(s.vertices[42].x, 640.0f * 18 / 19);
        EXPECT_FLOAT_EQ(s.vertices[759].y, 448);
        EXPECT_FLOAT_EQ(s.vertices[759].x, 0);

        frameTime = 1.0f / 15;
        std::map<uint32_t, int> frames;
        int steps = 0;
        while (ScreenEfxCurrent().kind != kEfxNone && steps < 100) {
            // Read before the render, because rendering may move on to the next phase and the
            // frame belongs to the one it started in.
            const uint32_t phase = ScreenEfxTvOut().phase;
            ++frames[phase];
            ScreenEfxRender(mainCamera);
            // From phase 3 on the grid has collapsed to a single quad. The kind is asked again
            // because the last render ends the effect and sets the count to 0.
            if (phase >= 3 && ScreenEfxCurrent().kind != kEfxNone) {
                EXPECT_EQ(ScreenEfxCurrent().vertexCount, 4u);
            }
            ++steps;
        }
        EXPECT_EQ(frames[3], 6);
        EXPECT_EQ(frames[4], 7);
        EXPECT_EQ(frames[5], 4);
        EXPECT_EQ(done, 1);
        EXPECT_EQ(events.Count("ClearBackgroundBlack"), 1);
        EXPECT_EQ(events.Count("iMsgScreenEfxRenderOff"), 1);
        EXPECT_EQ(ScreenEfxCurrent().vertexCount, 0u);
        EXPECT_EQ(ScreenEfxTvOut().phase, 0u);
        // frameTime is a global that later tests read, so it goes back to its usual value.
        frameTime = kMaxFrameTime;
        ClearGameEvents();
    });
}

TEST(ScreenEffects, NoEffectDrawsNothingAndAGhostKeepsItsAlpha) {
    WithFramework([] {
        Events events;
        SubscribeGameEventByName(&events, "iMsgScreenEfxRenderOff");
        ScreenEfxReset();
        EXPECT_EQ(DrawnVertices(), 0u);
        // The off event reports an effect that has ended; rendering with none running must not
        // send it.
        EXPECT_EQ(events.Count("iMsgScreenEfxRenderOff"), 0);

        ScreenEfxStartGhost(128);
        ScreenEfxStartGhost(10);  // a ghost is on: nothing changes
        EXPECT_EQ(ScreenEfxCurrent().kind, kEfxGhost);
        // Still the 128 of the first start: the second call, with 10, was ignored.
        EXPECT_FLOAT_EQ(ScreenEfxCurrent().vertices[0].alpha, 128);
        EXPECT_EQ(DrawnVertices(), 6u) << "one quad over the screen: two triangles";
        EXPECT_EQ(ScreenEfxCurrent().kind, kEfxGhost) << "a ghost stays until stopped";
        ScreenEfxStop();
        EXPECT_EQ(DrawnVertices(), 0u);
        ClearGameEvents();
    });
}

TEST(ScreenEffects, ScatterPiecesSlideBackInTheirTime) {
    WithFramework([] {
        ScreenEfxStartScatter(1.0f);
        const ScreenEfxState& s = ScreenEfxCurrent();
        EXPECT_EQ(s.kind, kEfxScatter);
        // The count covers one piece of four corners, while vertices holds the pieces one after
        // another: corner c of piece p is at 4 * p + c. So 4 * 3 + 3 is the last corner of piece
        // 3, whose resting y is 448.
        EXPECT_EQ(s.vertexCount, 4u);
        EXPECT_FLOAT_EQ(s.vertices[0].x, -24.876520f);
        EXPECT_FLOAT_EQ(s.vertices[4 * 3 + 3].y, 448 + 15.766117f);
        EXPECT_FLOAT_EQ(s.vertices[4].alpha, 128);
        // Quarters add up exactly in floating point, so the fourth render lands on the full
        // duration of 1.0 and ends the effect with no rounding left over.
        frameTime = 0.25f;
        for (int i = 0; i < 3; ++i) ScreenEfxRender(mainCamera);
        // Three quarters of the way: a quarter of each offset is left.
        EXPECT_NEAR(s.vertices[0].x, -24.876520f / 4, 1e-4);
        EXPECT_NEAR(s.vertices[4 * 4 + 1].x, 640 - 22.158665f / 4, 1e-3);
        ScreenEfxRender(mainCamera);
        EXPECT_EQ(ScreenEfxCurrent().kind, kEfxNone) << "ended after its duration";
        frameTime = kMaxFrameTime;
    });
}

// A switch-off's owner waits for its done callback: ending the effect early
// (stopped, or replaced by another effect) still calls it, once; an owner
// that goes away first is forgotten and never called.
TEST(ScreenEffects, TvOutDoneIsCalledOnceHoweverItEnds) {
    WithFramework([] {
        static int calls[2];
        const ScreenEfxDone count = [](void* a) { *static_cast<int*>(a) += 1; };
        struct Case {
            const char* how;
            bool forget;           // the owner forgets its callback first
            void* forgetArgument;  // index into calls, or another address
            void (*end)();
            int expected;
        };
        // Only its address matters: a callback is forgotten when the argument matches the one
        // given at the start, so a stranger's address must leave it in place.
        static int stranger;
        const Case cases[] = {
            {"stopped", false, nullptr, [] { ScreenEfxStop(); }, 1},
            {"replaced by a ghost", false, nullptr, [] { ScreenEfxStartGhost(100); }, 1},
            {"replaced by a scatter", false, nullptr, [] { ScreenEfxStartScatter(0.5f); }, 1},
            {"replaced by another switch-off", false, nullptr,
             [] { ScreenEfxStartTvOut(nullptr, nullptr, 0.04f, 0.4f, 4.0f); }, 1},
            {"owner gone, then stopped", true, &calls[0], [] { ScreenEfxStop(); }, 0},
            {"someone else forgets, then stopped", true, &stranger, [] { ScreenEfxStop(); }, 1},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.how);
            calls[0] = 0;
            // The long last duration keeps the switch-off running until end is called, so the
            // callback can come only from the early ending.
            ScreenEfxStartTvOut(count, &calls[0], 0.04f, 0.4f, 4.0f);
            if (c.forget) ScreenEfxForgetDone(c.forgetArgument);
            c.end();
            EXPECT_EQ(calls[0], c.expected);
            // Whatever runs now finishes without calling it again.
            frameTime = 1.0f;
            // A ghost has no end of its own, so the loop leaves it out; the limit of 40 guards
            // against another effect that does not finish.
            for (int i = 0;
                 i < 40 && ScreenEfxCurrent().kind != kEfxNone && ScreenEfxCurrent().kind != kEfxGhost; ++i)
                ScreenEfxRender(mainCamera);
            EXPECT_EQ(calls[0], c.expected);
            // Removes what the case left behind, such as the ghost, which would otherwise still be
            // on when the next case starts.
            ScreenEfxReset();
        }
        // A switch-off that runs its course calls its owner once, even when
        // stopped afterwards.
        calls[1] = 0;
        // frameTime is still 1 second from the loop above, so this switch-off runs out within a
        // few renders.
        ScreenEfxStartTvOut(count, &calls[1], 0.04f, 0.4f, 0.1f);
        for (int i = 0; i < 40 && ScreenEfxCurrent().kind != kEfxNone; ++i) ScreenEfxRender(mainCamera);
        EXPECT_EQ(ScreenEfxCurrent().kind, kEfxNone);
        // Nothing is running by now, so this stop must not call the owner a second time.
        ScreenEfxStop();
        EXPECT_EQ(calls[1], 1);
        frameTime = kMaxFrameTime;
        ClearGameEvents();
    });
}

TEST(ScreenEffects, StartsNeedTheMainCamera) {
    WithFramework([] {
        // The hook throws, so a fatal error comes back here as an exception instead of ending the
        // program.
        fatalErrorTestHook = [](int) { throw 1; };
        VxCamera* camera = mainCamera;
        mainCamera = nullptr;
        {
            // The capture lives in its own block, so the text checked holds this error alone and
            // not the next one's.
            ps2::testing::StdoutCapture out;
            EXPECT_THROW(ScreenEfxStartTvOut(nullptr, nullptr, 1, 1, 1), int);
            EXPECT_NE(out.Text().find("LINE: 503\n INVALID CAMERA"), std::string::npos) << out.Text();
        }
        // A camera without a raster passes the first check and fails at the second, which has its
        // own message.
        VxCamera* bare = VxCameraCreate();  // no raster
        mainCamera = bare;
        {
            ps2::testing::StdoutCapture out;
            EXPECT_THROW(ScreenEfxStartGhost(1), int);
            EXPECT_NE(out.Text().find("LINE: 616\n INVALID CAMERA RASTER"), std::string::npos) << out.Text();
        }
        // The real camera goes back before the bare one is destroyed, so mainCamera does not point
        // at freed memory.
        mainCamera = camera;
        VxCameraDestroy(bare);
        fatalErrorTestHook = nullptr;
        // A refused start leaves no half-started effect behind.
        EXPECT_EQ(ScreenEfxCurrent().kind, kEfxNone);
    });
}

}  // namespace

}  // namespace screenefx_test
