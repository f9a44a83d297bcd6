/*
 * Casts a shadow for each object registered in the frame, by drawing it as seen from mShadowSource
 * and subtracting the result from the surfaces around it. DrawShadow draws the object's silhouette
 * into the 128 by 128 2D buffer, restores the frame's target and view, then gathers nearby map
 * tiles and objects in a TileTab and an ObjTab and redraws them with the silhouette as a projected
 * texture. Requests share that one buffer, so each must be drawn and applied before the next
 * begins.
 */
#include "Ps2/shadow.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Ps2/baseobj_p.h"
#include "Ps2/models.h"
#include "Ps2/renderer.h"
#include "Ps2/stddraw.h"
#include "baseobj.h"
#include "gamedata.h"
#include "map.h"
#include "ps2/gs_lib.h"
#include "ps2/vif.h"
#include "texture.h"
#include "view.h"

using MathLib::Matrix;
using MathLib::Vec4f;
using namespace objdraw;

namespace {

constexpr u32 kGrey128 = 0x80808080u;

// A unit vector across `d`: d × up, or d × z when d points along up.
Vec4f Across(const Vec4f& d) {
    Vec4f x = d.Cross(Vec4f(0, 1, 0, 0));
    // 1e-12 on squared lengths is a sine of 1e-6, measured against d's own length, so short
    // vectors are not taken for upright ones. A zero d would still divide by zero, so callers must
    // rule it out.
    if (x.LengthSq() < 1e-12f * d.LengthSq()) x = d.Cross(Vec4f(0, 0, 1, 0));
    return x * (1.0f / x.Length());
}

Vec4f Unit(const Vec4f& v) { return v * (1.0f / v.Length()); }

}  // namespace

// ---- silhouettes and projected textures ----

void baseobj::BasicDrawNoMaterials(TRenderer* r) {
    if (!mModel || mModel->Begin() == mModel->EndOpaque()) return;
    const TView& v = r->mView;
    // Depth of the near side of the object's sphere: centre at depth 100, radius 8 and scale 2
    // give 84.
    const float depth = v.mDepthRow.Dot(WorldCentre()) - mModel->mSphere.w * mScale.w;
    const u32 boneCount = mBoneMatrices ? mBoneMatrixCount : 0;
    int prevBone = 0, prevProgram = -1;
    u32 prevSelf = 0;
    bool first = true;
    const Vec4f blocks[8] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
                             {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}};
    TPacketBuffer& p = r->mPacket;
    for (const TMaterialRecord* rec = mModel->Begin(); rec < mModel->EndOpaque(); ++rec) {
        if (!(rec->mMaxDistance * v.mProjectionScale > depth)) continue;
        const u32 self = SelfIlluminationOverload(rec->Material());
        if (first || rec->mBone != prevBone || int(rec->mProgram) != prevProgram || self != prevSelf) {
            // Bone -1, or an index past the matrices there are, falls back to the object matrix
            // alone.
            const bool boned = rec->mBone >= 0 && u32(rec->mBone) < boneCount;
            UploadMatrix(r, boned ? mBoneMatrices[rec->mBone] * mMatrix : mMatrix, blocks, 8);
            gWhiteTexture ? gWhiteTexture->Select(r) : gTextureNone.Select(r);
            // The unpack takes two 4-byte colours from the quadword after the tag; the zero words
            // left over are VIF NOPs.
            p.Tag(dmatag::kCall, 1, rec->mChain, Mscalf(rec->mProgram),
                  ps2::vif::Unpack(ps2::vif::kV4_8, 2, kVu1MaterialColour, false, true));
            p.PutQ(u64(kGrey128) | u64(kGrey128) << 32, 0);
        } else {
            gWhiteTexture ? gWhiteTexture->Select(r) : gTextureNone.Select(r);
            // With no program to start, the unpack moves to the tag's first code slot and the
            // second slot already holds its first colour, so the quadword brings just one more.
            p.Tag(dmatag::kCall, 1, rec->mChain,
                  ps2::vif::Unpack(ps2::vif::kV4_8, 2, kVu1MaterialColour, false, true), kGrey128);
            p.PutQ(u64(kGrey128), 0);
        }
        first = false;
        prevBone = rec->mBone;
        prevProgram = rec->mProgram;
        prevSelf = self;
    }
}

