// Shared pieces of the particle effect tests: key blocks written by the
// level tool, a fresh particle pool, running ticks and counts of the live
// particles.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fysx/fysxobject.h"
#include "mklevel.h"
#include "part/mutations.h"
#include "part/particles.h"
#include "vxsmsg.h"
#include "vxssystem.h"

namespace particle_effects {

using VXS::MG::Part::MutationKeyBlock;
using VXS::MG::Part::MutationParticle;
using VXS::MG::Part::MutationParticleUpdate;
using Key = mklevel::MutationKeySpec;

inline MutationKeyBlock Block(const std::vector<Key>& keys) {
    const mklevel::Bytes b = mklevel::KeyBlock(keys);
    MutationKeyBlock block;
    std::memcpy(&block, b.data(), sizeof block);
    return block;
}

// Red at size 1 to blue and clear at size 3 over a second.
inline const std::vector<Key> kRedToBlue = {{0, 1.0f, {{255, 0, 0}}, 255, 0.0f, 1.0f},
                                            {1, 3.0f, {{0, 0, 255}}, 0, 0.0f, 1.0f}};

inline int32_t LiveParticles() {
    const ParticleStats s = GetParticleStats();
    return s.active[0] + s.active[1];
}

// The live particles made by an owner.
inline int32_t ParticlesOf(const void* owner) {
    struct Count {
        const void* owner;
        int32_t n;
    } c{owner, 0};
    ForEachLiveParticle(
        [](Particle* p, void* context) {
            auto* c = static_cast<Count*>(context);
            if (p->update == MutationParticleUpdate && p->Data<MutationParticle>()->owner == c->owner) ++c->n;
        },
        &c);
    return c.n;
}

// One running tick to everything linked to it.
inline void RunningTick() { VXS::SendMsg(VXS::CMsg(VXS::iMsgRunningTick, 0)); }

// A fresh pool, one update per fill and the nominal frame time.
struct PoolScope {
    PoolScope() {
        ResetParticles();
        VXS::fysx::FysxStepsThisFrame = 0;
        frameTime = 1.0f / 60.0f;
    }
    ~PoolScope() {
        ResetParticles();
        VXS::fysx::FysxStepsThisFrame = 1;
    }
};

}  // namespace particle_effects
