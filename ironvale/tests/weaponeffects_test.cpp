// The weapon effects on the started framework: the flash and tracer queues
// and what a flush draws of them, tracer colours, gun smoke, the rocket
// spurts.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "MG/draw/drawqueue.h"
#include "MG/hooks/hooks.h"
#include "event/gevent.h"
#include "framework_run.h"
#include "fysx/fysxobject.h"
#include "maths/mgmaths.h"
#include "part/particles.h"
#include "weapons/weaponeffects.h"

namespace weaponeffects_test {
namespace {

VxMatrix ShotMatrix(const VxV3d& pos) {
    VxMatrix m{};
    m.right = {1, 0, 0};
    m.up = {0, 1, 0};
    m.at = {0, 0, 1};
    m.pos = pos;
    return m;
}

// The muzzle flashes a flush draws: the centre of each transparent node's
// first quad (its four vertices' mean), in drawing order.
std::vector<float> FlushedFlashXs() {
    DrawQueue::Reset();
    FlushWeaponEffects();
    std::vector<float> xs;
    const VxIm3DVertex* v = DrawQueue::Vertices();
    // Each flash queues two quads of four vertices.
    for (int i = 0; i + 8 <= int(DrawQueue::VertexCount()); i += 8)
        xs.push_back((v[i].objVertex.x + v[i + 1].objVertex.x + v[i + 2].objVertex.x + v[i + 3].objVertex.x) /
                     4);
    return xs;
}

struct SpurtListener : VXS::GEventHandler {
    void HandleEvent(GEventId, void* data) override {
        records.push_back(*static_cast<SpurtRocketRecord*>(data));
    }
    std::vector<SpurtRocketRecord> records;
};

// One or two queued flashes are drawn in queue order with one draw of the
// shared generator each (their size); three or more draw two distinct
// entries, picked with further draws.
TEST(WeaponEffects, FlushDrawsAtMostTwoFlashes) {
    WithFramework([] {
        for (int n : {1, 2}) {
            SCOPED_TRACE(n);
            for (int i = 0; i < n; ++i) {
                const VxMatrix m = ShotMatrix({float(10 * i), 0, 20});
                EXPECT_EQ(QueueMuzzleFlash(&m.pos, &m, 0), 1);
            }
            UnitRandomSeed = 12345;
            const std::vector<float> xs = FlushedFlashXs();
            ASSERT_EQ(int(xs.size()), n);
            for (int i = 0; i < n; ++i) EXPECT_NEAR(xs[i], 10.0f * i, 1e-4f);
            EXPECT_EQ(DrawQueue::TransparentNodeCount(), n);
            int32_t seed = 12345;
            for (int i = 0; i < n; ++i) seed = (seed * 3877 + 29573) % 139968;
            EXPECT_EQ(UnitRandomSeed, seed) << "only the sizes were drawn";
            EXPECT_EQ(QueuedMuzzleFlashCount(), 0);
        }
        // Three: every pair shows up over many flushes, never one twice.
        std::set<std::pair<int, int>> pairs;
        for (int round = 0; round < 60; ++round) {
            for (int i = 0; i < 3; ++i) {
                const VxMatrix m = ShotMatrix({float(10 * i), 0, 20});
                QueueMuzzleFlash(&m.pos, &m, 0);
            }
            const std::vector<float> xs = FlushedFlashXs();
            ASSERT_EQ(xs.size(), 2u);
            const int a = int(xs[0] / 10 + 0.5f), b = int(xs[1] / 10 + 0.5f);
            EXPECT_NE(a, b);
            pairs.insert({std::min(a, b), std::max(a, b)});
        }
        EXPECT_EQ(pairs.size(), 3u);
        // The flash colour's alpha is 200 whatever it was.
        MuzzleFlashColour.a = 17;
        const VxMatrix m = ShotMatrix({0, 0, 20});
        QueueMuzzleFlash(&m.pos, &m, 0);
        FlushedFlashXs();
        EXPECT_EQ(MuzzleFlashColour.a, 200);
        EXPECT_EQ(DrawQueue::Vertices()[0].colour.red, 250);
        EXPECT_EQ(DrawQueue::Vertices()[0].colour.alpha, 200);
        DrawQueue::Reset();
    });
}

// The queue holds 20: the 21st flash of a frame is dropped (the hook still
// answers 1) and the queue takes flashes again after the flush; a second
// view in the same frame draws nothing.
TEST(WeaponEffects, TwentyFirstFlashIsDroppedUntilTheFlush) {
    WithFramework([] {
        for (int i = 0; i < 21; ++i) {
            const VxMatrix m = ShotMatrix({float(i), 0, 20});
            EXPECT_EQ(QueueMuzzleFlash(&m.pos, &m, 0), 1);
        }
        EXPECT_EQ(QueuedMuzzleFlashCount(), kMuzzleFlashQueueSize);
        EXPECT_EQ(QueuedMuzzleFlashes()[19].position.x, 19.0f);
        EXPECT_EQ(FlushedFlashXs().size(), 2u);
        EXPECT_EQ(FlushedFlashXs().size(), 0u) << "a second view of the frame";
        const VxMatrix m = ShotMatrix({5, 0, 20});
        QueueMuzzleFlash(&m.pos, &m, 0);
        EXPECT_EQ(QueuedMuzzleFlashCount(), 1);
        FlushedFlashXs();
        DrawQueue::Reset();
    });
}

// The tracer's colour index is 3 - rounds, at least 0; no tracer without
// the flag; the line is drawn with the index's start and end colours.
TEST(WeaponEffects, TracerColourFollowsTheRoundsLeft) {
    struct Case {
        int32_t tracer, rounds;
        int32_t queued, index;
        uint8_t startG, endG;
    };
    const Case cases[] = {
        {1, 0, 1, 3, 192, 0},   {1, 1, 1, 2, 192, 64},  {1, 2, 1, 1, 192, 128},
        {1, 3, 1, 0, 255, 182}, {1, 5, 1, 0, 255, 182}, {0, 0, 0, 0, 0, 0},
    };
    WithFramework([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.rounds);
            const VxV3d a{0, 0, 5}, b{0, 0, 10};
            QueueTracerSegment(&a, &b, c.tracer, c.rounds, 0.25f);
            ASSERT_EQ(QueuedTracerCount(), c.queued);
            if (!c.queued) continue;
            EXPECT_EQ(QueuedTracers()[0].colourIndex, c.index);
            EXPECT_EQ(QueuedTracers()[0].width, 0.25f);
            DrawQueue::Reset();
            FlushWeaponEffects();
            EXPECT_EQ(DrawQueue::OpaqueNodeCount(), 1);
            const VxIm3DVertex* v = DrawQueue::Vertices();
            EXPECT_EQ(v[0].colour.green, c.startG);
            EXPECT_EQ(v[1].colour.green, c.endG);
            EXPECT_EQ(v[0].objNormal.x, 0.25f);
            EXPECT_EQ(QueuedTracerCount(), 0);
        }
        // Twenty tracers at most per frame.
        const VxV3d a{0, 0, 5}, b{0, 0, 10};
        for (int i = 0; i < 25; ++i) QueueTracerSegment(&a, &b, 1, 9, 0.25f);
        EXPECT_EQ(QueuedTracerCount(), kTracerQueueSize);
        DrawQueue::Reset();
        FlushWeaponEffects();
        EXPECT_EQ(DrawQueue::OpaqueNodeCount(), 2);
        DrawQueue::Reset();
    });
}

