// The hero's collision probes as the pose asks them: each line test hands
// back the hit fraction it leaves in the shared hit record.
#include "fysx/queries.h"
#include "hero/heroprobe.h"
#include "heropose.h"

namespace VXS::MG {

namespace {

float PoseWorldLineTest(const VxV3d* start, const VxV3d* end, uint32_t ignoreMask) {
    VXS::hero::HeroLineTest(start, end, ignoreMask);
    return VXS::fysx::CollisionHit.distance;
}

float PoseWorldLineTestSimple(const VxV3d* start, const VxV3d* end) {
    VXS::hero::HeroLineTestSimple(start, end);
    return VXS::fysx::CollisionHit.distance;
}

}  // namespace

HeroPoseProbes HeroPoseWorldProbes() {
    HeroPoseProbes probes;
    probes.lineTest = PoseWorldLineTest;
    probes.lineTestSimple = PoseWorldLineTestSimple;
    probes.probeBoxDepth = VXS::hero::HeroProbeBoxDepth;
    return probes;
}

}  // namespace VXS::MG
