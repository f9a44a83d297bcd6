// The bounds check of a section's map: every record the drawing and
// lighting code reads in place must lie inside the section's image.
#include "Ps2/models.h"
#include "map.h"
#include "wadfile.h"

namespace {

class Bounds {
public:
    Bounds(const u8* image, u32 size) : lo_(ToAddr(image)), size_(size) {}
    // [a, a + bytes) lies in the image.
    bool In(u32 a, u64 bytes) const { return a >= lo_ && bytes <= size_ && a - lo_ <= size_ - bytes; }

private:
    u32 lo_;
    u32 size_;
};

bool CheckModel(const Bounds& b, u32 at) {
    if (!b.In(at, sizeof(model)) || at % 16) return false;
    const model* m = FromAddr<const model>(at);
    const u32 rec = u32(sizeof(TMaterialRecord));
    if (m->mFirst > m->mEndOpaque || m->mEndOpaque > m->mEnd || (m->mEndOpaque - m->mFirst) % rec ||
        (m->mEnd - m->mFirst) % rec || !b.In(m->mFirst, m->mEnd - m->mFirst))
        return false;
    // Textures may be the shared ones of the pointer table, outside the image.
    const TMaterialRecord* end = FromAddr<const TMaterialRecord>(m->mEnd);
    for (const TMaterialRecord* r = FromAddr<const TMaterialRecord>(m->mFirst); r < end; ++r) {
        if (!b.In(r->mMaterial, sizeof(material)) || !b.In(r->mChain, 16) || r->mChain % 16) return false;
        if (r->mEffectsChain && (!b.In(r->mEffectsChain, 16) || r->mEffectsChain % 16)) return false;
    }
    return true;
}

bool CheckOctree(const Bounds& b, const TMap& map, u32 w, int depth) {
    if (!w) return true;
    if (depth > 32) return false;
    if (w & 1) {
        if (!b.In(w & ~1u, sizeof(TLightOctreeLeaf))) return false;
        const TLightOctreeLeaf* l = FromAddr<const TLightOctreeLeaf>(w & ~1u);
        if (!l->mCount) return true;
        if (!b.In(l->mIndices, u64(l->mCount) * 2)) return false;
        const u16* idx = FromAddr<const u16>(l->mIndices);
        for (u32 i = 0; i < l->mCount; ++i)
            if (!b.In(map.mPointLights + u32(idx[i]) * u32(sizeof(TPointLight)), sizeof(TPointLight)))
                return false;
        return true;
    }
    if (!b.In(w, sizeof(TLightOctreeNode))) return false;
    const TLightOctreeNode* n = FromAddr<const TLightOctreeNode>(w);
    for (u32 c : n->mChildren)
        if (!CheckOctree(b, map, c, depth + 1)) return false;
    return true;
}

}  // namespace

bool CheckMapImage(const TMap* map, const u8* image, u32 size) {
    const Bounds b(image, size);
    if (!b.In(ToAddr(map), sizeof(TMap))) return false;
    const u32 regions = map->mRegions;
    if (map->mRegionCount && !b.In(regions, u64(map->mRegionCount) * sizeof(TRegion))) return false;
    auto isRegion = [&](u32 e) {
        return e >= regions && (e - regions) % sizeof(TRegion) == 0 &&
               (e - regions) / sizeof(TRegion) < map->mRegionCount;
    };
    if (map->mCurrentRegion && !isRegion(map->mCurrentRegion)) return false;
    for (u32 i = 0; i < map->mRegionCount; ++i) {
        const TRegion& g = map->Regions()[i];
        const u32 entries = g.mDrawCount > g.mNeighbourCount ? g.mDrawCount : g.mNeighbourCount;
        if (entries) {
            if (!b.In(g.mRegionList, u64(entries) * 4)) return false;
            // Each entry is one of this map's regions.
            for (u32 k = 0; k < entries; ++k)
                if (!isRegion(FromAddr<const u32>(g.mRegionList)[k])) return false;
        }
        if (g.mStrats && !b.In(g.mStrats, sizeof(baseobjrootnode))) return false;
        if (g.mMapModelCount) {
            if (!b.In(g.mMapModels, u64(g.mMapModelCount) * sizeof(TMapModel))) return false;
            // Deferred map models are drawn through their class word.
            for (u32 k = 0; k < g.mMapModelCount; ++k) {
                const TMapModel& mm = FromAddr<const TMapModel>(g.mMapModels)[k];
                if (mm.mVtbl != gWadPointerTable[kWadPtrMapModelVtbl] || !CheckModel(b, mm.mModel))
                    return false;
            }
        }
    }
    if (map->mDirectionalCount &&
        !b.In(map->mDirectionalLights, u64(map->mDirectionalCount) * sizeof(TDirectionalLight)))
        return false;
    if (map->mSpotCount && !b.In(map->mSpotLights, u64(map->mSpotCount) * sizeof(TSpotLight))) return false;
    if (!CheckOctree(b, *map, map->mOctree, 0)) return false;
    if (map->mLuminosity) {
        if (!b.In(map->mLuminosity, sizeof(TLuminosityMap))) return false;
        const TLuminosityMap* l = FromAddr<const TLuminosityMap>(map->mLuminosity);
        if (l->mWidth > 0 && l->mHeight > 0 && !b.In(l->mValues, u64(l->mWidth) * u64(l->mHeight)))
            return false;
    }
    return true;
}
