// The bullet test of a character: a shot or a blast against the collision
// proxy of a soldier or of the hero. This build flies no bullets: a shot is
// its whole segment at once.
#pragma once

#include <cstdint>

struct BulletEvent;

namespace VXS::fysx {
class ColProxyClump;
}

// The results of BulletTestCharacter.
enum BulletCharacterResult : int32_t {
    kBulletMissed = 0,
    kBulletNearMiss = 1,  // within the cylinder around the character
    kBulletHit = 2,       // for a segment, the hit is now in CollisionHit
};

// The radius and the height of the near-miss cylinder around a character,
// centred on its proxy's bound.
constexpr float kNearMissRadius = 10.0f;
constexpr float kNearMissHeight = 20.0f;

// A segment that hits a face of the proxy nearer than CollisionHit's hit
// is a hit: CollisionHit takes the point, normal, fraction, surface, the
// proxy as the character and the bone's node id. A segment that passes
// through the cylinder otherwise is a near miss. A blast is a hit when its
// sphere reaches the proxy's bound. A proxy without parts is never hit.
int32_t BulletTestCharacter(BulletEvent* shot, VXS::fysx::ColProxyClump* proxy);
