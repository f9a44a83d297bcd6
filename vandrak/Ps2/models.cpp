/*
 * Builds, copies and frees models whose links are stored as 32-bit addresses, and looks up their
 * materials by name. Create and Destroy handle models made at run time, with the records in a
 * block of their own. GetSkinModel lends out the loaded model first and after that makes copies,
 * each in a single block: it copies the bytes, shifts the inner addresses by the distance between
 * the blocks, then gives the skin its private materials. Copy checks the shifted addresses against
 * the block, and a failed check abandons the whole copy. DeleteSkinModel ends the loan or frees
 * the copy.
 */
#include "Ps2/models.h"

#include <cfloat>
#include <cstring>
#include <initializer_list>
#include <new>

#include "ps2/gs_regs.h"
#include "dynamicmemorymanager.h"
#include "ps2/addr.h"
#include "streammanager.h"
#include "texture.h"

using MathLib::Vec4f;

// ---- GIF tags ----

namespace {

namespace reg = ps2::gs::reg;

// The register count comes from the list itself, so a table entry cannot disagree with the
// registers it names.
TGifTag Tag(u32 nloop, bool eop, u32 prim, std::initializer_list<u64> regs) {
    return {ps2::gs::GifTag(nloop, eop, ps2::gs::kGifPacked, u32(regs.size()), true, prim),
            ps2::gs::GifRegs(regs)};
}

}  // namespace

// The first four entries have a loop count of 0 and no end-of-packet bit. Entries 6 to 8 are
// complete, one loop each: a colour followed by two positions, two UV and position pairs, or four
// ST and position pairs.
TGifTag gGifTags[10] = {
    Tag(0, false, 0x5C, {reg::ST, reg::RGBAQ, reg::XYZF2}),
    Tag(0, false, 0x5B, {reg::ST, reg::RGBAQ, reg::XYZF2}),
    Tag(0, false, 0x4B, {reg::ST, reg::RGBAQ, reg::XYZF2}),
    Tag(0, false, 0x4C, {reg::ST, reg::RGBAQ, reg::XYZF2}),
    {0, 0},
    {0, 0},
    Tag(1, true, 0x06, {reg::RGBAQ, reg::XYZ2, reg::XYZ2}),
    Tag(1, true, 0x156, {reg::RGBAQ, reg::UV, reg::XYZ2, reg::UV, reg::XYZ2}),
    Tag(1, true, 0x5C,
        {reg::RGBAQ, reg::ST, reg::XYZ2, reg::ST, reg::XYZ2, reg::ST, reg::XYZ2, reg::ST, reg::XYZ2}),
    {0, 0},
};

// ---- records ----

u32 material::ColourWord() const {
    // Copying the bytes reads the colour as one word without breaking the aliasing rules.
    u32 w;
    std::memcpy(&w, mColour, 4);
    return w;
}
u32 material::SelfIlluminationWord() const {
    u32 w;
    std::memcpy(&w, mSelfIllumination, 4);
    return w;
}
TTextureBase* material::Texture() const { return FromAddr<TTextureBase>(mTexture); }
TTextureBase* material::EffectsTexture() const { return FromAddr<TTextureBase>(mEffectsTexture); }
material* TMaterialRecord::Material() const { return FromAddr<material>(mMaterial); }
TMaterialRecord* model::FromWord(u32 a) { return FromAddr<TMaterialRecord>(a); }
TMaterialOverrides* model::Overrides() const { return FromAddr<TMaterialOverrides>(mOverrides); }

// ---- material overrides ----

material* TMaterialOverrides::Active(int i) const { return FromAddr<material>(mActive) + i; }
// Takes two steps, as mMaterials is an array of addresses, whereas Active indexes the materials
// themselves.
material* TMaterialOverrides::Material(int i) const {
    return FromAddr<material>(FromAddr<u32>(mMaterials)[i]);
}
const string32& TMaterialOverrides::Name(int i) const { return FromAddr<string32>(mNames)[i]; }