void baseobj::BasicDrawEffectsTexture(TRenderer* r, const TShadowParameters& sp) {
    if (!mModel) return;
    const u32 program = kDrawXyzShadow + ((mFlags & kClipped) ? kDrawClipped : 0);
    const float scale = r->mView.mProjectionScale;
    const u32 boneCount = mBoneMatrices ? mBoneMatrixCount : 0;
    // These carry over from the opaque to the transparent pass, so the matrix and parameters are
    // sent again only when the bone or self-illumination changes.
    int prevBone = 0;
    u32 prevSelf = 0;
    bool first = true;
    auto pass = [&](const TMaterialRecord* from, const TMaterialRecord* to, bool transparent, float fog) {
        for (const TMaterialRecord* rec = from; rec < to; ++rec) {
            if (!(rec->mFlags & TMaterialRecord::kProjected) || !(rec->mMaxDistance * scale > mDepth))
                continue;
            r->mCurrentMaterial = rec;
            const material* mat = rec->Material();
            const u32 self = SelfIlluminationOverload(mat);
            const bool restart = first || rec->mBone != prevBone || self != prevSelf;
            if (restart) {
                const bool boned = rec->mBone >= 0 && u32(rec->mBone) < boneCount;
                // sp goes up as five quadwords, the matrix's four rows and the reference vector,
                // so TShadowParameters has to keep that layout.
                UploadMatrix(r, boned ? mBoneMatrices[rec->mBone] * mMatrix : mMatrix,
                             reinterpret_cast<const Vec4f*>(&sp), 5);
            }
            first = false;
            prevBone = rec->mBone;
            prevSelf = self;
            r->m2DTexture->Select(r);
            const u32 colour = transparent ? Fogged(ColourOverload(mat), fog) : kGrey128;
            // Opaque records use black with alpha 128 as second colour; R is the lowest byte, A
            // the highest.
            const u32 second = transparent ? self : 0x80000000u;
            CallChain(r, rec->mChain, colour, second, restart ? Mscalf(program) : vifcode::kNop);
        }
    };
    if (mModel->mFlags & model::kProjectedOpaque) pass(mModel->Begin(), mModel->EndOpaque(), false, 1.0f);
    if (mModel->mFlags & model::kProjectedTransparent) {
        const float fog = r->GetQuickFogValue(mDepth);
        if (fog >= kMinFog) pass(mModel->EndOpaque(), mModel->End(), true, fog);
    }
    r->mCurrentMaterial = nullptr;
}

// ---- receivers ----

void TileTab::AddTiles(TRegion* region, Vec4f c, float reach) {
    // Tiles are tested with a sixteenth of the reach, objects in AddObjs with the whole of it:
    // reach 160 adds 10 to a tile's radius.
    const float range = reach * 0.0625f;
    TMapModel* tiles = region->MapModels();
    // mCount runs on from region to region, and once kMax tiles are held the rest go without a
    // shadow.
    for (u32 i = 0; i < region->mMapModelCount && mCount < kMax; ++i) {
        TMapModel& t = tiles[i];
        constexpr u32 kWant = TMapModel::kReceivesShadows | TMapModel::kDrawn;
        if ((t.mFlags & kWant) != kWant || !t.Model()) continue;
        if ((t.Position() - c).Length() < range + t.Model()->mSphere.w) mTiles[mCount++] = &t;
    }
}

void ObjTab::AddObjs(TRegion* region, Vec4f c, float reach) {
    baseobjrootnode* root = region->Strats();
    for (baseobj* o = root ? root->First() : nullptr; o && mCount < kMax; o = o->mNext) {
        constexpr u32 kWant = baseobj::kReceivesShadows | baseobj::kDrawn;
        if ((o->mFlags & kWant) != kWant) continue;
        if ((o->WorldCentre() - c).Length() < o->mSphere.w * o->mScale.w + reach) mObjs[mCount++] = o;
    }
}

