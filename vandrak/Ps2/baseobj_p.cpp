/*
 * Draws model instances by building PS2 DMA packets, one group per material. DrawObject culls the
 * object, refreshes its lights if it moved, emits the opaque materials and queues the object if it
 * has transparent ones. DeferredDrawObject later emits those with fog, using the mDepth and
 * kClipped that DrawObject left behind, so it must run after it. Both go through EmitMaterials,
 * which restarts the vertex program only when its inputs change. The renderer's cached alpha and
 * test modes must match the GS registers, because SetAlphaTest skips writes that look redundant.
 */
#include "Ps2/baseobj_p.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>

#include "Ps2/models.h"
#include "Ps2/renderer.h"
#include "Ps2/stddraw.h"
#include "baseobj.h"
#include "camera.h"
#include "gamedata.h"
#include "map.h"
#include "ps2/addr.h"
#include "ps2/dma_lib.h"
#include "ps2/dmac.h"
#include "ps2/hw.h"
#include "ps2/vif.h"
#include "skin.h"
#include "texture.h"
#include "view.h"

using MathLib::Matrix;
using MathLib::Vec4f;

// While this is null or its mSwitch is 0, DrawObject lights objects from the maps instead.
TPanelLights* gPanelLights = nullptr;

// ---- shared packet pieces ----

namespace objdraw {

u32 Mscalf(u32 entry) { return ps2::vif::Code(ps2::vif::kMscalf, 0, entry); }

// White drawing falls back to the material's own texture while gWhiteTexture is null.
void SelectTexture(TRenderer* r, const material* m, bool white) {
    if (white && gWhiteTexture) {
        gWhiteTexture->Select(r);
        return;
    }
    TTextureBase* t = m && m->mTexture ? m->Texture() : nullptr;
    if (t)
        t->Select(r);
    else
        gTextureNone.Select(r);
}

void SetAlphaTest(TRenderer* r, const material* m) {
    // Code that writes ALPHA_1 or TEST_1 by another route must also update these two modes, or
    // this early return would leave the wrong registers in force.
    if (m->mAlphaMode == r->mAlphaMode && m->mTestMode == r->mTestMode) return;
    // Modes past the tables' ends keep the renderer's registers as they are.
    if (m->mAlphaMode >= std::size(r->mAlpha) || m->mTestMode >= std::size(r->mTest)) return;
    TPacketBuffer& p = r->mPacket;
    p.OpenCnt(vifcode::kNop);
    // The count has to match the number of Ad calls that follow.
    p.AdHeader(2);
    p.Ad(r->mAlpha[m->mAlphaMode], ps2::gs::reg::ALPHA_1);
    p.Ad(r->mTest[m->mTestMode], ps2::gs::reg::TEST_1);
    p.Close();
    r->mAlphaMode = m->mAlphaMode;
    r->mTestMode = m->mTestMode;
}

void CallChain(TRenderer* r, u32 chain, u32 colour, u32 second, u32 last) {
    TPacketBuffer& p = r->mPacket;
    // The call tag carries one quadword: the unpack code, two colour words and `last`, which is
    // itself a VIF code. It is transferred before the called chain, so the colours and any program
    // start come ahead of the chain's own data.
    p.Tag(dmatag::kCall, 1, chain, vifcode::kNop, vifcode::kNop);
    p.Put32(ps2::vif::Unpack(ps2::vif::kV4_8, 2, kVu1MaterialColour, false, true));
    p.Put32(colour);
    p.Put32(second);
    p.Put32(last);
}

void UploadMatrix(TRenderer* r, const Matrix& m, const Vec4f* extra, u32 extraCount) {
    TPacketBuffer& p = r->mPacket;
    p.OpenCnt(ps2::vif::Stcycl(4, 4));
    // The unpack count must equal the quadwords put below: 4 for the matrix plus the extras, so a
    // lit material with 8 extras sends 12.
    p.Put32(ps2::vif::Unpack(ps2::vif::kV4_32, 4 + extraCount, kVu1ObjectMatrix, false, false, true));
    p.PutBytes(&m, sizeof m);
    if (extraCount) p.PutBytes(extra, 16 * extraCount);
    p.Close();
}

}  // namespace objdraw

using namespace objdraw;

// ---- the common head ----

