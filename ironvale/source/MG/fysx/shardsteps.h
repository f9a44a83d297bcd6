// The steps that breakable glass and glass panes share over their shards:
// the push of a shatter and one fixed step of the falling shards. A shard
// kind has `positions[2][3]` (two sets of corners), `fadeCounter`,
// `Relax(set)` and `CollideWorld(previous, current)`.
#pragma once

#include <cstdint>

#include "fysx/fysxobject.h"
#include "fysx/glass.h"
#include "fysx/v3ops.h"

namespace VXS::fysx {

// Pushes every visible shard that has a corner within reach of `point`
// along `impulse` (by `push` at the point, nothing at the edge of reach),
// sets it falling, holds `owner` once for it and nudges both its corner
// sets 0.01 along the impulse.
template <typename Shard>
void PushShardsFromPoint(FysxObject& owner, Shard* shards, uint8_t* flags, uint32_t count, uint32_t set,
                         const VxV3d& point, const VxV3d& impulse, float reachSq, float push) {
    VxV3d u = impulse;
    v3::NormaliseIfNonZero(u);
    const VxV3d nudge = v3::Scale(u, 0.01f);
    for (uint32_t i = 0; i < count; ++i) {
        if (!(flags[i] & ShardVisible)) continue;
        Shard& s = shards[i];
        bool moved = false;
        for (VxV3d& v : s.positions[set]) {
            const float t = 1 - v3::LengthSq(v3::Sub(v, point)) / reachSq;
            if (t > 0) {
                v = v3::AddScaled(v, impulse, t * push);
                moved = true;
            }
        }
        if (!moved) continue;
        flags[i] = ShardVisible | ShardFalling;
        owner.Hold();
        for (auto& corners : s.positions)
            for (VxV3d& v : corners) v = v3::Add(v, nudge);
    }
}

// One fixed step of the falling shards: Verlet into the older set, the fade
// counter on by `fadeStep` once started, the shard's own constraints, the
// world (whose first contact starts the fade), and shards that fell below
// the world are gone.
template <typename Shard>
void StepFallingShards(Shard* shards, uint8_t* flags, uint32_t count, uint32_t previous, uint32_t current,
                       uint32_t fadeStep) {
    for (uint32_t i = 0; i < count; ++i) {
        if (!(flags[i] & ShardFalling)) continue;
        Shard& s = shards[i];
        VerletCorners(s.positions[previous], s.positions[current], 3);
        if (s.fadeCounter != 0) s.fadeCounter += fadeStep;
        s.Relax(current);
        if (s.CollideWorld(previous, current) && s.fadeCounter == 0) s.fadeCounter = 1;
        if (BelowCollisionWorld(s.positions[current][0])) flags[i] = 0;
    }
}

}  // namespace VXS::fysx
