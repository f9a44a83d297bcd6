// The bounds check of a section's map: every record the drawing and
// lighting code reads in place must lie inside the section's image.
#include "Ps2/models.h"
#include "imagebounds.h"
#include "map.h"
#include "wadfile.h"

namespace {

// Checks a model before its records, since the record range is read from the model itself. The
// model must start on a 16-byte boundary.
bool CheckModel(const Bounds& b, u32 at) {
    if (!b.Holds<model>(at) || at % 16) return false;
    const model* m = FromAddr<const model>(at);
    const u32 rec = u32(sizeof(TMaterialRecord));
    // The order tests come first so that the unsigned differences cannot wrap. Both the opaque
    // part and the whole range must be a whole number of records, because drawing steps record by
    // record from either boundary.
    if (m->mFirst > m->mEndOpaque || m->mEndOpaque > m->mEnd || (m->mEndOpaque - m->mFirst) % rec ||
        (m->mEnd - m->mFirst) % rec || !b.Holds<TMaterialRecord>(m->mFirst, (m->mEnd - m->mFirst) / rec))
        return false;
    // Textures may be the shared ones of the pointer table, outside the image.
    const TMaterialRecord* end = FromAddr<const TMaterialRecord>(m->mEnd);
    for (const TMaterialRecord* r = FromAddr<const TMaterialRecord>(m->mFirst); r < end; ++r) {
        // A chain must start on a 16-byte boundary with its first 16 bytes inside the image. The
        // effects chain below gets the same test, but may be zero.
        if (!b.Holds<material>(r->mMaterial) || !b.In(r->mChain, 16) || r->mChain % 16) return false;
        if (r->mEffectsChain && (!b.In(r->mEffectsChain, 16) || r->mEffectsChain % 16)) return false;
    }
    return true;
}

// Walks the tree from word w, which is zero for an empty child, a leaf address with bit 0 set, or
// a node address. One bad word fails the whole tree.
bool CheckOctree(const Bounds& b, const TMap& map, u32 w, int depth) {
    if (!w) return true;
    // Bounds the recursion, so a node that links back to an ancestor is refused instead of being
    // followed forever. The root has depth 0, so depth 32 is the last one accepted.
    if (depth > 32) return false;
    // Bit 0 is only a tag and is masked off to get the address: 0x2001 means a leaf at 0x2000.
    if (w & 1) {
        if (!b.Holds<TLightOctreeLeaf>(w & ~1u)) return false;
        const TLightOctreeLeaf* l = FromAddr<const TLightOctreeLeaf>(w & ~1u);
        if (!l->mCount) return true;
        if (!b.Holds<u16>(l->mIndices, l->mCount)) return false;
        const u16* idx = FromAddr<const u16>(l->mIndices);
        // The map stores no point-light count, so each light is checked through the index that
        // names it. Index 3 is the record 144 bytes after mPointLights.
        for (u32 i = 0; i < l->mCount; ++i)
            if (!b.Holds<TPointLight>(map.mPointLights + u32(idx[i]) * u32(sizeof(TPointLight))))
                return false;
        return true;
    }
    if (!b.Holds<TLightOctreeNode>(w)) return false;
    const TLightOctreeNode* n = FromAddr<const TLightOctreeNode>(w);
    for (u32 c : n->mChildren)
        if (!CheckOctree(b, map, c, depth + 1)) return false;
    return true;
}

}  // namespace

bool CheckMapImage(const TMap* map, const u8* image, u32 size) {
    const Bounds b(image, size);
    // Must pass before any field of the map is read.
    if (!b.Holds<TMap>(ToAddr(map))) return false;
    const u32 regions = map->mRegions;
    if (map->mRegionCount && !b.Holds<TRegion>(regions, map->mRegionCount)) return false;
    // True for the exact start of one of the map's regions. With 128-byte records, an offset of
    // 256 is region 2, while 200 leaves a remainder and is refused. Testing e >= regions first
    // keeps the subtraction from wrapping.
    auto isRegion = [&](u32 e) {
        return e >= regions && (e - regions) % sizeof(TRegion) == 0 &&
               (e - regions) / sizeof(TRegion) < map->mRegionCount;
    };
    // Zero means no current region. Any other value is followed by GetUpdatedRegion, which reads
    // that region's list.
    if (map->mCurrentRegion && !isRegion(map->mCurrentRegion)) return false;
    for (u32 i = 0; i < map->mRegionCount; ++i) {
        const TRegion& g = map->Regions()[i];
        // Both lists start at entry 0 of mRegionList, so the longer count covers both: 5 drawn and
        // 3 neighbours need 5 entries.
        const u32 entries = g.mDrawCount > g.mNeighbourCount ? g.mDrawCount : g.mNeighbourCount;
        if (entries) {
            if (!b.Holds<u32>(g.mRegionList, entries)) return false;
            // Each entry is one of this map's regions.
            for (u32 k = 0; k < entries; ++k)
                if (!isRegion(FromAddr<const u32>(g.mRegionList)[k])) return false;
        }
        if (g.mStrats && !b.Holds<baseobjrootnode>(g.mStrats)) return false;
        if (g.mMapModelCount) {
            if (!b.Holds<TMapModel>(g.mMapModels, g.mMapModelCount)) return false;
            // Deferred map models are drawn through their class word.
            for (u32 k = 0; k < g.mMapModelCount; ++k) {
                // The class word is compared with the table's present value, so
                // InstallVirtualTable has to run before this check.
                const TMapModel& mm = FromAddr<const TMapModel>(g.mMapModels)[k];
                if (mm.mVtbl != gWadPointerTable[kWadPtrMapModelVtbl] || !CheckModel(b, mm.mModel))
                    return false;
            }
        }
    }
    if (map->mDirectionalCount &&
        !b.Holds<TDirectionalLight>(map->mDirectionalLights, map->mDirectionalCount))
        return false;
    if (map->mSpotCount && !b.Holds<TSpotLight>(map->mSpotLights, map->mSpotCount)) return false;
    if (!CheckOctree(b, *map, map->mOctree, 0)) return false;
    if (map->mLuminosity) {
        if (!b.Holds<TLuminosityMap>(map->mLuminosity)) return false;
        const TLuminosityMap* l = FromAddr<const TLuminosityMap>(map->mLuminosity);
        // A grid with a zero or negative side needs no values: GetLuminosity returns 1.0 for it
        // before reading them.
        if (l->mWidth > 0 && l->mHeight > 0 && !b.In(l->mValues, u64(l->mWidth) * u64(l->mHeight)))
            return false;
    }
    return true;
}