void baseobjbase::Defer(TRenderer* r) {
    gViewDeferHooks.DeferredDraw = [](baseobjbase* o, TRenderer* rr) { o->DeferredDraw(rr); };
    gViewDeferHooks.Next = [](baseobjbase* o) { return o->DeferLink(); };
    const TView& v = r->mView;
    int i = int((mDepth + v.mBucketOffset) * v.mBucketScale);
    // Depths beyond either end share the first or last bucket instead of indexing outside the
    // array.
    i = std::clamp(i, 0, TView::kBuckets - 1);
    baseobjbase*& head = v.mBuckets[i];
    // Each bucket runs from deepest to nearest, and an object of equal depth goes ahead of the
    // older one. With 9 and 5 in the bucket, a 7 fails this test, stops behind the 9 and links to
    // the 5.
    if (!head || !(mDepth < head->mDepth)) {
        mDeferLink = head ? ToAddr(head) : 0;
        head = this;
        return;
    }
    baseobjbase* at = head;
    while (at->mDeferLink && at->DeferLink()->mDepth > mDepth) at = at->DeferLink();
    mDeferLink = at->mDeferLink;
    at->mDeferLink = ToAddr(this);
}

// ---- baseobj ----

const baseobjvtable baseobj::kVtbl = {&baseobj::DrawThunk, &baseobj::DeferredDrawThunk,
                                      &baseobj::DestroyThunk};

void baseobj::DrawThunk(baseobjbase* o, TRenderer* r) { static_cast<baseobj*>(o)->DrawObject(r); }
void baseobj::DeferredDrawThunk(baseobjbase* o, TRenderer* r) {
    static_cast<baseobj*>(o)->DeferredDrawObject(r);
}
// Deletes through the baseobj type, so a derived drawable that needs other cleanup supplies its
// own table, as modelcloudbaseobj declares one.
void baseobj::DestroyThunk(baseobjbase* o) { delete static_cast<baseobj*>(o); }

baseobj::baseobj(baseobjrootnode* root)
    : baseobjbase{ToAddr(&kVtbl), 0.0f, 0},
      mModel(nullptr),
      mModel2(nullptr),
      mNext(nullptr),
      mPrev(nullptr),
      mRoot(nullptr),
      mBoneMatrices(nullptr),
      mBoneMatrixCount(0),
      mUpdater(nullptr) {
    if (root) {
        // New objects go to the front of the list. mPrev stays null there, which is how Unlink
        // recognises a first object.
        mNext = root->First();
        if (mNext) mNext->mPrev = this;
        root->SetFirst(this);
        mRoot = root;
    }
    Reset();
}

baseobj::~baseobj() {
    Unlink();
    // The bone matrices are owned by the object; the models are not freed here.
    delete[] mBoneMatrices;
}

// Can be called on an object that is in no list: the neighbours and mRoot are null then, so
// nothing is touched. The root's first pointer moves only if it really points at this object.
void baseobj::Unlink() {
    if (mNext) mNext->mPrev = mPrev;
    if (mPrev)
        mPrev->mNext = mNext;
    else if (mRoot && mRoot->First() == this)
        mRoot->SetFirst(mNext);
    mNext = mPrev = nullptr;
    mRoot = nullptr;
}

void baseobj::Relink(baseobjrootnode* root) {
    Unlink();
    // A null root just takes the object out of its list.
    if (!root) return;
    mNext = root->First();
    if (mNext) mNext->mPrev = this;
    root->SetFirst(this);
    mRoot = root;
}

void baseobj::Reset() {
    mAlphaMultiplier = 1.0f;
    mScale = Vec4f(1, 1, 1, 1);
    mSphere = Vec4f(0, 0, 0, 1);
    // No normal position equals this, so the first draw counts as movement and computes the
    // lights.
    mLastPosition = Vec4f(FLT_MAX, 0, 0, 0);
    // Zero would draw black, but the multipliers are read only with kOverrides set, and the flags
    // below clear it. Set them before that flag; 128 leaves a colour unchanged.
    mColourMultiplier[0] = mColourMultiplier[1] = mColourMultiplier[2] = 0;
    mRegion[0] = mRegion[1] = nullptr;
    mMatrix = Matrix::_identity;
    std::memset(mLightDirections, 0, sizeof mLightDirections);
    std::memset(mLightColours, 0, sizeof mLightColours);
    mEffectsSource = mEffectsColour = Vec4f(0, 0, 0, 0);
    mLuminosity = 1.0f;
    mFlags = kTrackMovement | kFirstLighting;
    mLastDrawRequest = mLastDrawn = GameData.mFrameCounter;
}

