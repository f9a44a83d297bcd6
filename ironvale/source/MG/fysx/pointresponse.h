// The response of a moving point to a hit: the position-based kinds move a
// point from its previous to its new position each step, and when the line
// query between them (its `start` and `end`) reports a hit one of these
// corrects both positions (bounce and slide by the hit material's bounce
// and friction, a pull-back along the path, or a stop at the surface) and
// may play the material's impact sound.
#pragma once

#include <cstdint>

#include "fysx/queries.h"

namespace VXS::fysx {

// `q.start` and `q.end` are the point's previous and new positions and are
// moved (the query's pointers are to the caller's points). `soundList` 0
// plays nothing.
void PointCollisionResponse(LineQuery* q, uint32_t soundList, bool pullBack);
// Friction weighted by the sliding direction against `axis` (normalised in
// place): along it 1 - friction of the motion stays, across it
// 1 - friction (1 - axisFactor).
void RodCollisionResponse(LineQuery* q, VxV3d* axis, uint32_t soundList, bool pullBack, float axisFactor);
// Stops the point just short of the hit, without bounce or slide.
void StickCollisionResponse(LineQuery* q, uint32_t soundList);

}  // namespace VXS::fysx
