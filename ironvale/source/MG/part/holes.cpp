/*
 * Turns bullet strikes into scaled, rotated clumps on walls, using a fixed ring of sets instead of
 * allocating per hit. A strike enters through MakeBulletHole, which either enlarges an active set
 * nearby or measures the free wall, fills the slot at NextHoleSet and has both clumps placed by
 * one shared matrix. RenderBulletHoles later draws whatever is active. All state is global and the
 * manager's methods are static; the object itself just makes and frees the clones, so strikes have
 * no effect until one has been constructed with both resources found.
 */
#include "part/holes.h"

#include <cmath>

#include "classfactory.h"
#include "decal/decals.h"
#include "error/fatalerror.h"
#include "event/gevent.h"
#include "fysx/worldcollision.h"
#include "maths/mgmaths.h"
#include "ps2/gs_regs.h"
#include "skydevice.h"
#include "vpclump.h"
#include "vxdevice.h"
#include "vxframe.h"
#include "vxs_utils/utils.h"

HoleSet HoleSets[kHoleSets] = {};
int32_t NextHoleSet = 0;

namespace {

constexpr const char* kHoleClass = "holeManager";
constexpr const char* kHoleFile = "hole";
constexpr int kHolesBadLine = 376;
constexpr float kHoleStartScale = 0.3f;
constexpr float kHoleLift = 0.1f;
constexpr float kGrowDistanceSquared = 2.25f;    // 1.5 units
constexpr float kNearHoleDistanceSquared = 100;  // 10 units
constexpr float kDecalBlockDistanceSquared = 5;
constexpr float kHoleGrowStep = 0.1f;
constexpr float kSquareStep = 0.3f;
constexpr float kCornerProbe = 0.2f;
constexpr float kScaleSpread = 0.5f;
constexpr float kRadiusPerScale = 2.5f;
constexpr float kRecolourHalfSize = 5.0f;
constexpr float kHoleTwoPi = 6.28318530718f;
constexpr int32_t kStoneMaterial = 1;
constexpr int32_t kSkyRenderStateTest = 3;
// Alpha test on, passing where alpha is not 0; failing pixels write depth
// only.
constexpr uint32_t kHoleAlphaTest =
    uint32_t(ps2::gs::Test(1, ps2::gs::kAtstNotequal, 0, ps2::gs::kAfailZbOnly, 0, 0, 0, 0));
static_assert(kHoleAlphaTest == 0x200F);
const VxMatrixTolerance kHoleTolerance{0.001f, 0.1f, 30.0f};

// What differs between the wall kinds: the event to send and the range of sizes FitHoleSquare
// tries. The limit is exclusive, so with steps of 0.3 stone reaches at most 1.875 and plaster
// 3.75.
struct HoleVariant {
    const char* event;
    float firstHalfWidth;
    float halfWidthLimit;
};
constexpr HoleVariant kStoneHoles{"wallParts", 0.075f, 2.0f};
constexpr HoleVariant kPlasterHoles{"plasterWallParts", 0.15f, 4.0f};

bool holesInitialised = false;
GEventId wallPartsId = 0, plasterWallPartsId = 0;

// Its constructor runs during static initialisation. HoleSets is defined earlier in the same
// source, so the array is ready by then.
struct HoleScalesAtStart {
    HoleScalesAtStart() {
        for (HoleSet& set : HoleSets) set.scale1 = set.scale2 = kHoleStartScale;
    }
};
const HoleScalesAtStart holeScalesAtStart;

VxV3d HoleScaled(const VxV3d& v, float k) { return {v.x * k, v.y * k, v.z * k}; }
// A zero vector comes back unchanged, which avoids dividing by zero.
VxV3d HoleNormalised(const VxV3d& v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0.0f ? HoleScaled(v, 1.0f / length) : v;
}
VxV3d HoleCross(const VxV3d& a, const VxV3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float HoleDistanceSquared(const VxV3d& a, const VxV3d& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// The wall's in-plane axes t and u of the unit normal n.
void WallAxes(const VxV3d& n, VxV3d* t, VxV3d* u) {
    *t = HoleNormalised({n.y - n.z, n.z - n.x, n.x - n.y});
    *u = HoleNormalised(HoleCross(*t, n));
}

VxFrame* ClassifyHoleChild(VxFrame* child, void*) {
    VxMatrixClassify(&child->modelling, &kHoleTolerance);
    return child;
}

// A null clump or one without a frame is skipped, so callers need not check. The matrix arrives
// filled in field by field, so it is classified here before the frame is marked dirty.
void PlaceHoleClump(VpClump* clump, const VxMatrix& m) {
    VxFrame* frame = clump ? VpClumpGetFrame(clump) : nullptr;
    if (!frame) return;
    frame->modelling = m;
    VxMatrixClassify(&frame->modelling, &kHoleTolerance);
    VxFrameMarkDirty(frame);
    VxFrameForAllChildren(frame, ClassifyHoleChild, nullptr);
}

// Builds the hole's axes from the wall's: u and t are turned by the set's angle within the wall
// plane, then stretched by scale1 and scale2. Before scaling, right x up equals the normal, so the
// frame is right-handed. Depth along the normal takes the smaller scale: 0.3 and 0.4 give a depth
// of 0.3.
void SetUpHoleFrames(HoleSet& set, const VxV3d& n) {
    VxV3d t, u;
    // For a normal of (0, 0, 1), t is about (-0.71, 0.71, 0) and u about (0.71, 0.71, 0).
    WallAxes(n, &t, &u);
    const float c = std::cos(set.angle), s = std::sin(set.angle);
    const float shortest = set.scale1 < set.scale2 ? set.scale1 : set.scale2;
    VxMatrix m{};
    m.right = HoleScaled({c * u.x + s * t.x, c * u.y + s * t.y, c * u.z + s * t.z}, set.scale1);
    m.up = HoleScaled({-s * u.x + c * t.x, -s * u.y + c * t.y, -s * u.z + c * t.z}, set.scale2);
    m.at = HoleScaled(n, shortest);
    m.pos = set.centre;
    PlaceHoleClump(set.hole, m);
    PlaceHoleClump(set.surface, m);
}

// The variant is told apart by address, so callers must pass a reference to one of the two
// constants; a copy of kStoneHoles would send the plaster event. The record is a local and is gone
// once this returns.
void SendWallParts(const HoleVariant& variant, const VxV3d& p, const VxV3d& n) {
    WallPartsRecord record{p, n};
    SendGameEvent(&variant == &kStoneHoles ? wallPartsId : plasterWallPartsId, &record);
}

// The half-width of the largest square of wall around p (stepping by 0.3
// from the variant's first size) whose four corners all meet the scene
// 0.2 in front of the wall; 0 when not even the first does.
float FitHoleSquare(const HoleVariant& variant, const VxV3d& p, const VxV3d& n) {
    VxV3d t, u;
    WallAxes(n, &t, &u);
    float fitted = 0;
    // Signs along t and u for the four corners, paired by index.
    const float st[4] = {-1, 1, -1, 1}, su[4] = {-1, -1, 1, 1};
    // For stone the half-widths tried are 0.075, 0.375, 0.675 and so on.
    for (float w = variant.firstHalfWidth;;) {
        for (int k = 0; k < 4; ++k) {
            const VxV3d corner{p.x + w * (st[k] * t.x + su[k] * u.x), p.y + w * (st[k] * t.y + su[k] * u.y),
                               p.z + w * (st[k] * t.z + su[k] * u.z)};
            const VxV3d from{corner.x + kCornerProbe * n.x, corner.y + kCornerProbe * n.y,
                             corner.z + kCornerProbe * n.z};
            VxV3d to = corner;
            // One corner with nothing behind it ends the search with the last size whose four
            // corners all met something, or 0 if that was the first size.
            if (!VXS::fysx::ClipLineToScene(&from, &to)) return fitted;
        }
        fitted = w;
        w += kSquareStep;
        if (w >= variant.halfWidthLimit) return fitted;
    }
}

VXS::CAttributeHandler* CreateHoleManager(const VXS::CAttributePacket&) { return new VXS::holeManager; }
// Constructing this static registers the factory under the class name.
const VXS::CClassRegistrar holeRegistrar(kHoleClass, CreateHoleManager);

}  // namespace

namespace VXS {

holeManager::holeManager() {
    // The sets are global, so a second manager would overwrite the first one's clones and lose
    // track of them.
    if (holesInitialised) FatalError(kHoleFile, kHolesBadLine, "Holes bad");
    VpClump* hole = FindClumpResourceByName("hole");
    VpClump* surface = FindClumpResourceByName("holeSurface");
    // With either resource absent the flag stays false: strikes are then ignored and the
    // destructor has nothing to free.
    if (hole && surface) {
        for (HoleSet& set : HoleSets) {
            set.hole = VpClumpClone(hole);
            set.surface = VpClumpClone(surface);
            set.active = 0;
        }
        holesInitialised = true;
    }
    // The ids are looked up whether or not the clones were made. SendWallParts relies on them, and
    // it is reached from MakeBulletHole once the flag is set.
    wallPartsId = GameEventIdFromName(kStoneHoles.event);
    plasterWallPartsId = GameEventIdFromName(kPlasterHoles.event);
}

// Clears the pointers and active flags as well as the clumps, so rendering and NearBulletHole find
// nothing afterwards and a new manager may be made. NextHoleSet keeps its place, which is harmless
// to the ring because every set is inactive.
holeManager::~holeManager() {
    if (!holesInitialised) return;
    for (HoleSet& set : HoleSets) {
        if (set.hole) VpClumpDestroy(set.hole);
        if (set.surface) VpClumpDestroy(set.surface);
        set.hole = set.surface = nullptr;
        set.active = 0;
    }
    holesInitialised = false;
}

bool holeManager::IsInitialised() { return holesInitialised; }

// Point and normal must not be null, and the normal should be of unit length, since it is used
// directly for offsets and axes.
void holeManager::MakeBulletHole(const VxV3d* point, const VxV3d* normal, int32_t material) {
    if (!holesInitialised) return;
    const VxV3d& p = *point;
    const VxV3d& n = *normal;
    const HoleVariant& variant = material == kStoneMaterial ? kStoneHoles : kPlasterHoles;
    for (HoleSet& set : HoleSets) {
        if (!set.active) continue;
        // Measured from the lifted centre. On a flat wall, a hit 1 unit along gives 1.01 and grows
        // the hole; one 5 units along gives 25.01, so it is swallowed without an event. The first
        // active set found within 10 units settles the matter.
        const float d2 = HoleDistanceSquared(set.centre, p);
        if (d2 >= kNearHoleDistanceSquared) continue;
        if (d2 < kGrowDistanceSquared) {
            SendWallParts(variant, p, n);
            const float f1 = UnitRandom();
            const float f2 = UnitRandom();
            // The two axes grow by separate random amounts, so the outline changes as it spreads.
            // The cap was fitted at the first hit and is not measured again; centre and angle stay
            // too.
            set.scale1 = std::fmin(set.scale1 + kHoleGrowStep * f1, set.maxScale);
            set.scale2 = std::fmin(set.scale2 + kHoleGrowStep * f2, set.maxScale);
            SetUpHoleFrames(set, n);
        }
        return;
    }
    const float fitted = FitHoleSquare(variant, p, n);
    // Too little wall: leaves before the event and before the ring moves on, so no slot is used
    // up.
    if (fitted == 0) return;
    HoleSet& set = HoleSets[NextHoleSet];
    // Converts the fitted half-width to a scale: 1.875 on stone allows 0.75.
    set.maxScale = fitted / kRadiusPerScale;
    DecalManager::RecolourDecalsNear(&p, kRecolourHalfSize);
    SendWallParts(variant, p, n);
    // One random offset widens one axis and narrows the other: d = 0.2 gives 0.36 and 0.24 before
    // the cap.
    const float d = (UnitRandom() - 0.5f) * kScaleSpread;
    set.scale1 = std::fmin(kHoleStartScale * (1 + d), set.maxScale);
    set.scale2 = std::fmin(kHoleStartScale * (1 - d), set.maxScale);
    // The lift keeps the clumps from lying in the same plane as the wall.
    set.centre = {p.x + kHoleLift * n.x, p.y + kHoleLift * n.y, p.z + kHoleLift * n.z};
    set.angle = kHoleTwoPi * UnitRandom();
    SetUpHoleFrames(set, n);
    set.active = 1;
    // Wraps from 31 to 0, so once the ring is full the oldest hole is replaced, its clumps being
    // moved rather than cloned again.
    NextHoleSet = (NextHoleSet + 1) % kHoleSets;
}

// The limit is already squared, so it reaches about 2.24 units, somewhat beyond the 1.5 within
// which a hit grows a hole. Without a manager no set is active and the answer is false.
bool holeManager::NearBulletHole(const VxV3d* point) {
    for (const HoleSet& set : HoleSets) {
        if (set.active && HoleDistanceSquared(set.centre, *point) < kDecalBlockDistanceSquared) return true;
    }
    return false;
}

}  // namespace VXS

void RenderBulletHoles() {
    VxInt32 vertexAlpha = 0;
    // Both states are read before being changed, so that drawing after the holes carries on with
    // the caller's settings.
    VxRenderStateGet(vxRENDERSTATEVERTEXALPHAENABLE, &vertexAlpha);
    VxRenderStateSet(vxRENDERSTATEVERTEXALPHAENABLE, reinterpret_cast<void*>(intptr_t(-1)));
    uint32_t test = 0;
    VxSkyGetRenderState(kSkyRenderStateTest, &test);
    VxSkySetRenderState(kSkyRenderStateTest, kHoleAlphaTest);
    for (HoleSet& set : HoleSets) {
        if (!set.active) continue;
        if (set.hole) VpClumpRender(set.hole);
        if (set.surface) VpClumpRender(set.surface);
    }
    VxSkySetRenderState(kSkyRenderStateTest, test);
    VxRenderStateSet(vxRENDERSTATEVERTEXALPHAENABLE, reinterpret_cast<void*>(intptr_t(vertexAlpha)));
}