void baseobj::UpdateScale() {
    // w keeps the largest axis, which DrawObject uses to grow the bounding sphere: a scale of (1,
    // 2, 0.5) turns a radius of 3 into 6.
    mScale.w = std::max({mScale.x, mScale.y, mScale.z});
    if (mScale.x == 1.0f && mScale.y == 1.0f && mScale.z == 1.0f)
        mFlags &= ~u32(kScaled);
    else
        mFlags |= kScaled;
}

void baseobj::SetModel(model* m) {
    mModel = m;
    // The sphere is a copy, so a later change to the model's sphere needs another SetModel.
    // Without a model the radius is 0.
    mSphere = m ? m->mSphere : Vec4f(0, 0, 0, 1);
}

namespace {

u8 ClampByte(i32 v) { return u8(std::clamp(v, 0, 255)); }
// Limits the value before the cast, because converting a float outside the range of u32 is
// undefined. 200 times 1.5 gives 255, and a negative product gives 0.
u32 TruncAlpha(u8 a, float k) {
    const float v = float(a) * k;
    return v >= 255.0f ? 255u : v > 0.0f ? u32(v) : 0u;
}

}  // namespace

u32 baseobj::ColourOverload(const material* m) const {
    if (!(mFlags & kOverrides)) {
        // Clamped as the override path does: a multiplier above 1 on a high
        // alpha would otherwise wrap to a faint one.
        return WithAlpha(m->ColourWord(), TruncAlpha(m->mColour[3], mAlphaMultiplier));
    }
    // Multipliers are fixed point with 128 as one: 100 * 128 >> 7 stays 100, while 200 * 256 >> 7
    // is 400 and clamps to 255.
    const u32 rgb = u32(ClampByte((i32(m->mColour[0]) * mColourMultiplier[0]) >> 7)) |
                    u32(ClampByte((i32(m->mColour[1]) * mColourMultiplier[1]) >> 7)) << 8 |
                    u32(ClampByte((i32(m->mColour[2]) * mColourMultiplier[2]) >> 7)) << 16;
    return rgb | TruncAlpha(m->mColour[3], mAlphaMultiplier) << 24;
}

// Follows the same two paths as ColourOverload, so tint and fade act on both colours alike.
u32 baseobj::SelfIlluminationOverload(const material* m) const {
    const u8* s = m->mSelfIllumination;
    if (!(mFlags & kOverrides))
        return WithAlpha(m->SelfIlluminationWord(), TruncAlpha(s[3], mAlphaMultiplier));
    const u32 rgb = u32(ClampByte((i32(s[0]) * mColourMultiplier[0]) >> 7)) |
                    u32(ClampByte((i32(s[1]) * mColourMultiplier[1]) >> 7)) << 8 |
                    u32(ClampByte((i32(s[2]) * mColourMultiplier[2]) >> 7)) << 16;
    return rgb | TruncAlpha(s[3], mAlphaMultiplier) << 24;
}

Vec4f baseobj::WorldCentre() const {
    // mSphere.w is the radius, so it is replaced by 1 to make the matrix's translation apply in
    // full.
    const Vec4f c = Vec4f(mSphere.x, mSphere.y, mSphere.z, 1.0f) * mMatrix;
    return Vec4f(c.x, c.y, c.z, 1.0f);
}

// ---- drawing ----

struct TEmitPass {
    // The range is half open: `to` is one past the last record drawn.
    const TMaterialRecord* from;
    const TMaterialRecord* to;
    bool white;
    bool deferred;
    float fog;
    u32 offset;  // 2 when clipped
};