void TileTab::DrawEffectsParse(TRenderer* r, const TShadowParameters& sp) {
    const float lod = r->mView.mProjectionScale;
    TPacketBuffer& p = r->mPacket;
    for (int i = 0; i < mCount; ++i) {
        TMapModel& t = *mTiles[i];
        const model* m = t.Model();
        const float depth = t.mDepth;
        const u32 program = kDrawIxyzShadow + ((t.mFlags & TMapModel::kClipped) ? kDrawClipped : 0);
        auto drawn = [&](const TMaterialRecord& rec) {
            return (rec.mFlags & TMaterialRecord::kProjected) && rec.mMaxDistance * lod > depth;
        };
        auto pass = [&](const TMaterialRecord* from, const TMaterialRecord* to, bool params, float fog) {
            if (std::find_if(from, to, drawn) == to) return;
            if (params) {
                p.OpenCnt(ps2::vif::Stcycl(4, 4));
                p.Put32(ps2::vif::Unpack(ps2::vif::kV4_32, 5, 4, false, false, true));
                p.PutBytes(&sp, sizeof sp);
                p.Close();
            }
            p.OpenCnt(vifcode::kNop);
            // STROW takes exactly four words, so the 12 bytes of the position are filled up with a
            // 0. The VIF can add these row values to data as it unpacks.
            p.Put32(ps2::vif::Code(ps2::vif::kStrow));
            p.PutBytes(t.mPosition, 12);
            p.Put32(0);
            p.Close();
            bool firstDrawn = true;
            for (const TMaterialRecord* rec = from; rec < to; ++rec) {
                if (!drawn(*rec)) continue;
                r->mCurrentMaterial = rec;
                r->m2DTexture->Select(r);
                const u32 colour =
                    fog < 1.0f ? Fogged(rec->Material()->ColourWord(), fog) : rec->Material()->ColourWord();
                CallChain(r, rec->mChain, colour, 0, firstDrawn ? Mscalf(program) : vifcode::kNop);
                firstDrawn = false;
            }
            r->mCurrentMaterial = nullptr;
        };
        if (m->mFlags & model::kProjectedOpaque) pass(m->Begin(), m->EndOpaque(), true, 1.0f);
        if (m->mFlags & model::kProjectedTransparent) {
            const float fog = r->GetQuickFogValue(depth);
            if (fog >= kMinFog) pass(m->EndOpaque(), m->End(), false, fog);
        }
    }
}

void ObjTab::DrawEffectsParse(TRenderer* r, const TShadowParameters& sp) {
    for (int i = 0; i < mCount; ++i) mObjs[i]->BasicDrawEffectsTexture(r, sp);
}

// ---- the pass ----

