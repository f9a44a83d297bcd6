// The hero's grenade throw: the request, the stages the throw animations
// time, and the throw's velocity (see heroweapon.h).
#include <algorithm>
#include <cmath>
#include <iterator>

#include "maths/mgmaths.h"
#include "animblend/heroanimtable.h"
#include "grenade/grenade.h"
#include "weapons/weapons.h"
#include "hero/hero.h"
#include "hero/heroaim.h"
#include "hero/heroweapon.h"
#include "prefs/userpreference.h"
#include "soundapi.h"

namespace VXS::hero {

namespace {

// The throw control.
constexpr int kThrowControl = 6;
// Joint rows of the throwing hands.
constexpr int32_t kThrowRightHandRow = 19;
// ThrowReleaseGrenade crosses the hands: it reads this row unless the gun is in the left hand at
// that point of the animation, and then the other.
constexpr int32_t kThrowLeftHandRow = 20;

// The throw animations; the last four are the poke throws, which the
// finishing stage no longer waits for.
constexpr int16_t kThrowAnims[] = {6,   28,  29,  30,  31,  32,  33,  34,  35,  53,  54, 55,  56,  57,
                                   58,  59,  60,  65,  75,  76,  77,  78,  79,  80,  81, 82,  96,  108,
                                   123, 124, 140, 141, 161, 162, 170, 188, 189, 197, 97, 109, 163, 190};
// Counted back from the end of kThrowAnims, so the order of that list matters: a throw the
// finishing stage has to wait for is added ahead of the last four.
constexpr size_t kThrowPokeAnims = 4;

// Searches the first `count` entries; a shorter count is how ThrowFinishing leaves out the tail of
// the list.
bool ThrowAnimIn(int32_t anim, size_t count) {
    return std::find(kThrowAnims, kThrowAnims + count, anim) != kThrowAnims + count;
}
bool ThrowAnimating(int32_t anim) { return ThrowAnimIn(anim, std::size(kThrowAnims)); }
bool ThrowFinishing(int32_t anim) { return ThrowAnimIn(anim, std::size(kThrowAnims) - kThrowPokeAnims); }

// The release point (a fraction of the animation) and the spread factor
// of a throwing animation; false for one that throws nothing.
bool ThrowRelease(int32_t anim, float* release, float* factor) {
    // Holds the same 42 animations as kThrowAnims, and the two must stay in step: one listed there
    // but absent here takes the throw from kThrowThrowing straight back to kThrowNone, with no
    // grenade spent.
    static const struct {
        int16_t anims[5];
        float release, factor;
    } kRelease[] = {
        {{6}, 0.35f, 1.0f},
        {{28, 109, 163, 190}, 0.45f, 1.0f},
        {{29, 30, 33, 34, 97}, 0.5f, 1.0f},
        {{75, 76, 77, 78, 79}, 0.5f, 1.0f},
        {{170}, 0.5f, 1.0f},
        {{31, 32, 35, 54, 55}, 0.4f, 1.0f},
        {{60, 65, 197}, 0.4f, 1.0f},
        {{53}, 0.2f, 1.0f},
        {{56, 58, 59}, 0.6f, 1.0f},
        {{57}, 0.7f, 1.0f},
        {{80}, 0.1f, 1.0f},
        {{81}, 0.53f, 1.0f},
        {{82, 141}, 0.55f, 1.0f},
        {{96, 108, 162, 188}, 0.5f, 0.95f},
        {{123}, 0.65f, 0.95f},
        {{124}, 0.65f, 1.0f},
        {{140, 161, 189}, 0.55f, 0.95f},
    };
    // Rows with fewer than five animations are padded with zeros, so without this test animation 0
    // would match the first row and report a release at 0.35.
    if (anim <= 0) return false;  // 0 ends each row's list
    for (const auto& r : kRelease)
        if (std::find(std::begin(r.anims), std::end(r.anims), anim) != std::end(r.anims)) {
            *release = r.release;
            *factor = r.factor;
            return true;
        }
    return false;
}

// While the throw charges, the control's pressure sets the strength until
// the control is let go.
void ThrowCharge(hero* h) {
    // Once the control has been let go the charge stays closed until HeroRequestThrow opens it
    // again; pressing once more during the wind-up adds nothing.
    if (!h->throwCharging) return;
    if (!h->HeroControlHeld(kThrowControl)) {
        h->throwCharging = 0;
        return;
    }
    const float pressure = h->HeroButtonPressure(VXS::UserPreference::controlSlots[kThrowControl]);
    // Keeps the peak, so easing off the button before the release does not weaken the throw:
    // pressures 0.3, 0.8, 0.4 leave a strength of 0.8.
    h->throwStrength = std::max(h->throwStrength, pressure);
}

// v turned by `angle` about the unit `axis`.
VxV3d ThrowTurn(const VxV3d& v, const VxV3d& axis, float angle) {
    // Rodrigues' rotation: the part along the axis is kept and the rest turns in the plane across
    // it. An axis that is not of unit length would also scale the result.
    const float c = std::cos(angle), s = std::sin(angle);
    const float d = axis.x * v.x + axis.y * v.y + axis.z * v.z;
    const VxV3d x = {axis.y * v.z - axis.z * v.y, axis.z * v.x - axis.x * v.z, axis.x * v.y - axis.y * v.x};
    return {v.x * c + x.x * s + axis.x * d * (1 - c), v.y * c + x.y * s + axis.y * d * (1 - c),
            v.z * c + x.z * s + axis.z * d * (1 - c)};
}

// A zero vector comes back unchanged, which avoids a division by zero.
VxV3d ThrowUnit(const VxV3d& v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return l > 0 ? VxV3d{v.x / l, v.y / l, v.z / l} : v;
}

// The release: the grenade leaves the hand.
void ThrowReleaseGrenade(hero* h, float factor) {
    // ThrowRelease has already matched this animation, so it is a positive id from its table.
    const int32_t anim = h->HeroEffectiveAnim();
    const int gun = VXS::MG::HeroAnimTable[anim].gunHand(HeroAnimProgress(h));
    const VxMatrix* hand =
        HeroJointMatrix(h, gun == VXS::MG::kHeroGunLeft ? kThrowRightHandRow : kThrowLeftHandRow);
    VxV3d p;
    if (hand)
        p = hand->pos;
    else
        h->HeroRootPosition(&p);
    // The direction runs from the hand to the aim point and not from the camera, so the grenade
    // heads for what the hero aims at although it starts off to one side.
    const VxV3d delta = {h->aimTarget[0].x - p.x, h->aimTarget[0].y - p.y, h->aimTarget[0].z - p.z};
    VxV3d velocity;
    HeroThrowVelocity(h->throwStrength, factor, &velocity, h, &delta);
    // The grenade deletes itself after its explosion; a level that gave
    // the type no model throws nothing.
    const int32_t grenadeId = kFirstGrenadeWeaponId + h->currentGrenadeType;
    VXS::MG::Grenade::Throw(grenadeId, &p, &velocity, VXS::MG::Weapons::GetGrenadeFuseTime(grenadeId));
    VXS::Sound::PlayByIndexWithProperty(h->sndGrenadeThrow, &p, 3, 0, 1.0f);
    // The type is read at the release, not at the request: HeroCycleGrenadeType may change it
    // during the wind-up, and it is the type current now that is thrown and counted down.
    --h->grenadeCounts[h->currentGrenadeType];
    h->HeroShowGrenadeCount();
    // Leaving kThrowThrowing here is what limits an animation to one grenade, since its progress
    // stays past the release point on the following ticks.
    h->throwState = kThrowReleased;
}

}  // namespace

// Accepts a throw and returns 1, or returns 0 and changes no throw field. HeroCheckZoom comes
// first and has effects of its own, such as ending a scope the animation no longer allows. No
// grenade is taken from the count yet; that waits for the release.
int32_t HeroRequestThrow(hero* h) {
    if (HeroCheckZoom(h) || h->throwState != kThrowNone || h->grenadeCounts[h->currentGrenadeType] <= 0 ||
        !h->HeroControlPressed(kThrowControl))
        return 0;
    h->throwState = kThrowRequested;
    h->throwCharging = 1;
    // The seconds a throw animation has to begin; HeroUpdateGrenadeThrow drops the request when
    // they run out.
    h->throwTimer = 1.0f;
    h->throwStrength = 0;
    return 1;
}

// Moves the throw on by at most one stage per tick, driven by the animation that is playing:
// requested, throwing, released, finishing, none. An animation cut short before its release point
// ends the throw at no cost.
void HeroUpdateGrenadeThrow(hero* h) {
    const int32_t anim = h->HeroEffectiveAnim();
    switch (h->throwState) {
    case kThrowRequested:
        ThrowCharge(h);
        if (ThrowAnimating(anim)) {
            h->throwState = kThrowThrowing;
        } else {
            h->throwTimer -= h->frameDt;
            if (h->throwTimer <= 0) h->throwState = kThrowNone;
        }
        break;
    case kThrowThrowing: {
        // Charging comes before the release test, so the pressure of the releasing tick still
        // counts.
        ThrowCharge(h);
        float release = 0, factor = 1;
        if (!ThrowRelease(anim, &release, &factor)) {
            h->throwState = kThrowNone;
            break;
        }
        if (HeroAnimProgress(h) >= release) ThrowReleaseGrenade(h, factor);
        break;
    }
    case kThrowReleased:
        // A throw animation that is replaced ends the throw at once; one that plays to its end
        // passes through the finishing stage, which blocks a new request until the animation
        // changes. The poke throws leave that stage on the next tick.
        if (!ThrowAnimating(anim))
            h->throwState = kThrowNone;
        else if (h->HeroAnimEnded())
            h->throwState = kThrowFinishing;
        break;
    case kThrowFinishing:
        if (!ThrowFinishing(anim)) h->throwState = kThrowNone;
        break;
    default: break;
    }
}

// The strength picks one of three throws: below 0.5 a 20 degree lob at speed 100, below 1 15
// degrees at 150, and at full strength 10 degrees at 250. Straight along +z at full strength this
// gives about 43 up and 246 forward.
void HeroThrowVelocity(float strength, float factor, VxV3d* out, hero* h, const VxV3d* delta) {
    (void)h;
    const VxV3d d = ThrowUnit(*delta);
    // Level and square to the direction; turning about it by a positive angle raises the throw.
    const VxV3d side = ThrowUnit({-delta->z, 0, delta->x});
    float elevation = 0.17453294f, speed = 250;
    if (strength < 0.5f) {
        elevation = 0.34906587f;
        speed = 100;
    } else if (strength < 1) {
        elevation = 0.2617994f;
        speed = 150;
    }
    // A random angle around the throw direction. The draw is made even when factor is 1 and the
    // error below comes to nothing.
    const float w = HeroWrapAngle(HeroRecoilDraw() * 2 * kPi);
    const VxV3d error = ThrowTurn(side, d, w);
    // The error is as long as 1 - factor: 0.95 tilts the throw by about 2.9 degrees to a random
    // side, 1 leaves it exact.
    const VxV3d aimed = {d.x + (1 - factor) * error.x, d.y + (1 - factor) * error.y,
                         d.z + (1 - factor) * error.z};
    const VxV3d thrown = ThrowTurn(aimed, side, elevation);
    *out = {speed * thrown.x, speed * thrown.y, speed * thrown.z};
}

}  // namespace VXS::hero