namespace {

// The instance's bone matrices staged in the scratchpad by channel 9.
const Matrix* StageBones(const Matrix* bones, u32 count) {
    constexpr u32 kMax = sizeof(ps2::g_scratchpad) / sizeof(Matrix);
    // Bones beyond what the scratchpad holds are dropped; EmitMaterials applies the same limit
    // before it indexes the result.
    count = std::min(count, kMax);
    // Bit 9 belongs to channel 9 in both registers. Writing it to D_STAT clears the channel's old
    // completion flag before the new transfer starts.
    WriteHwReg(D_PCR, 0x200);
    WriteHwReg(D_STAT, 0x200);
    sceDmaChan* ch = sceDmaGetChan(9);
    ch->sadr = 0;
    // The size is in quadwords, four to a matrix, so 10 bones send 40.
    sceDmaSendN(ch, bones, int(4 * count));
    // The caller reads the matrices straight away, so the transfer has to finish first. The next
    // staging overwrites them.
    ps2::dma::Wait(9);
    return reinterpret_cast<const Matrix*>(ps2::g_scratchpad);
}

// Returns the length from before the change; a zero vector stays zero instead of being divided by
// 0.
float Normalise(Vec4f& v) {
    const float l = v.Length();
    if (l > 0.0f) v = v * (1.0f / l);
    return l;
}

// The highlight of the effects pass: u, v of the mirrored source on the
// 128x128 buffer.
void Highlight(const Matrix& draw, bool scaled, const Vec4f& camera, const Vec4f& source, float& u,
               float& v) {
    Matrix inv = draw;
    // The cheaper orthonormal inverse holds only for a matrix without scale.
    if (scaled)
        inv.SelfInvert();
    else
        inv = draw.OrthonormalInverse();
    Vec4f a = Vec4f(camera.x, camera.y, camera.z, 1.0f) * inv;
    a.w = 0;
    Normalise(a);
    Vec4f b = source * inv;
    b.w = 0;
    Normalise(b);
    Vec4f h = a + b;
    Normalise(h);
    // Sphere mapping around the model's y axis. A half vector of (0, 1, 0) gives m = 4 and the
    // centre (0.5, 0.5); (1, 0, 0) gives m of about 2.83 and u of about 0.85. Straight down makes
    // m zero, hence the fallback to the centre.
    const float m = 2.0f * std::sqrt(h.x * h.x + (h.y + 1.0f) * (h.y + 1.0f) + h.z * h.z);
    u = m > 0 ? h.x / m + 0.5f : 0.5f;
    v = m > 0 ? h.z / m + 0.5f : 0.5f;
}

}  // namespace

void baseobj::EmitMaterials(TRenderer* r, const TEmitPass& pass) {
    const float depth = mDepth, scale = r->mView.mProjectionScale;
    const Matrix* bones =
        mBoneMatrices && mBoneMatrixCount ? StageBones(mBoneMatrices, mBoneMatrixCount) : nullptr;
    const u32 boneCount = std::min<u32>(mBoneMatrixCount, sizeof(ps2::g_scratchpad) / sizeof(Matrix));
    // Neither start value matches a real record, so the first material drawn uploads its matrix
    // and starts its program.
    int prevBone = INT_MIN;
    int prevProgram = -1;
    u32 prevSelf = 0;
    for (const TMaterialRecord* rec = pass.from; rec < pass.to; ++rec) {
        // mDepth is measured to the front of the object's sphere, and the projection scale
        // stretches the material's limit to match the view.
        if (rec->mMaxDistance * scale <= depth) continue;
        const material* mat = rec->Material();
        r->mCurrentMaterial = rec;
        // A bone past the instance's matrices draws with the object matrix.
        const bool boned = rec->mBone >= 0 && bones && u32(rec->mBone) < boneCount;
        const Matrix m = boned ? bones[rec->mBone] * mMatrix : mMatrix;
        const bool matrixChanged = rec->mBone != prevBone;
        prevBone = rec->mBone;
        const u32 self = SelfIlluminationOverload(mat);
        u32 colour = ColourOverload(mat);
        if (pass.deferred) colour = Fogged(colour, pass.fog);
        // Materials that share bone, program and self-illumination continue the running program:
        // CallChain then gets a NOP and no matrix is uploaded.
        const bool restart = matrixChanged || int(rec->mProgram) != prevProgram || self != prevSelf;
        if (restart) {
            if (rec->mFlags & TMaterialRecord::kLit)
                UploadMatrix(r, m, mLightDirections, 8);
            else
                UploadMatrix(r, m, nullptr, 0);
            prevProgram = rec->mProgram;
            prevSelf = self;
        }
        SelectTexture(r, mat, pass.white);
        SetAlphaTest(r, mat);
        CallChain(r, rec->mChain, colour, self,
                  restart ? Mscalf(rec->mProgram + pass.offset) : vifcode::kNop);
        if (rec->mEffectsChain && (!pass.white || pass.deferred)) {
            // Full strength up to a depth of 50, then a linear fall to nothing at 75: a depth of
            // 60 gives 15 * 0.04 = 0.6.
            float fade = depth <= 50.0f ? 1.0f : depth < 75.0f ? (75.0f - depth) * 0.04f : 0.0f;
            if (pass.deferred) fade *= pass.fog;
            const float strength = mat->mEffectsStrength * fade;
            if (strength < kMinFog) continue;
            EffectsPass(r, *rec, *mat, m, strength, pass.offset);
            // The effects pass leaves its own program active, so the next material restarts unless
            // it uses that same one.
            prevProgram = rec->mEffectsProgram;
        }
    }
    r->mCurrentMaterial = nullptr;
}