namespace {

// Compares the full fixed-size text, including what follows the terminator, so equal names must
// also be padded alike. The first match wins; -1 means none.
int FindName(const TMaterialOverrides& o, const string32& name, int count) {
    for (int i = 0; i < count; ++i)
        if (std::memcmp(o.Name(i).mText, name.mText, sizeof name.mText) == 0) return i;
    return -1;
}

}  // namespace

// Overrideable names come first in the shared name table, so searching only that many entries is
// enough, and an index means the same here as in GetIndex.
int TMaterialOverrides::GetOverrideableIndex(const string32& name) const {
    return FindName(*this, name, mOverrideableCount);
}
int TMaterialOverrides::GetIndex(const string32& name) const { return FindName(*this, name, mNameCount); }

// ---- run-time models ----

namespace {

// Works only on the start of a block from the manager, because it steps back to the header in
// front of it, where mLinkA holds the owner.
TDynamicMemoryManager* OwnerOf(const void* block) {
    const auto* h =
        reinterpret_cast<const TMemoryBlock*>(static_cast<const u8*>(block) - sizeof(TMemoryBlock));
    return FromAddr<TDynamicMemoryManager>(h->mLinkA);
}

}  // namespace

// Makes two allocations. If the second fails, the model is still returned, with all three record
// addresses 0. With 3 opaque and 2 transparent records, mEndOpaque is record 3 and mEnd is record
// 5.
model* model::Create(TDynamicMemoryManager* mm, unsigned int opaque, unsigned int transparent) {
    void* at = mm->Allocate(sizeof(model), false);
    if (!at) return nullptr;
    model* m = new (at) model{};
    // The records behind a 16-byte header holding their count.
    const u32 n = opaque + transparent;
    u8* block = static_cast<u8*>(mm->Allocate(16 + n * u32(sizeof(TMaterialRecord)), false));
    TMaterialRecord* recs = block ? reinterpret_cast<TMaterialRecord*>(block + 16) : nullptr;
    if (block) {
        std::memset(block, 0, 16);
        std::memcpy(block, &n, 4);
        for (u32 i = 0; i < n; ++i) {
            recs[i] = TMaterialRecord{};
            recs[i].mBone = -1;
            recs[i].mMaxDistance = FLT_MAX;
        }
    }
    m->mFirst = recs ? ToAddr(recs) : 0;
    m->mEndOpaque = recs ? ToAddr(recs + opaque) : 0;
    m->mEnd = recs ? ToAddr(recs + n) : 0;
    m->mMaxDistance = FLT_MAX;
    return m;
}

void model::Destroy(model* m) {
    if (!m) return;
    // The records go first, since their address is in the model. Stepping back 16 bytes undoes the
    // header added by Create, so this does not suit a GetSkinModel copy, whose records lie inside
    // its one block.
    if (m->mFirst) {
        u8* block = reinterpret_cast<u8*>(m->Begin()) - 16;
        OwnerOf(block)->Free(block);
    }
    OwnerOf(m)->Free(m);
}

// ---- private copies ----

namespace {

// A copy of a model block: every pointer it follows must stay inside it.
class Copy {
public:
    // `delta` is the copy's address minus the source's. It is unsigned and may wrap, which still
    // gives the right sum when added.
    Copy(u8* base, u32 size, u32 delta) : base_(base), size_(size), delta_(delta) {}

