// Strat matrices and drawing: a strat's position and angles turned into its
// world, draw and shadow matrices, and the per-frame drawing step that keeps
// the strat in the map region it stands in.
#include <cmath>

#include "gamedata.h"
#include "map.h"
#include "skeleton.h"
#include "skydome.h"
#include "strat.h"

using MathLib::Matrix;
using MathLib::Vec4f;

namespace {

constexpr float kAngleToRad = (MathLib::gPI + MathLib::gPI) / 4096.0f;

// The turn about y alone: rows (cos, 0, -sin), (0, 1, 0), (sin, 0, cos).
Matrix YRotation(float radians) {
    float s = MathLib::TableSin(radians), c = MathLib::TableCos(radians);
    return Matrix(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
}

Matrix XRotation(float radians) {
    float s = MathLib::TableSin(radians), c = MathLib::TableCos(radians);
    return Matrix(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
}

Matrix ZRotation(float radians) {
    float s = MathLib::TableSin(radians), c = MathLib::TableCos(radians);
    return Matrix(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

// The rotation of strat angles (1/4096 turn) about x, y and z.
Matrix StratRotation(float ax, float ay, float az) {
    float x = ax * kAngleToRad, y = ay * kAngleToRad, z = az * kAngleToRad;
    if (x == 0.0f && z == 0.0f) return YRotation(y);
    // A row vector turns about z first, then about x, then about y.
    return ZRotation(-z) * XRotation(-x) * YRotation(y);
}

}  // namespace

void CStrat::GetMatrix(Matrix& m, const MURL_POS& p) const {
    if (mStratFlags & kUseQuat) {
        m = Matrix(p.quat, p.pos);
        return;
    }
    m = StratRotation(p.ang[0], p.ang[1], p.ang[2]);
    m.SetRow(3, p.pos);
}

void CStrat::GetDrawMatrix(Matrix& m, const MURL_POS& p) const {
    GetMatrix(m, p);
    if (mFlags & kScaled)
        for (int r = 0; r < 3; ++r) m.SetRow(r, m.GetRow(r) * mScale[r]);
}

void CStrat::GetShadowMatrix() {
    const Vec4f s(mScale.x * mShadow->mScale.x, mScale.y * mShadow->mScale.y, mScale.z * mShadow->mScale.z,
                  mScale.w * mShadow->mScale.w);
    // The shadow shrinks as the strat rises: to 65 % at 10 units, to 10 % from 30 on.
    float h = (mPos.pos.y - mGroundHeight) * 0.035f;
    float shrink = 1.0f - std::fmin(h, 0.9f);
    Matrix m = YRotation(mPos.ang[1] * kAngleToRad + MathLib::gPI);
    m.SetRow(0, m.GetRow(0) * (s.x * shrink));
    m.SetRow(1, m.GetRow(1) * s.y);
    m.SetRow(2, m.GetRow(2) * (s.z * shrink));
    m.SetRow(3, Vec4f(mPos.pos.x, mGroundHit ? mGroundHeight + 0.025f : -10000.0f, mPos.pos.z, 1.0f));
    mShadow->mMatrix = m;
}

void CStrat::Draw() {
    mPos.pos.w = 1.0f;
    mStratFlags |= kDirtyPosition | kDirtyOrientation;
    GetDrawMatrix(mMatrix, mPos);
    if (mShadow) {
        mShadow->mAlphaMultiplier = mAlphaMultiplier;
        GetShadowMatrix();
    }

    const Vec4f t = mMatrix.GetRow(3);
    const bool moved =
        t.x != mLastPosition.x || t.y != mLastPosition.y || t.z != mLastPosition.z || t.w != mLastPosition.w;
    if (moved) {
        mFlags |= kMoved;
        mLastPosition = t;
    }

    // The map regions of the drawable (the strat's own region is a script region).
    TRegion** mapRegion = baseobj::mRegion;
    TMap* map = Wad()->Map();
    if (map) {
        if (map->mVisibility && moved) {
            TRegion* region = map->GetUpdatedRegion(mapRegion[0], t);
            if (region != mapRegion[0]) {
                mapRegion[0] = region;
                Relink(region ? region->Strats() : nullptr);
            }
        }
    } else {
        for (int i = 0; i < 2; ++i) {
            TMap* global = GameData.mMaps[i];
            mapRegion[i] = global ? global->GetUpdatedRegion(mapRegion[i], t) : nullptr;
        }
    }

    // Skinned models take the map's baked brightness at their feet.
    if (map && mModel2 && moved) {
        const TLuminosityMap* lum =
            map->mLuminosity ? FromAddr<const TLuminosityMap>(map->mLuminosity) : nullptr;
        mLuminosity = lum ? lum->GetLuminosity(t.x, t.z) : 1.0f;
    }

    mStratFlags &= ~(kDirtyScale | kDirtyPosition | kDirtyOrientation);
}

// Both live in the strat's WAD heap.
void CStrat::FreeShadowAndSkyDome() {
    if (mShadow) {
        mShadow->~baseobj();
        DOZU::FreeToOwningHeap(mShadow);
        mShadow = nullptr;
    }
    if (mSkyDome) {
        mSkyDome->~skydome();
        DOZU::FreeToOwningHeap(mSkyDome);
        mSkyDome = nullptr;
    }
}
