/*
 * Draws a map's static scenery from records used in place, and samples its baked brightness.
 * DrawMap finds the region holding the camera and keeps it in mCurrentRegion; DrawStrats reads
 * that field without updating it, so it works from the region of the last DrawMap. Regions pass
 * their map models to DrawModel, which culls, emits the opaque materials and queues models that
 * also have transparent ones. Those come back through the class table to DeferredDrawModel, which
 * relies on the depth and clip flag DrawModel left behind.
 */
#include "map.h"

#include <algorithm>
#include <cmath>

#include "Ps2/baseobj_p.h"
#include "Ps2/models.h"
#include "Ps2/renderer.h"
#include "Ps2/stddraw.h"
#include "gamedata.h"
#include "ps2/vif.h"
#include "view.h"
#include "wadfile.h"

using MathLib::Vec4f;
using namespace objdraw;

// ---- regions ----

bool TRegion::Contains(const Vec4f& p, float slack) const {
    // Written as a negated >= so that a NaN distance counts as outside. With unit plane normals, a
    // slack of 0.5 accepts points up to 0.5 units beyond a plane.
    for (const Vec4f& pl : mPlanes)
        if (!(pl.x * p.x + pl.y * p.y + pl.z * p.z + pl.w >= -slack)) return false;
    return true;
}

TMapModel* TRegion::MapModels() const { return FromAddr<TMapModel>(mMapModels); }

void TRegion::DrawMap(TRenderer* r, const TMap*) {
    mLastDrawn = GameData.mFrameCounter;
    TMapModel* mm = MapModels();
    for (u32 i = 0; i < mMapModelCount; ++i) mm[i].DrawModel(r);
}

// ---- the map ----

TRegion* TMap::GetUpdatedRegion(TRegion* current, const Vec4f& p) {
    // The neighbours are the leading entries of the list that also holds the drawn regions.
    // current itself is tested here only if that list names it; otherwise the full scan below
    // finds it. Where regions overlap the first match wins, so the answer can depend on current.
    if (current)
        for (int i = 0; i < current->mNeighbourCount; ++i)
            if (TRegion* n = current->ListEntry(i); n->Contains(p)) return n;
    TRegion* regions = Regions();
    for (u32 i = 0; i < mRegionCount; ++i)
        if (regions[i].Contains(p)) return &regions[i];
    return nullptr;
}

template <typename F>
void TMap::ForDrawnRegions(F f) {
    if (mVisibility) {
        // Outside every region there is no draw list to follow, so nothing is drawn.
        TRegion* cur = CurrentRegion();
        if (!cur) return;
        for (int i = 0; i < cur->mDrawCount; ++i) f(cur->ListEntry(i));
    } else {
        TRegion* regions = Regions();
        for (u32 i = 0; i < mRegionCount; ++i) f(&regions[i]);
    }
}

void TMap::DrawMap(TRenderer* r) {
    if (mVisibility) {
        TRegion* cur = GetUpdatedRegion(CurrentRegion(), r->mView.mCameraPosition);
        mCurrentRegion = cur ? ToAddr(cur) : 0;
    }
    ForDrawnRegions([&](TRegion* g) { g->DrawMap(r, this); });
}

void TMap::DrawStrats(TRenderer* r) {
    ForDrawnRegions([&](TRegion* g) {
        baseobjrootnode* root = g->Strats();
        if (!root) return;
        for (baseobj* o = root->First(); o;) {
            // Read the link before drawing, so the walk goes on even if Draw unlinks o.
            baseobj* next = o->mNext;
            o->Draw(r);
            o = next;
        }
    });
}

// ---- map models ----

const baseobjvtable TMapModel::kVtbl = {&TMapModel::DrawThunk, &TMapModel::DeferredDrawThunk,
                                        &TMapModel::DestroyThunk};

void TMapModel::DrawThunk(baseobjbase* o, TRenderer* r) { static_cast<TMapModel*>(o)->DrawModel(r); }
void TMapModel::DeferredDrawThunk(baseobjbase* o, TRenderer* r) {
    static_cast<TMapModel*>(o)->DeferredDrawModel(r);
}
// Map models live in their section's image: nothing to free.
void TMapModel::DestroyThunk(baseobjbase*) {}

void TMapModel::InstallVirtualTable() { gWadPointerTable[kWadPtrMapModelVtbl] = ToAddr(&kVtbl); }

Vec4f TMapModel::Position() const {
    return Vec4f(float(mPosition[0]) / 256.0f, float(mPosition[1]) / 256.0f, float(mPosition[2]) / 256.0f,
                 1.0f);
}