void baseobj::EffectsPass(TRenderer* r, const TMaterialRecord& rec, const material& mat, const Matrix& draw,
                          float strength, u32 offset) {
    // Works in two stages that share the 2D buffer: the highlight is drawn into it as a sprite,
    // then the material is drawn again with that buffer as its texture. The highlight must be
    // finished first, and each material overwrites the previous one's.
    float u, v;
    Highlight(draw, mFlags & kScaled, r->mView.mCameraPosition, mEffectsSource, u, v);
    TPacketBuffer& p = r->mPacket;
    // The highlight into the 2D buffer.
    TView* view = r->mCurrentView ? r->mCurrentView : &r->mView;
    // Kept so that the view's own target can be selected again before the material is redrawn.
    TBufferSet* previous = view->mTarget;
    view->mTarget = r->m2DBuffer;
    r->m2DBuffer->Select(r);
    const TGifTag& flat = gGifTags[6];
    p.OpenCnt();
    // Four quadwords follow: the tag, a zero colour and two corners. The rectangle covers the
    // previous highlight, and 128 * 16 is 128 pixels in the GS's sixteenths.
    p.Put32(vifcode::Direct(4));
    p.PutQ(flat.mTag, flat.mRegs);
    p.PutQ(0, 0);
    p.PutQ(0, 0xFFFFFFFFull);
    p.PutQ(u64(128 * 16) | u64(128 * 16) << 32, 0xFFFFFFFFull);
    p.Close();
    r->mAlphaMode = eAlphaAdd;
    r->SetRegisters(r->mAlpha[eAlphaAdd], ps2::gs::reg::ALPHA_1);
    if (TTextureBase* t = mat.mEffectsTexture ? mat.EffectsTexture() : nullptr) t->Select(r);
    unsigned int tw = 0, th = 0;
    if (mat.mEffectsTexture) mat.EffectsTexture()->GetWidthHeight(&tw, &th);
    // Scales and clamps to a byte: an effects colour of 1.5 becomes 96, and a strength of 1
    // becomes 128.
    const auto c8 = [](float f, float k) { return u64(std::clamp(i32(k * f), 0, 255)); };
    const u64 rgba = c8(mEffectsColour.x, 64) | c8(mEffectsColour.y, 64) << 32;
    const u64 rgba2 = c8(mEffectsColour.z, 64) | c8(strength, 128) << 32;
    // Half the sprite's side in pixels: a size of 1 gives 24, a square 48 pixels wide.
    const float s = mat.mEffectsSize * 23.0f + 1.0f;
    // Converts pixels to sixteenths and stops negatives at 0, because the coordinate fields are
    // unsigned. With u at 0.5 and s at 24 the corners are 40 and 88, sent as 640 and 1408.
    const auto fx = [](float f) { return u64(u32(std::max(0, i32(f * 16.0f)))); };
    const TGifTag& tex = gGifTags[7];
    p.OpenCnt();
    p.Put32(vifcode::Direct(6));
    p.PutQ(tex.mTag, tex.mRegs);
    p.PutQ(rgba, rgba2);
    p.PutQ(0, 0);
    p.PutQ(fx(128 * u - s) | fx(128 * v - s) << 32, 0xFFFFFFFFull);
    p.PutQ(u64(tw * 16) | u64(th * 16) << 32, 0);
    p.PutQ(fx(128 * u + s) | fx(128 * v + s) << 32, 0xFFFFFFFFull);
    p.Close();
    r->mZMode = eZWrite;
    r->SetRegisters(r->mZbuf[eZWrite], ps2::gs::reg::ZBUF_1);
    view->mTarget = previous;
    previous->Select(r);
    r->m2DOwner = this;
    // The material again, textured with the highlight.
    UploadMatrix(r, draw, nullptr, 0);
    r->m2DTexture->Select(r);
    // A mode past the table's end falls back to additive blending.
    r->mAlphaMode = mat.mEffectsAlphaMode < std::size(r->mAlpha) ? mat.mEffectsAlphaMode : u8(eAlphaAdd);
    r->mTestMode = eTestNoZWrite;
    r->SetRegisters(r->mAlpha[r->mAlphaMode], ps2::gs::reg::ALPHA_1, r->mTest[eTestNoZWrite],
                    ps2::gs::reg::TEST_1);
    // 0x80 is one in GS texture modulation, so the highlight keeps its own brightness.
    CallChain(r, rec.mEffectsChain, 0x80808080u, 0, Mscalf(rec.mEffectsProgram + offset));
    // Cached modes and registers are set together, so the next SetAlphaTest compares against what
    // the GS really holds.
    r->mZMode = eZWrite;
    r->mAlphaMode = eAlphaBlend;
    r->mTestMode = eTestAlpha60;
    r->SetRegisters(r->mAlpha[eAlphaBlend], ps2::gs::reg::ALPHA_1, r->mTest[eTestAlpha60],
                    ps2::gs::reg::TEST_1, r->mZbuf[eZWrite], ps2::gs::reg::ZBUF_1);
}