// A puff starts grey at alpha 32 and size 5, grows 0.8 a step, rises and
// slows, and ends on its 33rd step; a drifting puff moves along the drift.
TEST(WeaponEffects, SmokePuffLivesThirtyTwoSteps) {
    WithFramework([] {
        ResetParticles();
        VXS::fysx::FysxStepsThisFrame = 0;
        const VxV3d muzzle{1, 2, 3}, aim{0, 0, 1};
        FireDriftingSmoke(&muzzle, &aim, nullptr, 300, 0.25f);
        ASSERT_EQ(GetParticleStats().active[0], 1);
        Particle* p = ParticlePool() + kParticleCount - 1;
        EXPECT_EQ(p->width, 5.0f);
        EXPECT_EQ(p->a, 32);
        EXPECT_EQ(p->r, 128);
        EXPECT_EQ(p->update, UpdateGunSmoke);
        for (int k = 1; k <= 32; ++k) {
            FillParticleTanks();
            ASSERT_EQ(GetParticleStats().active[0], 1) << k;
            EXPECT_NEAR(p->height, 5.0f + 0.8f * k, 1e-4f);
            EXPECT_EQ(p->a, 32 - k);
        }
        EXPECT_GT(p->z, 3.0f + 5.0f) << "carried along the aim";
        EXPECT_GT(p->y, 2.0f) << "risen";
        FillParticleTanks();
        EXPECT_EQ(GetParticleStats().active[0], 0) << "gone on the 33rd step";
        // A plain puff: no drift beyond its jitter.
        FireSmoke(&muzzle, &aim, nullptr, 300, 0.25f);
        EXPECT_LT(std::fabs(p->Data<VxV3d>()->z), 0.051f);
        ResetParticles();
        VXS::fysx::FysxStepsThisFrame = 1;
    });
}

// Rockets: the fire spurt and the trail send "SpurtRocket"; the launch
// flash lights the scene up to 0.05 s of age only; the trail turns the
// rocket on about one update in ten.
TEST(WeaponEffects, RocketSpurtsAndLaunchFlash) {
    WithFramework([] {
        SpurtListener listener;
        SubscribeGameEventByName(&listener, "SpurtRocket");
        const VxV3d muzzle{1, 2, 3}, aim{0, 0, 1};
        FireRocketSpurt(&muzzle, &aim, nullptr, 300, 0.25f);
        ASSERT_EQ(listener.records.size(), 1u);
        EXPECT_EQ(listener.records[0].position.y, 2.0f);
        EXPECT_EQ(listener.records[0].direction.z, 1.0f);
        const VxMatrix m = ShotMatrix({7, 8, 9});
        EXPECT_EQ(RocketLaunchFlash(&muzzle, &m, 0.05f), 1);
        EXPECT_EQ(listener.records.back().position.x, 7.0f);
        EXPECT_EQ(RocketLaunchFlash(&muzzle, &m, 0.06f), 0);
        EXPECT_EQ(listener.records.size(), 2u);
        EXPECT_EQ(QueuedMuzzleFlashCount(), 0) << "no muzzle flash for rockets";
        int turns = 0;
        for (int i = 0; i < 1000; ++i) turns += RocketTrailSpurt(&m) ? 1 : 0;
        EXPECT_EQ(listener.records.size(), 1002u);
        EXPECT_GT(turns, 60);
        EXPECT_LT(turns, 140);
        UnsubscribeGameEvent(&listener, GameEventIdFromName("SpurtRocket"));
    });
}

}  // namespace
}  // namespace weaponeffects_test
