// Pillar cover: the hero's search for a "CylindricalCover", the three
// height tests, the move step that keeps the hero on the pillar's circle,
// and the standing (state 15) and crouching (state 16) pillar states.
#include <algorithm>
#include <cmath>

#include "maths/mgmaths.h"
#include "animblend/heroanimtable.h"
#include "fysx/worldcollision.h"
#include "hero/herocoverinternal.h"
#include "hero/herocylinder.h"
#include "hero/heromotion.h"
#include "hero/heroprobe.h"
#include "ps2/addr.h"
#include "vpworld.h"

namespace VXS::hero {

namespace {

// Loaded into coverPokeDelay when animation 83 ends and run down by frameDt in 84, so neither poke
// (89 or 101) can start until that much frame time has passed.
constexpr float kPillarPokeDelay = 0.3f;

const VXS::MG::CylindricalCover* PillarOf(const hero* h) {
    return static_cast<const VXS::MG::CylindricalCover*>(h->pillar);
}

// How far the pillar's base lies above the position (t) and its height (H);
// false without a pillar.
bool PillarHeights(const hero* h, const VxV3d& position, float* t, float* height) {
    // Without a pillar both outputs stay unwritten, so callers have to check the result before
    // they read t or height.
    const VXS::MG::CylindricalCover* c = PillarOf(h);
    if (!c) return false;
    *t = c->position.y - position.y;
    *height = c->height;
    return true;
}

}  // namespace

// Turns the heading into a unit vector on the XZ plane and the half angle into its cosine, packs
// them in a query and sends the query's address as a message. The result is true only when
// bestDistance ends strictly below maxDistance, so a pillar at exactly maxDistance counts as not
// found.
bool HeroSearchPillar(hero* h, const VxV3d& position, VXS::MG::CylindricalCover** slot, float heading,
                      float maxDistance, float halfAngle) {
    PillarSearchQuery q{
        position, {std::sin(heading), 0, std::cos(heading)}, std::cos(halfAngle), maxDistance, slot};
    // Nothing is sent when the message id has no node. The query is a local that is read straight
    // afterwards, so handlers must be done with it before SendMsg returns.
    if (h->msgIds[kMsgSearchCylindricalCover].node)
        SendMsg(CMsg(h->msgIds[kMsgSearchCylindricalCover], ToAddr(&q)));
    return q.bestDistance < maxDistance;
}

// t + height is the pillar's top measured from the position: it must reach 17, and the base may
// lie at most 10 above. A base 2 below with height 20 puts the top at 18 and passes; height 18
// puts it at 16 and fails. Having no pillar fails too.
bool PillarStandTest(const hero* h, const VxV3d& position) {
    float t, height;
    return PillarHeights(h, position, &t, &height) && t + height >= 17 && t <= 10;
}

// A base 2 below with height 14 puts the top at 12, enough here but too low for PillarStandTest.
// The base rule is tighter than the standing one, so a pillar starting 8 above can pass that test
// and still fail this one.
bool PillarCrouchTest(const hero* h, const VxV3d& position) {
    float t, height;
    return PillarHeights(h, position, &t, &height) && t + height >= 10 && t <= 5;
}

bool PillarPopUpTest(const hero* h, const VxV3d& position, float heading) {
    float t, height;
    // A missing pillar, or one whose top is above 13, is turned down here before the box probe is
    // spent on it.
    if (!PillarHeights(h, position, &t, &height) || t + height > 13) return false;
    const VxMatrix f = CoverUprightFrame(heading, position);
    // The box is 16 high, taller than the limit of 13, so something that rises past the limit can
    // be told from something that stays under it.
    const VxV3d mn{-1, 0, -5}, mx{1, 16, 10};
    return HeroProbeBoxTop(&f, &mn, &mx) <= 13;
}

// Works on a copy of the root position and writes it back once, at the end: clamp, integrate, pull
// toward the pillar, then lift out of the ground. It returns the ground gap, and zero or less
// tells the caller that the hero is standing, which is when it clears velocity.y.
float HeroPillarCoverMove(hero* h, const HeroCoverParams*) {
    VxV3d p;
    h->HeroRootPosition(&p);
    // The clamp bounds the position the step starts from. It is skipped without a collision world,
    // and std::clamp needs inf to be no greater than sup.
    if (const VpWorld* world = fysx::GetCollisionWorld()) {
        p.x = std::clamp(p.x, world->boundingBox.inf.x, world->boundingBox.sup.x);
        p.z = std::clamp(p.z, world->boundingBox.inf.z, world->boundingBox.sup.z);
    }
    // Closes 30% of the distance to -2 on each call, so from 2 it goes to 0.8, -0.04 and -0.628. A
    // value at or below -2 starts over at 2.
    h->probeOffset = h->probeOffset > -2 ? h->probeOffset + (-2 - h->probeOffset) * 0.3f : 2.0f;
    const int32_t a = h->HeroEffectiveAnim();
    // The range check protects the table index; an animation outside the table counts as one that
    // does not move. Such animations lose their horizontal accel before the step is built and also
    // skip the pull toward the pillar.
    const bool moves = a >= 0 && a < VXS::MG::kHeroAnimRows && VXS::MG::HeroAnimTable[a].moves != 0;
    if (!moves) h->accel.x = h->accel.z = 0;
    VxV3d d;
    HeroIntegrateMotion(&d, h);
    VxV3d q{p.x + d.x, p.y + d.y, p.z + d.z};
    const VXS::MG::CylindricalCover* c = PillarOf(h);
    if (moves && c) {
        const VxV3d n = c->GetDirectionTo(q);
        h->wallNormal = n;
        // Uses the same convention as the search, where a heading stands for (sin, 0, cos), and
        // points against the normal. A normal of (1, 0, 0) gives -pi/2, which is the direction
        // (-1, 0, 0).
        h->coverYaw = std::atan2(-n.x, -n.z);
        const float e = c->GetSurfaceDistance(q);
        // Only half of the surface distance is taken out per tick, so the hero eases onto the
        // surface instead of jumping: 4 becomes 2, then 1. A negative distance moves him outward
        // in the same way.
        q.x -= 0.5f * e * n.x;
        q.z -= 0.5f * e * n.z;
    }
    VxMatrix gf;
    VxMatrixSetIdentity(&gf);
    gf.pos = q;
    fysx::TriangleSurface surface{};
    const float g = HeroFindGround(&gf, &surface, 1, -100, 10);
    HeroSetShadowLevel(h, surface.flags);
    float r = -g;
    if (r < 0) {
        // A hero who is falling is lifted the whole way at once, any other only half. With g at 2,
        // r is -2: falling raises q.y by 2, while a velocity.y of zero or more halves r to -1 and
        // raises it by 1. The sign has to be read before velocity.y is cleared.
        if (h->velocity.y >= 0) r *= 0.5f;
        h->velocity.y = 0;
        q.y -= r;
    }
    // The rotation comes from the yaw held before this move, as the caller copies coverYaw into
    // yaw only afterwards. HeroCoverTail then builds the three axes again, so the position is the
    // part that lasts.
    if (VxMatrix* m = h->HeroRootMatrix()) {
        m->right = {std::cos(h->yaw), 0, -std::sin(h->yaw)};
        m->up = {0, 1, 0};
        m->at = {std::sin(h->yaw), 0, std::cos(h->yaw)};
        m->pos = q;
    }
    return r;
}

namespace {

enum PillarStick : int32_t { kPN = 0, kPL = 1, kPR = 2 };

// One step of the animation graph, chosen by the animation now playing. The left pokes and blind
// fire use 89 to 97, the right ones 101 to 109, and both come home to idle 84. An end of 1 opens
// the left side, 2 the right and 3 both.
void PillarStandGraph(hero* h, const CoverGraph& g, int32_t s, int32_t end) {
    const bool leftOpen = end == 1 || end == 3, rightOpen = end == 2 || end == 3;
    switch (g.a) {
    case 83:
        if (g.ends) {
            h->coverPokeDelay = kPillarPokeDelay;
            g.Go(84);
        }
        break;
    case 84:
        // The countdown may step past zero into negative values, which is why the pokes test for
        // <= 0 and not for zero.
        if (h->coverPokeDelay != 0) h->coverPokeDelay -= h->frameDt;
        if (g.reload) {
            g.Go(85);
        } else if (s == kPL) {
            // A poke needs an open end, a lapsed delay and an aim already on the same side as the
            // stick.
            if (leftOpen && h->coverPokeDelay <= 0 && HeroCoverAimSide(h) == 1) g.Go(89);
        } else if (s == kPR) {
            if (rightOpen && h->coverPokeDelay <= 0 && HeroCoverAimSide(h) == 2) g.Go(101);
        } else if (h->coverSide == 1 && leftOpen) {
            // The throw is requested before fire is looked at, and only with the stick neutral and
            // the hero's side open, because asking is itself the request.
            if (g.Throw())
                g.Go(96);
            else if (g.fire)
                g.Go(93);
        } else if (h->coverSide == 2 && rightOpen) {
            if (g.Throw())
                g.Go(108);
            else if (g.fire)
                g.Go(105);
        }
        break;
    case 85:
        if (g.p > 0.5f) h->reloadDone = 1;
        if (g.ends) g.Go(84);
        break;
    // The poke moving out. It reaches its idle only with the stick still held that way at the end;
    // a reload, a released stick or the opposite side plays it backward through 92 or 104, and
    // fire with a neutral stick changes to blind fire at the same progress.
    case 89:
    case 101: {
        const bool left = g.a == 89;
        const int32_t toward = left ? kPL : kPR, away = left ? kPR : kPL;
        const int32_t back = left ? 92 : 104, blind = left ? 93 : 105, idle = left ? 90 : 102;
        if (s == toward) {
            if (g.reload)
                g.Back(back);
            else if (g.ends)
                g.Go(idle);
        } else if (s == away) {
            g.Back(back);
        } else if (g.fire) {
            g.Along(blind);
        } else {
            g.Back(back);
        }
        break;
    }
    case 90:
    case 91:
        if (s == kPL) {
            if (g.Throw())
                g.Go(97);
            else if (g.reload)
                g.Go(92);
            else
                g.Go(g.firing ? 91 : 90);
        } else if (s == kPR) {
            g.Go(92);
        } else {
            g.Go(g.fire ? 94 : 92);
        }
        break;
    case 102:
    case 103:
        if (s == kPL) {
            g.Go(104);
        } else if (s == kPR) {
            if (g.Throw())
                g.Go(109);
            else if (g.reload)
                g.Go(104);
            else
                g.Go(g.firing ? 103 : 102);
        } else if (g.fire) {
            // The right side carries its progress over into 106, while the left side starts 94
            // from the beginning.
            g.Along(106);
        } else {
            g.Go(104);
        }
        break;
    // The way back in can be reversed: the stick toward the side sends the hero out again unless
    // he must reload, and fire with a neutral stick turns it into blind fire. Otherwise it runs to
    // its end and on to 84.
    case 92:
    case 104: {
        const bool left = g.a == 92;
        const int32_t toward = left ? kPL : kPR;
        const int32_t poke = left ? 89 : 101, blind = left ? 93 : 105;
        if (s == toward) {
            if (!g.reload)
                g.Back(poke);
            else if (g.ends)
                g.Go(84);
        } else if (s != kPN) {
            if (g.ends) g.Go(84);
        } else if (g.fire) {
            g.Back(blind);
        } else if (g.ends) {
            g.Go(84);
        }
        break;
    }
    case 93:
    case 105: {
        const bool left = g.a == 93;
        const int32_t toward = left ? kPL : kPR;
        const int32_t back = left ? 95 : 107, poke = left ? 89 : 101, shoot = left ? 94 : 106;
        if (s == toward) {
            if (g.reload)
                g.Back(back);
            else
                g.Along(poke);
        } else if (s != kPN) {
            g.Back(back);
        } else if (g.fire) {
            if (g.ends) g.Go(shoot);
        } else {
            g.Back(back);
        }
        break;
    }
    case 94:
    case 106: {
        const bool left = g.a == 94;
        const int32_t toward = left ? kPL : kPR;
        const int32_t back = left ? 95 : 107, shoot = left ? 91 : 103;
        if (s == toward)
            g.Go(g.reload ? back : shoot);
        else if (s != kPN || !g.fire)
            g.Go(back);
        break;
    }
    case 95:
        if (s == kPL) {
            if (!g.reload)
                g.Back(89);
            else if (g.ends)
                g.Go(84);
        } else if (s == kPR) {
            // Pushing the other way hands over straight to blind fire on the right once the left
            // arm is in, provided that side is open and no reload is due.
            if (g.ends) g.Go(rightOpen && !g.reload ? 105 : 84);
        } else if (g.fire) {
            g.Back(93);
        } else if (g.ends) {
            g.Go(84);
        }
        break;
    case 107:
        if (s == kPL) {
            if (g.ends) g.Go(leftOpen && !g.reload ? 93 : 84);
        } else if (s == kPR) {
            if (!g.reload)
                g.Back(101);
            else if (g.ends)
                g.Go(84);
        } else if (g.fire) {
            g.Back(105);
        } else if (g.ends) {
            g.Go(84);
        }
        break;
    case 96:
    case 108:
        if (g.ends) g.Go(84);
        break;
    case 97:
        if (g.ends) g.Go(90);
        break;
    case 109:
        if (g.ends) g.Go(102);
        break;
    // Standing up from the crouching pillar.
    case 125: g.Back(165); break;
    case 142: g.Back(192); break;
    case 144:
    case 150: g.Back(153); break;
    case 145:
    case 146:
    case 162:
    case 163: g.Go(165); break;
    case 151:
    case 152: g.Go(153); break;
    case 153:
    case 156:
    case 159:
    case 187:
        if (g.p > 0.5f) g.Go(165);
        break;
    case 154: g.Back(156); break;
    case 155: g.Go(156); break;
    case 157: g.Back(159); break;
    case 158: g.Go(159); break;
    case 160:
    case 180:
    case 183:
    case 186:
        if (g.p > 0.5f) g.Go(192);
        break;
    case 165:
    case 192:
        if (g.ends) g.Go(84);
        break;
    case 171:
    case 177: g.Back(180); break;
    case 172:
    case 173:
    case 189:
    case 190: g.Go(192); break;
    case 178:
    case 179: g.Go(180); break;
    case 181: g.Back(183); break;
    case 182: g.Go(183); break;
    case 184: g.Back(186); break;
    case 185: g.Go(186); break;
    // An animation the graph does not know restarts it at the entry, 83, which leads on to 84.
    default: g.Go(83); break;
    }
}

CoverYawLimits PillarStandYawLimits(int32_t end, int32_t side) {
    const float third = kPi / 3, sixteenth = 0.19634955f;
    switch (end) {
    case 1: return CoverMirrorLimits(-third, sixteenth);
    case 2: return CoverMirrorLimits(-sixteenth, third);
    case 3:
        if (side == 1) return CoverMirrorLimits(-third, sixteenth);
        if (side == 2) return CoverMirrorLimits(-sixteenth, third);
        return CoverMirrorLimits(-sixteenth, sixteenth);
    default: return CoverMirrorLimits(-third, third);
    }
}

}  // namespace

// The order matters: the side picks coverParams before the move takes them, the move refreshes
// coverYaw before it is copied into yaw, and the end probe runs before the graph and the yaw
// limits that depend on it.
void hero::HeroTakingCover_CylinderStand() {
    VxV3d p;
    HeroRootPosition(&p);
    VxV3d dir;
    const int32_t s = HeroCoverStickSide(this, &dir);
    if (s == kPN) velocity.x = velocity.z = 0;
    HeroCoverSetSide(this, 0, s);
    dragY = 1.0f;
    dragXZ = 0.5f;
    airGap = HeroPillarCoverMove(this, static_cast<const HeroCoverParams*>(coverParams));
    if (airGap <= 0) velocity.y = 0;
    animRate = 1.0f;
    yaw = coverYaw;
    const int32_t end = HeroWallEndProbe(this, p, coverYaw);
    if (end != 0) velocity.x = velocity.z = 0;
    const CoverGraph g(this);
    PillarStandGraph(this, g, s, end);
    HeroCoverTail(this, PillarStandYawLimits(end, coverSide), end);
}

}  // namespace VXS::hero