    // Moves the word at `p` by delta (0 stays 0); false when the result
    // leaves the block.
    bool Move(u32& p, u32 bytes = 1) const {
        if (!p) return true;
        p += delta_;
        return Inside(p, bytes);
    }
    bool Inside(u32 a, u32 bytes) const { return Within(ToAddr(base_), a, bytes); }
    // True when `a` lies in the model the copy was made from.
    bool InSource(u32 a, u32 bytes) const { return Within(ToAddr(base_) - delta_, a, bytes); }
    // For addresses that were already moved; null when the `count` objects do not fit in the
    // block.
    template <typename T>
    T* At(u32 a, u32 count = 1) const {
        return Inside(a, u32(sizeof(T)) * count) ? FromAddr<T>(a) : nullptr;
    }

private:
    // Comparing by subtraction avoids an overflow in a + bytes. In a block of 100 bytes, 16 bytes
    // fit at offset 84 but not at 85.
    bool Within(u32 b, u32 a, u32 bytes) const { return a >= b && bytes <= size_ && a - b <= size_ - bytes; }

    u8* base_;
    u32 size_;
    u32 delta_;
};

// Copies an object but its first (class) word.
void CopyBody(void* dst, const void* src, size_t bytes) {
    std::memcpy(static_cast<u8*>(dst) + 4, static_cast<const u8*>(src) + 4, bytes - 4);
}

// A descriptor's texture: one lying in the model's block is the copy's,
// and so are a composition's layers and the textures they hold there.
// Textures outside the block stay shared.
bool MoveTexture(const Copy& c, u32& tex) {
    // An address that has been moved no longer lies in the source block, so a second visit through
    // another descriptor leaves it alone.
    if (!tex || !c.InSource(tex, sizeof(TTextureBase))) return true;
    if (!c.Move(tex, sizeof(TTextureBase))) return false;
    // The class word tells a composition from a plain texture, which has no layers to follow.
    if (FromAddr<TTextureBase>(tex)->mVtbl != ToAddr(&TTextureComposition::kVtbl)) return true;
    auto* comp = c.At<TTextureComposition>(tex);
    if (!comp) return false;
    const u32 bytes = comp->mLayerCount * u32(sizeof(TCompositionLayer));
    // Shared by several descriptors: its layers move once.
    if (!comp->mLayers || !c.InSource(comp->mLayers, bytes)) return true;
    if (!c.Move(comp->mLayers, bytes)) return false;
    auto* layers = FromAddr<TCompositionLayer>(comp->mLayers);
    for (u32 i = 0; i < comp->mLayerCount; ++i)
        if (c.InSource(layers[i].mTexture, sizeof(TTextureBase)) && !c.Move(layers[i].mTexture, 4))
            return false;
    return true;
}

// The copy's overrides: the record, its arrays and the records they point
// at are the copy's; draw records of an active material draw the copy's.
bool CopyOverrides(const Copy& c, model& copy) {
    if (!copy.mOverrides) return true;
    if (!c.Move(copy.mOverrides, sizeof(TMaterialOverrides))) return false;
    TMaterialOverrides& o = *copy.Overrides();
    const u32 active = o.mOverrideableCount, names = o.mNameCount;
    const u32 activeBytes = active * u32(sizeof(material));
    // Kept before mActive is moved, because the draw records still hold source addresses when they
    // are compared below.
    const u32 sourceActive = o.mActive;
    if (active > names || (active && !o.mActive) || (names && (!o.mMaterials || !o.mNames))) return false;
    if (!c.Move(o.mActive, activeBytes) || !c.Move(o.mMaterials, names * 4) ||
        !c.Move(o.mNames, names * u32(sizeof(string32))))
        return false;
    // The subtraction is unsigned, so a material below the active array wraps to a huge value and
    // fails the test just as one beyond its end does.
    for (TMaterialRecord* r = copy.Begin(); r < copy.End(); ++r)
        if (r->mMaterial - sourceActive < activeBytes && !c.Move(r->mMaterial, sizeof(material)))
            return false;
    for (u32 i = 0; i < active; ++i)
        if (!MoveTexture(c, o.Active(int(i))->mTexture)) return false;
    u32* records = FromAddr<u32>(o.mMaterials);
    // A record that is also an active material had its texture moved in the loop above;
    // MoveTexture then leaves it as it is.
    for (u32 i = 0; i < names; ++i) {
        if (!c.Move(records[i], sizeof(material))) return false;
        if (records[i] && !MoveTexture(c, o.Material(int(i))->mTexture)) return false;
    }
    return true;
}

// Expects the skin block's own addresses to be moved already, as At accepts only addresses within
// the copy. The entries of mSources are still the original ones and are read as they stand.
bool CopySkinState(const Copy& c, TSkinBlock& s) {
    const u32 n = s.mDirectCount;
    material* priv = c.At<material>(s.mDescriptors, n + s.mClonedCount);
    u32* sources = c.At<u32>(s.mSources, n + s.mClonedCount);
    if ((n + s.mClonedCount) && (!priv || !sources)) return false;
    // a. The descriptors copied as they are.
    for (u32 i = 0; i < n; ++i) std::memcpy(&priv[i], FromAddr<material>(sources[i]), sizeof(material));
    // b. Descriptors whose texture objects are cloned too.
    const u8* index = c.At<u8>(s.mClonedSources, s.mClonedCount);
    const i8* code = c.At<i8>(s.mCodes);
    if (s.mClonedCount && (!index || !code)) return false;
    u32 codeAt = s.mCodes, layerAt = s.mLayerPool, compAt = s.mCompositionPool, instAt = s.mInstancePool;
    // Hands out 12-byte slots in order. The slot's class word came with the block copy, so only
    // the remaining 8 bytes are taken from the source; 0 means the slot is outside the block.
    auto nextInstance = [&](u32 from) -> u32 {
        auto* dst = c.At<TTextureAnimationInstance>(instAt);
        if (!dst) return 0;
        CopyBody(dst, FromAddr<void>(from), 12);
        instAt += 12;
        return ToAddr(dst);
    };
    for (u32 k = 0; k < s.mClonedCount; ++k) {
        const u32 src = index[k];
        if (src >= n + s.mClonedCount) return false;
        material& d = priv[n + k];
        std::memcpy(&d, FromAddr<material>(sources[src]), sizeof(material));
        // Changes the copy's source table only, so a later entry with the same index starts from
        // this private descriptor.
        sources[src] = ToAddr(&d);
        const i8* op = c.At<i8>(codeAt);
        if (!op) return false;
        // The codes are read in step with the descriptors. For -2, 0, 2, -1 the first descriptor
        // gets one instance, and the second a composition whose layers 0 and 2 get an instance
        // each.
        if (*op == -2) {
            if (!(d.mTexture = nextInstance(d.mTexture))) return false;
            ++codeAt;
            continue;
        }
        // A composite texture: its object, its layers, then the layers' instances.
        auto* comp = c.At<TTextureComposition>(compAt);
        if (!comp) return false;
        CopyBody(comp, FromAddr<void>(d.mTexture), 64);
        compAt += 64;
        d.mTexture = ToAddr(comp);
        auto* layers = c.At<TCompositionLayer>(layerAt, comp->mLayerCount);
        if (comp->mLayerCount && !layers) return false;
        std::memcpy(layers, FromAddr<void>(comp->mLayers), comp->mLayerCount * sizeof(TCompositionLayer));
        comp->mLayers = ToAddr(layers);
        layerAt += comp->mLayerCount * u32(sizeof(TCompositionLayer));
        for (;; ++codeAt) {
            const i8* li = c.At<i8>(codeAt);
            if (!li) return false;
            if (*li < 0) break;
            if (u32(*li) >= comp->mLayerCount) return false;
            TCompositionLayer& l = layers[*li];
            if (!(l.mTexture = nextInstance(l.mTexture))) return false;
        }
        ++codeAt;  // past the -1 ending the layer list
    }
    // c. The material lists point their records at the private descriptors.
    const u32 lists = n & 0xFFFF;
    u32* list = c.At<u32>(s.mMaterialLists, lists);
    if (lists && !list) return false;
    // Only the addresses of the lists are moved here; GetSkinModel reads them afterwards to set
    // the records' materials.
    for (u32 i = 0; i < lists; ++i)
        if (!c.Move(list[i])) return false;
    return true;
}

}  // namespace

