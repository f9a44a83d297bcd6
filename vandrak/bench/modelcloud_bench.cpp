// Effects: host time of one frame's particle and model cloud work, 2,000
// live particles and four clouds of 128 parts (rotating, swaying, wrapping
// in their box), moved and turned into packets in the renderer's buffer.
// The frame's other passes are not timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "ModelCloud.h"
#include "Ps2/models.h"
#include "Ps2/renderer.h"
#include "StratParticle.h"
#include "camera.h"
#include "dynamicmemorymanager.h"
#include "gamedata.h"
#include "ps2/testing.h"
#include "strateffect.h"
#include "stratfixture.h"
#include "view.h"

namespace {

using MathLib::Vec4f;

// The particles and clouds are built once, before the loop, and do not expire, so the frames share
// one load. Only the update and draw calls add to the time, which is then averaged over the
// frames.
void BM_ParticlesAndClouds(benchmark::State& state) {
    ps2::testing::RunOnEE([&] {
        GameData.Construct();
        GameData.mCamera->mPlacement = MathLib::Matrix::_identity;
        GameData.mCamera->Setup();
        TRenderer* r = GameData.mRenderer;
        StratWorld w;
        if (!w.Load("heap 1048576\ntype A frame 16\n wait #1000\nspawn A at 0 0 50\n")) {
            state.SkipWithError(w.error.c_str());
            return;
        }
        w.Start();
        CStrat* s = w.Find("A");
        auto m = std::make_unique<CParticleMgr>();
        m->PTReset(nullptr);
        m->PTLife(kPtLifeForever);
        m->PTGravity(0.0f, -0.0001f, 0.0f);
        // Lays out 50 rows of 40 at depth 50; the integer division picks the row. Particle 0
        // starts at x -20, y -12 and particle 1999 at x 19, y 49 * 0.5 - 12 = 12.5.
        for (int i = 0; i < 2000; ++i)
            m->SpawnParticlePosVel(nullptr, {float(i % 40) - 20.0f, float(i / 40) * 0.5f - 12.0f, 50.0f},
                                   {0.0f, 0.0f, 0.001f}, nullptr);
        model* md = model::Create(s->Heap(), 1, 0);
        auto* mat = static_cast<material*>(s->Heap()->Allocate(sizeof(material), false));
        *mat = material{};
        md->mSphere = Vec4f(0, 0, 0, 0.5f);
        md->Begin()[0].mMaterial = ToAddr(mat);
        md->Begin()[0].mChain = 0x1000;
        md->Begin()[0].mProgram = 0x18;
        CModelCloud* clouds[4];
        for (int k = 0; k < 4; ++k) {
            CModelCloud* c = clouds[k] = w.Mgr().mEffectMgr->NewModelCloud(s);
            c->SetModel(md);
            // The centres fall at x -15, -5, 5 and 15, at the particles' depth.
            c->SetCentre(Vec4f(float(k) * 10.0f - 15.0f, 0, 50, 1));
            c->box[0] = c->box[1] = c->box[2] = 5.0f;
            c->flags |= MC_BOX_WRAP | MC_ROTATE;
            c->yawRate = 0.01f;
            c->wobble = 0.005f;
            c->spVel = Vec4f(-0.05f, -0.05f, -0.05f, 0);
            c->spVelRange = Vec4f(0.05f, 0.05f, 0.05f, 0);
            c->spOffset = Vec4f(-5, -5, -5, 0);
            c->spOffsetRange = Vec4f(5, 5, 5, 0);
            c->spMaxAge = c->spMaxAgeRange = 0;  // forever
            // Fills the cloud before timing starts; the loop ends when Spawn returns false.
            while (c->Spawn()) {}
        }
        double seconds = 0;
        uint64_t frames = 0;
        for (auto _ : state) {
            r->DrawBegin();
            GameData.mView->Begin(r);
            // Taken after the view's begin, so going back to it keeps the view's packets and drops
            // what the timed passes wrote.
            u8* const mark = r->mPacket.mWrite;
            const auto t0 = std::chrono::steady_clock::now();
            m->UpdateParticles();
            for (CModelCloud* c : clouds) c->Update();
            for (CModelCloud* c : clouds) c->DrawParts(r);
            m->DrawParticles(r);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            // The geometry chain is a stand-in: the cloud packets are not sent.
            r->mPacket.mWrite = mark;
            // A tag opened by the timed passes would lie beyond the restored write position, so it
            // must not stay open for DrawEnd.
            r->mPacket.mOpenTag = nullptr;
            r->DrawEnd();
            ++frames;
        }
        state.counters["frame_us"] = frames ? seconds / double(frames) * 1e6 : 0;
        // Four full clouds give 4 * 128 = 512; a lower figure means less work was timed.
        state.counters["parts"] =
            double(clouds[0]->numActive + clouds[1]->numActive + clouds[2]->numActive + clouds[3]->numActive);
    });
}

}  // namespace

// The unit applies to the library's own time, which covers whole iterations with DrawBegin and
// DrawEnd; frame_us holds the narrower figure.
BENCHMARK(BM_ParticlesAndClouds)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