namespace {

void DrawShadow(TRenderer* r, const TShadowRequest& q) {
    baseobj* obj = q.mObject;
    const Vec4f P = obj->mMatrix.GetRow(3), S = r->mShadowSource;
    const Vec4f D = P - S;
    const float d = D.Length();
    // An object at the source itself casts nothing.
    if (!(d > 0.0f)) return;
    // 1. The texture projection.
    const Vec4f X = Across(D);
    const Vec4f Y = Unit(X.Cross(D));
    Matrix B = Matrix::_identity;
    for (int i = 0; i < 3; ++i) B.m[i][0] = X[i], B.m[i][1] = Y[i];
    Matrix T = Matrix::_identity;
    T.SetRow(3, Vec4f(-P.x, -P.y, -P.z, 1));
    T = T * B;
    for (auto& row : T.m)
        for (float& f : row) f *= q.mScale;
    // P maps to (0, 0) up to here, so adding half a texture puts it in the middle of the
    // silhouette. With mScale 0.01, a point 50 units off along X lands at 0.5 + 0.5 = 1, the
    // texture's edge.
    T.m[3][0] += 0.5f;
    T.m[3][1] += 0.5f;
    // 2. Into the 2D buffer.
    TView* view = r->mCurrentView ? r->mCurrentView : &r->mView;
    TBufferSet* saved = view->mTarget;
    r->mSavedBufferSet = saved;
    view->mTarget = r->m2DBuffer;
    r->m2DBuffer->Select(r);
    r->mTestMode = eTestZAlways;
    r->mAlphaMode = eAlphaOpaque;
    r->mZMode = eZNoWrite;
    // T2DBuffer::Select set the offset to 0; 1984 is 2048 - 64, which puts drawing-space point
    // 2048 in the middle of the 128 pixels.
    r->SetRegisters(r->mTest[eTestZAlways], ps2::gs::reg::TEST_1, r->mZbuf[eZNoWrite], ps2::gs::reg::ZBUF_1,
                    r->mAlpha[eAlphaOpaque], ps2::gs::reg::ALPHA_1, u64(1984 * 16) | u64(1984 * 16) << 32,
                    ps2::gs::reg::XYOFFSET_1, ps2::gs::Scissor(0, 127, 0, 127), ps2::gs::reg::SCISSOR_1);
    // 3. Cleared.
    TPacketBuffer& p = r->mPacket;
    p.OpenCnt();
    p.Put32(vifcode::Direct(4));
    p.PutQ(gGifTags[6].mTag, gGifTags[6].mRegs);
    p.PutQ(0, 0);
    p.PutQ(u64(1984 * 16) | u64(1984 * 16) << 32, 0xFFFFFFFFull);
    p.PutQ(u64(2112 * 16) | u64(2112 * 16) << 32, 0xFFFFFFFFull);
    p.Close();
    // 4. The view from the source.
    const Vec4f z = Unit(D), x = Across(z) * -1.0f;
    const Vec4f y = z.Cross(x);
    Matrix look(Vec4f(x.x, x.y, x.z, 0), Vec4f(y.x, y.y, y.z, 0), Vec4f(z.x, z.y, z.z, 0),
                Vec4f(S.x, S.y, S.z, 1));
    // Growing with d cancels the perspective divide at the object: 600 * 0.03 * 6.6666665 is 120,
    // so at mScale 0.01 a point 50 units off the axis at P's depth lands 60 pixels from the
    // centre.
    const float k = d * q.mScale * 0.03f * 6.6666665f;
    sceVu0FMATRIX vs;
    // x is the reverse of the texture projection's X, and -k turns it back, so the silhouette and
    // T agree on left and right.
    sceVu0ViewScreenMatrix(vs, 600.0f, -k, k, 2048.0f, 2048.0f, 1.0f, 65535.0f, 1.0f, 1000.0f);
    Matrix screen;
    std::memcpy(&screen, vs, sizeof screen);
    const Matrix silhouette = look.OrthonormalInverse() * screen;
    p.OpenCnt(ps2::vif::Stcycl(4, 4));
    p.Put32(ps2::vif::Unpack(ps2::vif::kV4_32, 4, kVu1WorldToScreen));
    p.PutBytes(&silhouette, sizeof silhouette);
    p.Close();
    // 5. The silhouette, a one-pixel border kept clear.
    r->SetRegisters(r->mAlpha[eAlphaOpaque], ps2::gs::reg::ALPHA_1, ps2::gs::Scissor(1, 126, 1, 126),
                    ps2::gs::reg::SCISSOR_1);
    obj->BasicDrawNoMaterials(r);
    // 6. Back to the frame and the main view.
    view->mTarget = saved;
    saved->Select(r);
    GameData.mView->Select(r);
    r->mTestMode = eTest3D;
    // The silhouette has overwritten the 2D buffer, so no earlier owner can count on its contents.
    r->m2DOwner = nullptr;
    r->mTextureManager.mLastSelected = 0;
    r->mZMode = eZNoWrite;
    // The buffer was just drawn into; TEXFLUSH keeps the GS from sampling texels it cached before
    // that.
    r->SetRegisters(r->mTest[eTest3D], ps2::gs::reg::TEST_1, r->mZbuf[eZNoWrite], ps2::gs::reg::ZBUF_1, 0,
                    ps2::gs::reg::TEXFLUSH);
    // 7. The silhouette as a clamped texture.
    r->m2DTexture->Select(r);
    // Receivers are drawn over themselves, so equal depth must pass, and z writes stay off.
    r->mTestMode = eTestZGequal;
    // 5 clamps in both directions, so surface points outside the silhouette's square sample its
    // clear border and are not darkened.
    r->SetRegisters(r->mTest[eTestZGequal], ps2::gs::reg::TEST_1, 5, ps2::gs::reg::CLAMP_1);
    // 8. Receivers: the regions around the region holding P that were drawn
    //    this frame and lie within reach.
    TileTab tiles;
    ObjTab objs;
    for (TMap* map : GameData.mMaps) {
        if (!map || !map->mRegionCount) continue;
        TRegion* area = map->GetUpdatedRegion(nullptr, P);
        if (!area) continue;
        for (int i = 0; i < area->mDrawCount; ++i) {
            TRegion* g = area->ListEntry(i);
            if (g->mLastDrawn != GameData.mFrameCounter || !g->Contains(P, q.mReach)) continue;
            tiles.AddTiles(g, P, q.mReach);
            objs.AddObjs(g, P, q.mReach);
        }
    }
    // 9. Subtracted from the frame.
    const Vec4f ref = P + Unit(D) * 16.0f;
    const TShadowParameters params{T, Vec4f(ref.x, ref.y, ref.z, 0.001f)};
    r->mAlphaMode = eAlphaSubtract;
    r->SetRegisters(r->mAlpha[eAlphaSubtract], ps2::gs::reg::ALPHA_1);
    tiles.DrawEffectsParse(r, params);
    objs.DrawEffectsParse(r, params);
    // 10. The normal 3D state.
    r->mTestMode = eTest3D;
    r->mZMode = eZWrite;
    // CLAMP 0 brings back repeating textures. The alpha mode stays eAlphaSubtract in both the
    // cache and the GS, so the two still agree for the next drawer.
    r->SetRegisters(r->mTest[eTest3D], ps2::gs::reg::TEST_1, r->mZbuf[eZWrite], ps2::gs::reg::ZBUF_1, 0,
                    ps2::gs::reg::CLAMP_1);
}

}  // namespace

// The requests come from RegisterForShadow and are dropped by the next DrawBegin, so this has to
// run in the same frame.
void DrawShadowsPass(TRenderer* r) {
    for (int i = 0; i < r->mShadowCount; ++i) DrawShadow(r, r->mShadows[i]);
}
