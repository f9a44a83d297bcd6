// Trails.
#include "StratTrail.h"

#include <algorithm>

#include "baseobj.h"
#include "camera.h"
#include "gamedata.h"
#include "strat.h"
#include "texture.h"

namespace {

constexpr u8 kTrailProgram = 0x10;

}  // namespace

CStratTrail* CStratEffectMgr::NewTrail(CStrat* s, const MathLib::Vec3f& pos, u32 colour, float width,
                                       u8 count) {
    auto* e = new (s) CStratTrail(s, pos, colour, width, count);
    Add(e);
    return e;
}

CStratTrail::CStratTrail(CStrat* owner, const MathLib::Vec3f& pos, u32 c, float w, u8 count)
    : CStratEffect(owner), width(w), colour(c), pointCount(u8(std::clamp<u32>(count, 1, kMaxPoints))) {
    // The whole array starts at the given position, so the ribbon begins folded into one spot and
    // does not stretch from the world origin.
    for (MathLib::Vec3f& p : points) p = pos;
    SetMaterialColour(mat, colour | 0x20000000u);
    mat.mTestMode = 3;
    mat.mTexture = ToAddr(gWhiteTexture);
    StripLayout l;
    l.vertices = 2u * pointCount;
    l.colours = true;
    l.rgb = colour;
    // The material and layout must be complete before this call, and the instance and packet used
    // below exist only after it.
    draw.CreateModelData(owner->Heap(), EffectRootNode(owner, false), true, &mat, kTrailProgram, l, 100.0f);
    draw.instance->mFlags |= baseobj::kLastPass;
    SetTriangleStrips(draw.packet, l, &strip);
    for (u32 k = 0; k < pointCount; ++k) {
        // u runs along the ribbon and stops short of the end: with four points the last one gets
        // about 3072, not 4095.
        const u16 u = u16(MathLib::FloatToInt(float(k) / float(pointCount) * 4095.99f));
        PutStripTexWords(strip.texCoordData, 2 * k, u, 0);
        PutStripTexWords(strip.texCoordData, 2 * k + 1, u, 4095);
    }
}

CStratTrail::~CStratTrail() { draw.Destroy(); }

void CStratTrail::SetNewPos(const MathLib::Vec3f& pos) {
    // Running from tail to head lets each point read its neighbour's old place. Points 8, 4, 0
    // with a new head at 12 become 12, 6, 2. A single point skips the loop.
    for (u32 i = pointCount - 1u; i >= 1; --i) points[i] = (points[i] + points[i - 1]) * 0.5f;
    points[0] = pos;
    RecalcPoints();
}

// A textured trail keeps its full width to the tail, from the next SetNewPos on.
void CStratTrail::SetTexture(TTextureBase* texture) {
    mat.mTexture = ToAddr(texture);
    tapered = false;
}

// 1.0 becomes 128, full opacity on the PS2. Keep alpha below 2, as 256 wraps to 0 in the byte.
void CStratTrail::SetTrailAlpha(float alpha) { mat.mColour[3] = u8(MathLib::FloatToInt(alpha * 128.0f)); }

void CStratTrail::RecalcPoints() {
    const u32 n = pointCount;
    const MathLib::Vec3f& middle = points[n / 2];
    const TCamera* cam = GameData.mCamera;
    const MathLib::Vec3f eye =
        cam ? MathLib::Vec3f(cam->mPlacement.m[3][0], cam->mPlacement.m[3][1], cam->mPlacement.m[3][2])
            : MathLib::Vec3f(0, 0, 0);
    const MathLib::Vec3f view = middle - eye;
    draw.SetCentre(middle);
    const MathLib::Vec3f ownerPos = strat->mPos.pos.XYZ();
    for (u32 k = 0; k < n; ++k) {
        MathLib::Vec3f dir =
            k == 0 ? (n > 1 ? points[0] - points[1] : MathLib::Vec3f(0, 0, 0)) : points[k - 1] - points[k];
        // Points closer than about 0.32 give no usable direction, so the line from a middle point
        // to the owner stands in.
        if (dir.LengthSq() < 0.1f) dir = ownerPos - points[(n - 1) / 2];
        // A side at right angles to both the ribbon and the view turns its flat face to the
        // camera; if those two are parallel, the width falls to zero.
        MathLib::Vec3f side = NormalisedOrZero(NormalisedOrZero(dir).Cross(view));
        // A trail of one point has no tail to narrow towards.
        const float scale = tapered && n > 1 ? width * float(n - 1 - k) / float(n - 1) : width;
        // With five tapered points the scale is the full width at the head, half at the third
        // point and zero at the tail.
        side *= scale;
        PutStripPos(strip.positionData, 2 * k, points[k] + side);
        PutStripPos(strip.positionData, 2 * k + 1, points[k] - side);
    }
}