void baseobj::DrawObject(TRenderer* r) {
    // Recorded even when the object is culled below, whereas mLastDrawn changes only once it
    // passes.
    mLastDrawRequest = GameData.mFrameCounter;
    const Vec4f c = WorldCentre();
    const float radius = mSphere.w * mScale.w;
    const Vec4f sphere(c.x, c.y, c.z, radius);
    const TView& v = r->mView;
    int cls = v.mScreenCone.ClassifyIn(sphere);
    if (cls == viewconecomponents::kInside) cls = v.mGuardCone.ClassifyOut(sphere);
    // Depth of the sphere's nearest point: a centre at 40 with radius 5 gives 35, so a large
    // object stays until its front passes the far distance.
    const float depth = v.mDepthRow.Dot(c) - radius;
    if (cls == viewconecomponents::kOutside || v.mFarDistance < depth ||
        (mModel && mModel->mMaxDistance * v.mProjectionScale < depth)) {
        mFlags &= ~u32(kDrawn);
        return;
    }
    mDepth = depth;
    mFlags |= kDrawn;
    mLastDrawn = GameData.mFrameCounter;
    if (!mModel) return;
    if (mUpdater) {
        // Each draw switches to the other model before updating it, so the one drawn last time is
        // not overwritten by this update.
        std::swap(mModel, mModel2);
        if (mModel) mUpdater->Update(mModel, mBoneMatrices);
        if (!mModel) return;
    }
    if (mFlags & kTrackMovement) {
        const Vec4f pos = mMatrix.GetRow(3);
        // Compares bits, so even the smallest change of position counts as movement.
        if (std::memcmp(&pos, &mLastPosition, sizeof pos) != 0) {
            mFlags |= kMoved;
            mLastPosition = pos;
        }
    }
    if ((mFlags & (kSkipLighting | kMoved)) == kMoved)
        UpdateLights(c, radius, gPanelLights && gPanelLights->mSwitch != 0);
    if (cls == viewconecomponents::kClip)
        mFlags |= kClipped;
    else
        mFlags &= ~u32(kClipped);
    const u32 offset = cls == viewconecomponents::kClip ? kDrawClipped : 0;
    EmitMaterials(
        r, TEmitPass{mModel->Begin(), mModel->EndOpaque(), (mFlags & kWhite) != 0, false, 1.0f, offset});
    if (mModel->HasTransparent()) {
        TView* view = r->mCurrentView ? r->mCurrentView : &r->mView;
        // These two lists take objects at the front and are not sorted by depth; with both flags
        // set, kFirstPass wins.
        if (mFlags & (kFirstPass | kLastPass)) {
            gViewDeferHooks.DeferredDraw = [](baseobjbase* o, TRenderer* rr) { o->DeferredDraw(rr); };
            gViewDeferHooks.Next = [](baseobjbase* o) { return o->DeferLink(); };
            baseobjbase*& list = (mFlags & kFirstPass) ? view->mFirstPass : view->mLastPass;
            mDeferLink = list ? ToAddr(list) : 0;
            list = this;
        } else {
            Defer(r);
        }
    }
    // Cleared only at the end, since UpdateLights reads kFirstLighting. An object culled earlier
    // keeps the flags for its next visible draw.
    mFlags &= ~u32(kMoved | kFirstLighting | kSkipLighting);
}