// The first caller gets the loaded model itself, later ones a copy. A forced copy leaves the
// original's flag alone, so the original can still be lent out.
model* GetSkinModel(TDynamicMemoryManager* mm, model* m, bool forceCopy) {
    if (!forceCopy && !(m->mFlags & model::kHandedOut)) {
        m->mFlags |= model::kHandedOut;
        return m;
    }
    if (m->mSize < sizeof(model)) return nullptr;
    u8* block = static_cast<u8*>(mm->Allocate(m->mSize, true));
    if (!block) return nullptr;
    std::memcpy(block, m, m->mSize);
    model* copy = reinterpret_cast<model*>(block);
    const u32 delta = ToAddr(block) - ToAddr(m);
    const Copy c(block, m->mSize, delta);
    bool ok =
        c.Move(copy->mFirst) && c.Move(copy->mEndOpaque) && c.Move(copy->mEnd) && copy->mFirst <= copy->mEnd;
    if (ok) {
        // Chains that are not the copy's own keep their old address and stay shared with the
        // source model.
        for (TMaterialRecord* r = copy->Begin(); r < copy->End(); ++r) {
            const bool own =
                (copy->mFlags & model::kAllChainsPrivate) ||
                (u16(r->mBone) == TMaterialRecord::kObjectMatrix && (copy->mFlags & model::kSkinned));
            if (own) ok = ok && c.Move(r->mChain, 16) && c.Move(r->mEffectsChain, 16);
        }
    }
    ok = ok && CopyOverrides(c, *copy);
    copy->mFlags |= model::kHandedOut | model::kPrivateCopy;
    if (ok && copy->mSkin) {
        ok = c.Move(copy->mSkin, sizeof(TSkinBlock));
        if (ok) {
            TSkinBlock& s = *FromAddr<TSkinBlock>(copy->mSkin);
            // All nine addresses must be moved before CopySkinState, which looks them up within
            // the copy.
            for (u32* p : {&s.mDescriptors, &s.mSources, &s.mReserved12, &s.mMaterialLists, &s.mClonedSources,
                           &s.mCodes, &s.mLayerPool, &s.mCompositionPool, &s.mInstancePool})
                ok = ok && c.Move(*p);
            ok = ok && CopySkinState(c, s);
            // Every record of list i draws with private descriptor i.
            const u32 lists = s.mDirectCount & 0xFFFF;
            const u32 records = u32(copy->End() - copy->Begin());
            // A list is a run of record numbers ended by 0xFF. If list 1 holds 0, 4, 0xFF, records
            // 0 and 4 get the second private descriptor. This runs last, so it replaces the
            // materials set earlier.
            for (u32 i = 0; ok && i < lists; ++i) {
                const u32* list = FromAddr<u32>(s.mMaterialLists);
                for (u32 at = list[i];; ++at) {
                    const u8* idx = c.At<u8>(at);
                    if (!idx) {
                        ok = false;
                        break;
                    }
                    if (*idx == 0xFF) break;
                    if (*idx >= records) {
                        ok = false;
                        break;
                    }
                    copy->Begin()[*idx].mMaterial = s.mDescriptors + i * u32(sizeof(material));
                }
            }
        }
    }
    // Everything changed so far lies in the one block, so a single Free undoes the copy and the
    // source model is untouched.
    if (!ok) {
        mm->Free(block);
        return nullptr;
    }
    return copy;
}

void DeleteSkinModel(model* m) {
    if (!m) return;
    // For the loaded model this is the whole release: the next GetSkinModel can lend it again. The
    // flag is cleared first because a private copy is gone after Free.
    m->mFlags &= ~u32(model::kHandedOut);
    if (m->mFlags & model::kPrivateCopy) OwnerOf(m)->Free(m);
}