namespace {

// The materials of [from, to) within reach, with the position row first.
void EmitMapMaterials(TRenderer* r, const TMapModel& mm, const TMaterialRecord* from,
                      const TMaterialRecord* to, float depth, float fog, bool deferred, u32 offset) {
    const float scale = r->mView.mProjectionScale;
    auto visible = [&](const TMaterialRecord& rec) { return rec.mMaxDistance * scale > depth; };
    // Searching before the packet is opened means that nothing, not even the position row, is
    // emitted when every record is out of reach.
    const TMaterialRecord* first = std::find_if(from, to, visible);
    if (first == to) return;
    TPacketBuffer& p = r->mPacket;
    p.OpenCnt(vifcode::kNop);
    // STROW takes four data words: the three raw integer positions, not divided by 256, and a
    // zero.
    p.Put32(ps2::vif::Code(ps2::vif::kStrow));
    p.PutBytes(mm.mPosition, 12);
    p.Put32(0);
    p.Close();
    int prevProgram = -1;
    for (const TMaterialRecord* rec = first; rec < to; ++rec) {
        if (!visible(*rec)) continue;
        r->mCurrentMaterial = rec;
        const material* mat = rec->Material();
        // Only a change of program passes a start code to CallChain: with programs 4, 4, 6 the
        // second record gets a no-op. Skipped records leave prevProgram alone.
        const bool restart = int(rec->mProgram) != prevProgram;
        prevProgram = rec->mProgram;
        SelectTexture(r, mat);
        SetAlphaTest(r, mat);
        const u32 colour = deferred ? Fogged(mat->ColourWord(), fog) : mat->ColourWord();
        CallChain(r, rec->mChain, colour, 0, restart ? Mscalf(rec->mProgram + offset) : vifcode::kNop);
    }
    r->mCurrentMaterial = nullptr;
}

}  // namespace

void TMapModel::DrawModel(TRenderer* r) {
    const model* m = Model();
    const Vec4f pos = Position();
    const float radius = m ? m->mSphere.w : 0.0f;
    const Vec4f sphere(pos.x, pos.y, pos.z, radius);
    const TView& v = r->mView;
    int cls = v.mScreenCone.ClassifyIn(sphere);
    // The guard cone is asked only about spheres the screen cone calls inside, and its answer
    // replaces the first. kOutside culls the model; kClip selects the clipped programs.
    if (cls == viewconecomponents::kInside) cls = v.mGuardCone.ClassifyOut(sphere);
    // Depth of the sphere's nearest point: a centre at 50 with radius 8 gives 42, so a model is
    // kept until all of it is past the limit.
    const float depth = v.mDepthRow.Dot(pos) - radius;
    // !m comes first because the last test reads m; a placement without a model gets this far with
    // radius 0 and is dropped.
    if (!m || cls == viewconecomponents::kOutside || v.mFarDistance < depth ||
        m->mMaxDistance * v.mProjectionScale < depth) {
        mFlags &= ~u32(kDrawn);
        return;
    }
    mFlags |= kDrawn;
    // Kept in mFlags because the deferred pass does not classify the sphere again.
    if (cls == viewconecomponents::kClip)
        mFlags |= kClipped;
    else
        mFlags &= ~u32(kClipped);
    mDepth = depth;
    const u32 offset = cls == viewconecomponents::kClip ? kDrawClipped : 0;
    EmitMapMaterials(r, *this, m->Begin(), m->EndOpaque(), depth, 1.0f, false, offset);
    if (m->HasTransparent()) {
        gViewDeferHooks.DeferredDraw = [](baseobjbase* o, TRenderer* rr) { o->DeferredDraw(rr); };
        gViewDeferHooks.Next = [](baseobjbase* o) { return o->DeferLink(); };
        Defer(r);
    }
}

void TMapModel::DeferredDrawModel(TRenderer* r) {
    const model* m = Model();
    if (!m) return;
    const float fog = r->GetQuickFogValue(mDepth);
    // Uses the depth saved by DrawModel, so the model fades by the same distance it was culled
    // with.
    if (fog < kMinFog) return;
    EmitMapMaterials(r, *this, m->EndOpaque(), m->End(), mDepth, fog, true,
                     (mFlags & kClipped) ? kDrawClipped : 0);
}

// ---- luminosity ----

float TLuminosityMap::GetLuminosity(float x, float z) const {
    const float dx = x - mOriginX;
    // The strict comparisons also send NaN and empty extents to 1.0, which leaves the divisions
    // below a positive divisor.
    if (!(dx > 0.0f && dx < mExtentX)) return 1.0f;
    const float dz = z - mOriginZ;
    if (!(dz > 0.0f && dz < mExtentZ)) return 1.0f;
    if (mWidth <= 0 || mHeight <= 0 || !mValues) return 1.0f;
    // Samples sit at cell centres, hence the half: with width 4 over an extent of 8, dx = 3 gives
    // 3 * 0.5 - 0.5 = 1, exactly column 1.
    const float fx = dx * (float(mWidth) / mExtentX) - 0.5f, fz = dz * (float(mHeight) / mExtentZ) - 0.5f;
    const int ix = int(fx), iz = int(fz);
    const float tx = fx - float(ix), tz = fz - float(iz);
    const u8* b = FromAddr<const u8>(mValues);
    // Samples within half a cell of the far edges read the last column or
    // row in place of the one past it.
    auto at = [&](int i, int j) {
        i = std::clamp(i, 0, mWidth - 1);
        j = std::clamp(j, 0, mHeight - 1);
        return float(b[j * mWidth + i]);
    };
    // The four weights add up to 1. With tx = 0.25 and tz = 0 the result is three quarters of
    // column ix and one quarter of the next.
    const float v = (1 - tx) * (1 - tz) * at(ix, iz) + tx * (1 - tz) * at(ix + 1, iz) +
                    (1 - tx) * tz * at(ix, iz + 1) + tx * tz * at(ix + 1, iz + 1);
    return v * 0.003921569f;
}