void baseobj::DeferredDrawObject(TRenderer* r) {
    if (!mModel) return;
    const float fog = r->GetQuickFogValue(mDepth);
    // An object almost hidden by fog sends no packet at all.
    if (fog < kMinFog) return;
    const u32 offset = (mFlags & kClipped) ? kDrawClipped : 0;
    EmitMaterials(r,
                  TEmitPass{mModel->EndOpaque(), mModel->End(), (mFlags & kWhite) != 0, true, fog, offset});
}

// ---- lighting ----

namespace {

// Up to three light slots; lights past the third merge into the most
// aligned one.
struct LightSlots {
    Vec4f dir[3] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    Vec4f col[3] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    int n = 0;

    void Add(const Vec4f& d, const Vec4f& c) {
        if (n < 3) {
            dir[n] = d;
            col[n] = c;
            ++n;
            return;
        }
        int best = 0;
        float bestDot = -FLT_MAX;
        for (int i = 0; i < 3; ++i) {
            // Compares with a normalised copy, so a slot is chosen by direction and not by how
            // much light it has gathered. The slot itself keeps its summed length, which weights
            // later merges.
            Vec4f s = dir[i];
            Normalise(s);
            const float dot = s.Dot(d);
            if (dot > bestDot) bestDot = dot, best = i;
        }
        dir[best] += d;
        col[best] += c;
    }
};

// Unit vector from the centre to the light, and its distance.
float Towards(const Vec4f& light, const Vec4f& centre, Vec4f& u) {
    const Vec4f delta = light - centre;
    const float d = delta.Length();
    // A light exactly at the centre has no direction and gives a zero vector.
    u = d > 0.0f ? delta * (1.0f / d) : Vec4f(0, 0, 0, 0);
    return d;
}

void AddMapLights(LightSlots& slots, const TMap& map, const Vec4f& centre, float radius) {
    const auto* dirs = FromAddr<const TDirectionalLight>(map.mDirectionalLights);
    for (u32 i = 0; i < map.mDirectionalCount; ++i) slots.Add(dirs[i].mDirection, dirs[i].mColour);
    // Point lights of the octree leaf holding the centre.
    u32 w = map.mOctree;
    // Bit 0 of the word marks a leaf, and 0 means no lights here. Each axis adds one bit to the
    // child index: above the split in x and z, but not in y, is child 5.
    while (w && !(w & 1)) {
        const auto* node = FromAddr<const TLightOctreeNode>(w);
        const int child = (centre.x > node->mSplit[0]) + 2 * (centre.y > node->mSplit[1]) +
                          4 * (centre.z > node->mSplit[2]);
        w = node->mChildren[child];
    }
    if (w) {
        // The mark has to be masked off before the word is used as an address.
        const auto* leaf = FromAddr<const TLightOctreeLeaf>(w & ~1u);
        const auto* index = FromAddr<const u16>(leaf->mIndices);
        const auto* points = FromAddr<const TPointLight>(map.mPointLights);
        for (u32 i = 0; i < leaf->mCount; ++i) {
            const TPointLight& l = points[index[i]];
            Vec4f u;
            // Three quarters of the radius comes off the distance, so large objects catch the
            // light sooner. Distance 10 and radius 4 give 7; with an inner range of 5 and an outer
            // of 9, f is 0.5.
            const float e = Towards(l.mPosition, centre, u) - 0.75f * radius;
            if (!(e < l.mOuter)) continue;
            const float f = e > l.mInner ? (l.mOuter - e) / (l.mOuter - l.mInner) : 1.0f;
            // The direction is scaled too, so a faint light turns a merged slot less than a strong
            // one.
            slots.Add(u * f, l.mColour * f);
        }
    }
    const auto* spots = FromAddr<const TSpotLight>(map.mSpotLights);
    for (u32 i = 0; i < map.mSpotCount; ++i) {
        const TSpotLight& l = spots[i];
        Vec4f u;
        const float d = Towards(l.mPosition, centre, u);
        if (!(d < l.mOuter)) continue;
        float f = d <= l.mInner ? 1.0f : (l.mOuter - d) / (l.mOuter - l.mInner);
        // u points towards the light, so mAxis has to point back against the beam for the cosine
        // to be positive inside the cone.
        const float c = l.mAxis.Dot(u);
        if (!(c > l.mCutOffCosine)) continue;
        // Softens the cone's edge: with a cut-off of 0.8 and a full cosine of 0.9, a c of 0.85
        // halves the light.
        if (c < l.mFullCosine) f *= (c - l.mCutOffCosine) / (l.mFullCosine - l.mCutOffCosine);
        slots.Add(u * f, l.mColour * f);
    }
}

}  // namespace

void baseobj::UpdateLights(const Vec4f& centre, float radius, bool panelLights) {
    LightSlots slots;
    if (panelLights && gPanelLights) {
        // Nearly black panel lights take no slot. Panel lights replace the map lights; the two are
        // not mixed.
        for (int i = 0; i < 3; ++i)
            if (gPanelLights->mColours[i].LengthSq() >= 1.4210855e-14f)
                slots.Add(gPanelLights->mDirections[i], gPanelLights->mColours[i]);
    } else {
        for (TMap* map : GameData.mMaps)
            if (map) AddMapLights(slots, *map, centre, radius);
    }
    // Has to wait until all lights are added, because merging depends on the unnormalised sums.
    // Unused slots stay zero.
    for (int i = 0; i < slots.n; ++i) Normalise(slots.dir[i]);
    // Stored transposed: row j holds component j of all three directions, so one normal can be
    // tested against three lights at once.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) mLightDirections[j][i] = slots.dir[i][j];
    for (int i = 0; i < 3; ++i) {
        const Vec4f& c = slots.col[i];
        mLightColours[i] = Vec4f(std::clamp(c.x, -2.0f, 2.0f), std::clamp(c.y, -2.0f, 2.0f),
                                 std::clamp(c.z, -2.0f, 2.0f), c.w);
    }
    // The first lighting takes the new values outright; later ones move 15 percent of the way. An
    // ambient of 0.2 with a target of 1.0 becomes 0.32.
    const float a = (mFlags & kFirstLighting) ? 0.0f : 0.85f;
    Vec4f& ambient = mLightColours[3];
    if (panelLights) {
        ambient = Vec4f(0, 0, 0, 0);
    } else if (mFlags & kRegionAmbient) {
        Vec4f s(0, 0, 0, 0);
        int in = 0;
        for (int k = 0; k < 2; ++k)
            if (mRegion[k] && GameData.mMaps[k]) s += GameData.mMaps[k]->mAmbient, ++in;
        // An object in two regions gets the average of their ambients.
        if (in == 2) s *= 0.5f;
        ambient = ambient * a + s * (1.0f - a);
    }
    if (mFlags & kScaled)
        for (int i = 0; i < 3; ++i) mLightColours[i] = mLightColours[i] * (1.0f / mScale[i]);
    if (mFlags & kEffectsFollowLight) {
        // Follows the brightest of the three slots; on a tie the lower index stays.
        int k = 0;
        for (int i = 1; i < 3; ++i)
            if (mLightColours[i].LengthSq() > mLightColours[k].LengthSq()) k = i;
        Vec4f& c = mLightColours[k];
        for (int j = 0; j < 4; ++j) c[j] = std::max(c[j], ambient[j]);
        Vec4f d = slots.dir[k];
        // Makes the source lie above whatever the light's height: (0.6, -0.8, 0) becomes (0.6, 1,
        // 0), about (0.51, 0.86, 0) once normalised.
        d.y = 1.0f;
        Normalise(d);
        if (mFlags & kFirstLighting) {
            mEffectsSource = d;
            mEffectsColour = c;
        } else {
            mEffectsSource = mEffectsSource * a + d * (1.0f - a);
            mEffectsColour = mEffectsColour * a + c * (1.0f - a);
        }
    }
}
